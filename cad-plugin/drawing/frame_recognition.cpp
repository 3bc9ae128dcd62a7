/*
 * Walks Model space and the blocks inserted in it, sorts the geometry it meets into three flat
 * lists, and turns the result into JSON text. Extract checks the settings, then lets one Collector
 * fill the lists inside the Fixture it returns; Serialize checks the settings again and writes
 * that Fixture. Collector recurses through Gather, carrying the accumulated block transform and
 * nesting level down to the line and polyline handlers. Errors go through Fail and leave as
 * exceptions, while geometry that merely does not qualify is skipped by a plain return.
 */
#include "frame_recognition.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "cadsdk/sdk.h"
#include "read_object.h"
#include "text_convert.h"

namespace vkplugin {

namespace VkFrameRecognition {

namespace {

[[noreturn]] void Fail(const std::string& detail) {
  throw std::runtime_error("Frame recognition input: " + detail);
}

void Check(Acad::ErrorStatus es, const char* step) {
  if (es != Acad::eOk) Fail(std::string(step) + " failed, ObjectARX status=" + std::to_string(static_cast<int>(es)));
}

template <class T>
using Held = ReadObject<T>;

// Opens for read (erased objects count as a failure); the handle closes the object.
template <class T>
Held<T> Open(AcDbObjectId id, const char* step) {
  T* object = nullptr;
  Check(acdbOpenObject(object, id, AcDb::kForRead), step);
  if (object == nullptr) Fail(std::string(step) + " returned null");
  return Held<T>(object);
}

// Both Extract and Serialize call this. The upper limit of 64 on the entity level also bounds how
// deep Gather can recurse.
void Validate(const Settings& s) {
  // The finite test is needed beside the sign test: positive infinity would pass v >= 0.
  const auto nonNegative = [](double v) { return std::isfinite(v) && v >= 0; };
  if (!nonNegative(s.IgnoreLengthThreshold)) Fail("invalid IgnoreLengthThreshold");
  if (s.MaximumEntityLevel < 0 || s.MaximumEntityLevel > 64) Fail("invalid MaximumEntityLevel");
  if (!nonNegative(s.AxisCoordinateTolerance)) Fail("invalid AxisCoordinateTolerance");
  if (!nonNegative(s.LineComparisonTolerance)) Fail("invalid LineComparisonTolerance");
  if (s.EndpointKeyDecimalPlaces < 0 || s.EndpointKeyDecimalPlaces > 15) Fail("invalid EndpointKeyDecimalPlaces");
  // Zero is refused here, unlike for the other tolerances, because Orthogonal compares with a
  // strict less-than: with a zero tolerance not even an exact right angle would match.
  if (!std::isfinite(s.OrthogonalBlockRotationToleranceDegrees) || s.OrthogonalBlockRotationToleranceDegrees <= 0) {
    Fail("invalid OrthogonalBlockRotationToleranceDegrees");
  }
  if (!nonNegative(s.SimilarBoundsRelativeTolerance)) Fail("invalid SimilarBoundsRelativeTolerance");
  if (s.MinimumPolylineVertexCount < 0 || s.MaximumPolylineVertexCount < s.MinimumPolylineVertexCount) {
    Fail("invalid polyline vertex limits");
  }
}

bool Orthogonal(double radians, double tolerance) {
  if (!std::isfinite(radians)) Fail("non-finite block rotation");
  const double degrees = radians * 180.0 / std::acos(-1.0);
  // The inner fmod leaves a value between -360 and 360, and the shift and second fmod bring it
  // into one positive turn. A rotation of -90 degrees becomes 270 and matches the last candidate.
  const double d = std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0);
  for (const double a : {0.0, 90.0, 180.0, 270.0}) {
    if (std::fabs(d - a) < tolerance) return true;
  }
  return false;
}

// The point is taken by value, so the transform changes only this copy. Z is dropped after the
// transform, not before, so that it can still contribute to X and Y.
Point2d WorldXY(AcGePoint3d point, const AcGeMatrix3d& transform) {
  point.transformBy(transform);
  if (!std::isfinite(point.x) || !std::isfinite(point.y)) Fail("non-finite WCS XY coordinate");
  return {point.x, point.y};
}

class Collector {
 public:
  // Settings and input are kept as references and must outlive the collector. The viewport's
  // frozen layers are read only when the current viewport belongs to this database and is an
  // AcDbViewport; otherwise the list stays empty and VisibleLayer applies no viewport freeze.
  Collector(AcDbDatabase* database, const Settings& settings, RecognitionInput& input)
      : database_(database), settings_(settings), input_(input) {
    const AcDbObjectId viewportId = acedGetCurViewportObjectId();
    if (viewportId.isNull() || viewportId.database() != database_) return;
    const auto active = Open<AcDbObject>(viewportId, "open active viewport");
    if (const AcDbViewport* viewport = AcDbViewport::cast(active.get())) {
      Check(viewport->getFrozenLayerList(frozenInViewport_), "read active viewport frozen layers");
    }
  }

