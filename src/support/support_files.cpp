/*
 * Keeps the files chosen as attachments, keyed by a random local id, and reads their bytes back
 * later. Both ways of choosing end in select, which inspects each path and stores its facts;
 * dropped paths must first have been granted. read_selected_file then compares the opened file
 * with those facts and refuses one that differs. files_mutex_ guards the entries and drop_mutex_
 * the grants.
 */
#include "support/support_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "lib/unique_fd.h"
#include "mac_cad_install/text.h"

namespace support {
namespace {

using desktop::fail;

struct ExtensionType {
  std::string_view extension;
  std::string_view mime_type;
};
// Extensions must be lower-case and without the dot, because mime_type_for lowers the name's own
// before comparing.
constexpr std::array<ExtensionType, 10> kTypes{{{"png", "image/png"},
                                                {"jpg", "image/jpeg"},
                                                {"jpeg", "image/jpeg"},
                                                {"gif", "image/gif"},
                                                {"webp", "image/webp"},
                                                {"pdf", "application/pdf"},
                                                {"txt", "text/plain"},
                                                {"log", "text/plain"},
                                                {"zip", "application/zip"},
                                                {"json", "application/json"}}};

// 16 bytes of the system's random source as 32 lower-case hexadecimal digits.
desktop::Result<std::string> new_id() {
  std::array<unsigned char, 16> bytes{};
  std::ifstream random("/dev/urandom", std::ios::binary);
  // A short read also fails, so no id is made from the zeros that bytes starts with.
  if (!random.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) return fail("file_state_error");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "local_";
  for (unsigned char b : bytes) id += {kHex[b >> 4], kHex[b & 0x0F]};
  return id;
}

desktop::Result<SelectedFile> inspect(const std::string& path) {
  struct stat st {};
  // lstat describes a link itself rather than its target, which lets the next test refuse links.
  if (::lstat(path.c_str(), &st) != 0) return fail("attachment_unavailable");
  // A folder, link or device is no file to send; its own code lets the form say so.
  if (!S_ISREG(st.st_mode)) return fail("attachment_not_file");
  if (static_cast<std::uint64_t>(st.st_size) > kMaxAttachmentBytes) return fail("attachment_size");
  const std::string name = std::filesystem::path(path).filename().string();
  if (name.empty() || name == "." || name == ".." || mac_cad_install::utf8_error(name)) return fail("attachment_name");
  SelectedFile file;
  file.path = path;
  file.file_name = name;
  file.mime_type = mime_type_for(name);
  file.size = static_cast<std::uint64_t>(st.st_size);
  // Device and inode together identify the file, so another one put at the same path is noticed
  // when reading.
  file.device = st.st_dev;
  file.inode = st.st_ino;
  return file;
}

}  // namespace

nlohmann::ordered_json attachment_json(const SelectedFile& file) {
  return {{"id", file.id}, {"fileName", file.file_name}, {"size", file.size}, {"mimeType", file.mime_type}};
}

nlohmann::ordered_json attachments_json(const std::vector<SelectedFile>& files) {
  // Starts as an array so that no files give [] and not null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const SelectedFile& f : files) out.push_back(attachment_json(f));
  return out;
}

std::string mime_type_for(std::string_view file_name) {
  // Only the part after the last dot counts: `a.txt.ZIP` gives application/zip. A name without a
  // dot is used whole, so `log` gives text/plain.
  const auto dot = file_name.rfind('.');
  std::string extension(dot == std::string_view::npos ? file_name : file_name.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const ExtensionType& t : kTypes) {
    if (extension == t.extension) return std::string(t.mime_type);
  }
  return "application/octet-stream";
}

desktop::Result<std::vector<SelectedFile>> SupportFiles::select(const std::vector<std::string>& paths,
                                                                std::uint64_t epoch) {
  std::lock_guard lock(files_mutex_);
  // Entries of other epochs go first, so they take no room in the count below; they stay removed
  // even if this call then fails.
  std::erase_if(files_, [epoch](const auto& entry) { return entry.second.epoch != epoch; });
  if (files_.size() + paths.size() > kMaxSelectedFiles) return fail("attachment_limit");
  std::vector<SelectedFile> added;
  for (const std::string& path : paths) {
    auto file = inspect(path);
    if (!file) return fail(file.error());
    auto id = new_id();
    if (!id) return fail(id.error());
    file.value().id = std::move(id).value();
    file.value().epoch = epoch;
    added.push_back(std::move(file).value());
  }
  // Stored only once every path has passed, so one bad path adds none.
  for (const SelectedFile& f : added) files_[f.id] = f;
  return added;
}

void SupportFiles::grant_drop(std::vector<std::string> paths) {
  std::lock_guard lock(drop_mutex_);
  // Replaces earlier grants rather than adding to them.
  granted_drop_paths_ = std::set<std::string>(paths.begin(), paths.end());
}

std::vector<std::string> SupportFiles::granted_drop_paths() const {
  std::lock_guard lock(drop_mutex_);
  return {granted_drop_paths_.begin(), granted_drop_paths_.end()};
}

// All paths are checked before a grant is used up, so a missing grant leaves the rest as they
// were. After that the grants are spent even if select fails. select takes files_mutex_ while
// drop_mutex_ is held, so locking them the other way round could deadlock.
desktop::Result<std::vector<SelectedFile>> SupportFiles::select_dropped(const std::vector<std::string>& paths,
                                                                        std::uint64_t epoch) {
  // Order: grants, then files.
  std::lock_guard lock(drop_mutex_);
  for (const std::string& path : paths) {
    if (!granted_drop_paths_.contains(path)) return fail("attachment_not_selected");
  }
  for (const std::string& path : paths) granted_drop_paths_.erase(path);
  return select(paths, epoch);
}

void SupportFiles::remove(const std::string& id) {
  std::lock_guard lock(files_mutex_);
  files_.erase(id);
}

// Returns a copy, usable without the lock but not updated by later changes.
desktop::Result<SelectedFile> SupportFiles::entry(const std::string& id) const {
  std::lock_guard lock(files_mutex_);
  auto it = files_.find(id);
  if (it == files_.end()) return fail("attachment_not_selected");
  return it->second;
}

void SupportFiles::set_remote_upload_id(const std::string& id, std::optional<std::string> remote) {
  std::lock_guard lock(files_mutex_);
  // An id that is no longer stored is ignored, and an empty optional clears the remote id.
  if (auto it = files_.find(id); it != files_.end()) it->second.remote_upload_id = std::move(remote);
}

desktop::Result<std::string> read_selected_file(const SelectedFile& file) {
  // O_NOFOLLOW makes a link at the end of the path fail with ELOOP; O_NONBLOCK keeps the open from
  // waiting if a FIFO now stands there.
  const int raw = ::open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (raw < 0) return fail(errno == ELOOP ? "attachment_changed" : "attachment_unavailable");
  shell_files::UniqueFd fd(raw);
  struct stat st {};
  // Asks the open descriptor, not the path, so the checks concern the very file that is read
  // below.
  if (::fstat(fd.get(), &st) != 0) return fail("attachment_unavailable");
  if (!S_ISREG(st.st_mode) || st.st_dev != file.device || st.st_ino != file.inode ||
      static_cast<std::uint64_t>(st.st_size) != file.size || file.size > kMaxAttachmentBytes) {
    return fail("attachment_changed");
  }
  std::string bytes(file.size, '\0');
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t want = std::min<std::size_t>(4096, bytes.size() - at);
    // May return fewer bytes than asked, so the offset advances by n; 10000 bytes take at least
    // three reads (4096, 4096, 1808).
    const ssize_t n = ::pread(fd.get(), bytes.data() + at, want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("attachment_unavailable");
    if (n == 0) return fail("attachment_changed");  // shrunk while being read
    at += static_cast<std::size_t>(n);
  }
  return bytes;
}

}  // namespace support
