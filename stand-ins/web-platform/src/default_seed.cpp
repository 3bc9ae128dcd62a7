// Kept on its own small object: a definition naming an absolute path of the checkout makes
// its object miss the compiler cache of every other clone.
#include "default_seed.h"

#ifndef WEBPLATFORM_DEFAULT_SEED
#define WEBPLATFORM_DEFAULT_SEED ""
#endif

namespace webplatform {

const char* default_seed_file() { return WEBPLATFORM_DEFAULT_SEED; }

}  // namespace webplatform
