// The control channel: one session object per connection, requests queued into the host's work
// queue in arrival order, replies written when the request has run.
#include "cadhost/control.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "cadhost/app_support.h"
#include "internal.h"

namespace cadhost {

using namespace detail;

// The user ids must be equal, with no exception for root: a peer with uid 0 is refused by a host
// running as uid 1000.
bool control_peer_allowed(uid_t peerUid, uid_t hostUid) { return peerUid == hostUid; }

std::filesystem::path default_control_socket() {
  return application_support() / "CadHostStandIn" / "control.sock";
}

namespace {

// Limit for input that has no line end yet, 16 MiB. Without it a peer that never sends a newline
// could make the buffer grow without bound.
constexpr std::size_t kMaxLine = 16u << 20;
// Limit for output a peer has not taken yet, 4 MiB per connection.
constexpr std::size_t kMaxBuffer = 4u << 20;

// Thrown by run and its helpers to end a request with an error reply. The status number is sent
// only when the code is "status".
struct OpError {
  std::string code, message;
  int status = 0;
};

// Buffers of one peer: in holds bytes up to the next line end, out what the socket has not
// accepted. Setting closing stops new output at once, but the entry itself is removed only at the
// end of service.
struct Connection {
  int fd = -1;
  std::string in, out;
  std::set<std::string> streams;
  bool closing = false;
};

// A reply that is held until its condition holds or the deadline passes. The deadline is on the
// real steady clock, so a manual host clock neither delays nor hastens it.
struct Waiter {
  int conn = -1;
  Json id;
  std::string kind;  // idle, console, plots, quiescent, lisp
  Json args;
  std::chrono::steady_clock::time_point deadline;
  std::chrono::steady_clock::time_point idleSince{};
  bool wasIdle = false;
  std::uint64_t consoleFrom = 0;
  std::string doc;
};

}  // namespace

struct ControlServer::Impl {
  Host& host;
  std::filesystem::path path;
  int listenFd = -1;
  std::map<int, Connection> conns;
  std::vector<Waiter> waiters;
  std::mutex pendingMutex;
  // This is the one member that pendingMutex guards; the connections and waiters have no lock, so
  // code on other threads must not touch them.
  std::vector<std::pair<std::string, Json>> pending;  // event lines recorded on any thread
  bool quit = false;
  // Stays at -1 when the quit request names no timeout.
  long long quitTimeout = -1;

  Impl(Host& h, std::filesystem::path p) : host(h), path(std::move(p)) {}

  // Looks the connection up by descriptor each time, because replies may come long after the
  // request. An unknown or closing one is skipped quietly.
  void send(int fd, const Json& msg) {
    auto it = conns.find(fd);
    if (it == conns.end() || it->second.closing) return;
    // The replace handler turns invalid UTF-8 into the replacement character; the default would
    // throw in the middle of a reply.
    it->second.out += msg.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    if (it->second.out.size() > kMaxBuffer) {
      it->second.closing = true;
      return;
    }
    flush(it->second);
  }

