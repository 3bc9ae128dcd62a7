/*
 * Carries out one publish request and returns its JSON result. Each source becomes a list of
 * items. The pending ones are plotted drawing by drawing through the CAD client into a staging
 * folder, and the staged PDFs are then merged or moved to their final paths. A problem with a
 * layout or file is stored as item status and message, so the run goes on and the result can still
 * account for it. The exception is the shared end reason: once set, no more layouts are plotted,
 * but the current source is still finished and later sources are listed without being read.
 */
#include "sheetsets/publish_run.h"

#include "cad_call.h"
#include "logging.h"
#include "naming/system_values.h"
#include "pdf/merge.h"
#include "proxy.h"
#include "sheetsets/dst_reader.h"
#include "sheetsets/history.h"
#include "sheetsets/publish_outputs.h"
#include "sheetsets/publish_progress.h"
#include "sheetsets/top_level_naming.h"
#include "sheetsets/virtual_sets.h"
#include "userprefs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <set>

// GCC 12 reports a mismatched new/delete for the frames of some coroutines here; the frames
// are Asio's own, allocated and freed by the same class.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace plot::sheetsets {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr const char* kDisconnected = "CAD client disconnected";
constexpr const char* kNotResponding = "CAD client is not responding";
constexpr const char* kCancelled = "Publishing was cancelled before this layout was plotted.";

// Compares by path_key, not by raw text. An empty first name matches nothing, not even another
// empty name.
bool same_drawing(const std::string& a, const std::string& b) { return !a.empty() && path_key(a) == path_key(b); }

// The drawing a successful openDwg reply names, and whether this call opened it.
struct OpenReply {
  std::string name;
  bool opened = false;
};
// The text after the prefix is the drawing name: "OPENED:/a/b.dwg" gives /a/b.dwg with opened
// true, while a bare "SWITCHED:" gives the requested name with opened false. Any other text gives
// nullopt, which callers take as a failed open.
std::optional<OpenReply> open_reply(const std::string& text, const std::string& requested) {
  for (const char* prefix : {"OPENED:", "SWITCHED:", "ALREADY_CURRENT:"}) {
    const std::string p(prefix);
    if (text.rfind(p, 0) == 0) {
      std::string name = text.substr(p.size());
      return OpenReply{name.empty() ? requested : name, p == "OPENED:"};
    }
  }
  return std::nullopt;
}

std::string errno_text() { return std::strerror(errno); }

// Fields of the plug-in's JSON replies, read without trusting their types.
std::string text_at(const ojson& j, const char* key) {
  // A missing key and a value that is not a string both come back as an empty string, so callers
  // cannot tell them apart.
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// Only a boolean true counts; a reply with "success": 1 or "success": "true" is a failure, as is
// text that did not parse.
bool succeeded(const std::optional<ojson>& j) {
  if (!j || !j->is_object()) return false;
  auto it = j->find("success");
  return it != j->end() && it->is_boolean() && it->get<bool>();
}

// Moves a staged PDF over its final path: a rename on one file system, else a copy to a
// temporary file beside the target that is renamed into place. The error is the item message.
std::optional<std::string> place_file(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  if (ec) return "Cannot create the folder " + to.parent_path().string() + ": " + ec.message();
  if (::rename(from.c_str(), to.c_str()) == 0) return std::nullopt;
  // EXDEV means the two paths lie on different file systems, the one case the copy below can
  // solve. Other errors are reported at once.
  if (errno != EXDEV) return "Cannot write " + to.string() + ": " + errno_text();
  // The temporary file sits in the target's folder so that the second rename stays on one file
  // system and replaces the target in one step. Process id and random part keep two writers apart.
  const fs::path tmp = to.parent_path() / ("." + to.filename().string() + "." + std::to_string(::getpid()) + "." +
                                           random_hex(4) + ".tmp");
  fs::copy_file(from, tmp, ec);
  if (!ec) {
    // The data is flushed to disk before the rename; otherwise a crash could leave the final name
    // on an incomplete file. The error is taken from errno before close can change it.
    const int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) ec = std::error_code(errno, std::generic_category());
    if (fd >= 0) ::close(fd);
  }
  if (!ec && ::rename(tmp.c_str(), to.c_str()) != 0) ec = std::error_code(errno, std::generic_category());
  if (ec) {
    // A separate error code keeps the original failure for the message.
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return "Cannot write " + to.string() + ": " + ec.message();
  }
  // The target is already in place, so a failed removal here is not reported; the staging folder
  // is removed as a whole at the end of the run.
  fs::remove(from, ec);
  return std::nullopt;
}

