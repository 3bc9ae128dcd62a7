// Finding the Plot service on the loopback interface: the health probe, the runtime file,
// and the rule that ties them together. Standard C++ and BSD sockets only; no global state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vkplugin {

// A discovered service instance.
struct RuntimeInfo {
  std::int32_t port = 0;
  std::int64_t pid = 0;
  std::string instanceId;
  // The runtime file's connection token (its shutdown token when it has none): the service
  // serves /cadHub only to callers that carry it. Never known from health alone.
  std::string accessToken;
};

inline constexpr int kPreferredPlotPort = 8165;

// Checks a health reply (headers and body) for the probed port: " 200 ", pid > 0, the same
// port, protocolVersion 1 and a non-empty instanceId.
std::optional<RuntimeInfo> ParseHealthReply(std::string_view reply, int probed_port);
// Checks the runtime file's text: schemaVersion 1, protocolVersion 1, port 1..65535, pid >= 1
// and a non-empty instanceId; takes its connection token.
std::optional<RuntimeInfo> ParseRuntimeFile(std::string_view text);

// "VaskorPelvar/runtime.json" in the Application Support folder; none when that folder
// cannot be named (HOME unset).
// TryReadRuntime reads it only as a plain file of this user (a link or another owner's file
// is refused), checked on the open descriptor.
std::optional<std::string> RuntimeFilePath();

// GET /api/lifecycle/health on 127.0.0.1:port. Each send and receive gives up after 1 s, the
// whole probe after 3 s, and a reply longer than 64 KiB is refused.
bool TryReadRuntimeAtPort(int port, RuntimeInfo& runtime);
bool TryReadRuntime(RuntimeInfo& runtime);
// The runtime's port answers health with the same pid and instanceId.
bool VerifyRuntimeHealth(const RuntimeInfo& runtime);
// The preferred port is trusted only when the runtime file names that port and the instance
// (pid and instance id) that answers there; otherwise the runtime file's own port is tried
// and verified.
bool TryDiscoverRuntime(RuntimeInfo& runtime);

}  // namespace vkplugin
