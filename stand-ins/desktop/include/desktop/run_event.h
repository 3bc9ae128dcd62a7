// Run events: readiness, exit requests, reopen and the last notification before the end.
#pragma once

#include <memory>
#include <optional>

#include "desktop/constants.h"

namespace desktop {

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Reopen, Exit };
  Kind kind = Kind::Ready;
  std::optional<int> code;          // ExitRequested
  bool has_visible_windows = false;  // Reopen
  void prevent_exit() const { *prevented_ = true; }  // ExitRequested only
  bool exit_prevented() const { return *prevented_; }

  std::shared_ptr<bool> prevented_ = std::make_shared<bool>(false);
};

}  // namespace desktop
