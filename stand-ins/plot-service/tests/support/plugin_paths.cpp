// Kept apart from the other build paths: the plug-in and the CAD host are not always built.
#include "build_paths.h"

namespace plot_test {

const char* plugin_module() { return PLUGIN_MODULE; }
const char* cad_host_exe() { return CADHOST_EXE; }

}  // namespace plot_test
