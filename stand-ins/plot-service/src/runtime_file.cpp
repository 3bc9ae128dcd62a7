/*
 * Keeps the JSON file by which other processes find the running instance. Writing first secures
 * the folder, then fills a temporary file and renames it into place, so a reader sees the old text
 * or the new one, never half of it. Removal reads the file back and compares the instance id
 * first.
 */
#include "runtime_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace plot {

std::string runtime_json_text(const RuntimeInfo& info) {
  ojson j;
  j["schemaVersion"] = 1;
  j["serviceVersion"] = info.service_version;
  j["protocolVersion"] = 1;
  j["instanceId"] = info.instance_id;
  j["pid"] = info.pid;
  j["port"] = info.port;
  j["origin"] = "http://127.0.0.1:" + std::to_string(info.port);
  j["startedAt"] = info.started_at;
  j["shutdownToken"] = info.shutdown_token;
  j["connectionToken"] = info.connection_token;
  // Invalid UTF-8 is replaced instead of making dump throw.
  return j.dump(2, ' ', false, ojson::error_handler_t::replace) + "\n";
}

Result<bool> write_runtime_file(const std::filesystem::path& dir, const RuntimeInfo& info) {
  using R = Result<bool>;
  std::error_code ec;
  // symlink_status does not follow links, so a linked folder goes on to the O_NOFOLLOW open, which
  // fails.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(dir, ec))) {
    std::filesystem::create_directories(dir, ec);
    if (ec) return R::failure("cannot create " + dir.string() + ": " + ec.message());
  }
  // The file holds this user's secrets: its folder must be a real folder of this user that
  // nobody else can enter (an older one may have been made with looser rights).
  const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return R::failure("cannot open " + dir.string() + ": " + std::strerror(errno));
  struct stat st{};
  // Works on the open descriptor, so check and chmod hit the same folder even if the path changes
  // meanwhile.
  const bool own = ::fstat(folder, &st) == 0 && st.st_uid == ::geteuid() && ::fchmod(folder, 0700) == 0;
  ::close(folder);
  if (!own) return R::failure(dir.string() + " is not a private folder of this user");
  const auto tmp = dir / (".runtime.json." + std::to_string(::getpid()) + ".tmp");
  const std::string text = runtime_json_text(info);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return R::failure("cannot create " + tmp.string() + ": " + std::strerror(errno));
  // The mode given to open counts only for a new file; a leftover one is tightened here.
  bool ok = ::fchmod(fd, 0600) == 0;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    // A write may be partial: after 200 of 500 bytes the next round sends the remaining 300.
    const auto n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  // close stands first so that it runs even after a failure.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmp.c_str(), (dir / "runtime.json").c_str()) == 0;
  if (!ok) {
    // Saved before unlink can overwrite errno.
    const std::string why = std::strerror(errno);
    ::unlink(tmp.c_str());
    return R::failure("cannot write runtime.json: " + why);
  }
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

bool remove_runtime_file_if_ours(const std::filesystem::path& dir, const std::string& instance_id) {
  const auto file = dir / "runtime.json";
  std::ifstream in(file);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  auto j = parse_json(ss.str());
  // An unreadable file or another instance's file stays.
  if (!j || !j->is_object() || !j->contains("instanceId") || !(*j)["instanceId"].is_string() ||
      (*j)["instanceId"].get<std::string>() != instance_id) {
    return false;
  }
  return ::unlink(file.c_str()) == 0;
}

}  // namespace plot
