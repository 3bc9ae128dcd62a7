/*
 * Clears the way for an install in an order that limits the damage of a refusal: a bad location is
 * found before AutoCAD is killed, and the Plot service is stopped only once no AutoCAD process is
 * listed.
 */
#include "update_support/preparation.h"

#include "plot_service/descriptor.h"
#include "plot_service/health.h"

namespace update_support {

desktop::Status prepare_install(const PreparationSteps& steps, std::atomic<bool>& quit_requested) {
  if (auto located = steps.check_location(); !located) return located;
  if (auto closed = steps.force_close_cad(); !closed) {
    return desktop::fail("AUTO_CAD_FORCE_CLOSE_FAILED: " + closed.error());
  }
  bool gone = false;
  // A killed process can stay listed for a moment. The 40 polls, 250 ms apart, allow about 10
  // seconds; an empty first list ends the loop without sleeping.
  for (int poll = 0; poll < kCadExitPolls && !gone; ++poll) {
    auto pids = steps.list_cad_pids();
    if (!pids) return desktop::fail(pids.error());
    gone = pids.value().empty();
    if (!gone) steps.sleep(kCadExitPollInterval);
  }
  if (!gone) return desktop::fail("AUTO_CAD_FORCE_CLOSE_FAILED");
  if (auto stopped = steps.stop_plot_service(); !stopped) return stopped;
  // Set last, so no failed step can leave the shell allowed to quit.
  quit_requested.store(true);
  return {};
}

desktop::Status stop_plot_for_update(const plot_service::PlotContext& context) {
  auto descriptor = plot_service::read_runtime_descriptor();
  if (descriptor) {
    if (plot_service::health(descriptor.value())) return plot_service::stop_plot_service(context);
    // The described instance doesn't answer, yet something does on the product port, so it can't
    // be taken for the one to stop.
    if (plot_service::health_at_port(plot_service::kProductPort)) {
      return desktop::fail("Plot runtime identity changed; installation was cancelled");
    }
  } else if (plot_service::health_at_port(plot_service::kProductPort)) {
    return desktop::fail("Plot is running without a verified runtime descriptor; close it before updating");
  }
  plot_service::set_current_endpoint(std::nullopt);
  return {};
}

}  // namespace update_support
