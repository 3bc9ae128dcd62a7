#include "connection_supervisor.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "command_queue.h"
#include "discovery.h"
#include "hub_client.h"

std::mutex g_lifecycleMutex;

namespace {

constexpr int kInitialWaitMs = 250;
constexpr int kMaxWaitMs = 5000;
constexpr int kConnectedWaitMs = 1000;

CadClientMetadata g_metadata;
std::uint64_t g_lifecycleRevision = 0;
std::string g_serviceInstanceId;
std::string g_clientId;
std::string g_pendingClientId;
std::condition_variable g_lifecycleWake;
std::thread g_bootstrapThread;
std::atomic<bool> g_bootstrapCancel{false};
std::atomic<bool> g_running{false};

// Takes the client id for a found instance: a new instance adopts the pending id (handed to
// the shell while no service was found) or gets a new one. Caller holds g_lifecycleMutex.
void AdoptInstanceLocked(const std::string& instanceId) {
  if (instanceId != g_serviceInstanceId) {
    g_serviceInstanceId = instanceId;
    g_clientId = g_pendingClientId.empty() ? GenerateClientId() : g_pendingClientId;
    g_pendingClientId.clear();
  } else if (g_clientId.empty()) {
    g_clientId = GenerateClientId();
  }
}

bool ConnectToRuntime(const RuntimeInfo& runtime, const std::string& clientId, const CadClientMetadata& metadata) {
  if (g_running.load()) {
    VkWebSocket::Disconnect();
    g_running.store(false);
  }
  if (g_bootstrapCancel.load()) return false;
  const std::string url = BuildHubUrl(runtime.port, clientId, metadata, runtime.instanceId);
  g_running.store(VkWebSocket::Connect(url, HandleCommand));
  return isWebSocketRunning();
}

bool SendCadDocumentState(const CadClientMetadata& metadata) {
  return VkWebSocket::Send(BuildCadStateChanged(metadata));
}

void ConnectionSupervisor() {
  int wait_ms = kInitialWaitMs;
  std::string link_instance;
  std::string link_client;
  std::uint64_t sent_revision = 0;
  while (!g_bootstrapCancel.load()) {
    std::uint64_t loop_revision;
    {
      std::lock_guard<std::mutex> lock(g_lifecycleMutex);
      loop_revision = g_lifecycleRevision;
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
        std::lock_guard<std::mutex> lock(g_lifecycleMutex);
        AdoptInstanceLocked(runtime.instanceId);
        metadata = g_metadata;
        clientId = g_clientId;
      }
      // A new service instance, or a client id adopted since the link was opened: the shell
      // has been given the new id, so the link must carry it too.
      if ((runtime.instanceId != link_instance || clientId != link_client) && isWebSocketRunning()) {
        VkWebSocket::Disconnect();
        g_running.store(false);
      }
      bool fresh = false;
      if (!isWebSocketRunning() && !g_bootstrapCancel.load()) {
        if (ConnectToRuntime(runtime, clientId, metadata)) {
          link_instance = runtime.instanceId;
          link_client = clientId;
          fresh = true;
          wait_ms = kConnectedWaitMs;
        }
      }
      if (isWebSocketRunning()) {
        std::uint64_t revision;
        {
          std::lock_guard<std::mutex> lock(g_lifecycleMutex);
          metadata = g_metadata;
          revision = g_lifecycleRevision;
        }
        if ((fresh || revision != sent_revision) && SendCadDocumentState(metadata)) sent_revision = revision;
        VkWebSocket::Tick();
      }
    }
    std::unique_lock<std::mutex> lock(g_lifecycleMutex);
    g_lifecycleWake.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] {
      return g_bootstrapCancel.load() || g_lifecycleRevision != loop_revision;
    });
  }
}

}  // namespace

void startCadConnectionCoordinator(const CadClientMetadata& metadata) {
  {
    std::lock_guard<std::mutex> lock(g_lifecycleMutex);
    g_metadata = metadata;
    ++g_lifecycleRevision;
  }
  if (!g_bootstrapThread.joinable()) {
    g_bootstrapCancel.store(false);
    g_bootstrapThread = std::thread(ConnectionSupervisor);
  }
  g_lifecycleWake.notify_all();
}

std::string prepareCadClientId() {
  RuntimeInfo runtime;
  const bool found = TryDiscoverRuntime(runtime);
  std::string id;
  {
    std::lock_guard<std::mutex> lock(g_lifecycleMutex);
    ++g_lifecycleRevision;
    if (found) {
      AdoptInstanceLocked(runtime.instanceId);
      id = g_clientId;
    } else {
      if (g_pendingClientId.empty()) {
        g_serviceInstanceId.clear();
        g_clientId.clear();
        g_pendingClientId = GenerateClientId();
      }
      id = g_pendingClientId;
    }
  }
  g_lifecycleWake.notify_all();
  return id;
}

void updateCadDocumentState(bool documentReady, const std::string& activeDocumentName,
                            const std::string& activeDocumentPath, std::uint64_t documentEpoch) {
  {
    std::lock_guard<std::mutex> lock(g_lifecycleMutex);
    g_metadata.documentReady = documentReady;
    g_metadata.documentEpoch = documentEpoch;
    g_metadata.activeDocumentName = activeDocumentName;
    g_metadata.activeDocumentPath = activeDocumentPath;
    ++g_lifecycleRevision;
  }
  g_lifecycleWake.notify_all();
}

void stopWebSocketClient() {
  g_bootstrapCancel.store(true);
  g_lifecycleWake.notify_all();
  // Disconnecting first wakes a supervisor blocked on the link, so the join cannot hang.
  VkWebSocket::Disconnect();
  if (g_bootstrapThread.joinable() && g_bootstrapThread.get_id() != std::this_thread::get_id()) {
    g_bootstrapThread.join();
  }
  g_running.store(false);
  VkWebSocket::Disconnect();
}

void stopHttpServerSafe() { stopWebSocketClient(); }

bool isWebSocketRunning() { return g_running.load() && VkWebSocket::IsConnected(); }

void CurrentDocumentState(bool& documentReady, std::uint64_t& documentEpoch) {
  std::lock_guard<std::mutex> lock(g_lifecycleMutex);
  documentReady = g_metadata.documentReady;
  documentEpoch = g_metadata.documentEpoch;
}
