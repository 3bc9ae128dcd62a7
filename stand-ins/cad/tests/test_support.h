// Helpers shared by the host's tests.
#pragma once

#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cadhost/host.h"
#include "cadsdk/hostext.h"
#include "cadsdk/sdk.h"
#include "build_paths.h"

extern "C" char** environ;

namespace cadhost::testing {

struct Output {
  int code = -1;
  std::string out;
};

// Runs a program with an argument list (found on PATH) and collects its standard output.
inline Output run(const std::vector<std::string>& args) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  Output o;
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) o.out.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::close(pipefd[0]);
  return o;
}

inline std::filesystem::path temp_root() {
  const char* root = std::getenv("PELVAR_TEST_ROOT");
  return root ? std::filesystem::path(root) : std::filesystem::temp_directory_path();
}

// A private copy of a fixture drawing: opening a writable drawing writes lock files beside it,
// which must never land in the source tree or be seen by tests running in parallel.
std::filesystem::path fixture(const std::string& name);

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
