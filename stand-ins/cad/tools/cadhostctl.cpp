// cadhostctl [--socket PATH] OP [JSON-ARGS]: sends one control request to a running CAD host and
// prints its result. Exit 0 on success, 1 on an error reply, 2 when it cannot connect.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "cadhost/control.h"

// Turns the command line into one newline-terminated JSON request, sends it over a Unix stream
// socket and reads lines until the reply with its own id arrives. Arguments are checked before the
// socket is opened, so a usage mistake never reaches the host. Results go to standard output and
// errors to standard error, which keeps the output parseable. Status 2 also covers bad usage, a
// failed write and a connection that ends before the reply.
int main(int argc, char** argv) {
  std::string socketPath = cadhost::default_control_socket().string();
  int i = 1;
  if (i + 1 < argc && std::string(argv[i]) == "--socket") {
    socketPath = argv[i + 1];
    i += 2;
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: cadhostctl [--socket PATH] OP [JSON-ARGS]\n");
    return 2;
  }
  std::string op = argv[i++];
  nlohmann::json args = nlohmann::json::object();
  if (i < argc) {
    // Passing false turns exceptions off, so a syntax error gives a discarded value and one test
    // rejects both broken JSON and a non-object such as [1].
    args = nlohmann::json::parse(argv[i], nullptr, false);
    if (args.is_discarded() || !args.is_object()) {
      std::fprintf(stderr, "cadhostctl: the arguments must be a JSON object\n");
      return 2;
    }
  }
  // Shorthand: wait-idle with {"a":1} is sent as wait with {"a":1,"until":"idle"}, replacing any
  // until the caller gave.
  if (op == "wait-idle") {
    op = "wait";
    args["until"] = "idle";
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::fprintf(stderr, "cadhostctl: cannot connect to %s: %s\n", socketPath.c_str(), std::strerror(errno));
    return 2;
  }
  const std::string line = nlohmann::json{{"id", 1}, {"op", op}, {"args", args}}.dump() + "\n";
  // send may take only part of the line, so off tracks what has gone out. MSG_NOSIGNAL makes a
  // closed peer an error return instead of a SIGPIPE that would end the process.
  for (std::size_t off = 0; off < line.size();) {
    const ssize_t n = ::send(fd, line.data() + off, line.size() - off, MSG_NOSIGNAL);
    if (n <= 0) {
      std::fprintf(stderr, "cadhostctl: write failed\n");
      return 2;
    }
    off += static_cast<std::size_t>(n);
  }
  std::string in;
  char buf[65536];
  for (;;) {
    // One recv can hold half a line or several lines, so the buffer is searched before each read.
    const auto nl = in.find('\n');
    if (nl != std::string::npos) {
      const auto reply = nlohmann::json::parse(in.substr(0, nl), nullptr, false);
      if (reply.is_object() && reply.contains("id") && reply["id"] == 1) {
        if (reply.value("ok", false)) {
          std::printf("%s\n", reply["result"].dump(2).c_str());
          return 0;
        }
        std::fprintf(stderr, "%s\n", reply["error"].dump().c_str());
        return 1;
      }
      // A line that is not the reply to id 1 is dropped with its newline, and the rest of the
      // buffer is scanned before blocking again.
      in.erase(0, nl + 1);
      continue;
    }
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      std::fprintf(stderr, "cadhostctl: the host closed the connection\n");
      return 2;
    }
    in.append(buf, static_cast<std::size_t>(n));
  }
}
