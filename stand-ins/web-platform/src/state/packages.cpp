/*
 * Builds a compressed tar in memory, either from a list of entries or from a folder on disk. Both
 * functions feed a Writer, which puts each path under the application folder, while libarchive
 * pushes the finished bytes through append_to into the writer's string. Each header must precede
 * its data, and finish() must come last because closing writes the end of the archive.
 */
#include "state/packages.h"

#include <archive.h>
#include <archive_entry.h>

#include <fstream>
#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

namespace webplatform {
namespace {

struct ArchiveFree { void operator()(archive* a) const { archive_write_free(a); } };
struct EntryFree { void operator()(archive_entry* e) const { archive_entry_free(e); } };

// Reports the full size as taken, so libarchive does not offer the same bytes again.
la_ssize_t append_to(archive*, void* user, const void* data, size_t size) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

// Must stay in place once constructed: libarchive holds the address of bytes_ as its callback
// data.
class Writer {
 public:
  Writer() : archive_(archive_write_new()) {
    archive_write_add_filter_gzip(archive_.get());
    archive_write_set_format_pax_restricted(archive_.get());
    // A last block size of 1 turns off padding, so no filler bytes follow the gzip data.
    archive_write_set_bytes_in_last_block(archive_.get(), 1);
    if (archive_write_open(archive_.get(), &bytes_, nullptr, append_to, nullptr) != ARCHIVE_OK) {
      throw std::runtime_error("package: cannot start the archive");
    }
    // The empty path yields the application folder itself as the first entry.
    add_directory("");
  }

  void add_directory(const std::string& path) {
    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), (std::string(kAppFolderName) + "/" + path).c_str());
    archive_entry_set_filetype(entry.get(), AE_IFDIR);
    archive_entry_set_perm(entry.get(), 0755);
    write_header(entry.get());
  }

  void add_file(const std::string& path, const std::string& contents, int mode) {
    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), (std::string(kAppFolderName) + "/" + path).c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), static_cast<mode_t>(mode));
    // Tar stores the size in the header, so the full contents must be known before the header is
    // written.
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(contents.size()));
    write_header(entry.get());
    // An empty file is complete with its header alone. A short write counts as a failure.
    if (!contents.empty() &&
        archive_write_data(archive_.get(), contents.data(), contents.size()) != static_cast<la_ssize_t>(contents.size())) {
      throw std::runtime_error("package: cannot write " + path);
    }
  }

  void add_symlink(const std::string& path, const std::string& target) {
    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), (std::string(kAppFolderName) + "/" + path).c_str());
    archive_entry_set_filetype(entry.get(), AE_IFLNK);
    archive_entry_set_perm(entry.get(), 0755);
    // The target is stored as given, without the application folder prefix, so relative links keep
    // their meaning after extraction.
    archive_entry_set_symlink(entry.get(), target.c_str());
    write_header(entry.get());
  }

  // Call once, after the last entry: closing flushes the remaining bytes into bytes_, which is
  // then moved out and leaves the writer spent.
  std::string finish() {
    if (archive_write_close(archive_.get()) != ARCHIVE_OK) throw std::runtime_error("package: cannot finish");
    return std::move(bytes_);
  }

 private:
  void write_header(archive_entry* entry) {
    if (archive_write_header(archive_.get(), entry) != ARCHIVE_OK) {
      throw std::runtime_error(std::string("package: ") + archive_error_string(archive_.get()));
    }
  }

  // Declared before archive_ so that it is destroyed after it: freeing an archive that was not
  // closed can still write here.
  std::string bytes_;
  std::unique_ptr<archive, ArchiveFree> archive_;
};

}  // namespace

std::string pack_entries(const std::vector<PackageEntry>& entries) {
  Writer writer;
  // For a/b/c.txt the loop below finds a and then a/b. The set keeps a second file in a/b from
  // adding those folders again.
  std::set<std::string> folders;
  for (const auto& entry : entries) {
    // Parent folders first, so extraction never meets a file before its folder.
    for (auto slash = entry.path.find('/'); slash != std::string::npos; slash = entry.path.find('/', slash + 1)) {
      const std::string folder = entry.path.substr(0, slash);
      if (folders.insert(folder).second) writer.add_directory(folder);
    }
    writer.add_file(entry.path, entry.contents, entry.mode);
  }
  return writer.finish();
}

std::string pack_directory(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  if (!fs::is_directory(folder)) throw std::runtime_error("package: not a folder: " + folder.string());
  Writer writer;
  // Directory iteration has no fixed order, so sorting makes the entry order repeatable. It also
  // puts a folder before its contents, since its path is a prefix of theirs.
  std::vector<fs::path> paths;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    const std::string relative = fs::relative(path, folder).generic_string();
    // Does not follow links, so a link to a folder is packed as a link; the iterator does not
    // descend into it either. Types that match no branch, such as sockets, are left out.
    const auto status = fs::symlink_status(path);
    if (fs::is_symlink(status)) {
      writer.add_symlink(relative, fs::read_symlink(path).string());
    } else if (fs::is_directory(status)) {
      writer.add_directory(relative);
    } else if (fs::is_regular_file(status)) {
      std::ifstream in(path, std::ios::binary);
      std::ostringstream contents;
      contents << in.rdbuf();
      // Files keep their own permission bits, whereas folders and links get 0755 from the writer.
      writer.add_file(relative, contents.str(), static_cast<int>(status.permissions() & fs::perms::mask));
    }
  }
  return writer.finish();
}

}  // namespace webplatform
