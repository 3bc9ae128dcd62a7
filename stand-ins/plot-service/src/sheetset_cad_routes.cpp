// The sheet-set endpoints that work through the CAD plug-in: drawing layouts (which also
// create and refresh virtual sheet sets) and the virtual sheet-set rows.
#include "cad_call.h"
#include "logging.h"
#include "naming/parser.h"
#include "proxy.h"
#include "request_paths.h"
#include "sheetset_routes.h"
#include "sheetsets/history.h"
#include "sheetsets/top_level_naming.h"
#include "sheetsets/virtual_sets.h"


// GCC 12 reports a mismatched new/delete for the frames of some coroutines here; the frames
// are Asio's own, allocated and freed by the same class.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace plot {
namespace {

using namespace sheetsets;
using Awaitable = boost::asio::awaitable<http::Reply>;
using http::text_reply;

std::optional<http::Reply> cad_failure(const CadCallResult& r, const std::string& client, const std::string& action) {
  switch (r.kind) {
    case CadCallResult::not_found: return text_reply(404, "CAD client not found: " + client);
    case CadCallResult::timed_out: return proxy::timeout_reply(client, action, r.timeout_ms);
    case CadCallResult::disconnected:
    case CadCallResult::caller_gone: return proxy::disconnected_reply(client, action);
    case CadCallResult::shutting_down: return proxy::shutting_down_reply();
    case CadCallResult::result: break;
  }
  if (!r.ok) return text_reply(502, r.text);
  return std::nullopt;
}

std::string conflict_text(long long stored) {
  return "revision_conflict: the virtual sheet set changed (stored revision " + std::to_string(stored) + ")";
}

// Fields of the plug-in's replies, read without trusting their types.
std::string text_of(const ojson& j, const char* key) {
  auto it = j.is_object() ? j.find(key) : j.end();
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}
bool flag_of(const ojson& j, const char* key) {
  auto it = j.is_object() ? j.find(key) : j.end();
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

// What `work` gives, or the text of a plug-in reply it could not read (the route's 502).
template <class T>
boost::asio::awaitable<Result<T>> unless_unreadable(boost::asio::awaitable<T> work) {
  try {
    co_return co_await std::move(work);
  } catch (const UnreadableReply& e) {
    co_return Result<T>::failure(e.what());
  }
}

bool same_drawing(const std::string& a, const std::string& b) { return !a.empty() && path_key(a) == path_key(b); }

// Creates or refreshes the virtual sheet set of one drawing entry; returns it when there is one.
// Every write is conditional: when a save or another reply wrote the row in between, the
// refresh starts again from what is stored, so nobody's edit is overwritten.
boost::asio::awaitable<std::optional<ojson>> virtual_set_for(Service& svc, const std::string& client_id,
                                                           const ojson& entry, bool remember_it) {
  const std::string dwg = text_of(entry, "dwgPath");
  const bool usable = flag_of(entry, "hasFilePath") && !entry.contains("error") && !dwg.empty();
  if (!usable) co_return std::nullopt;
  const auto key = path_key(dwg);
  const auto layouts = layouts_of(entry);
  for (;;) {
    auto row = co_await svc.on_workers([&] { return load_virtual(svc.db(), key); });
    if (row) {
      const long long stored = row->revision;
      if (!refresh_document(row->document, layouts)) co_return virtual_set_json(row->document, row->initial, row->naming_results);
      row->revision += 1;
      row->document["revision"] = row->revision;
      row->initial = auto_document(row->document_id, dwg, row->revision, layouts);
      const bool written = co_await svc.on_workers([&] { return store_virtual(svc.db(), *row, stored); });
      if (written) co_return virtual_set_json(row->document, row->initial, row->naming_results);
      continue;
    }
    if (!remember_it) co_return std::nullopt;
    VirtualRow fresh;
    fresh.path_key = key;
    fresh.document_id = "vdwg-" + random_hex(16);
    fresh.dwg_path = dwg;
    fresh.revision = 1;
    fresh.document = auto_document(fresh.document_id, dwg, 1, layouts);
    if (fresh.document["sheets"].empty()) co_return std::nullopt;
    fresh.initial = fresh.document;
    // The first import opens nothing: block values come only from a drawing already active.
    NamingAccess access;
    access.client_id = client_id;
    access.kind = same_drawing(active_document_of(svc, client_id), dwg) ? NamingAccess::readable : NamingAccess::unavailable;
    fresh.naming_results = co_await name_top_level_subsets(svc, fresh.document, access);
    const bool created = co_await svc.on_workers([&] { return store_virtual(svc.db(), fresh, std::nullopt); });
    if (created) co_return virtual_set_json(fresh.document, fresh.initial, fresh.naming_results);
  }
}

// One layouts query to the plug-in; a query nobody waits for any more is cancelled there,
// so the plug-in stops reading drawings for it.
boost::asio::awaitable<CadCallResult> query_layouts(RequestContext& c, const std::string& client_id, const ojson& params) {
  const auto ex = co_await boost::asio::this_coro::executor;
  auto r = co_await call_cad(c.svc, client_id, "queryDrawingLayouts", dump_json(params), c.client_gone);
  if (r.kind == CadCallResult::timed_out || r.kind == CadCallResult::caller_gone) {
    auto cancel = c.svc.registry().start_request(ex, client_id, "cancelDrawingLayouts", r.request_id);
    if (cancel) c.svc.registry().forget(cancel->request_id);
  }
  co_return r;
}

// A drawing that another session holds fails the side read. Asked again with blocks, the
// plug-in reads it through a temporary read-only opening in CAD where the failure allows
// it; the layouts list stays a quick side read for every other drawing.
boost::asio::awaitable<void> read_failed_again_read_only(RequestContext& c, const std::string& client_id, ojson params,
                                                         ojson& drawings) {
  ojson paths = ojson::array();
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < drawings.size(); ++i) {
    const auto& entry = drawings[i];
    if (!flag_of(entry, "hasFilePath") || !entry.contains("error")) continue;
    if (text_of(entry["error"], "code") != "dwg_read_failed" || text_of(entry, "dwgPath").empty()) continue;
    paths.push_back(entry["dwgPath"]);
    at.push_back(i);
  }
  if (paths.empty()) co_return;
  params["dwgPaths"] = std::move(paths);
  params["includeBlocks"] = true;
  auto r = co_await query_layouts(c, client_id, params);
  if (r.kind != CadCallResult::result || !r.ok) co_return;
  auto again = parse_json(r.text);
  if (!again || !again->is_object() || !again->contains("drawings") || !(*again)["drawings"].is_array()) co_return;
  const auto& read = (*again)["drawings"];
  for (std::size_t k = 0; k < at.size() && k < read.size(); ++k) {
    // Only a drawing the fallback actually opened replaces the first answer.
    if (text_of(read[k], "blockReadMode") == "documentFallback") drawings[at[k]] = read[k];
  }
}

Awaitable drawing_layouts(RequestContext& c) {
  const std::string client_id = c.params[0];
  auto body = parse_json(c.req.body());
  if (!body || !body->is_object()) co_return text_reply(400, "The request body must be a JSON object");
  const auto source = body->value("source", ojson()).is_string() ? (*body)["source"].get<std::string>() : "";
  if (source != "files" && source != "active") co_return text_reply(400, "source must be active or files.");
  ojson paths = ojson::array();
  if (source == "files") {
    auto it = body->find("dwgPaths");
    bool ok = it != body->end() && it->is_array() && !it->empty() && it->size() <= 200;
    if (ok) {
      for (const auto& p : *it) ok = ok && p.is_string() && !p.get_ref<const std::string&>().empty();
    }
    if (!ok) co_return text_reply(400, "dwgPaths must contain one to 200 DWG file paths.");
    for (const auto& p : *it) {
      if (auto why = control_refusal(p.get_ref<const std::string&>())) co_return text_reply(400, *why);
    }
    paths = *it;
  }
  bool remember_it = true;
  if (auto r = body->find("remember"); r != body->end() && !r->is_null()) {
    if (!r->is_boolean()) co_return text_reply(400, "Field 'remember' must be a boolean");
    remember_it = r->get<bool>();
  }
  ojson params;
  params["source"] = source;
  params["dwgPaths"] = paths;
  params["includeBlocks"] = false;
  params["allowDocumentFallback"] = true;
  // The plug-in unescapes these strings but finds keys by their first quoted occurrence.
  if (auto why = proxy::check_key_name_values(params)) co_return text_reply(400, *why);
  auto r = co_await query_layouts(c, client_id, params);
  if (auto failure = cad_failure(r, client_id, "queryDrawingLayouts")) co_return *failure;
  if (r.text.rfind("Error: Unknown action 'queryDrawingLayouts'", 0) == 0) {
    co_return text_reply(502, "drawing_layouts_unsupported: The CAD plug-in does not support layout snapshots.");
  }
  auto reply = parse_json(r.text);
  if (!reply || !reply->is_object()) co_return text_reply(502, "The CAD plug-in answered with unreadable layouts: " + r.text.substr(0, 80));
  if (reply->contains("success") && (*reply)["success"] == false) {
    co_return text_reply(400, text_of(*reply, "errorCode") + ": " + text_of(*reply, "message"));
  }
  ojson drawings = ojson::array();
  if (auto d = reply->find("drawings"); d != reply->end() && d->is_array()) {
    if (source == "files") co_await read_failed_again_read_only(c, client_id, params, *d);
    for (auto entry : *d) {
      if (!entry.is_object()) continue;
      auto virtual_set = co_await unless_unreadable(virtual_set_for(c.svc, client_id, entry, remember_it));
      if (!virtual_set) co_return text_reply(502, virtual_set.error());
      if (virtual_set.value()) entry["virtualSheetSet"] = std::move(*virtual_set.value());
      if (remember_it && flag_of(entry, "hasFilePath") && !entry.contains("error") && !text_of(entry, "dwgPath").empty()) {
        const std::string dwg = text_of(entry, "dwgPath");
        co_await c.svc.on_workers([&] {
          remember(c.svc.db(), HistoryKind::dwg, dwg);
          return 0;
        });
      }
      drawings.push_back(std::move(entry));
    }
  }
  ojson out;
  out["drawings"] = std::move(drawings);
  co_return http::json_reply(200, out);
}

Awaitable virtual_get(RequestContext& c) {
  const auto raw = c.query_value("dwgPath");
  const auto path = raw ? percent_decode(*raw) : std::nullopt;
  if (!path || path->empty()) co_return text_reply(400, "Query 'dwgPath' must name a drawing");
  if (auto why = control_refusal(*path)) co_return text_reply(400, *why);
  auto row = co_await c.svc.on_workers([&] { return load_virtual(c.svc.db(), path_key(*path)); });
  if (!row) co_return text_reply(404, "No virtual sheet set for " + *path);
  co_return http::json_reply(200, virtual_set_json(row->document, row->initial, row->naming_results));
}

// The stored row a save, naming or reset request names; a refusal otherwise.
boost::asio::awaitable<Result<VirtualRow>> row_for(Service& svc, const ojson& body) {
  using R = Result<VirtualRow>;
  const auto dwg = body.value("dwgPath", ojson());
  if (!dwg.is_string() || dwg.get<std::string>().empty()) co_return R::failure("400 Field 'dwgPath' must be a string");
  if (auto why = control_refusal(dwg.get<std::string>())) co_return R::failure("400 " + *why);
  auto row = co_await svc.on_workers([&] { return load_virtual(svc.db(), path_key(dwg.get<std::string>())); });
  if (!row) co_return R::failure("404 No virtual sheet set for " + dwg.get<std::string>());
  const auto id = body.value("documentId", ojson());
  const auto rev = body.value("expectedRevision", ojson());
  if (!id.is_string() || !rev.is_number_integer()) co_return R::failure("400 Fields 'documentId' and 'expectedRevision' are required");
  if (id.get<std::string>() != row->document_id || rev.get<long long>() != row->revision) {
    co_return R::failure("409 " + conflict_text(row->revision));
  }
  co_return *row;
}

boost::asio::awaitable<bool> store_if_unchanged(Service& svc, const VirtualRow& row, long long expected) {
  co_return co_await svc.on_workers([&] { return store_virtual(svc.db(), row, expected); });
}

// The 409 of a write that found the revision moved, naming the revision stored now.
boost::asio::awaitable<http::Reply> conflict_now(Service& svc, const std::string& key) {
  auto now = co_await svc.on_workers([&] { return load_virtual(svc.db(), key); });
  co_return text_reply(409, conflict_text(now ? now->revision : 0));
}

http::Reply refusal_of(const std::string& coded) { return text_reply(std::stoi(coded.substr(0, 3)), coded.substr(4)); }

Awaitable virtual_put(RequestContext& c) {
  auto body = parse_json(c.req.body());
  if (!body || !body->is_object()) co_return text_reply(400, "The request body must be a JSON object");
  auto row = co_await row_for(c.svc, *body);
  if (!row) co_return refusal_of(row.error());
  auto doc = document_from_request(*body, row.value().document);
  if (!doc) co_return text_reply(400, doc.error());
  auto& r = row.value();
  const long long expected = r.revision;
  r.revision += 1;
  r.document = doc.value();
  r.document["revision"] = r.revision;
  if (!co_await store_if_unchanged(c.svc, r, expected)) co_return co_await conflict_now(c.svc, r.path_key);
  co_return http::json_reply(200, virtual_set_json(r.document, r.initial, r.naming_results));
}

// Whether an openDwg made its drawing the active one: the plug-in answers a refusal as a
// result whose text is an error.
bool drawing_made_active(const CadCallResult& r) {
  return r.kind == CadCallResult::result && r.ok && r.text.rfind("Error:", 0) != 0;
}

// Makes the drawing available to read, runs `work`, then puts CAD back as it was: a drawing
// this request opened is closed again and the drawing active before is made active again.
boost::asio::awaitable<ojson> with_drawing_open(Service& svc, const std::string& client_id, const std::string& dwg,
                                               ojson& document) {
  const std::string before = active_document_of(svc, client_id);
  auto opened = co_await call_cad(svc, client_id, "openDwg", dwg);
  NamingAccess access;
  access.client_id = client_id;
  access.kind = NamingAccess::readable;
  if (opened.kind == CadCallResult::not_found) access.kind = NamingAccess::not_found;
  else if (!drawing_made_active(opened)) access.kind = NamingAccess::unavailable;
  // CAD is put back as it was even when the plug-in's replies could not be read.
  ojson results;
  std::exception_ptr failure;
  try {
    results = co_await name_top_level_subsets(svc, document, access);
  } catch (const UnreadableReply&) {
    failure = std::current_exception();
  }
  // A drawing left open or a user's drawing left inactive is not the naming's failure, but it
  // must not pass unnoticed.
  if (access.kind == NamingAccess::readable && opened.text.rfind("OPENED:", 0) == 0) {
    auto closed = co_await call_cad(svc, client_id, "closeDwg", "");
    if (closed.kind != CadCallResult::result || closed.text != "CLOSED") {
      log_warn("naming: " + dwg + " stays open in CAD: " + closed.text);
    }
  }
  // The client record may not show the switch yet, so the request is sent whenever the user's
  // drawing was another one; the plug-in answers at once when it is current already.
  if (!before.empty() && !same_drawing(before, dwg)) {
    auto back = co_await call_cad(svc, client_id, "openDwg", before);
    if (!drawing_made_active(back)) {
      log_warn("naming: " + before + " could not be made active again: " + back.text);
    }
  }
  if (failure) std::rethrow_exception(failure);
  co_return results;
}

// Top-level naming for a request: with no usable client only what needs no CAD is named.
boost::asio::awaitable<ojson> name_for(Service& svc, const std::string& client_id, ojson& document) {
  NamingAccess access;
  access.client_id = client_id;
  bool connected = false;
  for (const auto& cl : svc.registry().cad_clients()) connected = connected || cl.client_id == client_id;
  if (client_id == "none" || !connected) {
    access.kind = client_id == "none" ? NamingAccess::none : NamingAccess::not_found;
    ojson results = co_await name_top_level_subsets(svc, document, access);
    co_return results;
  }
  const auto text = top_level_expression(document);
  // Only an expression with runtime values needs the drawing opened.
  bool runtime = false;
  for (const auto& p : naming::parse_expression(text).pieces) {
    if (!p.is_token) continue;
    std::string k = p.token.key;
    for (auto& ch : k) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    runtime = runtime || k == "sheet.actuallayoutname" || k.rfind("block::", 0) == 0;
  }
  if (!runtime) {
    access.kind = NamingAccess::readable;
    ojson results = co_await name_top_level_subsets(svc, document, access);
    co_return results;
  }
  const std::string dwg = document["dwgPath"];
  ojson results = co_await with_drawing_open(svc, client_id, dwg, document);
  co_return results;
}

Awaitable generate_names(RequestContext& c) {
  auto body = parse_json(c.req.body());
  if (!body || !body->is_object()) co_return text_reply(400, "The request body must be a JSON object");
  auto row = co_await row_for(c.svc, *body);
  if (!row) co_return refusal_of(row.error());
  auto doc = document_from_request(*body, row.value().document);
  if (!doc) co_return text_reply(400, doc.error());
  ojson document = doc.value();
  auto results = co_await unless_unreadable(name_for(c.svc, c.params[0], document));
  if (!results) co_return text_reply(502, results.error());
  ojson out;
  out["document"] = std::move(document);
  out["namingResults"] = std::move(results.value());
  co_return http::json_reply(200, out);
}

Awaitable virtual_reset(RequestContext& c) {
  const std::string client_id = c.params[0];
  auto body = parse_json(c.req.body());
  if (!body || !body->is_object()) co_return text_reply(400, "The request body must be a JSON object");
  auto row = co_await row_for(c.svc, *body);
  if (!row) co_return refusal_of(row.error());
  auto& r = row.value();
  ojson params;
  params["source"] = "files";
  params["dwgPaths"] = ojson::array({r.dwg_path});
  params["includeBlocks"] = false;
  params["allowDocumentFallback"] = true;
  auto read = co_await query_layouts(c, client_id, params);
  if (auto failure = cad_failure(read, client_id, "queryDrawingLayouts")) co_return *failure;
  auto reply = parse_json(read.text);
  if (!reply || !reply->contains("drawings") || !(*reply)["drawings"].is_array() || (*reply)["drawings"].empty()) {
    co_return text_reply(502, "The CAD plug-in answered without the drawing's layouts: " + read.text.substr(0, 80));
  }
  // A drawing another session holds is read as its import read it.
  co_await read_failed_again_read_only(c, client_id, params, (*reply)["drawings"]);
  const ojson entry = (*reply)["drawings"][0];
  if (!entry.is_object()) {
    co_return text_reply(502, "The CAD plug-in answered without the drawing's layouts: " + read.text.substr(0, 80));
  }
  if (auto e = entry.find("error"); e != entry.end() && e->is_object()) {
    co_return text_reply(502, text_of(*e, "code") + ": " + text_of(*e, "message"));
  }
  // The CAD calls took time in which the user may have saved: the write below only lands on
  // the revision this request was checked against.
  const long long expected = r.revision;
  r.revision += 1;
  r.document = auto_document(r.document_id, r.dwg_path, r.revision, layouts_of(entry));
  r.initial = r.document;
  auto named = co_await unless_unreadable(name_for(c.svc, client_id, r.document));
  if (!named) co_return text_reply(502, named.error());
  r.naming_results = std::move(named.value());
  if (!co_await store_if_unchanged(c.svc, r, expected)) co_return co_await conflict_now(c.svc, r.path_key);
  co_return http::json_reply(200, virtual_set_json(r.document, r.initial, r.naming_results));
}

}  // namespace

void add_sheetset_cad_routes(http::Router<RouteHandler>& r) {
  r.add("POST", "/api/sheetsets/{}/drawing-layouts", drawing_layouts);
  r.add("GET", "/api/sheetsets/virtual-dwg", virtual_get);
  r.add("PUT", "/api/sheetsets/virtual-dwg", virtual_put);
  r.add("POST", "/api/sheetsets/{}/virtual-dwg/generate-names", generate_names);
  r.add("POST", "/api/sheetsets/{}/virtual-dwg/reset", virtual_reset);
}

}  // namespace plot
