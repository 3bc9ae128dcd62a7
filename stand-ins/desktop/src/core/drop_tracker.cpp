/*
 * Turns drag signals into Enter, Over, Leave and Drop events, and extracts local paths from a
 * dropped URI list. motion() opens a drag and thins out later moves. leave() only marks the drag
 * as ending; flush_leave() reports it afterwards, unless a motion() or drop() has cleared the mark
 * first. The newest position is kept so that a drop arriving without coordinates can still carry
 * one.
 */
#include "core/drop_tracker.h"

#include <sstream>

#include "core/text.h"

namespace desktop {

std::vector<std::string> DropTracker::paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  std::istringstream lines{std::string(uri_list)};
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (text::ascii_lower(line.substr(0, 5)) != "file:") continue;
    std::string rest = line.substr(5);
    // file:///path or file://localhost/path; a remote host is not a local file.
    if (rest.starts_with("//")) {
      const auto slash = rest.find('/', 2);
      const std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
      if (!host.empty() && host != "localhost") continue;
      rest = slash == std::string::npos ? "/" : rest.substr(slash);
    }
    if (rest.empty() || rest[0] != '/') continue;
    // Cut before decoding, so that an encoded "%23" or "%3F" in a file name survives as a plain
    // character.
    const auto cut = rest.find_first_of("?#");
    if (cut != std::string::npos) rest.resize(cut);
    paths.push_back(text::sanitize_utf8(text::percent_decode(rest)));
  }
  return paths;
}

std::optional<DropPhaseEvent> DropTracker::motion(std::vector<std::string> paths, Position at,
                                                  Clock::time_point now) {
  leave_pending_ = false;
  // Stored even when the event is throttled below, so drop() falls back to the latest point.
  position_ = at;
  if (!active_) {
    active_ = true;
    paths_ = std::move(paths);
    last_over_ = now;
    return DropPhaseEvent{DragDropPhase::Enter, paths_, at};
  }
  // Measured from the last event raised, Enter included, not from the last motion.
  if (last_over_ && now - *last_over_ < kOverInterval) return std::nullopt;
  last_over_ = now;
  return DropPhaseEvent{DragDropPhase::Over, paths_, at};
}

void DropTracker::leave() {
  if (active_) leave_pending_ = true;
}

std::optional<DropPhaseEvent> DropTracker::flush_leave() {
  if (!leave_pending_) return std::nullopt;
  leave_pending_ = false;
  active_ = false;
  last_over_.reset();
  return DropPhaseEvent{DragDropPhase::Leave, {}, std::nullopt};
}

DropPhaseEvent DropTracker::drop(std::vector<std::string> paths, std::optional<Position> at) {
  leave_pending_ = false;
  active_ = false;
  last_over_.reset();
  if (!at) at = position_;
  position_.reset();
  return DropPhaseEvent{DragDropPhase::Drop, std::move(paths), at};
}

}  // namespace desktop
