// The backend-independent application: state registry, main queue, page bridge, events,
// windows, trays, services and the ending sequence.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "desktop/app.h"
#include "desktop/backend.h"

namespace desktop::detail {

class AppCore;
class WindowCore;
class SingleInstance;
class DialogScript;

// One webview's page: shared with responders and channels, so late replies find it.
struct PageState {
  std::string label;
  std::string key;  // the bridge key, fixed for the webview's life
  std::weak_ptr<AppCore> core;
  std::atomic<std::uint64_t> generation{1};
  mutable std::mutex mutex;
  std::shared_ptr<ResourceTable> resources = std::make_shared<ResourceTable>();
  // Main thread only.
  std::map<std::string, std::set<std::uint32_t>, std::less<>> listeners;
  bool dialog_open = false;
};

struct CallState {
  std::string command;
  std::uint64_t id = 0;
  std::shared_ptr<PageState> page;
  std::uint64_t generation = 0;
  std::atomic<bool> replied{false};
  ~CallState();
  void reply(bool ok, Json value_or_error);
};

// The data of the builder, kept until build().
struct BuilderState {
  std::vector<std::string> args;
  std::filesystem::path executable;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states;
  std::optional<SecondInstanceCallback> second_instance;
  SingleInstanceOptions single_instance_options;
  bool opener = false, deep_link = false, dialog = false, updater = false;
  std::vector<std::string> plugin_order;
  std::function<Status(App&)> setup;
  std::function<bool(Invocation)> invoke_handler;
  std::vector<std::function<void(Window&, const WindowEvent&)>> window_hooks;
  std::vector<std::pair<std::string, std::function<void(std::string_view)>>> sinks;
};

class WindowCore {
 public:
  WindowCore(AppCore* core, WindowConfig config);
  AppCore* core;
  WindowConfig config;
  std::unique_ptr<WindowBackend> backend;
  Window handle{this};
  std::shared_ptr<PageState> page;
  std::string title;
  bool always_on_top = false;
  bool decorations = true;
  TitleBarStyle style;
  bool shown_once = false;
  // Last values raised as events, so an event is raised only on a change.
  std::optional<Size> last_size;
  std::optional<Position> last_position;
  std::optional<bool> last_focus;
};

class TrayCore {
 public:
  AppCore* core = nullptr;
  TrayConfig config;
  std::unique_ptr<TrayBackend> backend;
  TrayIcon handle{this};
};

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(BuilderState state, const AppConfig& config, Backend& backend);
  ~AppCore();

  // --- assembly ---
  Status start_single_instance();  // step 1: a secondary process forwards and ends here
  Status build();                  // steps 2 to 5 of the assembly order
  void start_listener();           // step 6
  int run(std::function<void(App&, RunEvent&)> run_hook);
  App app() { return App(shared_from_this()); }

  // --- threads and the main queue ---
  bool is_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  Status post(std::function<void()> job);
  Status wait_on_main(std::function<void()> job);
  // Runs queued jobs; called by the backend on the main thread. Returns the count run.
  std::size_t drain();
  bool has_queued_jobs() const;
  bool ending() const { return ending_.load(); }
  // Holds the job until set-up has succeeded, then runs it (in arrival order).
  void gate(std::function<void()> job);

  // --- pages ---
  std::string bridge_script_for(const WindowCore& window) const;
  void page_message(WindowCore& window, std::string_view uri, std::string_view text);
  void page_loaded(WindowCore& window);
  void deliver(const std::shared_ptr<PageState>& page, std::uint64_t generation, Delivery delivery);
  void route(WindowCore& window, Invocation call);

  // --- events ---
  Status emit(std::string_view event, const Json& payload);
  Status emit_to(std::string_view label, std::string_view event, const Json& payload);
  ListenerId listen(std::string event, std::function<void(const Json&)> listener);
  void unlisten(ListenerId id);

  // --- windows ---
  WindowCore* find_window(std::string_view label);
  const std::vector<std::unique_ptr<WindowCore>>& windows() const { return windows_; }
  // From the backend (and the page's close), main thread; true when a hook prevented it.
  bool close_requested(WindowCore& window);
  void window_event(WindowCore& window, const WindowEvent& event);
  void report_resize(WindowCore& window, Size size);
  void report_move(WindowCore& window, Position position);
  void report_focus(WindowCore& window, bool focused);

