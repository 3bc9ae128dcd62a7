// Supervision's context for tests and benchmarks: the packaged service of this build and
// the answers of a healthy installation for the checks before a start.
#pragma once

#include <filesystem>
#include <string>

#include "plot_service/supervisor.h"

namespace plot_service::testing {

inline PlotContext healthy_context(const std::filesystem::path& resources, std::string version) {
  PlotContext ctx;
  ctx.resource_dir = [resources] { return desktop::Result<std::filesystem::path>(resources); };
  ctx.shell_version = std::move(version);
  ctx.verify_packaged_plot_resources = [] { return desktop::Status(); };
  ctx.cad_plugin_status = [] { return std::string("installed"); };
  ctx.install_or_repair_cad_plugin = [] { return desktop::Result<std::string>(std::string("installed")); };
  return ctx;
}

}  // namespace plot_service::testing
