// The fixture's copy of a drawing of the source tree.
#include "queue_test_fixture.h"
#include "test_build_paths.h"

#include <cstdlib>

namespace vkplugin {

namespace queue_test {

std::string FixtureCopy(const std::string& name) {
  const std::filesystem::path folder = std::filesystem::path(std::getenv("HOME")) / "drawings";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(std::filesystem::path(plugin_test::fixtures_dir()) / name, folder / name,
                             std::filesystem::copy_options::overwrite_existing);
  return (folder / name).string();
}

}  // namespace queue_test

}  // namespace vkplugin
