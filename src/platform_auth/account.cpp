#include "platform_auth/account.h"

namespace platform_auth {

std::string account_site_origin() { return PELVAR_ACCOUNT_SITE_ORIGIN; }

desktop::Status open_account_destination(desktop::App& app, PlatformAuthState& /*state*/,
                                         const std::string& destination) {
  return app.opener().open_url(account_site_origin() + destination);
}

}  // namespace platform_auth
