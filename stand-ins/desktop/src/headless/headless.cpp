/*
 * Drives an application core without a display, so tests can play the user, the page and the
 * operating system. Once start has stored the core, create_window and create_tray hand it recorder
 * objects whose calls consult scripted failures, join one op log and update plain state structs
 * held by the backend. Page traffic goes from PageSim into the core as JSON and comes back through
 * the window's deliver to PageSim::receive, which completes the waiting reply. Nothing runs in the
 * background here: queued core work advances when run_loop, pump or a wait drains it. The
 * backend's mutex guards the log, the state maps and the scripted failures.
 */
#include "desktop/testing/headless.h"

#include <thread>

#include "core/app_core.h"

namespace desktop::testing {

namespace {

// Holds no window state of its own. Setters go through op, and getters read the backend's entry
// for the label, so tests and the core see the same values.
class RecorderWindow : public WindowBackend {
 public:
  RecorderWindow(HeadlessBackend* backend, std::string label) : backend_(backend), label_(std::move(label)) {}

  // A scripted failure returns before anything is recorded or changed, so a failed call leaves no
  // trace in the log. The backend calls here take the mutex themselves, so op must not hold it.
  // The change runs before op returns, which is why callers may capture their arguments by
  // reference.
  Status op(std::string_view name, const Json& detail, const std::function<void(WindowState&)>& change) {
    if (Status s = backend_->check_failure(label_, name); !s.ok()) return s;
    backend_->record(label_, name, detail);
    change(backend_->mutable_window(label_));
    return {};
  }
  WindowState& st() const { return backend_->mutable_window(label_); }

  // shown_once is set here and hide leaves it alone, so a window that was shown and then hidden
  // still counts as realised for native_handle.
  Status show() override {
    return op("window.show", Json::object(), [](WindowState& s) {
      s.visible = true;
      s.shown_once = true;
      s.minimized = false;
    });
  }
  Status hide() override { return op("window.hide", Json::object(), [](WindowState& s) { s.visible = false; }); }
  Status minimize() override {
    return op("window.minimize", Json::object(), [](WindowState& s) { s.minimized = true; });
  }
  Status unminimize() override {
    return op("window.unminimize", Json::object(), [](WindowState& s) { s.minimized = false; });
  }
  Status maximize() override {
    return op("window.maximize", Json::object(), [](WindowState& s) { s.maximized = true; });
  }
  Status unmaximize() override {
    return op("window.unmaximize", Json::object(), [](WindowState& s) { s.maximized = false; });
  }
  // Focus is not exclusive: this sets the flag for one label and leaves the flags of other windows
  // as they were.
  Status set_focus() override {
    return op("window.set_focus", Json::object(), [](WindowState& s) { s.focused = true; });
  }
  // A missing startup id is logged as JSON null, so a test can tell it from an empty string.
  Status platform_activate(std::optional<std::string> startup_id) override {
    return op("window.platform_activate", Json{{"startupId", startup_id ? Json(*startup_id) : Json(nullptr)}},
              [](WindowState& s) {
                s.focused = true;
                s.minimized = false;
              });
  }
  Status start_dragging() override { return op("window.start_dragging", Json::object(), [](WindowState&) {}); }
  Status set_title(const std::string& shown) override {
    return op("window.set_title", Json{{"title", shown}}, [&](WindowState& s) { s.title = shown; });
  }
  Status set_title_bar_style(TitleBarStyle style) override {
    return op("window.set_title_bar_style", Json{{"style", style == TitleBarStyle::Overlay ? "overlay" : "visible"}},
              [&](WindowState& s) { s.title_bar_style = style; });
  }
  Status set_decorations(bool on) override {
    return op("window.set_decorations", Json{{"value", on}}, [&](WindowState& s) { s.decorations = on; });
  }
  Status set_always_on_top(bool on) override {
    return op("window.set_always_on_top", Json{{"value", on}}, [&](WindowState& s) { s.always_on_top = on; });
  }
  // The request is recorded before the shown_once test, so asking for the handle of a never-shown
  // window appears in the log although it fails. A scripted failure, by contrast, is not logged.
  // The handle points at this recorder, not at a toolkit window, and is valid no longer than the
  // recorder.
  Result<NativeHandle> native_handle() override {
    if (Status s = backend_->check_failure(label_, "window.native_handle"); !s.ok()) return desktop::fail(s.error());
    backend_->record(label_, "window.native_handle", Json::object());
    if (!st().shown_once) return desktop::fail("window is not realised");
    return NativeHandle{this};
  }
  bool is_visible() const override { return st().visible; }
  bool is_minimized() const override { return st().minimized; }
  bool is_maximized() const override { return st().maximized; }
  bool is_focused() const override { return st().focused; }
  bool is_decorated() const override { return st().decorations; }
  Size inner_size() const override { return st().size; }
  // Equal to the inner size even with decorations on, because no frame is simulated.
  Size outer_size() const override { return st().size; }
  Position inner_position() const override { return {}; }
  double scale_factor() const override { return 1.0; }
  bool prefers_dark() const override { return false; }
  void deliver(const Delivery& d) override { backend_->page(label_).receive(d); }
  void destroy() override {}

