// Databases, objects and ids, symbol tables, dictionaries, layouts, plot settings and the
// host application services.
#pragma once

#include <cstddef>
#include <functional>

#include "cadsdk/acad_status.h"
#include "cadsdk/adesk.h"
#include "cadsdk/ge.h"
#include "cadsdk/rx.h"
#include "cadsdk/string.h"

// Gives modules typed handles onto data that the host keeps in nodes. Control usually starts at a
// database, which opens a table or the layout dictionary; an iterator or a lookup by name then
// yields ids, and an id is opened into a typed object for reading or writing. Ids and objects
// carry only a node pointer, so several of them can refer to the same data. Plot settings and
// views can also be built by a module on its own, outside that path.
class AcDbDatabase;
class AcDbObject;
class AcDbLayoutManager;
class AcDbPlotSettingsValidator;

namespace AcDb {
enum OpenMode { kForRead = 0, kForWrite = 1, kForNotify = 2 };
enum Visibility { kVisible = 0, kInvisible = 1 };
}  // namespace AcDb

class CADSDK_API AcDbHandle {
 public:
  AcDbHandle() = default;
  // Explicit, so a plain number is not taken for a handle by accident.
  explicit AcDbHandle(Adesk::UInt64 value) : m_value(value) {}
  explicit AcDbHandle(const ACHAR* hexText);
  // Zero is kept for the null handle, which is also what the default constructor makes.
  bool isNull() const { return m_value == 0; }
  Adesk::UInt64 value() const { return m_value; }
  bool getIntoAsciiBuffer(ACHAR* buffer, std::size_t length) const;
  bool operator==(const AcDbHandle& o) const { return m_value == o.m_value; }
  bool operator!=(const AcDbHandle& o) const { return m_value != o.m_value; }

 private:
  Adesk::UInt64 m_value = 0;
};

// An id is a bare node pointer that owns nothing, so copying it is cheap. Two ids are equal when
// they name the same node.
class CADSDK_API AcDbObjectId {
 public:
  AcDbObjectId() = default;
  // Tells only whether the id names a node. An erased object's id still does, which is why
  // isErased() is a separate question.
  bool isNull() const { return m_node == nullptr; }
  bool isErased() const;
  AcDbHandle handle() const;
  AcDbDatabase* database() const;
  AcRxClass* objectClass() const;
  bool operator==(const AcDbObjectId& o) const { return m_node == o.m_node; }
  bool operator!=(const AcDbObjectId& o) const { return m_node != o.m_node; }
  // std::less gives a total order even for unrelated pointers, which the plain operator does not
  // promise. The order follows addresses, so it can differ from one run to the next.
  bool operator<(const AcDbObjectId& o) const { return std::less<const void*>()(m_node, o.m_node); }
  static const AcDbObjectId kNull;
  cadhost::detail::Node* node() const { return m_node; }

 private:
  friend struct cadhost::detail::Access;
  cadhost::detail::Node* m_node = nullptr;
};

// Lets ids serve as keys in unordered containers. The hash uses the same pointer as operator==, so
// equal ids have equal hashes.
template <>
struct std::hash<AcDbObjectId> {
  std::size_t operator()(const AcDbObjectId& id) const noexcept {
    return std::hash<const void*>()(id.node());
  }
};

typedef AcArray<AcDbObjectId> AcDbObjectIdArray;

// The base of the objects that stand on a node. The object is a view of that node, so a change
// made through it is seen by others that refer to the same one.
class CADSDK_API AcDbObject : public AcRxObject {
 public:
  CADSDK_RX_MEMBERS(AcDbObject);
  ~AcDbObject() override;
  AcDbObjectId objectId() const;
  AcDbDatabase* database() const;
  Acad::ErrorStatus getAcDbHandle(AcDbHandle& handle) const;
  bool isErased() const;
  AcDbObjectId extensionDictionary() const;
  Acad::ErrorStatus close();
  Acad::ErrorStatus upgradeOpen();
  Acad::ErrorStatus downgradeOpen();
  bool isReadEnabled() const;
  bool isWriteEnabled() const;

