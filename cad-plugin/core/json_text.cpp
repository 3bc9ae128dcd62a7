/*
 * Escapes and unescapes JSON string text and picks single values out of a text without building a
 * tree. The keyed readers go through AfterKey, and all but JsonQuotedSpan then through AfterColon,
 * to a byte index behind the key; from there each applies its own rule for where the value starts
 * and ends. The floating-point readers share NumberText and ParseNumber and differ in what they do
 * with blank or unparsable text. ExtractJsonString takes no key and walks a text by a position the
 * caller keeps.
 */
#include "json_text.h"

#include "text_convert.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <stdexcept>

namespace vkplugin {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The quotes keep key `a` from matching inside "ab". The key is not escaped, so it has to be given
// as it is spelled in the text.
std::string Needle(std::string_view key) {
  std::string needle;
  needle.reserve(key.size() + 2);
  needle.push_back('"');
  needle.append(key);
  needle.push_back('"');
  return needle;
}

// The index of the quote that closes the string opened at `open`: the first one no backslash
// escapes, or the text's size when the string runs to the end.
std::size_t ClosingQuote(std::string_view text, std::size_t open) {
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') ++i;
    else if (text[i] == '"') return i;
  }
  // Not `i`, which a trailing backslash can push to one past the size.
  return text.size();
}

// Position of the first byte behind the key's needle, if the key occurs.
std::optional<std::size_t> AfterKey(std::string_view json, std::string_view key) {
  const std::string needle = Needle(key);
  // A string value equal to the key matches as well. In {"name":"mode","mode":"x"} key mode hits
  // the value of name, and AfterColon still reaches x because the next colon is the one behind the
  // real key.
  const std::size_t at = json.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  return at + needle.size();
}

// Position of the first byte behind the colon that follows the key.
std::optional<std::size_t> AfterColon(std::string_view json, std::string_view key) {
  const auto after = AfterKey(json, key);
  if (!after) return std::nullopt;
  const std::size_t colon = json.find(':', *after);
  if (colon == std::string_view::npos) return std::nullopt;
  return colon + 1;
}

// The value text of a number reader: up to a comma, closing brace, LF or CR.
std::string_view NumberText(std::string_view json, std::size_t from) {
  // Without a terminator the value runs to the end of the text. A closing bracket does not stop
  // it, but ParseNumber ignores such a tail: `5]` reads as 5.
  const std::size_t end = json.find_first_of(",}\n\r", from);
  return json.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

std::optional<unsigned> ReadHex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (!IsHex(text[at + i])) return std::nullopt;
    value = value * 16 + HexValue(text[at + i]);
  }
  return value;
}

// String-to-double in the POSIX locale, whatever the process locale is; throws like
// std::stod.
double ParseNumber(std::string_view text) {
  static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  // strtod_l needs a terminating NUL, which a string_view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  // strtod_l leaves errno alone on success, so an old ERANGE would otherwise reject a good number.
  errno = 0;
  const double value = strtod_l(copy.c_str(), &end, c_locale);
  if (end == copy.c_str()) throw std::invalid_argument("stod");
  if (errno == ERANGE) throw std::out_of_range("stod");
  return value;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::string EscapeJsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char ch : text) {
    // Unsigned, since a UTF-8 byte such as 0xE5 may be negative as char and would then count as a
    // control byte below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  return out;
}

std::string UnescapeJsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '\\' || i + 1 >= text.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    const char e = text[i + 1];
    switch (e) {
      case '"': case '/': case '\\': out.push_back(e); i += 2; continue;
      case 'b': out.push_back('\b'); i += 2; continue;
      case 'f': out.push_back('\f'); i += 2; continue;
      case 'n': out.push_back('\n'); i += 2; continue;
      case 'r': out.push_back('\r'); i += 2; continue;
      case 't': out.push_back('\t'); i += 2; continue;
      case 'u': {
        const auto high = ReadHex4(text, i + 2);
        if (!high) {
          out += "\\u";
          i += 2;
          continue;
        }
        unsigned cp = *high;
        std::size_t used = 6;
        // The length test covers both the two index reads and the four digits at i + 8. D83D with
        // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and all 12 bytes are used up.
        // Without a valid low half the first escape is encoded alone and the second is read on the
        // next round.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 12 <= text.size() && text[i + 6] == '\\' &&
            text[i + 7] == 'u') {
          const auto low = ReadHex4(text, i + 8);
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
            used = 12;
          }
        }
        AppendUtf8(out, cp);
        i += used;
        continue;
      }
      default:
        out.push_back(c);
        out.push_back(e);
        i += 2;
    }
  }
  return out;
}

