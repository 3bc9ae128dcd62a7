/*
 * Runs one WebSocket hub connection over a plain TCP stream and does the framing itself. start
 * spawns run, which sends the upgrade reply, arms the timers and stays in read_frames until the
 * peer closes, a message is too large or a read fails. Messages are split into records; the first
 * must be an accepted handshake before invocations reach the derived class. Outgoing frames wait
 * in queue_ and leave from its front. closing_ refuses new records while the queue drains, and
 * closed_ marks that run is finished with the connection.
 */
#include "hub/session.h"

#include "hand_over.h"
#include "hub/framing.h"
#include "hub/upgrade.h"
#include "logging.h"
#include "service.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/error.hpp>

namespace plot::hub {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {
constexpr auto kHandshakeTimeout = std::chrono::milliseconds(15000);
constexpr auto kSilenceTimeout = std::chrono::milliseconds(30000);

// One unmasked server frame with FIN set (RFC 6455 section 5.2).
std::string server_frame(int opcode, std::string_view payload) {
  std::string f;
  f.push_back(static_cast<char>(0x80 | opcode));
  const auto n = payload.size();
  // The length takes the shortest form: 125 fits the second byte, 300 becomes 126 followed by 0x01
  // 0x2C, and 65536 becomes 127 followed by eight bytes, highest first.
  if (n < 126) {
    f.push_back(static_cast<char>(n));
  } else if (n < 65536) {
    f.push_back(static_cast<char>(126));
    f.push_back(static_cast<char>((n >> 8) & 0xFF));
    f.push_back(static_cast<char>(n & 0xFF));
  } else {
    f.push_back(static_cast<char>(127));
    for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xFF));
  }
  f.append(payload);
  return f;
}

const std::string kCloseFrame = server_frame(8, std::string("\x03\xE8", 2));  // 1000, normal
}  // namespace

HubSession::HubSession(Service& svc, beast::tcp_stream stream, SessionLimits limits, std::string name)
    : svc_(svc),
      name_(std::move(name)),
      stream_(std::move(stream)),
      limits_(limits),
      serial_(svc.next_serial()),
      handshake_timer_(stream_.get_executor()),
      silence_timer_(stream_.get_executor()) {}

void HubSession::start(std::string accept) {
  asio::co_spawn(stream_.get_executor(), [self = shared_from_this(), a = std::move(accept)]() mutable {
    return self->run(std::move(a));
  }, asio::detached);
}

std::chrono::milliseconds HubSession::silence_timeout() const {
  return std::chrono::milliseconds(svc_.config().hub_silence_ms.value_or(static_cast<int>(kSilenceTimeout.count())));
}

asio::awaitable<void> HubSession::run(std::string accept) {
  // Keeps the session alive for as long as this coroutine runs, whoever else lets go of it.
  auto self = shared_from_this();
  boost::system::error_code ec;
  const std::string opening = switching_protocols_reply(accept);
  // This limit covers only the upgrade reply. It is lifted below, where the silence timer takes
  // over.
  stream_.expires_after(std::chrono::seconds(5));
  co_await asio::async_write(stream_, asio::buffer(opening), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    closed_ = true;
    co_return;
  }
  stream_.expires_never();
  // Frames are written at once when the socket takes them (see write_now).
  stream_.socket().non_blocking(true, ec);
  if (ec) {
    closed_ = true;
    co_return;
  }
  // Must be set before watch_silence, which computes its first deadline from it.
  last_heard_ = std::chrono::steady_clock::now();
  watch_silence();
  log_info(name_ + " connection " + std::to_string(serial_) + " opened");
  handshake_timer_.expires_after(
      std::chrono::milliseconds(svc_.config().hub_handshake_ms.value_or(static_cast<int>(kHandshakeTimeout.count()))));
  handshake_timer_.async_wait([self](const boost::system::error_code& tec) {
    // Cancelling sets tec, but a timer that has already expired can still call this without an
    // error, so the flag is checked as well.
    if (!tec && !self->handshake_done_) {
      log_info(self->name_ + " connection " + std::to_string(self->serial_) + ": no handshake in time");
      self->hard_close();
    }
  });
  co_await read_frames(ec);
  // Set before the timers are cancelled and on_closed runs, so anything still trying to queue a
  // frame is turned away.
  closed_ = true;
  handshake_timer_.cancel();
  silence_timer_.cancel();
  log_info(name_ + " connection " + std::to_string(serial_) + " closed (" + ec.message() + ")");
  // Pairs with on_handshake: a peer that never completed the handshake was not registered and
  // needs no removal.
  if (handshake_done_) on_closed();
}

