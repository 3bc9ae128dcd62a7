/*
 * Answers the service's HTTP requests. A request enters at dispatch, which checks Host, then
 * Origin, then the test-only paths and injected faults, and after that looks the path up in one
 * routing table and awaits the handler found there. Handlers share a RequestContext that dispatch
 * fills step by step, so a handler can count on the path parameters and the Origin verdict being
 * set. Database work runs through on_workers while the handler stays suspended, and each handler
 * hands back a complete Reply. Faults, the platform token and the runtime data live in Service,
 * not here.
 */
#include "routes.h"

#include "cad_call.h"
#include "http/router.h"
#include "logging.h"
#include "sheetset_routes.h"
#include "storage/migrations.h"
#include "workspace_routes.h"
#include "proxy.h"
#include "templates.h"
#include "userprefs.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse_query.hpp>

#include <functional>

namespace plot {

namespace asio = boost::asio;
using http::Reply;
using http::text_reply;
using Awaitable = asio::awaitable<Reply>;

// Beast compares field names without regard to case. An absent header gives nullopt while one sent
// with no value gives an empty string, and the result is a copy that doesn't depend on the
// request.
std::optional<std::string> RequestContext::header(std::string_view name) const {
  auto it = req.find(boost::beast::string_view(name.data(), name.size()));
  if (it == req.end()) return std::nullopt;
  return std::string(it->value());
}

// The first matching key wins: "a=1&a=2" gives "1" for a. A key without "=" gives an empty string,
// and a query that cannot be parsed looks the same as a missing key.
std::optional<std::string> RequestContext::query_value(std::string_view key) const {
  auto params = boost::urls::parse_query(query);
  if (!params) return std::nullopt;
  for (auto p : *params) {
    if (p.key == key) return p.has_value ? std::string(p.value) : std::string();
  }
  return std::nullopt;
}

namespace {

constexpr const char* kBrowserRefused = "This endpoint does not accept browser requests";

Reply browser_refused() { return text_reply(403, kBrowserRefused); }

// True for any Origin header, accepted or not. Since dispatch has already turned refused origins
// away, a handler that asks this is closing itself even to pages the policy allows.
bool has_origin(const RequestContext& c) { return c.origin != http::OriginVerdict::absent; }

// ---- lifecycle -------------------------------------------------------------------------

Awaitable health(RequestContext& c) {
  const int status = c.svc.health_status();
  // With a status other than 200 the JSON body is left out altogether, so a caller gets plain text
  // it cannot mistake for a healthy answer.
  if (status != 200) co_return text_reply(status, "Health check answered with a test status");
  const auto& rt = c.svc.runtime();
  const auto protocol = c.svc.config().health_protocol_text;
  ojson tail;
  tail["port"] = c.svc.port();
  tail["pid"] = rt.pid;
  tail["instanceId"] = rt.instance_id;
  tail["serviceVersion"] = rt.service_version;
  tail["cadClientCount"] = c.svc.registry().cad_count();
  std::string body = dump_json(tail);
  // The configured text goes in raw, without quotes. substr(1) drops the opening brace of the
  // tail, so {"port":8165,...} with the text 1 becomes {"protocolVersion":1,"port":8165,...}. The
  // tail must never be empty, or a stray comma would remain.
  body = "{\"protocolVersion\":" + protocol + "," + body.substr(1);
  Reply r{200, http::kJsonType, std::move(body), {}, false, false, {}};
  co_return r;
}

// The checks go from browser (403) over missing token (401) to wrong token (403). A caller who
// passes gets 200 even when the test setting makes the service ignore the stop.
Awaitable shutdown(RequestContext& c) {
  if (has_origin(c)) co_return browser_refused();
  auto token = c.header("X-Vaskor-Shutdown-Token");
  if (!token) co_return text_reply(401, "Missing shutdown token");
  // Compared in constant time, so that the response time doesn't tell how much of a guess was
  // right.
  if (!constant_time_equal(*token, c.svc.runtime().shutdown_token)) co_return text_reply(403, "Invalid shutdown token");
  Reply r = text_reply(200, "Shutting down");
  r.close_after = true;
  if (!c.svc.ignore_shutdown()) {
    // The callback outlives this handler's context, which sits in dispatch's coroutine frame, so
    // it captures the Service pointer and not c.
    Service* svc = &c.svc;
    // The stop travels with the reply instead of being called here, which leaves the sender the
    // chance to deliver the answer first.
    r.after = [svc] { svc->request_stop(); };
  } else {
    log_info("shutdown request accepted but ignored (test setting)");
  }
  co_return r;
}

// ---- CAD clients and proxy ------------------------------------------------------------

Awaitable clients(RequestContext& c) {
  // Made an array explicitly: with no client connected the answer is [] and not null.
  ojson arr = ojson::array();
  for (const auto& info : c.svc.registry().cad_clients()) arr.push_back(to_json(info));
  co_return http::json_reply(200, arr);
}

// Turns one HTTP call into one CAD call: the operation name selects a descriptor, which supplies
// the allowed method, the parameter rules and the action to send. Everything that can be judged
// locally is refused before the CAD client is asked.
Awaitable proxy_call(RequestContext& c) {
  const auto& client_id = c.params[0];
  const auto& op_name = c.params[1];
  const auto* op = proxy::find_operation(op_name);
  if (op == nullptr) co_return text_reply(404, "Unknown proxy operation: " + op_name);
  // The routing table lets both GET and POST through for every operation, so the method that this
  // operation really takes is enforced here and named in Allow.
  if (std::string_view(c.req.method_string().data(), c.req.method_string().size()) != op->method) {
    Reply r = text_reply(405, "Method not allowed");
    r.headers.emplace_back("Allow", std::string(op->method));
    co_return r;
  }
  auto params = proxy::build_params(*op, c.req.body());
  if (!params) co_return text_reply(400, params.error());
  auto result = co_await call_cad(c.svc, client_id, std::string(op->action), params.value());
  // Each failure kind returns its own reply; only an actual answer from the CAD client leaves the
  // switch. That answer may still report a failure of its own, which reply_for_result gets as
  // result.ok.
  switch (result.kind) {
    case CadCallResult::not_found: co_return text_reply(404, "CAD client not found: " + client_id);
    case CadCallResult::timed_out: co_return proxy::timeout_reply(client_id, op->action, result.timeout_ms);
    case CadCallResult::disconnected: co_return proxy::disconnected_reply(client_id, op->action);
    case CadCallResult::shutting_down: co_return proxy::shutting_down_reply();
    case CadCallResult::caller_gone: co_return proxy::disconnected_reply(client_id, op->action);
    case CadCallResult::result: break;
  }
  co_return proxy::reply_for_result(*op, result.ok, result.text);
}

// ---- preferences and platform session -------------------------------------------------

// Checks the key of /api/userprefs/<key>; an error reply when it may not be used.
std::optional<Reply> check_pref_key(const RequestContext& c) {
  const auto& key = c.params[0];
  if (!userprefs::is_valid_key(key)) return text_reply(400, "Invalid preference key");
  // Secret keys stay closed to web pages, even from an allowed origin; callers that send no Origin
  // header may go on.
  if (userprefs::is_secret_key(key) && has_origin(c)) return browser_refused();
  return std::nullopt;
}

Awaitable prefs_list(RequestContext& c) {
  // Capturing by reference works because the handler is suspended until the worker is done, which
  // keeps c alive. The same holds for the other on_workers calls here.
  co_return co_await c.svc.on_workers([&] { return userprefs::list(c.svc.db()); });
}

Awaitable prefs_batch(RequestContext& c) {
  co_return co_await c.svc.on_workers([&] { return userprefs::batch(c.svc.db(), c.req.body()); });
}

Awaitable prefs_get(RequestContext& c) {
  if (auto refused = check_pref_key(c)) co_return *refused;
  co_return co_await c.svc.on_workers([&] { return userprefs::read(c.svc.db(), c.params[0]); });
}

Awaitable prefs_put(RequestContext& c) {
  if (auto refused = check_pref_key(c)) co_return *refused;
  // Checked before a worker is occupied. The limit itself plus 64 bytes still passes; one byte
  // more gives 413.
  if (c.req.body().size() > http::kProxyBodyLimit + 64) co_return text_reply(413, "Request body too large");
  co_return co_await c.svc.on_workers([&] { return userprefs::write(c.svc.db(), c.params[0], c.req.body()); });
}

Awaitable prefs_delete(RequestContext& c) {
  if (auto refused = check_pref_key(c)) co_return *refused;
  co_return co_await c.svc.on_workers([&] { return userprefs::erase(c.svc.db(), c.params[0]); });
}

Awaitable session_post(RequestContext& c) {
  if (has_origin(c)) co_return browser_refused();
  auto j = parse_json(c.req.body());
  // Text that is not JSON and JSON of another type, such as an array, get the same 400.
  if (!j || !j->is_object()) co_return text_reply(400, "The request body must be a JSON object");
  auto it = j->find("accessToken");
  if (it == j->end() || !it->is_string()) co_return text_reply(400, "Field 'accessToken' must be a string");
  const auto token = it->get<std::string>();
  // Counted in bytes: 16384 pass, 16385 do not. An empty token is refused, since removing the
  // session is the job of the DELETE route.
  if (token.empty() || token.size() > 16 * 1024) {
    co_return text_reply(400, "Field 'accessToken' must be a non-empty text of at most 16 KiB");
  }
  c.svc.set_platform_token(token);
  co_return http::empty_reply(204);
}

Awaitable session_delete(RequestContext& c) {
  if (has_origin(c)) co_return browser_refused();
  // Clearing is repeatable: without a session the answer is 204 as well.
  c.svc.set_platform_token(std::nullopt);
  co_return http::empty_reply(204);
}

// ---- naming templates -----------------------------------------------------------------

std::optional<Reply> check_template_id(const RequestContext& c) {
  if (!is_safe_name(c.params[0], "-_.")) return text_reply(400, "Invalid naming rule id");
  return std::nullopt;
}

Awaitable tpl_list(RequestContext& c) {
  co_return co_await c.svc.on_workers([&] { return templates::list(c.svc.db()); });
}
Awaitable tpl_create(RequestContext& c) {
  co_return co_await c.svc.on_workers([&] { return templates::create(c.svc.db(), c.req.body()); });
}
Awaitable tpl_reset(RequestContext& c) {
  co_return co_await c.svc.on_workers([&] { return templates::reset(c.svc.db(), c.req.body()); });
}
Awaitable tpl_export(RequestContext& c) {
  co_return co_await c.svc.on_workers([&] { return templates::export_rules(c.svc.db()); });
}
Awaitable tpl_import(RequestContext& c) {
  // Only a missing locale falls back to en-US. "?locale=" is present but empty, so the empty
  // string is passed on.
  const auto locale = c.query_value("locale").value_or("en-US");
  co_return co_await c.svc.on_workers([&] { return templates::import_rules(c.svc.db(), c.req.body(), locale); });
}
Awaitable tpl_default(RequestContext& c) {
  if (auto bad = check_template_id(c)) co_return *bad;
  co_return co_await c.svc.on_workers([&] { return templates::set_default(c.svc.db(), c.params[0]); });
}
Awaitable tpl_update(RequestContext& c) {
  if (auto bad = check_template_id(c)) co_return *bad;
  co_return co_await c.svc.on_workers([&] { return templates::update(c.svc.db(), c.params[0], c.req.body()); });
}
Awaitable tpl_delete(RequestContext& c) {
  if (auto bad = check_template_id(c)) co_return *bad;
  co_return co_await c.svc.on_workers([&] { return templates::remove(c.svc.db(), c.params[0]); });
}

// ---- test control -----------------------------------------------------------------------

Awaitable test_state(RequestContext& c) {
  // The registry is asked several times in a row, so a client that connects or leaves meanwhile
  // may show up in one part of the answer and not in another.
  auto& reg = c.svc.registry();
  ojson j;
  j["instanceId"] = c.svc.runtime().instance_id;
  j["port"] = c.svc.port();
  ojson clients = ojson::array();
  for (const auto& info : reg.cad_clients()) clients.push_back(to_json(info));
  j["clients"] = std::move(clients);
  j["revision"] = reg.revision();
  j["plotHubConnections"] = reg.plot_count();
  ojson groups = ojson::object();
  for (const auto& [token, n] : reg.group_sizes()) groups[token] = n;
  j["groups"] = std::move(groups);
  ojson pending = ojson::array();
  for (const auto& p : reg.pending()) {
    ojson e;
    e["requestId"] = p.request_id;
    e["clientId"] = p.client_id;
    e["action"] = p.action;
    e["ageMs"] = p.age_ms;
    pending.push_back(std::move(e));
  }
  j["pendingCadRequests"] = std::move(pending);
  j["runs"] = c.svc.runs().list();
  // Tells only whether a token is there; its text comes from the separate platform-session test
  // route.
  j["platformSessionPresent"] = c.svc.platform_token().has_value();
  co_return http::json_reply(200, j);
}

Awaitable test_faults(RequestContext& c) {
  auto j = parse_json(c.req.body());
  if (!j || !j->is_object()) co_return text_reply(400, "The request body must be a JSON object");
  // Works on a copy that is stored at the very end. A bad field therefore leaves the active faults
  // as they were, and fields the body doesn't name keep their current values.
  TestFaults f = c.svc.faults();
  // Returns false only for a value of the wrong type. A missing key leaves the field alone, and
  // null clears it, so the configured value counts again.
  auto int_field = [&](const char* key, std::optional<int>& out) -> bool {
    auto it = j->find(key);
    if (it == j->end()) return true;
    if (it->is_null()) {
      out.reset();
      return true;
    }
    if (!it->is_number_integer()) return false;
    out = it->get<int>();
    return true;
  };
  if (!int_field("cadTimeoutMs", f.cad_timeout_ms)) co_return text_reply(400, "Field 'cadTimeoutMs' must be an integer");
  if (!int_field("healthStatus", f.health_status)) co_return text_reply(400, "Field 'healthStatus' must be an integer");
  if (f.health_status && (*f.health_status < 100 || *f.health_status > 599)) {
    co_return text_reply(400, "Field 'healthStatus' must be an HTTP status");
  }
  if (auto it = j->find("ignoreShutdown"); it != j->end()) {
    if (it->is_null()) f.ignore_shutdown.reset();
    else if (it->is_boolean()) f.ignore_shutdown = it->get<bool>();
    else co_return text_reply(400, "Field 'ignoreShutdown' must be a boolean");
  }
  // A rule map that is named is replaced whole, not merged: {"delay":{"GET /api/clients":200}}
  // drops all earlier delays and leaves the fail rules alone. Null empties the map.
  for (auto [key, target] : {std::pair{"delay", &f.delay_ms}, std::pair{"fail", &f.fail}}) {
    auto it = j->find(key);
    if (it == j->end()) continue;
    target->clear();
    if (it->is_null()) continue;
    if (!it->is_object()) co_return text_reply(400, std::string("Field '") + key + "' must be an object");
    for (const auto& [rule, value] : it->items()) {
      if (!value.is_number_integer()) co_return text_reply(400, std::string("Field '") + key + "' needs integer values");
      (*target)[rule] = value.get<int>();
    }
  }
  c.svc.set_faults(std::move(f));
  co_return http::empty_reply(204);
}

Awaitable test_platform_session(RequestContext& c) {
  ojson j;
  auto token = c.svc.platform_token();
  // With no session the key is still present and holds null.
  j["accessToken"] = token ? ojson(*token) : ojson(nullptr);
  co_return http::json_reply(200, j);
}

Awaitable test_disconnect(RequestContext& c) {
  if (!c.svc.registry().disconnect_cad(c.params[0])) co_return text_reply(404, "CAD client not found: " + c.params[0]);
  co_return http::empty_reply(204);
}

// Back to the state of a first start, keeping the process, its port and its CAD clients: the
// user's data emptied and the built-in rules restored, faults and the platform session gone.
// Refused while a publish run is under way, which would write into the emptied history.
Awaitable test_reset(RequestContext& c) {
  if (!c.svc.runs().list().empty()) co_return text_reply(409, "A publish run is still under way");
  // Faults and token are cleared only after the worker has come back from the database reset.
  co_await c.svc.on_workers([&] { storage::reset_to_fresh(c.svc.db()); });
  c.svc.set_faults({});
  c.svc.set_platform_token(std::nullopt);
  co_return http::empty_reply(204);
}

// The whole HTTP surface.
const http::Router<RouteHandler>& route_table() {
  // Built once, on the first request. C++ makes the initialisation of a local static thread-safe,
  // which matters because several threads run dispatch; afterwards the table is only read.
  static const http::Router<RouteHandler> table = [] {
    http::Router<RouteHandler> r;
    r.add("GET", "/api/lifecycle/health", health);
    r.add("POST", "/api/lifecycle/shutdown", shutdown);

    r.add("GET", "/api/clients", clients);
    // Each {} becomes one entry of c.params, from left to right, and the handlers index params
    // without checking. A changed pattern needs a matching change in its handler.
    r.add("GET", "/api/proxy/{}/{}", proxy_call);
    r.add("POST", "/api/proxy/{}/{}", proxy_call);

    r.add("GET", "/api/userprefs", prefs_list);
    r.add("POST", "/api/userprefs/batch", prefs_batch);
    r.add("GET", "/api/userprefs/{}", prefs_get);
    r.add("PUT", "/api/userprefs/{}", prefs_put);
    r.add("DELETE", "/api/userprefs/{}", prefs_delete);

    r.add("POST", "/api/platform/session", session_post);
    r.add("DELETE", "/api/platform/session", session_delete);

    r.add("GET", "/api/templates", tpl_list);
    r.add("POST", "/api/templates", tpl_create);
    // The fixed names reset, export and import stand where {} stands below, but under POST and
    // GET, while the {} routes use PUT and DELETE, so none of these compete.
    r.add("POST", "/api/templates/reset", tpl_reset);
    r.add("GET", "/api/templates/export", tpl_export);
    r.add("POST", "/api/templates/import", tpl_import);
    r.add("PUT", "/api/templates/{}/default", tpl_default);
    r.add("PUT", "/api/templates/{}", tpl_update);
    r.add("DELETE", "/api/templates/{}", tpl_delete);

    add_workspace_routes(r);
    add_sheetset_routes(r);

    // Registered in every configuration; dispatch keeps them out of reach unless test control is
    // on.
    r.add("GET", "/api/test/state", test_state);
    r.add("POST", "/api/test/faults", test_faults);
    r.add("POST", "/api/test/reset", test_reset);
    r.add("GET", "/api/test/platform-session", test_platform_session);
    r.add("POST", "/api/test/cad/{}/disconnect", test_disconnect);
    return r;
  }();
  return table;
}

// A fault rule "<METHOD> <path prefix>" applies to this request.
bool rule_applies(const std::string& rule, std::string_view method, std::string_view path) {
  // Splits at the first space. "GET /api/clients" covers GET on /api/clients and also on
  // /api/clients/7, because the path part is a plain prefix. A rule without a space never applies.
  const auto space = rule.find(' ');
  if (space == std::string::npos) return false;
  return std::string_view(rule).substr(0, space) == method && path.rfind(rule.substr(space + 1), 0) == 0;
}

}  // namespace

// The coroutine holds svc and req by reference, so the caller must keep both alive until the reply
// is there.
asio::awaitable<Reply> dispatch(Service& svc, const HttpRequest& req,
                                std::function<asio::awaitable<void>()> client_gone) {
  const std::string_view target(req.target().data(), req.target().size());
  const auto qpos = target.find('?');
  // "/x?locale=de" gives path "/x" and query "locale=de". Without "?" the query needs its own
  // case: npos + 1 wraps to 0 and would return the whole target.
  RequestContext c{svc, req, std::string(target.substr(0, qpos)),
                   qpos == std::string_view::npos ? std::string() : std::string(target.substr(qpos + 1)), {},
                   http::OriginVerdict::absent, std::move(client_gone)};
  const std::string_view method(req.method_string().data(), req.method_string().size());

  auto no_cors = [](Reply r) {
    r.no_cors = true;
    return r;
  };
  // Comes first and covers preflights too. A page whose host name resolves to this machine still
  // sends that name as Host, which an Origin check alone would not notice.
  if (!http::host_allowed(svc.policy(), c.header("Host"))) co_return no_cors(text_reply(403, "Host not allowed"));
  const auto origin = c.header("Origin");
  c.origin = http::check_origin(svc.policy(), origin);
  // Preflights end here, whatever the Origin verdict, and never reach the routing table. Missing
  // headers leave the matching fields of pre at their defaults.
  if (req.method() == boost::beast::http::verb::options) {
    auto m = c.header("Access-Control-Request-Method");
    auto pn = c.header("Access-Control-Request-Private-Network");
    http::PreflightRequest pre;
    if (origin) pre.origin = *origin;
    if (m) pre.request_method = *m;
    if (pn) pre.request_private_network = *pn;
    co_return http::preflight_reply(svc.policy(), pre);
  }
  if (c.origin == http::OriginVerdict::refused) co_return no_cors(text_reply(403, "Origin not allowed"));

  const bool test_path = c.path.rfind("/api/test/", 0) == 0;
  if (test_path) {
    // Worded like an unknown path, so the answer doesn't reveal that test routes exist.
    if (!svc.config().test_control) co_return text_reply(404, "Not found");
    if (has_origin(c)) co_return browser_refused();
  } else if (svc.config().test_control) {
    // A snapshot, since set_faults may run during the waits below. Test paths skip this branch, so
    // no fault rule can block the call that removes it.
    const auto faults = svc.faults();
    // Delays of all matching rules add up: 100 ms and 200 ms make 300 ms. They also pass before an
    // injected failure is answered.
    for (const auto& [rule, ms] : faults.delay_ms) {
      if (rule_applies(rule, method, c.path) && ms > 0) {
        // Suspends this request only; the thread goes on serving others.
        asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
        co_await t.async_wait(asio::use_awaitable);
      }
    }
    for (const auto& [rule, status] : faults.fail) {
      if (rule_applies(rule, method, c.path)) co_return text_reply(status, "Injected failure");
    }
  }

  auto segments = http::split_path(c.path);
  if (!segments) co_return text_reply(400, "Invalid path segment");
  const auto match = route_table().match(method, *segments);
  if (match.kind == http::Router<RouteHandler>::Match::not_found) co_return text_reply(404, "Not found");
  if (match.kind == http::Router<RouteHandler>::Match::method_not_allowed) {
    Reply r = text_reply(405, "Method not allowed");
    r.headers.emplace_back("Allow", match.allow);
    co_return r;
  }
  // Must be set before the handler runs, since handlers read their path parameters from here.
  c.params = match.params;
  try {
    co_return co_await (*match.handler)(c);
  } catch (const std::exception& e) {
    // The exception text goes to the log only; the caller gets the general 500 below.
    log_error("request " + std::string(method) + " " + c.path + " failed: " + e.what());
  }
  co_return text_reply(500, "Internal error in the Plot service");
}

}  // namespace plot
