// Host, Origin and CORS rules, shell-only endpoints, hub upgrade rules and body limits,
// checked against the real process.
#include "fake_plugin.h"
#include "http_client.h"
#include "pdf_tools.h"
#include "publish_body.h"
#include "raw_websocket.h"
#include "service_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace plot_test {
namespace {

// The Origin the service accepts as the app's own. The match covers the whole value: OriginTable
// expects the same string with ":1" appended to be refused.
constexpr const char* kApp = "pelvar-app://localhost";
// Must be accepted by a service started with default StartOptions, since OriginTable expects the
// same treatment for it as for kApp.
constexpr const char* kTestOrigin = "http://127.0.0.1:4173";

// gtest builds a new fixture object for each test, so each test runs against its own service
// process, and preferences or a session stored through it end with that test's process.
class Security : public testing::Test {
 protected:
  static void SetUpTestSuite() {}
  void SetUp() override {
    StartOptions o;
    svc_ = ServiceProcess::start(o);
    // A fatal failure here skips the test body but not TearDown, which is why TearDown checks svc_
    // before using it.
    ASSERT_TRUE(svc_);
  }
  void TearDown() override {
    if (svc_) {
      // The exit code is part of every fixture test: a service that answered correctly but then
      // crashed or stopped with an error still fails.
      EXPECT_EQ(svc_->stop(), 0);
    }
  }
  // Dereferences svc_, so it may be called only after SetUp has succeeded.
  int port() const { return svc_->port(); }
  std::unique_ptr<ServiceProcess> svc_;
};

TEST_F(Security, HostTable) {
  struct Case {
    std::string host;
    int status;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", 200},
      {"127.0.0.1:" + std::to_string(port()), 200},
      {"127.0.0.1:" + std::to_string(port() == 1 ? 2 : port() - 1), 403},
      {"localhost", 403},
      {"localhost:" + std::to_string(port()), 403},
      {"rebind.attacker.example:" + std::to_string(port()), 403},
      {"", 403},
  };
  for (const auto& c : cases) {
    auto r = request(port(), "GET", "/api/userprefs", "", {{"Host", c.host}});
    EXPECT_EQ(r.status, c.status) << "Host: " << c.host;
    if (c.status == 403) {
      EXPECT_EQ(r.body, "Host not allowed");
      // Without this header a browser doesn't let a page on another origin read the refusal.
      EXPECT_FALSE(r.has("access-control-allow-origin"));
    }
  }
}

// Uses TEST rather than the fixture because the environment has to be set before the process
// starts, and the fixture starts its service with default options.
TEST(SecurityHost, LocalhostIsAcceptedWithTheSwitch) {
  StartOptions o;
  o.env = {{"PELVAR_PLOT_ALLOW_LOCALHOST_HOST", "1"}};
  auto svc = ServiceProcess::start(o);
  ASSERT_TRUE(svc);
  EXPECT_EQ(request(svc->port(), "GET", "/api/userprefs", "", {{"Host", "localhost"}}).status, 200);
  EXPECT_EQ(request(svc->port(), "GET", "/api/userprefs", "", {{"Host", "localhost:" + std::to_string(svc->port())}})
                .status,
            200);
  // The switch adds localhost and nothing else; other names stay refused.
  EXPECT_EQ(request(svc->port(), "GET", "/api/userprefs", "", {{"Host", "evil.example"}}).status, 403);
  EXPECT_EQ(svc->stop(), 0);
}

// Origin × kind of request: only the app origin and the configured test origin get data.
TEST_F(Security, OriginTable) {
  struct Case {
    // nullopt sends no Origin header at all. That differs from the string "null", which browsers
    // send for opaque origins such as sandboxed frames and which must be refused.
    std::optional<std::string> origin;
    bool allowed;
  };
  const std::vector<Case> cases = {{std::nullopt, true},     {std::string(kApp), true},
                                   {std::string(kTestOrigin), true}, {std::string("null"), false},
                                   {std::string("https://evil.example"), false},
                                   {std::string("pelvar-app://localhost:1"), false}};
  for (const auto& c : cases) {
    Headers h;
    if (c.origin) h.emplace_back("Origin", *c.origin);
    const std::string label = c.origin.value_or("(none)");

    auto get = request(port(), "GET", "/api/templates", "", h);
    EXPECT_EQ(get.status, c.allowed ? 200 : 403) << label;
    // The header answers an Origin, so a request without one gets its 200 but no CORS header.
    EXPECT_EQ(get.has("access-control-allow-origin"), c.allowed && c.origin.has_value()) << label;
    if (!c.allowed) {
      EXPECT_EQ(get.body, "Origin not allowed");
    }

    Headers post_h = h;
    // Browsers send a text/plain POST across origins without a preflight, so the refusal has to
    // come from the request itself and can't rely on the OPTIONS reply.
    post_h.emplace_back("Content-Type", "text/plain");
    auto post = request(port(), "POST", "/api/proxy/nobody/runlisp-nowait", "(command \"_.QUIT\")", post_h);
    EXPECT_EQ(post.status, c.allowed ? 404 : 403) << label;  // allowed ones reach the (absent) client

    Headers pre = h;
    pre.emplace_back("Access-Control-Request-Method", "POST");
    auto preflight = request(port(), "OPTIONS", "/api/templates", "", pre);
    // A preflight without an Origin is refused, although a GET or POST without one is let through.
    const bool browser_allowed = c.allowed && c.origin.has_value();
    EXPECT_EQ(preflight.status, browser_allowed ? 204 : 403) << label;
    EXPECT_EQ(preflight.has("access-control-allow-origin"), browser_allowed) << label;
  }
}

TEST_F(Security, PreflightFromTheAppOriginCarriesTheContractHeaders) {
  // Nothing is connected as c1 in this test, yet 204 is expected: the preflight reply doesn't
  // depend on the client being there.
  auto r = request(port(), "OPTIONS", "/api/proxy/c1/nativeplot", "",
                   {{"Origin", kApp},
                    {"Access-Control-Request-Method", "POST"},
                    {"Access-Control-Request-Private-Network", "true"}});
  EXPECT_EQ(r.status, 204);
  // The reply names the exact origin, not "*", so Vary has to tell caches not to reuse it for a
  // different origin.
  EXPECT_EQ(r.header("access-control-allow-origin"), kApp);
  EXPECT_EQ(r.header("vary"), "Origin");
  EXPECT_EQ(r.header("access-control-allow-methods"), "GET, POST, PUT, DELETE, OPTIONS");
  EXPECT_EQ(r.header("access-control-allow-headers"), "Content-Type, Accept, Authorization");
  EXPECT_EQ(r.header("access-control-max-age"), "7200");
  EXPECT_EQ(r.header("access-control-allow-private-network"), "true");
  EXPECT_FALSE(r.has("access-control-allow-credentials"));
  EXPECT_FALSE(r.has("content-type"));

  auto plain = request(port(), "OPTIONS", "/api/templates", "",
                       {{"Origin", kApp}, {"Access-Control-Request-Method", "GET"}});
  EXPECT_EQ(plain.status, 204);
  // The private-network permission is given only when the preflight asks for it, as the first
  // request above did.
  EXPECT_FALSE(plain.has("access-control-allow-private-network"));

  // PATCH is not among the allowed methods, so the whole preflight fails, even from the app
  // origin.
  auto patch = request(port(), "OPTIONS", "/api/templates", "",
                       {{"Origin", kApp}, {"Access-Control-Request-Method", "PATCH"}});
  EXPECT_EQ(patch.status, 403);
  EXPECT_FALSE(patch.has("access-control-allow-origin"));
}

TEST_F(Security, AllowedOriginRepliesExposeTheOutputPathHeaders) {
  auto r = request(port(), "GET", "/api/clients", "", {{"Origin", kApp}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("access-control-allow-origin"), kApp);
  EXPECT_EQ(r.header("vary"), "Origin");
  // Scripts on another origin can read only a short standard list of response headers unless the
  // reply exposes more, so these two would be invisible to the app without this line.
  EXPECT_EQ(r.header("access-control-expose-headers"), "X-Vaskor-Output-Path, X-Vaskor-Output-Path-Encoding");
  // Errors need the CORS header too; without it the page would see a failed fetch instead of the
  // 404.
  auto err = request(port(), "GET", "/api/nothing-here", "", {{"Origin", kApp}});
  EXPECT_EQ(err.status, 404);
  EXPECT_EQ(err.header("access-control-allow-origin"), kApp);
}

TEST_F(Security, SecretPreferenceKeysAndTheSessionAreShellOnly) {
  const std::string secret = "/api/userprefs/__platform_refresh_token";
  // Stored without an Origin, as a non-browser caller would. It has to come before the refused
  // calls so that there is a value they could have changed.
  ASSERT_EQ(request(port(), "PUT", secret, R"({"value":"r-token"})").status, 204);
  ASSERT_EQ(request(port(), "PUT", "/api/userprefs/ui_theme", R"({"value":"dark"})").status, 204);

  const Headers app = {{"Origin", kApp}};
  // Even the allowed app origin is refused here. The PUT carries "x" and the DELETE targets the
  // same key, so reading "r-token" back afterwards shows that neither took effect.
  for (const char* method : {"GET", "PUT", "DELETE"}) {
    auto r = request(port(), method, secret, R"({"value":"x"})", app);
    EXPECT_EQ(r.status, 403) << method;
    EXPECT_EQ(r.body, "This endpoint does not accept browser requests");
  }
  EXPECT_EQ(request(port(), "GET", secret).body, "r-token");
  // The listing leaves the secret key out for every caller, including one without an Origin that
  // may read the key directly.
  for (const auto& h : {Headers{}, app}) {
    auto all = request(port(), "GET", "/api/userprefs", "", h);
    EXPECT_EQ(all.status, 200);
    EXPECT_EQ(all.body, R"({"ui_theme":"dark"})");
  }
  EXPECT_EQ(request(port(), "POST", "/api/platform/session", R"({"accessToken":"a"})", app).status, 403);
  EXPECT_EQ(request(port(), "DELETE", "/api/platform/session", "", app).status, 403);
  EXPECT_EQ(request(port(), "GET", "/api/test/state", "", app).status, 403);
  // Repeats the session calls without an Origin; the test endpoint then shows the token being set
  // and going back to null after the DELETE.
  EXPECT_EQ(request(port(), "POST", "/api/platform/session", R"({"accessToken":"a"})").status, 204);
  EXPECT_EQ(request(port(), "GET", "/api/test/platform-session").body, R"({"accessToken":"a"})");
  EXPECT_EQ(request(port(), "DELETE", "/api/platform/session").status, 204);
  EXPECT_EQ(request(port(), "GET", "/api/test/platform-session").body, R"({"accessToken":null})");
}

TEST_F(Security, HubUpgradeRules) {
  {
    RawWebSocket ws;
    // The instance id and client name are valid, so the Origin header alone causes the refusal,
    // even though it is the app's own.
    EXPECT_EQ(ws.connect(port(), FakePlugin::query_for(svc_->instance_id(), "c1", {}), {{"Origin", kApp}}), 403);
  }
  {
    RawWebSocket ws;
    std::string reply;
    // A wrong instance id gets 409 and an explanatory body, which connect hands back through
    // reply.
    EXPECT_EQ(ws.connect(port(), FakePlugin::query_for("0123", "c1", {}), {}, &reply), 409);
    EXPECT_NE(reply.find("serviceInstanceId does not match this Plot instance"), std::string::npos);
  }
  {
    RawWebSocket ws;
    // The instance id is right this time, so 400 reports a problem with the rest of the query and
    // not a mismatch.
    EXPECT_EQ(ws.connect(port(), "/cadHub?clientName=x&serviceInstanceId=" + svc_->instance_id()), 400);
  }
  {
    RawWebSocket ws;
    EXPECT_EQ(ws.connect(port(), "/plotHub", {{"Origin", "https://evil.example"}}), 403);
  }
  {
    RawWebSocket ws;
    EXPECT_EQ(ws.connect(port(), "/plotHub", {{"Host", "evil.example"}}), 403);
  }
  {
    RawWebSocket ws;
    EXPECT_EQ(ws.connect(port(), "/otherHub"), 404);
  }
  // Both callers without an Origin and the app itself may open this hub; 101 means the upgrade
  // went through.
  for (const auto& origin : {std::optional<std::string>{}, std::optional<std::string>{kApp}}) {
    RawWebSocket ws;
    Headers h;
    if (origin) h.emplace_back("Origin", *origin);
    EXPECT_EQ(ws.connect(port(), "/plotHub", h), 101);
  }
}

TEST_F(Security, BodiesOverTheLimitsAre413AndTheServiceKeepsServing) {
  struct Case {
    const char* target;
    std::size_t size;
    int status;
  };
  // The limit depends on the endpoint. The large cases are one byte over: 1048577 bytes for the
  // proxy call and 8388609 for templates. The 1024-byte body passes the limit and gets 404 because
  // no c1 is connected, so 413 has to be decided before the client lookup.
  const std::vector<Case> cases = {
      {"/api/proxy/c1/runlisp-nowait", 1024 * 1024 + 1, 413},
      {"/api/templates", 8 * 1024 * 1024 + 1, 413},
      {"/api/templates/import", 8 * 1024 * 1024 + 1, 413},
      {"/api/proxy/c1/runlisp-nowait", 1024, 404},
  };
  for (const auto& c : cases) {
    auto r = request(port(), "POST", c.target, std::string(c.size, 'x'));
    EXPECT_EQ(r.status, c.status) << c.target << " " << c.size;
    if (c.status == 413) {
      EXPECT_EQ(r.body, "Request body too large");
    }
  }
  // Headers have their own limit, reported as 431 instead of 413.
  auto big_header = request(port(), "GET", "/api/clients", "", {{"X-Filler", std::string(20000, 'h')}});
  EXPECT_EQ(big_header.status, 431);
  EXPECT_EQ(request(port(), "GET", "/api/lifecycle/health").status, 200);
}

TEST_F(Security, UnknownPathsMethodsAndSegments) {
  auto nf = request(port(), "GET", "/api/naming/nothing");
  EXPECT_EQ(nf.status, 404);
  EXPECT_EQ(nf.body, "Not found");
  EXPECT_EQ(request(port(), "GET", "/api/naming/single").header("allow"), "POST");
  auto wrong = request(port(), "PATCH", "/api/templates");
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.header("allow"), "GET, POST");
  // "%ZZ" is not a valid escape, while "%0A" below is valid but decodes to a line feed, so the
  // check must also look at the decoded segment.
  EXPECT_EQ(request(port(), "GET", "/api/userprefs/a%ZZ").status, 400);
  EXPECT_EQ(request(port(), "GET", "/api/userprefs/a%0Ab").status, 400);
  EXPECT_EQ(request(port(), "GET", "/api/applog/app-log").status, 404);
}

// A NUL cuts the path the system opens short of the one that was checked: "victim.txt\0.pdf"
// passes a ".pdf" rule and writes victim.txt.
TEST_F(Security, EveryPathFieldRefusesControlCharacters) {
  using nlohmann::json;
  const auto dir = ServiceProcess::fresh_folder("paths");
  make_pdf(dir / "a.pdf", "a");
  std::ofstream(dir / "victim.txt") << "the user's notes";
  const std::string d = dir.string();
  const json dst_source = {{"kind", "dst"}, {"dstPath", d + "/set\x01.dst"}, {"selectedSheetIds", {"s1"}}};
  const json dwg_source = {{"kind", "currentDwg"}, {"dwgPath", d + "/a\x1b.dwg"}, {"layoutNames", {"A1"}}};
  // Free of control characters, so the publish case that uses it can fail only on its output
  // folder.
  const json good_source = {{"kind", "dst"}, {"dstPath", d + "/set.dst"}, {"selectedSheetIds", {"s1"}}};
  // U+0085 is a control character above the ASCII range, two bytes (C2 85) in UTF-8, so a check
  // for bytes below 0x20 alone would miss it.
  const json virtual_body = {{"dwgPath", d + "/a\u0085.dwg"}, {"documentId", "vdwg-1"}, {"expectedRevision", 1}};
  struct Case {
    const char* method;
    std::string path;
    json body;
  };
  // Each case spoils one field only, so a field left unchecked can't hide behind another one's
  // refusal.
  const std::vector<Case> cases = {
      {"POST", "/api/pdfmerge/specific",
       {{"mergeTasks", {{{"outputPath", d + "/victim.txt" + std::string(1, '\0') + ".pdf"}, {"sources", {{{"pdfPath", d + "/a.pdf"}}}}}}}}},
      {"POST", "/api/pdfmerge/specific",
       {{"mergeTasks", {{{"outputPath", d + "/out.pdf"}, {"sources", {{{"pdfPath", d + "/a.pdf\n"}}}}}}}}},
      {"POST", "/api/naming/ensure-dirs", {d + "/x\x7f/y"}},
      {"POST", "/api/fs/scandwg", {{"dirPath", d + "\t"}, {"recursive", false}}},
      {"POST", "/api/fs/delete-dir", {{"dirPath", d + "/20261217000000_00000001\x02"}}},
      {"POST", "/api/sheetsets/read", {{"dstPath", d + "/set.dst\u009b"}}},
      {"POST", "/api/sheetsets/import-archive", {{"archivePath", d + "/a\x03.zip"}, {"destinationDirectory", d}}},
      {"POST", "/api/sheetsets/import-archive", {{"archivePath", d + "/a.zip"}, {"destinationDirectory", d + "/\x04"}}},
      {"POST", "/api/naming/single",
       {{"rootPath", d + "/\x05"}, {"pathExpression", ""}, {"fileExpression", "a"}, {"frames", json::array()}}},
      {"POST", "/api/sheetsets/c1/drawing-layouts", {{"source", "files"}, {"dwgPaths", {d + "/a\x06.dwg"}}}},
      {"GET", "/api/sheetsets/virtual-dwg?dwgPath=%2Fa%00.dwg", nullptr},
      {"PUT", "/api/sheetsets/virtual-dwg", virtual_body},
      {"POST", "/api/sheetsets/c1/virtual-dwg/generate-names", virtual_body},
      {"POST", "/api/sheetsets/c1/virtual-dwg/reset", virtual_body},
      {"POST", "/api/sheetsets/c1/publish", publish_body("t1", {dst_source}, "single", d)},
      {"POST", "/api/sheetsets/c1/publish", publish_body("t2", {dwg_source}, "single", d)},
      {"POST", "/api/sheetsets/c1/publish", publish_body("t3", {good_source}, "single", d + "/out\x08")},
  };
  for (const auto& c : cases) {
    const auto r = request(port(), c.method, c.path, c.body.is_null() ? "" : c.body.dump());
    EXPECT_EQ(r.status, 400) << c.method << " " << c.path << " " << c.body.dump() << ": " << r.body;
    // rfind with position 0 tests for a prefix. It ties the 400 to the control-character rule,
    // since a malformed body could give the same status.
    EXPECT_EQ(r.body.rfind("Path holds control characters: ", 0), 0u) << c.path << ": " << r.body;
  }
  std::ifstream victim(dir / "victim.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "the user's notes");
}

TEST(SecurityTestControl, TestEndpointsAre404WithoutTheSwitch) {
  StartOptions o;
  // Has to be removed before the start; the service then answers 404, as if the test endpoints
  // didn't exist, and not 403.
  o.unset = {"PELVAR_PLOT_TEST_CONTROL"};
  auto svc = ServiceProcess::start(o);
  ASSERT_TRUE(svc);
  EXPECT_EQ(request(svc->port(), "GET", "/api/test/state").status, 404);
  EXPECT_EQ(request(svc->port(), "POST", "/api/test/faults", "{}").status, 404);
  EXPECT_EQ(svc->stop(), 0);
}

}  // namespace
}  // namespace plot_test
