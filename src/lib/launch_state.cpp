/*
 * Holds the current launch intent and brings the shell's windows forward. Publishing gives the
 * fields a new revision, marks it as pending and emits it; a later request naming that revision
 * shows the main window, provided it is still current and pending. Deep links arrive here too and
 * go either to authentication or to publishing. Where both locks are needed, the intent lock is
 * taken before the pending lock.
 */
#include "lib/launch_state.h"

#include "lib/diagnostics.h"
#include "lib/lifecycle.h"
#include "native_shell/activation.h"
#include "platform_auth/callback.h"

namespace shell {

// With revision 1 current, publishing fields that have a client id gives revision 2, target
// "client" and pending 2. A late request to present revision 1 then does nothing.
ShellLaunchIntent publish_launch_intent(desktop::App& app, LaunchFields fields) {
  auto& state = app.state<ShellLaunchState>();
  ShellLaunchIntent copy;
  {
    std::lock_guard intent_lock(state.intent_mutex);
    ShellLaunchIntent& intent = state.intent;
    ++intent.revision;
    // Presence decides, not content: an empty client id still gives "client".
    intent.target = fields.client_id ? "client" : "home";
    intent.client_id = std::move(fields.client_id);
    intent.client_name = std::move(fields.client_name);
    intent.route = std::move(fields.route);
    intent.source = std::move(fields.source);
    {
      // Marked under the intent lock, so a presenter always sees a matching pair.
      std::lock_guard pending_lock(state.pending_mutex);
      state.pending_presentation = intent.revision;
    }
    // Copied under the lock, so the event is emitted after both locks are released and still
    // describes this revision.
    copy = intent;
  }
  (void)app.emit("shell-launch-intent", to_json(copy));
  return copy;
}

ShellLaunchIntent current_launch_intent(desktop::App& app) {
  auto& state = app.state<ShellLaunchState>();
  std::lock_guard lock(state.intent_mutex);
  return state.intent;
}

// The steps run in order and the first failure ends them, so focus and the reopening event happen
// only for a window that was shown.
desktop::Status show_and_focus_window_for_intent(desktop::App& app, std::string_view label,
                                                 const ShellLaunchIntent& intent) {
  desktop::Window* window = app.window(label);
  if (window == nullptr) return desktop::fail(std::string(label) + " webview window was not found");
  if (auto s = window->unminimize(); !s) return desktop::fail("failed to unminimize main window: " + s.error());
  if (auto s = window->show(); !s) return desktop::fail("failed to show main window: " + s.error());
  if (auto s = native_shell::order_front(*window); !s) return s;
  if (auto s = window->set_focus(); !s) return desktop::fail("failed to focus main window: " + s.error());
  // exchange reads and clears the flag in one step, so one hiding leads to at most one event.
  // Showing another window leaves the flag alone.
  if (label == "main" && app.state<AppLifecycleState>().main_hidden.exchange(false)) {
    if (auto s = app.emit("main-window-reopened", to_json(intent)); !s) {
      log_error("Failed to signal main window reopening: " + s.error());
    }
  }
  return {};
}

desktop::Status show_and_focus_window(desktop::App& app, std::string_view label) {
  return show_and_focus_window_for_intent(app, label, current_launch_intent(app));
}

desktop::Status present_committed_launch(desktop::App& app, std::uint64_t revision) {
  auto& state = app.state<ShellLaunchState>();
  // Same order as in publish_launch_intent; taking the two locks the other way round could
  // deadlock with it.
  std::lock_guard intent_lock(state.intent_mutex);
  std::lock_guard pending_lock(state.pending_mutex);
  // Another revision means the request is outdated, and an empty mark means it was already
  // presented. Both count as success.
  if (state.intent.revision != revision || state.pending_presentation != revision) return {};
  // Cleared before showing, so a repeated request for this revision does nothing, even if showing
  // fails.
  state.pending_presentation.reset();
  // Both locks are still held, so the intent is passed in; show_and_focus_window would lock the
  // intent mutex a second time.
  return show_and_focus_window_for_intent(app, "main", state.intent);
}

// The returned status covers only the scheduling. A failure while presenting happens later and
// goes to the log.
desktop::Status present_launch_intent(desktop::App& app, std::uint64_t revision) {
  desktop::App handle = app;
  return app.post([handle, revision]() mutable {
    if (auto s = present_committed_launch(handle, revision); !s) {
      log_error("Failed to present committed launch: " + s.error());
    }
  });
}

desktop::Status bring_main_window_to_front(desktop::App& app) {
  desktop::App handle = app;
  auto posted = app.post([handle]() mutable {
    // The intent is read when the posted work runs, so it may be newer than at the time of the
    // call.
    if (auto s = show_and_focus_window(handle, "main"); !s) {
      log_error("Failed to activate the main window: " + s.error());
    }
  });
  if (!posted) return desktop::fail("failed to schedule main-window activation: " + posted.error());
  return {};
}

desktop::Status open_update_window(desktop::App& app) {
  if (auto s = show_and_focus_window(app, "updater"); !s) return s;
  if (auto s = app.emit_to("updater", "update-check-requested", nullptr); !s) return s;
  return {};
}

// True means the link was an authentication callback, not that it was accepted, so the caller does
// not go on to try it as a launch link.
bool receive_auth_callback(desktop::App& app, const ParsedUrl& url) {
  if (!platform_auth::is_auth_callback_url(url)) return false;
  // A callback the queue turns down causes no event and no focus change.
  if (!app.state<platform_auth::PlatformAuthState>().enqueue_browser_callback(url.text)) return true;
  (void)app.emit("platform-auth-callback", nullptr);
  if (auto s = bring_main_window_to_front(app); !s) {
    log_error("Failed to focus authentication window: " + s.error());
  }
  return true;
}

// All elements are parsed before the first is acted on: a valid launch link followed by the number
// 5 publishes nothing. A URL that is neither a callback nor a launch link is skipped.
void handle_deep_link_event(desktop::App& app, const desktop::Json& payload) {
  if (!payload.is_array()) return;
  std::vector<ParsedUrl> urls;
  for (const auto& item : payload) {
    if (!item.is_string()) return;
    auto url = parse_absolute_url(item.get<std::string>());
    if (!url) return;  // one bad element spoils the whole event
    urls.push_back(std::move(*url));
  }
  for (const ParsedUrl& url : urls) {
    if (receive_auth_callback(app, url)) continue;
    if (auto fields = intent_from_url(url, kSourceDeepLink)) publish_launch_intent(app, std::move(*fields));
  }
}

}  // namespace shell
