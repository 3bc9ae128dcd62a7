// The document work the task queue does itself: finding, activating, opening, closing and
// locking drawings, sending LISP and command lines. Main thread, application context.
#pragma once

#include <functional>
#include <string>

#include "cadsdk/sdk.h"
#include "command_queue.h"
#include "document_facts.h"
#include "result.h"

namespace vkplugin {

bool ActivateDocument(AcApDocManager* manager, AcApDocument* document, int* status);
// Locks the document for write for the whole task; on false the task has been ended with the
// error text.
bool LockTaskDocument(AcApDocManager* manager, AcApDocument* document, RunningTask& task);

// The layout tasks' error object: {"success":false,"errorCode":...,"message":...}.
std::string LayoutQueueError(const std::string& code, const std::string& message);
// Finds the requested drawing among the open ones (same file, also through a link), makes it
// current and MDI-active and locks it for the task: that drawing, or the error object.
Result<AcApDocument*> BindRequestedDocument(AcApDocManager* manager, const std::string& dwgPath,
                                            RunningTask& task);
// Runs the body and gives the user back the layout that was active before it; an error
// object when that layout cannot be captured or restored.
std::string WithPreservedLayout(AcApDocument* document, const std::function<std::string()>& body);

// runLisp (a hand-off that waits for the notify command) and runLispNoWait (done at once).
void RunLispTask(AcApDocManager* manager, RunningTask& task);
// switchSpace: (setvar "CTAB" ...) and the notify command; a hand-off.
void SwitchSpaceTask(AcApDocManager* manager, RunningTask& task);
void OpenDwgTask(AcApDocManager* manager, RunningTask& task);
void CloseDwgTask(AcApDocManager* manager, RunningTask& task);
// A drawing that closes, however, is no longer one openDwg opened: opened again by the user,
// it is theirs.
void ForgetDocumentOpenedByTask(const AcApDocument* document);

}  // namespace vkplugin
