// The read-only fallback of the layouts query: a drawing that the side database could not
// read because of its context (another session holds it, it is loading) is opened read-only
// in the editor for one read, closed again, and the user's documents, current and active
// drawing and active layout are put back as they were.
#include <vector>

#include "drawing_layouts.h"
#include "read_object.h"
#include "text_convert.h"

namespace vkplugin {

namespace VkDrawingLayouts {

namespace {

// Only a request: whether CAD honoured it is checked with isReadOnly() after the open.
constexpr Adesk::UInt32 kReadOnlyWideOpen = 0x02 | 0x04;
constexpr int kDefaultView = 1;

// The pointer is only compared with the open documents and never dereferenced, so it may be asked
// about a document that has been closed since. A null document or a failed iterator counts as not
// open.
bool DocumentIsOpen(AcApDocManager* manager, AcApDocument* document) {
  if (manager == nullptr || document == nullptr) return false;
  AcApDocumentIterator* it = manager->newAcApDocumentIterator();
  if (it == nullptr) return false;
  bool open = false;
  for (; !it->done() && !open; it->step()) open = it->document() == document;
  delete it;
  return open;
}

// One fallback read: what was open, current and active before, and the drawing it opened.
class TemporaryReadDocument {
 public:
  // Current and active document are kept apart because they can differ, and finish() puts back
  // each one. Nothing is changed here.
  explicit TemporaryReadDocument(AcApDocManager* manager)
      : manager_(manager), current_(manager->curDocument()), active_(manager->mdiActiveDocument()) {
    AcApDocumentIterator* it = manager_->newAcApDocumentIterator();
    if (it == nullptr) {
      captured_ = false;
      return;
    }
    for (; !it->done(); it->step()) openAtCapture_.push_back(it->document());
    delete it;
    // An active drawing whose layout cannot be found makes the capture fail, since there would be
    // no layout to return to. With no active drawing there is no layout to keep, and the capture
    // stands.
    if (active_ != nullptr) {
      activeLayout_ = ActiveLayoutId(active_);
      if (activeLayout_.isNull()) captured_ = false;
    }
  }
  // Covers the paths that leave without finish(), such as an exception during the read. The error
  // goes into a scratch snapshot nobody sees, and exceptions are swallowed because one leaving a
  // destructor would end the program.
  ~TemporaryReadDocument() {
    if (finished_) return;
    try {
      Snapshot scratch;
      finish(scratch);
    } catch (...) {
    }
  }
  TemporaryReadDocument(const TemporaryReadDocument&) = delete;
  TemporaryReadDocument& operator=(const TemporaryReadDocument&) = delete;

  bool captured() const { return captured_; }
  // Call it just before the open, not after: finish() restores nothing until this is set, and even
  // a failed open may have changed the active drawing.
  void beginOpen() { openStarted_ = true; }
  bool existed(AcApDocument* document) const {
    for (AcApDocument* d : openAtCapture_) {
      if (d == document) return true;
    }
    return false;
  }
  // Only a drawing that was not open before is this read's own, to be closed again.
  void own(AcApDocument* document) {
    if (document != nullptr && !existed(document)) owned_ = document;
  }

  // Undoes the read in a fixed order: close the own drawing, bring back the active one and its
  // layout, then the current one. A failed step does not stop the later ones, and the result is
  // false if any of them failed.
  bool finish(Snapshot& snapshot) {
    if (finished_) return true;
    // Set before the work, so that the destructor does not repeat the steps when one of them
    // throws.
    finished_ = true;
    if (!openStarted_) return true;
    bool ok = true;
    if (owned_ != nullptr && DocumentIsOpen(manager_, owned_)) {
      const Acad::ErrorStatus es = manager_->appContextCloseDocument(owned_);
      if (es != Acad::eOk) {
        SetError(snapshot, "document_fallback_close_failed",
                 StatusMessage("The temporary read-only drawing could not be closed", es));
        ok = false;
      }
    }
    if (active_ != nullptr) {
      if (!DocumentIsOpen(manager_, active_) || manager_->setCurDocument(active_, AcAp::kNone, true) != Acad::eOk) {
        ok = false;
      } else {
        const AcDbObjectId layout = ActiveLayoutId(active_);
        AcDbLayoutManager* layouts = LayoutManager();
        if (layout.isNull() || layouts == nullptr) {
          // The layout is switched only when it differs from the captured one, so an undisturbed
          // drawing sees no layout change.
          ok = false;
        } else if (layout != activeLayout_ && layouts->setCurrentLayoutId(activeLayout_) != Acad::eOk) {
          ok = false;
        }
      }
    }
    // Comes after the active drawing, whose restoring also made it current. The last argument is
    // false here, so the current document is set without activating it.
    if (current_ != nullptr && current_ != active_) {
      if (!DocumentIsOpen(manager_, current_) || manager_->setCurDocument(current_, AcAp::kNone, false) != Acad::eOk) {
        ok = false;
      }
    }
    if (manager_->mdiActiveDocument() != active_ || manager_->curDocument() != current_) ok = false;
    // A failed close keeps its own error code, as the more exact cause. Other restore failures are
    // reported even when the read itself succeeded.
    if (!ok && snapshot.errorCode != "document_fallback_close_failed") {
      SetError(snapshot, "document_fallback_restore_failed",
               "The original drawing and layout could not be restored after the read-only query.");
    }
    return ok;
  }

