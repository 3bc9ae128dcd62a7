/*
 * Holds the low-level text, time, randomness and encoding helpers. They share no state, so each
 * can be called on its own and in any order. The JSON functions build on the UTF-8 ones:
 * parse_json checks the encoding first, then scans the nesting without recursion, and only then
 * runs the parser. sanitize_utf8 likewise leans on is_valid_utf8, both for the whole text and for
 * each candidate sequence.
 */
#include "util.h"

#include <boost/url/pct_string_view.hpp>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <ctime>
#include <stdexcept>

namespace plot {

std::string iso8601_utc(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  long millis = static_cast<long>(ms % 1000);
  // Division truncates toward zero, so times before 1970 leave a negative remainder. For -1 ms,
  // secs 0 and millis -1 become -1 and 999, which prints as 1969-12-31T23:59:59.999Z.
  if (millis < 0) {
    millis += 1000;
    secs -= 1;
  }
  std::tm tm{};
  // gmtime_r fills the caller's own struct, where gmtime would share a static one between threads.
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return buf;
}

std::string iso8601_utc_now() { return iso8601_utc(std::chrono::system_clock::now()); }

std::string random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  // RAND_bytes returns 1 only on success; anything else throws, so the zero-filled buffer is never
  // handed out as random text.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("random source failed");
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char c : raw) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads a.size() bytes from both sides, so the sizes have to match before it is
  // called.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const auto n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    std::uint32_t cp;
    // The high bits of the first byte give the sequence length, and the mask keeps its payload
    // bits. A stray continuation byte matches no branch and is refused.
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the Unicode range. C0 80 decodes to 0,
    // which needs no two bytes; ED A0 80 decodes to D800, a surrogate.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

std::string sanitize_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (len > 0 && i + len <= s.size() && is_valid_utf8(s.substr(i, len))) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      // Writes one U+FFFD and moves on by a single byte, so a good character right after a broken
      // start is kept: E2 82 41 becomes two U+FFFD and then "A".
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

bool has_control_chars(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// i must be inside s. C1 controls are U+0080 to U+009F, in UTF-8 the pairs C2 80 to C2 9F, which
// has_control_chars does not report.
std::size_t control_length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x20 || c == 0x7F) return 1;
  if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
      static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
    return 2;
  }
  return 0;
}

// The replace handler matters because the default one throws on invalid UTF-8.
std::string dump_json(const ojson& j) { return j.dump(-1, ' ', false, ojson::error_handler_t::replace); }

// Counts opening brackets outside strings and does not check that they pair up; that is left to
// the parser.
bool json_nesting_exceeds(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so \" does not end the string and brackets after it are not
      // counted.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

std::optional<ojson> parse_json(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  // The parser recurses per level: a deep body would exhaust the stack and the memory.
  if (json_nesting_exceeds(text, kMaxJsonDepth)) return std::nullopt;
  // With exceptions off, a syntax error or empty text comes back as a discarded value.
  auto j = ojson::parse(text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::optional<std::string> percent_decode(std::string_view s) {
  auto pv = boost::urls::make_pct_string_view(s);
  if (!pv) return std::nullopt;
  return pv->decode();
}

std::string percent_encode_all(std::string_view s) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // These characters stay as they are; other bytes are encoded singly, so a space becomes %20
    // and "é" becomes %C3%A9.
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

bool is_safe_name(std::string_view s, std::string_view extra) {
  if (s.empty() || s.size() > 128) return false;
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    extra.find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

std::string trim_ascii(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  // e is the index of the last kept character, hence the + 1.
  return std::string(s.substr(b, e - b + 1));
}

bool ends_with_pdf(std::string_view name) {
  if (name.size() < 4) return false;
  auto t = name.substr(name.size() - 4);
  // Setting bit 0x20 lowers an ASCII letter: 'P' is 0x50 and becomes 0x70, 'p'. The dot is
  // compared as it stands.
  return t[0] == '.' && (t[1] | 0x20) == 'p' && (t[2] | 0x20) == 'd' && (t[3] | 0x20) == 'f';
}

}  // namespace plot
