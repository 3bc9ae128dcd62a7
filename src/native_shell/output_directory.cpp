#include "native_shell/output_directory.h"

#include <sys/stat.h>

#include <system_error>

#include "macos/process.h"
#include "native_shell/dropped_paths.h"

namespace native_shell {
namespace {

// A folder the platform treats as something to launch rather than to browse: an ".app"
// folder, or any package carrying its own Contents/Info.plist.
bool is_bundle(const std::filesystem::path& folder) {
  if (macos::enclosing_app_bundle(folder) == folder) return true;
  struct stat st {};
  return ::lstat((folder / "Contents" / "Info.plist").c_str(), &st) == 0;
}

}  // namespace

desktop::Status open_output_directory(std::string_view input, const FolderOpener& open_folder) {
  const std::filesystem::path path{std::string(trim_path_text(input))};
  if (!path.is_absolute()) return desktop::fail(std::string(kNotAbsolute));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return desktop::fail(std::string(kMissing));
  if (!S_ISDIR(st.st_mode)) return desktop::fail(std::string(kNotADirectory));
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec) return desktop::fail(std::string(kUnresolved) + ec.message());
  if (is_bundle(canonical)) return desktop::fail(std::string(kBundle));
  if (auto opened = open_folder(canonical); !opened) return desktop::fail(std::string(kOpenFailed) + opened.error());
  return {};
}

}  // namespace native_shell
