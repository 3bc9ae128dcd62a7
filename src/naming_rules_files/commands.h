// The shell commands that move a naming-rules file between disk and the web UI through the
// native open and save dialogs.
#pragma once

#include "desktop/app.h"

namespace naming_rules_files {

// {title} -> {"status":"selected","contents":text} or {"status":"cancelled"}.
desktop::Result<desktop::Json> import_naming_rules_file(desktop::Invocation& call);
// {contents, title, fileName} -> {"status":"saved"} or {"status":"cancelled"}.
desktop::Result<desktop::Json> export_naming_rules_file(desktop::Invocation& call);

}  // namespace naming_rules_files
