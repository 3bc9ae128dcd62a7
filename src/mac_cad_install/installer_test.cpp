// The installer's transaction, lock, journal and pending-state rules, run against real
// folders below the test's temporary home with the build's ditto through the tool table.
#include "mac_cad_install/installer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "macos/testing.h"
#include "plot_service/packaged_resource_check.h"
#include "tests/test_support.h"

// Runs whole installation, replacement and removal attempts and judges them by what is left on
// disk. A Scene lays out the folders, its run() passes an event hook into the installer, and
// holds_new(), holds_old() and expect_clean() read the outcome back. replacement_points() states
// the expected order of sequence points and also feeds the fault and crash suites, so a point
// added, renamed or moved in the installer has to change there too. In both suites "committed" is
// the dividing line: before it the old bundle must come back, from it onward the new one must
// stay. The scenes share one pair of folders, so building a Scene wipes whatever an earlier one
// left.
extern char** environ;

namespace mac_cad_install {
namespace {

using namespace installer_test;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

constexpr const char* kNewVersion = "2.0.0";
constexpr const char* kOldVersion = "1.0.0";

// Returns the manifest rendered from the tree just written, so the two match until a test alters a
// file. The marker goes into the file contents and into one file name: an "old" and a "new" bundle
// differ in `only-old` and `only-new`, and a new copy merged over an old folder would show the
// leftover file.
std::string make_bundle(const fs::path& dir, const std::string& marker, const std::string& version) {
  write_file(dir / "PackageContents.xml", "<ApplicationPackage>" + marker + "</ApplicationPackage>");
  write_file(dir / "Contents" / "Mac" / "2026" / "payload.txt", marker + " payload");
  write_file(dir / "Contents" / "Mac" / "2026" / ("only-" + marker), marker);
  return plot_service::render_cad_bundle_manifest(dir, version).value();
}

// Has the BundleVerifier signature, so the same check serves as the installer's verifier and as
// the tests' own judgement in holds_new() and holds_old().
desktop::Status verify(const fs::path& bundle, std::string_view manifest, std::string_view version) {
  return plot_service::verify_cad_bundle(bundle, manifest, version);
}

// The probe answer that lets an installation go ahead; a probe returning true makes it answer
// Deferred.
bool not_running() { return false; }

// An ok status lets the replacement go on past the point; an error would stop it there.
desktop::Status no_events(std::string_view) { return {}; }

// A source package, and optionally an earlier installation with a bundle under an
// earlier name beside it.
struct Scene {
  InstallPaths paths = InstallPaths::make(test_root() / "Resources" / "CadClient", app_support());
  std::string new_manifest;
  // Stays empty without a previous installation, so holds_old() has meaning only for Scene(true).
  std::string old_manifest;

  // Both trees are removed first because several tests build more than one Scene in the same
  // place; a journal, backup or lock file from the previous block would otherwise change the
  // result.
  explicit Scene(bool previous_install) {
    fs::remove_all(app_support());
    fs::remove_all(test_root() / "Resources");
    new_manifest = make_bundle(paths.source_bundle, "new", kNewVersion);
    write_file(paths.source_manifest, new_manifest);
    if (previous_install) {
      // The earlier installation is written straight to disk rather than by running the installer,
      // so the scene starts with no journal, lock file or backup.
      old_manifest = make_bundle(paths.installed_bundle, "old", kOldVersion);
      write_file(paths.installed_manifest, old_manifest);
      // This name stands at index 3 of managed_names(). Together with the current bundle at index
      // 0 it gives a replacement exactly two names to move.
      write_file(paths.addins_dir / "vaskorcadbridge.bundle" / "legacy.txt", "earlier name");
    }
  }

  // One full attempt with the CAD program reported as closed. It can be called again on the same
  // scene, which is how the tests show that a later attempt completes an interrupted one.
  desktop::Result<InstallOutcome> run(const EventHook& hook = no_events) const {
    return install_with_events(paths, new_manifest, kNewVersion, not_running, verify, hook);
  }

