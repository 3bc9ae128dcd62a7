// The access token handed to the Plot service, so it may call the platform for the user.
#pragma once

#include <optional>
#include <string>

#include "desktop/result.h"

namespace platform_auth {

// True for the failures that mean the Plot service is not there (not started, stopped,
// unreachable), as opposed to a service that answers and refuses.
bool plot_service_down(const std::string& error);

desktop::Status sync_plot_session(const std::string& access_token);
// Best effort: a missing Plot service or any answer is ignored.
void clear_plot_session();
// Puts the previous token back, or clears the hand-over when there is none or that fails.
void restore_plot_session(const std::optional<std::string>& previous);

}  // namespace platform_auth
