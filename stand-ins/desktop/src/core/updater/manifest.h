// The release manifest of the update endpoint and the strict version rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/updater/minisign.h"
#include "desktop/result.h"

namespace desktop::detail {

struct Release {
  std::string version;
  std::optional<std::string> notes;
  Json pub_date;  // as received, null when absent
  Json raw;
  std::string url, file_name;  // file_name: the URL's last path segment
  SignatureFile signature;
};

// "MAJOR.MINOR.PATCH", decimal parts without leading zeros, nothing else.
bool is_strict_version(std::string_view text);
// Numeric, part by part, of two strict versions: <0, 0, >0.
int compare_versions(std::string_view a, std::string_view b);

// Reads a 200 body. None when the release is not newer than `current_version`.
// Errors are complete facility texts.
Result<std::optional<Release>> read_manifest(std::string_view body, std::string_view platform,
                                             std::string_view current_version);

}  // namespace desktop::detail
