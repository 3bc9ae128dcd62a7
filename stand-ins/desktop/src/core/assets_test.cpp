/*
 * Tests the asset code against a fixture table embedded at build time and the folder it came from,
 * then tests the generator that makes such tables. Lookups, headers, sinks and corrupt entries are
 * checked in process by calling respond directly. The generator runs as a child process on a small
 * site written under the test root, and is judged by its exit status and what it prints to
 * standard error.
 */
#include "desktop/assets.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/asset_check.h"
#include "core/test_names.h"
#include "embedded/desktop_fixture_assets.h"
#include "tests/build_paths.h"

// POSIX leaves the declaration of this variable to the program; it hands the current environment
// to the child process.
extern char** environ;

namespace desktop {
namespace {

namespace fs = std::filesystem;

const AssetTable& fixture() { return embedded::desktop_fixture_assets(); }

std::string body_of(const AssetResponse& r) { return {r.bytes.begin(), r.bytes.end()}; }

// Compares in both directions: each file must be in the table with equal bytes, and the counts
// must agree, so a leftover entry fails as well.
TEST(AssetTable, FixtureFolderRoundTrips) {
  test::expect_table_matches_folder(fixture(), test::fixture_site());
}

struct TypeCase {
  // Serves as the file name under test as well as the row's label.
  const char* what;
  const char* type;
};
class ContentTypes : public ::testing::TestWithParam<TypeCase> {};
TEST_P(ContentTypes, ByExtension) { EXPECT_EQ(content_type_for(GetParam().what), GetParam().type); }
// The upper-case rows show that extensions are matched without regard to case. The last three have
// no known extension after the final slash.
INSTANTIATE_TEST_SUITE_P(
    Table, ContentTypes,
    ::testing::Values(TypeCase{"/index.html", "text/html; charset=utf-8"},
                      TypeCase{"/a/b.js", "text/javascript; charset=utf-8"},
                      TypeCase{"/m.MJS", "text/javascript; charset=utf-8"},
                      TypeCase{"/s.css", "text/css; charset=utf-8"},
                      TypeCase{"/d.json", "application/json"}, TypeCase{"/i.png", "image/png"},
                      TypeCase{"/i.svg", "image/svg+xml"}, TypeCase{"/i.JPG", "image/jpeg"},
                      TypeCase{"/i.jpeg", "image/jpeg"}, TypeCase{"/i.webp", "image/webp"},
                      TypeCase{"/favicon.ico", "image/x-icon"}, TypeCase{"/f.woff2", "font/woff2"},
                      TypeCase{"/f.woff", "font/woff"}, TypeCase{"/w.wasm", "application/wasm"},
                      TypeCase{"/r.txt", "text/plain; charset=utf-8"},
                      TypeCase{"/archive.tar.gz", "application/octet-stream"},
                      TypeCase{"/no-extension", "application/octet-stream"},
                      TypeCase{"/dir.js/file", "application/octet-stream"}),
    test::CaseName());

struct LookupCase {
  const char* what;
  const char* method;
  const char* host;
  const char* path;
  int status;
  // For a HEAD row this still names the entry, whose content type must match although the body is
  // empty.
  const char* served_key;  // the entry whose bytes come back, or nullptr
};
class Lookup : public ::testing::TestWithParam<LookupCase> {};
TEST_P(Lookup, Rules) {
  const LookupCase& c = GetParam();
  // A new server for each row starts with an empty cache, so no row depends on what an earlier one
  // decoded.
  AssetServer server(&fixture());
  const AssetResponse r = server.respond(c.method, c.host, c.path, "");
  EXPECT_EQ(r.status, c.status) << c.what;
  if (c.served_key != nullptr) {
    const AssetEntry* entry = fixture().find(c.served_key);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(r.content_type, entry->content_type);
    // The + 1 skips the leading slash. With it, the right side would be an absolute path and would
    // replace the fixture folder instead of extending it.
    const std::string expected = test::read_bytes(fs::path(test::fixture_site()) / (c.served_key + 1));
    EXPECT_EQ(body_of(r), std::string(c.method) == "HEAD" ? "" : expected) << c.what;
  }
  if (c.status == 404) {
    EXPECT_EQ(r.content_type, "text/plain");
    EXPECT_EQ(body_of(r), "Not found");
  }
  // Checked on every row, so error answers must carry the header as well as successful ones.
  bool nosniff = false;
  for (const auto& [name, value] : r.headers) nosniff |= name == "X-Content-Type-Options" && value == "nosniff";
  EXPECT_TRUE(nosniff) << c.what;
}
// "/assets/app%2D3f9a1c.css" decodes to the name with a hyphen and is found.
// "/%252e%252e/index.html" decodes once to "/%2e%2e/index.html", which is not a key, so it answers
// 404. The foreign host gets 404 even for a path that exists, because the host is tested first.
INSTANTIATE_TEST_SUITE_P(
    Table, Lookup,
    ::testing::Values(
        LookupCase{"root serves the entry page", "GET", "localhost", "/", 200, "/index.html"},
        LookupCase{"empty path serves the entry page", "GET", "localhost", "", 200, "/index.html"},
        LookupCase{"query is ignored", "GET", "localhost", "/index.html?window=updater", 200, "/index.html"},
        LookupCase{"fragment is ignored", "GET", "localhost", "/index.html#top", 200, "/index.html"},
        LookupCase{"module script", "GET", "localhost", "/assets/app-3f9a1c.js", 200, "/assets/app-3f9a1c.js"},
        LookupCase{"percent-decoded once", "GET", "localhost", "/assets/app%2D3f9a1c.css", 200,
                   "/assets/app-3f9a1c.css"},
        LookupCase{"image", "GET", "localhost", "/assets/logo.png", 200, "/assets/logo.png"},
        LookupCase{"head has no body", "HEAD", "localhost", "/assets/logo.png", 200, "/assets/logo.png"},
        LookupCase{"unknown path", "GET", "localhost", "/missing.js", 404, nullptr},
        LookupCase{"decoded twice would be a traversal", "GET", "localhost", "/%252e%252e/index.html", 404, nullptr},
        LookupCase{"another host", "GET", "evil", "/index.html", 404, nullptr},
        LookupCase{"put", "PUT", "localhost", "/index.html", 405, nullptr},
        LookupCase{"post without a sink", "POST", "localhost", "/index.html", 405, nullptr}),
    test::CaseName());

// With no-cache a browser may store the page but must revalidate it before reuse. The script,
// requested by its own name, gets no such header.
TEST(AssetServer, EntryPageIsNotCachedByTheBrowser) {
  AssetServer server(&fixture());
  const auto has_no_cache = [](const AssetResponse& r) {
    for (const auto& [name, value] : r.headers) {
      if (name == "Cache-Control" && value == "no-cache") return true;
    }
    return false;
  };
  EXPECT_TRUE(has_no_cache(server.respond("GET", "localhost", "/index.html", "")));
  EXPECT_FALSE(has_no_cache(server.respond("GET", "localhost", "/assets/app-3f9a1c.js", "")));
}

TEST(AssetServer, RegisteredSinkAnswers204AndReceivesTheBody) {
  AssetServer server(&fixture());
  std::vector<std::string> received;
  // The sink captures received by reference, so the vector has to outlive the later call to
  // deliver.
  server.add_sink("/api/applog/app-log", [&](std::string_view body) { received.emplace_back(body); });
  AssetResponse r = server.respond("POST", "localhost", "/api/applog/app-log", R"({"level":"info"})");
  EXPECT_EQ(r.status, 204);
  EXPECT_TRUE(received.empty()) << "the body goes to the sink only when the caller delivers it";
  // Stops the test here if no function was set, since calling an empty one would throw.
  ASSERT_TRUE(r.deliver);
  r.deliver();
  EXPECT_EQ(received, std::vector<std::string>{R"({"level":"info"})"});

  // One byte over the limit is the smallest body refused; the comparison is strict, so a body of
  // exactly the limit is still accepted.
  const std::string huge(AssetServer::kSinkBodyLimit + 1, 'x');
  EXPECT_EQ(server.respond("POST", "localhost", "/api/applog/app-log", huge).status, 413);
  // Sinks are consulted for POST only. A GET on the same path is looked up as an asset, and there
  // is none.
  EXPECT_EQ(server.respond("GET", "localhost", "/api/applog/app-log", "").status, 404);
}

TEST(AssetServer, CorruptStoredEntryAnswers500) {
  const AssetEntry& good = *fixture().find("/assets/app-3f9a1c.js");
  std::vector<std::uint8_t> flipped(good.compressed.begin(), good.compressed.end());
  // XOR with a non-zero value is certain to change the byte while the length stays the same, so
  // only the content is damaged.
  flipped[flipped.size() / 2] ^= 0x55;
  const std::vector<std::uint8_t> garbage{1, 2, 3, 4};
  // Both inputs keep the good entry's size and digest. The flipped stream may fail in the decoder
  // or at a later check, and the answer must be the same either way.
  for (const auto& bytes : {flipped, garbage}) {
    const AssetEntry bad[] = {{"/index.html", "text/html; charset=utf-8", bytes, good.original_size, good.sha256}};
    const AssetTable table{bad};
    AssetServer server(&table);
    const AssetResponse r = server.respond("GET", "localhost", "/index.html", "");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(body_of(r), "asset is corrupt");
  }
  // The right stream under a wrong stored size is corrupt as well.
  const AssetEntry wrong_size[] = {{"/index.html", "text/html", good.compressed, good.original_size - 1, good.sha256}};
  // With a stored size one too small, the spare byte makes the buffer exactly as large as the real
  // content. Decompression therefore succeeds, and it is the size comparison that rejects the
  // entry.
  const AssetTable table{wrong_size};
  EXPECT_EQ(AssetServer(&table).respond("GET", "localhost", "/", "").status, 500);
}

// The generator as a program: its exit status and message for a folder.
struct ToolRun {
  // The exit code, or -1 when the program did not exit normally, for example when a signal ended
  // it.
  int status;
  std::string output;
};
ToolRun run_embed(const fs::path& input) {
  // PELVAR_TEST_ROOT must be set, because a path can't be built from the null pointer that getenv
  // returns otherwise.
  const fs::path root = std::getenv("PELVAR_TEST_ROOT");
  const fs::path log = root / "embed.log";
  const std::string tool = test::embed_tool();
  std::vector<std::string> args{tool, "--input", input.string(), "--output", (root / "out/t.cpp").string(),
                                "--header", (root / "out/t.h").string(), "--name", "t"};
  // argv holds pointers into the strings of args, so args must stay unchanged and alive until the
  // spawn call returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // The child finds the end of its arguments by this null pointer.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 2 is standard error, so only diagnostics reach the log; standard output is
  // inherited. O_TRUNC drops the text of an earlier run, which could otherwise satisfy a message
  // check.
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // The log is complete only once the child has ended, so the wait must come before the file is
  // read.
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::read_bytes(log)};
}

// The temporary stream is closed at the end of the statement, so the whole text is on disk before
// the generator starts. An existing file is overwritten.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct GeneratorCase {
  const char* what;
  const char* index_html;  // nullptr: no index.html
  int status;
  // An empty string is found in any output, so the successful row checks the exit status alone.
  const char* message;  // part of the diagnostic
};
class Generator : public ::testing::TestWithParam<GeneratorCase> {};
TEST_P(Generator, ChecksTheEntryPage) {
  const GeneratorCase& c = GetParam();
  // The row without an entry page relies on this folder holding no index.html from an earlier run,
  // since nothing here deletes one.
  const fs::path site = fs::path(std::getenv("PELVAR_TEST_ROOT")) / "site";
  // These two names are what the accepted page refers to; the stale rows name files that are not
  // written here.
  write(site / "assets/index-77aa.js", "console.log(1);\n");
  write(site / "assets/index-77aa.css", "body{}\n");
  if (c.index_html != nullptr) write(site / "index.html", c.index_html);
  const ToolRun run = run_embed(site);
  EXPECT_EQ(run.status, c.status) << c.what << ": " << run.output;
  EXPECT_NE(run.output.find(c.message), std::string::npos) << c.what << ": " << run.output;
}
// The accepted page mixes a rooted path, a "./" path with a query, an external link, a fragment
// and a data URL: the first two must resolve to files, and the rest must not be reported as
// missing. The unquoted assets/gone.css is reported as /assets/gone.css, so relative references
// are expected in rooted form in the message.
INSTANTIATE_TEST_SUITE_P(
    Table, Generator,
    ::testing::Values(
        GeneratorCase{"all references present",
                      R"(<script type="module" src="/assets/index-77aa.js"></script>)"
                      R"(<link rel=stylesheet href='./assets/index-77aa.css?x'><a href="https://x.invalid/">)"
                      R"(<a href="#top"><img src="data:image/png;base64,AA==">)",
                      0, ""},
        GeneratorCase{"a stale hashed script", R"(<script type="module" src="/assets/index-0000.js"></script>)", 1,
                      "index.html refers to /assets/index-0000.js"},
        GeneratorCase{"a stale stylesheet without quotes", "<link rel=stylesheet href=assets/gone.css>", 1,
                      "index.html refers to /assets/gone.css"},
        GeneratorCase{"no entry page", nullptr, 1, "no /index.html"}),
    test::CaseName());

}  // namespace
}  // namespace desktop
