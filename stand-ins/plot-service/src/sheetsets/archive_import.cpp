/*
 * Unpacks a ZIP archive in two passes over the same file. validate walks the headers without
 * writing and refuses bad names, links, clashing paths and too large declared sizes. extract_all
 * then reopens the archive, checks the names again and counts the bytes that really come out while
 * writing them. extract_archive runs the passes in that order, creates the target folder between
 * them and deletes it if the second one fails. An archive refused by the first pass therefore
 * leaves nothing on disk.
 */
#include "sheetsets/archive_import.h"

#include "naming/paths.h"
#include "naming/transforms.h"
#include "util.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

namespace plot::sheetsets {

namespace fs = std::filesystem;

namespace {

// Lets the unique_ptr free the reader on each early return; archive_read_free also closes the file
// if it is still open.
struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveCloser>;

// Owns one POSIX descriptor, with -1 for none. Moving leaves the source at -1 and the declared
// moves rule out copies, so a descriptor is closed once.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    // The old descriptor goes to the source and is closed when that is destroyed. In extract_all,
    // `dir = open_folder(dir.fd, ...)` depends on this: the parent stays open until the child has
    // been opened, and is closed right after.
    std::swap(fd, o.fd);
    return *this;
  }
};

std::variant<ArchivePtr, ImportError> open_zip(const fs::path& file) {
  ArchivePtr a(archive_read_new());
  // ZIP is the only format enabled, so other formats that libarchive could read are refused.
  archive_read_support_format_zip(a.get());
  if (archive_read_open_filename(a.get(), file.c_str(), 64 * 1024) != ARCHIVE_OK) {
    // The `?:` supplies "" when libarchive has no error text; building a std::string from a null
    // pointer would be undefined.
    return ImportError{422, "Not a readable ZIP archive: " + std::string(archive_error_string(a.get()) ?: "")};
  }
  return a;
}

std::string entry_name(archive_entry* e) {
  const char* utf8 = archive_entry_pathname_utf8(e);
  // Falls back to the stored bytes when there is no UTF-8 form of the name. With neither, the
  // result is empty, which segments_of refuses. Both passes take names from here, so they judge
  // the same text.
  const char* name = utf8 ? utf8 : archive_entry_pathname(e);
  return name ? name : "";
}

bool ends_with_dst(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".dst";
}

// The name's segments, or the reason the entry is refused.
std::variant<std::vector<std::string>, std::string> segments_of(const std::string& name) {
  // Quoted through sanitize_utf8 because the text is built before the UTF-8 check below. Once
  // segments_of has accepted a name, validate and extract_all quote it as it is.
  const auto quoted = "Archive entry '" + sanitize_utf8(name) + "'";
  if (name.empty()) return quoted + " has no name";
  if (name.size() > 1024) return quoted + " has a name longer than 1024 bytes";
  if (has_control_chars(name) || name.find('\0') != std::string::npos) return quoted + " has control characters in its name";
  if (!is_valid_utf8(name)) return quoted + " has a name that is not valid UTF-8";
  if (name[0] == '/') return quoted + " has an absolute path";
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') {
    return quoted + " has a drive prefix";
  }
  if (name.find('\\') != std::string::npos) return quoted + " contains a backslash";
  std::vector<std::string> out;
  std::size_t pos = 0;
  // Setting `pos` to one past the size ends the loop after the last segment. "a//b/./c.dst" gives
  // a, b, c.dst, and "plans/" gives just plans, since the empty piece after the slash is skipped.
  while (pos <= name.size()) {
    auto slash = name.find('/', pos);
    std::string seg = name.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    pos = slash == std::string::npos ? name.size() + 1 : slash + 1;
    if (seg.empty() || seg == ".") continue;
    // Refused even where the path would stay inside, as in "a/../b", so the extraction never has
    // to resolve a parent step.
    if (seg == "..") return quoted + " leaves the extraction folder (\"..\")";
    if (seg.size() > 255) return quoted + " has a name segment longer than 255 bytes";
    out.push_back(std::move(seg));
  }
  // Reached by names such as "./". Success therefore means at least one segment, which extract_all
  // needs for `parts.size() - 1` and `parts.back()`.
  if (out.empty()) return quoted + " has no name";
  return out;
}

struct Entry {
  std::vector<std::string> segments;
  bool directory = false;
};

