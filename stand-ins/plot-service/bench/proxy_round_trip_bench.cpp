// The relay: a proxy call through the service to the real plug-in in the simulated CAD host,
// run as its own program (HTTP request -> ExecuteCommand over the CAD hub -> the plug-in's
// queue in the host's application context -> CadResult -> HTTP reply), beside the two hops
// it is made of, measured alone in the same run: an HTTP health round trip to the same
// service on the same kind of connection, and a bare WebSocket echo of a small record.
// The relay's cost over the sum of the two is what the service and the plug-in add. The same
// proxy call answered by a fake plug-in, and that fake answering a bare WebSocket server,
// show the service's share alone. The service logs to its file only, as in the product.
// Reports p50 and p99 in microseconds.
#include "build_paths.h"
#include "fake_plugin.h"
#include "http_client.h"
#include "service_process.h"

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

const std::string kPayload(64, 'p');

void time_http_warm(int port, const std::string& target) {
  for (int i = 0; i < 20; ++i) (void)plot_test::request(port, "GET", target);
}

void report(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}

// The service as the product runs it: no copy of the log on standard error.
std::unique_ptr<plot_test::ServiceProcess> start_quiet_service() {
  plot_test::StartOptions o;
  o.unset = {"PELVAR_PLOT_LOG_STDERR"};
  return plot_test::ServiceProcess::start(o);
}

plot_test::Script echo_params() {
  return [](const plot_test::Command& c) { return plot_test::Answer{plot_test::Answer::reply, true, c.params}; };
}

// Timed HTTP exchanges on one keep-alive connection to the service.
void time_http(benchmark::State& state, int port, http::verb verb, const std::string& target, const std::string& body,
               const std::string& expected) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)));
  beast::flat_buffer buffer;
  std::vector<double> micros;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    // The service's access check stays in place: every call carries the connection token.
    if (auto auth = plot_test::authorization_for(port, {})) req.set(auth->first, auth->second);
    req.body() = body;
    req.prepare_payload();
    http::write(stream, req);
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (res.result_int() != 200 || (!expected.empty() && res.body() != expected)) {
      state.SkipWithError(("wrong reply: HTTP " + std::to_string(res.result_int()) + " " + res.body().substr(0, 200)).c_str());
      break;
    }
  }
  report(state, micros);
}

// The simulated CAD host as its own program with the built plug-in and a new drawing, in the
// service's HOME so the plug-in finds the service through its runtime file. Killed at the end.
class CadHostProcess {
 public:
  explicit CadHostProcess(const std::filesystem::path& home) {
    std::vector<std::string> args = {plot_test::cad_host_exe(), "--no-control", "--no-autoload", "--quiet", "--new",
                                     "--load", plot_test::plugin_module()};
    std::vector<std::string> env = {"HOME=" + home.string()};
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string(*e).rfind("HOME=", 0) != 0) env.emplace_back(*e);
    }
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  }
  ~CadHostProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }
  CadHostProcess(const CadHostProcess&) = delete;
  CadHostProcess& operator=(const CadHostProcess&) = delete;

 private:
  pid_t pid_ = -1;
};

// The client id of the one CAD client with a ready drawing, or "" after 30 s.
std::string ready_client(int port) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    const auto clients = nlohmann::json::parse(plot_test::request(port, "GET", "/api/clients").body, nullptr, false);
    if (clients.is_array() && clients.size() == 1 && clients[0].value("documentReady", false)) {
      return clients[0]["clientId"].get<std::string>();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return "";
}

void BM_RelayToThePlugin(benchmark::State& state) {
  const auto home = std::filesystem::path(std::getenv("PELVAR_TEST_ROOT")) / "relay-home";
  std::filesystem::create_directories(home);
  plot_test::StartOptions o;
  o.home = home;
  o.unset = {"PELVAR_PLOT_LOG_STDERR"};
  auto svc = plot_test::ServiceProcess::start(o);
  if (!svc) {
    state.SkipWithError("service did not start");
    return;
  }
  CadHostProcess host(home);
  const std::string client = host.started() ? ready_client(svc->port()) : "";
  if (client.empty()) {
    state.SkipWithError("the CAD host's plug-in did not connect with a ready drawing");
    return;
  }
  // Warm the connection and the plug-in's queue before timing.
  time_http_warm(svc->port(), "/api/proxy/" + client + "/currentspace");
  time_http(state, svc->port(), http::verb::get, "/api/proxy/" + client + "/currentspace", "", "");
  svc->stop();
}

