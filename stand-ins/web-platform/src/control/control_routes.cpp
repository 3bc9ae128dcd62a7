/*
 * Carries out the control operations with which tests steer the platform and look into it. HTTP
 * requests enter through handle_control, which checks the token and parses the body; C++ callers
 * enter through Control::call. Both end in control_dispatch, so they share the same routes and
 * checks. The handlers share platform.state with the rest of the platform and hold platform.mutex
 * while they touch it directly. An operation that has to wait returns a Response with a poll
 * function, which is run until it yields the real reply. Most Control methods turn a reply of 300
 * or above into an exception.
 */
#include "control/control_routes.h"

#include "control/masking.h"
#include "control/seed.h"
#include "crypto/tokens.h"

#include <thread>
#include "server/parse.h"
#include "state/platform.h"
#include "webplatform/stand_in.h"

namespace webplatform {
namespace {

using json = nlohmann::json;

Response ok(const json& body = {{"ok", true}}) { return json_reply(200, body); }
Response bad(std::string_view what) { return json_reply(400, json{{"error", "invalid_control_request"}, {"field", what}}); }

// Skips the leading slash and splits at the others: "/faults/3/release" gives faults, 3, release.
// A trailing slash adds an empty last part, so "/faults/" has two parts and does not match the
// routes that ask for exactly one.
std::vector<std::string> segments(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 1;
  while (start <= path.size()) {
    const auto end = path.find('/', start);
    out.emplace_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

json fault_summary(const Fault& fault, int held) {
  return {{"id", fault.id}, {"path", fault.path}, {"matched", fault.matched}, {"acted", fault.acted}, {"held", held}};
}

// The fault is parsed before the lock is taken, and a bad one changes nothing. The id is drawn and
// the fault stored under one lock, so two requests at once cannot get the same id. The caller
// needs that id to release or delete the fault.
Response add_fault(Platform& platform, const json& body) {
  Fault fault;
  if (auto error = parse_fault(body, fault)) return bad(*error);
  std::lock_guard lock(platform.mutex);
  fault.id = platform.state.next_fault_id++;
  platform.state.faults.push_back(fault);
  return json_reply(201, json{{"id", fault.id}});
}

// Creates a token pair for an existing account without a sign-in. A caller may choose the refresh
// token; without one, nothing is passed on for it.
Response mint_session(Platform& platform, const json& body) {
  if (!body.is_object() || !body.contains("account") || !body["account"].is_string()) return bad("account");
  std::optional<std::string> refresh;
  if (body.contains("refreshToken")) {
    if (!body["refreshToken"].is_string()) return bad("refreshToken");
    refresh = body["refreshToken"].get<std::string>();
  }
  std::lock_guard lock(platform.mutex);
  const auto account = body["account"].get<std::string>();
  // Looked up under the same lock as the minting, so the account cannot disappear in between.
  if (!platform.state.accounts.count(account)) return bad("account");
  const TokenPair pair = platform.mint_family(account, refresh);
  return ok(json{{"accessToken", pair.access}, {"refreshToken", pair.refresh}});
}

// Moves the expiry of access tokens to the present moment of the platform's clock and leaves
// refresh tokens alone. Without an account it applies to the tokens of all accounts. The count
// includes tokens that had already expired.
Response expire_access(Platform& platform, const json& body) {
  std::lock_guard lock(platform.mutex);
  const std::string account = body.is_object() ? body.value("account", std::string()) : std::string();
  const auto now = platform.clock.now_ms();
  int expired = 0;
  for (auto& [token, record] : platform.state.tokens) {
    if (record.refresh) continue;
    const auto& family = platform.state.families[record.family];
    if (!account.empty() && family.account != account) continue;
    record.expires_at = now;
    ++expired;
  }
  return ok(json{{"expired", expired}});
}

Response revoke_tokens(Platform& platform, const json& body) {
  if (!body.is_object() || !body.contains("account")) return bad("account");
  std::lock_guard lock(platform.mutex);
  const auto account = body["account"].get<std::string>();
  // The ids are collected first and revoked afterwards, so the loop over the families does not
  // depend on what revoke_family changes in them. An account without families gives a count of 0,
  // not an error.
  std::vector<std::string> ids;
  for (const auto& [id, family] : platform.state.families) {
    if (family.account == account) ids.push_back(id);
  }
  for (const auto& id : ids) platform.revoke_family(id);
  return ok(json{{"revoked", ids.size()}});
}

// Stores a handoff under a fresh random code and returns the code. A codeChallenge that is not a
// string is ignored, and the handoff is then made without one.
Response mint_handoff(Platform& platform, const json& body) {
  if (!body.is_object() || !body.contains("account") || !body.contains("target")) return bad("account");
  std::lock_guard lock(platform.mutex);
  Handoff handoff;
  handoff.account = body["account"].get<std::string>();
  handoff.target = body["target"].get<std::string>();
  if (body.contains("codeChallenge") && body["codeChallenge"].is_string()) {
    handoff.challenge = body["codeChallenge"].get<std::string>();
  }
  // Taken from the platform's clock, the same one that the /clock route moves forward.
  handoff.issued_at = platform.clock.now_ms();
  const std::string code = crypto::random_base64url(32);
  platform.state.handoffs[code] = handoff;
  return ok(json{{"code", code}, {"expiresIn", 60}});
}

// Each limit a positive whole number; they last until the next reset.
Response set_signin_limits(Platform& platform, const json& body) {
  if (!body.is_object()) return bad("body");
  // All three values are checked before the first one is written, so a bad request leaves the
  // limits as they were. A fraction such as 1.5 is no integer and is refused, as are 0 and
  // negative numbers.
  for (const char* key : {"perAccount", "perAddress", "windowSeconds"}) {
    if (!body.contains(key) || !body[key].is_number_integer() || body[key].get<std::int64_t>() < 1) return bad(key);
  }
  std::lock_guard lock(platform.mutex);
  auto& limits = platform.state.password_throttle.limits;
  limits.per_account = body["perAccount"].get<int>();
  limits.per_address = body["perAddress"].get<int>();
  // The request gives seconds and the limits hold milliseconds: 60 becomes 60000. It is read as 64
  // bits so that the product has room.
  limits.window_ms = body["windowSeconds"].get<std::int64_t>() * 1000;
  return ok();
}

// Adds a decision to the end of the queue and replies with the queue's new length. Only the four
// kinds below are accepted; the code is "server_error" unless the request names another.
Response queue_decision(Platform& platform, const json& body) {
  if (!body.is_object() || !body.contains("kind") || !body["kind"].is_string()) return bad("kind");
  Decision decision;
  decision.kind = body["kind"].get<std::string>();
  if (decision.kind != "approve" && decision.kind != "deny" && decision.kind != "error" && decision.kind != "page") {
    return bad("kind");
  }
  if (body.contains("account")) decision.account = body["account"].get<std::string>();
  if (body.contains("stateOverride")) decision.state_override = body["stateOverride"].get<std::string>();
  // Goes through text to become an ordered_json. The keys are already sorted by then, because the
  // plain json type sorts them, so the order the caller wrote is lost.
  if (body.contains("extraParams")) decision.extra_params = nlohmann::ordered_json::parse(body["extraParams"].dump());
  decision.code = body.value("code", std::string("server_error"));
  std::lock_guard lock(platform.mutex);
  platform.state.decisions.push_back(std::move(decision));
  return json_reply(201, json{{"queued", platform.state.decisions.size()}});
}

Response mailbox(Platform& platform, std::string_view query) {
  const FormPairs form = parse_form(query);
  const std::string* email = form.find("email");
  std::lock_guard lock(platform.mutex);
  json items = json::array();
  // Walks from the back, so the entry stored last comes first. Without an email parameter the
  // messages for all addresses are returned.
  for (auto it = platform.state.mailbox.rbegin(); it != platform.state.mailbox.rend(); ++it) {
    if (email && it->email != *email) continue;
    items.push_back({{"email", it->email},
                     {"code", it->code ? json(*it->code) : json()},
                     {"note", it->code ? "" : "no account"},
                     {"challengeId", it->challenge_id},
                     {"sentAt", rfc3339(it->sent_at)}});
  }
  return ok(json{{"items", items}});
}

// Parsing happens outside the lock, and whatever it throws becomes a 400 with the reason in
// "detail".
Response add_release(Platform& platform, const json& body) {
  try {
    Release release = parse_release(body, std::nullopt);
    std::lock_guard lock(platform.mutex);
    release.signed_at = platform.clock.now_seconds();
    // std::move is only a cast here, so the version is still intact when it is read as the key. A
    // release with the same version is replaced.
    platform.state.releases[release.version] = std::move(release);
    return json_reply(201, json{{"ok", true}});
  } catch (const std::exception& error) {
    return json_reply(400, json{{"error", "invalid_control_request"}, {"detail", error.what()}});
  }
}

Response log_route(Platform& platform, std::string_view method, std::string_view path, std::string_view query,
                   const json& body) {
  if (path == "/log" && method == "GET") {
    const FormPairs form = parse_form(query);
    json filter = json::object();
    for (const char* key : {"listener", "method", "path"}) {
      if (const std::string* value = form.find(key)) filter[key] = *value;
    }
    const std::string* since = form.find("since");
    // A "since" that is absent or not a plain number counts as 0, the value the wait route also
    // uses to look at the whole log.
    const std::int64_t after = since && is_plain_decimal(*since) ? std::stoll(*since) : 0;
    return ok(json{{"entries", platform.log_entries(filter, after)}});
  }
  if (path == "/log" && method == "DELETE") {
    std::lock_guard lock(platform.mutex);
    platform.state.log.clear();
    return ok();
  }
  if (path == "/log/wait" && method == "POST") {
    const json filter = body.value("filter", json::object());
    const std::size_t count = body.value("count", 1);
    // This handler does not block. It returns a function to be polled, with a default of one entry
    // within 5000 ms.
    Response r;
    r.poll_timeout_ms = body.value("timeoutMs", 5000);
    // The filter and the count are copied because the function outlives this call; the platform is
    // held by reference and must outlive the polling. Each try reads the log from the beginning,
    // so entries made before the wait began count too.
    r.poll = [&platform, filter, count](bool final) -> std::optional<Response> {
      const auto entries = platform.log_entries(filter, 0);
      if (entries.size() >= count) return ok(json{{"ok", true}, {"entries", entries}});
      // Only the last try may give up. It reports how many entries did match, while earlier tries
      // return nothing to ask for another round.
      if (final) return json_reply(408, json{{"ok", false}, {"error", "timeout"}, {"matched", entries.size()}});
      return std::nullopt;
    };
    return r;
  }
  return error_reply(404, "not_found");
}

// Lists each family with its tokens. The tokens themselves are not shown, only their fingerprints,
// which a test can compare with mask_fingerprint of a token it holds.
json families(Platform& platform) {
  std::lock_guard lock(platform.mutex);
  json out = json::array();
  for (const auto& [id, family] : platform.state.families) {
    json tokens = json::array();
    for (const auto& token : family.tokens) {
      const auto& record = platform.state.tokens[token];
      tokens.push_back({{"fingerprint", mask_fingerprint(token)},
                        {"kind", record.refresh ? "refresh" : "access"},
                        {"revoked", record.revoked},
                        {"rotated", record.rotated}});
    }
    out.push_back({{"id", id}, {"account", family.account}, {"revoked", family.revoked}, {"tokens", tokens}});
  }
  return out;
}

json visits(Platform& platform) {
  std::lock_guard lock(platform.mutex);
  json out = json::array();
  for (const auto& visit : platform.state.visits) {
    out.push_back({{"path", visit.path},
                   {"query", json::parse(visit.query.dump())},
                   {"account", visit.account ? json(*visit.account) : json()},
                   {"at", rfc3339(visit.at)}});
  }
  return out;
}

}  // namespace

// Tries the routes from top to bottom. The body is a null JSON value when the request had none, so
// handlers check its form before reading fields they require.
Response control_dispatch(Platform& platform, std::string_view method, std::string_view path, std::string_view query,
                          const json& body) {
  const auto parts = segments(path);
  const std::string first = parts.empty() ? "" : parts[0];
  if (method == "GET" && path == "/health") return ok();
  if (method == "POST" && path == "/reset") {
    try {
      if (body.is_object() && body.contains("seed")) {
        platform.reset(body["seed"]);
      } else {
        platform.reset(std::nullopt);
      }
    } catch (const std::exception& error) {
      return json_reply(400, json{{"error", "invalid_seed"}, {"detail", error.what()}});
    }
    return ok();
  }
  // Every path that begins with /log ends here; log_route answers 404 for those it does not know.
  if (first == "log") return log_route(platform, method, path, query, body);
  if (first == "faults") {
    if (method == "POST" && parts.size() == 1) return add_fault(platform, body);
    if (method == "GET" && parts.size() == 1) {
      json out = json::array();
      std::vector<Fault> faults;
      {
        // The faults are copied under the lock and the lock is released before held_count is
        // called, which Control::held also calls without holding it.
        std::lock_guard lock(platform.mutex);
        faults = platform.state.faults;
      }
      for (const auto& fault : faults) out.push_back(fault_summary(fault, platform.held_count(fault.id)));
      return ok(json{{"faults", out}});
    }
    if (method == "DELETE" && parts.size() == 1) {
      std::lock_guard lock(platform.mutex);
      // The held requests are let go before the list is cleared; clearing first would destroy the
      // callbacks without calling them. They run while platform.mutex is held.
      for (auto& fault : platform.state.faults) {
        for (auto& release : fault.holds) release();
      }
      platform.state.faults.clear();
      return ok();
    }
    // Checking for digits first keeps std::stoi from throwing on a part such as "abc"; such a path
    // falls through to the 404 at the end.
    if (parts.size() >= 2 && is_plain_decimal(parts[1])) {
      const int id = std::stoi(parts[1]);
      if (method == "POST" && parts.size() == 3 && parts[2] == "release") {
        platform.release_fault(id);
        return ok();
      }
      if (method == "DELETE" && parts.size() == 2) {
        // The fault is released while it is still in the list; only then is the lock taken here
        // and the entry removed.
        platform.release_fault(id);
        std::lock_guard lock(platform.mutex);
        std::erase_if(platform.state.faults, [id](const Fault& f) { return f.id == id; });
        return ok();
      }
    }
  }
  if (method == "POST" && path == "/authorize/decisions") return queue_decision(platform, body);
  if (method == "GET" && path == "/mailbox") return mailbox(platform, query);
  if (method == "POST" && path == "/sessions") return mint_session(platform, body);
  if (method == "POST" && path == "/tokens/expire-access") return expire_access(platform, body);
  if (method == "POST" && path == "/tokens/revoke") return revoke_tokens(platform, body);
  if (method == "POST" && path == "/handoffs") return mint_handoff(platform, body);
  if (method == "POST" && path == "/clock") {
    if (!body.is_object() || !body.contains("advanceSeconds") || !body["advanceSeconds"].is_number_integer()) {
      return bad("advanceSeconds");
    }
    // This is the clock that expire_access, mint_handoff and add_release read.
    platform.clock.advance(body["advanceSeconds"].get<std::int64_t>());
    return ok();
  }
  if (method == "POST" && path == "/signin-limits") return set_signin_limits(platform, body);
  if (method == "POST" && path == "/accounts") {
    try {
      Account account = parse_account(body);
      std::lock_guard lock(platform.mutex);
      // An account with an id already in use replaces the one there.
      platform.state.accounts[account.id] = std::move(account);
      return json_reply(201, json{{"ok", true}});
    } catch (const std::exception&) {
      return bad("account");
    }
  }
  if (method == "POST" && path == "/notifications") {
    try {
      // Locked before parsing, because the parser is given the next free id.
      std::lock_guard lock(platform.mutex);
      Notification item = parse_notification(body, platform.state.next_notification_id);
      // Keeps the counter above each id in use. With the counter at 5, an item that has id 9 moves
      // it to 10, while one with id 3 leaves it at 5.
      platform.state.next_notification_id = std::max(platform.state.next_notification_id, item.id + 1);
      // Copied before the item is moved away, since the reply needs it as well.
      const auto id = item.id;
      platform.state.notifications[id] = std::move(item);
      return json_reply(201, json{{"id", id}});
    } catch (const std::exception&) {
      return bad("notification");
    }
  }
  if (method == "POST" && path == "/releases") return add_release(platform, body);
  if (method == "DELETE" && first == "releases" && parts.size() == 2) {
    std::lock_guard lock(platform.mutex);
    // Erasing a version that is not there changes nothing and still gives 200.
    platform.state.releases.erase(parts[1]);
    return ok();
  }
  if (method == "GET" && path == "/families") return ok(json{{"families", families(platform)}});
  if (method == "GET" && path == "/visits") return ok(json{{"visits", visits(platform)}});
  if (method == "GET" && path == "/reports") {
    std::lock_guard lock(platform.mutex);
    json out = json::array();
    for (const auto& report : platform.state.reports) out.push_back(json::parse(report.dump()));
    return ok(json{{"reports", out}});
  }
  if (method == "POST" && path == "/browser/follow") {
    if (!body.is_object() || !body.contains("url") || !body["url"].is_string()) return bad("url");
    // Requests that name no actor all use the one called "default".
    return ok(platform.follow_in_browser(body.value("actor", std::string("default")), body["url"].get<std::string>()));
  }
  // Asked last, so an added route cannot replace one of those above. No branch here serves
  // /uploads or /threads, so the requests Control makes for them arrive at this point.
  if (auto extra = platform.extra_control ? platform.extra_control(method, path, body) : std::nullopt) return *extra;
  return error_reply(404, "not_found");
}

// The token is checked before the body is looked at, so a caller without it gets 401 even for
// malformed JSON. An empty body is allowed and stays null.
Response handle_control(Platform& platform, const std::string& token, Exchange& exchange) {
  const auto given = exchange.request.header("X-Control-Token");
  if (!given || !crypto::equal_secret(*given, token)) return error_reply(401, "unauthorized");
  json body;
  if (!exchange.request.body.empty()) {
    try {
      body = json::parse(exchange.request.body);
    } catch (const json::exception&) {
      return bad("body");
    }
  }
  return control_dispatch(platform, exchange.request.method, exchange.request.path, exchange.request.query, body);
}

// --- the C++ form of the same operations ---

std::pair<int, nlohmann::json> Control::call(std::string_view method, std::string_view path,
                                             const nlohmann::json& body) const {
  // Splits the path at the first question mark. Without one, q is npos, the whole path is kept and
  // the query is empty. No token is needed on this way in.
  const auto q = path.find('?');
  const std::string_view bare = path.substr(0, q);
  const std::string_view query = q == std::string_view::npos ? std::string_view() : path.substr(q + 1);
  Response r = control_dispatch(platform_, method, bare, query, body);
  // Runs the wait in the calling thread, trying every 10 ms. The deadline is read before each try,
  // so one more try is made after it has passed, and with final set the log wait always gives an
  // answer.
  if (r.poll) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(r.poll_timeout_ms);
    for (;;) {
      const bool final = std::chrono::steady_clock::now() >= deadline;
      if (auto ready = r.poll(final)) {
        r = *ready;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // A reply without a body becomes a null JSON value, which the parser would otherwise reject.
  return {r.status, r.body.empty() ? json() : json::parse(r.body)};
}

namespace {

// Turns a failed reply into an exception that names the operation and carries the reply text, so a
// test stops at the call that went wrong.
json expect_ok(const std::pair<int, json>& reply, std::string_view what) {
  if (reply.first >= 300) throw std::runtime_error("control " + std::string(what) + " failed: " + reply.second.dump());
  return reply.second;
}

}  // namespace

void Control::reset(const std::optional<json>& seed) const {
  expect_ok(call("POST", "/reset", seed ? json{{"seed", *seed}} : json::object()), "reset");
}
int Control::add_fault(const json& fault) const { return expect_ok(call("POST", "/faults", fault), "fault")["id"]; }
void Control::release(int id) const { expect_ok(call("POST", "/faults/" + std::to_string(id) + "/release"), "release"); }
// Asks the platform directly instead of going through a route, so it does not pass through
// expect_ok.
int Control::held(int id) const { return platform_.held_count(id); }
json Control::log(const json& filter) const {
  std::string query = "/log?";
  // Filter values must be strings, or get throws. They go into the query unencoded: method GET and
  // path /x give "/log?method=GET&path=/x&". Of the keys, log_route reads listener, method, path
  // and since.
  for (const auto& [key, value] : filter.items()) query += key + "=" + value.get<std::string>() + "&";
  return expect_ok(call("GET", query), "log")["entries"];
}
bool Control::wait_for(const json& filter, std::size_t count, int timeout_ms) const {
  // Waits inside the platform and returns a result, where the /log/wait route would answer 408 and
  // expect_ok would throw.
  return platform_.wait_for_log(filter, count, timeout_ms);
}
void Control::queue_decision(const json& decision) const {
  expect_ok(call("POST", "/authorize/decisions", decision), "decision");
}
json Control::mailbox(std::string_view email) const {
  // The address is put into the query as it is; the messages come back with the latest first.
  return expect_ok(call("GET", "/mailbox?email=" + std::string(email)), "mailbox")["items"];
}
json Control::mint_session(std::string_view account, std::optional<std::string> refresh) const {
  json body{{"account", account}};
  if (refresh) body["refreshToken"] = *refresh;
  return expect_ok(call("POST", "/sessions", body), "sessions");
}
void Control::expire_access_tokens(std::optional<std::string> account) const {
  // Without an account an empty object is sent, which expires the access tokens of all accounts.
  expect_ok(call("POST", "/tokens/expire-access", account ? json{{"account", *account}} : json::object()), "expire");
}
std::string Control::mint_handoff(std::string_view account, std::string_view target,
                                  std::optional<std::string> challenge) const {
  json body{{"account", account}, {"target", target}};
  if (challenge) body["codeChallenge"] = *challenge;
  return expect_ok(call("POST", "/handoffs", body), "handoffs")["code"];
}
void Control::advance_clock(int seconds) const {
  expect_ok(call("POST", "/clock", json{{"advanceSeconds", seconds}}), "clock");
}
void Control::set_signin_limits(int per_account, int per_address, int window_seconds) const {
  expect_ok(call("POST", "/signin-limits",
                 json{{"perAccount", per_account}, {"perAddress", per_address}, {"windowSeconds", window_seconds}}),
            "signin-limits");
}
void Control::add_notification(const json& item) const { expect_ok(call("POST", "/notifications", item), "notification"); }
void Control::add_release(const json& release) const { expect_ok(call("POST", "/releases", release), "release"); }
json Control::reports() const { return expect_ok(call("GET", "/reports"), "reports")["reports"]; }
json Control::visits() const { return expect_ok(call("GET", "/visits"), "visits")["visits"]; }
json Control::uploads() const { return expect_ok(call("GET", "/uploads"), "uploads")["uploads"]; }
json Control::threads() const { return expect_ok(call("GET", "/threads"), "threads")["threads"]; }

}  // namespace webplatform
