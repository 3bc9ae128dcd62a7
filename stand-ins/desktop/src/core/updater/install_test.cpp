#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "core/updater/bundle_install.h"
#include "core/updater/test_packages.h"
#include "headless/harness.h"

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

  // An install in a child process that dies at `at`, as a killed install would.
  static void install_killed_at(const InstallTarget& to, InstallStep at) {
    const auto package = make_package(bundle_entries("new"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)install_bundle(package, to, [at](InstallStep step) -> Status {
        if (step == at) ::_exit(0);
        return {};
      });
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << static_cast<int>(at);
  }

  fs::path program() const { return bundle() / "Contents/MacOS/vaskor-pelvar-shell"; }

  // The application's next start, as a launch through its path would make it: the updater's
  // plug-in is registered, and the program is the one in the application's folder. The start
  // clears leftovers beside itself, so this waits (within a bound) until none is left.
  void start_again() const {
    test::Harness h({program().string()});
    h.backend().set_executable_path(program());
    h.builder().updater();
    const Status built = h.build();
    ASSERT_TRUE(built.ok()) << built.error();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!leftovers().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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
constexpr InstallStep kStepsOfTwoRenames[] = {InstallStep::Staged, InstallStep::Extracted, InstallStep::Checked,
                                              InstallStep::Synced, InstallStep::MovedAside, InstallStep::Swapped};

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
    ASSERT_NO_FATAL_FAILURE(install_killed_at(target(), at));
    const auto now = snapshot(bundle());
    if (at == InstallStep::Swapped) {
      EXPECT_EQ(now, fresh_);
    } else {
      EXPECT_EQ(now, old_) << static_cast<int>(at);
    }
    // Reset the folder for the next step; what the crash left stays for the next install.
    fs::remove_all(bundle());
    write_bundle(bundle(), "old");
  }
  EXPECT_FALSE(leftovers().empty()) << "the killed installs left their staging folders";
  ASSERT_TRUE(install_bundle(make_package(bundle_entries("new")), target()).ok());
  EXPECT_EQ(snapshot(bundle()), fresh_);
  EXPECT_TRUE(leftovers().empty()) << "the next install removes what earlier killed ones left";
}

TEST_F(BundleInstall, TwoRenamesReplaceTheFolderWholeOrRestoreTheOldOne) {
  InstallTarget by_renames = target();
  by_renames.swap = FolderSwap::TwoRenames;
  for (InstallStep at : kStepsOfTwoRenames) {
    const Status s = install_bundle(make_package(bundle_entries("new")), by_renames, [at](InstallStep step) -> Status {
      if (step == at) return fail("Unable to install the update: disk full");
      return {};
    });
    EXPECT_EQ(s.error(), "Unable to install the update: disk full") << static_cast<int>(at);
    EXPECT_EQ(snapshot(bundle()), old_) << static_cast<int>(at);
    EXPECT_TRUE(leftovers().empty()) << static_cast<int>(at);
  }
  ASSERT_TRUE(install_bundle(make_package(bundle_entries("new")), by_renames).ok());
  EXPECT_EQ(snapshot(bundle()), fresh_);
  EXPECT_TRUE(leftovers().empty());
}

// Where the folders are swapped by two renames, the process dies at each point: the
// application's folder is then the old or the new one whole, or, between the renames, the old
// one is beside it and the next install puts it back before anything else.
TEST_F(BundleInstall, ACrashBetweenTwoRenamesLeavesTheOldFolderToPutBack) {
  InstallTarget by_renames = target();
  by_renames.swap = FolderSwap::TwoRenames;
  for (InstallStep at : kStepsOfTwoRenames) {
    ASSERT_NO_FATAL_FAILURE(install_killed_at(by_renames, at));
    EXPECT_FALSE(leftovers().empty()) << static_cast<int>(at);
    if (at == InstallStep::MovedAside) {
      EXPECT_FALSE(fs::exists(bundle()));
    }

    recover_interrupted_installs(by_renames);
    EXPECT_EQ(snapshot(bundle()), at == InstallStep::Swapped ? fresh_ : old_) << static_cast<int>(at);
    EXPECT_TRUE(leftovers().empty()) << static_cast<int>(at);
    fs::remove_all(bundle());
    write_bundle(bundle(), "old");
  }
}

