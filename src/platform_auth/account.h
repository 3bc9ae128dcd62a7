// Account pages on the product's account site, opened in the system browser.
#pragma once

#include <string>

#include "desktop/app.h"
#include "platform_auth/callback.h"

namespace platform_auth {

// The account site's origin (build configuration, no trailing slash).
std::string account_site_origin();

// The platform API's origin, for building request URLs.
std::string api_origin();

// Opens origin + destination in the browser. The signed-in hand-off joins here once the
// account session exists; until then the page opens signed out.
desktop::Status open_account_destination(desktop::App& app, PlatformAuthState& state,
                                         const std::string& destination);

}  // namespace platform_auth
