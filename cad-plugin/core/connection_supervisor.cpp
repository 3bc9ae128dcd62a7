#include "connection_supervisor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "command_queue.h"
#include "discovery.h"
#include "hub_client.h"
#include "plugin_state.h"

namespace vkplugin {

namespace {

constexpr int kInitialWaitMs = 250;
constexpr int kMaxWaitMs = 5000;
constexpr int kConnectedWaitMs = 1000;

SupervisorState& S() { return State().supervisor; }

// Takes the client id for a found instance: a new instance adopts the pending id (handed to
// the shell while no service was found) or gets a new one. Caller holds S().lifecycleMutex.
void AdoptInstanceLocked(const std::string& instanceId) {
  if (instanceId != S().serviceInstanceId) {
    S().serviceInstanceId = instanceId;
    S().clientId = S().pendingClientId.empty() ? GenerateClientId() : S().pendingClientId;
    S().pendingClientId.clear();
  } else if (S().clientId.empty()) {
    S().clientId = GenerateClientId();
  }
}

bool ConnectToRuntime(const RuntimeInfo& runtime, const std::string& clientId, const CadClientMetadata& metadata) {
  if (S().running.load()) {
    VkWebSocket::Disconnect();
    S().running.store(false);
  }
  if (S().cancel.load()) return false;
  const std::string url = BuildHubUrl(runtime.port, clientId, metadata, runtime.instanceId, runtime.accessToken);
  S().running.store(VkWebSocket::Connect(url, HandleCommand));
  return isWebSocketRunning();
}

// Sends the drawing state unless the service has this revision already. One send at a time,
// each of the newest state, so a later send never carries older state than an earlier one.
void SendCadDocumentState(bool always) {
  std::lock_guard<std::mutex> sending(S().stateSendMutex);
  CadClientMetadata metadata;
  std::uint64_t revision;
  {
    std::lock_guard<std::mutex> lock(S().lifecycleMutex);
    metadata = S().metadata;
    revision = S().revision;
  }
  if (!always && revision == S().sentRevision) return;
  if (VkWebSocket::Send(BuildCadStateChanged(metadata))) S().sentRevision = revision;
}

void ConnectionSupervisor() {
  int wait_ms = kInitialWaitMs;
  std::string link_instance;
  std::string link_client;
  while (!S().cancel.load()) {
    std::uint64_t loop_revision;
    {
      std::lock_guard<std::mutex> lock(S().lifecycleMutex);
      loop_revision = S().revision;
    }
    CheckHandOffDeadline();
    RetryQueueRunner();
    RuntimeInfo runtime;
    if (!TryDiscoverRuntime(runtime)) {
      wait_ms = std::min(2 * wait_ms, kMaxWaitMs);
    } else {
      CadClientMetadata metadata;
      std::string clientId;
      {
        std::lock_guard<std::mutex> lock(S().lifecycleMutex);
        AdoptInstanceLocked(runtime.instanceId);
        metadata = S().metadata;
        clientId = S().clientId;
      }
      // A new service instance, or a client id adopted since the link was opened: the shell
      // has been given the new id, so the link must carry it too.
      if ((runtime.instanceId != link_instance || clientId != link_client) && isWebSocketRunning()) {
        VkWebSocket::Disconnect();
        S().running.store(false);
      }
      bool fresh = false;
      if (!isWebSocketRunning() && !S().cancel.load()) {
        if (ConnectToRuntime(runtime, clientId, metadata)) {
          link_instance = runtime.instanceId;
          link_client = clientId;
          fresh = true;
          wait_ms = kConnectedWaitMs;
        }
      }
      if (isWebSocketRunning()) {
        SendCadDocumentState(fresh);
        VkWebSocket::Tick();
      }
    }
    std::unique_lock<std::mutex> lock(S().lifecycleMutex);
    S().wake.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] {
      return S().cancel.load() || S().revision != loop_revision;
    });
  }
}

}  // namespace

void startCadConnectionCoordinator(const CadClientMetadata& metadata) {
  {
    std::lock_guard<std::mutex> lock(S().lifecycleMutex);
    S().metadata = metadata;
    ++S().revision;
  }
  if (!S().thread.joinable()) {
    S().cancel.store(false);
    S().thread = std::thread(ConnectionSupervisor);
  }
  S().wake.notify_all();
}

std::string prepareCadClientId() {
  RuntimeInfo runtime;
  const bool found = TryDiscoverRuntime(runtime);
  std::string id;
  {
    std::lock_guard<std::mutex> lock(S().lifecycleMutex);
    ++S().revision;
    if (found) {
      AdoptInstanceLocked(runtime.instanceId);
      id = S().clientId;
    } else {
      if (S().pendingClientId.empty()) {
        S().serviceInstanceId.clear();
        S().clientId.clear();
        S().pendingClientId = GenerateClientId();
      }
      id = S().pendingClientId;
    }
  }
  S().wake.notify_all();
  return id;
}

void updateCadDocumentState(bool documentReady, const std::string& activeDocumentName,
                            const std::string& activeDocumentPath, std::uint64_t documentEpoch) {
  {
    std::lock_guard<std::mutex> lock(S().lifecycleMutex);
    S().metadata.documentReady = documentReady;
    S().metadata.documentEpoch = documentEpoch;
    S().metadata.activeDocumentName = activeDocumentName;
    S().metadata.activeDocumentPath = activeDocumentPath;
    ++S().revision;
  }
  S().wake.notify_all();
}

void sendChangedCadDocumentState() {
  if (isWebSocketRunning()) SendCadDocumentState(false);
}

void stopWebSocketClient() {
  S().cancel.store(true);
  S().wake.notify_all();
  // Disconnecting first wakes a supervisor blocked on the link, so the join cannot hang.
  VkWebSocket::Disconnect();
  if (S().thread.joinable() && S().thread.get_id() != std::this_thread::get_id()) {
    S().thread.join();
  }
  S().running.store(false);
  VkWebSocket::Disconnect();
}

void stopHttpServerSafe() { stopWebSocketClient(); }

bool isWebSocketRunning() { return S().running.load() && VkWebSocket::IsConnected(); }

void CurrentDocumentState(bool& documentReady, std::uint64_t& documentEpoch) {
  std::lock_guard<std::mutex> lock(S().lifecycleMutex);
  documentReady = S().metadata.documentReady;
  documentEpoch = S().metadata.documentEpoch;
}

}  // namespace vkplugin
