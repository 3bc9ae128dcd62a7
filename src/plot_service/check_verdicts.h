// Remembered verdicts of the checks of what the application ships. A check spawns the
// system's XML and plist tools and hashes every packaged file, which a warm ensure would
// otherwise repeat on every call; its passing verdict is kept with the identity of every
// file and folder it read, and the check runs again only when one of them changed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/result.h"
#include "plot_service/packaged_app.h"

namespace plot_service {

// What identifies one entry's content without reading it. The change time joins the
// modification time, which anyone who may write the file can also set back.
struct FileIdentity {
  std::string path;
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  mode_t mode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A root read as a whole tree, or only as the entry itself (a folder whose own change
// shows an entry added, removed or renamed).
struct FingerprintRoot {
  std::filesystem::path path;
  bool recursive = false;
};

using Fingerprint = std::vector<FileIdentity>;

// The identities of the roots, folders entered without following links and listed in
// name order; none when a folder cannot be listed.
std::optional<Fingerprint> fingerprint(const std::vector<FingerprintRoot>& roots);

class CheckVerdicts {
 public:
  // Runs `check` unless it passed under `key` over exactly this fingerprint of `roots`.
  // Only a passing verdict is kept: a failure runs again and says why afresh.
  desktop::Status run(const std::string& key, const std::vector<FingerprintRoot>& roots,
                      const std::function<desktop::Status()>& check);

  desktop::Status verify_packaged_plot_resources(const PackagedApp& app);
  // "installed" is remembered; any other status is computed again on every call.
  std::string cad_plugin_status(const PackagedApp& app);

 private:
  std::mutex mutex_;
  std::map<std::string, Fingerprint> passed_;
};

}  // namespace plot_service