  void flush(Connection& c) {
    while (!c.out.empty()) {
      // MSG_NOSIGNAL makes a vanished peer show up as an error code instead of a SIGPIPE, which by
      // default ends the process. When the socket is full, the rest stays in out for the next
      // round of service.
      const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) c.closing = true;
        return;
      }
      // A send may take only part: if 100 of 250 bytes go out, the last 150 stay for the next
      // pass.
      c.out.erase(0, static_cast<std::size_t>(n));
    }
  }

  void reply(int fd, const Json& id, const Json& result) { send(fd, {{"id", id}, {"ok", true}, {"result", result}}); }
  void error(int fd, const Json& id, const OpError& e) {
    Json err = {{"code", e.code}, {"message", e.message}};
    if (e.code == "status") err["status"] = e.status;
    send(fd, {{"id", id}, {"ok", false}, {"error", err}});
  }

  // A document named by id must be open. With no id the active document is used, and only a call
  // with required set to false can get null back.
  DocData* doc(const Json& args, bool required = true) {
    if (args.contains("doc") && args["doc"].is_string()) {
      DocData* d = detail::documents().findId(args["doc"].get<std::string>());
      if (!d) throw OpError{"no_such_document", "no open document " + args["doc"].get<std::string>()};
      return d;
    }
    if (!detail::documents().active && required) throw OpError{"no_such_document", "no active document"};
    return detail::documents().active;
  }

  static std::string str(const Json& args, const char* key) {
    if (!args.contains(key) || !args[key].is_string()) throw OpError{"bad_request", std::string("missing text argument ") + key};
    return args[key].get<std::string>();
  }

  // What an expression printed: the transcript since `from`, without the echo of the input.
  std::string outputSince(std::uint64_t from) const {
    std::string out;
    for (const auto& e : host.console(from))
      if (e["source"] != "echo") out += e["text"].get<std::string>();
    return out;
  }

  static Waiter makeWaiter(int fd, const Json& id, const std::string& kind, const Json& args) {
    Waiter w;
    w.conn = fd;
    w.id = id;
    w.kind = kind;
    w.args = args;
    w.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(args.value("timeoutMs", 10000));
    return w;
  }

  static Json statusResult(int st) { return {{"status", st}}; }

  // Filters by kind but moves next past every entry looked at. With since 5 and entries 6, 7 and 8
  // of which only 7 matches, the reply holds 7 and next is 8, so the caller does not walk the
  // rejected ones again. With a filter set, entries without a kind are dropped.
  Json entries(const Json& list, const Json& args) {
    std::uint64_t from = args.value("since", 0ull);
    Json out = Json::array();
    std::uint64_t next = from;
    std::set<std::string> kinds;
    if (args.contains("kinds") && args["kinds"].is_array())
      for (const auto& k : args["kinds"]) kinds.insert(k.get<std::string>());
    for (const auto& e : list) {
      next = std::max<std::uint64_t>(next, e["seq"].get<std::uint64_t>());
      if (!kinds.empty() && (!e.contains("kind") || !kinds.count(e["kind"].get<std::string>()))) continue;
      out.push_back(e);
    }
    return {{"entries", out}, {"next", next}};
  }

  // Runs one request; returns nullopt when the reply is held (wait, lisp, posted open).
  std::optional<Json> run(int fd, const Json& id, const std::string& op, const Json& args) {
    Core& c = core();
    if (op == "ping") {
      Json mods = Json::array();
      for (auto& m : detail::modules().records)
        if (m->loaded) mods.push_back(m->name);
      char name[32] = {0};
      // The kernel's name for this process. The buffer starts zeroed, so the name is simply empty
      // when the file cannot be read.
      std::FILE* f = std::fopen("/proc/self/comm", "r");
      if (f) {
        if (std::fgets(name, sizeof name, f)) name[std::strcspn(name, "\n")] = 0;
        std::fclose(f);
      }
      return Json{{"pid", getpid()}, {"processName", name}, {"series", c.options.series},
                  {"clock", c.options.clock == ClockMode::Manual ? "manual" : "real"}, {"modules", mods}};
    }
    if (op == "load") {
      auto r = host.load(str(args, "path"));
      // Only "locked" keeps its own code; every other load failure is reported as a status error.
      if (!r) throw OpError{r.code() == "locked" ? "locked" : "status", r.error(), Acad::eInvalidInput};
      return Json{{"module", r.value()}, {"state", "loaded"}};
    }
    if (op == "unload") {
      auto r = host.unload(str(args, "module"));
      if (!r) throw OpError{r.code(), r.error()};
      return Json{{"module", r.value()}, {"state", "unloaded"}};
    }
    if (op == "autoload") {
      std::filesystem::path dir = args.contains("dir") ? std::filesystem::path(str(args, "dir")) : c.options.supportFolders.empty()
                                                                                                          ? std::filesystem::path()
                                                                                                          : std::filesystem::path();
      if (dir.empty()) dir = default_addins_dir();
      return host.autoload(dir);
    }
    if (op == "modules") return host.modules();
    if (op == "new") {
      const auto id2 = host.newDrawing(args.contains("template") ? std::filesystem::path(str(args, "template")) : std::filesystem::path());
      return Json{{"doc", id2}};
    }
    if (op == "open") {
      const std::string path = str(args, "path");
      const bool ro = args.value("readOnly", false);
      if (args.value("appContext", false)) {
        struct Posted {
          Impl* self;
          int fd;
          Json id;
          std::string path;
          bool ro;
        };
        // The work item carries a plain pointer, so the request data lives on the heap until the
        // callback takes it into a unique_ptr. The callback sends the reply itself, which is why
        // run returns nullopt here.
        auto* p = new Posted{this, fd, id, path, ro};
        WorkItem w;
        w.type = WorkItem::Callback;
        w.postingThread = "main";
        w.data = p;
        w.fn = [](void* data) {
          std::unique_ptr<Posted> q(static_cast<Posted*>(data));
          AcApOpenDocumentParams params;
          // Must stay alive through the open call, since params keeps only a pointer to its
          // characters.
          const std::wstring wide = from_utf8(q->path);
          params.fileName = wide.c_str();
          params.flags = AcApOpenDocumentParams::kUseWideFileName;
          if (q->ro) params.flags |= AcApOpenDocumentParams::kReadOnlyRequired;
          const int st = acDocManagerPtr()->appContextOpenDocument(&params);
          q->self->reply(q->fd, q->id, {{"doc", st == 0 && detail::documents().active ? Json(detail::documents().active->id) : Json(nullptr)}, {"status", st}});
        };
        if (detail::main_loop().post(std::move(w)) != Acad::eOk) throw OpError{"quitting", "the host is quitting"};
        return std::nullopt;
      }
      DocData* d = nullptr;
      const int st = detail::documents().openDocument(path, ro, &d);
      // A refused open is still an ok reply: doc is null and status carries the reason. Clients
      // have to look at the status, as they do for activate, setCurrent and close.
      return Json{{"doc", st == 0 && d ? Json(d->id) : Json(nullptr)}, {"status", st}};
    }
    if (op == "activate") return statusResult(host.activate(doc(args)->id));
    if (op == "setCurrent") return statusResult(host.setCurrent(doc(args)->id));
    if (op == "close") return statusResult(host.close(doc(args)->id));
    if (op == "setTitle") {
      host.setTitle(doc(args)->id, str(args, "title"));
      return Json::object();
    }
    if (op == "documents") return host.documents();
    if (op == "type") {
      TypeOptions o;
      o.echo = args.value("echo", true);
      o.enter = args.value("enter", true);
      host.type(doc(args)->id, str(args, "text"), o);
      return Json::object();
    }
    if (op == "cancel") {
      host.cancel(doc(args)->id, args.value("flush", false));
      return Json::object();
    }
    if (op == "resume") {
      host.resume(doc(args)->id);
      return Json::object();
    }
    if (op == "lisp") {
      DocData* d = doc(args);
      Waiter w = makeWaiter(fd, id, "lisp", args);
      {
        std::lock_guard lock(detail::event_log().logMutex);
        w.consoleFrom = detail::event_log().seq;
      }
      w.doc = d->id;
      host.type(d->id, str(args, "expr"));
      waiters.push_back(w);
      return std::nullopt;
    }
    if (op == "getvar") return host.getvar(doc(args)->id, str(args, "name"));
    if (op == "setvar") {
      DocData* d = doc(args);
      DocData* saved = detail::documents().current;
      // acedSetVar takes no document argument, so the target is made current for the length of the
      // call.
      detail::documents().current = d;
      resbuf rb{};
      std::wstring w;
      const Json& v = args.contains("value") ? args["value"] : Json();
      if (v.is_string()) {
        rb.restype = RTSTR;
        w = from_utf8(v.get<std::string>());
        // rstring points into w, which is why w is declared outside this branch and outlives the
        // call.
        rb.resval.rstring = w.data();
      } else if (v.is_number_integer()) {
        rb.restype = RTSHORT;
        rb.resval.rint = static_cast<short>(v.get<int>());
      } else if (v.is_number()) {
        rb.restype = RTREAL;
        rb.resval.rreal = v.get<double>();
      } else {
        detail::documents().current = saved;
        throw OpError{"bad_request", "missing value"};
      }
      const int rt = acedSetVar(from_utf8(str(args, "name")).c_str(), &rb);
      detail::documents().current = saved;
      return Json{{"rt", rt}};
    }
    if (op == "commands") return host.commands();
    if (op == "reactors") return host.reactors();
    if (op == "fault") {
      if (!args.contains("call") || !args["call"].is_string()) throw OpError{"bad_request", "a fault rule names its call"};
      return Json{{"rule", host.faults().add(args)}};
    }
    if (op == "faults") return host.faults().list();
    if (op == "clearFaults") {
      host.faults().clear(args.contains("rule") ? std::optional<int>(args["rule"].get<int>()) : std::nullopt);
      return Json::object();
    }
    if (op == "clock") {
      // Without a mode the request changes nothing and only reports both times.
      if (args.contains("mode")) {
        const std::string m = str(args, "mode");
        if (m != "real" && m != "manual") throw OpError{"bad_request", "mode is real or manual"};
        host.clock().setMode(m == "manual" ? ClockMode::Manual : ClockMode::Real,
                             args.contains("nowMs") ? std::optional<long long>(args["nowMs"].get<long long>()) : std::nullopt);
      }
      return Json{{"steadyMs", host.clock().steadyMs()}, {"wallMs", host.clock().wallMs()}};
    }
    if (op == "advance") {
      host.clock().advance(args.value("ms", 0LL));
      return Json{{"steadyMs", host.clock().steadyMs()}, {"wallMs", host.clock().wallMs()}};
    }
    if (op == "wait") {
      const std::string until = args.value("until", "idle");
      if (until != "idle" && until != "console" && until != "plots" && until != "quiescent")
        throw OpError{"bad_request", "unknown wait condition " + until};
      Waiter w = makeWaiter(fd, id, until, args);
      // The document is fixed now, by id, so a later change of the active document does not move
      // the wait to another one.
      if (until == "quiescent") w.doc = doc(args)->id;
      waiters.push_back(w);
      return std::nullopt;
    }
    if (op == "console") return entries(host.console(), args);
    if (op == "events") return entries(host.events(args.value("since", 0ull)), args);
    if (op == "plotLog") return entries(host.plots(args.value("since", 0ull)), args);
    if (op == "diagnostics") return host.diagnostics(args.value("clear", false));
    if (op == "subscribe") {
      auto it = conns.find(fd);
      if (it != conns.end() && args.contains("streams"))
        for (const auto& s : args["streams"]) it->second.streams.insert(s.get<std::string>());
      return Json::object();
    }
    if (op == "quit") {
      // Only records the wish. Whoever drives the server sees it through quitRequested, so the
      // reply to this request can still be sent.
      quit = true;
      quitTimeout = args.value("timeoutMs", -1LL);
      return Json::object();
    }
    throw OpError{"unknown_op", "unknown op " + op};
  }

  // Parses the envelope and queues the request; nothing is executed here. A line that is not a
  // JSON object is answered with a null id, because no id can be read from it. Arguments that are
  // not an object are treated as none.
  void handleLine(int fd, const std::string& line) {
    Json msg = Json::parse(line, nullptr, false);
    if (msg.is_discarded() || !msg.is_object()) {
      error(fd, nullptr, {"bad_request", "a request is one JSON object per line"});
      return;
    }
    const Json id = msg.contains("id") ? msg["id"] : Json(nullptr);
    if (!msg.contains("op") || !msg["op"].is_string()) {
      error(fd, id, {"bad_request", "a request names its op"});
      return;
    }
    const std::string op = msg["op"];
    const Json args = msg.contains("args") && msg["args"].is_object() ? msg["args"] : Json::object();
    WorkItem w;
    w.type = WorkItem::Request;
    // Captures the descriptor and not the Connection, which may have been erased by the time the
    // request runs.
    w.request = [this, fd, id, op, args] { runAndReply(fd, id, op, args); };
    if (detail::main_loop().post(std::move(w)) != Acad::eOk) error(fd, id, {"quitting", "the host is quitting"});
  }

  void runAndReply(int fd, const Json& id, const std::string& op, const Json& args) {
    try {
      if (auto r = run(fd, id, op, args)) reply(fd, id, *r);
    } catch (const OpError& e) {
      error(fd, id, e);
    } catch (const std::exception& e) {
      error(fd, id, {"bad_request", e.what()});
    }
  }

  // Tests each held reply once. The condition is looked at before the deadline, so one that holds
  // at the last moment still succeeds.
  void checkWaiters() {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = waiters.begin(); it != waiters.end();) {
      bool done = false;
      Json result = Json::object();
      if (it->kind == "idle") {
        const bool idle = detail::main_loop().idle();
        // The idle time starts at the change from busy to idle. With a settleMs of 50, a loop
        // first seen idle at 100 ms completes at the first check from 150 ms on, and any busy
        // check in between starts the count again.
        if (idle && !it->wasIdle) it->idleSince = now;
        it->wasIdle = idle;
        done = idle && now - it->idleSince >= std::chrono::milliseconds(it->args.value("settleMs", 50));
      } else if (it->kind == "console") {
        const std::string want = it->args.value("contains", "");
        done = host.consoleText().find(want) != std::string::npos;
      } else if (it->kind == "plots") {
        // Counts all plots so far, not those since the request, so the wait ends at once when
        // enough have already been made.
        done = static_cast<int>(host.plotCount()) >= it->args.value("count", 1);
      } else if (it->kind == "quiescent" || it->kind == "lisp") {
        DocData* d = detail::documents().findId(it->doc);
        // The double negation comes down to this: the document is quiescent and no quiescence
        // notices are outstanding. A document closed in the meantime also ends the wait as a
        // success, because it can never become quiescent.
        done = d == nullptr || (d->facade->isQuiescent() && !detail::documents().quiescenceNotices.empty() == false);
        if (done && it->kind == "lisp") result = {{"output", outputSince(it->consoleFrom)}};
      }
      if (done) {
        reply(it->conn, it->id, result);
        it = waiters.erase(it);
      } else if (now >= it->deadline) {
        error(it->conn, it->id, {"timeout", "the condition did not hold in time"});
        it = waiters.erase(it);
      } else {
        ++it;
      }
    }
  }
};

