// Who may use the service. It listens on the loopback interface, which every user of the
// machine shares, so apart from the health probe (the shell's and the plug-in's discovery)
// and CORS preflights every request must prove that it comes from this user: it carries the
// secret of runtime.json, which only this user's processes can read.
#pragma once

#include "http/reply.h"

#include <optional>
#include <string>
#include <string_view>

namespace plot::http {

// What a request presents; absent headers are nullopt.
struct Credentials {
  std::string_view method;
  std::string_view path;   // raw path, query removed
  std::string_view query;  // raw query, without "?"
  std::optional<std::string_view> authorization;
};

// The secret is the connection token of runtime.json, sent as "Authorization: Bearer ...".
// The hubs also take it as the query parameter "access_token", the way WebSocket clients in a
// browser pass a bearer token (they cannot set headers); plain routes take only the header,
// so that the secret never sits in a URL there. The shutdown request needs it as well as its
// own shutdown token: holding the one for calls does not allow a shutdown.
enum class Access { granted, missing, invalid };
// The two WebSocket hubs, the only paths that upgrade.
bool is_hub(std::string_view path);

bool needs_secret(std::string_view method, std::string_view path);
Access check_access(const Credentials& c, std::string_view secret);

// 401 with a text body and nothing else of the request answered.
Reply refusal(Access verdict);

// The query with the value of every "access_token" parameter replaced, for logs.
std::string redact_query(std::string_view query);

}  // namespace plot::http
