/*
 * Runs load_config against in-memory environments built by env_of, so the tests do not depend on
 * the variables of the process that runs them. The table rows that expect a PELVAR_PLOT_TEST_
 * value to be refused hold only when config.cpp is built with PELVAR_TEST_HOOKS.
 */
#include "config.h"

#include <gtest/gtest.h>

#include <map>

namespace plot {
namespace {

EnvLookup env_of(std::map<std::string, std::string> m) {
  // The map is captured by value, so the lookup stays usable after env_of has returned.
  return [m](const std::string& k) -> std::optional<std::string> {
    auto it = m.find(k);
    if (it == m.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Config, DefaultsFollowHome) {
  auto c = load_config(env_of({{"HOME", "/h/"}}), {});
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c.value().runtime_dir, "/h/Library/Application Support/VaskorPelvar");
  EXPECT_EQ(c.value().data_dir, "/h/Library/Application Support/VaskorPelvar/plot");
  EXPECT_FALSE(c.value().port);
  EXPECT_EQ(c.value().allowed_origins, std::vector<std::string>{"pelvar-app://localhost"});
  EXPECT_EQ(c.value().service_version, "1.0.34");
}

TEST(Config, HomeMissingOrEmptyIsAStartFailure) {
  // An empty HOME must fail with the same message as a missing one.
  for (const auto& env : {env_of({}), env_of({{"HOME", ""}})}) {
    auto c = load_config(env, {});
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "HOME is not set; cannot locate Application Support");
  }
}

TEST(Config, ValuesAndInvalidValuesTable) {
  struct Case {
    std::string name, value;
    bool ok;
  };
  // The port rows pin both sides of the upper limit, 65535 and 65536, and "80x" covers trailing
  // text.
  const std::vector<Case> cases = {
      {"PELVAR_PLOT_PORT", "0", true},          {"PELVAR_PLOT_PORT", "65535", true},
      {"PELVAR_PLOT_PORT", "65536", false},     {"PELVAR_PLOT_PORT", "-1", false},
      {"PELVAR_PLOT_PORT", "80x", false},       {"PELVAR_PLOT_DATA_DIR", "relative/dir", false},
      {"PELVAR_PLOT_LOG_LEVEL", "debug", true}, {"PELVAR_PLOT_LOG_LEVEL", "loud", false},
      {"PELVAR_PLOT_ALLOW_LOCALHOST_HOST", "maybe", false},
      {"PELVAR_PLOT_ALLOWED_ORIGINS", "null", false},
      {"PELVAR_PLOT_TEST_CAD_TIMEOUT_MS", "0", false},
      {"PELVAR_PLOT_TEST_HEALTH_PROTOCOL_TEXT", "1.0", true},
      {"PELVAR_PLOT_TEST_HEALTH_PROTOCOL_TEXT", "{", false},
      {"PELVAR_PLOT_TEST_SYSTEM_JSON", "[1]", false},
  };
  for (const auto& c : cases) {
    auto r = load_config(env_of({{"HOME", "/h"}, {c.name, c.value}}), {c.name});
    EXPECT_EQ(bool(r), c.ok) << c.name << "=" << c.value;
    // error() is read only when the load really failed; it must contain the variable's name.
    if (!c.ok && !r) {
      EXPECT_NE(r.error().find(c.name), std::string::npos);
    }
  }
}

TEST(Config, OriginsListAndUnknownVariables) {
  // The list has a space on each side of the first origin and an empty item between two commas;
  // trimming removes the former and the loop drops the latter.
  auto c = load_config(env_of({{"HOME", "/h"}, {"PELVAR_PLOT_ALLOWED_ORIGINS", " http://a:1 ,,http://b:2"}}),
                       {"PELVAR_PLOT_ALLOWED_ORIGINS", "PELVAR_PLOT_COLOUR"});
  ASSERT_TRUE(c);
  EXPECT_EQ(c.value().allowed_origins,
            (std::vector<std::string>{"pelvar-app://localhost", "http://a:1", "http://b:2"}));
  EXPECT_EQ(c.value().unknown_variables, std::vector<std::string>{"PELVAR_PLOT_COLOUR"});
}

}  // namespace
}  // namespace plot
