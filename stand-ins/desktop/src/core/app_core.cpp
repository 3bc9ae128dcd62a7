#include "core/app_core.h"

#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <regex>

#include "core/bridge_script.h"
#include "core/dialog_script.h"
#include "core/policy.h"
#include "core/single_instance.h"
#include "core/text.h"
#include "core/updater/bundle_install.h"

namespace desktop::detail {

namespace {

std::string random_key() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

// "invalid configuration: " + the first problem found.
std::optional<std::string> config_problem(const AppConfig& config) {
  std::set<std::string> labels;
  for (const auto& w : config.windows) {
    if (w.label.empty()) return "a window has no label";
    if (!labels.insert(w.label).second) return "window label \"" + w.label + "\" is used twice";
    if (w.page.empty() || w.page[0] == '/' || w.page.find("://") != std::string::npos ||
        std::regex_search(w.page, std::regex("^[A-Za-z][A-Za-z0-9+.-]*:"))) {
      return "the page of window \"" + w.label + "\" must be relative";
    }
    const auto positive = [](const Size& s) { return s.width > 0 && s.height > 0; };
    if (!positive(w.size) || (w.min_size && !positive(*w.min_size)) || (w.max_size && !positive(*w.max_size))) {
      return "the sizes of window \"" + w.label + "\" must be positive";
    }
  }
  if (config.default_window_icon) {
    const auto& icon = *config.default_window_icon;
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.pixels.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
      return "the window icon must hold width x height x 4 bytes";
    }
  }
  for (const auto& g : config.grants) {
    if (!policy::is_plugin_key(g.key)) return "invalid grant key " + g.key;
  }
  if (config.assets == nullptr || config.assets->find("/index.html") == nullptr) {
    return "the asset table has no /index.html";
  }
  static const std::regex placeholder("\\{\\{([^}]*)\\}\\}");
  for (const auto& endpoint : config.updater.endpoints) {
    for (auto it = std::sregex_iterator(endpoint.begin(), endpoint.end(), placeholder); it != std::sregex_iterator();
         ++it) {
      const std::string name = (*it)[1].str();
      if (name != "target" && name != "arch" && name != "current_version") {
        return "Invalid update endpoint: unknown placeholder {{" + name + "}}";
      }
    }
    if (!config.updater.dangerous_insecure_transport_protocol && !text::ascii_lower(endpoint).starts_with("https:")) {
      return "Update endpoint must use HTTPS: " + endpoint;
    }
  }
  return std::nullopt;
}

}  // namespace

WindowCore::WindowCore(AppCore* c, WindowConfig cfg)
    : core(c), config(std::move(cfg)), title(config.title), decorations(config.decorations),
      style(config.title_bar_style) {}

AppCore::AppCore(BuilderState state, const AppConfig& config, Backend& backend)
    : builder_(std::move(state)),
      config_(config),
      backend_(backend),
      package_{config.product_name, config.version, config.identifier},
      main_thread_(std::this_thread::get_id()),
      assets_(config.assets) {
#ifdef PELVAR_TEST_HOOKS
  for (const auto& a : builder_.args) automation_ |= a == "--automation";
  // Tests make their update-signing key pair when they run and hand the public half in
  // here; no build carries a test key.
  if (const char* key = std::getenv("PELVAR_UPDATER_PUBLIC_KEY"); key != nullptr && *key != '\0') {
    config_.updater.public_key = key;
  }
#endif
  for (auto& [path, sink] : builder_.sinks) assets_.add_sink(path, sink);
  // A key listed twice in the grants counts once.
  std::vector<GrantEntry> grants;
  for (auto& g : config_.grants) {
    auto same = std::find_if(grants.begin(), grants.end(), [&](const GrantEntry& e) { return e.key == g.key; });
    if (same == grants.end()) grants.push_back(g);
    else same->windows.insert(same->windows.end(), g.windows.begin(), g.windows.end());
  }
  config_.grants = std::move(grants);
}

AppCore::~AppCore() = default;

