#include "fsops.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace plot::fsops {
namespace {

using http::text_reply;
namespace fs = std::filesystem;

bool ends_with_pdf(std::string_view s) {
  if (s.size() < 4) return false;
  auto t = s.substr(s.size() - 4);
  return t[0] == '.' && (t[1] | 0x20) == 'p' && (t[2] | 0x20) == 'd' && (t[3] | 0x20) == 'f';
}

// Creates `dir` and its missing parents; counts the levels made. An error text on failure.
std::string make_dirs(const fs::path& dir, int& created) {
  fs::path current;
  for (const auto& part : dir.lexically_normal()) {
    current /= part;
    if (part == "/" || part.empty()) continue;
    struct stat st {};
    if (::stat(current.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return "Not a directory: " + current.string();
      continue;
    }
    if (::mkdir(current.c_str(), 0777) == 0) {
      ++created;
      continue;
    }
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
  for (const auto& e : *j) {
    if (!e.is_string()) return text_reply(400, "Every path must be a string");
    const auto p = e.get<std::string>();
    if (p.empty() || p[0] != '/') return text_reply(400, "Path must be absolute: " + p);
    if (has_control_chars(p)) return text_reply(400, "Path holds control characters: " + p);
  }
  int created = 0;
  for (const auto& e : *j) {
    const auto p = e.get<std::string>();
    const fs::path target = ends_with_pdf(p) ? fs::path(p).parent_path() : fs::path(p);
    const auto error = make_dirs(target, created);
    if (error.rfind("Not a directory: ", 0) == 0) return text_reply(409, error);
    if (!error.empty()) return text_reply(500, error);
  }
  ojson out;
  out["created"] = created;
  return http::json_reply(200, out);
}

}  // namespace plot::fsops
