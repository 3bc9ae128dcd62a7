/*
 * Finds the local Plot service by checking a JSON record in the user's folder against an HTTP
 * health reply on loopback. TryDiscoverRuntime reads the record first, probes the port it names,
 * and reports an instance only when both sides give the same pid and instance id. Each parser
 * stops at the first failed field, and the readers fill the caller's RuntimeInfo only on success,
 * so a failed call leaves it as it was. Calls block: a probe may use its full time budget.
 */
#include "discovery.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "json_text.h"
#include "platform_paths.h"

namespace vkplugin {

namespace {

constexpr int kProbeIoTimeoutMs = 1000;
constexpr int kProbeTotalMs = 3000;
constexpr std::size_t kMaxHealthReply = 64 * 1024;
constexpr std::size_t kMaxRuntimeFile = 64 * 1024;
// "Connection: close" matters: the receive loop takes the peer's close as the end of the reply and
// never looks at Content-Length.
constexpr const char* kHealthRequest =
    "GET /api/lifecycle/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";

// Owns one descriptor and closes it on scope exit, which covers the many early returns below.
// Don't copy a holder: both copies would close the same number.
struct SocketHolder {
  int fd = -1;
  ~SocketHolder() {
    if (fd >= 0) ::close(fd);
  }
};

// Also returns true when poll reports an error or hang-up; the socket call that follows then
// brings out the actual failure.
bool WaitFor(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

// Gives the next wait its share of the budget: 1000 with 2500 ms left, 400 with 400 ms left, and 0
// once the deadline has passed, which makes poll return at once.
int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), kProbeIoTimeoutMs)));
}

}  // namespace

std::optional<RuntimeInfo> ParseHealthReply(std::string_view reply, int probed_port) {
  if (reply.find(" 200 ") == std::string_view::npos) return std::nullopt;
  const auto pid = ScanIntegerField(reply, "pid");
  if (!pid || *pid <= 0) return std::nullopt;
  const auto port = ScanIntegerField(reply, "port");
  // A service that reports 9001 when asked on 9000 is refused.
  if (!port || *port != probed_port) return std::nullopt;
  const auto protocol = ScanIntegerField(reply, "protocolVersion");
  if (!protocol || *protocol != 1) return std::nullopt;
  RuntimeInfo info;
  info.port = probed_port;
  info.pid = *pid;
  info.instanceId = ScanStringField(reply, "instanceId");
  // Both parsers refuse an empty id, so the later comparison of ids can't succeed on two blanks.
  if (info.instanceId.empty()) return std::nullopt;
  return info;
}

std::optional<RuntimeInfo> ParseRuntimeFile(std::string_view text) {
  const auto schema = ScanIntegerField(text, "schemaVersion");
  if (!schema || *schema != 1) return std::nullopt;
  const auto protocol = ScanIntegerField(text, "protocolVersion");
  if (!protocol || *protocol != 1) return std::nullopt;
  const auto port = ScanIntegerField(text, "port");
  // Checked on the wide integer before the narrowing cast below.
  if (!port || *port < 1 || *port > 65535) return std::nullopt;
  const auto pid = ScanIntegerField(text, "pid");
  if (!pid || *pid < 1) return std::nullopt;
  RuntimeInfo info;
  info.port = static_cast<std::int32_t>(*port);
  info.pid = *pid;
  info.instanceId = ScanStringField(text, "instanceId");
  if (info.instanceId.empty()) return std::nullopt;
  info.accessToken = ScanStringField(text, "connectionToken");
  // A file with neither token is still accepted, and accessToken then stays empty.
  if (info.accessToken.empty()) info.accessToken = ScanStringField(text, "shutdownToken");
  return info;
}

std::optional<std::string> RuntimeFilePath() {
  const auto support = vkplatform::ApplicationSupportDir();
  if (!support) return std::nullopt;
  return *support + "/VaskorPelvar/runtime.json";
}

bool TryReadRuntimeAtPort(int port, RuntimeInfo& runtime) {
  // Outside this range the cast to uint16_t below would wrap: 65537 would probe port 1.
  if (port < 1 || port > 65535) return false;
  // Set once, so connecting, sending and receiving all draw on the same budget.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProbeTotalMs);
  SocketHolder socket;
  socket.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket.fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    // A non-blocking connect normally reports EINPROGRESS. POLLOUT says only that the attempt has
    // ended; SO_ERROR tells whether it worked.
    if (errno != EINPROGRESS || !WaitFor(socket.fd, POLLOUT, RemainingMs(deadline))) return false;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0 || error != 0) return false;
  }
  std::string_view request = kHealthRequest;
  while (!request.empty()) {
    if (!WaitFor(socket.fd, POLLOUT, RemainingMs(deadline))) return false;
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; SIGPIPE would by default
    // end the whole CAD process.
    const ssize_t n = ::send(socket.fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    request.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string reply;
  char buffer[2048];
  for (;;) {
    // Running out of time only ends the reading: what has arrived is still parsed, so a complete
    // reply counts even if the peer keeps the connection open.
    if (!WaitFor(socket.fd, POLLIN, RemainingMs(deadline))) break;
    const ssize_t n = ::recv(socket.fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
    if (reply.size() > kMaxHealthReply) return false;
  }
  const auto info = ParseHealthReply(reply, port);
  if (!info) return false;
  runtime = *info;
  return true;
}

bool TryReadRuntime(RuntimeInfo& runtime) {
  const auto path = RuntimeFilePath();
  if (!path) return false;
  // The folder is opened and checked first and the file opened inside it, so that neither a
  // link nor another user's folder can put a stranger's token or port in front of us.
  const auto slash = path->rfind('/');
  if (slash == std::string::npos) return false;
  SocketHolder folder;  // closes the descriptors on every path
  folder.fd = ::open(path->substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder.fd < 0) return false;
  struct stat st{};
  if (::fstat(folder.fd, &st) != 0 || st.st_uid != ::geteuid()) return false;
  SocketHolder file;
  // O_NONBLOCK keeps the open from hanging if the name belongs to a FIFO; the S_ISREG check then
  // refuses it.
  file.fd = ::openat(folder.fd, path->c_str() + slash + 1, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (file.fd < 0) return false;
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Unlike the probe, a read error discards the partial text.
    if (n < 0) return false;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxRuntimeFile) return false;
  }
  const auto info = ParseRuntimeFile(text);
  if (!info) return false;
  runtime = *info;
  return true;
}

bool VerifyRuntimeHealth(const RuntimeInfo& runtime) {
  RuntimeInfo probed;
  return TryReadRuntimeAtPort(runtime.port, probed) && probed.pid == runtime.pid &&
         probed.instanceId == runtime.instanceId;
}

bool TryDiscoverRuntime(RuntimeInfo& runtime) {
  RuntimeInfo preferred;
  RuntimeInfo recorded;
  const bool have_file = TryReadRuntime(recorded);
  // pid and instance id are public through health: only the file, which a stranger cannot
  // write, ties them to the port.
  if (have_file && recorded.port == kPreferredPlotPort && TryReadRuntimeAtPort(kPreferredPlotPort, preferred) &&
      recorded.instanceId == preferred.instanceId && recorded.pid == preferred.pid) {
    // Health never supplies a token, so it has to be copied over from the file's record.
    runtime = preferred;
    runtime.accessToken = recorded.accessToken;
    return true;
  }
  // The port test keeps a failed check of the preferred port from being repeated here.
  if (have_file && recorded.port != kPreferredPlotPort && VerifyRuntimeHealth(recorded)) {
    runtime = recorded;
    return true;
  }
  return false;
}

}  // namespace vkplugin