// State of one run. It keeps references to the inputs and to the ActiveRun, so both must outlive
// go(). sources_ and outputs_ run parallel to the request's sources and share their index.
class Runner {
 public:
  Runner(Service& svc, RunInputs& in, ActiveRun& run)
      : svc_(svc), in_(in), run_(run), req_(in.request), meter_(item_counts(in.request)) {}

  asio::awaitable<ojson> go();

 private:
  // After cancelled the client may still be asked to close a drawing and bring back the user's
  // one; after disconnected or not_responding no such call is made.
  enum class Ended { no, cancelled, disconnected, not_responding };

  // Counted from the request because the meter is built before any source has been read and has
  // items.
  static std::vector<std::size_t> item_counts(const PublishRequest& r) {
    std::vector<std::size_t> n;
    for (const auto& s : r.sources) {
      n.push_back(s.kind == SourceRequest::current_dwg ? s.layout_names.size() : s.selected_sheet_ids.size());
    }
    return n;
  }

  // source_index is one-based and 0 stands for the whole run: with sources of 3 and 2 items,
  // emit(0, ...) reports a total of 5. Counts come from the item statuses, so a caller must set an
  // item's status before it emits the event for it.
  void emit(std::size_t source_index, const std::string& phase, int percent, const std::string& item_status = "",
            const RunItem* item = nullptr, const std::string& page_name = "") {
    ProgressEvent e;
    e.progress_token = req_.progress_token;
    e.source_index = source_index;
    e.phase = phase;
    e.item_status = item_status;
    e.percent = percent;
    if (source_index > 0) {
      const auto& src = sources_[source_index - 1];
      e.total_layouts = src.items.size();
      e.completed_layouts = processed(src);
      e.source_name = src.name;
      e.dwg_path = current_dwg_;
    } else {
      for (const auto& s : sources_) {
        e.total_layouts += s.items.size();
        e.completed_layouts += processed(s);
      }
    }
    if (item) {
      e.dwg_path = item->dwg_path;
      e.layout_name = item->layout_name;
      e.page_name = page_name;
    }
    run_.set_phase(phase);
    const std::string line = "publish " + req_.progress_token + " source " + std::to_string(source_index) + ": " + phase +
                             (item ? " " + item->layout_name : std::string()) +
                             (item_status.empty() ? std::string() : " (" + item_status + ")");
    if (item) log_debug(line);
    else log_info(line);
    svc_.registry().send_to_group(req_.progress_token, progress_record(e));
  }

  // Cancelled and pending items do not count: 2 completed, 1 failed and 2 cancelled give 3.
  static std::size_t processed(const RunSource& s) {
    std::size_t n = 0;
    for (const auto& i : s.items) n += i.status == RunItem::completed || i.status == RunItem::failed;
    return n;
  }

  // One CAD call; a drop, the stop and repeated time-outs end the plotting.
  asio::awaitable<CadCallResult> cad(const std::string& action, const std::string& params) {
    auto r = co_await call_cad(svc_, in_.client_id, action, params);
    switch (r.kind) {
      // Any answer resets the count, even one that reports an error, since it shows that the
      // client is alive. Time-out, answer, time-out therefore does not end the plotting; two
      // time-outs in a row do.
      case CadCallResult::result: timeouts_in_row_ = 0; break;
      case CadCallResult::timed_out:
        if (++timeouts_in_row_ >= 2) end(Ended::not_responding);
        break;
      case CadCallResult::not_found:
      case CadCallResult::disconnected:
      case CadCallResult::caller_gone: end(Ended::disconnected); break;
      case CadCallResult::shutting_down:
        cancelled_ = true;
        end(Ended::cancelled);
        break;
    }
    co_return r;
  }

  // The first reason wins. Closing a drawing after a cancel can still time out, and that must not
  // turn the cancel into a client failure.
  void end(Ended why) {
    if (ended_ == Ended::no) ended_ = why;
  }

  // What a CAD call that gave no result means for the item it was made for.
  void fail_for_call(RunItem& item, const CadCallResult& r, const std::string& action) {
    // Expects cad() to have set the end reason already. A first time-out leaves it at no, so the
    // item's message names the action and the limit; a second one in a row gives the general "not
    // responding" text.
    if (ended_ == Ended::cancelled && r.kind == CadCallResult::shutting_down) {
      item.status = RunItem::cancelled;
      item.message = kCancelled;
      return;
    }
    item.status = RunItem::failed;
    if (ended_ == Ended::disconnected) item.message = kDisconnected;
    else if (ended_ == Ended::not_responding) item.message = kNotResponding;
    else item.message = "CAD client " + in_.client_id + " did not answer " + action + " within " +
                        proxy::seconds_text(r.timeout_ms) + " s";
  }