  void Run() {
    AcDbBlockTable* rawTable = nullptr;
    Check(database_->getBlockTable(rawTable, AcDb::kForRead), "open block table");
    if (rawTable == nullptr) Fail("open block table returned null");
    Held<AcDbBlockTable> table(rawTable);
    AcDbObjectId modelId;
    Check(table->getAt(L"*Model_Space", modelId), "find Model space");
    const auto model = Open<AcDbBlockTableRecord>(modelId, "open Model space");
    AcDbBlockTableRecordIterator* rawIt = nullptr;
    Check(model->newIterator(rawIt, true, true), "iterate Model space");
    if (rawIt == nullptr) Fail("iterate Model space returned null");
    std::unique_ptr<AcDbBlockTableRecordIterator> it(rawIt);
    for (; !it->done(); it->step()) {
      AcDbObjectId id;
      Check(it->getEntityId(id), "read root entity id");
      // The type is settled in an inner scope so that this handle is closed before Gather opens
      // the same entity again. Root entities of other types are dropped here, before their layer
      // is looked at.
      bool collectable;
      {
        const auto entity = Open<AcDbEntity>(id, "inspect root entity");
        collectable = AcDbLine::cast(entity.get()) != nullptr || AcDbPolyline::cast(entity.get()) != nullptr ||
                      AcDbBlockReference::cast(entity.get()) != nullptr;
      }
      if (collectable) Gather(id, AcGeMatrix3d::kIdentity, 0, true);
    }
  }

 private:
  // Root entities have level 0 and each block adds one. With the default limit of 3, a line inside
  // three nested blocks (level 3) is collected and one inside a fourth is not.
  void Gather(AcDbObjectId id, const AcGeMatrix3d& transform, int level, bool root) {
    if (level > settings_.MaximumEntityLevel) return;
    // Erased ids must be filtered before Open, which treats them as a failure and would end the
    // whole extraction.
    if (id.isNull() || id.isErased()) return;
    const auto entity = Open<AcDbEntity>(id, "open recognition entity");
    // Tested before the type, so a hidden block reference takes its entire content with it.
    if (!VisibleLayer(*entity, root)) return;
    if (const AcDbBlockReference* reference = AcDbBlockReference::cast(entity.get())) {
      GatherReference(*reference, transform, level);
    } else if (const AcDbLine* line = AcDbLine::cast(entity.get())) {
      GatherLine(*line, transform);
    } else if (const AcDbPolyline* polyline = AcDbPolyline::cast(entity.get())) {
      GatherPolyline(*polyline, transform);
    }
  }

  void GatherReference(const AcDbBlockReference& reference, const AcGeMatrix3d& transform, int level) {
    const AcDbObjectId dictionaryId = reference.extensionDictionary();
    if (!dictionaryId.isNull()) {
      const auto dictionary = Open<AcDbDictionary>(dictionaryId, "open block extension dictionary");
      if (dictionary->has(L"ACAD_FILTER")) return;  // clipped: the visible part is not the whole frame
    }
    // This is the reference's own rotation within its owner, not the accumulated one. Each nested
    // reference is tested in turn, and one that fails drops everything below it.
    if (!Orthogonal(reference.rotation(), settings_.OrthogonalBlockRotationToleranceDegrees)) return;
    // The rightmost matrix acts first: the definition's coordinates go into the owner's space,
    // then through the owner's transform to world coordinates. Swapping the factors would misplace
    // nested blocks.
    const AcGeMatrix3d child = transform * reference.blockTransform();
    const auto definition = Open<AcDbBlockTableRecord>(reference.blockTableRecord(), "open block definition");
    AcDbBlockTableRecordIterator* rawIt = nullptr;
    Check(definition->newIterator(rawIt, true, true), "iterate block definition");
    if (rawIt == nullptr) Fail("iterate block definition returned null");
    std::unique_ptr<AcDbBlockTableRecordIterator> it(rawIt);
    for (; !it->done(); it->step()) {
      AcDbObjectId id;
      Check(it->getEntityId(id), "read child entity id");
      Gather(id, child, level + 1, false);
    }
  }

