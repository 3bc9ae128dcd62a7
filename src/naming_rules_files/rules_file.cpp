/*
 * Loads a rules file into a string and saves one back, returning failures as desktop::fail text. A
 * load opens the path once, then applies the kind, size, UTF-8 and JSON checks to that descriptor
 * and the bytes read from it. A save checks the name and the text before it creates anything on
 * disk, then fills a temporary file and renames it into place. Both directions share
 * require_json_path and validate_contents, so they agree on the name, the size limit and the
 * syntax.
 */
#include "naming_rules_files/rules_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>

#include "lib/unique_fd.h"
#include "mac_cad_install/text.h"

namespace naming_rules_files {
namespace {

constexpr std::string_view kInvalidExtension = "rules_file_invalid_extension";
constexpr std::string_view kReadFailed = "Could not read the rules file: ";
constexpr std::string_view kSaveFailed = "Could not save the rules file: ";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string system_text(int error) { return std::strerror(error); }

using Fd = shell_files::UniqueFd;

// write() may accept fewer bytes than offered, so the view shrinks by what was taken: after 4 of
// 10 bytes, the next call offers the last 6. On false, errno is still that of the failed write,
// and the caller reports it.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A fresh file beside `target`, created with the usual permissions (0666 less the umask).
std::pair<int, std::filesystem::path> create_temporary_beside(const std::filesystem::path& target) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  const std::filesystem::path dir = target.parent_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Sixteen hex digits plus the terminating zero; the zero padding makes a 64-bit value always
    // fill the sixteen.
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    // The same folder means the same file system, which rename() needs. For "rules.json" the name
    // is ".rules.json.", sixteen hex digits and ".tmp".
    std::filesystem::path candidate = dir / ("." + target.filename().string() + "." + suffix + ".tmp");
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name already in use is worth another draw. Any other error, such as a folder that
    // cannot be written, goes back at once with fd -1 and errno set.
    if (fd >= 0 || errno != EEXIST) return {fd, candidate};
  }
  errno = EEXIST;
  return {-1, {}};
}

}  // namespace

desktop::Status require_basename(std::string_view file_name) {
  if (file_name.empty() || file_name.find_first_of("/:\\") != std::string_view::npos) {
    return desktop::fail("Invalid export file name.");
  }
  return require_json_path(std::filesystem::path(std::string(file_name)));
}

desktop::Status require_json_path(const std::filesystem::path& path) {
  // path::extension() gives ".json" an empty stem-less extension already, as wanted.
  const std::string ext = path.filename().extension().string();
  // The length counts the dot, so ".json" is 5.
  if (ext.size() != 5) return desktop::fail(std::string(kInvalidExtension));
  for (std::size_t i = 0; i < 4; ++i) {
    // Setting bit 0x20 folds ASCII upper case to lower: 'J' (0x4A) becomes 'j' (0x6A). The index i
    // + 1 steps over the dot.
    const char c = static_cast<char>(ext[i + 1] | 0x20);
    if (c != "json"[i]) return desktop::fail(std::string(kInvalidExtension));
  }
  return {};
}

desktop::Status validate_contents(std::string_view text) {
  if (text.size() > kMaxRulesBytes) return desktop::fail("rules_file_too_large");
  // accept() keeps its nesting on the heap, so no input depth can exhaust the stack.
  if (!nlohmann::json::accept(text)) return desktop::fail("rules_file_invalid_json");
  return {};
}

desktop::Result<std::string> read_selected_file(const std::filesystem::path& path) {
  if (auto ok = require_json_path(path); !ok) return desktop::fail(ok.error());
  // Non-blocking, so that a pipe named *.json cannot hang the open.
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return desktop::fail(std::string(kReadFailed) + system_text(errno));
  struct stat info {};
  // Asking the descriptor and not the path ties the answer to the very file being read, even if
  // the path is replaced meanwhile.
  if (::fstat(file.get(), &info) != 0) return desktop::fail(system_text(errno));
  if (!S_ISREG(info.st_mode)) return desktop::fail("Please select a regular JSON file.");

  // The one spare byte tells a file of exactly the limit, which passes, from a longer one, which
  // fills the buffer and is refused below.
  std::string bytes(kMaxRulesBytes + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return desktop::fail(std::string(kReadFailed) + system_text(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  if (got > kMaxRulesBytes) return desktop::fail("rules_file_too_large");
  if (mac_cad_install::utf8_error(bytes)) return desktop::fail("rules_file_invalid_utf8");

  // A view into bytes, so stripping marks copies nothing; the return makes the caller's own
  // string. A file holding only marks ends up empty and fails as invalid JSON.
  std::string_view text = bytes;
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  if (auto ok = validate_contents(text); !ok) return desktop::fail(ok.error());
  return std::string(text);
}

desktop::Status write_selected_file(const std::filesystem::path& path, std::string_view text) {
  if (auto ok = require_json_path(path); !ok) return ok;
  if (auto ok = validate_contents(text); !ok) return ok;

  auto [fd, temporary] = create_temporary_beside(path);
  if (fd < 0) return desktop::fail(std::string(kSaveFailed) + system_text(errno));
  Fd file(fd);
  // The error arrives as an argument, so errno is read before unlink() can overwrite it.
  const auto give_up = [&temporary = temporary](int error) {
    ::unlink(temporary.c_str());
    return desktop::fail(std::string(kSaveFailed) + system_text(error));
  };
  // A replaced file keeps its permissions.
  struct stat old {};
  // The mask drops the file-type bits: 0100640 becomes 0640. With no old file, stat() fails and
  // the creation mode stays.
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(file.get(), old.st_mode & 07777);
  if (!write_all(file.get(), text)) return give_up(errno);
  // Syncing before the rename keeps a crash from leaving the target's name on contents that never
  // reached the disk.
  if (::fsync(file.get()) != 0) return give_up(errno);
  if (file.close() != 0) return give_up(errno);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return give_up(errno);
  // The rename itself reaches the disk with the folder's entry.
  Fd dir(::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The new file is already in place here, so a failed folder sync is not reported as a failed
  // save.
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

}  // namespace naming_rules_files
