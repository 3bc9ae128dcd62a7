// The page bridge script (bridge/pelvar-bridge.js), compiled in as a generated source.
#pragma once

#include <string>
#include <string_view>

namespace desktop::detail {

// The bridge source: the body of a function of one parameter, PRELUDE.
std::string_view bridge_source();

// The user script for one webview: the bridge wrapped with that webview's constants.
std::string bridge_user_script(std::string_view label, std::string_view key, std::string_view product,
                               std::string_view version);

// The fixed function bodies native code calls in the page, one per delivery kind.
inline constexpr std::string_view kReplyBody = "const r = window.__PELVAR_RECEIVE__; if (r) r.reply(reply);";
inline constexpr std::string_view kEventBody = "const r = window.__PELVAR_RECEIVE__; if (r) r.event(name, payload);";
inline constexpr std::string_view kChannelBody =
    "const r = window.__PELVAR_RECEIVE__; if (r) r.channel(channel, message);";

}  // namespace desktop::detail
