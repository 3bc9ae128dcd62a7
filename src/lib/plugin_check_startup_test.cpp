// The CAD plug-in check at start-up spawns the package tools; the window must not wait for
// them. A held xmllint keeps the check running while the test looks at the window.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include "lib/shell_test_harness.h"
#include "macos/testing.h"
#include "plot_service/packaged_app.h"
#include "plot_service/plugin_repair_flight.h"
#include "plot_service/packaged_resource_check.h"
#include "tests/test_support.h"

namespace shell {
namespace {

using namespace installer_test;
using testing::ShellHarness;

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The fixture package in the harness's CadClient folder, its manifest naming the shell's
// own version so the check goes on to read the package description.
void package_the_plugin() {
  const fs::path cad_client = test_root() / "Draftory Pelvar.app" / "Contents" / "Resources" / "CadClient";
  const fs::path bundle = cad_client / "vaskorcadbridgemac.bundle";
  copy_fixture_package(bundle);
  const std::string version = shell_config::app_config(desktop::embedded::shell_test_assets()).version;
  write_file(cad_client / "bundle-manifest.json", plot_service::render_cad_bundle_manifest(bundle, version).value());
}

struct HeldTool {
  fs::path started = test_root() / "xmllint-started";
  fs::path release = test_root() / "xmllint-release";
  fs::path ended = test_root() / "xmllint-ended";
  fs::path runs = test_root() / "xmllint-runs";
  fs::path niceness = test_root() / "xmllint-niceness";
  // Waits for the release (or gives up after a minute), then fails as a broken tool would.
  fs::path program = fake_tool("xmllint-held", "echo run >> '" + runs.string() + "'\n"
                                               "nice > '" + niceness.string() + "'\n"
                                               "touch '" + started.string() + "'\n"
                                               "n=0\n"
                                               "while [ ! -e '" + release.string() + "' ] && [ $n -lt 1200 ]; do\n"
                                               "  sleep 0.05; n=$((n+1))\n"
                                               "done\n"
                                               "touch '" + ended.string() + "'\n"
                                               "echo 'xmllint: held' >&2; exit 1");
  macos::testing::ScopedToolOverride active{macos::Tool::xmllint, program};
  ~HeldTool() { write_file(release, ""); }
};

TEST(ShellStart, TheMainWindowShowsWhileTheCadPluginCheckIsStillRunning) {
  package_the_plugin();
  HeldTool xmllint;
  ShellHarness shell;
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(shell.start(), -1) << shell.build_error();

  ASSERT_TRUE(eventually([&] { return fs::exists(xmllint.started); })) << "the check never reached the package tools";
  EXPECT_FALSE(fs::exists(xmllint.ended)) << "set-up waited for the package tools";
  EXPECT_EQ(shell.intent().revision, 1u);
  auto reply = shell.call("main", "present_launch_intent", {{"revision", 1}});
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_TRUE(shell.visible("main"));
  EXPECT_FALSE(fs::exists(xmllint.ended)) << "the window waited for the package tools";

  // Its failure is only logged, once the tool gives its answer.
  write_file(xmllint.release, "");
  auto& flight = shell.app().state<plot_service::PluginRepairFlight>();
  flight.wait_until_idle();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Vaskor Shell] CAD plugin installation check failed: Invalid CAD package XML: xmllint: held"),
            std::string::npos)
      << err;
}

// Whatever priority the shell was started at (a launcher or a build machine may start it
// under nice), the check runs below it. Niceness is per thread on Linux, so each case starts
// the shell from a thread of its own at that niceness.
TEST(ShellStart, TheStartUpCheckAndItsToolsYieldTheProcessorToTheWindow) {
  package_the_plugin();
  for (const int started_at : {0, 7, 19}) {
    SCOPED_TRACE("shell started at niceness " + std::to_string(started_at));
    std::thread starter([&] {
      errno = 0;
      const int inherited = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
      ASSERT_EQ(errno, 0);
      // Raising one's niceness needs no privilege; lowering it back would.
      if (started_at > inherited) {
        ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), started_at), 0);
      }
      const int own = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
      std::filesystem::remove(test_root() / "xmllint-niceness");
      HeldTool xmllint;
      ShellHarness shell;
      ASSERT_EQ(shell.start(), -1) << shell.build_error();
      ASSERT_TRUE(eventually([&] { return fs::exists(xmllint.niceness) && !read_file(xmllint.niceness).empty(); }));
      // At the lowest priority there is nothing further to give.
      EXPECT_EQ(std::stoi(read_file(xmllint.niceness)), std::min(own + 5, 19))
          << "the package tools ran at the window's priority";
      // Only the background thread was lowered, not the thread that started the shell.
      EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), own);
      write_file(xmllint.release, "");
      shell.app().state<plot_service::PluginRepairFlight>().wait_until_idle();
    });
    starter.join();
  }
}

TEST(ShellStart, ARepairAskedDuringTheStartUpCheckSharesItsAnswer) {
  package_the_plugin();
  HeldTool xmllint;
  ShellHarness shell;
  ASSERT_EQ(shell.start(), -1) << shell.build_error();
  ASSERT_TRUE(eventually([&] { return fs::exists(xmllint.started); }));

  // Another check of its own would meet the installer's lock or a half-replaced bundle; it
  // waits for the one under way and answers what it found.
  // The start-up check is under way from the end of set-up on, so this call finds it.
  std::thread releaser([&] { write_file(xmllint.release, ""); });
  const auto answer = plot_service::install_or_repair_cad_plugin(shell.app());
  releaser.join();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "Invalid CAD package XML: xmllint: held");
  // The check's first step asks the description four questions, and fails there.
  EXPECT_EQ(read_file(xmllint.runs), "run\nrun\nrun\nrun\n") << "the repair ran the package tools again";
}

}  // namespace
}  // namespace shell
