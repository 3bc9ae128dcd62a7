// The real open program: second launches of a fake shell, xdg-open hand-offs, the record.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "macos/paths.h"
#include "macos/tools.h"
#include "build_paths.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using macos_test::environment_with;
using macos_test::read_file;
using macos_test::run;
using macos_test::test_root;
using macos_test::wait_for;
using macos_test::write_file;
using nlohmann::json;

constexpr const char* kLink = "vaskor-pelvar://cad/open?clientId=A&route=sheetset";

fs::path open_tool() { return macos::tools_dir() / "open"; }

fs::path support() { return *macos::application_support_dir(); }

fs::path record_file() { return support() / "MacosStandIn" / "open.jsonl"; }

// Parses the last line of the record, which holds one JSON object per line. For the text a,
// newline, bc, newline, end is 4 and start is 1, so two characters from index 2 are taken. With a
// single line start is npos, and start + 1 wraps to 0 in the length.
json last_record() {
  const std::string text = read_file(record_file());
  EXPECT_FALSE(text.empty()) << "no record line";
  if (text.empty()) return json();
  const std::size_t end = text.find_last_of('\n');
  const std::size_t start = text.find_last_of('\n', end - 1);
  return json::parse(text.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1)));
}

// X_OK is also granted for a folder that may be entered, hence the check for a regular file.
bool is_executable_file(const fs::path& path) { return fs::is_regular_file(path) && access(path.c_str(), X_OK) == 0; }

// Runs the real open against fakes in place of the shell and xdg-open. Tests add the pids of
// processes that outlive open to leftovers_, and TearDown kills and reaps them, so they do not
// survive into the next test.
class OpenTest : public testing::Test {
 protected:
  void SetUp() override {
    // Orphans that open leaves behind become our children, so the test can reap them.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    fake_record_ = test_root() / "fake-shell.json";
  }

  void TearDown() override {
    for (pid_t pid : leftovers_) {
      kill(pid, SIGKILL);
      // Works for orphaned grandchildren too, because SetUp made this process their subreaper;
      // without the wait they would stay as zombies.
      waitpid(pid, nullptr, 0);
    }
  }

  // The fake shell: the test helper in its recording mode.
  std::vector<std::string> env_with_fake(std::map<std::string, std::optional<std::string>> more = {}) {
    // emplace keeps an existing key, so values passed in more win over these defaults.
    more.emplace("PELVAR_SHELL_EXECUTABLE", macos_test::test_app());
    more.emplace("MACOS_TEST_APP_RECORD", fake_record_.string());
    return environment_with(more);
  }

  // A fake xdg-open on a private search path.
  std::vector<std::string> env_with_xdg_open(const std::string& script_body) {
    const fs::path bin = test_root() / "fake-bin";
    write_file(bin / "xdg-open", "#!/bin/sh\n" + script_body);
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // The fake folder comes first so that it hides an installed xdg-open; the system folders stay
    // so that the script can find touch and sleep.
    return environment_with({{"PATH", bin.string() + ":/usr/bin:/bin"}});
  }

  fs::path fake_record_;
  std::vector<pid_t> leftovers_;
};