  void GatherLine(const AcDbLine& line, const AcGeMatrix3d& transform) {
    // Measured before any block scaling: a short line stays short in a scaled reference.
    const double length = line.startPoint().distanceTo(line.endPoint());
    if (!std::isfinite(length)) Fail("non-finite local line length");
    // A line exactly as long as the threshold is kept.
    if (length < settings_.IgnoreLengthThreshold) return;
    const Point2d start = WorldXY(line.startPoint(), transform), end = WorldXY(line.endPoint(), transform);
    // With the default tolerance of 1, a line from (0,0) to (0.8,500) counts as vertical, and one
    // from (0,0) to (500,3) is in neither list. Vertical is tested first, so a line that scaling
    // has shrunk within the tolerance on both axes is listed as vertical only.
    if (std::fabs(start.X - end.X) <= settings_.AxisCoordinateTolerance) {
      input_.VerticalLines.push_back({start, end});
    } else if (std::fabs(start.Y - end.Y) <= settings_.AxisCoordinateTolerance) {
      input_.HorizontalLines.push_back({start, end});
    }
  }

  void GatherPolyline(const AcDbPolyline& polyline, const AcGeMatrix3d& transform) {
    const auto vertices = static_cast<std::int64_t>(polyline.numVerts());
    // With the default limits of 4 to 6, a rectangle passes whether it is closed by its flag (4
    // vertices) or by repeating its first point (5).
    if (vertices < settings_.MinimumPolylineVertexCount || vertices > settings_.MaximumPolylineVertexCount) return;
    double endParam = 0, length = 0;
    Check(polyline.getEndParam(endParam), "read polyline end parameter");
    // The distance at the end parameter is the full length along the curve, arcs included. Like a
    // line's length, it is measured before block scaling.
    Check(polyline.getDistAtParam(endParam, length), "read local polyline length");
    if (!std::isfinite(length)) Fail("non-finite local polyline length");
    if (length < settings_.IgnoreLengthThreshold) return;
    AcDbExtents extents;
    const Acad::ErrorStatus es = polyline.getGeomExtents(extents);
    // A polyline without extents is skipped; any other error status stops the extraction.
    if (es == Acad::eNullExtents) return;
    Check(es, "read native polyline bounds");
    // The result is again an axis-aligned box. It stays tight under right-angle rotations, whereas
    // turning a square by 45 degrees would enlarge its box by a factor of about 1.41.
    extents.transformBy(transform);
    input_.PolylineBounds.push_back(
        {{extents.minPoint().x, extents.minPoint().y}, {extents.maxPoint().x, extents.maxPoint().y}});
  }

  bool VisibleLayer(const AcDbEntity& entity, bool root) {
    if (entity.isErased() || entity.visibility() != AcDb::kVisible) return false;
    const AcDbObjectId layerId = entity.layerId();
    if (layerId.isNull()) return false;
    const auto layer = Open<AcDbLayerTableRecord>(layerId, "open entity layer");
    if (layer->isOff() || layer->isFrozen()) return false;
    // Hidden layers hide only what lies directly in Model space, not a block's content.
    if (root && layer->isHidden()) return false;
    AcString name;
    Check(layer->getName(name), "read layer name");
    const std::string utf8 = WideToUtf8(name.kwszPtr());
    // Ignored names are compared byte for byte as UTF-8, so case matters.
    for (const auto& ignored : settings_.IgnoreLayerNames) {
      if (ignored == utf8) return false;
    }
    for (const auto& frozen : frozenInViewport_) {
      if (frozen == layerId) return false;
    }
    return true;
  }

