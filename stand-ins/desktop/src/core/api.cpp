// The public handles (App, Builder, Window, TrayIcon, services) over the core.
#include <cxxabi.h>

#include <cstdlib>
#include <iostream>

#include "core/app_core.h"
#include "core/text.h"
#include "macos/process.h"

namespace desktop {

using detail::AppCore;

// --- WindowEvent ------------------------------------------------------------------------

void WindowEvent::prevent_close() const { *prevented_ = true; }

// --- App --------------------------------------------------------------------------------

bool App::manage_any(std::type_index type, std::shared_ptr<void> state) { return core_->manage(type, std::move(state)); }
void* App::find_state(std::type_index type) const { return core_->find_state(type); }

void App::missing_state(const char* type_name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(type_name, nullptr, nullptr, &status);
  detail::diagnostic(std::string("state not managed: ") + (status == 0 && readable ? readable : type_name));
  std::free(readable);
  std::abort();
}

Status App::wait_on_main(std::function<void()> job) { return core_->wait_on_main(std::move(job)); }

Window* App::window(std::string_view label) {
  if (!core_->is_main_thread()) return nullptr;
  auto* w = core_->find_window(label);
  return w == nullptr ? nullptr : &w->handle;
}

std::vector<std::string> App::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& w : core_->windows()) labels.push_back(w->config.label);
  return labels;
}

Status App::emit(std::string_view event, const Json& payload) { return core_->emit(event, payload); }
Status App::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  return core_->emit_to(label, event, payload);
}
ListenerId App::listen(std::string event, std::function<void(const Json&)> listener) {
  return core_->listen(std::move(event), std::move(listener));
}
void App::unlisten(ListenerId id) { core_->unlisten(id); }
Status App::post(std::function<void()> job) { return core_->post(std::move(job)); }
Runtime& App::runtime() { return core_->runtime(); }
void App::exit(int code) { core_->request_exit(code); }
void App::restart() { core_->request_exit(kRestartExitCode); }
bool App::is_main_thread() const { return core_->is_main_thread(); }
const std::vector<std::string>& App::args() const { return core_->args(); }
const std::filesystem::path& App::executable_path() const { return core_->executable(); }

Result<std::filesystem::path> App::resource_dir() const {
  const auto& exe = core_->executable();
  const auto macos = exe.parent_path();
  const auto contents = macos.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents") {
    return fail("cannot resolve the resource folder: the executable is not inside Contents/MacOS");
  }
  return contents / "Resources";
}

const PackageInfo& App::package_info() const { return core_->package(); }
const std::optional<Rgba32Image>& App::default_window_icon() const { return core_->config().default_window_icon; }
Opener& App::opener() { return core_->opener(); }
DeepLink& App::deep_link() { return core_->deep_link(); }
Dialogs& App::dialogs() { return core_->dialogs(); }
UpdaterBuilder App::updater_builder() { return UpdaterBuilder(core_.get()); }

Result<Menu> App::make_menu(std::vector<MenuItemSpec> items) {
  std::set<std::string> ids;
  for (const auto& item : items) {
    if (item.id.empty() || !ids.insert(item.id).second) return fail("menu item id must be unique: " + item.id);
  }
  return Menu(std::move(items));
}

Result<TrayIcon*> App::create_tray(TrayConfig config) { return core_->create_tray(std::move(config)); }
TrayIcon* App::tray_by_id(std::string_view id) {
  if (!core_->is_main_thread()) return nullptr;
  return core_->tray_by_id(id);
}

// --- RunningApp and Builder -------------------------------------------------------------

RunningApp::RunningApp(std::shared_ptr<AppCore> core) : app_(std::move(core)) {}
int RunningApp::run(std::function<void(App&, RunEvent&)> run_hook) { return app_.core().run(std::move(run_hook)); }

Builder::Builder(int argc, char** argv) : state_(std::make_unique<detail::BuilderState>()) {
  for (int i = 0; i < argc; ++i) state_->args.push_back(text::sanitize_utf8(argv[i] ? argv[i] : ""));
  // Recorded before anything can replace the file: a restart executes this path.
  auto exe = macos::current_executable_path();
  if (exe.ok()) state_->executable = exe.value();
  else if (!state_->args.empty()) state_->executable = std::filesystem::absolute(state_->args[0]);
}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::manage_any(std::type_index type, std::shared_ptr<void> state) {
  for (const auto& [t, s] : state_->states) {
    if (t == type) return *this;  // the first registration wins
  }
  state_->states.emplace_back(type, std::move(state));
  return *this;
}

