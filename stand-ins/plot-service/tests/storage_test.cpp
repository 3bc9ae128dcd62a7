// Preferences and templates over HTTP, and that both survive a restart on the same data.
#include "http_client.h"
#include "service_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace plot_test {
namespace {

// A key that was never stored reads as 200 with an empty plain-text body, not as 404, and a
// deleted key must read the same way again. Values travel as JSON in the PUT but come back as bare
// text.
TEST(Preferences, UnsetKeyIsEmptyAndValuesRoundTripByteForByte) {
  auto svc = ServiceProcess::start();
  ASSERT_TRUE(svc);
  const int port = svc->port();
  auto missing = request(port, "GET", "/api/userprefs/last_login_email");
  EXPECT_EQ(missing.status, 200);
  EXPECT_EQ(missing.body, "");
  EXPECT_EQ(missing.header("content-type"), "text/plain; charset=utf-8");

  // Leading and trailing spaces, non-ASCII characters, quotes and a newline are all in the value,
  // so trimming, re-encoding or leftover JSON escaping would each break the comparison.
  const std::string value = "  中文 \"quoted\"\nline two ";
  ASSERT_EQ(request(port, "PUT", "/api/userprefs/save_dir", nlohmann::json{{"value", value}}.dump()).status, 204);
  EXPECT_EQ(request(port, "GET", "/api/userprefs/save_dir").body, value);
  EXPECT_EQ(request(port, "DELETE", "/api/userprefs/save_dir").status, 204);
  // The second DELETE finds nothing to remove and must still answer 204, so deleting is
  // repeatable.
  EXPECT_EQ(request(port, "DELETE", "/api/userprefs/save_dir").status, 204);
  EXPECT_EQ(request(port, "GET", "/api/userprefs/save_dir").body, "");

  struct Bad {
    const char* method;
    const char* target;
    const char* body;
  };
  // Every row must be refused with 400: a missing value, a value that is a number, a body that
  // doesn't parse, a key with a space once %20 is decoded, an unknown batch field, an output mode
  // outside the accepted ones, and a batch field of the wrong type. The message after the check
  // prints target and body, because several rows share a target.
  for (const auto& b : std::vector<Bad>{{"PUT", "/api/userprefs/printer", "{}"},
                                        {"PUT", "/api/userprefs/printer", R"({"value":3})"},
                                        {"PUT", "/api/userprefs/printer", "not json"},
                                        {"PUT", "/api/userprefs/bad%20key", R"({"value":"x"})"},
                                        {"POST", "/api/userprefs/batch", R"({"colour":"red"})"},
                                        {"POST", "/api/userprefs/batch", R"({"outputMode":"zip"})"},
                                        {"POST", "/api/userprefs/batch", R"({"printer":1})"}}) {
    EXPECT_EQ(request(port, b.method, b.target, b.body).status, 400) << b.target << " " << b.body;
  }
  EXPECT_EQ(svc->stop(), 0);
}

// The batch request mixes spellings, saveDir and output_mode, and both must be accepted. Its reply
// uses camelCase and shows unset fields as empty strings, while the plain listing uses the stored
// snake_case keys and leaves unset ones out. Both are compared as raw text, so the order of the
// fields counts too.
TEST(Preferences, BatchStoresSnakeCaseKeysAndAnswersTheStoredValues) {
  auto svc = ServiceProcess::start();
  ASSERT_TRUE(svc);
  auto r = request(svc->port(), "POST", "/api/userprefs/batch",
                   R"({"printer":"DWG To PDF","saveDir":"/out","output_mode":"merge"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"printer":"DWG To PDF","paper":"","style":"","saveDir":"/out","outputMode":"merge"})");
  EXPECT_EQ(request(svc->port(), "GET", "/api/userprefs").body,
            R"({"output_mode":"merge","printer":"DWG To PDF","save_dir":"/out"})");
  EXPECT_EQ(svc->stop(), 0);
}

TEST(Storage, PreferencesAndTemplatesSurviveARestart) {
  // Both services start from the same options and so the same home folder; what the second one
  // answers has to come from what the first one left there.
  const auto home = ServiceProcess::fresh_folder("home");
  StartOptions o;
  o.home = home;
  // Declared outside the block because the id must outlive the first service, to be looked up in
  // the second one's list.
  std::string created_id;
  {
    auto svc = ServiceProcess::start(o);
    ASSERT_TRUE(svc);
    ASSERT_EQ(request(svc->port(), "PUT", "/api/userprefs/ui_language", R"({"value":"zh-CN"})").status, 204);
    auto c = request(svc->port(), "POST", "/api/templates",
                     R"({"name":"Kept","publishTarget":"model","singleFileFormula":"[frame.index]"})");
    ASSERT_EQ(c.status, 201) << c.body;
    // The request gives no id, so the one in the reply is the only way to address the new rule.
    created_id = nlohmann::json::parse(c.body)["id"];
    ASSERT_EQ(request(svc->port(), "PUT", "/api/templates/" + created_id + "/default").status, 200);
    // The first service must end with exit code 0 before the second one opens the same data.
    EXPECT_EQ(svc->stop(), 0);
  }
  auto svc = ServiceProcess::start(o);
  ASSERT_TRUE(svc);
  EXPECT_EQ(request(svc->port(), "GET", "/api/userprefs/ui_language").body, "zh-CN");
  auto list = nlohmann::json::parse(request(svc->port(), "GET", "/api/templates").body);
  // Three built-in rules plus the created one make 4, with the new rule last at index 3. Moving
  // the default to it must also have cleared the flag on the rule at index 0.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[3]["id"], created_id);
  EXPECT_EQ(list[3]["isDefault"], true);
  EXPECT_EQ(list[0]["isDefault"], false);
  // Restarting on data that the same service wrote must leave no .bak-v1 copy beside the database.
  EXPECT_FALSE(std::filesystem::exists(home / "Library/Application Support/VaskorPelvar/plot/plot-service.sqlite3.bak-v1"));
  EXPECT_EQ(svc->stop(), 0);
}

TEST(Templates, HttpShapesOfTheWriteRows) {
  auto svc = ServiceProcess::start();
  ASSERT_TRUE(svc);
  const int port = svc->port();
  // The formula "[a" opens a token and never closes it; the reply must name both the field and the
  // kind of error.
  auto bad = request(port, "POST", "/api/templates", R"({"name":"x","publishTarget":"model","singleFileFormula":"[a"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "Invalid singleFileFormula: unclosed_token");
  // The id is already taken by a built-in rule, so creating it is a conflict, not an overwrite.
  EXPECT_EQ(request(port, "POST", "/api/templates", R"({"id":"tpl-default","name":"x","publishTarget":"model"})").status,
            409);
  // Both refused deletes answer 409, so the body is what tells the two reasons apart. An unknown
  // id gets 404 instead.
  auto last = request(port, "DELETE", "/api/templates/tpl-default");
  EXPECT_EQ(last.status, 409);
  EXPECT_EQ(last.body, "The last rule of a target cannot be deleted");
  auto del = request(port, "DELETE", "/api/templates/tpl-sheetset-default");
  EXPECT_EQ(del.status, 409);
  EXPECT_EQ(del.body, "The default rule cannot be deleted");
  EXPECT_EQ(request(port, "DELETE", "/api/templates/none").status, 404);
  auto imp = request(port, "POST", "/api/templates/import?locale=zh-TW", R"({"format":"other"})");
  EXPECT_EQ(imp.status, 400);
  EXPECT_EQ(imp.header("content-type"), "application/json; charset=utf-8");
  // Importing the service's own export adds copies instead of replacing the originals: 3 rules
  // exported, 3 counted, 3 + 3 = 6 listed. The copies start at index 3, carry a suffix in the
  // language of the locale parameter, and have a null builtInKey, so they don't pass for built-in
  // rules.
  auto exported = request(port, "GET", "/api/templates/export");
  ASSERT_EQ(exported.status, 200);
  auto count = request(port, "POST", "/api/templates/import?locale=zh-TW", exported.body);
  EXPECT_EQ(count.body, R"({"count":3})");
  auto list = nlohmann::json::parse(request(port, "GET", "/api/templates").body);
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[3]["name"], "Drawing Folder (匯入)");
  EXPECT_EQ(list[3]["builtInKey"], nullptr);
  EXPECT_EQ(svc->stop(), 0);
}

// Test control's reset lets test files share one service: what one file stored is gone for the next.
TEST(TestControl, ResetEmptiesTheUsersDataRestoresTheBuiltInRulesAndClearsFaults) {
  auto svc = ServiceProcess::start();
  ASSERT_TRUE(svc);
  const int port = svc->port();
  // Kept as raw text, so the comparison after the reset also covers order, ids and default flags.
  const auto fresh_rules = request(port, "GET", "/api/templates").body;
  ASSERT_EQ(request(port, "PUT", "/api/userprefs/save_dir", R"({"value":"/out"})").status, 204);
  auto created = request(port, "POST", "/api/templates",
                         R"({"name":"Kept","publishTarget":"model","singleFileFormula":"[frame.index]"})");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = nlohmann::json::parse(created.body)["id"];
  ASSERT_EQ(request(port, "PUT", "/api/templates/" + id + "/default").status, 200);
  // The fault names "GET /api/userprefs", yet the next line expects it to hit the longer path of a
  // single key as well. That proves a fault is active before the reset has to clear it.
  ASSERT_EQ(request(port, "POST", "/api/test/faults", R"({"fail":{"GET /api/userprefs":503}})").status, 204);
  ASSERT_EQ(request(port, "GET", "/api/userprefs/save_dir").status, 503);
  ASSERT_EQ(request(port, "POST", "/api/platform/session", R"({"accessToken":"earlier-file"})").status, 204);

  // The preference reads that follow also prove the fault is gone: were it still set, they would
  // answer 503 instead of the expected bodies.
  EXPECT_EQ(request(port, "POST", "/api/test/reset").status, 204);
  EXPECT_TRUE(nlohmann::json::parse(request(port, "GET", "/api/test/platform-session").body)["accessToken"].is_null());
  EXPECT_EQ(request(port, "GET", "/api/userprefs").body, "{}");
  EXPECT_EQ(request(port, "GET", "/api/userprefs/save_dir").body, "");
  EXPECT_EQ(request(port, "GET", "/api/templates").body, fresh_rules);
  // The restored rules are usable rows, not only a listing: the default can move again.
  EXPECT_EQ(request(port, "PUT", "/api/templates/tpl-default/default").status, 200);
  EXPECT_EQ(svc->stop(), 0);
}

}  // namespace
}  // namespace plot_test
