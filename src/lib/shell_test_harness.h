// The shell assembled on the headless recorder, as each shell unit test starts it.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_config.h"
#include "desktop/testing/headless.h"
#include "embedded/shell_test_assets.h"
#include "lib/launch_state.h"
#include "lib/lifecycle.h"
#include "lib/shell_app.h"

namespace shell::testing {

class ShellHarness {
 public:
  desktop::testing::HeadlessBackend backend;

  // Builds and runs set-up with `args` after the program path; answers the status when
  // the application already ended (a failed set-up), else -1.
  int start(std::vector<std::string> args = {}) {
    const std::filesystem::path app_dir =
        std::filesystem::path(std::getenv("PELVAR_TEST_ROOT")) / "Draftory Pelvar.app" / "Contents";
    std::filesystem::create_directories(app_dir / "MacOS");
    std::filesystem::create_directories(app_dir / "Resources");
    backend.set_executable_path(app_dir / "MacOS" / "vaskor-pelvar-shell");
    argv_text_ = {(app_dir / "MacOS" / "vaskor-pelvar-shell").string()};
    argv_text_.insert(argv_text_.end(), args.begin(), args.end());
    for (auto& a : argv_text_) argv_.push_back(a.data());
    config_ = shell_config::app_config(desktop::embedded::shell_test_assets());
    // A third window, as a later window with another label would be.
    desktop::WindowConfig other = config_->windows.front();
    other.label = "other";
    config_->windows.push_back(other);
    auto built = assemble(static_cast<int>(argv_.size()), argv_.data(), *config_, backend);
    if (!built) {
      build_error_ = built.error();
      return 1;
    }
    running_.emplace(std::move(built).value());
    const int status = running_->run(on_run_event);
    backend.pump();
    return status;
  }

  desktop::App& app() { return running_->handle(); }
  ShellLaunchIntent intent() { return current_launch_intent(app()); }
  AppLifecycleState& lifecycle() { return app().state<AppLifecycleState>(); }
  bool visible(std::string_view label) { return backend.window_state(label).visible; }

  // Events emitted to all windows with this name, in order.
  std::vector<desktop::Json> emitted(std::string_view event) {
    std::vector<desktop::Json> out;
    for (const auto& op : backend.emitted()) {
      if (op.detail.value("event", "") == event) out.push_back(op.detail["payload"]);
    }
    return out;
  }

  desktop::testing::PendingReply call(std::string_view label, std::string cmd,
                                      desktop::Json args = desktop::Json::object()) {
    auto reply = backend.page(label).invoke(std::move(cmd), std::move(args));
    // Commands that write or read megabytes run on a worker; on a busy machine they can
    // take seconds, and a reply missed here would fail the test for the wrong reason.
    reply.wait(std::chrono::seconds(30));
    backend.pump();
    return reply;
  }

  const std::string& build_error() const { return build_error_; }

 private:
  std::vector<std::string> argv_text_;
  std::vector<char*> argv_;
  std::optional<desktop::AppConfig> config_;
  std::optional<desktop::RunningApp> running_;
  std::string build_error_;
};

}  // namespace shell::testing
