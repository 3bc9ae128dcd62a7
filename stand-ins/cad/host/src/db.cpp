// Objects, ids, opening rules, symbol tables, dictionaries, layouts, entities and databases.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "internal.h"

namespace cadhost::detail {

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

AcDbBlockTableRecordIterator* Access::makeBlockIt(Node* block, bool skipErased) {
  auto* it = new AcDbBlockTableRecordIterator();
  it->m_block = block;
  it->m_skipErased = skipErased;
  it->skip();
  core().liveIterators.insert(it);
  return it;
}
AcDbDictionaryIterator* Access::makeDictIt(Node* dict) {
  auto* it = new AcDbDictionaryIterator();
  it->m_dict = dict;
  core().liveIterators.insert(it);
  return it;
}
AcDbObjectIterator* Access::makeObjIt(Node* owner) {
  auto* it = new AcDbObjectIterator();
  it->m_owner = owner;
  core().liveIterators.insert(it);
  return it;
}

namespace {

Acad::ErrorStatus open_node(AcDbObject*& out, Node* n, AcDb::OpenMode mode, bool openErased, const AcRxClass* cls) {
  Core& c = core();
  c.checkThread("open");
  out = nullptr;
  if (n == nullptr) return Acad::eNullObjectId;
  if (n->erased && !openErased) return Acad::eWasErased;
  if (cls != nullptr && !n->cls->isDerivedFrom(cls)) return Acad::eWrongObjectType;
  const bool write = mode == AcDb::kForWrite;
  if (!write && n->write) return Acad::eWasOpenForWrite;
  if (write && n->write) return Acad::eWasOpenForWrite;
  if (write && n->reads > 0) return Acad::eWasOpenForRead;
  if (FaultHit h = c.fault("open", facts_for(n)); h.hit) {
    const int st = h.status();
    if (st != Acad::eWriteLocked || write) return static_cast<Acad::ErrorStatus>(st);
  }
  if (write) n->write = true;
  else ++n->reads;
  auto& info = c.openObjects[n];
  info.context = c.stepContext;
  if (write) info.write = true;
  else ++info.reads;
  out = make_facade(n);
  return Acad::eOk;
}

void forget_open(Node* n, bool write) {
  Core& c = core();
  auto it = c.openObjects.find(n);
  if (it == c.openObjects.end()) return;
  if (write) it->second.write = false;
  else if (it->second.reads > 0) --it->second.reads;
  if (!it->second.write && it->second.reads == 0) c.openObjects.erase(it);
}

bool writable(const Node* n) { return n->db == nullptr || n->write; }

}  // namespace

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
  static const ViewData none;
  if (db == nullptr || db->currentLayout == nullptr) return none;
  return db->currentLayout->view;
}

Acad::ErrorStatus switch_layout(DbData* db, Node* layout) {
  if (db == nullptr || layout == nullptr || layout->kind != Kind::Layout) return Acad::eKeyNotFound;
  if (db->currentLayout != layout) {
    db->currentLayout = layout;
    if (db->doc) core().event("layoutSwitch", {{"doc", db->doc->data()->id}, {"layout", layout->name}});
  }
  return Acad::eOk;
}

// ---------------------------------------------------------------------------------------------
// Extents

