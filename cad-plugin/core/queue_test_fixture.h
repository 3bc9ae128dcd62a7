// Test fixture: the plug-in linked into an in-process simulated host (manual clock), its hub
// link held by a scripted peer; Call sends an ExecuteCommand the way the Plot service writes
// it and pumps the host until its CadResult arrives.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cadhost/host.h"
#include "cadsdk/sdk.h"
#include "command_queue.h"
#include "hub_client.h"
#include "scripted_hub.h"

namespace vkplugin {

namespace queue_test {

using namespace std::chrono_literals;
using nlohmann::json;

// A copy of a fixture drawing in the test's HOME: opening a writable drawing writes lock files
// beside it, which must never land in the source tree.
std::string FixtureCopy(const std::string& name);

// One ExecuteCommand record, written the way the Plot service writes it.
inline std::string Invocation(const std::string& reqId, const std::string& action, const std::string& params) {
  return "{\"type\":1,\"target\":\"ExecuteCommand\",\"arguments\":[" + json(reqId).dump() + "," +
         json(action).dump() + "," + json(params).dump() + "]}\x1e";
}

struct Result {
  std::string ok, text;
};

class CommandQueue : public testing::Test {
 protected:
  virtual cadhost::HostOptions Options() {
    cadhost::HostOptions options;
    options.clock = cadhost::ClockMode::Manual;
    options.lispErrorFlushesInput = true;
    return options;
  }
  void SetUp() override {
    host_ = std::make_unique<cadhost::Host>(Options());
    ASSERT_TRUE(host_->loadEntry(acrxEntryPoint, "vaskorcadbridgemac").ok());
    ASSERT_TRUE(VkWebSocket::Connect(hub_.url(), HandleCommand));
  }
  void TearDown() override {
    ASSERT_TRUE(host_->unload("vaskorcadbridgemac").ok());
    EXPECT_TRUE(host_->diagnosticsEmpty()) << host_->diagnostics().dump();
    host_.reset();
  }

  // Opens a copy of a fixture drawing and lets the host settle: the drawing is then ready.
  std::string OpenFixture(const std::string& name) {
    const auto opened = host_->open(FixtureCopy(name));
    EXPECT_TRUE(opened.ok());
    EXPECT_TRUE(host_->runUntilIdle(5000ms, 20ms));
    return opened.ok() ? opened.value() : std::string();
  }

  std::string OpenReadyDrawing() {
    const std::string doc = host_->newDrawing();
    EXPECT_TRUE(host_->runUntilIdle(5000ms, 20ms));
    return doc;
  }

  // Sends an ExecuteCommand the way the Plot service does and returns its CadResult.
  std::optional<Result> Call(const std::string& reqId, const std::string& action, const std::string& params,
                             std::chrono::milliseconds timeout = 5000ms) {
    hub_.Push(ServerFrame(0x81, Invocation(reqId, action, params)));
    return WaitForResult(reqId, timeout);
  }

  // True when no result for the request arrives within the time.
  bool NoResult(const std::string& reqId, std::chrono::milliseconds timeout = 300ms) {
    return !WaitForResult(reqId, timeout, false).has_value();
  }

  std::optional<Result> WaitForResult(const std::string& reqId, std::chrono::milliseconds timeout = 5000ms,
                                      bool report = true) {
    std::optional<Result> found;
    host_->runUntil(
        [&] {
          for (const auto& frame : hub_.WaitForFrames(0, 0ms)) {
            const auto record = json::parse(frame.payload.substr(0, frame.payload.find('\x1e')), nullptr, false);
            if (record.is_object() && record.value("target", "") == "CadResult" && record["arguments"][0] == reqId) {
              found = Result{record["arguments"][1], record["arguments"][2]};
            }
          }
          return found.has_value();
        },
        timeout);
    if (!found && report) {
      for (const auto& frame : hub_.WaitForFrames(0, 0ms)) ADD_FAILURE() << "frame: " << frame.payload;
    }
    return found;
  }

  std::string InputEvents() {
    std::string texts;
    const json events = host_->events();
    for (const auto& e : events.is_array() ? events : events["entries"]) {
      if (e.value("kind", "") == "inputReceived" && e.contains("text")) texts += e["text"].get<std::string>() + "|";
    }
    return texts;
  }

  ScriptedHub hub_;
  std::unique_ptr<cadhost::Host> host_;
};

}  // namespace queue_test

}  // namespace vkplugin
