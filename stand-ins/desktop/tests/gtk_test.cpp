// The GTK backend under a private Xvfb: the probe program's pages and windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "desktop/result.h"
#include "tests/build_paths.h"
#include "tests/loopback_server.h"
#include "tests/process_support.h"

namespace desktop {
namespace {

using namespace std::chrono_literals;

class GtkProbe : public ::testing::Test {
 protected:
  Json run_probe(const std::string& screenshot = "") {
    const std::string root = std::getenv("PELVAR_TEST_ROOT");
    std::ofstream(root + "/dialogs.json") << R"([{"dialog": "open", "paths": ["/tmp/Sheet Set A.dst"]}])";
    std::filesystem::remove(root + "/dialogs.json.log");
    auto env = test::environment_with({{"DISPLAY", xvfb_.display()},
                                       {"PELVAR_DIALOG_SCRIPT", root + "/dialogs.json"},
                                       {"PELVAR_PROBE_PEER", peer_.origin()},
                                       {"PELVAR_PROBE_SCREENSHOT", screenshot},
                                       {"NO_AT_BRIDGE", "1"},
                                       {"LANG", "C.UTF-8"},
                                       {"DBUS_SESSION_BUS_ADDRESS", ""},
                                       {"WAYLAND_DISPLAY", ""}});
    auto child = test::spawn_child({test::probe_program()}, env);
    // A cold WebKit start on a busy machine can take most of a minute.
    auto done = test::wait_child(child, 180s);
    EXPECT_EQ(done.status, 0) << done.out;
    Json out = Json::parse(done.out, nullptr, false);
    EXPECT_FALSE(out.is_discarded()) << done.out;
    return out;
  }
  // Two runs on one display: a desktop session's server never resets between programs.
  test::Xvfb xvfb_{{"-noreset"}};
  test::LoopbackServer peer_;
};

TEST_F(GtkProbe, PagesWindowsAndPersistence) {
  ASSERT_FALSE(xvfb_.display().empty());
  const Json out = run_probe();
  const Json& main = out["reports"]["main"];
  const Json& updater = out["reports"]["updater"];
  for (const Json* page : {&main, &updater}) {
    // The module script ran (served with its content type) in a never-shown webview.
    EXPECT_EQ((*page)["start"]["moduleRan"], true);
    EXPECT_EQ((*page)["start"]["visibility"], "hidden");
    EXPECT_EQ((*page)["start"]["secure"], true);
    // Quotes, backslashes, "</script>", U+2028 and non-ASCII text come back unchanged.
    EXPECT_EQ((*page)["echo"], true);
    EXPECT_EQ((*page)["reject"], "refused \"as asked\"");
    EXPECT_EQ((*page)["missing"], 404);
    // A stylesheet served as "text/css; charset=utf-8" counts as CSS and applies.
    EXPECT_EQ((*page)["stylesheet"], (Json{{"color", "rgb(1, 2, 3)"}, {"contentType", "text/css; charset=utf-8"}}));
    EXPECT_EQ((*page)["ping"], (Json{{"n", 1}}));
    EXPECT_FALSE(page->contains("failure")) << page->dump();
  }
  EXPECT_EQ(updater["only-updater"], 2);
  EXPECT_FALSE(main.contains("only-updater"));
  // A same-origin frame has no bridge, and its direct message never reached the handler.
  EXPECT_EQ(main["frame"]["frameHasBridge"], false);
  EXPECT_EQ(out["frame_call_reached"], false);
  // A script navigation to a foreign origin was cancelled.
  EXPECT_EQ(main["navigation"], true);
  // Local storage written in main fired the storage event in updater.
  EXPECT_EQ(updater["storage"], "value-ü");

  const Json& start = out["windows"]["start"];
  EXPECT_EQ(start["main"]["visible"], false);
  EXPECT_EQ(start["updater"]["visible"], false);
  EXPECT_EQ(start["main"]["handle"], "window is not realised");
  EXPECT_EQ(start["updater"]["resizable"], false);
  EXPECT_EQ(start["main"]["width"], 900.0);
  EXPECT_EQ(out["windows"]["shown"]["visible"], true);
  EXPECT_EQ(out["windows"]["shown"]["handle"], "ok");
  EXPECT_EQ(out["windows"]["after_prevented_close"]["visible"], true);
  EXPECT_EQ(out["close_requests"], Json::array({"main"}));
  EXPECT_EQ(out["windows"]["hidden"]["visible"], false);

  // The page's dialog took its answer from the script, and the request was logged.
  EXPECT_EQ(main["dialog"], "/tmp/Sheet Set A.dst");
  std::ifstream log(std::string(std::getenv("PELVAR_TEST_ROOT")) + "/dialogs.json.log");
  std::string line;
  std::getline(log, line);
  const Json request = Json::parse(line, nullptr, false);
  EXPECT_EQ(request["title"], "Pick a sheet set");
  EXPECT_EQ(request["parent"], "main");
  EXPECT_EQ(request["filters"][0]["extensions"][0], "dst");
  // Fetch and WebSocket reach a loopback peer, sent with the app origin.
  EXPECT_EQ(main["fetch"], (Json{{"service", "loopback"}}));
  EXPECT_EQ(main["websocket"], "echo:hi");
  const auto origins = peer_.seen_origins();
  ASSERT_GE(origins.size(), 2u);
  for (const auto& o : origins) EXPECT_EQ(o, "pelvar-app://localhost");

  // A tray is created without a tray host and its menu rebuilt.
  EXPECT_EQ(out["tray"]["created"], "ok");
  EXPECT_EQ(out["tray"]["backend"], "statusicon");
  EXPECT_EQ(out["tray"]["set_menu"], "ok");

  // A second run with the same HOME reads the value back.
  const Json again = run_probe();
  EXPECT_EQ(again["reports"]["main"]["start"]["stored"], "value-ü");
  EXPECT_EQ(again["reports"]["updater"]["storage"], "value-ü-2");
}

// A binary PPM (P6, 8 bits) as the X server's screen: its size and its RGB bytes.
struct Screen {
  int width = 0, height = 0;
  std::string rgb;
  bool is(int x, int y, int r, int g, int b) const {
    const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) + (static_cast<std::size_t>(y) * width + x) * 3;
    return p[0] == r && p[1] == g && p[2] == b;
  }
};

Screen read_ppm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int max = 0;
  Screen screen;
  in >> magic >> screen.width >> screen.height >> max;
  in.get();
  screen.rgb.resize(static_cast<std::size_t>(screen.width) * screen.height * 3);
  in.read(screen.rgb.data(), static_cast<std::streamsize>(screen.rgb.size()));
  if (magic != "P6" || max != 255 || !in) return {};
  return screen;
}

