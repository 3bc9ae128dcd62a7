/*
 * Remembers which layout of a document is active when constructed and switches back to it at most
 * once, through restore() or else the destructor, which drops the result and any exception.
 */
#include "drawing_services.h"
#include "read_object.h"
#include "text_convert.h"

namespace vkplugin {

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
  // Marks the attempt, not its success, so the destructor does not retry after a failure.
  restored_ = true;
  if (layout_.isNull()) return false;
  // Never switch layouts in a drawing the user moved to meanwhile.
  AcApDocManager* manager = acDocManagerPtr();
  if (manager == nullptr || manager->curDocument() != document_ || manager->mdiActiveDocument() != document_) {
    return false;
  }
  // The copied name outlives the inner scope, which ends the layout's read object before the
  // switch.
  std::string name;
  {
    const ReadObject<AcDbLayout> layout = OpenForRead<AcDbLayout>(layout_);
    if (layout == nullptr) return false;
    AcString text;
    const bool named = layout->getLayoutName(text) == Acad::eOk && !text.isEmpty();
    if (!named) return false;
    name = WideToUtf8(text.kwszPtr());
  }
  if (!SwitchSpaceSync(name)) return false;
  return ActiveLayoutId(document_) == layout_;
}

}  // namespace vkplugin
