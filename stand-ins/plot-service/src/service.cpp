/*
 * Runs the service from start to stop. run prepares folders, log and database, binds a loopback
 * port, starts four threads on the event loop, and then the calling thread sleeps until
 * request_stop wakes it. Two locks split the shared state: mu_ guards the faults and the platform
 * token, stop_mu_ the stop flag. Shutdown goes in reverse: no new connections, then runs and hub
 * connections, then loop threads, workers and the database.
 */
#include "service.h"

#include "http/server.h"
#include "logging.h"
#include "proxy.h"
#include "storage/migrations.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

namespace plot {

namespace asio = boost::asio;
using asio::ip::tcp;

Service::Service(Config cfg) : cfg_(std::move(cfg)) {}

// Also covers a run that failed early, when workers were never joined and registry_ may still be
// null.
Service::~Service() {
  workers_.join();
  // The hub connections' sockets belong to the loop: they go while it still exists.
  if (registry_) registry_->release_all();
}

int Service::start_up_failure(const std::string& message) {
  log_error(message);
  // Skipped when the logger already writes to stderr, so the message doesn't appear there twice.
  if (!cfg_.log_stderr) std::fprintf(stderr, "[Vaskor Plot] ERROR %s\n", escape_log_text(message).c_str());
  return 1;
}

// May come from any thread and more than once. The flag stays set, so a stop requested before run
// starts waiting is not lost.
void Service::request_stop() {
  std::lock_guard lock(stop_mu_);
  stop_requested_ = true;
  stop_cv_.notify_all();
}

// The test fault beats the configuration, which beats the default of the action: a fault of 50 and
// a configured 2000 give 50.
int Service::cad_timeout_ms(std::string_view action) {
  std::lock_guard lock(mu_);
  if (faults_.cad_timeout_ms) return *faults_.cad_timeout_ms;
  if (cfg_.cad_timeout_ms) return *cfg_.cad_timeout_ms;
  return proxy::default_timeout_ms(action);
}

int Service::health_status() {
  std::lock_guard lock(mu_);
  return faults_.health_status.value_or(cfg_.health_status);
}

bool Service::ignore_shutdown() {
  std::lock_guard lock(mu_);
  return faults_.ignore_shutdown.value_or(cfg_.ignore_shutdown);
}

// Returns a copy, so callers can go through the rules without holding the lock.
TestFaults Service::faults() {
  std::lock_guard lock(mu_);
  return faults_;
}

void Service::set_faults(TestFaults f) {
  std::lock_guard lock(mu_);
  faults_ = std::move(f);
}

void Service::set_platform_token(std::optional<std::string> token) {
  std::lock_guard lock(mu_);
  platform_token_ = std::move(token);
}

std::optional<std::string> Service::platform_token() {
  std::lock_guard lock(mu_);
  return platform_token_;
}

asio::awaitable<void> Service::accept_loop() {
  // A failed accept (out of descriptors, out of memory) fails again at once while the
  // connection waits in the backlog: back off instead of spinning.
  constexpr auto kFirstBackoff = std::chrono::milliseconds(10);
  constexpr auto kMaxBackoff = std::chrono::milliseconds(500);
  auto backoff = kFirstBackoff;
  asio::steady_timer pause(accept_strand_);
  for (;;) {
    boost::system::error_code ec;
    // Each connection gets its own strand: its handlers don't overlap although four threads run
    // the loop.
    tcp::socket socket = co_await acceptor_->async_accept(asio::make_strand(ioc_),
                                                          asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // Closing the acceptor makes the pending accept fail, which is how this loop ends at
      // shutdown.
      if (stopping_ || !acceptor_->is_open()) co_return;
      // Logged once per series of failures. The pauses run 10, 20, 40 and so on up to 320, then
      // stay at 500 ms until an accept succeeds.
      if (backoff == kFirstBackoff) log_warn("accepting a connection failed: " + ec.message() + "; backing off");
      pause.expires_after(backoff);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      backoff = std::min(backoff * 2, kMaxBackoff);
      continue;
    }
    backoff = kFirstBackoff;
    http::start_session(*this, std::move(socket));
  }
}

namespace {

// Creates every missing level private (0700) from the start; no moment where another user
// could enter, and no chmod of folders that existed before.
void make_private_dirs(const std::filesystem::path& dir, std::error_code& ec) {
  std::filesystem::path current;
  for (const auto& part : dir) {
    current /= part;
    // EEXIST is also reported for a plain file; a file as the last part is caught by the directory
    // check below.
    if (::mkdir(current.c_str(), 0700) == 0 || errno == EEXIST) continue;
    ec = std::error_code(errno, std::generic_category());
    return;
  }
  if (!std::filesystem::is_directory(dir, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
}

void prepare_data_dir(const std::filesystem::path& dir, std::error_code& ec) {
  make_private_dirs(dir, ec);
  if (ec) return;
  make_private_dirs(dir / "logs", ec);
}

// Empties the scratch folders. Only our own folders are emptied: a "staging" that is a link
// points at someone else's folder, so the link goes and a folder of ours takes its place.
void clear_scratch(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::remove_all(dir / "tmp", ec);
  fs::create_directories(dir / "tmp", ec);
  const auto staging = dir / "staging";
  // Removes the link or file itself, never what a link points to.
  if (fs::symlink_status(staging, ec).type() != fs::file_type::directory) fs::remove(staging, ec);
  ::mkdir(staging.c_str(), 0700);
  // Looks again, because the mkdir may have failed; without a real folder here nothing is emptied.
  if (fs::symlink_status(staging, ec).type() != fs::file_type::directory) return;
  for (const auto& entry : fs::directory_iterator(staging, ec)) {
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

}  // namespace

// Returns 0 after an orderly stop and 1 when start-up fails.
int Service::run() {
  auto& logger = Logger::instance();
  logger.configure(cfg_.log_level, cfg_.log_stderr);
  for (const auto& name : cfg_.unknown_variables) log_warn("ignoring unknown setting " + name);

  std::error_code ec;
  prepare_data_dir(cfg_.data_dir, ec);
  if (ec) return start_up_failure("cannot create the data folder " + cfg_.data_dir.string() + ": " + ec.message());
  if (!logger.open(cfg_.data_dir / "logs" / "plot-service.log")) {
    return start_up_failure("cannot open the log file in " + cfg_.data_dir.string());
  }
  // Never write into our own (hashed) folder: everything relative lands in the data folder.
  if (::chdir(cfg_.data_dir.c_str()) != 0) return start_up_failure("cannot enter the data folder");
  clear_scratch(cfg_.data_dir);

  auto db = storage::Db::open(cfg_.data_dir / "plot-service.sqlite3");
  if (!db) return start_up_failure(db.error());
  db_ = db.value();
  // Done before the port opens, so no request meets an old schema.
  auto migrated = storage::migrate(*db_);
  if (!migrated) return start_up_failure(migrated.error());

  if (cfg_.start_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(cfg_.start_delay_ms));

  acceptor_.emplace(accept_strand_);
  {
    const auto loopback = asio::ip::make_address_v4("127.0.0.1");
    auto try_bind = [&](int port, boost::system::error_code& bec) {
      // A failed attempt leaves the socket open, and it must be closed before the second try.
      if (acceptor_->is_open()) acceptor_->close();
      acceptor_->open(tcp::v4(), bec);
      if (bec) return;
      acceptor_->set_option(tcp::acceptor::reuse_address(true), bec);
      if (bec) return;
      acceptor_->bind(tcp::endpoint(loopback, static_cast<unsigned short>(port)), bec);
      if (bec) return;
      acceptor_->listen(asio::socket_base::max_listen_connections, bec);
    };
    boost::system::error_code bec;
    // A configured port is binding: if it is taken, start-up fails. Only the default 8165 gives
    // way to port 0, which lets the system pick a free one.
    if (cfg_.port) {
      try_bind(*cfg_.port, bec);
    } else {
      try_bind(8165, bec);
      if (bec == asio::error::address_in_use || bec == asio::error::access_denied) {
        log_info("port 8165 is not available (" + bec.message() + "); taking a free port");
        try_bind(0, bec);
      }
    }
    if (bec) return start_up_failure("cannot listen on 127.0.0.1: " + bec.message());
    // Read back from the socket, since after port 0 only the system knows the number.
    port_ = acceptor_->local_endpoint().port();
  }

  runtime_.service_version = cfg_.service_version;
  runtime_.instance_id = random_hex(16);
  runtime_.shutdown_token = random_hex(32);
  runtime_.connection_token = random_hex(32);
  runtime_.started_at = iso8601_utc_now();
  runtime_.pid = cfg_.runtime_pid.value_or(static_cast<long>(::getpid()));
  runtime_.port = port_;
  // Policy and registry must exist before the accept loop starts, because requests use them
  // straight away.
  policy_ = http::Policy{port_, cfg_.allowed_origins, cfg_.allow_localhost_host};
  registry_ = std::make_unique<Registry>(runtime_.instance_id);

  asio::signal_set signals(ioc_, SIGTERM, SIGINT, SIGHUP);
  // Runs on a loop thread and not inside the signal itself, so logging and locking are allowed.
  // Cancelling at shutdown sets sec, and nothing happens.
  signals.async_wait([this](const boost::system::error_code& sec, int sig) {
    if (!sec) {
      log_info("signal " + std::to_string(sig) + " received");
      request_stop();
    }
  });
  // Keeps ioc_.run from returning while there is nothing to do.
  auto guard = asio::make_work_guard(ioc_);
  asio::co_spawn(accept_strand_, accept_loop(), asio::detached);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([this] { ioc_.run(); });

  // Needed on every way out from here: destroying a thread that is not joined ends the process.
  auto stop_threads = [&] {
    guard.reset();
    ioc_.stop();
    for (auto& t : threads) t.join();
  };

  if (!cfg_.no_runtime_file) {
    // A copy, so a port override changes only the file and not the port the service itself uses.
    // The file appears after listening has begun, so whoever reads it can connect.
    RuntimeInfo written = runtime_;
    if (cfg_.runtime_port) written.port = *cfg_.runtime_port;
    auto w = write_runtime_file(cfg_.runtime_dir, written);
    if (!w) {
      stop_threads();
      return start_up_failure(w.error());
    }
  }
  log_info("listening on http://127.0.0.1:" + std::to_string(port_) + " instance " + runtime_.instance_id +
           " version " + runtime_.service_version);

  {
    std::unique_lock lock(stop_mu_);
    stop_cv_.wait(lock, [this] { return stop_requested_; });
  }
  log_info("stopping");
  // Set before the acceptor closes, so that the accept loop ends instead of backing off.
  stopping_ = true;
  // Covers the closing step as well: if that takes its full second, about one second is left for
  // requests and connections.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  {
    // The handler owns its promise: when the loop is too busy to run it within the wait,
    // it runs later, after this block, and must not reach a promise that is gone.
    auto closed = std::make_shared<std::promise<void>>();
    auto done = closed->get_future();
    // Posted to the accept strand because the accept loop uses the acceptor there.
    asio::post(accept_strand_, [this, &signals, closed] {
      boost::system::error_code ignored;
      acceptor_->close(ignored);
      signals.cancel(ignored);
      closed->set_value();
    });
    done.wait_for(std::chrono::seconds(1));
  }
  // Runs stop before their next layout; their CAD calls are answered by the registry's stop.
  runs_.cancel_all();
  registry_->shut_down();
  while (std::chrono::steady_clock::now() < deadline &&
         (in_flight_ > 0 || registry_->plot_count() > 0 || registry_->cad_count() > 0)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop_threads();
  // Workers may still use the database, so it is released only after they are done.
  workers_.join();
  db_.reset();
  if (!cfg_.no_runtime_file && remove_runtime_file_if_ours(cfg_.runtime_dir, runtime_.instance_id)) {
    log_info("runtime.json removed");
  }
  log_info("stopped");
  logger.close();
  return 0;
}

}  // namespace plot