  // Items that were never plotted once the plotting has ended.
  void close_out(RunSource& src) {
    for (auto& item : src.items) {
      // Items that already have an outcome keep their own status and message.
      if (item.status != RunItem::pending) continue;
      if (ended_ == Ended::cancelled || ended_ == Ended::no) {
        item.status = RunItem::cancelled;
        item.message = kCancelled;
      } else {
        item.status = RunItem::failed;
        item.message = ended_ == Ended::disconnected ? kDisconnected : kNotResponding;
      }
    }
  }

  // Polled between drawings and between layouts, so a layout being plotted is finished before a
  // cancel takes effect. It returns true for every end reason. A cancel request that comes after a
  // disconnect changes nothing.
  bool stop_plotting() {
    if (ended_ == Ended::no && run_.cancel_requested) {
      cancelled_ = true;
      end(Ended::cancelled);
    }
    return ended_ != Ended::no;
  }

  asio::awaitable<void> build_items(std::size_t i);
  asio::awaitable<void> plot_drawing(std::size_t i, const std::string& dwg, const std::vector<std::size_t>& items);
  asio::awaitable<void> plot_item(std::size_t i, RunItem& item, const std::string& dwg_name);
  asio::awaitable<void> finish_source(std::size_t i);
  asio::awaitable<void> run_source(std::size_t i);
  std::string page_name_of(std::size_t i, std::size_t item) const;
  bool make_staging();
  void remove_staging();
  ojson result() const;

  Service& svc_;
  RunInputs& in_;
  ActiveRun& run_;
  const PublishRequest& req_;
  ProgressMeter meter_;
  std::vector<RunSource> sources_;
  // First the provisional plan, which supplies page names for progress events, then the final plan
  // made in finish_source.
  std::vector<std::vector<OutputFile>> outputs_;
  Ended ended_ = Ended::no;
  // Makes result() report the whole run as cancelled, whatever the item counts say.
  bool cancelled_ = false;
  int timeouts_in_row_ = 0;
  fs::path staging_;
  bool staging_made_ = false;
  // Runs on across all sources, because their staged files share one folder.
  std::size_t staged_count_ = 0;
  // Kept for the whole run, so the paths of earlier sources are known when a later source's names
  // are made unique.
  std::unordered_set<std::string> used_paths_;
  naming::NamingContext ctx_;
  ContextNeeds needs_;
  std::string before_;  // the drawing the user had active
  // Set once openDwg answers with a drawing other than before_; without it there is nothing to
  // bring back.
  bool left_users_drawing_ = false;
  std::string current_dwg_;
};

