// Sign-in without the browser: a one-time code sent by e-mail, or e-mail and password.
#pragma once

#include <string>
#include <string_view>

#include "platform_auth/state.h"

namespace platform_auth {

// Surrounding white space removed, then lower-cased.
std::string normalize_email(std::string_view text);
// The syntax check, on an address already normalised.
bool is_valid_email(std::string_view address);

// {"email", "expiresAt"}
desktop::Result<Json> request_email_code(PlatformAuthState& state, std::string_view email);
desktop::Result<Json> verify_email_code(PlatformAuthState& state, std::string_view code);
desktop::Result<Json> password_login(PlatformAuthState& state, std::string_view email, const std::string& password);

}  // namespace platform_auth