Status AppCore::build() {
  if (auto problem = config_problem(config_)) return fail("invalid configuration: " + *problem);
#ifdef PELVAR_TEST_HOOKS
  if (const char* script = std::getenv("PELVAR_DIALOG_SCRIPT"); script != nullptr && *script != '\0') {
    auto loaded = DialogScript::load(script);
    if (!loaded.ok()) return fail(loaded.error());
    dialog_script_ = std::move(loaded).value();
  }
#endif
  for (const auto& [type, state] : builder_.states) manage(type, state);
  if (Status s = backend_.start(*this); !s.ok()) return s;
  // A killed install may have left its staging folder beside the application, holding a
  // whole copy of the old or the new folder; nothing else would ever remove it. Removing a
  // copy takes as long as deleting the application, so it runs beside the start, not in it.
  if (builder_.updater) {
    runtime_.spawn_blocking([target = application_target(executable(), config_.product_name)] {
      recover_interrupted_installs(target);
    });
  }
  if (builder_.deep_link) register_deep_link_schemes(*this);
  for (const auto& cfg : config_.windows) {
    auto window = std::make_unique<WindowCore>(this, cfg);
    window->page = std::make_shared<PageState>();
    window->page->label = cfg.label;
    window->page->key = random_key();
    window->page->core = weak_from_this();
    auto created = backend_.create_window(*this, *window);
    if (!created.ok()) return fail(created.error());
    window->backend = std::move(created).value();
    windows_.push_back(std::move(window));
  }
  return {};
}

Status AppCore::start_single_instance() {
  if (!builder_.second_instance || backend_.simulated_single_instance()) return {};
  auto si = SingleInstance::acquire(config_.identifier);
  if (!si.ok()) return fail(si.error());
  single_instance_ = std::move(si).value();
  if (!single_instance_->primary()) {
    const int status = single_instance_->forward(builder_.args);
    std::fflush(nullptr);
    _exit(status);
  }
  return {};
}

void AppCore::start_listener() {
  if (!single_instance_) return;
  std::weak_ptr<AppCore> weak = weak_from_this();
  single_instance_->listen([weak](std::vector<std::string> args, std::string cwd, std::optional<std::string> sid) {
    auto core = weak.lock();
    if (!core) return;
    (void)core->post([core, args = std::move(args), cwd = std::move(cwd), sid = std::move(sid)]() mutable {
      core->second_launch(std::move(args), std::move(cwd), std::move(sid));
    });
  });
}

int AppCore::run(std::function<void(App&, RunEvent&)> run_hook) {
  run_hook_ = std::move(run_hook);
  std::weak_ptr<AppCore> weak = weak_from_this();
  (void)post([weak] {
    auto core = weak.lock();
    if (!core) return;
    App app = core->app();
    Status s = core->builder_.setup ? core->builder_.setup(app) : Status{};
    if (!s.ok()) {
      diagnostic("set-up failed: " + s.error());
      core->end(1, false);
      return;
    }
    core->setup_done_ = true;
    RunEvent ready;
    ready.kind = RunEvent::Kind::Ready;
    core->raise_run_event(ready);
    while (!core->held_.empty() && !core->ending()) {
      auto job = std::move(core->held_.front());
      core->held_.pop_front();
      job();
    }
  });
  return backend_.run_loop(*this);
}

// --- main queue -------------------------------------------------------------------------

Status AppCore::post(std::function<void()> job) {
  {
    std::lock_guard lock(queue_mutex_);
    if (ending_.load()) return fail("the event loop has stopped");
    queue_.push_back(std::move(job));
  }
  backend_.wake();
  return {};
}

Status AppCore::wait_on_main(std::function<void()> job) {
  struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto waiter = std::make_shared<Waiter>();
  Status posted = post([job = std::move(job), waiter] {
    job();
    std::lock_guard lock(waiter->mutex);
    waiter->done = true;
    waiter->cv.notify_all();
  });
  if (!posted.ok()) return posted;
  std::unique_lock lock(waiter->mutex);
  while (!waiter->done) {
    if (ending_.load()) return fail("the event loop has stopped");
    waiter->cv.wait_for(lock, std::chrono::milliseconds(20));
  }
  return {};
}

std::size_t AppCore::drain() {
  std::size_t count = 0;
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty()) break;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    ++count;
    try {
      job();
    } catch (const std::exception& e) {
      diagnostic(std::string("main-thread job failed: ") + e.what());
    }
    if (ending_.load()) break;
  }
  return count;
}

bool AppCore::has_queued_jobs() const {
  std::lock_guard lock(queue_mutex_);
  return !queue_.empty();
}

void AppCore::gate(std::function<void()> job) {
  if (ending_.load()) return;
  if (!setup_done_) {
    held_.push_back(std::move(job));
    return;
  }
  job();
}

// --- state registry ---------------------------------------------------------------------

bool AppCore::manage(std::type_index type, std::shared_ptr<void> state) {
  std::unique_lock lock(states_mutex_);
  return states_.emplace(type, std::move(state)).second;
}

