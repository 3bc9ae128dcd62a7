/*
 * Checks the runtime descriptor from its text to the file on disk, and the reason phrases of HTTP
 * status codes. A table feeds variations of one valid text to the parser and compares the start of
 * the error. Separate tests cover the two tokens and the JSON form meant for the page. The file
 * tests work on the real runtime path under HOME and change its owners and links, so their steps
 * depend on each other's order and one of them needs root.
 */
#include "plot_service/descriptor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "plot_service/http.h"

namespace plot_service {
namespace {

// Port and schema are inserted without quotes, so a caller can pass a quoted port to get a string
// where a number belongs. The extra text goes in before the closing brace and must bring its own
// leading comma.
std::string descriptor_text(const std::string& origin = "http://127.0.0.1:8170",
                            const std::string& port = "8170", const std::string& schema = "1",
                            const std::string& extra = "") {
  return R"({"schemaVersion":)" + schema + R"(,"serviceVersion":"1.0.34","protocolVersion":1,)" +
         R"("instanceId":"i-1","pid":4242,"port":)" + port + R"(,"origin":")" + origin +
         R"(","startedAt":"2026-12-15T20:00:00Z","shutdownToken":"tok")" + extra + "}";
}

struct DescriptorCase {
  const char* what;
  std::string text;
  std::string error;  // empty: valid
};
// GoogleTest finds this by its name and prints the case's label on a failure, instead of the raw
// bytes of the structure.
void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.what; }

class DescriptorTest : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(DescriptorTest, ParsesOrNamesTheProblem) {
  auto parsed = parse_runtime_descriptor(GetParam().text);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(parsed.ok()) << parsed.error();
  } else {
    ASSERT_FALSE(parsed.ok());
    // rfind with position 0 looks only at the start, so this is a prefix test. The table can then
    // leave out the part of the message that comes from the JSON parser.
    EXPECT_EQ(parsed.error().rfind(GetParam().error, 0), 0u) << parsed.error();
  }
}

