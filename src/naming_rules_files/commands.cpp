/*
 * Lets the web UI load and store a naming-rules file through native dialogs. Each command reads
 * its arguments and builds the dialog options first, then hands a job to the blocking pool, which
 * shows the dialog and touches the file. A cancelled dialog is a successful reply with its own
 * status, while refusals and failures come back as error text. Path and content checks sit in
 * rules_file.h, and export applies them before the dialog as well as relying on the write to check
 * the chosen path.
 */
#include "naming_rules_files/commands.h"

#include <algorithm>

#include "naming_rules_files/rules_file.h"

namespace naming_rules_files {
namespace {

using desktop::Json;
using Reply = desktop::Result<Json>;

constexpr std::string_view kNotLocal = "Please select a local JSON file.";

std::vector<desktop::FileFilter> json_filter() { return {{"JSON", {"json"}}}; }

// The dialogs are modal to the main window whenever it exists.
std::optional<std::string> main_window(desktop::App& app) {
  // With no such window the dialog gets no parent instead of failing.
  const auto labels = app.window_labels();
  if (std::find(labels.begin(), labels.end(), "main") == labels.end()) return std::nullopt;
  return "main";
}

Json status(std::string_view value) {
  Json out = Json::object();
  out["status"] = value;
  return out;
}

// Dialogs and file access run on the blocking pool; a job that throws answers the
// worker's error text.
template <class F>
Reply on_blocking_worker(desktop::App& app, F job) {
  // Two results are nested here: the outer one tells whether the job ran through, the inner one is
  // the job's own reply and is passed on as it is.
  auto outcome = app.runtime().blocking(std::move(job));
  if (!outcome) return desktop::fail(outcome.error());
  return std::move(outcome).value();
}

}  // namespace

Reply import_naming_rules_file(desktop::Invocation& call) {
  auto title = desktop::args::required<std::string>(call, "title");
  if (!title) return desktop::fail(title.error());
  desktop::App app = call.app();
  desktop::OpenOptions options;
  options.title = title.value();
  options.filters = json_filter();
  options.parent = main_window(app);
  // The job takes app and options by value, so it holds no reference to call.
  return on_blocking_worker(app, [app, options]() mutable -> Reply {
    auto chosen = app.dialogs().blocking_open(options);
    if (!chosen) return desktop::fail(chosen.error());
    // A failed dialog was handled above; an empty value inside a good result means that the user
    // cancelled.
    if (!chosen.value()) return status("cancelled");
    // Relies on an accepted dialog naming at least one path, since front() on an empty list is
    // undefined.
    const desktop::DialogPath& first = chosen.value()->front();
    // A choice such as an sftp address has no local path to read.
    if (!first.local) return desktop::fail(std::string(kNotLocal));
    auto text = read_selected_file(*first.local);
    if (!text) return desktop::fail(text.error());
    Json out = status("selected");
    out["contents"] = std::move(text).value();
    return out;
  });
}

Reply export_naming_rules_file(desktop::Invocation& call) {
  auto contents = desktop::args::required<std::string>(call, "contents");
  if (!contents) return desktop::fail(contents.error());
  auto title = desktop::args::required<std::string>(call, "title");
  if (!title) return desktop::fail(title.error());
  auto file_name = desktop::args::required<std::string>(call, "fileName");
  if (!file_name) return desktop::fail(file_name.error());
  // Checked before any dialog shows, so a bad export never asks the user for a place.
  if (auto ok = require_basename(file_name.value()); !ok) return desktop::fail(ok.error());
  // The name is checked before the contents, so when both are bad the reply names the file name.
  if (auto ok = validate_contents(contents.value()); !ok) return desktop::fail(ok.error());

  desktop::App app = call.app();
  desktop::SaveOptions options;
  options.title = title.value();
  options.filters = json_filter();
  options.default_name = file_name.value();
  options.parent = main_window(app);
  // The contents are moved into the job, so nothing may read them from the argument after this
  // point.
  return on_blocking_worker(app, [app, options, text = std::move(contents).value()]() mutable -> Reply {
    auto chosen = app.dialogs().blocking_save(options);
    if (!chosen) return desktop::fail(chosen.error());
    if (!chosen.value()) return status("cancelled");
    if (!chosen.value()->local) return desktop::fail(std::string(kNotLocal));
    // The chosen name is checked again: a name typed without ".json" is refused.
    if (auto ok = write_selected_file(*chosen.value()->local, text); !ok) return desktop::fail(ok.error());
    return status("saved");
  });
}

}  // namespace naming_rules_files
