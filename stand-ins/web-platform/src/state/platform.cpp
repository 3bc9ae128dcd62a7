/*
 * Keeps the shared state: issues and checks token families, logs requests and decides which fault
 * acts on a request. The token methods and those ending in _locked need the caller to hold the
 * mutex, while the others that touch state lock it themselves; it is not recursive, so calling one
 * of those with it held would deadlock. Log appends and resets wake the waiters in wait_for_log. A
 * held request leaves a releaser with its fault, which release_fault or a reset calls later.
 */
#include "state/platform.h"

#include <iostream>

#include "crypto/tokens.h"
#include "server/parse.h"

namespace webplatform {

Platform::Platform(nlohmann::json seed, crypto::SigningKey signing, crypto::SigningKey foreign,
                   std::optional<std::filesystem::path> package_from)
    : signing_key(std::move(signing)),
      foreign_key(std::move(foreign)),
      start_seed_(std::move(seed)),
      package_from_(std::move(package_from)) {}

void Platform::reset(const std::optional<nlohmann::json>& seed) {
  // Runs before the mutex is taken, because the hook may wait on a lock of its own and would
  // otherwise stall every user of the state.
  if (on_reset) on_reset();
  std::lock_guard lock(mutex);
  // The releasers live in state.faults, so they must be called before the next line discards them,
  // or the held requests would not be woken.
  release_all_holds_locked();
  // Log numbering restarts at 1 too, so a `since` value from before the reset no longer fits.
  state = State{};
  clock.reset();
  load_seed_locked(seed ? *seed : start_seed_);
  log_changed_.notify_all();
}

// Releasers run with the mutex held, so they must not call a method that locks it.
void Platform::release_all_holds_locked() {
  for (auto& fault : state.faults) {
    for (auto& release : fault.holds) release();
    fault.holds.clear();
  }
}

// Creates an access and a refresh token in one new family, so that revoke_family can cancel both
// together. A given refresh_text replaces the random one and overwrites any record already stored
// under that text.
TokenPair Platform::mint_family(const std::string& account, std::optional<std::string> refresh_text) {
  Family family;
  family.id = "fam_" + crypto::random_base64url(12);
  family.account = account;
  TokenPair pair{"at_" + crypto::random_base64url(32),
                 refresh_text ? *refresh_text : "rt_" + crypto::random_base64url(32)};
  const auto now = clock.now_ms();
  // The access token lasts 900,000 ms, or 15 minutes, and the refresh token 30 days. Both follow
  // the adjustable clock, so advancing it can expire them.
  state.tokens[pair.access] = TokenRecord{family.id, false, now + kAccessLifetimeMs, false, false};
  state.tokens[pair.refresh] = TokenRecord{family.id, true, now + kRefreshLifetimeMs, false, false};
  family.tokens = {pair.access, pair.refresh};
  state.families[family.id] = std::move(family);
  return pair;
}

// Marks the records instead of erasing them, so a revoked token stays distinguishable from an
// unknown one. An unknown family is ignored and a repeated call changes nothing.
void Platform::revoke_family(const std::string& family_id) {
  auto it = state.families.find(family_id);
  if (it == state.families.end()) return;
  it->second.revoked = true;
  for (const auto& token : it->second.tokens) {
    auto record = state.tokens.find(token);
    if (record != state.tokens.end()) record->second.revoked = true;
  }
}

std::optional<std::string> Platform::bearer_account(const std::optional<std::string>& authorization) const {
  if (!authorization) return std::nullopt;
  const std::string& value = *authorization;
  // "Bearer " is 7 characters, so 8 is the shortest value with a token in it. The scheme is
  // compared without regard to case.
  if (value.size() < 8 || !iequals(std::string_view(value).substr(0, 7), "Bearer ")) return std::nullopt;
  const std::string token = value.substr(7);
  if (token.empty()) return std::nullopt;
  // token68: letters, digits, "-._~+/" and trailing "=".
  bool padding = false;
  for (char c : token) {
    const bool base = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
    // After the first "=" only more of them may follow: "ab==" passes and "a=b" is refused.
    if (c == '=') {
      padding = true;
    } else if (!base || padding) {
      return std::nullopt;
    }
  }
  auto it = state.tokens.find(token);
  // A refresh token is refused here even while valid. Below, a token whose expiry equals the
  // current time already counts as expired.
  if (it == state.tokens.end() || it->second.refresh || it->second.revoked) return std::nullopt;
  if (it->second.expires_at <= clock.now_ms()) return std::nullopt;
  auto family = state.families.find(it->second.family);
  if (family == state.families.end() || family->second.revoked) return std::nullopt;
  return family->second.account;
}

void Platform::append_log(nlohmann::ordered_json entry) {
  {
    std::lock_guard lock(mutex);
    // Numbering and appending under the same lock keeps the log in seq order.
    entry["seq"] = state.next_seq++;
    if (log_to_stderr) std::cerr << "web-platform: " << entry.dump() << "\n";
    // Past 10,000 entries the oldest are dropped, and neither log_entries nor wait_for_log sees
    // them again.
    state.log.push_back(std::move(entry));
    while (state.log.size() > kLogCapacity) state.log.pop_front();
  }
  log_changed_.notify_all();
}

namespace {

// A filter field that is absent, empty or not a string matches everything; otherwise the
// comparison is exact, including case.
bool entry_matches(const nlohmann::ordered_json& entry, const nlohmann::json& filter) {
  for (const char* key : {"listener", "method", "path"}) {
    if (filter.contains(key) && filter[key].is_string() && !filter[key].get<std::string>().empty() &&
        entry.value(key, std::string()) != filter[key].get<std::string>()) {
      return false;
    }
  }
  return true;
}

}  // namespace

nlohmann::json Platform::log_entries(const nlohmann::json& filter, std::int64_t since) const {
  std::lock_guard lock(mutex);
  nlohmann::json out = nlohmann::json::array();
  for (const auto& entry : state.log) {
    if (entry.value("seq", std::int64_t{0}) > since && entry_matches(entry, filter)) {
      // The round trip through text converts the ordered entry to the plain json type of the
      // result.
      out.push_back(nlohmann::json::parse(entry.dump()));
    }
  }
  return out;
}

bool Platform::wait_for_log(const nlohmann::json& filter, std::size_t count, std::int64_t timeout_ms) {
  std::unique_lock lock(mutex);
  // The whole log is counted before waiting and after each wake, so earlier entries count, and a
  // count of 0 returns at once. A reset while waiting starts the tally over from the new log.
  return log_changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    std::size_t matched = 0;
    for (const auto& entry : state.log) {
      if (entry_matches(entry, filter)) ++matched;
    }
    return matched >= count;
  });
}

