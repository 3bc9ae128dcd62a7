// Handoffs: a signed-in shell asks for a one-time code that the site (or another shell
// session) redeems, bound to a PKCE challenge.
#include "crypto/tokens.h"
#include "routes/routes.h"
#include "server/parse.h"
#include "state/platform.h"

namespace webplatform {
namespace {

using ojson = nlohmann::ordered_json;
// The age test in exchange is a strict greater-than, so a code exactly 60,000 ms old still
// redeems. create tells the client the same span as a literal 60 seconds, so change the two
// together.
constexpr std::int64_t kHandoffLifetimeMs = 60'000;

Response create(Platform& platform, Exchange& ex) {
  auto body = read_json_body(ex.request, "invalid_request");
  if (body.refusal) return *body.refusal;
  const ojson& value = *body.value;
  // A size of two plus both required names rules out extra keys. The contains tests must come
  // first, because operator[] on a const JSON object is undefined for a missing key.
  if (!value.is_object() || value.size() != 2 || !value.contains("targetClientId") ||
      !value["targetClientId"].is_string() || !value.contains("codeChallenge") || !value["codeChallenge"].is_string()) {
    return error_reply(400, "invalid_request");
  }
  const std::string target = value["targetClientId"];
  if (target != "vaskor-www" && target != "vaskor-pelvar-shell") return error_reply(400, "invalid_target");
  const std::string challenge = value["codeChallenge"];
  if (!crypto::is_s256_challenge(challenge)) return error_reply(400, "invalid_code_challenge");
  std::lock_guard lock(platform.mutex);
  const std::string code = crypto::random_base64url(32);
  platform.state.handoffs[code] = Handoff{ex.account, target, challenge, platform.clock.now_ms(), false};
  return json_reply(200, ojson{{"code", code}, {"expiresIn", 60}});
}

Response exchange(Platform& platform, Exchange& ex) {
  auto body = read_json_body(ex.request, "invalid_request");
  if (body.refusal) return *body.refusal;
  const ojson& value = *body.value;
  if (!value.is_object() || value.size() != 3 || !value.contains("code") || !value["code"].is_string() ||
      !value.contains("targetClientId") || !value["targetClientId"].is_string() || !value.contains("codeVerifier") ||
      !(value["codeVerifier"].is_string() || value["codeVerifier"].is_null())) {
    return error_reply(400, "invalid_request");
  }
  std::lock_guard lock(platform.mutex);
  auto it = platform.state.handoffs.find(value["code"].get<std::string>());
  // Unknown, spent and expired codes get one and the same reply. The end test comes first because
  // the later ones read the entry.
  if (it == platform.state.handoffs.end() || it->second.used ||
      platform.clock.now_ms() - it->second.issued_at > kHandoffLifetimeMs) {
    ex.check("handoff", false);
    if (it != platform.state.handoffs.end()) it->second.used = true;
    return error_reply(400, "invalid_grant");
  }
  Handoff& handoff = it->second;
  // Spent before the target and verifier are checked, so one wrong attempt uses up the code and a
  // retry with the right verifier gets invalid_grant.
  handoff.used = true;
  const std::string target = value["targetClientId"];
  // create also issues codes for vaskor-www, but this route refuses them even when both targets
  // agree.
  if (target != "vaskor-pelvar-shell" || handoff.target != target) return error_reply(400, "invalid_target");
  if (handoff.challenge) {
    // A null codeVerifier passes the shape test above but fails here, since create stores a
    // challenge with each handoff.
    const bool ok = value["codeVerifier"].is_string() &&
                    crypto::s256_challenge(value["codeVerifier"].get<std::string>()) == *handoff.challenge;
    ex.check("verifier", ok);
    if (!ok) return error_reply(400, "invalid_grant");
  }
  // The route runs without a bearer token, so the account comes from the handoff, where create put
  // the signed-in caller.
  ex.account = handoff.account;
  const TokenPair pair = platform.mint_family(handoff.account);
  return json_reply(200, ojson{{"accessToken", pair.access}, {"refreshToken", pair.refresh}});
}

}  // namespace

void add_handoff_routes(Router& router, Platform& platform) {
  Route r;
  r.listener = Listener::api;
  r.method = "POST";
  r.pattern = "/v1/auth/handoffs";
  r.authorization = Authorization::bearer;
  r.handle = [&platform](Exchange& ex) { return create(platform, ex); };
  router.add(r);

  // Listener and method carry over from the first route.
  r.pattern = "/v1/auth/handoffs/exchange";
  r.authorization = Authorization::none;
  r.handle = [&platform](Exchange& ex) { return exchange(platform, ex); };
  router.add(r);
}

}  // namespace webplatform
