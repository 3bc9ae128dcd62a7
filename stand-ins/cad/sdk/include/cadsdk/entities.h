// Entities of a drawing: curves, block references, texts, attributes and viewports.
#pragma once

#include "cadsdk/db.h"

// Gives read access to what a drawing contains, as a class tree in which shared properties such as
// layer and extents sit at the root and shapes add their own geometry. The constructors of the
// entity classes are protected, so client code receives entities from the host and doesn't create
// them directly. Getters that can fail return a status and write to a reference argument, which
// should be read only after the status is checked. Related objects are mostly linked by
// AcDbObjectId, for example from a block reference to its block table record or through an
// iterator to its attributes.
class CADSDK_API AcDbEntity : public AcDbObject {
 public:
  CADSDK_RX_MEMBERS(AcDbEntity);
  AcDbObjectId layerId() const;
  Acad::ErrorStatus layer(AcString& name) const;
  AcDb::Visibility visibility() const;
  Adesk::UInt16 colorIndex() const;
  double lineWeight() const;
  AcDbObjectId blockId() const;
  Acad::ErrorStatus getGeomExtents(AcDbExtents& extents) const;

 protected:
  AcDbEntity() = default;
  friend struct cadhost::detail::Access;
};

class CADSDK_API AcDbCurve : public AcDbEntity {
 public:
  CADSDK_RX_MEMBERS(AcDbCurve);
  // The length of a curve takes two steps: get the end parameter here, then pass it to
  // getDistAtParam.
  Acad::ErrorStatus getEndParam(double& param) const;
  Acad::ErrorStatus getDistAtParam(double param, double& dist) const;

 protected:
  AcDbCurve() = default;
};

class CADSDK_API AcDbLine : public AcDbCurve {
 public:
  CADSDK_RX_MEMBERS(AcDbLine);
  AcGePoint3d startPoint() const;
  AcGePoint3d endPoint() const;

 protected:
  AcDbLine() = default;
  friend struct cadhost::detail::Access;
};

class CADSDK_API AcDbPolyline : public AcDbCurve {
 public:
  CADSDK_RX_MEMBERS(AcDbPolyline);
  unsigned int numVerts() const;
  // Valid indexes run from 0 to numVerts() - 1. The point is two-dimensional because all vertices
  // share one plane, whose height is elevation().
  Acad::ErrorStatus getPointAt(unsigned int index, AcGePoint2d& point) const;
  // The bulge is the tangent of a quarter of the arc's angle, for the segment starting at this
  // vertex. 0 is a straight segment, 1 a half circle, and a quarter circle gives tan(22.5°), about
  // 0.414. A negative value runs clockwise.
  Acad::ErrorStatus getBulgeAt(unsigned int index, double& bulge) const;
  bool isClosed() const;
  double elevation() const;

 protected:
  AcDbPolyline() = default;
  friend struct cadhost::detail::Access;
};

class CADSDK_API AcDbCircle : public AcDbCurve {
 public:
  CADSDK_RX_MEMBERS(AcDbCircle);
  AcGePoint3d center() const;
  double radius() const;

 protected:
  AcDbCircle() = default;
  friend struct cadhost::detail::Access;
};

class CADSDK_API AcDbObjectIterator {
 public:
  ~AcDbObjectIterator();
  bool done() const;
  void step();
  void start();
  AcDbObjectId objectId() const;

 private:
  AcDbObjectIterator() = default;
  friend struct cadhost::detail::Access;
  // The iterator refers to its owner and a position in it, so it must not outlive the owner.
  cadhost::detail::Node* m_owner = nullptr;
  std::size_t m_pos = 0;
};

