// desktop-probe: a small application on the GTK backend over the probe fixture table. Its
// pages check what only a real webview can show and report to this native half, which then
// checks the windows and prints one JSON summary line on standard output.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "desktop/desktop.h"
#include "embedded/desktop_probe_assets.h"
#include "headless/fixture_config.h"

namespace {

using desktop::Json;

struct Probe {
  Json reports = Json::object();
  bool frame_call_reached = false;
  bool pinged = false;
  bool done = false;
  Json windows = Json::object();
  Json tray = Json::object();
  std::vector<std::string> close_requests;

  bool has(const std::string& label, const std::string& name) const {
    return reports.contains(label) && reports[label].contains(name);
  }
};

desktop::AppConfig probe_config() {
  desktop::AppConfig c =
      desktop::test::product_config(&desktop::embedded::desktop_probe_assets(), "com.vaskor.pelvar.probe");
  desktop::WindowConfig main = desktop::test::window_config("main", "index.html", {900, 600});
  main.title_bar_style = desktop::TitleBarStyle::Overlay;
  desktop::WindowConfig updater = desktop::test::window_config("updater", "index.html?window=updater", {440, 460}, "Update");
  updater.resizable = false;
  updater.maximizable = false;
  c.windows = {main, updater};
  for (const char* key : {"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:dialog|open"}) {
    c.grants.push_back({key, {"main", "updater"}});
  }
  return c;
}

// Where PELVAR_PROBE_SCREENSHOT asks for it, the X server's whole screen is saved there once
// the main window is shown and painted: what the user sees, not what the webview renders.
const char* screenshot_path() { return std::getenv("PELVAR_PROBE_SCREENSHOT"); }

std::string take_screenshot(const char* path) {
  const std::string command = std::string("import -window root -depth 8 '") + path + "'";
  return std::system(command.c_str()) == 0 ? "ok" : "import failed";
}

// Whether the saved screen (a binary PPM) shows the probe page's colour, rgb(200, 30, 120).
bool shows_page(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, max = 0;
  in >> magic >> width >> height >> max;
  in.get();
  std::string rgb(static_cast<std::size_t>(width) * height * 3, '\0');
  in.read(rgb.data(), static_cast<std::streamsize>(rgb.size()));
  for (std::size_t i = 0; in && i + 2 < rgb.size(); i += 3) {
    if (rgb[i] == static_cast<char>(200) && rgb[i + 1] == 30 && rgb[i + 2] == 120) return true;
  }
  return false;
}

Json window_facts(desktop::Window& w) {
  auto handle = w.native_handle();
  return Json{{"visible", w.is_visible()},
              {"resizable", w.is_resizable()},
              {"handle", handle.ok() ? std::string("ok") : handle.error()},
              {"width", w.inner_size().width},
              {"height", w.inner_size().height}};
}

}  // namespace

