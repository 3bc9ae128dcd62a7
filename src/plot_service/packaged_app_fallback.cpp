// Used only while the build has no plug-in installer: the checks answer as a healthy
// installation would, so supervision runs unchanged.
#include "plot_service/supervision_context.h"

namespace plot_service {

desktop::Status verify_packaged_plot_resources(desktop::App& /*app*/) { return {}; }

std::string cad_plugin_status(desktop::App& /*app*/) { return "installed"; }

desktop::Result<std::string> install_or_repair_cad_plugin(desktop::App& /*app*/) { return std::string("installed"); }

}  // namespace plot_service