 private:
  HeadlessBackend* backend_;
  std::string label_;
};

// Ops and failures use the target "tray:" plus the id, while the state map uses the bare id. For
// id "main", script failures on "tray:main" but read the state with tray("main").
class RecorderTray : public TrayBackend {
 public:
  RecorderTray(HeadlessBackend* backend, std::string id) : backend_(backend), id_(std::move(id)) {}
  std::string_view name() const override { return "recorder"; }
  Status op(std::string_view name, const Json& detail, const std::function<void(TrayState&)>& change) {
    const std::string target = "tray:" + id_;
    if (Status s = backend_->check_failure(target, name); !s.ok()) return s;
    backend_->record(target, name, detail);
    change(backend_->mutable_tray(id_));
    return {};
  }
  Status set_menu(const Menu& menu) override {
    // Starting from an explicit array makes an empty menu log as [] rather than null. The log
    // carries three fields per item; the state keeps the menu's own items.
    Json items = Json::array();
    for (const auto& i : menu.items()) items.push_back(Json{{"id", i.id}, {"text", i.text}, {"enabled", i.enabled}});
    return op("tray.set_menu", Json{{"items", items}}, [&](TrayState& s) { s.menu = menu.items(); });
  }
  Status set_tooltip(const std::string& tooltip) override {
    return op("tray.set_tooltip", Json{{"tooltip", tooltip}}, [&](TrayState& s) { s.tooltip = tooltip; });
  }
  // Only the presence of an icon is kept, so replacing one image with another leaves the state
  // unchanged.
  Status set_icon(const std::optional<Rgba32Image>& icon) override {
    return op("tray.set_icon", Json{{"has_icon", icon.has_value()}},
              [&](TrayState& s) { s.has_icon = icon.has_value(); });
  }
  Status set_visible(bool visible) override {
    return op("tray.set_visible", Json{{"value", visible}}, [&](TrayState& s) { s.visible = visible; });
  }
  // Clears exists and leaves the tooltip, menu and other fields readable afterwards. It bypasses
  // op, so it is neither logged nor open to a scripted failure.
  void remove() override { backend_->mutable_tray(id_).exists = false; }

