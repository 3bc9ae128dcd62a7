// The headless recorder backend: no display; records every window, tray, opener and dialog
// operation and every emitted event, and lets tests inject what the platform would send.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app.h"
#include "desktop/backend.h"

namespace desktop::testing {

struct Op {
  std::uint64_t seq = 0;
  std::string target, name;  // target: a label, "tray:<id>", "app" or "*"
  Json detail;
};

struct WindowState {
  bool visible = false, minimized = false, maximized = false, focused = false, decorations = true,
       always_on_top = false, shown_once = false;
  std::string title;  // the title given to the platform
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  Size size;
};

struct TrayState {
  bool exists = false, has_icon = false, visible = true, show_menu_on_left_click = true;
  std::string tooltip;
  std::vector<MenuItemSpec> menu;
};

class HeadlessBackend;

// A page call's reply, once it exists.
class PendingReply {
 public:
  struct Slot {
    bool ready = false, ok = false;
    Json value;
    std::string error;
  };
  PendingReply(HeadlessBackend* backend, std::shared_ptr<Slot> slot) : backend_(backend), slot_(std::move(slot)) {}
  bool ready() const { return slot_->ready; }
  bool ok() const { return slot_->ok; }
  const Json& value() const { return slot_->value; }
  const std::string& error() const { return slot_->error; }
  // Pumps the main loop until the reply exists or the limit passes.
  bool wait(std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

 private:
  HeadlessBackend* backend_;
  std::shared_ptr<Slot> slot_;
};

struct ChannelSim {
  Json arg;  // {"__pelvarChannel": id}, to pass in the arguments
  std::shared_ptr<std::vector<Json>> messages;
};

// A simulated page in one webview: calls go through the same validation, admission and
// routing as a real page's.
class PageSim {
 public:
  PageSim(HeadlessBackend* backend, std::string label) : backend_(backend), label_(std::move(label)) {}
  PendingReply invoke(std::string cmd, Json args = Json::object());
  // A raw message text, as a page (or a frame) would post it; the URI is the document's.
  PendingReply post_raw(std::string_view text, std::string uri = "pelvar-app://localhost/index.html",
                        std::optional<std::uint64_t> id = std::nullopt);
  const std::string& key() const;
  void reload();
  ChannelSim make_channel();
  // Events delivered to this page: (name, payload), in order.
  std::vector<std::pair<std::string, Json>> events() const;
  // Every delivery in order, as {"kind": "reply"|"event"|"channel", ...}.
  std::vector<Json> deliveries() const;
  // A delivery from native code (the recorder's webview calls it).
  void receive(const Delivery& d);

 private:
  HeadlessBackend* backend_;
  std::string label_;
  std::uint64_t next_id_ = 1;
  std::uint32_t next_channel_ = 1;
  std::map<std::uint64_t, std::shared_ptr<PendingReply::Slot>> pending_;
  std::map<std::string, std::shared_ptr<std::vector<Json>>> channels_;
  std::vector<Json> deliveries_;
};

class HeadlessBackend : public Backend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;

  // inspection
  std::vector<Op> ops(std::string_view name_prefix = {}) const;
  std::vector<Op> emitted() const;
  WindowState window_state(std::string_view label) const;
  TrayState tray(std::string_view id) const;
  std::vector<Json> dialog_requests() const;
  std::vector<Op> opened() const;
  std::optional<int> exit_status() const;
  bool restarted() const;

  // failure switches: the named operation fails with the text (once, or until cleared)
  void fail(std::string target, std::string op, std::string error, bool once = false);
  void clear_failures();

  // injections
  bool close_request(std::string_view label);
  void drag_drop(std::string_view label, DragDropPhase phase, std::vector<std::string> paths,
                 std::optional<Position> position = std::nullopt);
  void focus(std::string_view label, bool focused);
  void resize(std::string_view label, Size size);
  bool exit_request(std::optional<int> code);
  void reopen();
  void signal_term();
  void second_launch(std::vector<std::string> args, std::string cwd);
  void deep_link_event(Json payload);
  void set_start_links(Result<std::vector<std::string>> links);
  void set_executable_path(std::filesystem::path path);
  void tray_icon_event(std::string_view id, TrayIconEvent event);
  void tray_menu(std::string_view id, std::string item);
  void answer_dialogs(std::vector<Json> answers);

  PageSim& page(std::string_view label);

  void pump();
  bool pump_until(std::function<bool()> done, std::chrono::milliseconds limit);

  // Backend
  std::string_view name() const override { return "recorder"; }
  Status start(detail::AppCore& core) override;
  Result<std::unique_ptr<WindowBackend>> create_window(detail::AppCore& core, detail::WindowCore& window) override;
  void wake() override {}
  int run_loop(detail::AppCore& core) override;
  Result<std::unique_ptr<TrayBackend>> create_tray(detail::AppCore& core, detail::TrayCore& tray) override;
  Status open(std::string_view kind, const std::string& target) override;
  void show_dialog(const DialogRequest& request, std::function<void(DialogAnswer)> done) override;
  void end_process(int code) override;
  void restart_process(const std::filesystem::path& executable) override;
  bool simulated_single_instance() const override { return true; }
  void record(std::string_view target, std::string_view name, const Json& detail) override;

  // for the recorder's own windows and trays
  Status check_failure(std::string_view target, std::string_view op);
  WindowState& mutable_window(std::string_view label);
  TrayState& mutable_tray(std::string_view id);
  detail::AppCore& core();

 private:
  struct Failure {
    std::string error;
    bool once;
  };
  mutable std::recursive_mutex mutex_;
  std::vector<Op> ops_;
  std::uint64_t seq_ = 0;
  std::map<std::pair<std::string, std::string>, Failure> failures_;
  std::map<std::string, WindowState, std::less<>> windows_;
  std::map<std::string, TrayState, std::less<>> trays_;
  std::map<std::string, std::unique_ptr<PageSim>, std::less<>> pages_;
  std::optional<int> exit_status_;
  bool restarted_ = false;
  std::optional<std::filesystem::path> executable_;
  std::optional<std::vector<Json>> dialog_answers_;
  std::optional<Result<std::vector<std::string>>> start_links_;
  detail::AppCore* core_ = nullptr;
  std::shared_ptr<detail::AppCore> core_keep_;
};

}  // namespace desktop::testing
