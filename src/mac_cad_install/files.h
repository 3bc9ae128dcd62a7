// File-system steps of the installer. Every descriptor is opened close-on-exec, so no
// child process (ditto, a tool, the Plot service) ever inherits one. Metadata is read
// without following a final symbolic link: a dangling link exists, a link to a folder is
// no folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/result.h"

namespace mac_cad_install {

using std::filesystem::path;

// The metadata of the path itself can be read.
bool path_exists(const path& p);

// A real folder: "CAD bundle path is not a plain directory: " + path, or the system's text.
desktop::Status require_directory(const path& p);

// A regular file: "CAD package input is not a plain file: " + path, or the system's text.
desktop::Status require_file(const path& p);

// Opens the folder read-only and flushes it to stable storage.
desktop::Status sync_directory(const path& p);

// Nothing when absent; otherwise a plain folder, deleted with its contents, then its
// parent is synced.
desktop::Status remove_directory(const path& p);

// Creates the folder and missing parents (mode 0777 less the umask).
desktop::Status make_directories(const path& p);

// Durable replacement: ".<name>.<pid>.tmp" beside the target, flushed, renamed over it,
// the folder synced; the temporary file is removed when a step fails.
desktop::Status write_atomic(const path& p, std::string_view bytes);

// The whole file; the system's text on failure.
desktop::Result<std::string> read_whole_file(const path& p);

// The whole file, or none when it does not exist; "Unable to read the previous CAD
// manifest: " + the system's text on any other failure.
desktop::Result<std::optional<std::string>> read_manifest(const path& p);

// Deletes a file; the system's text on failure (also when it is missing).
desktop::Status remove_file(const path& p);

}  // namespace mac_cad_install
