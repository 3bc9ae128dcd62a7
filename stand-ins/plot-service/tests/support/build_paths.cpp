// The only object of the test support that carries the checkout's and build's paths: a
// definition naming an absolute path makes its object miss the compiler cache of every other
// clone, so it stays on this small file.
#include "build_paths.h"

namespace plot_test {

const char* plot_service_exe() { return PLOT_SERVICE_EXE; }
const char* node_exe() { return NODE_EXE; }
const char* signalr_client_dir() { return SIGNALR_CLIENT_DIR; }
const char* plot_fixtures_dir() { return PLOT_FIXTURES_DIR; }
const char* cad_fixtures_dir() { return CAD_FIXTURES_DIR; }

}  // namespace plot_test
