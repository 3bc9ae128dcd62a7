// The checks and the file access behind the naming-rules file commands. The module only
// makes sure a rules file is a bounded, UTF-8 JSON text; what the JSON means is left to the
// web UI and the Plot service.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/result.h"

namespace naming_rules_files {

// The most UTF-8 bytes a rules text may hold: the web UI's 5000 KiB.
inline constexpr std::size_t kMaxRulesBytes = 5'120'000;

// A suggested export name: non-empty, without "/", ":" or "\", ending in ".json".
desktop::Status require_basename(std::string_view file_name);
// The last component's extension is "json" in any case; ".json" alone has none.
desktop::Status require_json_path(const std::filesystem::path& path);
// At most kMaxRulesBytes, and one JSON value of any kind.
desktop::Status validate_contents(std::string_view text);

// The file's text without leading byte-order marks, read no further than one byte past
// the limit.
desktop::Result<std::string> read_selected_file(const std::filesystem::path& path);
// Replaces the file as a whole: the text goes to a temporary file beside it, which is
// synced and then renamed over the target, so a failed write keeps the old file intact.
desktop::Status write_selected_file(const std::filesystem::path& path, std::string_view text);

}  // namespace naming_rules_files
