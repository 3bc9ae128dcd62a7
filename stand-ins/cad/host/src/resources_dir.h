// The bundle's resources folder of this build (catalogue and template drawing).
#pragma once

namespace cadhost::detail {

const char* default_resources_dir();

}  // namespace cadhost::detail
