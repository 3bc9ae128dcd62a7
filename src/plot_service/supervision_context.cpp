/*
 * Binds an application handle into callbacks that supervision calls later; the version alone is
 * read at once.
 */
#include "plot_service/supervision_context.h"

namespace plot_service {

PlotContext context_for(desktop::App& app) {
  PlotContext ctx;
  desktop::App handle = app;
  ctx.resource_dir = [handle] { return handle.resource_dir(); };
  ctx.shell_version = app.package_info().version;
  // The lambda is mutable because the check takes a non-const App&, which a captured const copy
  // could not bind to.
  ctx.verify_packaged_plot_resources = [handle]() mutable { return verify_packaged_plot_resources(handle); };
  ctx.cad_plugin_status = [handle]() mutable { return cad_plugin_status(handle); };
  ctx.install_or_repair_cad_plugin = [handle]() mutable { return install_or_repair_cad_plugin(handle); };
  return ctx;
}

}  // namespace plot_service
