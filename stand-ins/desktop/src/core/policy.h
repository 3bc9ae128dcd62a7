// Pure rules of the layer: navigation, opener scope, grants, event names.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "desktop/config.h"

namespace desktop::policy {

enum class Navigation { Allow, Cancel, CancelAndOpen };

// The decision for a navigation or new-window action of a webview.
Navigation navigation(std::string_view url, bool user_gesture);

// True when `url` is one of the app origin's documents.
bool is_app_origin_url(std::string_view url);

// A glob in which "*" matches any run of characters, matched against the whole text.
bool glob_match(std::string_view pattern, std::string_view text);

// Page calls of plugin:opener|open_url: the URL must parse, be at most 8 KiB, hold no
// control characters, not be "file:", and match a scope pattern (scheme lower-cased).
bool opener_scope_allows(const std::vector<std::string>& patterns, std::string_view url);

// "plugin:FAMILY|COMMAND" with lower-case letters and underscores.
bool is_plugin_key(std::string_view key);

// Whether the grant list admits the key for the window label.
bool granted(const std::vector<GrantEntry>& grants, std::string_view key, std::string_view label);

// 1 to 128 characters of letters, digits and "-_/:.".
bool valid_event_name(std::string_view name);
bool reserved_event_name(std::string_view name);

}  // namespace desktop::policy
