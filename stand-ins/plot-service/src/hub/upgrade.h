// The WebSocket opening handshake of both hubs, answered by hand: a library's 101 reply
// names its maker in a Server header, and the service sends none on any reply.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plot::hub {

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key (RFC 6455 section 4.2.2); nullopt
// when the key is not the base64 text of 16 bytes.
std::optional<std::string> websocket_accept(std::string_view key);

// The whole 101 reply: status line, Upgrade, Connection and Sec-WebSocket-Accept only.
std::string switching_protocols_reply(std::string_view accept);

}  // namespace plot::hub
