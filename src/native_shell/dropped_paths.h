// Which of the paths dropped onto a page are files and which are folders.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace native_shell {

enum class DroppedPathKind { File, Directory };

struct DroppedPathInfo {
  std::string path;  // the input text, trimmed, not canonicalised
  DroppedPathKind kind;
  bool operator==(const DroppedPathInfo&) const = default;
};

// Each input in order, trimmed and looked up following links: regular files and folders
// are kept (duplicates too); missing, unreadable and special entries are left out.
std::vector<DroppedPathInfo> classify_dropped_paths(const std::vector<std::string>& paths);

// [{"path": ..., "kind": "file" | "directory"}, ...]
nlohmann::ordered_json to_json(const std::vector<DroppedPathInfo>& entries);

// Leading and trailing ASCII white space removed.
std::string_view trim_path_text(std::string_view text);

}  // namespace native_shell
