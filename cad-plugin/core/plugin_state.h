// Everything the loaded plug-in keeps between calls, in one object: made when the CAD
// program loads the module and torn down when it unloads it, after the supervisor thread
// and the hub link are stopped, so a reload starts clean and nothing outlives the module.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hub_records.h"
#include "readiness.h"
#include "running_task.h"

namespace vkplugin {

// The task queue. Receive thread: the pending queue (under its leaf mutex) and the flags;
// main thread: the running task.
struct QueueState {
  std::deque<CommandTask> pending;
  std::mutex pendingMutex;  // a leaf lock: guards the pending queue only
  std::atomic<bool> busy{false};
  // The task taken last; once it has finished it only waits to be replaced.
  std::optional<RunningTask> running;
  // A hand-off's serial and deadline, for the supervisor's watchdog (any thread).
  std::atomic<std::uint64_t> handOffSerial{0};
  std::atomic<std::uint64_t> handOffDeadlineMs{0};
  std::atomic<bool> handOffExpiryPosted{false};
  // The runner post failed (or there was no document manager): the supervisor posts again.
  std::atomic<bool> runnerPostFailed{false};
  // From unload on no task runs.
  std::atomic<bool> closed{false};
};

// Document readiness and its reactors. Main thread.
struct ReadinessState {
  VkCadDocumentReadiness readiness;
  VkCadDocumentReactor documentReactor;
  VkCadReadinessEditorReactor editorReactor;
  VkCadInputContextReactor inputContextReactor;
  std::set<AcApDocument*> creating;
  std::set<AcApDocument*> closing;
  std::set<AcApDocument*> watched;
  bool monitoring = false;
  bool probeScheduled = false;
};

// This client's identity and metadata and the supervisor thread. The mutex guards the
// metadata, the revision and the identity; it is never held while discovering, connecting
// or sending.
struct SupervisorState {
  std::mutex lifecycleMutex;
  CadClientMetadata metadata;
  std::uint64_t revision = 0;
  // Sends of the drawing state, from the supervisor and before task results, one at a time,
  // and the revision the service was last sent.
  std::mutex stateSendMutex;
  std::uint64_t sentRevision = 0;
  std::string serviceInstanceId;
  std::string clientId;
  std::string pendingClientId;
  std::condition_variable wake;
  std::thread thread;
  std::atomic<bool> cancel{false};
  std::atomic<bool> running{false};
};

struct PluginState {
  QueueState queue;
  ReadinessState readiness;
  SupervisorState supervisor;
  // A shell command that waits for its drawing to become ready, and that drawing's epoch.
  std::string pendingWorkspaceRoute;
  std::uint64_t pendingWorkspaceEpoch = 0;
  // The drawings openDwg opened itself, by normalised path: the only ones closeDwg closes.
  std::vector<std::string> openedByTasks;
};

// The loaded plug-in's state; only called between CreateState and DestroyState.
PluginState& State();
bool HasState();
void CreateState();
void DestroyState();

}  // namespace vkplugin
