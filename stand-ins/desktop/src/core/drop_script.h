// Scripted file drops (the test hook PELVAR_DROP_SCRIPT): under Xvfb there is no drag source,
// so a test writes the drop it wants as a JSON file and the layer delivers it to the window as
// an outside file drag would arrive: Enter, then Drop, to the hooks first and then the page.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/result.h"
#include "desktop/window.h"

namespace desktop::detail {

class AppCore;

struct ScriptedDrop {
  std::string window = "main";
  std::vector<std::string> paths;
  std::optional<Position> position;
};

// {"window": label (default "main"), "paths": [text, ...] (at least one), "position": {x, y}}.
Result<ScriptedDrop> parse_scripted_drop(std::string_view text);

// Watches for the file every 100 ms; each time it appears it is read, removed and delivered.
// Tests write it under another name and rename it into place, so no half-written drop is read.
class DropScript {
 public:
  DropScript(AppCore& core, std::filesystem::path file);
  ~DropScript();
  DropScript(const DropScript&) = delete;
  DropScript& operator=(const DropScript&) = delete;

 private:
  void watch();
  void deliver(ScriptedDrop drop);

  AppCore& core_;
  std::filesystem::path file_;
  std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
  std::thread watcher_;
};

}  // namespace desktop::detail
