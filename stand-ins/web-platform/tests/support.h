// One stand-in per test binary, reset before each test, and the clients that talk to it:
// libcurl trusting only the test CA, the curl program, and a raw TLS socket for exchanges
// no well-behaved client would make.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "webplatform/stand_in.h"

namespace webplatform::testing {

struct Reply {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int curl_code = 0;
  std::string error;
  long http_version = 0;

  std::optional<std::string> header(std::string_view name) const;
  nlohmann::json json() const { return nlohmann::json::parse(body); }
};

struct Call {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;
  std::optional<std::string> body;
  std::optional<std::string> ca_file;  // default: the stand-in's CA
  bool system_trust = false;           // trust only the system store
  bool offer_h2 = false;
  std::optional<std::string> source_address;  // e.g. "127.0.0.2", another loopback client
  long timeout_ms = 10000;
};

Reply send(const Call& call);

// Runs the curl program; returns its standard output and exit status.
std::pair<std::string, int> run_curl(const std::vector<std::string>& arguments);

// Sends `head` (and nothing more) over TLS, then reads what comes back within `wait_ms`.
std::string raw_tls_exchange(const std::string& origin, const std::string& head, int wait_ms);

class StandInTest : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

  void SetUp() override;

  static StandIn& platform() { return *stand_in_; }
  static Control& control() { return stand_in_->control(); }
  static const Origins& origins() { return stand_in_->origins(); }

  // GET/POST helpers against a listener's origin.
  Reply get(const std::string& url, std::vector<std::string> headers = {}) const;
  Reply post_json(const std::string& url, const std::string& body, std::vector<std::string> headers = {}) const;
  Reply post_form(const std::string& url, const std::string& body, std::vector<std::string> headers = {}) const;

 private:
  static inline std::unique_ptr<StandIn> stand_in_;
  static inline std::string state_dir_;
};

}  // namespace webplatform::testing
