// Dropped-path classification over a real folder: kinds, links, special files, missing
// entries, trimming, duplicates and order; and the command's reply shape.
#include "native_shell/dropped_paths.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "lib/shell_test_harness.h"

namespace native_shell {
namespace {

namespace fs = std::filesystem;
using Kind = DroppedPathKind;

// plain.txt, folder/, link-to-folder, link-to-file, dangling, sock, fifo
fs::path fixture() {
  // Built by the first call and reused by later ones, so an entry added below appears only under a
  // fresh PELVAR_TEST_ROOT. The variable must be set.
  const fs::path root = fs::path(std::getenv("PELVAR_TEST_ROOT")) / "drops";
  if (fs::exists(root)) return root;
  fs::create_directories(root / "folder");
  std::ofstream(root / "plain.txt") << "x";
  fs::create_directory_symlink(root / "folder", root / "link-to-folder");
  fs::create_symlink(root / "plain.txt", root / "link-to-file");
  // "gone" is never created, so the link itself exists but stat(), which follows it, fails.
  fs::create_symlink(root / "gone", root / "dangling");
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (root / "sock").c_str());
  // Binding is what creates the socket's entry in the folder. The entry outlives the close()
  // below, so later lookups still find a socket there.
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(fd);
  EXPECT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);
  return root;
}

// One table row: the inputs are passed in a single call, and want is the complete expected answer,
// not a subset.
struct ClassifyCase {
  const char* what;
  std::vector<std::string> inputs;    // names below the fixture; "~" stands for its path
  std::vector<DroppedPathInfo> want;  // paths likewise
};
// GoogleTest finds this overload by argument type and prints the row's description instead of its
// raw bytes.
void PrintTo(const ClassifyCase& c, std::ostream* os) { *os << c.what; }

// Replaces every "~", wherever it stands, so "  ~/folder" keeps its leading blanks for the
// trimming case. The search resumes after the inserted root, so a "~" inside the root itself is
// not expanded again.
std::string expand(const std::string& text) {
  const std::string root = fixture().string();
  std::string out = text;
  for (auto at = out.find('~'); at != std::string::npos; at = out.find('~', at + root.size())) {
    out.replace(at, 1, root);
  }
  return out;
}

class Classify : public ::testing::TestWithParam<ClassifyCase> {};

// Comparing whole vectors through DroppedPathInfo's operator== checks count, order, kind and exact
// spelling at once. A link reported under its target's path would fail here.
TEST_P(Classify, KeepsFilesAndFoldersInOrder) {
  const auto& c = GetParam();
  std::vector<std::string> inputs;
  for (const auto& i : c.inputs) inputs.push_back(expand(i));
  std::vector<DroppedPathInfo> want;
  for (const auto& w : c.want) want.push_back({expand(w.path), w.kind});
  EXPECT_EQ(classify_dropped_paths(inputs), want) << c.what;
}

// Rows keep "~" unexpanded because they are built before a test body runs; the body expands them
// and so creates the fixture. Test names may hold only letters, digits and underscores, so the
// sentences serve as failure messages and the names are case0, case1 and so on.
INSTANTIATE_TEST_SUITE_P(
    Table, Classify,
    ::testing::Values(
        ClassifyCase{"empty list", {}, {}},
        ClassifyCase{"a file and a folder", {"~/plain.txt", "~/folder"},
                     {{"~/plain.txt", Kind::File}, {"~/folder", Kind::Directory}}},
        ClassifyCase{"links are followed and reported as given", {"~/link-to-folder", "~/link-to-file"},
                     {{"~/link-to-folder", Kind::Directory}, {"~/link-to-file", Kind::File}}},
        ClassifyCase{"a dangling link is dropped", {"~/dangling", "~/folder"}, {{"~/folder", Kind::Directory}}},
        ClassifyCase{"sockets and pipes are dropped", {"~/sock", "~/fifo", "~/plain.txt"},
                     {{"~/plain.txt", Kind::File}}},
        ClassifyCase{"missing and empty entries are dropped", {"~/nothing-here", "", "   ", "~/plain.txt"},
                     {{"~/plain.txt", Kind::File}}},
        ClassifyCase{"surrounding white space is trimmed", {"  ~/folder\t\n"}, {{"~/folder", Kind::Directory}}},
        ClassifyCase{"the path is not canonicalised", {"~/folder/../plain.txt"},
                     {{"~/folder/../plain.txt", Kind::File}}},
        ClassifyCase{"duplicates and order are kept", {"~/folder", "~/plain.txt", "~/folder"},
                     {{"~/folder", Kind::Directory}, {"~/plain.txt", Kind::File}, {"~/folder", Kind::Directory}}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ClassifyDroppedPathsCommand, AnswersPathAndKindInThatOrder) {
  shell::testing::ShellHarness shell;
  ASSERT_EQ(shell.start(), -1) << shell.build_error();
  const std::string root = fixture().string();
  auto reply = shell.call("main", "classify_dropped_paths",
                          desktop::Json{{"paths", {" " + root + "/plain.txt", root + "/dangling", root + "/folder"}}});
  ASSERT_TRUE(reply.ok()) << reply.error();
  // Comparing the dumped text also pins the key order, "path" before "kind". The blank sent before
  // plain.txt must be gone from the reply, and the dangling link must have no entry.
  EXPECT_EQ(reply.value().dump(), R"([{"path":")" + root + R"(/plain.txt","kind":"file"},{"path":")" + root +
                                      R"(/folder","kind":"directory"}])");
  EXPECT_EQ(shell.call("main", "classify_dropped_paths", desktop::Json{{"paths", desktop::Json::array()}}).value(),
            desktop::Json::array());
  // A bare string is refused, not treated as a list of one.
  EXPECT_FALSE(shell.call("main", "classify_dropped_paths", desktop::Json{{"paths", "x"}}).ok());
}

}  // namespace
}  // namespace native_shell
