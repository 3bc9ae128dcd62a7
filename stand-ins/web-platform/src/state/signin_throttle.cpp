#include "state/signin_throttle.h"

#include <algorithm>

namespace webplatform {

std::int64_t SignInThrottle::wait_of(std::deque<std::int64_t>& failures, int limit, std::int64_t now) const {
  while (!failures.empty() && now - failures.front() >= limits.window_ms) failures.pop_front();
  const auto count = static_cast<std::int64_t>(failures.size());
  if (count < limit) return 0;
  // Below the limit again once the failure `limit` places from the newest leaves the window.
  const std::int64_t freed_at = failures[static_cast<std::size_t>(count - std::max(limit, 1))] + limits.window_ms;
  return std::max<std::int64_t>(freed_at - now, 1);
}

namespace {

// Looks a key up without adding it, and forgets it once its failures have left the window:
// a map entry for every name or address ever tried would grow without end.
template <typename Wait>
std::int64_t wait_for_key(std::map<std::string, std::deque<std::int64_t>>& failures, const std::string& key, Wait wait) {
  const auto it = failures.find(key);
  if (it == failures.end()) return 0;
  const std::int64_t ms = wait(it->second);
  if (it->second.empty()) failures.erase(it);
  return ms;
}

}  // namespace

std::int64_t SignInThrottle::wait_ms(const std::string& account, const std::string& peer, std::int64_t now) {
  const auto account_wait = wait_for_key(by_account_, account, [&](auto& f) { return wait_of(f, limits.per_account, now); });
  const auto peer_wait = wait_for_key(by_peer_, peer, [&](auto& f) { return wait_of(f, limits.per_address, now); });
  return std::max(account_wait, peer_wait);
}

void SignInThrottle::record_failure(const std::string& account, const std::string& peer, std::int64_t now) {
  by_account_[account].push_back(now);
  by_peer_[peer].push_back(now);
}

}  // namespace webplatform