ControlServer::ControlServer(Host& host, std::filesystem::path socketPath)
    : m_impl(std::make_unique<Impl>(host, std::move(socketPath))) {
  // The listener may be called on any thread, so it only queues the entry under the lock; service
  // sends it later. It holds a bare pointer to the Impl, which is why the destructor removes it
  // first.
  host.setListener([impl = m_impl.get()](const std::string& stream, const Json& entry) {
    std::lock_guard lock(impl->pendingMutex);
    impl->pending.emplace_back(stream, entry);
  });
}

ControlServer::~ControlServer() {
  m_impl->host.setListener(nullptr);
  for (auto& [fd, c] : m_impl->conns) ::close(fd);
  // listenFd is set only by a successful start, so a server that failed because another host owns
  // the path does not delete that host's socket file.
  if (m_impl->listenFd >= 0) {
    ::close(m_impl->listenFd);
    std::error_code ec;
    std::filesystem::remove(m_impl->path, ec);
  }
}

// Prepares the folder, clears away a leftover socket file, then binds and listens. On failure
// listenFd stays -1.
Result<bool> ControlServer::start() {
  namespace fs = std::filesystem;
  const fs::path& p = m_impl->path;
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  ::chmod(p.parent_path().c_str(), 0700);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The limit is the fixed array in sockaddr_un. Using >= keeps one byte for the terminating zero.
  if (p.string().size() >= sizeof addr.sun_path) return Result<bool>::failure(p.string() + ": socket path too long");
  std::strncpy(addr.sun_path, p.c_str(), sizeof addr.sun_path - 1);
  struct stat st {};
  // lstat does not follow links, so a symbolic link at this path counts as something other than a
  // socket and is left in place.
  if (::lstat(p.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return Result<bool>::failure(p.string() + ": exists and is not a socket");
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A socket file outlives the process that made it, and bind fails while it exists. A
    // connection that succeeds means a host is listening; otherwise the file is a leftover and is
    // unlinked.
    const bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(probe);
    if (live) return Result<bool>::failure(p.string() + ": another host answers on this socket");
    ::unlink(p.c_str());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Result<bool>::failure(p.string() + ": " + std::strerror(errno));
  // With mask 0177 bind creates the file with mode 0777 & ~0177 = 0600, so it is never open to
  // other users, not even before the chmod. The mask belongs to the whole process and is put back
  // right after.
  const mode_t old = ::umask(0177);
  const int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0 || ::listen(fd, 16) != 0) {
    // The text is taken before close, which may overwrite errno.
    const std::string why = std::strerror(errno);
    ::close(fd);
    return Result<bool>::failure(p.string() + ": " + why);
  }
  ::chmod(p.c_str(), 0600);
  m_impl->listenFd = fd;
  return true;
}

// The descriptors to watch; those that become ready are handed back to service. The set changes as
// peers come and go, so ask again each round.
std::vector<int> ControlServer::fds() const {
  std::vector<int> out;
  if (m_impl->listenFd >= 0) out.push_back(m_impl->listenFd);
  for (auto& [fd, c] : m_impl->conns) out.push_back(fd);
  return out;
}

// One round: accept and read, send out event lines, test the waiters, then drop closed
// connections. Call it with an empty list as well, since events and waiters depend on it and not
// only on socket input.
void ControlServer::service(const std::vector<int>& ready) {
  Impl& im = *m_impl;
  for (int fd : ready) {
    if (fd == im.listenFd) {
      // Takes all waiting connections; the listening socket does not block, so accept4 fails once
      // the queue is empty.
      for (;;) {
        const int c = ::accept4(im.listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c < 0) break;
        ucred cred{};
        socklen_t len = sizeof cred;
        // The kernel supplies the peer's user id, so the check does not rest on anything the peer
        // sends.
        if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || !control_peer_allowed(cred.uid, ::getuid())) {
          ::close(c);
          continue;
        }
        im.conns[c].fd = c;
      }
      continue;
    }
    auto it = im.conns.find(fd);
    if (it == im.conns.end()) continue;
    Connection& conn = it->second;
    char buf[65536];
    // Reads until the socket has no more. Being interrupted by a signal also ends the loop without
    // closing; the remaining bytes come in a later round.
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) {
        conn.closing = true;
        break;
      }
      if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) conn.closing = true;
        break;
      }
      conn.in.append(buf, static_cast<std::size_t>(n));
      // Applies only while no line end has arrived, so many short requests sent together may
      // exceed the limit in total.
      if (conn.in.size() > kMaxLine && conn.in.find('\n') == std::string::npos) {
        conn.closing = true;
        break;
      }
    }
    std::size_t nl;
    // Complete lines are queued in order even if the peer has just hung up. An unfinished last
    // line stays in the buffer, and empty lines are skipped.
    while ((nl = conn.in.find('\n')) != std::string::npos) {
      const std::string line = conn.in.substr(0, nl);
      conn.in.erase(0, nl + 1);
      if (!line.empty()) im.handleLine(fd, line);
    }
    im.flush(conn);
  }
  // event lines
  std::vector<std::pair<std::string, Json>> pending;
  {
    std::lock_guard lock(im.pendingMutex);
    // Swapping keeps the lock short: threads that record events need not wait while lines are
    // written to sockets.
    pending.swap(im.pending);
  }
  for (auto& [stream, entry] : pending)
    for (auto& [fd, c] : im.conns)
      if (c.streams.count(stream))
        im.send(fd, stream == "plots" ? Json{{"event", stream}, {"record", entry}} : Json{{"event", stream}, {"entry", entry}});
  im.checkWaiters();
  // Connections are erased only here. The steps above merely set closing, so their references and
  // iterators into conns stay valid.
  for (auto it = im.conns.begin(); it != im.conns.end();) {
    im.flush(it->second);
    if (it->second.closing && (it->second.out.empty() || it->second.out.size() > kMaxBuffer)) {
      ::close(it->first);
      it = im.conns.erase(it);
    } else {
      ++it;
    }
  }
}

