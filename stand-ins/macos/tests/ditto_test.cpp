// The real ditto program on real trees.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "macos/tools.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using macos_test::read_file;
using macos_test::run;
using macos_test::test_root;
using macos_test::write_file;

fs::path ditto() { return macos::tools_dir() / "ditto"; }

// The nanoseconds make a copy that keeps whole seconds only fail the comparison.
constexpr timespec kOldTime{978307200, 123456789};  // 2001-01-01, with a fraction

// Writes a file with a fixed mode and time. A failed ASSERT leaves only this helper, so the
// calling test is marked failed but carries on.
void make_file(const fs::path& file, const std::string& bytes, mode_t mode) {
  write_file(file, bytes);
  ASSERT_EQ(chmod(file.c_str(), mode), 0);
  // Set last, because writing the contents would move the modification time to now.
  const timespec times[2] = {kOldTime, kOldTime};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Everything observable about one entry, for an entry-by-entry comparison.
struct Entry {
  char type;
  mode_t mode;
  std::string link_or_contents;
  std::int64_t mtime_ns;
  bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << e.type << " " << std::oct << e.mode << std::dec << " [" << e.link_or_contents << "] " << e.mtime_ns;
}

// Maps each path below root, relative to it, to what was found there, so that trees in different
// places compare equal when they match. The root folder itself is not an entry.
std::map<std::string, Entry> snapshot(const fs::path& root) {
  std::map<std::string, Entry> entries;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    struct stat info{};
    // lstat describes the link itself, where stat would report its target and fail on a dangling
    // one.
    lstat(item.path().c_str(), &info);
    // mtime_ns stays 0 for folders and links, so their times are left out of the comparison.
    Entry e{'?', static_cast<mode_t>(info.st_mode & 07777), "", 0};
    if (S_ISDIR(info.st_mode)) {
      e.type = 'd';
    } else if (S_ISLNK(info.st_mode)) {
      e.type = 'l';
      e.mode = 0;
      e.link_or_contents = fs::read_symlink(item.path()).string();
    } else if (S_ISREG(info.st_mode)) {
      e.type = 'f';
      e.link_or_contents = read_file(item.path());
      // kOldTime becomes 978307200 * 1000000000 + 123456789 = 978307200123456789, which fits in 64
      // bits.
      e.mtime_ns = std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
    }
    entries[item.path().lexically_relative(root).string()] = e;
  }
  return entries;
}

