// Shared helpers of the installer's tests: the per-test temporary root, small files,
// fixture copies and fake tools.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace installer_test {

namespace fs = std::filesystem;

inline fs::path test_root() { return fs::path(std::getenv("PELVAR_TEST_ROOT")); }
inline fs::path home() { return fs::path(std::getenv("HOME")); }
inline fs::path app_support() { return home() / "Library" / "Application Support"; }

inline void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A shell script standing in for a tool.
inline fs::path fake_tool(const std::string& name, const std::string& body) {
  const fs::path p = test_root() / "fake-tools" / name;
  write_file(p, "#!/bin/sh\n" + body + "\n");
  ::chmod(p.c_str(), 0755);
  return p;
}

// The fixture plug-in package (version 9.8.7) copied to `destination`.
void copy_fixture_package(const fs::path& destination);

// Folders of the application this build lays out.
const char* app_resources();
const char* app_cadclient();
// The simulated CAD program (defined only where it is built).
const char* cad_host_executable();

inline constexpr const char* kFixtureVersion = "9.8.7";

}  // namespace installer_test
