// Entities: their extents, geometry and texts.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "internal.h"

namespace cadhost::detail {

// ---------------------------------------------------------------------------------------------
// Extents

namespace {

// Computes the extents of drawing entities and answers the entity classes' queries from the Node
// behind them. entity_extents picks the measure by kind and calls itself for the contents of a
// block reference, placing the resulting box through copy_transform for each row and column. The
// class methods are thin readers of m_node. Many of those returning a status first ask faults()
// for an injected failure and leave their output untouched if there is one. Curve parameters
// follow one convention, set in curve_end and relied on by getDistAtParam.
void add_arc_points(AcDbExtents& ext, const AcGePoint3d& a, const AcGePoint3d& b, double bulge, double z) {
  ext.addPoint(a);
  ext.addPoint(b);
  // A straight segment is covered by its two ends.
  if (bulge == 0) return;
  // A bulge is the tangent of a quarter of the arc's angle, and its sign gives the direction.
  // Bulge 1 gives 4 * atan(1) = pi, a counterclockwise half circle.
  const double theta = 4 * std::atan(bulge);
  const double chord = std::hypot(b.x - a.x, b.y - a.y);
  // Coinciding ends define no arc, and the chord is a divisor further down.
  if (chord == 0) return;
  // From (0,0) to (2,0) with bulge 1, the chord is 2 and sin(pi/2) is 1, so r is 1 and the centre
  // falls on the chord's midpoint (1,0).
  const double r = chord / (2 * std::sin(std::fabs(theta) / 2));
  const double mx = (a.x + b.x) / 2, my = (a.y + b.y) / 2;
  const double d = r * std::cos(std::fabs(theta) / 2);
  const double nx = -(b.y - a.y) / chord, ny = (b.x - a.x) / chord;
  const double sign = (bulge > 0) == (std::fabs(theta) < M_PI) ? 1 : -1;
  const double cx = mx + sign * nx * d, cy = my + sign * ny * d;
  const double a0 = std::atan2(a.y - cy, a.x - cx);
  // Adds 63 points inside the arc; steps 0 and 64 are the ends already added. In the half circle
  // above a0 is pi, so step 32 lands at 3*pi/2 and adds the lowest point (1,-1). Extremes between
  // two steps are approximated by their neighbours.
  for (int i = 1; i < 64; ++i) {
    const double t = a0 + theta * i / 64.0;
    ext.addPoint({cx + r * std::cos(t), cy + r * std::sin(t), z});
  }
}

// Length of the segment from a to b; the third number of a vertex is the bulge of the segment that
// starts there, so b's is not used. The arc formula is radius times angle: chord 2 with bulge 1
// gives 2 * pi / 2 = pi. The direction of the bulge does not affect the length.
double segment_length(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  const double chord = std::hypot(b[0] - a[0], b[1] - a[1]);
  // Also avoids 0/0, since the sine below is zero for a zero bulge.
  if (a[2] == 0 || chord == 0) return chord;
  const double theta = 4 * std::atan(std::fabs(a[2]));
  return chord * theta / (2 * std::sin(theta / 2));
}

// Estimates the box without looking at a font: each character counts as 0.6 of the text height.
void text_extents(const Node* e, const std::string& text, AcDbExtents& ext) {
  // Widened first so that characters are counted, not UTF-8 bytes.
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
    // The last line has no newline after it, so the loop has not compared it yet.
    longest = std::max(longest, cur);
    width = 0.6 * e->height * static_cast<double>(longest);
    // Further lines add 1.5 heights each. For height 2 and the lines "AB" and "ABCD", the width is
    // 0.6 * 2 * 4 = 4.8 and the height 2 + 1 * 1.5 * 2 = 5.
    height = e->height + (lines - 1) * 1.5 * e->height;
    // The first line stands on y = 0 and the others go below it; in the example the box runs from
    // y = -3 to y = 2.
    AcDbExtents local({0, -(height - e->height), 0}, {width, e->height, 0});
    // The right-hand factor acts first: the box turns about the text's own origin and then moves
    // to p1. The other order would swing the position itself around the world origin.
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

namespace {

// The reference's own plane: its x and y axes by the arbitrary-axis rule of its normal (the
// extrusion direction), turned by its rotation about that normal. A normal of (0,0,-1) gives
// x = (-1,0,0): the block is mirrored.
AcGeMatrix3d reference_plane(const Node* ref) {
  // The turn is applied first, in the flat plane, and the result is then tilted to the normal.
  return AcGeMatrix3d::planeToWorld(ref->normal) * AcGeMatrix3d::rotation(ref->rotation, AcGeVector3d::kZAxis);
}

}  // namespace

// Read from right to left: move the block's origin to zero, scale, turn into the reference's
// plane, move to p1. With origin (1,0,0), scale 2, no rotation, the default normal and position
// (10,0,0), block point (3,0,0) becomes 2, then 4, then 14 in x. A reference without a block uses
// a default point as origin.
AcGeMatrix3d block_transform(const Node* ref) {
  const AcGePoint3d o = ref->block ? ref->block->origin : AcGePoint3d();
  return AcGeMatrix3d::translation(ref->p1.asVector()) * reference_plane(ref) *
         AcGeMatrix3d::scaling(ref->scale) * AcGeMatrix3d::translation(-o.asVector());
}

// Places one copy of an array, with row and column counted from zero; copy 0,0 lands where
// block_transform puts it. The offset stands between the plane and the scaling, so the spacing
// turns with the reference but is not scaled: spacing 5 with scale 2 puts column 1 at 5, not at
// 10.
AcGeMatrix3d copy_transform(const Node* ref, int row, int column) {
  const AcGePoint3d o = ref->block ? ref->block->origin : AcGePoint3d();
  const AcGeVector3d off{column * ref->columnSpacing, row * ref->rowSpacing, 0};
  return AcGeMatrix3d::translation(ref->p1.asVector()) * reference_plane(ref) * AcGeMatrix3d::translation(off) *
         AcGeMatrix3d::scaling(ref->scale) * AcGeMatrix3d::translation(-o.asVector());
}

// Writes out only on success. An entity with nothing to measure gives eNullExtents and leaves out
// as it was.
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
        // An open polyline has no segment after its last vertex, so that vertex is added as a bare
        // point. In a closed one the modulo leads the last segment back to vertex 0.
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
      // A radius of zero or less counts as having no extents instead of producing a point or an
      // inverted box.
      if (e->radius <= 0) return Acad::eNullExtents;
      ext.addPoint({e->p1.x - e->radius, e->p1.y - e->radius, e->p1.z});
      ext.addPoint({e->p1.x + e->radius, e->p1.y + e->radius, e->p1.z});
      break;
    case Kind::Text:
    case Kind::Attribute:
    case Kind::MText:
      if (e->text.empty() && !e->mtext) return Acad::eNullExtents;
      // Multi-line content, where present, takes precedence over the plain text.
      text_extents(e, e->mtext ? *e->mtext : e->text, ext);
      break;
    case Kind::Insert: {
      // The definition is measured once in the block's own coordinates, and this finished box is
      // then transformed for each copy, rather than the children one by one.
      AcDbExtents def;
      if (e->block)
        for (const Node* c : e->block->children) {
          // Erased and invisible children do not enlarge the reference.
          if (c->erased || !c->visible) continue;
          AcDbExtents ce;
          // A child without extents is skipped, so one empty text does not make the whole
          // reference fail. Nested references are resolved by this same call.
          if (entity_extents(c, ce) == Acad::eOk) def.addExt(ce);
        }
      for (int r = 0; r < e->rows; ++r)
        for (int col = 0; col < e->columns; ++col) {
          AcDbExtents copy = def;
          copy.transformBy(copy_transform(e, r, col));
          ext.addExt(copy);
        }
      // Attributes hang on the reference itself, not on the block, and their boxes are added
      // without the block transform.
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
      // Kinds without geometry of their own here rely on extents stored with the node.
      if (!e->extents) return Acad::eNullExtents;
      ext = *e->extents;
      break;
    default: return Acad::eNullExtents;
  }
  // Catches the cases that added no point, such as a polyline without vertices.
  if (ext.isEmpty()) return Acad::eNullExtents;
  out = ext;
  return Acad::eOk;
}

}  // namespace cadhost::detail

using namespace cadhost::detail;

// ---------------------------------------------------------------------------------------------
// Entities

#define CADSDK_ENTITY_CLASS(T, member)                                            \
  AcRxClass* T::desc() { return class_for_kind(Kind::member, false); }             \
  AcRxClass* T::isA() const { return m_node != nullptr && m_node->cls != nullptr ? m_node->cls : desc(); }
// For these classes isA() prefers the class recorded on the node, so an object can report a more
// specific class than its C++ type; desc() is the fallback.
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
// Derived from the class tree: curve must stay the direct parent of line, and entity the parent of
// curve, or both lookups return the wrong class.
AcRxClass* AcDbCurve::desc() { return AcDbLine::desc()->myParent(); }
AcRxClass* AcDbCurve::isA() const { return m_node != nullptr && m_node->cls != nullptr ? m_node->cls : desc(); }
// Shares Kind::Insert with the plain block reference; the flag selects the array variant.
AcRxClass* AcDbMInsertBlock::desc() { return class_for_kind(Kind::Insert, true); }
AcRxClass* AcDbMInsertBlock::isA() const { return desc(); }

AcDbObjectId AcDbEntity::layerId() const { return Access::id(m_node->layer); }
Acad::ErrorStatus AcDbEntity::layer(AcString& name) const {
  // An entity without a layer reports layer "0", the layer that a drawing has by default.
  name = AcString::fromUtf8(m_node->layer ? m_node->layer->name.c_str() : "0");
  return Acad::eOk;
}
AcDb::Visibility AcDbEntity::visibility() const { return m_node->visible ? AcDb::kVisible : AcDb::kInvisible; }
Adesk::UInt16 AcDbEntity::colorIndex() const { return static_cast<Adesk::UInt16>(m_node->color); }
double AcDbEntity::lineWeight() const { return m_node->lineweight; }
// Gives an id just when the owner is a block record; for an entity owned by something else, such
// as an attribute under its reference, the id is null.
AcDbObjectId AcDbEntity::blockId() const {
  return m_node->owner && m_node->owner->kind == Kind::BlockRecord ? Access::id(m_node->owner) : AcDbObjectId();
}
Acad::ErrorStatus AcDbEntity::getGeomExtents(AcDbExtents& extents) const {
  if (FaultHit h = faults().hit("getGeomExtents", facts_for(m_node)); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  return entity_extents(m_node, extents);
}

namespace {
// The largest parameter of a curve, with zero as the start. A line counts in length, a circle in
// radians and a polyline in segments: four vertices give 4 when closed and 3 when open. The max
// keeps an empty polyline at 0 instead of -1.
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
  if (FaultHit h = faults().hit("getEndParam", facts_for(m_node)); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  param = curve_end(m_node);
  return Acad::eOk;
}
Acad::ErrorStatus AcDbCurve::getDistAtParam(double param, double& dist) const {
  if (FaultHit h = faults().hit("getDistAtParam", facts_for(m_node)); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  const double end = curve_end(m_node);
  // Written as a negated range so that NaN is refused as well. The small margin accepts an end
  // parameter that has picked up rounding error.
  if (!(param >= 0 && param <= end + 1e-9)) return Acad::eInvalidInput;
  switch (m_node->kind) {
    case Kind::Line: dist = param; break;
    case Kind::Circle: dist = param * m_node->radius; break;
    case Kind::Polyline: {
      dist = 0;
      const auto& v = m_node->vertices;
      const std::size_t n = v.size();
      // Sums whole segments and then a share of the last: parameter 2.5 takes segments 0 and 1 in
      // full and half the length of segment 2. The modulo supplies the closing segment of a closed
      // polyline.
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
// Indices start at zero; one past the end is refused and p stays unchanged.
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
  // The destructor may run when core_if() has no core to give, and then there is no list to leave.
  if (Core* c = core_if()) c->leftovers.liveIterators.erase(this);
}
// Compares with the owner's current child list, so a change to that list during the walk shifts
// what the position refers to.
bool AcDbObjectIterator::done() const { return m_pos >= m_owner->children.size(); }
// Stops at the end, so extra steps are harmless. Nothing is filtered, and erased children are
// visited too.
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
  // An injected fault shows up as a null iterator, since this method has no status to return.
  if (faults().hit("attributeIterator", facts_for(m_node)).hit) return nullptr;
  return Access::makeObjIt(m_node);
}
Adesk::UInt16 AcDbMInsertBlock::columns() const { return static_cast<Adesk::UInt16>(m_node->columns); }
Adesk::UInt16 AcDbMInsertBlock::rows() const { return static_cast<Adesk::UInt16>(m_node->rows); }
double AcDbMInsertBlock::columnSpacing() const { return m_node->columnSpacing; }
double AcDbMInsertBlock::rowSpacing() const { return m_node->rowSpacing; }

// Keeps the id alone; the queries below look up the node again on each call and return a null id
// or false if it is not a block reference.
AcDbDynBlockReference::AcDbDynBlockReference(AcDbObjectId id) : m_ref(id) {}
AcDbDynBlockReference::~AcDbDynBlockReference() = default;
bool AcDbDynBlockReference::isDynamicBlock() const { return !dynamicBlockTableRecord().isNull(); }
// Asks about the definition itself. A block derived from a dynamic one is not dynamic here unless
// its own flag is set, whereas the member version above accepts a reference to it.
bool AcDbDynBlockReference::isDynamicBlock(AcDbObjectId blockId) {
  const Node* b = blockId.node();
  return b != nullptr && b->kind == Kind::BlockRecord && b->dynamic;
}
AcDbObjectId AcDbDynBlockReference::dynamicBlockTableRecord() const {
  const Node* r = m_ref.node();
  if (r == nullptr || r->kind != Kind::Insert || r->block == nullptr) return {};
  // A reference may point straight at the dynamic definition or at a block derived from it; in the
  // second case dynamicSource leads back to the definition.
  if (r->block->dynamic) return Access::id(r->block);
  if (r->block->dynamicSource) return Access::id(r->block->dynamicSource);
  return {};
}
// Filled just for a derived block, that is, one with a dynamicSource; a reference straight to the
// dynamic definition gives a null id.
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
  if (FaultHit h = faults().hit("textString", facts_for(m_node)); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  text = AcString::fromUtf8(m_node->text.c_str());
  return Acad::eOk;
}
AcGePoint3d AcDbText::position() const { return m_node->p1; }
double AcDbText::height() const { return m_node->height; }
double AcDbText::rotation() const { return m_node->rotation; }
AcDbObjectId AcDbText::textStyle() const { return Access::id(m_node->style); }

Acad::ErrorStatus AcDbAttribute::tag(AcString& t) const {
  if (FaultHit h = faults().hit("tag", facts_for(m_node)); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  t = AcString::fromUtf8(m_node->tag.c_str());
  return Acad::eOk;
}
bool AcDbAttribute::isInvisible() const { return m_node->invisible; }
bool AcDbAttribute::isMTextAttribute() const { return m_node->mtext.has_value(); }
// Builds a separate MText from the attribute's multi-line content, or returns null if it has none.
// The new node is a copy outside the drawing, so changes to its text do not reach the attribute.
AcDbMText* AcDbAttribute::getMTextAttribute() const {
  if (!m_node->mtext) return nullptr;
  if (faults().hit("getMTextAttribute", facts_for(m_node)).hit) return nullptr;
  auto* n = new Node{};
  n->kind = Kind::MText;
  n->cls = AcDbMText::desc();
  n->text = *m_node->mtext;
  n->p1 = m_node->p1;
  n->height = m_node->height;
  n->layer = m_node->layer;
  n->style = m_node->style;
  auto* m = Access::make<AcDbMText>(n);
  // Marks the node as the object's own, so that ~AcDbMText deletes it. Without this the node would
  // leak.
  m->m_ownsNode = true;
  return m;
}

AcDbMText::~AcDbMText() {
  // An MText that merely refers to a node of the drawing must leave it alone. The pointer is
  // cleared after the delete so that the base destructors do not see a freed node.
  if (m_ownsNode) {
    delete m_node;
    m_node = nullptr;
  }
}
Acad::ErrorStatus AcDbMText::text(AcString& t) const {
  if (FaultHit h = faults().hit("mtextText", facts_for(m_node)); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  t = AcString::fromUtf8(m_node->text.c_str());
  return Acad::eOk;
}
// Returns the text with line breaks in MText's own notation: a newline becomes \P, so "A" and "B"
// on two lines read A\PB. text() returns the same content with the newlines kept.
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
  if (FaultHit h = faults().hit("getFrozenLayerList", facts_for(m_node)); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  // Emptied first, so ids from an earlier call do not mix with the new list. An injected fault
  // returns before this and leaves the caller's array as it was.
  layers.removeAll();
  for (Node* l : m_node->frozenLayers) layers.append(Access::id(l));
  return Acad::eOk;
}