// Most rows differ from the valid text in one respect. In the rows for port 0 and 70000 the origin
// is changed along with the port, so the two agree and only the port itself can be the cause of
// the refusal. The missing field needs a text of its own, because the builder can add keys but not
// leave one out.
INSTANTIATE_TEST_SUITE_P(
    Table, DescriptorTest,
    ::testing::Values(
        DescriptorCase{"valid", descriptor_text(), ""},
        DescriptorCase{"an extra key is accepted", descriptor_text("http://127.0.0.1:8170", "8170", "1", R"(,"x":1)"), ""},
        DescriptorCase{"localhost origin", descriptor_text("http://localhost:8170"), "Plot runtime descriptor is incompatible"},
        DescriptorCase{"origin with a slash", descriptor_text("http://127.0.0.1:8170/"), "Plot runtime descriptor is incompatible"},
        DescriptorCase{"origin of another port", descriptor_text("http://127.0.0.1:8171"), "Plot runtime descriptor is incompatible"},
        DescriptorCase{"port 0", descriptor_text("http://127.0.0.1:0", "0"), "Plot runtime descriptor is incompatible"},
        DescriptorCase{"schema 2", descriptor_text("http://127.0.0.1:8170", "8170", "2"), "Plot runtime descriptor is incompatible"},
        DescriptorCase{"port over 16 bits", descriptor_text("http://127.0.0.1:70000", "70000"), "Invalid Plot runtime descriptor: "},
        DescriptorCase{"port as text", descriptor_text("http://127.0.0.1:8170", "\"8170\""), "Invalid Plot runtime descriptor: "},
        DescriptorCase{"missing startedAt", R"({"schemaVersion":1,"serviceVersion":"1","protocolVersion":1,"instanceId":"i","pid":1,"port":1,"origin":"http://127.0.0.1:1","shutdownToken":"t"})",
                       "Invalid Plot runtime descriptor: missing field `startedAt`"},
        DescriptorCase{"duplicate key", descriptor_text("http://127.0.0.1:8170", "8170", "1", R"(,"pid":1)"), "Invalid Plot runtime descriptor: "},
        DescriptorCase{"not JSON", "{", "Invalid Plot runtime descriptor: "}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(RuntimeDescriptor, TheConnectionTokenIsReadAndFallsBackToTheShutdownToken) {
  auto own = parse_runtime_descriptor(descriptor_text("http://127.0.0.1:8170", "8170", "1", R"(,"connectionToken":"conn")"));
  ASSERT_TRUE(own.ok()) << own.error();
  EXPECT_EQ(own.value().connection_token, "conn");
  EXPECT_EQ(own.value().shutdown_token, "tok");
  // The blank form empties the shutdown token only; the connection token must survive, since the
  // page sends it with its calls.
  EXPECT_EQ(to_json(own.value(), TokenForm::Blank)["connectionToken"], "conn");
  auto older = parse_runtime_descriptor(descriptor_text());
  ASSERT_TRUE(older.ok());
  EXPECT_EQ(older.value().connection_token, "tok");
  // A number in place of the token is an error. Falling back to the shutdown token here would hide
  // a malformed descriptor.
  auto wrong = parse_runtime_descriptor(descriptor_text("http://127.0.0.1:8170", "8170", "1", R"(,"connectionToken":7)"));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "Invalid Plot runtime descriptor: invalid type for `connectionToken`: expected a string");
}

// The whole dump is compared, so the order of the keys is fixed as well as their values. The input
// has no connection token, so the shutdown token's value tok appears under connectionToken while
// shutdownToken itself is empty.
TEST(RuntimeDescriptor, PageFormKeepsNineKeysWithABlankToken) {
  auto d = parse_runtime_descriptor(descriptor_text());
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(to_json(d.value(), TokenForm::Blank).dump(),
            R"({"schemaVersion":1,"serviceVersion":"1.0.34","protocolVersion":1,"instanceId":"i-1","pid":4242,"port":8170,"origin":"http://127.0.0.1:8170","startedAt":"2026-12-15T20:00:00Z","shutdownToken":"","connectionToken":"tok"})");
  EXPECT_EQ(to_json(d.value(), TokenForm::Keep)["shutdownToken"], "tok");
}

TEST(RuntimeDescriptor, MissingFileAndMissingHome) {
  auto missing = read_runtime_descriptor();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Unable to read " + runtime_file_path().value().string() + ": No such file or directory");
  // HOME is removed only after the first half, which needs it to build the expected path. The
  // second error has no "Unable to read" prefix, because without a root there is no path to name.
  unsetenv("HOME");
  EXPECT_EQ(read_runtime_descriptor().error(), "Unable to resolve the current user's application-data directory");
}

TEST(RuntimeDescriptor, ALinkOrAStrangersFileIsRefused) {
  const auto file = runtime_file_path().value();
  const auto dir = file.parent_path();
  std::filesystem::create_directories(dir.parent_path() / "elsewhere");
  const auto planted = dir.parent_path() / "elsewhere" / "runtime.json";
  // The planted text is a valid descriptor, so the refusals below cannot come from its content,
  // only from the link or the owner.
  std::ofstream(planted) << descriptor_text();
  const std::string prefix = "Unable to read " + file.string() + ": ";

  std::filesystem::create_directories(dir);
  std::filesystem::create_symlink(planted, file);
  EXPECT_EQ(read_runtime_descriptor().error(), prefix + "the file is a symbolic link");
  std::filesystem::remove(file);

  std::filesystem::copy_file(planted, file);
  // The same bytes as a plain file of this user are accepted, which shows that the refusals before
  // and after depend on how the file is held.
  ASSERT_TRUE(read_runtime_descriptor().ok()) << "the user's own file is read";
  // Giving a file to another user takes root, and the test fails here without it. Root could still
  // read the file afterwards, so the refusal comes from the comparison of owners and not from a
  // denied open.
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0) << "run as root to hand the file to another user";
  EXPECT_EQ(read_runtime_descriptor().error(), prefix + "the file belongs to another user");
  std::filesystem::remove(file);

  // The user's own file in a folder another user holds, who could swap it at any time.
  std::filesystem::copy_file(planted, file);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  EXPECT_EQ(read_runtime_descriptor().error(), prefix + "the folder belongs to another user");
  // The folder is handed back before the cleanup, so that the last case starts from a folder of
  // this user again.
  ASSERT_EQ(::chown(dir.c_str(), ::geteuid(), ::getegid()), 0);
  std::filesystem::remove(file);

  // This removes only an empty folder, so the file had to go first; the link then takes the
  // folder's place and leads to one that does hold a valid runtime.json.
  std::filesystem::remove(dir);
  std::filesystem::create_directory_symlink(planted.parent_path(), dir);
  // Only the prefix is compared, because the system's text for opening a linked folder with these
  // flags can differ between platforms.
  EXPECT_EQ(read_runtime_descriptor().error().rfind(prefix, 0), 0u) << "a linked folder is refused too";
  EXPECT_FALSE(read_runtime_descriptor().ok());
}

TEST(StatusText, ReasonPhrasesFromOneTable) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(301), "301 Moved Permanently");
  // A code without a known phrase yields the bare number, with no trailing space.
  EXPECT_EQ(status_text(299), "299");
}

}  // namespace
}  // namespace plot_service
