// The shell's configured grants against the commands the layer implements: every granted key
// is either implemented or answered with its refusal text.
#include <gtest/gtest.h>

#include <set>

#include "app_config.h"
#include "core/framework_commands.h"
#include "headless/harness.h"

namespace desktop {
namespace {

TEST(GrantSet, FortySevenImplementedAndSixtyOneRefusedOfTheConfiguredKeys) {
  const AppConfig shell = shell_config::app_config(embedded::desktop_fixture_assets());
  std::set<std::string> granted;
  // The set removes duplicates, so a key granted in several entries counts once below.
  for (const auto& g : shell.grants) granted.insert(g.key);
  const auto implemented = detail::implemented_framework_keys();
  ASSERT_EQ(implemented.size(), 47u);
  // Each implemented key must be granted. That is what makes the rest of the sum hold: 108 granted
  // less 47 implemented leaves 61 refused.
  for (const auto& key : implemented) EXPECT_TRUE(granted.contains(key)) << key;
  EXPECT_EQ(granted.size(), 108u);

  AppConfig config = test::standard_config();
  // The standard test setup runs with the shell's real grants, so the keys get past the grant
  // check and reach the dispatcher's refusal.
  config.grants = shell.grants;
  test::Harness h;
  h.builder().opener().dialog();
  h.start(config);
  const std::set<std::string> done(implemented.begin(), implemented.end());
  int refused = 0;
  for (const auto& key : granted) {
    if (done.contains(key)) continue;
    ++refused;
    auto reply = h.page("updater").invoke(key);
    // Stops the test when no reply comes, since the error text below can only be compared once
    // there is one.
    ASSERT_TRUE(reply.wait()) << key;
    // These three keys are answered with a text of their own.
    const bool install = key == "plugin:updater|install" || key == "plugin:updater|download" ||
                         key == "plugin:updater|download_and_install";
    EXPECT_EQ(reply.error(), install ? key + " is not available: updates are installed by the application"
                                     : key + " is not supported");
  }
  EXPECT_EQ(refused, 61);
}

}  // namespace
}  // namespace desktop
