/*
 * Answers the page's update calls, from build information to restart. A check stores the update it
 * finds as a resource and returns its rid, which the download and the install use to find it
 * again. Between those two the package waits in UpdateDownloadState under the same rid, so the
 * order is check, download, install. The shared quit_requested flag is handed to the preparation,
 * set by the restart and cleared by the failure recovery.
 */
#include "update_support/commands.h"

#include <thread>

#include "app_config.h"
#include "lib/commands.h"
#include "lib/lifecycle.h"
#include "plot_service/supervision_context.h"
#include "update_support/download_state.h"
#include "update_support/force_close.h"
#include "update_support/install_location.h"
#include "update_support/preparation.h"
#include "update_support/release_summary.h"

namespace update_support {
namespace {

using desktop::Json;

BuildInfo build_info(const desktop::App& app) {
  return {app.package_info().version, PELVAR_BUILT_AT, std::string(shell_config::update_base_url())};
}

// The page gets the same keys each time: a date that is not a string, or a missing body, becomes
// null instead of being left out.
Json check_metadata(std::uint32_t rid, const desktop::Update& update) {
  Json m = Json::object();
  m["rid"] = rid;
  m["currentVersion"] = update.current_version();
  m["version"] = update.version();
  m["date"] = update.date().is_string() ? update.date() : Json(nullptr);
  m["body"] = update.body() ? Json(*update.body()) : Json(nullptr);
  m["rawJson"] = update.raw_json();
  return m;
}

// The shared pointer keeps the update alive for the whole of a long download or install, even if
// the resource is dropped meanwhile.
desktop::Result<std::shared_ptr<desktop::Update>> update_of(desktop::Invocation& call, std::uint32_t rid) {
  return call.resources()->get<desktop::Update>(rid);
}

}  // namespace

Reply get_build_info(desktop::Invocation& call) { return to_json(build_info(call.app())); }

Reply update_get_summary(desktop::Invocation& call) {
  const BuildInfo build = build_info(call.app());
  auto reply = fetch_latest_release(build.update_base_url);
  if (!reply) return desktop::fail(reply.error());
  return summary_from_reply(build, reply.value());
}

Reply update_check(desktop::Invocation& call) {
  using std::chrono::seconds;
  // During the check the 15 s overall limit ends a slow reply first. The 60 s read limit matters
  // only for the download, which lifts the overall one.
  auto updater = call.app()
                     .updater_builder()
                     .timeout(std::chrono::milliseconds(seconds(15)))
                     .connect_timeout(seconds(10))
                     .read_timeout(seconds(60))
                     .build();
  if (!updater) return desktop::fail(updater.error());
  auto found = updater.value().check();
  if (!found) return desktop::fail(found.error());
  // No newer release is a success with a null reply, which the page can tell apart from a failed
  // check.
  if (!found.value()) return Json(nullptr);
  auto update = std::make_shared<desktop::Update>(std::move(*found.value()));
  const std::uint32_t rid = call.resources()->add(update);
  return check_metadata(rid, *update);
}

Reply update_download_cancelable(desktop::Invocation& call) {
  auto rid = desktop::args::required<std::uint32_t>(call, "updateRid");
  if (!rid) return desktop::fail(rid.error());
  auto channel = call.channel("onEvent");
  if (!channel) return desktop::fail(channel.error());
  auto update = update_of(call, rid.value());
  if (!update) return desktop::fail(update.error());
  // No overall limit for the package; the connect and read time-outs stay.
  const desktop::Update unlimited = update.value()->with_timeout(std::nullopt);

  auto& state = call.app().state<UpdateDownloadState>();
  // Begun only once the arguments, the channel and the update have been found, so a bad call
  // leaves no started download behind. After this point the outcome must reach finish under the
  // same number.
  auto started = state.begin();
  if (!started) return desktop::fail(started.error());
  const auto [number, token] = started.value();

  desktop::Channel events = channel.value();
  bool announced = false;
  auto bytes = unlimited.download(
      [&](std::size_t chunk, std::optional<std::uint64_t> length) {
        // "Started" goes out with the first chunk, when the length, if there is one, is at hand.
        // Two chunks give Started, Progress, Progress; a download that fails before its first
        // chunk sends no event.
        if (!announced) {
          announced = true;
          (void)events.send({{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
        }
        (void)events.send({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
      },
      token);
  // A failed or cancelled download is not returned directly: finish receives the result either
  // way, and its verdict becomes the reply.
  if (auto kept = state.finish(number, rid.value(), std::move(bytes)); !kept) return desktop::fail(kept.error());
  return Json(nullptr);
}

Reply update_cancel_download(desktop::Invocation& call) {
  call.app().state<UpdateDownloadState>().cancel();
  return Json(nullptr);
}

Reply update_prepare_install(desktop::Invocation& call) {
  desktop::App app = call.app();
  // Filling in the steps runs none of them; prepare_install receives them as functions. Only the
  // executable's path is read at once, when its step is created.
  PreparationSteps steps;
  steps.check_location = [exe = app.executable_path()] { return ensure_mac_app_is_installed(exe); };
  steps.force_close_cad = force_close_auto_cad_macos;
  steps.list_cad_pids = auto_cad_pids;
  steps.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  steps.stop_plot_service = [app]() mutable { return stop_plot_for_update(plot_service::context_for(app)); };
  auto prepared = prepare_install(steps, app.state<shell::AppLifecycleState>().quit_requested);
  if (!prepared) return desktop::fail(prepared.error());
  return Json(nullptr);
}

Reply update_install_downloaded(desktop::Invocation& call) {
  auto rid = desktop::args::required<std::uint32_t>(call, "updateRid");
  if (!rid) return desktop::fail(rid.error());
  auto update = update_of(call, rid.value());
  if (!update) return desktop::fail(update.error());
  auto& state = call.app().state<UpdateDownloadState>();
  // The package leaves the state here, which is why a failed install has to put it back. After a
  // good install it is dropped when the call returns.
  auto package = state.take_ready(rid.value());
  if (!package) return desktop::fail(package.error());
  if (auto installed = update.value()->install(package.value().bytes); !installed) {
    // Kept for a retry without a new download.
    state.put_back(std::move(package).value());
    return desktop::fail(installed.error());
  }
  return Json(nullptr);
}

Reply update_install_failed(desktop::Invocation& call) {
  desktop::App app = call.app();
  // Cleared before the plot service is ensured, so the service does not come back while the app
  // still counts as quitting.
  app.state<shell::AppLifecycleState>().quit_requested.store(false);
  auto ensured = app.state<plot_service::PlotServiceState>().ensure(plot_service::context_for(app));
  if (!ensured) return desktop::fail(ensured.error());
  return Json(nullptr);
}

Reply update_restart(desktop::Invocation& call) {
  // The page never gets an answer: an error reply would make it run the failure recovery
  // while the process is already restarting.
  static std::vector<desktop::Responder> unanswered;
  static std::mutex unanswered_mutex;
  {
    std::lock_guard lock(unanswered_mutex);
    // The static list keeps the responder alive after this call returns, and the lock covers calls
    // arriving on several threads.
    unanswered.push_back(call.responder());
  }
  desktop::App app = call.app();
  app.state<shell::AppLifecycleState>().quit_requested.store(true);
  app.restart();
  // Should restart return, this marks the call as one without a reply.
  return desktop::fail(std::string(shell::kNoReply));
}

}  // namespace update_support