// The first fault in list order that fits the request and has uses left decides; nullopt means
// that no fault acts.
std::optional<FaultAction> Platform::match_fault(Listener listener, const Request& request,
                                                 std::function<void()> releaser) {
  std::lock_guard lock(mutex);
  for (auto& fault : state.faults) {
    if (fault.listener && *fault.listener != listener) continue;
    if (fault.method && !iequals(*fault.method, request.method)) continue;
    if (!fault_path_matches(fault.path, request.path)) continue;
    // Each listed pair must be present with the same value, while extra parameters in the request
    // are ignored.
    if (!fault.query.empty()) {
      const FormPairs query = parse_form(request.query);
      bool all = true;
      for (const auto& [key, value] : fault.query) {
        const std::string* have = query.find(key);
        if (!have || *have != value) all = false;
      }
      if (!all) continue;
    }
    // A negative times means no limit. A used-up fault is passed over, so a later one can still
    // match.
    if (fault.times >= 0 && fault.acted >= fault.times) continue;
    ++fault.matched;
    // With skip 2 and times 1, the first two matches return without action, the third acts and the
    // fourth moves on to later faults. A skipped match ends the search, so later faults do not see
    // that request.
    if (fault.matched <= fault.skip) return std::nullopt;
    ++fault.acted;
    FaultAction action{fault.id, fault.respond, fault.delay_ms, fault.hold, fault.pass_through, fault.drop};
    if (fault.hold) {
      // Stored under the lock that release_fault also takes, so a release cannot fall between the
      // match and this step.
      fault.holds.push_back(std::move(releaser));
      ++state.held[fault.id];
    }
    return action;
  }
  return std::nullopt;
}

void Platform::release_fault(int id) {
  std::lock_guard lock(mutex);
  for (auto& fault : state.faults) {
    if (fault.id != id) continue;
    // Wakes the requests held now but keeps the fault, which can hold later ones. An unknown id
    // does nothing.
    for (auto& release : fault.holds) release();
    fault.holds.clear();
    state.held[id] = 0;
  }
}

int Platform::held_count(int id) const {
  std::lock_guard lock(mutex);
  // An id that has held nothing since the last reset has no entry and counts as 0.
  auto it = state.held.find(id);
  return it == state.held.end() ? 0 : it->second;
}

}  // namespace webplatform
