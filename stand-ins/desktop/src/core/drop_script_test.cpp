// Scripted drops: the file a test writes reaches the hooks and the page as an outside drag.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/drop_script.h"
#include "headless/harness.h"

namespace desktop {
namespace {

using namespace std::chrono_literals;

// Tests scripted drops at two levels: a table of texts goes through parse_scripted_drop, each with
// its expected error or none, and then a running harness picks up real files. For the second part
// the environment variable has to be set before the start, and the page has to listen before a
// drop is written. The test pumps the backend while it waits, because the watcher thread posts its
// deliveries to the app.
struct ParseCase {
  const char* what;
  const char* text;
  const char* error;  // nullptr: parses
};

TEST(DropScript, ParsesADropOrSaysWhatIsWrong) {
  const ParseCase cases[] = {
      {"paths only", R"({"paths":["/d/a.dwg"]})", nullptr},
      {"window and position", R"({"window":"updater","paths":["/d"],"position":{"x":3,"y":4}})", nullptr},
      {"not JSON", "{paths", "a scripted drop must be a JSON object"},
      {"an array", R"([{"paths":["/d"]}])", "a scripted drop must be a JSON object"},
      {"no paths", R"({"window":"main"})", "\"paths\" must be a list of at least one path"},
      {"empty paths", R"({"paths":[]})", "\"paths\" must be a list of at least one path"},
      {"a number among the paths", R"({"paths":["/d",1]})", "\"paths\" must hold texts only"},
      {"empty label", R"({"window":"","paths":["/d"]})", "\"window\" must be a label"},
      {"position without y", R"({"paths":["/d"],"position":{"x":1}})", "\"position\" must be {\"x\": number, \"y\": number}"},
  };
  for (const auto& c : cases) {
    auto parsed = detail::parse_scripted_drop(c.text);
    // The streamed text is evaluated when the expectation fails, so error() is not called on a
    // result that parsed.
    if (c.error == nullptr) EXPECT_TRUE(parsed.ok()) << c.what << ": " << parsed.error();
    else if (parsed.ok()) ADD_FAILURE() << c.what << " parsed";
    else EXPECT_EQ(parsed.error(), c.error) << c.what;
  }
  auto full = detail::parse_scripted_drop(R"({"window":"updater","paths":["/d"],"position":{"x":3,"y":4}})").value();
  EXPECT_EQ(full.window, "updater");
  EXPECT_EQ(full.position->y, 4.0);
  // Leaving out the label gives the default window.
  EXPECT_EQ(detail::parse_scripted_drop(R"({"paths":["/d"]})").value().window, "main");
}

TEST(DropScript, AFileRenamedIntoPlaceArrivesAsEnterThenDropAndIsConsumed) {
  const std::filesystem::path dir = std::filesystem::path(std::getenv("PELVAR_TEST_ROOT")) / "drop-script";
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "drop.json";
  setenv("PELVAR_DROP_SCRIPT", file.c_str(), 1);
  test::Harness h;
  std::vector<std::string> hooks;
  h.builder().on_window_event([&](Window& w, const WindowEvent& e) {
    // Records the label and the phase number, so hook order and phase can be compared as plain
    // strings.
    if (e.kind == WindowEvent::Kind::DragDrop) hooks.push_back(w.label() + ":" + std::to_string(static_cast<int>(e.phase)));
  });
  h.start();
  // Cleared once the app has started, so a harness started later in this process does not watch
  // the same file.
  unsetenv("PELVAR_DROP_SCRIPT");
  ASSERT_TRUE(h.page().invoke("plugin:event|listen", {{"event", "pelvar://drag-drop"}, {"handler", 1}}).wait());

  const auto write = [&](const std::string& text) {
    // The stream is a temporary that closes at the end of this statement, so the text is complete
    // before the rename makes it visible under the watched name.
    std::ofstream(dir / "drop.json.part") << text;
    std::filesystem::rename(dir / "drop.json.part", file);
  };
  write("not a drop");  // refused with a diagnostic; the next drop still arrives
  // Waits until the bad file has been taken. Writing the next one earlier could replace it unread,
  // and the recovery after a refusal would go untested.
  ASSERT_TRUE(h.backend().pump_until([&] { return !std::filesystem::exists(file); }, 5s));
  write(R"({"paths":["/plans/Folder A","/plans/b.dwg"],"position":{"x":10,"y":20}})");
  // One file yields two page events, so the wait ends when both have arrived.
  ASSERT_TRUE(h.backend().pump_until([&] { return h.page().events().size() >= 2; }, 5s));
  EXPECT_FALSE(std::filesystem::exists(file));
  // Phase 0 is Enter and 3 is Drop. The refused file adds no entry, so two strings are the whole
  // list.
  EXPECT_EQ(hooks, (std::vector<std::string>{"main:0", "main:3"}));
  const Json paths = {"/plans/Folder A", "/plans/b.dwg"};
  // The file holds the whole numbers 10 and 20; the parser reads them as doubles, and they reach
  // the page with the same values in both events.
  const Json at = {{"x", 10.0}, {"y", 20.0}};
  EXPECT_EQ(h.page().events().at(0).second, (Json{{"type", "enter"}, {"paths", paths}, {"position", at}}));
  EXPECT_EQ(h.page().events().at(1).second, (Json{{"type", "drop"}, {"paths", paths}, {"position", at}}));
}

}  // namespace
}  // namespace desktop
