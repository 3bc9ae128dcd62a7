// Fixed names and values of the layer.
#pragma once

#include <cstddef>
#include <string_view>

namespace desktop {

// Names and limits that the layer's parts must agree on. Combined values are written out in full:
// kAppOrigin repeats the scheme and host, and kDeepLinkEvent repeats its prefix, so changing one
// part means changing both.
inline constexpr std::string_view kAppScheme = "pelvar-app";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "pelvar-app://localhost";
inline constexpr std::string_view kMessageHandlerName = "pelvar";
inline constexpr int kBridgeProtocolVersion = 1;
// The largest 32-bit signed value, 2^31 - 1, reserved to mark an exit as a restart.
inline constexpr int kRestartExitCode = 2147483647;
inline constexpr std::string_view kDragRegionAttribute = "data-pelvar-drag-region";
inline constexpr std::string_view kFrameworkEventPrefix = "pelvar://";
inline constexpr std::string_view kDeepLinkEventPrefix = "deep-link://";
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";
inline constexpr std::string_view kFrameworkVersion = "1.0.0";
inline constexpr std::string_view kDiagnosticPrefix = "[desktop] ";
// 32 MiB, or 33,554,432 bytes.
inline constexpr std::size_t kBridgeMessageLimit = 32u * 1024u * 1024u;

}  // namespace desktop
