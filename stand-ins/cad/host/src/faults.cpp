/*
 * Decides whether a call should be answered by a rule instead of running normally. Rules are tried
 * in the order they were added, and the first that fits and still has hits left decides. The fault
 * mutex guards the list and its counters, and is held while the hit is logged.
 */
#include "faults.h"

#include <fnmatch.h>

#include <algorithm>

#include "core.h"

namespace cadhost::detail {

int FaultHit::status(int fallback) const {
  if (spec && spec->contains("status") && (*spec)["status"].is_number_integer()) return (*spec)["status"].get<int>();
  return fallback;
}
bool FaultHit::absent() const { return spec && spec->value("absent", false); }
std::optional<json> FaultHit::result() const {
  if (spec && spec->contains("result")) return (*spec)["result"];
  return std::nullopt;
}

FaultHit Faults::hit(const std::string& call, const json& facts) {
  std::lock_guard lock(faultMutex);
  if (rules.empty()) return {};
  for (auto& rule : rules) {
    if (rule.spec.value("call", "") != call) continue;
    bool match = true;
    if (rule.spec.contains("match"))
      for (auto it = rule.spec["match"].begin(); it != rule.spec["match"].end() && match; ++it) {
        // Values that aren't strings are compared by their JSON text, so 7 in a rule is wanted as
        // "7".
        const std::string want = it.value().is_string() ? it.value().get<std::string>() : it.value().dump();
        if (it.key() == "thread") {
          match = want == (main_loop().onMainThread() ? "main" : "other");
          continue;
        }
        if (!facts.contains(it.key()) || !facts[it.key()].is_string()) {
          match = false;
          continue;
        }
        const std::string have = facts[it.key()].get<std::string>();
        if (it.key() == "path") match = fnmatch(want.c_str(), have.c_str(), 0) == 0;
        else if (it.key() == "class") match = want == have;
        else match = iequals(want, have);
      }
    if (!match) continue;
    if (rule.spec.contains("count") && rule.hits >= rule.spec["count"].get<int>()) continue;
    // A skipped call ends the search, so later rules aren't tried. With skip 2 and count 1, calls
    // one and two pass, the third hits, and from the fourth on this rule is passed over.
    if (rule.passed < rule.spec.value("skip", 0)) {
      ++rule.passed;
      return {};
    }
    ++rule.hits;
    // quietEvent leaves the listener out: called here, a listener that touched the fault rules
    // would wait for the mutex this thread already holds.
    event_log().quietEvent("faultHit", {{"call", call}, {"rule", rule.id}, {"facts", facts}});
    return {true, std::make_shared<const json>(rule.spec)};
  }
  return {};
}

int Faults::add(const json& spec) {
  std::lock_guard lock(faultMutex);
  FaultRule r;
  r.id = ++faultSeq;
  r.spec = spec;
  rules.push_back(r);
  return r.id;
}

void Faults::clear(std::optional<int> rule) {
  std::lock_guard lock(faultMutex);
  if (!rule) rules.clear();
  else rules.erase(std::remove_if(rules.begin(), rules.end(), [&](const FaultRule& r) { return r.id == *rule; }), rules.end());
}

json Faults::list() const {
  std::lock_guard lock(faultMutex);
  json out = json::array();
  for (const auto& r : rules) out.push_back({{"rule", r.id}, {"spec", r.spec}, {"hits", r.hits}});
  return out;
}

}  // namespace cadhost::detail
