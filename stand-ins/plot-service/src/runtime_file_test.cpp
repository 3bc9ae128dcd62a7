/*
 * Checks the runtime descriptor on a real file system: exact text, access rights, refusal of a
 * linked folder, and removal by the owning instance only. The tests build their folders below the
 * directory named by PELVAR_TEST_ROOT, which must be set. A few checks of the secret helpers
 * follow.
 */
#include "runtime_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace plot {
namespace {

std::filesystem::path dir() { return std::filesystem::path(std::getenv("PELVAR_TEST_ROOT")) / "rt" / "VaskorPelvar"; }

// Filled by position, so the order must follow the fields of RuntimeInfo. The repeated letters
// keep the three secrets and ids apart in the expected text.
RuntimeInfo info() { return RuntimeInfo{"1.0.34", std::string(32, 'a'), 42, 8165, "2026-12-15T19:10:00.123Z", std::string(64, 'b'),
                                         std::string(64, 'c')}; }

TEST(RuntimeFile, ExactTextAndMode) {
  ASSERT_TRUE(write_runtime_file(dir(), info()));
  std::ifstream in(dir() / "runtime.json");
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "{\n  \"schemaVersion\": 1,\n  \"serviceVersion\": \"1.0.34\",\n  \"protocolVersion\": 1,\n"
                      "  \"instanceId\": \"" + std::string(32, 'a') + "\",\n  \"pid\": 42,\n  \"port\": 8165,\n"
                      "  \"origin\": \"http://127.0.0.1:8165\",\n  \"startedAt\": \"2026-12-15T19:10:00.123Z\",\n"
                      "  \"shutdownToken\": \"" + std::string(64, 'b') + "\",\n"
                      "  \"connectionToken\": \"" + std::string(64, 'c') + "\"\n}\n");
  struct stat st{};
  ASSERT_EQ(::stat((dir() / "runtime.json").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir()), std::filesystem::directory_iterator()), 1);
}

TEST(RuntimeFile, AnOpenFolderIsClosedToOthersAndALinkedOneRefused) {
  const auto base = dir().parent_path() / "modes";
  std::filesystem::create_directories(base / "open");
  ::chmod((base / "open").c_str(), 0755);
  // The folder starts at 0755; writing must succeed and narrow it to 0700.
  ASSERT_TRUE(write_runtime_file(base / "open", info()));
  struct stat st{};
  ASSERT_EQ(::stat((base / "open").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::filesystem::create_directories(base / "elsewhere");
  std::filesystem::create_directory_symlink(base / "elsewhere", base / "linked");
  EXPECT_FALSE(write_runtime_file(base / "linked", info()));
  // Proves that nothing was written through the link before the refusal.
  EXPECT_FALSE(std::filesystem::exists(base / "elsewhere" / "runtime.json"));
}

TEST(RuntimeFile, RemovedOnlyWhenItStillNamesThisInstance) {
  ASSERT_TRUE(write_runtime_file(dir(), info()));
  // A foreign id must leave the file in place for the next steps.
  EXPECT_FALSE(remove_runtime_file_if_ours(dir(), std::string(32, 'c')));
  EXPECT_TRUE(std::filesystem::exists(dir() / "runtime.json"));
  EXPECT_TRUE(remove_runtime_file_if_ours(dir(), std::string(32, 'a')));
  EXPECT_FALSE(std::filesystem::exists(dir() / "runtime.json"));
  // With the file already gone, the result is false, not an error.
  EXPECT_FALSE(remove_runtime_file_if_ours(dir(), std::string(32, 'a')));
}

TEST(Secrets, ConstantTimeComparisonTreatsLengthAsDifference) {
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "ab"));
  EXPECT_TRUE(constant_time_equal("", ""));
  // Two hex digits per byte: 16 bytes give 32 characters.
  EXPECT_EQ(random_hex(16).size(), 32u);
  EXPECT_NE(random_hex(32), random_hex(32));
}

}  // namespace
}  // namespace plot