// Fills the source's items in sheet tree order, not request order, and enters what cannot be
// plotted as failed, so each requested id has an outcome. With a tree of A, B and a request of B,
// A, X, X the items are A, B and one failed X.
asio::awaitable<void> Runner::build_items(std::size_t i) {
  const auto& req = req_.sources[i];
  auto& src = sources_[i];
  src.kind = req.kind;
  // The id takes the place of the layout name because nothing else is known about the sheet.
  auto unknown = [](const std::string& id, const std::string& message) {
    RunItem item;
    item.layout_name = id;
    item.status = RunItem::failed;
    item.message = message;
    return item;
  };
  if (req.kind == SourceRequest::current_dwg) {
    src.name = fs::path(req.dwg_path).filename().string();
    current_dwg_ = req.dwg_path;
    for (const auto& name : req.layout_names) {
      RunItem item;
      item.dwg_path = req.dwg_path;
      item.layout_name = item.sheet_title = name;
      if (auto h = req.handles.find(name); h != req.handles.end()) item.layout_handle = h->second;
      src.items.push_back(std::move(item));
    }
    // These items have no sheet index, so plot_item skips the context query for them.
    co_return;
  }
  if (req.kind == SourceRequest::dst) {
    current_dwg_.clear();
    src.name = fs::path(req.dst_path).stem().string();
    emit(i + 1, "reading_dst", meter_.at(i, ProgressMeter::Stage::plotting));
    auto read = co_await svc_.on_workers([&] { return read_dst(req.dst_path); });
    if (auto* err = std::get_if<ReadError>(&read)) {
      // The set could not be read, so every selected id fails with the same reason and src.set
      // stays empty.
      for (const auto& id : req.selected_sheet_ids) src.items.push_back(unknown(id, err->message));
      co_return;
    }
    src.set = std::move(std::get<SheetSet>(read));
    if (!src.set->name.empty()) src.name = src.set->name;
  } else {
    // at() throws when there is no document for this index, so the caller must supply one for each
    // virtual source.
    const auto& doc = in_.virtual_documents.at(i);
    src.set = sheet_set_of(doc);
    src.name = src.set->name;
    current_dwg_ = req.dwg_path;
  }
  const auto& set = *src.set;
  const std::set<std::string> wanted(req.selected_sheet_ids.begin(), req.selected_sheet_ids.end());
  std::set<std::string> found;
  for (auto index : tree_order(set)) {
    const auto& sheet = set.sheets[index];
    // The insert also drops a second sheet with the same id, so one id gives one item.
    if (!wanted.count(sheet.id) || !found.insert(sheet.id).second) continue;
    RunItem item;
    item.sheet = index;
    item.dwg_path = sheet.resolved_path;
    item.layout_name = sheet.layout_name;
    item.layout_handle = sheet.layout_handle;
    item.sheet_title = sheet.title();
    // Must come before the general test, which would otherwise catch a missing layout and report
    // the drawing as not found.
    if (req.kind == SourceRequest::virtual_dwg && sheet.missing) {
      item.status = RunItem::failed;
      item.message = "Layout '" + sheet.layout_name + "' is no longer in the drawing";
    } else if (sheet.missing || sheet.resolved_path.empty()) {
      item.status = RunItem::failed;
      item.message = "Sheet '" + sheet.node_name() + "': drawing not found: " + sheet.resolved_path;
    }
    src.items.push_back(std::move(item));
  }
  for (const auto& id : req.selected_sheet_ids) {
    if (!found.count(id)) {
      found.insert(id);
      src.items.push_back(unknown(id, "Sheet not found in the sheet set"));
    }
  }
}

std::string Runner::page_name_of(std::size_t i, std::size_t item) const {
  // Looks the item up by its index in src.items and relies on items and page_names of a file being
  // parallel. Without a plan entry the name is empty.
  for (const auto& f : outputs_[i]) {
    for (std::size_t k = 0; k < f.items.size(); ++k) {
      if (f.items[k] == item) return f.page_names[k];
    }
  }
  return "";
}