void* AppCore::find_state(std::type_index type) const {
  std::shared_lock lock(states_mutex_);
  auto it = states_.find(type);
  return it == states_.end() ? nullptr : it->second.get();
}

// --- pages ------------------------------------------------------------------------------

std::string AppCore::bridge_script_for(const WindowCore& window) const {
  return bridge_user_script(window.config.label, window.page->key, config_.product_name, config_.version);
}

void AppCore::page_loaded(WindowCore& window) {
  auto& page = *window.page;
  std::lock_guard lock(page.mutex);
  page.generation.fetch_add(1);
  page.resources->clear();
  page.resources = std::make_shared<ResourceTable>();
  page.listeners.clear();
  page.dialog_open = false;
}

void AppCore::deliver(const std::shared_ptr<PageState>& page, std::uint64_t generation, Delivery delivery) {
  std::weak_ptr<AppCore> weak = weak_from_this();
  (void)post([weak, page, generation, delivery = std::move(delivery)] {
    auto core = weak.lock();
    if (!core || page->generation.load() != generation) return;  // the page has loaded anew
    if (WindowCore* w = core->find_window(page->label); w != nullptr && w->backend) w->backend->deliver(delivery);
  });
}

// A page (or a frame in it) can post without end: the drop notes are limited to one a second.
void AppCore::note_dropped(const std::string& text) {
  const auto now = std::chrono::steady_clock::now();
  if (last_drop_note_ && now - *last_drop_note_ < std::chrono::seconds(1)) {
    ++drops_not_noted_;
    return;
  }
  last_drop_note_ = now;
  std::string line = text;
  if (drops_not_noted_ > 0) line += " (and " + std::to_string(drops_not_noted_) + " more since the last note)";
  drops_not_noted_ = 0;
  diagnostic(line);
}

void AppCore::page_message(WindowCore& window, std::string_view uri, std::string_view text) {
  if (ending_.load()) return;
  if (!policy::is_app_origin_url(uri)) {
    note_dropped("dropped a bridge message from " + text::sanitize_utf8(uri.substr(0, 200)));
    return;
  }
  Json message = Json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    note_dropped("dropped a bridge message that is not a JSON object");
    return;
  }
  auto key = message.find("key");
  if (key == message.end() || !key->is_string() || key->get<std::string>() != window.page->key) {
    note_dropped("dropped a bridge message from " + std::string(kAppOrigin) + " without the bridge key");
    return;
  }
  auto id_it = message.find("id");
  constexpr std::uint64_t kMaxId = (std::uint64_t{1} << 53) - 1;
  if (id_it == message.end() || !id_it->is_number_unsigned() || id_it->get<std::uint64_t>() > kMaxId) {
    note_dropped("dropped a bridge message without a readable id");
    return;
  }
  auto call = std::make_shared<CallState>();
  call->id = id_it->get<std::uint64_t>();
  call->page = window.page;
  call->generation = window.page->generation.load();
  auto reject = [&](std::string error) {
    call->command = "(invalid)";
    call->reply(false, Json(std::move(error)));
  };
  if (text.size() > kBridgeMessageLimit) return reject("bridge message larger than 32 MiB");
  auto v = message.find("v");
  if (v == message.end() || !v->is_number_unsigned() || v->get<std::uint64_t>() != kBridgeProtocolVersion) {
    return reject("invalid bridge message: unsupported protocol version");
  }
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty() ||
      cmd->get_ref<const std::string&>().size() > 128) {
    return reject("invalid bridge message: `cmd` must be a string of 1 to 128 characters");
  }
  Json args = Json::object();
  if (auto a = message.find("args"); a != message.end() && !a->is_null()) {
    if (!a->is_object()) return reject("invalid bridge message: `args` must be an object");
    args = std::move(*a);
  }
  call->command = cmd->get<std::string>();
  WindowCore* target = &window;
  std::weak_ptr<AppCore> weak = weak_from_this();
  gate([weak, target, call, args = std::move(args)]() mutable {
    auto core = weak.lock();
    if (!core) return;
    if (call->page->generation.load() != call->generation) {
      call->replied = true;  // the page is gone; nobody waits for this call
      return;
    }
    Invocation invocation(call->command, std::move(args), call->page, call->generation, Responder(call),
                          std::make_shared<App>(core->app()));
    call.reset();
    core->route(*target, std::move(invocation));
  });
}