 private:
  HeadlessBackend* backend_;
  std::string id_;
};

}  // namespace

// --- PendingReply and PageSim -----------------------------------------------------------

bool PendingReply::wait(std::chrono::milliseconds limit) {
  // The wait itself pumps the core, so a reply can arrive on the calling thread. False means the
  // limit passed first. The slot is shared with the page, so its result outlives the page's
  // pending entry.
  return backend_->pump_until([this] { return slot_->ready; }, limit);
}

// Builds a well-formed call with a fresh id, the window's current key and the app's own page
// address. Use post_raw to vary any of these.
PendingReply PageSim::invoke(std::string cmd, Json args) {
  const std::uint64_t id = next_id_++;
  Json m = Json::object();
  m["v"] = 1;
  m["key"] = key();
  m["id"] = id;
  m["cmd"] = std::move(cmd);
  m["args"] = std::move(args);
  return post_raw(detail::to_json_text(m), "pelvar-app://localhost/index.html", id);
}

// Sends the text unchanged, even when it is not valid JSON. Without a given id, one is taken from
// the message if it is an unsigned number; a message with "id": -1 or no id registers no slot, so
// waiting on its reply runs to the limit. Reusing an id that is still pending replaces the earlier
// slot, which then never becomes ready.
PendingReply PageSim::post_raw(std::string_view text, std::string uri, std::optional<std::uint64_t> id) {
  auto slot = std::make_shared<PendingReply::Slot>();
  if (!id) {
    Json m = Json::parse(text, nullptr, false);
    if (m.is_object() && m.contains("id") && m["id"].is_number_unsigned()) id = m["id"].get<std::uint64_t>();
  }
  // Registered before the message is posted, because a reply delivered during page_message must
  // already find its slot.
  if (id) pending_[*id] = slot;
  auto& core = backend_->core();
  if (auto* w = core.find_window(label_)) core.page_message(*w, uri, text);
  return PendingReply(backend_, slot);
}

// The window must exist in the core, so start and window creation come first. The reference is to
// the core's own string.
const std::string& PageSim::key() const { return backend_->core().find_window(label_)->page->key; }

// Calls still pending are forgotten: a late reply is logged but completes nothing, and its
// PendingReply stays unready. next_id_ is not reset, so if the old page used ids up to 4, a late
// reply to 4 cannot complete the new page's first call, which gets 5. The delivery log survives
// the reload.
void PageSim::reload() {
  auto& core = backend_->core();
  if (auto* w = core.find_window(label_)) core.page_loaded(*w);
  pending_.clear();
  channels_.clear();
}

// The returned JSON marker is what a test puts in a call's arguments. Deliveries name the channel
// by text, so id 3 is sent as a number but filed under "3". The message list is shared, so the
// ChannelSim keeps what it received even after reload drops the entry.
ChannelSim PageSim::make_channel() {
  const std::uint32_t id = next_channel_++;
  auto messages = std::make_shared<std::vector<Json>>();
  channels_[std::to_string(id)] = messages;
  return ChannelSim{Json{{"__pelvarChannel", id}}, messages};
}

std::vector<std::pair<std::string, Json>> PageSim::events() const {
  std::vector<std::pair<std::string, Json>> out;
  for (const auto& d : deliveries_) {
    if (d["kind"] == "event") out.emplace_back(d["name"].get<std::string>(), d["payload"]);
  }
  return out;
}

std::vector<Json> PageSim::deliveries() const { return deliveries_; }

// Logs each delivery before looking for its receiver, so replies to unknown ids and messages for
// unknown channels still show in deliveries().
void PageSim::receive(const Delivery& d) {
  switch (d.kind) {
    case Delivery::Kind::Reply: {
      Json r = Json::parse(d.reply);
      deliveries_.push_back(Json{{"kind", "reply"}, {"reply", r}});
      auto it = pending_.find(r["id"].get<std::uint64_t>());
      if (it == pending_.end()) return;
      it->second->ready = true;
      it->second->ok = r["ok"].get<bool>();
      if (it->second->ok) it->second->value = r["value"];
      else it->second->error = r["error"].get<std::string>();
      // Erasing the entry makes a second reply with the same id a log entry only; it cannot
      // overwrite the first result.
      pending_.erase(it);
      return;
    }
    case Delivery::Kind::Event:
      deliveries_.push_back(Json{{"kind", "event"}, {"name", d.name}, {"payload", Json::parse(d.payload)}});
      return;
    case Delivery::Kind::ChannelMessage: {
      Json message = Json::parse(d.message);
      deliveries_.push_back(Json{{"kind", "channel"}, {"channel", d.channel}, {"message", message}});
      if (auto it = channels_.find(d.channel); it != channels_.end()) it->second->push_back(message);
      return;
    }
  }
}

// --- HeadlessBackend --------------------------------------------------------------------

HeadlessBackend::HeadlessBackend() = default;
HeadlessBackend::~HeadlessBackend() = default;

// Valid only after start has set the pointer. The simulated user and system actions below go
// through here, so they need a started backend too.
detail::AppCore& HeadlessBackend::core() { return *core_; }

// Returns copies in recorded order. The match is by name prefix, so "window.set_" gathers several
// setters and an empty prefix returns the whole log.
std::vector<Op> HeadlessBackend::ops(std::string_view prefix) const {
  std::lock_guard lock(mutex_);
  std::vector<Op> out;
  for (const auto& op : ops_) {
    if (op.name.starts_with(prefix)) out.push_back(op);
  }
  return out;
}

std::vector<Op> HeadlessBackend::emitted() const { return ops("emit"); }

// An unknown label gives a default state and, unlike mutable_window, adds no entry.
WindowState HeadlessBackend::window_state(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? WindowState{} : it->second;
}

TrayState HeadlessBackend::tray(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  return it == trays_.end() ? TrayState{} : it->second;
}

std::vector<Json> HeadlessBackend::dialog_requests() const {
  std::vector<Json> out;
  for (const auto& op : ops("dialog.")) out.push_back(op.detail);
  return out;
}

std::vector<Op> HeadlessBackend::opened() const { return ops("opener."); }
std::optional<int> HeadlessBackend::exit_status() const {
  std::lock_guard lock(mutex_);
  return exit_status_;
}
bool HeadlessBackend::restarted() const {
  std::lock_guard lock(mutex_);
  return restarted_;
}

// Failures are keyed by the exact target and op name, with no wildcards: a window's label, "tray:"
// plus an id, or "app". Scripting the same pair again replaces the earlier failure. With once set,
// the first matching check consumes it; otherwise it lasts until clear_failures.
void HeadlessBackend::fail(std::string target, std::string op, std::string error, bool once) {
  std::lock_guard lock(mutex_);
  failures_[{std::move(target), std::move(op)}] = Failure{std::move(error), once};
}

void HeadlessBackend::clear_failures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

Status HeadlessBackend::check_failure(std::string_view target, std::string_view op) {
  std::lock_guard lock(mutex_);
  auto it = failures_.find({std::string(target), std::string(op)});
  if (it == failures_.end()) return {};
  // Copied out before the erase, which would destroy the string.
  std::string error = it->second.error;
  if (it->second.once) failures_.erase(it);
  return desktop::fail(std::move(error));
}

// Creates a default entry on first use, which is how create_window brings a window's state into
// being.
WindowState& HeadlessBackend::mutable_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return windows_[std::string(label)];
}

