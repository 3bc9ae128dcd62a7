// The service's process: its own session, and a stop that finds it already gone.
#include "plot_service/process.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

// Declared here because posix_spawn takes the environment as an argument and no header is relied
// on to declare it.
extern char** environ;

namespace plot_service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Writes an executable shell script into WebServer under the test root, replacing one of the same
// name. PELVAR_TEST_ROOT must be set, since the getenv result goes straight into a path.
fs::path script(const std::string& name, const std::string& body) {
  const fs::path p = fs::path(std::getenv("PELVAR_TEST_ROOT")) / "WebServer" / name;
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

TEST(PlotProcess, TheServiceRunsInASessionOfItsOwn) {
  // With exec, sleep takes over the shell's pid, so the signal from stop reaches the sleeping
  // process itself.
  auto child = ChildProcess::spawn(script("long-running", "exec sleep 30"));
  ASSERT_TRUE(child) << child.error();
  const pid_t pid = child.value()->pid();
  // A session leader's session id equals its own pid, which is what POSIX_SPAWN_SETSID gives the
  // child.
  EXPECT_EQ(getsid(pid), pid) << "a hang-up or Ctrl+C of the shell's terminal would reach the service";
  EXPECT_NE(getsid(pid), getsid(0));
  child.value()->stop(2s);
  EXPECT_TRUE(child.value()->exited());
}

TEST(PlotProcess, AForceStopOfAProcessThatAlreadyEndedIsAStop) {
  pid_t pid = 0;
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  ASSERT_EQ(posix_spawn(&pid, program, nullptr, nullptr, argv, environ), 0);
  int status = 0;
  // Reaping frees the pid, so the executable lookup in force_stop_verified_pid can report that no
  // such process exists.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const auto packaged = script("Vaskor.Pelvar.Plot", "exit 0");
  auto stopped = force_stop_verified_pid(pid, packaged);
  EXPECT_TRUE(stopped.ok()) << stopped.error();
  // A live process running something else is still refused.
  auto refused = force_stop_verified_pid(getpid(), packaged);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Refusing to force-stop Plot PID " + std::to_string(getpid()) +
                                 ": it is not the packaged Plot service");
}

}  // namespace
}  // namespace plot_service
