// The file-drop state machine: turns the platform's drag signals into the four phases.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "desktop/config.h"
#include "desktop/window.h"

namespace desktop {

struct DropPhaseEvent {
  DragDropPhase phase;
  std::vector<std::string> paths;
  std::optional<Position> position;
};

class DropTracker {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kOverInterval{50};

  // Whether a drag is taken at all: from outside the application and offering a URI list.
  static bool takes(bool from_inside_application, bool offers_uri_list) {
    return !from_inside_application && offers_uri_list;
  }
  // "file:" URIs of a text/uri-list as paths (invalid UTF-8 replaced); other URIs dropped.
  static std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

  // A motion with the URI list known: Enter on the first, then Over at most every 50 ms.
  std::optional<DropPhaseEvent> motion(std::vector<std::string> paths, Position at, Clock::time_point now);
  // GTK sends a leave right before a drop: the leave is held until flush_leave().
  void leave();
  // The next loop iteration: gives the held Leave unless a drop came first.
  std::optional<DropPhaseEvent> flush_leave();
  DropPhaseEvent drop(std::vector<std::string> paths, std::optional<Position> at);
  bool active() const { return active_; }

 private:
  bool active_ = false;
  bool leave_pending_ = false;
  std::vector<std::string> paths_;
  std::optional<Position> position_;
  std::optional<Clock::time_point> last_over_;
};

}  // namespace desktop
