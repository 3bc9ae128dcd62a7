/*
 * Starts a tool with posix_spawn, drains its output if asked to, then waits for it to end. An
 * error means that starting or waiting failed; a tool that ran and failed is still a value, told
 * apart by its ToolOutcome.
 */
#include "update_support/tool_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace update_support {
namespace {

desktop::Result<ToolOutcome> run(const macos::ToolCommand& command, const std::vector<std::string>& args,
                                 bool capture) {
  std::vector<std::string> argv_text{command.program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into argv_text, which must not change from here on: adding to it could move
  // the strings and leave them dangling.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  // Close-on-exec keeps the pipe's own descriptors out of the tool; the copy that dup2 makes as
  // descriptor 1 doesn't inherit the flag and stays open.
  if (capture && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return desktop::fail(std::system_category().message(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int started = command.search_path
                          ? ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ)
                          : ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to give up its write end, or the read loop below would never see end of file.
  if (capture) ::close(pipe_fds[1]);
  if (started != 0) {
    if (capture) ::close(pipe_fds[0]);
    // posix_spawn returns its error number instead of setting errno.
    return desktop::fail(std::system_category().message(started));
  }
  ToolOutcome outcome;
  if (capture) {
    char buffer[4096];
    // Reading comes before waiting: a tool that filled the pipe would block on its write, and
    // waitpid would then wait for ever.
    while (true) {
      const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
      if (n > 0) outcome.output.append(buffer, static_cast<std::size_t>(n));
      else if (n == 0 || errno != EINTR) break;
    }
    ::close(pipe_fds[0]);
  }
  int status = 0;
  // A signal may interrupt the wait, so EINTR tries again; success also reaps the child, leaving
  // no zombie.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return desktop::fail(std::system_category().message(errno));
  }
  outcome.exited = WIFEXITED(status);
  // WEXITSTATUS has meaning only after a normal exit, so an end by signal is given -1.
  outcome.exit_code = outcome.exited ? WEXITSTATUS(status) : -1;
  return outcome;
}

}  // namespace

desktop::Result<ToolOutcome> run_captured(const macos::ToolCommand& command, const std::vector<std::string>& args) {
  return run(command, args, true);
}
desktop::Result<ToolOutcome> run_silent(const macos::ToolCommand& command, const std::vector<std::string>& args) {
  return run(command, args, false);
}

}  // namespace update_support
