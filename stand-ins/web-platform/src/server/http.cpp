/*
 * Holds the lookups and builders that the server and its routes share for requests and replies.
 * Header names are matched without regard to case, while the stored spelling and order stay as
 * they are, and listener names are read both ways from one table. The reply builders fill a fresh
 * Response with a status, a body where there is one and a Cache-Control of no-store, and leave its
 * delivery at the default. Nothing here keeps state between calls.
 */
#include "server/http.h"

#include <array>
#include <cctype>

namespace webplatform {
namespace {

// Both name lookups walk this table, so a new Listener value needs a row here, and the array size
// has to grow with it.
constexpr std::array<std::pair<Listener, std::string_view>, 5> kListenerNames = {{
    {Listener::api, "api"}, {Listener::auth, "auth"}, {Listener::site, "site"},
    {Listener::update, "update"}, {Listener::control, "control"},
}};

// Gives a copy of the first match only; Request::header_count is the way to notice a header sent
// twice.
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

}  // namespace

std::string_view listener_name(Listener listener) {
  for (const auto& [value, name] : kListenerNames) {
    if (value == listener) return name;
  }
  return "?";
}

// The match is exact: "api" is found, "API" gives nullopt.
std::optional<Listener> listener_from_name(std::string_view name) {
  for (const auto& [value, text] : kListenerNames) {
    if (text == name) return value;
  }
  return std::nullopt;
}

std::string html_escape(std::string_view text) {
  std::string out;
  // The output is not scanned again, so the ampersand of an entity just written is not escaped a
  // second time.
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter because tolower is undefined for negative values, which a plain char above
    // 127 can be.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<std::string> Request::header(std::string_view name) const { return find_header(headers, name); }

std::size_t Request::header_count(std::string_view name) const {
  std::size_t count = 0;
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) ++count;
  }
  return count;
}

std::optional<std::string> Response::header(std::string_view name) const { return find_header(headers, name); }

// A replaced header keeps its place and its first spelling; if the name occurs twice, only the
// first entry changes.
void Response::set_header(std::string name, std::string value) {
  for (auto& [key, existing] : headers) {
    if (iequals(key, name)) {
      existing = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

void Exchange::check(std::string_view name, bool ok, std::string_view reason) {
  nlohmann::json entry = {{"check", name}, {"ok", ok}};
  if (!reason.empty()) entry["reason"] = reason;
  checks.push_back(std::move(entry));
}

// Members go out in the order they were inserted, while the nlohmann::json overload below sorts
// them by name. In both, dump throws for a string that is not valid UTF-8.
Response json_reply(int status, const nlohmann::ordered_json& body) {
  Response r;
  r.status = status;
  r.body = body.dump();
  r.headers = {{"Content-Type", "application/json; charset=utf-8"}, {"Cache-Control", "no-store"}};
  return r;
}

Response json_reply(int status, const nlohmann::json& body) {
  Response r;
  r.status = status;
  r.body = body.dump();
  r.headers = {{"Content-Type", "application/json; charset=utf-8"}, {"Cache-Control", "no-store"}};
  return r;
}

Response error_reply(int status, std::string_view code) {
  // The type is spelled out because a bare braced list would fit both json_reply overloads.
  return json_reply(status, nlohmann::ordered_json{{"error", code}});
}

// Only the title is escaped; body_html goes in as markup, so the caller escapes the text inside
// it.
Response html_reply(int status, std::string_view title, std::string_view body_html) {
  Response r;
  r.status = status;
  r.body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
           "</title></head><body><h1>" + html_escape(title) + "</h1>" + std::string(body_html) + "</body></html>";
  r.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};
  return r;
}

Response redirect_reply(std::string location) {
  Response r;
  r.status = 302;
  r.headers = {{"Location", std::move(location)}, {"Cache-Control", "no-store"}};
  return r;
}

Response no_content() {
  Response r;
  r.status = 204;
  r.headers = {{"Cache-Control", "no-store"}};
  return r;
}

}  // namespace webplatform
