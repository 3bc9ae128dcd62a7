#include "macos/paths.h"

#include <cstdlib>

namespace macos {

Result<std::filesystem::path> application_support_dir_for(std::optional<std::string_view> home) {
  if (!home || home->empty()) {
    return make_error(errc::home_not_set,
                      "Unable to resolve the current user's application-data directory");
  }
  // A trailing "/" on HOME is kept as the separator, so no double slash appears.
  return std::filesystem::path(*home) / "Library" / "Application Support";
}

Result<std::filesystem::path> application_support_dir() {
  const char* home = std::getenv("HOME");
  return application_support_dir_for(home ? std::optional<std::string_view>(home) : std::nullopt);
}

}  // namespace macos
