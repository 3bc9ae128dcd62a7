/*
 * Decides whether a running Plot service can be reused, must be replaced or has to be started, and
 * publishes the accepted instance's origin and token for the process. An ensure queues on the
 * start lock, clears the published endpoint, runs the package and plug-in checks, then compares
 * the product port's health reply with the runtime descriptor. A new child counts as ready once
 * the descriptor names its pid and the shell's version and its health answers. Stopping works from
 * the descriptor alone: it asks first, and kills only after reading the descriptor again.
 */
#include "plot_service/supervisor.h"

#include <shared_mutex>
#include <thread>

#include "lib/strict_json.h"
#include "plot_service/health.h"

namespace plot_service {
namespace {

using Json = nlohmann::ordered_json;

// Readers share the mutex and a writer takes it alone, so origin and token are read as a pair from
// one instance.
struct OriginSlot {
  std::shared_mutex mutex;
  std::optional<PlotEndpoint> value;
};
// A function-local static is built on first use, so callers running during static initialisation
// still find it constructed.
OriginSlot& origin_slot() {
  static OriginSlot slot;
  return slot;
}

// Sleeps first, then checks; true as soon as `done` holds.
bool poll(const PlotTimings& t, int times, const std::function<bool()>& done) {
  // With the default 200 ms interval, 25 rounds give up after about 5 s plus the time spent in
  // `done`. Zero rounds return false without calling it.
  for (int i = 0; i < times; ++i) {
    std::this_thread::sleep_for(t.poll_interval);
    if (done()) return true;
  }
  return false;
}

}  // namespace

// Tickets give strict arrival order. The first guard takes 0 while serving_ is 0 and enters at
// once; the next takes 1 and sleeps until the first guard's destructor raises serving_ to 1.
StartLock::Guard::Guard(StartLock& lock) : lock_(lock) {
  std::unique_lock l(lock_.mutex_);
  const std::uint64_t ticket = lock_.next_ticket_++;
  lock_.turn_.wait(l, [&] { return lock_.serving_ == ticket; });
}

StartLock::Guard::~Guard() {
  {
    std::lock_guard l(lock_.mutex_);
    ++lock_.serving_;
  }
  // Waiters share one condition variable but each waits for its own number, so waking just one
  // could pick the wrong thread and leave the next in line asleep.
  lock_.turn_.notify_all();
}

desktop::Result<PlotEndpoint> current_endpoint() {
  std::shared_lock lock(origin_slot().mutex);
  if (!origin_slot().value) return desktop::fail("Plot service is not ready");
  return *origin_slot().value;
}

void set_current_endpoint(std::optional<PlotEndpoint> endpoint) {
  std::unique_lock lock(origin_slot().mutex);
  origin_slot().value = std::move(endpoint);
}

std::string bearer_of(const PlotEndpoint& endpoint) { return "Bearer " + endpoint.connection_token; }

// An empty optional compares unequal to any string, so before the first accepted ensure the answer
// is false.
bool PlotServiceState::is_verified(const std::string& instance_id) {
  std::lock_guard lock(verified_mutex_);
  return verified_instance_id_ == instance_id;
}

desktop::Result<PlotRuntimeDescriptor> PlotServiceState::ensure(const PlotContext& ctx) {
  StartLock::Guard hold(start_lock_);
  // Cleared before the checks, so a failed ensure leaves callers with "not ready" rather than the
  // endpoint of an instance that was not confirmed this time.
  set_current_endpoint(std::nullopt);
  auto accepted = ensure_locked(ctx);
  if (!accepted) return accepted;
  {
    std::lock_guard lock(verified_mutex_);
    verified_instance_id_ = accepted.value().instance_id;
  }
  set_current_endpoint(PlotEndpoint{accepted.value().origin, accepted.value().connection_token});
  return accepted;
}

// Runs with the start lock held by ensure, so two callers cannot both find nothing running and
// each start a service.
desktop::Result<PlotRuntimeDescriptor> PlotServiceState::ensure_locked(const PlotContext& ctx) {
  if (auto verified = ctx.verify_packaged_plot_resources(); !verified) return desktop::fail(verified.error());
  if (ctx.cad_plugin_status() != "installed") {
    auto repaired = ctx.install_or_repair_cad_plugin();
    if (!repaired) return desktop::fail(repaired.error());
    if (repaired.value() != "installed") {
      return desktop::fail("Close AutoCAD before repairing the CAD plugin and starting Plot");
    }
  }
  // Without HOME no descriptor can ever be read, so a started service could never be
  // verified: say why at once instead of waiting out the readiness time.
  if (auto root = application_data_root(); !root) return desktop::fail(root.error());

  // The product port is probed even when the descriptor names another port. If 8165 answers as
  // Plot while the descriptor says 8170, the run ends here and neither instance is touched.
  const auto product = health_at_port(kProductPort);
  const auto descriptor = read_runtime_descriptor();
  if (product) {
    if (!descriptor || descriptor.value().port != kProductPort ||
        !reply_names_instance(product.value(), descriptor.value())) {
      return desktop::fail("An unverified Plot instance occupies the product port; close it before continuing");
    }
  } else if (!descriptor) {
    return start(ctx);
  }

  const PlotRuntimeDescriptor& d = descriptor.value();
  if (!health(d)) {
    if (product) {
      return desktop::fail("Plot is running without a matching runtime descriptor; refusing to start a second service");
    }
    return start(ctx);
  }
  // An equal version alone is not enough for an instance this state has not accepted before: its
  // process must also run the packaged executable. A different executable falls through to
  // replacement, while a failed lookup ends the run.
  if (d.service_version == ctx.shell_version) {
    if (is_verified(d.instance_id)) return d;
    auto packaged = web_server_executable(ctx.resource_dir());
    if (!packaged) return desktop::fail(packaged.error());
    auto matches = running_plot_matches_package(d, ctx.shell_version, packaged.value());
    if (!matches) return desktop::fail(matches.error());
    if (matches.value()) return d;
  }

  // Replace: ask the old instance to leave, wait for it, then start ours.
  if (auto stopped = request_shutdown(d); !stopped) return desktop::fail(stopped.error());
  // The poll's result is dropped because the health check below decides, which also catches a
  // service that went silent just after the last round.
  poll(timings_, timings_.shutdown_polls, [&] { return !health(d).ok(); });
  if (health(d)) {
    return desktop::fail("Plot service " + d.service_version + " did not stop for upgrade to " + ctx.shell_version);
  }
  return start(ctx);
}

desktop::Result<PlotRuntimeDescriptor> PlotServiceState::start(const PlotContext& ctx) {
  auto executable = web_server_executable(ctx.resource_dir());
  if (!executable) return desktop::fail(executable.error());
  auto spawned = ChildProcess::spawn(executable.value());
  if (!spawned) return desktop::fail(spawned.error());
  const std::shared_ptr<ChildProcess> child = spawned.value();
  const auto child_pid = static_cast<std::uint32_t>(child->pid());

  std::optional<PlotRuntimeDescriptor> ready;
  std::optional<std::string> refusal;
  // Returning true means a healthy instance was found, accepted or not, so a refusal ends the wait
  // at once. A leftover descriptor whose instance is silent keeps the poll going.
  poll(timings_, timings_.readiness_polls, [&] {
    auto d = read_runtime_descriptor();
    if (!d || !health(d.value())) return false;
    if (d.value().pid != child_pid) {
      refusal = "Plot PID " + std::to_string(d.value().pid) + " does not match the bundled process " +
                std::to_string(child_pid);
    } else if (d.value().service_version != ctx.shell_version) {
      refusal = "Plot service version " + d.value().service_version + " does not match Shell " + ctx.shell_version;
    } else {
      ready = d.value();
    }
    return true;
  });
  if (ready) return *ready;
  // A child that was not accepted must not linger beside whatever answers instead.
  child->stop(timings_.poll_interval * timings_.force_stop_polls);
  // Reported only after stop has returned, so the child has been reaped by the time the caller
  // sees the error.
  if (refusal) return desktop::fail(*refusal);
  return desktop::fail("Plot service did not become ready within 15 seconds");
}

desktop::Status stop_plot_service(const PlotContext& ctx, const PlotTimings& t) {
  auto first = read_runtime_descriptor();
  if (!first) return desktop::fail(first.error());
  const PlotRuntimeDescriptor d = first.value();
  if (auto alive = health(d); !alive) return desktop::fail(alive.error());
  if (auto asked = request_shutdown(d); !asked) return asked;
  const auto gone = [&] { return !health(d).ok(); };
  if (poll(t, t.shutdown_polls, gone)) {
    set_current_endpoint(std::nullopt);
    return {};
  }
  // The descriptor is read again before the kill because another instance may have replaced the
  // first during the wait. Both instance id and pid must still match.
  auto again = read_runtime_descriptor();
  if (!again) return desktop::fail(again.error());
  if (again.value().instance_id != d.instance_id || again.value().pid != d.pid) {
    return desktop::fail("Plot instance changed while waiting for shutdown; force-stop was cancelled");
  }
  auto packaged = web_server_executable(ctx.resource_dir());
  if (!packaged) return desktop::fail(packaged.error());
  if (auto killed = force_stop_verified_pid(static_cast<pid_t>(d.pid), packaged.value()); !killed) {
    return killed;
  }
  if (poll(t, t.force_stop_polls, gone)) {
    set_current_endpoint(std::nullopt);
    return {};
  }
  return desktop::fail("Verified Plot process could not be stopped");
}

Json get_plot_service_status(const PlotContext& ctx) {
  const std::string plugin_status = ctx.cad_plugin_status();
  Json status;
  // Defaults go in first so that each early return carries the same keys in the same order.
  status["running"] = false;
  for (const char* key : {"instanceId", "pid", "port", "origin", "serviceVersion", "startedAt"}) {
    status[key] = nullptr;
  }
  status["cadClientCount"] = 0;
  status["cadPluginStatus"] = plugin_status;
  auto d = read_runtime_descriptor();
  if (!d) return status;
  status["instanceId"] = d.value().instance_id;
  status["pid"] = d.value().pid;
  status["port"] = d.value().port;
  status["origin"] = d.value().origin;
  status["serviceVersion"] = d.value().service_version;
  status["startedAt"] = d.value().started_at;
  auto reply = health(d.value());
  // A descriptor whose service does not answer keeps its details in the result, with running still
  // false.
  if (!reply) return status;
  status["running"] = true;
  auto count = reply.value().find("cadClientCount");
  // The count comes from the reply, so its type is checked before conversion; otherwise it stays
  // 0.
  if (count != reply.value().end() && shell::is_plain_unsigned(*count)) {
    status["cadClientCount"] = count->get<std::uint64_t>();
  }
  return status;
}

}  // namespace plot_service
