/*
 * Carries out the queue's document tasks through the CAD document manager, and ends each with a
 * result text or leaves it to a hand-off that the notify command answers. A drawing is looked up
 * by path, made current and MDI-active, and then write-locked, in that order. Opening and closing
 * share one list in the plug-in state: opening records a path there, and closing refuses a drawing
 * whose path is not in it. The layout helpers report failure as a JSON error object, while the
 * task functions end the task with a plain error sentence.
 */
#include "document_tasks.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "drawing_locks.h"
#include "drawing_services.h"
#include "error_texts.h"
#include "json_text.h"
#include "platform.h"
#include "plugin_state.h"
#include "readiness.h"
#include "text_convert.h"
#include "ui_locale.h"

namespace vkplugin {

namespace {

// Together these bound the wait for a new drawing's database: 150 checks with 200 ms after each
// failed one give about 30 seconds before "DB load timeout".
constexpr int kOpenWaitChecks = 150;
constexpr std::uint32_t kOpenWaitStepMs = 200;
constexpr std::uint32_t kOpenSettleMs = 100;

// The drawings that openDwg opened itself (it answered "OPENED:"), by normalised path: the
// only ones closeDwg may close. A drawing the user had open is never among them. Main thread.
std::vector<std::string>& OpenedByTasks() { return State().openedByTasks; }

// The list holds normalised paths only, so the argument is normalised before it is compared; a raw
// spelling of the same file could miss its entry.
bool WasOpenedByTask(const std::string& path) {
  const auto& paths = OpenedByTasks();
  return std::find(paths.begin(), paths.end(), NormalizeDocumentPath(path)) != paths.end();
}

// Removes every matching entry, and does nothing when the path is not listed.
void ForgetOpenedByTask(const std::string& path) {
  auto& paths = OpenedByTasks();
  paths.erase(std::remove(paths.begin(), paths.end(), NormalizeDocumentPath(path)), paths.end());
}

// True when the document has changes that are not saved (DBMOD, read while it is current).
bool HasUnsavedChanges(AcApDocManager* manager, AcApDocument* document) {
  AcApDocument* previous = manager->curDocument();
  // DBMOD belongs to the current document, so another document is made current for the read,
  // without activating its window. If that fails, the answer is "changed".
  if (previous != document && manager->setCurDocument(document, AcAp::kNone, false) != Acad::eOk) return true;
  resbuf value{};
  const bool read = acedGetVar(L"DBMOD", &value) == RTNORM && value.restype == RTSHORT;
  // The previous document comes back before the result is judged, so a failed read does not leave
  // the wrong drawing current.
  if (previous != document && previous != nullptr) manager->setCurDocument(previous, AcAp::kNone, false);
  // Unknown counts as changed: a drawing is never closed on a guess.
  return !read || value.resval.rint != 0;
}

// Only whether DWGTITLED can be read matters, not its value. The variable is read from the current
// document, so the caller must have activated this one first.
bool DatabaseLoaded(AcApDocument* document) {
  if (document->database() == nullptr) return false;
  resbuf value{};
  if (acedGetVar(L"DWGTITLED", &value) != RTNORM) return false;
  // acedGetVar allocates a string result that the caller must free, even though it is not used
  // here.
  if (value.restype == RTSTR && value.resval.rstring != nullptr) acutDelString(value.resval.rstring);
  return true;
}

}  // namespace

// Status is optional and stays untouched when the manager or document is null. It can be eOk while
// the result is false, because the document must also be both current and MDI-active after the
// call.
bool ActivateDocument(AcApDocManager* manager, AcApDocument* document, int* status) {
  if (manager == nullptr || document == nullptr) return false;
  if (manager->curDocument() == document && manager->mdiActiveDocument() == document) {
    if (status != nullptr) *status = 0;
    return true;
  }
  const Acad::ErrorStatus es = manager->setCurDocument(document, AcAp::kNone, true);
  if (status != nullptr) *status = es;
  if (es != Acad::eOk) return false;
  return manager->curDocument() == document && manager->mdiActiveDocument() == document;
}

bool LockTaskDocument(AcApDocManager* manager, AcApDocument* document, RunningTask& task) {
  if (manager == nullptr || document == nullptr) {
    task.finish(ErrorText("Cannot lock a null document."));
    return false;
  }
  Acad::ErrorStatus es = Acad::eOk;
  DocumentLock lock = DocumentLock::Write(manager, document, es);
  if (!lock) {
    task.finish(CodeError("lockDocument", es));
    return false;
  }
  // The task takes over the lock, which would otherwise end with this local variable and leave the
  // rest of the task without it.
  task.hold(std::move(lock));
  return true;
}

// Both values are escaped, so a quote in a drawing path cannot end the JSON string early.
std::string LayoutQueueError(const std::string& code, const std::string& message) {
  return "{\"success\":false,\"errorCode\":\"" + EscapeJsonString(code) + "\",\"message\":\"" +
         EscapeJsonString(message) + "\"}";
}

// Does not finish the task on failure: the caller gets the error object and must send it. That is
// why the lock is taken here and not through LockTaskDocument, which would finish the task itself.
Result<AcApDocument*> BindRequestedDocument(AcApDocManager* manager, const std::string& dwgPath,
                                            RunningTask& task) {
  using Bound = Result<AcApDocument*>;
  if (dwgPath.empty()) {
    return Bound::Fail(LayoutQueueError("required_parameter_missing", "dwgPath is required."));
  }
  // Evaluated when an error is built, so it shows the current and active drawings as they are
  // after the failed step.
  const auto where = [&] {
    return "requested=" + dwgPath + "; current=" + DocumentPath(manager->curDocument()) +
           "; mdiActive=" + DocumentPath(manager->mdiActiveDocument());
  };
  AcApDocument* document = FindOpenDocumentByPath(manager, dwgPath);
  if (document == nullptr) {
    return Bound::Fail(LayoutQueueError("dwg_not_open", "Requested DWG is not open. " + where()));
  }
  int status = 0;
  if (!ActivateDocument(manager, document, &status)) {
    return Bound::Fail(LayoutQueueError(
        "dwg_activation_failed",
        "Could not activate requested DWG. " + where() + "; setCurDocumentStatus=" + std::to_string(status)));
  }
  Acad::ErrorStatus es = Acad::eOk;
  DocumentLock lock = DocumentLock::Write(manager, document, es);
  if (!lock) {
    return Bound::Fail(LayoutQueueError("document_lock_failed", "Could not lock requested DWG. " + where() +
                                                                    "; lockDocumentStatus=" +
                                                                    std::to_string(static_cast<int>(es))));
  }
  task.hold(std::move(lock));
  return Bound::Ok(document);
}

// The body does not run when no layout could be captured. When only the restore fails, the body's
// work is already done but its text is replaced by the error object.
std::string WithPreservedLayout(AcApDocument* document, const std::function<std::string()>& body) {
  ScopedLayoutRestoration guard(document);
  if (!guard.valid()) {
    return LayoutQueueError("layout_context_unavailable", "The original active layout could not be captured.");
  }
  std::string text = body();
  if (!guard.restore()) {
    return LayoutQueueError("layout_restore_failed",
                            "The operation finished, but the original active layout could not be restored.");
  }
  return text;
}

void RunLispTask(AcApDocManager* manager, RunningTask& task) {
  const bool wait = task.type() == kRunLisp;
  std::string text;
  text.reserve(task.payload().size() + 32);
  // Carriage returns go and a final newline is ensured, so the notify command starts on a line of
  // its own: "(foo)\r\n" and "(foo)" both become "(foo)\n".
  for (const char c : task.payload()) {
    if (c != '\r') text.push_back(c);
  }
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  // The notify command and its token follow the LISP text in the same input, so they are reached
  // after it.
  if (wait) text += "_.vaskor-notify-lisp-done\n" + BeginHandOff(task, HandOffCommand::kNotifyLispDone) + "\n";
  SendHandOffLine(manager, task, text, wait);
  // Without waiting, "OK" says nothing about whether the LISP ran or succeeded.
  if (!wait) task.finish("OK");
}

namespace {

// The drawing's own name of the requested layout (model space under either of its names);
// empty when the drawing has no such layout.
std::string ExistingLayoutName(AcApDocument* document, const std::string& requested) {
  AcDbHostApplicationServices* services = acdbHostApplicationServices();
  AcDbLayoutManager* layouts = services != nullptr ? services->layoutManager() : nullptr;
  AcDbDatabase* database = document->database();
  if (layouts == nullptr || database == nullptr) return {};
  const auto exists = [&](const std::string& name) {
    return !layouts->findLayoutNamed(Utf8ToWide(name).c_str(), database).isNull();
  };
  if (IsModelLayoutName(requested)) {
    // A request by either name finds model space under the name this drawing uses: "Model" gives
    // "模型" when only that layout exists.
    for (const char* model : {"Model", "模型"}) {
      if (exists(model)) return model;
    }
    return {};
  }
  return exists(requested) ? requested : std::string();
}

}  // namespace

void SwitchSpaceTask(AcApDocManager* manager, RunningTask& task) {
  const std::string target = ExistingLayoutName(task.document(), task.payload());
  if (target.empty()) {
    task.finish(ErrorText("Layout \"" + task.payload() + "\" was not found in the active drawing."));
    return;
  }
  // The name goes inside a LISP string literal, so backslashes and quotes get a backslash: A"1
  // becomes A\"1.
  std::string name;
  for (const char c : target) {
    if (c == '\\' || c == '"') name.push_back('\\');
    name.push_back(c);
  }
  // Copied into the check by value, because the check can run after this function has returned.
  const std::string requested = task.payload();
  // Answered "OK" only when the requested layout is then current.
  const std::string token = BeginHandOff(task, HandOffCommand::kNotifyLispDone, [requested] {
    const std::string current = CurrentSpaceName();
    if (SameLayoutName(current, requested)) return std::string("OK");
    return ErrorText("Layout \"" + requested + "\" could not be made current; the current layout is \"" + current +
                     "\".");
  });
  // CTAB is set before the notify command, so the check sees the outcome of the switch.
  const std::string text = "(setvar \"CTAB\" \"" + name + "\")\n_.vaskor-notify-lisp-done\n" + token + "\n";
  SendHandOffLine(manager, task, text, true);
}

void OpenDwgTask(AcApDocManager* manager, RunningTask& task) {
  const std::string path = StripOneQuotePair(task.payload());
  if (path.empty()) {
    task.finish(ErrorText(kEmptyDwgPath));
    return;
  }
  // A document without a path of its own is reported under the requested path.
  const auto name_of = [&](AcApDocument* document) {
    const std::string name = DocumentPath(document);
    return name.empty() ? path : name;
  };
  AcApDocument* document = FindOpenDocumentByPath(manager, path);
  if (document != nullptr) {
    // Nothing has to change here, so this answer takes no lock.
    if (manager->curDocument() == document && manager->mdiActiveDocument() == document) {
      task.finish("ALREADY_CURRENT:" + name_of(document));
      return;
    }
    if (!ActivateDocument(manager, document, nullptr)) {
      task.finish(ErrorText("Could not activate requested DWG."));
      return;
    }
    if (!LockTaskDocument(manager, document, task)) return;
    confirmDocumentOfTask();
    task.finish("SWITCHED:" + name_of(document));
    return;
  }
  // Only a drawing that is not open here can have a stale lock of ours; a colleague's live
  // lock stays, and the CAD program then opens the drawing read-only.
  RemoveOwnStaleLockFiles(path);
  const Acad::ErrorStatus es = manager->appContextOpenDocument(Utf8ToWide(path).c_str());
  if (es != Acad::eOk) {
    task.finish(CodeError("Open failed", es));
    return;
  }
  // The open call returns only a status, so the document is looked up by path again.
  document = FindOpenDocumentByPath(manager, path);
  if (document == nullptr) {
    task.finish(ErrorText("Requested DWG was not found after open."));
    return;
  }
  // Activation must come before the load wait, because DatabaseLoaded reads its variable from the
  // current document.
  if (!ActivateDocument(manager, document, nullptr)) {
    task.finish(ErrorText("Requested DWG was opened but could not be activated."));
    return;
  }
  if (!LockTaskDocument(manager, document, task)) return;
  bool loaded = false;
  // Each check comes before its sleep, so a drawing that is ready at once costs no wait.
  for (int check = 0; check < kOpenWaitChecks && !loaded; ++check) {
    loaded = DatabaseLoaded(document);
    if (!loaded) vkplatform::SleepMs(kOpenWaitStepMs);
  }
  if (!loaded) {
    task.finish(ErrorText("DB load timeout"));
    return;
  }
  vkplatform::SleepMs(kOpenSettleMs);
  // Held by a colleague: the CAD program opened it read-only, and the user is told why.
  if (document->isReadOnly()) {
    // A drawing can be read-only without a lock that names anyone; then nothing is printed.
    if (const std::string holder = LockHolderOf(path); !holder.empty()) {
      acutPrintf(vkText(L"\n[Vaskor] %s 正由 %s 使用，已以只读方式打开。\n", L"\n[Vaskor] %s 正由 %s 使用，已以唯讀方式開啟。\n",
                        L"\n[Vaskor] %s is in use by %s; it was opened read-only.\n"),
                 document->docTitle(), Utf8ToWide(holder).c_str());
    }
  }
  // Records the path the document itself reports, since CloseDwgTask looks it up by that, and adds
  // it once only. A drawing that was already open returned earlier and is not recorded.
  if (!WasOpenedByTask(DocumentPath(document))) OpenedByTasks().push_back(NormalizeDocumentPath(DocumentPath(document)));
  confirmDocumentOfTask();
  task.finish("OPENED:" + name_of(document));
}

// Reads the path from the document, so it must be called while the document still exists. Null is
// ignored.
void ForgetDocumentOpenedByTask(const AcApDocument* document) {
  if (document != nullptr) ForgetOpenedByTask(DocumentPath(document));
}

// Closes a drawing that openDwg opened: the one the request names, else the current drawing
// when openDwg opened it, else the one it opened last. The user's own drawings, and a drawing
// with unsaved changes, stay open.
void CloseDwgTask(AcApDocManager* manager, RunningTask& task) {
  const std::string requested = StripOneQuotePair(task.payload());
  AcApDocument* current = manager->curDocument();
  AcApDocument* document = nullptr;
  if (!requested.empty()) {
    document = FindOpenDocumentByPath(manager, requested);
    if (document == nullptr) {
      task.finish(ErrorText("Requested DWG is not open: " + requested));
      return;
    }
  } else if (current != nullptr && WasOpenedByTask(DocumentPath(current))) {
    document = current;
  } else {
    const auto& opened = OpenedByTasks();
    // Newest first, passing over entries no longer open: with a, b recorded and b already closed,
    // a is chosen.
    for (auto it = opened.rbegin(); it != opened.rend() && document == nullptr; ++it) {
      document = FindOpenDocumentByPath(manager, *it);
    }
  }
  if (document == nullptr && current == nullptr) {
    task.finish(kNoActiveDocument);
    return;
  }
  // Checked before ownership, so a single open drawing gives "LAST_DOC" whoever opened it.
  if (manager->documentCount() <= 1) {
    task.finish("LAST_DOC");
    return;
  }
  const std::string path = DocumentPath(document != nullptr ? document : current);
  // Naming a drawing in the request does not get round the list: it must still have been opened by
  // openDwg.
  if (document == nullptr || !WasOpenedByTask(path)) {
    task.finish(ErrorText("The drawing was not opened by openDwg, so it stays open: " + path));
    return;
  }
  if (HasUnsavedChanges(manager, document)) {
    task.finish(ErrorText("The drawing has unsaved changes, so it stays open: " + path));
    return;
  }
  // Activation is off only during the close and comes back before the status is checked, so a
  // failed close restores it too. If it was already off, it stays off.
  const bool activation = manager->isDocumentActivationEnabled();
  if (activation) manager->disableDocumentActivation();
  const Acad::ErrorStatus es = manager->appContextCloseDocument(document);
  if (activation) manager->enableDocumentActivation();
  if (es != Acad::eOk) {
    task.finish(CodeError("close failed", es));
    return;
  }
  // The drawing left active is the one the caller's next request works on.
  confirmDocumentOfTask();
  task.finish("CLOSED");
}

}  // namespace vkplugin
