// Pure account rules: snapshots, error texts of failed replies, e-mail syntax, account
// destinations and the site's session routes.
#include <gtest/gtest.h>

#include "platform_auth/account.h"
#include "platform_auth/direct_signin.h"
#include "platform_auth/snapshot.h"

namespace platform_auth {
namespace {

// Comparing the dumped text checks the order of the keys as well as their values, so reordering
// them in the snapshot breaks this test.
TEST(Snapshot, KeysInOrderAndStatsAsReceived) {
  const auto alice = snapshot_from_value(
      Json::parse(R"({"accountId":"acc_alice","user":{"email":"a@x.test","displayName":"Alice"},"stats":{"totalPrintedSheets":12}})"),
      CredentialPersistence::local_sqlite);
  EXPECT_EQ(alice.dump(),
            R"({"authenticated":true,"email":"a@x.test","accountId":"acc_alice","displayName":"Alice","stats":{"totalPrintedSheets":12},"credentialPersistence":"local-sqlite","persistentLoginAvailable":true})");
  // A member of the wrong type counts as absent: the numeric email 7 becomes null. Missing stats
  // are replaced by a zero count, and memory persistence reports that no persistent login is
  // available.
  const auto no_stats = snapshot_from_value(Json::parse(R"({"user":{"email":7}})"), CredentialPersistence::memory);
  EXPECT_EQ(no_stats.dump(),
            R"({"authenticated":true,"email":null,"accountId":null,"displayName":null,"stats":{"totalPrintedSheets":0},"credentialPersistence":"memory","persistentLoginAvailable":false})");
  // An explicit null is kept as received; the zero default is only for a reply without the stats
  // member.
  EXPECT_TRUE(snapshot_from_value(Json::parse(R"({"stats":null})"), CredentialPersistence::memory)["stats"].is_null());
  EXPECT_EQ(anonymous_snapshot(CredentialPersistence::local_sqlite).dump(),
            R"({"authenticated":false,"email":null,"accountId":null,"displayName":null,"stats":{"totalPrintedSheets":0},"credentialPersistence":"local-sqlite","persistentLoginAvailable":true})");
}

// One failed reply and the whole text expected for it, including the "Profile failed" prefix the
// test passes in.
struct ErrorCase {
  const char* what;
  long status;
  std::string body;
  std::string expected;
};
// GoogleTest finds this overload through the parameter's namespace and prints the description
// instead of the struct's raw bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.what; }
class ResponseErrorTable : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ResponseErrorTable, QuotesTheMemberTheBodyOrTheStatus) {
  Response response;
  response.status = GetParam().status;
  response.body = GetParam().body;
  EXPECT_EQ(response_error("Profile failed", response), GetParam().expected);
}

// A non-empty text message wins over error, which is why the first case expects nope and not x. An
// empty message or empty body falls back to the status line, while a numeric message, plain text
// or an array is quoted as the raw body. Tests are named by index because the descriptions contain
// spaces, which GoogleTest does not accept in names.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ResponseErrorTable,
    ::testing::Values(ErrorCase{"message member", 400, R"({"message":"nope","error":"x"})", "Profile failed: nope"},
                      ErrorCase{"error member", 401, R"({"error":"invalid_grant"})", "Profile failed: invalid_grant"},
                      ErrorCase{"empty message", 500, R"({"message":""})", "Profile failed (500 Internal Server Error)"},
                      ErrorCase{"numeric message", 400, R"({"message":5})", R"(Profile failed: {"message":5})"},
                      ErrorCase{"plain text", 502, "upstream down", "Profile failed: upstream down"},
                      ErrorCase{"empty body", 503, "", "Profile failed (503 Service Unavailable)"},
                      ErrorCase{"JSON array", 500, "[1]", "Profile failed: [1]"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

struct EmailCase {
  std::string input;
  bool valid;
};
class EmailTable : public ::testing::TestWithParam<EmailCase> {};

// Validation runs on the normalised address, so outer blanks and capitals in the input do not make
// it invalid.
TEST_P(EmailTable, ChecksTheNormalisedAddress) {
  EXPECT_EQ(is_valid_email(normalize_email(GetParam().input)), GetParam().valid) << GetParam().input;
}

// The local part may have 64 characters but not 65. The last two cases probe the total length: 2 +
// 250 + 2 = 254 passes and 255 fails. The literal after \xA0 is split because the hex escape would
// otherwise take the following b as another digit.
INSTANTIATE_TEST_SUITE_P(
    Addresses, EmailTable,
    ::testing::Values(EmailCase{"  Alice@Example.TEST \t", true}, EmailCase{"a@b.c", true},
                      EmailCase{std::string(64, 'l') + "@x.test", true}, EmailCase{std::string(65, 'l') + "@x.test", false},
                      EmailCase{"a@localhost", false}, EmailCase{"a@.x.test", false}, EmailCase{"a@x.test.", false},
                      EmailCase{"a b@x.test", false}, EmailCase{"a\xC2\xA0" "b@x.test", false}, EmailCase{"@x.test", false},
                      EmailCase{"a@b@x.test", false}, EmailCase{"ax.test", false}, EmailCase{"", false},
                      EmailCase{"a@" + std::string(250, 'd') + ".t", true},
                      EmailCase{"a@" + std::string(251, 'd') + ".t", false}));

TEST(EmailNormalisation, TrimsAndLowerCases) { EXPECT_EQ(normalize_email("  Bob@Example.TEST\n"), "bob@example.test"); }

// Without arguments the result is zh-CN and overview. Regional tags are folded, so en-US gives en
// and zh-TW gives zh-Hant, and an unlisted section is an error instead of a fallback.
TEST(AccountDestination, SectionsAndLanguages) {
  EXPECT_EQ(account_destination(std::nullopt, std::nullopt).value(), "/account/?lang=zh-CN#overview");
  EXPECT_EQ(account_destination("en-US", "security").value(), "/account/?lang=en#security");
  EXPECT_EQ(account_destination("zh-TW", "overview").value(), "/account/?lang=zh-Hant#overview");
  EXPECT_EQ(account_destination("en", "billing").error(), "invalid_account_section");
}

// One destination with or without a handoff; expected serves both outcomes, so a case needs no
// separate error field.
struct RouteCase {
  const char* what;
  std::string destination;
  bool handoff;
  std::string expected;  // a URL, or the error code
};
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.what; }
class AccountRoute : public ::testing::TestWithParam<RouteCase> {};

// The port in the site address shows that the route keeps it. Value and error are both text, so a
// single comparison covers success and refusal.
TEST_P(AccountRoute, BuildsTheSessionRouteOrRefusesTheDestination) {
  const RouteCase& c = GetParam();
  const auto handoff = c.handoff ? std::optional<AccountHandoff>(AccountHandoff{"HC", "VF"}) : std::nullopt;
  const auto url = account_browser_url("https://site.test:8443", c.destination, handoff);
  EXPECT_EQ(url ? url.value() : url.error(), c.expected);
}

// Parameters such as compose=1 and the fragment reach the route only inside returnTo, in encoded
// form. The dot-segment case and /account/x pass the prefix test and are refused by the path
// comparison after resolving. The backslash, /accoun and //evil cases already fail the prefix
// test.
INSTANTIATE_TEST_SUITE_P(
    Destinations, AccountRoute,
    ::testing::Values(
        RouteCase{"signed out", "/account/?lang=en#security", false,
                  "https://site.test:8443/api/v2/session/login?lang=en&returnTo=%2Faccount%2F%3Flang%3Den%23security"},
        RouteCase{"signed in", "/account/?lang=zh-Hant&compose=1#feedback", true,
                  "https://site.test:8443/api/v2/session/handoff?lang=zh-Hant&code=HC&verifier=VF"
                  "&returnTo=%2Faccount%2F%3Flang%3Dzh-Hant%26compose%3D1%23feedback"},
        RouteCase{"unknown language left out", "/account/?lang=fr#overview", false,
                  "https://site.test:8443/api/v2/session/login?returnTo=%2Faccount%2F%3Flang%3Dfr%23overview"},
        RouteCase{"dot segment out of /account/", "/account/../x?lang=en", false, "invalid_destination"},
        RouteCase{"backslash", "/account\\x/?lang=en", false, "invalid_destination"},
        RouteCase{"other path below", "/account/x?lang=en", false, "invalid_destination"},
        RouteCase{"not below /account/", "/accoun", false, "invalid_destination"},
        RouteCase{"another host", "//evil/account/?a", false, "invalid_destination"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace platform_auth
