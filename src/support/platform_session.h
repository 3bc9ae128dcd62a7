// The support commands' session over the shell's account session.
#pragma once

#include <memory>

#include "platform_auth/state.h"
#include "support/session.h"

namespace support {

std::shared_ptr<SupportSession> platform_session(platform_auth::PlatformAuthState& state);

}  // namespace support
