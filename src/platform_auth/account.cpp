#include "platform_auth/account.h"

#include "platform_endpoints/endpoints.h"

namespace platform_auth {

std::string account_site_origin() { return platform_endpoints::settings().endpoints.site; }

std::string api_origin() { return platform_endpoints::settings().endpoints.api; }

desktop::Status open_account_destination(desktop::App& app, PlatformAuthState& /*state*/,
                                         const std::string& destination) {
  return app.opener().open_url(account_site_origin() + destination);
}

}  // namespace platform_auth
