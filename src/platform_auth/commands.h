// The account's application commands: bodies that read their arguments and answer a JSON
// value or an error text.
#pragma once

#include "desktop/app.h"
#include "platform_auth/state.h"

namespace platform_auth {

// The signed-in profile, or the signed-out snapshot when nobody is (or can be) signed in.
desktop::Result<Json> account_status(PlatformAuthState& state);

desktop::Result<desktop::Json> auth_status(desktop::Invocation& call);
desktop::Result<desktop::Json> auth_logout(desktop::Invocation& call);
desktop::Result<desktop::Json> auth_start_browser_login(desktop::Invocation& call);
desktop::Result<desktop::Json> auth_complete_callback(desktop::Invocation& call);
desktop::Result<desktop::Json> auth_cancel_browser_login(desktop::Invocation& call);
desktop::Result<desktop::Json> auth_take_pending_callback(desktop::Invocation& call);
desktop::Result<desktop::Json> auth_request_email_code(desktop::Invocation& call);
desktop::Result<desktop::Json> auth_verify_email_code(desktop::Invocation& call);
desktop::Result<desktop::Json> auth_password_login(desktop::Invocation& call);
desktop::Result<desktop::Json> open_platform_account(desktop::Invocation& call);
desktop::Result<desktop::Json> auth_report_print_job(desktop::Invocation& call);

}  // namespace platform_auth
