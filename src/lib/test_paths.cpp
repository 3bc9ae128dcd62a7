// The only object of the shell's tests that carries the checkout's and build's paths: a
// definition naming an absolute path makes its object miss the compiler cache of every other
// clone, so it stays on this small file.
#include "lib/test_paths.h"

namespace pelvar_test {

const char* source_dir() { return PELVAR_SOURCE_DIR; }
const char* app_resources() { return PELVAR_APP_RESOURCES; }
const char* web_platform_seed() { return PELVAR_WEB_PLATFORM_SEED; }

}  // namespace pelvar_test
