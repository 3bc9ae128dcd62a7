// Another user of the same machine reaches the loopback port too: run as uid 65534 (we run as
// root), it gets the health probe and nothing else, hubs included, and cannot read the
// secret from runtime.json.
#include "fake_plugin.h"
#include "http_client.h"
#include "service_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace plot_test {
namespace {

// `out` holds standard output only. An exit_status of -1 means that the command could not be
// started or did not exit normally.
struct Run {
  int exit_status = -1;
  std::string out;
};

// A command line of the test's own words, run by the shell as the other user.
Run as_stranger(const std::string& command) {
  Run r;
  // The user, the group and the supplementary groups all have to change: with root's groups kept,
  // a file readable by group could still be opened.
  const std::string line = "setpriv --reuid 65534 --regid 65534 --clear-groups " + command + " 2>/dev/null";
  FILE* p = ::popen(line.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  while (const auto n = std::fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
  // The loop above has read to the end of the output by now, so the command cannot be stuck on a
  // full pipe while pclose waits for it.
  const int status = ::pclose(p);
  r.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Returns just the status code as text, since curl drops the body. Without any HTTP reply curl
// prints 000, so a dead service is not mistaken for a refusal; the time limit ends a request that
// stays open.
std::string status_as_stranger(int port, const std::string& method, const std::string& target,
                               const std::string& extra = "") {
  return as_stranger("curl -s -o /dev/null --max-time 10 -w %{http_code} -X " + method + " " + extra +
                     " http://127.0.0.1:" + std::to_string(port) + target)
      .out;
}

// The headers of a proper WebSocket upgrade, so that a hub's refusal is not owed to a malformed
// request. They have no space after the colon, which lets the shell pass each one as a single
// argument.
const std::string kUpgrade =
    "-H Connection:Upgrade -H Upgrade:websocket -H Sec-WebSocket-Version:13 -H Sec-WebSocket-Key:dGhlIHNhbXBsZSBub25jZQ==";

class OtherUser : public testing::Test {
 protected:
  void SetUp() override {
    // setpriv can only switch to another uid with root's rights. A failure here skips the test
    // body, but TearDown still runs, possibly with svc_ empty.
    ASSERT_EQ(::geteuid(), 0u) << "this test switches to uid 65534 and must run as root";
    svc_ = ServiceProcess::start();
    ASSERT_TRUE(svc_);
    // This plug-in answers whatever it is sent and keeps a list of the commands, so a stranger's
    // call that got through would show up in commands().
    cad_ = FakePlugin::connect(svc_->port(), svc_->instance_id(), "c1",
                               [](const Command&) { return Answer{Answer::reply, true, "ran", 0}; });
    ASSERT_TRUE(cad_);
    // The owner's session: a stored refresh token, a handed-over access token, a history.
    ASSERT_EQ(request(port(), "PUT", "/api/userprefs/__platform_refresh_token", R"({"value":"owners-refresh"})").status, 204);
    ASSERT_EQ(request(port(), "POST", "/api/platform/session", R"({"accessToken":"owners-access"})").status, 204);
  }
  void TearDown() override {
    // The plug-in's link ends first, so the service is stopped with no CAD client attached.
    cad_.reset();
    if (svc_) {
      EXPECT_EQ(svc_->stop(), 0);
    }
  }
  int port() const { return svc_->port(); }
  std::unique_ptr<ServiceProcess> svc_;
  std::unique_ptr<FakePlugin> cad_;
};

TEST_F(OtherUser, GetsHealthAndCannotReadTheSecret) {
  EXPECT_EQ(status_as_stranger(port(), "GET", "/api/lifecycle/health"), "200");
  const auto file = svc_->runtime_file().string();
  EXPECT_NE(as_stranger("cat " + file).exit_status, 0) << "runtime.json must be closed to other users";
  // The folder is closed as well as the file, so the other user cannot even list what lies beside
  // runtime.json.
  EXPECT_NE(as_stranger("ls " + svc_->runtime_file().parent_path().string()).exit_status, 0);
}

TEST_F(OtherUser, EveryOtherRouteAndBothHubsRefuse) {
  const std::string json = "-H Content-Type:application/json ";
  const std::string instance = svc_->instance_id();
  struct Case {
    std::string method, target, extra;
  };
  // Covers reads, writes and deletes as well as wrong secrets given as a header, a query value and
  // a shutdown token. The unknown path also has to answer 401, not 404, so the refusal does not
  // tell which routes exist.
  const std::vector<Case> cases = {
      {"GET", "/api/userprefs/__platform_refresh_token", ""},
      {"PUT", "/api/userprefs/__platform_refresh_token", json + "--data {\"value\":\"strangers\"}"},
      {"DELETE", "/api/userprefs/__platform_refresh_token", ""},
      {"POST", "/api/platform/session", json + "--data {\"accessToken\":\"strangers\"}"},
      {"DELETE", "/api/platform/session", ""},
      {"GET", "/api/proxy/c1/printers", ""},
      {"POST", "/api/proxy/c1/runlisp-nowait", "--data alert"},
      {"GET", "/api/publish-history", ""},
      {"GET", "/api/userprefs", ""},
      {"GET", "/api/templates", ""},
      {"GET", "/api/clients", ""},
      {"GET", "/api/test/state", ""},
      {"POST", "/api/lifecycle/shutdown", "-H X-Vaskor-Shutdown-Token:guess"},
      {"GET", "/api/clients", "-H 'Authorization: Bearer guess'"},
      {"GET", "/nowhere", ""},
      {"GET", "/plotHub", kUpgrade},
      {"GET", "/plotHub?access_token=guess", kUpgrade},
      {"GET", "/cadHub?clientId=evil&serviceInstanceId=" + instance, kUpgrade},
      {"GET", "/cadHub?clientId=evil&serviceInstanceId=" + instance + "&access_token=guess", kUpgrade},
  };
  for (const auto& c : cases) {
    // Method and target are printed on failure because many cases share this one check.
    EXPECT_EQ(status_as_stranger(port(), c.method, c.target, c.extra), "401") << c.method << " " << c.target;
  }

  // Nothing of the owner's changed or reached the CAD program, and the service still runs.
  EXPECT_EQ(request(port(), "GET", "/api/userprefs/__platform_refresh_token").body, "owners-refresh");
  // The cases above tried both to replace and to delete this session, so the owner's token still
  // being there shows that neither took effect.
  const auto session = nlohmann::json::parse(request(port(), "GET", "/api/test/platform-session").body);
  EXPECT_EQ(session["accessToken"], "owners-access");
  // The two proxy cases are the ones that would have left a command here.
  EXPECT_TRUE(cad_->commands().empty());
  const auto clients = nlohmann::json::parse(request(port(), "GET", "/api/clients").body);
  // One client means that the hub requests made as "evil" added nobody to the list.
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0]["clientId"], "c1");
}

// The counterpart of the refusals: the same kind of curl call succeeds once the secret from
// runtime.json goes with it, so the 401s come from the missing secret and not from the way the
// requests are made.
TEST_F(OtherUser, TheOwnerWithTheSecretIsServedByTheSameCalls) {
  const auto secret = nlohmann::json::parse(read_runtime_text(svc_->home()))["connectionToken"].get<std::string>();
  const auto owner = [&](const std::string& target) {
    // Started without setpriv, so it runs as the test's own user, who is able to read
    // runtime.json.
    FILE* p = ::popen(("curl -s -o /dev/null --max-time 10 -w %{http_code} -H 'Authorization: Bearer " + secret +
                       "' http://127.0.0.1:" + std::to_string(port()) + target)
                          .c_str(),
                      "r");
    char buf[16] = {};
    // One byte is left unread as room for a terminator; the three digits of a status code fit
    // easily.
    const auto n = std::fread(buf, 1, sizeof buf - 1, p);
    ::pclose(p);
    return std::string(buf, n);
  };
  // SetUp stored this preference, so 200 is the right answer here, while the stranger got 401 for
  // the same target.
  EXPECT_EQ(owner("/api/userprefs/__platform_refresh_token"), "200");
  EXPECT_EQ(owner("/api/publish-history"), "200");
}

}  // namespace
}  // namespace plot_test