void AppCore::route(WindowCore& window, Invocation call) {
  const std::string cmd = call.command();
  if (cmd.starts_with("plugin:")) {
    const std::string& label = window.config.label;
    if (!policy::is_plugin_key(cmd) || !policy::granted(config_.grants, cmd, label)) {
      call.responder().reject(cmd + " is not allowed for window \"" + label + "\"");
      return;
    }
    const auto bar = cmd.find('|');
    dispatch_framework(window, std::move(call), std::string_view(cmd).substr(7, bar - 7),
                       std::string_view(cmd).substr(bar + 1));
    return;
  }
  Responder responder = call.responder();
  const bool taken = builder_.invoke_handler && builder_.invoke_handler(std::move(call));
  if (!taken) responder.reject("command " + cmd + " not found");
}

// --- events -----------------------------------------------------------------------------

Status AppCore::emit(std::string_view event, const Json& payload) {
  if (!policy::valid_event_name(event)) return fail("invalid event name: " + text::sanitize_utf8(event));
  if (ending_.load()) return fail("the event loop has stopped");
  backend_.record("*", "emit", Json{{"event", event}, {"payload", payload}});
  std::weak_ptr<AppCore> weak = weak_from_this();
  const std::string name(event);
  const std::string payload_text = to_json_text(payload);
  return post([weak, name, payload_text, payload] {
    auto core = weak.lock();
    if (!core) return;
    for (auto& w : core->windows_) {
      if (!w->page->listeners.contains(name) || !w->backend) continue;
      Delivery d;
      d.kind = Delivery::Kind::Event;
      d.name = name;
      d.payload = payload_text;
      w->backend->deliver(d);
    }
    std::vector<std::shared_ptr<std::function<void(const Json&)>>> targets;
    {
      std::lock_guard lock(core->listeners_mutex_);
      for (auto& [id, entry] : core->listeners_) {
        if (entry.first == name) targets.push_back(entry.second);
      }
    }
    for (auto& fn : targets) (*fn)(payload);
  });
}

Status AppCore::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  if (!policy::valid_event_name(event)) return fail("invalid event name: " + text::sanitize_utf8(event));
  WindowCore* window = find_window(label);
  if (window == nullptr) return fail("no window labelled \"" + text::sanitize_utf8(label) + "\"");
  if (ending_.load()) return fail("the event loop has stopped");
  backend_.record(label, "emit", Json{{"event", event}, {"payload", payload}});
  std::weak_ptr<AppCore> weak = weak_from_this();
  std::shared_ptr<PageState> page = window->page;
  const std::string name(event);
  const std::string payload_text = to_json_text(payload);
  return post([weak, page, name, payload_text] {
    auto core = weak.lock();
    if (!core || !page->listeners.contains(name)) return;
    WindowCore* w = core->find_window(page->label);
    if (w == nullptr || !w->backend) return;
    Delivery d;
    d.kind = Delivery::Kind::Event;
    d.name = name;
    d.payload = payload_text;
    w->backend->deliver(d);
  });
}

ListenerId AppCore::listen(std::string event, std::function<void(const Json&)> listener) {
  std::lock_guard lock(listeners_mutex_);
  const ListenerId id = next_listener_++;
  listeners_.emplace(id, std::make_pair(std::move(event),
                                        std::make_shared<std::function<void(const Json&)>>(std::move(listener))));
  return id;
}

void AppCore::unlisten(ListenerId id) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(id);
}

// --- windows ----------------------------------------------------------------------------

WindowCore* AppCore::find_window(std::string_view label) {
  for (auto& w : windows_) {
    if (w->config.label == label) return w.get();
  }
  return nullptr;
}

bool AppCore::close_requested(WindowCore& window) {
  if (ending_.load()) return false;
  if (!setup_done_) {
    WindowCore* w = &window;
    held_.push_back([this, w] { close_requested(*w); });
    return true;
  }
  WindowEvent event;
  event.kind = WindowEvent::Kind::CloseRequested;
  for (auto& hook : builder_.window_hooks) hook(window.handle, event);
  if (event.close_prevented()) return true;
  (void)window.handle.hide();
  return false;
}

