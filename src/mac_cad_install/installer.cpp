/*
 * Replaces the CAD bundle in the add-ins folder so that an interrupted run can be finished or
 * undone later. An install verifies the source, takes the lock, settles a journal left by an
 * earlier run, stages a verified copy and saves a new journal; only then does replace move old
 * folders aside and put the copy in place. The journal's committed flag decides recovery: until it
 * is saved, rollback restores the backups; afterwards finish_committed deletes them. The journal
 * is removed last, so while it exists the next install can resume.
 */
#include "mac_cad_install/installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "mac_cad_install/record_json.h"
#include "mac_cad_install/text.h"
#include "mac_cad_install/tool_process.h"

namespace mac_cad_install {
namespace {

using desktop::fail;
using desktop::Result;
using desktop::Status;

// An install moves bundles with these names aside too, so that none stays beside the new one.
constexpr std::string_view kEarlierNames[] = {"vaskorcadbridge.bundle", "Vaskor.Pelvar.Cad.bundle"};

// Incomplete leaves the journal for the next install to resume from and reaches the caller as
// Deferred.
enum class Cleanup { Complete, Incomplete };

Status rename_path(const path& from, const path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(system_text(errno));
  return {};
}

// The bundle at installed_bundle is the packaged one and nothing is pending. Errors met
// here only make the bundle not current.
bool is_current(const InstallPaths& paths, std::string_view manifest, std::string_view version,
                const BundleVerifier& verifier) {
  // Leftovers count as not current even when the bundle is right, so that install goes on to clear
  // them.
  if (paths.has_pending_state()) return false;
  auto installed = read_manifest(paths.installed_manifest);
  if (!installed || !installed.value() || *installed.value() != manifest) return false;
  if (!require_directory(paths.installed_bundle)) return false;
  return verifier(paths.installed_bundle, manifest, version).ok();
}

// Completes a committed replacement: re-verify the new bundle, make sure its manifest
// copy is in place, then delete backups, staging and the journal.
Result<Cleanup> finish_committed(const InstallPaths& paths, const Journal& journal, const BundleVerifier& verifier,
                                 const EventHook& hook) {
  // Checked before the deletions below, so a bundle that fails leaves the remaining backups and
  // the journal alone.
  if (auto plain = require_directory(paths.installed_bundle); !plain) return fail(plain.error());
  if (auto verified = verifier(paths.installed_bundle, journal.expected_manifest, journal.version); !verified) {
    return fail(verified.error());
  }
  auto installed = read_manifest(paths.installed_manifest);
  if (!installed) return fail(installed.error());
  if (!installed.value() || *installed.value() != journal.expected_manifest) {
    if (auto written = write_atomic(paths.installed_manifest, journal.expected_manifest); !written) {
      return fail(written.error());
    }
  }
  for (const PreviousEntry& entry : journal.entries) {
    // A cleanup failure is no error: the new bundle is in place and the journal stays, so a later
    // install repeats the loop. Backups already gone count as removed.
    if (!hook("before-cleanup:" + entry.name)) return Cleanup::Incomplete;
    if (!remove_directory(paths.addins_dir / entry.backup)) return Cleanup::Incomplete;
  }
  if (!remove_directory(paths.staging())) return Cleanup::Incomplete;
  // Comes after the backups, because a backup found without a journal makes install refuse to go
  // on.
  if (!remove_file(paths.journal_file())) return Cleanup::Incomplete;
  if (auto synced = sync_directory(paths.state_dir); !synced) return fail(synced.error());
  return Cleanup::Complete;
}

// Undoes an uncommitted replacement; every step is safe to repeat.
Status rollback(const InstallPaths& paths, const Journal& journal) {
  // Goes backwards, undoing the moves last to first; the current bundle name, first in the list,
  // is restored last.
  for (auto it = journal.entries.rbegin(); it != journal.entries.rend(); ++it) {
    const path target = paths.addins_dir / it->name;
    const path backup = paths.addins_dir / it->backup;
    if (path_exists(backup)) {
      // Whatever took the old folder's place goes first, since rename cannot replace a folder that
      // has contents. The backup is still there if a crash falls between the two.
      if (auto removed = remove_directory(target); !removed) return removed;
      if (auto moved = rename_path(backup, target); !moved) return moved;
      if (auto synced = sync_directory(paths.addins_dir); !synced) return synced;
    } else if (!it->existed && it->name == kBundleName) {
      // No folder had this name before, so one found now is the copy that replace put there. An
      // entry that existed but has no backup was not moved or is already restored, and is left
      // alone.
      if (auto removed = remove_directory(target); !removed) return removed;
    }
  }
  if (!journal.previous_manifest) {
    if (path_exists(paths.installed_manifest)) {
      if (auto removed = remove_file(paths.installed_manifest); !removed) return removed;
      if (auto synced = sync_directory(paths.state_dir); !synced) return synced;
    }
  } else {
    auto current = read_manifest(paths.installed_manifest);
    if (!current) return fail(current.error());
    if (!current.value() || *current.value() != *journal.previous_manifest) {
      if (auto written = write_atomic(paths.installed_manifest, *journal.previous_manifest); !written) {
        return written;
      }
    }
  }
  if (auto removed = remove_directory(paths.staging()); !removed) return removed;
  // The journal goes only after everything is restored; until then a rerun starts from the same
  // record. It must be on disk here, because remove_file fails when it is missing.
  if (auto removed = remove_file(paths.journal_file()); !removed) return removed;
  return sync_directory(paths.state_dir);
}

Result<InstallOutcome> outcome_of(const Result<Cleanup>& finished) {
  if (!finished) return fail(finished.error());
  return finished.value() == Cleanup::Complete ? InstallOutcome::Installed : InstallOutcome::Deferred;
}

// The replacement proper: move every present managed folder aside, rename the staged copy
// into place, verify it, write the manifest copy and commit.
Status replace(const InstallPaths& paths, Journal& journal, std::string_view manifest, std::string_view version,
               const BundleVerifier& verifier, const EventHook& hook) {
  if (auto ok = hook("journal-prepared"); !ok) return ok;
  for (const PreviousEntry& entry : journal.entries) {
    if (!entry.existed) continue;
    if (auto ok = hook("before-move:" + entry.name); !ok) return ok;
    if (auto moved = rename_path(paths.addins_dir / entry.name, paths.addins_dir / entry.backup); !moved) {
      return moved;
    }
    if (auto synced = sync_directory(paths.addins_dir); !synced) return synced;
    if (auto ok = hook("moved:" + entry.name); !ok) return ok;
  }
  if (auto moved = rename_path(paths.staging(), paths.installed_bundle); !moved) return moved;
  if (auto synced = sync_directory(paths.addins_dir); !synced) return synced;
  if (auto ok = hook("installed"); !ok) return ok;
  if (auto verified = verifier(paths.installed_bundle, manifest, version); !verified) return verified;
  if (auto ok = hook("before-manifest"); !ok) return ok;
  if (auto written = write_atomic(paths.installed_manifest, manifest); !written) return written;
  if (auto ok = hook("manifest-written"); !ok) return ok;
  // The commit point: once this journal is on disk, recovery goes forward and no longer restores
  // backups. The flag in memory is set before the save, so it runs ahead of the disk if the save
  // fails.
  journal.committed = true;
  if (auto saved = save_journal(paths.state_dir, journal); !saved) return saved;
  return hook("committed");
}

// After a failed replacement: finish it when it reached its commit point, else roll back.
Result<InstallOutcome> recover(const InstallPaths& paths, const Journal& in_memory, const std::string& first_error,
                               const BundleVerifier& verifier, const EventHook& hook) {
  // The disk decides, not the copy in memory: a failed commit save can leave either state there,
  // since write_atomic may fail after its rename.
  auto loaded = load_journal(paths.state_dir);
  if (!loaded) return fail(first_error + "; unable to inspect CAD recovery state: " + loaded.error());
  Journal journal;
  if (!loaded.value()) {
    journal = in_memory;
    // With no record on disk the replacement counts as uncommitted. That form is saved first,
    // because rollback needs a journal to resume from and to delete.
    journal.committed = false;
    if (auto saved = save_journal(paths.state_dir, journal); !saved) return fail(saved.error());
  } else if (loaded.value()->committed) {
    return outcome_of(finish_committed(paths, *loaded.value(), verifier, hook));
  } else {
    journal = *loaded.value();
  }
  // A rollback that stops early keeps its journal, so the next install tries again; the message
  // carries both errors.
  if (auto rolled = rollback(paths, journal); !rolled) {
    return fail(first_error + "; CAD migration recovery is pending: " + rolled.error());
  }
  return fail(first_error);
}

}  // namespace

// Three entries for each of three bundles fill the nine places, with the current name at index 0.
// For "vaskorcadbridge.bundle" they are that name, ".vaskorcadbridge.bundle.previous" and
// ".vaskorcadbridge.bundle.installing". parse_journal compares by position, so a change in order
// or count makes it refuse journals already on disk.
const std::array<std::string, 9>& managed_names() {
  static const std::array<std::string, 9> names = [] {
    std::array<std::string, 9> out;
    const std::string_view bundles[] = {kBundleName, kEarlierNames[0], kEarlierNames[1]};
    std::size_t i = 0;
    for (std::string_view b : bundles) {
      out[i++] = std::string(b);
      out[i++] = "." + std::string(b) + ".previous";
      out[i++] = "." + std::string(b) + ".installing";
    }
    return out;
  }();
  return names;
}

std::string backup_name(std::string_view name) { return "." + std::string(name) + ".migration-backup"; }

InstallPaths InstallPaths::make(const path& source_dir, const path& application_support) {
  InstallPaths p;
  p.source_bundle = source_dir / kBundleName;
  p.source_manifest = source_dir / "bundle-manifest.json";
  p.addins_dir = application_support / "Autodesk" / "ApplicationAddins";
  p.installed_bundle = p.addins_dir / kBundleName;
  p.state_dir = application_support / "VaskorPelvar";
  p.installed_manifest = p.state_dir / "cad-bundle-manifest.json";
  return p;
}

// Lies in the add-ins folder itself, so that moving it into place is a rename within one folder
// and not a copy.
path InstallPaths::staging(const path& addins_dir) {
  return addins_dir / ("." + std::string(kBundleName) + ".migration-staging");
}

bool InstallPaths::has_pending_state() const {
  if (path_exists(journal_file()) || path_exists(staging())) return true;
  for (const std::string& name : managed_names()) {
    // The current name is the one managed folder expected after a finished install; any other
    // means there is something to migrate or clear.
    if (name != kBundleName && path_exists(addins_dir / name)) return true;
    if (path_exists(addins_dir / backup_name(name))) return true;
  }
  return false;
}

std::string render_journal(const Journal& j) {
  using Json = nlohmann::ordered_json;
  // Manifests are stored as arrays of byte values, so "{}" becomes [123,125] and bytes that are
  // not UTF-8 come back exactly as they were.
  const auto bytes = [](const std::string& b) {
    Json arr = Json::array();
    for (unsigned char c : b) arr.push_back(static_cast<unsigned>(c));
    return arr;
  };
  Json out;
  out["schemaVersion"] = j.schema_version;
  out["committed"] = j.committed;
  out["version"] = j.version;
  out["expectedManifest"] = bytes(j.expected_manifest);
  out["previousManifest"] = j.previous_manifest ? bytes(*j.previous_manifest) : Json(nullptr);
  Json entries = Json::array();
  for (const PreviousEntry& e : j.entries) {
    Json entry;
    entry["name"] = e.name;
    entry["backup"] = e.backup;
    entry["existed"] = e.existed;
    entries.push_back(std::move(entry));
  }
  out["entries"] = std::move(entries);
  // Replaces invalid UTF-8 in the plain strings, where the default handler would throw.
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

desktop::Result<Journal> parse_journal(std::string_view text) {
  const auto invalid = [](const std::string& why) {
    return fail("Invalid CAD migration recovery record: " + why);
  };
  auto doc = record::parse(text);
  if (!doc) return invalid(doc.error());
  // The values come back in the order listed here, and the indexes below depend on it.
  // previousManifest is optional: absent and null both mean none.
  auto f = record::fields(doc.value(), "struct Journal",
                          {{"schemaVersion"}, {"committed"}, {"version"}, {"expectedManifest"},
                           {"previousManifest", true}, {"entries"}});
  if (!f) return invalid(f.error());
  const auto& v = f.value();
  Journal j;
  auto schema = record::as_u32(*v[0]);
  if (!schema) return invalid(schema.error());
  auto committed = record::as_bool(*v[1]);
  if (!committed) return invalid(committed.error());
  auto version = record::as_string(*v[2]);
  if (!version) return invalid(version.error());
  auto expected = record::as_bytes(*v[3]);
  if (!expected) return invalid(expected.error());
  if (v[4] != nullptr && !v[4]->is_null()) {
    auto previous = record::as_bytes(*v[4]);
    if (!previous) return invalid(previous.error());
    j.previous_manifest = std::move(previous).value();
  }
  if (!v[5]->is_array()) return invalid(record::invalid_type(*v[5], "a sequence"));
  for (const auto& item : *v[5]) {
    auto ef = record::fields(item, "struct PreviousEntry", {{"name"}, {"backup"}, {"existed"}});
    if (!ef) return invalid(ef.error());
    auto name = record::as_string(*ef.value()[0]);
    if (!name) return invalid(name.error());
    auto backup = record::as_string(*ef.value()[1]);
    if (!backup) return invalid(backup.error());
    auto existed = record::as_bool(*ef.value()[2]);
    if (!existed) return invalid(existed.error());
    j.entries.push_back({std::move(name).value(), std::move(backup).value(), existed.value()});
  }
  j.schema_version = schema.value();
  j.committed = committed.value();
  j.version = std::move(version).value();
  j.expected_manifest = std::move(expected).value();

  // Only the fixed names may ever be moved or deleted on the journal's word.
  bool accepted = j.schema_version == 1 && j.entries.size() == managed_names().size();
  for (std::size_t i = 0; accepted && i < j.entries.size(); ++i) {
    accepted = j.entries[i].name == managed_names()[i] && j.entries[i].backup == backup_name(managed_names()[i]);
  }
  if (!accepted) return fail("Unsafe or unsupported CAD migration recovery record");
  return j;
}

desktop::Result<std::optional<Journal>> load_journal(const path& state_dir) {
  const path file = state_dir / "cad-bundle-migration.json";
  // An absent file means no pending work, while one that cannot be read or parsed is an error, so
  // install stops before it changes any bundle.
  if (!path_exists(file)) return std::optional<Journal>();
  auto text = read_whole_file(file);
  if (!text) return fail(text.error());
  auto journal = parse_journal(text.value());
  if (!journal) return fail(journal.error());
  return std::optional<Journal>(std::move(journal).value());
}

desktop::Status save_journal(const path& state_dir, const Journal& journal) {
  return write_atomic(state_dir / "cad-bundle-migration.json", render_journal(journal));
}

// Does not wait: a lock held elsewhere comes back as Busy, a normal answer and not an error, for
// the caller to judge.
desktop::Result<std::variant<InstallLock, InstallLock::Busy>> InstallLock::acquire(const path& state_dir) {
  if (auto made = make_directories(state_dir); !made) return fail(made.error());
  auto taken = macos::try_lock_exclusive(state_dir / "cad-bundle-migration.lock", 0666);
  if (!taken) return fail("Unable to lock the CAD migration: " + taken.error().message);
  if (std::holds_alternative<macos::LockBusy>(taken.value())) return std::variant<InstallLock, Busy>(Busy{});
  macos::FileLock lock = std::move(std::get<macos::FileLock>(taken.value()));
  // Without the truncation a shorter id would leave old digits behind: "99" over "12345" would
  // read "99" and then "45" on the next line. It is done only once the lock is held, so another
  // holder's id is not wiped.
  if (::ftruncate(lock.fd(), 0) != 0) return fail(system_text(errno));
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::pwrite(lock.fd(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    return fail(system_text(errno));
  }
  return std::variant<InstallLock, Busy>(InstallLock(std::move(lock)));
}

desktop::Status InstallLock::release() {
  if (auto released = lock_.release(); !released) return fail(released.error().message);
  return {};
}

// ditto merges into a folder that already exists, so the destination must be absent or old files
// would mix with the new.
desktop::Status copy_bundle(const path& source, const path& destination) {
  auto run = run_tool(macos::Tool::ditto, {source.string(), destination.string()});
  if (!run) return fail(run.error());
  if (!run.value().success()) {
    return fail("Unable to stage the CAD bundle with ditto: " +
                std::string(trim_unicode_space(lossy_utf8(run.value().err))));
  }
  return {};
}

desktop::Result<InstallOutcome> install(const InstallPaths& paths, std::string_view manifest,
                                        std::string_view version, const AutoCadProbe& probe,
                                        const BundleVerifier& verifier) {
  return install_with_events(paths, manifest, version, probe, verifier,
                             [](std::string_view) { return desktop::Status(); });
}

desktop::Result<InstallOutcome> install_with_events(const InstallPaths& paths, std::string_view manifest,
                                                    std::string_view version, const AutoCadProbe& probe,
                                                    const BundleVerifier& verifier, const EventHook& hook) {
  if (auto plain = require_directory(paths.source_bundle); !plain) return fail(plain.error());
  if (auto verified = verifier(paths.source_bundle, manifest, version); !verified) return fail(verified.error());
  if (is_current(paths, manifest, version, verifier)) return InstallOutcome::Installed;
  if (probe()) return InstallOutcome::Deferred;

  auto acquired = InstallLock::acquire(paths.state_dir);
  if (!acquired) return fail(acquired.error());
  if (std::holds_alternative<InstallLock::Busy>(acquired.value())) return InstallOutcome::Deferred;
  InstallLock lock = std::move(std::get<InstallLock>(acquired.value()));
  // Asked again because the answer may have changed since the first call.
  if (probe()) return InstallOutcome::Deferred;

  // An earlier run's journal must be settled before a new one is written over it, or the record of
  // its backups would be lost.
  auto waiting = load_journal(paths.state_dir);
  if (!waiting) return fail(waiting.error());
  if (waiting.value()) {
    if (waiting.value()->committed) {
      auto finished = finish_committed(paths, *waiting.value(), verifier, hook);
      if (!finished) return fail(finished.error());
      if (finished.value() == Cleanup::Incomplete) return InstallOutcome::Deferred;
    } else if (auto rolled = rollback(paths, *waiting.value()); !rolled) {
      return fail(rolled.error());
    }
  }
  // Another process may have installed this version before the lock was taken, or the recovery
  // above may have completed it.
  if (is_current(paths, manifest, version, verifier)) return InstallOutcome::Installed;

  if (auto made = make_directories(paths.addins_dir); !made) return fail(made.error());
  Journal journal;
  journal.version = std::string(version);
  journal.expected_manifest = std::string(manifest);
  auto previous = read_manifest(paths.installed_manifest);
  if (!previous) return fail(previous.error());
  journal.previous_manifest = previous.value();
  for (const std::string& name : managed_names()) {
    const std::string backup = backup_name(name);
    // No journal is left at this point, so nothing records how this backup came about. It may be
    // the only copy of a folder, so it is neither overwritten nor deleted.
    if (path_exists(paths.addins_dir / backup)) {
      return fail("Unrecorded CAD migration backup requires recovery: " + backup);
    }
    // Recorded before any move, because afterwards rollback could not tell a new folder from an
    // old one.
    const bool existed = path_exists(paths.addins_dir / name);
    if (existed) {
      if (auto plain = require_directory(paths.addins_dir / name); !plain) return fail(plain.error());
    }
    journal.entries.push_back({name, backup, existed});
  }

  const path staging = paths.staging();
  // A run that stopped between staging and saving its journal leaves a folder here, and ditto
  // would merge into it.
  if (auto removed = remove_directory(staging); !removed) return fail(removed.error());
  if (auto copied = copy_bundle(paths.source_bundle, staging); !copied) {
    (void)remove_directory(staging);
    return fail(copied.error());
  }
  if (auto verified = verifier(staging, manifest, version); !verified) {
    (void)remove_directory(staging);
    return fail(verified.error());
  }
  // The last question before live folders move. Staging is deleted because it would otherwise
  // count as pending state.
  if (probe()) {
    if (auto removed = remove_directory(staging); !removed) return fail(removed.error());
    return InstallOutcome::Deferred;
  }
  // Must be on disk before the first move; a crash after an unrecorded move would leave backups
  // that the check above refuses.
  if (auto saved = save_journal(paths.state_dir, journal); !saved) return fail(saved.error());

  if (auto replaced = replace(paths, journal, manifest, version, verifier, hook); !replaced) {
    return recover(paths, journal, replaced.error(), verifier, hook);
  }
  return outcome_of(finish_committed(paths, journal, verifier, hook));
}

// Deletes backups and staging instead of restoring them, since no bundle is to remain. Missing
// folders count as removed, so an uninstall that stopped partway can be run again.
desktop::Status uninstall(const InstallPaths& paths) {
  auto acquired = InstallLock::acquire(paths.state_dir);
  if (!acquired) return fail(acquired.error());
  if (std::holds_alternative<InstallLock::Busy>(acquired.value())) {
    return fail("Another Shell is updating the CAD plugin; retry after it finishes");
  }
  InstallLock lock = std::move(std::get<InstallLock>(acquired.value()));
  for (const std::string& name : managed_names()) {
    if (auto removed = remove_directory(paths.addins_dir / name); !removed) return removed;
    if (auto removed = remove_directory(paths.addins_dir / backup_name(name)); !removed) return removed;
  }
  if (auto removed = remove_directory(paths.staging()); !removed) return removed;
  if (path_exists(paths.installed_manifest)) {
    if (auto removed = remove_file(paths.installed_manifest); !removed) return removed;
  }
  if (path_exists(paths.journal_file())) {
    if (auto removed = remove_file(paths.journal_file()); !removed) return removed;
  }
  (void)lock.release();
  return {};
}

}  // namespace mac_cad_install
