// The official SignalR JavaScript client (the web UI's kind of peer) against /plotHub.
#include "build_paths.h"
#include "fake_plugin.h"
#include "service_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

// POSIX leaves it to the program to declare this; it is passed on so that the child gets the
// test's own environment.
extern char** environ;

namespace plot_test {
namespace {

// Is called while the script may still be writing, so a line that doesn't parse yet is skipped and
// a file not yet created gives an empty list.
std::vector<nlohmann::json> lines_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<nlohmann::json> out;
  std::string line;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(j);
  }
  return out;
}

TEST(OfficialSignalRClient, GetsTheInitialListThenTheChangeWithAHigherRevision) {
  const std::filesystem::path dir = signalr_client_dir();
  ASSERT_TRUE(std::filesystem::exists(dir / "node_modules/@microsoft/signalr"))
      << "run scripts/setup first (npm ci in " << dir << ")";
  auto svc = ServiceProcess::start();
  ASSERT_TRUE(svc);

  const auto out = ServiceProcess::fresh_folder("node") / "events.jsonl";
  const std::string node = node_exe();
  const std::string script = (dir / "plothub-client.mjs").string();
  const std::string port = std::to_string(svc->port());
  // posix_spawn wants non-const pointers and a closing null. The pointers refer to the strings
  // above, which must outlive the call.
  std::vector<char*> argv{const_cast<char*>(node.c_str()), const_cast<char*>(script.c_str()),
                          const_cast<char*>(port.c_str()), const_cast<char*>("2"), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Sends the script's standard output to the events file. The actions run in order, so the file
  // is opened before the change of folder.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, node.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  // Connect the plug-in only after the page has its first list.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  auto has_event = [&](const std::string& name) {
    for (const auto& l : lines_of(out)) {
      if (l["event"] == name) return true;
    }
    return false;
  };
  // Running out of time doesn't fail here; the test goes on and the checks on the lists below
  // catch it.
  while (!has_event("clients") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto cad = FakePlugin::connect(svc->port(), svc->instance_id(), "js-seen", nullptr);
  ASSERT_TRUE(cad);
  int status = -1;
  // Waiting for the exit also means the events file is complete when it is read again.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::vector<nlohmann::json> lists;
  bool joined = false;
  for (const auto& l : lines_of(out)) {
    if (l["event"] == "clients") lists.push_back(l);
    if (l["event"] == "joined") joined = l["token"] == "tok-js";
  }
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0]["serviceInstanceId"], svc->instance_id());
  // The list starts empty at revision 0, and the one plug-in that joins raises it to 1.
  EXPECT_EQ(lists[0]["revision"], 0);
  EXPECT_TRUE(lists[0]["clients"].empty());
  EXPECT_EQ(lists[1]["revision"], 1);
  EXPECT_EQ(lists[1]["clients"], nlohmann::json::array({"js-seen"}));
  EXPECT_TRUE(joined);
  EXPECT_EQ(svc->stop(), 0);
}

}  // namespace
}  // namespace plot_test