TEST(Ditto, CopiesATreeKeepingLinksModesAndTimes) {
  const fs::path src = test_root() / "src tree";
  make_file(src / "run.sh", "#!/bin/sh\n", 0755);
  make_file(src / "secret.txt", "secret", 0640);
  make_file(src / ".hidden", "h", 0644);
  make_file(src / "with blank.txt", "b", 0644);
  // A lone E9 byte is not valid UTF-8, so the name has to be carried over as raw bytes.
  make_file(src / "caf\xE9", "latin-1 name", 0600);
  make_file(src / "sub" / "deep" / "file", "deep", 0644);
  make_file(src / "ro" / "inside.txt", "in a read-only folder", 0444);
  // Locked after its file is in place, as an ordinary user cannot create entries in a 0555 folder.
  // The copy faces the same order.
  ASSERT_EQ(chmod((src / "ro").c_str(), 0555), 0);
  fs::create_directories(src / "empty");
  fs::create_directories(test_root() / "outside");
  fs::create_symlink("run.sh", src / "relative");
  fs::create_symlink("/etc/hostname", src / "absolute");
  fs::create_symlink("missing-target", src / "dangling");
  fs::create_symlink(test_root() / "outside", src / "folder-link");

  const fs::path dst = test_root() / "staging" / "new parent" / "copy";
  auto result = run(ditto(), {src.string(), dst.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "");

  const auto expected = snapshot(src);
  const auto copied = snapshot(dst);
  EXPECT_EQ(copied, expected);
  // Seven files, four folders below the root (sub, sub/deep, ro, empty) and four links make 15.
  EXPECT_EQ(copied.size(), 15u);  // the linked folder's contents were never followed
  EXPECT_EQ(copied.at("ro").mode, 0555u);
  EXPECT_EQ(copied.at("secret.txt").mode, 0640u);
}

TEST(Ditto, DropsSetIdBitsAndSplitsHardLinks) {
  const fs::path src = test_root() / "src";
  make_file(src / "tool", "x", 04755);
  fs::create_hard_link(src / "tool", src / "alias");
  const fs::path dst = test_root() / "dst";
  ASSERT_EQ(run(ditto(), {src.string(), dst.string()}).status, 0);
  struct stat tool{}, alias{};
  ASSERT_EQ(lstat((dst / "tool").c_str(), &tool), 0);
  ASSERT_EQ(lstat((dst / "alias").c_str(), &alias), 0);
  // 04755 loses the set-user-ID bit and keeps 0755.
  EXPECT_EQ(tool.st_mode & 07777, 0755u);
  // The two source names share one inode; the copies must be separate files, each with a single
  // link.
  EXPECT_NE(tool.st_ino, alias.st_ino);
  EXPECT_EQ(tool.st_nlink, 1u);
}

TEST(Ditto, ReplacesAPlantedLinkInsteadOfWritingThroughIt) {
  const fs::path src = test_root() / "src";
  make_file(src / "Info.plist", "new contents", 0644);
  make_file(src / "Contents" / "binary", "new binary", 0755);
  const fs::path victim = test_root() / "victim";
  write_file(victim, "untouched");
  const fs::path dst = test_root() / "dst";
  fs::create_directories(dst);
  // The link points outside dst, so a copy that opened the existing name for writing would change
  // victim.
  fs::create_symlink(victim, dst / "Info.plist");
  // Source and destination disagree on the type of Contents, and the file has to give way to the
  // folder.
  write_file(dst / "Contents", "a file where a folder belongs in the source");
  write_file(dst / "kept.txt", "merged, not wiped");

  auto result = run(ditto(), {src.string(), dst.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(victim), "untouched");
  EXPECT_FALSE(fs::is_symlink(dst / "Info.plist"));
  EXPECT_EQ(read_file(dst / "Info.plist"), "new contents");
  EXPECT_EQ(read_file(dst / "Contents" / "binary"), "new binary");
  EXPECT_EQ(read_file(dst / "kept.txt"), "merged, not wiped");
}

struct FailureCase {
  std::string name;
  std::vector<std::string> args;  // "{root}" stands for the test root
  int status;
  std::string err;
  std::string must_not_exist;  // relative to the root; empty: no check
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c) { return os << c.name; }

// Replaces each {root}, 6 characters long, and searches again from the start, which ends as long
// as the inserted path does not contain the marker.
std::string expand(std::string text) {
  const std::string root = test_root().string();
  for (std::size_t at; (at = text.find("{root}")) != std::string::npos;) text.replace(at, 6, root);
  return text;
}

class DittoFailureTest : public testing::TestWithParam<FailureCase> {
 protected:
  void SetUp() override {
    make_file(test_root() / "src" / "a.txt", "a", 0644);
    write_file(test_root() / "plain-file", "not a folder");
  }
};

TEST_P(DittoFailureTest, OneLineAndStatus) {
  const FailureCase& c = GetParam();
  // The case name also selects this extra setup, so renaming the case means changing the string
  // here too.
  if (c.name == "Fifo") {
    ASSERT_EQ(mkfifo((test_root() / "src" / "pipe").c_str(), 0644), 0);
  }
  std::vector<std::string> args;
  for (const auto& a : c.args) args.push_back(expand(a));
  auto result = run(ditto(), args);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.err, expand(c.err));
  EXPECT_EQ(result.out, "");
  // Shows that a refused copy left nothing behind; for DestinationInsideSource this covers the
  // parent folder src/inner as well.
  if (!c.must_not_exist.empty()) {
    EXPECT_FALSE(fs::exists(test_root() / c.must_not_exist));
  }
}

// Refused copies exit with 1 and wrong argument counts with 64. The last argument turns the case
// name into the test name, so names must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DittoFailureTest,
    testing::Values(
        FailureCase{"MissingSource", {"{root}/nope", "{root}/dst"}, 1,
                    "ditto: {root}/nope: No such file or directory\n", "dst"},
        FailureCase{"FileAsSource", {"{root}/plain-file", "{root}/dst"}, 1, "ditto: {root}/plain-file: Not a directory\n",
                    "dst"},
        FailureCase{"DestinationBelowAFile", {"{root}/src", "{root}/plain-file/dst"}, 1,
                    "ditto: {root}/plain-file: Not a directory\n", ""},
        FailureCase{"DestinationInsideSource", {"{root}/src", "{root}/src/inner/copy"}, 1,
                    "ditto: {root}/src/inner/copy: destination is inside the source\n", "src/inner"},
        FailureCase{"DestinationIsSource", {"{root}/src", "{root}/src/."}, 1,
                    "ditto: {root}/src/.: destination is inside the source\n", ""},
        FailureCase{"Fifo", {"{root}/src", "{root}/dst"}, 1, "ditto: {root}/src/pipe: unsupported file type\n", ""},
        FailureCase{"NoArguments", {}, 64, "ditto: usage: ditto SRC DST\n", ""},
        FailureCase{"OneArgument", {"{root}/src"}, 64, "ditto: usage: ditto SRC DST\n", ""},
        FailureCase{"ThreeArguments", {"{root}/src", "{root}/a", "{root}/b"}, 64, "ditto: usage: ditto SRC DST\n", "a"}),
    [](const auto& info) { return info.param.name; });

TEST(Ditto, ArgumentsStartingWithADashArePaths) {
  make_file(test_root() / "-src" / "a.txt", "a", 0644);
  // The working folder is process-wide, so it is put back before the ASSERT can leave the test.
  const fs::path previous = fs::current_path();
  fs::current_path(test_root());
  auto result = run(ditto(), {"-src", "-dst"});
  fs::current_path(previous);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(test_root() / "-dst" / "a.txt"), "a");
}

}  // namespace