asio::awaitable<void> Runner::plot_item(std::size_t i, RunItem& item, const std::string& dwg_name) {
  // The index is worked out from the address, so item must be an element of this source's items
  // and not a copy, and the vector must not grow while it is being plotted.
  const std::size_t index = static_cast<std::size_t>(&item - sources_[i].items.data());
  emit(i + 1, "printing_layout", meter_.at(i, ProgressMeter::Stage::plotting, processed(sources_[i])), "", &item,
       page_name_of(i, index));
  if (needs_.context && item.sheet) {
    ojson params;
    params["dwgPath"] = dwg_name;
    params["layoutName"] = item.layout_name;
    params["layoutHandle"] = item.layout_handle;
    params["includeBlocks"] = needs_.blocks;
    auto r = co_await cad("queryLayoutContext", dump_json(params));
    // A failed query alone does not fail the layout, which is then plotted without the extra
    // naming values. Only an end of the plotting stops here. If the query times out and the plot
    // does too, that makes two in a row and the run ends as not responding.
    if (r.kind != CadCallResult::result && ended_ != Ended::no) {
      fail_for_call(item, r, "queryLayoutContext");
      co_return;
    }
    if (auto j = parse_json(r.text); r.kind == CadCallResult::result && succeeded(j)) {
      item.actual_layout_name = text_at(*j, "actualLayoutName");
      if (auto b = j->find("blocks"); b != j->end() && b->is_array()) {
        for (const auto& block : *b) {
          if (!block.is_object()) continue;
          naming::BlockAttributes attrs;
          attrs.block_name = text_at(block, "blockName");
          if (auto a = block.find("attributes"); a != block.end() && a->is_array()) {
            for (const auto& attr : *a) {
              if (attr.is_object()) attrs.attrs.push_back({text_at(attr, "tag"), text_at(attr, "value")});
            }
          }
          item.blocks.push_back(std::move(attrs));
        }
      }
    }
  }
  // A running number gives 1.pdf, 2.pdf and so on, which keeps layout names out of the staging
  // paths. A failed plot uses up its number too.
  const std::string staged = (staging_ / (std::to_string(++staged_count_) + ".pdf")).string();
  ojson params;
  params["dwgPath"] = dwg_name;
  params["layoutName"] = item.layout_name;
  params["layoutHandle"] = item.layout_handle;
  params["outputPath"] = staged;
  const auto& p = req_.plot;
  const bool custom = !p.inherits_all();
  if (custom) {
    const bool device = p.device_mode == "override";
    const bool style = p.style_mode == "override";
    const bool scale = p.scale_mode == "custom";
    params["orientation"] = p.orientation;
    // Values that do not belong to the chosen mode are sent empty, or as 1.0 for the denominator,
    // so a printer left in the request has no effect unless the mode is override.
    params["device"] = {{"mode", p.device_mode}, {"printer", device ? p.printer : ""}, {"paper", device ? p.paper : ""}};
    params["style"] = {{"mode", p.style_mode}, {"name", style ? p.style_name : ""}};
    params["scale"] = {{"mode", p.scale_mode}, {"units", scale ? p.scale_units : "inheritLayout"},
                       {"denominator", scale ? p.denominator : 1.0}};
  }
  // The plug-in finds keys by their first quoted occurrence, so a value equal to a key name
  // would be read as that key.
  if (auto why = proxy::check_key_name_values(params)) {
    item.status = RunItem::failed;
    item.message = *why;
    co_return;
  }
  const std::string action = custom ? "layoutPlotCustom" : "layoutPlot";
  auto r = co_await cad(action, dump_json(params));
  if (r.kind != CadCallResult::result) {
    fail_for_call(item, r, action);
    co_return;
  }
  auto j = parse_json(r.text);
  // Both the call and the plug-in's reply must report success. staged_path is set only here, and
  // finish_source takes it as the source for merging, placing and cleaning up.
  if (r.ok && succeeded(j)) {
    item.status = RunItem::completed;
    item.staged_path = staged;
    co_return;
  }
  item.status = RunItem::failed;
  if (j && j->is_object()) item.message = text_at(*j, "errorCode") + ": " + text_at(*j, "message");
  else item.message = r.text.empty() ? "The CAD plug-in did not plot the layout" : r.text;
}

// Opens the drawing once for all of its items, given as indexes into src.items, and closes it
// again if this run opened it.
asio::awaitable<void> Runner::plot_drawing(std::size_t i, const std::string& dwg, const std::vector<std::size_t>& items) {
  auto& src = sources_[i];
  current_dwg_ = dwg;
  // Each status is set before its event, so the completed count rises by one from event to event.
  auto fail_all = [&](const std::string& message) {
    for (auto k : items) {
      auto& item = src.items[k];
      if (item.status != RunItem::pending) continue;
      item.status = RunItem::failed;
      item.message = message;
      emit(i + 1, "layout_completed", meter_.at(i, ProgressMeter::Stage::plotting, processed(src)), "failed", &item,
           page_name_of(i, k));
    }
  };
  emit(i + 1, "waiting_for_cad", meter_.at(i, ProgressMeter::Stage::plotting, processed(src)));
  emit(i + 1, "opening_dwg", meter_.at(i, ProgressMeter::Stage::plotting, processed(src)));
  // openDwg takes the path as bare text, not as JSON like the plot calls, so the path is checked
  // before it is sent.
  if (auto why = proxy::check_plain_text(dwg, true)) {
    fail_all(*why);
    co_return;
  }
  auto opened = co_await cad("openDwg", dwg);
  if (opened.kind != CadCallResult::result) {
    if (ended_ != Ended::no) co_return;  // the items are closed out with the reason
    fail_all("CAD client " + in_.client_id + " did not answer openDwg within " + proxy::seconds_text(opened.timeout_ms) + " s");
    co_return;
  }
  const auto reply = opened.ok ? open_reply(opened.text, dwg) : std::nullopt;
  if (!reply) {
    fail_all(opened.text.empty() ? "The drawing could not be opened: " + dwg : opened.text);
    co_return;
  }
  if (!same_drawing(reply->name, before_)) left_users_drawing_ = true;
  for (auto k : items) {
    if (stop_plotting()) break;
    auto& item = src.items[k];
    co_await plot_item(i, item, reply->name);
    // A cancelled item gets no layout_completed event; the items after it stay pending until
    // close_out.
    if (item.status == RunItem::cancelled) break;
    emit(i + 1, "layout_completed", meter_.at(i, ProgressMeter::Stage::plotting, processed(src)),
         item.status == RunItem::completed ? "completed" : "failed", &item, page_name_of(i, k));
  }
  // Only a drawing this run opened is closed; one the user had open stays open, unsaved
  // edits and all.
  if (reply->opened && ended_ != Ended::disconnected && ended_ != Ended::not_responding) {
    // closeDwg names no drawing, so this one is made current first, in case the user has switched
    // to another meanwhile. If that cannot be confirmed, the drawing stays open and only a warning
    // is logged.
    auto again = co_await cad("openDwg", reply->name);
    if (again.kind == CadCallResult::result && again.ok && open_reply(again.text, reply->name)) {
      co_await cad("closeDwg", "");
    } else {
      log_warn("publish " + req_.progress_token + ": could not make " + reply->name + " current to close it");
    }
  }
}

