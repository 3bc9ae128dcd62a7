// The refresh token's durable home: one reserved key of the Plot service's user
// preferences, reached on the loopback client at the verified Plot origin.
#pragma once

#include <optional>
#include <string>

#include "desktop/result.h"

namespace credential_store {

inline constexpr const char* kRefreshTokenKey = "__platform_refresh_token";

class CredentialStore {
 public:
  // The stored token exactly as it was written; none when the key holds nothing.
  desktop::Result<std::optional<std::string>> read() const;
  desktop::Status write(const std::string& token) const;
  desktop::Status remove() const;
};

}  // namespace credential_store
