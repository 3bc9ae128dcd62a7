// Supervision's view of the application handle: resources, version, and the packaged-
// resource and plug-in checks an ensure runs before it starts anything.
#pragma once

#include <string>

#include "desktop/app.h"
#include "plot_service/supervisor.h"

namespace plot_service {

// The checks of what the application ships, on the application handle (defined with the
// plug-in installer).
desktop::Status verify_packaged_plot_resources(desktop::App& app);
std::string cad_plugin_status(desktop::App& app);
desktop::Result<std::string> install_or_repair_cad_plugin(desktop::App& app);

PlotContext context_for(desktop::App& app);

}  // namespace plot_service
