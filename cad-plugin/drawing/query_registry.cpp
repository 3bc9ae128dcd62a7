// The registry of layout queries: the receive thread registers each query when its request
// arrives and records cancellations, also those that arrive before their query; the main
// thread asks while it reads whether it may go on. A cancellation for an unknown id is
// remembered for five minutes, at most 1,024 of them.
#include <map>
#include <mutex>

#include "drawing_services.h"
#include "platform.h"

namespace VkDrawingLayouts {

namespace {

constexpr std::uint64_t kRememberMs = 5 * 60 * 1000;
constexpr std::size_t kMaxRemembered = 1024;
constexpr std::size_t kMaxIdBytes = 256;

struct QueryCancellation {
  bool cancelled = false;
  std::uint64_t connectionGeneration = 0;
};

std::mutex CancellationMutex;
std::map<std::string, QueryCancellation> ActiveQueries;
std::map<std::string, std::uint64_t> Cancellations;  // id -> steady time of the cancel

bool Fresh(std::uint64_t at, std::uint64_t now) { return now >= at ? now - at <= kRememberMs : true; }

}  // namespace

void RegisterQuery(const std::string& reqId, std::uint64_t connectionGeneration) {
  const std::uint64_t now = vkplatform::SteadyMs();
  std::lock_guard<std::mutex> lock(CancellationMutex);
  const auto early = Cancellations.find(reqId);
  const bool preCancelled = early != Cancellations.end() && Fresh(early->second, now);
  ActiveQueries.try_emplace(reqId, QueryCancellation{preCancelled, connectionGeneration});
  Cancellations.erase(reqId);
}

void Cancel(const std::string& reqId) {
  if (reqId.empty() || reqId.size() > kMaxIdBytes) return;
  const std::uint64_t now = vkplatform::SteadyMs();
  std::lock_guard<std::mutex> lock(CancellationMutex);
  if (const auto active = ActiveQueries.find(reqId); active != ActiveQueries.end()) {
    active->second.cancelled = true;
    return;
  }
  std::erase_if(Cancellations, [now](const auto& entry) { return !Fresh(entry.second, now); });
  Cancellations[reqId] = now;
  if (Cancellations.size() > kMaxRemembered) {
    auto oldest = Cancellations.begin();
    for (auto it = Cancellations.begin(); it != Cancellations.end(); ++it) {
      if (it->second < oldest->second) oldest = it;
    }
    Cancellations.erase(oldest);
  }
}

bool IsCancelled(const std::string& reqId) {
  const std::uint64_t now = vkplatform::SteadyMs();
  std::lock_guard<std::mutex> lock(CancellationMutex);
  if (const auto active = ActiveQueries.find(reqId); active != ActiveQueries.end()) return active->second.cancelled;
  const auto early = Cancellations.find(reqId);
  return early != Cancellations.end() && Fresh(early->second, now);
}

bool IsCurrentConnection(const std::string& reqId, std::uint64_t connectionGeneration) {
  std::lock_guard<std::mutex> lock(CancellationMutex);
  const auto active = ActiveQueries.find(reqId);
  return active != ActiveQueries.end() && active->second.connectionGeneration == connectionGeneration;
}

void FinishQuery(const std::string& reqId) {
  std::lock_guard<std::mutex> lock(CancellationMutex);
  ActiveQueries.erase(reqId);
  Cancellations.erase(reqId);
}

std::size_t RememberedCancellations() {
  std::lock_guard<std::mutex> lock(CancellationMutex);
  return Cancellations.size();
}

}  // namespace VkDrawingLayouts
