// What /plotHub and /cadHub sessions share: the WebSocket, the SignalR handshake, record
// splitting, an ordered write queue and the close.
#pragma once

#include "clients.h"
#include "routes.h"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/asio/steady_timer.hpp>

#include <deque>
#include <memory>
#include <string>

namespace plot::hub {

struct SessionLimits {
  std::size_t max_message;
  std::size_t max_queue;
};

class HubSession : public HubConnection, public std::enable_shared_from_this<HubSession> {
 public:
  HubSession(Service& svc, boost::beast::tcp_stream stream, SessionLimits limits, std::string name);
  ~HubSession() override = default;

  // Accepts the upgrade request and runs the read loop until the connection ends.
  void start(HttpRequest req);

  void send(std::string record) override;
  void close(bool say_goodbye) override;
  std::uint64_t serial() const override { return serial_; }

 protected:
  virtual void on_handshake() = 0;
  virtual void on_invocation(const std::string& target, const ojson& arguments) = 0;
  virtual void on_closed() = 0;
  // Invocations with an invocationId get a completion; unknown targets an error.
  virtual bool knows_target(const std::string& target) const = 0;
  // Texts from the plug-in may hold invalid UTF-8 (it copies CAD bytes as they are). Such a
  // session reads and writes its frames itself, because a conforming WebSocket reader would
  // drop the whole connection; the texts are repaired before parsing.
  virtual bool repairs_utf8() const { return false; }
  std::chrono::milliseconds silence_timeout() const;

  // Queues a record behind everything this session already answered (same strand).
  void reply(std::string record) { enqueue(std::move(record)); }

  Service& svc_;
  std::string name_;

 private:
  boost::asio::awaitable<void> run(HttpRequest req);
  boost::asio::awaitable<void> read_frames_raw(boost::system::error_code& ec);
  boost::asio::awaitable<bool> read_exact(std::string& out, std::size_t n, boost::system::error_code& ec);
  void enqueue_frame(std::string frame);
  void handle_message(const std::string& message);
  void handle_record(std::string_view record);
  void enqueue(std::string record);
  void write_next();
  void begin_close();
  void hard_close();

  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  SessionLimits limits_;
  std::uint64_t serial_;
  boost::asio::steady_timer handshake_timer_;
  std::deque<std::string> queue_;  // records, or whole frames in the raw mode
  std::string raw_in_;             // bytes read ahead in the raw mode
  bool writing_ = false;
  bool closing_ = false;
  bool closed_ = false;
  bool handshake_done_ = false;
};

}  // namespace plot::hub
