// The signed-in session: refresh rotation with reuse detection, the profile, logout.
#include "crypto/tokens.h"
#include "routes/routes.h"
#include "server/parse.h"
#include "state/platform.h"

namespace webplatform {
namespace {

using ojson = nlohmann::ordered_json;

// Rotates refresh tokens, answers with the signed-in account's profile and ends sessions. Tokens
// belong to families in the platform state: a refresh marks the presented token as rotated and
// adds a new pair to the same family, while logout revokes the family as a whole. The refresh
// route has no authorization of its own, because the token in its body is the credential, so the
// handler sets the exchange's account itself. The other two routes ask for a bearer. Tokens,
// families and accounts are touched only with platform.mutex held.
Response refresh(Platform& platform, Exchange& ex) {
  auto body = read_json_body(ex.request, "invalid_request");
  if (body.refusal) return *body.refusal;
  const ojson& value = *body.value;
  if (!value.is_object() || !value.contains("refreshToken") || !value["refreshToken"].is_string()) {
    return error_reply(400, "invalid_request");
  }
  const std::string presented = value["refreshToken"].get<std::string>();
  std::lock_guard lock(platform.mutex);
  auto it = platform.state.tokens.find(presented);  // byte-exact: no trimming
  if (it == platform.state.tokens.end() || !it->second.refresh) {
    ex.check("refresh_known", false);
    return error_reply(401, "invalid_grant");
  }
  TokenRecord& record = it->second;
  const std::string family_id = record.family;
  Family& family = platform.state.families[family_id];
  ex.account = family.account;
  // This test comes before the expiry test, so an old token that has also expired still ends its
  // family when it comes back. With the order reversed, a late replay would get the same 401 but
  // leave the newer tokens alive.
  if (record.rotated) {
    ex.check("refresh_reuse", false, "rotated token presented again");
    platform.revoke_family(family_id);
    return error_reply(401, "invalid_grant");
  }
  // A token is already dead in the millisecond it expires, since equality counts as expired.
  if (record.revoked || family.revoked || record.expires_at <= platform.clock.now_ms()) {
    ex.check("refresh_valid", false);
    return error_reply(401, "invalid_grant");
  }
  ex.check("refresh_valid", true);
  // The record is kept and marked, not erased, so a second use is recognised as reuse and not
  // taken for an unknown token.
  record.rotated = true;
  // The family's earlier access tokens end with the rotation.
  for (const auto& token : family.tokens) {
    // Refresh tokens are passed over here. The new pair joins the family only after this loop, so
    // it is not revoked along with the old access tokens.
    auto& other = platform.state.tokens[token];
    if (!other.refresh) other.revoked = true;
  }
  const auto now = platform.clock.now_ms();
  TokenPair pair{"at_" + crypto::random_base64url(32), "rt_" + crypto::random_base64url(32)};
  platform.state.tokens[pair.access] = TokenRecord{family_id, false, now + Platform::kAccessLifetimeMs, false, false};
  platform.state.tokens[pair.refresh] = TokenRecord{family_id, true, now + Platform::kRefreshLifetimeMs, false, false};
  family.tokens.push_back(pair.access);
  family.tokens.push_back(pair.refresh);
  return json_reply(200, ojson{{"accessToken", pair.access},
                               {"refreshToken", pair.refresh},
                               {"tokenType", "Bearer"},
                               {"expiresIn", 900}});
}

Response me(Platform& platform, Exchange& ex) {
  std::lock_guard lock(platform.mutex);
  const Account& account = platform.state.accounts[ex.account];
  ojson reply{{"accountId", account.id},
              {"user", {{"email", account.email}, {"displayName", account.display_name}, {"locale", account.locale}}}};
  // The mode picks the shape of the member: an object with counters, an explicit null, or stored
  // JSON. With any other mode "stats" is left out of the reply.
  if (account.stats_mode == "object") {
    reply["stats"] = {{"totalPrintedSheets", account.total_printed_sheets},
                      {"lastPrintedAt", account.last_printed_at ? ojson(*account.last_printed_at) : ojson()}};
  } else if (account.stats_mode == "null") {
    reply["stats"] = nullptr;
  } else if (account.stats_mode == "raw") {
    reply["stats"] = ojson::parse(account.raw_stats.dump());
  }
  return json_reply(200, reply);
}

Response logout(Platform& platform, Exchange& ex) {
  // "Bearer " is seven characters long, so the rest is the token. The header must be present,
  // because the result is dereferenced without a test.
  const std::string token = ex.request.header("Authorization")->substr(7);
  std::lock_guard lock(platform.mutex);
  platform.revoke_family(platform.state.tokens[token].family);
  return no_content();
}

}  // namespace

void add_session_routes(Router& router, Platform& platform) {
  Route r;
  r.listener = Listener::api;
  r.method = "POST";
  r.pattern = "/v1/auth/token/refresh";
  r.authorization = Authorization::none;
  r.handle = [&platform](Exchange& ex) { return refresh(platform, ex); };
  router.add(r);

  // The same Route object is filled again for each route, so what is not set anew carries over:
  // logout below gets its listener and its bearer authorization this way.
  r.method = "GET";
  r.pattern = "/v1/me";
  r.authorization = Authorization::bearer;
  r.handle = [&platform](Exchange& ex) { return me(platform, ex); };
  router.add(r);

  r.method = "POST";
  r.pattern = "/v1/auth/logout";
  r.handle = [&platform](Exchange& ex) { return logout(platform, ex); };
  router.add(r);
}

}  // namespace webplatform