  bool holds_new() const {
    // The bundle, the stored manifest copy and the removal of the earlier name are checked
    // together, since a half-finished replacement could satisfy one or two of them. symlink_status
    // looks at the name itself, so a dangling link would count as still present.
    return verify(paths.installed_bundle, new_manifest, kNewVersion).ok() &&
           read_file(paths.installed_manifest) == new_manifest &&
           !fs::exists(fs::symlink_status(paths.addins_dir / "vaskorcadbridge.bundle"));
  }
  bool holds_old() const {
    // A roll-back has to restore more than the current bundle: the earlier-name folder must be
    // back under its own name with its content intact.
    return verify(paths.installed_bundle, old_manifest, kOldVersion).ok() &&
           read_file(paths.installed_manifest) == old_manifest &&
           read_file(paths.addins_dir / "vaskorcadbridge.bundle" / "legacy.txt") == "earlier name";
  }
  // No journal, staging folder or backup, and the lock free for the next attempt (an
  // earlier-name bundle put back by a roll-back may stand).
  void expect_clean() const {
    EXPECT_FALSE(fs::exists(paths.journal_file()));
    EXPECT_FALSE(fs::exists(paths.staging()));
    for (const std::string& name : managed_names()) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(paths.addins_dir / backup_name(name)))) << name;
    }
    // The lock taken here is a local and is let go when the function returns, so a caller can
    // start another run straight afterwards. A Busy answer would mean that the finished attempt
    // still holds it.
    auto lock = InstallLock::acquire(paths.state_dir);
    ASSERT_TRUE(lock.ok()) << lock.error();
    EXPECT_TRUE(std::holds_alternative<InstallLock>(lock.value()));
  }
};

std::vector<std::string> recorded_points(const Scene& s) {
  std::vector<std::string> points;
  auto outcome = s.run([&](std::string_view p) {
    points.emplace_back(p);
    return desktop::Status();
  });
  // EXPECT rather than ASSERT, because ASSERT returns from the function without a value and does
  // not compile where a vector is returned.
  EXPECT_TRUE(outcome.ok()) << outcome.error();
  return points;
}

// Clean-up announces all nine managed names in table order, whether or not a backup exists for
// them, so even a first installation reports nine of these points.
std::vector<std::string> cleanup_points() {
  std::vector<std::string> out;
  for (const std::string& name : managed_names()) out.push_back("before-cleanup:" + name);
  return out;
}

// The sequence points of a replacement of an installed bundle with an earlier-name bundle
// beside it.
std::vector<std::string> replacement_points() {
  // Move points come in pairs and just for names that are present. The nine points here plus nine
  // clean-up points make 18, which is also the number of cases in each parameterized suite below.
  std::vector<std::string> out = {"journal-prepared",
                                  "before-move:vaskorcadbridgemac.bundle",
                                  "moved:vaskorcadbridgemac.bundle",
                                  "before-move:vaskorcadbridge.bundle",
                                  "moved:vaskorcadbridge.bundle",
                                  "installed",
                                  "before-manifest",
                                  "manifest-written",
                                  "committed"};
  for (const std::string& p : cleanup_points()) out.push_back(p);
  return out;
}

TEST(InstallPaths, LocationsAndManagedNames) {
  // These folders need not exist, since make() works on the path text alone.
  const auto p = InstallPaths::make("/app/Resources/CadClient", "/h/Library/Application Support");
  EXPECT_EQ(p.source_bundle, "/app/Resources/CadClient/vaskorcadbridgemac.bundle");
  EXPECT_EQ(p.source_manifest, "/app/Resources/CadClient/bundle-manifest.json");
  EXPECT_EQ(p.installed_bundle, "/h/Library/Application Support/Autodesk/ApplicationAddins/vaskorcadbridgemac.bundle");
  EXPECT_EQ(p.installed_manifest, "/h/Library/Application Support/VaskorPelvar/cad-bundle-manifest.json");
  EXPECT_EQ(p.staging(),
            "/h/Library/Application Support/Autodesk/ApplicationAddins/.vaskorcadbridgemac.bundle.migration-staging");
  EXPECT_EQ(p.journal_file(), "/h/Library/Application Support/VaskorPelvar/cad-bundle-migration.json");
  EXPECT_EQ(p.lock_file(), "/h/Library/Application Support/VaskorPelvar/cad-bundle-migration.lock");
  EXPECT_THAT(managed_names(),
              ElementsAreArray({"vaskorcadbridgemac.bundle", ".vaskorcadbridgemac.bundle.previous",
                                ".vaskorcadbridgemac.bundle.installing", "vaskorcadbridge.bundle",
                                ".vaskorcadbridge.bundle.previous", ".vaskorcadbridge.bundle.installing",
                                "Vaskor.Pelvar.Cad.bundle", ".Vaskor.Pelvar.Cad.bundle.previous",
                                ".Vaskor.Pelvar.Cad.bundle.installing"}));
  EXPECT_EQ(backup_name("vaskorcadbridge.bundle"), ".vaskorcadbridge.bundle.migration-backup");
}

