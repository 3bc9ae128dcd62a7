/*
 * Turns dropped path strings into typed entries and those into JSON, using stat() to tell files
 * from folders.
 */
#include "native_shell/dropped_paths.h"

#include <sys/stat.h>

namespace native_shell {

std::string_view trim_path_text(std::string_view text) {
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlank);
  // A non-blank character exists by now, so last is valid: "  a b " has first 2 and last 4, giving
  // the 3 characters "a b".
  return text.substr(first, last - first + 1);
}

std::vector<DroppedPathInfo> classify_dropped_paths(const std::vector<std::string>& paths) {
  std::vector<DroppedPathInfo> out;
  for (const std::string& input : paths) {
    const std::string path(trim_path_text(input));
    struct stat st {};
    // A failed lookup skips just this entry, so one bad path does not spoil the rest of the drop.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      out.push_back({path, DroppedPathKind::File});
    } else if (S_ISDIR(st.st_mode)) {
      out.push_back({path, DroppedPathKind::Directory});
    }
  }
  return out;
}

nlohmann::ordered_json to_json(const std::vector<DroppedPathInfo>& entries) {
  // Starting from an explicit array makes an empty list come out as [] and not null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const DroppedPathInfo& e : entries) {
    nlohmann::ordered_json item;
    item["path"] = e.path;
    item["kind"] = e.kind == DroppedPathKind::File ? "file" : "directory";
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace native_shell