// Nothing wakes the loop when a wait condition comes true, so held replies are polled at least
// every 10 ms: a fallback of 250 becomes 10, while one of 5 stays 5.
std::chrono::milliseconds ControlServer::nextTimeout(std::chrono::milliseconds fallback) const {
  if (m_impl->waiters.empty()) return fallback;
  return std::min(fallback, std::chrono::milliseconds(10));
}

// Runs a request at once and returns the reply instead of sending it. The descriptor -1 stands for
// no connection, so anything sent to it is dropped.
Json ControlServer::runScriptRequest(const Json& request) {
  Impl& im = *m_impl;
  const Json id = request.value("id", Json(nullptr));
  const std::string op = request.value("op", "");
  const Json args = request.contains("args") ? request["args"] : Json::object();
  try {
    if (op == "wait" || op == "lisp") {
      // Scripts wait by running the loop here.
      im.run(-1, id, op, args);
      // run has just pushed this waiter as its last step, so it is the one at the back. It is
      // removed before the loop runs, otherwise checkWaiters would answer it as well.
      Waiter w = im.waiters.back();
      im.waiters.pop_back();
      const auto deadline = w.deadline;
      bool ok = false;
      // Waits for what is left until the deadline, which has been running since the waiter was
      // made.
      if (w.kind == "idle") ok = im.host.runUntilIdle(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                                                     std::chrono::milliseconds(args.value("settleMs", 50)));
      else
        ok = im.host.runUntil([&] {
          if (w.kind == "console") return im.host.consoleText().find(args.value("contains", "")) != std::string::npos;
          if (w.kind == "plots") return static_cast<int>(im.host.plotCount()) >= args.value("count", 1);
          DocData* d = detail::documents().findId(w.doc);
          return d == nullptr || d->facade->isQuiescent();
        }, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!ok) return {{"id", id}, {"ok", false}, {"error", {{"code", "timeout"}, {"message", "the condition did not hold in time"}}}};
      Json result = Json::object();
      if (w.kind == "lisp") result = {{"output", im.outputSince(w.consoleFrom)}};
      return {{"id", id}, {"ok", true}, {"result", result}};
    }
    auto r = im.run(-1, id, op, args);
    // A request whose reply is held, such as an open in application context, gives a null result
    // here.
    return {{"id", id}, {"ok", true}, {"result", r ? *r : Json(nullptr)}};
  } catch (const OpError& e) {
    return {{"id", id}, {"ok", false}, {"error", {{"code", e.code}, {"message", e.message}}}};
  }
}

bool ControlServer::quitRequested() const { return m_impl->quit; }
long long ControlServer::quitTimeoutMs() const { return m_impl->quitTimeout; }
// Tells the caller that some peer has not taken all its output, so another round of service is
// needed to finish sending.
bool ControlServer::hasPendingOutput() const {
  for (auto& [fd, c] : m_impl->conns)
    if (!c.out.empty()) return true;
  return false;
}

}  // namespace cadhost
