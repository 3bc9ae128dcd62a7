// Helper program for the macOS stand-in tests.
//  - With MACOS_TEST_APP_RECORD set (a fake shell started by `open`): writes its arguments,
//    session, working folder, standard streams, open descriptors and signal state as JSON
//    to that file, then lingers a while so the caller can see it still running.
//  - "tool-paths": prints both lookup forms of every tool of the table, one tool a line.
//  - Otherwise: blocks until standard input closes, so a failed test leaves nothing behind.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "macos/tools.h"

namespace {

std::string link_text(const std::string& link) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(link, ec);
  return ec ? std::string() : target.string();
}

int record(const char* file, int argc, char** argv) {
  nlohmann::json out;
  out["argv"] = nlohmann::json::array();
  for (int i = 0; i < argc; ++i) out["argv"].push_back(argv[i]);
  out["pid"] = ::getpid();
  out["sid"] = ::getsid(0);
  out["cwd"] = std::filesystem::current_path().string();
  for (int fd = 0; fd < 3; ++fd) out["stdio"].push_back(link_text("/proc/self/fd/" + std::to_string(fd)));
  out["fds"] = nlohmann::json::array();
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || std::stoi(name) == ::dirfd(dir)) continue;
      out["fds"].push_back(std::stoi(name));
    }
    ::closedir(dir);
  }
  sigset_t mask;
  ::sigprocmask(SIG_SETMASK, nullptr, &mask);
  out["blocked"] = nlohmann::json::array();
  out["ignored"] = nlohmann::json::array();
  for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGUSR1}) {
    if (sigismember(&mask, sig)) out["blocked"].push_back(sig);
    struct sigaction action{};
    ::sigaction(sig, nullptr, &action);
    if (action.sa_handler == SIG_IGN) out["ignored"].push_back(sig);
  }
  const std::string temp = std::string(file) + ".tmp";
  {
    std::ofstream stream(temp);
    stream << out.dump();
  }
  std::filesystem::rename(temp, file);
  ::sleep(20);
  return 0;
}

void print_tool(macos::Tool tool) {
  const auto absolute = macos::tool_command(tool, macos::Lookup::absolute);
  const auto search = macos::tool_command(tool, macos::Lookup::path_search);
  std::printf("%s %s %s %d\n", std::string(macos::tool_name(tool)).c_str(), absolute.program.c_str(),
              search.program.c_str(), search.search_path ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* file = std::getenv("MACOS_TEST_APP_RECORD"); file && *file) {
    return record(file, argc, argv);
  }
  if (argc == 2 && std::string_view(argv[1]) == "tool-paths") {
    for (auto tool : {macos::Tool::ditto, macos::Tool::plutil, macos::Tool::open, macos::Tool::xmllint,
                      macos::Tool::pgrep, macos::Tool::kill}) {
      print_tool(tool);
    }
    return 0;
  }
  char buffer[256];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
