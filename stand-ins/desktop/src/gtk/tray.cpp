// Tray backends: GtkStatusIcon (XEmbed hosts and bare X11), AppIndicator (StatusNotifier
// hosts) and Hidden (no host at all).
#include <gdk/gdkx.h>
#undef Status  // Xlib's macro would hide desktop::Status
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <fstream>

#include "core/single_instance.h"
#include "gtk/gtk_backend.h"

namespace desktop::gtk {

using detail::diagnostic;
using detail::TrayCore;

// Puts a tray icon on the desktop and passes menu choices back to the core. make_tray probes the
// session and picks a backend; the status icon and the indicator then fill themselves from the
// TrayCore's config in their constructors and turn visible last. Both get their menus from
// build_menu, while only the status icon also reports mouse buttons. Both keep a plain pointer to
// the TrayCore, which must outlive them.
GdkPixbuf* pixbuf_from(const Rgba32Image& image) {
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  // The bytes are a copy, so the image may go away first. Rows are packed at four bytes a pixel:
  // an image 22 wide has a stride of 88, and the pixels must hold height such rows.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

namespace {

// One per menu entry. It copies the id, so the Menu need not outlive the GTK menu, but it only
// points to the tray.
struct MenuHolder {
  TrayCore* tray;
  std::string id;
};

GtkWidget* build_menu(TrayCore* tray, const Menu& menu) {
  GtkWidget* gtk_menu = gtk_menu_new();
  for (const auto& item : menu.items()) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(entry, item.enabled);
    auto* holder = new MenuHolder{tray, item.id};
    // The closure owns the holder: its destroy callback deletes it when the connection goes away
    // with the entry, so no other code may free it.
    g_signal_connect_data(
        entry, "activate",
        G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
          auto* h = static_cast<MenuHolder*>(p);
          h->tray->core->tray_menu_event(*h->tray, h->id);
        }),
        holder, [](gpointer p, GClosure*) { delete static_cast<MenuHolder*>(p); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), entry);
    gtk_widget_show(entry);
  }
  // A new widget's reference is floating; sinking it gives the caller a real one to drop with
  // g_object_unref.
  g_object_ref_sink(gtk_menu);
  return gtk_menu;
}

// ---------------------------------------------------------------------------------------------
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
class StatusIconTray : public TrayBackend {
 public:
  explicit StatusIconTray(TrayCore* tray) : tray_(tray) {
    icon_ = gtk_status_icon_new();
    (void)set_icon(tray->config.icon);
    (void)set_tooltip(tray->config.tooltip);
    (void)set_menu(tray->config.menu);
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_button), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_button), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup), this);
    gtk_status_icon_set_visible(icon_, TRUE);
  }
  ~StatusIconTray() override { remove(); }
  std::string_view name() const override { return "statusicon"; }
  Status set_menu(const Menu& menu) override {
    if (menu_ != nullptr) g_object_unref(menu_);
    menu_ = build_menu(tray_, menu);
    return {};
  }
  Status set_tooltip(const std::string& tooltip) override {
    gtk_status_icon_set_tooltip_text(icon_, tooltip.c_str());
    return {};
  }
  Status set_icon(const std::optional<Rgba32Image>& image) override {
    if (!image) {
      gtk_status_icon_set_from_icon_name(icon_, "application-x-executable");
      return {};
    }
    GdkPixbuf* pixbuf = pixbuf_from(*image);
    gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
    g_object_unref(pixbuf);
    return {};
  }
  Status set_visible(bool visible) override {
    gtk_status_icon_set_visible(icon_, visible);
    return {};
  }
  void remove() override {
    // The destructor calls this again after an explicit remove; the null checks make the second
    // pass do nothing.
    if (icon_ != nullptr) {
      gtk_status_icon_set_visible(icon_, FALSE);
      g_object_unref(icon_);
      icon_ = nullptr;
    }
    if (menu_ != nullptr) {
      g_object_unref(menu_);
      menu_ = nullptr;
    }
  }

 private:
  static gboolean on_button(GtkStatusIcon*, GdkEventButton* e, gpointer p) {
    auto* self = static_cast<StatusIconTray*>(p);
    TrayIconEvent event;
    // GDK sends a second plain press before its double-press event, so one double click arrives as
    // Click down, Click up, Click down, DoubleClick down, Click up.
    event.kind = e->type == GDK_2BUTTON_PRESS ? TrayIconEvent::Kind::DoubleClick : TrayIconEvent::Kind::Click;
    event.button = e->button == 3 ? MouseButton::Right : e->button == 2 ? MouseButton::Middle : MouseButton::Left;
    event.state = e->type == GDK_BUTTON_RELEASE ? ButtonState::Up : ButtonState::Down;
    event.position = Position{e->x_root, e->y_root};
    self->tray_->core->tray_icon_event(*self->tray_, event);
    if (e->type == GDK_BUTTON_PRESS && e->button == 1 && self->tray_->config.show_menu_on_left_click) {
      self->popup(reinterpret_cast<GdkEvent*>(e));
    }
    // FALSE lets GTK carry on with its own handling, which raises popup-menu for a right click;
    // TRUE would stop it.
    return FALSE;
  }
  static void on_popup(GtkStatusIcon*, guint, guint, gpointer p) { static_cast<StatusIconTray*>(p)->popup(nullptr); }
  void popup(GdkEvent* trigger) {
    if (menu_ != nullptr) gtk_menu_popup_at_pointer(GTK_MENU(menu_), trigger);
  }

  TrayCore* tray_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
};
G_GNUC_END_IGNORE_DEPRECATIONS

