// The only object that carries the build's paths: a definition naming an absolute path makes
// its object miss the compiler cache of every other clone, so it stays on this small file.
#include "build_paths.h"

namespace macos_test {

const char* test_app() { return MACOS_TEST_APP; }

}  // namespace macos_test
