// Selected attachments: the limits, the session sweep, the content types, drop grants used
// once and compared as exact strings, and the upload's read of the very file selected.
#include "support/support_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

namespace support {
namespace {

namespace fs = std::filesystem;

// PELVAR_TEST_ROOT must be set before the tests run, since a path cannot be built from the null
// pointer getenv returns for an unset variable.
fs::path root() { return fs::path(std::getenv("PELVAR_TEST_ROOT")) / "attachments"; }

// Writes `size` bytes of "x" and returns the path. An existing file of that name is truncated
// first, so tests can reuse a name, and the temporary stream closes at the end of its statement,
// before the caller sees the path.
std::string make_file(const std::string& name, std::size_t size = 3) {
  fs::create_directories(root());
  const fs::path p = root() / name;
  std::ofstream(p, std::ios::binary) << std::string(size, 'x');
  return p.string();
}

TEST(SupportFiles, SelectionRefusalsAddNothing) {
  const std::string ok = make_file("ok.txt");
  fs::create_directories(root() / "folder");
  fs::create_symlink(ok, root() / "link.txt");
  // The folder case lists a good file first, so it also shows that a later bad path keeps the
  // earlier one from being added.
  const struct Case {
    const char* what;
    std::vector<std::string> paths;
    const char* error;
  } cases[] = {
      {"a folder", {ok, (root() / "folder").string()}, "attachment_not_file"},
      {"a symbolic link to a good file", {(root() / "link.txt").string()}, "attachment_not_file"},
      {"over 10 MiB", {make_file("big.zip", kMaxAttachmentBytes + 1)}, "attachment_size"},
      {"missing", {(root() / "gone.txt").string()}, "attachment_unavailable"},
      {"a name that is not UTF-8", {make_file("bad\xFF.txt")}, "attachment_name"},
      {"six at once", std::vector<std::string>(6, ok), "attachment_limit"},
  };
  for (const Case& c : cases) {
    SupportFiles files;
    auto r = files.select(c.paths, 1);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    // Five more in the same session is exactly the limit, so a single file left over from the
    // refused call would make 1 + 5 = 6 and fail here. The same path five times counts as five.
    EXPECT_EQ(files.select({ok, ok, ok, ok, ok}, 1).value().size(), 5u) << c.what << ": something was added";
  }
  SupportFiles files;
  // Both ends of the allowed size: exactly 10,485,760 bytes passes, where the refused case above
  // has one byte more, and an empty file passes too.
  EXPECT_EQ(files.select({make_file("exact.zip", kMaxAttachmentBytes), make_file("empty.log", 0)}, 1).value().size(), 2u);
}

TEST(SupportFiles, FourThenTwoIsOverTheLimitAndANewSessionStartsAfresh) {
  const std::string f = make_file("a.txt");
  SupportFiles files;
  ASSERT_EQ(files.select({f, f, f, f}, 7).value().size(), 4u);
  // The limit counts what the session already holds, not the size of one call: 4 + 2 = 6 is
  // refused although two alone would fit.
  EXPECT_EQ(files.select({f, f}, 7).error(), "attachment_limit");
  // Signed out and in again: the earlier selections are forgotten, so five fit.
  ASSERT_EQ(files.select({f}, 8).value().size(), 1u);
  // This call is the one that proves the sweep. The single file before it would have fitted beside
  // the old four, but 4 + 1 + 4 = 9 would not.
  EXPECT_EQ(files.select({f, f, f, f}, 8).value().size(), 4u);
}

// The names cover the extension rule: upper and mixed case match, "archive.tar.gz" goes by "gz"
// alone, and a name without a dot is its own extension, so "log" is text while "noext" is unknown.
TEST(SupportFiles, RecordsIdsNamesAndTypes) {
  const struct Case {
    const char* name;
    const char* type;
  } cases[] = {{"Report.PNG", "image/png"},        {"photo.JPeG", "image/jpeg"},
               {"archive.tar.gz", "application/octet-stream"}, {"log", "text/plain"},
               {"data.json", "application/json"}, {"shot.webp", "image/webp"},
               {"noext", "application/octet-stream"}};
  SupportFiles files;
  for (const Case& c : cases) {
    const auto added = files.select({make_file(c.name, 4)}, 1);
    ASSERT_TRUE(added.ok()) << c.name;
    const auto json = attachment_json(added.value()[0]);
    EXPECT_EQ(json["mimeType"], c.type) << c.name;
    EXPECT_EQ(json["fileName"], c.name);
    EXPECT_EQ(json["size"], 4);
    EXPECT_TRUE(std::regex_match(json["id"].get<std::string>(), std::regex("local_[0-9a-f]{32}")));
    // The front end's record keeps insertion order; a sorting JSON object would put "fileName"
    // first.
    EXPECT_EQ(json.begin().key(), "id");
    // Seven names share one SupportFiles, so without this the sixth selection would hit the limit
    // of five.
    files.remove(added.value()[0].id);
  }
}

TEST(SupportFiles, ADropGrantIsUsedOnceAndComparedAsTheExactString) {
  const std::string a = make_file("a.txt");
  const std::string b = make_file("b.txt");
  // Joining with "." is not normalised, so this names the same file through a different string.
  const std::string a_spelled_otherwise = (root() / "." / "a.txt").string();
  SupportFiles files;
  files.grant_drop({a, b});
  EXPECT_EQ(files.select_dropped({a_spelled_otherwise}, 1).error(), "attachment_not_selected");
  // One path outside the grant refuses the whole call, even though `a` is granted.
  EXPECT_EQ(files.select_dropped({a, "/etc/passwd"}, 1).error(), "attachment_not_selected");
  EXPECT_EQ(files.granted_drop_paths(), (std::vector<std::string>{a, b})) << "a refused drop keeps the grant";
  EXPECT_EQ(files.select_dropped({a}, 1).value().size(), 1u);
  EXPECT_EQ(files.select_dropped({a}, 1).error(), "attachment_not_selected");
  files.grant_drop({b});
  EXPECT_EQ(files.granted_drop_paths(), std::vector<std::string>{b}) << "a new drop replaces the grant";
}

TEST(SupportFiles, TheUploadReadsOnlyTheVeryFileSelected) {
  const struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    const char* error;  // none: read as selected
  } cases[] = {
      {"unchanged", [](const fs::path&) {}, nullptr},
      {"swapped for a link to a file of the same size",
       [](const fs::path& p) {
         const std::string other = make_file("other-of-same-size.txt", 3);
         fs::remove(p);
         fs::create_symlink(other, p);
       },
       "attachment_changed"},
      {"replaced by another file of the same size",
       [](const fs::path& p) {
         // The replacement is created while the original still exists, so the two cannot share an
         // inode number. Path and size stay the same, which leaves the file's identity as the only
         // difference.
         fs::rename(make_file("replacement.txt", 3), p);
       },
       "attachment_changed"},
      {"grown", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; }, "attachment_changed"},
      {"a folder now", [](const fs::path& p) { fs::remove(p), fs::create_directory(p); }, "attachment_changed"},
      {"deleted", [](const fs::path& p) { fs::remove(p); }, "attachment_unavailable"},
  };
  for (const Case& c : cases) {
    const std::string path = make_file("upload.txt", 3);
    SupportFiles files;
    const SelectedFile selected = files.select({path}, 1).value()[0];
    c.change(path);
    auto bytes = read_selected_file(selected);
    if (c.error) {
      ASSERT_FALSE(bytes.ok()) << c.what;
      EXPECT_EQ(bytes.error(), c.error) << c.what;
    } else {
      EXPECT_EQ(bytes.value(), "xxx");
    }
    // By now the path may be a file, a link, a folder or nothing. remove_all copes with each and
    // removes a link rather than its target, so the next round starts with a plain new file.
    fs::remove_all(path);
  }
}

}  // namespace
}  // namespace support
