// The seam between the backend-independent core and a platform backend. The shell never
// calls it; it passes a Backend& to Builder::build.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/config.h"
#include "desktop/result.h"
#include "desktop/services.h"
#include "desktop/tray.h"
#include "desktop/window.h"

namespace desktop {

namespace detail {
class AppCore;
class WindowCore;
class TrayCore;
}  // namespace detail

// One message from native code to a page, passed as data to a fixed bridge entry point.
struct Delivery {
  enum class Kind { Reply, Event, ChannelMessage };
  Kind kind = Kind::Reply;
  std::string reply;          // Reply: {"id":..,"ok":..,"value"|"error":..}
  std::string name, payload;  // Event
  std::string channel, message;  // ChannelMessage: id as decimal text, JSON text
};

// The platform part of one window and its webview. Called on the main thread only.
class WindowBackend {
 public:
  virtual ~WindowBackend();
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status minimize() = 0;
  virtual Status unminimize() = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  virtual Status set_focus() = 0;
  virtual Status platform_activate(std::optional<std::string> startup_id) = 0;
  virtual Status start_dragging() = 0;
  virtual Status set_title(const std::string& shown_title) = 0;
  virtual Status set_title_bar_style(TitleBarStyle) = 0;
  virtual Status set_decorations(bool) = 0;
  virtual Status set_always_on_top(bool) = 0;
  virtual Result<NativeHandle> native_handle() = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_decorated() const = 0;
  virtual Size inner_size() const = 0;
  virtual Size outer_size() const = 0;
  virtual Position inner_position() const = 0;
  virtual double scale_factor() const = 0;
  virtual bool prefers_dark() const = 0;
  virtual void deliver(const Delivery&) = 0;
  virtual void destroy() = 0;  // ending sequence
};

class TrayBackend {
 public:
  virtual ~TrayBackend();
  virtual std::string_view name() const = 0;
  virtual Status set_menu(const Menu&) = 0;
  virtual Status set_tooltip(const std::string&) = 0;
  virtual Status set_icon(const std::optional<Rgba32Image>&) = 0;
  virtual Status set_visible(bool) = 0;
  virtual void remove() = 0;
};

enum class DialogKind { Open, Save, Message };
// One dialog request; `options` holds the options as JSON (the scripted-dialog log form).
struct DialogRequest {
  DialogKind kind = DialogKind::Open;
  OpenOptions open;
  SaveOptions save;
  MessageOptions message;
};
// The answer of a dialog: cancelled, chosen items, or the message answer.
struct DialogAnswer {
  std::optional<std::string> error;
  bool cancelled = false;
  std::vector<DialogPath> items;
  bool accepted = false;
};

class Backend {
 public:
  virtual ~Backend();
  virtual std::string_view name() const = 0;
  // Open the display, create the shared web context and register the app scheme.
  virtual Status start(detail::AppCore& core) = 0;
  virtual Result<std::unique_ptr<WindowBackend>> create_window(detail::AppCore& core,
                                                               detail::WindowCore& window) = 0;
  // Thread-safe: the core's main queue has work.
  virtual void wake() = 0;
  // Runs the event loop; the core's first queued job is the set-up step.
  virtual int run_loop(detail::AppCore& core) = 0;
  virtual Result<std::unique_ptr<TrayBackend>> create_tray(detail::AppCore& core, detail::TrayCore& tray) = 0;
  // Opener on the main thread: kind is "open_url", "open_path", "open_folder" or "reveal".
  virtual Status open(std::string_view kind, const std::string& target) = 0;
  virtual void show_dialog(const DialogRequest& request, std::function<void(DialogAnswer)> done) = 0;
  // Ending: the backend ends the process (GTK) or records the status (recorder).
  virtual void end_process(int code) = 0;
  virtual void restart_process(const std::filesystem::path& executable) = 0;
  // True when single instance is simulated by the backend instead of real sockets.
  virtual bool simulated_single_instance() const { return false; }
  // Extra records of the recorder; no-op elsewhere.
  virtual void record(std::string_view /*target*/, std::string_view /*name*/, const Json& /*detail*/) {}
};

}  // namespace desktop