std::string UnescapeSimple(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char e = text[++i];
      out.push_back(e == 'n' ? '\n' : e == 'r' ? '\r' : e);
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string ExtractJsonString(std::string_view text, std::size_t& position) {
  const std::size_t open = text.find('"', position);
  if (open == std::string_view::npos) {
    position = text.size();
    return {};
  }
  // Every JSON escape in the raw string is decoded, \u forms included, so an id or a name
  // comes out as the peer wrote it.
  const std::size_t i = ClosingQuote(text, open);
  const std::string_view raw = text.substr(open + 1, i - open - 1);
  // Behind the closing quote, so the next call does not take it for an opening one. An
  // unterminated string yields its remainder and ends the walk.
  position = i < text.size() ? i + 1 : text.size();
  return UnescapeJsonString(raw);
}

std::string StripOneQuotePair(std::string text) {
  if (!text.empty() && text.front() == '"') text.erase(0, 1);
  // Tested anew, because a text of one lone quote is already empty after the first step.
  if (!text.empty() && text.back() == '"') text.pop_back();
  return text;
}

std::string JsonStringValue(std::string_view json, std::string_view key) {
  const auto from = AfterColon(json, key);
  if (!from) return {};
  const std::size_t open = json.find('"', *from);
  if (open == std::string_view::npos) return {};
  const std::size_t close = ClosingQuote(json, open);
  // An unterminated string counts as absent here, whereas ExtractJsonString returns what there is
  // of it.
  if (close == json.size()) return {};
  return UnescapeJsonString(json.substr(open + 1, close - open - 1));
}

// Returns the object's source text, escapes untouched, by counting braces outside strings. The
// first brace behind the colon is taken even when it belongs to a later key: `s` in {"s":1,"t":{}}
// gives {}.
std::string JsonObjectValue(std::string_view json, std::string_view key) {
  const auto from = AfterColon(json, key);
  if (!from) return {};
  const std::size_t open = json.find('{', *from);
  if (open == std::string_view::npos) return {};
  int depth = 0;
  for (std::size_t i = open; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '"') {
      // Lands on the closing quote, which the loop then steps past; an unterminated string ends
      // the loop.
      i = ClosingQuote(json, i);
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) return std::string(json.substr(open, i - open + 1));
    }
  }
  return {};
}

double JsonNumberValue(std::string_view json, std::string_view key, double fallback) {
  const auto from = AfterColon(json, key);
  if (!from) return fallback;
  try {
    return ParseNumber(NumberText(json, *from));
  } catch (const std::exception&) {
    return fallback;
  }
}

bool JsonBoolValue(std::string_view json, std::string_view key, bool fallback) {
  const auto from = AfterColon(json, key);
  if (!from) return fallback;
  std::size_t i = *from;
  while (i < json.size() && IsBlank(json[i])) ++i;
  const std::string_view rest = json.substr(i);
  if (rest.substr(0, 4) == "true") return true;
  if (rest.substr(0, 5) == "false") return false;
  return fallback;
}

void JsonQuotedSpan(std::string_view payload, std::string_view key, std::string& field) {
  const auto after = AfterKey(payload, key);
  if (!after) return;
  // From the second byte behind the needle: the colon's place is skipped, not searched.
  const std::size_t start = *after + 1;
  if (start > payload.size()) return;
  const std::size_t open = payload.find('"', start);
  if (open == std::string_view::npos) return;
  const std::size_t close = payload.find('"', open + 1);
  if (close == std::string_view::npos) return;
  field = std::string(payload.substr(open + 1, close - open - 1));
}

// Spaces alone leave the field unchanged. ParseNumber throws before the assignment, so a bad value
// leaves it unchanged as well.
void JsonTrimmedNumber(std::string_view payload, std::string_view key, double& field) {
  const auto from = AfterColon(payload, key);
  if (!from) return;
  std::string_view value = NumberText(payload, *from);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (value.empty()) return;
  field = ParseNumber(value);
}

// Changes the field only when the value itself is a closed string; null, a number or an
// unterminated string is passed over, with no search into later fields.
void JsonNullableString(std::string_view payload, std::string_view key, std::string& field) {
  const auto from = AfterColon(payload, key);
  if (!from) return;
  std::size_t i = *from;
  while (i < payload.size() && IsBlank(payload[i])) ++i;
  if (i >= payload.size()) return;
  if (payload.substr(i, 4) == "null" || payload[i] != '"') return;
  for (std::size_t j = i + 1; j < payload.size(); ++j) {
    if (payload[j] == '"' && payload[j - 1] != '\\') {
      field = UnescapeSimple(payload.substr(i + 1, j - i - 1));
      return;
    }
  }
}

// Keeps leading spaces, which the conversion skips anyway; the difference from JsonTrimmedNumber
// is a value of spaces only, which throws here.
void JsonLooseNumber(std::string_view payload, std::string_view key, double& field) {
  const auto from = AfterColon(payload, key);
  if (!from) return;
  const std::string_view value = NumberText(payload, *from);
  if (value.empty()) return;
  field = ParseNumber(value);
}

// The search for digits does not stop at the value's end: `pid` in {"pid":"none","port":5} gives
// 5.
std::optional<std::int64_t> ScanIntegerField(std::string_view text, std::string_view key) {
  const auto from = AfterColon(text, key);
  if (!from) return std::nullopt;
  std::size_t i = *from;
  while (i < text.size() && !(text[i] >= '0' && text[i] <= '9')) ++i;
  if (i >= text.size()) return std::nullopt;
  std::int64_t value = 0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // Checks before multiplying, as signed overflow is undefined. With 922337203685477580 read so
    // far a final 7 is still accepted and gives the maximum, while an 8 lowers the limit to
    // 922337203685477579 and gives nullopt.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string ScanStringField(std::string_view text, std::string_view key) {
  const auto from = AfterColon(text, key);
  if (!from) return {};
  const std::size_t open = text.find('"', *from);
  if (open == std::string_view::npos) return {};
  const std::size_t close = text.find('"', open + 1);
  if (close == std::string_view::npos) return {};
  return std::string(text.substr(open + 1, close - open - 1));
}

}  // namespace vkplugin
