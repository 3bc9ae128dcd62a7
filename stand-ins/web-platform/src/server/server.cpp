#include "server/server.h"

#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <array>
#include <map>
#include <thread>

#include "control/request_log.h"
#include "server/tls_context.h"
#include "state/platform.h"

namespace webplatform {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t kHeaderLimit = 16 * 1024;
// Limits the body when a fault matches, as no route has been picked yet to supply a limit. It also
// caps what drain discards.
constexpr std::size_t kFaultBodyLimit = 11 * 1024 * 1024;
constexpr std::size_t kControlBodyLimit = 16 * 1024 * 1024;
constexpr auto kIdleTimeout = std::chrono::seconds(30);
constexpr auto kHoldLimit = std::chrono::seconds(30);

std::string_view reason_phrase(int status) {
  static const std::map<int, std::string_view> kPhrases = {
      {100, "Continue"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {204, "No Content"},
      {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {307, "Temporary Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
      {413, "Payload Too Large"}, {415, "Unsupported Media Type"}, {422, "Unprocessable Entity"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {500, "Internal Server Error"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {507, "Insufficient Storage"}};
  auto it = kPhrases.find(status);
  // An unlisted status still gets a phrase, so the status line keeps its usual form.
  return it == kPhrases.end() ? "Status" : it->second;
}

enum class BodyOutcome { ok, too_large, truncated };

// Has the peer closed (or sent anything) while it should be waiting for our reply?
bool peer_gone(tcp::socket& socket) {
  char byte;
  // MSG_PEEK leaves the byte in place for the next real read, and MSG_DONTWAIT keeps the thread
  // from blocking. A result of 0 is an orderly close; EAGAIN or EWOULDBLOCK means the peer is
  // quietly waiting.
  const ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return true;
  if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
  return true;
}

std::string head_text(const Response& r, bool close, bool chunked, std::size_t length) {
  std::string text = "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(reason_phrase(r.status)) + "\r\n";
  for (const auto& [name, value] : r.headers) {
    // The framing headers are written below from the way the body really goes out, so a handler's
    // own copies are dropped; otherwise the client could see two that disagree.
    if (iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding") || iequals(name, "Connection")) continue;
    text += name + ": " + value + "\r\n";
  }
  // A 204 or 304 reply has no body, so it gets no Content-Length unless the delivery is chunked.
  if (chunked) {
    text += "Transfer-Encoding: chunked\r\n";
  } else if (r.status != 204 && r.status != 304) {
    text += "Content-Length: " + std::to_string(length) + "\r\n";
  }
  if (close) text += "Connection: close\r\n";
  return text + "\r\n";
}

}  // namespace

struct Server::Impl {
  // The platform and the router are held by reference and have to outlive the server.
  Platform& platform;
  const Router& router;
  ControlHandler control;
  // Declared before the acceptors so that it is destroyed after them; they need their io_context
  // to the end.
  asio::io_context ioc;
  // Shared by all TLS sessions, so it is configured in the constructor, before any of them can
  // start.
  asio::ssl::context tls{asio::ssl::context::tls_server};
  int thread_count;
  std::vector<std::thread> threads;
  // Each accept_loop keeps a reference to its acceptor. The unique_ptr gives that acceptor a fixed
  // address while the vector grows.
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::map<Listener, std::uint16_t> ports;
  // Lets the destructor call stop again after an explicit stop.
  bool stopped = false;

  Impl(Platform& p, const Router& r, ControlHandler c, const crypto::ServerIdentity& identity, int n)
      : platform(p), router(r), control(std::move(c)), thread_count(n) {
    configure_tls(tls, identity);
  }

  // Socket errors come back as false instead of an exception. The bytes are not copied, so they
  // must live until the write ends; a temporary in the caller's co_await expression does.
  template <class Stream>
  asio::awaitable<bool> write_all(Stream& stream, std::string_view bytes) {
    error_code ec;
    co_await asio::async_write(stream, asio::buffer(bytes.data(), bytes.size()), asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }

  // Suspends only this coroutine, so the thread is free to serve other connections meanwhile.
  template <class Stream>
  asio::awaitable<void> pause(Stream& stream, int ms) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    (void)stream;
    timer.expires_after(std::chrono::milliseconds(ms));
    error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  // Writes the reply as its delivery says; false when the connection must end.
  template <class Stream>
  asio::awaitable<bool> write_response(Stream& stream, const Response& r, bool close, bool cut_mid_body) {
    // A copy, because corrupt mode changes a byte and the caller's reply is const.
    std::string body = r.body;
    const Delivery& d = r.delivery;
    // Announces the full length but sends half: of 101 bytes the client gets 50. This overrides
    // the reply's own delivery mode, and returning false makes serve end the connection.
    if (cut_mid_body) {
      co_await write_all(stream, head_text(r, true, false, body.size()));
      co_await write_all(stream, std::string_view(body).substr(0, body.size() / 2));
      co_return false;
    }
    switch (d.mode) {
      case Delivery::Mode::length:
        // True only if the write succeeded and the connection may stay open; serve reads the next
        // request on nothing less.
        co_return co_await write_all(stream, head_text(r, close, false, body.size()) + body) && !close;
      case Delivery::Mode::empty:
        co_return co_await write_all(stream, head_text(r, close, false, 0)) && !close;
      case Delivery::Mode::corrupt:
        // Changes the middle byte and keeps the length, so the client can notice only by checking
        // the content. In a five-byte body it is index 2, and 0x41 there becomes 0x1B.
        if (!body.empty()) body[body.size() / 2] = static_cast<char>(body[body.size() / 2] ^ 0x5A);
        co_return co_await write_all(stream, head_text(r, close, false, body.size()) + body) && !close;
      case Delivery::Mode::chunked: {
        std::string text = head_text(r, close, true, 0);
        // Each piece goes out after its size in hex: 40000 bytes become chunks of 4000, 4000 and
        // 1c40. The zero chunk after the loop ends the body, and is all there is for an empty one.
        for (std::size_t at = 0; at < body.size(); at += 16384) {
          const auto piece = std::string_view(body).substr(at, 16384);
          char size[20];
          std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
          text += size;
          text.append(piece);
          text += "\r\n";
        }
        text += "0\r\n\r\n";
        co_return co_await write_all(stream, text) && !close;
      }
      case Delivery::Mode::throttle: {
        if (!co_await write_all(stream, head_text(r, close, false, body.size()))) co_return false;
        for (std::size_t at = 0; at < body.size(); at += d.chunk_bytes) {
          // Pauses fall between pieces, not before the first: 10 bytes in pieces of 4 go out as 4,
          // 4 and 2 with two pauses.
          if (at > 0) co_await pause(stream, d.interval_ms);
          if (!co_await write_all(stream, std::string_view(body).substr(at, d.chunk_bytes))) co_return false;
        }
        co_return !close;
      }
      case Delivery::Mode::stall: {
        // The min keeps substr in range. If after_bytes exceeds the body, everything is sent
        // before the pause and the last write is empty.
        const auto first = std::min(d.after_bytes, body.size());
        if (!co_await write_all(stream, head_text(r, close, false, body.size()) + body.substr(0, first))) co_return false;
        co_await pause(stream, d.stall_ms);
        co_return co_await write_all(stream, std::string_view(body).substr(first)) && !close;
      }
      case Delivery::Mode::drop: {
        const auto first = std::min(d.after_bytes, body.size());
        // The head still announces the whole body, so the client can tell that the rest is missing
        // when the connection ends.
        co_await write_all(stream, head_text(r, true, false, body.size()) + body.substr(0, first));
        co_return false;
      }
    }
    co_return false;
  }

  // Carries on from the parsed head with a parser that stores the body; body bytes that arrived
  // with the head are already in buffer. The head is moved from, so serve copies what it needs
  // first and calls this at most once for a request.
  template <class Stream>
  asio::awaitable<BodyOutcome> read_body(Stream& stream, beast::flat_buffer& buffer,
                                         bhttp::request_parser<bhttp::empty_body>& head, bool expect_continue,
                                         std::size_t limit, std::string& out) {
    // The client holds its body back until this line arrives, so it is sent only once the body is
    // really wanted.
    if (expect_continue) {
      if (!co_await write_all(stream, "HTTP/1.1 100 Continue\r\n\r\n")) co_return BodyOutcome::truncated;
    }
    bhttp::request_parser<bhttp::string_body> full(std::move(head));
    full.body_limit(limit);
    error_code ec;
    beast::get_lowest_layer(stream).expires_after(kIdleTimeout);
    co_await bhttp::async_read(stream, buffer, full, asio::redirect_error(asio::use_awaitable, ec));
    // Lifts the idle timeout again, so that a slow handler or a paced delivery is not cut off by
    // it.
    beast::get_lowest_layer(stream).expires_never();
    if (ec == bhttp::error::body_limit) co_return BodyOutcome::too_large;
    if (ec) co_return BodyOutcome::truncated;
    out = std::move(full.get().body());
    co_return BodyOutcome::ok;
  }

  // Checks that need no body; the refusal, or nullopt to go on.
  std::optional<Response> before_body(const Route& route, Exchange& ex, std::optional<std::uint64_t> length) {
    const Request& rq = ex.request;
    // Applies to every route of these two listeners, before the route's own authorization rule is
    // looked at.
    if ((ex.listener == Listener::api || ex.listener == Listener::update) && rq.header("Cookie")) {
      ex.check("no_cookie", false);
      return error_reply(400, "unexpected_cookie");
    }
    const bool has_authorization = rq.header("Authorization").has_value();
    switch (route.authorization) {
      case Authorization::none:
        if (has_authorization) {
          ex.check("no_authorization", false);
          return error_reply(400, route.unexpected_authorization_code);
        }
        break;
      case Authorization::bearer: {
        // Runs ahead of the token check, so its refusal wins over the 401 and ex.account is not
        // yet filled in from the token.
        if (route.before_body) {
          if (auto refusal = route.before_body(ex)) return refusal;
        }
        std::optional<std::string> account;
        {
          // The lock covers only this lookup. The route's before_body and handle are both called
          // without it.
          std::lock_guard lock(platform.mutex);
          account = platform.bearer_account(rq.header("Authorization"));
        }
        ex.check("bearer", account.has_value());
        if (!account) {
          Response r = error_reply(401, "unauthorized");
          r.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
          return r;
        }
        ex.account = *account;
        break;
      }
      case Authorization::custom:
        if (route.before_body) {
          if (auto refusal = route.before_body(ex)) return refusal;
        }
        break;
      case Authorization::browser:
        break;
    }
    // Only a declared length can be judged here. A chunked body has none and meets the same limit
    // in read_body. A body of exactly the limit passes.
    if (length && *length > route.body_limit) return error_reply(413, route.too_large_code);
    return std::nullopt;
  }

  void log(const Exchange& ex, const Response* r, std::string_view outcome, std::optional<int> fault,
           std::chrono::steady_clock::time_point started, std::int64_t at) {
    // Measured on the steady clock, so a change of the system time cannot distort the duration.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    platform.append_log(make_log_entry(ex, r, outcome, fault, ms.count(), at));
  }

  // Turns a reply that is not ready into one that is. The poll is asked at once and then about
  // every 10 ms, and one call with final set is made after the deadline; with a timeout of 0 the
  // first call is already final. If that call gives nothing either, the client gets a 500. The
  // polled reply replaces the outer one whole, including its headers and delivery. A reply without
  // a poll passes through unchanged.
  template <class Stream>
  asio::awaitable<Response> settle(Stream& stream, Response r) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(r.poll_timeout_ms);
    auto poll = std::move(r.poll);
    while (poll) {
      const bool final = std::chrono::steady_clock::now() >= deadline;
      if (auto ready = poll(final)) co_return *ready;
      if (final) co_return error_reply(500, "poll_failed");
      co_await pause(stream, 10);
    }
    co_return r;
  }

  template <class Stream>
  asio::awaitable<void> serve(Listener listener, Stream& stream) {
    // Lives across requests because a read may take in bytes of the next one, which must not be
    // lost.
    beast::flat_buffer buffer;
    auto& lowest = beast::get_lowest_layer(stream);
    const auto executor = co_await asio::this_coro::executor;
    for (;;) {
      bhttp::request_parser<bhttp::empty_body> head;
      head.header_limit(kHeaderLimit);
      // Beast compares a declared length with this limit while still parsing the head. It starts
      // at the large control limit so that an oversized body can reach the 413 replies below;
      // read_body then sets the caller's limit.
      head.body_limit(kControlBodyLimit);
      lowest.expires_after(kIdleTimeout);
      error_code ec;
      co_await bhttp::async_read_header(stream, buffer, head, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == bhttp::error::header_limit) {
        Response r = error_reply(431, "headers_too_large");
        co_await write_response(stream, r, true, false);
        co_return;
      }
      // A close, a timeout or a malformed head ends the connection with no reply and no log entry.
      if (ec) co_return;
      lowest.expires_never();
      const auto started = std::chrono::steady_clock::now();
      const auto at = platform.clock.now_ms();

      Exchange ex;
      ex.listener = listener;
      // Refers into head, which read_body moves from, so everything needed later is copied into ex
      // before that.
      const auto& message = head.get();
      ex.request.method = std::string(message.method_string());
      ex.request.target = std::string(message.target());
      error_code peer_ec;
      // With an error code, a peer that has already gone gives an unspecified address instead of
      // an exception.
      ex.request.peer = lowest.socket().remote_endpoint(peer_ec).address().to_string();
      // Split at the first "?" only: "/a?b=1?c" gives the path "/a" and the query "b=1?c". Without
      // one, find gives npos and the path is the whole target.
      const auto q = ex.request.target.find('?');
      ex.request.path = ex.request.target.substr(0, q);
      if (q != std::string::npos) ex.request.query = ex.request.target.substr(q + 1);
      for (const auto& field : message) {
        // Repeated headers stay separate entries, which is what header_count relies on.
        ex.request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      }
      const auto expect = ex.request.header("Expect");
      const bool expect_continue = expect && iequals(*expect, "100-continue");
      const std::optional<std::uint64_t> length =
          head.content_length() ? std::optional<std::uint64_t>(*head.content_length()) : std::nullopt;
      // A chunked body has no known length but still has to be read. With no body to read,
      // body_read starts out true.
      const bool has_body = head.chunked() || (length && *length > 0);
      bool body_read = !has_body;
      bool close = !message.keep_alive();

      // Control requests skip faults, routing and the log, so managing the server adds no entries
      // to it. A body that cannot be read ends the connection without a reply.
      if (listener == Listener::control) {
        if (!body_read && co_await read_body(stream, buffer, head, expect_continue, kControlBodyLimit,
                                             ex.request.body) != BodyOutcome::ok) {
          co_return;
        }
        Response r = co_await settle(stream, control(ex));
        if (!co_await write_response(stream, r, close || r.close, false)) co_return;
        continue;
      }

      // Shared, because the release callback may be kept beyond this request. The callback posts
      // to the connection's executor instead of cancelling directly, since a timer must not be
      // touched from two threads at once.
      auto hold_timer = std::make_shared<asio::steady_timer>(executor);
      auto fault = platform.match_fault(listener, ex.request, [hold_timer, executor] {
        asio::post(executor, [hold_timer] { hold_timer->cancel(); });
      });
      std::optional<int> fault_id;
      std::optional<Response> reply;
      bool cut_mid_body = false;
      if (fault) {
        fault_id = fault->id;
        // The body is read before the fault acts, so a delayed or dropped request is still logged
        // complete.
        if (!body_read) {
          if (co_await read_body(stream, buffer, head, expect_continue, kFaultBodyLimit, ex.request.body) !=
              BodyOutcome::ok) {
            log(ex, nullptr, "truncated", fault_id, started, at);
            co_return;
          }
          body_read = true;
        }
        if (fault->delay_ms > 0) co_await pause(stream, fault->delay_ms);
        if (fault->hold) {
          // The hold ends when the release callback cancels the timer or after 30 seconds. Both
          // ways go on below, so ec is not looked at.
          hold_timer->expires_after(kHoldLimit);
          co_await hold_timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        if (fault->drop == "before-response" || fault->drop == "reset") {
          // With linger on and a time of zero, close sends a reset instead of an orderly end,
          // which is how "reset" differs from "before-response".
          if (fault->drop == "reset") lowest.socket().set_option(tcp::socket::linger(true, 0), ec);
          lowest.socket().close(ec);
          log(ex, nullptr, "dropped", fault_id, started, at);
          co_return;
        }
        cut_mid_body = fault->drop == "mid-body";
        // With pass_through the reply stays empty and the route below answers as usual, though a
        // delay, hold or mid-body cut still applies. A fault without its own response answers 500.
        if (!fault->pass_through) reply = fault->respond.value_or(error_reply(500, "fault"));
      }

      if (!reply) {
        const Route* route = router.find(listener, ex.request.method, ex.request.path, ex.params);
        if (!route) {
          reply = error_reply(404, "not_found");
        } else if (auto refusal = before_body(*route, ex, length); refusal && !body_read) {
          // Unread body bytes would be taken for the next request, so the connection cannot be
          // reused. A client waiting for 100 Continue gets this refusal instead and need not send
          // the body.
          reply = std::move(refusal);
          close = true;  // the body is never read
        } else if (refusal) {
          reply = std::move(refusal);
        } else {
          if (!body_read) {
            const auto outcome = co_await read_body(stream, buffer, head, expect_continue, route->body_limit,
                                                    ex.request.body);
            if (outcome == BodyOutcome::truncated) {
              log(ex, nullptr, "truncated", fault_id, started, at);
              co_return;
            }
            if (outcome == BodyOutcome::too_large) {
              // Reached when a body without a declared length, such as a chunked one, outgrows the
              // limit while being read.
              reply = error_reply(413, route->too_large_code);
              close = true;
            }
            body_read = true;
          }
          // The handler runs only now, with the body complete and the checks passed.
          if (!reply) reply = co_await settle(stream, route->handle(ex));
        }
        // Covers the 404 case, where a body may still be on its way.
        if (!body_read) close = true;
      }

      // Logged before the reply leaves, so a client that has its answer also finds the entry.
      const bool gone = peer_gone(lowest.socket());
      if (reply->after_write) reply->after_write(!gone);
      log(ex, &*reply, gone ? "client-closed" : (cut_mid_body ? "dropped" : "responded"), fault_id, started, at);
      const bool keep = co_await write_response(stream, *reply, close || reply->close, cut_mid_body);
      if (!keep) {
        // Ends only the sending side, so the client sees the end of the reply while drain can
        // still read.
        lowest.socket().shutdown(tcp::socket::shutdown_send, ec);
        // A client still sending a refused body reads our reply only if we let it finish
        // sending: discard what comes for a moment instead of resetting the connection.
        if (!body_read && !expect_continue) co_await drain(lowest);
        co_return;
      }
    }
  }

  // Stops at whichever comes first: the peer's end, two seconds or about 11 MiB. The deadline is
  // set once, outside the loop, so a trickling client cannot extend it. It reads below TLS, as the
  // bytes are thrown away undecoded.
  asio::awaitable<void> drain(beast::tcp_stream& lowest) {
    std::array<char, 16384> sink;
    std::size_t total = 0;
    lowest.expires_after(std::chrono::seconds(2));
    while (total < kFaultBodyLimit) {
      error_code ec;
      const std::size_t n =
          co_await lowest.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      total += n;
    }
  }

  asio::awaitable<void> tls_session(Listener listener, tcp::socket socket) {
    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), tls);
    // A client that connects but does not finish the handshake is dropped after the idle timeout.
    // serve sets the timeout afresh for each request head.
    beast::get_lowest_layer(stream).expires_after(kIdleTimeout);
    error_code ec;
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    co_await serve(listener, stream);
  }

  asio::awaitable<void> plain_session(Listener listener, tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    co_await serve(listener, stream);
  }

  asio::awaitable<void> accept_loop(ListenerPlan plan, tcp::acceptor& acceptor) {
    for (;;) {
      // One strand for each connection: the socket and its session coroutine both use it, so one
      // connection's steps do not overlap even though several threads run ioc.
      auto strand = asio::make_strand(ioc);
      tcp::socket socket(strand);
      error_code ec;
      co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        // A closed acceptor ends the loop. Other errors concern a single attempt, and accepting
        // goes on.
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        continue;
      }
      if (plan.tls) {
        asio::co_spawn(strand, tls_session(plan.listener, std::move(socket)), asio::detached);
      } else {
        asio::co_spawn(strand, plain_session(plan.listener, std::move(socket)), asio::detached);
      }
    }
  }
};

Server::Server(Platform& platform, const Router& router, ControlHandler control,
               const crypto::ServerIdentity& identity, int threads)
    : impl_(std::make_unique<Impl>(platform, router, std::move(control), identity, threads)) {}

Server::~Server() { stop(); }

void Server::start(const std::vector<ListenerPlan>& plans) {
  // Ports are opened before any thread starts, so a port in use is reported by an exception to the
  // caller of start.
  for (const auto& plan : plans) {
    auto acceptor = std::make_unique<tcp::acceptor>(impl_->ioc);
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), plan.port);
    error_code ec;
    acceptor->open(endpoint.protocol(), ec);
    // Each step runs only if the one before succeeded, so ec still holds the first error when it
    // is checked.
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(plan.port) + " for " +
                               std::string(listener_name(plan.listener)) + ": " + ec.message());
    }
    // Read back from the socket, because port 0 in a plan lets the system choose one.
    impl_->ports[plan.listener] = acceptor->local_endpoint().port();
    // This only queues the loop; nothing is accepted until the threads below call run. They start
    // last because run returns at once when there is no work, and the waiting accepts are that
    // work.
    asio::co_spawn(impl_->ioc, impl_->accept_loop(plan, *acceptor), asio::detached);
    impl_->acceptors.push_back(std::move(acceptor));
  }
  for (int i = 0; i < impl_->thread_count; ++i) {
    impl_->threads.emplace_back([this] { impl_->ioc.run(); });
  }
}

// Gives 0 for a listener that was not started.
std::uint16_t Server::port(Listener listener) const {
  auto it = impl_->ports.find(listener);
  return it == impl_->ports.end() ? 0 : it->second;
}

void Server::stop() {
  if (!impl_ || impl_->stopped) return;
  impl_->stopped = true;
  asio::post(impl_->ioc, [this] {
    error_code ec;
    for (auto& acceptor : impl_->acceptors) acceptor->close(ec);
  });
  // Makes run return in all threads without waiting for open connections to finish.
  impl_->ioc.stop();
  // Destroying a thread that is still joinable ends the program, so each is joined here. For the
  // same reason stop must not be called from one of these threads, which cannot join itself.
  for (auto& thread : impl_->threads) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace webplatform
