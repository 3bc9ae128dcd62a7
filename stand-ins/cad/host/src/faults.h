// Fault injection: rules that make a named SDK call fail, delay or answer otherwise.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "model.h"

namespace cadhost::detail {

struct FaultRule {
  int id = 0;
  json spec;
  int hits = 0, passed = 0;
};

// What a matching rule said, copied out under the fault lock: the rule list may change on
// another thread (a control request, a test) while the caller still reads the hit.
struct FaultHit {
  bool hit = false;
  std::shared_ptr<const json> spec;
  int status(int fallback = Acad::eInjectedFault) const;
  bool absent() const;
  std::optional<json> result() const;
};

class Faults {
 public:
  // The first rule for this call whose match fits the facts; counts and skips apply.
  FaultHit hit(const std::string& call, const json& facts = json::object());
  // Adds a rule; answers its id.
  int add(const json& spec);
  // Removes one rule, or all of them.
  void clear(std::optional<int> rule);
  json list() const;

  mutable std::mutex faultMutex;
  std::vector<FaultRule> rules;
  int faultSeq = 0;
};

}  // namespace cadhost::detail
