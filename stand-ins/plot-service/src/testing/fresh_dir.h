// A new empty folder for one unit test, so tests never share files whether they run one per
// process (under ctest) or all in one process (the test program run directly).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace plot::testing_support {

inline std::filesystem::path fresh_dir() {
  const char* root = std::getenv("PELVAR_TEST_ROOT");
  std::string pattern = ((root != nullptr ? std::filesystem::path(root) : std::filesystem::temp_directory_path()) /
                         "unit-XXXXXX")
                            .string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

}  // namespace plot::testing_support