  // --- run events and ending ---
  void request_exit(std::optional<int> code);  // posts an ExitRequested
  bool raise_exit_request(std::optional<int> code);  // main thread; true if prevented
  void raise_reopen();
  void terminate_by_signal();  // ending with status 0 without asking the hooks
  void end(int code, bool restart);

  // --- launches ---
  void second_launch(std::vector<std::string> args, std::string cwd, std::optional<std::string> startup_id);
  std::optional<std::string> take_startup_id();

  // --- trays ---
  Result<TrayIcon*> create_tray(TrayConfig config);
  TrayIcon* tray_by_id(std::string_view id);
  void tray_icon_event(TrayCore& tray, TrayIconEvent event);
  void tray_menu_event(TrayCore& tray, std::string item);
  void tray_icon_event_by_id(std::string_view id, TrayIconEvent event) {
    for (auto& t : trays_) {
      if (t->config.id == id) tray_icon_event(*t, event);
    }
  }
  void tray_menu_event_by_id(std::string_view id, std::string item) {
    for (auto& t : trays_) {
      if (t->config.id == id) tray_menu_event(*t, item);
    }
  }

  // --- services ---
  Status opener_call(std::string_view kind, const std::string& target);
  void dialog(DialogRequest request, std::function<void(DialogAnswer)> done);
  void set_dialog_answers(std::vector<Json> answers);
  Result<std::vector<std::string>> start_links();
  void set_start_links(Result<std::vector<std::string>> links);
  std::string plugin_missing(std::string_view name) const;

  // --- state registry ---
  bool manage(std::type_index type, std::shared_ptr<void> state);
  void* find_state(std::type_index type) const;

  Backend& backend() { return backend_; }
  const AppConfig& config() const { return config_; }
  const AssetServer& assets() const { return assets_; }
  Runtime& runtime() { return runtime_; }
  const std::vector<std::string>& args() const { return builder_.args; }
  const std::filesystem::path& executable() const { return builder_.executable; }
  void set_executable(std::filesystem::path path) { builder_.executable = std::move(path); }
  const PackageInfo& package() const { return package_; }
  const BuilderState& builder() const { return builder_; }
  bool automation() const { return automation_; }
  Opener& opener() { return opener_; }
  DeepLink& deep_link() { return deep_link_; }
  Dialogs& dialogs() { return dialogs_; }

 private:
  template <class T>
  void report_change(WindowCore& window, std::optional<T>& last, const T& value, WindowEvent::Kind kind,
                     T WindowEvent::*field);
  void dispatch_framework(WindowCore& window, Invocation call, std::string_view family, std::string_view command);
  void raise_run_event(RunEvent& event);
  void note_dropped(const std::string& text);
  std::optional<std::chrono::steady_clock::time_point> last_drop_note_;
  std::size_t drops_not_noted_ = 0;

  BuilderState builder_;
  AppConfig config_;
  Backend& backend_;
  PackageInfo package_;
  std::thread::id main_thread_;
  bool automation_ = false;
  AssetServer assets_;
  Runtime runtime_;
  Opener opener_{this};
  DeepLink deep_link_{this};
  Dialogs dialogs_{this};

  mutable std::shared_mutex states_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;

  std::vector<std::unique_ptr<WindowCore>> windows_;
  std::vector<std::unique_ptr<TrayCore>> trays_;

  mutable std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::function<void()>> queue_;
  std::atomic<bool> ending_{false};
  bool setup_done_ = false;
  std::deque<std::function<void()>> held_;
  std::function<void(App&, RunEvent&)> run_hook_;

  std::mutex listeners_mutex_;
  ListenerId next_listener_ = 1;
  std::map<ListenerId, std::pair<std::string, std::shared_ptr<std::function<void(const Json&)>>>> listeners_;

  std::mutex startup_mutex_;
  std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> startup_id_;

  std::unique_ptr<SingleInstance> single_instance_;
  std::unique_ptr<DialogScript> dialog_script_;
  std::mutex links_mutex_;
  Result<std::vector<std::string>> start_links_{std::vector<std::string>{}};
};

// Writes the desktop entry of the link schemes and makes it their default handler.
void register_deep_link_schemes(AppCore& core);

// Writes one diagnostic line "[desktop] <text>" to standard error.
void diagnostic(std::string_view text);

// JSON text with invalid UTF-8 replaced, so serialisation never throws.
std::string to_json_text(const Json& value);

}  // namespace desktop::detail
