#include "document_tasks.h"

#include <sys/stat.h>

#include <filesystem>

#include "drawing_services.h"
#include "json_text.h"
#include "platform.h"
#include "text_convert.h"

namespace {

constexpr int kOpenWaitChecks = 150;
constexpr std::uint32_t kOpenWaitStepMs = 200;
constexpr std::uint32_t kOpenSettleMs = 100;

std::string StripOneQuotePair(std::string text) {
  if (!text.empty() && text.front() == '"') text.erase(0, 1);
  if (!text.empty() && text.back() == '"') text.pop_back();
  return text;
}

// Deletes the requested drawing's own stale lock files, "<stem>.dwl" and "<stem>.dwl2" beside
// it, and nothing else: other drawings' locks (other users' on a shared folder) stay. Links
// are not followed and every error is ignored.
void RemoveStaleLockFiles(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path drawing(path);
  if (!drawing.has_parent_path() || drawing.parent_path().empty()) return;
  for (const char* suffix : {".dwl", ".dwl2"}) {
    const fs::path lock = drawing.parent_path() / (drawing.stem().string() + suffix);
    std::error_code error;
    if (fs::is_regular_file(fs::symlink_status(lock, error))) fs::remove(lock, error);
  }
}

bool DrawingFileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

bool DatabaseLoaded(AcApDocument* document) {
  if (document->database() == nullptr) return false;
  resbuf value{};
  if (acedGetVar(L"DWGTITLED", &value) != RTNORM) return false;
  if (value.restype == RTSTR && value.resval.rstring != nullptr) acutDelString(value.resval.rstring);
  return true;
}

}  // namespace

std::string DocumentPath(const AcApDocument* document) {
  return document == nullptr ? std::string() : WideToUtf8(document->fileName());
}

std::string ActiveDwgPath(AcApDocManager* manager) {
  if (manager == nullptr) return {};
  AcApDocument* document = manager->mdiActiveDocument();
  return DocumentPath(document != nullptr ? document : manager->curDocument());
}

std::string CurrentSpaceName() {
  resbuf value{};
  if (acedGetVar(L"CTAB", &value) != RTNORM) return "Model";
  if (value.restype != RTSTR || value.resval.rstring == nullptr) return "Model";
  std::string name = WideToUtf8(value.resval.rstring);
  acutDelString(value.resval.rstring);
  return name;
}

std::string NormalizeDocumentPath(std::string path) {
  for (auto& c : path) {
    if (c == '\\') c = '/';
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

namespace {

std::string AsciiLower(const std::string& text) {
  std::string lower;
  for (const char c : text) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  return lower;
}

}  // namespace

bool IsModelLayoutName(const std::string& name) { return AsciiLower(name) == "model" || name == "模型"; }

// Layout names are compared as the CAD program does, without regard to ASCII case.
bool SameLayoutName(const std::string& a, const std::string& b) {
  return AsciiLower(a) == AsciiLower(b) || (IsModelLayoutName(a) && IsModelLayoutName(b));
}

bool SameDocumentFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

AcApDocument* FindOpenDocumentByPath(AcApDocManager* manager, const std::string& path) {
  if (manager == nullptr || path.empty()) return nullptr;
  const std::string wanted = NormalizeDocumentPath(path);
  AcApDocumentIterator* it = manager->newAcApDocumentIterator();
  if (it == nullptr) return nullptr;
  AcApDocument* found = nullptr;
  for (; !it->done() && found == nullptr; it->step()) {
    AcApDocument* document = it->document();
    if (document == nullptr || document->fileName() == nullptr || *document->fileName() == L'\0') continue;
    const std::string name = WideToUtf8(document->fileName());
    if (NormalizeDocumentPath(name) == wanted || SameDocumentFile(name, path)) found = document;
  }
  delete it;
  return found;
}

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

bool LockTaskDocument(AcApDocManager* manager, AcApDocument* document, const CommandTask& task) {
  if (manager == nullptr || document == nullptr) {
    OnTaskComplete(task.reqId, "Error: Cannot lock a null document.", true);
    return false;
  }
  const Acad::ErrorStatus es = manager->lockDocument(document, AcAp::kWrite, nullptr, nullptr, true);
  if (es != Acad::eOk) {
    OnTaskComplete(task.reqId, "Error: lockDocument code=" + std::to_string(static_cast<int>(es)), true);
    return false;
  }
  g_lockedDocument = document;
  return true;
}

std::string LayoutQueueError(const std::string& code, const std::string& message) {
  return "{\"success\":false,\"errorCode\":\"" + EscapeJsonString(code) + "\",\"message\":\"" +
         EscapeJsonString(message) + "\"}";
}

bool BindRequestedDocument(AcApDocManager* manager, const std::string& dwgPath, AcApDocument*& document,
                           std::string& error) {
  document = nullptr;
  if (dwgPath.empty()) {
    error = LayoutQueueError("required_parameter_missing", "dwgPath is required.");
    return false;
  }
  const auto where = [&] {
    return "requested=" + dwgPath + "; current=" + DocumentPath(manager->curDocument()) +
           "; mdiActive=" + DocumentPath(manager->mdiActiveDocument());
  };
  document = FindOpenDocumentByPath(manager, dwgPath);
  if (document == nullptr) {
    error = LayoutQueueError("dwg_not_open", "Requested DWG is not open. " + where());
    return false;
  }
  int status = 0;
  if (!ActivateDocument(manager, document, &status)) {
    error = LayoutQueueError("dwg_activation_failed",
                             "Could not activate requested DWG. " + where() + "; setCurDocumentStatus=" +
                                 std::to_string(status));
    return false;
  }
  const Acad::ErrorStatus es = manager->lockDocument(document, AcAp::kWrite, nullptr, nullptr, true);
  if (es != Acad::eOk) {
    error = LayoutQueueError("document_lock_failed", "Could not lock requested DWG. " + where() +
                                                         "; lockDocumentStatus=" + std::to_string(static_cast<int>(es)));
    return false;
  }
  g_lockedDocument = document;
  return true;
}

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

void RunLispTask(AcApDocManager* manager, AcApDocument* document, const CommandTask& task) {
  const bool wait = task.type == kRunLisp;
  std::string text;
  text.reserve(task.payload.size() + 32);
  for (const char c : task.payload) {
    if (c != '\r') text.push_back(c);
  }
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  if (wait) text += "_.vaskor-notify-lisp-done\n" + BeginHandOff(task.reqId, HandOffCommand::kNotifyLispDone) + "\n";
  manager->sendStringToExecute(document, Utf8ToWide(text).c_str(), wait, false, false);
  if (!wait) OnTaskComplete(task.reqId, "OK", true);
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
    for (const char* model : {"Model", "模型"}) {
      if (exists(model)) return model;
    }
    return {};
  }
  return exists(requested) ? requested : std::string();
}

}  // namespace