std::variant<std::vector<Entry>, ImportError> validate(const fs::path& file, const ArchiveLimits& limits) {
  auto opened = open_zip(file);
  if (auto* err = std::get_if<ImportError>(&opened)) return *err;
  auto& a = std::get<ArchivePtr>(opened);
  std::error_code ec;
  const std::uint64_t archive_size = fs::file_size(file, ec);
  // The smaller of the fixed total and the ratio applies. With the defaults, a 1 MiB archive may
  // expand to 200 MiB, and from about 10.24 MiB upwards the 2 GiB total is the limit. Counting an
  // empty file as one byte keeps the cap above zero.
  const std::uint64_t cap = std::min(limits.max_total, limits.max_ratio * std::max<std::uint64_t>(archive_size, 1));
  std::vector<Entry> entries;
  std::map<std::string, std::string> folded;  // folded path -> name as written
  std::uint64_t declared = 0;
  bool has_dst = false;
  archive_entry* e = nullptr;
  for (;;) {
    const int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    // ARCHIVE_WARN still delivers a usable entry, so only the harder results end the pass.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      return ImportError{422, "Not a readable ZIP archive: " + std::string(archive_error_string(a.get()) ?: "")};
    }
    // Tested before the entry is added: exactly `max_entries` entries pass and the next one is
    // refused.
    if (entries.size() >= limits.max_entries) {
      return ImportError{422, "The archive has more than " + std::to_string(limits.max_entries) + " entries"};
    }
    const std::string name = entry_name(e);
    auto segs = segments_of(name);
    if (auto* why = std::get_if<std::string>(&segs)) return ImportError{422, *why};
    const auto quoted = "Archive entry '" + name + "'";
    if (archive_entry_hardlink(e) != nullptr) return ImportError{422, quoted + " is a hard link"};
    const auto type = archive_entry_filetype(e);
    // Links are refused because a later entry could otherwise be written through one to a place
    // outside the new folder.
    if (type == AE_IFLNK || archive_entry_symlink(e) != nullptr) return ImportError{422, quoted + " is a symbolic link"};
    if (type != AE_IFREG && type != AE_IFDIR) return ImportError{422, quoted + " is not a regular file or folder"};
    Entry entry{std::get<std::vector<std::string>>(std::move(segs)), type == AE_IFDIR};
    std::string joined;
    for (const auto& s : entry.segments) joined += (joined.empty() ? "" : "/") + s;
    const auto key = naming::fold_case(joined);
    if (auto it = folded.find(key); it != folded.end()) {
      // The trailing "/" stored with a folder marks its kind. The one repeat let through is a
      // folder listed again, such as "Plans/" and "plans/". "A/x.dst" with "a/X.dst" is refused,
      // as are an exact repeat of a file and a file that shares its path with a folder.
      if (!(entry.directory && it->second.back() == '/')) {
        return ImportError{422, "Archive entries '" + it->second + "' and '" + name + "' differ only in letter case"};
      }
    } else {
      folded.emplace(key, entry.directory ? joined + "/" : joined);
    }
    // Entries without a declared size add nothing here and are held to the limit by the byte count
    // in extract_all. A negative size counts as zero, since the cast would turn it into a huge
    // number.
    if (archive_entry_size_is_set(e)) declared += static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(e)));
    if (declared > cap) return ImportError{422, "The archive expands to more than " + std::to_string(cap) + " bytes"};
    has_dst = has_dst || (!entry.directory && ends_with_dst(joined));
    entries.push_back(std::move(entry));
    archive_read_data_skip(a.get());
  }
  if (!has_dst) return ImportError{422, "The archive holds no .dst sheet-set file"};
  return entries;
}

