// The naming endpoints over HTTP: planned paths, request errors, system values, output folders.
#include "http_client.h"
#include "service_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace plot_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

TEST(NamingApi, OutsideValuesStayBelowTheRootAndSystemValuesAreFixedByTheTestSetting) {
  StartOptions o;
  // Fixed values free the expected path from the clock and the account running the test. The slash
  // in the user name is deliberate: it must turn into "a_b" and not start a new folder.
  o.env["PELVAR_PLOT_TEST_SYSTEM_JSON"] = R"({"system.year":"2031","system.username":"a/b"})";
  auto svc = ServiceProcess::start(o);
  ASSERT_TRUE(svc);
  // Slashes written in pathExpression separate folders, while those inside a value become
  // underscores. So "../../x" gives the single folder name ".._.._x", and the result stays under
  // /out/2031.
  const json body{{"rootPath", "/out"},
                  {"pathExpression", "[system.year]/[Block::TB::DWG_NO]"},
                  {"fileExpression", "[system.username]-[frame.dwgname]"},
                  {"frames",
                   {{{"index", 1},
                     {"dwgName", "平面图"},
                     {"blockAttributes", {{{"blockName", "TB"}, {"attrs", {{{"tag", "DWG_NO"}, {"value", "../../x"}}}}}}}}}}};
  auto r = request(svc->port(), "POST", "/api/naming/single", body.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
  // The body is compared as text, which also fixes the key order. Here fileName has no extension
  // although fullPath ends in .pdf; the merge reply below gives fileName with it.
  EXPECT_EQ(r.body,
            R"([{"index":1,"fullPath":"/out/2031/.._.._x/a_b-平面图.pdf","fileName":"a_b-平面图","directoryPath":"/out/2031/.._.._x"}])");

  // Upper-casing follows the page's language; merge answers its groups.
  ASSERT_EQ(request(svc->port(), "PUT", "/api/userprefs/ui_language", R"({"value":"zh-CN"})").status, 204);
  // The names "a" and "A" both become "A" under `upper`, so the two frames land in one file,
  // /out/A.pdf, as pages 1 and 2 in frame order.
  const json merge{{"rootPath", "/out"},
                   {"fileExpression", "[frame.dwgname|upper]"},
                   {"pageExpression", "[publish.pageindex]"},
                   {"frames", {{{"index", 1}, {"dwgName", "a"}}, {{"index", 2}, {"dwgName", "A"}}}}};
  auto m = request(svc->port(), "POST", "/api/naming/merge", merge.dump());
  ASSERT_EQ(m.status, 200) << m.body;
  EXPECT_EQ(m.body,
            R"({"results":[{"fullPath":"/out/A.pdf","directoryPath":"/out","fileName":"A.pdf","pages":[{"frameIndex":1,"pageName":"1"},{"frameIndex":2,"pageName":"2"}]}],"totalMergeTasks":1})");
  EXPECT_EQ(svc->stop(), 0);
}

TEST(NamingApi, RefusesBadRequests) {
  auto svc = ServiceProcess::start();
  ASSERT_TRUE(svc);
  struct Case {
    const char* path;
    std::string body;
    int status;
    std::string text;
  };
  // The braces build an array with one object, the smallest valid frame list, so a case using it
  // fails only for the field it is about.
  const json frames = {{{"index", 1}}};
  // Absent and blank rootPath share one message, as do a textual and an absent index. Frame errors
  // give the position in the array, and expression errors name the field and a reason code.
  const std::vector<Case> cases = {
      {"/api/naming/single", json{{"pathExpression", ""}, {"frames", frames}}.dump(), 400,
       "Field 'rootPath' must be a non-blank text"},
      {"/api/naming/single", json{{"rootPath", "  "}, {"frames", frames}}.dump(), 400,
       "Field 'rootPath' must be a non-blank text"},
      {"/api/naming/single", json{{"rootPath", "/o"}, {"fileExpression", "[a"}, {"frames", frames}}.dump(), 400,
       "Invalid fileExpression: unclosed_token"},
      {"/api/naming/merge", json{{"rootPath", "/o"}, {"pageExpression", "a|b"}, {"frames", frames}}.dump(), 400,
       "Invalid pageExpression: literal_pipe"},
      {"/api/naming/single", json{{"rootPath", "/o"}, {"frames", "x"}}.dump(), 400, "Field 'frames' must be an array"},
      {"/api/naming/single", json{{"rootPath", "/o"}, {"frames", {{{"index", "1"}}}}}.dump(), 400,
       "Field 'frames[0].index' must be an integer"},
      {"/api/naming/single", json{{"rootPath", "/o"}, {"frames", {{{"dwgName", "x"}}}}}.dump(), 400,
       "Field 'frames[0].index' must be an integer"},
      {"/api/naming/single", "not json", 400, "The request body must be a JSON object"},
  };
  for (const auto& c : cases) {
    auto r = request(svc->port(), "POST", c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.text) << c.body;
  }
  json many = json::array();
  // These frames come to roughly 160 KB of JSON, far less than the nearly 8 MiB body that
  // limits_test.cpp sees answered with 400, so the 413 here is about the number of frames.
  for (int i = 0; i < 10001; ++i) many.push_back({{"index", i}});
  EXPECT_EQ(request(svc->port(), "POST", "/api/naming/single", json{{"rootPath", "/o"}, {"frames", many}}.dump()).status,
            413);
  EXPECT_EQ(svc->stop(), 0);
}

TEST(NamingApi, EnsureDirsCreatesFoldersAndTheFolderOfAPlannedFile) {
  auto svc = ServiceProcess::start();
  ASSERT_TRUE(svc);
  const auto root = ServiceProcess::fresh_folder("out");
  // A path ending in .pdf, in either letter case, stands for a file and only its folder is made;
  // the last path has no such ending and is a folder itself.
  const json paths = {(root / "A/B/Plan-01.PDF").string(), (root / "A/B/Plan-02.pdf").string(),
                      (root / "tmp/20261216031500_12345678").string()};
  auto r = request(svc->port(), "POST", "/api/naming/ensure-dirs", paths.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  // The four are A, A/B, tmp and the folder inside tmp. Plan-02 adds none, because its folder was
  // made for Plan-01.
  EXPECT_EQ(r.body, R"({"created":4})");
  EXPECT_TRUE(fs::is_directory(root / "A/B"));
  EXPECT_FALSE(fs::exists(root / "A/B/Plan-01.PDF"));
  EXPECT_TRUE(fs::is_directory(root / "tmp/20261216031500_12345678"));
  // Folders that already exist are accepted and not counted, so repeating the request is harmless.
  EXPECT_EQ(request(svc->port(), "POST", "/api/naming/ensure-dirs", paths.dump()).body, R"({"created":0})");

  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // request goes out.
  std::ofstream(root / "file") << "x";
  auto blocked = request(svc->port(), "POST", "/api/naming/ensure-dirs", json{(root / "file/sub").string()}.dump());
  EXPECT_EQ(blocked.status, 409);
  // The message names the existing file that is in the way, not the longer path that was asked
  // for.
  EXPECT_EQ(blocked.body, "Not a directory: " + (root / "file").string());
  // The braces make a one-element JSON array, the shape this endpoint takes.
  auto relative = request(svc->port(), "POST", "/api/naming/ensure-dirs", json{"out/x"}.dump());
  EXPECT_EQ(relative.status, 400);
  EXPECT_EQ(relative.body, "Path must be absolute: out/x");
  EXPECT_EQ(svc->stop(), 0);
}

}  // namespace
}  // namespace plot_test
