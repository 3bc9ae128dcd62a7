// The rules-file commands on the headless recorder, with the native dialogs answered by
// script: every refusal, cancel, and writes that fail half-way.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "lib/shell_test_harness.h"

namespace naming_rules_files {
namespace {

namespace fs = std::filesystem;
using desktop::Json;
using shell::testing::ShellHarness;

// The largest content size in bytes that is expected to pass.
constexpr std::size_t kLimit = 5'120'000;

// Gives each test, and each table case, a folder of its own. Nothing here empties it, and the
// tests that count directory entries or make a pipe assume that it starts empty.
fs::path scratch(const std::string& name) {
  const fs::path dir = fs::path(std::getenv("PELVAR_TEST_ROOT")) / "rules-files" /
                       ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::create_directories(dir);
  return dir / name;
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are in the file when the
  // helper returns.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Answers an empty string for a missing file, so comparing with non-empty text also proves that
// the file exists.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A JSON string literal of exactly `size` bytes.
std::string json_text_of_size(std::size_t size) { return "\"" + std::string(size - 2, 'a') + "\""; }

// Starts a new shell for each test and sends the commands from the main window, with the dialog's
// answer scripted beforehand.
class RulesFileCommands : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running against a shell that did not start.
  void SetUp() override { ASSERT_EQ(shell.start(), -1) << shell.build_error(); }

  desktop::testing::PendingReply import_with(Json answer) {
    // Queued before the call, so that the answer is there when the command opens its dialog.
    shell.backend.answer_dialogs({std::move(answer)});
    return shell.call("main", "import_naming_rules_file", Json{{"title", "Import naming rules"}});
  }
  desktop::testing::PendingReply export_with(std::optional<Json> answer, std::string contents,
                                             std::string file_name = "naming-rules-2026-12-16.json") {
    // Without an answer nothing is queued, which suits exports that must be refused before a
    // dialog shows.
    if (answer) shell.backend.answer_dialogs({std::move(*answer)});
    return shell.call("main", "export_naming_rules_file",
                      Json{{"contents", std::move(contents)}, {"title", "Export naming rules"}, {"fileName", file_name}});
  }
  std::size_t dialogs_shown() const { return shell.backend.dialog_requests().size(); }

  ShellHarness shell;
};

// --- import ---

struct ImportCase {
  // Label for failure output; the generated test names carry just the case index.
  const char* what;
  std::string file_name;
  std::optional<std::string> bytes;  // none: nothing is created at the path
  std::string expected;              // the contents, or the error text
  bool ok;
};
// gtest finds this overload by argument-dependent lookup and prints the label in place of the
// struct's raw bytes.
void PrintTo(const ImportCase& c, std::ostream* os) { *os << c.what; }

class ImportCases : public RulesFileCommands, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(ImportCases, AnswersTheFileTextOrItsError) {
  const auto& c = GetParam();
  const fs::path path = scratch(c.file_name);
  if (c.bytes) write_bytes(path, *c.bytes);
  auto reply = import_with(Json{{"dialog", "open"}, {"paths", {path.string()}}});
  // A command that is still waiting fails here, before its value or error is looked at.
  ASSERT_TRUE(reply.ready());
  if (c.ok) {
    ASSERT_TRUE(reply.ok()) << reply.error();
    // Comparing the dumps covers the whole reply, so an unexpected extra member fails too.
    EXPECT_EQ(reply.value().dump(), Json({{"status", "selected"}, {"contents", c.expected}}).dump());
  } else {
    EXPECT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), c.expected);
  }
}

// The UTF-8 bytes of U+FEFF.
const std::string kBom = "\xEF\xBB\xBF";

