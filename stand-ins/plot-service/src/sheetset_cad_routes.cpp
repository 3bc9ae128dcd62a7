// The sheet-set endpoints that work through the CAD plug-in: drawing layouts (which also
// create and refresh virtual sheet sets) and the virtual sheet-set rows.
#include "cad_call.h"
#include "logging.h"
#include "naming/parser.h"
#include "proxy.h"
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

bool same_drawing(const std::string& a, const std::string& b) { return !a.empty() && path_key(a) == path_key(b); }

// Creates or refreshes the virtual sheet set of one drawing entry; returns it when there is one.
boost::asio::awaitable<std::optional<ojson>> virtual_set_for(Service& svc, const std::string& client_id,
                                                           const ojson& entry, bool remember_it) {
  const std::string dwg = entry.value("dwgPath", "");
  const bool usable = entry.value("hasFilePath", false) && !entry.contains("error") && !dwg.empty();
  if (!usable) co_return std::nullopt;
  const auto key = path_key(dwg);
  const auto layouts = layouts_of(entry);
  auto row = co_await svc.on_workers([&] { return load_virtual(svc.db(), key); });
  if (row) {
    const bool changed = refresh_document(row->document, layouts);
    if (changed) {
      row->revision += 1;
      row->document["revision"] = row->revision;
      row->initial = auto_document(row->document_id, dwg, row->revision, layouts);
      co_await svc.on_workers([&] {
        store_virtual(svc.db(), *row);
        return 0;
      });
    }
    co_return virtual_set_json(row->document, row->initial, row->naming_results);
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
  co_await svc.on_workers([&] {
    store_virtual(svc.db(), fresh);
    return 0;
  });
  co_return virtual_set_json(fresh.document, fresh.initial, fresh.naming_results);
}

Awaitable drawing_layouts(RequestContext& c) {
  const auto ex = co_await boost::asio::this_coro::executor;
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
  auto r = co_await call_cad(c.svc, client_id, "queryDrawingLayouts", dump_json(params), c.client_gone);
  if (r.kind == CadCallResult::timed_out || r.kind == CadCallResult::caller_gone) {
    // The plug-in stops reading drawings for a query nobody waits for.
    auto cancel = c.svc.registry().start_request(ex, client_id, "cancelDrawingLayouts", r.request_id);
    if (cancel) c.svc.registry().forget(cancel->request_id);
  }
  if (auto failure = cad_failure(r, client_id, "queryDrawingLayouts")) co_return *failure;
  if (r.text.rfind("Error: Unknown action 'queryDrawingLayouts'", 0) == 0) {
    co_return text_reply(502, "drawing_layouts_unsupported: The CAD plug-in does not support layout snapshots.");
  }
  auto reply = parse_json(r.text);
  if (!reply || !reply->is_object()) co_return text_reply(502, "The CAD plug-in answered with unreadable layouts: " + r.text.substr(0, 80));
  if (reply->contains("success") && (*reply)["success"] == false) {
    co_return text_reply(400, reply->value("errorCode", "") + ": " + reply->value("message", ""));
  }
  ojson drawings = ojson::array();
  if (auto d = reply->find("drawings"); d != reply->end() && d->is_array()) {
    for (auto entry : *d) {
      if (!entry.is_object()) continue;
      std::optional<ojson> virtual_set = co_await virtual_set_for(c.svc, client_id, entry, remember_it);
      if (virtual_set) entry["virtualSheetSet"] = std::move(*virtual_set);
      if (remember_it && entry.value("hasFilePath", false) && !entry.contains("error") && entry.value("dwgPath", "") != "") {
        const std::string dwg = entry["dwgPath"];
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
  auto row = co_await c.svc.on_workers([&] { return load_virtual(c.svc.db(), path_key(*path)); });
  if (!row) co_return text_reply(404, "No virtual sheet set for " + *path);
  co_return http::json_reply(200, virtual_set_json(row->document, row->initial, row->naming_results));
}

// The stored row a save, naming or reset request names; a refusal otherwise.
boost::asio::awaitable<Result<VirtualRow>> row_for(Service& svc, const ojson& body) {
  using R = Result<VirtualRow>;
  const auto dwg = body.value("dwgPath", ojson());
  if (!dwg.is_string() || dwg.get<std::string>().empty()) co_return R::failure("400 Field 'dwgPath' must be a string");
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

http::Reply refusal_of(const std::string& coded) { return text_reply(std::stoi(coded.substr(0, 3)), coded.substr(4)); }

Awaitable virtual_put(RequestContext& c) {
  auto body = parse_json(c.req.body());
  if (!body || !body->is_object()) co_return text_reply(400, "The request body must be a JSON object");
  auto row = co_await row_for(c.svc, *body);
  if (!row) co_return refusal_of(row.error());
  auto doc = document_from_request(*body, row.value().document);
  if (!doc) co_return text_reply(400, doc.error());
  auto& r = row.value();
  r.revision += 1;
  r.document = doc.value();
  r.document["revision"] = r.revision;
  co_await c.svc.on_workers([&] {
    store_virtual(c.svc.db(), r);
    return 0;
  });
  co_return http::json_reply(200, virtual_set_json(r.document, r.initial, r.naming_results));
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
  else if (opened.kind != CadCallResult::result || !opened.ok || opened.text.rfind("Error:", 0) == 0) access.kind = NamingAccess::unavailable;
  auto results = co_await name_top_level_subsets(svc, document, access);
  if (access.kind == NamingAccess::readable && opened.text.rfind("OPENED:", 0) == 0) {
    co_await call_cad(svc, client_id, "closeDwg", "");
  }
  // The client record may not show the switch yet, so the request is sent whenever the user's
  // drawing was another one; the plug-in answers at once when it is current already.
  if (!before.empty() && !same_drawing(before, dwg)) {
    co_await call_cad(svc, client_id, "openDwg", before);
  }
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
  auto results = co_await name_for(c.svc, c.params[0], document);
  ojson out;
  out["document"] = std::move(document);
  out["namingResults"] = std::move(results);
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
  auto read = co_await call_cad(c.svc, client_id, "queryDrawingLayouts", dump_json(params), c.client_gone);
  if (auto failure = cad_failure(read, client_id, "queryDrawingLayouts")) co_return *failure;
  auto reply = parse_json(read.text);
  if (!reply || !reply->contains("drawings") || !(*reply)["drawings"].is_array() || (*reply)["drawings"].empty()) {
    co_return text_reply(502, "The CAD plug-in answered without the drawing's layouts: " + read.text.substr(0, 80));
  }
  const ojson entry = (*reply)["drawings"][0];
  if (auto e = entry.find("error"); e != entry.end() && e->is_object()) {
    co_return text_reply(502, e->value("code", "") + ": " + e->value("message", ""));
  }
  r.revision += 1;
  r.document = auto_document(r.document_id, r.dwg_path, r.revision, layouts_of(entry));
  r.initial = r.document;
  r.naming_results = co_await name_for(c.svc, client_id, r.document);
  co_await c.svc.on_workers([&] {
    store_virtual(c.svc.db(), r);
    return 0;
  });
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
