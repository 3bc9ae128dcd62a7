// Plot settings and layouts.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "internal.h"

using namespace cadhost::detail;

// ---------------------------------------------------------------------------------------------
// Plot settings and layouts

AcDbPlotSettings::AcDbPlotSettings(bool modelType) {
  // Settings built here own a free-standing node, with m_owned recording that. Objects made
  // through the protected default constructor keep m_owned false, so deleting them leaves their
  // node alone.
  m_node = new Node{};
  m_node->kind = Kind::Layout;
  m_node->cls = AcDbPlotSettings::desc();
  m_node->plotData = PlotData{};
  m_node->plotData.model = modelType;
  // These numbers are the enum values that plotType() and stdScaleType() cast back. Model settings
  // start as 0, kDisplay, centred and scaled to fit; paper settings start as 5, kLayout, uncentred
  // at 1:1.
  m_node->plotData.plotType = modelType ? 0 : 5;
  m_node->plotData.centered = modelType;
  m_node->plotData.stdScaleType = modelType ? 0 : 1;
  m_owned = true;
}
AcDbPlotSettings::~AcDbPlotSettings() {
  // A layout wrapper only borrows its node, so deleting without this test would destroy data still
  // held elsewhere.
  if (m_owned) {
    delete m_node;
    m_node = nullptr;
  }
}
bool AcDbPlotSettings::modelType() const { return m_node->plotData.model; }
Acad::ErrorStatus AcDbPlotSettings::copyFrom(const AcRxObject* other) {
  if (FaultHit h = faults().hit("copyFrom", facts_for(m_node)); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  const auto* o = AcDbPlotSettings::cast(other);
  // The type is checked before the write state, so an object of the wrong class gets
  // eWrongObjectType even when this one is not open for write.
  if (o == nullptr) return Acad::eWrongObjectType;
  if (!writable(m_node)) return Acad::eNotOpenForWrite;
  // The whole PlotData is replaced, model flag included, so modelType() can change after a copy.
  // The layout's name, tab order and block record sit on the node outside PlotData and stay as
  // they were.
  m_node->plotData = o->m_node->plotData;
  return Acad::eOk;
}
Acad::ErrorStatus AcDbPlotSettings::getPlotCfgName(const ACHAR*& name) const {
  // The caller gets a pointer into the node's own buffer, which lasts only until wtext1 is next
  // assigned or the node goes. The media name uses wtext2, so both names can be held at once.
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
  // One buffer per thread serves all settings objects. Asking a second object for its style sheet
  // on the same thread overwrites the text the first call returned, so copy it before calling
  // again.
  static thread_local std::wstring store;
  store = from_utf8(m_node->plotData.styleSheet);
  name = store.c_str();
  return Acad::eOk;
}
namespace {
// Finds the paper by matching the stored device and then the canonical media name in the current
// catalogue. The result points into the catalogue, so the callers copy the numbers out at once.
const Medium* medium_of(const PlotData& p) {
  Core* c = core_if();
  if (c == nullptr || !c->catalogue.current) return nullptr;
  const Device* d = c->catalogue.current->device(p.device);
  if (d == nullptr) return nullptr;
  for (const auto& m : d->media)
    if (m.canonical == p.media) return &m;
  // A known device without this medium ends here, and both callers turn the null into
  // eInvalidMedia.
  return nullptr;
}
}  // namespace
Acad::ErrorStatus AcDbPlotSettings::getPlotPaperSize(double& width, double& height) const {
  if (FaultHit h = faults().hit("getPlotPaperSize", facts_for(m_node)); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  const Medium* m = medium_of(m_node->plotData);
  if (m == nullptr) return Acad::eInvalidMedia;
  // The size is in millimetres whatever plotPaperUnits() says. The outputs are written only on
  // success.
  width = m->widthMm;
  height = m->heightMm;
  return Acad::eOk;
}
Acad::ErrorStatus AcDbPlotSettings::getPlotPaperMargins(double& left, double& bottom, double& right, double& top) const {
  if (FaultHit h = faults().hit("getPlotPaperMargins", facts_for(m_node)); h.hit)
    return static_cast<Acad::ErrorStatus>(h.status());
  const Medium* m = medium_of(m_node->plotData);
  if (m == nullptr) return Acad::eInvalidMedia;
  // The catalogue keeps margins in the order left, bottom, right, top, the same as the parameters.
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
  // The stored number is cast without a range check, so whoever fills PlotData must keep to the
  // enum's values.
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
  // Each setter tests for write access first, so a refused call changes nothing.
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
  if (FaultHit h = faults().hit("getLayoutName", facts_for(m_node)); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  name = AcString::fromUtf8(m_node->name.c_str());
  return Acad::eOk;
}
int AcDbLayout::getTabOrder() const { return m_node->tabOrder; }
AcDbObjectId AcDbLayout::getBlockTableRecordId() const { return Access::id(m_node->blockRecord); }
