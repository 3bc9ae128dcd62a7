// The running service: configuration, network threads, worker pool, storage and registries.
#pragma once

#include "clients.h"
#include "config.h"
#include "http/idle_connections.h"
#include "http/policy.h"
#include "runtime_file.h"
#include "sheetsets/publish_runs.h"
#include "storage/db.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace plot {

// Faults a test injects at run time through /api/test/faults.
struct TestFaults {
  std::optional<int> cad_timeout_ms;
  std::optional<int> health_status;
  std::optional<bool> ignore_shutdown;
  std::map<std::string, int> delay_ms;  // "<METHOD> <path prefix>" -> ms
  std::map<std::string, int> fail;      // "<METHOD> <path prefix>" -> status
};

class Service {
 public:
  explicit Service(Config cfg);
  ~Service();

  // The whole life of the process after the configuration was read; returns the exit status.
  int run();
  // Starts the graceful stop (thread-safe, idempotent).
  void request_stop();

  const Config& config() const { return cfg_; }
  const RuntimeInfo& runtime() const { return runtime_; }
  int port() const { return port_; }
  const http::Policy& policy() const { return policy_; }
  storage::Db& db() { return *db_; }
  Registry& registry() { return *registry_; }
  sheetsets::PublishRuns& runs() { return runs_; }
  boost::asio::io_context& io() { return ioc_; }
  bool stopping() const { return stopping_; }
  std::uint64_t next_serial() { return ++serial_; }

  // Runs blocking work on the worker pool and resumes the caller on its own executor.
  template <typename F>
  boost::asio::awaitable<std::invoke_result_t<F>> on_workers(F f) {
    using R = std::invoke_result_t<F>;
    co_return co_await boost::asio::co_spawn(
        workers_, [f = std::move(f)]() mutable -> boost::asio::awaitable<R> { co_return f(); },
        boost::asio::use_awaitable);
  }

  // Test-adjustable settings.
  int cad_timeout_ms(std::string_view action);
  int health_status();
  bool ignore_shutdown();
  TestFaults faults();
  void set_faults(TestFaults f);

  // The platform access token: memory only.
  void set_platform_token(std::optional<std::string> token);
  std::optional<std::string> platform_token();

  // HTTP connections waiting for a request, for the connection cap.
  http::IdleConnections& idle_connections() { return idle_connections_; }

  // Counts open HTTP connections, for the connection cap.
  struct Connection {
    explicit Connection(Service& s) : s_(s), count_(++s_.connections_) {}
    ~Connection() { --s_.connections_; }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    int count() const { return count_; }
    Service& s_;
    int count_;
  };

  // Counts handlers that are running, so the stop can give them a moment.
  struct InFlight {
    explicit InFlight(Service& s) : s_(s) { ++s_.in_flight_; }
    ~InFlight() { --s_.in_flight_; }
    Service& s_;
  };

 private:
  int start_up_failure(const std::string& message);
  boost::asio::awaitable<void> accept_loop();

  Config cfg_;
  // Outlives the event loop: sessions still waiting end when the loop is destroyed.
  http::IdleConnections idle_connections_;

  std::mutex mu_;
  TestFaults faults_;
  std::optional<std::string> platform_token_;

  std::atomic<bool> stopping_{false};
  std::atomic<int> in_flight_{0};
  std::atomic<int> connections_{0};
  std::atomic<std::uint64_t> serial_{0};
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stop_requested_ = false;

  std::shared_ptr<storage::Db> db_;
  RuntimeInfo runtime_;
  int port_ = 0;
  http::Policy policy_;
  std::unique_ptr<Registry> registry_;
  sheetsets::PublishRuns runs_;

  // Declared after everything a handler reaches: handlers the stop left unfinished are
  // destroyed with the loop, and their guards (a run's end, a connection's count) still find
  // what they change. The registry lets go of its connections before that (see ~Service).
  boost::asio::io_context ioc_;
  boost::asio::thread_pool workers_{4};
  // The accept loop and the stop's close of the acceptor run one at a time on this strand:
  // the loop's threads would otherwise close the acceptor while another starts an accept.
  boost::asio::strand<boost::asio::io_context::executor_type> accept_strand_{boost::asio::make_strand(ioc_)};
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
};

}  // namespace plot