 protected:
  // Protected, so a module cannot make a bare object; it gets one by opening an id.
  AcDbObject() = default;
  friend struct cadhost::detail::Access;
  // Null until set by the host or by a derived constructor. Methods that read through it need it
  // set.
  cadhost::detail::Node* m_node = nullptr;
};

CADSDK_API Acad::ErrorStatus acdbOpenAcDbObject(AcDbObject*& object, AcDbObjectId id, AcDb::OpenMode mode,
                                                bool openErased = false);
CADSDK_API Acad::ErrorStatus acdbOpenObjectOfClass(AcDbObject*& object, AcDbObjectId id, AcDb::OpenMode mode,
                                                   bool openErased, const AcRxClass* cls);

// Opens an id as the type of the pointer passed in, so the caller needs no cast. The deduced T
// also supplies the class the host is asked to check.
template <class T>
Acad::ErrorStatus acdbOpenObject(T*& object, AcDbObjectId id, AcDb::OpenMode mode, bool openErased = false) {
  AcDbObject* raw = nullptr;
  // Passing T's class descriptor is what justifies the static_cast below. Without that request the
  // object could be of another class.
  const Acad::ErrorStatus es = acdbOpenObjectOfClass(raw, id, mode, openErased, T::desc());
  // The caller's pointer is cleared on failure, so it never keeps an old value.
  object = (es == Acad::eOk) ? static_cast<T*>(raw) : nullptr;
  return es;
}

class AcDbEntity;
CADSDK_API Acad::ErrorStatus acdbOpenAcDbEntity(AcDbEntity*& entity, AcDbObjectId id, AcDb::OpenMode mode,
                                                bool openErased = false);

// ---------------------------------------------------------------------------------------------
// Symbol tables and records

class CADSDK_API AcDbSymbolTableRecord : public AcDbObject {
 public:
  CADSDK_RX_MEMBERS(AcDbSymbolTableRecord);
  Acad::ErrorStatus getName(AcString& name) const;
};

// Walks a symbol table by position. The iterator holds the table's node and an index, and by
// default passes over erased records.
class CADSDK_API AcDbSymbolTableIterator {
 public:
  // Virtual because typed iterators are also handed out and deleted through base pointers.
  virtual ~AcDbSymbolTableIterator();
  bool done() const;
  void step();
  void start();
  Acad::ErrorStatus getRecordId(AcDbObjectId& id) const;
  Acad::ErrorStatus getRecord(AcDbSymbolTableRecord*& record, AcDb::OpenMode mode,
                              bool openErased = false) const;

 protected:
  AcDbSymbolTableIterator() = default;
  friend struct cadhost::detail::Access;
  // The table needs access to the protected position fields of an iterator that its caller made.
  friend class AcDbSymbolTable;
  cadhost::detail::Node* m_table = nullptr;
  std::size_t m_pos = 0;
  bool m_skipErased = true;
  void skip();
};

// Adds no data to the base iterator, only a getRecord that yields the table's own record type.
template <class R>
class AcDbTypedTableIterator : public AcDbSymbolTableIterator {
 public:
  // Hides the base version of the same name. It fetches the id at the current position and opens
  // it as R, so a record of another class is an error and not a wrong cast.
  Acad::ErrorStatus getRecord(R*& record, AcDb::OpenMode mode, bool openErased = false) const {
    AcDbObjectId id;
    Acad::ErrorStatus es = getRecordId(id);
    if (es != Acad::eOk) {
      // An iterator with no current record clears the pointer and returns the reason unchanged.
      record = nullptr;
      return es;
    }
    return acdbOpenObject(record, id, mode, openErased);
  }
};