  AcDbDatabase* database_;
  const Settings& settings_;
  RecognitionInput& input_;
  AcDbObjectIdArray frozenInViewport_;
};

// Seventeen significant digits are enough to read back the identical double, so 0.1 is written as
// 0.10000000000000001. JSON has no form for NaN or infinity, hence the refusal. The longest result
// is 24 characters, well within the buffer.
void Number(std::string& out, double value) {
  if (!std::isfinite(value)) Fail("cannot serialize non-finite number");
  char buffer[64];
  // to_chars is printf's %.17g in the C locale: a point, whatever the user's locale.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
  out.append(buffer, result.ptr);
}

void String(std::string& out, const std::string& text) { AppendJsonQuoted(out, text, false); }

void Point(std::string& out, const Point2d& p) {
  out += "{\"X\":";
  Number(out, p.X);
  out += ",\"Y\":";
  Number(out, p.Y);
  out += '}';
}

void Lines(std::string& out, const std::vector<Line2d>& lines) {
  out += '[';
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"StartPoint\":";
    Point(out, lines[i].StartPoint);
    out += ",\"EndPoint\":";
    Point(out, lines[i].EndPoint);
    out += '}';
  }
  out += ']';
}

}  // namespace

// The production settings are the defaults; a fresh copy each time needs no lock.
Settings GetProductionSettings() { return Settings{}; }

Fixture Extract(AcDbDatabase* database, const Settings& settings, const std::string& drawingFileName) {
  if (database == nullptr) Fail("no database");
  Validate(settings);
  Fixture fixture;
  fixture.DrawingFileName = drawingFileName;
  fixture.Settings = settings;
  // The collector works on the fixture's own settings copy and writes straight into its lists, so
  // the fixture must be set up before this and is complete once Run returns.
  Collector collector(database, fixture.Settings, fixture.RecognitionInput);
  collector.Run();
  return fixture;
}

std::string Serialize(const Fixture& fixture) {
  // Version and coordinate system are written below as fixed text, so a fixture holding other
  // values must be refused rather than mislabelled.
  if (fixture.SchemaVersion != 2 || fixture.CoordinateSystem != "WCS") Fail("unsupported output contract");
  const Settings& s = fixture.Settings;
  // Fixture is a plain struct whose settings may have been changed or filled in without Extract,
  // so they are checked again.
  Validate(s);
  std::string out = "{\"SchemaVersion\":2,\"DrawingFileName\":";
  String(out, fixture.DrawingFileName);
  out += ",\"CoordinateSystem\":\"WCS\",\"Settings\":{\"IgnoreLengthThreshold\":";
  Number(out, s.IgnoreLengthThreshold);
  out += ",\"IgnoreLayerNames\":[";
  for (std::size_t i = 0; i < s.IgnoreLayerNames.size(); ++i) {
    if (i > 0) out += ',';
    String(out, s.IgnoreLayerNames[i]);
  }
  out += "],\"MaximumEntityLevel\":" + std::to_string(s.MaximumEntityLevel) + ",\"AxisCoordinateTolerance\":";
  Number(out, s.AxisCoordinateTolerance);
  out += ",\"LineComparisonTolerance\":";
  Number(out, s.LineComparisonTolerance);
  out += ",\"EndpointKeyDecimalPlaces\":" + std::to_string(s.EndpointKeyDecimalPlaces) + ",\"EndpointKeyCulture\":";
  String(out, s.EndpointKeyCulture);
  out += ",\"OrthogonalBlockRotationToleranceDegrees\":";
  Number(out, s.OrthogonalBlockRotationToleranceDegrees);
  out += ",\"SimilarBoundsRelativeTolerance\":";
  Number(out, s.SimilarBoundsRelativeTolerance);
  out += ",\"MinimumPolylineVertexCount\":" + std::to_string(s.MinimumPolylineVertexCount) +
         ",\"MaximumPolylineVertexCount\":" + std::to_string(s.MaximumPolylineVertexCount) +
         "},\"RecognitionInput\":{\"HorizontalLines\":";
  Lines(out, fixture.RecognitionInput.HorizontalLines);
  out += ",\"VerticalLines\":";
  Lines(out, fixture.RecognitionInput.VerticalLines);
  out += ",\"PolylineBounds\":[";
  const auto& bounds = fixture.RecognitionInput.PolylineBounds;
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"MinPoint\":";
    Point(out, bounds[i].MinPoint);
    out += ",\"MaxPoint\":";
    Point(out, bounds[i].MaxPoint);
    out += '}';
  }
  out += "]}}";
  return out;
}

}  // namespace VkFrameRecognition

}  // namespace vkplugin
