/*
 * Checks the override file's rules from both sides: a complete valid file replaces the values, and
 * a single bad entry is refused under its own key. Most of it calls parse_override directly, which
 * leaves the process-wide settings untouched. The last test goes through settings() and needs a
 * child process, since a bad file ends the one that reads it.
 */
#include "platform_endpoints/endpoints.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

namespace platform_endpoints {
namespace {

// Prepares a valid override that the tests copy and then spoil in one place. HOME must be set and
// name a writable directory.
class OverrideFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_ = std::filesystem::path(std::getenv("HOME")) / "ca.pem";
    // The temporary stream closes at the end of the statement, so the file exists when caFile is
    // checked. One line is enough, as the contents are not parsed.
    std::ofstream(ca_) << "-----BEGIN CERTIFICATE-----\n";
    good_ = {{"apiOrigin", "https://127.0.0.1:40101"},
             {"authOrigin", "https://127.0.0.1:40102"},
             {"siteOrigin", "http://127.0.0.1:40103"},
             {"productSiteOrigin", "https://localhost:40103"},
             {"updateBaseUrl", "https://localhost"},
             {"caFile", ca_.string()},
             {"updaterPublicKey", std::string(150, 'A') + "=="}};
  }
  std::filesystem::path ca_;
  nlohmann::json good_;
};

TEST_F(OverrideFile, AGoodFileReplacesEveryValue) {
  const auto parsed = parse_override(good_.dump(), production_settings());
  ASSERT_TRUE(parsed) << parsed.error();
  const Settings& s = parsed.value();
  EXPECT_EQ(s.endpoints.api, "https://127.0.0.1:40101");
  EXPECT_EQ(s.endpoints.auth, "https://127.0.0.1:40102");
  EXPECT_EQ(s.endpoints.site, "http://127.0.0.1:40103");
  EXPECT_EQ(s.product_site, "https://localhost:40103");
  EXPECT_EQ(s.update_base_url, "https://localhost");
  EXPECT_EQ(s.ca_file, ca_.string());
  EXPECT_EQ(s.updater_public_key.size(), 152u);
}

// Each case differs from the valid file in one key, so the error can come from that key alone.
TEST_F(OverrideFile, EveryBadValueEndsWithItsKey) {
  struct Case {
    std::string key;
    nlohmann::json value;  // null: leave the key out
  };
  const std::vector<Case> cases = {
      {"apiOrigin", "http://127.0.0.1:40101"},          // the API is always TLS
      {"apiOrigin", "https://example.com"},             // loopback only
      {"apiOrigin", "https://127.0.0.1:40101/"},        // no trailing slash
      {"apiOrigin", "https://127.0.0.1:40101/v1"},      // no path
      {"apiOrigin", "https://127.0.0.1.evil.test"},     // not the loopback host
      {"apiOrigin", "https://127.0.0.1:99999"},         // no such port
      {"apiOrigin", nullptr},                           // missing
      {"apiOrigin", 40101},                             // not a text
      {"authOrigin", "http://localhost:40102"},         // plain http only on 127.0.0.1
      {"siteOrigin", "ftp://127.0.0.1"},
      {"productSiteOrigin", "https://pelvar.draftory.com"},
      {"updateBaseUrl", "http://127.0.0.1:40104"},
      {"caFile", "relative/ca.pem"},
      {"caFile", "/no/such/ca.pem"},
      {"updaterPublicKey", "short"},
      {"verifyTls", false},                             // an unknown key; none turns verification off
  };
  for (const auto& c : cases) {
    nlohmann::json file = good_;
    // null stands for a missing key here; written into the file it would test the wrong type
    // instead.
    if (c.value.is_null()) {
      file.erase(c.key);
    } else {
      file[c.key] = c.value;
    }
    const auto parsed = parse_override(file.dump(), production_settings());
    ASSERT_FALSE(parsed) << c.key << " " << c.value;
    EXPECT_EQ(parsed.error(), "platform override: " + c.key + " is invalid") << c.value;
  }
  // Text that does not parse has no key to blame, so the message names the file.
  EXPECT_EQ(parse_override("{not json", production_settings()).error(), "platform override: file is invalid");
}

// Holds only in a build that defines PELVAR_PLATFORM_OVERRIDE as nonzero.
TEST_F(OverrideFile, WithoutAnOverrideTheBuildsValuesHold) {
  const Settings s = production_settings();
  EXPECT_TRUE(s.endpoints.api.starts_with("https://"));
  EXPECT_FALSE(s.ca_file);
  EXPECT_TRUE(override_supported()) << "development builds have the reader";
}

TEST_F(OverrideFile, ABadFileEndsTheProcessAtFirstUse) {
  nlohmann::json file = good_;
  // The port check gets "40101/", six characters, and refuses it for its length.
  file["apiOrigin"] = "https://127.0.0.1:40101/";
  const auto path = std::filesystem::path(std::getenv("HOME")) / "override.json";
  std::ofstream(path) << file.dump();
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The threadsafe style starts the test program afresh for the child, so settings() is first used
  // there with the variable already set. Neither the variable nor the exit touches the parent
  // process.
  EXPECT_EXIT(
      {
        setenv("PELVAR_PLATFORM_OVERRIDE_FILE", path.c_str(), 1);
        (void)settings();
      },
      ::testing::ExitedWithCode(1), "^platform override: apiOrigin is invalid\n$");
}

}  // namespace
}  // namespace platform_endpoints
