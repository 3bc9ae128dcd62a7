// The framework's own page commands ("plugin:FAMILY|COMMAND"), admitted by the grant list.
#include <initializer_list>
#include <map>

#include "core/app_core.h"
#include "core/framework_commands.h"
#include "core/updater/update_source.h"
#include "core/policy.h"
#include "core/text.h"

namespace desktop::detail {

namespace {

using Sync = Result<Json> (*)(AppCore&, WindowCore&, Invocation&);
// An asynchronous command replies through the invocation's responder itself.
using Async = void (*)(AppCore&, WindowCore&, Invocation&);

// A table row sets one of the two members. dispatch_framework() tests async first and otherwise
// calls sync without a null check, so a row with neither would crash.
struct Command {
  Sync sync = nullptr;
  Async async = nullptr;
};

// For commands that have nothing to return: success becomes a JSON null, and an error is passed on
// for the dispatcher to reject with.
Result<Json> done(Status s) {
  if (!s.ok()) return fail(s.error());
  return Json(nullptr);
}

// Declares var from a Result, or returns its error from the enclosing function. It expands to
// several statements, so it must stand directly in a block, not as the body of an unbraced if. The
// var##_r helper takes its name from var, which lets one function use the macro several times.
#define TRY_ARG(var, expr)               \
  auto var##_r = (expr);                 \
  if (!var##_r.ok()) return fail(var##_r.error()); \
  auto var = std::move(var##_r).value()

Json size_json(Size s) { return Json{{"width", s.width}, {"height", s.height}}; }
Json position_json(Position p) { return Json{{"x", p.x}, {"y", p.y}}; }

Result<Json> event_listen(AppCore&, WindowCore& w, Invocation& call) {
  TRY_ARG(event, args::required<std::string>(call, "event"));
  TRY_ARG(handler, args::required<std::uint32_t>(call, "handler"));
  // Only the form of the name is checked. A page may listen to reserved names, although
  // page_event_name() keeps it from emitting them.
  if (!policy::valid_event_name(event)) return fail("invalid event name: " + event);
  w.page->listeners[event].insert(handler);
  // The page supplies the handler number and gets the same one back, which it later passes to
  // event_unlisten().
  return Json(handler);
}

Result<Json> event_unlisten(AppCore&, WindowCore& w, Invocation& call) {
  TRY_ARG(event, args::required<std::string>(call, "event"));
  TRY_ARG(handler, args::required<std::uint32_t>(call, "handler"));
  // An unknown event or handler is not an error; the reply is null either way. find() is used
  // rather than operator[] so that a stray unlisten does not create an entry.
  auto it = w.page->listeners.find(event);
  if (it != w.page->listeners.end()) {
    it->second.erase(handler);
    // Dropping the entry with its last handler keeps events that nobody listens to out of the map.
    if (it->second.empty()) w.page->listeners.erase(it);
  }
  return Json(nullptr);
}

// Shared by both emit commands. The reserved prefixes are refused so that a page cannot raise an
// event under a name set aside for the framework or for deep links.
Result<std::string> page_event_name(Invocation& call) {
  auto event = args::required<std::string>(call, "event");
  if (!event.ok()) return event;
  if (!policy::valid_event_name(event.value())) return fail("invalid event name: " + event.value());
  if (policy::reserved_event_name(event.value())) return fail("event name is reserved: " + event.value());
  return event;
}

Result<Json> event_emit(AppCore& core, WindowCore&, Invocation& call) {
  TRY_ARG(event, page_event_name(call));
  TRY_ARG(payload, args::optional<Json>(call, "payload"));
  // An event without a payload is sent with a JSON null, so listeners get a value in both cases.
  return done(core.emit(event, payload.value_or(Json(nullptr))));
}

Result<Json> event_emit_to(AppCore& core, WindowCore&, Invocation& call) {
  // Arguments are read in order and the first bad one ends the call, so a missing target is
  // reported before an invalid event name.
  TRY_ARG(target, args::required<std::string>(call, "target"));
  TRY_ARG(event, page_event_name(call));
  TRY_ARG(payload, args::optional<Json>(call, "payload"));
  return done(core.emit_to(target, event, payload.value_or(Json(nullptr))));
}

Result<Json> resources_close(AppCore&, WindowCore&, Invocation& call) {
  // Such a number comes, for example, from updater_check(), which adds the found update to the
  // resources and returns its rid.
  TRY_ARG(rid, args::required<std::uint32_t>(call, "rid"));
  return done(call.resources()->close(rid));
}

Result<Json> window_close(AppCore& core, WindowCore& w, Invocation&) {
  // Goes through the core's close request instead of closing the handle directly. The reply is
  // null as soon as that returns and says nothing about its outcome.
  core.close_requested(w);
  return Json(nullptr);
}
Result<Json> window_minimize(AppCore&, WindowCore& w, Invocation&) { return done(w.handle.minimize()); }
Result<Json> window_maximize(AppCore&, WindowCore& w, Invocation&) { return done(w.handle.maximize()); }
Result<Json> window_toggle_maximize(AppCore&, WindowCore& w, Invocation&) { return done(w.handle.toggle_maximize()); }
Result<Json> window_start_dragging(AppCore&, WindowCore& w, Invocation&) { return done(w.handle.start_dragging()); }
Result<Json> window_set_always_on_top(AppCore&, WindowCore& w, Invocation& call) {
  TRY_ARG(value, args::required<bool>(call, "value"));
  return done(w.handle.set_always_on_top(value));
}
Result<Json> window_set_title(AppCore&, WindowCore& w, Invocation& call) {
  TRY_ARG(value, args::required<std::string>(call, "value"));
  return done(w.handle.set_title(value));
}

// Defines a synchronous command that wraps one expression in Json. The casts to void silence
// unused-parameter warnings, since an expression may use core, w, both or neither.
#define WINDOW_QUERY(name, expr) \
  Result<Json> name(AppCore& core, WindowCore& w, Invocation&) { \
    (void)core;                                                  \
    (void)w;                                                     \
    return Json(expr);                                           \
  }
// The answers have different sources: the live handle or backend, the window's configuration, the
// application's configuration, or a constant. is_resizable, is_minimizable and is_closable repeat
// the configured values, and is_enabled and is_fullscreen are fixed.
WINDOW_QUERY(window_is_maximized, w.handle.is_maximized())
WINDOW_QUERY(window_is_minimized, w.handle.is_minimized())
WINDOW_QUERY(window_is_visible, w.handle.is_visible())
WINDOW_QUERY(window_is_focused, w.handle.is_focused())
WINDOW_QUERY(window_is_always_on_top, w.handle.is_always_on_top())
WINDOW_QUERY(window_is_decorated, w.backend->is_decorated())
WINDOW_QUERY(window_is_resizable, w.config.resizable)
WINDOW_QUERY(window_is_maximizable, w.handle.is_maximizable())
WINDOW_QUERY(window_is_minimizable, w.config.minimizable)
WINDOW_QUERY(window_is_closable, w.config.closable)
WINDOW_QUERY(window_is_enabled, true)
WINDOW_QUERY(window_is_fullscreen, false)
WINDOW_QUERY(window_title, w.handle.title())
WINDOW_QUERY(window_inner_size, size_json(w.handle.inner_size()))
WINDOW_QUERY(window_outer_size, size_json(w.handle.outer_size()))
WINDOW_QUERY(window_inner_position, position_json(w.handle.inner_position()))
WINDOW_QUERY(window_outer_position, position_json(w.handle.inner_position()))
WINDOW_QUERY(window_scale_factor, w.handle.scale_factor())
WINDOW_QUERY(window_theme, w.backend->prefers_dark() ? "dark" : "light")
WINDOW_QUERY(app_version, core.config().version)
WINDOW_QUERY(app_name, core.config().product_name)
WINDOW_QUERY(app_identifier, core.config().identifier)
WINDOW_QUERY(app_bundle_type, "app")
WINDOW_QUERY(app_supports_multiple_windows, true)
WINDOW_QUERY(app_framework_version, std::string(kFrameworkVersion))
WINDOW_QUERY(webview_toggle_devtools, nullptr)
#undef WINDOW_QUERY

Result<Json> window_get_all(AppCore& core, WindowCore&, Invocation&) {
  Json labels = Json::array();
  for (const auto& w : core.windows()) labels.push_back(w->config.label);
  return labels;
}

Result<Json> webview_get_all(AppCore& core, WindowCore&, Invocation&) {
  Json views = Json::array();
  // Each window is reported as holding one webview under the window's own label, so both members
  // carry the same string.
  for (const auto& w : core.windows()) views.push_back(Json{{"label", w->config.label}, {"windowLabel", w->config.label}});
  return views;
}

Result<Json> opener_open_url(AppCore& core, WindowCore&, Invocation& call) {
  TRY_ARG(url, args::required<std::string>(call, "url"));
  TRY_ARG(with, args::optional<Json>(call, "with"));
  // Refused openly instead of ignored, so the page does not believe its choice of program was
  // followed.
  if (with) return fail(call.command() + " is not supported");
  // The scope is checked before anything reaches the opener. With an empty pattern list no URL
  // passes.
  if (!policy::opener_scope_allows(core.config().opener_scope, url)) {
    return fail("URL not allowed by the opener scope: " + url);
  }
  return done(core.opener_call("open_url", url));
}

Result<Json> opener_reveal(AppCore& core, WindowCore&, Invocation& call) {
  TRY_ARG(path, args::required<std::string>(call, "path"));
  return done(core.opener_call("reveal", path));
}

#undef TRY_ARG

// Dialog options from the page: {title?, directory?, multiple?, filters?, defaultPath?, ...}.
std::vector<FileFilter> filters_of(const Json& o) {
  // Builds the dialog's filters and skips what has the wrong shape. Callers run check_options()
  // first, which rejects such input with an error, so the skips do not hide a mistake from the
  // page.
  std::vector<FileFilter> out;
  if (!o.contains("filters") || !o["filters"].is_array()) return out;
  for (const auto& f : o["filters"]) {
    if (!f.is_object()) continue;
    FileFilter filter;
    // value() falls back only when the member is absent and throws when it has another type. That
    // is one reason why check_options() must come first.
    filter.name = f.value("name", std::string());
    if (f.contains("extensions") && f["extensions"].is_array()) {
      for (const auto& e : f["extensions"]) {
        if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
      }
    }
    out.push_back(std::move(filter));
  }
  return out;
}

// Returns nothing for an absent member, which keeps "not given" distinct from an empty string.
std::optional<std::string> string_member(const Json& o, const char* name) {
  if (o.contains(name) && o[name].is_string()) return o[name].get<std::string>();
  return std::nullopt;
}

// Missing or null options become an empty object, so the callers can look up members without
// testing for it and get their defaults.
Json options_of(const Invocation& call) {
  auto it = call.args().find("options");
  return it != call.args().end() && it->is_object() ? *it : Json::object();
}

// The page's dialog options, checked before anything reads them: a member of the wrong
// type (null included) rejects the call instead of reaching the dialog as a default.
enum class OptionType { Text, Flag, Filters };
// The name is the bare member name; check_options() puts "options." in front of it for error
// texts.
struct OptionSpec {
  const char* name;
  OptionType type;
};

// Checks only the members listed in specs: absent ones pass and unlisted ones are ignored. The
// first mismatch ends the check. For example, a "title" of 5 is reported under the key
// "options.title". No options at all, or null, is accepted.
Status check_options(const Invocation& call, std::initializer_list<OptionSpec> specs) {
  auto it = call.args().find("options");
  if (it == call.args().end() || it->is_null()) return {};
  if (!it->is_object()) {
    return fail(args::error_text("options", call.command(), "expected an object, got " + std::string(it->type_name())));
  }
  for (const OptionSpec& spec : specs) {
    auto member = it->find(spec.name);
    if (member == it->end()) continue;
    const std::string key = std::string("options.") + spec.name;
    if (spec.type == OptionType::Text) {
      // The conversion is run only for its type check and error text; the value is thrown away and
      // read again later by the caller.
      if (auto r = args::from_json<std::string>(&*member, key, call.command()); !r.ok()) return fail(r.error());
    } else if (spec.type == OptionType::Flag) {
      if (auto r = args::from_json<bool>(&*member, key, call.command()); !r.ok()) return fail(r.error());
    } else {
      if (!member->is_array()) {
        return fail(args::error_text(key, call.command(), "expected an array, got " + std::string(member->type_name())));
      }
      for (const Json& filter : *member) {
        if (!filter.is_object()) {
          return fail(args::error_text(key, call.command(), "expected filter objects, got " + std::string(filter.type_name())));
        }
        auto name = filter.find("name");
        // A missing member is passed as a null pointer, so from_json() decides how to report it,
        // under a key such as "options.filters.name".
        if (auto r = args::from_json<std::string>(name == filter.end() ? nullptr : &*name, key + ".name", call.command());
            !r.ok()) {
          return fail(r.error());
        }
        auto extensions = filter.find("extensions");
        if (auto r = args::from_json<std::vector<std::string>>(extensions == filter.end() ? nullptr : &*extensions,
                                                              key + ".extensions", call.command());
            !r.ok()) {
          return fail(r.error());
        }
      }
    }
  }
  return {};
}

// Runs a page dialog: one at a time per window, modal to the calling window.
template <class Start>
void page_dialog(WindowCore& w, Invocation& call, Start start) {
  // The flag belongs to the page state of this window, so a second call is rejected at once while
  // other windows can still open their own dialogs.
  if (w.page->dialog_open) {
    call.responder().reject("a dialog is already open in this window");
    return;
  }
  // Set before start(), so that a callback which already runs inside start() clears it. Setting it
  // afterwards would leave the window blocked for good.
  w.page->dialog_open = true;
  // The callback may run after this function has returned, so it holds copies of page, generation
  // and responder and does not touch the references w and call.
  auto page = w.page;
  const std::uint64_t generation = page->generation.load();
  Responder responder = call.responder();
  start([page, generation, responder](Result<Json> r) mutable {
    // The flag is cleared only for the generation that opened the dialog. If that was 3 and the
    // counter now stands at 4, the flag may belong to a newer dialog and is left alone. The
    // responder is answered in both cases.
    if (page->generation.load() == generation) page->dialog_open = false;
    if (r.ok()) responder.resolve(std::move(r).value());
    else responder.reject(r.error());
  });
}

// A chosen item without a local path becomes an error. The name is made valid UTF-8 because file
// names can hold any bytes while JSON text cannot.
Result<Json> local_path(const DialogPath& p) {
  if (!p.local) return fail("the chosen item is not a local file");
  return Json(text::sanitize_utf8(p.local->string()));
}

void dialog_open(AppCore& core, WindowCore& w, Invocation& call) {
  // Checking comes first because the reads below assume the right types. It also comes before
  // page_dialog(), so a rejected call never marks a dialog as open.
  if (Status checked = check_options(call, {{"title", OptionType::Text}, {"directory", OptionType::Flag},
                                            {"multiple", OptionType::Flag}, {"filters", OptionType::Filters},
                                            {"defaultPath", OptionType::Text}});
      !checked.ok()) {
    return call.responder().reject(checked.error());
  }
  const Json o = options_of(call);
  OpenOptions options;
  options.title = o.value("title", std::string());
  options.directory = o.value("directory", false);
  options.multiple = o.value("multiple", false);
  options.filters = filters_of(o);
  options.default_path = string_member(o, "defaultPath");
  options.parent = w.config.label;
  // Copied out now, because options is moved into open() while the callback still needs the flag.
  const bool multiple = options.multiple;
  // This lambda may capture by reference, since page_dialog() calls it before returning. The inner
  // callback can outlive this frame and therefore captures finish and multiple by value.
  page_dialog(w, call, [&](auto finish) {
    core.dialogs().open(std::move(options), [finish, multiple](OpenResult r) mutable {
      if (!r.ok()) return finish(fail(r.error()));
      // A successful result without a value means nothing was chosen; the page gets null, not an
      // error.
      if (!r.value()) return finish(Json(nullptr));
      Json paths = Json::array();
      for (const auto& item : *r.value()) {
        auto p = local_path(item);
        // One item that is not local rejects the whole selection, so the page does not receive a
        // silently shortened list.
        if (!p.ok()) return finish(fail(p.error()));
        paths.push_back(p.value());
      }
      // The shape follows the request, not the number of items: with multiple set, one file gives
      // ["/a"], otherwise plain "/a". The single form needs at least one item in the result.
      finish(multiple ? paths : paths.at(0));
    });
  });
}

void dialog_save(AppCore& core, WindowCore& w, Invocation& call) {
  // "directory" and "multiple" are not listed here, so a page that sends them to the save dialog
  // has them ignored.
  if (Status checked = check_options(call, {{"title", OptionType::Text}, {"filters", OptionType::Filters},
                                            {"defaultPath", OptionType::Text}});
      !checked.ok()) {
    return call.responder().reject(checked.error());
  }
  const Json o = options_of(call);
  SaveOptions options;
  options.title = o.value("title", std::string());
  options.filters = filters_of(o);
  options.default_path = string_member(o, "defaultPath");
  options.parent = w.config.label;
  page_dialog(w, call, [&](auto finish) {
    core.dialogs().save(std::move(options), [finish](SaveResult r) mutable {
      if (!r.ok()) return finish(fail(r.error()));
      if (!r.value()) return finish(Json(nullptr));
      // The Result goes to finish() as it is, so a target that is not local rejects the call
      // through the same path as other errors.
      finish(local_path(*r.value()));
    });
  });
}

void dialog_message(AppCore& core, WindowCore& w, Invocation& call) {
  // The message text is a required argument beside "options", not a member of it, so it is checked
  // on its own.
  auto text = args::required<std::string>(call, "message");
  if (!text.ok()) return call.responder().reject(text.error());
  if (Status checked = check_options(call, {{"title", OptionType::Text}, {"kind", OptionType::Text},
                                            {"okLabel", OptionType::Text}, {"cancelLabel", OptionType::Text}});
      !checked.ok()) {
    return call.responder().reject(checked.error());
  }
  const Json o = options_of(call);
  MessageOptions options;
  options.message = text.value();
  options.title = o.value("title", std::string());
  const std::string kind = o.value("kind", std::string("info"));
  // An unrecognised kind is shown as Info; the option check only makes sure it is a string.
  options.kind = kind == "warning" ? MessageKind::Warning : kind == "error" ? MessageKind::Error : MessageKind::Info;
  // Without okLabel the default of MessageOptions stays in place, whereas a missing cancelLabel is
  // handed on as an empty optional.
  if (auto ok = string_member(o, "okLabel")) options.ok_label = *ok;
  options.cancel_label = string_member(o, "cancelLabel");
  options.parent = w.config.label;
  page_dialog(w, call, [&](auto finish) {
    core.dialogs().message(std::move(options), [finish](Result<bool> r) mutable {
      if (!r.ok()) return finish(fail(r.error()));
      finish(Json(r.value()));
    });
  });
}

void updater_check(AppCore& core, WindowCore&, Invocation& call) {
  auto updater = UpdaterBuilder(&core).build();
  // The updater is built before the task starts, but a build error is reported from inside it,
  // together with those of check(). The call is captured by value because the dispatcher's own
  // object is gone once dispatch returns.
  core.runtime().spawn([updater = std::move(updater), call]() mutable {
    if (!updater) return call.responder().reject(updater.error());
    auto found = updater.value().check();
    if (!found) return call.responder().reject(found.error());
    // No update is a success and resolves with null, so the page can tell it from a failed check.
    if (!found.value()) return call.responder().resolve(nullptr);
    auto update = std::make_shared<Update>(std::move(*found.value()));
    // The update is shared with the call's resources, and the page gets only its number along with
    // the metadata. The page can give it up through resources_close().
    const std::uint32_t rid = call.resources()->add(update);
    call.responder().resolve(update_metadata(rid, *update));
  });
}

// Maps "family|command" to its function. {f} fills sync and {nullptr, f} fills async, so a command
// that replies by itself must be given in the second place. The table is built on first use. A new
// row also changes the counts expected by the grant test.
const std::map<std::string, Command, std::less<>>& commands() {
  static const std::map<std::string, Command, std::less<>> table = {
      {"app|version", {app_version}},
      {"app|name", {app_name}},
      {"app|identifier", {app_identifier}},
      {"app|bundle_type", {app_bundle_type}},
      {"app|supports_multiple_windows", {app_supports_multiple_windows}},
      {"app|framework_version", {app_framework_version}},
      {"event|listen", {event_listen}},
      {"event|unlisten", {event_unlisten}},
      {"event|emit", {event_emit}},
      {"event|emit_to", {event_emit_to}},
      {"resources|close", {resources_close}},
      {"window|close", {window_close}},
      {"window|minimize", {window_minimize}},
      {"window|maximize", {window_maximize}},
      {"window|toggle_maximize", {window_toggle_maximize}},
      {"window|internal_toggle_maximize", {window_toggle_maximize}},
      {"window|start_dragging", {window_start_dragging}},
      {"window|set_always_on_top", {window_set_always_on_top}},
      {"window|set_title", {window_set_title}},
      {"window|is_maximized", {window_is_maximized}},
      {"window|is_minimized", {window_is_minimized}},
      {"window|is_visible", {window_is_visible}},
      {"window|is_focused", {window_is_focused}},
      {"window|is_always_on_top", {window_is_always_on_top}},
      {"window|is_decorated", {window_is_decorated}},
      {"window|is_resizable", {window_is_resizable}},
      {"window|is_maximizable", {window_is_maximizable}},
      {"window|is_minimizable", {window_is_minimizable}},
      {"window|is_closable", {window_is_closable}},
      {"window|is_enabled", {window_is_enabled}},
      {"window|is_fullscreen", {window_is_fullscreen}},
      {"window|title", {window_title}},
      {"window|inner_size", {window_inner_size}},
      {"window|outer_size", {window_outer_size}},
      {"window|inner_position", {window_inner_position}},
      {"window|outer_position", {window_outer_position}},
      {"window|scale_factor", {window_scale_factor}},
      {"window|theme", {window_theme}},
      {"window|get_all_windows", {window_get_all}},
      {"webview|get_all_webviews", {webview_get_all}},
      {"webview|internal_toggle_devtools", {webview_toggle_devtools}},
      {"dialog|open", {nullptr, dialog_open}},
      {"dialog|save", {nullptr, dialog_save}},
      {"dialog|message", {nullptr, dialog_message}},
      {"opener|open_url", {opener_open_url}},
      {"opener|reveal_item_in_dir", {opener_reveal}},
      {"updater|check", {nullptr, updater_check}},
  };
  return table;
}

}  // namespace

// Adds the "plugin:" prefix that the table omits, giving keys in the form used by the grant list.
// They come out sorted, as the map is ordered.
std::vector<std::string> implemented_framework_keys() {
  std::vector<std::string> keys;
  for (const auto& [name, command] : commands()) keys.push_back("plugin:" + name);
  return keys;
}

}  // namespace desktop::detail

namespace desktop::detail {

void AppCore::dispatch_framework(WindowCore& window, Invocation call, std::string_view family,
                                 std::string_view command) {
  const std::string name = std::string(family) + "|" + std::string(command);
  // These get their own text, telling the page who installs updates; other names absent from the
  // table get the general refusal below.
  if (name == "updater|download" || name == "updater|download_and_install" || name == "updater|install") {
    call.responder().reject(call.command() + " is not available: updates are installed by the application");
    return;
  }
  auto it = commands().find(name);
  if (it == commands().end()) {
    call.responder().reject(call.command() + " is not supported");
    return;
  }
  // An asynchronous command answers through the responder, perhaps much later, so nothing may be
  // replied here.
  if (it->second.async != nullptr) {
    it->second.async(*this, window, call);
    return;
  }
  // A synchronous command must not use the responder itself, because its result is turned into the
  // reply here.
  Result<Json> r = it->second.sync(*this, window, call);
  if (r.ok()) call.responder().resolve(std::move(r).value());
  else call.responder().reject(r.error());
}

}  // namespace desktop::detail
