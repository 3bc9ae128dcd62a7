#include "cad_call.h"

#include "hand_over.h"
#include "logging.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace plot {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {
// What ends the wait besides the registry's outcomes. The first of all of them wins: a later
// one finds the waiter gone and is dropped with the request.
CadOutcome ended_by(CadOutcome::Kind kind) { return CadOutcome{kind, false, {}}; }

// The next outcome of the call. Only a caller that watches its connection races the two; the
// others wait on the channel alone.
asio::awaitable<std::tuple<boost::system::error_code, CadOutcome>> next_outcome(
    PendingRequest& pending, const std::function<asio::awaitable<void>()>& caller_gone) {
  // The CadResult is read on the hub connection's thread; the call resumes there too.
  const auto resume = after_this_handler(co_await asio::this_coro::executor);
  if (!caller_gone) {
    co_return co_await pending.channel.async_receive(asio::as_tuple(asio::bind_executor(resume, asio::use_awaitable)));
  }
  auto raced = co_await (pending.channel.async_receive(asio::as_tuple(asio::bind_executor(resume, asio::use_awaitable))) ||
                         caller_gone());
  if (raced.index() == 1) co_return std::tuple{boost::system::error_code{}, ended_by(CadOutcome::caller_gone)};
  co_return std::get<0>(std::move(raced));
}
}  // namespace

asio::awaitable<CadCallResult> call_cad(Service& svc, const std::string& client_id, const std::string& action,
                                        const std::string& params,
                                        std::function<asio::awaitable<void>()> caller_gone) {
  CadCallResult out;
  auto ex = co_await asio::this_coro::executor;
  auto pending = svc.registry().start_request(ex, client_id, action, params);
  if (!pending) {
    out.kind = svc.stopping() ? CadCallResult::shutting_down : CadCallResult::not_found;
    co_return out;
  }
  out.timeout_ms = svc.cad_timeout_ms(action);
  out.request_id = pending->request_id;
  // The time-out answers through the request's own channel, so that a CadResult resumes this
  // call straight from the hub connection, with no group of racing operations to start,
  // cancel and wait for on every call.
  asio::steady_timer timer(ex, std::chrono::milliseconds(out.timeout_ms));
  timer.async_wait([pending](const boost::system::error_code& ec) {
    if (!ec) pending->channel.try_send(boost::system::error_code{}, ended_by(CadOutcome::timed_out));
  });
  auto [ec, result] = co_await next_outcome(*pending, caller_gone);
  timer.cancel();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                        pending->started)
                      .count();
  std::string outcome;
  if (ec) {
    out.kind = CadCallResult::disconnected;
    outcome = "failed: " + ec.message();
  } else if (result.kind == CadOutcome::timed_out) {
    svc.registry().forget(pending->request_id);
    out.kind = CadCallResult::timed_out;
    outcome = "timed out";
  } else if (result.kind == CadOutcome::caller_gone) {
    svc.registry().forget(pending->request_id);
    out.kind = CadCallResult::caller_gone;
    outcome = "abandoned: the HTTP client went away";
  } else if (result.kind == CadOutcome::shutting_down) {
    out.kind = CadCallResult::shutting_down;
    outcome = "cancelled by the stop";
  } else if (result.kind == CadOutcome::disconnected) {
    out.kind = CadCallResult::disconnected;
    outcome = "client disconnected";
  } else {
    out.ok = result.ok;
    out.text = std::move(result.text);
    outcome = out.ok ? "ok" : "failed";
  }
  log_info("CAD call " + pending->request_id + " " + action + " to " + client_id + ": " + outcome + " in " +
           std::to_string(ms) + " ms");
  co_return out;
}

}  // namespace plot
