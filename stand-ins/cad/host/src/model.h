// The drawing model behind the SDK facades: nodes, databases and documents, and the helpers
// that read them. The parts of the running host are in core.h.
#pragma once


#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cadhost/host.h"
#include "cadsdk/sdk.h"

namespace cadhost::detail {

using json = nlohmann::json;

std::string to_utf8(std::wstring_view text);
std::wstring from_utf8(std::string_view text);
std::string to_utf8(const ACHAR* text);
bool iequals(std::string_view a, std::string_view b);
// The CAD program's wildcard match of selection filters, without regard to ASCII case: "#" a
// digit, "@" a letter, "." a character that is neither, "*" any run, "?" any character,
// "[...]" one of a set ("[~...]" none of it, "a-z" a range), "~" first negates, "," separates
// alternatives and "`" takes the next character literally.
bool wildcard_match(std::wstring_view pattern, std::wstring_view text);
std::string upper(std::string_view s);
std::string hex_handle(Adesk::UInt64 v);
// ISO 8601 UTC text of milliseconds since the epoch ("2026-01-01T00:00:00Z").
std::string iso_time(Adesk::Int64 ms);
// The part of a path after its last "/" or "\".
std::string base_name(const std::string& path);

enum class Kind {
  BlockTable, LayerTable, StyleTable, VportTable, NamedDict, LayoutDict, Dictionary, Filter,
  BlockRecord, LayerRecord, StyleRecord, VportRecord, Layout,
  Line, Polyline, Circle, Insert, Text, Attribute, MText, Viewport, Other,
};

struct PlotData {
  bool model = false;
  std::string device = "None", media, styleSheet;
  int plotType = 5;  // AcDbPlotSettings::PlotType
  std::array<double, 4> window{0, 0, 0, 0};
  int rotation = 0;  // 0..3
  int paperUnits = 1;
  bool centered = false;
  std::array<double, 2> origin{0, 0};
  bool standardScale = true;
  int stdScaleType = 1;
  std::array<double, 2> customScale{1, 1};
  bool plotStyles = true, lineweights = true, scaleLineweights = false;
};

struct ViewData {
  AcGeVector3d viewDir{0, 0, 1};
  AcGePoint3d target;
  double twist = 0;  // radians
  AcGePoint2d center{210, 148.5};
  double width = 420, height = 297;
};

struct DbData;

struct Node {
  Kind kind;
  DbData* db = nullptr;
  Adesk::UInt64 handle = 0;
  bool erased = false;
  AcRxClass* cls = nullptr;
  std::unique_ptr<AcDbObject> facade;
  Node* owner = nullptr;
  std::vector<Node*> children;            // records, entities, attributes, dictionary entries
  std::vector<std::string> childNames;    // dictionary keys
  std::string name;                       // records, layouts
  // open state
  int reads = 0;
  bool write = false;
  // layer
  bool off = false, frozen = false, hidden = false, locked = false, plot = true;
  int color = 256;
  double lineweight = -1;
  // style
  std::string fileName, bigFontFileName, typeface;
  bool bold = false, italic = false;
  int charset = 0, pitch = 0, family = 0;
  mutable std::wstring wtext1, wtext2;  // storage for const ACHAR* getters
  // block
  AcGePoint3d origin;
  bool dynamic = false;
  Node* dynamicSource = nullptr;
  Node* layout = nullptr;  // block record of a layout: its layout; layout: itself n/a
  // layout
  int tabOrder = 0;
  Node* blockRecord = nullptr;
  PlotData plotData;
  ViewData view;
  Node* activeViewport = nullptr;
  // entity
  Node* layer = nullptr;
  bool visible = true;
  AcGePoint3d p1, p2;
  double radius = 0, height = 0, width = 0, rotation = 0, elevation = 0;
  std::vector<std::array<double, 3>> vertices;
  bool closed = false;
  std::string text, tag;
  std::optional<std::string> mtext;
  bool invisible = false;
  Node* style = nullptr;
  Node* block = nullptr;
  AcGeScale3d scale;
  AcGeVector3d normal{0, 0, 1};
  Node* extDict = nullptr;
  bool minsert = false;
  int rows = 1, columns = 1;
  double rowSpacing = 0, columnSpacing = 0;
  int number = 0;
  AcGePoint2d viewCenter;
  double viewHeight = 0;
  std::vector<Node*> frozenLayers;
  std::string dxf;
  std::optional<AcDbExtents> extents;
};

struct DbData {
  AcDbDatabase* owner = nullptr;
  std::vector<std::unique_ptr<Node>> nodes;
  std::map<Adesk::UInt64, Node*> byHandle;
  Node* blockTable = nullptr;
  Node* layerTable = nullptr;
  Node* styleTable = nullptr;
  Node* vportTable = nullptr;
  Node* namedDict = nullptr;
  Node* layoutDict = nullptr;
  Node* activeVport = nullptr;
  Node* modelLayout = nullptr;
  Node* currentLayout = nullptr;
  std::wstring fileName;
  AcApDocument* doc = nullptr;
  bool loaded = false;
  ~DbData();
  Node* add(Kind kind, Adesk::UInt64 handle);
};

// Loads a drawing file into an empty database. On failure, message names file, JSON path and reason.
struct LoadResult {
  Acad::ErrorStatus status = Acad::eOk;
  std::string message;
};
LoadResult load_drawing(const std::filesystem::path& file, DbData& db);
LoadResult load_drawing_json(const json& doc, const std::string& fileLabel, DbData& db);
void build_empty_drawing(DbData& db);
AcDbDatabase* make_database(std::unique_ptr<DbData> data);

struct InputItem {
  std::wstring text;
};

struct DocData {
  std::string id;
  std::unique_ptr<AcApDocument> facade;
  std::unique_ptr<AcDbDatabase> db;
  std::wstring fileName, title;
  std::filesystem::path path;
  bool named = false, readOnly = false, modified = false, open = true;
  int lockCount = 0;
  std::vector<int> lockModes;
  std::wstring input;            // pending command-line text
  bool pendingActivation = false;
  std::wstring activeCommand;    // HOSTWAIT while it waits
  bool inCommand = false;        // a command or LISP evaluation runs
  bool quiescent = false;
  bool dialogFlag = false;
  int regens = 0, undoMarks = 0;
  std::vector<std::wstring> history;
  std::unique_ptr<AcEdInputPointManager> ipm;
  std::vector<AcEdInputContextReactor*> inputReactors;
  std::optional<Adesk::UInt64> dbReadyAt;  // steady ms; nullopt = present
  bool dbNever = false, dbOpenNotified = true;
  std::vector<std::filesystem::path> lockFilesWritten;
  std::string lockContent;
};

// Records a call of the SDK surface made off the main thread; without a host nothing runs.
void note_thread(const char* call);

// Gives host code access to the facades' private storage.
struct Access {
  static inline bool releasing = false;  // the host itself is deleting resident objects
  template <class T>
  static T* make(Node* n) {
    T* t = new T();
    t->m_node = n;
    return t;
  }
  static Node*& node(AcDbObject* o) { return o->m_node; }
  static Node* node(const AcDbObject* o) { return o->m_node; }
  static AcDbObjectId id(Node* n) {
    AcDbObjectId id;
    id.m_node = n;
    return id;
  }
  static AcApDocument* makeDoc(DocData* d) {
    auto* doc = new AcApDocument();
    doc->m_data = d;
    return doc;
  }
  static void rebindDoc(AcApDocument* doc, DocData* d) { doc->m_data = d; }
  static AcEdInputPointManager* makeIpm(DocData* d) {
    auto* m = new AcEdInputPointManager();
    m->m_doc = d;
    return m;
  }
  static AcEdCommand* makeCommand(const std::wstring& group, const std::wstring& global,
                                  const std::wstring& local, Adesk::Int32 flags, AcRxFunctionPtr fn) {
    auto* c = new AcEdCommand();
    c->m_group = group;
    c->m_global = global;
    c->m_local = local;
    c->m_flags = flags;
    c->m_fn = fn;
    return c;
  }
  static AcDbDatabase* makeDb(DbData* data) { return new AcDbDatabase(AcDbDatabase::HostBuilt{}, data); }
  static AcApDocumentIterator* makeDocIterator(std::vector<AcApDocument*> docs) {
    auto* it = new AcApDocumentIterator();
    it->m_docs = std::move(docs);
    it->skipClosed();
    return it;
  }
  template <class It>
  static It* makeTableIt(Node* table, bool skipErased) {
    auto* it = new It();
    it->m_table = table;
    it->m_skipErased = skipErased;
    it->skip();
    return it;
  }
  static AcDbBlockTableRecordIterator* makeBlockIt(Node* block, bool skipErased);
  static AcDbDictionaryIterator* makeDictIt(Node* dict);
  static AcDbObjectIterator* makeObjIt(Node* owner);
  static AcPlPlotPageInfo& counts(AcPlPlotPageInfo& p, int entities, int texts) {
    p.m_entities = entities;
    p.m_texts = texts;
    return p;
  }
  static int& policy(AcPlPlotInfo& info) { return info.m_policy; }
  static std::unique_ptr<AcDbPlotSettings>& validated(AcPlPlotInfo& info) { return info.m_validated; }
  static PlotData* plot(const AcDbPlotSettings* ps);
};

// An object may change: it is open for write, or it is the caller's own and in no database.
inline bool writable(const Node* n) { return n->db == nullptr || n->write; }

// The facts a fault rule can match for an object (handle, class, name).
json facts_for(const Node* n);

// Runtime classes.
AcRxClass* class_for_kind(Kind kind, bool minsert);
AcRxClass* other_class(const std::string& name, const std::string& dxf);
AcDbObject* make_facade(Node* n);

// Geometry helpers.
AcGeMatrix3d block_transform(const Node* ref);
// The transform of copy (row, column) of a reference; (0, 0) is the block transform.
AcGeMatrix3d copy_transform(const Node* ref, int row, int column);
Acad::ErrorStatus entity_extents(const Node* e, AcDbExtents& out);

// Finds a file as the host application services do.
Acad::ErrorStatus find_file(std::string& out, const std::string& name, const DbData* db, int hint);

// Command-line reader: the next complete item (a LISP expression or a command token).
bool next_item(const std::wstring& in, std::size_t& pos, std::wstring& item, bool& lisp);

// Console formatter (acutPrintf).
std::string format_wide(const ACHAR* format, va_list args, bool& violation);

// LISP entry for a document: evaluates one top-level expression text.
struct LispOutcome {
  bool ok = true;
  std::string error;
};
LispOutcome lisp_eval_text(DocData* d, const std::wstring& text);

// Document helpers shared by variables and layout manager.
Acad::ErrorStatus switch_layout(DbData* db, Node* layout);
Node* find_layout(DbData* db, std::string_view name);
const ViewData& current_view(DbData* db);

}  // namespace cadhost::detail