TEST_F(OpenTest, ProductLinkStartsTheShellDetachedAndReturnsAtOnce) {
  // State the shell must not inherit: an inheritable descriptor, ignored and blocked signals.
  int stray[2];
  ASSERT_EQ(pipe(stray), 0);  // deliberately without close-on-exec
  // Ignored signals and the blocked mask both survive fork and exec, so open has to reset them for
  // the shell.
  signal(SIGHUP, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigprocmask(SIG_BLOCK, &blocked, &previous);

  const auto started = std::chrono::steady_clock::now();
  auto result = run(open_tool(), {kLink}, env_with_fake());
  const auto took = std::chrono::steady_clock::now() - started;
  // The test's own state is restored before the next ASSERT, which may leave the function early.
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  signal(SIGHUP, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  close(stray[0]);
  close(stray[1]);

  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // The fake shell lingers for 20 seconds after writing its file, so finishing within one second
  // shows that open did not wait for it.
  EXPECT_LT(took, std::chrono::seconds(1));

  // The record is complete when open returns.
  const json record = last_record();
  EXPECT_EQ(record["argument"], kLink);
  EXPECT_EQ(record["kind"], "shell");
  EXPECT_EQ(record["action"], "started");
  EXPECT_EQ(record["program"], macos_test::test_app());
  EXPECT_TRUE(record["error"].is_null());
  ASSERT_TRUE(record["childPid"].is_number());
  const pid_t shell = record["childPid"].get<pid_t>();
  // Registered as soon as the pid is known, so the process is cleaned up even when a later ASSERT
  // fails.
  leftovers_.push_back(shell);
  EXPECT_NE(record["pid"].get<pid_t>(), shell);
  EXPECT_TRUE(record["time"].get<std::string>().ends_with("Z"));

  // The helper writes a temporary file and renames it, so once this name exists its JSON is
  // complete.
  ASSERT_TRUE(wait_for([&] { return fs::exists(fake_record_); }));
  EXPECT_EQ(kill(shell, 0), 0) << "the shell must still run after open returned";
  const json seen = json::parse(read_file(fake_record_));
  EXPECT_EQ(seen["argv"], json::array({macos_test::test_app(), kLink}));
  EXPECT_EQ(seen["pid"], shell);
  EXPECT_EQ(seen["sid"], shell) << "a session of its own";
  EXPECT_EQ(seen["cwd"], "/");
  EXPECT_EQ(seen["stdio"], json::array({"/dev/null", "/dev/null", "/dev/null"}));
  // The stray pipe would show up here as extra numbers; the helper leaves out the descriptor it
  // uses to read the folder.
  EXPECT_EQ(seen["fds"], json::array({0, 1, 2}));
  EXPECT_EQ(seen["blocked"], json::array());
  EXPECT_EQ(seen["ignored"], json::array());

  // Folder mode 0700 and file mode 0600 keep the recorded arguments to their owner.
  const auto support_mode = fs::status(support() / "MacosStandIn").permissions();
  EXPECT_EQ(support_mode, fs::perms::owner_all);
  EXPECT_EQ(fs::status(record_file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// URI schemes ignore case, so the upper-case form must still be classified as a shell link.
// Record-only mode keeps a shell from starting.
TEST_F(OpenTest, UpperCaseSchemeIsAProductLink) {
  auto result = run(open_tool(), {"VASKOR-PELVAR://cad/open?clientId=A"},
                    env_with_fake({{"PELVAR_OPEN_RECORD_ONLY", "1"}}));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(last_record()["kind"], "shell");
}

TEST_F(OpenTest, RecordOnlyModeStartsNothing) {
  // $0 is the script's own path, so a run would leave xdg-open.ran beside it, which is checked
  // below.
  auto env = env_with_xdg_open("touch \"$0.ran\"\n");
  env.push_back("PELVAR_OPEN_RECORD_ONLY=1");
  env.push_back(std::string("PELVAR_SHELL_EXECUTABLE=") + macos_test::test_app());
  env.push_back("MACOS_TEST_APP_RECORD=" + fake_record_.string());

  auto link = run(open_tool(), {kLink}, env);
  ASSERT_EQ(link.status, 0) << link.err;
  json record = last_record();
  EXPECT_EQ(record["action"], "recorded");
  EXPECT_EQ(record["program"], macos_test::test_app());
  EXPECT_TRUE(record["childPid"].is_null());

  auto url = run(open_tool(), {"https://example.com/docs"}, env);
  ASSERT_EQ(url.status, 0) << url.err;
  record = last_record();
  EXPECT_EQ(record["kind"], "url");
  EXPECT_EQ(record["action"], "recorded");

  EXPECT_FALSE(fs::exists(fake_record_));
  EXPECT_FALSE(fs::exists(test_root() / "fake-bin" / "xdg-open.ran"));
  const std::string lines = read_file(record_file());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
}

// One shell lookup to try. A nullopt variable or locator means it is not set or not written, and
// expected may also be "fail", for a call that must exit with 1.
struct LookupCase {
  std::string name;
  std::optional<std::string> variable;  // "{app}": an executable inside a test bundle
  std::optional<std::string> locator;   // install.json contents; "{app}" as above
  std::string expected;                 // "{app}", "{test-app}", "{build}" (build default or null)
};

std::ostream& operator<<(std::ostream& os, const LookupCase& c) { return os << c.name; }

// Takes its setup and cleanup from OpenTest and adds the parameter through the interface class,
// since TestWithParam would bring in a second testing::Test base.
class OpenLookupTest : public OpenTest, public testing::WithParamInterface<LookupCase> {};

TEST_P(OpenLookupTest, FirstUsableShellWins) {
  const LookupCase& c = GetParam();
  const fs::path app = test_root() / "Applications" / "Draftory Pelvar.app" / "Contents" / "MacOS" / "vaskor-pelvar-shell";
  fs::create_directories(app.parent_path());
  fs::copy_file(macos_test::test_app(), app);
  auto expand = [&](std::string text) {
    for (std::size_t at; (at = text.find("{app}")) != std::string::npos;) text.replace(at, 5, app.string());
    for (std::size_t at; (at = text.find("{data}")) != std::string::npos;) {
      text.replace(at, 6, (test_root() / "not-executable").string());
    }
    return text;
  };
  write_file(test_root() / "not-executable", "plain data");
  if (c.locator) write_file(support() / "VaskorPelvar" / "install.json", expand(*c.locator));
  // An inherited PELVAR_SHELL_EXECUTABLE would win over the locator, so it is unset unless the
  // case gives one.
  std::map<std::string, std::optional<std::string>> env{{"PELVAR_OPEN_RECORD_ONLY", "1"},
                                                        {"PELVAR_SHELL_EXECUTABLE", std::nullopt}};
  if (c.variable) env["PELVAR_SHELL_EXECUTABLE"] = c.variable == "{test-app}" ? macos_test::test_app() : expand(*c.variable);

  auto result = run(open_tool(), {kLink}, environment_with(env));
  const json record = last_record();
  // A bad variable is an error and does not fall through: VariableNotExecutable has a usable
  // locator and still fails. A bad locator, in contrast, falls back to the build's shell.
  if (c.expected == "fail") {
    EXPECT_EQ(result.status, 1);
    const std::string text = "open: PELVAR_SHELL_EXECUTABLE is not an executable file: " + expand(*c.variable);
    EXPECT_EQ(result.err, text + "\n");
    EXPECT_EQ(record["action"], "failed");
    EXPECT_EQ(record["error"], text);
    return;
  }
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(record["action"], "recorded");
  if (c.expected == "{build}") {
    const fs::path built = macos::build_shell_executable();
    // The shell may not have been built in this tree; the call then still succeeds and records a
    // null program.
    EXPECT_EQ(record["program"], is_executable_file(built) ? json(built.string()) : json(nullptr));
  } else if (c.expected == "{test-app}") {
    EXPECT_EQ(record["program"], macos_test::test_app());
  } else {
    EXPECT_EQ(record["program"], app.string());
  }
}

// The cases fix the order variable, locator, build default. A locator that is not JSON, names a
// relative path or a file that cannot be executed, or holds a number counts as absent.
INSTANTIATE_TEST_SUITE_P(
    Order, OpenLookupTest,
    testing::Values(
        LookupCase{"VariableBeatsLocator", "{test-app}", R"({"shellPath":"{app}"})", "{test-app}"},
        LookupCase{"LocatorBeatsBuildTree", std::nullopt, R"({"version":"1.0.34","shellPath":"{app}"})", "{app}"},
        LookupCase{"LocatorNotJson", std::nullopt, "shellPath={app}", "{build}"},
        LookupCase{"LocatorRelativePath", std::nullopt, R"({"shellPath":"vaskor-pelvar-shell"})", "{build}"},
        LookupCase{"LocatorNotExecutable", std::nullopt, R"({"shellPath":"{data}"})", "{build}"},
        LookupCase{"LocatorWrongType", std::nullopt, R"({"shellPath":7})", "{build}"},
        LookupCase{"NoLocator", std::nullopt, std::nullopt, "{build}"},
        LookupCase{"VariableNotExecutable", "{data}", R"({"shellPath":"{app}"})", "fail"},
        LookupCase{"VariableMissing", "/no/such/shell", std::nullopt, "fail"}),
    [](const auto& info) { return info.param.name; });

TEST_F(OpenTest, MissingPathGivesTheExactText) {
  auto absolute = run(open_tool(), {(test_root() / "no such file.pdf").string()});
  EXPECT_EQ(absolute.status, 1);
  EXPECT_EQ(absolute.err, "The file " + (test_root() / "no such file.pdf").string() + " does not exist.\n");
  EXPECT_EQ(last_record()["kind"], "path");
  EXPECT_EQ(last_record()["action"], "failed");

  // A relative argument is reported as an absolute path, resolved against the working folder.
  auto relative = run(open_tool(), {"missing.pdf"});
  EXPECT_EQ(relative.status, 1);
  EXPECT_EQ(relative.err, "The file " + (fs::current_path() / "missing.pdf").string() + " does not exist.\n");
}

TEST_F(OpenTest, UrlsAndPathsGoToXdgOpen) {
  const fs::path args = test_root() / "xdg-args";
  const auto env = env_with_xdg_open("printf '%s\\n' \"$@\" > '" + args.string() + "'\nexit 0\n");
  auto url = run(open_tool(), {"https://example.com/a?b=c"}, env);
  ASSERT_EQ(url.status, 0) << url.err;
  EXPECT_EQ(read_file(args), "https://example.com/a?b=c\n");
  EXPECT_EQ(last_record()["kind"], "url");
  EXPECT_EQ(last_record()["action"], "started");

  write_file(test_root() / "plot.pdf", "%PDF-1.4");
  const fs::path previous = fs::current_path();
  fs::current_path(test_root());
  auto path = run(open_tool(), {"plot.pdf"}, env);
  fs::current_path(previous);
  ASSERT_EQ(path.status, 0) << path.err;
  // xdg-open gets the absolute path, while the record keeps the argument as it was typed.
  EXPECT_EQ(read_file(args), (test_root() / "plot.pdf").string() + "\n");
  EXPECT_EQ(last_record()["kind"], "path");
  EXPECT_EQ(last_record()["argument"], "plot.pdf");
}

TEST_F(OpenTest, XdgOpenFailureIsReported) {
  auto result = run(open_tool(), {"mailto:support@example.com"}, env_with_xdg_open("exit 3\n"));
  // The script's 3 shows up in the message, but open itself exits with 1.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "open: xdg-open failed with exit status 3\n");
  EXPECT_EQ(last_record()["action"], "failed");
  EXPECT_EQ(last_record()["error"], "open: xdg-open failed with exit status 3");
}

TEST_F(OpenTest, XdgOpenStillRunningAfterFiveSecondsCountsAsSuccess) {
  const fs::path pid_file = test_root() / "xdg-pid";
  // exec lets sleep take over the script's pid, so the number written by $$ names the process that
  // TearDown must kill.
  auto env = env_with_xdg_open("echo $$ > '" + pid_file.string() + "'\nexec sleep 30\n");
  const auto started = std::chrono::steady_clock::now();
  auto result = run(open_tool(), {"https://example.com"}, env);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(fs::exists(pid_file));
  leftovers_.push_back(std::stoi(read_file(pid_file)));
  EXPECT_EQ(result.status, 0) << result.err;
  // Allows 100 ms below the five-second wait for timing differences; the upper limit of 8 seconds
  // shows that open did not wait for the 30-second sleep.
  EXPECT_GE(took, std::chrono::milliseconds(4900));
  EXPECT_LT(took, std::chrono::seconds(8));
  EXPECT_EQ(last_record()["action"], "started");
}

TEST_F(OpenTest, MissingXdgOpen) {
  // An existing but empty folder as the whole PATH makes the search fail even where xdg-open is
  // installed.
  const fs::path empty = test_root() / "empty-bin";
  fs::create_directories(empty);
  auto result = run(open_tool(), {"https://example.com"}, environment_with({{"PATH", empty.string()}}));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "open: cannot run xdg-open: No such file or directory\n");
}

TEST_F(OpenTest, UsageAndUnrecordableCalls) {
  // No argument, two arguments and one empty argument are usage errors, with 64 kept apart from
  // the 1 used for failed calls.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {kLink, kLink}, {""}}) {
    auto result = run(open_tool(), args);
    EXPECT_EQ(result.status, 64);
    EXPECT_EQ(result.err, "open: usage: open ARGUMENT\n");
  }
  // Recording is best effort: without HOME the call still succeeds, with one line.
  auto result = run(open_tool(), {kLink},
                    environment_with({{"HOME", std::nullopt},
                                      {"PELVAR_OPEN_RECORD_ONLY", "1"},
                                      {"PELVAR_SHELL_EXECUTABLE", macos_test::test_app()}}));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err,
            "open: unable to record the call: Unable to resolve the current user's application-data directory\n");
}

}  // namespace
