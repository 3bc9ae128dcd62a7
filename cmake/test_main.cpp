// Test entry for every C++ test program: each process runs with a fresh temporary HOME
// (and XDG folders inside it), so no test reads or writes the real home, and the folder
// is removed afterwards unless PELVAR_KEEP_TEST_HOME is set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::filesystem::path make_temp_home() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pelvar-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  const std::filesystem::path root = make_temp_home();
  const std::filesystem::path home = root / "home";
  std::filesystem::create_directories(home);
  for (const char* sub : {"run", "data", "config", "cache"}) {
    std::filesystem::create_directories(root / sub);
  }
  std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  setenv("PELVAR_TEST_ROOT", root.c_str(), 1);

  const int result = RUN_ALL_TESTS();

  if (std::getenv("PELVAR_KEEP_TEST_HOME") == nullptr) {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  return result;
}
