// What the support commands need of the account session: its epoch, authenticated
// requests bound to an epoch, and the content upload with its one refresh on 401. The
// shell's account session provides it; tests give a scripted one.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/result.h"

namespace support {

struct PlatformReply {
  long status = 0;
  std::string body;
};

class SupportSession {
 public:
  virtual ~SupportSession() = default;
  virtual std::uint64_t session_epoch() const = 0;
  // The api origin + path with the bearer token; "authentication_required" when the session
  // moved past `epoch` (none: the epoch read now).
  virtual desktop::Result<PlatformReply> request(std::string_view method, std::string_view path,
                                                 const std::optional<nlohmann::ordered_json>& body,
                                                 std::optional<std::uint64_t> epoch) = 0;
  // PUT of `bytes` to the api origin + path under the session lock, while the session is
  // still at `epoch`; a 401 refreshes the token and sends once more, a second 401 ends the
  // session with "authentication_required".
  virtual desktop::Result<PlatformReply> upload_content(std::string_view path, const std::string& content_type,
                                                        const std::string& bytes, std::uint64_t epoch) = 0;
};

// The application's session for support requests, registered by the account code.
struct SupportSessionSlot {
  std::shared_ptr<SupportSession> session;
};

}  // namespace support
