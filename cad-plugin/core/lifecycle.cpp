/*
 * Brings the plug-in up and down inside the host and opens its workspaces by URL. acrxEntryPoint
 * passes the load and unload messages to initApp and unloadApp; the first creates the shared state
 * before anything uses it, the second destroys it last. A workspace command opens its route at
 * once when the drawing is ready; otherwise it may store the route with the current epoch, and
 * finishPendingWorkspace later opens or drops it. The pending route, the reactors and the watched
 * documents are reached through State().
 */
#include "lifecycle.h"

#include <unistd.h>

#include "cadsdk/sdk.h"
#include "command_queue.h"
#include "connection_supervisor.h"
#include "drawing_services.h"
#include "platform.h"
#include "plugin_state.h"
#include "readiness.h"
#include "text_convert.h"
#include "ui_locale.h"
#include "ws_codec.h"

namespace vkplugin {

namespace {

// A reference into the shared state, so usable only between CreateState and DestroyState.
ReadinessState& R() { return State().readiness; }

constexpr const ACHAR* kCommandGroup = L"VASKOR_CORE_GROUP";
constexpr Adesk::Int32 kInternalCommandFlags = ACRX_CMD_NO_UNDO_MARKER | ACRX_CMD_NOHISTORY | ACRX_CMD_UNDEFINED;

struct CommandRow {
  const ACHAR* name;
  Adesk::Int32 flags;
  AcRxFunctionPtr handler;
};

// Adding a row is enough: initApp registers the whole table and unloadApp removes the group as
// one.
const CommandRow kCommands[] = {
    {L"VKPLOT", ACRX_CMD_MODAL, vaskorShowCmd},
    {L"VKSHEETSET", ACRX_CMD_MODAL, vaskorSheetSetCmd},
    {L"VKPSETTING", ACRX_CMD_MODAL, vaskorSettingsCmd},
    {L"VKHOME", ACRX_CMD_MODAL, vaskorHomeCmd},
    {L"vaskor-native-extract", kInternalCommandFlags, vaskorNativeExtractCmd},
    {L"vaskor-native-extract-paper", kInternalCommandFlags, vaskorNativeExtractPaperCmd},
    {L"vaskor-notify-lisp-done", kInternalCommandFlags, vaskorNotifyLispDoneCmd},
};

// The cast is unchecked, so T must be the class the host keeps under `key`. Callers test for null,
// which also stands for a missing registry.
template <class T>
T* RegistryEntry(const ACHAR* key) {
  AcRxDictionary* registry = acrxSysRegistry();
  return registry != nullptr ? static_cast<T*>(registry->at(key)) : nullptr;
}

void ClearPendingRoute() {
  State().pendingWorkspaceRoute.clear();
  State().pendingWorkspaceEpoch = 0;
}

void OpenReadyWorkspace(const CadClientMetadata& metadata, const std::string& route) {
  startCadConnectionCoordinator(metadata);
  const std::string clientId = prepareCadClientId();
  openShellWithClient(clientId, metadata, route);
}

}  // namespace

}  // namespace vkplugin

// The host finds the module's entry point by this name, so it stays outside the namespace.
extern "C" AcRx::AppRetCode acrxEntryPoint(AcRx::AppMsgCode msg, void* appId) {
  switch (msg) {
    case AcRx::kInitAppMsg: {
      if (auto* linker = vkplugin::RegistryEntry<AcRxDynamicLinker>(L"DynamicLinker")) {
        // Lets the host unload the module on request; the next call declares that it can work with
        // several open drawings.
        linker->unlockApplication(appId);
        linker->registerAppMDIAware(appId);
      }
      vkplugin::initApp();
      break;
    }
    case AcRx::kUnloadAppMsg:
      vkplugin::unloadApp();
      break;
    default:
      break;
  }
  return AcRx::kRetOK;
}

