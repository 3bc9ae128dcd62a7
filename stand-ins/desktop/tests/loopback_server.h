// Test support: a loopback HTTP and WebSocket peer that answers CORS for the app origin only,
// as the Plot service does, and remembers the Origin header of each request.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace desktop::test {

// Runs a small blocking HTTP and WebSocket server on its own thread, started by the constructor,
// and takes one connection at a time. Each connection carries a single request: its Origin header
// is recorded, then it gets either a one-message WebSocket echo or a fixed JSON answer. The
// recorded origins are shared between the server thread and the test, so a mutex guards them.
class LoopbackServer {
 public:
  // Port 0 lets the system pick a free port; origin() reads the chosen one back from the acceptor.
  LoopbackServer() : acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    // Started in the body, not the initializer list, because serve() uses members declared after
    // thread_.
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    io_.stop();
    if (thread_.joinable()) thread_.detach();  // a blocked accept ends with the process
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  std::vector<std::string> seen_origins() const {
    std::lock_guard lock(mutex_);
    return origins_;
  }

 private:
  void serve() {
    namespace http = boost::beast::http;
    namespace websocket = boost::beast::websocket;
    for (;;) {
      boost::system::error_code ec;
      boost::asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (ec) return;
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> request;
      http::read(socket, buffer, request, ec);
      if (ec) continue;
      {
        std::lock_guard lock(mutex_);
        // Stored before any answer goes out, so a client that has its answer finds its origin in
        // seen_origins(). A request without the header adds an empty string.
        origins_.emplace_back(request[http::field::origin]);
      }
      if (websocket::is_upgrade(request)) {
        websocket::stream<boost::asio::ip::tcp::socket> ws(std::move(socket));
        // The upgrade request was already read from the socket, so it is handed over here instead
        // of being read again.
        ws.accept(request, ec);
        if (ec) continue;
        boost::beast::flat_buffer message;
        ws.read(message, ec);
        if (ec) continue;
        ws.text(true);
        ws.write(boost::asio::buffer("echo:" + boost::beast::buffers_to_string(message.data())), ec);
        ws.close(websocket::close_code::normal, ec);
        continue;
      }
      http::response<http::string_body> response{http::status::ok, request.version()};
      // Other origins still get status 200, but without this header a browser keeps the body from
      // the page.
      if (request[http::field::origin] == "pelvar-app://localhost") {
        response.set(http::field::access_control_allow_origin, "pelvar-app://localhost");
      }
      response.set(http::field::content_type, "application/json");
      response.body() = R"({"service":"loopback"})";
      response.prepare_payload();
      http::write(socket, response, ec);
    }
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> origins_;
};

}  // namespace desktop::test