int main(int argc, char** argv) {
  Probe probe;
  std::optional<desktop::App> app;

  const auto finish = [&](int code) {
    Json out{{"reports", probe.reports}, {"frame_call_reached", probe.frame_call_reached},
             {"windows", probe.windows}, {"close_requests", probe.close_requests}, {"tray", probe.tray}};
    std::cout << out.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
    app->exit(code);
  };

  std::function<void()> after_shown;
  // The webview presents its frame a moment after the page painted it: the screen is read
  // again until it shows the page (or the probe's own time limit ends the run).
  std::function<void()> shoot = [&] {
    const std::string taken = take_screenshot(screenshot_path());
    if (taken == "ok" && !shows_page(screenshot_path())) {
      std::thread([a = *app, &shoot]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        (void)a.post([&shoot] { shoot(); });
      }).detach();
      return;
    }
    probe.windows["screenshot"] = taken;
    after_shown();
  };
  // When every page has reported, push events, then check the windows.
  const auto step = [&] {
    if (probe.done) {
      if (screenshot_path() != nullptr && probe.has("main", "painted") && !probe.windows.contains("screenshot")) shoot();
      return;
    }
    if (!probe.pinged && probe.has("main", "ready") && probe.has("updater", "ready")) {
      probe.pinged = true;
      probe.windows["start"] = Json{{"main", window_facts(*app->window("main"))},
                                    {"updater", window_facts(*app->window("updater"))}};
      (void)app->emit("probe://ping", Json{{"n", 1}});
      (void)app->emit_to("updater", "probe://only-updater", 2);
      // A value that differs from the stored one, so the storage event fires in a second run too.
      const bool stored = !probe.reports["main"]["start"].value("stored", Json()).is_null();
      (void)app->emit_to("main", "probe://write-storage", stored ? "value-ü-2" : "value-ü");
    }
    if (probe.pinged && probe.has("main", "ping") && probe.has("updater", "ping") &&
        probe.has("updater", "only-updater") && probe.has("updater", "storage")) {
      probe.done = true;
      desktop::Window& main = *app->window("main");
      (void)main.show();
      probe.windows["shown"] = window_facts(main);
      // With a screenshot asked for, the rest waits until the shown page has painted.
      if (screenshot_path() != nullptr) {
        (void)app->emit_to("main", "probe://shown", true);
        return;
      }
      after_shown();
    }
  };

  after_shown = [&] {
    desktop::Window& main = *app->window("main");
    (void)main.close();  // a hook below prevents it: the window stays
    probe.windows["after_prevented_close"] = window_facts(main);
    (void)main.hide();
    probe.windows["hidden"] = window_facts(main);
    // A tray builds without any tray host, and its menu can be rebuilt.
    desktop::TrayConfig tray;
    tray.id = "main";
    tray.tooltip = "Draftory Pelvar";
    tray.menu = app->make_menu({{"open", "Open"}, {"exit", "Exit"}}).value();
    auto created = app->create_tray(std::move(tray));
    probe.tray["created"] = created.ok() ? std::string("ok") : created.error();
    if (created.ok()) {
      probe.tray["backend"] = std::string(created.value()->backend());
      auto menu = app->make_menu({{"open", "Öffnen"}}).value();
      const desktop::Status s = created.value()->set_menu(menu);
      probe.tray["set_menu"] = s.ok() ? std::string("ok") : s.error();
    }
    finish(0);
  };

  desktop::Builder builder(argc, argv);
  builder.dialog();
  builder.on_window_event([&](desktop::Window& w, const desktop::WindowEvent& e) {
    if (e.kind == desktop::WindowEvent::Kind::CloseRequested) {
      probe.close_requests.push_back(w.label());
      e.prevent_close();
    }
  });
  builder.invoke_handler([&](desktop::Invocation call) {
    const std::string& label = call.webview_label();
    if (call.command() == "echo") {
      call.responder().resolve(call.args().value("text", Json()));
    } else if (call.command() == "peer_origin") {
      const char* peer = std::getenv("PELVAR_PROBE_PEER");
      call.responder().resolve(peer != nullptr ? Json(peer) : Json(nullptr));
    } else if (call.command() == "reject_me") {
      call.responder().reject("refused \"as asked\"");
    } else if (call.command() == "frame_call") {
      probe.frame_call_reached = true;
      call.responder().resolve(nullptr);
    } else if (call.command() == "report") {
      const std::string name = call.args().value("name", std::string());
      // Repeated names (a ping delivered twice) keep every value.
      if (probe.has(label, name)) probe.reports[label][name + "#2"] = call.args()["value"];
      else probe.reports[label][name] = call.args()["value"];
      call.responder().resolve(nullptr);
      step();
    } else {
      return false;
    }
    return true;
  });
  auto built = builder.build(probe_config(), desktop::gtk_backend());
  if (!built.ok()) return 1;
  app = built.value().handle();
  std::thread([a = *app, &finish]() mutable {
    std::this_thread::sleep_for(std::chrono::seconds(30));
    (void)a.post([&finish] { finish(3); });
  }).detach();
  return built.value().run([](desktop::App&, desktop::RunEvent&) {});
}