namespace vkplugin {

void initApp() {
  CreateState();
  OpenCommandQueue();
  R().monitoring = true;
  AcApDocManager* manager = acDocManagerPtr();
  if (manager != nullptr) manager->addReactor(&R().documentReactor);
  if (auto* editor = RegistryEntry<AcEditor>(L"AcEditor")) editor->addReactor(&R().editorReactor);
  if (manager != nullptr) {
    // Drawings opened before the load raise no creation event for the reactor just added, so they
    // are watched here.
    if (AcApDocumentIterator* it = manager->newAcApDocumentIterator()) {
      for (; !it->done(); it->step()) watchDocument(it->document());
      delete it;
    }
  }
  if (auto* commands = RegistryEntry<AcEdCommandStack>(L"ACAD_REGISTERED_COMMANDS")) {
    for (const auto& row : kCommands) {
      commands->addCommand(kCommandGroup, row.name, row.name, row.flags, row.handler, nullptr, -1, nullptr, nullptr);
    }
  }
  startCadConnectionCoordinator(getCadClientMetadata());
  scheduleDocumentProbe();
}

// The loop over the watched documents takes the first entry afresh each round, so it relies on
// unwatchDocument removing that entry from the set.
void unloadApp() {
  R().monitoring = false;
  ClearPendingRoute();
  if (auto* editor = RegistryEntry<AcEditor>(L"AcEditor")) editor->removeReactor(&R().editorReactor);
  while (!R().watched.empty()) unwatchDocument(*R().watched.begin());
  if (AcApDocManager* manager = acDocManagerPtr()) manager->removeReactor(&R().documentReactor);
  // While the link is still up, so that waiting requests get their answer.
  CloseCommandQueue();
  stopHttpServerSafe();
  if (auto* commands = RegistryEntry<AcEdCommandStack>(L"ACAD_REGISTERED_COMMANDS")) {
    commands->removeGroup(kCommandGroup);
  }
  // Last, since the steps above still reach the reactors and the route through the state.
  DestroyState();
}

const std::string& pendingWorkspaceRoute() { return State().pendingWorkspaceRoute; }

void vaskorShowCmd() { openClientWorkspace("model-current", "VKPLOT"); }
void vaskorSheetSetCmd() { openClientWorkspace("sheetset", "VKSHEETSET"); }
void vaskorSettingsCmd() { openClientWorkspace("settings", "VKPSETTING"); }
void vaskorHomeCmd() { openShellHome(); }

// A drawing that is not ready but has a database, while `creating` is empty, gets the route parked
// and a probe scheduled; failing that, a message is printed. Only one route is held, so a second
// command replaces the first.
void openClientWorkspace(const std::string& route, const std::string& commandName) {
  const CadClientMetadata metadata = getCadClientMetadata();
  if (metadata.documentReady) {
    OpenReadyWorkspace(metadata, route);
    return;
  }
  AcApDocument* document = availableActiveDocument();
  if (document != nullptr && document->database() != nullptr && R().creating.empty()) {
    watchDocument(document);
    State().pendingWorkspaceRoute = route;
    // Ties the route to the present epoch; a different one later makes finishPendingWorkspace drop
    // it.
    State().pendingWorkspaceEpoch = R().readiness.epoch();
    scheduleDocumentProbe();
    return;
  }
  const std::wstring message = Utf8ToWide(noActiveDocumentMessage(commandName));
  acutPrintf(L"\n%s\n", message.c_str());
}

void finishPendingWorkspace() {
  if (State().pendingWorkspaceRoute.empty()) return;
  if (R().readiness.epoch() != State().pendingWorkspaceEpoch) {
    ClearPendingRoute();
    return;
  }
  const CadClientMetadata metadata = getCadClientMetadata();
  // Not ready yet: the route stays for a later call.
  if (!metadata.documentReady) return;
  // Copied, because ClearPendingRoute empties the stored string. Clearing comes before opening, so
  // a repeated call finds nothing to open twice.
  const std::string route = State().pendingWorkspaceRoute;
  ClearPendingRoute();
  OpenReadyWorkspace(metadata, route);
}

std::string urlEncode(const std::string& text) { return vkws::UrlEncode(text); }

std::string BuildShellUrl(const std::string& clientId, const std::string& clientName, const std::string& route) {
  return "vaskor-pelvar://cad/open?clientId=" + urlEncode(clientId) + "&clientName=" + urlEncode(clientName) +
         "&route=" + urlEncode(route);
}

void openShellWithClient(const std::string& clientId, const CadClientMetadata& metadata, const std::string& route) {
  vkplatform::OpenUrl(BuildShellUrl(clientId, metadata.clientName, route));
}

void openShellHome() { vkplatform::OpenUrl("vaskor-pelvar://cad/open"); }

std::string getProcessDisplayName() { return vkplatform::HostDisplayName(); }

// A snapshot: readiness can change after it is taken, so finishPendingWorkspace asks for a new one
// instead of keeping the command's.
CadClientMetadata getCadClientMetadata() {
  CadClientMetadata metadata;
  metadata.clientName = getProcessDisplayName();
  metadata.cadVersion = metadata.clientName;
  metadata.processName = "AutoCAD";
  metadata.processId = static_cast<std::uint64_t>(::getpid());
  metadata.platform = "macos";
  metadata.pluginVersion = "1.0.34";
  fillActiveDocument(metadata);
  return metadata;
}

}  // namespace vkplugin
