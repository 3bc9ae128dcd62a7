/*
 * Remembers which checks passed and over which files, so that an unchanged installation is not
 * checked twice. A fingerprint is a flat list of lstat results for the given roots, and run
 * compares it with the one stored under the same key before it calls the check. The two public
 * wrappers choose the key and the roots that cover what their check reads, and pass the real check
 * as a callback. The map of passes is shared between threads under one mutex, which is not held
 * while a check runs.
 */
#include "plot_service/check_verdicts.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "plot_service/cad_plugin.h"
#include "plot_service/packaged_resource_check.h"

namespace plot_service {
namespace {

using std::filesystem::path;

// The seconds are widened before the multiplication, so the product is computed in 64 bits: 2 s
// and 5 ns give 2000000005.
std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileIdentity identity_of(const path& p, struct stat& st) {
  FileIdentity id;
  id.path = p.string();
  // lstat describes a link itself, not its target. A failure leaves present false, which still
  // compares, so an entry that vanishes or appears changes the fingerprint.
  if (::lstat(p.c_str(), &st) != 0) return id;
  id.present = true;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.mode = st.st_mode;
  id.size = st.st_size;
  id.modified_ns = nanoseconds(st.st_mtim);
  id.changed_ns = nanoseconds(st.st_ctim);
  return id;
}

bool add_tree(const path& p, bool recursive, Fingerprint& out) {
  struct stat st {};
  out.push_back(identity_of(p, st));
  // The mode comes from lstat, so a link to a folder is not a directory here and is not entered;
  // this also rules out endless loops through links.
  if (!recursive || !out.back().present || !S_ISDIR(st.st_mode)) return true;
  std::error_code ec;
  std::vector<path> children;
  for (std::filesystem::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
    children.push_back(it->path());
  }
  if (ec) return false;
  // The order of directory_iterator is unspecified; unsorted, the same tree could yield two
  // different fingerprints.
  std::sort(children.begin(), children.end());
  for (const path& child : children) {
    if (!add_tree(child, true, out)) return false;
  }
  return true;
}

}  // namespace

std::optional<Fingerprint> fingerprint(const std::vector<FingerprintRoot>& roots) {
  Fingerprint out;
  for (const FingerprintRoot& root : roots) {
    if (!add_tree(root.path, root.recursive, out)) return std::nullopt;
  }
  return out;
}

desktop::Status CheckVerdicts::run(const std::string& key, const std::vector<FingerprintRoot>& roots,
                                   const std::function<desktop::Status()>& check) {
  // Taken before the check, so a change while it runs shows on the next call.
  const auto before = fingerprint(roots);
  // Without a fingerprint there is nothing to compare, so the check runs and its pass is not
  // stored.
  if (before) {
    std::lock_guard lock(mutex_);
    auto known = passed_.find(key);
    if (known != passed_.end() && known->second == *before) return {};
  }
  // The mutex is free here, so a slow check does not hold up other keys; two callers with the same
  // key may both run it.
  desktop::Status verdict = check();
  std::lock_guard lock(mutex_);
  if (verdict && before) {
    passed_[key] = *before;
  } else {
    passed_.erase(key);
  }
  return verdict;
}

desktop::Status CheckVerdicts::verify_packaged_plot_resources(const PackagedApp& app) {
  auto resource_dir = app.resource_dir();
  if (!resource_dir) return desktop::fail(resource_dir.error());
  const path& r = resource_dir.value();
  return run("plot-resources\n" + r.string() + "\n" + app.shell_version,
             {{r / "resources.sha256.json", false}, {r / "WebServer", true}},
             [&] { return plot_service::verify_packaged_plot_resources(app); });
}

std::string CheckVerdicts::cad_plugin_status(const PackagedApp& app) {
  auto paths = mac_plugin_paths(app);
  // Without the paths there are no roots to fingerprint, so the direct check answers.
  if (!paths) return plot_service::cad_plugin_status(app);
  const mac_cad_install::InstallPaths& p = paths.value();
  std::string status;
  // The add-in and state folders change whenever a journal, staging folder or backup
  // appears or goes, so the pending state is covered without entering them.
  (void)run("cad-plugin\n" + p.installed_bundle.string() + "\n" + app.shell_version,
            {{p.source_manifest, false},
             {p.installed_manifest, false},
             {p.addins_dir, false},
             {p.state_dir, false},
             {p.installed_bundle, true}},
            [&]() -> desktop::Status {
              status = plot_service::cad_plugin_status(app);
              if (status != kPluginInstalled) return desktop::fail(status);
              return {};
            });
  // The status stays empty only when run found a remembered pass and skipped the callback, and
  // only installed is ever stored as a pass.
  return status.empty() ? std::string(kPluginInstalled) : status;
}

}  // namespace plot_service