// The peer must be heard from within the silence limit, and a frame it is sent must leave
// within it too; the timer wakes at the earliest moment either can be over.
void HubSession::watch_silence() {
  const auto limit = silence_timeout();
  auto deadline = last_heard_ + limit;
  // With a 30 s limit, a peer last heard at 20 s and a write begun at 10 s, the timer wakes at 40
  // s, not 50 s.
  if (writing_) deadline = std::min(deadline, write_started_ + limit);
  silence_timer_.expires_at(deadline);
  silence_timer_.async_wait([self = shared_from_this(), limit](const boost::system::error_code& ec) {
    if (ec || self->closed_) return;
    const auto now = std::chrono::steady_clock::now();
    // Arriving data does not move the timer, so the times are checked afresh on waking; if neither
    // limit has passed, it is armed again for the new deadline.
    if (now >= self->last_heard_ + limit || (self->writing_ && now >= self->write_started_ + limit)) {
      // Set before the socket is closed, so that read_exact reports a timeout instead of the error
      // the closing causes.
      self->silenced_ = true;
      self->hard_close();
      return;
    }
    self->watch_silence();
  });
}

asio::awaitable<bool> HubSession::read_exact(std::string& out, std::size_t n, boost::system::error_code& ec) {
  auto& stream = stream_;
  char chunk[16 * 1024];
  // A read may bring more than was asked for. The surplus stays in raw_in_ for the next call,
  // which may then need no read; n of 0 succeeds at once.
  while (raw_in_.size() < n) {
    const auto got = co_await stream.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (silenced_) ec = beast::error::timeout;
      co_return false;
    }
    // Any bytes count as a sign of life, even part of a frame, so a large message arriving slowly
    // does not trip the silence limit.
    last_heard_ = std::chrono::steady_clock::now();
    raw_in_.append(chunk, got);
  }
  out.assign(raw_in_, 0, n);
  raw_in_.erase(0, n);
  co_return true;
}

asio::awaitable<void> HubSession::read_frames(boost::system::error_code& ec) {
  std::string message;
  std::string head, ext, mask, payload;
  for (;;) {
    if (!co_await read_exact(head, 2, ec)) co_return;
    const int opcode = head[0] & 0x0F;
    const bool fin = (head[0] & 0x80) != 0;
    const bool masked = (head[1] & 0x80) != 0;
    // Values up to 125 are the length itself; 126 means two more bytes and 127 eight, highest
    // first. The bytes 0x01 0x2C give 300.
    std::uint64_t len = head[1] & 0x7F;
    if (len >= 126) {
      const std::size_t k = len == 126 ? 2 : 8;
      if (!co_await read_exact(ext, k, ec)) co_return;
      len = 0;
      for (unsigned char c : ext) len = (len << 8) | c;
    }
    // Checked before the payload is read. The first test keeps a huge 64-bit length from wrapping
    // the sum in the second, which limits the fragments of a message taken together.
    if (len > limits_.max_message || message.size() + len > limits_.max_message) {
      ec = boost::beast::websocket::error::message_too_big;
      co_return;
    }
    if (masked && !co_await read_exact(mask, 4, ec)) co_return;
    if (!co_await read_exact(payload, static_cast<std::size_t>(len), ec)) co_return;
    if (masked) {
      for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    }
    if (opcode == 8) {  // close: answer it and end
      // Queued directly, because enqueue would wrap it in a text frame and drops everything once
      // closing_ is set.
      enqueue_frame(kCloseFrame);
      ec = boost::beast::websocket::error::closed;
      co_return;
    }
    if (opcode == 9) {
      // A pong returns the ping's payload. Control frames leave message untouched, so they may
      // arrive between the fragments of a message.
      enqueue_frame(server_frame(10, payload));
      continue;
    }
    if (opcode == 10) continue;
    message += payload;
    if (!fin) continue;
    // The opcode is that of the last frame: 1 for text sent whole, 0 for the end of a fragmented
    // message. A binary message sent whole is discarded.
    if (opcode == 1 || opcode == 0) handle_message(message);
    message.clear();
  }
}

void HubSession::handle_message(const std::string& message) {
  // The records are views into text, so it has to live until the loop ends.
  const std::string text = repairs_utf8() ? sanitize_utf8(message) : message;
  for (auto record : split_records(text)) {
    // A record can itself end the session, as a refused handshake or a close message does; the
    // records after it are then dropped.
    if (closing_ || closed_) return;
    handle_record(record);
  }
}

