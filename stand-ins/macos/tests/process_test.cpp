/*
 * Checks how a pid is turned into the path of its executable, and how a path is turned into the
 * app bundle around it. The first part works on live processes: helpers start a child, which is
 * queried while it runs, after its file is removed, or once it is a zombie. The second part is a
 * table of plain strings that need not exist on disk. The process tests rely on /proc and on the
 * system's sleep and true programs.
 */
#include "macos/process.h"

#include <gtest/gtest.h>

#include <ostream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

extern char** environ;

namespace fs = std::filesystem;

namespace {

fs::path test_root() { return fs::path(std::getenv("PELVAR_TEST_ROOT")); }

// Starts `program` with the given arguments, returning its pid.
pid_t spawn(const fs::path& program, std::vector<std::string> args) {
  // posix_spawn wants writable char pointers with a null at the end. They point into arg0 and the
  // by-value args, which live until the call has returned.
  std::vector<char*> argv;
  std::string arg0 = program.string();
  argv.push_back(arg0.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

// SIGKILL can't be caught or ignored, so the wait ends soon; it also reaps the child, leaving no
// zombie.
void stop(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Waits until the child has exited without reaping it, leaving a zombie.
void wait_for_zombie(pid_t pid) {
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
}

// copy_file throws if the target exists, so each test needs a folder of its own.
fs::path copy_of_sleep(const fs::path& folder) {
  fs::create_directories(folder);
  const fs::path copy = folder / "sleep copy";
  fs::copy_file("/bin/sleep", copy);
  fs::permissions(copy, fs::perms::owner_all);
  return copy;
}

TEST(ProcessExecutablePath, OwnProcess) {
  auto path = macos::process_executable_path(getpid());
  ASSERT_TRUE(path.ok()) << path.error().message;
  EXPECT_EQ(*path, fs::canonical("/proc/self/exe"));
  EXPECT_TRUE(path->is_absolute());
  auto current = macos::current_executable_path();
  ASSERT_TRUE(current.ok());
  EXPECT_EQ(*current, *path);
}

TEST(ProcessExecutablePath, ChildWithBlankInPath) {
  const fs::path copy = copy_of_sleep(test_root() / "with blank");
  const pid_t pid = spawn(copy, {"30"});
  auto path = macos::process_executable_path(pid);
  // Stopped before the assertions, because a failing ASSERT returns at once and would leave the
  // child running.
  stop(pid);
  ASSERT_TRUE(path.ok()) << path.error().message;
  EXPECT_EQ(*path, copy);
}

TEST(ProcessExecutablePath, NoSuchProcess) {
  const pid_t reaped = spawn("/bin/true", {});
  ASSERT_EQ(waitpid(reaped, nullptr, 0), reaped);
  const pid_t zombie = spawn("/bin/true", {});
  wait_for_zombie(zombie);
  // One pid is already reaped, one is dead but still in the process table, and 0 and -1 don't name
  // a single process. The zombie must count as gone although its pid is still taken.
  for (pid_t pid : {reaped, zombie, pid_t{0}, pid_t{-1}}) {
    auto path = macos::process_executable_path(pid);
    ASSERT_FALSE(path.ok()) << "pid " << pid << " gave " << path->string();
    EXPECT_EQ(path.error().code, std::errc::no_such_process) << "pid " << pid;
    EXPECT_EQ(path.error().message, "No such process");
  }
  waitpid(zombie, nullptr, 0);
}

// A kernel thread of this machine, found by the PF_KTHREAD flag in /proc/<pid>/stat.
std::optional<pid_t> find_kernel_thread() {
  constexpr unsigned long kKernelThread = 0x00200000;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // /proc also holds entries such as "self" and "meminfo"; processes have all-digit names.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // Fields after the parenthesised command: state, ppid, pgrp, session, tty, tpgid, flags.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long flags = 0;
    // In "2 (kthreadd) S 0 0 0 0 -1 2129984" the seventh field after the command is 2129984, or
    // 0x208040, which has the 0x00200000 bit set. The command can itself hold blanks and
    // parentheses, hence the search for the last one above.
    for (int i = 0; i < 7 && rest >> field; ++i) {
      if (i == 6) flags = std::stoul(field);
    }
    if (flags & kKernelThread) return std::stoi(name);
  }
  return std::nullopt;
}

// A kernel thread has a /proc entry but no program file, and must be answered like a pid that
// doesn't exist.
TEST(ProcessExecutablePath, KernelThreadHasNoExecutable) {
  const auto thread = find_kernel_thread();
  ASSERT_TRUE(thread) << "no kernel thread is visible: run the tests in the host's process namespace";
  auto path = macos::process_executable_path(*thread);
  ASSERT_FALSE(path.ok()) << path->string();
  EXPECT_EQ(path.error().code, std::errc::no_such_process);
}

TEST(ProcessExecutablePath, DeletedExecutableIsNotReportedByItsOldPath) {
  const fs::path copy = copy_of_sleep(test_root() / "deleted");
  // posix_spawn returns once the exec has happened, so /proc already shows the copy.
  const pid_t pid = spawn(copy, {"30"});
  // Linux lets the child run on without its file and adds " (deleted)" to the link in /proc. The
  // process is alive, so the error expected below is about the file.
  fs::remove(copy);
  auto path = macos::process_executable_path(pid);
  stop(pid);
  ASSERT_FALSE(path.ok()) << "gave " << path->string();
  EXPECT_EQ(path.error().code, std::errc::no_such_file_or_directory);
}

TEST(ProcessExecutablePath, FileNamedLikeADeletedOneStillCounts) {
  const fs::path folder = test_root() / "named";
  fs::create_directories(folder);
  // Here that ending is part of the real name, so the link's text alone can't decide whether the
  // file is gone.
  const fs::path copy = folder / "sleep (deleted)";
  fs::copy_file("/bin/sleep", copy);
  const pid_t pid = spawn(copy, {"30"});
  auto path = macos::process_executable_path(pid);
  stop(pid);
  ASSERT_TRUE(path.ok()) << path.error().message;
  EXPECT_EQ(*path, copy);
}

struct BundleCase {
  const char* name;
  const char* path;
  const char* bundle;  // null: none
};

std::ostream& operator<<(std::ostream& os, const BundleCase& c) { return os << c.name; }

class EnclosingAppBundleTest : public testing::TestWithParam<BundleCase> {};

TEST_P(EnclosingAppBundleTest, LexicalRule) {
  const BundleCase& c = GetParam();
  auto bundle = macos::enclosing_app_bundle(c.path);
  if (c.bundle == nullptr) {
    EXPECT_FALSE(bundle.has_value()) << bundle->string();
  } else {
    ASSERT_TRUE(bundle.has_value());
    EXPECT_EQ(bundle->string(), c.bundle);
  }
}

// The match is case-sensitive, needs a name before the suffix and looks at whole path components,
// so X.APP, .app and X.apps give nothing. A path that is itself a bundle gives itself, a relative
// path stays relative, and the innermost of nested bundles wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnclosingAppBundleTest,
    testing::Values(
        BundleCase{"Executable", "/Applications/X.app/Contents/MacOS/x", "/Applications/X.app"},
        BundleCase{"UpperCaseSuffix", "/Applications/X.APP/Contents/MacOS/x", nullptr},
        BundleCase{"BareSuffix", "/Applications/.app/Contents/MacOS/x", nullptr},
        BundleCase{"PlainProgram", "/opt/x/bin/x", nullptr},
        BundleCase{"Relative", "build/Draftory Pelvar.app/Contents/MacOS/vaskor-pelvar-shell",
                   "build/Draftory Pelvar.app"},
        BundleCase{"ItselfABundle", "/Applications/X.app", "/Applications/X.app"},
        BundleCase{"NearestWins", "/a/Outer.app/Contents/Inner.app/Contents/MacOS/i",
                   "/a/Outer.app/Contents/Inner.app"},
        BundleCase{"SuffixInsideName", "/a/X.apps/x", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CurrentApplicationBundle, TestProgramRunsOutsideABundle) {
  auto bundle = macos::current_application_bundle();
  // Finding no bundle is a success that holds an empty optional, not an error. This expects the
  // test program to be stored outside any .app folder.
  ASSERT_TRUE(bundle.ok());
  EXPECT_FALSE(bundle->has_value());
}

}  // namespace
