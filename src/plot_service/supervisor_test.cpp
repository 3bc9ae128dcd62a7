// Supervision against the real Plot service stand-in, configured through its environment.
#include "plot_service/supervisor.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "plot_service/health.h"
#include "plot_service/healthy_context.h"
#include "lib/test_paths.h"
#include "plot_service/http.h"

namespace plot_service {
namespace {

using namespace std::chrono_literals;

// kPackaged is built from kResources, so their order in this file matters: namespace-scope objects
// here are initialised from top to bottom.
const std::filesystem::path kResources = pelvar_test::app_resources();
const std::filesystem::path kPackaged = kResources / "WebServer" / "Vaskor.Pelvar.Plot";

PlotContext context() { return testing::healthy_context(kResources, PELVAR_SHELL_VERSION); }

// A copy of the packaged executable elsewhere: the same program, not the packaged one.
std::filesystem::path foreign_copy() {
  // The same bytes under another path fail the canonical path comparison, which is how a test gets
  // a healthy service that is not the packaged one.
  const auto exe = std::filesystem::path(std::getenv("PELVAR_TEST_ROOT")) / "elsewhere" / "Vaskor.Pelvar.Plot";
  std::filesystem::create_directories(exe.parent_path());
  std::filesystem::copy_file(kPackaged, exe, std::filesystem::copy_options::overwrite_existing);
  return exe;
}

// At 20 ms a round, this allows about 500 ms for a shutdown, 3 s for readiness and 300 ms after a
// forced stop.
constexpr PlotTimings kFast{std::chrono::milliseconds(20), 25, 150, 15};

// Children of this test process that still exist (zombies included).
std::vector<pid_t> live_children() {
  // Scans /proc for processes whose parent is this one. A child stays listed until it is reaped,
  // so an empty result means that nothing is running and nothing is left as a zombie.
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Process folders have purely numeric names; this skips the rest of /proc and keeps stoi below
    // from failing on text.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The command name sits in parentheses and may itself contain spaces or a closing parenthesis,
    // so parsing starts after the last one. In "42 (a) b) S 7", skipping two characters from there
    // leaves "S 7": state S, parent 7.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid) == 2 && ppid == getpid()) {
      out.push_back(std::stoi(name));
    }
  }
  return out;
}

// Polls every 10 ms and asks once more after the deadline, so a condition that came true during
// the last sleep still counts.
template <class F>
bool wait_for(F done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// Keeps the tests apart: each begins with no published endpoint and ends with its children stopped
// or killed, whether a test started them by hand or an ensure did.
class PlotSupervision : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("PELVAR_PLOT_PORT", "0", 1);
    set_current_endpoint(std::nullopt);
  }
  void TearDown() override {
    // Handles come first because stop waits until the child is reaped. The sweep after it catches
    // services that ensure started, for which the fixture holds no handle.
    for (auto& child : started_) child->stop(2s);
    for (pid_t pid : live_children()) ::kill(pid, SIGKILL);
  }

  // Starts an instance by hand with extra settings; waits for its descriptor when it writes one.
  std::shared_ptr<ChildProcess> start_service(const std::map<std::string, std::string>& env,
                                              const std::filesystem::path& exe = kPackaged) {
    // The child gets its environment at spawn, so the settings are needed only across that call.
    // Removing them afterwards keeps them away from the service a later ensure starts.
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    auto child = ChildProcess::spawn(exe);
    for (const auto& [k, v] : env) unsetenv(k.c_str());
    // Set again because a row may have overridden the port, and the loop above would then have
    // removed the variable altogether.
    setenv("PELVAR_PLOT_PORT", "0", 1);
    EXPECT_TRUE(child.ok());
    started_.push_back(child.value());
    return child.value();
  }
  // Waits until the descriptor names this pid and its port answers, so a descriptor left by an
  // earlier instance is passed over. On timeout the test is marked failed and an empty descriptor
  // comes back, since the expectation does not end the test.
  PlotRuntimeDescriptor wait_descriptor(pid_t pid) {
    std::optional<PlotRuntimeDescriptor> found;
    EXPECT_TRUE(wait_for([&] {
      auto d = read_runtime_descriptor();
      if (d && d.value().pid == static_cast<std::uint32_t>(pid) && health_at_port(d.value().port)) found = d.value();
      return found.has_value();
    }));
    return found.value_or(PlotRuntimeDescriptor{});
  }
  static bool port_answers(std::uint16_t port) { return health_at_port(port).ok(); }

  PlotServiceState state_{kFast};
  std::vector<std::shared_ptr<ChildProcess>> started_;
};

