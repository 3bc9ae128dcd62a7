/*
 * Checks the steps that lead up to installing an update: reading process ids, force-closing the
 * CAD program, judging where the app runs from, preparing the exit, keeping the downloaded package
 * and reading the server's reply. Listing, killing, sleeping and stopping the plot service are
 * lambdas over the fields of FakeSystem and Recorder, which answer from prepared values and log
 * what was asked. Tests can therefore assert the order of calls and also that a call did not
 * happen. Error texts are mostly compared whole, so rewording one in the code under test breaks a
 * test here.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "update_support/download_state.h"
#include "update_support/force_close.h"
#include "update_support/install_location.h"
#include "update_support/preparation.h"
#include "update_support/process_ids.h"
#include "update_support/release_summary.h"

namespace update_support {
namespace {

// --- pgrep output ---

struct PgrepCase {
  const char* output;
  // Compared only for accepted rows. A refused listing yields an error and no partial list, so "5
  // 1 x" does not give {5}.
  PidList pids;
  const char* error;  // empty: accepted
};

// Tokens are split at whitespace and judged from left to right, and the first bad one decides the
// message: "5 x 1" reports x, "5 1 x" reports 1. A number that fits 32 bits but is below 2 is
// unsafe, because kill treats 0 and negative values as process groups and 1 is the system's first
// process. That message prints the parsed number, so "+1" appears as 1. Anything else that fails
// is invalid and is echoed as written.
TEST(PgrepOutput, ReadsSignedDecimalIdsAboveOneAndRefusesTheRest) {
  const std::vector<PgrepCase> cases = {
      {"", {}, ""},
      {"123\n456\n", {123, 456}, ""},
      {"\t 42 \r\n", {42}, ""},
      {"+7\n", {7}, ""},
      {"2147483647", {2147483647}, ""},
      {"2", {2}, ""},
      {"-5", {}, "Unsafe AutoCAD process ID: -5"},
      {"0", {}, "Unsafe AutoCAD process ID: 0"},
      {"-0", {}, "Unsafe AutoCAD process ID: 0"},
      {"1", {}, "Unsafe AutoCAD process ID: 1"},
      {"+1", {}, "Unsafe AutoCAD process ID: 1"},
      {"-2147483648", {}, "Unsafe AutoCAD process ID: -2147483648"},
      {"2147483648", {}, "Invalid AutoCAD process ID: 2147483648"},
      {"-2147483649", {}, "Invalid AutoCAD process ID: -2147483649"},
      {"99999999999999999999999", {}, "Invalid AutoCAD process ID: 99999999999999999999999"},
      {"12a", {}, "Invalid AutoCAD process ID: 12a"},
      {"+", {}, "Invalid AutoCAD process ID: +"},
      {"1 2", {}, "Unsafe AutoCAD process ID: 1"},
      {"5 x 1", {}, "Invalid AutoCAD process ID: x"},
      {"5 1 x", {}, "Unsafe AutoCAD process ID: 1"},
      {"0x10", {}, "Invalid AutoCAD process ID: 0x10"},
  };
  for (const auto& c : cases) {
    auto r = parse_pgrep_output(c.output);
    // The view compares the text; comparing the raw pointer with "" would compare addresses.
    if (std::string_view(c.error).empty()) {
      // ASSERT ends the test here because value() is read next, and a failed result has none to
      // compare.
      ASSERT_TRUE(r.ok()) << c.output << ": " << r.error();
      EXPECT_EQ(r.value(), c.pids) << c.output;
    } else {
      ASSERT_FALSE(r.ok()) << c.output;
      EXPECT_EQ(r.error(), c.error) << c.output;
    }
  }
}

// --- force-closing ---

macos::RunningApplication app(pid_t pid, std::optional<std::string> id) {
  macos::RunningApplication a;
  a.pid = pid;
  a.bundle_identifier = std::move(id);
  return a;
}

// An id must be both listed and owned by an application with the right bundle identifier. Here 20
// has a foreign identifier, 10 has none and 50 was not listed. The result is sorted and free of
// duplicates: 40 occurs twice in apps, yet {40, 30, 20, 10} gives {30, 40}.
TEST(VerifiedPids, OnlyAutodeskBundleIdentifiersCount) {
  const std::vector<macos::RunningApplication> apps = {
      app(40, "com.autodesk.AutoCAD.2026"), app(30, "com.autodesk.AutoCAD"), app(20, "com.example.AutoCAD.fake"),
      app(10, std::nullopt), app(50, "com.autodesk.AutoCAD.2025"), app(40, "com.autodesk.AutoCAD.2026")};
  EXPECT_EQ(verified_auto_cad_pids({40, 30, 20, 10}, apps), (PidList{30, 40}));
  EXPECT_EQ(verified_auto_cad_pids({}, apps), PidList{});
}

// The lambdas from tools() capture this, so the object must stay alive and in place for as long as
// the tools are used.
struct FakeSystem {
  FakeSystem(std::vector<PidList> l, std::vector<macos::RunningApplication> a)
      : listings(std::move(l)), apps(std::move(a)) {}
  std::vector<PidList> listings;  // one per call; the last repeats
  std::vector<macos::RunningApplication> apps;
  std::function<desktop::Result<bool>(std::int32_t)> kill_answer = [](std::int32_t) { return true; };
  std::vector<std::int32_t> killed;
  // app_calls lets a test prove that the application list was not consulted; list_calls doubles as
  // the index into listings.
  int list_calls = 0, app_calls = 0;

  ForceCloseTools tools() {
    ForceCloseTools t;
    t.list_pids = [this]() -> desktop::Result<PidList> {
      // With listings {{300}, {}} the first call answers {300} and each later one {}. There must
      // be at least one listing, since size() - 1 wraps around for an empty vector.
      const auto i = std::min<std::size_t>(static_cast<std::size_t>(list_calls++), listings.size() - 1);
      return listings[i];
    };
    t.running_applications = [this]() -> desktop::Result<std::vector<macos::RunningApplication>> {
      ++app_calls;
      return apps;
    };
    t.kill = [this](std::int32_t pid) {
      // Recorded before the answer is known, so killed holds attempts, including those that fail.
      killed.push_back(pid);
      return kill_answer(pid);
    };
    return t;
  }
};

// The listing is given as 512, 300 so that passing on the order of pgrep would fail the test.
TEST(ForceClose, KillsVerifiedProcessesInAscendingOrder) {
  FakeSystem sys{{{512, 300}}, {app(300, "com.autodesk.AutoCAD.2026"), app(512, "com.autodesk.AutoCAD.2026")}};
  ASSERT_TRUE(force_close_auto_cad(sys.tools()).ok());
  EXPECT_EQ(sys.killed, (std::vector<std::int32_t>{300, 512}));
}

// An empty listing is a success and returns before the applications are asked for.
TEST(ForceClose, NothingRunningTouchesNothing) {
  FakeSystem sys{{{}}, {}};
  ASSERT_TRUE(force_close_auto_cad(sys.tools()).ok());
  EXPECT_EQ(sys.app_calls, 0);
  EXPECT_TRUE(sys.killed.empty());
}

// Verification is all or nothing and comes before the first kill: 300 would pass on its own, but
// 400 has a foreign identifier, so neither is touched.
TEST(ForceClose, AnUnverifiableProcessBlocksEveryKill) {
  FakeSystem sys{{{300, 400}}, {app(300, "com.autodesk.AutoCAD.2026"), app(400, "com.example.AutoCAD")}};
  EXPECT_EQ(force_close_auto_cad(sys.tools()).error(),
            "AutoCAD is running but not every process could be verified as an Autodesk AutoCAD application");
  EXPECT_TRUE(sys.killed.empty());
  // A process named AutoCAD that is no application at all is just as unverifiable.
  FakeSystem bare{{{300}}, {}};
  EXPECT_FALSE(force_close_auto_cad(bare.tools()).ok());
  EXPECT_TRUE(bare.killed.empty());
}

// After a failed kill the processes are listed again. If the id has gone, the process ended by
// itself and the goal is reached; if it is still there, the failure is reported.
TEST(ForceClose, KillFailuresCountOnlyWhileTheProcessIsStillListed) {
  FakeSystem gone{{{300}, {}}, {app(300, "com.autodesk.AutoCAD.2026")}};
  gone.kill_answer = [](std::int32_t) { return false; };
  EXPECT_TRUE(force_close_auto_cad(gone.tools()).ok());

  // The single listing repeats, so 300 is still present at the second look. An answer of false
  // carries no reason, hence the general hint about permissions.
  FakeSystem stuck{{{300}}, {app(300, "com.autodesk.AutoCAD.2026")}};
  stuck.kill_answer = [](std::int32_t) { return false; };
  EXPECT_EQ(force_close_auto_cad(stuck.tools()).error(),
            "Unable to force-close AutoCAD PID 300; check macOS process permissions");

  // A kill that fails with its own error has that text in the message in place of the permissions
  // hint.
  FakeSystem missing{{{300}}, {app(300, "com.autodesk.AutoCAD.2026")}};
  missing.kill_answer = [](std::int32_t) -> desktop::Result<bool> { return desktop::fail("No such file or directory"); };
  EXPECT_EQ(force_close_auto_cad(missing.tools()).error(),
            "Unable to force-close AutoCAD PID 300: No such file or directory");
}

// --- location ---

TEST(InstallLocation, OnlyAnInstalledBundleMayBeReplaced) {
  // "/VolumesX" is accepted because the mount folder must match as a whole path component, while
  // "/Volumes/" means a mounted disk image. AppTranslocation is the temporary place from which
  // macOS runs a quarantined app. The last two rows have no enclosing ".app" folder, and that
  // suffix is matched with its case.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/Applications/Draftory Pelvar.app/Contents/MacOS/vaskor-pelvar-shell", true},
      {"/Users/a/Apps/Draftory Pelvar.app/Contents/MacOS/vaskor-pelvar-shell", true},
      {"/VolumesX/Draftory Pelvar.app/Contents/MacOS/vaskor-pelvar-shell", true},
      {"/Volumes/Draftory Pelvar/Draftory Pelvar.app/Contents/MacOS/vaskor-pelvar-shell", false},
      {"/private/var/folders/x/T/AppTranslocation/1F2E/d/Draftory Pelvar.app/Contents/MacOS/vaskor-pelvar-shell",
       false},
      {"/usr/local/bin/vaskor-pelvar-shell", false},
      {"/Applications/Draftory Pelvar.APP/Contents/MacOS/vaskor-pelvar-shell", false},
  };
  for (const auto& [path, ok] : cases) {
    const auto s = check_install_location(std::filesystem::path(path));
    EXPECT_EQ(s.ok(), ok) << path;
    if (!ok) {
      EXPECT_EQ(s.error(), "UPDATE_FROM_DMG") << path;
    }
  }
  // Failing to find the running app is a different error from a bad location and keeps its cause
  // after the prefix.
  EXPECT_EQ(check_install_location(desktop::fail("No such process")).error(),
            "Unable to locate the running app: No such process");
}

// --- preparation ---

struct Recorder {
  std::vector<std::string> calls;
  // One empty listing by default: no CAD process is left, so polling ends at the first look.
  std::vector<PidList> listings{{}};
  // A default Status is a success, so a test sets only the step that should fail.
  desktop::Status location, force, plot;
  int lists = 0;

  PreparationSteps steps() {
    PreparationSteps s;
    s.check_location = [this] { calls.push_back("location"); return location; };
    s.force_close_cad = [this] { calls.push_back("force"); return force; };
    s.list_cad_pids = [this]() -> desktop::Result<PidList> {
      calls.push_back("list");
      return listings[std::min<std::size_t>(static_cast<std::size_t>(lists++), listings.size() - 1)];
    };
    // Returns at once, so a test can run through all the polls without waiting; the duration is
    // kept in the log instead.
    s.sleep = [this](std::chrono::milliseconds d) { calls.push_back("sleep " + std::to_string(d.count())); };
    s.stop_plot_service = [this] { calls.push_back("plot"); return plot; };
    return s;
  }
};

// The first look still finds 300, so there is one sleep of 250 ms and a second look, which finds
// nothing. Only then is the plot service stopped, and the quit flag is set last.
TEST(Preparation, RunsEveryStepInOrderAndThenAllowsTheExit) {
  Recorder r;
  r.listings = {{300}, {}};
  std::atomic<bool> quit{false};
  ASSERT_TRUE(prepare_install(r.steps(), quit).ok());
  EXPECT_EQ(r.calls, (std::vector<std::string>{"location", "force", "list", "sleep 250", "list", "plot"}));
  EXPECT_TRUE(quit.load());
}

TEST(Preparation, AFailingStepStopsThereAndLeavesTheQuitFlag) {
  // Shared by all four runs below, so the one check at the end shows that none of them set it.
  std::atomic<bool> quit{false};
  Recorder dmg;
  dmg.location = desktop::fail("UPDATE_FROM_DMG");
  EXPECT_EQ(prepare_install(dmg.steps(), quit).error(), "UPDATE_FROM_DMG");
  EXPECT_EQ(dmg.calls, std::vector<std::string>{"location"});

  // A force-close failure gets a code in front of its text, while errors from the location and
  // plot steps pass through unchanged.
  Recorder unverified;
  unverified.force = desktop::fail("AutoCAD is running but not every process could be verified as an Autodesk AutoCAD application");
  EXPECT_EQ(prepare_install(unverified.steps(), quit).error(),
            "AUTO_CAD_FORCE_CLOSE_FAILED: AutoCAD is running but not every process could be verified as an Autodesk "
            "AutoCAD application");
  EXPECT_EQ(unverified.calls, (std::vector<std::string>{"location", "force"}));

  // The process never leaves the listing, so the polls run out and the code stands alone without a
  // detail. The equal counts show that the last look is followed by a sleep too. The plot service
  // must stay up, since the install will not go ahead.
  Recorder survivor;
  survivor.listings = {{300}};
  EXPECT_EQ(prepare_install(survivor.steps(), quit).error(), "AUTO_CAD_FORCE_CLOSE_FAILED");
  EXPECT_EQ(std::count(survivor.calls.begin(), survivor.calls.end(), "list"), kCadExitPolls);
  EXPECT_EQ(std::count(survivor.calls.begin(), survivor.calls.end(), "sleep 250"), kCadExitPolls);
  EXPECT_EQ(std::count(survivor.calls.begin(), survivor.calls.end(), "plot"), 0);

  Recorder plot;
  plot.plot = desktop::fail("Plot runtime identity changed; installation was cancelled");
  EXPECT_EQ(prepare_install(plot.steps(), quit).error(), "Plot runtime identity changed; installation was cancelled");
  EXPECT_FALSE(quit.load());
}

// --- download session ---

TEST(DownloadSession, OneDownloadAtATimeAndCancellationWins) {
  UpdateDownloadState state;
  auto first = state.begin();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(state.begin().error(), kDownloadRunning);
  state.cancel();
  // The token handed out by begin() sees a cancel() made on the state, which is how a running
  // download learns of it.
  EXPECT_TRUE(first.value().second.cancelled());
  // The bytes were complete, but the cancellation came first.
  EXPECT_EQ(state.finish(first.value().first, 7, std::vector<std::uint8_t>{1, 2}).error(), kDownloadCancelled);
  // finish() ends the session even when it reports an error; otherwise the next begin() would be
  // refused as already running.
  EXPECT_FALSE(state.snapshot().running.has_value());
  EXPECT_FALSE(state.snapshot().ready.has_value());

  auto second = state.begin();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(state.finish(second.value().first, 7, desktop::fail("Update signature does not match the package")).error(),
            "Update signature does not match the package");
  EXPECT_FALSE(state.snapshot().ready.has_value());
}

// The package is stored under the update number given to finish(), here 7. Asking for 8 fails
// without using it up, taking 7 empties the slot, and put_back() restores it so that an install
// that did not go through can be tried again.
TEST(DownloadSession, TheReadyPackageBelongsToItsUpdate) {
  UpdateDownloadState state;
  auto n = state.begin().value().first;
  ASSERT_TRUE(state.finish(n, 7, std::vector<std::uint8_t>{1, 2, 3}).ok());
  EXPECT_EQ(state.take_ready(8).error(), kNothingToInstall);
  auto taken = state.take_ready(7);
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(taken.value().bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(state.take_ready(7).error(), kNothingToInstall);
  state.put_back(std::move(taken).value());
  EXPECT_TRUE(state.take_ready(7).ok());

  // A new start drops the earlier package.
  n = state.begin().value().first;
  ASSERT_TRUE(state.finish(n, 9, std::vector<std::uint8_t>{4}).ok());
  (void)state.begin();
  // begin() alone is enough to drop package 9; the new download need not finish first.
  EXPECT_EQ(state.take_ready(9).error(), kNothingToInstall);
}

// --- release summary ---

TEST(ReleaseSummary, JudgesTheServersReply) {
  const BuildInfo build{"1.0.34", "2026-11-03T08:34:25Z", "https://updates.example"};
  // A 404 means that there is no update, not a failure: the summary is still built, with null for
  // what the server would have supplied.
  auto none = summary_from_reply(build, {404, R"({"error":"not_found"})"});
  ASSERT_TRUE(none.ok());
  // Compared as text, so the order of the keys is fixed as well as their values.
  EXPECT_EQ(none.value().dump(),
            R"({"currentVersion":"1.0.34","remoteVersion":null,"notes":null,"publishedAt":null,"target":"darwin-aarch64","updateBaseUrl":"https://updates.example"})");

  auto found = summary_from_reply(
      build, {200, R"({"version":"1.0.35","notes":"Faster.","pubDate":"2026-11-20T10:00:00Z","target":"darwin-aarch64","channel":"stable"})"});
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(found.value()["remoteVersion"], "1.0.35");
  EXPECT_EQ(found.value()["notes"], "Faster.");
  EXPECT_EQ(found.value()["publishedAt"], "2026-11-20T10:00:00Z");

  // Both halves of the target must match, so a wrong architecture and a wrong system are each
  // refused even with status 200. 599 has no standard reason phrase, so only the number is shown.
  const std::vector<std::pair<SummaryReply, std::string>> failures = {
      {{200, R"({"version":"1.0.35","notes":"","pubDate":"x","target":"darwin-x86_64"})"},
       "Update server returned metadata for a different platform"},
      {{200, R"({"version":"1.0.35","notes":"","pubDate":"x","target":"windows-aarch64"})"},
       "Update server returned metadata for a different platform"},
      {{301, ""}, "Update server returned 301 Moved Permanently"},
      {{500, ""}, "Update server returned 500 Internal Server Error"},
      {{599, ""}, "Update server returned 599"},
  };
  for (const auto& [reply, error] : failures) EXPECT_EQ(summary_from_reply(build, reply).error(), error);
  // In turn: notes missing, notes of the wrong type, a repeated version key, and text that is not
  // JSON. The repeated key is refused because it leaves open which version is meant.
  for (const char* body : {R"({"version":"1.0.35","pubDate":"x","target":"darwin-aarch64"})",
                           R"({"version":"1.0.35","notes":1,"pubDate":"x","target":"darwin-aarch64"})",
                           R"({"version":"1.0.35","version":"1.0.36","notes":"","pubDate":"x","target":"darwin-aarch64"})",
                           "not json"}) {
    const auto r = summary_from_reply(build, {200, body});
    ASSERT_FALSE(r.ok()) << body;
    // Only the prefix is fixed; the rest describes the particular fault in the body.
    EXPECT_TRUE(r.error().starts_with("Invalid update metadata: ")) << r.error();
  }
}

}  // namespace
}  // namespace update_support