void HubSession::handle_record(std::string_view record) {
  if (!handshake_done_) {
    auto answer = answer_handshake(record);
    if (!answer.ok) {
      // The refusal must be queued before begin_close, after which enqueue accepts nothing.
      enqueue(answer.reply);
      log_info(name_ + " connection " + std::to_string(serial_) + ": handshake refused");
      begin_close();
      return;
    }
    handshake_done_ = true;
    handshake_timer_.cancel();
    // Register before answering: a peer that has read "{}" may use the registration at once.
    on_handshake();
    enqueue(answer.reply);
    return;
  }
  auto j = parse_json(record);
  if (!j || !j->is_object()) return;
  auto type = j->find("type");
  if (type == j->end() || !type->is_number_integer()) return;
  const auto t = type->get<int>();
  if (t == 7) {
    begin_close();
    return;
  }
  if (t != 1) return;  // pings (6) and anything else need no answer
  auto target = j->find("target");
  if (target == j->end() || !target->is_string()) return;
  const auto name = target->get<std::string>();
  auto args = j->find("arguments");
  const ojson arguments = (args != j->end() && args->is_array()) ? *args : ojson::array();
  const bool known = knows_target(name);
  if (known) on_invocation(name, arguments);
  // Without a string invocationId the caller gets no completion. One is sent even if the handler
  // ignored its arguments, and it follows whatever the handler queued directly.
  if (auto id = j->find("invocationId"); id != j->end() && id->is_string()) {
    ojson done;
    done["type"] = 3;
    done["invocationId"] = *id;
    if (!known) done["error"] = "Unknown hub method '" + name + "'";
    enqueue(make_record(done));
  }
}

void HubSession::send(std::string record) {
  hand_over(stream_.get_executor(), [self = shared_from_this(), r = std::move(record)]() mutable {
    self->enqueue(std::move(r));
  });
}

void HubSession::close(bool say_goodbye) {
  // Posted, so the closing runs on the stream's executor and never inside the caller. The goodbye
  // goes first because begin_close shuts the queue to records.
  asio::post(stream_.get_executor(), [self = shared_from_this(), say_goodbye] {
    if (say_goodbye && !self->closing_ && !self->closed_) self->enqueue(std::string(kCloseRecord));
    self->begin_close();
  });
}

void HubSession::enqueue(std::string record) {
  if (closing_ || closed_) return;
  enqueue_frame(server_frame(1, record));
}

void HubSession::enqueue_frame(std::string record) {
  if (closed_) return;
  // The limit counts frames, not bytes. A peer that falls this far behind loses the connection
  // rather than single frames.
  if (queue_.size() >= limits_.max_queue) {
    log_warn(name_ + " connection " + std::to_string(serial_) + ": outgoing queue full, closing");
    hard_close();
    return;
  }
  queue_.push_back(std::move(record));
  // One write runs at a time; while one is pending, its completion picks up the new frame.
  if (!writing_) write_next();
}

// Writes queued frames for as long as the socket takes them without waiting; what it took
// of a frame it could not take whole is removed from that frame.
HubSession::Drained HubSession::write_now() {
  while (!queue_.empty()) {
    auto& frame = queue_.front();
    boost::system::error_code ec;
    const auto n = stream_.socket().write_some(asio::buffer(frame), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return Drained::blocked;
    if (ec) return Drained::failed;
    // If the socket takes 400 of 1000 bytes, the other 600 stay at the front, and write_next sends
    // them before any later frame.
    if (n < frame.size()) {
      frame.erase(0, n);
      return Drained::blocked;
    }
    queue_.pop_front();
  }
  return Drained::all;
}

void HubSession::write_next() {
  // The socket usually takes a frame at once: written here, it costs no completion to queue.
  switch (write_now()) {
    case Drained::failed:
      queue_.clear();
      hard_close();
      return;
    case Drained::all:
      // The queue is empty and the session is closing, so the close frame goes out and the socket
      // is closed after it. writing_ keeps another write from starting in between.
      if (closing_ && !closed_) {
        writing_ = true;
        asio::async_write(stream_.socket(), asio::buffer(kCloseFrame),
                          [self = shared_from_this()](const boost::system::error_code&, std::size_t) {
                            self->writing_ = false;
                            self->hard_close();
                          });
      }
      return;
    case Drained::blocked: break;
  }
  writing_ = true;
  write_started_ = std::chrono::steady_clock::now();
  auto done = [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) {
    self->writing_ = false;
    if (ec) {
      self->queue_.clear();
      self->hard_close();
      return;
    }
    // Popped only now, because the pending write reads from the front frame's memory until it
    // completes.
    self->queue_.pop_front();
    self->write_next();
  };
  asio::async_write(stream_.socket(), asio::buffer(queue_.front()), std::move(done));
}

void HubSession::begin_close() {
  if (closing_ || closed_) return;
  closing_ = true;
  // With a write pending, its completion calls write_next, which sends the close frame once the
  // queue is empty.
  if (!writing_) write_next();
}

void HubSession::hard_close() {
  // Errors are ignored, so a second call does no harm. Closing the socket makes a pending read
  // fail, and that brings run to its cleanup.
  boost::system::error_code ignored;
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  stream_.socket().close(ignored);
}

}  // namespace plot::hub