// Forward declarations are enough for the typedefs below. The full record type is needed only
// where getRecord is used.
class AcDbBlockTableRecord;
class AcDbLayerTableRecord;
class AcDbTextStyleTableRecord;
class AcDbViewportTableRecord;
typedef AcDbTypedTableIterator<AcDbBlockTableRecord> AcDbBlockTableIterator;
typedef AcDbTypedTableIterator<AcDbLayerTableRecord> AcDbLayerTableIterator;
typedef AcDbTypedTableIterator<AcDbTextStyleTableRecord> AcDbTextStyleTableIterator;
typedef AcDbTypedTableIterator<AcDbViewportTableRecord> AcDbViewportTableIterator;

class CADSDK_API AcDbSymbolTable : public AcDbObject {
 public:
  CADSDK_RX_MEMBERS(AcDbSymbolTable);
  Acad::ErrorStatus getAt(const ACHAR* name, AcDbObjectId& id, bool getErased = false) const;
  bool has(const ACHAR* name) const;
  Acad::ErrorStatus newIterator(AcDbSymbolTableIterator*& it, bool atBeginning = true,
                                bool skipErased = true) const;

 protected:
  // Positions an iterator the caller made, so a typed table hands out an object of its own
  // iterator type rather than a base iterator cast to it. False when the host refuses.
  bool startIterator(AcDbSymbolTableIterator& it, bool atBeginning, bool skipErased) const;
};

// The base for tables whose iterator type is known, so callers get records of the right class
// without casting.
template <class It>
class AcDbTypedSymbolTable : public AcDbSymbolTable {
 public:
  using AcDbSymbolTable::newIterator;
  // The base overload stays visible through the using line above; otherwise this one would hide
  // it. The type of the pointer passed in chooses between them.
  Acad::ErrorStatus newIterator(It*& it, bool atBeginning = true, bool skipErased = true) const {
    // The iterator is created as its real type and then positioned by the base class. On success
    // the caller owns it and must delete it.
    It* made = new It();
    if (!startIterator(*made, atBeginning, skipErased)) {
      // A refused iterator is deleted here and the caller's pointer cleared, so none is handed out
      // without a position.
      delete made;
      it = nullptr;
      return Acad::eInjectedFault;
    }
    it = made;
    return Acad::eOk;
  }
};

class CADSDK_API AcDbBlockTable : public AcDbTypedSymbolTable<AcDbBlockTableIterator> {
 public:
  CADSDK_RX_MEMBERS(AcDbBlockTable);
};
class CADSDK_API AcDbLayerTable : public AcDbTypedSymbolTable<AcDbLayerTableIterator> {
 public:
  CADSDK_RX_MEMBERS(AcDbLayerTable);
};
class CADSDK_API AcDbTextStyleTable : public AcDbTypedSymbolTable<AcDbTextStyleTableIterator> {
 public:
  CADSDK_RX_MEMBERS(AcDbTextStyleTable);
};
class CADSDK_API AcDbViewportTable : public AcDbTypedSymbolTable<AcDbViewportTableIterator> {
 public:
  CADSDK_RX_MEMBERS(AcDbViewportTable);
};

// Walks the entities of one block in the way the table iterator walks records. It has no base
// class, because block contents are opened as general entities.
class CADSDK_API AcDbBlockTableRecordIterator {
 public:
  ~AcDbBlockTableRecordIterator();
  bool done() const;
  void step();
  void start();
  Acad::ErrorStatus getEntityId(AcDbObjectId& id) const;
  Acad::ErrorStatus getEntity(AcDbEntity*& entity, AcDb::OpenMode mode, bool openErased = false) const;

 private:
  // Private, so an iterator comes only from the host, by way of AcDbBlockTableRecord::newIterator.
  AcDbBlockTableRecordIterator() = default;
  friend struct cadhost::detail::Access;
  cadhost::detail::Node* m_block = nullptr;
  std::size_t m_pos = 0;
  bool m_skipErased = true;
  void skip();
};

