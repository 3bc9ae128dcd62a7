// Objects, ids, opening rules, symbol tables, block records and dictionaries.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "internal.h"

namespace cadhost::detail {

// These are the facts a fault rule is matched against. A null node gives an empty object, and a
// node outside any database has no db, path or doc entry.
json facts_for(const Node* n) {
  json f = json::object();
  if (n == nullptr) return f;
  if (n->cls) f["class"] = to_utf8(n->cls->name());
  f["handle"] = hex_handle(n->handle);
  if (n->db) {
    f["db"] = n->db->doc != nullptr ? "document" : "side";
    f["path"] = to_utf8(n->db->fileName);
    if (n->db->doc) f["doc"] = n->db->doc->data()->id;
  }
  return f;
}

// A node has one facade, built on first use and kept in the node. Repeated opens therefore hand
// out the same pointer, and closing does not destroy it. The kind picks the class, so it has to
// agree with the node's cls, which open_node uses for its type check.
AcDbObject* make_facade(Node* n) {
  if (n->facade) return n->facade.get();
  AcDbObject* o = nullptr;
  switch (n->kind) {
    case Kind::BlockTable: o = Access::make<AcDbBlockTable>(n); break;
    case Kind::LayerTable: o = Access::make<AcDbLayerTable>(n); break;
    case Kind::StyleTable: o = Access::make<AcDbTextStyleTable>(n); break;
    case Kind::VportTable: o = Access::make<AcDbViewportTable>(n); break;
    case Kind::NamedDict:
    case Kind::LayoutDict:
    case Kind::Dictionary: o = Access::make<AcDbDictionary>(n); break;
    case Kind::Filter: o = Access::make<AcDbObject>(n); break;
    case Kind::BlockRecord: o = Access::make<AcDbBlockTableRecord>(n); break;
    case Kind::LayerRecord: o = Access::make<AcDbLayerTableRecord>(n); break;
    case Kind::StyleRecord: o = Access::make<AcDbTextStyleTableRecord>(n); break;
    case Kind::VportRecord: o = Access::make<AcDbViewportTableRecord>(n); break;
    case Kind::Layout: o = Access::make<AcDbLayout>(n); break;
    case Kind::Line: o = Access::make<AcDbLine>(n); break;
    case Kind::Polyline: o = Access::make<AcDbPolyline>(n); break;
    case Kind::Circle: o = Access::make<AcDbCircle>(n); break;
    case Kind::Insert:
      o = n->minsert ? static_cast<AcDbObject*>(Access::make<AcDbMInsertBlock>(n)) : Access::make<AcDbBlockReference>(n);
      break;
    case Kind::Text: o = Access::make<AcDbText>(n); break;
    case Kind::Attribute: o = Access::make<AcDbAttribute>(n); break;
    case Kind::MText: o = Access::make<AcDbMText>(n); break;
    case Kind::Viewport: o = Access::make<AcDbViewport>(n); break;
    case Kind::Other: o = Access::make<AcDbEntity>(n); break;
  }
  n->facade.reset(o);
  return o;
}

PlotData* Access::plot(const AcDbPlotSettings* ps) { return ps && ps->m_node ? &ps->m_node->plotData : nullptr; }

// skip() runs before the iterator is handed out, so it does not start on an erased entity when
// those are to be passed over. The iterator stays listed in liveIterators until its destructor
// takes it out.
AcDbBlockTableRecordIterator* Access::makeBlockIt(Node* block, bool skipErased) {
  auto* it = new AcDbBlockTableRecordIterator();
  it->m_block = block;
  it->m_skipErased = skipErased;
  it->skip();
  leftovers().liveIterators.insert(it);
  return it;
}
AcDbDictionaryIterator* Access::makeDictIt(Node* dict) {
  auto* it = new AcDbDictionaryIterator();
  it->m_dict = dict;
  leftovers().liveIterators.insert(it);
  return it;
}
AcDbObjectIterator* Access::makeObjIt(Node* owner) {
  auto* it = new AcDbObjectIterator();
  it->m_owner = owner;
  leftovers().liveIterators.insert(it);
  return it;
}

namespace {

// An object may have many readers or one writer, not both. With two readers, another read open
// raises reads to 3, while a write open gets eWasOpenForRead. Modes other than kForWrite count as
// reading. The refusals all come before the counts change, so a failed open needs no close, and
// out is then null.
Acad::ErrorStatus open_node(AcDbObject*& out, Node* n, AcDb::OpenMode mode, bool openErased, const AcRxClass* cls) {
  main_loop().checkThread("open");
  out = nullptr;
  if (n == nullptr) return Acad::eNullObjectId;
  if (n->erased && !openErased) return Acad::eWasErased;
  if (cls != nullptr && !n->cls->isDerivedFrom(cls)) return Acad::eWrongObjectType;
  const bool write = mode == AcDb::kForWrite;
  if (!write && n->write) return Acad::eWasOpenForWrite;
  if (write && n->write) return Acad::eWasOpenForWrite;
  if (write && n->reads > 0) return Acad::eWasOpenForRead;
  if (FaultHit h = faults().hit("open", facts_for(n)); h.hit) {
    const int st = h.status();
    // A write-locked fault stops write opens but lets a read open carry on as if nothing had been
    // hit. Other fault statuses stop both.
    if (st != Acad::eWriteLocked || write) return static_cast<Acad::ErrorStatus>(st);
  }
  if (write) n->write = true;
  else ++n->reads;
  // The leftovers keep their own count beside the node's, to tell later what was left open and in
  // which step. With several readers, context names the latest one to open the object.
  auto& info = leftovers().openObjects[n];
  info.context = main_loop().stepContext;
  if (write) info.write = true;
  else ++info.reads;
  out = make_facade(n);
  return Acad::eOk;
}

// Undoes one entry made by open_node. The record goes once neither a writer nor a reader remains,
// so whatever is still listed is an object nobody closed.
void forget_open(Node* n, bool write) {
  auto it = leftovers().openObjects.find(n);
  if (it == leftovers().openObjects.end()) return;
  if (write) it->second.write = false;
  else if (it->second.reads > 0) --it->second.reads;
  if (!it->second.write && it->second.reads == 0) leftovers().openObjects.erase(it);
}

}  // namespace

// The model layout has to match its name exactly, while the others are compared with iequals. A
// null database or a missing layout dictionary gives null.
Node* find_layout(DbData* db, std::string_view name) {
  if (db == nullptr || db->layoutDict == nullptr) return nullptr;
  for (Node* l : db->layoutDict->children) {
    if (l == db->modelLayout) {
      if (l->name == name) return l;
    } else if (iequals(l->name, name)) {
      return l;
    }
  }
  return nullptr;
}

const ViewData& current_view(DbData* db) {
  // The shared empty view gives the returned reference something to refer to when there is no
  // current layout.
  static const ViewData none;
  if (db == nullptr || db->currentLayout == nullptr) return none;
  return db->currentLayout->view;
}

// Choosing the layout that is already current succeeds without an event, and a side database
// switches without logging.
Acad::ErrorStatus switch_layout(DbData* db, Node* layout) {
  if (db == nullptr || layout == nullptr || layout->kind != Kind::Layout) return Acad::eKeyNotFound;
  if (db->currentLayout != layout) {
    db->currentLayout = layout;
    if (db->doc) event_log().event("layoutSwitch", {{"doc", db->doc->data()->id}, {"layout", layout->name}});
  }
  return Acad::eOk;
}

}  // namespace cadhost::detail