// A killed install is followed by a start, not by another install: the start finds a whole
// application at its path and removes the staging folder the install left (a whole copy of
// the application, megabytes that nothing else would ever remove). Between the two renames
// nothing is at the path, so nothing can start; that one point waits for the next install.
TEST_F(BundleInstall, TheNextStartFindsAWholeApplicationAndRemovesWhatAKilledInstallLeft) {
  struct Case {
    FolderSwap swap;
    InstallStep at;
  };
  std::vector<Case> cases;
  for (InstallStep at : kSteps) cases.push_back({FolderSwap::OneStepWherePossible, at});
  for (InstallStep at : kStepsOfTwoRenames) cases.push_back({FolderSwap::TwoRenames, at});
  for (const Case& c : cases) {
    const std::string what = (c.swap == FolderSwap::TwoRenames ? "two renames, step " : "one step, step ") +
                             std::to_string(static_cast<int>(c.at));
    InstallTarget to = target();
    to.swap = c.swap;
    ASSERT_NO_FATAL_FAILURE(install_killed_at(to, c.at));
    ASSERT_FALSE(leftovers().empty()) << what;
    if (c.swap == FolderSwap::TwoRenames && c.at == InstallStep::MovedAside) {
      EXPECT_FALSE(fs::exists(program())) << what;
      ASSERT_EQ(leftovers().size(), 1U) << what;
      EXPECT_EQ(snapshot(leftovers().front() / ".previous"), old_) << what;
      ASSERT_TRUE(install_bundle(make_package(bundle_entries("new")), to).ok()) << what;
      EXPECT_EQ(snapshot(bundle()), fresh_) << what;
    } else {
      ASSERT_NO_FATAL_FAILURE(start_again());
      EXPECT_EQ(snapshot(bundle()), c.at == InstallStep::Swapped ? fresh_ : old_) << what;
      const auto perms = fs::status(program()).permissions();
      EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none) << what;
    }
    EXPECT_TRUE(leftovers().empty()) << what;
    fs::remove_all(bundle());
    write_bundle(bundle(), "old");
  }
}

TEST_F(BundleInstall, TheNextInstallPutsBackAFolderThatAKilledOneMovedAside) {
  InstallTarget by_renames = target();
  by_renames.swap = FolderSwap::TwoRenames;
  ASSERT_NO_FATAL_FAILURE(install_killed_at(by_renames, InstallStep::MovedAside));
  ASSERT_FALSE(fs::exists(bundle()));
  // The next install finds the old folder again first; a failure of its own then keeps it.
  const Status s = install_bundle(make_package(bundle_entries("new")), by_renames, [](InstallStep step) -> Status {
    if (step == InstallStep::Extracted) return fail("Unable to install the update: disk full");
    return {};
  });
  EXPECT_EQ(s.error(), "Unable to install the update: disk full");
  EXPECT_EQ(snapshot(bundle()), old_);
  EXPECT_TRUE(leftovers().empty());
}

// The start's clean-up runs on a pool beside the application, which may install an update of
// its own meanwhile: the staging folder named after this process is that install's, never a
// leftover, and stays.
TEST_F(BundleInstall, TheCleanUpAtStartLeavesAnInstallOfThisProcessAlone) {
  const fs::path ours = bundle().parent_path() / (".Draftory Pelvar.app.update-" + std::to_string(::getpid()));
  write_bundle(ours / "Draftory Pelvar.app", "fresh");
  recover_interrupted_installs(target());
  EXPECT_TRUE(fs::exists(ours / "Draftory Pelvar.app")) << "the start removed the staging folder of an install under way";
  EXPECT_EQ(snapshot(bundle()), old_);
}

}  // namespace
}  // namespace desktop::detail
