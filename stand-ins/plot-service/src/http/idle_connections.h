// HTTP connections waiting for their next request, oldest first, so that a connection past the
// cap can make room by closing the one that has waited longest.
#pragma once

#include <boost/beast/core/tcp_stream.hpp>

#include <list>
#include <memory>
#include <mutex>

namespace plot::http {

class IdleConnections {
  struct Slot {
    boost::beast::tcp_stream* stream;  // null once the session stopped waiting
    boost::beast::tcp_stream::executor_type executor;
    std::list<std::shared_ptr<Slot>>::iterator position;
    bool listed = true;
  };

 public:
  // Lists the session's connection as waiting until the guard ends. The guard ends, and the
  // closing happens, on the connection's own strand.
  class Waiting {
   public:
    Waiting(IdleConnections& owner, std::shared_ptr<Slot> slot) : owner_(owner), slot_(std::move(slot)) {}
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

   private:
    IdleConnections& owner_;
    std::shared_ptr<Slot> slot_;
  };

  Waiting wait(boost::beast::tcp_stream& stream);

  // Closes the connection that has waited longest; false when none is waiting.
  bool close_oldest();

 private:
  std::mutex mu_;
  std::list<std::shared_ptr<Slot>> waiting_;
};

}  // namespace plot::http
