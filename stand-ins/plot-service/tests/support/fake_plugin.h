// A fake CAD plug-in on /cadHub: registers with the plug-in's query keys, records every
// ExecuteCommand frame as received and answers from a script.
#pragma once

#include "raw_websocket.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace plot_test {

struct Command {
  Frame frame;  // the raw frame
  std::string request_id, action, params;
};

struct Answer {
  enum Mode { reply, never, disconnect } mode = reply;
  bool ok = true;
  std::string text;
  int delay_ms = 0;
};

using Script = std::function<Answer(const Command&)>;

class FakePlugin {
 public:
  // Connects and completes the hub handshake; nullptr (and a test failure) otherwise.
  static std::unique_ptr<FakePlugin> connect(int port, const std::string& instance_id, const std::string& client_id,
                                             Script script,
                                             const std::map<std::string, std::string>& query_extra = {});
  ~FakePlugin();

  void send_state(bool ready, const std::string& name, const std::string& path);
  void send_record(const std::string& record_with_separator);
  std::vector<Command> commands();
  // Waits until `n` commands were received.
  bool wait_commands(std::size_t n, std::chrono::milliseconds wait = std::chrono::seconds(5));
  void drop() { ws_.drop(); }
  bool wait_closed(std::chrono::milliseconds wait);

  static std::string query_for(const std::string& instance_id, const std::string& client_id,
                               const std::map<std::string, std::string>& extra);

 private:
  void read_loop();
  RawWebSocket ws_;
  Script script_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> closed_{false};
  std::mutex mu_;
  std::vector<Command> commands_;
};

}  // namespace plot_test
