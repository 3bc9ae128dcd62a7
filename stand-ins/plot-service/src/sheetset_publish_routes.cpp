// The sheet-set publish run and its cancellation.
#include "logging.h"
#include "sheetset_routes.h"
#include "sheetsets/history.h"
#include "sheetsets/publish_request.h"
#include "sheetsets/publish_run.h"
#include "sheetsets/virtual_sets.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <filesystem>

// GCC 12 reports a mismatched new/delete for the frames of some coroutines here; the frames
// are Asio's own, allocated and freed by the same class.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace plot {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace sheetsets;
using namespace asio::experimental::awaitable_operators;
using Awaitable = asio::awaitable<http::Reply>;
using http::text_reply;

// Below one of the service's own scratch folders, whose contents it deletes.
bool inside_scratch(const Service& svc, const std::string& root) {
  // The comparison works on path text alone, so the output folder need not exist yet. Normalizing
  // first folds "." and ".." away, so "staging/../tmp/x" is compared as "tmp/x".
  const auto target = fs::path(root).lexically_normal();
  for (const char* scratch : {"staging", "tmp"}) {
    const auto base = (svc.config().data_dir / scratch).lexically_normal();
    // Compares whole path components, not characters: for base "/d/tmp", the target "/d/tmp/x"
    // uses up the base and matches, as does "/d/tmp" itself, while "/d/tmpfoo" differs in its last
    // component and does not.
    auto mismatch = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
    if (mismatch.first == base.end()) return true;
  }
  return false;
}

// A publish POST whose connection drops is a cancellation; the run itself goes on to its end.
asio::awaitable<void> cancel_on_drop(std::function<asio::awaitable<void>()> gone, ActiveRun& run) {
  if (gone) {
    co_await gone();
    // The wait can also end because the run finished first and the `||` in publish cancelled this
    // branch; only an end without cancellation means that the caller left.
    if ((co_await asio::this_coro::cancellation_state).cancelled() == asio::cancellation_type::none) {
      log_info("publish " + run.progress_token + ": the caller went away; cancelling");
      run.cancel_requested = true;
    }
  }
  // Returning here would win the `||` and cancel the run, so this branch waits on a timer that
  // does not expire. When the run finishes, the timer wait is cancelled, and redirect_error takes
  // that as a code instead of an exception.
  asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  boost::system::error_code ec;
  co_await never.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// Ends the run on every way out of publish, including an exception or the destruction of an
// unfinished coroutine.
struct RunEnd {
  PublishRuns& runs;
  ActiveRun& run;
  ~RunEnd() { runs.end(run); }
};

Awaitable publish(RequestContext& c) {
  const std::string client_id = c.params[0];
  auto body = parse_json(c.req.body());
  if (!body) co_return text_reply(400, "The request body must be a JSON object");
  auto read = read_publish_request(*body);
  if (!read) co_return text_reply(400, read.error());
  RunInputs inputs{std::move(read.value()), client_id, {}};
  // Refers into inputs, so it must not be read once inputs has been moved into run_publish.
  const auto& req = inputs.request;
  if (inside_scratch(c.svc, req.output.root_path)) {
    co_return text_reply(400, "The output folder cannot lie inside the Plot service's scratch folders: " +
                                  req.output.root_path);
  }
  bool connected = false;
  for (const auto& cl : c.svc.registry().cad_clients()) connected = connected || cl.client_id == client_id;
  if (!connected) co_return text_reply(404, "CAD client not found: " + client_id);
  for (std::size_t i = 0; i < req.sources.size(); ++i) {
    const auto& s = req.sources[i];
    if (s.kind != SourceRequest::virtual_dwg) continue;
    auto row = co_await c.svc.on_workers([&] { return load_virtual(c.svc.db(), path_key(s.dwg_path)); });
    if (!row) co_return text_reply(404, "No virtual sheet set for " + s.dwg_path);
    if (row->document_id != s.document_id || row->revision != s.expected_revision) {
      co_return text_reply(409, "revision_conflict: the virtual sheet set changed (stored revision " +
                                    std::to_string(row->revision) + ")");
    }
    // Stored under the source's own index: if only the second source is virtual, only index 1 is
    // written. The run works from this checked copy, so a later save does not change it.
    inputs.virtual_documents[i] = row->document;
  }
  // Begun after the other refusals, so none of them leaves a registered run behind.
  auto begun = c.svc.runs().begin(req.progress_token, client_id);
  if (!begun) co_return text_reply(409, begun.error());
  ActiveRun& run = *begun.value();
  RunEnd ending{c.svc.runs(), run};
  auto raced = co_await (run_publish(c.svc, std::move(inputs), run) || cancel_on_drop(c.client_gone, run));
  // Index 0 is run_publish's result, the only branch that returns normally first.
  co_return http::json_reply(200, std::get<0>(raced));
}

Awaitable publish_cancel(RequestContext& c) {
  ojson out;
  // The path gives the client first and the run's token second; cancel takes them the other way
  // round.
  out["accepted"] = c.svc.runs().cancel(c.params[1], c.params[0]);
  if (out["accepted"] == true) log_info("publish " + c.params[1] + ": cancellation accepted");
  co_return http::json_reply(200, out);
}

}  // namespace

void add_sheetset_publish_routes(http::Router<RouteHandler>& r) {
  r.add("POST", "/api/sheetsets/{}/publish", publish);
  r.add("POST", "/api/sheetsets/{}/publish/{}/cancel", publish_cancel);
}

}  // namespace plot