// Accepted text must come back unchanged, white space included, except for leading byte-order
// marks. The bracket cases stay below the limit (5,000,000 and 2 x 2,000,000 bytes against
// 5,120,000), so they reach the JSON check instead of being refused for size. Nesting that deep
// would exhaust the stack of a parser that recurses per level. Cases are named by position, so
// inserting one renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Table, ImportCases,
    ::testing::Values(
        ImportCase{"an object", "rules.json", R"({"format":"vaskor-naming-rules","version":1,"rules":[]})",
                   R"({"format":"vaskor-naming-rules","version":1,"rules":[]})", true},
        ImportCase{"upper-case extension", "rules.JSON", " {} \n", " {} \n", true},
        ImportCase{"any JSON value", "word.json", "true", "true", true},
        ImportCase{"leading byte-order marks are dropped", "boms.json", kBom + kBom + "{}", "{}", true},
        ImportCase{"a mark after the start is not JSON", "mid.json", "{}" + kBom, "rules_file_invalid_json", false},
        ImportCase{"exactly the limit", "full.json", json_text_of_size(kLimit), json_text_of_size(kLimit), true},
        ImportCase{"one byte past the limit", "over.json", json_text_of_size(kLimit + 1), "rules_file_too_large", false},
        ImportCase{"invalid UTF-8", "latin1.json", "{\"name\":\"caf\xE9\"}", "rules_file_invalid_utf8", false},
        ImportCase{"an encoded surrogate", "surrogate.json", "\"\xED\xA0\x80\"", "rules_file_invalid_utf8", false},
        ImportCase{"not JSON", "broken.json", "{\"rules\": [", "rules_file_invalid_json", false},
        ImportCase{"five megabytes of open brackets", "deep.json", std::string(5'000'000, '['),
                   "rules_file_invalid_json", false},
        ImportCase{"deep but complete nesting", "nested.json",
                   std::string(2'000'000, '[') + std::string(2'000'000, ']'),
                   std::string(2'000'000, '[') + std::string(2'000'000, ']'), true},
        ImportCase{"no extension", "rules", "{}", "rules_file_invalid_extension", false},
        ImportCase{"a dot file has no extension", ".json", "{}", "rules_file_invalid_extension", false},
        ImportCase{"a backup name", "rules.json.bak", "{}", "rules_file_invalid_extension", false},
        ImportCase{"a missing file", "gone.json", std::nullopt,
                   "Could not read the rules file: No such file or directory", false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Pins what the command asks of the dialog; what it does with the chosen file is covered by the
// table above.
TEST_F(RulesFileCommands, ImportShowsOneJsonOpenDialogOverTheMainWindow) {
  const fs::path path = scratch("rules.json");
  write_bytes(path, "{}");
  ASSERT_TRUE(import_with(Json{{"dialog", "open"}, {"paths", {path.string()}}}).ok());
  const auto requests = shell.backend.dialog_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["dialog"], "open");
  EXPECT_EQ(requests[0]["title"], "Import naming rules");
  EXPECT_EQ(requests[0]["filters"].dump(), R"([{"name":"JSON","extensions":["json"]}])");
  EXPECT_EQ(requests[0]["multiple"], false);
  EXPECT_EQ(requests[0]["directory"], false);
  EXPECT_EQ(requests[0]["parent"], "main");
}

// Each step queues one answer and uses it up, so the steps share a shell without affecting each
// other.
TEST_F(RulesFileCommands, ImportCancelledNonLocalAndNonRegularChoices) {
  auto cancelled = import_with(Json{{"dialog", "open"}, {"cancel", true}});
  ASSERT_TRUE(cancelled.ok());
  EXPECT_EQ(cancelled.value().dump(), R"({"status":"cancelled"})");

  // The address has a fitting extension, so the refusal comes from the missing local path.
  auto remote = import_with(Json{{"dialog", "open"}, {"uri", "sftp://host/rules.json"}});
  EXPECT_EQ(remote.error(), "Please select a local JSON file.");

  // A folder with a .json name passes the extension check, which leaves the file type as the
  // reason for refusal.
  const fs::path dir = scratch("x.json");
  fs::create_directories(dir);
  EXPECT_EQ(import_with(Json{{"dialog", "open"}, {"paths", {dir.string()}}}).error(),
            "Please select a regular JSON file.");

  // A pipe would block a plain open until someone writes to it.
  const fs::path pipe = scratch("pipe.json");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  auto piped = import_with(Json{{"dialog", "open"}, {"paths", {pipe.string()}}});
  // No writer ever opens the pipe, so a ready reply shows that the command did not wait for one.
  ASSERT_TRUE(piped.ready());
  EXPECT_EQ(piped.error(), "Please select a regular JSON file.");

  // The dialog's own error text reaches the caller unchanged.
  auto broken = import_with(Json{{"dialog", "open"}, {"error", "the portal went away"}});
  EXPECT_EQ(broken.error(), "the portal went away");
}

TEST_F(RulesFileCommands, ImportNeedsATitle) {
  auto reply = shell.call("main", "import_naming_rules_file", Json::object());
  EXPECT_EQ(reply.error(), "invalid args `title` for command `import_naming_rules_file`: missing required key");
  // The missing argument is found before the user is asked for anything.
  EXPECT_EQ(dialogs_shown(), 0u);
}

// --- export ---

struct RefusedExport {
  // Label for failure output, as in ImportCase.
  const char* what;
  std::string file_name;
  std::string contents;
  std::string error;
};
void PrintTo(const RefusedExport& c, std::ostream* os) { *os << c.what; }

class RefusedExports : public RulesFileCommands, public ::testing::WithParamInterface<RefusedExport> {};

TEST_P(RefusedExports, FailBeforeAnyDialog) {
  const auto& c = GetParam();
  // No dialog answer is scripted, because these exports must end before one is needed.
  auto reply = export_with(std::nullopt, c.contents, c.file_name);
  ASSERT_TRUE(reply.ready());
  EXPECT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), c.error);
  EXPECT_EQ(dialogs_shown(), 0u);
}