void AppCore::window_event(WindowCore& window, const WindowEvent& event) {
  WindowCore* w = &window;
  gate([this, w, event] {
    for (auto& hook : builder_.window_hooks) hook(w->handle, event);
    // The page sees each phase after the hooks: the delivery is queued behind them.
    switch (event.kind) {
      case WindowEvent::Kind::DragDrop: {
        static constexpr const char* kNames[] = {"enter", "over", "leave", "drop"};
        Json position = nullptr;
        if (event.position) position = Json{{"x", event.position->x}, {"y", event.position->y}};
        (void)emit_to(w->config.label, "pelvar://drag-drop",
                      Json{{"type", kNames[static_cast<int>(event.phase)]}, {"paths", event.paths},
                           {"position", position}});
        break;
      }
      case WindowEvent::Kind::Resized:
        (void)emit_to(w->config.label, "pelvar://resize",
                      Json{{"width", event.size.width}, {"height", event.size.height}});
        break;
      case WindowEvent::Kind::Focused:
        (void)emit_to(w->config.label, "pelvar://focus", Json{{"focused", event.focused}});
        break;
      default:
        break;
    }
  });
}

// Raises the event only when the value differs from the last one raised.
template <class T>
void AppCore::report_change(WindowCore& window, std::optional<T>& last, const T& value, WindowEvent::Kind kind,
                            T WindowEvent::*field) {
  if (last == value) return;
  last = value;
  WindowEvent e;
  e.kind = kind;
  e.*field = value;
  window_event(window, e);
}

void AppCore::report_resize(WindowCore& window, Size size) {
  report_change(window, window.last_size, size, WindowEvent::Kind::Resized, &WindowEvent::size);
}

void AppCore::report_move(WindowCore& window, Position position) {
  report_change(window, window.last_position, position, WindowEvent::Kind::Moved, &WindowEvent::moved_to);
}

void AppCore::report_focus(WindowCore& window, bool focused) {
  report_change(window, window.last_focus, focused, WindowEvent::Kind::Focused, &WindowEvent::focused);
}

// --- run events and ending --------------------------------------------------------------

void AppCore::raise_run_event(RunEvent& event) {
  if (!run_hook_) return;
  App handle = app();
  run_hook_(handle, event);
}

void AppCore::request_exit(std::optional<int> code) {
  std::weak_ptr<AppCore> weak = weak_from_this();
  (void)post([weak, code] {
    if (auto core = weak.lock()) core->raise_exit_request(code);
  });
}

bool AppCore::raise_exit_request(std::optional<int> code) {
  if (ending_.load()) return false;
  RunEvent event;
  event.kind = RunEvent::Kind::ExitRequested;
  event.code = code;
  if (setup_done_) raise_run_event(event);
  if (event.exit_prevented()) return true;
  const int status = code.value_or(0);
  end(status == kRestartExitCode ? 0 : status, status == kRestartExitCode);
  return false;
}

void AppCore::raise_reopen() {
  gate([this] {
    RunEvent event;
    event.kind = RunEvent::Kind::Reopen;
    for (auto& w : windows_) event.has_visible_windows |= w->handle.is_visible();
    raise_run_event(event);
  });
}

void AppCore::terminate_by_signal() { end(0, false); }

void AppCore::end(int code, bool restart) {
  {
    std::lock_guard lock(queue_mutex_);
    if (ending_.exchange(true)) return;
    queue_.clear();
  }
  RunEvent exit_event;
  exit_event.kind = RunEvent::Kind::Exit;
  raise_run_event(exit_event);
  for (auto& tray : trays_) {
    if (tray->backend) tray->backend->remove();
  }
  for (auto& w : windows_) {
    if (w->backend) w->backend->destroy();
  }
  if (builder_.second_instance) backend_.record("app", "single_instance.release", Json::object());
  single_instance_.reset();
  std::fflush(nullptr);
  std::cout.flush();
  std::cerr.flush();
  if (restart) {
    backend_.record("app", "app.restart",
                    Json{{"path", builder_.executable.string()}, {"args", Json::array({builder_.executable.string()})}});
    backend_.restart_process(builder_.executable);
    return;
  }
  backend_.record("app", "app.exit", Json{{"code", code}});
  backend_.end_process(code);
}

// --- launches ---------------------------------------------------------------------------

void AppCore::second_launch(std::vector<std::string> args, std::string cwd, std::optional<std::string> startup_id) {
  if (startup_id && !startup_id->empty()) {
    std::lock_guard lock(startup_mutex_);
    startup_id_ = std::make_pair(*startup_id, std::chrono::steady_clock::now());
  }
  for (auto& a : args) a = text::sanitize_utf8(a);
  cwd = text::sanitize_utf8(cwd);
  if (args.size() <= 1 && builder_.single_instance_options.bare_launch_is_reopen) {
    raise_reopen();
    return;
  }
  gate([this, args = std::move(args), cwd = std::move(cwd)]() mutable {
    if (!builder_.second_instance) return;
    auto callback = *builder_.second_instance;
    std::weak_ptr<AppCore> weak = weak_from_this();
    runtime_.spawn([weak, callback, args = std::move(args), cwd = std::move(cwd)]() mutable {
      auto core = weak.lock();
      if (!core) return;
      App handle = core->app();
      callback(handle, std::move(args), std::move(cwd));
    });
  });
}

