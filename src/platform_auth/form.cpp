/*
 * Encodes bytes one at a time and joins encoded pairs into a form body.
 */
#include "platform_auth/form.h"

namespace platform_auth {

std::string form_encode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
                      c == '-' || c == '.' || c == '_';
    if (kept) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      // The high half of the byte comes first: 0xE5 gives E, then 5. The unsigned copy keeps the
      // index within 0 to 15.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string form_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // Even an empty pair adds "=", so out is empty only before the first pair.
    if (!out.empty()) out += '&';
    out += form_encode(key) + '=' + form_encode(value);
  }
  return out;
}

}  // namespace platform_auth
