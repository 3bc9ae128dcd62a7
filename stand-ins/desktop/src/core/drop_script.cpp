/*
 * Polls for a JSON file and turns each valid one into a drag and drop on a window. A watcher
 * thread reads and removes the file, parses it and posts the delivery to the core, where the
 * window is looked up and gets its two events. A file that does not parse is reported and the
 * watch goes on. Destruction raises a flag, wakes the watcher and joins it.
 */
#include "core/drop_script.h"

#include <fstream>
#include <sstream>

#include "core/app_core.h"

namespace desktop::detail {

Result<ScriptedDrop> parse_scripted_drop(std::string_view text) {
  const Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail("a scripted drop must be a JSON object");
  ScriptedDrop drop;
  if (j.contains("window")) {
    // An empty label is refused and does not fall back to "main"; that default applies when the
    // key is left out.
    if (!j["window"].is_string() || j["window"].get<std::string>().empty()) return fail("\"window\" must be a label");
    drop.window = j["window"].get<std::string>();
  }
  if (!j.contains("paths") || !j["paths"].is_array() || j["paths"].empty()) {
    return fail("\"paths\" must be a list of at least one path");
  }
  for (const auto& p : j["paths"]) {
    if (!p.is_string()) return fail("\"paths\" must hold texts only");
    drop.paths.push_back(p.get<std::string>());
  }
  // A null position counts as none given.
  if (j.contains("position") && !j["position"].is_null()) {
    const Json& at = j["position"];
    if (!at.is_object() || !at.contains("x") || !at.contains("y") || !at["x"].is_number() || !at["y"].is_number()) {
      return fail("\"position\" must be {\"x\": number, \"y\": number}");
    }
    drop.position = Position{at["x"].get<double>(), at["y"].get<double>()};
  }
  return drop;
}

// The thread starts inside the initialiser list. watcher_ is declared last in the class, so the
// mutex, the condition variable and the flag exist before watch() uses them.
DropScript::DropScript(AppCore& core, std::filesystem::path file)
    : core_(core), file_(std::move(file)), watcher_([this] { watch(); }) {}

DropScript::~DropScript() {
  {
    // Setting the flag under the lock means it cannot slip in between the watcher's test and its
    // wait, where the wake-up would be missed.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stop_cv_.notify_all();
  watcher_.join();
}

void DropScript::watch() {
  std::unique_lock lock(mutex_);
  // A timeout with the flag unset returns false and runs the body. The lock is held during the
  // body, so the destructor waits for a pass in progress.
  while (!stop_cv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; })) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file_, ec)) continue;
    std::stringstream text;
    {
      std::ifstream in(file_);
      text << in.rdbuf();
    }
    // Removed before parsing, so a bad file is not picked up again on the next pass.
    std::filesystem::remove(file_, ec);
    auto drop = parse_scripted_drop(text.str());
    if (!drop.ok()) {
      diagnostic("drop script: " + drop.error());
      continue;
    }
    deliver(std::move(drop).value());
  }
}

void DropScript::deliver(ScriptedDrop drop) {
  // The task captures the core and not this object, so it can still run after the DropScript is
  // gone.
  AppCore* core = &core_;
  (void)core_.post([core, drop = std::move(drop)] {
    WindowCore* window = core->find_window(drop.window);
    if (window == nullptr) {
      diagnostic("drop script: no window labelled " + drop.window);
      return;
    }
    WindowEvent event;
    event.kind = WindowEvent::Kind::DragDrop;
    event.paths = drop.paths;
    event.position = drop.position;
    event.phase = DragDropPhase::Enter;
    core->window_event(*window, event);
    event.phase = DragDropPhase::Drop;
    core->window_event(*window, event);
  });
}

}  // namespace desktop::detail
