// Everything the stand-in knows, behind one mutex held only for short sections and never
// across I/O. Routes, the control API and the server share this one object.
#pragma once

#include <condition_variable>
#include <functional>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "control/faults.h"
#include "crypto/update_signing.h"
#include "state/clock.h"
#include "state/records.h"
#include "state/signin_throttle.h"

namespace webplatform {

struct TokenPair {
  std::string access;
  std::string refresh;
};

// What a reset clears; the CA, ports, keys and control token live outside it.
struct State {
  std::map<std::string, Account> accounts;  // by id
  std::string default_account;
  std::map<std::string, TokenRecord> tokens;  // by token text
  std::map<std::string, Family> families;
  std::map<std::string, AuthCode> codes;
  std::map<std::string, EmailChallenge> challenges;  // by challenge id
  std::vector<std::pair<std::string, std::int64_t>> challenge_times;  // email, issue time
  SignInThrottle password_throttle;                                    // a reset restores its limits
  std::map<std::string, Handoff> handoffs;                             // by code
  std::deque<MailboxEntry> mailbox;
  std::deque<Decision> decisions;
  std::map<std::string, nlohmann::ordered_json> pending_pages;  // demo sign-in pages by id
  std::map<std::string, Release> releases;                      // by version
  std::map<std::int64_t, Notification> notifications;
  std::vector<SiteVisit> visits;
  std::map<std::string, SiteSession> site_sessions;  // by cookie value
  std::vector<nlohmann::ordered_json> reports;
  std::set<std::string> report_job_ids;
  std::vector<Fault> faults;
  int next_fault_id = 1;
  std::deque<nlohmann::ordered_json> log;
  std::int64_t next_seq = 1;
  std::int64_t next_notification_id = 1;
  std::map<int, int> held;  // fault id -> requests held now
};

class Platform {
 public:
  static constexpr std::int64_t kAccessLifetimeMs = 900'000;
  static constexpr std::int64_t kRefreshLifetimeMs = 30LL * 24 * 3600 * 1000;
  static constexpr std::size_t kLogCapacity = 10'000;

  Platform(nlohmann::json seed, crypto::SigningKey signing, crypto::SigningKey foreign,
           std::optional<std::filesystem::path> package_from);

  mutable std::mutex mutex;  // guards `state`
  State state;
  Clock clock;
  const crypto::SigningKey signing_key;
  const crypto::SigningKey foreign_key;
  std::string update_origin;  // for download URLs in manifests
  bool interactive = false;
  bool browser_http = false;
  bool log_to_stderr = false;
  // The browser actor behind POST /browser/follow (set by the stand-in).
  std::function<nlohmann::json(const std::string& actor, const std::string& url)> follow_in_browser;
  // Control routes of the support records (uploads, threads), when present.
  std::function<std::optional<Response>(std::string_view, std::string_view, const nlohmann::json&)> extra_control;
  std::function<void()> on_reset;  // e.g. forget the browser actors' cookies
  nlohmann::json seeded_threads = nlohmann::json::array();  // support threads of the seed

  // Back to `seed` (or the start seed); releases held requests with a dropped connection.
  void reset(const std::optional<nlohmann::json>& seed);

  // --- sessions (call with `mutex` held) ---
  TokenPair mint_family(const std::string& account, std::optional<std::string> refresh_text = std::nullopt);
  void revoke_family(const std::string& family_id);
  // The account of a valid bearer `Authorization` value, else nullopt.
  std::optional<std::string> bearer_account(const std::optional<std::string>& authorization) const;

  // --- the request log ---
  void append_log(nlohmann::ordered_json entry);
  // Entries matching `filter` (listener, method, path) with seq > since.
  nlohmann::json log_entries(const nlohmann::json& filter, std::int64_t since) const;
  // Waits until `count` entries match, or the time-out; true when they did.
  bool wait_for_log(const nlohmann::json& filter, std::size_t count, std::int64_t timeout_ms);

  // --- faults (call without the mutex) ---
  // `releaser` wakes this request when it is held and the fault is released.
  std::optional<FaultAction> match_fault(Listener listener, const Request& request, std::function<void()> releaser);
  void release_fault(int id);
  // How many requests a fault holds right now.
  int held_count(int id) const;

  const nlohmann::json& start_seed() const { return start_seed_; }

 private:
  void load_seed_locked(const nlohmann::json& seed);
  void release_all_holds_locked();

  nlohmann::json start_seed_;
  std::optional<std::filesystem::path> package_from_;
  std::condition_variable log_changed_;
};

}  // namespace webplatform