TEST(InstallPaths, PendingStateSeesEveryUnfinishedOrForeignName) {
  const auto p = InstallPaths::make(test_root() / "src", app_support());
  fs::create_directories(p.installed_bundle);
  EXPECT_FALSE(p.has_pending_state()) << "the current bundle alone is normal";
  // Covers each kind of pending state: journal, staging folder, managed name and backup. The last
  // one starts with two dots, because backup_name() puts its own dot before a name that already
  // has one: "..Vaskor.Pelvar.Cad.bundle.installing.migration-backup".
  const std::vector<fs::path> pending = {p.journal_file(),
                                         p.staging(),
                                         p.addins_dir / ".vaskorcadbridgemac.bundle.previous",
                                         p.addins_dir / "vaskorcadbridge.bundle",
                                         p.addins_dir / ".vaskorcadbridgemac.bundle.migration-backup",
                                         p.addins_dir / backup_name(".Vaskor.Pelvar.Cad.bundle.installing")};
  for (const fs::path& thing : pending) {
    // A plain file is enough even where a folder would normally stand: the name being taken
    // counts, not what it is.
    write_file(thing, "x");
    EXPECT_TRUE(p.has_pending_state()) << thing;
    // Removed before the next round, so that each positive answer comes from one item alone.
    fs::remove(thing);
  }
  // An existence test that follows links would report this name as free, yet a later move or copy
  // would still run into the link.
  fs::create_symlink("/nowhere", p.addins_dir / "Vaskor.Pelvar.Cad.bundle");
  EXPECT_TRUE(p.has_pending_state()) << "a dangling link exists";
}

// Builds a record that the acceptance rule lets through: all nine names in table order, each with
// its own backup name. One entry is marked as existing so that both boolean values appear in the
// text.
Journal sample_journal() {
  Journal j;
  j.version = "2.0.0";
  j.expected_manifest = "{}";
  for (const std::string& name : managed_names()) j.entries.push_back({name, backup_name(name), false});
  j.entries[0].existed = true;
  return j;
}

TEST(Journal, RendersCompactBytesAndReadsBack) {
  Journal j = sample_journal();
  const std::string text = render_journal(j);
  // The manifest "{}" is stored as its byte values: 123 for the opening brace and 125 for the
  // closing one.
  EXPECT_THAT(text, ::testing::StartsWith("{\"schemaVersion\":1,\"committed\":false,\"version\":\"2.0.0\",\"expectedManifest\":[123,125],"
            "\"previousManifest\":null,\"entries\":["));
  EXPECT_THAT(text, HasSubstr("{\"name\":\"vaskorcadbridgemac.bundle\",\"backup\":"
                              "\".vaskorcadbridgemac.bundle.migration-backup\",\"existed\":true},"));
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(text.find('\n'), std::string::npos);
  auto back = parse_journal(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), j);

  // The length is given because a plain literal would end at the zero byte. The byte 0xff is not
  // valid UTF-8, so it could not stand in a JSON string; as numbers both bytes survive the round
  // trip.
  j.previous_manifest = std::string("\x00\xff", 2);
  j.committed = true;
  EXPECT_THAT(render_journal(j), HasSubstr("\"committed\":true"));
  EXPECT_THAT(render_journal(j), HasSubstr("\"previousManifest\":[0,255]"));
  EXPECT_EQ(parse_journal(render_journal(j)).value(), j);
}

