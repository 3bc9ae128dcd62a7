// The fixture of the tests against the real plug-in in the simulated CAD host (in process,
// through the host's harness), beside the real service.
#pragma once

#include "build_paths.h"
#include "http_client.h"
#include "service_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <future>

#include "cadhost/host.h"

namespace plot_test {

using namespace std::chrono_literals;

class RealPlugin : public testing::Test {
 public:
  // Starts the service and loads the built plug-in into the host.
  void SetUp() override;
  void TearDown() override {
    if (host_) {
      EXPECT_TRUE(host_->unload("vaskorcadbridgemac").ok());
      EXPECT_TRUE(host_->diagnosticsEmpty()) << host_->diagnostics().dump();
      host_.reset();
    }
    if (svc_) {
      EXPECT_EQ(svc_->stop(), 0);
    }
  }

  // An HTTP request answered while the host keeps running its loop.
  Response call(const std::string& method, const std::string& target, const std::string& body = "",
                std::chrono::milliseconds wait = 60s) {
    auto future = std::async(std::launch::async, [&] { return request(svc_->port(), method, target, body); });
    host_->runUntil([&] { return future.wait_for(0ms) == std::future_status::ready; }, wait);
    return future.get();
  }

  // The id of the one connected client once it reports a ready drawing (with that name, when
  // one is given).
  std::string ready_client(const std::string& name = "") {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto clients = nlohmann::json::parse(call("GET", "/api/clients").body, nullptr, false);
      if (clients.is_array() && clients.size() == 1 && clients[0]["documentReady"] == true &&
          (name.empty() || clients[0]["activeDocumentName"] == name)) {
        return clients[0]["clientId"];
      }
      host_->runUntil([] { return false; }, 100ms);
    }
    return "";
  }

  std::unique_ptr<ServiceProcess> svc_;
  std::unique_ptr<cadhost::Host> host_;
};

}  // namespace plot_test