// ---------------------------------------------------------------------------------------------
class IndicatorTray : public TrayBackend {
 public:
  explicit IndicatorTray(TrayCore* tray) : tray_(tray) {
    indicator_ = app_indicator_new(("vaskor-pelvar-" + tray->config.id).c_str(), "application-x-executable",
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    (void)set_icon(tray->config.icon);
    (void)set_tooltip(tray->config.tooltip);
    (void)set_menu(tray->config.menu);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
  }
  ~IndicatorTray() override { remove(); }
  std::string_view name() const override { return "appindicator"; }
  Status set_menu(const Menu& menu) override {
    GtkWidget* built = build_menu(tray_, menu);
    // The indicator gets the new menu before our reference to the old one is dropped, so it is not
    // left with a freed menu.
    app_indicator_set_menu(indicator_, GTK_MENU(built));
    if (menu_ != nullptr) g_object_unref(menu_);
    menu_ = built;
    return {};
  }
  Status set_tooltip(const std::string& tooltip) override {
    app_indicator_set_title(indicator_, tooltip.c_str());
    return {};
  }
  Status set_icon(const std::optional<Rgba32Image>& image) override {
    // No image leaves the icon as it stands; in the constructor that is the theme icon given to
    // app_indicator_new.
    if (!image) return {};
    // The host loads the icon by theme path and name: write it as a PNG in the runtime folder.
    const auto folder = detail::SingleInstance::folder();
    if (Status s = detail::SingleInstance::prepare_folder(folder); !s.ok()) return s;
    // A new name each time makes a host that caches by name load the new picture. With the id
    // "main" the files are tray-main-1.png, then tray-main-2.png; a failed save uses up a number
    // too.
    const std::string name = "tray-" + tray_->config.id + "-" + std::to_string(++generation_);
    const std::string path = (folder / (name + ".png")).string();
    GdkPixbuf* pixbuf = pixbuf_from(*image);
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
      std::string text = error != nullptr ? error->message : "cannot write the tray icon";
      g_clear_error(&error);
      return fail(text);
    }
    app_indicator_set_icon_theme_path(indicator_, folder.c_str());
    app_indicator_set_icon_full(indicator_, name.c_str(), tray_->config.tooltip.c_str());
    // The old file is deleted only once the indicator has the new name; a failed save returns
    // earlier and leaves it in place.
    if (!last_icon_.empty()) unlink(last_icon_.c_str());
    last_icon_ = path;
    return {};
  }
  Status set_visible(bool visible) override {
    app_indicator_set_status(indicator_, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return {};
  }
  void remove() override {
    if (indicator_ != nullptr) {
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator_);
      indicator_ = nullptr;
    }
    if (!last_icon_.empty()) unlink(last_icon_.c_str());
    last_icon_.clear();
  }

 private:
  TrayCore* tray_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  int generation_ = 0;
  std::string last_icon_;
};

// ---------------------------------------------------------------------------------------------
class HiddenTray : public TrayBackend {
 public:
  HiddenTray() {
    // Shared by all instances, so the message appears once per process however many trays are
    // made.
    static bool noted = false;
    if (!noted) diagnostic("no tray host; the tray icon is not shown");
    noted = true;
  }
  std::string_view name() const override { return "hidden"; }
  Status set_menu(const Menu&) override { return {}; }
  Status set_tooltip(const std::string&) override { return {}; }
  Status set_icon(const std::optional<Rgba32Image>&) override { return {}; }
  Status set_visible(bool) override { return {}; }
  void remove() override {}
};

bool xembed_host_present(GdkDisplay* display) {
  // Also false for a null or Wayland display, on which the X11 calls below would not be valid.
  if (!GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  // A tray manager announces itself by owning this selection for its screen, _NET_SYSTEM_TRAY_S0
  // on screen 0; no owner means no host.
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x));
  return XGetSelectionOwner(x, XInternAtom(x, selection.c_str(), False)) != None;
}

bool status_notifier_watcher_present() {
  // Without a session bus address, GIO would try to launch a bus: do not.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return false;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  // Asks the bus rather than the watcher, so the question starts no service. The call blocks for
  // up to 2000 ms; an error or time-out gives a null reply, which counts as absent.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

}  // namespace

Result<std::unique_ptr<TrayBackend>> make_tray(GtkBackend&, TrayCore& tray) {
  std::string choice;
  if (const char* forced = std::getenv("PELVAR_TRAY_BACKEND"); forced != nullptr) choice = forced;
  GdkDisplay* display = gdk_display_get_default();
  const bool x11 = display != nullptr && GDK_IS_X11_DISPLAY(display);
  // A non-empty PELVAR_TRAY_BACKEND skips these probes, and a value that matches neither name
  // below ends in the hidden backend.
  if (choice.empty()) {
    // Order matters: X11 with both hosts gets the status icon, and X11 with neither still gets it.
    // Wayland gets the indicator or, without a watcher, the hidden tray.
    if (x11 && xembed_host_present(display)) choice = "statusicon";
    else if (status_notifier_watcher_present()) choice = "appindicator";
    else if (x11) choice = "statusicon";
    else choice = "hidden";
  }
  if (choice == "statusicon") return std::unique_ptr<TrayBackend>(std::make_unique<StatusIconTray>(&tray));
  if (choice == "appindicator") return std::unique_ptr<TrayBackend>(std::make_unique<IndicatorTray>(&tray));
  return std::unique_ptr<TrayBackend>(std::make_unique<HiddenTray>());
}

}  // namespace desktop::gtk
