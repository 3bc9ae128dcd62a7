/*
 * Runs check_access, refusal and redact_query against fixed inputs, without a server. One table
 * pairs credentials with the expected verdict, and the other tests cover an empty secret, the
 * refusal's text and the queries written to logs.
 */
#include "http/auth.h"

#include <gtest/gtest.h>

namespace plot::http {
namespace {

constexpr std::string_view kSecret = "0123456789abcdef0123456789abcdef";

// The rows fall into three groups: requests exempt from the secret, plain routes that accept only
// the header, and hubs that accept the header or the query.
TEST(Authorization, OnlyHealthAndPreflightsGoWithoutTheSecret) {
  struct Case {
    const char* what;
    Credentials c;
    Access verdict;
  };
  const std::string bearer = "Bearer " + std::string(kSecret);
  const std::string lower = "bearer " + std::string(kSecret);
  // Dropping the first character and appending "0" keeps the length at 32, so this token must fail
  // on its content and not on its length.
  const std::string other = "Bearer " + std::string(kSecret.substr(1)) + "0";
  const std::string query = "access_token=" + std::string(kSecret);
  // The token comes second here, so query_token has to step past an "&" to find it.
  const std::string cad_query = "clientId=a&" + query;
  // Missing means that no token could be extracted. The bare secret lands there because it does
  // not begin with the scheme, and the token in a plain route's query because that query is not
  // read. Invalid needs a token that was extracted and differs.
  const Case cases[] = {
      {"health", {"GET", "/api/lifecycle/health", "", {}}, Access::granted},
      {"a preflight", {"OPTIONS", "/api/userprefs", "", {}}, Access::granted},
      {"health by POST", {"POST", "/api/lifecycle/health", "", {}}, Access::missing},
      {"a route without it", {"GET", "/api/userprefs/__platform_refresh_token", "", {}}, Access::missing},
      {"a route with it", {"GET", "/api/userprefs/__platform_refresh_token", "", bearer}, Access::granted},
      {"the scheme in lower case", {"GET", "/api/clients", "", lower}, Access::granted},
      {"another secret", {"GET", "/api/clients", "", other}, Access::invalid},
      {"the bare secret", {"GET", "/api/clients", "", kSecret}, Access::missing},
      {"an empty bearer", {"GET", "/api/clients", "", "Bearer "}, Access::missing},
      {"an unknown path", {"GET", "/nowhere", "", {}}, Access::missing},
      {"test control", {"GET", "/api/test/state", "", {}}, Access::missing},
      {"shutdown", {"POST", "/api/lifecycle/shutdown", "", {}}, Access::missing},
      {"the query on a plain route", {"GET", "/api/publish-history", query, {}}, Access::missing},
      {"the query on /plotHub", {"GET", "/plotHub", query, {}}, Access::granted},
      {"the query on /cadHub", {"GET", "/cadHub", cad_query, {}}, Access::granted},
      {"a hub without it", {"GET", "/cadHub", "clientId=a", {}}, Access::missing},
      {"a hub without a query", {"GET", "/plotHub", std::string_view(), {}}, Access::missing},
      {"a hub with another", {"GET", "/plotHub", "access_token=x", {}}, Access::invalid},
      {"a hub with the header", {"GET", "/plotHub", "", bearer}, Access::granted},
  };
  for (const auto& c : cases) EXPECT_EQ(check_access(c.c, kSecret), c.verdict) << c.what;
}

TEST(Authorization, AnEmptySecretGrantsNothing) {
  // The parameter is present, so the token counts as presented and the verdict is invalid,
  // although token and secret are both empty.
  EXPECT_EQ(check_access({"GET", "/plotHub", "access_token=", {}}, ""), Access::invalid);
}

TEST(Authorization, TheRefusalNamesWhatIsWrongAndNothingElse) {
  EXPECT_EQ(refusal(Access::missing).status, 401);
  EXPECT_EQ(refusal(Access::missing).body, "Missing connection token");
  EXPECT_EQ(refusal(Access::invalid).body, "Invalid connection token");
}

TEST(Authorization, LoggedQueriesHideTheSecret) {
  // The token sits between two other parameters, which must come out unchanged and in order.
  EXPECT_EQ(redact_query("clientId=a&access_token=s3cr3t&x=1"), "clientId=a&access_token=[redacted]&x=1");
  EXPECT_EQ(redact_query("access_token=s3cr3t"), "access_token=[redacted]");
  // The empty piece between the two "&" and the name without a value must survive, since a logged
  // query should differ only in its token.
  EXPECT_EQ(redact_query("a=1&&b"), "a=1&&b");
  EXPECT_EQ(redact_query(""), "");
}

}  // namespace
}  // namespace plot::http
