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

std::int64_t SignInThrottle::wait_ms(const std::string& account, const std::string& peer, std::int64_t now) {
  return std::max(wait_of(by_account_[account], limits.per_account, now), wait_of(by_peer_[peer], limits.per_address, now));
}

void SignInThrottle::record_failure(const std::string& account, const std::string& peer, std::int64_t now) {
  by_account_[account].push_back(now);
  by_peer_[peer].push_back(now);
}

}  // namespace webplatform
