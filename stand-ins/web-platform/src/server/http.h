// The request and reply of one exchange as handlers see them, and the reply helpers every
// route uses, so error bodies and headers have one shape everywhere.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace webplatform {

enum class Listener { api, auth, site, update, control };
std::string_view listener_name(Listener listener);
std::optional<Listener> listener_from_name(std::string_view name);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;  // as received
  std::string path;    // the raw path, never decoded
  std::string query;   // the raw query text after "?"
  HeaderList headers;  // names in the spelling received, in order
  std::string body;
  std::string peer;    // the client's network address

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

// How a reply body goes out; only downloads use anything but `length`.
struct Delivery {
  enum class Mode { length, chunked, throttle, stall, drop, corrupt, empty };
  Mode mode = Mode::length;
  std::size_t chunk_bytes = 0;
  int interval_ms = 0;
  std::size_t after_bytes = 0;
  int stall_ms = 0;
};

struct Response {
  int status = 200;
  HeaderList headers;
  std::string body;
  bool close = false;
  Delivery delivery;
  // Told whether the whole reply reached the socket (the client may have gone).
  std::function<void(bool written)> after_write;
  // A reply that is not ready yet: asked again every few milliseconds until it gives one,
  // and with `final` set once `poll_timeout_ms` has passed.
  std::function<std::optional<Response>(bool final)> poll;
  int poll_timeout_ms = 0;

  std::optional<std::string> header(std::string_view name) const;
  void set_header(std::string name, std::string value);
};

// One exchange in the making: what the handler checked and for whom, for the log.
struct Exchange {
  Listener listener = Listener::api;
  Request request;
  std::map<std::string, std::string> params;  // raw path segments named by the route
  nlohmann::json checks = nlohmann::json::array();
  std::string account;

  void check(std::string_view name, bool ok, std::string_view reason = {});
};

Response json_reply(int status, const nlohmann::ordered_json& body);
Response json_reply(int status, const nlohmann::json& body);
Response error_reply(int status, std::string_view code);
Response html_reply(int status, std::string_view title, std::string_view body_html);
Response redirect_reply(std::string location);
Response no_content();

// Text made safe inside HTML elements and quoted attributes.
std::string html_escape(std::string_view text);

bool iequals(std::string_view a, std::string_view b);
std::string lower(std::string_view text);

}  // namespace webplatform
