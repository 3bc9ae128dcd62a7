// What the front end sees of the account (never a token), and the error texts of failed
// platform replies.
#pragma once

#include <string>
#include <string_view>

#include "desktop/result.h"
#include "platform_auth/state.h"

namespace platform_auth {

// {authenticated, email, accountId, displayName, stats, credentialPersistence,
//  persistentLoginAvailable} in that order.
Json anonymous_snapshot(CredentialPersistence persistence);
Json snapshot_from_value(const Json& profile, CredentialPersistence persistence);
void set_snapshot_persistence(Json& snapshot, CredentialPersistence persistence);

// "<context>: <message or error member, or the raw body>", or "<context> (503 Service
// Unavailable)" when there is nothing to quote.
std::string response_error(std::string_view context, const Response& response);

// The two required texts accessToken and refreshToken; the error is the decoding problem.
desktop::Result<DirectTokenResponse> parse_direct_tokens(std::string_view body);
// The same from an OAuth reply (access_token, refresh_token).
desktop::Result<DirectTokenResponse> parse_oauth_tokens(std::string_view body);

}  // namespace platform_auth
