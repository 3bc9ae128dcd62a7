// Paths of the source tree and of programs this build makes, for the Plot service's tests.
#pragma once

namespace plot_test {

const char* plot_service_exe();
const char* node_exe();
const char* signalr_client_dir();
const char* plot_fixtures_dir();
// The CAD host's drawing fixtures.
const char* cad_fixtures_dir();
const char* naming_cases_file();

// Defined only where the real plug-in and the CAD host are part of the build.
const char* plugin_module();
const char* cad_host_exe();

}  // namespace plot_test
