// The commit of a sign-in, shared by every sign-in path: the profile read with the new
// token, the hand-over to the Plot service, the refresh token's storage, and only then the
// switch of the in-memory session. A browser claim is re-checked between the steps, so a
// superseded attempt never replaces the session that superseded it.
#pragma once

#include <optional>

#include "platform_auth/state.h"

namespace platform_auth {

desktop::Result<Json> complete_login(PlatformAuthState& state, const DirectTokenResponse& tokens,
                                     const std::optional<PendingAuthorization>& claim);

}  // namespace platform_auth
