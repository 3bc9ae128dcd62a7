// Helpers shared by the host's tests.
#pragma once

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cadhost/host.h"
#include "cadsdk/hostext.h"
#include "cadsdk/sdk.h"

namespace cadhost::testing {

inline std::filesystem::path temp_root() {
  const char* root = std::getenv("PELVAR_TEST_ROOT");
  return root ? std::filesystem::path(root) : std::filesystem::temp_directory_path();
}

// A private copy of a fixture drawing: opening a writable drawing writes lock files beside it,
// which must never land in the source tree or be seen by tests running in parallel.
inline std::filesystem::path fixture(const std::string& name) {
  const auto source = std::filesystem::path(CADHOST_FIXTURES) / name;
  const auto copy = temp_root() / "fixtures" / name;
  std::error_code ec;
  if (std::filesystem::exists(source, ec) && !std::filesystem::exists(copy, ec)) {
    std::filesystem::create_directories(copy.parent_path(), ec);
    std::filesystem::copy_file(source, copy, ec);
  }
  return copy;
}

inline std::string utf8(const ACHAR* s) { return AcString(s).utf8Ptr(); }

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

inline bool settle(Host& host) { return host.runUntilIdle(std::chrono::milliseconds(5000)); }

// The reactor callbacks of the event log, as "callback doc" lines.
inline std::vector<std::string> reactor_events(const Host& host, std::uint64_t since = 0) {
  std::vector<std::string> out;
  for (const auto& e : host.events(since))
    if (e["kind"] == "reactor" && e["reactor"] == "docManager")
      out.push_back(e["callback"].get<std::string>() + (e["doc"].is_string() ? " " + e["doc"].get<std::string>() : ""));
  return out;
}

inline std::uint64_t last_seq(const Host& host) {
  const auto ev = host.events();
  return ev.empty() ? 0 : ev.back()["seq"].get<std::uint64_t>();
}

}  // namespace cadhost::testing
