// Proxy round trip through the service and a fake plug-in (HTTP request -> ExecuteCommand ->
// CadResult -> HTTP reply), beside its two halves measured alone with the same payload: an
// HTTP health round trip to the same service on the same kind of connection, and the same
// fake plug-in answering the same ExecuteCommand record from a bare WebSocket server. The
// proxy's cost over the sum of the two is the service's relay. The service logs to its file
// only, as in the product. Reports p50 and p99 in microseconds.
#include "fake_plugin.h"
#include "service_process.h"

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

const std::string kPayload(64, 'p');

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
    req.body() = body;
    req.prepare_payload();
    http::write(stream, req);
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (res.result_int() != 200 || (!expected.empty() && res.body() != expected)) {
      state.SkipWithError("wrong reply");
      break;
    }
  }
  report(state, micros);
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