std::optional<std::string> AppCore::take_startup_id() {
  std::lock_guard lock(startup_mutex_);
  if (!startup_id_) return std::nullopt;
  auto [id, at] = *startup_id_;
  startup_id_.reset();
  if (std::chrono::steady_clock::now() - at > std::chrono::seconds(10)) return std::nullopt;
  return id;
}

// --- trays ------------------------------------------------------------------------------

Result<TrayIcon*> AppCore::create_tray(TrayConfig config) {
  if (!is_main_thread()) return fail("tray operations must run on the main thread");
  if (tray_by_id(config.id) != nullptr) return fail("tray id already in use: " + config.id);
  auto tray = std::make_unique<TrayCore>();
  tray->core = this;
  tray->config = std::move(config);
  auto created = backend_.create_tray(*this, *tray);
  if (!created.ok()) return fail(created.error());
  tray->backend = std::move(created).value();
  trays_.push_back(std::move(tray));
  return &trays_.back()->handle;
}

TrayIcon* AppCore::tray_by_id(std::string_view id) {
  for (auto& t : trays_) {
    if (t->config.id == id) return &t->handle;
  }
  return nullptr;
}

void AppCore::tray_icon_event(TrayCore& tray, TrayIconEvent event) {
  TrayCore* t = &tray;
  gate([this, t, event] {
    if (!t->config.on_icon_event) return;
    App handle = app();
    t->config.on_icon_event(handle, event);
  });
}

void AppCore::tray_menu_event(TrayCore& tray, std::string item) {
  TrayCore* t = &tray;
  gate([this, t, item = std::move(item)] {
    if (!t->config.on_menu_event) return;
    App handle = app();
    t->config.on_menu_event(handle, item);
  });
}

// --- services ---------------------------------------------------------------------------

std::string AppCore::plugin_missing(std::string_view name) const {
  return "the " + std::string(name) + " plug-in is not registered";
}

Status AppCore::opener_call(std::string_view kind, const std::string& target) {
  if (!builder_.opener) return fail(plugin_missing("opener"));
  if (!is_main_thread()) {
    std::optional<Status> out;
    const std::string k(kind);
    Status waited = wait_on_main([&] { out = opener_call(k, target); });
    if (!waited.ok()) return waited;
    return *out;
  }
  backend_.record("app", std::string("opener.") + std::string(kind), Json{{"target", target}});
#ifdef PELVAR_TEST_HOOKS
  if (const char* failure = std::getenv("PELVAR_OPENER_FAIL"); failure != nullptr && *failure != '\0') {
    return fail(failure);
  }
  if (const char* log = std::getenv("PELVAR_OPENER_LOG"); log != nullptr && *log != '\0') {
    if (FILE* f = std::fopen(log, "ae")) {
      const std::string line = to_json_text(Json{{"kind", kind}, {"target", target}}) + "\n";
      std::fwrite(line.data(), 1, line.size(), f);
      std::fclose(f);
      return {};
    }
    return fail("cannot write the opener log");
  }
#endif
  return backend_.open(kind, target);
}

void AppCore::set_dialog_answers(std::vector<Json> answers) {
  dialog_script_ = std::make_unique<DialogScript>(std::move(answers), std::nullopt);
}

void AppCore::dialog(DialogRequest request, std::function<void(DialogAnswer)> done) {
  static constexpr const char* kOps[] = {"dialog.open", "dialog.save", "dialog.message"};
  const Json logged = DialogScript::describe(request);
  backend_.record("app", kOps[static_cast<int>(request.kind)], logged);
  if (dialog_script_) {
    DialogAnswer answer = dialog_script_->answer(request);
    std::weak_ptr<AppCore> weak = weak_from_this();
    (void)post([done = std::move(done), answer = std::move(answer)] { done(answer); });
    return;
  }
  backend_.show_dialog(request, std::move(done));
}

Result<std::vector<std::string>> AppCore::start_links() {
  std::lock_guard lock(links_mutex_);
  return start_links_;
}

void AppCore::set_start_links(Result<std::vector<std::string>> links) {
  std::lock_guard lock(links_mutex_);
  start_links_ = std::move(links);
}

}  // namespace desktop::detail
