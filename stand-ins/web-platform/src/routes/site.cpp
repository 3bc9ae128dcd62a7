// The product and account site (browser only): session routes, account pages, product
// pages and, in the demo, the mailbox of e-mail codes.
#include "crypto/tokens.h"
#include "routes/routes.h"
#include "server/parse.h"
#include "state/platform.h"

namespace webplatform {
namespace {

using ojson = nlohmann::ordered_json;
// Serves the browser's side of the platform: a login page, a handoff that trades a one-time code
// for a cookie session, account and product pages, and a mailbox list for interactive runs. The
// handoff checks the query, redeems the code with its verifier, stores a random cookie value in
// site_sessions and redirects to returnTo. Later pages find the account again through that cookie.
// The helpers that read sessions or record visits take no lock, so their callers must already hold
// platform.mutex.
constexpr std::int64_t kHandoffLifetimeMs = 60'000;
constexpr std::string_view kCookieName = "pelvar_site_session";

// "/account/" exactly, once dot segments are removed; no backslash, no "//".
bool is_account_destination(std::string_view destination) {
  if (!destination.starts_with("/account/")) return false;
  // The whole destination is searched, query and fragment included, so "/account/?next=//x" is
  // refused too. Browsers read a backslash in a web address as a slash, which is why it counts
  // here.
  if (destination.find('\\') != std::string_view::npos || destination.find("//") != std::string_view::npos) {
    return false;
  }
  std::string_view path = destination.substr(0, destination.find_first_of("?#"));
  std::vector<std::string_view> stack;
  // Starting at 1 skips the leading slash. "/account/x/../" pushes "account" and "x", pops "x",
  // then meets an empty last segment, which leaves just "account" and passes. "/account/../" ends
  // with an empty stack and fails.
  std::size_t start = 1;
  while (start <= path.size()) {
    const auto end = path.find('/', start);
    const auto segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (segment == "..") {
      if (!stack.empty()) stack.pop_back();
    } else if (segment != "." && !segment.empty()) {
      stack.push_back(segment);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // The last character is tested as well, because the stack forgets it: "/account/." also leaves
  // just "account" but has no closing slash. Percent escapes are not decoded, so
  // "/account/%2e%2e/" counts as two segments and fails.
  return stack.size() == 1 && stack[0] == "account" && path.back() == '/';
}

// Returns the refusal, or nothing when the query may be used. The language may be absent but
// returnTo may not, and the handoff relies on that when it dereferences returnTo for its redirect.
std::optional<Response> check_common(const FormPairs& query) {
  if (query.duplicate || query.malformed) return html_reply(400, "invalid_request", "<p>invalid_request</p>");
  if (const std::string* lang = query.find("lang")) {
    if (*lang != "zh-Hant" && *lang != "zh-CN" && *lang != "zh-TW" && *lang != "en") {
      return html_reply(400, "invalid_lang", "<p>invalid_lang</p>");
    }
  }
  const std::string* destination = query.find("returnTo");
  if (!destination || !is_account_destination(*destination)) {
    return html_reply(400, "invalid_return_to", "<p>invalid_return_to</p>");
  }
  return std::nullopt;
}

std::optional<std::string> cookie_account(Platform& platform, const Request& request) {
  const auto cookie = request.header("Cookie");
  if (!cookie) return std::nullopt;
  const std::string prefix = std::string(kCookieName) + "=";
  std::string_view rest = *cookie;
  while (!rest.empty()) {
    const auto end = rest.find(';');
    std::string_view pair = rest.substr(0, end);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    // An unknown session value does not end the search, so a later cookie of the same name can
    // still match.
    if (pair.starts_with(prefix)) {
      auto it = platform.state.site_sessions.find(std::string(pair.substr(prefix.size())));
      if (it != platform.state.site_sessions.end()) return it->second.account;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

ojson masked_query(const FormPairs& query) {
  ojson out = ojson::object();
  for (const auto& [key, value] : query.pairs) {
    // The key stays in the record and only its value is hidden, so a visit shows that a code or
    // verifier was sent. If a key occurs twice, the later value replaces the earlier one.
    out[key] = (key == "code" || key == "verifier") ? "***" : value;
  }
  return out;
}

void record_visit(Platform& platform, const Exchange& ex, const FormPairs& query, std::optional<std::string> account) {
  platform.state.visits.push_back(SiteVisit{ex.request.path, masked_query(query), account, platform.clock.now_ms()});
}

Response login_page(Platform& platform, Exchange& ex) {
  const FormPairs query = parse_form(ex.request.query);
  if (auto refusal = check_common(query)) return *refusal;
  std::lock_guard lock(platform.mutex);
  record_visit(platform, ex, query, cookie_account(platform, ex.request));
  return html_reply(200, "Sign in to VAskor", "<p>Sign in to manage your Draftory Pelvar account.</p>");
}

Response handoff(Platform& platform, Exchange& ex) {
  const FormPairs query = parse_form(ex.request.query);
  if (auto refusal = check_common(query)) return *refusal;
  const std::string* code = query.find("code");
  const std::string* verifier = query.find("verifier");
  std::lock_guard lock(platform.mutex);
  // The end iterator stands for a missing code as well as an unknown one, so both get
  // handoff_invalid, as does a code issued for another target.
  auto it = code ? platform.state.handoffs.find(*code) : platform.state.handoffs.end();
  if (it == platform.state.handoffs.end() || it->second.target != "vaskor-www") {
    ex.check("handoff", false, "handoff_invalid");
    return html_reply(400, "handoff_invalid", "<p>handoff_invalid</p>");
  }
  Handoff& record = it->second;
  if (record.used) {
    ex.check("handoff", false, "handoff_used");
    return html_reply(400, "handoff_used", "<p>handoff_used</p>");
  }
  // The code is spent before its age and verifier are looked at. One attempt with a wrong verifier
  // therefore uses it up, and a second with the right one gets handoff_used.
  record.used = true;
  // Exactly 60,000 ms after issue the code still works; at 60,001 ms it has expired.
  if (platform.clock.now_ms() - record.issued_at > kHandoffLifetimeMs) {
    ex.check("handoff", false, "handoff_expired");
    return html_reply(400, "handoff_expired", "<p>handoff_expired</p>");
  }
  // A record without a challenge can't be redeemed: both the verifier and the stored challenge
  // must be there before they are compared.
  const bool verified = verifier && record.challenge && crypto::s256_challenge(*verifier) == *record.challenge;
  ex.check("verifier", verified);
  if (!verified) return html_reply(400, "verifier_mismatch", "<p>verifier_mismatch</p>");
  const std::string cookie = crypto::random_base64url(32);
  platform.state.site_sessions[cookie] = SiteSession{record.account};
  ex.account = record.account;
  record_visit(platform, ex, query, record.account);
  Response r = redirect_reply(*query.find("returnTo"));
  // Secure is left out when the browser uses plain HTTP, where such a cookie would not generally
  // be kept or sent back. SameSite=Lax still lets the cookie go along when the browser follows a
  // link to the site.
  r.set_header("Set-Cookie", std::string(kCookieName) + "=" + cookie + "; Path=/" +
                                 (platform.browser_http ? "" : "; Secure") + "; HttpOnly; SameSite=Lax");
  return r;
}

// Unlike login and handoff, this page does not run check_common, so it accepts any query. A
// visitor without a session gets a 200 page as well, and the visit is recorded without an account.
Response account_page(Platform& platform, Exchange& ex) {
  const FormPairs query = parse_form(ex.request.query);
  std::lock_guard lock(platform.mutex);
  const auto account = cookie_account(platform, ex.request);
  if (account) ex.account = *account;
  record_visit(platform, ex, query, account);
  const std::string who = account ? html_escape(platform.state.accounts[*account].email) : "not signed in";
  return html_reply(200, "Your VAskor account", "<p>" + who + "</p>");
}

// Both "/" and "/docs/" come here; the path changes only the title.
Response product_page(Platform& platform, Exchange& ex) {
  const FormPairs query = parse_form(ex.request.query);
  std::lock_guard lock(platform.mutex);
  record_visit(platform, ex, query, cookie_account(platform, ex.request));
  return html_reply(200, ex.request.path == "/" ? "Draftory Pelvar" : "Draftory Pelvar documentation",
                    "<p>Publish CAD drawings to PDF in bulk.</p>");
}

Response demo_mailbox(Platform& platform, Exchange&) {
  std::lock_guard lock(platform.mutex);
  std::string rows;
  // Walks the mailbox backwards, so the entry added last is listed first. An entry without a code
  // is shown as "no account".
  for (auto it = platform.state.mailbox.rbegin(); it != platform.state.mailbox.rend(); ++it) {
    rows += "<li>" + html_escape(it->email) + ": " + (it->code ? html_escape(*it->code) : "no account") + "</li>";
  }
  return html_reply(200, "Demo mailbox", "<ul>" + rows + "</ul>");
}

}  // namespace

void add_site_routes(Router& router, Platform& platform) {
  // The handler pointer is copied into each route but the platform is captured by reference, so
  // the platform must outlive the router.
  const auto add = [&](std::string pattern, Response (*handler)(Platform&, Exchange&)) {
    Route r;
    r.listener = Listener::site;
    r.method = "GET";
    r.pattern = std::move(pattern);
    r.authorization = Authorization::browser;
    r.handle = [&platform, handler](Exchange& ex) { return handler(platform, ex); };
    router.add(std::move(r));
  };
  add("/api/v2/session/login", login_page);
  add("/api/v2/session/handoff", handoff);
  add("/account/", account_page);
  add("/", product_page);
  add("/docs/", product_page);
  // The flag is read once, at registration; changing it later neither adds nor removes the page.
  if (platform.interactive) add("/__demo/mailbox", demo_mailbox);
}

}  // namespace webplatform
