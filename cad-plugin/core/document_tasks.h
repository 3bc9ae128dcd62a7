// The document work the task queue does itself: finding, activating, opening, closing and
// locking drawings, sending LISP and command lines. Main thread, application context.
#pragma once

#include <functional>
#include <string>

#include "cadsdk/sdk.h"
#include "command_queue.h"

std::string DocumentPath(const AcApDocument* document);
std::string ActiveDwgPath(AcApDocManager* manager);
std::string CurrentSpaceName();
std::string NormalizeDocumentPath(std::string path);
// Layout names alike: equal but for ASCII case, or both names of model space ("Model" in
// any case, "模型").
bool SameLayoutName(const std::string& a, const std::string& b);
bool IsModelLayoutName(const std::string& name);
bool SameDocumentFile(const std::string& a, const std::string& b);
AcApDocument* FindOpenDocumentByPath(AcApDocManager* manager, const std::string& path);
bool ActivateDocument(AcApDocManager* manager, AcApDocument* document, int* status);
// true when locked; on false the task has been completed with the error text.
bool LockTaskDocument(AcApDocManager* manager, AcApDocument* document, const CommandTask& task);

// The layout tasks' error object: {"success":false,"errorCode":...,"message":...}.
std::string LayoutQueueError(const std::string& code, const std::string& message);
// Finds the requested drawing among the open ones (same file, also through a link), makes it
// current and MDI-active and locks it for the task; on false `error` holds the error object.
bool BindRequestedDocument(AcApDocManager* manager, const std::string& dwgPath, AcApDocument*& document,
                           std::string& error);
// Runs the body and gives the user back the layout that was active before it; an error
// object when that layout cannot be captured or restored.
std::string WithPreservedLayout(AcApDocument* document, const std::function<std::string()>& body);

// runLisp (a hand-off that waits for the notify command) and runLispNoWait (done at once).
void RunLispTask(AcApDocManager* manager, AcApDocument* document, const CommandTask& task);
// switchSpace: (setvar "CTAB" ...) and the notify command; a hand-off.
void SwitchSpaceTask(AcApDocManager* manager, AcApDocument* document, const CommandTask& task);
void OpenDwgTask(AcApDocManager* manager, const CommandTask& task);
void CloseDwgTask(AcApDocManager* manager, const CommandTask& task);