// Each case has a single fault, so the expected error does not depend on the order of the checks.
// Colon and backslash are refused although POSIX file systems allow them in names. The oversized
// text is valid JSON and one byte too long, while the brackets stay below the limit and fail as
// JSON.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedExports,
    ::testing::Values(
        RefusedExport{"empty name", "", "{}", "Invalid export file name."},
        RefusedExport{"a folder in the name", "a/b.json", "{}", "Invalid export file name."},
        RefusedExport{"a drive in the name", "c:x.json", "{}", "Invalid export file name."},
        RefusedExport{"a backslash in the name", "a\\b.json", "{}", "Invalid export file name."},
        RefusedExport{"no extension", "rules", "{}", "rules_file_invalid_extension"},
        RefusedExport{"another extension", "rules.txt", "{}", "rules_file_invalid_extension"},
        RefusedExport{"too large", "rules.json", json_text_of_size(kLimit + 1), "rules_file_too_large"},
        RefusedExport{"not JSON", "rules.json", "{", "rules_file_invalid_json"},
        RefusedExport{"five megabytes of open brackets", "rules.json", std::string(5'000'000, '['),
                      "rules_file_invalid_json"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(RulesFileCommands, ExportWritesTheChosenFileThroughOneSaveDialog) {
  // The upper-case extension and a text of exactly the limit are both at the edge of what is
  // accepted.
  const fs::path path = scratch("chosen.JSON");
  const std::string text = json_text_of_size(kLimit);
  auto reply = export_with(Json{{"dialog", "save"}, {"path", path.string()}}, text);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply.value().dump(), R"({"status":"saved"})");
  EXPECT_EQ(read_bytes(path), text);
  const auto requests = shell.backend.dialog_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["dialog"], "save");
  EXPECT_EQ(requests[0]["title"], "Export naming rules");
  EXPECT_EQ(requests[0]["filters"].dump(), R"([{"name":"JSON","extensions":["json"]}])");
  // The file name argument is just the dialog's suggestion; the text goes to the path that the
  // dialog answers.
  EXPECT_EQ(requests[0]["defaultName"], "naming-rules-2026-12-16.json");
  EXPECT_EQ(requests[0]["parent"], "main");
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(RulesFileCommands, ExportReplacesAnOlderFileAndKeepsItsPermissions) {
  const fs::path path = scratch("rules.json");
  // The old file has 10,002 bytes and the new text 3, so a write that failed to drop the old tail
  // would show.
  write_bytes(path, std::string(10'000, ' ') + "{}");
  // Mode 0640 differs from the 0644 that a new file gets under the common umask 022, so keeping it
  // cannot be a coincidence.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(export_with(Json{{"dialog", "save"}, {"path", path.string()}}, "[1]").ok());
  EXPECT_EQ(read_bytes(path), "[1]");
  // The mask limits the comparison to the owner, group and other bits.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(RulesFileCommands, ExportCancelledNonLocalAndTypedNamesWithoutExtension) {
  auto cancelled = export_with(Json{{"dialog", "save"}, {"cancel", true}}, "{}");
  ASSERT_TRUE(cancelled.ok());
  EXPECT_EQ(cancelled.value().dump(), R"({"status":"cancelled"})");

  auto remote = export_with(Json{{"dialog", "save"}, {"uri", "sftp://host/rules.json"}}, "{}");
  EXPECT_EQ(remote.error(), "Please select a local JSON file.");

  // The suggested name is valid and passes the early check, so this refusal comes from the second
  // check, on the path the dialog answered.
  const fs::path typed = scratch("typed-without-extension");
  auto bare = export_with(Json{{"dialog", "save"}, {"path", typed.string()}}, "{}");
  EXPECT_EQ(bare.error(), "rules_file_invalid_extension");
  // The refusal must come before the file is created.
  EXPECT_FALSE(fs::exists(typed));

  // scratch creates just the test's own folder, so "no/such" is missing, and the export is
  // expected to report that rather than create it.
  auto missing_folder = export_with(Json{{"dialog", "save"}, {"path", scratch("no/such/rules.json").string()}}, "{}");
  EXPECT_EQ(missing_folder.error(), "Could not save the rules file: No such file or directory");
}

// The file-size limit makes the real write fail part-way through, after some bytes have
// gone out.
class FileSizeLimit {
 public:
  // Takes effect for the whole process, so the worker thread that writes the file is covered, as
  // is any other file written meanwhile.
  explicit FileSizeLimit(rlim_t bytes) {
    // By default this signal ends the process. Once ignored, the write fails with EFBIG instead,
    // so this has to come before the limit is lowered.
    previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    // Lowering just the soft limit lets the destructor raise it again without privileges.
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  // Undoes the constructor in reverse: the limit goes first, so the signal is still ignored while
  // writes can exceed it.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_signal_);
  }

 private:
  rlimit previous_{};
  void (*previous_signal_)(int) = nullptr;
};

TEST_F(RulesFileCommands, AFailedWriteKeepsTheOldFileWholeAndLeavesNoTemporary) {
  const fs::path path = scratch("rules.json");
  const std::string old_text = R"({"format":"vaskor-naming-rules","version":1,"rules":[]})";
  write_bytes(path, old_text);
  // The lambda confines the limit to the export; its destructor has run before the checks below
  // read files or print.
  desktop::testing::PendingReply reply = [&] {
    // 4096 bytes is less than the 100,000 to be written, so the write begins and then fails, and
    // more than the old text needs.
    FileSizeLimit limit(4096);
    return export_with(Json{{"dialog", "save"}, {"path", path.string()}}, json_text_of_size(100'000));
  }();
  ASSERT_TRUE(reply.ready());
  EXPECT_EQ(reply.error(), "Could not save the rules file: File too large");
  EXPECT_EQ(read_bytes(path), old_text);
  // The one entry is the old file; a leftover temporary would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace naming_rules_files
