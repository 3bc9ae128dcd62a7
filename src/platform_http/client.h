// The shell's HTTP clients: the platform client (HTTPS only, TLS verification always on,
// the system proxy per destination, no redirects followed, 10 s to connect and 15 s for
// the whole exchange) and the loopback client for the Plot service (never a proxy).
// A client keeps its pooled connections and TLS sessions for as long as it lives.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform_http/proxy.h"

namespace platform_http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
  long status = 0;
  Headers headers;  // as received
  std::string body;
  std::optional<std::string> header(std::string_view name) const;
};

struct TransportError {
  enum class Kind { timeout, connect, tls, other };
  Kind kind = Kind::other;
  std::string message;  // libcurl's text; never holds a request's headers or body
};

using Outcome = std::variant<Response, TransportError>;

struct Request {
  std::string method;
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  std::optional<std::chrono::milliseconds> timeout;  // replaces the client's total time-out
};

class HttpClient {
 public:
  struct Config {
    bool system_proxy = true;  // false: always direct
    bool https_only = true;
    std::optional<std::string> ca_file;  // replaces the system trust store when set
    std::chrono::milliseconds connect_timeout{10'000};  // 0: none
    std::chrono::milliseconds total_timeout{15'000};
  };

  explicit HttpClient(Config config);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  Outcome send(const Request& request) const;

 private:
  struct Pool;
  Config config_;
  std::unique_ptr<Pool> pool_;
};

// A request bound to one client; the caller adds headers, body and time-out, then sends.
class RequestBuilder {
 public:
  RequestBuilder(std::shared_ptr<const HttpClient> client, std::string method, std::string url);
  RequestBuilder& header(std::string name, std::string value);
  RequestBuilder& body(std::string bytes);
  RequestBuilder& timeout(std::chrono::milliseconds total);
  Outcome send() const;

 private:
  std::shared_ptr<const HttpClient> client_;
  Request request_;
};

// A new client with the platform settings (the override's CA when there is one).
std::shared_ptr<HttpClient> platform_client();

namespace loopback_client {
// The one process-wide client for the Plot service.
const std::shared_ptr<HttpClient>& client();
}  // namespace loopback_client

// A handle over the origins it serves: re-checks the proxy settings at most every 2 s and
// swaps in a new client only when their fingerprint changed. Copies share one snapshot.
class PlatformHttpClient {
 public:
  static PlatformHttpClient for_origins(std::vector<std::string> origins);
  // The default handle's origins: api, auth, site.
  static PlatformHttpClient for_platform();

  std::shared_ptr<const HttpClient> client() const;
  RequestBuilder request(std::string method, std::string url) const;
  Fingerprint fingerprint() const;

 private:
  struct Snapshot {
    std::mutex mutex;
    Fingerprint fingerprint{};
    std::shared_ptr<const HttpClient> client;
    std::chrono::steady_clock::time_point probed_at;
  };
  std::shared_ptr<Snapshot> snapshot_;
  std::shared_ptr<const std::vector<std::string>> origins_;
};

// "timed out", "could not connect", … for messages that callers show.
std::string describe(const TransportError& error);

}  // namespace platform_http
