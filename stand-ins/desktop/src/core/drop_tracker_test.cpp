// The drop state machine: input sequences and the phases they raise.
#include "core/drop_tracker.h"

#include <gtest/gtest.h>

namespace desktop {
namespace {

using namespace std::chrono_literals;
using Clock = DropTracker::Clock;

// Calls that raised nothing are skipped, so the expected lists name only the events that were
// really raised.
std::vector<DragDropPhase> phases(const std::vector<std::optional<DropPhaseEvent>>& events) {
  std::vector<DragDropPhase> out;
  for (const auto& e : events) {
    if (e) out.push_back(e->phase);
  }
  return out;
}

TEST(DropTracker, MotionMotionLeave) {
  DropTracker t;
  const auto start = Clock::now();
  std::vector<std::optional<DropPhaseEvent>> got;
  got.push_back(t.motion({"/a"}, {1, 1}, start));
  // 60 ms after the Enter is past the 50 ms interval, so this motion counts as an Over.
  got.push_back(t.motion({"/a"}, {2, 2}, start + 60ms));
  t.leave();
  got.push_back(t.flush_leave());
  EXPECT_EQ(phases(got), (std::vector{DragDropPhase::Enter, DragDropPhase::Over, DragDropPhase::Leave}));
}

TEST(DropTracker, LeaveRightBeforeDropIsDiscarded) {
  DropTracker t;
  std::vector<std::optional<DropPhaseEvent>> got;
  got.push_back(t.motion({"/a"}, {1, 1}, Clock::now()));
  t.leave();
  // The drop clears the held leave, so the flush after it yields nothing. Having no position of
  // its own, it takes {1, 1} from the motion.
  got.push_back(t.drop({"/a"}, std::nullopt));
  got.push_back(t.flush_leave());
  EXPECT_EQ(phases(got), (std::vector{DragDropPhase::Enter, DragDropPhase::Drop}));
  EXPECT_EQ(got[1]->position, (Position{1, 1}));
}

TEST(DropTracker, DropWithoutMotionAndOverThrottle) {
  DropTracker t;
  EXPECT_EQ(t.drop({"/a"}, Position{3, 3}).phase, DragDropPhase::Drop);
  const auto start = Clock::now();
  std::vector<std::optional<DropPhaseEvent>> got;
  // The earlier drop left no drag active, so the motion at 0 ms is an Enter. Those at 10 to 40 ms
  // are too early, 50 ms gives the Over, and 60 to 90 ms are within 50 ms of that one.
  for (int i = 0; i < 10; ++i) got.push_back(t.motion({"/a"}, {1.0 * i, 0}, start + i * 10ms));
  // Enter at 0 ms, then Over at most once per 50 ms: at 50 ms only.
  EXPECT_EQ(phases(got), (std::vector{DragDropPhase::Enter, DragDropPhase::Over}));
}

TEST(DropTracker, TakesOnlyOutsideDragsOfUriLists) {
  EXPECT_TRUE(DropTracker::takes(false, true));
  EXPECT_FALSE(DropTracker::takes(true, true));   // the page's own drag and drop
  EXPECT_FALSE(DropTracker::takes(false, false));  // plain text
}

TEST(DropTracker, UriListKeepsLocalFilesOnly) {
  const auto paths = DropTracker::paths_from_uri_list(
      "# comment\r\nfile:///home/u/Sheet%20Set%20A.dst\r\nhttps://example.com/x\r\n"
      "file://localhost/tmp/b.pdf\r\nfile://remote/c\r\nfile:///tmp/%FF%FEbad\r\n");
  // The bytes FF and FE each become U+FFFD, which is EF BF BD in UTF-8. The literal is split
  // before "bad" because b, a and d are hex digits and would extend the last escape.
  EXPECT_EQ(paths, (std::vector<std::string>{"/home/u/Sheet Set A.dst", "/tmp/b.pdf",
                                             "/tmp/\xEF\xBF\xBD\xEF\xBF\xBD" "bad"}));
}

}  // namespace
}  // namespace desktop
