// E-mail code and password sign-ins made by the shell itself.
#include <cstdio>

#include "crypto/tokens.h"
#include "routes/routes.h"
#include "server/parse.h"
#include "state/platform.h"

namespace webplatform {
namespace {

using ojson = nlohmann::ordered_json;

constexpr std::string_view kClientId = "vaskor-pelvar-shell";
// Ten minutes, used both as the life of a code and as the window in which challenges per address
// are counted.
constexpr std::int64_t kChallengeLifetimeMs = 600'000;
constexpr int kChallengesPerWindow = 5;
constexpr int kAttempts = 5;

bool is_normalised_email(std::string_view email) {
  if (email.empty() || email.size() > 254) return false;
  for (char c : email) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || (c >= 'A' && c <= 'Z')) return false;
  }
  const auto at = email.find('@');
  // Exactly one @, and not in first place.
  if (at == 0 || at == std::string_view::npos || email.find('@', at + 1) != std::string_view::npos) return false;
  const auto domain = email.substr(at + 1);
  const auto dot = domain.find('.');
  return dot != std::string_view::npos && dot > 0 && dot + 1 < domain.size();
}

// Equal size plus every listed key present rules out extra fields, provided the listed keys
// differ. With three keys expected, a body of four is refused.
bool texts_only(const ojson& body, std::initializer_list<const char*> keys) {
  if (!body.is_object() || body.size() != keys.size()) return false;
  for (const char* key : keys) {
    if (!body.contains(key) || !body[key].is_string()) return false;
  }
  return true;
}

Response pair_reply(const TokenPair& pair) {
  return json_reply(200, ojson{{"accessToken", pair.access}, {"refreshToken", pair.refresh}});
}

// An address without an account gets the same kind of reply as a known one and counts towards the
// same limit; the difference shows only in the mailbox entry and the stored record.
Response challenge(Platform& platform, Exchange& ex) {
  std::optional<std::string> spelling;
  // Header names match without regard to case, so the spelling actually sent is kept for the
  // check's detail.
  for (const auto& [name, value] : ex.request.headers) {
    if (iequals(name, "X-VAskor-Client")) spelling = name;
  }
  const auto client_header = ex.request.header("X-VAskor-Client");
  ex.check("client_header", client_header && *client_header == kClientId, spelling.value_or("missing"));
  if (!client_header || *client_header != kClientId) return error_reply(400, "invalid_client");
  if (ex.request.header("Authorization")) return error_reply(400, "unexpected_authorization");
  auto body = read_json_body(ex.request, "invalid_request");
  if (body.refusal) return *body.refusal;
  const ojson& value = *body.value;
  if (!texts_only(value, {"email", "purpose", "clientId"})) return error_reply(400, "invalid_request");
  if (value["clientId"] != kClientId) return error_reply(400, "invalid_client");
  if (value["purpose"] != "login") return error_reply(400, "invalid_purpose");
  const std::string email = value["email"];
  if (!is_normalised_email(email)) return error_reply(400, "invalid_email");

  // Held to the end, so that counting recent challenges and adding this one are a single step.
  // Otherwise two parallel requests could both take the last free place.
  std::lock_guard lock(platform.mutex);
  const auto now = platform.clock.now_ms();
  int recent = 0;
  for (const auto& [address, at] : platform.state.challenge_times) {
    if (address == email && now - at < kChallengeLifetimeMs) ++recent;
  }
  // Refused requests aren't added to the list and don't prolong the wait. After five challenges in
  // minutes 0 to 4, one in minute 5 is refused, and one exactly ten minutes after the first passes
  // again.
  if (recent >= kChallengesPerWindow) return error_reply(429, "rate_limited");
  platform.state.challenge_times.emplace_back(email, now);

  EmailChallenge record;
  record.email = email;
  record.issued_at = now;
  // Without a match, record.account stays empty, and verify refuses such a record.
  for (const auto& [id, account] : platform.state.accounts) {
    if (account.email == email) record.account = id;
  }
  unsigned value_bits = 0;
  std::string random = crypto::random_hex(4);
  value_bits = static_cast<unsigned>(std::stoul(random, nullptr, 16));
  char digits[8];
  // Pads to six digits: the random text 000f4267 is 1000039, which leaves 39 and gives the code
  // 000039.
  std::snprintf(digits, sizeof digits, "%06u", value_bits % 1'000'000);
  record.code = digits;
  // 16 bytes make exactly 22 base64url characters, so substr cuts nothing off.
  const std::string id = "ch_" + crypto::random_base64url(16).substr(0, 22);
  // For an unknown address the entry carries no code, although the record holds one.
  platform.state.mailbox.push_back(
      MailboxEntry{email, record.account ? std::optional<std::string>(record.code) : std::nullopt, id, now});
  platform.state.challenges[id] = record;
  return json_reply(200, ojson{{"challengeId", id}, {"expiresAt", rfc3339(now + kChallengeLifetimeMs)}});
}

