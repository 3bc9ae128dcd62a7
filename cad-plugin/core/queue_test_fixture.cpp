// The fixture's one helper that names the fixture folder of the source tree, kept out of its
// header so that only this object carries that path.
#include "queue_test_fixture.h"

#include <cstdlib>

namespace queue_test {

std::string FixtureCopy(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(std::getenv("HOME")) / "drawings";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(std::filesystem::path(FIXTURES_DIR) / name, folder / name,
                             std::filesystem::copy_options::overwrite_existing);
  return (folder / name).string();
}

}  // namespace queue_test
