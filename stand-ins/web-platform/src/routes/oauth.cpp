// The browser authorisation (auth listener) and the code exchange (api listener).
#include <algorithm>
#include <array>

#include "control/masking.h"
#include "crypto/tokens.h"
#include "routes/routes.h"
#include "server/parse.h"
#include "state/platform.h"

namespace webplatform {
namespace {

using ojson = nlohmann::ordered_json;

constexpr std::string_view kClientId = "vaskor-pelvar-shell";
constexpr std::string_view kRedirectUri = "vaskor-pelvar://auth/callback";
constexpr std::string_view kScope = "openid profile email offline_access";
constexpr std::int64_t kCodeLifetimeMs = 60'000;
// A query key outside this list makes authorize answer invalid_request.
constexpr std::array<std::string_view, 9> kAuthorizeKeys = {
    "client_id", "redirect_uri", "response_type", "scope", "state", "code_challenge", "code_challenge_method",
    "lang", "theme"};

// Percent-encodes each byte except letters, digits and four marks. A space becomes %20, not a
// plus, and '/' (0x2F) becomes %2F. The unsigned loop variable keeps both kHex indexes within 0 to
// 15.
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Encodes keys and values itself, so callers must pass them raw or they would be encoded twice.
Response callback_redirect(std::vector<std::pair<std::string, std::string>> pairs) {
  std::string location(kRedirectUri);
  char separator = '?';
  for (const auto& [key, value] : pairs) {
    location += separator + form_encode(key) + "=" + form_encode(value);
    separator = '&';
  }
  return redirect_reply(location);
}

// A null state leaves the parameter out altogether instead of sending it empty.
Response callback_error(std::string_view code, const std::string* state) {
  std::vector<std::pair<std::string, std::string>> pairs{{"error", std::string(code)}};
  if (state) pairs.emplace_back("state", *state);
  return callback_redirect(pairs);
}

// The demo's sign-in page: the seed's users as hints, a form posting the decision.
Response sign_in_page(Platform& platform, const std::string& pending_id, bool wrong_password) {
  std::string hints;
  for (const auto& [id, account] : platform.state.accounts) {
    hints += "<li>" + html_escape(account.email) + "</li>";
  }
  const std::string body =
      std::string(wrong_password ? "<p role=\"alert\">Wrong e-mail or password.</p>" : "") +
      "<form method=\"post\" action=\"/oauth/authorize/decision\">"
      "<input type=\"hidden\" name=\"pendingId\" value=\"" + html_escape(pending_id) + "\">"
      "<label>E-mail <input name=\"email\" type=\"email\" autocomplete=\"username\"></label>"
      "<label>Password <input name=\"password\" type=\"password\" autocomplete=\"current-password\"></label>"
      "<button name=\"action\" value=\"signin\">Sign in</button>"
      "<button name=\"action\" value=\"cancel\">Cancel</button></form>"
      "<p>Test accounts:</p><ul>" + hints + "</ul>";
  return html_reply(200, "Sign in to VAskor", body);
}

// Issues a code for this account and answers the redirect (mutex held).
Response approve(Platform& platform, Exchange& ex, const std::string& account, const std::string& state,
                 const std::string& challenge, const Decision* decision) {
  const std::string code = crypto::random_base64url(32);
  // The challenge, redirect URI and account are fixed here and compared or used later by token.
  // The family list starts empty and is filled when the code is exchanged.
  platform.state.codes[code] =
      AuthCode{std::string(kClientId), std::string(kRedirectUri), challenge, account, platform.clock.now_ms(), false, {}};
  ex.account = account;
  std::vector<std::pair<std::string, std::string>> pairs{{"code", code}};
  // A queued decision may replace the state, so the client gets back a value it didn't send.
  pairs.emplace_back("state", decision && decision->state_override ? *decision->state_override : state);
  if (decision) {
    for (auto it = decision->extra_params.begin(); it != decision->extra_params.end(); ++it) {
      // Strings are passed on as they are and other JSON values as their JSON text, so the number
      // 5 is sent as 5 and true as true.
      pairs.emplace_back(it.key(), it.value().is_string() ? it.value().get<std::string>() : it.value().dump());
    }
  }
  return callback_redirect(pairs);
}

// Checks run in a fixed order. A bad client or redirect URI gets an error page, and only after
// both match do failures travel to the callback. The platform state is touched last, once the
// whole request has passed.
Response authorize(Platform& platform, Exchange& ex) {
  const FormPairs query = parse_form(ex.request.query);
  // Gives a value only when the key occurs exactly once, so a repeated client_id or redirect_uri
  // is treated like a missing one.
  const auto single = [&](std::string_view key) -> const std::string* {
    std::size_t count = 0;
    for (const auto& pair : query.pairs) count += pair.first == key;
    return count == 1 ? query.find(key) : nullptr;
  };
  const std::string* client = single("client_id");
  if (!client || *client != kClientId) {
    ex.check("client_id", false);
    return html_reply(400, "Unknown client", "<p>This application is not registered.</p>");
  }
  const std::string* redirect = single("redirect_uri");
  if (!redirect || *redirect != kRedirectUri) {
    ex.check("redirect_uri", false);
    return html_reply(400, "Invalid redirect URI", "<p>The redirect URI is not registered for this client.</p>");
  }
  const std::string* state = single("state");
  const bool state_usable = state && !state->empty() && state->size() <= 256;
  // A missing, repeated, empty or overlong state is never echoed, so the error reply goes out
  // without one.
  const std::string* echo = state_usable ? state : nullptr;
  bool unknown_key = false;
  for (const auto& pair : query.pairs) {
    if (std::find(kAuthorizeKeys.begin(), kAuthorizeKeys.end(), pair.first) == kAuthorizeKeys.end()) unknown_key = true;
  }
  // Placed after the state is read so that the error can carry it. From here on no key is
  // repeated, which is why plain find is enough below.
  if (query.duplicate || query.malformed || unknown_key || !state_usable) {
    return callback_error("invalid_request", echo);
  }
  const std::string* response_type = query.find("response_type");
  if (!response_type || *response_type != "code") return callback_error("unsupported_response_type", echo);
  const std::string* scope = query.find("scope");
  if (!scope || *scope != kScope) return callback_error("invalid_scope", echo);
  const std::string* method = query.find("code_challenge_method");
  const std::string* challenge = query.find("code_challenge");
  // The method must be named explicitly as S256; leaving it out is an error, not a fallback to
  // plain.
  if (!method || *method != "S256" || !challenge || !crypto::is_s256_challenge(*challenge)) {
    return callback_error("invalid_request", echo);
  }
  const std::string* lang = query.find("lang");
  const std::string* theme = query.find("theme");
  // Both are optional and only checked here; neither value is used further on.
  if ((lang && *lang != "zh-Hant" && *lang != "en" && *lang != "zh-CN") ||
      (theme && *theme != "light" && *theme != "dark")) {
    return callback_error("invalid_request", echo);
  }
  // Records just the length of the state, not its text.
  ex.check("state_length", true, std::to_string(state->size()));

  std::lock_guard lock(platform.mutex);
  std::optional<Decision> decision;
  // Each request that passes the checks takes one decision off the front of the queue. Requests
  // refused above leave the queue as it was.
  if (!platform.state.decisions.empty()) {
    decision = platform.state.decisions.front();
    platform.state.decisions.pop_front();
  }
  // A queued decision wins over the interactive setting. Without one, the interactive mode shows
  // the form and the other mode approves at once.
  const std::string kind = decision ? decision->kind : (platform.interactive ? "page" : "approve");
  if (kind == "deny") return callback_error("access_denied", state);
  // Without a decision the kind is page or approve, so decision is always set when this
  // dereferences it.
  if (kind == "error") return callback_error(decision->code, state);
  if (kind == "page") {
    const std::string pending = crypto::random_base64url(16);
    // Keeps what approve will need once the form is posted, with the time that authorize_decision
    // checks.
    platform.state.pending_pages[pending] =
        ojson{{"state", *state}, {"challenge", *challenge}, {"at", platform.clock.now_ms()}};
    return sign_in_page(platform, pending, false);
  }
  // Reached for any kind other than deny, error or page. A decision that names no account falls
  // back to the default one.
  const std::string account =
      decision && decision->account ? *decision->account : platform.state.default_account;
  return approve(platform, ex, account, *state, *challenge, decision ? &*decision : nullptr);
}

// The demo form's answer: sign in with the right password, or cancel.
Response authorize_decision(Platform& platform, Exchange& ex) {
  const FormPairs form = parse_form(ex.request.body);
  const std::string* pending = form.find("pendingId");
  const std::string* action = form.find("action");
  std::lock_guard lock(platform.mutex);
  auto it = pending ? platform.state.pending_pages.find(*pending) : platform.state.pending_pages.end();
  // A pending page lasts ten minutes (600,000 ms). The end test must come first, since the age is
  // read from the entry.
  if (it == platform.state.pending_pages.end() ||
      platform.clock.now_ms() - it->second["at"].get<std::int64_t>() > 600'000) {
    return html_reply(400, "Sign-in expired", "<p>Start the sign-in again from Draftory Pelvar.</p>");
  }
  // Copied because the entry is erased before either string is used in the redirect.
  const std::string state = it->second["state"];
  const std::string challenge = it->second["challenge"];
  // A missing or unknown action counts as cancel.
  if (!action || *action != "signin") {
    platform.state.pending_pages.erase(it);
    return callback_error("access_denied", &state);
  }
  const std::string* email = form.find("email");
  const std::string* password = form.find("password");
  for (const auto& [id, account] : platform.state.accounts) {
    // Only the typed address is lowercased, so stored addresses must already be in lower case to
    // match. A locked account fails in the same way as a wrong password.
    if (email && password && account.email == lower(*email) && !account.locked &&
        crypto::equal_secret(account.password, *password)) {
      // Erased only on success or cancel, so after a wrong password the same pending id works for
      // another try.
      platform.state.pending_pages.erase(it);
      return approve(platform, ex, id, state, challenge, nullptr);
    }
  }
  return sign_in_page(platform, *pending, true);
}

Response token_error(int status, std::string_view code, std::string_view description) {
  Response r = json_reply(status, ojson{{"error", code}, {"error_description", description}});
  r.set_header("Pragma", "no-cache");
  return r;
}

Response token(Platform& platform, Exchange& ex) {
  const auto type = ex.request.header("Content-Type");
  // Drops parameters such as "; charset=UTF-8" before comparing. With no semicolon, find returns
  // npos and substr keeps the whole value.
  if (!type || lower(type->substr(0, type->find(';'))) != "application/x-www-form-urlencoded") {
    return token_error(400, "invalid_request", "the body must be form-encoded");
  }
  const FormPairs form = parse_form(ex.request.body);
  if (form.duplicate || form.malformed) return token_error(400, "invalid_request", "a parameter is repeated");
  const std::string* grant = form.find("grant_type");
  if (!grant || *grant != "authorization_code") {
    return token_error(400, "unsupported_grant_type", "only authorization_code is served here");
  }
  const std::string* client = form.find("client_id");
  if (!client || *client != kClientId) return token_error(401, "invalid_client", "unknown client");

  std::lock_guard lock(platform.mutex);
  const std::string* code_text = form.find("code");
  auto it = code_text ? platform.state.codes.find(*code_text) : platform.state.codes.end();
  // A code issued to another client is reported as unknown and isn't spent.
  if (it == platform.state.codes.end() || it->second.client_id != *client) {
    ex.check("code_known", false);
    return token_error(400, "invalid_grant", "unknown code");
  }
  AuthCode& code = it->second;
  // Tested before expiry, so a replay revokes the token families minted from this code even long
  // after its 60 seconds have passed.
  if (code.used) {
    ex.check("code_single_use", false, "reused");
    for (const auto& family : code.families) platform.revoke_family(family);
    return token_error(400, "invalid_grant", "the code was already used");
  }
  code.used = true;  // consumed by this attempt, whatever follows
  ex.check("code_single_use", true);
  // The code is already marked used, so an expired, misdirected or wrongly verified attempt can't
  // be repeated with better values.
  if (platform.clock.now_ms() - code.issued_at > kCodeLifetimeMs) {
    ex.check("code_fresh", false, "expired");
    return token_error(400, "invalid_grant", "the code has expired");
  }
  const std::string* redirect = form.find("redirect_uri");
  if (!redirect || *redirect != code.redirect_uri) {
    ex.check("redirect_uri", false);
    return token_error(400, "invalid_grant", "redirect_uri differs from the authorisation");
  }
  const std::string* verifier = form.find("code_verifier");
  // The verifier's form is tested first; then its hash must equal the challenge stored by approve.
  const bool pkce_ok = verifier && crypto::is_code_verifier(*verifier) &&
                       crypto::s256_challenge(*verifier) == code.challenge;
  ex.check("pkce", pkce_ok);
  if (!pkce_ok) return token_error(400, "invalid_grant", "code_verifier does not match");
  const TokenPair pair = platform.mint_family(code.account);
  // Finds the family through the new access token and notes it on the code, which is what lets the
  // reuse branch above revoke it.
  code.families.push_back(platform.state.tokens[pair.access].family);
  ex.account = code.account;
  Response r = json_reply(200, ojson{{"access_token", pair.access},
                                     {"token_type", "Bearer"},
                                     {"expires_in", 900},
                                     {"refresh_token", pair.refresh},
                                     {"scope", kScope}});
  r.set_header("Pragma", "no-cache");
  return r;
}

}  // namespace

void add_oauth_routes(Router& router, Platform& platform) {
  Route authorize_route;
  authorize_route.listener = Listener::auth;
  authorize_route.method = "GET";
  authorize_route.pattern = "/oauth/authorize";
  authorize_route.authorization = Authorization::browser;
  authorize_route.handle = [&platform](Exchange& ex) { return authorize(platform, ex); };
  router.add(authorize_route);

  // Read once, when the routes are added, so interactive must be set before this call. The copied
  // route keeps the auth listener and browser authorization.
  if (platform.interactive) {
    Route decision_route = authorize_route;
    decision_route.method = "POST";
    decision_route.pattern = "/oauth/authorize/decision";
    decision_route.handle = [&platform](Exchange& ex) { return authorize_decision(platform, ex); };
    router.add(decision_route);
  }

  Route token_route;
  token_route.listener = Listener::api;
  token_route.method = "POST";
  token_route.pattern = "/oauth/token";
  token_route.authorization = Authorization::none;
  token_route.unexpected_authorization_code = "invalid_request";
  token_route.handle = [&platform](Exchange& ex) { return token(platform, ex); };
  router.add(token_route);
}

}  // namespace webplatform
