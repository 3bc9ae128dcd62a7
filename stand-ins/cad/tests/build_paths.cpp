// The only object that carries the checkout's and build's paths: a definition naming an
// absolute path makes its object miss the compiler cache of every other clone, so it stays
// on this small file.
#include "build_paths.h"

namespace cadhost::testing {

const char* fixtures_dir() { return CADHOST_FIXTURES; }
const char* test_module() { return CADHOST_TEST_MODULE; }
const char* cad_host_exe() { return CADHOST_EXE; }
const char* cadhostctl_exe() { return CADHOSTCTL_EXE; }

}  // namespace cadhost::testing