TEST(Journal, RefusesRecordsItCannotTrust) {
  const std::string good = render_journal(sample_journal());
  nlohmann::json base = nlohmann::json::parse(good);
  // Each case changes a fresh copy of a good record, so one fault is tested at a time. This JSON
  // type writes object keys in sorted order, so the parser also has to accept keys out of their
  // declared order.
  const auto with = [&](auto change) {
    nlohmann::json j = base;
    change(j);
    return j.dump();
  };
  // The answer for a record that is well formed but breaks the acceptance rule. Records whose
  // fields or types cannot be read get the "Invalid" message with the cause instead.
  const std::string unsafe = "Unsafe or unsupported CAD migration recovery record";
  // The repeated key is written by hand because a JSON object in memory cannot hold the same key
  // twice. The truncated case keeps 20 characters and so stops right after the quote that opens
  // the second key.
  const struct {
    const char* what;
    std::string text;
    std::string error;  // exact, or a prefix when it ends in ": "
  } cases[] = {
      {"schema 2", with([](auto& j) { j["schemaVersion"] = 2; }), unsafe},
      {"entries reordered", with([](auto& j) { std::swap(j["entries"][0], j["entries"][1]); }), unsafe},
      {"entries shortened", with([](auto& j) { j["entries"].erase(8); }), unsafe},
      {"backup of another name",
       with([](auto& j) { j["entries"][3]["backup"] = ".vaskorcadbridgemac.bundle.migration-backup"; }), unsafe},
      {"missing entries", with([](auto& j) { j.erase("entries"); }),
       "Invalid CAD migration recovery record: missing field `entries`"},
      {"entry without existed", with([](auto& j) { j["entries"][2].erase("existed"); }),
       "Invalid CAD migration recovery record: missing field `existed`"},
      {"committed as text", with([](auto& j) { j["committed"] = "yes"; }),
       "Invalid CAD migration recovery record: invalid type: string \"yes\", expected a boolean"},
      {"not an object", "\"journal\"",
       "Invalid CAD migration recovery record: invalid type: string \"journal\", expected struct Journal"},
      {"repeated key", "{\"schemaVersion\":1,\"schemaVersion\":1}",
       "Invalid CAD migration recovery record: duplicate field `schemaVersion`"},
      {"truncated", good.substr(0, 20), "Invalid CAD migration recovery record: "},
  };
  for (const auto& c : cases) {
    auto parsed = parse_journal(c.text);
    ASSERT_FALSE(parsed.ok()) << c.what;
    // A syntax error carries the JSON parser's own wording, so just the prefix and the reported
    // position are compared.
    if (c.error.ends_with(": ")) {
      EXPECT_THAT(parsed.error(), ::testing::StartsWith(c.error)) << c.what;
      EXPECT_THAT(parsed.error(), HasSubstr("line 1, column")) << c.what;
    } else {
      EXPECT_EQ(parsed.error(), c.error) << c.what;
    }
  }
  // A missing previousManifest is accepted, unlike the other missing fields tested above, because
  // the value is optional. Unknown keys are tolerated as well.
  EXPECT_TRUE(parse_journal(with([](auto& j) { j.erase("previousManifest"); })).ok());
  EXPECT_TRUE(parse_journal(with([](auto& j) { j["extra"] = 1; })).ok());
}