TEST_F(PlotSupervision, NothingRunningStartsTheServiceAndStopEndsIt) {
  // A proxy from the environment must never see the loopback exchanges.
  setenv("http_proxy", "http://127.0.0.1:9", 1);
  setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  // With no service running this takes the start path, so the descriptor returned is the one the
  // new child wrote.
  auto d = state_.ensure(context());
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d.value().origin, "http://127.0.0.1:" + std::to_string(d.value().port));
  EXPECT_EQ(d.value().service_version, PELVAR_SHELL_VERSION);
  EXPECT_EQ(current_endpoint().value().origin, d.value().origin);
  auto status = get_plot_service_status(context());
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["instanceId"], d.value().instance_id);
  EXPECT_EQ(status["cadPluginStatus"], "installed");
  // The status is built from named fields, so the secret that authorises a shutdown must not show
  // up in it.
  EXPECT_FALSE(status.contains("shutdownToken"));

  ASSERT_TRUE(stop_plot_service(context(), kFast).ok());
  EXPECT_FALSE(port_answers(d.value().port));
  EXPECT_EQ(current_endpoint().error(), "Plot service is not ready");
  // Reaping happens on a detached thread, which may lag behind the moment the port falls silent,
  // so this has to wait.
  EXPECT_TRUE(wait_for([] { return live_children().empty(); })) << "the stopped child is reaped";
  EXPECT_EQ(get_plot_service_status(context())["running"], false);
}

TEST_F(PlotSupervision, AHealthyInstanceOfThisVersionAndExecutableIsReused) {
  auto child = start_service({});
  const auto running = wait_descriptor(child->pid());
  // A state that never saw the instance checks its executable; a second ensure trusts
  // the instance it verified.
  for (int round = 0; round < 2; ++round) {
    auto d = state_.ensure(context());
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(d.value().instance_id, running.instance_id);
  }
  // Reuse must leave the process alone; a matching instance id read from the descriptor would not
  // by itself show that it is still alive.
  EXPECT_FALSE(child->exited());
}

// One reason for replacing a healthy instance: either its environment makes it report another
// version, or it runs from a copied executable.
struct ReplaceCase {
  const char* what;
  std::map<std::string, std::string> env;
  bool foreign_copy;
};
// GoogleTest finds this through the parameter's namespace and prints the description instead of
// raw bytes when a row fails.
void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.what; }

class PlotReplace : public PlotSupervision, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(PlotReplace, TheOldInstanceIsShutDownAndOursStarted) {
  const std::filesystem::path exe = GetParam().foreign_copy ? foreign_copy() : kPackaged;
  auto old_child = start_service(GetParam().env, exe);
  // Waiting here makes sure ensure meets a healthy old instance; otherwise it could take the plain
  // start path and the test would prove nothing about replacement.
  const auto old = wait_descriptor(old_child->pid());
  auto d = state_.ensure(context());
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_NE(d.value().instance_id, old.instance_id);
  // The child is reaped by its own thread, possibly after ensure has returned.
  EXPECT_TRUE(wait_for([&] { return old_child->exited(); })) << "the old instance ended";
}

INSTANTIATE_TEST_SUITE_P(Rows, PlotReplace,
                         ::testing::Values(ReplaceCase{"another version", {{"PELVAR_PLOT_TEST_SERVICE_VERSION", "0.9.1"}}, false},
                                           ReplaceCase{"another executable", {}, true}),
                         [](const auto& info) { return info.index == 0 ? "OtherVersion" : "OtherExecutable"; });

// The old service accepts the request but keeps answering, so after 25 rounds ensure reports it
// instead of starting a second service beside it. TearDown ends the stubborn process.
TEST_F(PlotSupervision, AnOldVersionThatIgnoresShutdownIsReported) {
  auto old_child = start_service({{"PELVAR_PLOT_TEST_SERVICE_VERSION", "0.9.1"}, {"PELVAR_PLOT_TEST_IGNORE_SHUTDOWN", "1"}});
  wait_descriptor(old_child->pid());
  auto d = state_.ensure(context());
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error(), std::string("Plot service 0.9.1 did not stop for upgrade to ") + PELVAR_SHELL_VERSION);
}

// What occupies the product port, and the error ensure must give for it.
struct ProductPortCase {
  const char* what;
  std::map<std::string, std::string> env;
  std::string error;  // empty: a new service is started beside it
};
void PrintTo(const ProductPortCase& c, std::ostream* os) { *os << c.what; }

class PlotProductPort : public PlotSupervision, public ::testing::WithParamInterface<ProductPortCase> {};

