// Two flags that decide whether the process may end and how the main window comes back.
#pragma once

#include <atomic>

namespace shell {

struct AppLifecycleState {
  // An exit request may proceed (the tray's Exit, an update's install or restart).
  std::atomic<bool> quit_requested{false};
  // "main" was hidden by its close request and has not been shown since.
  std::atomic<bool> main_hidden{false};
};

}  // namespace shell
