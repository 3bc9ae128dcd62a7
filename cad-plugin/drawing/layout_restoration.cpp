#include "drawing_services.h"
#include "text_convert.h"

namespace {

AcDbLayoutManager* LayoutManager() {
  AcDbHostApplicationServices* services = acdbHostApplicationServices();
  return services != nullptr ? services->layoutManager() : nullptr;
}

AcDbObjectId ActiveLayoutId(AcApDocument* document) {
  AcDbLayoutManager* layouts = LayoutManager();
  AcDbDatabase* database = document != nullptr ? document->database() : nullptr;
  AcString name;
  if (layouts == nullptr || database == nullptr || layouts->getActiveLayoutName(name, true, database) != Acad::eOk ||
      name.isEmpty()) {
    return AcDbObjectId();
  }
  return layouts->findLayoutNamed(name.kwszPtr(), database);
}

}  // namespace

ScopedLayoutRestoration::ScopedLayoutRestoration(AcApDocument* document)
    : document_(document), layout_(ActiveLayoutId(document)) {}

ScopedLayoutRestoration::~ScopedLayoutRestoration() {
  if (restored_) return;
  try {
    restore();
  } catch (...) {
  }
}

bool ScopedLayoutRestoration::valid() const { return !layout_.isNull(); }

bool ScopedLayoutRestoration::restore() {
  if (restored_) return true;
  restored_ = true;
  if (layout_.isNull()) return false;
  // Never switch layouts in a drawing the user moved to meanwhile.
  AcApDocManager* manager = acDocManagerPtr();
  if (manager == nullptr || manager->curDocument() != document_ || manager->mdiActiveDocument() != document_) {
    return false;
  }
  std::string name;
  {
    AcDbLayout* layout = nullptr;
    if (acdbOpenObject(layout, layout_, AcDb::kForRead) != Acad::eOk || layout == nullptr) return false;
    AcString text;
    const bool named = layout->getLayoutName(text) == Acad::eOk && !text.isEmpty();
    layout->close();
    if (!named) return false;
    name = WideToUtf8(text.kwszPtr());
  }
  if (!SwitchSpaceSync(name)) return false;
  return ActiveLayoutId(document_) == layout_;
}
