// Kept apart from the other build paths: the simulated CAD program is not always built.
#include "test_support.h"

namespace installer_test {

const char* cad_host_executable() { return PELVAR_CAD_HOST_EXECUTABLE; }

}  // namespace installer_test
