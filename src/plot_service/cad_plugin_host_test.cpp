// The simulated CAD host runs as this user's CAD program: the real pgrep finds it, and an
// update of the plug-in waits until it has quit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "tests/plugin_scene.h"

extern char** environ;

namespace plot_service {
namespace {

using namespace installer_test;

TEST(CadProgramProbe, RunningCadHostDefersTheUpdate) {
  Shell s;
  // Dropping the scripted pgrep lets the probe reach the real tool. A CAD program already running
  // for this user would answer for the host, hence the precondition checked next.
  s.pgrep.reset();
  ASSERT_FALSE(auto_cad_is_running()) << "another CAD program runs for this user";
  ASSERT_EQ(install_or_repair_cad_plugin(s.app).value(), "installed");
  s.upgrade_package();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::string exe = cad_host_executable();
  std::vector<std::string> args = {exe, "--no-autoload", "--no-control", "--quiet"};
  std::vector<char*> argv;
  // The pointers refer into the strings of args, so args must neither grow nor go out of scope
  // before the spawn; posix_spawn expects the closing null.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t host = 0;
  ASSERT_EQ(::posix_spawn(&host, exe.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The spawn returns before the host is sure to be visible under its own name, so the probe is
  // polled every 20 ms for at most 20 seconds.
  while (!auto_cad_is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Both answers are only recorded here. A failing ASSERT returns from the test at once and would
  // leave the host running, so the judging waits until it is killed and reaped.
  const bool seen = auto_cad_is_running();
  const auto answer = install_or_repair_cad_plugin(s.app);
  ::kill(host, SIGTERM);
  int status = 0;
  ::waitpid(host, &status, 0);
  ASSERT_TRUE(seen) << "pgrep never saw the CAD host";
  EXPECT_EQ(answer.value(), "update-pending");
  EXPECT_EQ(install_or_repair_cad_plugin(s.app).value(), "installed");
}

}  // namespace
}  // namespace plot_service
