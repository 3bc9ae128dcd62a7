/*
 * Assembles the shell on a desktop backend and answers what the platform reports during its life.
 * State objects are registered first, set-up then uses them, and the window and run hooks act on
 * the same objects later. Start-up arguments and those of a second instance take one path: sign-in
 * callbacks go to the sign-in code, anything else is published as a launch intent. Closing "main"
 * hides it and marks it hidden, and that mark decides whether a later reopen publishes an intent
 * or raises the window directly. An exit goes through only when quitting was requested or the code
 * means a restart.
 */
#include "lib/shell_app.h"

#include "lib/commands.h"
#include "lib/diagnostics.h"
#include "lib/launch_state.h"
#include "lib/lifecycle.h"
#include "platform_auth/callback.h"
#include "plot_service/cad_plugin.h"
#include "plot_service/check_verdicts.h"
#include "plot_service/plugin_repair_flight.h"
#include "plot_service/supervision_context.h"
#include "support/platform_session.h"
#include "support/support_files.h"
#include "tray/tray.h"
#include "update_support/download_state.h"

namespace shell {
namespace {

LaunchFields no_client(std::string_view source) {
  return {std::nullopt, std::nullopt, std::nullopt, std::string(source)};
}

// Sign-in callbacks among the arguments go to the sign-in code and suppress any intent;
// otherwise the arguments (or nothing) become an intent of `source`.
void take_launch_arguments(desktop::App& app, const std::vector<std::string>& args, std::string_view source) {
  const auto callbacks = platform_auth::auth_callback_args(args);
  if (!callbacks.empty()) {
    for (const auto& url : callbacks) receive_auth_callback(app, url);
    return;
  }
  // Arguments that name no launch still publish an intent, so a plain start yields revision 1 with
  // target "home" for the page to present.
  publish_launch_intent(app, intent_from_args(args, source).value_or(no_client(source)));
}

// The check spawns the package tools and hashes the bundle: seconds that the window must
// not wait for. A Plot start or repair meanwhile joins this run (see PluginRepairFlight).
void check_cad_plugin_in_background(desktop::App& app) {
  auto* flight = app.try_state<plot_service::PluginRepairFlight>();
  const auto report = [](const plot_service::PluginRepairFlight::Answer& repaired) {
    if (!repaired) log_error("CAD plugin installation check failed: " + repaired.error());
  };
  // Without a registered flight the check runs on the calling thread, and the caller waits for its
  // answer.
  if (!flight) {
    report(plot_service::install_or_repair_cad_plugin(app));
    return;
  }
  // Resolved before the hand-over and captured by value, so the background work holds no reference
  // to `app`.
  const plot_service::PackagedApp packaged = plot_service::packaged_app(app);
  flight->start_in_background([packaged] { return plot_service::install_or_repair_cad_plugin(packaged); }, report);
}

}  // namespace

// A failed status from here ends start-up; a failed plug-in check does not, since it is only
// logged.
desktop::Status setup(desktop::App& app) {
  auto account = std::make_shared<platform_auth::PlatformAuthState>();
  app.manage(account);
  app.manage(std::make_shared<support::SupportFiles>());
  app.manage(std::make_shared<support::SupportSessionSlot>(support::SupportSessionSlot{support::platform_session(*account)}));

  check_cad_plugin_in_background(app);

  // The listener outlives this call, so it keeps its own copy of the handle; `mutable` lets it
  // pass that copy on as a non-const reference.
  desktop::App handle = app;
  app.listen("deep-link://new-url", [handle](const desktop::Json& payload) mutable {
    handle_deep_link_event(handle, payload);
  });

  // Only sign-in callbacks are acted on here. Links that do not parse are skipped, and the answer
  // of receive_auth_callback is dropped.
  auto start_links = app.deep_link().current();
  if (!start_links) return desktop::fail(start_links.error());
  for (const std::string& link : start_links.value()) {
    if (auto url = parse_absolute_url(link)) receive_auth_callback(app, *url);
  }

  if (desktop::Window* main = app.window("main")) {
    (void)main->set_title_bar_style(desktop::TitleBarStyle::Overlay);
    (void)main->set_decorations(true);
    (void)main->set_title("");
  }

  if (auto tray_ready = tray::setup(app); !tray_ready) return tray_ready;

  const std::vector<std::string>& args = app.args();
  // Sign-in callbacks carry one-time codes: the log keeps their address, not their query.
  log_info("Startup args: " + debug_list(platform_auth::redact_callback_args(args)));
  // Comes last, so the deep-link listener and the tray are in place before the first intent is
  // announced.
  take_launch_arguments(app, args, kSourceStartup);
  return {};
}

void on_window_event(desktop::App& app, desktop::Window& window, const desktop::WindowEvent& event) {
  using Kind = desktop::WindowEvent::Kind;
  if (event.kind == Kind::CloseRequested) {
    // Closing only hides: the process lives on in the tray.
    event.prevent_close();
    // A window that could not be hidden is still on screen, so neither the hidden mark nor the
    // pending presentation may change.
    if (auto hidden = window.hide(); !hidden) {
      log_error("Failed to hide window " + window.label() + ": " + hidden.error());
      return;
    }
    if (window.label() != "main") return;
    app.state<AppLifecycleState>().main_hidden.store(true);
    {
      // The close withdraws a presentation not yet made: a page asking for that revision
      // afterwards must not bring the window back. The block releases the mutex before the event
      // is emitted.
      auto& launch = app.state<ShellLaunchState>();
      std::lock_guard lock(launch.pending_mutex);
      launch.pending_presentation.reset();
    }
    (void)app.emit("main-window-closed", nullptr);
  } else if (event.kind == Kind::DragDrop && event.phase == desktop::DragDropPhase::Drop) {
    if (auto* files = app.try_state<support::SupportFiles>()) files->grant_drop(event.paths);
  }
}

void on_run_event(desktop::App& app, desktop::RunEvent& event) {
  using Kind = desktop::RunEvent::Kind;
  if (event.kind == Kind::ExitRequested) {
    // With quit_requested unset, code 0 or no code is vetoed, while kRestartExitCode passes.
    const bool restart = event.code && *event.code == desktop::kRestartExitCode;
    if (!app.state<AppLifecycleState>().quit_requested.load() && !restart) event.prevent_exit();
  } else if (event.kind == Kind::Reopen) {
    // After a close the page must prepare its overlay again, so an intent is published and the
    // window waits for the page's request. Otherwise the window is raised at once.
    if (app.state<AppLifecycleState>().main_hidden.load()) {
      publish_launch_intent(app, no_client(kSourceDock));
    } else if (auto s = bring_main_window_to_front(app); !s) {
      log_error("Failed to reopen the main window: " + s.error());
    }
  }
}

void on_second_instance(desktop::App& app, std::vector<std::string> args, std::string /*cwd*/) {
  log_info("Hot wake from second instance, args: " + debug_list(platform_auth::redact_callback_args(args)));
  take_launch_arguments(app, args, kSourceSecondInstance);
}

desktop::Result<desktop::RunningApp> assemble(int argc, char** argv, const desktop::AppConfig& config,
                                              desktop::Backend& backend) {
  // Hooks get the handle once set-up has it; the layer delivers nothing to them before.
  auto handle = std::make_shared<std::optional<desktop::App>>();
  desktop::Builder builder(argc, argv);
  // Registered before set-up, which already looks up the repair flight and publishes into the
  // launch state.
  builder.manage(std::make_shared<plot_service::PlotServiceState>())
      .manage(std::make_shared<plot_service::CheckVerdicts>())
      .manage(std::make_shared<plot_service::PluginRepairFlight>())
      .manage(std::make_shared<update_support::UpdateDownloadState>())
      .manage(std::make_shared<ShellLaunchState>())
      .manage(std::make_shared<AppLifecycleState>());
  builder.single_instance(on_second_instance).opener().deep_link().dialog().updater();
  builder
      .setup([handle](desktop::App& app) {
        *handle = app;
        return setup(app);
      })
      .invoke_handler(handle_invocation)
      .on_window_event([handle](desktop::Window& window, const desktop::WindowEvent& event) {
        if (*handle) on_window_event(**handle, window, event);
      });
  return builder.build(config, backend);
}

int run(int argc, char** argv, const desktop::AppConfig& config, desktop::Backend& backend) {
  auto app = assemble(argc, argv, config, backend);
  if (!app) return 1;  // the layer has written why
  return app.value().run(on_run_event);
}

}  // namespace shell
