#include "http/idle_connections.h"

#include <boost/asio/post.hpp>

namespace plot::http {

IdleConnections::Waiting IdleConnections::wait(boost::beast::tcp_stream& stream) {
  auto slot = std::make_shared<Slot>(Slot{&stream, stream.get_executor(), {}, true});
  std::lock_guard lock(mu_);
  slot->position = waiting_.insert(waiting_.end(), slot);
  return Waiting(*this, std::move(slot));
}

IdleConnections::Waiting::~Waiting() {
  {
    std::lock_guard lock(owner_.mu_);
    if (slot_->listed) owner_.waiting_.erase(slot_->position);
    slot_->listed = false;
  }
  slot_->stream = nullptr;
}

bool IdleConnections::close_oldest() {
  std::shared_ptr<Slot> oldest;
  {
    std::lock_guard lock(mu_);
    if (waiting_.empty()) return false;
    oldest = waiting_.front();
    waiting_.pop_front();
    oldest->listed = false;
  }
  // The stream belongs to its session's strand: the close runs there, and only while the
  // session still waits (it may have begun reading a request meanwhile).
  boost::asio::post(oldest->executor, [oldest] {
    if (oldest->stream != nullptr) oldest->stream->close();
  });
  return true;
}

}  // namespace plot::http
