// The support commands of the page: attachments, feedback, the notification inbox and the
// account pages in the browser.
#pragma once

#include "desktop/app.h"

namespace support {

using Reply = desktop::Result<desktop::Json>;

Reply support_pick_files(desktop::Invocation& call);
Reply support_drop_files(desktop::Invocation& call);
Reply support_remove_file(desktop::Invocation& call);
Reply support_upload_file(desktop::Invocation& call);
Reply support_submit(desktop::Invocation& call);
Reply support_inbox(desktop::Invocation& call);
Reply support_mark_read(desktop::Invocation& call);
Reply support_mark_all_read(desktop::Invocation& call);
Reply support_open_browser(desktop::Invocation& call);

}  // namespace support
