// A /plotHub page that joins one progress token's group and keeps every
// SheetSetPublishProgress record it receives, in order.
#pragma once

#include "raw_websocket.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plot_test {

class ProgressListener {
 public:
  // Connects, joins the group and waits for GroupJoined; nullptr (and a test failure) otherwise.
  static std::unique_ptr<ProgressListener> join(int port, const std::string& token);
  ~ProgressListener();

  std::vector<nlohmann::json> events();
  // Waits until an event satisfies `match`.
  bool wait_for(const std::function<bool(const nlohmann::json&)>& match,
                std::chrono::milliseconds wait = std::chrono::seconds(30));
  // Runs `on_event` on the reading thread for each event as it arrives.
  void on_event(std::function<void(const nlohmann::json&)> callback);

 private:
  void read_loop();
  RawWebSocket ws_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<nlohmann::json> events_;
  std::function<void(const nlohmann::json&)> callback_;
};

}  // namespace plot_test
