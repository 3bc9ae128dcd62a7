// Handing work to another strand from inside a network thread.
#pragma once

#include <boost/asio/execution/blocking.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/require.hpp>

#include <utility>

namespace plot {

// The executor `ex` marked so that work given to it from a network thread runs on that same
// thread once its current handler returns, rather than waking an idle thread for it. A CAD
// call crosses from the HTTP connection to the hub connection and back; waking another thread
// at each crossing costs more than the little work handed over. From any other thread it is
// an ordinary post.
template <typename Executor>
auto after_this_handler(const Executor& ex) {
  return boost::asio::prefer(ex, boost::asio::execution::relationship.continuation);
}

// Runs `f` on `ex` after the current handler, never inside this call.
template <typename Executor, typename F>
void hand_over(const Executor& ex, F&& f) {
  boost::asio::require(after_this_handler(ex), boost::asio::execution::blocking.never).execute(std::forward<F>(f));
}

}  // namespace plot
