// A small blocking HTTP/1.1 client for tests (Boost.Beast).
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plot_test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
  int status = 0;  // 0: no reply (connection refused or failed)
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  bool has(const std::string& name) const { return headers.count(name) > 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// The service answers only callers that hold the secret of its runtime.json. ServiceProcess
// remembers each started service's secret by port, and every request and WebSocket of these
// helpers sends it as "Authorization: Bearer ..." unless the caller gives its own
// "Authorization" header ("" sends none), so tests read like calls of the service's own user.
// A port no started service announced gets the newest secret.
void remember_secret(int port, const std::string& secret);
std::optional<std::string> secret_for(int port);
// The "Authorization" header the helpers add for `port`, when they know its secret.
std::optional<std::pair<std::string, std::string>> authorization_for(int port, const Headers& given);

// Host defaults to "127.0.0.1:<port>"; give a "Host" header to replace it ("" drops it).
Response request(int port, const std::string& method, const std::string& target, const std::string& body = "",
                 const Headers& headers = {});

// Writes `raw` bytes and reads until the server closes (or `wait` passes). A request without
// an Authorization header gets the port's secret added after its request line.
std::string raw_exchange(int port, const std::string& raw, std::chrono::milliseconds wait = std::chrono::seconds(5),
                         bool* closed_by_server = nullptr);

}  // namespace plot_test
