// The process: runtime descriptor, health, shutdown, signals, start-up failures, test knobs.
#include "http_client.h"
#include "raw_websocket.h"
#include "service_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <thread>

namespace plot_test {
namespace {

using nlohmann::ordered_json;

// The port from the service's "listening on" log line (0 when it does not come within 5 s).
int listening_port(ServiceProcess& svc) {
  // The steady clock keeps the 5 s limit independent of changes to the wall clock. Polling is
  // needed because callers may ask before the service has logged that it listens.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::smatch m;
  while (std::chrono::steady_clock::now() < deadline) {
    // This is a named copy because the smatch holds iterators into the searched string. It must
    // outlive the read of m[1], so a temporary cannot be searched here.
    const std::string err = svc.stderr_text();
    if (std::regex_search(err, m, std::regex("listening on http://127.0.0.1:(\\d+)"))) return std::stoi(m[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}


// The checks go from raw text to parsed values to file modes, because parsing loses the layout of
// the text. The non-empty assertion must come before back(), which is undefined on an empty
// string.
TEST(Process, RuntimeDescriptorHasItsKeysInOrderAndMode0600) {
  auto svc = ServiceProcess::start();
  ASSERT_TRUE(svc);
  const auto text = read_runtime_text(svc->home());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.substr(0, 4), "{\n  ");
  // ordered_json keeps the keys as they stand in the file. Plain nlohmann::json sorts them by
  // name, so connectionToken would come first and the order check below would fail.
  auto j = ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "serviceVersion", "protocolVersion", "instanceId", "pid",
                                            "port", "origin", "startedAt", "shutdownToken", "connectionToken"}));
  EXPECT_EQ(j["schemaVersion"], 1);
  EXPECT_EQ(j["serviceVersion"], "1.0.34");
  EXPECT_EQ(j["protocolVersion"], 1);
  EXPECT_TRUE(std::regex_match(j["instanceId"].get<std::string>(), std::regex("[0-9a-f]{32}")));
  EXPECT_TRUE(std::regex_match(j["shutdownToken"].get<std::string>(), std::regex("[0-9a-f]{64}")));
  EXPECT_TRUE(std::regex_match(j["connectionToken"].get<std::string>(), std::regex("[0-9a-f]{64}")));
  // Both tokens have the same 64-digit hex form, so the patterns above would also pass if one
  // value had been written twice.
  EXPECT_NE(j["connectionToken"], j["shutdownToken"]);
  EXPECT_EQ(j["pid"], svc->pid());
  EXPECT_GT(j["port"].get<int>(), 0);
  EXPECT_EQ(j["origin"], "http://127.0.0.1:" + std::to_string(svc->port()));
  // The time must be in UTC with exactly three fractional digits: a value ending in 05.678Z
  // passes, while 05Z or 05.67Z does not.
  EXPECT_TRUE(std::regex_match(j["startedAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  struct stat st{};
  ASSERT_EQ(::stat(svc->runtime_file().c_str(), &st), 0);
  // The mask drops the file-type bits, so a regular file's 0100600 compares as 0600. The folder
  // check below uses the same mask.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  struct stat dir{};
  ASSERT_EQ(::stat((svc->home() / "Library/Application Support/VaskorPelvar/plot").c_str(), &dir), 0);
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
  EXPECT_EQ(svc->stop(), 0);
}

TEST(Process, HealthIsOneFlatObjectInTheContractOrder) {
  auto svc = ServiceProcess::start();
  ASSERT_TRUE(svc);
  auto r = request(svc->port(), "GET", "/api/lifecycle/health");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.header("cache-control"), "no-store");
  EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
  EXPECT_FALSE(r.has("server"));
  // Comparing the whole body as text fixes the key order, the absence of spaces and the number
  // types at once. With port 8165 and pid 42 it starts {"protocolVersion":1,"port":8165,"pid":42.
  // The count is 0 because no plug-in has connected.
  EXPECT_EQ(r.body, "{\"protocolVersion\":1,\"port\":" + std::to_string(svc->port()) +
                        ",\"pid\":" + std::to_string(svc->pid()) + ",\"instanceId\":\"" + svc->instance_id() +
                        "\",\"serviceVersion\":\"1.0.34\",\"cadClientCount\":0}");
  EXPECT_EQ(svc->stop(), 0);
}

TEST(Process, ThePluginsRawHealthProbeIsAnsweredAndClosedByTheServer) {
  auto svc = ServiceProcess::start();
  ASSERT_TRUE(svc);
  bool closed = false;
  // The request is spelled out byte by byte, with Connection: close asking the server to end the
  // connection after its answer. The closed flag reports whether that happened within the 5 s.
  const auto reply = raw_exchange(svc->port(),
                                  "GET /api/lifecycle/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                                  std::chrono::seconds(5), &closed);
  // The spaces around 200 tie the match to a status line without fixing the reason phrase that
  // follows.
  EXPECT_NE(reply.find(" 200 "), std::string::npos) << reply;
  EXPECT_NE(reply.find("\"instanceId\":\"" + svc->instance_id() + "\""), std::string::npos);
  EXPECT_TRUE(closed);
  EXPECT_EQ(svc->stop(), 0);
}

// One refused shutdown request and its expected answer. A header value may be the placeholder
// <token> or <token-prefix>, because the table is built before any service, and so any token,
// exists.
struct ShutdownCase {
  const char* name;
  Headers headers;
  int status;
  const char* body;
};

// GoogleTest finds this overload through the namespace of ShutdownCase and prints the case name in
// failure messages instead of the bytes of the struct.
void PrintTo(const ShutdownCase& c, std::ostream* os) { *os << c.name; }

class ShutdownRefusal : public testing::TestWithParam<ShutdownCase> {};

TEST_P(ShutdownRefusal, IsRefusedAndTheServiceKeepsRunning) {
  auto svc = ServiceProcess::start();
  ASSERT_TRUE(svc);
  // GetParam() gives a const reference to the shared table row, so the placeholders are filled in
  // on a copy.
  Headers headers = GetParam().headers;
  for (auto& [k, v] : headers) {
    if (v == "<token>") v = svc->token();
    // This sends the first 63 of the token's 64 characters, so a comparison that stopped at the
    // end of the shorter value would wrongly accept it.
    if (v == "<token-prefix>") v = svc->token().substr(0, 63);
  }
  auto r = request(svc->port(), "POST", "/api/lifecycle/shutdown", "", headers);
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_EQ(r.body, GetParam().body);
  // A refusal must not begin a shutdown, so the same process has to answer health afterwards and
  // still stop with status 0.
  EXPECT_EQ(request(svc->port(), "GET", "/api/lifecycle/health").status, 200);
  EXPECT_EQ(svc->stop(), 0);
}

// WrongToken has the right length of 64, so only its content differs. BrowserOrigin carries the
// valid token, so its 403 can come only from the Origin header. The last argument turns each case
// name into the test's suffix, which must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, ShutdownRefusal,
    testing::Values(
        ShutdownCase{"NoToken", {}, 401, "Missing shutdown token"},
        ShutdownCase{"WrongToken", {{"X-Vaskor-Shutdown-Token", std::string(64, '0')}}, 403, "Invalid shutdown token"},
        ShutdownCase{"ShorterToken", {{"X-Vaskor-Shutdown-Token", "<token-prefix>"}}, 403, "Invalid shutdown token"},
        ShutdownCase{"BrowserOrigin",
                     {{"X-Vaskor-Shutdown-Token", "<token>"}, {"Origin", "pelvar-app://localhost"}},
                     403,
                     "This endpoint does not accept browser requests"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Process, ValidShutdownAnswersThenExitsZeroAndRemovesItsDescriptor) {
  auto svc = ServiceProcess::start();
  ASSERT_TRUE(svc);
  auto r = request(svc->port(), "POST", "/api/lifecycle/shutdown", "", {{"X-Vaskor-Shutdown-Token", svc->token()}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "Shutting down");
  EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
  // The process has to end by itself after answering, so this test waits for the exit instead of
  // calling stop().
  EXPECT_EQ(svc->wait_exit(std::chrono::seconds(5)), 0);
  EXPECT_FALSE(std::filesystem::exists(svc->runtime_file()));
  // HTTP has no status 0, so this expects that no answer came, now that the process is gone.
  EXPECT_EQ(request(svc->port(), "GET", "/api/lifecycle/health").status, 0);
}

TEST(Process, DescriptorRewrittenByAnotherInstanceIsKeptOnExit) {
  auto svc = ServiceProcess::start();
  ASSERT_TRUE(svc);
  // The instance id of 32 f's stands for a newer service that has taken over the descriptor. On
  // exit the old one must see that the id is not its own and leave the file alone.
  const std::string other = R"({"schemaVersion":1,"instanceId":"ffffffffffffffffffffffffffffffff"})";
  { std::ofstream(svc->runtime_file()) << other; }
  EXPECT_EQ(svc->stop(), 0);
  // The exact text is compared, so the file must be neither removed nor rewritten.
  EXPECT_EQ(read_runtime_text(svc->home()), other);
}

TEST(Process, SigtermStopsCleanly) {
  auto svc = ServiceProcess::start();
  ASSERT_TRUE(svc);
  // The default action of SIGTERM would kill the process before any cleanup. The exit status 0 and
  // the missing descriptor below show that the signal leads to an orderly stop.
  ASSERT_EQ(::kill(svc->pid(), SIGTERM), 0);
  EXPECT_EQ(svc->wait_exit(std::chrono::seconds(5)), 0);
  EXPECT_FALSE(std::filesystem::exists(svc->runtime_file()));
}

TEST(Process, MissingHomeEndsTheStartWithStatusOne) {
  StartOptions o;
  o.unset = {"HOME"};
  // The start fails before a descriptor is written, so waiting for that file would be waiting for
  // something that never comes.
  o.wait_for_runtime_file = false;
  auto svc = ServiceProcess::start(o);
  ASSERT_TRUE(svc);
  EXPECT_EQ(svc->wait_exit(std::chrono::seconds(5)), 1);
  EXPECT_NE(svc->stderr_text().find("HOME is not set; cannot locate Application Support"), std::string::npos);
}

TEST(Process, InvalidSettingEndsTheStartNamingTheVariable) {
  StartOptions o;
  o.env = {{"PELVAR_PLOT_PORT", "http"}};
  o.wait_for_runtime_file = false;
  auto svc = ServiceProcess::start(o);
  ASSERT_TRUE(svc);
  EXPECT_EQ(svc->wait_exit(std::chrono::seconds(5)), 1);
  // Only the variable's name is required, which leaves the rest of the message free to change.
  EXPECT_NE(svc->stderr_text().find("PELVAR_PLOT_PORT"), std::string::npos);
}

TEST(Process, OwnFolderIsLeftUntouchedByAFullRun) {
  // Takes the name and size of each entry in the executable's folder, so a file that is added,
  // removed, renamed or resized shows up in the comparison. Folders count as 0 because file_size()
  // is meant for regular files.
  auto list = [] {
    std::vector<std::pair<std::string, std::uintmax_t>> out;
    for (const auto& e : std::filesystem::directory_iterator(ServiceProcess::executable().parent_path())) {
      out.emplace_back(e.path().filename().string(), e.is_regular_file() ? e.file_size() : 0);
    }
    return out;
  };
  const auto before = list();
  auto svc = ServiceProcess::start();
  ASSERT_TRUE(svc);
  // These two writes give the service something to store, so the second listing covers more than
  // an idle run.
  request(svc->port(), "PUT", "/api/userprefs/printer", R"({"value":"PDF"})");
  request(svc->port(), "POST", "/api/templates", R"({"name":"Mine","publishTarget":"model"})");
  EXPECT_EQ(svc->stop(), 0);
  EXPECT_EQ(list(), before);
}

TEST(Process, FoldersItCreatesArePrivateFromTheStart) {
  // Two levels are placed below the fresh folder, so the service has to create a parent as well as
  // the data folder itself.
  const auto data = ServiceProcess::fresh_folder("data") / "nested" / "plot";
  StartOptions o;
  o.env["PELVAR_PLOT_DATA_DIR"] = data.string();
  auto svc = ServiceProcess::start(o);
  ASSERT_TRUE(svc);
  const auto app = svc->home() / "Library/Application Support/VaskorPelvar";
  // The intermediate folder is checked too, since a recursive create could give the private mode
  // to the last level only.
  for (const auto& dir : {app, data.parent_path(), data, data / "logs"}) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  EXPECT_EQ(svc->stop(), 0);
}

TEST(Process, SecretsNeverReachTheLog) {
  StartOptions debug;
  debug.env["PELVAR_PLOT_LOG_LEVEL"] = "debug";  // the level that writes request queries
  auto svc = ServiceProcess::start(debug);
  ASSERT_TRUE(svc);
  const auto secret = secret_for(svc->port());
  ASSERT_TRUE(secret);
  // The preference's name may appear in the log, as the path is logged, but its value may not. The
  // checks after the stop look for both.
  request(svc->port(), "PUT", "/api/userprefs/__platform_refresh_token", R"({"value":"refresh-secret-value"})");
  request(svc->port(), "POST", "/api/platform/session", R"({"accessToken":"access-secret-value"})");
  // The connection token in a URL, as a browser's hub connection sends it, accepted and refused,
  // and pasted into a plain route's query.
  const Headers no_header = {{"Authorization", ""}};
  {
    RawWebSocket hub;
    // Status 101 means that the WebSocket upgrade was accepted on the strength of the token in the
    // query.
    EXPECT_EQ(hub.connect(svc->port(), "/plotHub?access_token=" + *secret, no_header), 101);
  }
  {
    RawWebSocket hub;
    // One extra character makes the token wrong, yet the text still contains the real one, so the
    // search below would find it if the refused URL were logged as sent.
    EXPECT_EQ(hub.connect(svc->port(), "/cadHub?clientId=c1&access_token=" + *secret + "0", no_header), 401);
  }
  request(svc->port(), "GET", "/api/clients?access_token=" + *secret);
  // The service is stopped before its log file is read, so lines written during shutdown are
  // covered as well.
  EXPECT_EQ(svc->stop(), 0);
  std::ifstream in(svc->home() / "Library/Application Support/VaskorPelvar/plot/logs/plot-service.log");
  std::stringstream log;
  log << in.rdbuf();
  for (const auto& text : {log.str(), svc->stderr_text()}) {
    // This line must be present in both outputs. Without it, the searches for absent secrets would
    // also pass on an empty log.
    EXPECT_NE(text.find("PUT /api/userprefs/__platform_refresh_token 204"), std::string::npos);
    EXPECT_EQ(text.find("refresh-secret-value"), std::string::npos);
    EXPECT_EQ(text.find("access-secret-value"), std::string::npos);
    EXPECT_EQ(text.find(svc->token()), std::string::npos);
    EXPECT_EQ(text.find(*secret), std::string::npos);
    // The query must be logged with its token replaced. Leaving queries out altogether would
    // satisfy the searches above but not this one.
    EXPECT_NE(text.find("access_token=[redacted]"), std::string::npos);
  }
}

// What the shell's supervision tests rely on: each knob changes exactly what it says.
TEST(Process, TestKnobsChangeDescriptorAndHealth) {
  StartOptions o;
  // The protocol text goes into the health body as it stands, so the inner quotes turn the number
  // 1 into the JSON string "1".
  o.env = {{"PELVAR_PLOT_TEST_SERVICE_VERSION", "9.9.9"},
           {"PELVAR_PLOT_TEST_RUNTIME_PID", "4242"},
           {"PELVAR_PLOT_TEST_RUNTIME_PORT", "1"},
           {"PELVAR_PLOT_TEST_HEALTH_PROTOCOL_TEXT", "\"1\""}};
  auto svc = ServiceProcess::start(o);
  ASSERT_TRUE(svc);
  auto j = nlohmann::json::parse(read_runtime_text(svc->home()));
  EXPECT_EQ(j["serviceVersion"], "9.9.9");
  EXPECT_EQ(j["pid"], 4242);
  EXPECT_EQ(j["port"], 1);
  EXPECT_EQ(j["origin"], "http://127.0.0.1:1");
  // The descriptor names port 1, so find the real port through the log line.
  const int port = listening_port(*svc);
  ASSERT_GT(port, 0);
  auto h = request(port, "GET", "/api/lifecycle/health");
  EXPECT_EQ(h.status, 200);
  auto hj = nlohmann::json::parse(h.body);
  EXPECT_EQ(hj["protocolVersion"], "1");
  // The port knob affects the descriptor only, so health still reports the real port, while the
  // pid and version knobs show up in both places.
  EXPECT_EQ(hj["port"], port);
  EXPECT_EQ(hj["pid"], 4242);
  EXPECT_EQ(hj["serviceVersion"], "9.9.9");
  // The request goes to the port from the log line, because the one in the descriptor is
  // deliberately false.
  request(port, "POST", "/api/lifecycle/shutdown", "", {{"X-Vaskor-Shutdown-Token", svc->token()}});
  EXPECT_EQ(svc->wait_exit(std::chrono::seconds(5)), 0);
}

TEST(Process, HealthStatusAndIgnoreShutdownKnobs) {
  StartOptions o;
  o.env = {{"PELVAR_PLOT_TEST_HEALTH_STATUS", "404"}, {"PELVAR_PLOT_TEST_IGNORE_SHUTDOWN", "1"}};
  auto svc = ServiceProcess::start(o);
  ASSERT_TRUE(svc);
  auto h = request(svc->port(), "GET", "/api/lifecycle/health");
  EXPECT_EQ(h.status, 404);
  EXPECT_EQ(h.header("content-type"), "text/plain; charset=utf-8");
  auto r = request(svc->port(), "POST", "/api/lifecycle/shutdown", "", {{"X-Vaskor-Shutdown-Token", svc->token()}});
  EXPECT_EQ(r.status, 200);
  // An empty result means that the process was still running after 300 ms. The shutdown request
  // was answered with 200 as usual, but the knob kept it from taking effect.
  EXPECT_FALSE(svc->wait_exit(std::chrono::milliseconds(300)).has_value());
  // The knob covers the HTTP shutdown only, so SIGTERM still ends the service with status 0.
  ASSERT_EQ(::kill(svc->pid(), SIGTERM), 0);
  EXPECT_EQ(svc->wait_exit(std::chrono::seconds(5)), 0);
}

TEST(Process, NoRuntimeFileAndStartDelayKnobs) {
  StartOptions o;
  o.env = {{"PELVAR_PLOT_TEST_NO_RUNTIME_FILE", "1"}, {"PELVAR_PLOT_TEST_START_DELAY_MS", "300"}};
  o.wait_for_runtime_file = false;
  // The time is taken before the start, so the whole 300 ms delay falls inside the measured span.
  const auto t0 = std::chrono::steady_clock::now();
  auto svc = ServiceProcess::start(o);
  ASSERT_TRUE(svc);
  ASSERT_GT(listening_port(*svc), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
  // This is checked only once the service listens, since a missing file earlier could simply mean
  // that it had not been written yet.
  EXPECT_FALSE(std::filesystem::exists(svc->runtime_file()));
  ASSERT_EQ(::kill(svc->pid(), SIGTERM), 0);
  EXPECT_EQ(svc->wait_exit(std::chrono::seconds(5)), 0);
}

}  // namespace
}  // namespace plot_test