class CADSDK_API AcDbBlockTableRecord : public AcDbSymbolTableRecord {
 public:
  CADSDK_RX_MEMBERS(AcDbBlockTableRecord);
  AcGePoint3d origin() const;
  bool isLayout() const;
  AcDbObjectId getLayoutId() const;
  bool isAnonymous() const;
  Acad::ErrorStatus newIterator(AcDbBlockTableRecordIterator*& it, bool atBeginning = true,
                                bool skipErased = true) const;
};

class CADSDK_API AcDbLayerTableRecord : public AcDbSymbolTableRecord {
 public:
  CADSDK_RX_MEMBERS(AcDbLayerTableRecord);
  bool isOff() const;
  bool isFrozen() const;
  bool isHidden() const;
  bool isLocked() const;
  bool isPlottable() const;
  Adesk::UInt16 colorIndex() const;
  double lineWeight() const;
};

class CADSDK_API AcDbTextStyleTableRecord : public AcDbSymbolTableRecord {
 public:
  CADSDK_RX_MEMBERS(AcDbTextStyleTableRecord);
  Acad::ErrorStatus fileName(const ACHAR*& name) const;
  Acad::ErrorStatus bigFontFileName(const ACHAR*& name) const;
  Acad::ErrorStatus font(AcString& typeface, bool& bold, bool& italic, int& charset, int& pitch,
                         int& family) const;
  Acad::ErrorStatus setFont(const ACHAR* typeface, bool bold, bool italic, int charset, int pitch, int family);
  Acad::ErrorStatus setFileName(const ACHAR* name);
  Acad::ErrorStatus setBigFontFileName(const ACHAR* name);
};

class CADSDK_API AcDbViewportTableRecord : public AcDbSymbolTableRecord {
 public:
  CADSDK_RX_MEMBERS(AcDbViewportTableRecord);
};

// A view outside any database, handed to acedSetCurrentView.
class CADSDK_API AcDbViewTableRecord : public AcDbSymbolTableRecord {
 public:
  CADSDK_RX_MEMBERS(AcDbViewTableRecord);
  // Public, unlike the constructors of objects held in a database, because a module fills in its
  // own view before passing it on.
  AcDbViewTableRecord();
  ~AcDbViewTableRecord() override;
  AcGeVector3d viewDirection() const { return m_dir; }
  // Like the other setters of this class, it stores the value unchecked and returns eOk; no node
  // or write access is involved.
  Acad::ErrorStatus setViewDirection(const AcGeVector3d& v) { m_dir = v; return Acad::eOk; }
  AcGePoint3d target() const { return m_target; }
  Acad::ErrorStatus setTarget(const AcGePoint3d& p) { m_target = p; return Acad::eOk; }
  double viewTwist() const { return m_twist; }
  Acad::ErrorStatus setViewTwist(double t) { m_twist = t; return Acad::eOk; }
  double width() const { return m_width; }
  Acad::ErrorStatus setWidth(double w) { m_width = w; return Acad::eOk; }
  double height() const { return m_height; }
  Acad::ErrorStatus setHeight(double h) { m_height = h; return Acad::eOk; }
  AcGePoint2d centerPoint() const { return m_center; }
  Acad::ErrorStatus setCenterPoint(const AcGePoint2d& c) { m_center = c; return Acad::eOk; }
  // acedSetCurrentView compares this with the active space and refuses the view when they differ.
  bool isPaperspaceView() const { return m_paper; }
  Acad::ErrorStatus setIsPaperspaceView(bool p) { m_paper = p; return Acad::eOk; }

 private:
  // The default direction looks along the z axis, giving a plan view.
  AcGeVector3d m_dir{0, 0, 1};
  AcGePoint3d m_target;
  double m_twist = 0, m_width = 420, m_height = 297;
  // Half of the default width and height: 420 / 2 is 210 and 297 / 2 is 148.5, so the default view
  // has its lower left corner at the origin.
  AcGePoint2d m_center{210, 148.5};
  bool m_paper = false;
};

// ---------------------------------------------------------------------------------------------
// Dictionaries

