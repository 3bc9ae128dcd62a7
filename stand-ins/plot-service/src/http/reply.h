// What a handler answers; the server adds the common headers (caching, sniffing, CORS) itself.
#pragma once

#include "util.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace plot::http {

inline constexpr const char* kJsonType = "application/json; charset=utf-8";
inline constexpr const char* kTextType = "text/plain; charset=utf-8";

struct Reply {
  int status = 200;
  std::string content_type;  // empty: no Content-Type header (replies without a body)
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool close_after = false;
  bool no_cors = false;  // refusals that must not carry CORS headers
  std::function<void()> after;  // runs once the reply was fully written
};

Reply text_reply(int status, std::string body);
Reply json_reply(int status, const ojson& value);
Reply empty_reply(int status);

}  // namespace plot::http