namespace {

void add_arc_points(AcDbExtents& ext, const AcGePoint3d& a, const AcGePoint3d& b, double bulge, double z) {
  ext.addPoint(a);
  ext.addPoint(b);
  if (bulge == 0) return;
  const double theta = 4 * std::atan(bulge);
  const double chord = std::hypot(b.x - a.x, b.y - a.y);
  if (chord == 0) return;
  const double r = chord / (2 * std::sin(std::fabs(theta) / 2));
  const double mx = (a.x + b.x) / 2, my = (a.y + b.y) / 2;
  const double d = r * std::cos(std::fabs(theta) / 2);
  const double nx = -(b.y - a.y) / chord, ny = (b.x - a.x) / chord;
  const double sign = (bulge > 0) == (std::fabs(theta) < M_PI) ? 1 : -1;
  const double cx = mx + sign * nx * d, cy = my + sign * ny * d;
  const double a0 = std::atan2(a.y - cy, a.x - cx);
  for (int i = 1; i < 64; ++i) {
    const double t = a0 + theta * i / 64.0;
    ext.addPoint({cx + r * std::cos(t), cy + r * std::sin(t), z});
  }
}

double segment_length(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  const double chord = std::hypot(b[0] - a[0], b[1] - a[1]);
  if (a[2] == 0 || chord == 0) return chord;
  const double theta = 4 * std::atan(std::fabs(a[2]));
  return chord * theta / (2 * std::sin(theta / 2));
}

void text_extents(const Node* e, const std::string& text, AcDbExtents& ext) {
  const std::wstring w = from_utf8(text);
  double width = 0.6 * e->height * static_cast<double>(w.size());
  double height = e->height;
  if (e->kind == Kind::MText) {
    int lines = 1;
    std::size_t longest = 0, cur = 0;
    for (wchar_t ch : w) {
      if (ch == L'\n') {
        ++lines;
        longest = std::max(longest, cur);
        cur = 0;
      } else {
        ++cur;
      }
    }
    longest = std::max(longest, cur);
    width = 0.6 * e->height * static_cast<double>(longest);
    height = e->height + (lines - 1) * 1.5 * e->height;
    AcDbExtents local({0, -(height - e->height), 0}, {width, e->height, 0});
    local.transformBy(AcGeMatrix3d::translation(e->p1.asVector()) *
                      AcGeMatrix3d::rotation(e->rotation, AcGeVector3d::kZAxis));
    ext.addExt(local);
    return;
  }
  AcDbExtents local({0, 0, 0}, {width, height, 0});
  local.transformBy(AcGeMatrix3d::translation(e->p1.asVector()) * AcGeMatrix3d::rotation(e->rotation, AcGeVector3d::kZAxis));
  ext.addExt(local);
}

}  // namespace

AcGeMatrix3d block_transform(const Node* ref) {
  const AcGePoint3d o = ref->block ? ref->block->origin : AcGePoint3d();
  return AcGeMatrix3d::translation(ref->p1.asVector()) * AcGeMatrix3d::rotation(ref->rotation, ref->normal) *
         AcGeMatrix3d::scaling(ref->scale) * AcGeMatrix3d::translation(-o.asVector());
}

AcGeMatrix3d copy_transform(const Node* ref, int row, int column) {
  const AcGePoint3d o = ref->block ? ref->block->origin : AcGePoint3d();
  const AcGeVector3d off{column * ref->columnSpacing, row * ref->rowSpacing, 0};
  return AcGeMatrix3d::translation(ref->p1.asVector()) * AcGeMatrix3d::rotation(ref->rotation, ref->normal) *
         AcGeMatrix3d::translation(off) * AcGeMatrix3d::scaling(ref->scale) * AcGeMatrix3d::translation(-o.asVector());
}

Acad::ErrorStatus entity_extents(const Node* e, AcDbExtents& out) {
  AcDbExtents ext;
  switch (e->kind) {
    case Kind::Line:
      ext.addPoint(e->p1);
      ext.addPoint(e->p2);
      break;
    case Kind::Polyline: {
      const std::size_t n = e->vertices.size();
      for (std::size_t i = 0; i < n; ++i) {
        const auto& a = e->vertices[i];
        if (i + 1 < n || e->closed) {
          const auto& b = e->vertices[(i + 1) % n];
          add_arc_points(ext, {a[0], a[1], e->elevation}, {b[0], b[1], e->elevation}, a[2], e->elevation);
        } else {
          ext.addPoint({a[0], a[1], e->elevation});
        }
      }
      break;
    }
    case Kind::Circle:
      if (e->radius <= 0) return Acad::eNullExtents;
      ext.addPoint({e->p1.x - e->radius, e->p1.y - e->radius, e->p1.z});
      ext.addPoint({e->p1.x + e->radius, e->p1.y + e->radius, e->p1.z});
      break;
    case Kind::Text:
    case Kind::Attribute:
    case Kind::MText:
      if (e->text.empty() && !e->mtext) return Acad::eNullExtents;
      text_extents(e, e->mtext ? *e->mtext : e->text, ext);
      break;
    case Kind::Insert: {
      AcDbExtents def;
      if (e->block)
        for (const Node* c : e->block->children) {
          if (c->erased || !c->visible) continue;
          AcDbExtents ce;
          if (entity_extents(c, ce) == Acad::eOk) def.addExt(ce);
        }
      for (int r = 0; r < e->rows; ++r)
        for (int col = 0; col < e->columns; ++col) {
          AcDbExtents copy = def;
          copy.transformBy(copy_transform(e, r, col));
          ext.addExt(copy);
        }
      for (const Node* a : e->children) {
        if (a->erased || a->kind != Kind::Attribute) continue;
        AcDbExtents ae;
        if (entity_extents(a, ae) == Acad::eOk) ext.addExt(ae);
      }
      break;
    }
    case Kind::Viewport:
      ext.addPoint({e->p1.x - e->width / 2, e->p1.y - e->height / 2, 0});
      ext.addPoint({e->p1.x + e->width / 2, e->p1.y + e->height / 2, 0});
      break;
    case Kind::Other:
      if (!e->extents) return Acad::eNullExtents;
      ext = *e->extents;
      break;
    default: return Acad::eNullExtents;
  }
  if (ext.isEmpty()) return Acad::eNullExtents;
  out = ext;
  return Acad::eOk;
}

}  // namespace cadhost::detail

