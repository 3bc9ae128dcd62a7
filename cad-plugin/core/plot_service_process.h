// The real Plot service as a child process of a plug-in test or benchmark, on a free port,
// with its runtime file in HOME.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_build_paths.h"

extern char** environ;

namespace vkplugin {

namespace plugin_test {

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The Plot service on a free port, with its runtime file in the test's HOME.
class PlotService {
 public:
  PlotService() { Start(); }
  ~PlotService() { Stop(); }

  // True once the service has written its runtime file (a new instance after a restart).
  bool Start() {
    const std::string previous = instanceId_;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.emplace_back("PELVAR_PLOT_PORT=0");
    env.emplace_back("PELVAR_PLOT_TEST_CONTROL=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = plugin_test::plot_service_exe();
    char* argv[] = {exe.data(), nullptr};
    if (posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
      pid_ = -1;
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text =
          ReadWholeFile(std::filesystem::path(std::getenv("HOME")) / "Library/Application Support/VaskorPelvar/runtime.json");
      if (!text.empty()) {
        try {
          const auto runtime = nlohmann::json::parse(text);
          if (runtime["pid"] == pid_ && runtime["instanceId"] != previous) {
            port_ = runtime["port"];
            instanceId_ = runtime["instanceId"];
            token_ = runtime.value("connectionToken", "");
            return true;
          }
        } catch (const nlohmann::json::exception&) {
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  int port() const { return port_; }
  bool started() const { return port_ > 0; }
  const std::string& instanceId() const { return instanceId_; }
  // A client of the service that carries its connection token, as the service's own user.
  std::unique_ptr<httplib::Client> Client() const {
    auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
    client->set_bearer_token_auth(token_);
    return client;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string instanceId_;
  std::string token_;
};

}  // namespace plugin_test

}  // namespace vkplugin