class CADSDK_API AcDbBlockReference : public AcDbEntity {
 public:
  CADSDK_RX_MEMBERS(AcDbBlockReference);
  AcDbObjectId blockTableRecord() const;
  AcGePoint3d position() const;
  double rotation() const;
  AcGeScale3d scaleFactors() const;
  AcGeVector3d normal() const;
  // Maps block coordinates to those of the containing space, combining position, rotation, scale
  // and normal, so callers needn't assemble these themselves.
  AcGeMatrix3d blockTransform() const;
  AcDbObjectIterator* attributeIterator() const;

 protected:
  AcDbBlockReference() = default;
  friend struct cadhost::detail::Access;
};

// Also passes as an AcDbBlockReference, so code that counts or expands inserts must check for this
// type first. With 3 columns and 2 rows, one object stands for 6 copies.
class CADSDK_API AcDbMInsertBlock : public AcDbBlockReference {
 public:
  CADSDK_RX_MEMBERS(AcDbMInsertBlock);
  Adesk::UInt16 columns() const;
  Adesk::UInt16 rows() const;
  double columnSpacing() const;
  double rowSpacing() const;

 protected:
  AcDbMInsertBlock() = default;
  friend struct cadhost::detail::Access;
};

class CADSDK_API AcDbDynBlockReference {
 public:
  explicit AcDbDynBlockReference(AcDbObjectId blockReferenceId);
  ~AcDbDynBlockReference();
  bool isDynamicBlock() const;
  // Expects the id of a block table record, while the constructor expects that of a block
  // reference. Both are AcDbObjectId, so the compiler won't catch a mix-up.
  static bool isDynamicBlock(AcDbObjectId blockTableRecordId);
  // Leads to the dynamic block's own definition. A changed reference may point to an anonymous
  // variant instead, so compare or group by this id.
  AcDbObjectId dynamicBlockTableRecord() const;
  AcDbObjectId anonymousBlockTableRecord() const;
  AcDbObjectId blockId() const;

 private:
  AcDbObjectId m_ref;
};

class CADSDK_API AcDbText : public AcDbEntity {
 public:
  CADSDK_RX_MEMBERS(AcDbText);
  Acad::ErrorStatus textString(AcString& text) const;
  AcGePoint3d position() const;
  double height() const;
  double rotation() const;
  AcDbObjectId textStyle() const;

 protected:
  AcDbText() = default;
  friend struct cadhost::detail::Access;
};

class AcDbMText;

class CADSDK_API AcDbAttribute : public AcDbText {
 public:
  CADSDK_RX_MEMBERS(AcDbAttribute);
  Acad::ErrorStatus tag(AcString& tag) const;
  bool isInvisible() const;
  bool isMTextAttribute() const;
  // Call only after isMTextAttribute() returns true.
  AcDbMText* getMTextAttribute() const;

 protected:
  AcDbAttribute() = default;
  friend struct cadhost::detail::Access;
};

class CADSDK_API AcDbMText : public AcDbEntity {
 public:
  CADSDK_RX_MEMBERS(AcDbMText);
  ~AcDbMText() override;
  Acad::ErrorStatus text(AcString& text) const;
  // Includes the inline formatting codes, which text() leaves out.
  Acad::ErrorStatus contents(AcString& text) const;
  AcGePoint3d location() const;
  double textHeight() const;
  double width() const;

 protected:
  AcDbMText() = default;
  friend struct cadhost::detail::Access;
  friend class AcDbAttribute;
  bool m_ownsNode = false;
};

class CADSDK_API AcDbViewport : public AcDbEntity {
 public:
  CADSDK_RX_MEMBERS(AcDbViewport);
  Adesk::Int16 number() const;
  AcGePoint3d centerPoint() const;
  double width() const;
  double height() const;
  AcGePoint2d viewCenter() const;
  // With height() this gives the viewport's scale: a height of 100 showing a view height of 5000
  // is 100 / 5000 = 0.02, or 1:50.
  double viewHeight() const;
  Acad::ErrorStatus getFrozenLayerList(AcDbObjectIdArray& layers) const;

 protected:
  AcDbViewport() = default;
  friend struct cadhost::detail::Access;
};
