/*
 * Turns a link's text into ParsedUrl parts in stages: url_standard_text rewrites it into
 * characters a strict parser takes, Boost.URL splits it, and parse_absolute_url copies the parts
 * out, resolves dot segments and decodes the query. Form decoding ends in sanitize_utf8, so query
 * keys and values are valid UTF-8 whatever their escapes held. Host and path stay percent-encoded.
 * No state is kept between calls.
 */
#include "lib/url.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <algorithm>
#include <cctype>

namespace shell {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a space; a "%" not followed by two hex digits stays as written.
std::string form_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 &&
               hex_value(in[i + 2]) >= 0) {
      // "%2B" gives 2 * 16 + 11 = 43, a literal plus that does not become a space, because the
      // output is not scanned again.
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // Checked as UTF-8 only after all escapes are decoded, since one character may span several, as
  // "%C3%A9" does.
  return sanitize_utf8(out);
}

// The URL Standard's lenient reading, done before the strict RFC 3986 parser sees the text:
// leading and trailing C0 controls and spaces are dropped, tabs and newlines anywhere are
// removed, and every byte RFC 3986 does not allow where it stands (a space, "|", a raw
// non-ASCII byte, a "%" that starts no escape, a second "#") is percent-encoded, as the URL
// Standard's serializer would write it. The decoded query stays the same bytes.
}  // namespace

std::string url_standard_text(std::string_view text) {
  auto c0_or_space = [](unsigned char c) { return c <= 0x20; };
  while (!text.empty() && c0_or_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && c0_or_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@/?[]";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  bool in_fragment = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    // An escape already present passes through, so "%20" does not become "%2520"; a lone "%" falls
    // to the last branch and becomes "%25".
    const bool escape = c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0;
    // The range test keeps non-ASCII bytes out even if the C locale calls them letters.
    if (std::isalnum(c) != 0 && c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (escape || (c < 0x80 && kAllowed.find(static_cast<char>(c)) != std::string_view::npos)) {
      out.push_back(static_cast<char>(c));
    } else if (c == '#' && !in_fragment) {
      // The first "#" starts the fragment; a later one is written as "%23".
      in_fragment = true;
      out.push_back('#');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

namespace {

bool is_dot(std::string_view segment) {
  return segment == "." || segment == "%2e" || segment == "%2E";
}
bool is_double_dot(std::string_view segment) {
  if (segment.size() > 6) return false;
  std::string lower(segment);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// The path as the URL Standard resolves it: "." segments dropped and ".." segments taking
// the one before them away ("%2e" counts as a dot).
std::string resolve_dots(std::string_view path) {
  if (path.empty() || path.front() != '/') return std::string(path);
  std::vector<std::string_view> kept;
  bool trailing_slash = false;
  std::size_t start = 1;
  for (;;) {
    const auto end = std::min(path.find('/', start), path.size());
    const auto segment = path.substr(start, end - start);
    const bool last = end == path.size();
    if (is_double_dot(segment)) {
      // A ".." at the root has nothing to take away and is dropped, so "/../a" gives "/a".
      if (!kept.empty()) kept.pop_back();
      // A final dot segment names a folder, so "/a/b/.." becomes "/a/" and not "/a".
      trailing_slash = last;
    } else if (is_dot(segment)) {
      trailing_slash = last;
    } else {
      // Empty segments are kept too: "/a/" splits into "a" and "", which join back to "/a/".
      kept.push_back(segment);
      trailing_slash = false;
    }
    if (last) break;
    start = end + 1;
  }
  std::string out;
  for (const auto& segment : kept) out += "/" + std::string(segment);
  if (trailing_slash || out.empty()) out += "/";
  return out;
}

}  // namespace

std::string sanitize_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    }
    // The length test comes first, so a sequence cut off at the end is not read past n.
    bool valid = len != 0 && i + len <= n;
    for (std::size_t k = 1; valid && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (valid) {
      // Refuses encodings longer than needed, surrogates and values past U+10FFFF: E0 80 80 would
      // decode to 0 and ED A0 80 to 0xD800.
      if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
          (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
        valid = false;
      }
    }
    if (valid) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // Just one byte is skipped, so in E2 41 the "A" after the bad byte survives.
      ++i;
    }
  }
  return out;
}

std::optional<ParsedUrl> parse_absolute_url(std::string_view given) {
  const std::string text = url_standard_text(given);
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  // The view points into text, so each part is copied into url before text goes away.
  const boost::urls::url_view& u = *parsed;
  ParsedUrl url;
  url.text = std::string(given);
  url.scheme = std::string(u.scheme());
  std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  url.host = std::string(u.encoded_host());
  // Dots are resolved only after an authority; the path of "mailto:a" is copied unchanged.
  url.path = u.has_authority() ? resolve_dots(u.encoded_path()) : std::string(u.encoded_path());
  url.has_userinfo = u.has_userinfo();
  url.has_user = u.has_userinfo() && !u.encoded_user().empty();
  url.has_password = u.has_password();
  url.has_port = u.has_port();
  url.has_fragment = u.has_fragment();
  if (u.has_query()) {
    std::string_view q = u.encoded_query();
    std::size_t start = 0;
    // After the last pair, end + 1 passes the size and ends the loop. Empty pairs are skipped, so
    // "a=1&&b" yields a with "1" and b with "".
    while (start <= q.size()) {
      std::size_t end = q.find('&', start);
      if (end == std::string_view::npos) end = q.size();
      std::string_view pair = q.substr(start, end - start);
      if (!pair.empty()) {
        // The first "=" splits: "a=b=c" is key "a" with value "b=c".
        const std::size_t eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
        url.query.emplace_back(form_decode(key), form_decode(value));
      }
      start = end + 1;
    }
  }
  return url;
}

std::optional<std::string> first_query_value(const ParsedUrl& url, std::string_view key) {
  for (const auto& [k, v] : url.query) {
    if (k == key) return v;
  }
  return std::nullopt;
}

}  // namespace shell