// A challenge works once: success erases it before the tokens are minted, and a repeat gets 404.
Response verify(Platform& platform, Exchange& ex) {
  auto body = read_json_body(ex.request, "invalid_request");
  if (body.refusal) return *body.refusal;
  const ojson& value = *body.value;
  if (!texts_only(value, {"challengeId", "code", "clientId"})) return error_reply(400, "invalid_request");
  if (value["clientId"] != kClientId) return error_reply(400, "invalid_client");
  std::lock_guard lock(platform.mutex);
  auto it = platform.state.challenges.find(value["challengeId"].get<std::string>());
  if (it == platform.state.challenges.end()) return error_reply(404, "challenge_not_found");
  EmailChallenge& record = it->second;
  if (platform.clock.now_ms() - record.issued_at > kChallengeLifetimeMs) return error_reply(400, "challenge_expired");
  // Five wrong codes each get 400. The sixth request gets 429 even with the right code and removes
  // the challenge, so a seventh finds nothing.
  if (record.failed_attempts >= kAttempts) {
    platform.state.challenges.erase(it);
    return error_reply(429, "too_many_attempts");
  }
  // An address without an account never verifies, whatever code is sent.
  if (!record.account || !crypto::equal_secret(record.code, value["code"].get<std::string>())) {
    ++record.failed_attempts;
    ex.check("email_code", false);
    return error_reply(400, "invalid_code");
  }
  ex.check("email_code", true);
  // Copied out first, because record refers to the map entry that the next line erases.
  const std::string account = *record.account;
  platform.state.challenges.erase(it);
  ex.account = account;
  return pair_reply(platform.mint_family(account));
}

// Failures are recorded by address and peer together, and a correct password clears the throttle
// by address, even for a locked account.
Response password(Platform& platform, Exchange& ex) {
  auto body = read_json_body(ex.request, "invalid_request");
  if (body.refusal) return *body.refusal;
  const ojson& value = *body.value;
  if (!texts_only(value, {"email", "password", "clientId"})) return error_reply(400, "invalid_request");
  if (value["clientId"] != kClientId) return error_reply(400, "invalid_client");
  const std::string email = value["email"];
  if (!is_normalised_email(email)) return error_reply(400, "invalid_email");
  std::lock_guard lock(platform.mutex);
  const auto now = platform.clock.now_ms();
  auto& throttle = platform.state.password_throttle;
  // Checked before the password, so a guess that happens to be right still waits.
  if (const auto wait = throttle.wait_ms(email, ex.request.peer, now); wait > 0) {
    ex.check("throttle", false);
    Response r = error_reply(429, "too_many_attempts");
    // Rounds up to whole seconds: a wait of 1 ms gives 1 and 1500 ms gives 2, so a client that
    // obeys doesn't come back early.
    r.set_header("Retry-After", std::to_string((wait + 999) / 1000));
    return r;
  }
  // Points into the accounts map, so it may be used only while the lock is held.
  const Account* found = nullptr;
  for (const auto& [id, account] : platform.state.accounts) {
    if (account.email == email) found = &account;
  }
  // Compared even for an unknown address, so both cases take the same path.
  const std::string expected = found ? found->password : std::string(32, '\0');
  // The final test on found refuses an unknown address even if the password sent equals the
  // filler.
  const bool matches = crypto::equal_secret(expected, value["password"].get<std::string>()) && found;
  ex.check("password", matches);
  if (!matches) {
    throttle.record_failure(email, ex.request.peer, now);
    return error_reply(401, "invalid_credentials");
  }
  throttle.record_success(email);
  // Told only to a caller who knows the password; a wrong guess at a locked account gets the
  // ordinary 401.
  if (found->locked) return error_reply(403, "account_locked");
  ex.account = found->id;
  return pair_reply(platform.mint_family(found->id));
}

}  // namespace

// One Route is changed between registrations: listener and method hold for all three, and the
// password route also keeps the authorization set for verify. The handlers capture platform by
// reference, so it must outlive the router.
void add_direct_signin_routes(Router& router, Platform& platform) {
  Route r;
  r.listener = Listener::api;
  r.method = "POST";
  // The client header comes first, so the challenge route makes its own Authorization check.
  r.authorization = Authorization::browser;
  r.pattern = "/v1/auth/email/challenges";
  r.handle = [&platform](Exchange& ex) { return challenge(platform, ex); };
  router.add(r);

  r.authorization = Authorization::none;
  r.pattern = "/v1/auth/email/verify";
  r.handle = [&platform](Exchange& ex) { return verify(platform, ex); };
  router.add(r);

  r.pattern = "/v1/auth/password/login";
  r.handle = [&platform](Exchange& ex) { return password(platform, ex); };
  router.add(r);
}

}  // namespace webplatform