// Also runs after a cancel or a lost client, so layouts plotted before that still reach their
// final paths. All items are settled first, because the merge and the placing go by completed
// status.
asio::awaitable<void> Runner::finish_source(std::size_t i) {
  auto& src = sources_[i];
  auto& files = outputs_[i];
  close_out(src);
  // Set when no further layouts will be plotted: at the last source, or once the plotting has
  // ended.
  if (i + 1 == sources_.size() || ended_ != Ended::no) run_.finalizing = true;
  auto fail_file = [&](OutputFile& f, const std::string& message) {
    for (auto k : f.items) {
      // Items that failed or were cancelled earlier keep their own reason.
      if (src.items[k].status != RunItem::completed) continue;
      src.items[k].status = RunItem::failed;
      src.items[k].message = message;
    }
  };
  // The final names: runtime values of the layouts are known now.
  files = plan_outputs(src, req_.output, ctx_);
  if (req_.output.merge) {
    emit(i + 1, "merging", meter_.at(i, ProgressMeter::Stage::merging));
    for (std::size_t g = 0; g < files.size(); ++g) {
      auto& f = files[g];
      if (!f.merged) continue;
      std::vector<pdf::Source> pages;
      for (std::size_t k = 0; k < f.items.size(); ++k) {
        const auto& item = src.items[f.items[k]];
        // Failed layouts are left out and the rest is still merged: with 3 items and the second
        // one failed, the file gets the first and third, each with its own page name.
        if (item.status == RunItem::completed) pages.push_back({item.staged_path, f.page_names[k]});
      }
      // staged_merge stays empty, which tells the steps below that there is no file to write.
      if (pages.empty()) continue;
      const std::string staged = (staging_ / ("merged-" + std::to_string(i + 1) + "-" + std::to_string(g + 1) + ".pdf")).string();
      auto merged = co_await svc_.on_workers([&] { return pdf::merge(staged, pages); });
      if (merged.success) f.staged_merge = staged;
      else fail_file(f, "Cannot merge " + f.file.full_path + ": " + merged.error);
    }
  }
  emit(i + 1, "finalizing", meter_.at(i, ProgressMeter::Stage::finalizing));
  // Whether a file will really be produced. An unmerged file is judged by its first item.
  const auto writes = [&](const OutputFile& f) {
    return f.merged ? !f.staged_merge.empty() : src.items[f.items[0]].status == RunItem::completed;
  };
  // Has to come before the placing, which writes straight to full_path.
  make_unique_in_run(files, used_paths_, writes);
  co_await svc_.on_workers([&] {
    for (auto& f : files) {
      if (f.file.full_path.empty()) continue;
      if (!writes(f)) continue;
      const std::string from = f.merged ? f.staged_merge : src.items[f.items[0]].staged_path;
      // A failure here costs only the items of this file; the other files are still placed.
      if (auto why = place_file(from, f.file.full_path)) {
        log_warn("publish " + req_.progress_token + ": " + *why);
        fail_file(f, *why);
        continue;
      }
      f.written = true;
    }
    return 0;
  });
  emit(i + 1, "cleanup", meter_.at(i, ProgressMeter::Stage::cleanup));
  // Removing the PDFs after each source keeps staging from growing over the whole run. Files
  // already renamed into place are gone, and fs::remove does not treat that as an error.
  co_await svc_.on_workers([&] {
    std::error_code ec;
    for (const auto& item : src.items) {
      if (!item.staged_path.empty()) fs::remove(item.staged_path, ec);
    }
    for (const auto& f : files) {
      if (!f.staged_merge.empty()) fs::remove(f.staged_merge, ec);
    }
    return 0;
  });
  bool all = true;
  for (const auto& item : src.items) all = all && item.status == RunItem::completed;
  emit(i + 1, "source_completed", meter_.at(i, ProgressMeter::Stage::done), all ? "completed" : "partial");
}