 private:
  AcApDocManager* manager_;
  AcApDocument* current_;
  AcApDocument* active_;
  AcDbObjectId activeLayout_;
  std::vector<AcApDocument*> openAtCapture_;
  AcApDocument* owned_ = nullptr;
  bool finished_ = false, openStarted_ = false, captured_ = true;
};

}  // namespace

// Allows the fallback only when opening in the editor could cure every failure. One layout with a
// context error among good ones gives true; add a layout with another kind of error and it is
// false, as it is when nothing failed.
bool CanUseDocumentFallback(const Snapshot& snapshot) {
  if (!snapshot.blocksIncluded) return false;
  if (!snapshot.errorCode.empty()) return snapshot.contextError;
  bool any = false;
  for (const Layout& layout : snapshot.layouts) {
    if (layout.blockErrorCode.empty()) continue;
    if (!layout.blockErrorContext) return false;
    any = true;
  }
  return any;
}

Snapshot ReadDocumentFallback(AcApDocManager* docManager, const std::string& path,
                              const FindOpenDocument& findOpenDocument, const ShouldContinue& shouldContinue) {
  Snapshot snapshot;
  snapshot.dwgPath = path;
  snapshot.displayName = DisplayName(path);
  snapshot.hasFilePath = true;
  snapshot.blocksIncluded = true;
  snapshot.blockReadMode = "documentFallback";
  // An empty shouldContinue means the read cannot be cancelled.
  const auto cancelled = [&] { return shouldContinue && !shouldContinue(); };
  if (cancelled()) {
    SetCancelled(snapshot);
    return snapshot;
  }
  // A drawing that is already open is read where it is, with nothing opened, closed or restored.
  if (AcApDocument* open = findOpenDocument(docManager, path)) {
    return ReadOpenDocument(docManager, open, true, shouldContinue);
  }
  TemporaryReadDocument temporary(docManager);
  if (!temporary.captured()) {
    SetError(snapshot, "document_fallback_context_unavailable",
             "The original drawing and layout could not be captured for a read-only fallback.");
    return snapshot;
  }
  if (cancelled()) {
    SetCancelled(snapshot);
    return snapshot;
  }
  temporary.beginOpen();
  const std::wstring wide = Utf8ToWide(path);
  AcApOpenDocumentParams params{};
  // Points into wide, which must therefore live until the open call returns.
  params.fileName = wide.c_str();
  params.initialViewType = kDefaultView;
  params.flags = kReadOnlyWideOpen;
  const Acad::ErrorStatus es = docManager->appContextOpenDocument(&params);
  // The open call gives back only a status, so the document is looked up by path. It is owned
  // before the status is checked, so a drawing that appeared despite an error is closed too.
  AcApDocument* document = findOpenDocument(docManager, path);
  temporary.own(document);
  if (es != Acad::eOk || document == nullptr) {
    SetError(snapshot, "document_fallback_open_failed",
             StatusMessage("The drawing could not be opened for a read-only query", es));
  } else if (!document->isReadOnly() && !temporary.existed(document)) {
    SetError(snapshot, "document_fallback_not_readonly", "CAD did not honor the required read-only drawing open.");
  } else if (cancelled()) {
    SetCancelled(snapshot);
  } else {
    // Replaces the whole snapshot, so the read mode set at the start is lost and has to be set
    // again.
    snapshot = ReadOpenDocument(docManager, document, true, shouldContinue);
    snapshot.blockReadMode = temporary.existed(document) ? "openDocument" : "documentFallback";
  }
  // Called here and not left to the destructor, so that a close or restore error reaches the
  // snapshot that is returned.
  temporary.finish(snapshot);
  return snapshot;
}

}  // namespace VkDrawingLayouts

}  // namespace vkplugin
