// Kept apart from the other build paths: the front-end table is built only with the front end.
#include "tests/build_paths.h"

namespace desktop::test {

const char* frontend_dist() { return PELVAR_FRONTEND_DIST; }

}  // namespace desktop::test
