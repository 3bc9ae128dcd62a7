#include "macos/sync.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// Durability itself cannot be observed from a test; what callers compose are the texts.
TEST(FullSync, SyncsFilesAndFoldersAndReportsSystemTexts) {
  const auto file = macos_test::test_root() / "data.json";
  macos_test::write_file(file, "{}");
  EXPECT_TRUE(macos::full_sync_path(file).ok());
  EXPECT_TRUE(macos::full_sync_path(macos_test::test_root()).ok());

  auto missing = macos::full_sync_path(macos_test::test_root() / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "No such file or directory");

  auto bad = macos::full_sync(-1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, std::errc::bad_file_descriptor);
  EXPECT_EQ(bad.error().message, "Bad file descriptor");
}

}  // namespace
