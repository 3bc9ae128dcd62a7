/*
 * Answers dialog requests from a prepared JSON list in place of a person. load reads the list, and
 * answer logs the request as describe renders it, then takes the entry at the front of the queue.
 * That entry has to name the same kind of dialog as the request; otherwise the request fails and
 * the entry stays where it is. One mutex covers the log and the queue, so concurrent requests are
 * handled one at a time.
 */
#include "core/dialog_script.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/app_core.h"

namespace desktop::detail {

namespace {

Json filters_json(const std::vector<FileFilter>& filters) {
  Json out = Json::array();
  for (const auto& f : filters) out.push_back(Json{{"name", f.name}, {"extensions", f.extensions}});
  return out;
}

// An option that was not given is written as null, so its key still appears in the log line.
Json optional_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Indexed by the numeric value of DialogKind, so the order has to follow that enum. The same names
// are matched against an entry's "dialog" key.
constexpr const char* kKinds[] = {"open", "save", "message"};

}  // namespace

DialogScript::DialogScript(std::vector<Json> answers, std::optional<std::filesystem::path> log)
    : answers_(answers.begin(), answers.end()), log_(std::move(log)) {}

Result<std::unique_ptr<DialogScript>> DialogScript::load(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, bad JSON comes back as a discarded value. A missing file leaves
  // the text empty, which is not valid JSON either.
  Json answers = Json::parse(text.str(), nullptr, false);
  if (!in || answers.is_discarded() || !answers.is_array()) {
    return fail("the dialog script " + file.string() + " is not a JSON array");
  }
  std::vector<Json> list(answers.begin(), answers.end());
  // The log lies beside the script: "answers.json" gets "answers.json.log".
  return std::make_unique<DialogScript>(std::move(list), std::filesystem::path(file.string() + ".log"));
}

Json DialogScript::describe(const DialogRequest& request) {
  Json d = Json::object();
  d["dialog"] = kKinds[static_cast<int>(request.kind)];
  switch (request.kind) {
    case DialogKind::Open:
      d["title"] = request.open.title;
      d["filters"] = filters_json(request.open.filters);
      d["directory"] = request.open.directory;
      d["multiple"] = request.open.multiple;
      d["defaultPath"] = optional_json(request.open.default_path);
      d["parent"] = optional_json(request.open.parent);
      break;
    case DialogKind::Save:
      d["title"] = request.save.title;
      d["filters"] = filters_json(request.save.filters);
      d["defaultName"] = optional_json(request.save.default_name);
      d["defaultPath"] = optional_json(request.save.default_path);
      d["parent"] = optional_json(request.save.parent);
      break;
    case DialogKind::Message: {
      static constexpr const char* kMessageKinds[] = {"info", "warning", "error"};
      d["title"] = request.message.title;
      d["message"] = request.message.message;
      d["kind"] = kMessageKinds[static_cast<int>(request.message.kind)];
      d["okLabel"] = request.message.ok_label;
      d["cancelLabel"] = optional_json(request.message.cancel_label);
      d["parent"] = optional_json(request.message.parent);
      break;
    }
  }
  return d;
}

DialogAnswer DialogScript::answer(const DialogRequest& request) {
  std::lock_guard lock(mutex_);
  if (log_) {
    // The file is opened for append and closed again for each request, so every finished line is
    // on file even if the process dies later. If it cannot be opened, the request is answered
    // without a log line.
    if (FILE* f = std::fopen(log_->c_str(), "ae")) {
      const std::string line = to_json_text(describe(request)) + "\n";
      std::fwrite(line.data(), 1, line.size(), f);
      std::fclose(f);
    }
  }
  DialogAnswer out;
  // The empty and object tests must come first, because front() needs an element and value()
  // throws on anything but an object.
  if (answers_.empty() || !answers_.front().is_object() ||
      answers_.front().value("dialog", std::string()) != kKinds[static_cast<int>(request.kind)]) {
    out.error = "scripted dialog mismatch";
    return out;
  }
  // Moved out before the pop, which destroys the element.
  Json a = std::move(answers_.front());
  answers_.pop_front();
  // An error wins over a cancel, and a cancel over any paths. An error that is not a string is
  // passed on as its JSON text, so 5 becomes "5".
  if (a.contains("error")) {
    out.error = a["error"].is_string() ? a["error"].get<std::string>() : a["error"].dump();
    return out;
  }
  if (a.value("cancel", false)) {
    out.cancelled = true;
    return out;
  }
  const auto local_item = [](const std::string& path) {
    return DialogPath{std::filesystem::path(path), "file://" + path};
  };
  // The three keys add up and do not exclude each other: "paths" with one entry plus a "path"
  // gives two items. An item from "uri" has no local path.
  if (a.contains("paths") && a["paths"].is_array()) {
    for (const auto& p : a["paths"]) {
      if (p.is_string()) out.items.push_back(local_item(p.get<std::string>()));
    }
  }
  if (a.contains("path") && a["path"].is_string()) out.items.push_back(local_item(a["path"].get<std::string>()));
  if (a.contains("uri") && a["uri"].is_string()) out.items.push_back(DialogPath{std::nullopt, a["uri"].get<std::string>()});
  out.accepted = a.value("answer", false);
  // A file dialog that yields no item counts as cancelled. A message never needs items, so there
  // the "answer" value decides.
  if (request.kind != DialogKind::Message && out.items.empty()) out.cancelled = true;
  return out;
}

}  // namespace desktop::detail
