#include "http/server.h"

#include "http/auth.h"
#include "http/connection_budget.h"
#include "hub/cad_hub.h"
#include "hub/plot_hub.h"
#include "hub/upgrade.h"
#include "logging.h"
#include "routes.h"
#include "service.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <sys/socket.h>

#include <cerrno>

namespace plot::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;

namespace {

constexpr auto kIdleTimeout = std::chrono::seconds(60);
constexpr auto kPastCapTimeout = std::chrono::seconds(5);

bhttp::response<bhttp::string_body> to_response(const Reply& r, unsigned version, bool keep_alive,
                                                 const std::optional<std::string>& cors_origin) {
  bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(r.status), version};
  res.set(bhttp::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  if (!r.content_type.empty()) res.set(bhttp::field::content_type, r.content_type);
  for (const auto& [k, v] : r.headers) res.set(k, v);
  if (cors_origin && !r.no_cors) {
    for (const auto& [k, v] : cors_headers(*cors_origin)) {
      if (res.find(k) == res.end()) res.set(k, v);
    }
  }
  res.body() = r.body;
  res.keep_alive(keep_alive && !r.close_after);
  res.prepare_payload();
  return res;
}

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }
std::string_view query_of(std::string_view target) {
  const auto q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

// Whether the request proves it comes from this user (see http/auth.h).
Access access_of(const Service& svc, const HttpRequest& req) {
  auto header = [&](std::string_view name) -> std::optional<std::string_view> {
    auto it = req.find(beast::string_view(name.data(), name.size()));
    if (it == req.end()) return std::nullopt;
    return std::string_view(it->value().data(), it->value().size());
  };
  const std::string_view target(req.target().data(), req.target().size());
  Credentials c;
  c.method = std::string_view(req.method_string().data(), req.method_string().size());
  c.path = path_of(target);
  c.query = query_of(target);
  c.authorization = header("Authorization");
  return check_access(c, svc.runtime().connection_token);
}

// Decides a WebSocket upgrade: a refusal reply, or starts the hub session and returns nullopt.
std::optional<Reply> upgrade(Service& svc, beast::tcp_stream& stream, const HttpRequest& req) {
  const std::string target(req.target());
  const auto path = path_of(target);
  auto header = [&](bhttp::field f) -> std::optional<std::string> {
    auto it = req.find(f);
    if (it == req.end()) return std::nullopt;
    return std::string(it->value());
  };
  if (!host_allowed(svc.policy(), header(bhttp::field::host))) return text_reply(403, "Host not allowed");
  const auto origin = header(bhttp::field::origin);
  const auto verdict = check_origin(svc.policy(), origin);
  if (svc.stopping()) return text_reply(503, "Plot service is shutting down");
  if (!is_hub(path)) return text_reply(404, "Not found");
  if (const auto access = access_of(svc, req); access != Access::granted) return refusal(access);
  if (header(bhttp::field::sec_websocket_version) != std::optional<std::string>("13")) {
    auto refused = text_reply(426, "Only WebSocket version 13 is supported");
    refused.headers.emplace_back("Sec-WebSocket-Version", "13");
    return refused;
  }
  const auto accept = hub::websocket_accept(header(bhttp::field::sec_websocket_key).value_or(""));
  if (!accept) return text_reply(400, "Invalid Sec-WebSocket-Key");
  if (path == "/plotHub") {
    if (verdict == OriginVerdict::refused) return text_reply(403, "Origin not allowed");
    if (svc.registry().plot_count() >= hub::PlotHubSession::kMaxConnections) {
      return text_reply(503, "Too many /plotHub connections");
    }
    auto session = std::make_shared<hub::PlotHubSession>(svc, std::move(stream));
    session->start(*accept);
    return std::nullopt;
  }
  if (path == "/cadHub") {
    if (origin) return text_reply(403, "This endpoint does not accept browser requests");
    const auto q = target.find('?');
    auto parsed = hub::parse_cad_query(q == std::string::npos ? "" : std::string_view(target).substr(q + 1),
                                       svc.runtime().instance_id);
    if (auto* err = std::get_if<hub::CadQueryError>(&parsed)) return text_reply(err->status, err->text);
    auto& query = std::get<hub::CadQuery>(parsed);
    if (svc.registry().cad_count() >= hub::CadHubSession::kMaxClients) {
      return text_reply(503, "Too many CAD clients");
    }
    auto session = std::make_shared<hub::CadHubSession>(svc, std::move(stream), std::move(query.info));
    session->start(*accept);
    return std::nullopt;
  }
  return text_reply(404, "Not found");
}

// Completes once the peer has closed the connection while its request is being answered.
// Bytes it sends meanwhile (a pipelined request) are left for the next read.
asio::awaitable<void> peer_closed(beast::tcp_stream& stream) {
  auto& sock = stream.socket();
  for (;;) {
    boost::system::error_code ec;
    co_await sock.async_wait(asio::ip::tcp::socket::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;  // also when cancelled because the answer is ready
    char byte;
    const auto n = ::recv(sock.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) co_return;
    if (n > 0) {
      asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
      co_await never.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      co_return;
    }
  }
}

// Writes the reply at once when the socket takes it whole, and waits for the socket only for
// what it did not take: a reply written here queues no completion to hand to another thread
// before the next request can be read.
asio::awaitable<void> write_reply(beast::tcp_stream& stream, bhttp::response<bhttp::string_body>& res,
                                  boost::system::error_code& ec) {
  bhttp::response_serializer<bhttp::string_body> sr(res);
  if (!stream.socket().non_blocking()) stream.socket().non_blocking(true, ec);
  if (!ec) bhttp::write(stream.socket(), sr, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again || (!ec && !sr.is_done())) {
    ec = {};
    stream.expires_after(kIdleTimeout);
    co_await bhttp::async_write(stream, sr, asio::redirect_error(asio::use_awaitable, ec));
  }
}

// Past the connection cap only health is served, so that the shell's supervision still sees a
// live service; anything else is answered 503 and closed.
bool served_past_cap(std::string_view target) { return path_of(target) == "/api/lifecycle/health"; }

asio::awaitable<void> session(Service& svc, beast::tcp_stream stream) {
  Service::Connection counted(svc);
  const int cap = connection_cap(svc.registry().plot_count() + svc.registry().cad_count());
  const bool over_cap = counted.count() > cap;
  // Past the cap the connection idle longest is closed, so descriptors never run out and the
  // connections after this one are still accepted.
  if (over_cap) svc.idle_connections().close_oldest();
  beast::flat_buffer buffer;
  boost::system::error_code ec;
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(kHeaderLimit);
    // The declared length is compared with the route's limit once the header is read, so
    // that an oversized declaration is answered 413 rather than closed.
    parser.body_limit(boost::none);
    stream.expires_after(over_cap ? kPastCapTimeout : kIdleTimeout);
    {
      const auto waiting = svc.idle_connections().wait(stream);
      co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec == bhttp::error::header_limit) {
      auto res = to_response(text_reply(431, "Request header fields too large"), 11, false, std::nullopt);
      co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      break;
    }
    if (ec) break;
    const auto started = std::chrono::steady_clock::now();
    const std::string target(parser.get().target());
    const std::string method(parser.get().method_string());
    if (over_cap && !served_past_cap(target)) {
      auto res = to_response(text_reply(503, "Too many connections to the Plot service"), parser.get().version(), false,
                             std::nullopt);
      co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      log_warn("connection refused past the cap of " + std::to_string(cap));
      break;
    }
    const auto limit = body_limit_for(path_of(target));
    const auto declared = parser.content_length();
    bool too_large = declared && *declared > limit;
    // A request without a body is complete with its header; reading on would only queue a
    // completion for nothing.
    if (!too_large && !parser.is_done()) {
      parser.body_limit(limit);
      co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == bhttp::error::body_limit) too_large = true;
      else if (ec) break;
    }
    HttpRequest req = parser.release();
    const bool keep_alive = req.keep_alive() && !too_large && !over_cap;
    const auto origin_header = req.find(bhttp::field::origin) != req.end()
                                   ? std::optional<std::string>(std::string(req[bhttp::field::origin]))
                                   : std::nullopt;
    Reply reply;
    if (too_large) {
      reply = text_reply(413, "Request body too large");
    } else if (beast::websocket::is_upgrade(req)) {
      auto refused = upgrade(svc, stream, req);
      if (!refused) co_return;  // the hub session owns the connection now
      reply = std::move(*refused);
      reply.close_after = true;
    } else if (const auto access = access_of(svc, req); access != Access::granted) {
      reply = refusal(access);
    } else {
      stream.expires_never();
      Service::InFlight guard(svc);
      reply = co_await dispatch(svc, req, [&stream]() { return peer_closed(stream); });
    }
    std::optional<std::string> cors;
    if (origin_header && check_origin(svc.policy(), origin_header) == OriginVerdict::allowed) cors = origin_header;
    auto res = to_response(reply, req.version(), keep_alive, cors);
    co_await write_reply(stream, res, ec);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    const auto path = std::string(path_of(target));
    Logger::instance().write(LogLevel::info,
                             method + " " + path + " " + std::to_string(reply.status) + " " + std::to_string(ms) + " ms");
    if (Logger::instance().enabled(LogLevel::debug) && path.size() < target.size()) {
      log_debug("query of " + path + ": " + redact_query(query_of(target)));
    }
    if (reply.after) reply.after();
    if (too_large && !ec) {
      // Read what the client is still sending, so that closing does not reset the
      // connection before it has read the 413.
      stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
      stream.expires_after(std::chrono::seconds(2));
      std::vector<char> scratch(64 * 1024);
      std::size_t drained = 0;
      while (drained < kFramesBodyLimit) {
        const auto n = co_await stream.async_read_some(asio::buffer(scratch), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        drained += n;
      }
      break;
    }
    if (ec || !res.keep_alive()) break;
  }
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  stream.close();
}

}  // namespace

void start_session(Service& svc, asio::ip::tcp::socket socket) {
  auto ex = socket.get_executor();
  asio::co_spawn(ex, session(svc, beast::tcp_stream(std::move(socket))), asio::detached);
}

}  // namespace plot::http
