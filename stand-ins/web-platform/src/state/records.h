// The records the stand-in keeps in memory. Times are milliseconds of the adjustable clock.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/http.h"

namespace webplatform {

struct Account {
  std::string id;
  std::string email;
  std::string display_name;
  std::string password;
  std::string locale = "en";
  std::string stats_mode = "object";  // object, absent, null, raw
  nlohmann::json raw_stats;
  std::int64_t total_printed_sheets = 0;
  std::optional<std::string> last_printed_at;
  bool locked = false;
};

struct TokenRecord {
  std::string family;
  bool refresh = false;
  std::int64_t expires_at = 0;
  bool revoked = false;
  bool rotated = false;  // a refresh token already exchanged for a new pair
};

struct Family {
  std::string id;
  std::string account;
  bool revoked = false;
  std::vector<std::string> tokens;
};

struct AuthCode {
  std::string client_id;
  std::string redirect_uri;
  std::string challenge;
  std::string account;
  std::int64_t issued_at = 0;
  bool used = false;
  std::vector<std::string> families;  // issued from this code, revoked on reuse
};

struct EmailChallenge {
  std::string email;
  std::string code;
  std::optional<std::string> account;
  std::int64_t issued_at = 0;
  int failed_attempts = 0;
};

struct Handoff {
  std::string account;
  std::string target;
  std::optional<std::string> challenge;
  std::int64_t issued_at = 0;
  bool used = false;
};

struct MailboxEntry {
  std::string email;
  std::optional<std::string> code;  // none when the address has no account
  std::string challenge_id;
  std::int64_t sent_at = 0;
};

struct Decision {
  std::string kind = "approve";  // approve, deny, error, page
  std::optional<std::string> account;
  std::optional<std::string> state_override;
  nlohmann::ordered_json extra_params = nlohmann::ordered_json::object();
  std::string code;
};

struct Release {
  std::string version;
  std::string notes;
  nlohmann::json pub_date;  // a text normally; a number for one manifest fault
  std::string target = "darwin-aarch64";
  std::string channel = "stable";
  std::string manifest_mode = "valid";
  Delivery delivery;
  std::string file_name;
  std::string package;  // the archive bytes
  std::int64_t signed_at = 0;  // unix seconds of the trusted comment
};

struct Notification {
  std::int64_t id = 0;
  std::string account;
  std::string read_at;  // "" while unread
  std::string created_at;
  std::string template_key;
  nlohmann::ordered_json template_data = nlohmann::ordered_json::object();
  std::string title;
  std::string body;
};

struct SiteVisit {
  std::string path;
  nlohmann::ordered_json query;
  std::optional<std::string> account;
  std::int64_t at = 0;
};

struct SiteSession {
  std::string account;
};

}  // namespace webplatform
