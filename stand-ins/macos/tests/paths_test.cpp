/*
 * Checks that the application support folder is "Library/Application Support" below the home
 * folder, and that an absent home is an error. The table passes the home value in directly, so its
 * cases don't depend on the environment; one further test sets and then clears HOME to cover the
 * lookup itself.
 */
#include "macos/paths.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>

namespace {

struct HomeCase {
  const char* name;
  // nullopt stands for an unset variable and "" for one set to nothing; both must give
  // home_not_set.
  std::optional<std::string_view> home;
  const char* expected;  // null: fails with home_not_set
};

std::ostream& operator<<(std::ostream& os, const HomeCase& c) { return os << c.name; }

class ApplicationSupportTest : public testing::TestWithParam<HomeCase> {};

TEST_P(ApplicationSupportTest, FollowsHome) {
  const HomeCase& c = GetParam();
  auto result = macos::application_support_dir_for(c.home);
  if (c.expected == nullptr) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, macos::errc::home_not_set);
    EXPECT_EQ(result.error().message,
              "Unable to resolve the current user's application-data directory");
  } else {
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->string(), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplicationSupportTest,
    testing::Values(HomeCase{"Unset", std::nullopt, nullptr}, HomeCase{"Empty", "", nullptr},
                    HomeCase{"Plain", "/h", "/h/Library/Application Support"},
                    HomeCase{"TrailingSlash", "/h/", "/h/Library/Application Support"},
                    HomeCase{"Blank", "/home/a b", "/home/a b/Library/Application Support"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ApplicationSupport, ReadsHomeFromTheEnvironment) {
  // The 1 replaces a HOME that is already set; without it the caller's real folder would be used.
  setenv("HOME", "/tmp/someone", 1);
  auto result = macos::application_support_dir();
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->string(), "/tmp/someone/Library/Application Support");
  unsetenv("HOME");
  EXPECT_EQ(macos::application_support_dir().error().code, macos::errc::home_not_set);
}

}  // namespace