TEST(InstallLock, IsExclusiveEvenInsideOneProcessAndNeverInherited) {
  const fs::path state = app_support() / "VaskorPelvar";
  auto first = InstallLock::acquire(state);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(std::holds_alternative<InstallLock>(first.value()));
  EXPECT_EQ(read_file(state / "cad-bundle-migration.lock"), std::to_string(::getpid()) + "\n");

  // flock belongs to the open file, not to the process, so a second acquire that opens the file
  // again is refused even here. Busy arrives as a successful result, which callers must tell apart
  // from an error.
  auto second = InstallLock::acquire(state);
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(std::holds_alternative<InstallLock::Busy>(second.value()));

  // A child started while the lock is held must not keep it after the holder lets go.
  pid_t child = 0;
  char sleep_arg0[] = "sleep", sleep_arg1[] = "30";
  char* argv[] = {sleep_arg0, sleep_arg1, nullptr};
  // With no file actions or attributes the child receives every descriptor that is not
  // close-on-exec. A lock descriptor among them would share the parent's open file and could keep
  // the lock taken.
  ASSERT_EQ(::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
  ASSERT_TRUE(std::get<InstallLock>(first.value()).release().ok());
  // Taken while the child is still sleeping, which is the point of the test. The child is ended
  // before the result is checked, so a failed check on it leaves no process behind.
  auto third = InstallLock::acquire(state);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(std::holds_alternative<InstallLock>(third.value()));
  // The file outlives the lock, so its presence says nothing about whether the lock is held.
  // Deleting it could let two processes lock two different files under one path.
  EXPECT_TRUE(fs::exists(state / "cad-bundle-migration.lock"));
}

TEST(Install, FirstInstallationLeavesOnlyTheBundleAndItsManifest) {
  Scene s(false);
  // No move points appear, since none of the managed names exists yet.
  std::vector<std::string> expected = {"journal-prepared", "installed", "before-manifest", "manifest-written",
                                       "committed"};
  for (const std::string& p : cleanup_points()) expected.push_back(p);
  EXPECT_THAT(recorded_points(s), ElementsAreArray(expected));
  EXPECT_TRUE(verify(s.paths.installed_bundle, s.new_manifest, kNewVersion).ok());
  EXPECT_EQ(read_file(s.paths.installed_manifest), s.new_manifest);
  s.expect_clean();
  EXPECT_EQ(read_file(s.paths.lock_file()), std::to_string(::getpid()) + "\n");
}

TEST(Install, ReplacementMovesEveryPresentNameAndCleansUp) {
  Scene s(true);
  EXPECT_THAT(recorded_points(s), ElementsAreArray(replacement_points()));
  EXPECT_TRUE(s.holds_new());
  s.expect_clean();
}

TEST(Install, JournalDescribesThePlanBeforeAnythingMoves) {
  Scene s(true);
  std::optional<Journal> seen;
  auto outcome = s.run([&](std::string_view p) {
    // The record is read inside the hook because a successful run deletes it. Finding it at this
    // point proves that it reached the disk before the first move.
    if (p == "journal-prepared") seen = load_journal(s.paths.state_dir).value();
    return desktop::Status();
  });
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  ASSERT_TRUE(seen);
  EXPECT_FALSE(seen->committed);
  EXPECT_EQ(seen->version, kNewVersion);
  EXPECT_EQ(seen->expected_manifest, s.new_manifest);
  EXPECT_EQ(seen->previous_manifest, s.old_manifest);
  ASSERT_EQ(seen->entries.size(), 9u);
  // All nine names are recorded, present or not; the two that Scene(true) creates sit at indexes 0
  // and 3.
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(seen->entries[i].existed, i == 0 || i == 3) << i;
}

TEST(Install, CurrentBundleAnswersInstalledWithoutTheLock) {
  Scene s(false);
  ASSERT_EQ(s.run().value(), InstallOutcome::Installed);
  // Holding the lock makes the answer telling: an attempt that needed it would come back as
  // Deferred.
  auto held = InstallLock::acquire(s.paths.state_dir);
  ASSERT_TRUE(std::holds_alternative<InstallLock>(held.value()));
  bool probed = false;
  // The assignment also returns true, so a probe that was consulted would both set the flag and
  // defer the installation.
  auto again = install(s.paths, s.new_manifest, kNewVersion, [&] { return probed = true; }, verify);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again.value(), InstallOutcome::Installed);
  EXPECT_FALSE(probed) << "the up-to-date check comes before the CAD probe";
}

TEST(Install, DefersWhileTheCadProgramRunsOrAnotherShellHoldsTheLock) {
  Scene s(true);
  // This text is not a valid record. Deferred instead of a parse error shows that the probe is
  // asked before recovery reads the journal, and the file must stay as it was.
  write_file(s.paths.journal_file(), "left by a crash");
  auto running = install(s.paths, s.new_manifest, kNewVersion, [] { return true; }, verify);
  ASSERT_TRUE(running.ok()) << running.error();
  EXPECT_EQ(running.value(), InstallOutcome::Deferred);
  EXPECT_EQ(read_file(s.paths.journal_file()), "left by a crash");
  EXPECT_TRUE(s.holds_old());
  // Without this the second half would not show the effect of the lock alone.
  fs::remove(s.paths.journal_file());

  auto held = InstallLock::acquire(s.paths.state_dir);
  ASSERT_TRUE(std::holds_alternative<InstallLock>(held.value()));
  EXPECT_EQ(s.run().value(), InstallOutcome::Deferred);
  // The same busy lock is a normal Deferred outcome for an installation but an error for a
  // removal.
  EXPECT_EQ(uninstall(s.paths).error(), "Another Shell is updating the CAD plugin; retry after it finishes");
  EXPECT_TRUE(s.holds_old());
}

