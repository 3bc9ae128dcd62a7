// Process and file helpers shared by the macOS stand-in tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace macos_test {

namespace fs = std::filesystem;

// PELVAR_TEST_ROOT must be set in the environment before the tests start.
inline fs::path test_root() { return fs::path(std::getenv("PELVAR_TEST_ROOT")); }

// Replaces any earlier content and creates missing parent folders, so callers can name a nested
// file directly.
inline void write_file(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A file that cannot be opened reads as empty text, just like an empty one.
inline std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Polls until `done` holds or the limit passes; answers whether it held.
inline bool wait_for(const std::function<bool()>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  // The steady clock keeps the limit right even if the system time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the deadline, so it runs at least once, even with a limit of
  // zero.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The environment of this process with some variables replaced (value) or removed (none).
inline std::vector<std::string> environment_with(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // Changed names are left out here and added back below only if they have a value. With A=1
    // inherited, a change of A to 2 leaves just A=2, and a change to none leaves no A.
    if (!changes.contains(name)) env.push_back(entry);
  }
  for (const auto& [name, value] : changes) {
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

// A child whose standard input is a pipe held by the test: closing it ends a helper that
// waits for end of input.
class Child {
 public:
  Child(const fs::path& program, const std::vector<std::string>& args) {
    int fds[2];
    // Close-on-exec keeps the write end out of the child. Otherwise the child would hold its own
    // standard input open and never see end of input. The dup2 action below gives it a descriptor
    // 0 that survives the exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    std::vector<std::string> strings{program.string()};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer into `strings`, which must not change until the spawn has returned.
    for (auto& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    const int error = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    stdin_ = fds[1];
    if (error != 0) throw std::runtime_error("spawn " + program.string());
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // The order matters: reap() blocks until the child exits, and a helper waiting for end of input
  // exits only after the pipe is closed.
  ~Child() {
    close_stdin();
    reap();
  }

  pid_t pid() const { return pid_; }

  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    // Marks the pipe as closed, so a test may close it early and the destructor will not close the
    // number again.
    stdin_ = -1;
  }

  // Waits until the child has exited, leaving it unreaped (a zombie).
  void wait_exited() {
    // WNOWAIT leaves the exit status in place, so reap() can still collect it later.
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  }

  // Blocks until the child exits. Afterwards pid() answers -1, and a second call, such as the
  // destructor's, does nothing.
  void reap() {
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

struct Run {
  int status = -1;  // exit status, or -1 when killed
  std::string out;
  std::string err;
};

// Runs a program to completion with the given environment, collecting both streams.
inline Run run(const fs::path& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env = environment_with({})) {
  // Numbers the output files, so that each run in this process gets its own pair, such as
  // run-1.out and run-1.err.
  static int counter = 0;
  const fs::path out_file = test_root() / ("run-" + std::to_string(++counter) + ".out");
  const fs::path err_file = test_root() / ("run-" + std::to_string(counter) + ".err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output goes to files rather than pipes, so a child that writes a lot to both streams cannot
  // block while this process waits for it.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> strings{program.string()};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  // The spawn call takes pointers to mutable characters, so the constant `env` is copied first.
  std::vector<std::string> env_strings = env;
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  Run result;
  // A failed start marks the test as failed but does not stop it: the caller goes on with status
  // -1 and empty texts.
  if (error != 0) {
    ADD_FAILURE() << "cannot start " << program;
    return result;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Exit statuses lie between 0 and 255, so -1 cannot be mistaken for one.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = read_file(out_file);
  result.err = read_file(err_file);
  return result;
}

}  // namespace macos_test
