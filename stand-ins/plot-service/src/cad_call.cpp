#include "cad_call.h"

#include "logging.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace plot {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {
asio::awaitable<void> forever() {
  asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  boost::system::error_code ec;
  co_await never.async_wait(asio::redirect_error(asio::use_awaitable, ec));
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
  asio::steady_timer timer(ex, std::chrono::milliseconds(out.timeout_ms));
  asio::awaitable<void> gone = forever();
  if (caller_gone) gone = caller_gone();
  auto raced = co_await (pending->channel.async_receive(asio::as_tuple(asio::use_awaitable)) ||
                         timer.async_wait(asio::as_tuple(asio::use_awaitable)) || std::move(gone));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                        pending->started)
                      .count();
  std::string outcome;
  if (raced.index() == 1) {
    svc.registry().forget(pending->request_id);
    out.kind = CadCallResult::timed_out;
    outcome = "timed out";
  } else if (raced.index() == 2) {
    svc.registry().forget(pending->request_id);
    out.kind = CadCallResult::caller_gone;
    outcome = "abandoned: the HTTP client went away";
  } else {
    auto [ec, result] = std::get<0>(std::move(raced));
    if (ec) {
      out.kind = CadCallResult::disconnected;
      outcome = "failed: " + ec.message();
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
  }
  log_info("CAD call " + pending->request_id + " " + action + " to " + client_id + ": " + outcome + " in " +
           std::to_string(ms) + " ms");
  co_return out;
}

}  // namespace plot
