// The connection supervisor: a thread that finds the Plot service, gives this CAD process
// one client id per service instance, holds the /cadHub link under that id, pushes the
// drawing state and reconnects after a drop or a service restart.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "hub_records.h"

namespace vkplugin {

void startCadConnectionCoordinator(const CadClientMetadata& metadata);
// Blocks for one discovery; returns the id the shell is to be given.
std::string prepareCadClientId();
void updateCadDocumentState(bool documentReady, const std::string& activeDocumentName,
                            const std::string& activeDocumentPath, std::uint64_t documentEpoch);
// Sends the drawing state now when it changed since the last send: a task's result follows
// the state the task left, so the service never reads a result beside an older drawing state.
void sendChangedCadDocumentState();
void stopWebSocketClient();
void stopHttpServerSafe();
bool isWebSocketRunning();

// documentReady and documentEpoch of the shared metadata, read under the lifecycle lock.
void CurrentDocumentState(bool& documentReady, std::uint64_t& documentEpoch);

}  // namespace vkplugin
