// The helpers that name paths of the source tree and the build, kept out of its header so
// that only this small object carries them: a definition naming an absolute path makes its
// object miss the compiler cache of every other clone.
#include "test_support.h"

namespace installer_test {

void copy_fixture_package(const fs::path& destination) {
  fs::create_directories(destination);
  fs::copy(fs::path(PELVAR_INSTALLER_FIXTURES) / "package" / "vaskorcadbridgemac.bundle", destination,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

const char* app_resources() { return PELVAR_APP_RESOURCES; }
const char* app_cadclient() { return PELVAR_APP_CADCLIENT; }

}  // namespace installer_test
