/*
 * Runs the service executable as a child process with a HOME of its own, a controlled environment
 * and stderr sent to a file. start() spawns it and polls runtime.json for the port, the shutdown
 * token and the instance id, which stop() and the tests then use. The exit is collected in
 * running(), the one place that calls waitpid(); stop(), wait_exit() and the destructor rely on
 * the status it stores.
 */
#include "service_process.h"

#include "build_paths.h"
#include "http_client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace plot_test {

std::filesystem::path ServiceProcess::executable() { return plot_service_exe(); }

std::filesystem::path ServiceProcess::fresh_folder(const std::string& prefix) {
  const char* root = std::getenv("PELVAR_TEST_ROOT");
  std::string pattern = (std::filesystem::path(root ? root : "/tmp") / (prefix + "-XXXXXX")).string();
  // mkdtemp() replaces the six X characters in place, so pattern holds the real name afterwards; a
  // failure gives an empty path.
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

std::string read_runtime_text(const std::filesystem::path& home) {
  std::ifstream in(home / "Library/Application Support/VaskorPelvar/runtime.json");
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::filesystem::path ServiceProcess::runtime_file() const {
  return home_ / "Library/Application Support/VaskorPelvar/runtime.json";
}

std::string ServiceProcess::stderr_text() const {
  std::ifstream in(stderr_path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::unique_ptr<ServiceProcess> ServiceProcess::start(const StartOptions& options) {
  auto p = std::unique_ptr<ServiceProcess>(new ServiceProcess());
  p->home_ = options.home.empty() ? fresh_folder("home") : options.home;
  p->stderr_path_ = fresh_folder("log") / "stderr.txt";

  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    const auto eq = entry.find('=');
    // Plot settings inherited from the calling shell are left out, so they cannot change what a
    // test sees.
    if (eq == std::string::npos || entry.rfind("PELVAR_PLOT_", 0) == 0) continue;
    env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  env["HOME"] = p->home_.string();
  env["PELVAR_PLOT_PORT"] = "0";
  env["PELVAR_PLOT_TEST_CONTROL"] = "1";
  env["PELVAR_PLOT_LOG_STDERR"] = "1";
  env["PELVAR_PLOT_ALLOWED_ORIGINS"] = "http://127.0.0.1:4173";
  // The caller's values go over the defaults, and unset comes last, so a name given in both is
  // removed.
  for (const auto& [k, v] : options.env) env[k] = v;
  for (const auto& k : options.unset) env.erase(k);
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // These pointers lead into env_strings, which must be complete by now and stay alive until
  // posix_spawn() returns.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  const std::string exe = executable().string();
  const std::string dir = executable().parent_path().string();
  std::vector<char*> argv{const_cast<char*>(exe.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, p->stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  const int rc = posix_spawn(&p->pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << exe;
    return nullptr;
  }
  if (!options.wait_for_runtime_file) return p;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    auto text = read_runtime_text(p->home_);
    // Exceptions are off, so a missing or half-written file just parses as discarded and is read
    // again 5 ms later.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_discarded() && j.is_object() && j.contains("port")) {
      p->port_ = j["port"].get<int>();
      p->token_ = j["shutdownToken"].get<std::string>();
      p->instance_id_ = j["instanceId"].get<std::string>();
      remember_secret(p->port_, j.value("connectionToken", ""));
      return p;
    }
    // A service that has already ended will not write the file, so its stderr is reported at once
    // instead of after five seconds.
    if (!p->running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "the service wrote no runtime.json; stderr:\n" << p->stderr_text();
  return nullptr;
}

bool ServiceProcess::running() {
  if (exit_status_) return false;
  int status = 0;
  // waitpid() yields the status only once, so it is kept for later calls. Death by a signal is
  // stored as 128 plus its number: SIGKILL (9) gives 137.
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return r == 0;
}

std::optional<int> ServiceProcess::wait_exit(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return exit_status_;
}

int ServiceProcess::stop(std::chrono::milliseconds wait) {
  if (!running()) return exit_status_.value_or(-1);
  request(port_, "POST", "/api/lifecycle/shutdown", "", {{"X-Vaskor-Shutdown-Token", token_}});
  return wait_exit(wait).value_or(-1);
}

ServiceProcess::~ServiceProcess() {
  // The pid check matters, because kill() with -1 would signal every process this user may signal.
  // The wait afterwards reaps the child, so no zombie is left.
  if (pid_ > 0 && running()) {
    ::kill(pid_, SIGKILL);
    wait_exit(std::chrono::seconds(5));
  }
}

bool set_soft_descriptor_limit(pid_t pid, unsigned long soft) {
  rlimit now{};
  if (::prlimit(pid, RLIMIT_NOFILE, nullptr, &now) != 0) return false;
  // prlimit() sets both limits together, so the hard one is read first and passed back unchanged.
  const rlimit wanted{static_cast<rlim_t>(soft), now.rlim_max};
  return ::prlimit(pid, RLIMIT_NOFILE, &wanted, nullptr) == 0;
}

}  // namespace plot_test
