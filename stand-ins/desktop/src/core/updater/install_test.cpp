#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/updater/bundle_install.h"
#include "core/updater/test_packages.h"

namespace desktop::detail {
namespace {
namespace fs = std::filesystem;
using desktop::test::bundle_entries;
using desktop::test::make_package;
using desktop::test::PackageEntry;

// Every regular file of a folder with its contents, by relative path.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    files[e.path().lexically_relative(root).string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

class BundleInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("bundle-install-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "Applications");
    write_bundle(bundle(), "old");
    old_ = snapshot(bundle());
    fresh_ = snapshot_of_package("new");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path bundle() const { return root_ / "Applications" / "Draftory Pelvar.app"; }
  InstallTarget target() const { return {bundle() / "Contents/MacOS/vaskor-pelvar-shell", "Draftory Pelvar.app"}; }

  static void write_bundle(const fs::path& at, const std::string& marker) {
    for (const auto& e : bundle_entries(marker)) {
      const fs::path p = at.parent_path() / e.path;
      if (e.kind == PackageEntry::Dir) {
        fs::create_directories(p);
        continue;
      }
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << e.contents;
      fs::permissions(p, static_cast<fs::perms>(e.mode));
    }
  }
  std::map<std::string, std::string> snapshot_of_package(const std::string& marker) const {
    const fs::path other = root_ / "expected" / "Draftory Pelvar.app";
    write_bundle(other, marker);
    auto s = snapshot(other);
    fs::remove_all(root_ / "expected");
    return s;
  }
  std::vector<fs::path> leftovers() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(root_ / "Applications")) {
      if (e.path().filename() != "Draftory Pelvar.app") out.push_back(e.path());
    }
    return out;
  }

  fs::path root_;
  std::map<std::string, std::string> old_, fresh_;
};

TEST_F(BundleInstall, ReplacesTheFolderWholeAndLeavesNothingBehind) {
  ASSERT_TRUE(install_bundle(make_package(bundle_entries("new")), target()).ok());
  EXPECT_EQ(snapshot(bundle()), fresh_);
  EXPECT_TRUE(leftovers().empty());
  const auto perms = fs::status(bundle() / "Contents/MacOS/vaskor-pelvar-shell").permissions();
  EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(BundleInstall, UnsafeOrIncompletePackagesLeaveTheOldFolder) {
  struct Case {
    const char* what;
    std::vector<PackageEntry> extra;
    bool drop_program;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"parent reference", {{"Draftory Pelvar.app/../escaped.txt", "x"}}, false,
       "Unable to install the update: unsafe entry Draftory Pelvar.app/../escaped.txt"},
      {"absolute path", {{"/tmp/escaped.txt", "x"}}, false, "Unable to install the update: unsafe entry /tmp/escaped.txt"},
      {"other top folder", {{"Other.app/x", "x"}}, false, "Unable to install the update: unsafe entry Other.app/x"},
      {"link out of the bundle",
       {{"Draftory Pelvar.app/Contents/out", "", 0777, PackageEntry::Link, "../../../etc"}}, false,
       "Unable to install the update: unsafe entry Draftory Pelvar.app/Contents/out"},
      {"absolute link", {{"Draftory Pelvar.app/Contents/abs", "", 0777, PackageEntry::Link, "/etc/passwd"}}, false,
       "Unable to install the update: unsafe entry Draftory Pelvar.app/Contents/abs"},
      {"no program", {}, true, "Unable to install the update: the package has no Contents/MacOS/vaskor-pelvar-shell"},
  };
  for (const auto& c : cases) {
    auto entries = bundle_entries("new");
    if (c.drop_program) entries.erase(entries.begin() + 3);
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    const Status s = install_bundle(make_package(entries), target());
    ASSERT_FALSE(s.ok()) << c.what;
    EXPECT_EQ(s.error(), c.error) << c.what;
    EXPECT_EQ(snapshot(bundle()), old_) << c.what;
    EXPECT_TRUE(leftovers().empty()) << c.what;
  }
  EXPECT_FALSE(fs::exists(root_ / "Applications/escaped.txt"));
  const std::vector<std::uint8_t> garbage = {'n', 'o', 't', ' ', 'g', 'z'};
  const Status s = install_bundle(garbage, target());
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().starts_with("Unable to install the update: ")) << s.error();
  EXPECT_EQ(snapshot(bundle()), old_);
}

TEST_F(BundleInstall, SetIdAndGroupWriteBitsAreCleared) {
  auto entries = bundle_entries("new");
  entries[3].mode = 04777;
  ASSERT_TRUE(install_bundle(make_package(entries), target()).ok());
  const auto perms = fs::status(bundle() / "Contents/MacOS/vaskor-pelvar-shell").permissions();
  EXPECT_EQ(perms, static_cast<fs::perms>(0755));
}

TEST_F(BundleInstall, OutsideAnAppFolderNothingIsTouched) {
  const Status s = install_bundle(make_package(bundle_entries("new")), {root_ / "bin/vaskor-pelvar-shell", "Draftory Pelvar.app"});
  EXPECT_EQ(s.error(), "Unable to install the update: the application is not inside an .app folder");
}

constexpr InstallStep kSteps[] = {InstallStep::Staged, InstallStep::Extracted, InstallStep::Checked,
                                  InstallStep::Synced, InstallStep::Swapped};

TEST_F(BundleInstall, AFailureAtAnyStepRestoresTheOldFolderWhole) {
  for (InstallStep at : kSteps) {
    const Status s = install_bundle(make_package(bundle_entries("new")), target(), [at](InstallStep step) -> Status {
      if (step == at) return fail("Unable to install the update: disk full");
      return {};
    });
    EXPECT_EQ(s.error(), "Unable to install the update: disk full") << static_cast<int>(at);
    EXPECT_EQ(snapshot(bundle()), old_) << static_cast<int>(at);
    EXPECT_TRUE(leftovers().empty()) << static_cast<int>(at);
  }
}

// The process dies at each point of the install; the folder is then the old one or the new
// one, never a mixture, and the next install still succeeds.
TEST_F(BundleInstall, ACrashAtAnyStepLeavesTheOldOrTheNewFolderWhole) {
  for (InstallStep at : kSteps) {
    const auto package = make_package(bundle_entries("new"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)install_bundle(package, target(), [at](InstallStep step) -> Status {
        if (step == at) ::_exit(0);
        return {};
      });
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << static_cast<int>(at);
    const auto now = snapshot(bundle());
    if (at == InstallStep::Swapped) {
      EXPECT_EQ(now, fresh_);
    } else {
      EXPECT_EQ(now, old_) << static_cast<int>(at);
    }
    // Reset for the next step: a later install clears what the crash left.
    for (const auto& stale : leftovers()) fs::remove_all(stale);
    fs::remove_all(bundle());
    write_bundle(bundle(), "old");
  }
  ASSERT_TRUE(install_bundle(make_package(bundle_entries("new")), target()).ok());
  EXPECT_EQ(snapshot(bundle()), fresh_);
}

}  // namespace
}  // namespace desktop::detail
