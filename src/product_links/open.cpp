/*
 * Hands links to the app's opener; the direct calls return its failure as a Status, while the
 * tray's variant only logs it.
 */
#include "product_links/open.h"

#include "lib/diagnostics.h"

namespace product_links {

desktop::Status open_product_link(desktop::App& app, Link link) {
  if (auto s = app.opener().open_url(link_url(settings(), link)); !s) {
    return desktop::fail(open_failure_text(link, s.error()));
  }
  return {};
}

desktop::Status open_product_support_email(desktop::App& app) {
  return open_product_link(app, Link::SupportEmail);
}

void open_help_from_tray(desktop::App& app, std::string documentation_url) {
  // The task can run after this function returns, so it owns a copy of the app handle and the
  // moved URL.
  desktop::App handle = app;
  app.runtime().spawn_blocking([handle, url = std::move(documentation_url)]() mutable {
    if (auto s = handle.opener().open_url(url); !s) {
      shell::log_error("Failed to open help from tray: " + s.error());
    }
  });
}

}  // namespace product_links
