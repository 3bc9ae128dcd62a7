// Password guessing slowed down: failed sign-ins are counted per account (the e-mail
// address, known or not, so the answer never tells whether an account exists) and per
// network address, each within a sliding window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace webplatform {

struct SignInLimits {
  int per_account = 5;        // failures of one address before it waits
  int per_address = 20;       // failures from one network address, all accounts together
  std::int64_t window_ms = 900'000;
};

class SignInThrottle {
 public:
  SignInLimits limits;

  // Milliseconds until a sign-in of `account` from `peer` may be tried again; 0 when now.
  std::int64_t wait_ms(const std::string& account, const std::string& peer, std::int64_t now);
  void record_failure(const std::string& account, const std::string& peer, std::int64_t now);
  // A right password ends the account's run of failures, not the address's.
  void record_success(const std::string& account) { by_account_.erase(account); }
  // Names and addresses with failures still counted.
  std::size_t tracked() const { return by_account_.size() + by_peer_.size(); }

 private:
  std::int64_t wait_of(std::deque<std::int64_t>& failures, int limit, std::int64_t now) const;

  std::map<std::string, std::deque<std::int64_t>> by_account_;
  std::map<std::string, std::deque<std::int64_t>> by_peer_;
};

}  // namespace webplatform
