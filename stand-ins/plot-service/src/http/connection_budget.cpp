/*
 * Turns the process's soft descriptor limit into a number of HTTP connections.
 */
#include "http/connection_budget.h"

#include "http/policy.h"

#include <sys/resource.h>

#include <algorithm>

namespace plot::http {

int connection_cap(std::size_t hub_connections) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMaxConnections;
  const long long left = static_cast<long long>(limit.rlim_cur) - kDescriptorReserve - static_cast<long long>(hub_connections);
  // A limit of 256 with 10 hub connections leaves 256 - 24 - 10 = 222; a negative remainder
  // becomes 1.
  return static_cast<int>(std::clamp<long long>(left, 1, kMaxConnections));
}

}  // namespace plot::http
