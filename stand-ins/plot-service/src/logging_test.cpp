/*
 * Checks the escaping of control characters, then writes enough through the shared Logger to
 * rotate its file three times.
 */
#include "logging.h"

#include "testing/fresh_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace plot {
namespace {

TEST(Logging, ControlCharactersStayOnOneLine) {
  EXPECT_EQ(escape_log_text("a\nb\tc\x01\x7f 中"), "a\\nb\\tc\\x01\\x7F 中");
}

TEST(Logging, RotatesAtFiveMebibytesKeepingTwoOldFiles) {
  const auto dir = testing_support::fresh_dir();
  const auto file = dir / "plot-service.log";
  auto& log = Logger::instance();
  log.configure(LogLevel::info, false);
  ASSERT_TRUE(log.open(file));
  const std::string line(1000, 'x');
  // Each line takes 1045 bytes with its newline, so a file holds 5017 of them. 15900 lines
  // therefore rotate three times, enough for a ".3" to appear if old files were not dropped.
  for (int i = 0; i < 3 * 5300; ++i) log_info(line);
  log_debug("not written at info level");
  log.close();
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_LE(std::filesystem::file_size(file), Logger::kRotateBytes);
  EXPECT_TRUE(std::filesystem::exists(dir / "plot-service.log.1"));
  EXPECT_TRUE(std::filesystem::exists(dir / "plot-service.log.2"));
  EXPECT_FALSE(std::filesystem::exists(dir / "plot-service.log.3"));
  std::ifstream in(file);
  std::string first;
  std::getline(in, first);
  EXPECT_NE(first.find(" [Vaskor Plot] INFO xxx"), std::string::npos);
  // 24 characters of timestamp, 20 of " [Vaskor Plot] INFO " and the text.
  EXPECT_EQ(first.size(), 24 + 20 + 1000u);
}

}  // namespace
}  // namespace plot
