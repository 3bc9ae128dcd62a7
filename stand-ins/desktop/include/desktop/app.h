// The application: builder, handle and run loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "desktop/config.h"
#include "desktop/constants.h"
#include "desktop/invocation.h"
#include "desktop/result.h"
#include "desktop/run_event.h"
#include "desktop/runtime.h"
#include "desktop/services.h"
#include "desktop/tray.h"
#include "desktop/window.h"

namespace desktop {

// Declares how an application is assembled and driven. A Builder gathers state, services and
// hooks; build combines them with a configuration and a backend into a RunningApp, whose run
// starts the application and passes run events to a hook. App is the handle that callbacks
// receive, and its copies share one AppCore. The templates here only erase or restore types and
// hand the work to non-template members, which keeps the core's definition out of this header.
class Backend;
class App;
namespace detail {
class AppCore;
struct BuilderState;
}  // namespace detail

using ListenerId = std::uint64_t;
using SecondInstanceCallback = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;

// A cheap, copyable handle usable from any thread.
class App {
 public:
  explicit App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

  // State is keyed by the static type T: a shared_ptr<Base> is found again only by asking for
  // Base, not for the derived class. The erased pointer still destroys the object correctly,
  // because a shared_ptr keeps its original deleter.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    return manage_any(typeid(T), std::static_pointer_cast<void>(std::move(state)));
  }
  // For state that must exist: missing_state does not return, so the dereference below never sees
  // null. Use try_state where absence is a normal case.
  template <class T>
  T& state() const {
    void* p = find_state(typeid(T));
    if (p == nullptr) missing_state(typeid(T).name());
    return *static_cast<T*>(p);
  }
  template <class T>
  T* try_state() const {
    // The cast back from void is valid because manage stored the pointer under the same typeid(T).
    return static_cast<T*>(find_state(typeid(T)));
  }

  // Can be null, so check the result before use.
  Window* window(std::string_view label);
  std::vector<std::string> window_labels() const;
  Status emit(std::string_view event, const Json& payload);
  Status emit_to(std::string_view label, std::string_view event, const Json& payload);
  ListenerId listen(std::string event, std::function<void(const Json&)> listener);
  void unlisten(ListenerId id);
  Status post(std::function<void()> job);

  // Runs f on the main thread and brings its result back to the caller. A caller already on that
  // thread runs f directly, since waiting there for a queued job would block the very thread that
  // has to run it.
  template <class F>
  auto run_on_main_and_wait(F f) -> Result<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    if (is_main_thread()) {
      if constexpr (std::is_void_v<R>) {
        f();
        return Result<R>();
      } else {
        return Result<R>(f());
      }
    }
    if constexpr (std::is_void_v<R>) {
      // The job captures f by reference from this stack frame, so wait_on_main must not return
      // while the job could still run.
      Status s = wait_on_main([&] { f(); });
      if (!s.ok()) return fail(s.error());
      return Result<R>();
    } else {
      // The optional lets R lack a default constructor. It is read only after an ok status, which
      // must therefore mean that the job ran and filled it.
      std::optional<R> out;
      Status s = wait_on_main([&] { out.emplace(f()); });
      if (!s.ok()) return fail(s.error());
      return Result<R>(std::move(*out));
    }
  }

  Runtime& runtime();
  void exit(int code);  // raises RunEvent::ExitRequested{code}
  // The code equals kRestartExitCode, which lets a run hook tell a restart from an ordinary exit.
  void restart();       // raises RunEvent::ExitRequested{2147483647}, then re-executes
  bool is_main_thread() const;
  const std::vector<std::string>& args() const;  // program path first
  const std::filesystem::path& executable_path() const;
  Result<std::filesystem::path> resource_dir() const;
  const PackageInfo& package_info() const;
  const std::optional<Rgba32Image>& default_window_icon() const;
  Opener& opener();
  DeepLink& deep_link();
  Dialogs& dialogs();
  UpdaterBuilder updater_builder();
  Result<Menu> make_menu(std::vector<MenuItemSpec> items);
  Result<TrayIcon*> create_tray(TrayConfig config);
  TrayIcon* tray_by_id(std::string_view id);

  // The reference does not share ownership, so it must not outlive the last App copy.
  detail::AppCore& core() const { return *core_; }

 private:
  bool manage_any(std::type_index type, std::shared_ptr<void> state);
  void* find_state(std::type_index type) const;
  [[noreturn]] static void missing_state(const char* type_name);
  Status wait_on_main(std::function<void()> job);
  std::shared_ptr<detail::AppCore> core_;
};

class RunningApp {
 public:
  explicit RunningApp(std::shared_ptr<detail::AppCore> core);
  // Refers to the member; copy the App to keep a handle beyond this object.
  App& handle() { return app_; }
  // GTK: never returns (the process ends). Recorder: runs set-up and returns the exit
  // status when the application has already ended, or -1 while it still runs.
  int run(std::function<void(App&, RunEvent&)> run_hook);

 private:
  App app_;
};

// The setters return the builder so that calls can be chained. The destructor and move constructor
// are only declared here because BuilderState is incomplete in this header, and unique_ptr needs
// the full type to delete it.
class Builder {
 public:
  Builder(int argc, char** argv);  // records argv and the executable path at once
  ~Builder();
  Builder(Builder&&) noexcept;

  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    return manage_any(typeid(T), std::static_pointer_cast<void>(std::move(state)));
  }
  Builder& single_instance(SecondInstanceCallback callback, SingleInstanceOptions options = {});
  Builder& opener();
  Builder& deep_link();
  Builder& dialog();
  Builder& updater();
  Builder& setup(std::function<Status(App&)> hook);
  // The handler returns true when it takes a command and false for one it does not know. A taken
  // call may be answered later through a copy of its Responder.
  Builder& invoke_handler(std::function<bool(Invocation)> handler);
  Builder& on_window_event(std::function<void(Window&, const WindowEvent&)> hook);
  // The body is a view, so a sink that needs the data after it returns must copy it.
  Builder& asset_sink(std::string path, std::function<void(std::string_view body)> sink);
  Result<RunningApp> build(const AppConfig& config, Backend& backend);

 private:
  Builder& manage_any(std::type_index type, std::shared_ptr<void> state);
  std::unique_ptr<detail::BuilderState> state_;
};

// The GTK 3 + WebKitGTK 4.1 backend (in desktop_gtk).
Backend& gtk_backend();

}  // namespace desktop