TrayState& HeadlessBackend::mutable_tray(std::string_view id) {
  std::lock_guard lock(mutex_);
  return trays_[std::string(id)];
}

void HeadlessBackend::record(std::string_view target, std::string_view name, const Json& detail) {
  std::lock_guard lock(mutex_);
  // One counter numbers the ops of all targets, so the order between a window's op and a tray's
  // can be compared.
  ops_.push_back(Op{++seq_, std::string(target), std::string(name), detail});
}

// Also false when the core has no window with this label.
bool HeadlessBackend::close_request(std::string_view label) {
  auto* w = core().find_window(label);
  return w != nullptr && core().close_requested(*w);
}

void HeadlessBackend::drag_drop(std::string_view label, DragDropPhase phase, std::vector<std::string> paths,
                                std::optional<Position> position) {
  auto* w = core().find_window(label);
  if (w == nullptr) return;
  WindowEvent e;
  e.kind = WindowEvent::Kind::DragDrop;
  e.phase = phase;
  e.paths = std::move(paths);
  e.position = position;
  core().window_event(*w, e);
}

void HeadlessBackend::focus(std::string_view label, bool focused) {
  if (auto* w = core().find_window(label)) {
    // State changes before the core is told, so a handler that asks the window about its focus
    // sees the new value. resize keeps the same order.
    mutable_window(label).focused = focused;
    core().report_focus(*w, focused);
  }
}

void HeadlessBackend::resize(std::string_view label, Size size) {
  if (auto* w = core().find_window(label)) {
    mutable_window(label).size = size;
    core().report_resize(*w, size);
  }
}

bool HeadlessBackend::exit_request(std::optional<int> code) { return core().raise_exit_request(code); }
void HeadlessBackend::reopen() { core().raise_reopen(); }
void HeadlessBackend::signal_term() { core().terminate_by_signal(); }
void HeadlessBackend::second_launch(std::vector<std::string> args, std::string cwd) {
  core().second_launch(std::move(args), std::move(cwd), std::nullopt);
}
void HeadlessBackend::deep_link_event(Json payload) { (void)core().emit(kDeepLinkEvent, payload); }

// Before start the links are held here and handed over by start; afterwards they go straight to
// the core. answer_dialogs works the same way.
void HeadlessBackend::set_start_links(Result<std::vector<std::string>> links) {
  if (core_ != nullptr) core_->set_start_links(std::move(links));
  else start_links_ = std::move(links);
}

// Read by start, so it must be set before then.
void HeadlessBackend::set_executable_path(std::filesystem::path path) { executable_ = std::move(path); }

void HeadlessBackend::tray_icon_event(std::string_view id, TrayIconEvent event) {
  core().tray_icon_event_by_id(id, event);
}

void HeadlessBackend::tray_menu(std::string_view id, std::string item) { core().tray_menu_event_by_id(id, std::move(item)); }

void HeadlessBackend::answer_dialogs(std::vector<Json> answers) {
  if (core_ != nullptr) core_->set_dialog_answers(std::move(answers));
  else dialog_answers_ = std::move(answers);
}

