// Account pages on the product's account site, opened in the system browser (signed in
// there through a one-time handoff when a session exists), and the print-job report.
#pragma once

#include <optional>
#include <string>

#include "desktop/app.h"
#include "platform_auth/browser_signin.h"
#include "platform_auth/state.h"

namespace platform_auth {

// The account site's origin (build configuration, no trailing slash).
std::string account_site_origin();

// "/account/?lang=<en|zh-Hant|zh-CN>#<overview|security>"; "invalid_account_section".
desktop::Result<std::string> account_destination(const std::optional<std::string>& lang,
                                                 const std::optional<std::string>& section);

struct AccountHandoff {
  std::string code;
  std::string verifier;
};

// The site's session route for a destination below /account/: the handoff route with a
// handoff, else the login route. "invalid_origin" or "invalid_destination".
desktop::Result<std::string> account_browser_url(const std::string& site, const std::string& destination,
                                                 const std::optional<AccountHandoff>& handoff);

// Opens the destination on the account site: through a handoff when signed in, through
// the site's login route when nobody is.
desktop::Status open_account_destination(PlatformAuthState& state, const UrlOpener& open,
                                         const std::string& destination);
desktop::Status open_account_destination(desktop::App& app, PlatformAuthState& state,
                                         const std::string& destination);

// Posts the front end's report with the current access token only (2 s, reply ignored).
void report_print_job(PlatformAuthState& state, const Json& payload);

}  // namespace platform_auth