using namespace cadhost::detail;

// ---------------------------------------------------------------------------------------------
// Ids and objects

const AcDbObjectId AcDbObjectId::kNull{};
// The id functions here go through note_thread, which skips the thread check when no host runs
// instead of aborting as core() would. A null id answers with a default value.
bool AcDbObjectId::isErased() const {
  note_thread("AcDbObjectId::isErased");
  return m_node != nullptr && m_node->erased;
}
AcDbHandle AcDbObjectId::handle() const {
  note_thread("AcDbObjectId::handle");
  return m_node ? AcDbHandle(m_node->handle) : AcDbHandle();
}
AcDbDatabase* AcDbObjectId::database() const {
  note_thread("AcDbObjectId::database");
  return m_node && m_node->db ? m_node->db->owner : nullptr;
}
AcRxClass* AcDbObjectId::objectClass() const {
  note_thread("AcDbObjectId::objectClass");
  return m_node ? m_node->cls : nullptr;
}

// An object with no database belongs to whoever made it and may be deleted. One that lives in a
// database may be destroyed only with its node, while Access::releasing is set; otherwise the
// process reports it and aborts.
AcDbObject::~AcDbObject() {
  if (m_node != nullptr && m_node->db != nullptr && !Access::releasing) {
    std::fprintf(stderr, "[cad-host] a resident object was deleted (handle %s, class %s); objects of a database "
                         "are closed, never deleted\n",
                 hex_handle(m_node->handle).c_str(), to_utf8(m_node->cls->name()).c_str());
    if (Core* c = core_if()) c->log.diagnostic("residentDeleted", {{"handle", hex_handle(m_node->handle)}});
    std::abort();
  }
}
AcDbObjectId AcDbObject::objectId() const {
  note_thread("AcDbObject::objectId");
  // An object that has not been added to a database has a node but no id to give out.
  return m_node && m_node->db ? Access::id(m_node) : AcDbObjectId();
}
AcDbDatabase* AcDbObject::database() const {
  note_thread("AcDbObject::database");
  return m_node && m_node->db ? m_node->db->owner : nullptr;
}
Acad::ErrorStatus AcDbObject::getAcDbHandle(AcDbHandle& h) const {
  note_thread("AcDbObject::getAcDbHandle");
  h = AcDbHandle(m_node ? m_node->handle : 0);
  return Acad::eOk;
}
bool AcDbObject::isErased() const {
  note_thread("AcDbObject::isErased");
  return m_node && m_node->erased;
}
AcDbObjectId AcDbObject::extensionDictionary() const {
  note_thread("AcDbObject::extensionDictionary");
  return m_node ? Access::id(m_node->extDict) : AcDbObjectId();
}
// A writer may also read, and an object outside a database counts as open for both without having
// been opened.
bool AcDbObject::isReadEnabled() const {
  note_thread("AcDbObject::isReadEnabled");
  return m_node && (m_node->reads > 0 || m_node->write || m_node->db == nullptr);
}
bool AcDbObject::isWriteEnabled() const {
  note_thread("AcDbObject::isWriteEnabled");
  return m_node && (m_node->write || m_node->db == nullptr);
}

