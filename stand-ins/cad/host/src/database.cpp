// Databases (document and side), the host application services, the layout manager and the
// font search.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "internal.h"

namespace cadhost::detail {


// Ownership leaves the unique_ptr here and passes to the returned database, whose destructor
// deletes the data. The owner link is set by hand because the HostBuilt constructor just stores
// the pointer, and the database() calls on ids and objects answer from that link.
AcDbDatabase* make_database(std::unique_ptr<DbData> data) {
  DbData* raw = data.release();
  AcDbDatabase* db = Access::makeDb(raw);
  raw->owner = db;
  return db;
}

namespace {

// For plan.dwg this looks for plan.dwl and then plan.dwl2 in the same folder. A lock file counts
// as foreign unless an open document lists it in lockFilesWritten. That comparison is by exact
// path, so the caller should pass the file spelled as it was when the lock was recorded;
// readDwgFile passes the absolute path.
bool foreign_lock_beside(const std::filesystem::path& file) {
  Core& c = core();
  if (!c.options.lockFiles) return false;
  std::filesystem::path base = file;
  base.replace_extension();
  for (const char* ext : {".dwl", ".dwl2"}) {
    std::filesystem::path lock = base;
    lock += ext;
    std::error_code ec;
    if (!std::filesystem::exists(lock, ec)) continue;
    bool ours = false;
    for (DocData* d : documents().docs)
      for (const auto& w : d->lockFilesWritten)
        if (w == lock) ours = true;
    if (!ours) return true;
  }
  return false;
}

}  // namespace

bool has_foreign_lock(const std::filesystem::path& file) { return foreign_lock_beside(file); }

// A name holding a slash is tried just as it stands. A bare name is looked for in the drawing's
// own folder, then the font folders for hints 1 to 3, then the catalogue's support folders, then
// those of the modules. The first regular file found wins, and out is left alone when nothing
// matches.
Acad::ErrorStatus find_file(std::string& out, const std::string& name, const DbData* db, int hint) {
  namespace fs = std::filesystem;
  if (name.empty()) return Acad::eInvalidInput;
  std::error_code ec;
  // The error_code overload makes a path that can't be examined count as not found instead of
  // throwing.
  auto found = [&](const fs::path& p) {
    if (fs::is_regular_file(p, ec)) {
      out = fs::absolute(p, ec).lexically_normal().string();
      return true;
    }
    return false;
  };
  if (name.find('/') != std::string::npos) return found(name) ? Acad::eOk : Acad::eFileNotFound;
  std::vector<fs::path> folders;
  // A document lends its folder only once it is named. A side database lends the folder of the
  // file it was read from, and nothing while its fileName is empty.
  if (db != nullptr && db->doc != nullptr && db->doc->data()->named) folders.push_back(db->doc->data()->path.parent_path());
  else if (db != nullptr && db->doc == nullptr && !db->fileName.empty()) folders.push_back(fs::path(to_utf8(db->fileName)).parent_path());
  if (hint >= 1 && hint <= 3 && catalogue().current)
    for (const auto& f : catalogue().current->fontFolders) folders.push_back(f);
  if (catalogue().current)
    for (const auto& f : catalogue().current->supportFolders) folders.push_back(f);
  for (const auto& f : modules().supportFolders) folders.push_back(f);
  std::vector<std::string> names{name};
  // With hint 1, "romans" becomes romans.shx and romans.ttf, and the bare name is no longer tried.
  // Folders form the outer loop below, so a .ttf in an earlier folder beats a .shx in a later one.
  if (hint == 1 && fs::path(name).extension().empty()) names = {name + ".shx", name + ".ttf"};
  for (const auto& folder : folders)
    for (const auto& n : names)
      if (found(folder / n)) return Acad::eOk;
  return Acad::eFileNotFound;
}

}  // namespace cadhost::detail

using namespace cadhost::detail;

AcDbDatabase::AcDbDatabase(HostBuilt, DbData* data) : m_data(data) {}

