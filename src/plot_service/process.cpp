#include "plot_service/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <vector>

#include "macos/process.h"
#include "macos/tools.h"

extern char** environ;

namespace plot_service {
namespace {

std::string os_error(int err) { return std::system_category().message(err); }

// posix_spawn with the descriptor and signal hygiene every child of the shell gets:
// null or inherited standard streams, nothing else open, default signal dispositions.
struct SpawnPlan {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnPlan(bool null_streams, const std::filesystem::path* cwd, bool own_session = false) {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (null_streams) {
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (cwd != nullptr) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr, flags);
  }
  ~SpawnPlan() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

bool ChildProcess::exited() const {
  std::lock_guard lock(mutex_);
  return exited_;
}

void ChildProcess::reap() {
  // Wait without reaping first: the zombie keeps the pid reserved while `stop` may still
  // signal it under the lock.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(mutex_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exited_ = true;
  }
  changed_.notify_all();
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
  std::unique_lock lock(mutex_);
  if (exited_) return;
  ::kill(pid_, SIGTERM);
  if (changed_.wait_for(lock, grace, [&] { return exited_; })) return;
  ::kill(pid_, SIGKILL);
  changed_.wait(lock, [&] { return exited_; });
}

desktop::Result<std::shared_ptr<ChildProcess>> ChildProcess::spawn(const std::filesystem::path& executable) {
  const std::filesystem::path folder = executable.parent_path();
  if (folder.empty()) return desktop::fail("Plot executable has no parent directory");
  // Its own session: closing the terminal or Ctrl+C on the shell never reaches the service,
  // which outlives the shell and is stopped only on request.
  SpawnPlan plan(true, &folder, true);
  const std::string program = executable.string();
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program.c_str(), &plan.actions, &plan.attr, argv.data(), environ);
  if (rc != 0) return desktop::fail("Unable to start " + program + ": " + os_error(rc));
  std::shared_ptr<ChildProcess> child(new ChildProcess(pid));
  std::thread([child] { child->reap(); }).detach();
  return child;
}

desktop::Result<std::filesystem::path> web_server_executable(
    const desktop::Result<std::filesystem::path>& resource_dir) {
  if (!resource_dir) return desktop::fail(resource_dir.error());
  const auto path = resource_dir.value() / "WebServer" / "Vaskor.Pelvar.Plot";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return desktop::fail("Bundled Plot service was not found at " + path.string());
  }
  return path;
}

desktop::Result<bool> running_plot_matches_package(const PlotRuntimeDescriptor& d,
                                                   const std::string& version,
                                                   const std::filesystem::path& packaged) {
  if (d.service_version != version) return false;
  auto running = macos::process_executable_path(static_cast<pid_t>(d.pid));
  if (!running) {
    return desktop::fail("Unable to resolve Plot PID " + std::to_string(d.pid) + ": " +
                         running.error().message);
  }
  std::error_code ec;
  const auto a = std::filesystem::canonical(*running, ec);
  if (ec) return desktop::fail(ec.message());
  const auto b = std::filesystem::canonical(packaged, ec);
  if (ec) return desktop::fail(ec.message());
  return a == b;
}

desktop::Status force_stop_verified_pid(pid_t pid, const std::filesystem::path& packaged) {
  // A pid vouched for only by runtime.json and an unauthenticated health reply could name
  // any process of the user; it is killed only when it runs the packaged executable.
  auto running = macos::process_executable_path(pid);
  // A service that ended on its own since the last health probe is stopped, not foreign;
  // the caller's next probe confirms it.
  if (!running && running.error().code == std::errc::no_such_process) return {};
  std::error_code ec;
  const bool is_packaged = running && std::filesystem::canonical(*running, ec) ==
                                          std::filesystem::canonical(packaged, ec) && !ec;
  if (!is_packaged) {
    return desktop::fail("Refusing to force-stop Plot PID " + std::to_string(pid) +
                         ": it is not the packaged Plot service");
  }
  const auto tool = macos::tool_command(macos::Tool::kill, macos::Lookup::absolute);
  const std::string program = tool.program.string();
  const std::string pid_text = std::to_string(pid);
  std::vector<char*> argv = {const_cast<char*>("kill"), const_cast<char*>("-KILL"),
                             const_cast<char*>(pid_text.c_str()), nullptr};
  SpawnPlan plan(false, nullptr);
  pid_t kill_pid = 0;
  const int rc = ::posix_spawn(&kill_pid, program.c_str(), &plan.actions, &plan.attr, argv.data(), environ);
  if (rc != 0) return desktop::fail(os_error(rc));
  int status = 0;
  while (::waitpid(kill_pid, &status, 0) < 0) {
    if (errno != EINTR) return desktop::fail(os_error(errno));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return desktop::fail("kill failed for verified Plot PID " + pid_text);
  }
  return {};
}

}  // namespace plot_service