// Gives back one open. With two readers, reads drops from 2 to 1 and the object stays open for the
// other. Closing an object that is not open, or is in no database, does nothing and returns eOk.
Acad::ErrorStatus AcDbObject::close() {
  if (m_node == nullptr || m_node->db == nullptr) return Acad::eOk;
  main_loop().checkThread("close");
  if (m_node->write) {
    m_node->write = false;
    forget_open(m_node, true);
    // Closing a writer marks the document modified, whether or not a value was changed.
    if (m_node->db->doc) m_node->db->doc->data()->modified = true;
  } else if (m_node->reads > 0) {
    --m_node->reads;
    forget_open(m_node, false);
  }
  return Acad::eOk;
}

// Turns the sole reader into the writer. It succeeds with reads at 1; with 2 another reader would
// see the object change, and with 0 there is no open to upgrade, so both give eWasOpenForRead. An
// existing writer gets eOk at once.
Acad::ErrorStatus AcDbObject::upgradeOpen() {
  note_thread("AcDbObject::upgradeOpen");
  if (m_node == nullptr || m_node->db == nullptr) return Acad::eOk;
  if (m_node->write) return Acad::eOk;
  if (m_node->reads != 1) return Acad::eWasOpenForRead;
  if (FaultHit h = faults().hit("upgradeOpen", facts_for(m_node)); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  // An upgrade does not pass through open_node, so a write lock set as an "open" fault has to be
  // asked for here as well. Other statuses on that fault are ignored.
  if (FaultHit h = faults().hit("open", facts_for(m_node)); h.hit && h.status() == Acad::eWriteLocked) return Acad::eWriteLocked;
  m_node->reads = 0;
  m_node->write = true;
  // The leftovers must change together with the node: close() picks the count to lower from the
  // node's state, and forget_open then lowers the matching one in the record.
  auto& info = leftovers().openObjects[m_node];
  info.reads = 0;
  info.write = true;
  return Acad::eOk;
}

// The writer becomes a single reader, leaving one close still owed.
Acad::ErrorStatus AcDbObject::downgradeOpen() {
  note_thread("AcDbObject::downgradeOpen");
  if (m_node == nullptr || m_node->db == nullptr || !m_node->write) return Acad::eOk;
  m_node->write = false;
  m_node->reads = 1;
  // Has to be marked now, because the later close will see a reader and leave the modified flag
  // alone.
  if (m_node->db->doc) m_node->db->doc->data()->modified = true;
  auto& info = leftovers().openObjects[m_node];
  info.write = false;
  info.reads = 1;
  return Acad::eOk;
}

Acad::ErrorStatus acdbOpenAcDbObject(AcDbObject*& object, AcDbObjectId id, AcDb::OpenMode mode, bool openErased) {
  return open_node(object, id.node(), mode, openErased, nullptr);
}
Acad::ErrorStatus acdbOpenObjectOfClass(AcDbObject*& object, AcDbObjectId id, AcDb::OpenMode mode, bool openErased,
                                        const AcRxClass* cls) {
  return open_node(object, id.node(), mode, openErased, cls);
}
Acad::ErrorStatus acdbOpenAcDbEntity(AcDbEntity*& entity, AcDbObjectId id, AcDb::OpenMode mode, bool openErased) {
  AcDbObject* o = nullptr;
  // The class check inside open_node is what makes the cast below valid. On failure o is null, and
  // so is entity.
  const auto es = open_node(o, id.node(), mode, openErased, AcDbEntity::desc());
  entity = static_cast<AcDbEntity*>(o);
  return es;
}

// ---------------------------------------------------------------------------------------------
// Symbol tables

Acad::ErrorStatus AcDbSymbolTableRecord::getName(AcString& name) const {
  note_thread("AcDbSymbolTableRecord::getName");
  if (FaultHit h = faults().hit("getName", facts_for(m_node)); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  name = AcString::fromUtf8(m_node->name.c_str());
  return Acad::eOk;
}

// core_if lets an iterator outlive the host without aborting.
AcDbSymbolTableIterator::~AcDbSymbolTableIterator() {
  if (Core* c = core_if()) c->leftovers.liveIterators.erase(this);
}
// Keeps the position either at the end or on a child the caller wants to see. The bounds test must
// come before the child is looked at, since the position may already equal the size.
void AcDbSymbolTableIterator::skip() {
  while (m_skipErased && m_pos < m_table->children.size() && m_table->children[m_pos]->erased) ++m_pos;
}
bool AcDbSymbolTableIterator::done() const { return m_pos >= m_table->children.size(); }
// At the end this stays put, so extra steps do no harm.
void AcDbSymbolTableIterator::step() {
  if (!done()) ++m_pos;
  skip();
}
void AcDbSymbolTableIterator::start() {
  m_pos = 0;
  skip();
}
Acad::ErrorStatus AcDbSymbolTableIterator::getRecordId(AcDbObjectId& id) const {
  if (done()) return Acad::eInvalidInput;
  id = Access::id(m_table->children[m_pos]);
  return Acad::eOk;
}
// The record comes back open, and the caller has to close it. At the end of the table it is set to
// null, so no stale pointer is left behind.
Acad::ErrorStatus AcDbSymbolTableIterator::getRecord(AcDbSymbolTableRecord*& record, AcDb::OpenMode mode,
                                                     bool openErased) const {
  AcDbObjectId id;
  if (auto es = getRecordId(id); es != Acad::eOk) {
    record = nullptr;
    return es;
  }
  return acdbOpenObject(record, id, mode, openErased);
}

// Returns the first match in table order, compared with iequals. With getErased an erased record
// can be returned ahead of a live one of the same name. id is untouched when nothing matches.
Acad::ErrorStatus AcDbSymbolTable::getAt(const ACHAR* name, AcDbObjectId& id, bool getErased) const {
  note_thread("AcDbSymbolTable::getAt");
  if (name == nullptr) return Acad::eInvalidInput;
  const std::string n = to_utf8(name);
  for (Node* r : m_node->children)
    if ((getErased || !r->erased) && iequals(r->name, n)) {
      id = Access::id(r);
      return Acad::eOk;
    }
  return Acad::eKeyNotFound;
}
bool AcDbSymbolTable::has(const ACHAR* name) const {
  AcDbObjectId id;
  return getAt(name, id) == Acad::eOk;
}
// Binds an iterator that the caller owns and lists it as live until its destructor runs. On a
// fault it is neither bound nor listed, so it must not be used.
bool AcDbSymbolTable::startIterator(AcDbSymbolTableIterator& it, bool atBeginning, bool skipErased) const {
  if (faults().hit("newIterator", facts_for(m_node)).hit) return false;
  it.m_table = m_node;
  it.m_skipErased = skipErased;
  it.skip();
  // Starting from the far end means done() is true at once; start() brings the iterator back to
  // the first record.
  if (!atBeginning) it.m_pos = m_node->children.size();
  leftovers().liveIterators.insert(&it);
  return true;
}
// On success the caller owns the iterator and must delete it, or it stays among the live ones.
Acad::ErrorStatus AcDbSymbolTable::newIterator(AcDbSymbolTableIterator*& it, bool atBeginning, bool skipErased) const {
  auto* made = new AcDbSymbolTableIterator();
  if (!startIterator(*made, atBeginning, skipErased)) {
    delete made;
    it = nullptr;
    return Acad::eInjectedFault;
  }
  it = made;
  return Acad::eOk;
}

// ---------------------------------------------------------------------------------------------
// Block records

AcDbBlockTableRecordIterator::~AcDbBlockTableRecordIterator() {
  if (Core* c = core_if()) c->leftovers.liveIterators.erase(this);
}
// Works as in the symbol table iterator: the position rests on a wanted entity or at the end.
void AcDbBlockTableRecordIterator::skip() {
  while (m_skipErased && m_pos < m_block->children.size() && m_block->children[m_pos]->erased) ++m_pos;
}
bool AcDbBlockTableRecordIterator::done() const { return m_pos >= m_block->children.size(); }
void AcDbBlockTableRecordIterator::step() {
  if (!done()) ++m_pos;
  skip();
}
void AcDbBlockTableRecordIterator::start() {
  m_pos = 0;
  skip();
}
Acad::ErrorStatus AcDbBlockTableRecordIterator::getEntityId(AcDbObjectId& id) const {
  if (done()) return Acad::eInvalidInput;
  id = Access::id(m_block->children[m_pos]);
  return Acad::eOk;
}
// Hands out an open entity that the caller must close, or null together with the status.
Acad::ErrorStatus AcDbBlockTableRecordIterator::getEntity(AcDbEntity*& entity, AcDb::OpenMode mode, bool openErased) const {
  AcDbObjectId id;
  if (auto es = getEntityId(id); es != Acad::eOk) {
    entity = nullptr;
    return es;
  }
  return acdbOpenAcDbEntity(entity, id, mode, openErased);
}

AcGePoint3d AcDbBlockTableRecord::origin() const { return m_node->origin; }
bool AcDbBlockTableRecord::isLayout() const { return m_node->layout != nullptr; }
AcDbObjectId AcDbBlockTableRecord::getLayoutId() const { return Access::id(m_node->layout); }
// The layout test matters because layout blocks also have starred names: "*U3" with no layout is
// anonymous, while "*Model_Space" with its layout is not.
bool AcDbBlockTableRecord::isAnonymous() const { return !m_node->name.empty() && m_node->name[0] == '*' && !isLayout(); }
Acad::ErrorStatus AcDbBlockTableRecord::newIterator(AcDbBlockTableRecordIterator*& it, bool atBeginning,
                                                    bool skipErased) const {
  if (FaultHit h = faults().hit("newIterator", facts_for(m_node)); h.hit) {
    it = nullptr;
    return static_cast<Acad::ErrorStatus>(h.status());
  }
  it = Access::makeBlockIt(m_node, skipErased);
  // Stepping to the end leaves done() true, and start() then rewinds to the first wanted entity.
  if (!atBeginning)
    while (!it->done()) it->step();
  return Acad::eOk;
}

// Layers
bool AcDbLayerTableRecord::isOff() const { return m_node->off; }
bool AcDbLayerTableRecord::isFrozen() const { return m_node->frozen; }
bool AcDbLayerTableRecord::isHidden() const { return m_node->hidden; }
bool AcDbLayerTableRecord::isLocked() const { return m_node->locked; }
bool AcDbLayerTableRecord::isPlottable() const { return m_node->plot; }
Adesk::UInt16 AcDbLayerTableRecord::colorIndex() const { return static_cast<Adesk::UInt16>(m_node->color); }
double AcDbLayerTableRecord::lineWeight() const { return m_node->lineweight; }

// Text styles
Acad::ErrorStatus AcDbTextStyleTableRecord::fileName(const ACHAR*& name) const {
  // The wide text is kept in the node so that the returned pointer outlives the call. The next
  // fileName call on the same style overwrites it.
  m_node->wtext1 = from_utf8(m_node->fileName);
  name = m_node->wtext1.c_str();
  return Acad::eOk;
}
Acad::ErrorStatus AcDbTextStyleTableRecord::bigFontFileName(const ACHAR*& name) const {
  // A second buffer is used, so the pointers from fileName and bigFontFileName can be held at the
  // same time.
  m_node->wtext2 = from_utf8(m_node->bigFontFileName);
  name = m_node->wtext2.c_str();
  return Acad::eOk;
}
Acad::ErrorStatus AcDbTextStyleTableRecord::font(AcString& typeface, bool& bold, bool& italic, int& charset, int& pitch,
                                                 int& family) const {
  typeface = AcString::fromUtf8(m_node->typeface.c_str());
  bold = m_node->bold;
  italic = m_node->italic;
  charset = m_node->charset;
  pitch = m_node->pitch;
  family = m_node->family;
  return Acad::eOk;
}
Acad::ErrorStatus AcDbTextStyleTableRecord::setFont(const ACHAR* typeface, bool bold, bool italic, int charset, int pitch,
                                                    int family) {
  // Without write access nothing is changed. With it, the typeface fields are replaced and the two
  // font file names stay as they are.
  if (!writable(m_node)) return Acad::eNotOpenForWrite;
  m_node->typeface = to_utf8(typeface);
  m_node->bold = bold;
  m_node->italic = italic;
  m_node->charset = charset;
  m_node->pitch = pitch;
  m_node->family = family;
  return Acad::eOk;
}
Acad::ErrorStatus AcDbTextStyleTableRecord::setFileName(const ACHAR* name) {
  if (!writable(m_node)) return Acad::eNotOpenForWrite;
  m_node->fileName = to_utf8(name);
  return Acad::eOk;
}
Acad::ErrorStatus AcDbTextStyleTableRecord::setBigFontFileName(const ACHAR* name) {
  if (!writable(m_node)) return Acad::eNotOpenForWrite;
  m_node->bigFontFileName = to_utf8(name);
  return Acad::eOk;
}

AcDbViewTableRecord::AcDbViewTableRecord() = default;
AcDbViewTableRecord::~AcDbViewTableRecord() = default;

// ---------------------------------------------------------------------------------------------
// Dictionaries

AcDbDictionaryIterator::~AcDbDictionaryIterator() {
  if (Core* c = core_if()) c->leftovers.liveIterators.erase(this);
}
bool AcDbDictionaryIterator::done() const { return m_pos >= m_dict->children.size(); }
// Moves first and then tells whether an entry stands at the new position. At the end it stays
// there and returns false.
bool AcDbDictionaryIterator::next() {
  if (!done()) ++m_pos;
  return !done();
}
const ACHAR* AcDbDictionaryIterator::name() const {
  if (done()) return L"";
  // The text goes into the dictionary node's own buffer, which iterators over the same dictionary
  // share. Copy the name before asking for another one.
  m_dict->wtext1 = from_utf8(m_dict->childNames[m_pos]);
  return m_dict->wtext1.c_str();
}
AcDbObjectId AcDbDictionaryIterator::objectId() const { return done() ? AcDbObjectId() : Access::id(m_dict->children[m_pos]); }

// Keys must match exactly, unlike symbol table names, which go through iequals. childNames runs
// parallel to children, so one index serves both.
Acad::ErrorStatus AcDbDictionary::getAt(const ACHAR* key, AcDbObjectId& id) const {
  note_thread("AcDbDictionary::getAt");
  if (key == nullptr) return Acad::eInvalidInput;
  const std::string k = to_utf8(key);
  for (std::size_t i = 0; i < m_node->children.size(); ++i)
    if (m_node->childNames[i] == k) {
      id = Access::id(m_node->children[i]);
      return Acad::eOk;
    }
  return Acad::eKeyNotFound;
}
bool AcDbDictionary::has(const ACHAR* key) const {
  AcDbObjectId id;
  return getAt(key, id) == Acad::eOk;
}
// Counts the entries as stored, with no test for erased ones; the iterator does not pass over them
// either.
Adesk::UInt32 AcDbDictionary::numEntries() const { return static_cast<Adesk::UInt32>(m_node->children.size()); }
AcDbDictionaryIterator* AcDbDictionary::newIterator() const {
  // A fault is reported as a null iterator, so callers need to test the result before using it.
  if (faults().hit("dictionaryIterator", facts_for(m_node)).hit) return nullptr;
  return Access::makeDictIt(m_node);
}
