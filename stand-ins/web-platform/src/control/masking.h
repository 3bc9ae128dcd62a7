// Secrets are masked when a log entry is made, so no secret is ever stored: high-entropy
// tokens and codes become "***#<first 8 hex digits of their SHA-256>", passwords, e-mail
// codes and cookies plain "***".
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace webplatform {

std::string mask_fingerprint(std::string_view secret);

// What a member or parameter of that name becomes; the value itself when it is no secret.
// `email_code` says that "code" is the six-digit e-mail code rather than an OAuth code.
std::string mask_value(std::string_view key, std::string_view value, bool email_code);

// Masks secret members at any depth.
void mask_json(nlohmann::ordered_json& value, bool email_code);
// Masks secret query parameters of a URL ("vaskor-pelvar://…?code=…", "https://…?verifier=…").
std::string mask_url(std::string_view url);
// "Bearer ***#…" for an Authorization header value.
std::string mask_authorization(std::string_view value);

}  // namespace webplatform