asio::awaitable<void> Runner::run_source(std::size_t i) {
  auto& src = sources_[i];
  if (ended_ != Ended::no) {
    // The plotting has ended: later sources are only accounted for.
    const auto& req = req_.sources[i];
    src.kind = req.kind;
    src.name = req.kind == SourceRequest::dst ? fs::path(req.dst_path).stem().string()
                                             : fs::path(req.dwg_path).filename().string();
    // The document's own name is preferred, with the drawing's file name as the fallback.
    if (req.kind == SourceRequest::virtual_dwg) src.name = in_.virtual_documents.at(i).value("name", src.name);
    const auto& ids = req.kind == SourceRequest::current_dwg ? req.layout_names : req.selected_sheet_ids;
    for (const auto& id : ids) {
      RunItem item;
      item.layout_name = id;
      src.items.push_back(std::move(item));
    }
    close_out(src);
    outputs_[i].clear();
    // One output without a path for each item, so that result() lists them all.
    for (std::size_t k = 0; k < src.items.size(); ++k) {
      OutputFile f;
      f.items = {k};
      f.page_names = {""};
      outputs_[i].push_back(std::move(f));
    }
    co_return;
  }
  co_await build_items(i);
  emit(i + 1, "planning_output", meter_.at(i, ProgressMeter::Stage::plotting));
  outputs_[i] = plan_outputs(src, req_.output, ctx_);
  // Items that failed before any CAD work still report their outcome.
  for (std::size_t k = 0; k < src.items.size(); ++k) {
    if (src.items[k].status == RunItem::failed) {
      emit(i + 1, "layout_completed", meter_.at(i, ProgressMeter::Stage::plotting, processed(src)), "failed",
           &src.items[k], page_name_of(i, k));
    }
  }
  // Drawings in order of first appearance among the items.
  std::vector<std::pair<std::string, std::vector<std::size_t>>> drawings;
  // Items in drawings A, B, A give A with items 0 and 2 and B with item 1, so A is opened once.
  // Paths are compared by path_key, and the first spelling is the one sent to the client.
  for (std::size_t k = 0; k < src.items.size(); ++k) {
    if (src.items[k].status != RunItem::pending) continue;
    const auto key = path_key(src.items[k].dwg_path);
    auto it = std::find_if(drawings.begin(), drawings.end(), [&](const auto& d) { return path_key(d.first) == key; });
    if (it == drawings.end()) drawings.push_back({src.items[k].dwg_path, {k}});
    else it->second.push_back(k);
  }
  if (!staging_made_) {
    for (auto& [dwg, items] : drawings) {
      for (auto k : items) {
        src.items[k].status = RunItem::failed;
        src.items[k].message = "The Plot service cannot create its staging folder";
      }
    }
    // Nothing is left to open, so no CAD call is made, but finish_source still runs.
    drawings.clear();
  }
  for (const auto& [dwg, items] : drawings) {
    if (stop_plotting()) break;
    co_await plot_drawing(i, dwg, items);
  }
  // Catches a cancel that came in during the last layout, so finish_source and the later sources
  // see it.
  stop_plotting();
  co_await finish_source(i);
}

// The folders are open to the service's own user only. staging_made_ is set only on success, and
// remove_staging deletes nothing without it.
bool Runner::make_staging() {
  const fs::path root = svc_.config().data_dir / "staging";
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) return false;
  std::error_code link_check;
  // symlink_status does not follow links, so a link in place of the staging root is refused.
  if (fs::symlink_status(root, link_check).type() != fs::file_type::directory) return false;
  staging_ = root / req_.progress_token;
  if (::mkdir(staging_.c_str(), 0700) != 0) {
    if (errno != EEXIST) return false;
    // A leftover of an earlier run with this token that could not be removed then.
    std::error_code ec;
    fs::remove_all(staging_, ec);
    if (::mkdir(staging_.c_str(), 0700) != 0) return false;
  }
  staging_made_ = true;
  return true;
}

