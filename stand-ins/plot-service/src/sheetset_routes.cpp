/*
 * Answers the sheet-set requests over HTTP. The handler coroutines pass their database and file
 * work to on_workers and return the reply that comes back. Reading and importing check the JSON
 * body first, with a bad field filling a refusal reply that is returned at once, and then go
 * through read_dst, the history and to_snapshot. The two history handlers only query.
 * add_sheetset_routes binds the handlers to their paths and also adds the CAD and publish routes.
 */
#include "sheetset_routes.h"

#include "logging.h"
#include "request_paths.h"
#include "sheetsets/archive_import.h"
#include "sheetsets/dst_reader.h"
#include "sheetsets/history.h"

#include <filesystem>

namespace plot {
namespace {

namespace fs = std::filesystem;
using namespace sheetsets;
using Awaitable = boost::asio::awaitable<http::Reply>;

// A text field that must hold an absolute path.
std::optional<std::string> absolute_path_field(const ojson& j, const char* key, http::Reply& refusal) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) {
    refusal = http::text_reply(400, std::string("Field '") + key + "' must be a string");
    return std::nullopt;
  }
  const auto& p = it->get_ref<const std::string&>();
  if (auto why = path_refusal(p)) {
    refusal = http::text_reply(400, *why);
    return std::nullopt;
  }
  return p;
}

// An absent field and an explicit null both give `fallback`; nullopt means that `refusal` has been
// filled. Callers must test the optional before its value, because a false sent by the client is a
// valid answer and not a refusal.
std::optional<bool> bool_field(const ojson& j, const char* key, bool fallback, http::Reply& refusal) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return fallback;
  if (!it->is_boolean()) {
    refusal = http::text_reply(400, std::string("Field '") + key + "' must be a boolean");
    return std::nullopt;
  }
  return it->get<bool>();
}

http::Reply read_reply(storage::Db& db, const std::string& body) {
  http::Reply refusal;
  auto j = parse_json(body);
  if (!j || !j->is_object()) return http::text_reply(400, "The request body must be a JSON object");
  auto path = absolute_path_field(*j, "dstPath", refusal);
  if (!path) return refusal;
  auto remember_it = bool_field(*j, "remember", true, refusal);
  if (!remember_it) return refusal;
  auto read = read_dst(*path);
  if (auto* err = std::get_if<ReadError>(&read)) return http::text_reply(err->status, err->message);
  // Comes after the read has succeeded, so a path that is missing or unreadable is not added to
  // the history. A client that sends "remember": false gets the same snapshot without a history
  // entry.
  if (*remember_it) remember(db, HistoryKind::dst, *path);
  return http::json_reply(200, to_snapshot(std::get<SheetSet>(read)));
}

Awaitable sheetset_read(RequestContext& c) {
  // The lambda holds `c` by reference, so the work has to be finished before the co_await resumes
  // and this coroutine returns.
  co_return co_await c.svc.on_workers([&] { return read_reply(c.svc.db(), c.req.body()); });
}

Awaitable dst_history(RequestContext& c) {
  co_return co_await c.svc.on_workers([&] { return http::json_reply(200, recent(c.svc.db(), HistoryKind::dst)); });
}

Awaitable dwg_history(RequestContext& c) {
  co_return co_await c.svc.on_workers([&] { return http::json_reply(200, recent(c.svc.db(), HistoryKind::dwg)); });
}

http::Reply import_reply(storage::Db& db, const std::string& body) {
  http::Reply refusal;
  auto j = parse_json(body);
  if (!j || !j->is_object()) return http::text_reply(400, "The request body must be a JSON object");
  auto archive = absolute_path_field(*j, "archivePath", refusal);
  if (!archive) return refusal;
  auto destination = absolute_path_field(*j, "destinationDirectory", refusal);
  if (!destination) return refusal;
  std::string ext = fs::path(*archive).extension().string();
  // Lower-casing lets "Plan.ZIP" pass. The cast matters because std::tolower is undefined for
  // negative char values, which non-ASCII bytes can be. This looks at the name only; the content
  // is tested when extract_archive opens the file.
  for (auto& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (ext != ".zip") return http::text_reply(400, "Only .zip sheet-set archives can be imported: " + *archive);
  std::error_code ec;
  // With an error_code the lookup does not throw, so a missing path ends in the 404 below and not
  // in an exception.
  const auto st = fs::status(*archive, ec);
  if (!fs::exists(st)) return http::text_reply(404, "Archive not found: " + *archive);
  if (!fs::is_regular_file(st)) return http::text_reply(400, "Not a file: " + *archive);
  const auto dst = fs::status(*destination, ec);
  if (!fs::exists(dst)) return http::text_reply(404, "Folder not found: " + *destination);
  if (!fs::is_directory(dst)) return http::text_reply(400, "Not a directory: " + *destination);
  auto extracted = extract_archive(*archive, *destination);
  if (auto* err = std::get_if<ImportError>(&extracted)) {
    log_warn("archive import of " + *archive + " refused: " + err->message);
    return http::text_reply(err->status, err->message);
  }
  const auto& done = std::get<Extracted>(extracted);
  ojson snapshots = ojson::array();
  for (const auto& file : done.dst_files) {
    auto read = read_dst(file);
    // One unreadable sheet-set file does not fail the import. It is logged and stays on disk but
    // gets neither a snapshot nor a history entry: three .dst files with one unreadable give a 200
    // with two snapshots.
    if (auto* err = std::get_if<ReadError>(&read)) {
      log_warn("archive import: skipped " + file.string() + ": " + err->message);
      continue;
    }
    remember(db, HistoryKind::dst, file.string());
    snapshots.push_back(to_snapshot(std::get<SheetSet>(read)));
  }
  // Only when not a single file could be read is the new folder deleted again. Passing `ec` keeps
  // a failed clean-up from throwing, so the client still gets the 422.
  if (snapshots.empty()) {
    fs::remove_all(done.root, ec);
    return http::text_reply(422, "The archive holds no readable sheet-set file");
  }
  log_info("archive import of " + *archive + ": " + std::to_string(snapshots.size()) + " sheet set(s) in " +
           done.root.string());
  ojson out;
  out["snapshots"] = std::move(snapshots);
  // The folder may have received a number suffix, so the client can't derive this path from its
  // own request.
  out["extractRootPath"] = done.root.string();
  return http::json_reply(200, out);
}

Awaitable import_archive(RequestContext& c) {
  co_return co_await c.svc.on_workers([&] { return import_reply(c.svc.db(), c.req.body()); });
}

}  // namespace

void add_sheetset_routes(http::Router<RouteHandler>& r) {
  r.add("POST", "/api/sheetsets/read", sheetset_read);
  r.add("GET", "/api/sheetsets/history", dst_history);
  r.add("GET", "/api/sheetsets/dwg-history", dwg_history);
  r.add("POST", "/api/sheetsets/import-archive", import_archive);
  add_sheetset_cad_routes(r);
  add_sheetset_publish_routes(r);
}

}  // namespace plot