class CADSDK_API AcDbDictionaryIterator {
 public:
  ~AcDbDictionaryIterator();
  bool done() const;
  bool next();
  const ACHAR* name() const;
  AcDbObjectId objectId() const;

 private:
  AcDbDictionaryIterator() = default;
  friend struct cadhost::detail::Access;
  cadhost::detail::Node* m_dict = nullptr;
  std::size_t m_pos = 0;
};

class CADSDK_API AcDbDictionary : public AcDbObject {
 public:
  CADSDK_RX_MEMBERS(AcDbDictionary);
  Acad::ErrorStatus getAt(const ACHAR* key, AcDbObjectId& id) const;
  bool has(const ACHAR* key) const;
  Adesk::UInt32 numEntries() const;
  // Returns the iterator directly instead of a status, unlike the newIterator methods of tables
  // and blocks.
  AcDbDictionaryIterator* newIterator() const;
};

// ---------------------------------------------------------------------------------------------
// Plot settings and layouts

class CADSDK_API AcDbPlotSettings : public AcDbObject {
 public:
  CADSDK_RX_MEMBERS(AcDbPlotSettings);
  // The numbers in these enums are fixed: PlotData stores plain integers, and the getters cast
  // them straight to these types. Renumbering would change the meaning of stored settings.
  enum PlotPaperUnits { kInches = 0, kMillimeters = 1, kPixels = 2 };
  enum PlotRotation { k0degrees = 0, k90degrees = 1, k180degrees = 2, k270degrees = 3 };
  enum PlotType { kDisplay = 0, kExtents = 1, kLimits = 2, kView = 3, kWindow = 4, kLayout = 5 };
  enum StdScaleType { kScaleToFit = 0, k1_1 = 1 };

  // Builds settings outside any database, typically to be filled by copyFrom. The argument also
  // selects the starting plot type, scale and centring.
  explicit AcDbPlotSettings(bool modelType);
  ~AcDbPlotSettings() override;

  bool modelType() const;
  // Takes the general base class, so the kind of object is found out at run time. The source may
  // be a layout, since a layout is also plot settings.
  Acad::ErrorStatus copyFrom(const AcRxObject* other);
  // This and the next two getters return pointers into buffers that later calls overwrite. Copy
  // the text if it has to last.
  Acad::ErrorStatus getPlotCfgName(const ACHAR*& name) const;
  Acad::ErrorStatus getCanonicalMediaName(const ACHAR*& name) const;
  Acad::ErrorStatus getCurrentStyleSheet(const ACHAR*& name) const;
  // Size and margins are not stored in the settings but looked up from device and media name, so
  // they fail with eInvalidMedia when the catalogue lacks the pair.
  Acad::ErrorStatus getPlotPaperSize(double& width, double& height) const;
  Acad::ErrorStatus getPlotPaperMargins(double& left, double& bottom, double& right, double& top) const;
  Acad::ErrorStatus getPlotWindowArea(double& xmin, double& ymin, double& xmax, double& ymax) const;
  Acad::ErrorStatus getPlotOrigin(double& x, double& y) const;
  PlotPaperUnits plotPaperUnits() const;
  PlotRotation plotRotation() const;
  PlotType plotType() const;
  bool plotCentered() const;
  bool useStandardScale() const;
  StdScaleType stdScaleType() const;
  Acad::ErrorStatus getCustomPrintScale(double& numerator, double& denominator) const;
  bool plotPlotStyles() const;
  bool printLineweights() const;
  bool scaleLineweights() const;
  // The three setters return eNotOpenForWrite and change nothing unless the object is writable.
  Acad::ErrorStatus setPlotPlotStyles(bool value);
  Acad::ErrorStatus setPrintLineweights(bool value);
  Acad::ErrorStatus setScaleLineweights(bool value);

 protected:
  AcDbPlotSettings() = default;
  // True only for settings made by the public constructor, whose destructor must then delete the
  // node.
  bool m_owned = false;
};