void BM_ProxyRoundTrip(benchmark::State& state) {
  auto svc = start_quiet_service();
  if (!svc) {
    state.SkipWithError("service did not start");
    return;
  }
  auto cad = plot_test::FakePlugin::connect(svc->port(), svc->instance_id(), "bench", echo_params());
  time_http(state, svc->port(), http::verb::post, "/api/proxy/bench/switchspace", kPayload, kPayload);
  cad.reset();
  svc->stop();
}

void BM_HealthRoundTrip(benchmark::State& state) {
  auto svc = start_quiet_service();
  if (!svc) {
    state.SkipWithError("service did not start");
    return;
  }
  time_http(state, svc->port(), http::verb::get, "/api/lifecycle/health", "", "");
  svc->stop();
}

// A bare WebSocket server plays the service's hub: it answers the handshake, then sends the
// record the service would send for the proxy request and waits for the fake plug-in's
// CadResult.
void BM_FakePluginEcho(benchmark::State& state) {
  asio::io_context server_ioc;
  tcp::acceptor acceptor(server_ioc, {asio::ip::make_address_v4("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  std::vector<double> micros;
  bool wrong = false;
  std::thread server([&] {
    websocket::stream<tcp::socket> ws(acceptor.accept());
    ws.accept();
    ws.text(true);
    ws.auto_fragment(false);
    beast::flat_buffer b;
    ws.read(b);  // the hub handshake
    b.consume(b.size());
    ws.write(asio::buffer(std::string("{}\x1e")));
    const std::string record = "{\"type\":1,\"target\":\"ExecuteCommand\",\"arguments\":[\"req-1-0123abcd\","
                               "\"switchSpace\",\"" + kPayload + "\"]}\x1e";
    for (auto _ : state) {
      const auto t0 = Clock::now();
      ws.write(asio::buffer(record));
      ws.read(b);
      micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      wrong = wrong || beast::buffers_to_string(b.data()).find(kPayload) == std::string::npos;
      b.consume(b.size());
    }
    boost::system::error_code ec;
    ws.close(websocket::close_code::normal, ec);
  });
  auto cad = plot_test::FakePlugin::connect(port, "bare", "bench", echo_params());
  server.join();
  cad.reset();
  if (wrong) state.SkipWithError("wrong reply");
  report(state, micros);
}

void BM_LoopbackWebSocketEcho(benchmark::State& state) {
  asio::io_context server_ioc;
  tcp::acceptor acceptor(server_ioc, {asio::ip::make_address_v4("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  std::thread server([&] {
    websocket::stream<tcp::socket> ws(acceptor.accept());
    ws.accept();
    beast::flat_buffer b;
    boost::system::error_code ec;
    while (!ec) {
      ws.read(b, ec);
      if (ec) break;
      ws.text(true);
      ws.write(b.data(), ec);
      b.consume(b.size());
    }
  });
  asio::io_context ioc;
  websocket::stream<tcp::socket> ws(ioc);
  ws.next_layer().connect({asio::ip::make_address_v4("127.0.0.1"), port});
  ws.handshake("127.0.0.1", "/");
  ws.text(true);
  beast::flat_buffer buffer;
  std::vector<double> micros;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ws.write(asio::buffer(kPayload));
    ws.read(buffer);
    buffer.consume(buffer.size());
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  report(state, micros);
  ws.close(websocket::close_code::normal);
  server.join();
}

BENCHMARK(BM_RelayToThePlugin)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProxyRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HealthRoundTrip)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FakePluginEcho)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoopbackWebSocketEcho)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

// The service runs with a HOME inside a temporary folder that is removed at exit.
int main(int argc, char** argv) {
  std::string root = (std::filesystem::temp_directory_path() / "pelvar-bench-XXXXXX").string();
  if (mkdtemp(root.data()) == nullptr) return 1;
  setenv("PELVAR_TEST_ROOT", root.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return 0;
}
