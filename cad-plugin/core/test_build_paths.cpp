// The only object of the plug-in's tests that carries the checkout's and build's paths: a
// definition naming an absolute path makes its object miss the compiler cache of every other
// clone, so it stays on this small file.
#include "test_build_paths.h"

namespace vkplugin {

namespace plugin_test {

const char* fixtures_dir() { return FIXTURES_DIR; }
const char* plugin_module() { return PLUGIN_MODULE; }
const char* plot_service_exe() { return PLOT_SERVICE_EXE; }
const char* cad_host_exe() { return CADHOST_EXE; }

}  // namespace plugin_test

}  // namespace vkplugin
