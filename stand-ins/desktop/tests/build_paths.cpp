// The only object that carries the checkout's and build's paths: a definition naming an
// absolute path makes its object miss the compiler cache of every other clone, so it stays
// on this small file.
#include "tests/build_paths.h"

namespace desktop::test {

const char* embed_tool() { return PELVAR_EMBED_TOOL; }
const char* fixture_site() { return PELVAR_FIXTURE_SITE; }
const char* instance_helper() { return PELVAR_INSTANCE_HELPER; }
const char* probe_program() { return PELVAR_PROBE_PROGRAM; }
const char* restart_probe() { return PELVAR_RESTART_PROBE; }

}  // namespace desktop::test
