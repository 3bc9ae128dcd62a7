// Test entry for every C++ test program: each test case runs with a fresh temporary HOME (and
// XDG folders inside it), so no test reads or writes the real home nor meets what another case
// left, whether the cases of a program run in one process or each in its own. The folder is
// removed after the case unless PELVAR_KEEP_TEST_HOME is set, and the environment and working
// folder the case changed are put back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

extern char** environ;

namespace {

std::filesystem::path make_temp_root() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pelvar-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

std::map<std::string, std::string> environment() {
  std::map<std::string, std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) out.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return out;
}

// A fresh root: HOME and the XDG folders inside it, named in the environment.
std::filesystem::path enter_fresh_root() {
  const std::filesystem::path root = make_temp_root();
  const std::filesystem::path home = root / "home";
  std::filesystem::create_directories(home);
  for (const char* sub : {"run", "data", "config", "cache"}) std::filesystem::create_directories(root / sub);
  std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  setenv("PELVAR_TEST_ROOT", root.c_str(), 1);
  return root;
}

bool keep_homes() { return std::getenv("PELVAR_KEEP_TEST_HOME") != nullptr; }

class FreshHomePerCase : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override {
    saved_env_ = environment();
    std::error_code ec;
    saved_cwd_ = std::filesystem::current_path(ec);
    root_ = enter_fresh_root();
  }

  void OnTestEnd(const testing::TestInfo&) override {
    std::error_code ec;
    if (!saved_cwd_.empty()) std::filesystem::current_path(saved_cwd_, ec);
    for (const auto& [name, value] : environment()) {
      if (!saved_env_.contains(name)) unsetenv(name.c_str());
    }
    for (const auto& [name, value] : saved_env_) setenv(name.c_str(), value.c_str(), 1);
    if (!keep_homes()) std::filesystem::remove_all(root_, ec);
  }

 private:
  std::map<std::string, std::string> saved_env_;
  std::filesystem::path saved_cwd_;
  std::filesystem::path root_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  // What runs outside a case (suite set-ups, static objects) has a fresh root of its own too.
  const std::filesystem::path root = enter_fresh_root();
  testing::UnitTest::GetInstance()->listeners().Append(new FreshHomePerCase);
  const int result = RUN_ALL_TESTS();
  if (!keep_homes()) {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  return result;
}