// With buildDefaultDrawing the template is tried first, and an empty drawing is built if that left
// the data unloaded. Without it the database stays unloaded, which is the state readDwgFile
// requires.
AcDbDatabase::AcDbDatabase(bool buildDefaultDrawing, bool) : m_data(new DbData()) {
  m_data->owner = this;
  Core& c = core();
  main_loop().checkThread("AcDbDatabase");
  if (buildDefaultDrawing) {
    std::error_code ec;
    if (!c.options.templateDrawing.empty() && std::filesystem::exists(c.options.templateDrawing, ec)) {
      load_drawing(c.options.templateDrawing, *m_data);
      // The template's path must not stay behind as the name of the new drawing, since getFilename
      // and find_file both read fileName.
      m_data->fileName.clear();
    }
    if (!m_data->loaded) build_empty_drawing(*m_data);
  }
  leftovers().liveSideDbs.insert(this);
}

// A document's database may go only while Access::releasing is set; any other delete is reported
// and aborts the process. A side database first removes itself and its still open objects from the
// leftovers, because those records are keyed by pointers that are about to dangle.
AcDbDatabase::~AcDbDatabase() {
  if (m_data == nullptr) return;
  if (m_data->doc != nullptr && !Access::releasing) {
    std::fprintf(stderr, "[cad-host] a document's database was deleted; it belongs to its document\n");
    if (Core* c = core_if()) c->log.diagnostic("residentDeleted", {{"database", to_utf8(m_data->fileName)}});
    std::abort();
  }
  // core_if is used because a database may be deleted after the host has gone, where core() would
  // abort.
  if (Core* c = core_if()) {
    c->leftovers.liveSideDbs.erase(this);
    for (auto& n : m_data->nodes) {
      auto it = c->leftovers.openObjects.find(n.get());
      if (it != c->leftovers.openObjects.end()) {
        c->log.diagnostic("openObjects", {{"handle", hex_handle(n->handle)},
                                      {"class", to_utf8(n->cls->name())},
                                      {"mode", it->second.write ? "write" : "read"},
                                      {"context", it->second.context},
                                      {"note", "side database deleted with the object open"}});
        c->leftovers.openObjects.erase(it);
      }
    }
  }
  const bool was = Access::releasing;
  // Deleting the data destroys the nodes and the facades they hold, and ~AcDbObject aborts on a
  // resident object unless this flag is up. The earlier value is put back afterwards, so a delete
  // nested in a larger release does not lower the flag too soon.
  Access::releasing = true;
  delete m_data;
  Access::releasing = was;
  m_data = nullptr;
}

// A database can be filled once: when loaded is set, another read returns eInvalidInput. The file
// is parsed before the sharing checks, so a damaged file reports its parse status even if it is
// also locked.
Acad::ErrorStatus AcDbDatabase::readDwgFile(const ACHAR* fileName, OpenMode, bool, const wchar_t*) {
  main_loop().checkThread("readDwgFile");
  if (fileName == nullptr || m_data->loaded) return Acad::eInvalidInput;
  const std::filesystem::path file = to_utf8(fileName);
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return Acad::eFileNotFound;
  if (access(file.c_str(), R_OK) != 0 || std::filesystem::is_directory(file, ec)) return Acad::eFileAccessDenied;
  // Loading goes into a local probe, so a refusal further down leaves this database as it was and
  // another read can be tried.
  DbData probe;
  LoadResult r = load_drawing(file, probe);
  if (r.status != Acad::eOk) {
    event_log().print("host", r.message + "\n");
    event_log().event("drawingRefused", {{"file", file.string()}, {"message", r.message}});
    return r.status;
  }
  const auto abs = std::filesystem::absolute(file, ec);
  // A document may hold this path while docDatabase has nothing to give for it; the side read is
  // then refused.
  for (DocData* d : documents().docs)
    if (d->path == abs && documents().docDatabase(d) == nullptr) return Acad::eNotApplicable;
  if (has_foreign_lock(abs)) return Acad::eFileSharingViolation;
  if (FaultHit h = faults().hit("readDwgFile", {{"path", abs.string()}, {"db", "side"}}); h.hit)
    return static_cast<Acad::ErrorStatus>(h.status());
  // Take over the loaded nodes.
  m_data->nodes = std::move(probe.nodes);
  m_data->byHandle = std::move(probe.byHandle);
  // The nodes still point at probe, which dies on return. Moving the container keeps the nodes at
  // their addresses, so byHandle and the table pointers copied below stay valid and just this back
  // link needs changing.
  for (auto& n : m_data->nodes) n->db = m_data;
  m_data->blockTable = probe.blockTable;
  m_data->layerTable = probe.layerTable;
  m_data->styleTable = probe.styleTable;
  m_data->vportTable = probe.vportTable;
  m_data->namedDict = probe.namedDict;
  m_data->layoutDict = probe.layoutDict;
  m_data->activeVport = probe.activeVport;
  m_data->modelLayout = probe.modelLayout;
  m_data->currentLayout = probe.currentLayout;
  m_data->fileName = from_utf8(abs.string());
  m_data->loaded = true;
  return Acad::eOk;
}