// The main window's overlay title-bar style leaves the page the window's only content: the
// page's own title bar is the only one, with no band of the toolkit's above it. Read from the
// X server's screen, as a user sees it.
TEST_F(GtkProbe, OverlayWindowShowsOnlyThePage) {
  ASSERT_FALSE(xvfb_.display().empty());
  const std::string shot = std::string(std::getenv("PELVAR_TEST_ROOT")) + "/overlay-window.ppm";
  const Json out = run_probe(shot);
  ASSERT_EQ(out["windows"]["screenshot"], "ok") << out.dump();
  const Screen screen = read_ppm(shot);
  ASSERT_GT(screen.width, 0);

  // The page's colour, rgb(200, 30, 120), and the box it covers.
  int left = screen.width, top = screen.height, right = -1, bottom = -1;
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) {
      if (!screen.is(x, y, 200, 30, 120)) continue;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  ASSERT_GE(right, 0) << "the page is not on the screen";
  const Json& shown = out["windows"]["shown"];
  // The page fills the window's whole inner size: nothing takes rows from its top.
  EXPECT_EQ(right - left + 1, shown["width"].get<double>());
  EXPECT_EQ(bottom - top + 1, shown["height"].get<double>());
  // Above the page lies only the window's edge, as thick as the one below it: no band.
  const int middle = (left + right) / 2;
  int above = 0, below = 0;
  for (int y = top - 1; y >= 0 && !screen.is(middle, y, 0, 0, 0); --y) ++above;
  for (int y = bottom + 1; y < screen.height && !screen.is(middle, y, 0, 0, 0); ++y) ++below;
  EXPECT_EQ(above, below) << above << " rows above the page, " << below << " below it";
}

}  // namespace
}  // namespace desktop