TEST_P(PlotProductPort, DecidesByWhatAnswersOnThePort) {
  auto env = GetParam().env;
  // Only the squatter is told to use the product port: start_service puts the variable back to 0,
  // so the service ensure may start goes elsewhere.
  env["PELVAR_PLOT_PORT"] = "8165";
  auto squatter = start_service(env);
  // Asks over plain HTTP rather than health_at_port, because the rows with a 404 or a foreign
  // protocol are up without ever passing as a healthy Plot service.
  ASSERT_TRUE(wait_for([] {
    auto reply = plot_service::http_request("GET", "http://127.0.0.1:8165/api/lifecycle/health", {}, 500ms);
    return reply.ok();
  })) << "the instance on the product port is up";
  // The port can answer before the descriptor is written. Without this wait, the row with port
  // 8170 might be refused for a missing descriptor instead of a mismatched one.
  if (!env.contains("PELVAR_PLOT_TEST_NO_RUNTIME_FILE")) {
    ASSERT_TRUE(wait_for([] { return std::filesystem::exists(runtime_file_path().value()); }));
  }
  auto d = state_.ensure(context());
  if (GetParam().error.empty()) {
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_NE(d.value().port, kProductPort);
  } else {
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error(), GetParam().error);
    EXPECT_EQ(current_endpoint().error(), "Plot service is not ready");
    // The one remaining child is the squatter itself.
    EXPECT_EQ(live_children().size(), 1u) << "nothing was started";
  }
}

// The first two rows answer as Plot but cannot be tied to a descriptor, so ensure refuses. The
// last two do not count as Plot and leave no descriptor, so a new service starts beside them.
INSTANTIATE_TEST_SUITE_P(
    Rows, PlotProductPort,
    ::testing::Values(
        ProductPortCase{"a Plot service without a descriptor", {{"PELVAR_PLOT_TEST_NO_RUNTIME_FILE", "1"}},
                        "An unverified Plot instance occupies the product port; close it before continuing"},
        ProductPortCase{"a descriptor naming another port", {{"PELVAR_PLOT_TEST_RUNTIME_PORT", "8170"}},
                        "An unverified Plot instance occupies the product port; close it before continuing"},
        ProductPortCase{"health 404 counts as silent", {{"PELVAR_PLOT_TEST_HEALTH_STATUS", "404"}, {"PELVAR_PLOT_TEST_NO_RUNTIME_FILE", "1"}}, ""},
        ProductPortCase{"protocol 1.0 is not a Plot service", {{"PELVAR_PLOT_TEST_HEALTH_PROTOCOL_TEXT", "1.0"}, {"PELVAR_PLOT_TEST_NO_RUNTIME_FILE", "1"}}, ""}),
    [](const auto& info) { return "row" + std::to_string(info.index); });

TEST_F(PlotSupervision, ADescriptorWithALocalhostOriginIsIncompatible) {
  auto path = runtime_file_path().value();
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << R"({"schemaVersion":1,"serviceVersion":"1.0.34","protocolVersion":1,"instanceId":"x","pid":1,"port":8170,"origin":"http://localhost:8170","startedAt":"t","shutdownToken":"t"})";
  EXPECT_EQ(read_runtime_descriptor().error(), "Plot runtime descriptor is incompatible");
  EXPECT_EQ(stop_plot_service(context(), kFast).error(), "Plot runtime descriptor is incompatible");
  EXPECT_EQ(get_plot_service_status(context())["running"], false);
  auto d = state_.ensure(context());
  ASSERT_TRUE(d.ok()) << d.error() << ": an unusable descriptor counts as none";
}

TEST_F(PlotSupervision, AServiceThatNeverBecomesHealthyTimesOutAndLeavesNoChild) {
  // The child inherits this and writes no descriptor, so start has nothing to match against its
  // pid and polls until the rounds run out.
  setenv("PELVAR_PLOT_TEST_NO_RUNTIME_FILE", "1", 1);
  // Readiness gets 25 rounds of 20 ms, about half a second. The expected message still says 15
  // seconds because its text is fixed; it matches the defaults, 75 rounds of 200 ms.
  PlotServiceState impatient({std::chrono::milliseconds(20), 25, 25, 15});
  auto d = impatient.ensure(context());
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error(), "Plot service did not become ready within 15 seconds");
  // No waiting is needed: start stops the refused child and returns only after it has been reaped.
  EXPECT_TRUE(live_children().empty());
  EXPECT_EQ(current_endpoint().error(), "Plot service is not ready");
}

