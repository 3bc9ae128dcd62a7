// The plug-in's spine on AutoCAD's side: entry point, start and stop, the commands of
// VASKOR_CORE_GROUP, the shell launch and the description of this CAD client. Main thread.
#pragma once

#include <cstdint>
#include <string>

#include "hub_records.h"

namespace vkplugin {

void initApp();
void unloadApp();

void vaskorShowCmd();
void vaskorSheetSetCmd();
void vaskorSettingsCmd();
void vaskorHomeCmd();

void openClientWorkspace(const std::string& route, const std::string& commandName);
void finishPendingWorkspace();
// The route of a shell command that waits for its drawing to become ready (empty when none).
const std::string& pendingWorkspaceRoute();
void openShellWithClient(const std::string& clientId, const CadClientMetadata& metadata, const std::string& route);
void openShellHome();
std::string urlEncode(const std::string& text);
// The shell link for a client: vaskor-pelvar://cad/open?clientId=..&clientName=..&route=..
std::string BuildShellUrl(const std::string& clientId, const std::string& clientName, const std::string& route);

CadClientMetadata getCadClientMetadata();
std::string getProcessDisplayName();

}  // namespace vkplugin