Builder& Builder::single_instance(SecondInstanceCallback callback, SingleInstanceOptions options) {
  state_->second_instance = std::move(callback);
  state_->single_instance_options = options;
  state_->plugin_order.push_back("single-instance");
  return *this;
}
Builder& Builder::opener() {
  state_->opener = true;
  state_->plugin_order.push_back("opener");
  return *this;
}
Builder& Builder::deep_link() {
  state_->deep_link = true;
  state_->plugin_order.push_back("deep-link");
  return *this;
}
Builder& Builder::dialog() {
  state_->dialog = true;
  state_->plugin_order.push_back("dialog");
  return *this;
}
Builder& Builder::updater() {
  state_->updater = true;
  state_->plugin_order.push_back("updater");
  return *this;
}
Builder& Builder::setup(std::function<Status(App&)> hook) {
  state_->setup = std::move(hook);
  return *this;
}
Builder& Builder::invoke_handler(std::function<bool(Invocation)> handler) {
  state_->invoke_handler = std::move(handler);
  return *this;
}
Builder& Builder::on_window_event(std::function<void(Window&, const WindowEvent&)> hook) {
  state_->window_hooks.push_back(std::move(hook));
  return *this;
}
Builder& Builder::asset_sink(std::string path, std::function<void(std::string_view)> sink) {
  state_->sinks.emplace_back(std::move(path), std::move(sink));
  return *this;
}

Result<RunningApp> Builder::build(const AppConfig& config, Backend& backend) {
  auto core = std::make_shared<AppCore>(std::move(*state_), config, backend);
  state_ = std::make_unique<detail::BuilderState>();
  Status s = core->start_single_instance();
  if (s.ok()) s = core->build();
  if (!s.ok()) {
    detail::diagnostic("cannot start: " + s.error());
    return fail(s.error());
  }
  core->start_listener();
  return RunningApp(core);
}

// --- Window -----------------------------------------------------------------------------

namespace {
constexpr const char* kWrongThread = "window operations must run on the main thread";
}

#define DESKTOP_WINDOW_OP(name, call)                                   \
  Status Window::name() {                                               \
    if (!core_->core->is_main_thread()) return fail(kWrongThread);      \
    return core_->backend->call();                                      \
  }
DESKTOP_WINDOW_OP(unminimize, unminimize)
DESKTOP_WINDOW_OP(minimize, minimize)
DESKTOP_WINDOW_OP(hide, hide)
DESKTOP_WINDOW_OP(set_focus, set_focus)
DESKTOP_WINDOW_OP(start_dragging, start_dragging)
#undef DESKTOP_WINDOW_OP

const std::string& Window::label() const { return core_->config.label; }

Status Window::show() {
  if (!core_->core->is_main_thread()) return fail(kWrongThread);
  Status s = core_->backend->show();
  if (s.ok()) core_->shown_once = true;
  return s;
}

Status Window::maximize() {
  if (!core_->core->is_main_thread()) return fail(kWrongThread);
  if (!core_->config.maximizable || !core_->config.resizable) return {};
  return core_->backend->maximize();
}

Status Window::unmaximize() {
  if (!core_->core->is_main_thread()) return fail(kWrongThread);
  if (!core_->config.maximizable || !core_->config.resizable) return {};
  return core_->backend->unmaximize();
}

Status Window::toggle_maximize() {
  if (!core_->core->is_main_thread()) return fail(kWrongThread);
  return core_->backend->is_maximized() ? unmaximize() : maximize();
}

Status Window::platform_activate() {
  if (!core_->core->is_main_thread()) return fail(kWrongThread);
  return core_->backend->platform_activate(core_->core->take_startup_id());
}

Status Window::close() {
  if (!core_->core->is_main_thread()) return fail(kWrongThread);
  core_->core->close_requested(*core_);
  return {};
}

Status Window::set_title(std::string title) {
  if (!core_->core->is_main_thread()) return fail(kWrongThread);
  title = text::sanitize_utf8(title);
  // Task switchers never list a blank entry: an empty hidden title shows the product name.
  const std::string shown =
      title.empty() && core_->config.hidden_title ? core_->core->config().product_name : title;
  Status s = core_->backend->set_title(shown);
  if (s.ok()) core_->title = std::move(title);
  return s;
}

