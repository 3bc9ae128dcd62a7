// Test support: an application of two windows ("main", "updater") on the recorder, with the
// fixture asset table and the shell's grant families.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/desktop.h"
#include "desktop/testing/headless.h"
#include "embedded/desktop_fixture_assets.h"
#include "headless/fixture_config.h"

namespace desktop::test {

// Assembles a complete application on a HeadlessBackend for tests. standard_config supplies the
// default configuration, grants included, and a test may alter its copy before passing it on.
// Harness prepares the Builder in its constructor, build turns it into a RunningApp, and run
// drives that; app and run need a successful build first, while builder and backend can be used
// from construction on.
inline std::vector<GrantEntry> standard_grants() {
  std::vector<GrantEntry> grants;
  for (const char* key :
       {"plugin:app|version", "plugin:app|name", "plugin:app|identifier", "plugin:app|framework_version",
        "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
        "plugin:resources|close", "plugin:window|close", "plugin:window|start_dragging", "plugin:window|title",
        "plugin:window|set_title", "plugin:window|is_visible", "plugin:window|toggle_maximize",
        "plugin:window|inner_size", "plugin:webview|get_all_webviews", "plugin:dialog|open",
        "plugin:dialog|save", "plugin:dialog|message", "plugin:opener|open_url", "plugin:menu|new",
        "plugin:updater|check", "plugin:updater|install", "plugin:updater|download"}) {
    grants.push_back({key, {"main", "updater"}});
  }
  return grants;
}

inline AppConfig standard_config() {
  AppConfig c = product_config(&embedded::desktop_fixture_assets());
  WindowConfig main = window_config("main", "index.html", {1200, 800});
  main.title_bar_style = TitleBarStyle::Overlay;
  main.hidden_title = true;
  WindowConfig updater = window_config("updater", "index.html?window=updater", {440, 460}, "Update");
  updater.resizable = false;
  updater.maximizable = false;
  // The third window appears in no grant entry, since standard_grants names only main and updater.
  c.windows = {main, updater, window_config("other", "index.html?window=other", {100, 100}, "")};
  c.grants = standard_grants();
  c.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  return c;
}

// Owns the recorder and the running application.
class Harness {
 public:
  explicit Harness(std::vector<std::string> args = {"/opt/Draftory Pelvar.app/Contents/MacOS/vaskor-pelvar-shell"})
      : args_(std::move(args)) {
    // The loop takes references because argv_ points into the strings of args_; args_ must stay
    // unchanged from here on, or the pointers would dangle.
    for (auto& a : args_) argv_.push_back(a.data());
    builder_.emplace(static_cast<int>(argv_.size()), argv_.data());
  }
  Builder& builder() { return *builder_; }
  testing::HeadlessBackend& backend() { return backend_; }
  App& app() { return running_->handle(); }

  Status build(const AppConfig& config = standard_config()) {
    auto built = builder_->build(config, backend_);
    // On failure running_ is not filled, so app and run must not be called after a first build
    // that failed.
    if (!built.ok()) return fail(built.error());
    running_.emplace(std::move(built).value());
    return {};
  }
  int run(std::function<void(App&, RunEvent&)> hook = {}) { return running_->run(std::move(hook)); }
  // Build and run, set-up included.
  void start(const AppConfig& config = standard_config(), std::function<void(App&, RunEvent&)> hook = {}) {
    Status s = build(config);
    // This method returns nothing, so a failed build has to throw. The result of run is dropped
    // too; a test that needs it calls build and run itself.
    if (!s.ok()) throw std::runtime_error(s.error());
    run(std::move(hook));
  }
  testing::PageSim& page(std::string_view label = "main") { return backend_.page(label); }

 private:
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  testing::HeadlessBackend backend_;
  std::optional<Builder> builder_;
  // Declared last and so destroyed first, while the builder, the backend and the arguments still
  // exist.
  std::optional<RunningApp> running_;
};

}  // namespace desktop::test
