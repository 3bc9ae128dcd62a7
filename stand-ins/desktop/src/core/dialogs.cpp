// Native dialogs: asynchronous forms on the main thread, blocking forms for workers.
#include <future>

#include "core/app_core.h"

namespace desktop {

namespace {

// Offers native file and message dialogs in two forms over the same AppCore::dialog call. The
// public methods fill a DialogRequest, and a converter turns the DialogAnswer into the typed
// result. run_async calls the core directly and hands the result to a callback, while run_blocking
// posts the request to the core and waits on a future, so it needs a thread other than the main
// one. An error in the answer becomes a failure; a cancelled file dialog is a success without a
// value.
OpenResult to_open(const DialogAnswer& a) {
  if (a.error) return fail(*a.error);
  if (a.cancelled || a.items.empty()) return std::optional<std::vector<DialogPath>>{};
  return std::optional<std::vector<DialogPath>>(a.items);
}

SaveResult to_save(const DialogAnswer& a) {
  if (a.error) return fail(*a.error);
  if (a.cancelled || a.items.empty()) return std::optional<DialogPath>{};
  // A save has one target, so items after the first are ignored.
  return std::optional<DialogPath>(a.items.front());
}

// A cancelled message is not set apart from a refused one: the caller gets whatever accepted
// holds.
Result<bool> to_message(const DialogAnswer& a) {
  if (a.error) return fail(*a.error);
  return a.accepted;
}

template <class R, class Convert>
void run_async(detail::AppCore* core, DialogRequest request, std::function<void(R)> done, Convert convert) {
  // Without the plugin, done runs before this function returns, so callers must be ready for a
  // callback inside their own call.
  if (!core->builder().dialog) {
    done(fail(core->plugin_missing("dialog")));
    return;
  }
  core->dialog(std::move(request), [done = std::move(done), convert](DialogAnswer a) { done(convert(a)); });
}

template <class R, class Convert>
R run_blocking(detail::AppCore* core, DialogRequest request, Convert convert) {
  // The dialog itself runs in a task posted to the main thread, so waiting there would block the
  // very work being waited for.
  if (core->is_main_thread()) return fail("blocking dialogs cannot run on the main thread");
  if (!core->builder().dialog) return fail(core->plugin_missing("dialog"));
  // Shared, because this function can give up while the dialog is still open. A late answer then
  // still finds a live promise to set.
  auto promise = std::make_shared<std::promise<DialogAnswer>>();
  auto future = promise->get_future();
  Status posted = core->post([core, request = std::move(request), promise]() mutable {
    core->dialog(std::move(request), [promise](DialogAnswer a) { promise->set_value(std::move(a)); });
  });
  if (!posted.ok()) return fail(posted.error());
  // Waits in steps of 20 ms, because a posted task may never run once the app is ending and an
  // open wait would then hang the worker.
  while (future.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (core->ending()) return fail("the event loop has stopped");
  }
  return convert(future.get());
}

}  // namespace

void Dialogs::open(OpenOptions options, std::function<void(OpenResult)> done) {
  DialogRequest r;
  r.kind = DialogKind::Open;
  r.open = std::move(options);
  run_async<OpenResult>(core_, std::move(r), std::move(done), to_open);
}

void Dialogs::save(SaveOptions options, std::function<void(SaveResult)> done) {
  DialogRequest r;
  r.kind = DialogKind::Save;
  r.save = std::move(options);
  run_async<SaveResult>(core_, std::move(r), std::move(done), to_save);
}

void Dialogs::message(MessageOptions options, std::function<void(Result<bool>)> done) {
  DialogRequest r;
  r.kind = DialogKind::Message;
  r.message = std::move(options);
  run_async<Result<bool>>(core_, std::move(r), std::move(done), to_message);
}

OpenResult Dialogs::blocking_open(OpenOptions options) {
  DialogRequest r;
  r.kind = DialogKind::Open;
  r.open = std::move(options);
  // The result type cannot be deduced from the arguments, so it is named here.
  return run_blocking<OpenResult>(core_, std::move(r), to_open);
}

SaveResult Dialogs::blocking_save(SaveOptions options) {
  DialogRequest r;
  r.kind = DialogKind::Save;
  r.save = std::move(options);
  return run_blocking<SaveResult>(core_, std::move(r), to_save);
}

Result<bool> Dialogs::blocking_message(MessageOptions options) {
  DialogRequest r;
  r.kind = DialogKind::Message;
  r.message = std::move(options);
  return run_blocking<Result<bool>>(core_, std::move(r), to_message);
}

}  // namespace desktop
