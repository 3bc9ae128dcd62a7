// The CAD plug-in bundle installer: puts the packaged plug-in into the CAD program's
// per-user add-in folder, repairs it and removes it, as a journaled transaction under a
// lock shared by every shell process of the user.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "desktop/result.h"
#include "mac_cad_install/files.h"
#include "macos/lock.h"

namespace mac_cad_install {

inline constexpr std::string_view kBundleName = "vaskorcadbridgemac.bundle";

// The nine folder names in the add-in folder that the installer owns, in table order:
// for each bundle name (current, then the two earlier names) the name, ".<name>.previous"
// and ".<name>.installing".
const std::array<std::string, 9>& managed_names();

// ".<name>.migration-backup".
std::string backup_name(std::string_view name);

struct InstallPaths {
  path source_bundle;       // <source>/vaskorcadbridgemac.bundle
  path source_manifest;     // <source>/bundle-manifest.json
  path installed_bundle;    // <addins>/vaskorcadbridgemac.bundle
  path installed_manifest;  // <support>/VaskorPelvar/cad-bundle-manifest.json
  path addins_dir;          // <support>/Autodesk/ApplicationAddins
  path state_dir;           // <support>/VaskorPelvar

  // Pure path arithmetic from the packaged CadClient folder and Application Support.
  static InstallPaths make(const path& source_dir, const path& application_support);
  static path staging(const path& addins_dir);
  path staging() const { return staging(addins_dir); }
  path journal_file() const { return state_dir / "cad-bundle-migration.json"; }
  path lock_file() const { return state_dir / "cad-bundle-migration.lock"; }

  // Unfinished or foreign state: the journal, the staging folder, a managed name other
  // than the current bundle, or a backup of any managed name. Never fails.
  bool has_pending_state() const;
};

struct PreviousEntry {
  std::string name;
  std::string backup;
  bool existed = false;
  bool operator==(const PreviousEntry&) const = default;
};

struct Journal {
  std::uint32_t schema_version = 1;
  bool committed = false;
  std::string version;
  std::string expected_manifest;                 // bytes
  std::optional<std::string> previous_manifest;  // bytes
  std::vector<PreviousEntry> entries;
  bool operator==(const Journal&) const = default;
};

// Compact JSON, keys in declared order, byte strings as arrays of numbers.
std::string render_journal(const Journal&);
// Parses and applies the acceptance rule.
desktop::Result<Journal> parse_journal(std::string_view text);
// None when no journal file exists.
desktop::Result<std::optional<Journal>> load_journal(const path& state_dir);
desktop::Status save_journal(const path& state_dir, const Journal&);

// Proof that this process holds the installer lock (flock on the open lock file).
class InstallLock {
 public:
  struct Busy {};
  static desktop::Result<std::variant<InstallLock, Busy>> acquire(const path& state_dir);
  desktop::Status release();

 private:
  explicit InstallLock(macos::FileLock lock) : lock_(std::move(lock)) {}
  macos::FileLock lock_;
};

enum class InstallOutcome { Installed, Deferred };

using AutoCadProbe = std::function<bool()>;
using BundleVerifier =
    std::function<desktop::Status(const path& bundle, std::string_view manifest, std::string_view version)>;
// Receives each sequence point ("journal-prepared", "before-move:<name>", ...); an error
// stops the replacement there exactly like a failed step.
using EventHook = std::function<desktop::Status(std::string_view point)>;

desktop::Result<InstallOutcome> install(const InstallPaths&, std::string_view manifest, std::string_view version,
                                        const AutoCadProbe&, const BundleVerifier&);
desktop::Result<InstallOutcome> install_with_events(const InstallPaths&, std::string_view manifest,
                                                    std::string_view version, const AutoCadProbe&,
                                                    const BundleVerifier&, const EventHook&);
desktop::Status uninstall(const InstallPaths&);

// Runs ditto SOURCE DESTINATION.
desktop::Status copy_bundle(const path& source, const path& destination);

}  // namespace mac_cad_install
