#include "hub/session.h"

#include "hub/framing.h"
#include "logging.h"
#include "service.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace plot::hub {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {
constexpr auto kHandshakeTimeout = std::chrono::seconds(15);
constexpr auto kSilenceTimeout = std::chrono::seconds(30);
}  // namespace

HubSession::HubSession(Service& svc, beast::tcp_stream stream, SessionLimits limits, std::string name)
    : svc_(svc),
      name_(std::move(name)),
      ws_(std::move(stream)),
      limits_(limits),
      serial_(svc.next_serial()),
      handshake_timer_(ws_.get_executor()) {}

void HubSession::start(HttpRequest req) {
  asio::co_spawn(ws_.get_executor(), [self = shared_from_this(), r = std::move(req)]() mutable {
    return self->run(std::move(r));
  }, asio::detached);
}

asio::awaitable<void> HubSession::run(HttpRequest req) {
  auto self = shared_from_this();
  beast::get_lowest_layer(ws_).expires_never();
  websocket::stream_base::timeout opt{};
  opt.handshake_timeout = std::chrono::seconds(5);
  opt.idle_timeout = kSilenceTimeout;
  opt.keep_alive_pings = false;
  ws_.set_option(opt);
  ws_.auto_fragment(false);
  ws_.read_message_max(limits_.max_message);
  ws_.text(true);
  boost::system::error_code ec;
  co_await ws_.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    closed_ = true;
    co_return;
  }
  log_info(name_ + " connection " + std::to_string(serial_) + " opened");
  handshake_timer_.expires_after(kHandshakeTimeout);
  handshake_timer_.async_wait([self](const boost::system::error_code& tec) {
    if (!tec && !self->handshake_done_) {
      log_info(self->name_ + " connection " + std::to_string(self->serial_) + ": no handshake in time");
      self->hard_close();
    }
  });
  beast::flat_buffer buffer;
  for (;;) {
    co_await ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    std::string message = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    handle_message(message);
  }
  closed_ = true;
  handshake_timer_.cancel();
  log_info(name_ + " connection " + std::to_string(serial_) + " closed (" + ec.message() + ")");
  if (handshake_done_) on_closed();
}

void HubSession::handle_message(const std::string& message) {
  const std::string text = repairs_utf8() ? sanitize_utf8(message) : message;
  for (auto record : split_records(text)) {
    if (closing_ || closed_) return;
    handle_record(record);
  }
}

void HubSession::handle_record(std::string_view record) {
  if (!handshake_done_) {
    auto answer = answer_handshake(record);
    if (!answer.ok) {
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
  if (auto id = j->find("invocationId"); id != j->end() && id->is_string()) {
    ojson done;
    done["type"] = 3;
    done["invocationId"] = *id;
    if (!known) done["error"] = "Unknown hub method '" + name + "'";
    enqueue(make_record(done));
  }
}

void HubSession::send(std::string record) {
  asio::post(ws_.get_executor(), [self = shared_from_this(), r = std::move(record)]() mutable {
    self->enqueue(std::move(r));
  });
}

void HubSession::close(bool say_goodbye) {
  asio::post(ws_.get_executor(), [self = shared_from_this(), say_goodbye] {
    if (say_goodbye && !self->closing_ && !self->closed_) self->enqueue(std::string(kCloseRecord));
    self->begin_close();
  });
}

void HubSession::enqueue(std::string record) {
  if (closing_ || closed_) return;
  if (queue_.size() >= limits_.max_queue) {
    log_warn(name_ + " connection " + std::to_string(serial_) + ": outgoing queue full, closing");
    hard_close();
    return;
  }
  queue_.push_back(std::move(record));
  if (!writing_) write_next();
}

void HubSession::write_next() {
  if (queue_.empty()) {
    writing_ = false;
    if (closing_ && !closed_) {
      ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](const boost::system::error_code&) {
        self->hard_close();
      });
    }
    return;
  }
  writing_ = true;
  ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](const boost::system::error_code& ec,
                                                                              std::size_t) {
    if (ec) {
      self->writing_ = false;
      self->queue_.clear();
      self->hard_close();
      return;
    }
    self->queue_.pop_front();
    self->write_next();
  });
}

void HubSession::begin_close() {
  if (closing_ || closed_) return;
  closing_ = true;
  if (!writing_) write_next();
}

void HubSession::hard_close() {
  boost::system::error_code ignored;
  beast::get_lowest_layer(ws_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(ws_).socket().close(ignored);
}

}  // namespace plot::hub
