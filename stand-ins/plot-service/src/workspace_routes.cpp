/*
 * Connects the workspace paths of the HTTP API to the modules that do the work: naming, drawing
 * analysis, PDF merging, file operations and publish history. The handlers are coroutines; apart
 * from ui_log they hand the work to on_workers and suspend until its reply is ready, which keeps
 * slow work out of the coroutine itself. Most pass the raw request body on and leave its checks to
 * the module. add_workspace_routes at the end binds each handler to a method and path.
 */
#include "workspace_routes.h"

#include "analysis/frames.h"
#include "analysis/papermatch.h"
#include "fsops.h"
#include "history.h"
#include "logging.h"
#include "naming/api.h"
#include "naming/system_values.h"
#include "pdf/merge.h"
#include "userprefs.h"

#include <boost/url/parse_query.hpp>

namespace plot {
namespace {

using Awaitable = boost::asio::awaitable<http::Reply>;

// Built anew for each request, so the clock and the stored language are current. With no usable
// ui_language, env.locale keeps the value NamingEnv starts with. It reads the database, which is
// why the handlers call it inside the worker function.
naming::NamingEnv naming_env(Service& svc) {
  naming::NamingEnv env;
  env.system = naming::system_values(std::chrono::system_clock::now(), svc.config().system_values);
  if (auto locale = userprefs::ui_locale(svc.db())) env.locale = *locale;
  return env;
}

Awaitable naming_single(RequestContext& c) {
  // The lambda captures c by reference. That holds because the coroutine stays suspended until the
  // work is done, so the caller must keep the context alive until the reply arrives.
  co_return co_await c.svc.on_workers([&] { return naming::name_single(c.req.body(), naming_env(c.svc)); });
}

Awaitable naming_merge(RequestContext& c) {
  co_return co_await c.svc.on_workers([&] { return naming::name_merge(c.req.body(), naming_env(c.svc)); });
}

Awaitable naming_ensure_dirs(RequestContext& c) {
  co_return co_await c.svc.on_workers([&] { return fsops::ensure_dirs(c.req.body()); });
}

// Answers 400 for a bad body or data the analysis reports as an error, 422 when it gives up with
// TooComplex, and 200 with the frames otherwise.
http::Reply frames_reply(std::string_view body) {
  auto j = parse_json(body);
  if (!j || !j->is_object()) return http::text_reply(400, "The request body must be a JSON object");
  auto raw = j->find("rawData");
  if (raw == j->end() || !raw->is_string()) return http::text_reply(400, "Field 'rawData' must be a string");
  // Result has no default constructor, so the optional lets the value be declared before the try
  // block and assigned within it.
  std::optional<Result<std::vector<analysis::Rect>>> recognised;
  try {
    recognised = analysis::analyse_raw_data(raw->get_ref<const std::string&>());
  } catch (const analysis::TooComplex& e) {
    return http::text_reply(422, e.what());
  }
  // The optional is set here, since the catch block returns. frames refers to the Result inside,
  // so the test below asks whether the analysis succeeded, not whether the optional is filled.
  auto& frames = *recognised;
  if (!frames) return http::text_reply(400, frames.error());
  // Starts as an array, so a drawing without frames answers "frames":[] and not null.
  ojson list = ojson::array();
  for (const auto& f : frames.value()) {
    ojson e;
    e["minX"] = f.min_x;
    e["minY"] = f.min_y;
    e["maxX"] = f.max_x;
    e["maxY"] = f.max_y;
    e["width"] = f.width();
    e["height"] = f.height();
    // The key is left out when the frame carries no layout name, so clients must treat it as
    // optional.
    if (!f.layout.empty()) e["layout"] = f.layout;
    list.push_back(std::move(e));
  }
  ojson out;
  out["frames"] = std::move(list);
  return http::json_reply(200, out);
}

Awaitable analyze_frames(RequestContext& c) {
  co_return co_await c.svc.on_workers([&] { return frames_reply(c.req.body()); });
}

Awaitable papermatch(RequestContext& c) {
  co_return co_await c.svc.on_workers([&] { return analysis::papermatch(c.svc.db(), c.req.body()); });
}

Awaitable papermatch_cache(RequestContext& c) {
  co_return co_await c.svc.on_workers([&] { return analysis::papermatch_cache(c.svc.db(), c.req.body()); });
}

Awaitable pdfmerge(RequestContext& c) {
  co_return co_await c.svc.on_workers([&] { return pdf::merge_tasks(c.req.body()); });
}

Awaitable fs_scandwg(RequestContext& c) {
  co_return co_await c.svc.on_workers([&] { return fsops::scan_drawings(c.req.body()); });
}
Awaitable fs_delete_dir(RequestContext& c) {
  co_return co_await c.svc.on_workers([&] { return fsops::delete_dir(c.req.body()); });
}

// Checks and logs directly in the coroutine, without on_workers.
Awaitable ui_log(RequestContext& c) {
  auto j = parse_json(c.req.body());
  if (!j || !j->is_object()) co_return http::text_reply(400, "The request body must be a JSON object");
  auto m = j->find("message");
  if (m == j->end() || !m->is_string()) co_return http::text_reply(400, "Field 'message' must be a string");
  // The size is in bytes, not characters: 65536 bytes pass and 65537 are refused.
  if (m->get_ref<const std::string&>().size() > 64 * 1024) co_return http::text_reply(400, "Field 'message' is longer than 64 KiB");
  log_info("[ui] " + m->get<std::string>());
  co_return http::empty_reply(204);
}

Awaitable history_create(RequestContext& c) {
  co_return co_await c.svc.on_workers([&] { return history::create_task(c.svc.db(), c.req.body()); });
}
Awaitable history_put_task(RequestContext& c) {
  co_return co_await c.svc.on_workers([&] { return history::put_task(c.svc.db(), c.params[0], c.req.body()); });
}
// params follow the order of the {} places in the path: the task first, then the document.
Awaitable history_put_document(RequestContext& c) {
  co_return co_await c.svc.on_workers(
      [&] { return history::put_document(c.svc.db(), c.params[0], c.params[1], c.req.body()); });
}
Awaitable history_list(RequestContext& c) {
  // A query that cannot be decoded would otherwise read as no cursor and answer the first page.
  if (!c.query.empty() && !boost::urls::parse_query(c.query)) {
    // The query is unreadable as a whole here, so a plain text search decides whether the message
    // names the cursor.
    co_return http::text_reply(400, c.query.find("cursor") != std::string::npos ? "Invalid cursor" : "Invalid query");
  }
  // Both values are locals of the coroutine, so the references taken by the lambda stay valid
  // while it is suspended.
  const auto limit = c.query_value("limit");
  const auto cursor = c.query_value("cursor");
  co_return co_await c.svc.on_workers([&] { return history::list(c.svc.db(), limit, cursor); });
}
Awaitable history_detail(RequestContext& c) {
  co_return co_await c.svc.on_workers([&] { return history::detail(c.svc.db(), c.params[0]); });
}
Awaitable history_clear(RequestContext& c) {
  co_return co_await c.svc.on_workers([&] { return history::clear(c.svc.db()); });
}

}  // namespace

void add_workspace_routes(http::Router<RouteHandler>& r) {
  r.add("POST", "/api/naming/single", naming_single);
  r.add("POST", "/api/naming/merge", naming_merge);
  r.add("POST", "/api/naming/ensure-dirs", naming_ensure_dirs);
  r.add("POST", "/api/analyze/frames", analyze_frames);
  r.add("POST", "/api/papermatch", papermatch);
  r.add("POST", "/api/papermatch/cache", papermatch_cache);
  r.add("POST", "/api/pdfmerge/specific", pdfmerge);
  r.add("POST", "/api/fs/scandwg", fs_scandwg);
  r.add("POST", "/api/fs/delete-dir", fs_delete_dir);
  r.add("POST", "/api/logs", ui_log);
  r.add("POST", "/api/publish-history/tasks", history_create);
  // Each {} takes one path segment and reaches the handler through c.params, counted from 0.
  // Changing the number or order of the places means changing the indexes used in the handler.
  r.add("PUT", "/api/publish-history/tasks/{}", history_put_task);
  r.add("PUT", "/api/publish-history/tasks/{}/documents/{}", history_put_document);
  r.add("GET", "/api/publish-history", history_list);
  r.add("DELETE", "/api/publish-history", history_clear);
  // Has one {} after publish-history, while the task paths above have a further segment and use
  // other methods, so a detail request is not mistaken for one of them.
  r.add("GET", "/api/publish-history/{}", history_detail);
}

}  // namespace plot
