// The fixture copy shared by both test programs.
#include "test_support.h"

namespace cadhost::testing {

std::filesystem::path fixture(const std::string& name) {
  const auto source = std::filesystem::path(fixtures_dir()) / name;
  const auto copy = temp_root() / "fixtures" / name;
  std::error_code ec;
  if (std::filesystem::exists(source, ec) && !std::filesystem::exists(copy, ec)) {
    std::filesystem::create_directories(copy.parent_path(), ec);
    std::filesystem::copy_file(source, copy, ec);
  }
  return copy;
}

}  // namespace cadhost::testing
