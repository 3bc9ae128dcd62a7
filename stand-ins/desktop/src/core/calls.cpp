// Replies, channels and invocations: everything a call carries back to its page.
#include <iostream>

#include "core/app_core.h"
#include "core/text.h"

namespace desktop::detail {

// Turns the outcome of a page's call into Delivery values and hands them to the AppCore, tagged
// with the page and the generation the call came from. Responder forwards to CallState::reply,
// where an atomic flag lets the first answer through, and the CallState destructor answers for a
// call that was let go without a reply. Channel sends messages outside that reply path. The core
// is reached through a weak pointer on the page, so a call that outlives the app delivers nothing.
void diagnostic(std::string_view text) {
  std::string line(kDiagnosticPrefix);
  line += text;
  line += '\n';
  std::cerr << line << std::flush;
}

// The replace handler swaps invalid UTF-8 for U+FFFD. The strict default would throw, and this
// also runs inside the CallState destructor.
std::string to_json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

CallState::~CallState() {
  if (replied.load()) return;
  auto core = page ? page->core.lock() : nullptr;
  if (!core || core->ending()) return;  // ending or restarting: unreplied calls are dropped
  diagnostic("command " + command + " ended without a reply");
  const std::string error = "command " + command + " ended without a reply";
  Json reply = {{"id", id}, {"ok", false}, {"error", error}};
  Delivery d;
  d.kind = Delivery::Kind::Reply;
  d.reply = to_json_text(reply);
  core->deliver(page, generation, std::move(d));
}

void CallState::reply(bool ok, Json value_or_error) {
  // exchange tests and sets the flag in one atomic step, so two threads that reply at once cannot
  // both deliver.
  if (replied.exchange(true)) return;  // the first reply wins
  auto core = page ? page->core.lock() : nullptr;
  if (!core) return;
  Json reply = Json::object();
  reply["id"] = id;
  reply["ok"] = ok;
  reply[ok ? "value" : "error"] = std::move(value_or_error);
  Delivery d;
  d.kind = Delivery::Kind::Reply;
  d.reply = to_json_text(reply);
  core->deliver(page, generation, std::move(d));
}

}  // namespace desktop::detail

namespace desktop {

void Responder::resolve(Json value) { state_->reply(true, std::move(value)); }
void Responder::reject(std::string error) { state_->reply(false, Json(text::sanitize_utf8(error))); }
bool Responder::replied() const { return state_->replied.load(); }

Status Channel::send(const Json& message) {
  auto core = page_ ? page_->core.lock() : nullptr;
  // A channel belongs to the page generation it was made in. Once the page's counter has moved on,
  // the send fails here and the message does not reach the later page.
  if (!core || page_->generation.load() != generation_ || core->ending()) {
    return fail("channel " + std::to_string(id_) + " is closed");
  }
  Delivery d;
  d.kind = Delivery::Kind::ChannelMessage;
  d.channel = std::to_string(id_);
  d.message = detail::to_json_text(message);
  core->deliver(page_, generation_, std::move(d));
  return {};
}

Invocation::Invocation(std::string command, Json args, std::shared_ptr<detail::PageState> page,
                       std::uint64_t generation, Responder responder, std::shared_ptr<App> app)
    : command_(std::move(command)),
      args_(std::move(args)),
      page_(std::move(page)),
      generation_(generation),
      responder_(std::move(responder)),
      app_(std::move(app)) {}

const std::string& Invocation::webview_label() const { return page_->label; }

const std::string& Invocation::origin() const {
  static const std::string origin(kAppOrigin);
  return origin;
}

std::shared_ptr<ResourceTable> Invocation::resources() const {
  // The pointer is copied under the page lock, and the returned copy keeps that table alive even
  // if the page's own pointer changes later.
  std::lock_guard lock(page_->mutex);
  return page_->resources;
}

Result<Channel> Invocation::channel(std::string_view key) const {
  auto it = args_.find(std::string(key));
  if (it == args_.end()) return fail(args::error_text(key, command_, "missing required key"));
  const Json& v = *it;
  // Accepts an object with this one key and nothing else, such as {"__pelvarChannel": 7}. The
  // values -1 and 7.5 are not unsigned numbers and fail, and the upper bound keeps the cast to 32
  // bits below lossless.
  if (!v.is_object() || v.size() != 1 || !v.contains("__pelvarChannel") ||
      !v["__pelvarChannel"].is_number_unsigned() || v["__pelvarChannel"].get<std::uint64_t>() > 0xFFFFFFFFu) {
    return fail(args::error_text(key, command_, "expected a channel"));
  }
  return Channel(static_cast<std::uint32_t>(v["__pelvarChannel"].get<std::uint64_t>()), page_, generation_);
}

}  // namespace desktop
