/*
 * Turns the page's support calls into work on two pieces of app state: the session in
 * SupportSessionSlot and the chosen files in SupportFiles. Picking or dropping files yields local
 * ids, which the upload command takes to send the content through the session. Feedback, the inbox
 * and the read marks go through platform_call as single requests. Commands with arguments read
 * them first and return the error before they touch the session or the files.
 */
#include "support/commands.h"

#include <algorithm>

#include "platform_auth/account.h"
#include "support/requests.h"
#include "support/session.h"
#include "support/support_files.h"
#include "support/upload.h"

namespace support {
namespace {

constexpr const char* kPickerTitle = "Draftory Pelvar · Attachments";

// Null both when no slot is registered and when the slot is empty. The returned shared_ptr keeps
// the session alive for the whole command, even if the slot is refilled meanwhile.
std::shared_ptr<SupportSession> session_of(desktop::App& app) {
  auto* slot = app.try_state<SupportSessionSlot>();
  return slot ? slot->session : nullptr;
}

// Without a session, files are selected under epoch 0 rather than refused; support_upload_file is
// where a missing session becomes an error.
std::uint64_t current_epoch(desktop::App& app) {
  auto session = session_of(app);
  return session ? session->session_epoch() : 0;
}

// One authenticated request and its reply read as a value or an error code.
Reply platform_call(desktop::App& app, std::string_view method, std::string_view path,
                    const std::optional<OrderedJson>& body) {
  auto session = session_of(app);
  if (!session) return desktop::fail("authentication_required");
  auto reply = session->request(method, path, body, std::nullopt);
  if (!reply) return desktop::fail(reply.error());
  auto value = response(reply.value().status, reply.value().body);
  if (!value) return desktop::fail(value.error());
  return std::move(value).value();
}


}  // namespace

Reply support_pick_files(desktop::Invocation& call) {
  desktop::App app = call.app();
  desktop::OpenOptions options;
  options.title = kPickerTitle;
  options.multiple = true;
  const auto labels = app.window_labels();
  // The parent is set only while a window labelled main exists; otherwise the dialog has no
  // parent.
  if (std::find(labels.begin(), labels.end(), "main") != labels.end()) options.parent = "main";
  // The dialog waits for the user, so it runs on the blocking pool with its own copies. The
  // outcome has two layers: the outer one tells whether the task ran, the inner one is the
  // command's reply.
  auto outcome = app.runtime().blocking([app, options]() mutable -> Reply {
    auto chosen = app.dialogs().blocking_open(options);
    if (!chosen) return desktop::fail("file_picker_error");
    // A cancelled dialog is no error: the page gets an empty list.
    if (!chosen.value()) return Json::array();
    std::vector<std::string> paths;
    for (const desktop::DialogPath& entry : *chosen.value()) {
      // One entry without a local path refuses the whole choice, and nothing is selected, because
      // select() runs only after the loop.
      if (!entry.local) return desktop::fail("attachment_unavailable");
      paths.push_back(entry.local->string());
    }
    // The epoch is read after the dialog closes, so the files belong to the session of that moment
    // and not to the one present when it opened.
    auto added = app.state<SupportFiles>().select(paths, current_epoch(app));
    if (!added) return desktop::fail(added.error());
    return attachments_json(added.value());
  });
  if (!outcome) return desktop::fail("file_picker_error");
  return std::move(outcome).value();
}

Reply support_drop_files(desktop::Invocation& call) {
  auto paths = desktop::args::required<std::vector<std::string>>(call, "paths");
  if (!paths) return desktop::fail(paths.error());
  desktop::App app = call.app();
  auto added = app.state<SupportFiles>().select_dropped(paths.value(), current_epoch(app));
  if (!added) return desktop::fail(added.error());
  return attachments_json(added.value());
}

Reply support_remove_file(desktop::Invocation& call) {
  auto id = desktop::args::required<std::string>(call, "id");
  if (!id) return desktop::fail(id.error());
  // The outcome of remove() is not looked at, so an unknown id answers null just as a known one
  // does.
  call.app().state<SupportFiles>().remove(id.value());
  return Json(nullptr);
}

Reply support_upload_file(desktop::Invocation& call) {
  auto id = desktop::args::required<std::string>(call, "id");
  if (!id) return desktop::fail(id.error());
  desktop::App app = call.app();
  auto session = session_of(app);
  if (!session) return desktop::fail("authentication_required");
  // upload_file gets a plain reference, so the local shared_ptr has to live until it returns.
  return upload_file(app.state<SupportFiles>(), *session, id.value());
}

Reply support_submit(desktop::Invocation& call) {
  auto input = desktop::args::required<Json>(call, "input");
  if (!input) return desktop::fail(input.error());
  // Shape comes before values: an unknown member is reported here with the command's name, while a
  // form that reads well can still be refused when the payload is built.
  auto form = read_feedback_input(input.value(), call.command());
  if (!form) return desktop::fail(form.error());
  auto payload = feedback_payload(form.value());
  if (!payload) return desktop::fail(payload.error());
  desktop::App app = call.app();
  return platform_call(app, "POST", "/v1/support/threads", payload.value());
}

Reply support_inbox(desktop::Invocation& call) {
  auto cursor = desktop::args::optional<std::string>(call, "cursor");
  if (!cursor) return desktop::fail(cursor.error());
  auto query = desktop::args::optional<std::string>(call, "q");
  if (!query) return desktop::fail(query.error());
  // Read as raw Json so that 1.5 and "20" both get the same "expected an integer" message below.
  auto size = desktop::args::optional<Json>(call, "pageSize");
  if (!size) return desktop::fail(size.error());
  std::optional<std::int64_t> page_size;
  // A size left out stays empty, and the path then asks for 20. The largest unsigned value becomes
  // 51 instead of wrapping to a negative number, and -3 passes as it is; inbox_path refuses both.
  if (const auto& given = size.value()) {
    if (!given->is_number_integer()) {
      return desktop::fail(desktop::args::error_text("pageSize", call.command(), "expected an integer"));
    }
    // Any integer is read; one outside 1 to 50 (however large) is a bad page size.
    page_size = given->is_number_unsigned() && given->get<std::uint64_t>() > 50 ? 51 : given->get<std::int64_t>();
  }
  auto path = inbox_path(cursor.value(), page_size, query.value());
  if (!path) return desktop::fail(path.error());
  desktop::App app = call.app();
  return platform_call(app, "GET", path.value(), std::nullopt);
}

Reply support_mark_read(desktop::Invocation& call) {
  // Read as an unsigned number, so the path segment built from it consists of digits only.
  auto id = desktop::args::required<std::uint64_t>(call, "id");
  if (!id) return desktop::fail(id.error());
  desktop::App app = call.app();
  return platform_call(app, "POST", "/v1/notifications/" + std::to_string(id.value()) + "/read",
                       OrderedJson::object());
}

Reply support_mark_all_read(desktop::Invocation& call) {
  auto through = desktop::args::required<std::uint64_t>(call, "throughId");
  if (!through) return desktop::fail(through.error());
  desktop::App app = call.app();
  return platform_call(app, "POST", "/v1/notifications/read-all", OrderedJson{{"throughId", through.value()}});
}

Reply support_open_browser(desktop::Invocation& call) {
  auto feedback_id = desktop::args::optional<std::string>(call, "feedbackId");
  if (!feedback_id) return desktop::fail(feedback_id.error());
  auto messages = desktop::args::required<bool>(call, "messages");
  if (!messages) return desktop::fail(messages.error());
  auto lang = desktop::args::required<std::string>(call, "lang");
  if (!lang) return desktop::fail(lang.error());
  // The destination is built and checked before the account session is asked for anything, so a
  // bad feedback id opens no page.
  auto destination = browser_destination(feedback_id.value(), lang.value(), messages.value());
  if (!destination) return desktop::fail(destination.error());
  desktop::App app = call.app();
  auto opened = platform_auth::open_account_destination(app, app.state<platform_auth::PlatformAuthState>(),
                                                        destination.value());
  if (!opened) return desktop::fail(opened.error());
  return Json(nullptr);
}

}  // namespace support
