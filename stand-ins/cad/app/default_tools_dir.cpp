// Kept on its own small object: a definition naming an absolute path of the build makes its
// object miss the compiler cache of every other clone.
#include "default_tools_dir.h"

namespace cadhost_app {

const char* default_tools_dir() { return CADHOST_DEFAULT_TOOLS_DIR; }

}  // namespace cadhost_app