// Opens (creating when missing) one folder below `parent`, never through a link.
Fd open_folder(int parent, const std::string& name) {
  // EEXIST is fine because an earlier entry may have made the folder. If something other than a
  // folder has the name, O_DIRECTORY makes the open fail, and the caller sees -1 with the reason
  // in errno.
  if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return Fd();
  return Fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Returns nullopt on success and the reason otherwise. A failure leaves partly written files
// behind for extract_archive to delete. The paths added to `dst_files` are relative to the root.
std::optional<std::string> extract_all(const fs::path& file, int root_fd, const ArchiveLimits& limits,
                                       std::vector<fs::path>& dst_files) {
  auto opened = open_zip(file);
  if (auto* err = std::get_if<ImportError>(&opened)) return err->message;
  auto& a = std::get<ArchivePtr>(opened);
  std::error_code ec;
  const std::uint64_t archive_size = fs::file_size(file, ec);
  const std::uint64_t cap = std::min(limits.max_total, limits.max_ratio * std::max<std::uint64_t>(archive_size, 1));
  std::uint64_t written = 0;
  std::vector<char> block(64 * 1024);
  archive_entry* e = nullptr;
  for (;;) {
    const int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return "Cannot read the archive: " + std::string(archive_error_string(a.get()) ?: "");
    const std::string name = entry_name(e);
    auto segs = segments_of(name);
    // The archive has been opened anew and may have changed since validate read it, so the names
    // are checked again before they are used.
    if (std::holds_alternative<std::string>(segs)) return std::get<std::string>(segs);
    auto& parts = std::get<std::vector<std::string>>(segs);
    const bool directory = archive_entry_filetype(e) == AE_IFDIR;
    // For the file "a/b/c.dst" and for the folder "a/b/" alike this is 2: the file's last segment
    // is left for the openat below.
    const std::size_t folders = directory ? parts.size() : parts.size() - 1;
    // A duplicate, because `dir` closes what it holds at each step down, while `root_fd` belongs
    // to the caller and is needed again for the next entry.
    Fd dir(::dup(root_fd));
    for (std::size_t i = 0; i < folders; ++i) {
      dir = open_folder(dir.fd, parts[i]);
      if (dir.fd < 0) return "Cannot create the folder for '" + name + "': " + std::strerror(errno);
    }
    if (directory) continue;
    // O_EXCL makes an existing file an error, so no entry can overwrite another one.
    Fd out(::openat(dir.fd, parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.fd < 0) return "Cannot create '" + name + "': " + std::strerror(errno);
    const std::uint64_t declared =
        archive_entry_size_is_set(e) ? static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(e))) : cap;
    std::uint64_t entry_bytes = 0;
    for (;;) {
      const auto n = archive_read_data(a.get(), block.data(), block.size());
      if (n == 0) break;
      if (n < 0) return "Cannot read '" + name + "' from the archive: " + std::string(archive_error_string(a.get()) ?: "");
      entry_bytes += static_cast<std::uint64_t>(n);
      written += static_cast<std::uint64_t>(n);
      // Both limits are tested before the block is written, so bytes beyond them don't reach the
      // disk. `entry_bytes` starts again for each file, while `written` runs over the whole
      // archive.
      if (entry_bytes > declared) return "Archive entry '" + name + "' is larger than it declares";
      if (written > cap) return "The archive expands to more than " + std::to_string(cap) + " bytes";
      // write may take fewer bytes than offered, so the rest of the block is offered again from
      // where it stopped.
      for (la_ssize_t done = 0; done < n;) {
        const auto w = ::write(out.fd, block.data() + done, static_cast<std::size_t>(n - done));
        if (w < 0) return "Cannot write '" + name + "': " + std::strerror(errno);
        done += w;
      }
    }
    if (ends_with_dst(parts.back())) {
      fs::path rel;
      for (const auto& p : parts) rel /= p;
      dst_files.push_back(rel);
    }
  }
  return std::nullopt;
}

}  // namespace

std::variant<Extracted, ImportError> extract_archive(const fs::path& archive, const fs::path& destination,
                                                     const ArchiveLimits& limits) {
  auto checked = validate(archive, limits);
  if (auto* err = std::get_if<ImportError>(&checked)) return *err;
  Fd dest(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dest.fd < 0) return ImportError{404, "Not a directory: " + destination.string()};
  std::string base = naming::clean_segment(archive.stem().string());
  if (base.empty()) base = "archive";
  std::string name = base;
  // Creating the folder is itself the test for a free name, so an existing folder is never reused,
  // even if another import runs at the same time. For "Set.zip", where clean_segment leaves the
  // name alone, the tries are "Set", "Set (2)", "Set (3)" and so on up to "Set (10000)". Errors
  // other than EEXIST end the loop at once.
  for (int n = 2; ::mkdirat(dest.fd, name.c_str(), 0755) != 0; ++n) {
    if (errno != EEXIST || n > 10000) {
      return ImportError{500, "Cannot create the extraction folder in " + destination.string() + ": " + std::strerror(errno)};
    }
    name = base + " (" + std::to_string(n) + ")";
  }
  Extracted result;
  result.root = destination / name;
  Fd root(::openat(dest.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::optional<std::string> failure;
  if (root.fd < 0) failure = "Cannot open the extraction folder: " + std::string(std::strerror(errno));
  else failure = extract_all(archive, root.fd, limits, result.dst_files);
  if (failure) {
    std::error_code ec;
    // Deletes only the folder created above, not the destination. The separate `ec` keeps a failed
    // removal from hiding the first reason.
    fs::remove_all(result.root, ec);
    return ImportError{422, *failure};
  }
  // Sorting makes the order independent of the order inside the archive, and import_reply returns
  // its snapshots in this order.
  std::sort(result.dst_files.begin(), result.dst_files.end());
  for (auto& f : result.dst_files) f = result.root / f;
  return result;
}

}  // namespace plot::sheetsets
