// Kept on its own small object: a definition naming an absolute path of the build makes its
// object miss the compiler cache of every other clone.
#include "resources_dir.h"

namespace cadhost::detail {

const char* default_resources_dir() { return CADHOST_RESOURCES_DIR; }

}  // namespace cadhost::detail
