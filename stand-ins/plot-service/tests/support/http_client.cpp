/*
 * Sends test requests to a service on the loopback address and adds that service's secret to them.
 * Secrets are recorded by port when a service starts, in a table shared by the whole test process
 * behind one mutex, and both ways of sending look them up there. One way builds and parses proper
 * HTTP messages; the other writes the given bytes nearly untouched, for requests a well-behaved
 * client would not produce. Failures are not thrown as test errors: a failed exchange shows up as
 * status 0 or as empty text.
 */
#include "http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <poll.h>

#include <cstdlib>
#include <mutex>

namespace plot_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

// Guards the table as well as the newest secret, which are always updated together.
std::mutex secrets_mu;
std::map<int, std::string>& secrets() {
  static std::map<int, std::string> by_port;
  return by_port;
}
std::string& newest_secret() {
  static std::string newest;
  return newest;
}

}  // namespace

void remember_secret(int port, const std::string& secret) {
  std::lock_guard lock(secrets_mu);
  // Assignment replaces an older entry, so a port reused by a later service gets the new secret.
  secrets()[port] = secret;
  newest_secret() = secret;
  // Helper programs the tests start (the SignalR client) find it in their environment.
  ::setenv(("PELVAR_TEST_PLOT_SECRET_" + std::to_string(port)).c_str(), secret.c_str(), 1);
}

std::optional<std::string> secret_for(int port) {
  std::lock_guard lock(secrets_mu);
  auto it = secrets().find(port);
  if (it != secrets().end()) return it->second;
  // A test knob can make runtime.json name another port than the one the service listens on.
  if (!newest_secret().empty()) return newest_secret();
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> authorization_for(int port, const Headers& given) {
  for (const auto& [k, v] : given) {
    // A header given with an empty value counts as given too; that is how a caller sends none at
    // all. The match is case-sensitive.
    if (k == "Authorization") return std::nullopt;
  }
  auto secret = secret_for(port);
  if (!secret) return std::nullopt;
  return std::pair<std::string, std::string>{"Authorization", "Bearer " + *secret};
}

Response request(int port, const std::string& method, const std::string& target, const std::string& body,
                 const Headers& headers) {
  Response out;
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  // Methods Beast doesn't know are sent by their literal name.
  if (req.method() == http::verb::unknown) req.method_string(method);
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  if (auto auth = authorization_for(port, headers)) req.set(auth->first, auth->second);
  // Applied after the defaults, so the caller's headers replace them, or erase them when Host or
  // Authorization is empty.
  for (const auto& [k, v] : headers) {
    if ((k == "Host" || k == "Authorization") && v.empty()) {
      req.erase(k);
    } else {
      req.set(k, v);
    }
  }
  req.body() = body;
  // Gives POST and PUT a Content-Length of 0 even without a body, while a GET without one carries
  // no length.
  if (!body.empty() || method == "POST" || method == "PUT") req.prepare_payload();

  // Asynchronous steps, because a tcp_stream's deadline binds only those: a service that
  // never answers fails the request after 30 s instead of hanging the test.
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Raises Beast's much smaller default limit, so large replies can be read whole.
  parser.body_limit(256 * 1024 * 1024);
  bool read = false;
  // Set once, so connecting, writing and reading share the same 30 s.
  stream.expires_after(std::chrono::seconds(30));
  stream.async_connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)),
                       [&](beast::error_code ec) {
                         if (ec) return;
                         http::async_write(stream, req, [&](beast::error_code wec, std::size_t) {
                           if (wec) return;
                           http::async_read(stream, buffer, parser,
                                            [&](beast::error_code rec, std::size_t) { read = !rec; });
                         });
                       });
  // Returns once the chain of handlers has ended, which is why they may capture these locals by
  // reference. The flag is set only after a complete reply, so any earlier failure leaves status
  // 0.
  ioc.run();
  if (!read) return out;
  auto res = parser.release();
  out.status = res.result_int();
  for (const auto& f : res) {
    std::string name(f.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // When a header is repeated, the last value stays.
    out.headers[name] = std::string(f.value());
  }
  out.body = res.body();
  return out;
}

std::string raw_exchange(int port, const std::string& given, std::chrono::milliseconds wait, bool* closed_by_server) {
  std::string raw = given;
  const auto line_end = raw.find("\r\n");
  if (line_end != std::string::npos && raw.find("\r\nAuthorization:") == std::string::npos) {
    // Inserted right after the request line: in "GET / HTTP/1.1" the line break is at 14, so the
    // header goes in at 16. Text without a line break is sent as it is.
    if (auto secret = secret_for(port)) raw.insert(line_end + 2, "Authorization: Bearer " + *secret + "\r\n");
  }
  asio::io_context ioc;
  tcp::socket socket(ioc);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)), ec);
  if (ec) return {};
  asio::write(socket, asio::buffer(raw), ec);
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  if (closed_by_server) *closed_by_server = false;
  for (;;) {
    // Recomputed for each read, so the wait limits the whole exchange and not each pause between
    // chunks.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{socket.native_handle(), POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const auto n = socket.read_some(asio::buffer(buf), ec);
    if (ec) {
      // A reset counts as closed by the server just like an orderly end; running out of time
      // leaves the flag false.
      if (closed_by_server) *closed_by_server = ec == asio::error::eof || ec == asio::error::connection_reset;
      break;
    }
    out.append(buf, n);
  }
  return out;
}

}  // namespace plot_test