TEST(Install, RefusesStateItCannotAccountFor) {
  {
    Scene s(true);
    // A backup with no journal to explain it might be the last copy of a bundle, so the run stops
    // and names it rather than overwriting or deleting it.
    write_file(s.paths.addins_dir / ".vaskorcadbridgemac.bundle.migration-backup" / "x", "stray");
    EXPECT_EQ(s.run().error(),
              "Unrecorded CAD migration backup requires recovery: .vaskorcadbridgemac.bundle.migration-backup");
  }
  {
    Scene s(false);
    fs::create_directories(s.paths.addins_dir);
    fs::create_directories(test_root() / "elsewhere");
    // The link leads to a real folder, so a check that followed links would accept it. The refusal
    // has to come before a journal is written, and the link itself must stay.
    fs::create_symlink(test_root() / "elsewhere", s.paths.installed_bundle);
    EXPECT_EQ(s.run().error(), "CAD bundle path is not a plain directory: " + s.paths.installed_bundle.string());
    EXPECT_TRUE(fs::is_symlink(s.paths.installed_bundle));
    EXPECT_FALSE(fs::exists(s.paths.journal_file()));
  }
  {
    Scene s(true);
    // The version is unsupported too, but the missing fields are reported first: the record has to
    // be readable before the acceptance rule is applied.
    write_file(s.paths.journal_file(), "{\"schemaVersion\":2}");
    EXPECT_THAT(s.run().error(), ::testing::StartsWith("Invalid CAD migration recovery record: "));
    // Removal is therefore the way out when a damaged journal blocks installation.
    EXPECT_TRUE(uninstall(s.paths).ok()) << "removal never reads the journal";
    EXPECT_FALSE(s.paths.has_pending_state());
  }
}

TEST(Install, RefusedSourceOrFailedStagingLeavesTheAddinFolderAlone) {
  {
    Scene s(false);
    // The manifest was rendered before this deletion, so the source no longer matches it. The
    // refusal comes early enough that the add-in folder is not even created.
    fs::remove(s.paths.source_bundle / "PackageContents.xml");
    EXPECT_THAT(s.run().error(), HasSubstr("is missing"));
    EXPECT_FALSE(fs::exists(s.paths.addins_dir));
  }
  {
    Scene s(true);
    // The tool starts and then fails, so its error output becomes part of the message and the
    // staging folder is cleared away.
    macos::testing::ScopedToolOverride ditto(macos::Tool::ditto, fake_tool("ditto", "echo boom >&2\nexit 1"));
    EXPECT_EQ(s.run().error(), "Unable to stage the CAD bundle with ditto: boom");
    EXPECT_FALSE(fs::exists(s.paths.staging()));
    EXPECT_TRUE(s.holds_old());
    s.expect_clean();
  }
  {
    Scene s(true);
    // Here the tool cannot be started at all, and the system's error text is passed on without the
    // staging prefix.
    macos::testing::ScopedToolOverride ditto(macos::Tool::ditto, test_root() / "no-such-ditto");
    EXPECT_EQ(s.run().error(), "No such file or directory");
    EXPECT_TRUE(s.holds_old());
  }
}

TEST(Install, StaleStagingIsDiscardedAndCopiedAnew) {
  Scene s(true);
  // Leftover staging does not block a run the way an unrecorded backup does: it is just a copy of
  // the source and can be made again.
  write_file(s.paths.staging() / "stale.txt", "from an interrupted attempt");
  ASSERT_EQ(s.run().value(), InstallOutcome::Installed);
  EXPECT_TRUE(s.holds_new());
  s.expect_clean();
}

TEST(Uninstall, RemovesEveryManagedNameBackupStagingJournalAndManifestCopy) {
  Scene s(true);
  write_file(s.paths.addins_dir / ".Vaskor.Pelvar.Cad.bundle.previous" / "x", "x");
  write_file(s.paths.addins_dir / ".vaskorcadbridge.bundle.migration-backup" / "x", "x");
  write_file(s.paths.staging() / "x", "x");
  write_file(s.paths.journal_file(), "{}");
  // Not a managed name, so removal has to leave it alone even though it lies in the same folder.
  write_file(s.paths.addins_dir / "SomeoneElse.bundle" / "x", "kept");
  ASSERT_TRUE(uninstall(s.paths).ok());
  EXPECT_FALSE(fs::exists(s.paths.installed_bundle));
  EXPECT_FALSE(fs::exists(s.paths.installed_manifest));
  EXPECT_FALSE(s.paths.has_pending_state());
  EXPECT_TRUE(fs::exists(s.paths.addins_dir / "SomeoneElse.bundle" / "x"));
  EXPECT_TRUE(fs::exists(s.paths.lock_file()));
}

// GoogleTest allows only letters, digits and underscores in these names, and they must be unique
// within a suite. For example, "before-move:vaskorcadbridge.bundle" becomes
// "before_move_vaskorcadbridge_bundle". The cast keeps a negative char away from isalnum, where it
// would be undefined.
std::string point_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string out;
  for (char c : info.param) out.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return out;
}

