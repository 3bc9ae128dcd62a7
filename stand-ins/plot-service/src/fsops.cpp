/*
 * Answers three folder requests: creating output folders, listing the drawings below a folder, and
 * removing a temporary folder. Each handler checks its request body before it changes or reads the
 * disk. ensure_dirs and delete_dir are tied together by created_folders, one locked set for the
 * process: make_dirs records the folders it makes, and delete_dir refuses a path that is not in
 * it. The set lives in memory only, so a folder made before a restart can no longer be deleted
 * here.
 */
#include "fsops.h"

#include "request_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <regex>
#include <set>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

namespace plot::fsops {
namespace {

using http::text_reply;
namespace fs = std::filesystem;


// Folders ensure-dirs made in this process; the only ones delete-dir may remove.
class CreatedFolders {
 public:
  void add(const std::string& p) {
    std::lock_guard lock(mu_);
    paths_.insert(p);
  }
  bool contains(const std::string& p) {
    std::lock_guard lock(mu_);
    return paths_.count(p) > 0;
  }
  void erase(const std::string& p) {
    std::lock_guard lock(mu_);
    paths_.erase(p);
  }

 private:
  std::mutex mu_;
  std::set<std::string> paths_;
};

CreatedFolders& created_folders() {
  static CreatedFolders folders;
  return folders;
}

// Gives recording and lookup the same spelling: "/a/./b/" and "/a/b" become one key. The work is
// purely textual and resolves no links. The size test keeps "/" from becoming empty.
std::string normal_text(const fs::path& p) {
  auto s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Setting bit 0x20 folds ASCII capitals to small letters ('D' 0x44 becomes 'd' 0x64), so ".DWG"
// and ".Dxf" match too.
bool is_drawing_name(std::string_view name) {
  if (name.size() < 4) return false;
  auto t = name.substr(name.size() - 4);
  return t[0] == '.' && (t[1] | 0x20) == 'd' &&
         (((t[2] | 0x20) == 'w' && (t[3] | 0x20) == 'g') || ((t[2] | 0x20) == 'x' && (t[3] | 0x20) == 'f'));
}

std::optional<std::string> text_field(const ojson& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Names no file system here can hold are the caller's error, not the service's.
std::optional<std::string> length_refusal(const std::string& path) {
  // PATH_MAX counts the terminating zero, hence >=; NAME_MAX does not, hence > below. Both are in
  // bytes, so one accented letter may use two.
  if (path.size() >= PATH_MAX) return "Path too long (" + std::to_string(path.size()) + " bytes): " + path.substr(0, 80) + "...";
  for (const auto& part : fs::path(path)) {
    if (part.native().size() > NAME_MAX) {
      return "Folder name too long (more than " + std::to_string(NAME_MAX) + " bytes): " + part.native().substr(0, 80) + "...";
    }
  }
  return std::nullopt;
}

// Creates `dir` and its missing parents; counts the levels made. An error text on failure.
std::string make_dirs(const fs::path& dir, int& created) {
  fs::path current;
  // Goes from the root down: "/a/b" is tried as "/", "/a" and "/a/b", so each parent exists before
  // its child is made.
  for (const auto& part : dir.lexically_normal()) {
    current /= part;
    if (part == "/" || part.empty()) continue;
    struct stat st {};
    // stat follows links, so a link to a folder counts as an existing folder.
    if (::stat(current.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return "Not a directory: " + current.string();
      continue;
    }
    if (::mkdir(current.c_str(), 0777) == 0) {
      ++created;
      created_folders().add(normal_text(current));
      continue;
    }
    // Another process or request may have made the folder since the stat above. That is fine, but
    // it is neither counted nor recorded by this call.
    if (errno == EEXIST && ::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return "Cannot create " + current.string() + ": " + std::strerror(errno);
  }
  return "";
}

}  // namespace

http::Reply ensure_dirs(std::string_view body) {
  auto j = parse_json(body);
  if (!j || !j->is_array()) return text_reply(400, "The request body must be a JSON array of paths");
  if (j->size() > kMaxEnsureDirs) return text_reply(413, "Too many paths (more than 10000)");
  // The whole list is checked before the first folder is made, so a refused entry leaves nothing
  // behind. A failure in the second loop does keep the folders already made.
  for (const auto& e : *j) {
    if (!e.is_string()) return text_reply(400, "Every path must be a string");
    const auto p = e.get<std::string>();
    if (auto why = path_refusal(p)) return text_reply(400, *why);
    if (auto why = length_refusal(p)) return text_reply(400, *why);
  }
  int created = 0;
  for (const auto& e : *j) {
    const auto p = e.get<std::string>();
    // "/out/plan.pdf" creates "/out", while "/out/plan" is created itself.
    const fs::path target = ends_with_pdf(p) ? fs::path(p).parent_path() : fs::path(p);
    const auto error = make_dirs(target, created);
    // The status is chosen by the start of make_dirs' message, so rewording it there would turn
    // this 409 into a 500.
    if (error.rfind("Not a directory: ", 0) == 0) return text_reply(409, error);
    if (!error.empty()) return text_reply(500, error);
  }
  ojson out;
  out["created"] = created;
  return http::json_reply(200, out);
}

http::Reply scan_drawings(std::string_view body) {
  auto j = parse_json(body);
  if (!j || !j->is_object()) return text_reply(400, "The request body must be a JSON object");
  auto dir = text_field(*j, "dirPath");
  if (!dir) return text_reply(400, "Field 'dirPath' must be a string");
  if (auto why = path_refusal(*dir)) return text_reply(400, *why);
  bool recursive = false;
  if (auto r = j->find("recursive"); r != j->end() && !r->is_null()) {
    if (!r->is_boolean()) return text_reply(400, "Field 'recursive' must be a boolean");
    recursive = r->get<bool>();
  }
  struct stat st {};
  if (::stat(dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return text_reply(404, "Not a directory: " + *dir);

  std::vector<std::string> found;
  // A stack of folders still to read, each with its depth below the start, takes the place of
  // recursion.
  std::vector<std::pair<std::string, int>> pending{{normal_text(*dir), 0}};
  while (!pending.empty()) {
    // Copies the entry, because pop_back destroys the original.
    auto [folder, depth] = pending.back();
    pending.pop_back();
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) continue;  // unreadable: skipped
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string path = (folder == "/" ? "" : folder) + "/" + name;
      struct stat own {};
      // lstat looks at the link itself, so a linked folder is not a directory here and cannot lead
      // the walk into a loop.
      if (::lstat(path.c_str(), &own) != 0) continue;
      if (S_ISDIR(own.st_mode)) {
        // Folders at depth 32 are still read, but their subfolders are left out without an error.
        if (recursive && depth + 1 <= kMaxScanDepth) pending.emplace_back(path, depth + 1);
        continue;
      }
      if (!is_drawing_name(name)) continue;
      struct stat target {};
      // A link is listed under its own path when it leads to a regular file; links to
      // folders are never followed.
      if (S_ISREG(own.st_mode) || (S_ISLNK(own.st_mode) && ::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode))) {
        found.push_back(path);
        // Tested after the push, so exactly 20000 drawings pass and the next one refuses the whole
        // scan.
        if (found.size() > kMaxScanResults) {
          ::closedir(d);
          return text_reply(422, "Too many drawings (more than 20000)");
        }
      }
    }
    ::closedir(d);
  }
  // readdir promises no order; sorting makes the reply repeatable.
  std::sort(found.begin(), found.end());
  ojson out = ojson::array();
  for (const auto& f : found) out.push_back(ojson{{"path", f}});
  return http::json_reply(200, out);
}

http::Reply delete_dir(std::string_view body) {
  auto j = parse_json(body);
  if (!j || !j->is_object()) return text_reply(400, "The request body must be a JSON object");
  auto dir = text_field(*j, "dirPath");
  if (!dir) return text_reply(400, "Field 'dirPath' must be a string");
  if (auto why = path_refusal(*dir)) return text_reply(400, *why);
  const std::string path = normal_text(*dir);
  struct stat st {};
  // With lstat, a link whose name fits the pattern still fails the directory test below.
  if (::lstat(path.c_str(), &st) != 0) return text_reply(404, "No such folder: " + *dir);
  static const std::regex kTemporaryName("^[0-9]{14}_[0-9]{8}$");
  const auto name = fs::path(path).filename().string();
  // All three must hold: a real folder, a name of 14 digits, an underscore and 8 digits, and a
  // record that this process made it.
  if (!S_ISDIR(st.st_mode) || !std::regex_match(name, kTemporaryName) || !created_folders().contains(path)) {
    return text_reply(403, "Only temporary publish folders can be deleted");
  }
  std::error_code ec;
  fs::remove_all(path, ec);  // removes links themselves, never what they point to
  // Returning before the erase keeps the record, so the caller can try a half-finished delete
  // again.
  if (ec) return text_reply(500, "Cannot delete " + path + ": " + ec.message());
  created_folders().erase(path);
  return http::empty_reply(204);
}

}  // namespace plot::fsops
