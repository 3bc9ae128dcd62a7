// Making the shell ready for an install: the application must be replaceable, AutoCAD
// gone and the Plot service stopped; then the process may end.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

#include "desktop/result.h"
#include "plot_service/supervisor.h"
#include "update_support/process_ids.h"

namespace update_support {

inline constexpr int kCadExitPolls = 40;
inline constexpr std::chrono::milliseconds kCadExitPollInterval{250};

// The steps of a preparation; the shell passes the real ones, tests their own.
struct PreparationSteps {
  std::function<desktop::Status()> check_location;
  std::function<desktop::Status()> force_close_cad;
  PidLister list_cad_pids;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<desktop::Status()> stop_plot_service;
};

// Runs the steps in order; the first failure is the answer and leaves `quit_requested`
// as it was. On success `quit_requested` is set.
desktop::Status prepare_install(const PreparationSteps& steps, std::atomic<bool>& quit_requested);

// Stops a healthy Plot instance named by the runtime descriptor; refuses when something
// else answers on the product port; otherwise forgets the current origin.
desktop::Status stop_plot_for_update(const plot_service::PlotContext& context);

}  // namespace update_support