// Compares positions in the expected order: "manifest-written" at index 7 gives true, "committed"
// at index 8 and the clean-up points after it give false.
bool before_commit(const std::string& point) {
  const auto points = replacement_points();
  const auto at = std::find(points.begin(), points.end(), point);
  return at < std::find(points.begin(), points.end(), std::string("committed"));
}

// Fault injection: the hook refuses at one sequence point.
class FaultAtPoint : public ::testing::TestWithParam<std::string> {};

// There are three outcomes. An error before the commit is returned after a full roll-back; an
// error at "committed" no longer changes the result; an error during clean-up keeps the new bundle
// but leaves pending state and answers Deferred. In each case a following run without faults must
// end installed and clean.
TEST_P(FaultAtPoint, LeavesTheOldOrTheNewBundleWholeAndTheNextRunFinishes) {
  Scene s(true);
  const std::string point = GetParam();
  auto outcome = s.run([&](std::string_view p) {
    return p == point ? desktop::Status(desktop::fail("injected at " + point)) : desktop::Status();
  });
  if (before_commit(point)) {
    EXPECT_EQ(outcome.error(), "injected at " + point) << "rolled back, the first error answered";
    EXPECT_TRUE(s.holds_old());
    s.expect_clean();
  } else if (point == "committed") {
    EXPECT_EQ(outcome.value(), InstallOutcome::Installed) << "the commit point was reached";
    EXPECT_TRUE(s.holds_new());
    s.expect_clean();
  } else {
    EXPECT_EQ(outcome.value(), InstallOutcome::Deferred) << "clean-up incomplete";
    EXPECT_TRUE(s.holds_new());
    EXPECT_TRUE(s.paths.has_pending_state());
  }
  ASSERT_EQ(s.run().value(), InstallOutcome::Installed);
  EXPECT_TRUE(s.holds_new());
  s.expect_clean();
}

INSTANTIATE_TEST_SUITE_P(EverySequencePoint, FaultAtPoint, ::testing::ValuesIn(replacement_points()), point_name);

// Crash simulation: a forked child runs the installation and exits at one sequence point,
// so nothing after that point runs and no destructor releases anything.
class CrashAtPoint : public ::testing::TestWithParam<std::string> {};

TEST_P(CrashAtPoint, NextRunRollsBackOrFinishesAndLeavesABundleWhole) {
  Scene s(true);
  const std::string point = GetParam();
  // The child works on the same folders as the parent, so what it leaves on disk is what a crashed
  // process would leave. It ends with _exit, which skips destructors and exit handlers.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)s.run([&](std::string_view p) {
      if (p == point) ::_exit(0);
      return desktop::Status();
    });
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Exit status 0 means the hook fired at the point; 3 means the run returned without getting
  // there, and the case would have tested nothing.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not reach " << point;
  EXPECT_TRUE(s.paths.has_pending_state()) << "a crash leaves a journal";

  // The next attempt settles the crash first; failing its own replacement at once shows
  // which way the crash was settled.
  auto settled = s.run([](std::string_view p) {
    return p == "journal-prepared" ? desktop::Status(desktop::fail("stop")) : desktop::Status();
  });
  // After a roll-back the old bundle is current again, so the run starts its own replacement and
  // meets "stop". After a committed crash the recovery leaves the new bundle in place, nothing
  // remains to replace, and "journal-prepared" is not reached.
  if (before_commit(point)) {
    EXPECT_EQ(settled.error(), "stop");
    EXPECT_TRUE(s.holds_old()) << "rolled back";
  } else {
    EXPECT_EQ(settled.value(), InstallOutcome::Installed) << "finished";
    EXPECT_TRUE(s.holds_new());
  }
  s.expect_clean();
  ASSERT_EQ(s.run().value(), InstallOutcome::Installed);
  EXPECT_TRUE(s.holds_new());
  s.expect_clean();
  // Can be asserted only after the final run: a rolled-back scene still has its earlier-name
  // bundle, which counts as pending state although expect_clean() allows it.
  EXPECT_FALSE(s.paths.has_pending_state());
}

INSTANTIATE_TEST_SUITE_P(EverySequencePoint, CrashAtPoint, ::testing::ValuesIn(replacement_points()), point_name);

}  // namespace
}  // namespace mac_cad_install
