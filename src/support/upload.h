// The upload of one selected file: an upload record at the platform first (once per file,
// unless the platform reports it gone), then the file's bytes.
#pragma once

#include <string>

#include "desktop/result.h"
#include "support/session.h"
#include "support/support_files.h"

namespace support {

// The platform's reply to the content upload (its `attachment.id` names the attachment).
desktop::Result<nlohmann::ordered_json> upload_file(SupportFiles& files, SupportSession& session, const std::string& id);

}  // namespace support
