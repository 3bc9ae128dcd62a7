// The GTK 3 + WebKitGTK 4.1 backend.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>

#include "core/app_core.h"
#include "core/drop_tracker.h"
#include "desktop/backend.h"

namespace desktop::gtk {

// Carries out an AppCore's requests on GTK: start-up, windows, trays, dialogs, the main loop and
// the end of the process. The free functions below take this object by reference to make trays and
// run dialogs.
class GtkBackend : public Backend {
 public:
  std::string_view name() const override { return "gtk"; }
  Status start(detail::AppCore& core) override;
  Result<std::unique_ptr<WindowBackend>> create_window(detail::AppCore& core, detail::WindowCore& window) override;
  void wake() override;
  int run_loop(detail::AppCore& core) override;
  Result<std::unique_ptr<TrayBackend>> create_tray(detail::AppCore& core, detail::TrayCore& tray) override;
  Status open(std::string_view kind, const std::string& target) override;
  void show_dialog(const DialogRequest& request, std::function<void(DialogAnswer)> done) override;
  [[noreturn]] void end_process(int code) override;
  [[noreturn]] void restart_process(const std::filesystem::path& executable) override;

  detail::AppCore* core() const { return core_; }
  WebKitWebContext* context() const { return context_; }
  // The toplevel of a window that exists and is visible, for transient dialogs.
  GtkWindow* visible_parent(const std::optional<std::string>& label) const;

  // -1 stands for no descriptor, since 0 is a valid one.
  int wake_fd_ = -1;
  bool automation_ = false;
  int automation_requests_ = 0;

 private:
  // Null at first, and core() returns it unchecked, so an early caller gets null.
  detail::AppCore* core_ = nullptr;
  WebKitWebContext* context_ = nullptr;
};

// Tray backends (tray.cpp) and dialogs (dialogs.cpp).
Result<std::unique_ptr<TrayBackend>> make_tray(GtkBackend& backend, detail::TrayCore& tray);
// The answer comes through done, not as a return value.
void run_dialog(GtkBackend& backend, const DialogRequest& request, std::function<void(DialogAnswer)> done);
// Returns a new reference that the caller must unref.
GdkPixbuf* pixbuf_from(const Rgba32Image& image);

}  // namespace desktop::gtk
