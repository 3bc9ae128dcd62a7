/*
 * Decides by a file lock which process is the primary, and passes the launches of later processes
 * to it over a Unix socket. acquire prepares the private folder and tries the lock: the winner
 * binds the socket and then calls listen, a loser calls forward. One launch is one line of JSON,
 * answered by one line. The listening thread serves connections one after another and runs the
 * launch callback itself; the destructor wakes and joins it before it closes the descriptors.
 */
#include "core/single_instance.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/app_core.h"
#include "core/text.h"

namespace desktop::detail {

namespace {

using Clock = std::chrono::steady_clock;

// Feeds the hash in base_name. An empty HOME counts as unset, and the user database is asked next.
std::string home_dir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

std::string errno_text() { return std::strerror(errno); }

// Waits until fd is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Recomputed on each round, so interrupted polls cannot stretch the wait. Less than one
    // millisecond left rounds down to 0 and counts as passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int r = poll(&p, 1, static_cast<int>(left));
    // An error or a hang-up also makes poll return a positive count; the send or recv that follows
    // then reports it.
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    if (!wait_ready(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that would end
    // the process. A short send is normal, and the loop goes on with the rest.
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads one line (without the line feed); none on time-out, error or oversize.
std::optional<std::string> read_line(int fd, std::size_t limit, Clock::time_point deadline) {
  std::string line;
  char buf[4096];
  for (;;) {
    if (!wait_ready(fd, POLLIN, deadline)) return std::nullopt;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A stream that ends without a line feed still yields the bytes received so far; one that ends
    // with nothing yields none.
    if (n <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
    line.append(buf, static_cast<std::size_t>(n));
    if (auto nl = line.find('\n'); nl != std::string::npos) {
      // Anything received after the line feed is dropped, as a connection carries one line each
      // way.
      line.resize(nl);
      if (line.size() > limit) return std::nullopt;
      return line;
    }
    // Checked after every chunk, so a peer that sends no line feed cannot grow the buffer past the
    // limit by more than one chunk of 4096 bytes.
    if (line.size() > limit) return std::nullopt;
  }
}

// The path and its terminating zero must fit into sun_path, since nothing is checked here. acquire
// refuses longer paths before either side builds an address.
sockaddr_un address_of(const std::filesystem::path& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.string().size() + 1);
  return a;
}

}  // namespace

std::filesystem::path SingleInstance::folder() {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && *run != '\0') {
    return std::filesystem::path(run) / "vaskor-pelvar-shell";
  }
  // A folder in the shared temporary folder can be made first by another user, who would
  // then keep the shell from starting: the user's own caches come first, as long as the
  // socket's path fits into a socket address ("/instance-" + 16 digits + ".sock").
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    auto own = std::filesystem::path(home) / "Library" / "Caches" / "vaskor-pelvar-shell";
    // 31 is 10 + 16 + 5 for the socket's name. With 108 bytes in sun_path a folder of 76 passes
    // (107, leaving room for the zero) and one of 77 falls through to the temporary folder.
    if (own.string().size() + 31 < sizeof(sockaddr_un{}.sun_path)) return own;
  }
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / ("vaskor-pelvar-shell-" + std::to_string(getuid()));
}

Status SingleInstance::prepare_folder(const std::filesystem::path& folder) {
  const auto not_private = [&] { return fail("single-instance folder " + folder.string() + " is not private"); };
  if (folder.has_parent_path() && !std::filesystem::exists(folder.parent_path())) {
    std::error_code ec;  // the caches folder of a fresh home; made with the user's own rights
    std::filesystem::create_directories(folder.parent_path(), ec);
  }
  // An existing entry is no error yet; the checks below decide whether it can be used.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("cannot create the single-instance folder " + folder.string() + ": " + errno_text());
  }
  // Checked and tightened through one descriptor, so what is checked is what is changed:
  // a link or another user's folder put in its place in a shared temporary folder is
  // refused, never followed.
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return not_private();
  // Closes the folder on each of the returns below.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return not_private();
  if (st.st_uid != getuid()) {
    return fail("single-instance folder " + folder.string() + " belongs to another user (uid " +
                std::to_string(st.st_uid) + "); remove it or set XDG_RUNTIME_DIR");
  }
  // The umask can only take bits away from mkdir's mode, but a folder from earlier may be wider:
  // 0755 is set to 0700 here.
  if ((st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) return not_private();
  return {};
}

std::string SingleInstance::base_name(std::string_view identifier, std::string_view home) {
  // The line feed keeps the two parts apart; without it "ab" + "c" and "a" + "bc" would give the
  // same name.
  const std::string input = std::string(identifier) + "\n" + std::string(home);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string h;
  // Eight bytes give 16 digits, high half first: 0xaf becomes "af". folder() counts on this
  // length.
  for (int i = 0; i < 8; ++i) {
    h += kHex[digest[i] >> 4];
    h += kHex[digest[i] & 15];
  }
  return "instance-" + h;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(std::string_view identifier) {
  const auto dir = folder();
  if (Status s = prepare_folder(dir); !s.ok()) return fail(s.error());
  std::unique_ptr<SingleInstance> si(new SingleInstance());
  const std::string base = base_name(identifier, home_dir());
  si->lock_path_ = dir / (base + ".lock");
  si->socket_path_ = dir / (base + ".sock");
  if (si->socket_path_.string().size() > sizeof(sockaddr_un{}.sun_path) - 1) {
    return fail("the single-instance socket path is longer than 107 bytes: " + si->socket_path_.string());
  }
  si->lock_fd_ = open(si->lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (si->lock_fd_ < 0) return fail("cannot open " + si->lock_path_.string() + ": " + errno_text());
  if (flock(si->lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    close(si->lock_fd_);
    si->lock_fd_ = -1;
    // With both descriptors at -1 primary() is false, and the destructor leaves the primary's
    // socket file alone. The paths are already set, as forward needs them.
    return si;  // secondary
  }
  // Done only while holding the lock, so the socket of a live primary is never removed. bind would
  // fail on an existing file.
  unlink(si->socket_path_.c_str());  // a stale socket of an ended primary
  si->listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un addr = address_of(si->socket_path_);
  if (si->listen_fd_ < 0 || bind(si->listen_fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(si->listen_fd_, 16) != 0) {
    return fail("cannot listen on " + si->socket_path_.string() + ": " + errno_text());
  }
  si->wake_fd_ = eventfd(0, EFD_CLOEXEC);
  return si;
}

// The order matters. The thread must be joined before the descriptors it polls are closed, and the
// socket file must go before the lock does: a new primary could otherwise bind its socket in
// between and lose it to this unlink.
SingleInstance::~SingleInstance() {
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    unlink(socket_path_.c_str());
  }
  if (wake_fd_ >= 0) close(wake_fd_);
  if (lock_fd_ >= 0) close(lock_fd_);  // drops the lock
}

// Returns 0 only when the primary answered with "ok" set to true, otherwise 1.
int SingleInstance::forward(const std::vector<std::string>& args) {
  Json message = Json::object();
  message["v"] = 1;
  message["kind"] = "launch";
  message["args"] = args;
  std::error_code ec;
  message["cwd"] = text::sanitize_utf8(std::filesystem::current_path(ec).string());
  const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
  // An empty token is treated like a missing one, and with neither variable set the message
  // carries null.
  if (token == nullptr || *token == '\0') token = std::getenv("DESKTOP_STARTUP_ID");
  message["startupId"] = token != nullptr && *token != '\0' ? Json(token) : Json(nullptr);
  const std::string line = to_json_text(message) + "\n";

  const sockaddr_un addr = address_of(socket_path_);
  // The primary takes the lock before it listens, so a process started at the same moment may find
  // no socket yet. Connecting is retried every 50 ms for two seconds.
  const auto connect_deadline = Clock::now() + std::chrono::seconds(2);
  for (;;) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      const auto deadline = Clock::now() + std::chrono::seconds(5);
      std::optional<std::string> reply;
      if (write_all(fd, line, deadline)) reply = read_line(fd, 4096, deadline);
      close(fd);
      if (reply) {
        const Json answer = Json::parse(*reply, nullptr, false);
        const auto ok = answer.is_object() ? answer.find("ok") : answer.end();
        if (answer.is_object() && ok != answer.end() && ok->is_boolean() && ok->get<bool>()) return 0;
        diagnostic("the running instance answered the launch with an unreadable reply");
        return 1;
      }
      // Once connected there is no second try: the primary may have taken the launch already, and
      // sending it again could run it twice.
      break;
    }
    if (fd >= 0) close(fd);
    if (Clock::now() >= connect_deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  diagnostic("the running instance did not answer");
  return 1;
}

void SingleInstance::listen(Launch on_launch) {
  on_launch_ = std::move(on_launch);
  thread_ = std::thread([this] {
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The wake descriptor is looked at first, so shutdown wins over connections that are still
      // waiting.
      if (fds[1].revents != 0) return;
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      serve(fd);
      close(fd);
    }
  });
}

void SingleInstance::serve(int fd) {
  ucred peer{};
  socklen_t len = sizeof peer;
  // The kernel supplies the peer's uid, so it does not depend on what the message says.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != getuid()) {
    diagnostic("refused a launch message from uid " + std::to_string(peer.uid));
    return;
  }
  auto line = read_line(fd, kMessageLimit, Clock::now() + std::chrono::seconds(2));
  if (!line) {
    diagnostic("dropped an unreadable launch message");
    return;
  }
  // Any local process of this user can write here: every member is checked for its type
  // before it is read, and a message that does not fit is dropped, never thrown over.
  const Json m = Json::parse(*line, nullptr, false);
  const auto member = [&m](const char* name) -> const Json* {
    auto it = m.find(name);
    return it == m.end() ? nullptr : &*it;
  };
  const Json* kind = m.is_object() ? member("kind") : nullptr;
  const Json* arg_list = m.is_object() ? member("args") : nullptr;
  const Json* cwd_text = m.is_object() ? member("cwd") : nullptr;
  const Json* startup = m.is_object() ? member("startupId") : nullptr;
  // "kind" and "args" are required, though the list may be empty. A missing "cwd" becomes an empty
  // string, and a missing or null "startupId" becomes no value.
  const bool well_formed = kind != nullptr && kind->is_string() && kind->get<std::string>() == "launch" &&
                           arg_list != nullptr && arg_list->is_array() &&
                           std::all_of(arg_list->begin(), arg_list->end(), [](const Json& a) { return a.is_string(); }) &&
                           (cwd_text == nullptr || cwd_text->is_string()) &&
                           (startup == nullptr || startup->is_null() || startup->is_string());
  if (!well_formed) {
    diagnostic("dropped a malformed launch message");
    return;
  }
  std::vector<std::string> args;
  for (const auto& a : *arg_list) args.push_back(a.get<std::string>());
  std::string cwd = cwd_text != nullptr ? cwd_text->get<std::string>() : std::string();
  std::optional<std::string> sid;
  if (startup != nullptr && startup->is_string()) sid = startup->get<std::string>();
  (void)write_all(fd, "{\"ok\":true}\n", Clock::now() + std::chrono::seconds(2));
  // Runs on the listening thread after the reply is sent, so the other process need not wait for
  // it, but the next launch does.
  if (on_launch_) on_launch_(std::move(args), std::move(cwd), std::move(sid));
}

}  // namespace desktop::detail
