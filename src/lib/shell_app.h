// Assembly and lifecycle of the shell: state objects, plug-ins, set-up, hooks and the run.
#pragma once

#include "desktop/app.h"
#include "desktop/backend.h"

namespace shell {

// Builds the application on `backend` in the fixed order (states, plug-ins, set-up,
// command handler, window hook). A secondary instance forwards its launch inside build().
desktop::Result<desktop::RunningApp> assemble(int argc, char** argv, const desktop::AppConfig& config,
                                              desktop::Backend& backend);

desktop::Status setup(desktop::App& app);
void on_window_event(desktop::App& app, desktop::Window& window, const desktop::WindowEvent& event);
void on_run_event(desktop::App& app, desktop::RunEvent& event);
void on_second_instance(desktop::App& app, std::vector<std::string> args, std::string cwd);

// assemble, then run the event loop; answers the process status.
int run(int argc, char** argv, const desktop::AppConfig& config, desktop::Backend& backend);

}  // namespace shell
