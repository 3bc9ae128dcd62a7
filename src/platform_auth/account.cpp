/*
 * Builds the address of an account page, wraps it in a session route on the account site and hands
 * the result to a URL opener. A destination starts as a path with language and section, is then
 * checked against the site's origin, and travels on as the returnTo parameter. Opening one first
 * asks the API for a handoff code: with a code the handoff route is used, and without a session
 * the login route. A separate call posts print-job statistics with whatever access token is at
 * hand.
 */
#include "platform_auth/account.h"

#include <boost/url.hpp>

#include "lib/url.h"
#include "platform_auth/form.h"
#include "platform_auth/snapshot.h"
#include "platform_endpoints/endpoints.h"

namespace platform_auth {

std::string account_site_origin() { return platform_endpoints::settings().endpoints.site; }

desktop::Result<std::string> account_destination(const std::optional<std::string>& lang,
                                                 const std::optional<std::string>& section) {
  const std::string chosen = section.value_or("overview");
  if (chosen != "overview" && chosen != "security") return desktop::fail("invalid_account_section");
  return "/account/?lang=" + web_language(lang ? std::optional<std::string_view>(*lang) : std::nullopt) + "#" +
         chosen;
}

desktop::Result<std::string> account_browser_url(const std::string& site, const std::string& destination,
                                                 const std::optional<AccountHandoff>& handoff) {
  auto base = boost::urls::parse_absolute_uri(site);
  if (!base) return desktop::fail("invalid_origin");
  // Browsers read a backslash in an http URL as a slash, so a destination holding one is refused
  // before it is parsed.
  if (destination.size() <= 8 || !destination.starts_with("/account/") ||
      destination.find('\\') != std::string::npos) {
    return desktop::fail("invalid_destination");
  }
  auto reference = boost::urls::parse_uri_reference(destination);
  if (!reference) return desktop::fail("invalid_destination");
  boost::urls::url resolved;
  // Resolving removes dot segments, so /account/../x becomes /x and fails the exact path
  // comparison. Scheme, host and port must equal the site's as well.
  if (!boost::urls::resolve(*base, *reference, resolved) || resolved.scheme() != base->scheme() ||
      resolved.encoded_host_and_port() != base->encoded_host_and_port() || resolved.encoded_path() != "/account/") {
    return desktop::fail("invalid_destination");
  }

  boost::urls::url route(*base);
  route.set_path(handoff ? "/api/v2/session/handoff" : "/api/v2/session/login");
  std::vector<std::pair<std::string, std::string>> pairs;
  const auto own = shell::parse_absolute_url(std::string(resolved.buffer()));
  if (own) {
    // The route itself repeats only a language from this list. Another one, such as fr, is left
    // out here but stays inside returnTo.
    if (auto lang = shell::first_query_value(*own, "lang");
        lang && (*lang == "zh-Hant" || *lang == "zh-CN" || *lang == "zh-TW" || *lang == "en")) {
      pairs.emplace_back("lang", *lang);
    }
  }
  if (handoff) {
    pairs.emplace_back("code", handoff->code);
    pairs.emplace_back("verifier", handoff->verifier);
  }
  // The destination goes in as received, fragment included; encoding turns # into %23, so it stays
  // part of the value.
  pairs.emplace_back("returnTo", destination);
  route.set_encoded_query(form_pairs(pairs));
  return std::string(route.buffer());
}

desktop::Status open_account_destination(PlatformAuthState& state, const UrlOpener& open,
                                         const std::string& destination) {
  // The handoff request carries only the challenge; the verifier joins the returned code in the
  // browser URL.
  const std::string verifier = random_token(48);
  Json body = Json::object();
  body["targetClientId"] = "vaskor-www";
  body["codeChallenge"] = code_challenge(verifier);
  auto response = state.request("POST", "/v1/auth/handoffs", body);
  std::optional<AccountHandoff> handoff;
  if (!response) {
    // This one error leaves the handoff empty and so leads to the login route; other errors end
    // the call before anything is opened.
    if (response.error() != "authentication_required") return desktop::fail(response.error());
  } else {
    const auto& reply = response.value();
    if (reply.status < 200 || reply.status > 299) return desktop::fail(response_error("Account handoff failed", reply));
    // With exceptions off, malformed JSON gives a discarded value, which has to be ruled out
    // before members are read.
    const auto json = nlohmann::json::parse(reply.body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return desktop::fail("the handoff reply is not a JSON object");
    if (!json.contains("code") || !json["code"].is_string()) return desktop::fail("missing text field `code`");
    handoff = AccountHandoff{json["code"].get<std::string>(), verifier};
  }
  auto url = account_browser_url(account_site_origin(), destination, handoff);
  if (!url) return desktop::fail(url.error());
  return open(url.value());
}

desktop::Status open_account_destination(desktop::App& app, PlatformAuthState& state,
                                         const std::string& destination) {
  desktop::App handle = app;
  // The lambda owns its copy of the app handle, and mutable lets it use that copy as non-const.
  return open_account_destination(state, [handle](const std::string& url) mutable {
    return handle.opener().open_url(url);
  }, destination);
}

void report_print_job(PlatformAuthState& state, const Json& payload) {
  const auto token = state.access_token();
  if (!token) return;  // no refresh for statistics: a report never waits for a session
  auto request = state.api_client().request("POST", api_origin() + "/v1/telemetry/print-jobs");
  request.header("Authorization", "Bearer " + *token)
      .header("Content-Type", "application/json")
      .body(json_body(payload))
      .timeout(std::chrono::seconds(2));
  (void)request.send();
}

}  // namespace platform_auth
