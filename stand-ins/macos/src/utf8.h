// UTF-8 checks shared by the plist reader and the running-applications facility.
#pragma once

#include <string>
#include <string_view>

namespace macos::detail {

bool valid_utf8(std::string_view text);

// Each byte that does not start a well-formed sequence becomes U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

}  // namespace macos::detail
