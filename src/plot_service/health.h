// The Plot service's lifecycle endpoints: health probes and the shutdown request.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>

#include "desktop/result.h"
#include "plot_service/descriptor.h"

namespace plot_service {

inline constexpr std::chrono::milliseconds kHealthTimeout{2000};
inline constexpr std::chrono::milliseconds kShutdownTimeout{3000};
// A health reply is a small object; anything on the port may answer, so no more is read.
inline constexpr std::size_t kHealthReplyLimit = 64 * 1024;

// GET /api/lifecycle/health on 127.0.0.1:port; the reply must be a Plot service's.
desktop::Result<nlohmann::ordered_json> health_at_port(std::uint16_t port);

// health_at_port for the descriptor's port, and the reply must describe that instance.
desktop::Result<nlohmann::ordered_json> health(const PlotRuntimeDescriptor&);

// True when the reply's pid and instanceId are the descriptor's.
bool reply_names_instance(const nlohmann::ordered_json& reply, const PlotRuntimeDescriptor&);

// POST /api/lifecycle/shutdown with the descriptor's token, sent only to its origin.
desktop::Status request_shutdown(const PlotRuntimeDescriptor&);

}  // namespace plot_service
