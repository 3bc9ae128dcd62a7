// One running instance per user and HOME: a lock file and a Unix socket in a private folder.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/result.h"

namespace desktop::detail {

class SingleInstance {
 public:
  using Launch = std::function<void(std::vector<std::string> args, std::string cwd, std::optional<std::string> startup_id)>;
  static constexpr std::size_t kMessageLimit = 1024 * 1024;

  // The private folder: $XDG_RUNTIME_DIR/vaskor-pelvar-shell, else <tmp>/vaskor-pelvar-shell-<uid>.
  static std::filesystem::path folder();
  // Creates or checks the folder (mode 0700, a real directory owned by the user).
  static Status prepare_folder(const std::filesystem::path& folder);
  // "instance-<h>": h = first 16 hex digits of SHA-256(identifier + "\n" + HOME).
  static std::string base_name(std::string_view identifier, std::string_view home);

  static Result<std::unique_ptr<SingleInstance>> acquire(std::string_view identifier);
  ~SingleInstance();

  bool primary() const { return lock_fd_ >= 0 && listen_fd_ >= 0; }
  // Secondary: sends the launch and waits for the answer. The process status to end with.
  int forward(const std::vector<std::string>& args);
  // Primary: accepts launches on a thread of its own.
  void listen(Launch on_launch);

  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  SingleInstance() = default;
  void serve(int fd);
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  std::filesystem::path socket_path_, lock_path_;
  Launch on_launch_;
  std::thread thread_;
};

}  // namespace desktop::detail
