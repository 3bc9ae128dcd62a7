// VkWebSocket: the plug-in's one network link, a WebSocket client (plain ws, loopback) to the
// Plot service's /cadHub carrying SignalR JSON hub records. One link per process, held in
// global state. Standard C++ and BSD sockets only.
//
// Threads: the supervisor connects, disconnects, ticks and sends state; the receive thread
// answers pings and hands each ExecuteCommand to the handler; AutoCAD's main thread sends
// queued results and disconnects at unload. Every frame is written under the send lock,
// which is the innermost lock; no write raises SIGPIPE and every write has a time-out.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace vkplugin {

namespace VkWebSocket {

// (request id, action, params) → immediate result text, or "__QUEUED__" when the request
// is answered later (or was answered already).
using Handler = std::function<std::string(const std::string&, const std::string&, const std::string&)>;

inline constexpr const char* kQueuedMarker = "__QUEUED__";

// Connects, upgrades and performs the hub handshake, then starts the receive thread. True at
// once when already connected. Every step is bounded by a time-out.
bool Connect(const std::string& url, Handler handler);
// Sends one record (the text plus 0x1E) as one text frame.
bool Send(std::string_view text);
// Keep-alive: a ping record when 10 s have passed since the connect or the last ping.
void Tick();
// Ends the link and joins the receive thread. Never call it from the receive thread.
void Disconnect();
bool IsConnected();
std::uint64_t ConnectionGeneration();

// The immediate CadResult record for a request answered by the receive loop.
std::string BuildImmediateResult(std::string_view reqId, std::string_view text);

// Handles one hub record the way the receive loop does: an ExecuteCommand invocation is
// passed to the handler and answered unless the handler queued it. Exposed for tests.
void HandleRecord(std::string_view record);

}  // namespace VkWebSocket

}  // namespace vkplugin
