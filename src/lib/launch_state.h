// Publishing launch intents and presenting the main window through the launch handshake:
// the shell stores and announces an intent; the page, once its overlay is up, asks for
// that revision to be presented, and only then is the main window shown.
#pragma once

#include <mutex>
#include <optional>

#include "desktop/app.h"
#include "lib/launch_intent.h"

namespace shell {

class ShellLaunchState {
 public:
  // Lock order: intent, then pending presentation.
  std::mutex intent_mutex;
  ShellLaunchIntent intent;
  std::mutex pending_mutex;
  std::optional<std::uint64_t> pending_presentation;
};

ShellLaunchIntent publish_launch_intent(desktop::App& app, LaunchFields fields);
ShellLaunchIntent current_launch_intent(desktop::App& app);

// Main thread: shows "main" when `revision` is the current, still pending one.
desktop::Status present_committed_launch(desktop::App& app, std::uint64_t revision);
// The command: posts the presentation to the main thread and answers at once.
desktop::Status present_launch_intent(desktop::App& app, std::uint64_t revision);

desktop::Status show_and_focus_window(desktop::App& app, std::string_view label);
desktop::Status show_and_focus_window_for_intent(desktop::App& app, std::string_view label,
                                                 const ShellLaunchIntent& intent);
desktop::Status bring_main_window_to_front(desktop::App& app);
desktop::Status open_update_window(desktop::App& app);

// True for a sign-in callback URL, whatever became of it; false for anything else.
bool receive_auth_callback(desktop::App& app, const ParsedUrl& url);

// Listener of "deep-link://new-url": a JSON array of absolute URLs.
void handle_deep_link_event(desktop::App& app, const desktop::Json& payload);

}  // namespace shell
