// Kept apart from the other build paths: the in-process unit tests link no test support.
#include "build_paths.h"

namespace plot_test {

const char* naming_cases_file() { return NAMING_CASES_FILE; }

}  // namespace plot_test
