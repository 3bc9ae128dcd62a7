// Small text helpers shared by the core.
#pragma once

#include <string>
#include <string_view>

namespace desktop::text {

std::string ascii_lower(std::string_view s);
// Decodes %XX sequences once; malformed sequences stay as they are.
std::string percent_decode(std::string_view s);
// Replaces invalid UTF-8 with U+FFFD.
std::string sanitize_utf8(std::string_view s);

}  // namespace desktop::text
