/*
 * Adapts the account functions to application commands. A command reads its arguments from the
 * Invocation, stops at the first one that fails, and hands the values to the function that does
 * the work, together with the application's one PlatformAuthState. Because that state is shared,
 * one command can build on another, as verifying an e-mail code builds on requesting it. Commands
 * with nothing to report answer JSON null.
 */
#include "platform_auth/commands.h"

#include "platform_auth/account.h"
#include "platform_auth/browser_signin.h"
#include "platform_auth/direct_signin.h"
#include "platform_auth/plot_session.h"
#include "platform_auth/snapshot.h"

namespace platform_auth {
namespace {

using desktop::Invocation;
using Reply = desktop::Result<desktop::Json>;

PlatformAuthState& state_of(Invocation& call) { return call.app().state<PlatformAuthState>(); }

// The closure keeps its own copy of the App and no reference to the Invocation, so it does not
// depend on the call object after this returns.
UrlOpener opener_of(Invocation& call) {
  desktop::App app = call.app();
  return [app](const std::string& url) mutable { return app.opener().open_url(url); };
}

// Success becomes JSON null, which keeps it distinct from a failure carrying an error text.
Reply null_or_error(const desktop::Status& status) {
  if (!status) return desktop::fail(status.error());
  return desktop::Json(nullptr);
}

}  // namespace

desktop::Result<Json> account_status(PlatformAuthState& state) {
  auto response = state.request("GET", "/v1/me");
  if (!response) {
    // Only "nobody signed in" is the signed-out answer. Without the Plot service a stored
    // sign-in can be neither found nor ruled out, so its error is the answer.
    if (response.error() == "authentication_required") return anonymous_snapshot(state.credential_persistence());
    return desktop::fail(response.error());
  }
  const auto& reply = response.value();
  if (reply.status < 200 || reply.status > 299) return desktop::fail(response_error("Profile failed", reply));
  // Exceptions are switched off for this parse: a malformed body gives a discarded value, which
  // the next line turns into an error reply.
  const auto profile = Json::parse(reply.body, nullptr, false);
  if (profile.is_discarded()) return desktop::fail("invalid_response");
  return snapshot_from_value(profile, state.credential_persistence());
}

Reply auth_status(Invocation& call) { return account_status(state_of(call)); }

Reply auth_logout(Invocation& call) { return null_or_error(state_of(call).logout()); }

Reply auth_start_browser_login(Invocation& call) {
  // Two layers: the outer result fails when the argument cannot be read, while its value is itself
  // an optional that is passed on even when empty.
  auto lang = desktop::args::optional<std::string>(call, "lang");
  if (!lang) return desktop::fail(lang.error());
  auto theme = desktop::args::optional<std::string>(call, "theme");
  if (!theme) return desktop::fail(theme.error());
  return start_browser_login(state_of(call), opener_of(call), lang.value(), theme.value());
}

Reply auth_complete_callback(Invocation& call) {
  auto url = desktop::args::required<std::string>(call, "callbackUrl");
  if (!url) return desktop::fail(url.error());
  return complete_callback(state_of(call), url.value());
}

Reply auth_cancel_browser_login(Invocation& call) {
  auto attempt = desktop::args::optional<std::string>(call, "attemptId");
  if (!attempt) return desktop::fail(attempt.error());
  // An absent attemptId is passed on as an empty optional. The call returns nothing, so the
  // command answers null whatever it found to cancel.
  cancel_browser_login(state_of(call), attempt.value());
  return desktop::Json(nullptr);
}

Reply auth_take_pending_callback(Invocation& call) {
  auto url = state_of(call).take_pending_callback();
  // Null tells the caller that no callback is waiting, which is not an error.
  return url ? desktop::Json(*url) : desktop::Json(nullptr);
}

Reply auth_request_email_code(Invocation& call) {
  auto email = desktop::args::required<std::string>(call, "email");
  if (!email) return desktop::fail(email.error());
  return request_email_code(state_of(call), email.value());
}

Reply auth_verify_email_code(Invocation& call) {
  // Only the code comes from the caller; the challenge it belongs to is read from the state, so
  // auth_request_email_code must have succeeded before.
  auto code = desktop::args::required<std::string>(call, "code");
  if (!code) return desktop::fail(code.error());
  return verify_email_code(state_of(call), code.value());
}

Reply auth_password_login(Invocation& call) {
  auto email = desktop::args::required<std::string>(call, "email");
  if (!email) return desktop::fail(email.error());
  auto password = desktop::args::required<std::string>(call, "password");
  if (!password) return desktop::fail(password.error());
  return password_login(state_of(call), email.value(), password.value());
}

Reply open_platform_account(Invocation& call) {
  auto lang = desktop::args::optional<std::string>(call, "lang");
  if (!lang) return desktop::fail(lang.error());
  auto section = desktop::args::optional<std::string>(call, "section");
  if (!section) return desktop::fail(section.error());
  // The destination is settled before the opener is built, so a language or section that is
  // refused opens nothing.
  auto destination = account_destination(lang.value(), section.value());
  if (!destination) return desktop::fail(destination.error());
  return null_or_error(open_account_destination(state_of(call), opener_of(call), destination.value()));
}

Reply auth_report_print_job(Invocation& call) {
  auto payload = desktop::args::required<desktop::Json>(call, "payload");
  if (!payload) return desktop::fail(payload.error());
  // The outcome of the report is not passed back: once the payload has been read, the answer is
  // null.
  report_print_job(state_of(call), payload.value());
  return desktop::Json(nullptr);
}

}  // namespace platform_auth