// A layout is plot settings with a name, a tab position and the block that holds its entities. All
// of it is read from the same node.
class CADSDK_API AcDbLayout : public AcDbPlotSettings {
 public:
  CADSDK_RX_MEMBERS(AcDbLayout);
  Acad::ErrorStatus getLayoutName(AcString& name) const;
  int getTabOrder() const;
  AcDbObjectId getBlockTableRecordId() const;

 protected:
  AcDbLayout() = default;
  friend struct cadhost::detail::Access;
};

class CADSDK_API AcDbLayoutManager {
 public:
  Acad::ErrorStatus getActiveLayoutName(AcString& name, bool allowModel, const AcDbDatabase* db = nullptr);
  AcDbObjectId findLayoutNamed(const ACHAR* name, const AcDbDatabase* db = nullptr);
  Acad::ErrorStatus setCurrentLayout(const ACHAR* name, AcDbDatabase* db = nullptr);
  Acad::ErrorStatus setCurrentLayoutId(AcDbObjectId layoutId);
  int countLayouts(const AcDbDatabase* db = nullptr) const;
};

// ---------------------------------------------------------------------------------------------
// Databases

class CADSDK_API AcDbDatabase : public AcRxObject {
 public:
  // Says how a drawing file is shared while it is read. It is a different type from
  // AcDb::OpenMode, which the table getters below take.
  enum OpenMode {
    kForReadAndReadShare = 1,
    kForReadAndWriteNoShare = 2,
    kForReadAndAllShare = 3,
    kTryForReadShare = 4,
  };
  explicit AcDbDatabase(bool buildDefaultDrawing = true, bool noDocument = false);
  ~AcDbDatabase() override;

  Acad::ErrorStatus readDwgFile(const ACHAR* fileName, OpenMode mode = kForReadAndReadShare,
                                bool allowCodePageConversion = false, const wchar_t* password = nullptr);
  Acad::ErrorStatus getFilename(const ACHAR*& name) const;
  Acad::ErrorStatus getBlockTable(AcDbBlockTable*& table, AcDb::OpenMode mode = AcDb::kForRead);
  Acad::ErrorStatus getLayerTable(AcDbLayerTable*& table, AcDb::OpenMode mode = AcDb::kForRead);
  Acad::ErrorStatus getTextStyleTable(AcDbTextStyleTable*& table, AcDb::OpenMode mode = AcDb::kForRead);
  Acad::ErrorStatus getLayoutDictionary(AcDbDictionary*& dict, AcDb::OpenMode mode = AcDb::kForRead);
  AcDbObjectId currentSpaceId() const;
  Acad::ErrorStatus getAcDbObjectId(AcDbObjectId& id, bool createIfNotFound, const AcDbHandle& handle,
                                    Adesk::UInt32 reserved = 0);

  // Gives host code the storage behind the database; the pointer stays owned by the host side.
  cadhost::detail::DbData* data() const { return m_data; }

 private:
  friend struct cadhost::detail::Access;
  // An empty private tag that sets the host's constructor apart from the public one. Outside code
  // cannot name it, so it cannot choose that overload.
  struct HostBuilt {};
  AcDbDatabase(HostBuilt, cadhost::detail::DbData* data);
  cadhost::detail::DbData* m_data = nullptr;
};

class CADSDK_API AcDbHostApplicationServices {
 public:
  enum FindFileHint { kDefault = 0, kFontFile = 1, kCompiledShapeFile = 2, kTrueTypeFontFile = 3 };
  AcDbDatabase* workingDatabase() const;
  AcDbLayoutManager* layoutManager() const;
  AcDbPlotSettingsValidator* plotSettingsValidator() const;
  Acad::ErrorStatus findFile(ACHAR* fullPathOut, int bufferLength, const ACHAR* fileName,
                             AcDbDatabase* db = nullptr, FindFileHint hint = kDefault);
};

CADSDK_API AcDbHostApplicationServices* acdbHostApplicationServices();
