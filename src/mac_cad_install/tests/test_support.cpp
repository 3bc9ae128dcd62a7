// The one helper that names the fixture folder of the source tree, kept out of its header so
// that only this object carries that path.
#include "test_support.h"

namespace installer_test {

void copy_fixture_package(const fs::path& destination) {
  fs::create_directories(destination);
  fs::copy(fs::path(PELVAR_INSTALLER_FIXTURES) / "package" / "vaskorcadbridgemac.bundle", destination,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

}  // namespace installer_test
