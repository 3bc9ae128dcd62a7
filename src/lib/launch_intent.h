// Launch intents: which screen the front end should show, and why. The pure rules that
// turn a command line or a launch link into launch fields live here; publishing and
// presenting them is launch_state.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/url.h"

namespace shell {

inline constexpr std::string_view kSourceStartup = "startup";
inline constexpr std::string_view kSourceSecondInstance = "second-instance";
inline constexpr std::string_view kSourceDeepLink = "deep-link";
inline constexpr std::string_view kSourceDock = "dock";
inline constexpr std::string_view kSourceTray = "tray";

// What a command line or a link asks for, before it gets a revision.
struct LaunchFields {
  std::optional<std::string> client_id;
  std::optional<std::string> client_name;
  std::optional<std::string> route;
  std::string source;
  bool operator==(const LaunchFields&) const = default;
};

struct ShellLaunchIntent {
  std::uint64_t revision = 0;
  std::string target = "home";
  std::optional<std::string> client_id;
  std::optional<std::string> client_name;
  std::optional<std::string> route;
  std::string source = std::string(kSourceStartup);
  bool operator==(const ShellLaunchIntent&) const = default;
};

// The six keys in their fixed order; absent values are null, never omitted.
nlohmann::ordered_json to_json(const ShellLaunchIntent& intent);

// The route when it is one of the four pages the front end knows, else none.
std::optional<std::string> normalize_route(const std::optional<std::string>& route);

// vaskor-pelvar://cad/open?clientId=..&clientName=..&route=.. (first value of each key).
std::optional<LaunchFields> intent_from_url(const ParsedUrl& url, std::string_view source);

// "--client-id X [--client-name N] [--route R]" anywhere in the list, else the first
// argument that is a launch link. The list includes the program path.
std::optional<LaunchFields> intent_from_args(const std::vector<std::string>& args,
                                             std::string_view source);

}  // namespace shell
