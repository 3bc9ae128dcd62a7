// How many HTTP connections the service serves at once, from the descriptors it may open.
#pragma once

#include <cstddef>

namespace plot::http {

// Descriptors kept for everything but HTTP connections: the database and its journal, logs,
// the listening socket, the event loop, and the files a merge or a publish run opens.
inline constexpr int kDescriptorReserve = 24;

// At most kMaxConnections, and never more than the process's soft descriptor limit (read
// now, since it can be lowered while the service runs) leaves after the reserve and the hub
// connections. At least 1.
int connection_cap(std::size_t hub_connections);

}  // namespace plot::http