namespace desktop {
namespace {

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

struct RestartRun {
  std::string out;               // the last generation's output up to "ready"
  test::Finished launch;        // the second launch that reached it
  test::Finished rest;          // the probe after it received the launch
  std::vector<std::string> generations;
};

// Runs the restart probe on its own display (so it is the display's only client) until its
// last generation is ready, then ends it with a second launch.
RestartRun run_restart_probe(int restarts, std::chrono::seconds ready_within, std::vector<std::string> server = {}) {
  test::Xvfb xvfb(std::move(server));
  RestartRun run;
  if (xvfb.display().empty()) return run;
  const std::string root = std::getenv("PELVAR_TEST_ROOT");
  std::filesystem::remove(root + "/generations");
  auto env = test::environment_with({{"DISPLAY", xvfb.display()}, {"NO_AT_BRIDGE", "1"},
                                     {"DBUS_SESSION_BUS_ADDRESS", ""}, {"WAYLAND_DISPLAY", ""},
                                     {"PELVAR_TEST_RESTARTS", std::to_string(restarts)}});
  auto first = test::spawn_child({test::restart_probe()}, env);
  const auto deadline = std::chrono::steady_clock::now() + ready_within;
  while (run.out.find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{first.out_fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(first.out_fd, buf, sizeof buf);
    if (n <= 0) break;
    run.out.append(buf, static_cast<std::size_t>(n));
  }
  run.generations = lines_of(root + "/generations");
  if (run.out.find("ready\n") == std::string::npos) {
    kill(first.pid, SIGKILL);
    run.rest = test::wait_child(first, 10s);
    return run;
  }
  run.launch = test::wait_child(test::spawn_child({test::restart_probe(), "vaskor-pelvar://cad/open"}, env), 30s);
  run.rest = test::wait_child(first, 30s);
  run.generations = lines_of(root + "/generations");
  return run;
}

// Restart keeps the process id, releases the instance before re-executing, and the second
// generation is the primary that a second launch reaches.
TEST(GtkRestart, SecondGenerationIsPrimaryAndReceivesALaunch) {
  const RestartRun run = run_restart_probe(1, 60s);
  ASSERT_NE(run.out.find("ready\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.launch.status, 0);
  EXPECT_EQ(run.rest.status, 0);
  const Json launch = Json::parse(run.rest.out, nullptr, false);
  EXPECT_EQ(launch["args"][1], "vaskor-pelvar://cad/open") << run.rest.out;
  ASSERT_EQ(run.generations.size(), 2u);
  EXPECT_EQ(run.generations[0], run.generations[1]);
}

// A display server with no other client resets when its last client leaves, and may never
// answer a connection made during the reset. A restart must therefore never leave the
// display without a client: not the old instance's connection, nor its web process's that
// goes a moment later. A server that ends when its last client leaves shows every lapse.
TEST(GtkRestart, RestartsNeverLeaveTheDisplayWithoutAClient) {
  constexpr int kRestarts = 8;
  const RestartRun run = run_restart_probe(kRestarts, 120s, {"-terminate"});
  ASSERT_NE(run.out.find("ready\n"), std::string::npos)
      << "stuck after " << run.generations.size() << " generation(s)";
  EXPECT_EQ(run.rest.status, 0);
  ASSERT_EQ(run.generations.size(), static_cast<std::size_t>(kRestarts + 1));
  for (const auto& pid : run.generations) EXPECT_EQ(pid, run.generations[0]);
}

}  // namespace
}  // namespace desktop
