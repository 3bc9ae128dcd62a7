// Starts the real Vaskor.Pelvar.Plot executable for a test and stops it again.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>
#include <string>

namespace plot_test {

struct StartOptions {
  std::map<std::string, std::string> env;  // added to (or replacing) the defaults
  std::vector<std::string> unset;          // variables removed from the defaults
  bool wait_for_runtime_file = true;
  std::filesystem::path home;  // empty: a fresh folder below PELVAR_TEST_ROOT
};

class ServiceProcess {
 public:
  // Defaults: HOME = fresh folder, PELVAR_PLOT_PORT=0, test control, log to stderr and the
  // test origin http://127.0.0.1:4173 allowed. Fails the current test when it cannot start.
  static std::unique_ptr<ServiceProcess> start(const StartOptions& options = {});
  ~ServiceProcess();

  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  const std::string& instance_id() const { return instance_id_; }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path runtime_file() const;
  std::string stderr_text() const;

  // Sends the shutdown request and waits for the exit; returns the exit status (-1: none).
  int stop(std::chrono::milliseconds wait = std::chrono::seconds(5));
  // Waits for the process to end; nullopt when it is still running after `wait`.
  std::optional<int> wait_exit(std::chrono::milliseconds wait);
  bool running();

  static std::filesystem::path executable();
  static std::filesystem::path fresh_folder(const std::string& prefix);

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
  std::string instance_id_;
  std::filesystem::path home_;
  std::filesystem::path stderr_path_;
  std::optional<int> exit_status_;
};

// Reads runtime.json from a HOME; empty when missing or unreadable.
std::string read_runtime_text(const std::filesystem::path& home);

// Sets a process's soft descriptor limit and keeps its hard one, so the limit can be raised
// again without a privilege that CI machines do not grant. False when it cannot be set.
bool set_soft_descriptor_limit(pid_t pid, unsigned long soft);

}  // namespace plot_test
