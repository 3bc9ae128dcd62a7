// Text helpers for tool output and JSON records: UTF-8 checks, lossy conversion and
// trimming of Unicode white space.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mac_cad_install {

// None when `bytes` is valid UTF-8, else a description of the first bad sequence
// ("invalid utf-8 sequence of 1 bytes from index 3").
std::optional<std::string> utf8_error(std::string_view bytes);

// Every byte that does not start a well-formed sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Drops Unicode white space (White_Space property) at both ends of valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

// The system's text for an errno value ("No such file or directory").
std::string system_text(int errno_value);

}  // namespace mac_cad_install
