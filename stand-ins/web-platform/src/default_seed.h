// The seed file of the source tree, used when a stand-in is started without a seed.
#pragma once

namespace webplatform {

const char* default_seed_file();

}  // namespace webplatform
