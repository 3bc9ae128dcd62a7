// desktop-instance-helper: single-instance roles in their own processes, for the tests.
//   forward ARGS...            a launch: forward when another instance holds the lock
//   forward-as UID ARGS...     the same after switching to another user (run as root)
//   primary-spawn-sleep        become primary, start `sleep 30`, print its pid and end
//   connect-as UID SOCKET      switch user, send one launch to SOCKET, 0 when acknowledged
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/single_instance.h"

extern char** environ;

namespace {
constexpr const char* kIdentifier = "com.vaskor.pelvar.test";
}

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string mode = argv[1];
  int first = 2;
  if (mode == "connect-as") {
    if (argc < 4 || setgid(static_cast<gid_t>(std::stoi(argv[2]))) != 0 ||
        setuid(static_cast<uid_t>(std::stoi(argv[2]))) != 0) {
      return 65;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, argv[3], sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 68;
    const std::string line = "{\"v\":1,\"kind\":\"launch\",\"args\":[\"x\",\"from-nobody\"],\"cwd\":\"/\"}\n";
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return 1;
    char answer[64];
    return recv(fd, answer, sizeof answer, 0) > 0 ? 0 : 1;
  }
  if (mode == "forward-as") {
    if (argc < 3 || setgid(static_cast<gid_t>(std::stoi(argv[2]))) != 0 ||
        setuid(static_cast<uid_t>(std::stoi(argv[2]))) != 0) {
      std::perror("setuid");
      return 65;
    }
    first = 3;
  }
  auto si = desktop::detail::SingleInstance::acquire(kIdentifier);
  if (!si.ok()) {
    std::fprintf(stderr, "%s\n", si.error().c_str());
    return 66;
  }
  if (mode == "primary-spawn-sleep") {
    if (!si.value()->primary()) return 2;
    pid_t pid = 0;
    char sleep_path[] = "/bin/sleep";
    char thirty[] = "30";
    char* args[] = {sleep_path, thirty, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid, sleep_path, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return 67;
    std::printf("%d\n", pid);
    return 0;
  }
  if (si.value()->primary()) {
    std::puts("primary");
    return 2;
  }
  std::vector<std::string> forwarded{argv[0]};
  for (int i = first; i < argc; ++i) forwarded.emplace_back(argv[i]);
  return si.value()->forward(forwarded);
}
