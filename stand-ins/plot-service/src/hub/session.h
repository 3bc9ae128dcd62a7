// What /plotHub and /cadHub sessions share: the WebSocket (the opening reply and the frames
// written and read by hand), the SignalR handshake, record splitting, an ordered write queue
// and the close.
#pragma once

#include "clients.h"
#include "util.h"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <deque>
#include <memory>
#include <string>

namespace plot {
class Service;
}

namespace plot::hub {

struct SessionLimits {
  std::size_t max_message;
  std::size_t max_queue;
};

class HubSession : public HubConnection, public std::enable_shared_from_this<HubSession> {
 public:
  HubSession(Service& svc, boost::beast::tcp_stream stream, SessionLimits limits, std::string name);
  ~HubSession() override = default;

  // Answers the upgrade with 101 (`accept` is its Sec-WebSocket-Accept) and runs the read
  // loop until the connection ends.
  void start(std::string accept);

  void send(std::string record) override;
  void close(bool say_goodbye) override;
  std::uint64_t serial() const override { return serial_; }

 protected:
  virtual void on_handshake() = 0;
  virtual void on_invocation(const std::string& target, const ojson& arguments) = 0;
  virtual void on_closed() = 0;
  // Invocations with an invocationId get a completion; unknown targets an error.
  virtual bool knows_target(const std::string& target) const = 0;
  // Texts from the plug-in may hold invalid UTF-8 (it copies CAD bytes as they are); a
  // conforming WebSocket reader would drop the whole connection, so such texts are repaired
  // before parsing instead.
  virtual bool repairs_utf8() const { return false; }
  std::chrono::milliseconds silence_timeout() const;

  // Queues a record behind everything this session already answered (same strand).
  void reply(std::string record) { enqueue(std::move(record)); }

  Service& svc_;
  std::string name_;

 private:
  boost::asio::awaitable<void> run(std::string accept);
  boost::asio::awaitable<void> read_frames(boost::system::error_code& ec);
  boost::asio::awaitable<bool> read_exact(std::string& out, std::size_t n, boost::system::error_code& ec);
  void enqueue_frame(std::string frame);
  void handle_message(const std::string& message);
  void handle_record(std::string_view record);
  void enqueue(std::string record);
  void write_next();
  enum class Drained { all, blocked, failed };
  Drained write_now();
  void watch_silence();
  void begin_close();
  void hard_close();

  boost::beast::tcp_stream stream_;
  SessionLimits limits_;
  std::uint64_t serial_;
  boost::asio::steady_timer handshake_timer_;
  // One timer for the silence limit, moved on only when it fires: arming a deadline around
  // every read and write would queue a cancelled wait per frame.
  boost::asio::steady_timer silence_timer_;
  std::chrono::steady_clock::time_point last_heard_;
  std::chrono::steady_clock::time_point write_started_;
  bool silenced_ = false;
  std::deque<std::string> queue_;  // whole frames
  std::string raw_in_;             // bytes read ahead
  bool writing_ = false;
  bool closing_ = false;
  bool closed_ = false;
  bool handshake_done_ = false;
};

}  // namespace plot::hub