void Runner::remove_staging() {
  if (!staging_made_) return;
  std::error_code ec;
  fs::remove_all(staging_, ec);
  // Only logged; make_staging clears a leftover folder when the same token is used again.
  if (ec) log_warn("publish " + req_.progress_token + ": staging folder not removed: " + ec.message());
}

// Builds one group for each output file, in source order, from the final statuses, so it must run
// after every source is finished.
ojson Runner::result() const {
  std::size_t total = 0, completed = 0;
  ojson groups = ojson::array();
  for (std::size_t i = 0; i < sources_.size(); ++i) {
    const auto& src = sources_[i];
    for (const auto& f : outputs_[i]) {
      ojson items = ojson::array();
      std::size_t done = 0, cancelled = 0;
      for (std::size_t k = 0; k < f.items.size(); ++k) {
        const auto& item = src.items[f.items[k]];
        const bool ok = item.status == RunItem::completed;
        done += ok;
        cancelled += item.status == RunItem::cancelled;
        ojson e;
        e["status"] = ok ? "completed" : item.status == RunItem::cancelled ? "cancelled" : "failed";
        e["layoutName"] = item.layout_name;
        e["sheetTitle"] = item.sheet_title;
        e["pageName"] = f.page_names[k];
        e["outputPath"] = ok && f.written ? f.file.full_path : "";
        e["message"] = item.message;
        items.push_back(std::move(e));
      }
      total += f.items.size();
      completed += done;
      ojson g;
      g["sourceIndex"] = i + 1;
      g["sourceName"] = src.name;
      // A written file with 2 of 3 items completed is partial. An unwritten one is cancelled as
      // soon as one of its items is, and otherwise failed.
      g["status"] = f.written ? (done == f.items.size() ? "completed" : "partial") : cancelled > 0 ? "cancelled" : "failed";
      g["finalOutputPath"] = f.written ? f.file.full_path : "";
      g["outputDirectory"] = f.file.directory_path;
      g["items"] = std::move(items);
      groups.push_back(std::move(g));
    }
  }
  ojson out;
  // A cancel outranks the counts. The test against the total comes before the test for 0, so a run
  // without any items counts as completed.
  out["status"] = cancelled_ ? "cancelled" : completed == total ? "completed" : completed == 0 ? "failed" : "partial";
  out["groups"] = std::move(groups);
  return out;
}

asio::awaitable<ojson> Runner::go() {
  // Sized before the loop and not resized later, so references to a source stay valid across the
  // awaits.
  sources_.resize(req_.sources.size());
  outputs_.resize(req_.sources.size());
  needs_ = context_needs(req_.output);
  // Must be read before the first openDwg, which may change the active drawing.
  before_ = active_document_of(svc_, in_.client_id);
  // Taken once, so all names of the run are built from the same moment.
  ctx_.system = naming::system_values(std::chrono::system_clock::now(), svc_.config().system_values);
  const auto locale = co_await svc_.on_workers([&] { return userprefs::ui_locale(svc_.db()); });
  if (locale) ctx_.locale = *locale;
  co_await svc_.on_workers([&] { return make_staging(); });
  // The run goes on regardless: run_source fails the affected items, and the caller gets a full
  // result.
  if (!staging_made_) log_error("publish " + req_.progress_token + ": cannot create the staging folder " + staging_.string());
  log_info("publish " + req_.progress_token + " on " + in_.client_id + ": " + std::to_string(req_.sources.size()) +
           " source(s)");
  // One after the other, since the sources share the CAD client, the current drawing and the
  // time-out count.
  for (std::size_t i = 0; i < sources_.size(); ++i) co_await run_source(i);
  // The user's drawing comes back as the active one.
  if (ended_ != Ended::disconnected && ended_ != Ended::not_responding && !before_.empty() && left_users_drawing_) {
    // Also done after a cancel. The reply is not looked at, because it changes no item.
    co_await cad("openDwg", before_);
  }
  const ojson out = result();
  emit(0, "completed", meter_.finished(), out["status"].get<std::string>());
  co_await svc_.on_workers([&] {
    remove_staging();
    return 0;
  });
  log_info("publish " + req_.progress_token + " ended: " + out["status"].get<std::string>());
  co_return out;
}

}  // namespace

// inputs is taken by value so that it lives in this coroutine's frame for as long as the Runner
// refers to it. run is only borrowed and must outlive the call.
asio::awaitable<ojson> run_publish(Service& svc, RunInputs inputs, ActiveRun& run) {
  Runner runner(svc, inputs, run);
  co_return co_await runner.go();
}

}  // namespace plot::sheetsets