void SwitchSpaceTask(AcApDocManager* manager, AcApDocument* document, const CommandTask& task) {
  const std::string target = ExistingLayoutName(document, task.payload);
  if (target.empty()) {
    OnTaskComplete(task.reqId, "Error: Layout \"" + task.payload + "\" was not found in the active drawing.", true);
    return;
  }
  std::string name;
  for (const char c : target) {
    if (c == '\\' || c == '"') name.push_back('\\');
    name.push_back(c);
  }
  const std::string requested = task.payload;
  // Answered "OK" only when the requested layout is then current.
  const std::string token = BeginHandOff(task.reqId, HandOffCommand::kNotifyLispDone, [requested] {
    const std::string current = CurrentSpaceName();
    if (SameLayoutName(current, requested)) return std::string("OK");
    return "Error: Layout \"" + requested + "\" could not be made current; the current layout is \"" + current +
           "\".";
  });
  const std::string text = "(setvar \"CTAB\" \"" + name + "\")\n_.vaskor-notify-lisp-done\n" + token + "\n";
  manager->sendStringToExecute(document, Utf8ToWide(text).c_str(), true, false, false);
}

void OpenDwgTask(AcApDocManager* manager, const CommandTask& task) {
  const std::string path = StripOneQuotePair(task.payload);
  if (path.empty()) {
    OnTaskComplete(task.reqId, "Error: Empty DWG path.", true);
    return;
  }
  const auto name_of = [&](AcApDocument* document) {
    const std::string name = DocumentPath(document);
    return name.empty() ? path : name;
  };
  AcApDocument* document = FindOpenDocumentByPath(manager, path);
  if (document != nullptr) {
    if (manager->curDocument() == document && manager->mdiActiveDocument() == document) {
      OnTaskComplete(task.reqId, "ALREADY_CURRENT:" + name_of(document), true);
      return;
    }
    if (!ActivateDocument(manager, document, nullptr)) {
      OnTaskComplete(task.reqId, "Error: Could not activate requested DWG.", true);
      return;
    }
    if (!LockTaskDocument(manager, document, task)) return;
    OnTaskComplete(task.reqId, "SWITCHED:" + name_of(document), true);
    return;
  }
  // Only an existing drawing that is not open has lock files that can be stale.
  if (DrawingFileExists(path)) RemoveStaleLockFiles(path);
  const Acad::ErrorStatus es = manager->appContextOpenDocument(Utf8ToWide(path).c_str());
  if (es != Acad::eOk) {
    OnTaskComplete(task.reqId, "Error: Open failed code=" + std::to_string(static_cast<int>(es)), true);
    return;
  }
  document = FindOpenDocumentByPath(manager, path);
  if (document == nullptr) {
    OnTaskComplete(task.reqId, "Error: Requested DWG was not found after open.", true);
    return;
  }
  if (!ActivateDocument(manager, document, nullptr)) {
    OnTaskComplete(task.reqId, "Error: Requested DWG was opened but could not be activated.", true);
    return;
  }
  if (!LockTaskDocument(manager, document, task)) return;
  bool loaded = false;
  for (int check = 0; check < kOpenWaitChecks && !loaded; ++check) {
    loaded = DatabaseLoaded(document);
    if (!loaded) vkplatform::SleepMs(kOpenWaitStepMs);
  }
  if (!loaded) {
    OnTaskComplete(task.reqId, "Error: DB load timeout", true);
    return;
  }
  vkplatform::SleepMs(kOpenSettleMs);
  OnTaskComplete(task.reqId, "OPENED:" + name_of(document), true);
}

void CloseDwgTask(AcApDocManager* manager, const CommandTask& task) {
  AcApDocument* document = manager->curDocument();
  if (document == nullptr) {
    OnTaskComplete(task.reqId, "Error: No active document.", true);
    return;
  }
  if (manager->documentCount() <= 1) {
    OnTaskComplete(task.reqId, "LAST_DOC", true);
    return;
  }
  const bool activation = manager->isDocumentActivationEnabled();
  if (activation) manager->disableDocumentActivation();
  const Acad::ErrorStatus es = manager->appContextCloseDocument(document);
  if (activation) manager->enableDocumentActivation();
  OnTaskComplete(task.reqId, es == Acad::eOk ? std::string("CLOSED")
                                             : "Error: close failed code=" + std::to_string(static_cast<int>(es)),
                 true);
}
