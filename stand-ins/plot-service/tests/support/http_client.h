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

// Host defaults to "127.0.0.1:<port>"; give a "Host" header to replace it ("" drops it).
Response request(int port, const std::string& method, const std::string& target, const std::string& body = "",
                 const Headers& headers = {});

// Writes `raw` bytes and reads until the server closes (or `wait` passes).
std::string raw_exchange(int port, const std::string& raw, std::chrono::milliseconds wait = std::chrono::seconds(5),
                         bool* closed_by_server = nullptr);

}  // namespace plot_test