Status Window::set_title_bar_style(TitleBarStyle style) {
  if (!core_->core->is_main_thread()) return fail(kWrongThread);
  if (style == core_->style) return {};
  if (core_->shown_once) return fail("title-bar style cannot change after the window was shown");
  Status s = core_->backend->set_title_bar_style(style);
  if (s.ok()) core_->style = style;
  return s;
}

Status Window::set_decorations(bool on) {
  if (!core_->core->is_main_thread()) return fail(kWrongThread);
  Status s = core_->backend->set_decorations(on);
  if (s.ok()) core_->decorations = on;
  return s;
}

Status Window::set_always_on_top(bool on) {
  if (!core_->core->is_main_thread()) return fail(kWrongThread);
  Status s = core_->backend->set_always_on_top(on);
  if (s.ok()) core_->always_on_top = on;
  return s;
}

Result<NativeHandle> Window::native_handle() {
  if (!core_->core->is_main_thread()) return fail(kWrongThread);
  return core_->backend->native_handle();
}

bool Window::is_visible() const { return core_->backend->is_visible(); }
bool Window::is_minimized() const { return core_->backend->is_minimized(); }
bool Window::is_maximized() const { return core_->backend->is_maximized(); }
bool Window::is_focused() const { return core_->backend->is_focused(); }
bool Window::is_always_on_top() const { return core_->always_on_top; }
bool Window::is_resizable() const { return core_->config.resizable; }
bool Window::is_maximizable() const { return core_->config.maximizable && core_->config.resizable; }
std::string Window::title() const { return core_->title; }
Size Window::inner_size() const { return core_->backend->inner_size(); }
Size Window::outer_size() const { return core_->backend->outer_size(); }
Position Window::inner_position() const { return core_->backend->inner_position(); }
double Window::scale_factor() const { return core_->backend->scale_factor(); }

// --- TrayIcon ---------------------------------------------------------------------------

namespace {
constexpr const char* kTrayThread = "tray operations must run on the main thread";
}

const std::string& TrayIcon::id() const { return core_->config.id; }
std::string_view TrayIcon::backend() const { return core_->backend->name(); }

Status TrayIcon::set_menu(Menu menu) {
  if (!core_->core->is_main_thread()) return fail(kTrayThread);
  Status s = core_->backend->set_menu(menu);
  if (s.ok()) core_->config.menu = std::move(menu);
  return s;
}
Status TrayIcon::set_tooltip(std::string tooltip) {
  if (!core_->core->is_main_thread()) return fail(kTrayThread);
  Status s = core_->backend->set_tooltip(tooltip);
  if (s.ok()) core_->config.tooltip = std::move(tooltip);
  return s;
}
Status TrayIcon::set_icon(std::optional<Rgba32Image> icon) {
  if (!core_->core->is_main_thread()) return fail(kTrayThread);
  if (icon && icon->pixels.size() != static_cast<std::size_t>(icon->width) * static_cast<std::size_t>(icon->height) * 4) {
    return fail("the tray icon must hold width x height x 4 bytes");
  }
  Status s = core_->backend->set_icon(icon);
  if (s.ok()) core_->config.icon = std::move(icon);
  return s;
}
Status TrayIcon::set_visible(bool visible) {
  if (!core_->core->is_main_thread()) return fail(kTrayThread);
  return core_->backend->set_visible(visible);
}

// --- services ---------------------------------------------------------------------------

Status Opener::open_url(std::string_view url) { return core_->opener_call("open_url", std::string(url)); }
Status Opener::open_path(const std::filesystem::path& path) { return core_->opener_call("open_path", path.string()); }
Status Opener::open_folder(const std::filesystem::path& folder) {
  return core_->opener_call("open_folder", folder.string());
}
Status Opener::reveal_item_in_dir(const std::filesystem::path& path) {
  return core_->opener_call("reveal", path.string());
}

Result<std::vector<std::string>> DeepLink::current() {
  if (!core_->builder().deep_link) return fail(core_->plugin_missing("deep-link"));
  return core_->start_links();
}

}  // namespace desktop

namespace desktop {

Backend::~Backend() = default;
WindowBackend::~WindowBackend() = default;
TrayBackend::~TrayBackend() = default;

}  // namespace desktop
