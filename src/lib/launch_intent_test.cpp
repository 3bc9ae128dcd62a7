/*
 * Checks the launch rules as plain functions, without starting a shell. Two tables feed links and
 * argument lists through them and compare the complete result, source included, using the equality
 * of LaunchFields. Two further tests cover texts that must not parse as URLs and the exact JSON of
 * an intent.
 */
#include "lib/launch_intent.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

// Takes optionals so that a row can tell an absent value (nullopt) from an empty one ("").
LaunchFields fields(std::optional<std::string> id, std::optional<std::string> name,
                    std::optional<std::string> route, std::string source) {
  return {std::move(id), std::move(name), std::move(route), std::move(source)};
}

// An `expected` of nullopt means the URL parses but is not a launch link. That differs from fields
// whose optionals are all empty, which is a valid launch.
struct UrlCase {
  const char* what;
  const char* url;
  std::optional<LaunchFields> expected;
};
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.what; }

class LaunchUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(LaunchUrlTest, GivesTheExpectedFields) {
  const auto& c = GetParam();
  const auto url = parse_absolute_url(c.url);
  // The optional is dereferenced on the next line, so each row must hold an absolute URL; texts
  // that do not parse belong in the test after the table.
  ASSERT_TRUE(url.has_value()) << c.url;
  EXPECT_EQ(intent_from_url(*url, "deep-link"), c.expected) << c.what;
}

// Scheme and host behave differently: VASKOR-PELVAR matches because the parser lower-cases the
// scheme, while CAD stays in capitals and fails the exact comparison. %FF decodes to a single byte
// that is not valid UTF-8, so the expected name is the replacement character U+FFFD, written as
// its three bytes EF BF BD.
INSTANTIATE_TEST_SUITE_P(
    Table, LaunchUrlTest,
    ::testing::Values(
        UrlCase{"full link, decoded name", "vaskor-pelvar://cad/open?clientId=c1&clientName=Drawing%20A&route=model-current",
                fields("c1", "Drawing A", "model-current", "deep-link")},
        UrlCase{"plus is a space", "vaskor-pelvar://cad/open?clientName=A+B",
                fields(std::nullopt, "A B", std::nullopt, "deep-link")},
        UrlCase{"unknown route is dropped", "vaskor-pelvar://cad/open?clientId=c1&route=Settings",
                fields("c1", std::nullopt, std::nullopt, "deep-link")},
        UrlCase{"no query is home", "vaskor-pelvar://cad/open",
                fields(std::nullopt, std::nullopt, std::nullopt, "deep-link")},
        UrlCase{"first key wins", "vaskor-pelvar://cad/open?clientId=first&clientId=second",
                fields("first", std::nullopt, std::nullopt, "deep-link")},
        UrlCase{"empty value is an empty id", "vaskor-pelvar://cad/open?clientId=",
                fields("", std::nullopt, std::nullopt, "deep-link")},
        UrlCase{"keys are case-sensitive", "vaskor-pelvar://cad/open?clientid=x",
                fields(std::nullopt, std::nullopt, std::nullopt, "deep-link")},
        UrlCase{"scheme is compared lower-cased", "VASKOR-PELVAR://cad/open?route=sheetset",
                fields(std::nullopt, std::nullopt, "sheetset", "deep-link")},
        UrlCase{"fragment ignored", "vaskor-pelvar://cad/open?clientId=a#x",
                fields("a", std::nullopt, std::nullopt, "deep-link")},
        UrlCase{"invalid UTF-8 replaced", "vaskor-pelvar://cad/open?clientName=%FF",
                fields(std::nullopt, "\xEF\xBF\xBD", std::nullopt, "deep-link")},
        UrlCase{"trailing slash is not a launch link", "vaskor-pelvar://cad/open/", std::nullopt},
        UrlCase{"host in capitals is not a launch link", "vaskor-pelvar://CAD/open", std::nullopt},
        UrlCase{"other host", "vaskor-pelvar://auth/callback?code=1&state=2", std::nullopt},
        UrlCase{"other scheme", "https://cad/open?clientId=a", std::nullopt},
        UrlCase{"other path", "vaskor-pelvar://cad/close", std::nullopt}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The argument scan meets texts like these: an empty argument, an option, a program path, a
// relative path. They must yield no URL so that the scan passes over them. The last one has a
// space inside the scheme.
TEST(LaunchUrl, TextsThatAreNotAbsoluteUrlsDoNotParse) {
  for (const char* text : {"", "--client-id", "/usr/bin/shell", "cad/open", "vaskor pelvar://cad"}) {
    EXPECT_FALSE(parse_absolute_url(text).has_value()) << text;
  }
}

// `args` is the full list including the program path, which is why the rows begin with "/app",
// apart from the empty list.
struct ArgsCase {
  const char* what;
  std::vector<std::string> args;
  std::optional<LaunchFields> expected;
};
void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.what; }

class LaunchArgsTest : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(LaunchArgsTest, GivesTheExpectedFields) {
  const auto& c = GetParam();
  EXPECT_EQ(intent_from_args(c.args, "second-instance"), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LaunchArgsTest,
    ::testing::Values(
        ArgsCase{"options in any order", {"/app", "--route", "sheetset", "--client-id", "42"},
                 fields("42", std::nullopt, "sheetset", "second-instance")},
        ArgsCase{"all three options", {"/app", "--client-id", "A", "--client-name", "B", "--route", "settings"},
                 fields("A", "B", "settings", "second-instance")},
        ArgsCase{"client id may look like an option", {"/app", "--client-id", "--route"},
                 fields("--route", std::nullopt, std::nullopt, "second-instance")},
        ArgsCase{"name as last argument is absent", {"/app", "--client-id", "A", "--client-name"},
                 fields("A", std::nullopt, std::nullopt, "second-instance")},
        ArgsCase{"first --client-id counts", {"/app", "--client-id", "A", "--client-id", "B"},
                 fields("A", std::nullopt, std::nullopt, "second-instance")},
        ArgsCase{"--client-id last falls back to the URL scan",
                 {"/app", "vaskor-pelvar://cad/open?clientId=U", "--client-id"},
                 fields("U", std::nullopt, std::nullopt, "second-instance")},
        ArgsCase{"first launch link wins",
                 {"/app", "https://x/", "vaskor-pelvar://cad/open?route=model-batch", "vaskor-pelvar://cad/open?route=sheetset"},
                 fields(std::nullopt, std::nullopt, "model-batch", "second-instance")},
        ArgsCase{"nothing", {"/app", "--route", "sheetset"}, std::nullopt},
        ArgsCase{"empty list", {}, std::nullopt}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(LaunchIntentJson, HasSixKeysInOrderWithNulls) {
  ShellLaunchIntent intent;
  intent.revision = 2;
  // Set by hand because to_json copies the target and does not derive it from the client id.
  intent.target = "client";
  intent.client_id = "A";
  intent.source = "second-instance";
  // Comparing the dumped text also fixes the key order and that absent values appear as null.
  EXPECT_EQ(to_json(intent).dump(),
            R"({"revision":2,"target":"client","clientId":"A","clientName":null,"route":null,"source":"second-instance"})");
}

}  // namespace
}  // namespace shell
