#include "http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <poll.h>

namespace plot_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

Response request(int port, const std::string& method, const std::string& target, const std::string& body,
                 const Headers& headers) {
  Response out;
  try {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(std::chrono::seconds(30));
    stream.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)));
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    if (req.method() == http::verb::unknown) req.method_string(method);
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    for (const auto& [k, v] : headers) {
      if (k == "Host" && v.empty()) {
        req.erase(http::field::host);
      } else {
        req.set(k, v);
      }
    }
    req.body() = body;
    if (!body.empty() || method == "POST" || method == "PUT") req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(256 * 1024 * 1024);
    http::read(stream, buffer, parser);
    auto res = parser.release();
    out.status = res.result_int();
    for (const auto& f : res) {
      std::string name(f.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      out.headers[name] = std::string(f.value());
    }
    out.body = res.body();
  } catch (const std::exception&) {
    if (out.status == 0) out.body.clear();
  }
  return out;
}

std::string raw_exchange(int port, const std::string& raw, std::chrono::milliseconds wait, bool* closed_by_server) {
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
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{socket.native_handle(), POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const auto n = socket.read_some(asio::buffer(buf), ec);
    if (ec) {
      if (closed_by_server) *closed_by_server = ec == asio::error::eof || ec == asio::error::connection_reset;
      break;
    }
    out.append(buf, n);
  }
  return out;
}

}  // namespace plot_test
