/*
 * Walks byte strings as UTF-8 to check, repair or trim them, and turns errno values into text. The
 * three UTF-8 functions share sequence_length as their one rule for what is well formed, so they
 * agree on where a character starts and ends. decode depends on a length that sequence_length has
 * already answered.
 */
#include "mac_cad_install/text.h"

#include <cstdint>
#include <system_error>

namespace mac_cad_install {
namespace {

// Length of the well-formed sequence starting at `i`, or 0 when none starts there.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  // char may be signed, so bytes are compared as unsigned.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // The second byte has a narrower range after some lead bytes: E0 80 to E0 9F would be
    // overlong, and ED A0 to ED BF would encode surrogates.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    // Likewise F0 80 to F0 8F would be overlong, and F4 90 and above would pass U+10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return n;
}

// Checks nothing itself, so n must come from sequence_length for the same i. E3 80 80 gives (3 <<
// 12) | 0 | 0 = 0x3000.
std::uint32_t decode(std::string_view s, std::size_t i, std::size_t n) {
  const auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[k])); };
  switch (n) {
    case 1: return b(i);
    case 2: return ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F);
    case 3: return ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    default:
      return ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  }
}

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Position after the last code point, walking back over continuation bytes.
std::size_t previous_start(std::string_view s, std::size_t end) {
  // Needs end > 0, otherwise the subtraction wraps around.
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

std::optional<std::string> utf8_error(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = sequence_length(bytes, i);
    if (n == 0) {
      if (static_cast<unsigned char>(bytes[i]) >= 0x80 && i + 1 >= bytes.size()) {
        return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      }
      return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
    }
    i += n;
  }
  return std::nullopt;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = sequence_length(bytes, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Moving on by one byte re-examines the rest, so E3 80 followed by "A" gives two replacement
      // characters and then "A".
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = sequence_length(text, begin);
    if (n == 0 || !is_white_space(decode(text, begin, n))) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previous_start(text, end);
    const std::size_t n = sequence_length(text, start);
    // The length test catches stray continuation bytes: for 20 80 the walk back lands on the
    // space, whose length 1 does not reach the end, so trimming stops.
    if (n == 0 || start + n != end || !is_white_space(decode(text, start, n))) break;
    end = start;
  }
  // The answer is a view into text, valid only as long as the caller's bytes are.
  return text.substr(begin, end - begin);
}

std::string system_text(int errno_value) { return std::generic_category().message(errno_value); }

}  // namespace mac_cad_install
