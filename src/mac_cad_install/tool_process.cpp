/*
 * Starts a tool with posix_spawn, collects or discards its output, and reaps it. When output is
 * collected the order matters: spawn, close the parent's write ends, drain both pipes to their
 * end, then wait. Waiting first could hang, because a child blocks once a pipe is full. Failing to
 * start is an error, while a nonzero exit or a signal is reported inside ToolRun.
 */
#include "mac_cad_install/tool_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "mac_cad_install/text.h"

extern char** environ;

namespace mac_cad_install {
namespace {

// Owns both ends of a pipe. A closed end is set to -1, so the destructor does not close a
// descriptor number that may have been reused.
class Pipe {
 public:
  Pipe() {
    int fds[2];
    // Close-on-exec keeps these ends out of other child processes, where a stray write end would
    // hold back the end of the stream.
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read_ = fds[0];
      write_ = fds[1];
    } else {
      // Saved at once, since a later call may overwrite errno.
      error_ = errno;
    }
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int error() const { return error_; }
  int read_end() const { return read_; }
  int write_end() const { return write_; }
  void close_read() {
    if (read_ >= 0) ::close(read_);
    read_ = -1;
  }
  void close_write() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
  }

 private:
  int read_ = -1, write_ = -1, error_ = 0;
};

// Ties destroy to scope, so the early returns after a failed spawn release the actions too.
class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// The pointers refer into program and args, which must stay alive and unchanged until the spawn
// returns. The list ends with the null that exec expects.
std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

desktop::Result<ToolRun> wait_for(pid_t pid, ToolRun run) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A signal can interrupt the wait; giving up then would leave the child unreaped.
    if (errno != EINTR) return desktop::fail(system_text(errno));
  }
  run.exited = WIFEXITED(status);
  // The exit status has a meaning only after a normal end, so a killed tool gets -1.
  run.exit_code = run.exited ? WEXITSTATUS(status) : -1;
  return run;
}

// Reads both pipes until both reach their end.
void drain(Pipe& out, Pipe& err, ToolRun& run) {
  pollfd fds[2] = {{out.read_end(), POLLIN, 0}, {err.read_end(), POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  char buffer[8192];
  while (open > 0) {
    // Both pipes are watched together: reading one to its end first could deadlock with a child
    // blocked on the other.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, hang-up included, so the end of a stream is seen as a read of
      // 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll skips negative descriptors, so a finished stream is no longer watched.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

desktop::Result<ToolRun> run_tool(macos::Tool tool, const std::vector<std::string>& args) {
  const std::string program = macos::tool_path(tool).string();
  Pipe out, err;
  if (out.error() != 0) return desktop::fail(system_text(out.error()));
  if (err.error() != 0) return desktop::fail(system_text(err.error()));
  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The duplicates do not carry close-on-exec, so they survive into the tool while the original
  // ends close.
  posix_spawn_file_actions_adddup2(actions.get(), out.write_end(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), err.write_end(), STDERR_FILENO);
  auto argv = argv_of(program, args);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
  // posix_spawn answers the error number itself instead of setting errno.
  if (rc != 0) return desktop::fail(system_text(rc));
  // While the parent holds a write end, its own read never reports the end, and drain would not
  // return.
  out.close_write();
  err.close_write();
  ToolRun run;
  drain(out, err, run);
  return wait_for(pid, std::move(run));
}

desktop::Result<ToolRun> run_tool_quietly(macos::Tool tool, const std::vector<std::string>& args) {
  const std::string program = macos::tool_path(tool).string();
  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto argv = argv_of(program, args);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
  if (rc != 0) return desktop::fail(system_text(rc));
  return wait_for(pid, ToolRun{});
}

}  // namespace mac_cad_install
