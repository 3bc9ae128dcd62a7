// The maker's web platform, stood in by a real HTTPS server on 127.0.0.1: five listeners,
// a certificate authority made at start, accounts and tokens in memory, signed update
// packages, and a control API through which tests script faults and read a masked log.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace webplatform {

struct Options {
  std::filesystem::path state_dir;
  std::optional<nlohmann::json> seed;  // default: seed/default.json
  bool interactive = false;            // the demo's sign-in page and mailbox
  bool browser_http = false;           // auth and site over plain http (demo only)
  int threads = 2;
  std::optional<std::array<std::uint16_t, 5>> ports;  // api, auth, site, update, control
  std::optional<std::filesystem::path> package_from;  // the demo release packs this folder
  std::optional<std::string> signing_seed_hex;        // a fixed update key for the demo
  bool log_to_stderr = false;                         // print masked log entries
};

struct Origins {
  std::string api, auth, site, update, control;
};

class Platform;

// The control API as member functions: each one is the control route of the same name.
class Control {
 public:
  explicit Control(Platform& platform) : platform_(platform) {}

  // Any control route: (method, path with query, JSON body) -> (status, JSON reply).
  std::pair<int, nlohmann::json> call(std::string_view method, std::string_view path,
                                      const nlohmann::json& body = nlohmann::json()) const;

  void reset(const std::optional<nlohmann::json>& seed = std::nullopt) const;
  int add_fault(const nlohmann::json& fault) const;
  void release(int fault_id) const;
  int held(int fault_id) const;
  nlohmann::json log(const nlohmann::json& filter = nlohmann::json::object()) const;
  bool wait_for(const nlohmann::json& filter, std::size_t count, int timeout_ms) const;
  void queue_decision(const nlohmann::json& decision) const;
  nlohmann::json mailbox(std::string_view email) const;
  nlohmann::json mint_session(std::string_view account, std::optional<std::string> refresh_token = std::nullopt) const;
  void expire_access_tokens(std::optional<std::string> account = std::nullopt) const;
  std::string mint_handoff(std::string_view account, std::string_view target,
                           std::optional<std::string> code_challenge = std::nullopt) const;
  void advance_clock(int seconds) const;
  // Failed password sign-ins allowed per account and per network address within the window.
  void set_signin_limits(int per_account, int per_address, int window_seconds) const;
  void add_notification(const nlohmann::json& notification) const;
  void add_release(const nlohmann::json& release) const;
  nlohmann::json reports() const;
  nlohmann::json visits() const;
  nlohmann::json uploads() const;
  nlohmann::json threads() const;

 private:
  Platform& platform_;
};

// A browser: redirects walked by hand, its own cookie jar, trusting only the test CA.
class BrowserActor {
 public:
  BrowserActor(std::filesystem::path ca_file);
  ~BrowserActor();
  BrowserActor(BrowserActor&&) noexcept;
  BrowserActor& operator=(BrowserActor&&) noexcept;

  // {hops:[{url,status,location}], finalUrl, finalStatus, deepLink, page}; secrets in the
  // hops' URLs are masked, the deep link is handed back as the system would receive it.
  nlohmann::json follow(const std::string& url);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class StandIn {
 public:
  // Starts listening; throws std::runtime_error when it cannot.
  static std::unique_ptr<StandIn> start(const Options& options);
  ~StandIn();

  const Origins& origins() const;
  std::filesystem::path ca_file() const;
  std::filesystem::path override_file() const;
  std::string updater_public_key() const;  // the 152-character form
  std::string control_token() const;
  Control& control();
  BrowserActor browser();

 private:
  StandIn();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "***#" and the first 8 hexadecimal digits of the secret's SHA-256.
std::string mask_fingerprint(std::string_view secret);

}  // namespace webplatform
