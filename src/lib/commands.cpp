/*
 * Routes calls from the shell's pages to their handlers and sends back the answers. A call first
 * passes a check of its window label, then its name is looked up in a fixed table that also says
 * whether it runs at once or as a spawned task. Handlers don't answer the page themselves in the
 * normal case: they return a value or an error, and one shared function turns that into a resolved
 * or rejected promise.
 */
#include "lib/commands.h"

#include <array>

#include "boot_preferences/boot_preferences.h"
#include "boot_preferences/save.h"
#include "lib/launch_state.h"
#include "naming_rules_files/commands.h"
#include "native_shell/dropped_paths.h"
#include "native_shell/output_directory.h"
#include "platform_auth/commands.h"
#include "platform_auth/state.h"
#include "plot_service/packaged_app.h"
#include "plot_service/supervision_context.h"
#include "product_links/open.h"
#include "support/commands.h"
#include "update_support/commands.h"

namespace shell {
namespace {

using desktop::Invocation;
using desktop::Json;
using Reply = desktop::Result<Json>;

// Commands with nothing to return resolve with JSON null, while an error text passes through
// unchanged and becomes the rejection.
Reply null_or_error(const desktop::Status& status) {
  if (!status) return desktop::fail(status.error());
  return Json(nullptr);
}

// --- launch intents and windows ---
Reply get_launch_intent(Invocation& call) { return to_json(current_launch_intent(call.app())); }

Reply present_launch_intent(Invocation& call) {
  // A failed argument lookup ends the command here, before anything is changed, and its text
  // reaches the page as the rejection.
  auto revision = desktop::args::required<std::uint64_t>(call, "revision");
  if (!revision) return desktop::fail(revision.error());
  // The qualifier matters: without it, the name would find this handler itself, which hides the
  // outer function of the same name.
  return null_or_error(shell::present_launch_intent(call.app(), revision.value()));
}

Reply show_update_window(Invocation& call) { return null_or_error(open_update_window(call.app())); }

// --- boot preferences ---
Reply get_boot_preferences(Invocation&) { return boot_preferences::to_json(boot_preferences::get_boot_preferences()); }

Reply save_boot_locale(Invocation& call) {
  auto locale = desktop::args::required<std::string>(call, "locale");
  if (!locale) return desktop::fail(locale.error());
  // The locale is checked inside the save, so an unsupported code is rejected there. A tray menu
  // that fails to rebuild is only logged, and the page still gets null.
  return null_or_error(boot_preferences::save_boot_locale(call.app(), locale.value()));
}

// --- product links ---
Reply open_product_website(Invocation& call) {
  return null_or_error(product_links::open_product_link(call.app(), product_links::Link::Website));
}
Reply open_product_support_email(Invocation& call) {
  return null_or_error(product_links::open_product_support_email(call.app()));
}

// --- Plot service ---
Reply ensure_plot_service(Invocation& call) {
  auto d = call.app().state<plot_service::PlotServiceState>().ensure(plot_service::context_for(call.app()));
  // Returning here also skips the hand-off below, so the account is told only after ensure has
  // succeeded.
  if (!d) return desktop::fail(d.error());
  // A session that began while the service was down is handed to it now, off this reply.
  if (auto* account = call.app().try_state<platform_auth::PlatformAuthState>()) {
    // The task holds a plain pointer, so the account state must outlive it. The reply does not
    // wait for the task, and nothing the task does can alter it.
    call.app().runtime().spawn([account] { account->plot_service_ready(); });
  }
  return plot_service::to_json(d.value(), plot_service::TokenForm::Blank);
}
Reply get_plot_service_status(Invocation& call) {
  return plot_service::get_plot_service_status(plot_service::context_for(call.app()));
}
Reply stop_plot_service(Invocation& call) {
  return null_or_error(plot_service::stop_plot_service(plot_service::context_for(call.app())));
}

// --- the CAD plug-in (not called by the page; a damaged installation is cleared by
// uninstalling, which needs no journal) ---
Reply repair_cad_plugin(Invocation& call) {
  desktop::App app = call.app();
  auto answer = plot_service::install_or_repair_cad_plugin(app);
  if (!answer) return desktop::fail(answer.error());
  return Json(answer.value());
}
Reply uninstall_cad_plugin(Invocation& call) {
  desktop::App app = call.app();
  return null_or_error(plot_service::uninstall_cad_plugin(app));
}

// --- dropped paths and output folders ---
Reply classify_dropped_paths(Invocation& call) {
  auto paths = desktop::args::required<std::vector<std::string>>(call, "paths");
  if (!paths) return desktop::fail(paths.error());
  return Json(native_shell::to_json(native_shell::classify_dropped_paths(paths.value())));
}
Reply open_output_directory(Invocation& call) {
  auto path = desktop::args::required<std::string>(call, "path");
  if (!path) return desktop::fail(path.error());
  desktop::App app = call.app();
  // The callback borrows the local app by reference, so it must be called before this function
  // returns and must not be stored.
  return null_or_error(native_shell::open_output_directory(
      path.value(), [&app](const std::filesystem::path& folder) { return app.opener().open_folder(folder); }));
}

// Every application command; a later subsystem adds its commands here.
constexpr std::array kCommands = {
    CommandSpec{"get_launch_intent", RunsOn::Inline, get_launch_intent},
    CommandSpec{"present_launch_intent", RunsOn::Inline, present_launch_intent},
    CommandSpec{"show_update_window", RunsOn::Inline, show_update_window},
    CommandSpec{"get_boot_preferences", RunsOn::Inline, get_boot_preferences},
    CommandSpec{"save_boot_locale", RunsOn::Inline, save_boot_locale},
    CommandSpec{"open_product_website", RunsOn::Task, open_product_website},
    CommandSpec{"open_product_support_email", RunsOn::Inline, open_product_support_email},
    CommandSpec{"ensure_plot_service", RunsOn::Task, ensure_plot_service},
    CommandSpec{"get_plot_service_status", RunsOn::Task, get_plot_service_status},
    CommandSpec{"stop_plot_service", RunsOn::Task, stop_plot_service},
    CommandSpec{"repair_cad_plugin", RunsOn::Inline, repair_cad_plugin},
    CommandSpec{"uninstall_cad_plugin", RunsOn::Inline, uninstall_cad_plugin},
    CommandSpec{"classify_dropped_paths", RunsOn::Inline, classify_dropped_paths},
    CommandSpec{"open_output_directory", RunsOn::Inline, open_output_directory},
    CommandSpec{"auth_status", RunsOn::Task, platform_auth::auth_status},
    CommandSpec{"auth_logout", RunsOn::Task, platform_auth::auth_logout},
    CommandSpec{"auth_start_browser_login", RunsOn::Task, platform_auth::auth_start_browser_login},
    CommandSpec{"auth_complete_callback", RunsOn::Task, platform_auth::auth_complete_callback},
    CommandSpec{"auth_cancel_browser_login", RunsOn::Inline, platform_auth::auth_cancel_browser_login},
    CommandSpec{"auth_take_pending_callback", RunsOn::Inline, platform_auth::auth_take_pending_callback},
    CommandSpec{"auth_request_email_code", RunsOn::Task, platform_auth::auth_request_email_code},
    CommandSpec{"auth_verify_email_code", RunsOn::Task, platform_auth::auth_verify_email_code},
    CommandSpec{"auth_password_login", RunsOn::Task, platform_auth::auth_password_login},
    CommandSpec{"open_platform_account", RunsOn::Task, platform_auth::open_platform_account},
    CommandSpec{"auth_report_print_job", RunsOn::Task, platform_auth::auth_report_print_job},
    CommandSpec{"import_naming_rules_file", RunsOn::Task, naming_rules_files::import_naming_rules_file},
    CommandSpec{"export_naming_rules_file", RunsOn::Task, naming_rules_files::export_naming_rules_file},
    CommandSpec{"get_build_info", RunsOn::Inline, update_support::get_build_info},
    CommandSpec{"update_get_summary", RunsOn::Task, update_support::update_get_summary},
    CommandSpec{"update_check", RunsOn::Task, update_support::update_check},
    CommandSpec{"update_download_cancelable", RunsOn::Task, update_support::update_download_cancelable},
    CommandSpec{"update_cancel_download", RunsOn::Inline, update_support::update_cancel_download},
    CommandSpec{"update_prepare_install", RunsOn::Task, update_support::update_prepare_install},
    // A task, not the dispatcher's thread: unpacking a package must not freeze the windows.
    CommandSpec{"update_install_downloaded", RunsOn::Task, update_support::update_install_downloaded},
    CommandSpec{"update_install_failed", RunsOn::Task, update_support::update_install_failed},
    CommandSpec{"update_restart", RunsOn::Inline, update_support::update_restart},
    CommandSpec{"support_pick_files", RunsOn::Task, support::support_pick_files},
    CommandSpec{"support_drop_files", RunsOn::Inline, support::support_drop_files},
    CommandSpec{"support_remove_file", RunsOn::Inline, support::support_remove_file},
    CommandSpec{"support_upload_file", RunsOn::Task, support::support_upload_file},
    CommandSpec{"support_submit", RunsOn::Task, support::support_submit},
    CommandSpec{"support_inbox", RunsOn::Task, support::support_inbox},
    CommandSpec{"support_mark_read", RunsOn::Task, support::support_mark_read},
    CommandSpec{"support_mark_all_read", RunsOn::Task, support::support_mark_all_read},
    CommandSpec{"support_open_browser", RunsOn::Task, support::support_open_browser},
};

// Both routes, inline and task, end here, so a handler's result is treated the same way on either.
void run_and_reply(const CommandSpec& spec, Invocation& call) {
  Reply reply = spec.run(call);
  // kNoReply is a signal carried in the error slot, not a failure: the promise is left alone here.
  // The test must come before the reject below, or the page would receive the marker as an error
  // text.
  if (!reply && reply.error() == kNoReply) return;
  if (reply) {
    call.responder().resolve(std::move(reply).value());
  } else {
    call.responder().reject(reply.error());
  }
}

bool dispatch(Invocation call) {
  // The first matching name wins, so a second entry with the same name would never run.
  for (const CommandSpec& spec : kCommands) {
    if (spec.name != call.command()) continue;
    // An inline command finishes, reply included, before dispatch returns. It holds up the calling
    // thread meanwhile, so slow work belongs in a task.
    if (spec.runs_on == RunsOn::Inline) {
      run_and_reply(spec, call);
    } else {
      desktop::App app = call.app();
      // The entry can be captured by reference because the table lives as long as the program. The
      // call is copied, since the task may run after this function has returned, and mutable is
      // needed because handlers take it by non-const reference.
      app.runtime().spawn([&spec, call]() mutable { run_and_reply(spec, call); });
    }
    // True means the name was known, not that the command succeeded; a task may still be running
    // at this point.
    return true;
  }
  // An unknown name gets no reply here; false tells the caller that the call was not handled.
  return false;
}

}  // namespace

// The span only borrows the static table, so callers may keep it but cannot change the entries.
std::span<const CommandSpec> command_table() { return kCommands; }

bool handle_invocation(Invocation invocation) {
  // This may refer into the invocation, so it must not be used after the move at the end.
  const std::string& label = invocation.webview_label();
  // The gate comes before the lookup, so a window labelled "help" gets the same refusal for
  // get_build_info as for a name that does not exist. A new window needs its label added here
  // before its page can call commands.
  if (label != "main" && label != "updater") {
    invocation.responder().reject(std::string(kForeignWindowRefusal));
    // The refusal is already the answer, so the call counts as handled.
    return true;
  }
  return dispatch(std::move(invocation));
}

}  // namespace shell
