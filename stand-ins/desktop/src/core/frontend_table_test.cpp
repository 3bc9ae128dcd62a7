// The table built into the shell holds exactly the front-end build output.
#include <gtest/gtest.h>

#include "core/asset_check.h"
#include "embedded/pelvar_frontend_assets.h"
#include "tests/build_paths.h"

TEST(FrontendTable, EveryEntryDecompressesToTheBuildOutput) {
  desktop::test::expect_table_matches_folder(desktop::embedded::pelvar_frontend_assets(), desktop::test::frontend_dist());
}

TEST(FrontendTable, EntryPageAndScriptsHaveTheirContentTypes) {
  const auto& table = desktop::embedded::pelvar_frontend_assets();
  // This has to be an ASSERT, because the next line dereferences the pointer and a failed EXPECT
  // would carry on into it.
  ASSERT_NE(table.find("/index.html"), nullptr);
  EXPECT_EQ(table.find("/index.html")->content_type, "text/html; charset=utf-8");
  int scripts = 0;
  for (const auto& entry : table.entries) {
    // Every script and stylesheet is checked, and the key is printed to show which one failed;
    // entries with other endings are not looked at.
    if (entry.key.ends_with(".js")) {
      EXPECT_EQ(entry.content_type, "text/javascript; charset=utf-8") << entry.key;
      ++scripts;
    }
    if (entry.key.ends_with(".css")) {
      EXPECT_EQ(entry.content_type, "text/css; charset=utf-8") << entry.key;
    }
  }
  // Without this, a table with no scripts would pass, since the loop would have nothing to check.
  EXPECT_GE(scripts, 1);
}
