// The registry of layout queries: the receive thread registers each query when its request
// arrives and records cancellations, also those that arrive before their query; the main
// thread asks while it reads whether it may go on. A cancellation for an unknown id is
// remembered for five minutes, at most 1,024 of them.
#include <map>
#include <mutex>

#include "drawing_services.h"
#include "platform.h"

namespace vkplugin {

namespace VkDrawingLayouts {

namespace {

constexpr std::uint64_t kRememberMs = 5 * 60 * 1000;
constexpr std::size_t kMaxRemembered = 1024;
constexpr std::size_t kMaxIdBytes = 256;

struct QueryCancellation {
  bool cancelled = false;
  std::uint64_t connectionGeneration = 0;
};

// Registered on the receive thread, read and finished on the main thread: a leaf lock.
struct Registry {
  std::mutex mutex;
  std::map<std::string, QueryCancellation> active;
  std::map<std::string, std::uint64_t> cancellations;  // id -> steady time of the cancel
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

bool Fresh(std::uint64_t at, std::uint64_t now) { return now >= at ? now - at <= kRememberMs : true; }

}  // namespace

void RegisterQuery(const std::string& reqId, std::uint64_t connectionGeneration) {
  const std::uint64_t now = vkplatform::SteadyMs();
  std::lock_guard<std::mutex> lock(TheRegistry().mutex);
  const auto early = TheRegistry().cancellations.find(reqId);
  const bool preCancelled = early != TheRegistry().cancellations.end() && Fresh(early->second, now);
  TheRegistry().active.try_emplace(reqId, QueryCancellation{preCancelled, connectionGeneration});
  TheRegistry().cancellations.erase(reqId);
}

void Cancel(const std::string& reqId) {
  if (reqId.empty() || reqId.size() > kMaxIdBytes) return;
  const std::uint64_t now = vkplatform::SteadyMs();
  std::lock_guard<std::mutex> lock(TheRegistry().mutex);
  if (const auto active = TheRegistry().active.find(reqId); active != TheRegistry().active.end()) {
    active->second.cancelled = true;
    return;
  }
  std::erase_if(TheRegistry().cancellations, [now](const auto& entry) { return !Fresh(entry.second, now); });
  TheRegistry().cancellations[reqId] = now;
  if (TheRegistry().cancellations.size() > kMaxRemembered) {
    auto oldest = TheRegistry().cancellations.begin();
    for (auto it = TheRegistry().cancellations.begin(); it != TheRegistry().cancellations.end(); ++it) {
      if (it->second < oldest->second) oldest = it;
    }
    TheRegistry().cancellations.erase(oldest);
  }
}

bool IsCancelled(const std::string& reqId) {
  const std::uint64_t now = vkplatform::SteadyMs();
  std::lock_guard<std::mutex> lock(TheRegistry().mutex);
  if (const auto active = TheRegistry().active.find(reqId); active != TheRegistry().active.end()) return active->second.cancelled;
  const auto early = TheRegistry().cancellations.find(reqId);
  return early != TheRegistry().cancellations.end() && Fresh(early->second, now);
}

bool IsCurrentConnection(const std::string& reqId, std::uint64_t connectionGeneration) {
  std::lock_guard<std::mutex> lock(TheRegistry().mutex);
  const auto active = TheRegistry().active.find(reqId);
  return active != TheRegistry().active.end() && active->second.connectionGeneration == connectionGeneration;
}

void FinishQuery(const std::string& reqId) {
  std::lock_guard<std::mutex> lock(TheRegistry().mutex);
  TheRegistry().active.erase(reqId);
  TheRegistry().cancellations.erase(reqId);
}

std::size_t RememberedCancellations() {
  std::lock_guard<std::mutex> lock(TheRegistry().mutex);
  return TheRegistry().cancellations.size();
}

}  // namespace VkDrawingLayouts

}  // namespace vkplugin
