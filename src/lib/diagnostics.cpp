/*
 * Writes prefixed log lines to standard error or standard output, and renders argument lists as
 * quoted text. Both streams share one lock, so lines from different threads do not mix.
 */
#include "lib/diagnostics.h"

#include <cstdio>
#include <mutex>

#include "lib/url.h"

namespace shell {
namespace {

std::mutex& stream_mutex() {
  static std::mutex m;
  return m;
}

void write_line(std::FILE* stream, std::string_view text) {
  std::string line(kLogPrefix);
  line.append(text);
  line.push_back('\n');
  std::lock_guard lock(stream_mutex());
  // The line goes out in one write and is flushed at once, so it does not wait in a buffer when
  // output is piped.
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char c : sanitize_utf8(text)) {
    // Plain char may be signed; without the cast a UTF-8 byte such as 0xC3 would be negative and
    // count as a control character.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", u);
          out += buf;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

void log_error(std::string_view text) { write_line(stderr, text); }
void log_info(std::string_view text) { write_line(stdout, text); }

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ", ";
    append_quoted(out, items[i]);
  }
  out += "]";
  return out;
}

}  // namespace shell