// The child is healthy and has the right pid, so only the version check can refuse it. That
// refusal ends the poll early instead of using up the readiness rounds.
TEST_F(PlotSupervision, AVersionMismatchOfTheStartedChildEndsTheRunAtOnce) {
  setenv("PELVAR_PLOT_TEST_SERVICE_VERSION", "2.0.0", 1);
  auto d = state_.ensure(context());
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error(), std::string("Plot service version 2.0.0 does not match Shell ") + PELVAR_SHELL_VERSION);
  EXPECT_TRUE(live_children().empty());
}

// The descriptor's folder depends on HOME, so ensure stops before it probes a port or spawns
// anything.
TEST_F(PlotSupervision, HomeUnsetIsReportedBeforeAnythingStarts) {
  unsetenv("HOME");
  auto d = state_.ensure(context());
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error(), "Unable to resolve the current user's application-data directory");
  EXPECT_TRUE(live_children().empty());
}

TEST_F(PlotSupervision, ChecksBeforeTheStartEndTheRun) {
  auto ctx = context();
  ctx.cad_plugin_status = [] { return std::string("update-required"); };
  ctx.install_or_repair_cad_plugin = [] { return desktop::Result<std::string>(std::string("update-pending")); };
  EXPECT_EQ(state_.ensure(ctx).error(), "Close AutoCAD before repairing the CAD plugin and starting Plot");
  // The plug-in callbacks still report a pending update here, so getting this error shows that the
  // resource check runs first.
  ctx.verify_packaged_plot_resources = [] { return desktop::Status(desktop::fail("Packaged Plot resources are damaged")); };
  EXPECT_EQ(state_.ensure(ctx).error(), "Packaged Plot resources are damaged");
  EXPECT_TRUE(live_children().empty());
}

// The start lock makes the second call wait for the first to finish; it then finds the healthy
// instance and accepts it. Equal descriptors and a single child show that nothing was started
// twice.
TEST_F(PlotSupervision, TwoEnsuresAtOnceStartOneService) {
  auto first = std::async(std::launch::async, [&] { return state_.ensure(context()); });
  auto second = std::async(std::launch::async, [&] { return state_.ensure(context()); });
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(a.value(), b.value());
  EXPECT_EQ(live_children().size(), 1u);
}

// Who may be killed once a polite shutdown has been ignored.
struct ForceStopCase {
  const char* what;
  bool foreign_copy;
  std::string error;  // empty: stopped
};
void PrintTo(const ForceStopCase& c, std::ostream* os) { *os << c.what; }

class PlotForceStop : public PlotSupervision, public ::testing::WithParamInterface<ForceStopCase> {};

TEST_P(PlotForceStop, KillsOnlyThePackagedExecutable) {
  const std::filesystem::path exe = GetParam().foreign_copy ? foreign_copy() : kPackaged;
  auto child = start_service({{"PELVAR_PLOT_TEST_IGNORE_SHUTDOWN", "1"}}, exe);
  wait_descriptor(child->pid());
  // Shutdown gets only 5 rounds of 10 ms because it is bound to fail here; the kill gets 100
  // rounds, about a second, to take effect.
  auto stopped = stop_plot_service(context(), {std::chrono::milliseconds(10), 5, 5, 100});
  if (GetParam().error.empty()) {
    ASSERT_TRUE(stopped.ok()) << stopped.error();
    EXPECT_TRUE(wait_for([&] { return child->exited(); }));
  } else {
    // The pid in the message ties the refusal to the process that was started above.
    EXPECT_EQ(stopped.error(), GetParam().error + std::to_string(child->pid()) +
                                   ": it is not the packaged Plot service");
    EXPECT_FALSE(child->exited());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PlotForceStop,
    ::testing::Values(ForceStopCase{"the packaged service is killed", false, ""},
                      ForceStopCase{"another executable is left alone", true, "Refusing to force-stop Plot PID "}),
    [](const auto& info) { return info.index == 0 ? "Packaged" : "Foreign"; });

// With no descriptor to read, stop fails with the file error, while status still answers with its
// defaults.
TEST_F(PlotSupervision, StopWithoutAnInstanceReportsWhy) {
  EXPECT_EQ(stop_plot_service(context(), kFast).error(),
            "Unable to read " + runtime_file_path().value().string() + ": No such file or directory");
  auto status = get_plot_service_status(context());
  // Comparing the whole text fixes the key order and the nulls as well as the values, so adding or
  // moving a status field changes this expectation.
  EXPECT_EQ(status.dump(),
            R"({"running":false,"instanceId":null,"pid":null,"port":null,"origin":null,"serviceVersion":null,"startedAt":null,"cadClientCount":0,"cadPluginStatus":"installed"})");
}

}  // namespace
}  // namespace plot_service
