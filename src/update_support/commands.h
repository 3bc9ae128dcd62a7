// The update commands of the shell's dispatcher.
#pragma once

#include "desktop/app.h"

namespace update_support {

using Reply = desktop::Result<desktop::Json>;

// Handles the page's update steps through one shared signature: the rid that update_check answers
// comes back as updateRid in the download and again in the install, which must name the same
// update.
Reply get_build_info(desktop::Invocation& call);
Reply update_get_summary(desktop::Invocation& call);
Reply update_check(desktop::Invocation& call);
Reply update_download_cancelable(desktop::Invocation& call);
Reply update_cancel_download(desktop::Invocation& call);
Reply update_prepare_install(desktop::Invocation& call);
Reply update_install_downloaded(desktop::Invocation& call);
Reply update_install_failed(desktop::Invocation& call);
Reply update_restart(desktop::Invocation& call);

}  // namespace update_support