// Pages are made on demand, whether or not a window has the label yet. A test and the window's
// deliver therefore reach the same PageSim, and anything delivered before the test first asks for
// the page is kept.
PageSim& HeadlessBackend::page(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = pages_.find(label);
  if (it == pages_.end()) it = pages_.emplace(std::string(label), std::make_unique<PageSim>(this, std::string(label))).first;
  return *it->second;
}

void HeadlessBackend::pump() {
  if (core_ == nullptr) return;
  // Repeats because work that runs may queue more; it stops when a pass reports nothing done.
  while (core_->drain() > 0) {
  }
}

// Pumps and tests the condition at least once, even with a limit of zero, and tests it before the
// deadline. The limit does not interrupt a pump in progress. The short sleep gives other threads
// time to post work.
bool HeadlessBackend::pump_until(std::function<bool()> done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    pump();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Status HeadlessBackend::start(detail::AppCore& core) {
  core_ = &core;
  // Shares ownership so the raw core_ pointer stays valid. The core must already be owned by a
  // shared_ptr, or shared_from_this throws.
  core_keep_ = core.shared_from_this();
  if (executable_) core.set_executable(*executable_);
  if (dialog_answers_) core.set_dialog_answers(std::move(*dialog_answers_));
  if (start_links_) core.set_start_links(std::move(*start_links_));
  // Checked last, so the core is stored and the scripted values are handed over even when the
  // start is scripted to fail.
  return check_failure("app", "start");
}

Result<std::unique_ptr<WindowBackend>> HeadlessBackend::create_window(detail::AppCore&, detail::WindowCore& window) {
  WindowState& s = mutable_window(window.config.label);
  s.title = window.config.title;
  s.size = window.config.size;
  s.decorations = window.config.decorations;
  s.title_bar_style = window.config.title_bar_style;
  record(window.config.label, "window.create", Json{{"page", window.config.page}});
  std::unique_ptr<WindowBackend> w = std::make_unique<RecorderWindow>(this, window.config.label);
  // Goes through show, so a visible window logs window.create and then window.show. The status is
  // dropped: a scripted window.show failure leaves the window hidden but still created.
  if (window.config.visible) (void)w->show();
  return w;
}

// Returns once the queue is empty instead of blocking, and gives -1 when no exit code has been
// recorded. The pump must come before the lock, since work it runs may reach end_process, which
// takes the same mutex.
int HeadlessBackend::run_loop(detail::AppCore&) {
  pump();
  std::lock_guard lock(mutex_);
  return exit_status_.value_or(-1);
}

Result<std::unique_ptr<TrayBackend>> HeadlessBackend::create_tray(detail::AppCore&, detail::TrayCore& tray) {
  const std::string target = "tray:" + tray.config.id;
  // Checked first, so a failed creation logs nothing and leaves exists unset.
  if (Status s = check_failure(target, "tray.create"); !s.ok()) return desktop::fail(s.error());
  Json items = Json::array();
  for (const auto& i : tray.config.menu.items()) items.push_back(Json{{"id", i.id}, {"text", i.text}, {"enabled", i.enabled}});
  record(target, "tray.create", Json{{"tooltip", tray.config.tooltip}, {"items", items}});
  TrayState& s = mutable_tray(tray.config.id);
  s.exists = true;
  s.tooltip = tray.config.tooltip;
  s.has_icon = tray.config.icon.has_value();
  s.menu = tray.config.menu.items();
  s.show_menu_on_left_click = tray.config.show_menu_on_left_click;
  return std::unique_ptr<TrayBackend>(std::make_unique<RecorderTray>(this, tray.config.id));
}

// Records nothing itself and ignores the address; it just lets a test fail one kind. Kind "url" is
// checked as "opener.url" on target "app".
Status HeadlessBackend::open(std::string_view kind, const std::string&) {
  return check_failure("app", std::string("opener.") + std::string(kind));
}

// Ignores the request and answers with an error; scripted answers are given to the core by
// answer_dialogs and are not consulted here. The callback is handed over through post instead of
// being called directly.
void HeadlessBackend::show_dialog(const DialogRequest&, std::function<void(DialogAnswer)> done) {
  DialogAnswer a;
  a.error = "scripted dialog mismatch";
  (void)core().post([done = std::move(done), a] { done(a); });
}

// Stores the code for exit_status and run_loop while the test process carries on. A later call
// overwrites an earlier code.
void HeadlessBackend::end_process(int code) {
  std::lock_guard lock(mutex_);
  exit_status_ = code;
}

void HeadlessBackend::restart_process(const std::filesystem::path&) {
  std::lock_guard lock(mutex_);
  restarted_ = true;
}

}  // namespace desktop::testing
