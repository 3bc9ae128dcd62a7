// The browser sign-in: the start (authorisation page in the system browser), the
// completion of a callback (claim, code exchange, commit), and cancelling.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform_auth/state.h"

namespace platform_auth {

using UrlOpener = std::function<desktop::Status(const std::string& url)>;

// {"attemptId", "expiresInSeconds": 600}
desktop::Result<Json> start_browser_login(PlatformAuthState& state, const UrlOpener& open,
                                          const std::optional<std::string>& lang,
                                          const std::optional<std::string>& theme);
desktop::Result<Json> complete_callback(PlatformAuthState& state, const std::string& callback_url);
void cancel_browser_login(PlatformAuthState& state, const std::optional<std::string>& attempt_id);

}  // namespace platform_auth