using namespace cadhost::detail;

// ---------------------------------------------------------------------------------------------
// Ids and objects

const AcDbObjectId AcDbObjectId::kNull{};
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

AcDbObject::~AcDbObject() {
  if (m_node != nullptr && m_node->db != nullptr && !Access::releasing) {
    std::fprintf(stderr, "[cad-host] a resident object was deleted (handle %s, class %s); objects of a database "
                         "are closed, never deleted\n",
                 hex_handle(m_node->handle).c_str(), to_utf8(m_node->cls->name()).c_str());
    if (Core* c = core_if()) c->diagnostic("residentDeleted", {{"handle", hex_handle(m_node->handle)}});
    std::abort();
  }
}
AcDbObjectId AcDbObject::objectId() const {
  note_thread("AcDbObject::objectId");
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
bool AcDbObject::isReadEnabled() const {
  note_thread("AcDbObject::isReadEnabled");
  return m_node && (m_node->reads > 0 || m_node->write || m_node->db == nullptr);
}
bool AcDbObject::isWriteEnabled() const {
  note_thread("AcDbObject::isWriteEnabled");
  return m_node && (m_node->write || m_node->db == nullptr);
}

Acad::ErrorStatus AcDbObject::close() {
  if (m_node == nullptr || m_node->db == nullptr) return Acad::eOk;
  core().checkThread("close");
  if (m_node->write) {
    m_node->write = false;
    forget_open(m_node, true);
    if (m_node->db->doc) m_node->db->doc->data()->modified = true;
  } else if (m_node->reads > 0) {
    --m_node->reads;
    forget_open(m_node, false);
  }
  return Acad::eOk;
}

Acad::ErrorStatus AcDbObject::upgradeOpen() {
  note_thread("AcDbObject::upgradeOpen");
  if (m_node == nullptr || m_node->db == nullptr) return Acad::eOk;
  Core& c = core();
  if (m_node->write) return Acad::eOk;
  if (m_node->reads != 1) return Acad::eWasOpenForRead;
  if (FaultHit h = c.fault("upgradeOpen", facts_for(m_node)); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  if (FaultHit h = c.fault("open", facts_for(m_node)); h.hit && h.status() == Acad::eWriteLocked) return Acad::eWriteLocked;
  m_node->reads = 0;
  m_node->write = true;
  auto& info = c.openObjects[m_node];
  info.reads = 0;
  info.write = true;
  return Acad::eOk;
}

Acad::ErrorStatus AcDbObject::downgradeOpen() {
  note_thread("AcDbObject::downgradeOpen");
  if (m_node == nullptr || m_node->db == nullptr || !m_node->write) return Acad::eOk;
  m_node->write = false;
  m_node->reads = 1;
  if (m_node->db->doc) m_node->db->doc->data()->modified = true;
  auto& info = core().openObjects[m_node];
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
  const auto es = open_node(o, id.node(), mode, openErased, AcDbEntity::desc());
  entity = static_cast<AcDbEntity*>(o);
  return es;
}

// ---------------------------------------------------------------------------------------------
// Symbol tables

Acad::ErrorStatus AcDbSymbolTableRecord::getName(AcString& name) const {
  note_thread("AcDbSymbolTableRecord::getName");
  if (FaultHit h = core().fault("getName", facts_for(m_node)); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  name = AcString::fromUtf8(m_node->name.c_str());
  return Acad::eOk;
}

AcDbSymbolTableIterator::~AcDbSymbolTableIterator() {
  if (Core* c = core_if()) c->liveIterators.erase(this);
}
void AcDbSymbolTableIterator::skip() {
  while (m_skipErased && m_pos < m_table->children.size() && m_table->children[m_pos]->erased) ++m_pos;
}
bool AcDbSymbolTableIterator::done() const { return m_pos >= m_table->children.size(); }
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
Acad::ErrorStatus AcDbSymbolTableIterator::getRecord(AcDbSymbolTableRecord*& record, AcDb::OpenMode mode,
                                                     bool openErased) const {
  AcDbObjectId id;
  if (auto es = getRecordId(id); es != Acad::eOk) {
    record = nullptr;
    return es;
  }
  return acdbOpenObject(record, id, mode, openErased);
}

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
bool AcDbSymbolTable::startIterator(AcDbSymbolTableIterator& it, bool atBeginning, bool skipErased) const {
  if (core().fault("newIterator", facts_for(m_node)).hit) return false;
  it.m_table = m_node;
  it.m_skipErased = skipErased;
  it.skip();
  if (!atBeginning) it.m_pos = m_node->children.size();
  core().liveIterators.insert(&it);
  return true;
}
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
  if (Core* c = core_if()) c->liveIterators.erase(this);
}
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
bool AcDbBlockTableRecord::isAnonymous() const { return !m_node->name.empty() && m_node->name[0] == '*' && !isLayout(); }
Acad::ErrorStatus AcDbBlockTableRecord::newIterator(AcDbBlockTableRecordIterator*& it, bool atBeginning,
                                                    bool skipErased) const {
  if (FaultHit h = core().fault("newIterator", facts_for(m_node)); h.hit) {
    it = nullptr;
    return static_cast<Acad::ErrorStatus>(h.status());
  }
  it = Access::makeBlockIt(m_node, skipErased);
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
  m_node->wtext1 = from_utf8(m_node->fileName);
  name = m_node->wtext1.c_str();
  return Acad::eOk;
}
Acad::ErrorStatus AcDbTextStyleTableRecord::bigFontFileName(const ACHAR*& name) const {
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
  if (Core* c = core_if()) c->liveIterators.erase(this);
}
bool AcDbDictionaryIterator::done() const { return m_pos >= m_dict->children.size(); }
bool AcDbDictionaryIterator::next() {
  if (!done()) ++m_pos;
  return !done();
}
const ACHAR* AcDbDictionaryIterator::name() const {
  if (done()) return L"";
  m_dict->wtext1 = from_utf8(m_dict->childNames[m_pos]);
  return m_dict->wtext1.c_str();
}
AcDbObjectId AcDbDictionaryIterator::objectId() const { return done() ? AcDbObjectId() : Access::id(m_dict->children[m_pos]); }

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
Adesk::UInt32 AcDbDictionary::numEntries() const { return static_cast<Adesk::UInt32>(m_node->children.size()); }
AcDbDictionaryIterator* AcDbDictionary::newIterator() const {
  if (core().fault("dictionaryIterator", facts_for(m_node)).hit) return nullptr;
  return Access::makeDictIt(m_node);
}

// ---------------------------------------------------------------------------------------------
// Plot settings and layouts

AcDbPlotSettings::AcDbPlotSettings(bool modelType) {
  m_node = new Node{};
  m_node->kind = Kind::Layout;
  m_node->cls = AcDbPlotSettings::desc();
  m_node->plotData = PlotData{};
  m_node->plotData.model = modelType;
  m_node->plotData.plotType = modelType ? 0 : 5;
  m_node->plotData.centered = modelType;
  m_node->plotData.stdScaleType = modelType ? 0 : 1;
  m_owned = true;
}
AcDbPlotSettings::~AcDbPlotSettings() {
  if (m_owned) {
    delete m_node;
    m_node = nullptr;
  }
}
bool AcDbPlotSettings::modelType() const { return m_node->plotData.model; }
Acad::ErrorStatus AcDbPlotSettings::copyFrom(const AcRxObject* other) {
  if (FaultHit h = core().fault("copyFrom", facts_for(m_node)); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  const auto* o = AcDbPlotSettings::cast(other);
  if (o == nullptr) return Acad::eWrongObjectType;
  if (!writable(m_node)) return Acad::eNotOpenForWrite;
  m_node->plotData = o->m_node->plotData;
  return Acad::eOk;
}
Acad::ErrorStatus AcDbPlotSettings::getPlotCfgName(const ACHAR*& name) const {
  m_node->wtext1 = from_utf8(m_node->plotData.device);
  name = m_node->wtext1.c_str();
  return Acad::eOk;
}
Acad::ErrorStatus AcDbPlotSettings::getCanonicalMediaName(const ACHAR*& name) const {
  m_node->wtext2 = from_utf8(m_node->plotData.media);
  name = m_node->wtext2.c_str();
  return Acad::eOk;
}
Acad::ErrorStatus AcDbPlotSettings::getCurrentStyleSheet(const ACHAR*& name) const {
  static thread_local std::wstring store;
  store = from_utf8(m_node->plotData.styleSheet);
  name = store.c_str();
  return Acad::eOk;
}
namespace {
const Medium* medium_of(const PlotData& p) {
  Core* c = core_if();
  if (c == nullptr || !c->catalogue) return nullptr;
  const Device* d = c->catalogue->device(p.device);
  if (d == nullptr) return nullptr;
  for (const auto& m : d->media)
    if (m.canonical == p.media) return &m;
  return nullptr;
}
}  // namespace
Acad::ErrorStatus AcDbPlotSettings::getPlotPaperSize(double& width, double& height) const {
  if (FaultHit h = core().fault("getPlotPaperSize", facts_for(m_node)); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  const Medium* m = medium_of(m_node->plotData);
  if (m == nullptr) return Acad::eInvalidMedia;
  width = m->widthMm;
  height = m->heightMm;
  return Acad::eOk;
}
Acad::ErrorStatus AcDbPlotSettings::getPlotPaperMargins(double& left, double& bottom, double& right, double& top) const {
  if (FaultHit h = core().fault("getPlotPaperMargins", facts_for(m_node)); h.hit)
    return static_cast<Acad::ErrorStatus>(h.status());
  const Medium* m = medium_of(m_node->plotData);
  if (m == nullptr) return Acad::eInvalidMedia;
  left = m->margins[0];
  bottom = m->margins[1];
  right = m->margins[2];
  top = m->margins[3];
  return Acad::eOk;
}
Acad::ErrorStatus AcDbPlotSettings::getPlotWindowArea(double& xmin, double& ymin, double& xmax, double& ymax) const {
  const auto& w = m_node->plotData.window;
  xmin = w[0];
  ymin = w[1];
  xmax = w[2];
  ymax = w[3];
  return Acad::eOk;
}
Acad::ErrorStatus AcDbPlotSettings::getPlotOrigin(double& x, double& y) const {
  x = m_node->plotData.origin[0];
  y = m_node->plotData.origin[1];
  return Acad::eOk;
}
AcDbPlotSettings::PlotPaperUnits AcDbPlotSettings::plotPaperUnits() const {
  return static_cast<PlotPaperUnits>(m_node->plotData.paperUnits);
}
AcDbPlotSettings::PlotRotation AcDbPlotSettings::plotRotation() const {
  return static_cast<PlotRotation>(m_node->plotData.rotation);
}
AcDbPlotSettings::PlotType AcDbPlotSettings::plotType() const { return static_cast<PlotType>(m_node->plotData.plotType); }
bool AcDbPlotSettings::plotCentered() const { return m_node->plotData.centered; }
bool AcDbPlotSettings::useStandardScale() const { return m_node->plotData.standardScale; }
AcDbPlotSettings::StdScaleType AcDbPlotSettings::stdScaleType() const {
  return static_cast<StdScaleType>(m_node->plotData.stdScaleType);
}
Acad::ErrorStatus AcDbPlotSettings::getCustomPrintScale(double& numerator, double& denominator) const {
  numerator = m_node->plotData.customScale[0];
  denominator = m_node->plotData.customScale[1];
  return Acad::eOk;
}
bool AcDbPlotSettings::plotPlotStyles() const { return m_node->plotData.plotStyles; }
bool AcDbPlotSettings::printLineweights() const { return m_node->plotData.lineweights; }
bool AcDbPlotSettings::scaleLineweights() const { return m_node->plotData.scaleLineweights; }
Acad::ErrorStatus AcDbPlotSettings::setPlotPlotStyles(bool v) {
  if (!writable(m_node)) return Acad::eNotOpenForWrite;
  m_node->plotData.plotStyles = v;
  return Acad::eOk;
}
Acad::ErrorStatus AcDbPlotSettings::setPrintLineweights(bool v) {
  if (!writable(m_node)) return Acad::eNotOpenForWrite;
  m_node->plotData.lineweights = v;
  return Acad::eOk;
}
Acad::ErrorStatus AcDbPlotSettings::setScaleLineweights(bool v) {
  if (!writable(m_node)) return Acad::eNotOpenForWrite;
  m_node->plotData.scaleLineweights = v;
  return Acad::eOk;
}

Acad::ErrorStatus AcDbLayout::getLayoutName(AcString& name) const {
  if (FaultHit h = core().fault("getLayoutName", facts_for(m_node)); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  name = AcString::fromUtf8(m_node->name.c_str());
  return Acad::eOk;
}
int AcDbLayout::getTabOrder() const { return m_node->tabOrder; }
AcDbObjectId AcDbLayout::getBlockTableRecordId() const { return Access::id(m_node->blockRecord); }

// ---------------------------------------------------------------------------------------------
// Entities

#define CADSDK_ENTITY_CLASS(T, member)                                            \
  AcRxClass* T::desc() { return class_for_kind(Kind::member, false); }             \
  AcRxClass* T::isA() const { return m_node != nullptr && m_node->cls != nullptr ? m_node->cls : desc(); }
CADSDK_ENTITY_CLASS(AcDbLine, Line)
CADSDK_ENTITY_CLASS(AcDbPolyline, Polyline)
CADSDK_ENTITY_CLASS(AcDbCircle, Circle)
CADSDK_ENTITY_CLASS(AcDbBlockReference, Insert)
CADSDK_ENTITY_CLASS(AcDbText, Text)
CADSDK_ENTITY_CLASS(AcDbAttribute, Attribute)
CADSDK_ENTITY_CLASS(AcDbMText, MText)
CADSDK_ENTITY_CLASS(AcDbViewport, Viewport)
#undef CADSDK_ENTITY_CLASS
AcRxClass* AcDbEntity::desc() { return AcDbLine::desc()->myParent()->myParent(); }
AcRxClass* AcDbEntity::isA() const { return m_node != nullptr && m_node->cls != nullptr ? m_node->cls : desc(); }
AcRxClass* AcDbCurve::desc() { return AcDbLine::desc()->myParent(); }
AcRxClass* AcDbCurve::isA() const { return m_node != nullptr && m_node->cls != nullptr ? m_node->cls : desc(); }
AcRxClass* AcDbMInsertBlock::desc() { return class_for_kind(Kind::Insert, true); }
AcRxClass* AcDbMInsertBlock::isA() const { return desc(); }

AcDbObjectId AcDbEntity::layerId() const { return Access::id(m_node->layer); }
Acad::ErrorStatus AcDbEntity::layer(AcString& name) const {
  name = AcString::fromUtf8(m_node->layer ? m_node->layer->name.c_str() : "0");
  return Acad::eOk;
}
AcDb::Visibility AcDbEntity::visibility() const { return m_node->visible ? AcDb::kVisible : AcDb::kInvisible; }
Adesk::UInt16 AcDbEntity::colorIndex() const { return static_cast<Adesk::UInt16>(m_node->color); }
double AcDbEntity::lineWeight() const { return m_node->lineweight; }
AcDbObjectId AcDbEntity::blockId() const {
  return m_node->owner && m_node->owner->kind == Kind::BlockRecord ? Access::id(m_node->owner) : AcDbObjectId();
}
Acad::ErrorStatus AcDbEntity::getGeomExtents(AcDbExtents& extents) const {
  if (FaultHit h = core().fault("getGeomExtents", facts_for(m_node)); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  return entity_extents(m_node, extents);
}

namespace {
double curve_end(const Node* n) {
  switch (n->kind) {
    case Kind::Line: return n->p1.distanceTo(n->p2);
    case Kind::Circle: return 2 * M_PI;
    case Kind::Polyline: {
      const auto nv = static_cast<double>(n->vertices.size());
      return n->closed ? nv : std::max(0.0, nv - 1);
    }
    default: return 0;
  }
}
}  // namespace

Acad::ErrorStatus AcDbCurve::getEndParam(double& param) const {
  if (FaultHit h = core().fault("getEndParam", facts_for(m_node)); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  param = curve_end(m_node);
  return Acad::eOk;
}
Acad::ErrorStatus AcDbCurve::getDistAtParam(double param, double& dist) const {
  if (FaultHit h = core().fault("getDistAtParam", facts_for(m_node)); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  const double end = curve_end(m_node);
  if (!(param >= 0 && param <= end + 1e-9)) return Acad::eInvalidInput;
  switch (m_node->kind) {
    case Kind::Line: dist = param; break;
    case Kind::Circle: dist = param * m_node->radius; break;
    case Kind::Polyline: {
      dist = 0;
      const auto& v = m_node->vertices;
      const std::size_t n = v.size();
      for (std::size_t i = 0; static_cast<double>(i) < param && i < n; ++i) {
        const double seg = segment_length(v[i], v[(i + 1) % n]);
        const double part = std::min(1.0, param - static_cast<double>(i));
        dist += seg * part;
      }
      break;
    }
    default: dist = 0;
  }
  return Acad::eOk;
}

AcGePoint3d AcDbLine::startPoint() const { return m_node->p1; }
AcGePoint3d AcDbLine::endPoint() const { return m_node->p2; }
unsigned int AcDbPolyline::numVerts() const { return static_cast<unsigned int>(m_node->vertices.size()); }
Acad::ErrorStatus AcDbPolyline::getPointAt(unsigned int i, AcGePoint2d& p) const {
  if (i >= m_node->vertices.size()) return Acad::eInvalidInput;
  p = {m_node->vertices[i][0], m_node->vertices[i][1]};
  return Acad::eOk;
}
Acad::ErrorStatus AcDbPolyline::getBulgeAt(unsigned int i, double& b) const {
  if (i >= m_node->vertices.size()) return Acad::eInvalidInput;
  b = m_node->vertices[i][2];
  return Acad::eOk;
}
bool AcDbPolyline::isClosed() const { return m_node->closed; }
double AcDbPolyline::elevation() const { return m_node->elevation; }
AcGePoint3d AcDbCircle::center() const { return m_node->p1; }
double AcDbCircle::radius() const { return m_node->radius; }

AcDbObjectIterator::~AcDbObjectIterator() {
  if (Core* c = core_if()) c->liveIterators.erase(this);
}
bool AcDbObjectIterator::done() const { return m_pos >= m_owner->children.size(); }
void AcDbObjectIterator::step() {
  if (!done()) ++m_pos;
}
void AcDbObjectIterator::start() { m_pos = 0; }
AcDbObjectId AcDbObjectIterator::objectId() const { return done() ? AcDbObjectId() : Access::id(m_owner->children[m_pos]); }

AcDbObjectId AcDbBlockReference::blockTableRecord() const { return Access::id(m_node->block); }
AcGePoint3d AcDbBlockReference::position() const { return m_node->p1; }
double AcDbBlockReference::rotation() const { return m_node->rotation; }
AcGeScale3d AcDbBlockReference::scaleFactors() const { return m_node->scale; }
AcGeVector3d AcDbBlockReference::normal() const { return m_node->normal; }
AcGeMatrix3d AcDbBlockReference::blockTransform() const { return block_transform(m_node); }
AcDbObjectIterator* AcDbBlockReference::attributeIterator() const {
  if (core().fault("attributeIterator", facts_for(m_node)).hit) return nullptr;
  return Access::makeObjIt(m_node);
}
Adesk::UInt16 AcDbMInsertBlock::columns() const { return static_cast<Adesk::UInt16>(m_node->columns); }
Adesk::UInt16 AcDbMInsertBlock::rows() const { return static_cast<Adesk::UInt16>(m_node->rows); }
double AcDbMInsertBlock::columnSpacing() const { return m_node->columnSpacing; }
double AcDbMInsertBlock::rowSpacing() const { return m_node->rowSpacing; }

AcDbDynBlockReference::AcDbDynBlockReference(AcDbObjectId id) : m_ref(id) {}
AcDbDynBlockReference::~AcDbDynBlockReference() = default;
bool AcDbDynBlockReference::isDynamicBlock() const { return !dynamicBlockTableRecord().isNull(); }
bool AcDbDynBlockReference::isDynamicBlock(AcDbObjectId blockId) {
  const Node* b = blockId.node();
  return b != nullptr && b->kind == Kind::BlockRecord && b->dynamic;
}
AcDbObjectId AcDbDynBlockReference::dynamicBlockTableRecord() const {
  const Node* r = m_ref.node();
  if (r == nullptr || r->kind != Kind::Insert || r->block == nullptr) return {};
  if (r->block->dynamic) return Access::id(r->block);
  if (r->block->dynamicSource) return Access::id(r->block->dynamicSource);
  return {};
}
AcDbObjectId AcDbDynBlockReference::anonymousBlockTableRecord() const {
  const Node* r = m_ref.node();
  if (r == nullptr || r->kind != Kind::Insert || r->block == nullptr || r->block->dynamicSource == nullptr) return {};
  return Access::id(r->block);
}
AcDbObjectId AcDbDynBlockReference::blockId() const {
  const Node* r = m_ref.node();
  return r && r->kind == Kind::Insert ? Access::id(r->block) : AcDbObjectId();
}

Acad::ErrorStatus AcDbText::textString(AcString& text) const {
  if (FaultHit h = core().fault("textString", facts_for(m_node)); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  text = AcString::fromUtf8(m_node->text.c_str());
  return Acad::eOk;
}
AcGePoint3d AcDbText::position() const { return m_node->p1; }
double AcDbText::height() const { return m_node->height; }
double AcDbText::rotation() const { return m_node->rotation; }
AcDbObjectId AcDbText::textStyle() const { return Access::id(m_node->style); }

Acad::ErrorStatus AcDbAttribute::tag(AcString& t) const {
  if (FaultHit h = core().fault("tag", facts_for(m_node)); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  t = AcString::fromUtf8(m_node->tag.c_str());
  return Acad::eOk;
}
bool AcDbAttribute::isInvisible() const { return m_node->invisible; }
bool AcDbAttribute::isMTextAttribute() const { return m_node->mtext.has_value(); }
AcDbMText* AcDbAttribute::getMTextAttribute() const {
  if (!m_node->mtext) return nullptr;
  if (core().fault("getMTextAttribute", facts_for(m_node)).hit) return nullptr;
  auto* n = new Node{};
  n->kind = Kind::MText;
  n->cls = AcDbMText::desc();
  n->text = *m_node->mtext;
  n->p1 = m_node->p1;
  n->height = m_node->height;
  n->layer = m_node->layer;
  n->style = m_node->style;
  auto* m = Access::make<AcDbMText>(n);
  m->m_ownsNode = true;
  return m;
}

AcDbMText::~AcDbMText() {
  if (m_ownsNode) {
    delete m_node;
    m_node = nullptr;
  }
}
Acad::ErrorStatus AcDbMText::text(AcString& t) const {
  if (FaultHit h = core().fault("mtextText", facts_for(m_node)); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  t = AcString::fromUtf8(m_node->text.c_str());
  return Acad::eOk;
}
Acad::ErrorStatus AcDbMText::contents(AcString& t) const {
  std::string s;
  for (char ch : m_node->text) {
    if (ch == '\n') s += "\\P";
    else s += ch;
  }
  t = AcString::fromUtf8(s.c_str());
  return Acad::eOk;
}
AcGePoint3d AcDbMText::location() const { return m_node->p1; }
double AcDbMText::textHeight() const { return m_node->height; }
double AcDbMText::width() const { return m_node->width; }

Adesk::Int16 AcDbViewport::number() const { return static_cast<Adesk::Int16>(m_node->number); }
AcGePoint3d AcDbViewport::centerPoint() const { return m_node->p1; }
double AcDbViewport::width() const { return m_node->width; }
double AcDbViewport::height() const { return m_node->height; }
AcGePoint2d AcDbViewport::viewCenter() const { return m_node->viewCenter; }
double AcDbViewport::viewHeight() const { return m_node->viewHeight; }
Acad::ErrorStatus AcDbViewport::getFrozenLayerList(AcDbObjectIdArray& layers) const {
  if (FaultHit h = core().fault("getFrozenLayerList", facts_for(m_node)); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  layers.removeAll();
  for (Node* l : m_node->frozenLayers) layers.append(Access::id(l));
  return Acad::eOk;
}