Acad::ErrorStatus AcDbDatabase::getFilename(const ACHAR*& name) const {
  // The pointer is borrowed from the database. It lasts until fileName changes or the database is
  // deleted.
  name = m_data->fileName.c_str();
  return Acad::eOk;
}

namespace {
// Shared by the four getters below. The fault check uses the getter's own name, and acdbOpenObject
// then applies the ordinary opening rules with their separate "open" fault, so one getter call can
// be refused at either point.
template <class T>
Acad::ErrorStatus open_table(const char* call, DbData* d, Node* n, T*& out, AcDb::OpenMode mode) {
  out = nullptr;
  if (n == nullptr) return Acad::eNullObjectId;
  if (FaultHit h = faults().hit(call, facts_for(n)); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  (void)d;
  return acdbOpenObject(out, Access::id(n), mode);
}
}  // namespace

Acad::ErrorStatus AcDbDatabase::getBlockTable(AcDbBlockTable*& t, AcDb::OpenMode mode) {
  return open_table("getBlockTable", m_data, m_data->blockTable, t, mode);
}
Acad::ErrorStatus AcDbDatabase::getLayerTable(AcDbLayerTable*& t, AcDb::OpenMode mode) {
  return open_table("getLayerTable", m_data, m_data->layerTable, t, mode);
}
Acad::ErrorStatus AcDbDatabase::getTextStyleTable(AcDbTextStyleTable*& t, AcDb::OpenMode mode) {
  return open_table("getTextStyleTable", m_data, m_data->styleTable, t, mode);
}
Acad::ErrorStatus AcDbDatabase::getLayoutDictionary(AcDbDictionary*& t, AcDb::OpenMode mode) {
  return open_table("getLayoutDictionary", m_data, m_data->layoutDict, t, mode);
}
AcDbObjectId AcDbDatabase::currentSpaceId() const {
  return m_data->currentLayout ? Access::id(m_data->currentLayout->blockRecord) : AcDbObjectId();
}
// The fault check comes before the arguments are looked at. createIfNotFound is refused even for a
// handle that exists, and id is written on success alone. The erased flag is not tested here; that
// is left to the open.
Acad::ErrorStatus AcDbDatabase::getAcDbObjectId(AcDbObjectId& id, bool createIfNotFound, const AcDbHandle& handle,
                                                Adesk::UInt32) {
  main_loop().checkThread("getAcDbObjectId");
  if (FaultHit h = faults().hit("getAcDbObjectId", {{"handle", hex_handle(handle.value())},
                                                {"db", m_data->doc ? "document" : "side"},
                                                {"path", to_utf8(m_data->fileName)}});
      h.hit)
    return static_cast<Acad::ErrorStatus>(h.status());
  if (createIfNotFound) return Acad::eNotImplemented;
  if (handle.isNull()) return Acad::eInvalidInput;
  auto it = m_data->byHandle.find(handle.value());
  if (it == m_data->byHandle.end()) return Acad::eUnknownHandle;
  id = Access::id(it->second);
  return Acad::eOk;
}

// ---------------------------------------------------------------------------------------------
// Host application services and layout manager

namespace {
AcDbHostApplicationServices g_services;
AcDbLayoutManager g_layoutManager;
AcDbPlotSettingsValidator g_validator;

// A null database stands for the current document's one. The result is null when there is no
// current document, so callers have to test it.
DbData* db_or_working(const AcDbDatabase* db) {
  if (db != nullptr) return db->data();
  AcDbDatabase* w = acdbHostApplicationServices()->workingDatabase();
  return w ? w->data() : nullptr;
}
}  // namespace

AcDbHostApplicationServices* acdbHostApplicationServices() { return &g_services; }

AcDbDatabase* AcDbHostApplicationServices::workingDatabase() const {
  Documents& docs = documents();
  return docs.current ? docs.docDatabase(docs.current) : nullptr;
}
AcDbLayoutManager* AcDbHostApplicationServices::layoutManager() const {
  // There is no status to return, so an injected fault shows up as a null manager.
  return faults().hit("layoutManager").hit ? nullptr : &g_layoutManager;
}
AcDbPlotSettingsValidator* AcDbHostApplicationServices::plotSettingsValidator() const {
  return faults().hit("plotSettingsValidator").hit ? nullptr : &g_validator;
}
Acad::ErrorStatus AcDbHostApplicationServices::findFile(ACHAR* out, int length, const ACHAR* fileName, AcDbDatabase* db,
                                                        FindFileHint hint) {
  main_loop().checkThread("findFile");
  const std::string name = to_utf8(fileName);
  if (FaultHit h = faults().hit("findFile", {{"name", name}}); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  if (fileName == nullptr || name.empty()) return Acad::eInvalidInput;
  std::string path;
  const auto es = find_file(path, name, db ? db->data() : nullptr, hint);
  if (es != Acad::eOk) return es;
  const std::wstring w = from_utf8(path);
  // length counts wide characters with the terminator included. A path of 10 characters needs
  // length 11; with 10 the test 10 <= 10 holds, and eBufferTooSmall is returned with nothing
  // written.
  if (out == nullptr || length <= static_cast<int>(w.size())) return Acad::eBufferTooSmall;
  std::copy(w.begin(), w.end(), out);
  out[w.size()] = 0;
  return Acad::eOk;
}

Acad::ErrorStatus AcDbLayoutManager::getActiveLayoutName(AcString& name, bool allowModel, const AcDbDatabase* db) {
  main_loop().checkThread("getActiveLayoutName");
  if (FaultHit h = faults().hit("getActiveLayoutName"); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  DbData* d = db_or_working(db);
  if (d == nullptr || d->currentLayout == nullptr) return Acad::eInvalidInput;
  if (!allowModel && d->currentLayout == d->modelLayout) return Acad::eNotApplicable;
  name = AcString::fromUtf8(d->currentLayout->name.c_str());
  return Acad::eOk;
}
// A null id can mean a fault, no database, a null name or no match; the caller can't tell these
// apart.
AcDbObjectId AcDbLayoutManager::findLayoutNamed(const ACHAR* name, const AcDbDatabase* db) {
  if (faults().hit("findLayoutNamed", {{"name", to_utf8(name)}}).hit) return {};
  DbData* d = db_or_working(db);
  if (d == nullptr || name == nullptr) return {};
  const std::string n = to_utf8(name);
  for (Node* l : d->layoutDict->children)
    if (iequals(l->name, n)) return Access::id(l);
  return {};
}
Acad::ErrorStatus AcDbLayoutManager::setCurrentLayout(const ACHAR* name, AcDbDatabase* db) {
  main_loop().checkThread("setCurrentLayout");
  if (FaultHit h = faults().hit("setCurrentLayout", {{"name", to_utf8(name)}}); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  DbData* d = db_or_working(db);
  if (d == nullptr || name == nullptr) return Acad::eInvalidInput;
  Node* l = find_layout(d, to_utf8(name));
  if (l == nullptr) return Acad::eKeyNotFound;
  return switch_layout(d, l);
}
// Switches the layout in the database that owns the id, which need not be the working one.
Acad::ErrorStatus AcDbLayoutManager::setCurrentLayoutId(AcDbObjectId id) {
  main_loop().checkThread("setCurrentLayoutId");
  if (FaultHit h = faults().hit("setCurrentLayoutId"); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  Node* n = id.node();
  if (n == nullptr) return Acad::eNullObjectId;
  if (n->kind != Kind::Layout || n->db == nullptr) return Acad::eWrongObjectType;
  return switch_layout(n->db, n);
}
int AcDbLayoutManager::countLayouts(const AcDbDatabase* db) const {
  DbData* d = db_or_working(db);
  return d ? static_cast<int>(d->layoutDict->children.size()) : 0;
}
