/*
 * Runs the desktop layer on GTK 3 and WebKitGTK: toolkit signals become calls on AppCore, and the
 * core's requests become GTK calls. GtkBackend::start() has to come first, because it opens the
 * display, creates the wake-up descriptor and builds the web context that the windows' views use.
 * Pages are loaded from the app scheme, which serve_asset answers; their messages go up through
 * on_message, and replies and events come back through deliver(). wake() makes the main loop call
 * the core's drain(), so queued work runs between GTK events.
 */
#include "gtk/gtk_backend.h"

#include <gdk/gdkx.h>
#undef Status  // Xlib's macro would hide desktop::Status
#include <glib-unix.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "core/bridge_script.h"
#include "core/policy.h"
#include "core/text.h"
#include "desktop/app.h"
#include "gtk/display_handover.h"

namespace desktop::gtk {

using detail::AppCore;
using detail::diagnostic;
using detail::WindowCore;

namespace {

// HOME wins over the password database, and an empty HOME counts as unset. The root directory is
// the last resort, so callers can append a path to the result without a check.
std::string home_dir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "/";
}

// Whether the machine has a GPU to render with: a DRM render node. Without one, WebKit composites
// the page through a software GL renderer, which costs several times what its own painting does:
// each frame after a scroll of a 1,000-row table took about 100 ms, against 20 ms painted
// directly, and a 1,000-frame publish kept the web process busy for three times as long.
bool has_gpu_render_node() {
  std::error_code error;
  // With the error_code form a missing /dev/dri gives an empty listing instead of an exception,
  // and the answer is false. An entry such as renderD128 matches, while card0 does not.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

// --- the app scheme -----------------------------------------------------------------------

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  // A request without a body has no stream and reads as empty, the same result as a body of zero
  // bytes.
  if (stream == nullptr) return body;
  char buf[16384];
  for (;;) {
    const gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    // Zero is the end of the stream and a negative count is a read error. Both end the loop, and
    // what has arrived so far is returned.
    if (n <= 0) break;
    body.append(buf, static_cast<std::size_t>(n));
    // The check follows the append, so the result can pass the limit by at most one buffer of
    // 16,384 bytes. That excess is what shows the receiver that the body was too large, without
    // reading the rest of it.
    if (body.size() > AssetServer::kSinkBodyLimit) break;  // enough to refuse it
  }
  g_object_unref(stream);
  return body;
}

// Answers one request of the app scheme within the call: it takes the address apart, asks the
// core's asset server and hands the bytes back as a stream. An address that cannot be parsed goes
// on with an empty host and the path "/", so the asset server still decides the status.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // G_URI_FLAGS_ENCODED leaves percent escapes as they are, so "/a%20b" reaches respond()
  // undecoded. Host and path are copied into strings before the parsed URI is released.
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  const std::string host = uri != nullptr && g_uri_get_host(uri) != nullptr ? g_uri_get_host(uri) : "";
  const std::string path = uri != nullptr ? g_uri_get_path(uri) : "/";
  if (uri != nullptr) g_uri_unref(uri);
  const std::string verb = method != nullptr ? method : "GET";
  const std::string body = verb == "POST" ? read_body(request) : std::string();
  AssetResponse r = backend->core()->assets().respond(verb, host, path, body);
  // g_bytes_new copies the data, so WebKit can go on reading the stream after r has gone out of
  // scope.
  GBytes* bytes = g_bytes_new(r.bytes.data(), r.bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.bytes.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!r.content_type.empty()) {
    // WebKit takes this value as the bare MIME type: with its "; charset=" parameter a
    // stylesheet would not count as text/css and would be refused. The full value goes
    // into the header, where scripts and the charset read it.
    const std::string mime = r.content_type.substr(0, r.content_type.find(';'));
    // For "text/css; charset=utf-8" this passes "text/css". Without a semicolon find() gives npos
    // and substr keeps the whole value.
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    soup_message_headers_replace(headers, "Content-Type", r.content_type.c_str());
  }
  for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // The response takes ownership of the headers, which is why they are missing from the releases
  // below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  // Posted after the response has been finished, so the follow-up work cannot start before WebKit
  // has its answer.
  if (r.deliver) (void)backend->core()->post(std::move(r.deliver));
}

// --- windows --------------------------------------------------------------------------------

class GtkWindowBackend;

// State of the one drag that may be over the window. on_drag_motion fills it, the path list
// arrives later through on_drag_data, and a drop or a confirmed leave resets it by assigning a
// fresh DragState.
struct DragState {
  DropTracker tracker;
  bool taking = false;
  // Separates a list that has not arrived yet from one that arrived empty; paths alone could not
  // tell the two apart.
  bool have_paths = false;
  // Hovering and dropping request the same data and get it through the same signal. This flag
  // tells on_drag_data which of the two it is answering.
  bool awaiting_drop_data = false;
  std::vector<std::string> paths;
  Position last_position;
};

// One native window with its web view. It refers to the backend and the core window without owning
// them, and passes itself as user data to its signal handlers, so it has to stay alive as long as
// those signals can arrive.
class GtkWindowBackend : public WindowBackend {
 public:
  GtkWindowBackend(GtkBackend* backend, WindowCore* window) : backend_(backend), core_window_(window) {}
  ~GtkWindowBackend() override = default;

  void create();

  Status show() override {
    // Centring applies to the first show only. A window hidden and shown again is not pulled back
    // from where the user moved it.
    if (!shown_once_ && core_window_->config.centered) gtk_window_set_position(win(), GTK_WIN_POS_CENTER);
    gtk_widget_show(window_);
    shown_once_ = true;
    return {};
  }
  Status hide() override {
    gtk_widget_hide(window_);
    return {};
  }
  Status minimize() override {
    gtk_window_iconify(win());
    return {};
  }
  Status unminimize() override {
    gtk_window_deiconify(win());
    return {};
  }
  Status maximize() override {
    gtk_window_maximize(win());
    return {};
  }
  Status unmaximize() override {
    gtk_window_unmaximize(win());
    return {};
  }
  Status set_focus() override {
    // Moves the keyboard focus to the page inside the window. Raising the window itself is the job
    // of platform_activate().
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
  }
  Status platform_activate(std::optional<std::string> startup_id) override {
    if (startup_id) {
      gtk_window_set_startup_id(win(), startup_id->c_str());
      gtk_window_present(win());
      return {};
    }
    // Window managers compare the time of an activation with the last user action and may refuse
    // one without a real time. On X11 the server is asked for its current time; GDK_CURRENT_TIME
    // remains for a window not yet realised or on another display type.
    guint32 time = GDK_CURRENT_TIME;
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) time = gdk_x11_get_server_time(gdk);
    gtk_window_present_with_time(win(), time);
    return {};
  }
  Status start_dragging() override {
    // The window manager continues a drag that the user has already begun, so it needs the button,
    // root position and time that on_press recorded. Once on_release has marked the press, there
    // is no drag to continue.
    if (!press_ || press_->released) return fail("no mouse button is pressed");
    gtk_window_begin_move_drag(win(), static_cast<gint>(press_->button), static_cast<gint>(press_->root_x),
                               static_cast<gint>(press_->root_y), press_->time);
    return {};
  }
  Status set_title(const std::string& shown) override {
    gtk_window_set_title(win(), shown.c_str());
    return {};
  }
  Status set_title_bar_style(TitleBarStyle style) override {
    apply_style(style);
    return {};
  }
  Status set_decorations(bool on) override {
    gtk_window_set_decorated(win(), on);
    return {};
  }
  Status set_always_on_top(bool on) override {
    gtk_window_set_keep_above(win(), on);
    return {};
  }
  Result<NativeHandle> native_handle() override {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    // The GdkWindow comes into being when the widget is realised, which a window that was not yet
    // shown may still lack.
    if (gdk == nullptr) return fail("window is not realised");
    return NativeHandle{gdk};
  }
  bool is_visible() const override { return gtk_widget_get_visible(window_); }
  // Reads the state from the last window-state-event. Right after minimize() or maximize() it can
  // still be the old one, until the window manager has acted and on_state has run.
  bool is_minimized() const override { return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0; }
  bool is_maximized() const override { return (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0; }
  bool is_focused() const override { return gtk_window_is_active(GTK_WINDOW(window_)); }
  bool is_decorated() const override { return gtk_window_get_decorated(GTK_WINDOW(window_)); }
  Size inner_size() const override {
    gint w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    return {static_cast<double>(w), static_cast<double>(h)};
  }
  Size outer_size() const override {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    // Without a GdkWindow there is no frame to measure, so the inner size stands in.
    if (gdk == nullptr) return inner_size();
    GdkRectangle r{};
    gdk_window_get_frame_extents(gdk, &r);
    const double scale = scale_factor();
    return {r.width / scale, r.height / scale};
  }
  Position inner_position() const override {
    gint x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    return {static_cast<double>(x), static_cast<double>(y)};
  }
  double scale_factor() const override { return gtk_widget_get_scale_factor(window_); }
  bool prefers_dark() const override {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark;
  }
  void deliver(const Delivery& d) override;
  void destroy() override {
    // Clearing the pointer afterwards makes a second destroy() do nothing.
    if (window_ != nullptr) gtk_widget_destroy(window_);
    window_ = nullptr;
  }

  WebKitWebView* view() const { return view_; }

 private:
  GtkWindow* win() const { return GTK_WINDOW(window_); }
  void apply_style(TitleBarStyle style) {
    if (style == TitleBarStyle::Overlay) {
      // A custom title bar keeps GTK's client-side frame with its resize edges, and the page
      // draws the only title bar. Left hidden, the bar takes no row: a shown one, even empty,
      // is styled by the theme as a header bar, a grey band above the page.
      GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
      gtk_window_set_titlebar(win(), bar);
    } else {
      gtk_window_set_titlebar(win(), nullptr);
    }
  }

  // signal handlers
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self);
  static gboolean on_press(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_release(GtkWidget*, GdkEventButton*, gpointer self);
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static gboolean on_decide(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void on_load(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static void on_close(WebKitWebView*, gpointer self);
  static gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
  static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint, gpointer self);

  void raise_drop(const DropPhaseEvent& e) {
    WindowEvent event;
    event.kind = WindowEvent::Kind::DragDrop;
    event.phase = e.phase;
    event.paths = e.paths;
    event.position = e.position;
    backend_->core()->window_event(*core_window_, event);
  }

  // The last press of the primary button, in the form gtk_window_begin_move_drag wants: root
  // coordinates and the event's own time. released is set later and the record is kept, so a drag
  // request that comes too late can be recognised.
  struct Press {
    guint button;
    double root_x, root_y;
    guint32 time;
    bool released;
  };

  GtkBackend* backend_;
  WindowCore* core_window_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool shown_once_ = false;
  GdkWindowState state_ = GdkWindowState(0);
  std::optional<Press> press_;
  DragState drag_;
  // Monotonic time in microseconds of the last reload after a web process ended; 0 means there has
  // been none.
  gint64 last_reload_ = 0;
};

void delivered(GObject* view, GAsyncResult* result, gpointer) {
  // A page without the bridge (yet) fails here; that delivery is dropped.
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value != nullptr) g_object_unref(value);
}

// Runs one of three fixed function bodies in the page and passes the text as arguments. Replies,
// payloads and messages therefore reach the script as plain strings and are not parsed as source,
// whatever quotes they contain. The call returns at once, and delivered() collects the outcome.
void GtkWindowBackend::deliver(const Delivery& d) {
  if (view_ == nullptr) return;
  GVariantBuilder args;
  // WebKit turns each key of this dictionary into a named argument of the function body, so a key
  // renamed here has to be renamed in that body too.
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  std::string_view body;
  switch (d.kind) {
    case Delivery::Kind::Reply:
      body = detail::kReplyBody;
      g_variant_builder_add(&args, "{sv}", "reply", g_variant_new_string(d.reply.c_str()));
      break;
    case Delivery::Kind::Event:
      body = detail::kEventBody;
      g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(d.name.c_str()));
      g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(d.payload.c_str()));
      break;
    case Delivery::Kind::ChannelMessage:
      body = detail::kChannelBody;
      g_variant_builder_add(&args, "{sv}", "channel", g_variant_new_string(d.channel.c_str()));
      g_variant_builder_add(&args, "{sv}", "message", g_variant_new_string(d.message.c_str()));
      break;
  }
  // The body is a string_view, so its length is passed along instead of relying on a terminator.
  // The null world name selects the page's own script world, the one the bridge script was
  // injected into.
  webkit_web_view_call_async_javascript_function(view_, body.data(), static_cast<gssize>(body.size()),
                                                 g_variant_builder_end(&args), nullptr, nullptr, nullptr, delivered,
                                                 nullptr);
}

// Builds the view, then the window around it, then connects the signals, and starts loading after
// that. In this order the page's first policy, load and message signals already find their
// handlers.
void GtkWindowBackend::create() {
  const WindowConfig& cfg = core_window_->config;
  AppCore& core = *backend_->core();

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = core.bridge_script_for(*core_window_);
  // The bridge script goes into the top frame of addresses that match this pattern. Embedded
  // frames and pages from elsewhere do not get it.
  const gchar* allow[] = {"pelvar-app://localhost/*", nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  // The handler is connected before the name is registered, so no message can arrive unheard. The
  // signal detail after "::" has to equal the registered name.
  g_signal_connect(content, "script-message-received::pelvar", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler(content, "pelvar");

  WebKitSettings* settings = webkit_settings_new();
  const char* console = std::getenv("PELVAR_WEBVIEW_CONSOLE");
  bool console_on = false;
#ifdef PELVAR_TEST_HOOKS
  // Page console output reaches stdout only in a build with the test hooks, and there only when
  // the variable is exactly "1".
  console_on = console != nullptr && std::string_view(console) == "1";
#else
  (void)console;
#endif
  g_object_set(settings, "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
               "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
               "enable-write-console-messages-to-stdout", console_on, nullptr);
  if (!has_gpu_render_node()) {
    g_object_set(settings, "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
  }

  // The context, the content manager and the automation flag can be set only while the view is
  // constructed, hence g_object_new with everything prepared above.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", backend_->context(),
                                       "user-content-manager", content, "settings", settings,
                                       "is-controlled-by-automation", backend_->automation_, nullptr));
  // The view holds its own references now, so the local ones are dropped.
  g_object_unref(content);
  g_object_unref(settings);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The product name stands in when the title is empty and hidden_title is set. An empty title
  // without hidden_title stays empty.
  gtk_window_set_title(win(), cfg.hidden_title && cfg.title.empty() ? core.config().product_name.c_str()
                                                                     : cfg.title.c_str());
  gtk_window_set_default_size(win(), static_cast<gint>(cfg.size.width), static_cast<gint>(cfg.size.height));
  if (cfg.min_size) {
    // The minimum is set on the view and not on the window, so it applies to the page area and a
    // title bar or frame comes on top of it.
    gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<gint>(cfg.min_size->width),
                                static_cast<gint>(cfg.min_size->height));
  }
  if (cfg.max_size) {
    GdkGeometry geometry{};
    geometry.max_width = static_cast<gint>(cfg.max_size->width);
    geometry.max_height = static_cast<gint>(cfg.max_size->height);
    // The flag marks the maximum as the one field in use, so GTK ignores the zeros in the rest of
    // the structure.
    gtk_window_set_geometry_hints(win(), nullptr, &geometry, GDK_HINT_MAX_SIZE);
  }
  gtk_window_set_resizable(win(), cfg.resizable);
  gtk_window_set_decorated(win(), cfg.decorations);
  gtk_window_set_deletable(win(), cfg.closable);
  gtk_window_set_focus_on_map(win(), cfg.focus_on_show);
  if (const auto& icon = core.config().default_window_icon) {
    GdkPixbuf* pixbuf = pixbuf_from(*icon);
    gtk_window_set_icon(win(), pixbuf);
    // The window keeps its own reference to the icon.
    g_object_unref(pixbuf);
  }
  // The title bar has to be chosen before the window is shown, since GTK may not apply it to a
  // window that is already visible.
  apply_style(cfg.title_bar_style);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Shows the view inside a window that is still hidden. The page can load there, and show() then
  // has just the window left to show.
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_release), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_terminated), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_close), this);
  // GTK calls connected handlers for these signals before the widget's own, so a handler that
  // stops the emission keeps WebKit from seeing the drag. Without file_drop nothing is connected
  // and WebKit handles drags itself.
  if (cfg.file_drop) {
    g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);
  }

  const std::string uri = std::string(kAppOrigin) + "/" + cfg.page;
  webkit_web_view_load_uri(view_, uri.c_str());
  if (cfg.visible) (void)core_window_->handle.show();
}

gboolean GtkWindowBackend::on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  auto* self = static_cast<GtkWindowBackend*>(p);
  self->backend_->core()->close_requested(*self->core_window_);
  return TRUE;  // GTK never destroys a window of the layer
}

// One event covers moving and resizing, so both are reported each time. The values come from the
// window's own getters, which makes them agree with what inner_size() and inner_position() return.
gboolean GtkWindowBackend::on_configure(GtkWidget*, GdkEventConfigure*, gpointer p) {
  auto* self = static_cast<GtkWindowBackend*>(p);
  self->backend_->core()->report_resize(*self->core_window_, self->inner_size());
  self->backend_->core()->report_move(*self->core_window_, self->inner_position());
  return FALSE;
}

gboolean GtkWindowBackend::on_state(GtkWidget*, GdkEventWindowState* e, gpointer p) {
  auto* self = static_cast<GtkWindowBackend*>(p);
  self->state_ = e->new_window_state;
  // The flag turns on when the new state contains ABOVE, and off only when this event reports that
  // ABOVE has changed and is now missing. An event about maximising, with ABOVE neither set nor in
  // changed_mask, leaves an earlier true in place.
  self->core_window_->always_on_top = (e->new_window_state & GDK_WINDOW_STATE_ABOVE) != 0 ||
                                      ((e->changed_mask & GDK_WINDOW_STATE_ABOVE) == 0 && self->core_window_->always_on_top);
  self->backend_->core()->report_resize(*self->core_window_, self->inner_size());
  return FALSE;
}

gboolean GtkWindowBackend::on_focus_in(GtkWidget*, GdkEventFocus*, gpointer p) {
  auto* self = static_cast<GtkWindowBackend*>(p);
  self->backend_->core()->report_focus(*self->core_window_, true);
  return FALSE;
}

gboolean GtkWindowBackend::on_focus_out(GtkWidget*, GdkEventFocus*, gpointer p) {
  auto* self = static_cast<GtkWindowBackend*>(p);
  self->backend_->core()->report_focus(*self->core_window_, false);
  return FALSE;
}

gboolean GtkWindowBackend::on_press(GtkWidget*, GdkEventButton* e, gpointer p) {
  auto* self = static_cast<GtkWindowBackend*>(p);
  // Only the primary button can start a window drag. A new press replaces the previous record and
  // clears its released mark.
  if (e->button == 1) self->press_ = Press{e->button, e->x_root, e->y_root, e->time, false};
  return FALSE;  // recorded, never consumed
}

gboolean GtkWindowBackend::on_release(GtkWidget*, GdkEventButton* e, gpointer p) {
  auto* self = static_cast<GtkWindowBackend*>(p);
  if (e->button == 1 && self->press_) self->press_->released = true;
  return FALSE;
}

// Passes one page message to the core together with the address the view is showing, so the core
// can judge where it came from. Anything but a string is dropped with a diagnostic, and a missing
// address becomes an empty text.
void GtkWindowBackend::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
  auto* self = static_cast<GtkWindowBackend*>(p);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) {
    diagnostic("dropped a bridge message that is not a text");
    return;
  }
  // This is a new string, and it has to live until page_message() returns.
  gchar* text = jsc_value_to_string(value);
  const char* uri = webkit_web_view_get_uri(self->view_);
  self->backend_->core()->page_message(*self->core_window_, uri != nullptr ? uri : "", text != nullptr ? text : "");
  g_free(text);
}

// Decides on responses by their MIME type and on navigations by policy::navigation. Returning TRUE
// tells WebKit that the decision has been made here, so each path has to call use or ignore before
// that; otherwise the load would stay pending.
gboolean GtkWindowBackend::on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer p) {
  auto* self = static_cast<GtkWindowBackend*>(p);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // Content that WebKit cannot display is ignored, not turned into a download.
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) webkit_policy_decision_ignore(decision);
    else webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Responses have returned above. The two remaining types, navigation and new window, share this
  // decision class, which makes the cast valid.
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string url = webkit_uri_request_get_uri(request) != nullptr ? webkit_uri_request_get_uri(request) : "";
  const bool gesture = webkit_navigation_action_is_user_gesture(action);
  switch (policy::navigation(url, gesture)) {
    case policy::Navigation::Allow:
      // Even an allowed address is refused when it asks for a new window, because windows are
      // created through create_window and not by a page.
      if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) webkit_policy_decision_ignore(decision);
      else webkit_policy_decision_use(decision);
      break;
    case policy::Navigation::Cancel:
      webkit_policy_decision_ignore(decision);
      break;
    case policy::Navigation::CancelAndOpen: {
      webkit_policy_decision_ignore(decision);
      AppCore* core = self->backend_->core();
      // The navigation has been cancelled by now. An address outside the configured scope ends
      // there without a message; one inside it goes to the system's opener, and a failure there is
      // only logged.
      if (policy::opener_scope_allows(core->config().opener_scope, url)) {
        Status s = core->opener_call("open_url", url);
        if (!s.ok()) diagnostic("could not open a link: " + s.error());
      }
      break;
    }
  }
  return TRUE;
}

// Null tells WebKit that no view is provided, so a script's request to open a window comes to
// nothing.
GtkWidget* GtkWindowBackend::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void GtkWindowBackend::on_load(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
  auto* self = static_cast<GtkWindowBackend*>(p);
  // Committed is the point where the new document replaces the old one. It comes again with every
  // further load, reloads included.
  if (event == WEBKIT_LOAD_COMMITTED) self->backend_->core()->page_loaded(*self->core_window_);
}

void GtkWindowBackend::on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer p) {
  auto* self = static_cast<GtkWindowBackend*>(p);
  diagnostic("web content of window " + self->core_window_->config.label + " ended; reloading");
  const gint64 now = g_get_monotonic_time();
  // Allows one reload in ten seconds, so a page that brings its process down at once does not
  // reload forever. After a reload at 100 s, a process that ends at 104 s is left alone, and one
  // that ends at 111 s is reloaded.
  if (self->last_reload_ != 0 && now - self->last_reload_ < 10 * G_USEC_PER_SEC) return;
  self->last_reload_ = now;
  webkit_web_view_reload(view);
}

void GtkWindowBackend::on_close(WebKitWebView*, gpointer p) {
  auto* self = static_cast<GtkWindowBackend*>(p);
  if (self->backend_->automation_) {
    // The driver closes the view when its session is deleted: the session ends the program.
    self->backend_->core()->end(0, false);
    return;
  }
  // A page that closes itself takes the same path as the window's close button in on_delete, so
  // the core handles both alike.
  self->backend_->core()->close_requested(*self->core_window_);
}

// --- file drops: taken away from WebKit, decided by the DropTracker -------------------------

bool offers_uri_list(GdkDragContext* context) {
  // The list belongs to the drag context and is not freed here; each atom name is a new string and
  // is freed before the loop goes on or returns.
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
    const bool match = name != nullptr && std::strcmp(name, "text/uri-list") == 0;
    g_free(name);
    if (match) return true;
  }
  return false;
}

// Takes the drag over when the tracker accepts it, judging by whether it began inside this program
// and whether it offers a file list. The first motion asks the source for that list and
// on_drag_data reports the drag once it arrives; later motions use the stored paths.
gboolean GtkWindowBackend::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                          gpointer p) {
  auto* self = static_cast<GtkWindowBackend*>(p);
  const bool inside = gtk_drag_get_source_widget(context) != nullptr;
  // FALSE without stopping the emission leaves the drag to WebKit.
  if (!DropTracker::takes(inside, offers_uri_list(context))) return FALSE;
  DragState& d = self->drag_;
  d.taking = true;
  d.last_position = Position{static_cast<double>(x), static_cast<double>(y)};
  if (!d.have_paths) {
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  } else if (auto e = d.tracker.motion(d.paths, d.last_position, DropTracker::Clock::now())) {
    self->raise_drop(*e);
  }
  // The source waits for a status after each motion. Since the emission is stopped below, WebKit
  // will not send one, so it has to be sent here.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  g_signal_stop_emission_by_name(widget, "drag-motion");
  return TRUE;
}

void GtkWindowBackend::on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer p) {
  auto* self = static_cast<GtkWindowBackend*>(p);
  if (!self->drag_.taking) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  self->drag_.tracker.leave();
  // GTK sends a leave right before a drop; the leave counts only if no drop follows.
  g_idle_add(
      [](gpointer q) -> gboolean {
        auto* s = static_cast<GtkWindowBackend*>(q);
        // A drop under way waits for the source's data, which takes more than one loop
        // iteration when the source is another program: the leave before it was GTK's own.
        if (s->drag_.awaiting_drop_data) return G_SOURCE_REMOVE;
        // A pending leave still standing at this point was a real one. The state is reset before
        // the event is raised, so whatever the event sets off finds no trace of the old drag.
        if (auto e = s->drag_.tracker.flush_leave()) {
          s->drag_ = DragState{};
          s->raise_drop(*e);
        }
        return G_SOURCE_REMOVE;
      },
      self);
}

gboolean GtkWindowBackend::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                        gpointer p) {
  auto* self = static_cast<GtkWindowBackend*>(p);
  if (!self->drag_.taking) return FALSE;
  // Set before the request, so that on_drag_data treats the answer as a drop whenever it comes,
  // and so that the idle callback of the preceding leave stands back.
  self->drag_.awaiting_drop_data = true;
  // Kept because the event is raised from on_drag_data, which ignores the coordinates it is given.
  self->drag_.last_position = Position{static_cast<double>(x), static_cast<double>(y)};
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  g_signal_stop_emission_by_name(widget, "drag-drop");
  return TRUE;
}

void GtkWindowBackend::on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                    guint, guint time, gpointer p) {
  auto* self = static_cast<GtkWindowBackend*>(p);
  DragState& d = self->drag_;
  if (!d.taking) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const guchar* raw = gtk_selection_data_get_data(data);
  const gint length = gtk_selection_data_get_length(data);
  // A failed transfer has no data or a negative length and becomes an empty list. The explicit
  // length means the bytes need no terminator.
  const std::string list = raw != nullptr && length > 0 ? std::string(reinterpret_cast<const char*>(raw), length) : "";
  std::vector<std::string> paths = DropTracker::paths_from_uri_list(list);
  if (d.awaiting_drop_data) {
    // The event is built from the tracker and the last position before the next line wipes both.
    const DropPhaseEvent e = d.tracker.drop(std::move(paths), d.last_position);
    d = DragState{};
    self->raise_drop(e);  // the hooks see the drop before the page
    // Reports success to the source and, with FALSE for the delete argument, does not ask it to
    // remove its files: the drop is a copy.
    gtk_drag_finish(context, TRUE, FALSE, time);
    return;
  }
  d.have_paths = true;
  // Stored as a copy, because the motion call below moves the list away and later motions need it
  // again.
  d.paths = paths;
  if (auto e = d.tracker.motion(std::move(paths), d.last_position, DropTracker::Clock::now())) self->raise_drop(*e);
}

// --- automation -------------------------------------------------------------------------------

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer p) {
  auto* backend = static_cast<GtkBackend*>(p);
  // The first request gets "main", the second "updater"; later ones get none.
  const int n = backend->automation_requests_++;
  const auto& windows = backend->core()->windows();
  const char* order[] = {"main", "updater"};
  if (n >= 2) return nullptr;
  WindowCore* w = backend->core()->find_window(order[n]);
  // A window with the expected label comes first, otherwise the one at the same position. If no
  // window is called "updater", the second request gets windows[1], or none when there is just one
  // window.
  if (w == nullptr && n < static_cast<int>(windows.size())) w = windows[static_cast<std::size_t>(n)].get();
  if (w == nullptr || !w->backend) return nullptr;
  return static_cast<GtkWindowBackend*>(w->backend.get())->view();
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer p) {
  auto* backend = static_cast<GtkBackend*>(p);
  const auto& package = backend->core()->package();
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, package.name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  // Parts the version does not have keep their 0: "2.1" is read as 2, 1 and 0.
  std::sscanf(package.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), backend);
  // Ending the driver's session ends the program, without the exit veto.
  g_object_weak_ref(
      G_OBJECT(session),
      [](gpointer q, GObject*) {
        auto* b = static_cast<GtkBackend*>(q);
        // The weak reference fires while the session is being disposed of. Ending from an idle
        // callback lets that finish first.
        g_idle_add(
            [](gpointer r) -> gboolean {
              static_cast<GtkBackend*>(r)->core()->end(0, false);
              return G_SOURCE_REMOVE;
            },
            b);
      },
      backend);
}

gboolean on_wake(gint fd, GIOCondition, gpointer p) {
  // Reading an eventfd returns its counter and sets it back to zero. Three wake() calls before the
  // loop gets here are therefore read as one count of 3 and served by a single drain().
  std::uint64_t count = 0;
  (void)!read(fd, &count, sizeof count);
  auto* backend = static_cast<GtkBackend*>(p);
  backend->core()->drain();
  // Work left after the drain gets another wake-up instead of a loop here, so GTK can handle input
  // and drawing in between.
  if (backend->core()->has_queued_jobs()) backend->wake();
  return G_SOURCE_CONTINUE;
}

// GLib calls this from the main loop and not from the signal handler itself, so ordinary code may
// run here. Continuing keeps the source in place for a second signal.
gboolean on_signal(gpointer p) {
  static_cast<GtkBackend*>(p)->core()->terminate_by_signal();
  return G_SOURCE_CONTINUE;
}

}  // namespace

// --- GtkBackend --------------------------------------------------------------------------------

Status GtkBackend::start(AppCore& core) {
  core_ = &core;
  automation_ = core.automation();
  // Writing to a pipe or socket whose other end has closed now returns an error instead of ending
  // the process.
  std::signal(SIGPIPE, SIG_IGN);
  const int held_display = take_held_display();
  const bool opened = gtk_init_check(nullptr, nullptr);
  // Comes before the check of the result, so the held connection is closed whether or not the
  // display could be opened.
  release_held_display(held_display);
  if (!opened) return fail("cannot open display");
  // X11 windows carry the program name and class, by which desktops group and match them, so both
  // are set before a window exists.
  g_set_prgname("vaskor-pelvar-shell");
  gdk_set_program_class("Draftory Pelvar");
  g_set_application_name(core.config().product_name.c_str());

  // Non-blocking, so on_wake cannot stall the loop on an empty counter; close-on-exec, so programs
  // started from here do not inherit it.
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) return fail("cannot create the main-loop wake-up");
  g_unix_fd_add(wake_fd_, G_IO_IN, on_wake, this);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_signal, this);

  const std::string home = home_dir();
  const std::string data = home + "/Library/WebKit/com.vaskor.pelvar.shell";
  const std::string cache = home + "/Library/Caches/com.vaskor.pelvar.shell/WebKit";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  // The context connects directly and ignores the system's proxy settings.
  webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
  context_ = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
  g_object_unref(manager);
  // Registered before a window can load a page of the scheme. The backend goes along as user data
  // and has to outlive the context.
  webkit_web_context_register_uri_scheme(context_, std::string(kAppScheme).c_str(), serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  // Pages of a custom scheme do not count as a secure origin by themselves, and requests to it
  // from another origin are refused unless it is registered for CORS. These two calls settle both.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
  // Both halves are needed: the context has to allow automation, and the views handed to the
  // session have to be created with the automation flag, which create() sets from the same field.
  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(automation_started), this);
  }
  return {};
}

// Leaves the new backend in window.backend while create() runs and moves it out again for the
// return, so the caller has to store the result. raw stays valid through both moves, because the
// object itself does not move.
Result<std::unique_ptr<WindowBackend>> GtkBackend::create_window(AppCore&, WindowCore& window) {
  auto w = std::make_unique<GtkWindowBackend>(this, &window);
  GtkWindowBackend* raw = w.get();
  window.backend = std::move(w);  // the window's own show() runs during create()
  raw->create();
  return std::move(window.backend);
}

// Adds 1 to the eventfd's counter; the work itself happens in on_wake, on the loop's side. A
// failed write is ignored, because a counter too full to take another 1 is already waking the
// loop.
void GtkBackend::wake() {
  const std::uint64_t one = 1;
  if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
}

int GtkBackend::run_loop(AppCore&) {
  gtk_main();
  // Leaves through _exit, so the return below is there for the signature alone.
  end_process(0);
  return 0;
}

// Finds the window a dialog should belong to. A missing label, an unknown window and a hidden one
// all give null, and the dialog then opens without a parent.
GtkWindow* GtkBackend::visible_parent(const std::optional<std::string>& label) const {
  if (!label) return nullptr;
  WindowCore* w = core_->find_window(*label);
  if (w == nullptr || !w->backend || !w->backend->is_visible()) return nullptr;
  GtkWidget* view = GTK_WIDGET(static_cast<GtkWindowBackend*>(w->backend.get())->view());
  return GTK_WINDOW(gtk_widget_get_toplevel(view));
}

Result<std::unique_ptr<TrayBackend>> GtkBackend::create_tray(AppCore&, detail::TrayCore& tray) {
  return make_tray(*this, tray);
}

namespace {

// Hands the address to the default application for its scheme or type. A failure returns GIO's
// message, or a text of its own if there is none.
Status launch_uri(const std::string& uri) {
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
  GError* error = nullptr;
  const bool ok = g_app_info_launch_default_for_uri(uri.c_str(), G_APP_LAUNCH_CONTEXT(context), &error);
  g_object_unref(context);
  if (ok) return {};
  std::string text = error != nullptr ? error->message : "cannot open " + uri;
  g_clear_error(&error);
  return fail(text);
}

std::string file_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri != nullptr ? uri : "";
  g_free(uri);
  return out;
}

// The folder goes to the application registered for folders, with the folder as a file
// argument: a folder named like an application or a document type still opens as a folder.
Status launch_file_manager(const std::string& folder) {
  // FALSE also accepts an application that takes only local paths and no URIs.
  GAppInfo* manager = g_app_info_get_default_for_type("inode/directory", FALSE);
  if (manager == nullptr) return fail("no file manager is registered for folders");
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
  GFile* file = g_file_new_for_path(folder.c_str());
  GList* files = g_list_append(nullptr, file);
  GError* error = nullptr;
  const bool ok = g_app_info_launch(manager, files, G_APP_LAUNCH_CONTEXT(context), &error);
  // Frees the list's links alone; the file in it is released separately on the next line.
  g_list_free(files);
  g_object_unref(file);
  g_object_unref(context);
  g_object_unref(manager);
  if (ok) return {};
  std::string text = error != nullptr ? error->message : "cannot open " + folder;
  g_clear_error(&error);
  return fail(text);
}

}  // namespace

Status GtkBackend::open(std::string_view kind, const std::string& target) {
  // Handled before the target is made absolute, which would turn a web address into a path below
  // the working directory.
  if (kind == "open_url") return launch_uri(target);
  const std::string absolute = std::filesystem::absolute(target).string();
  if (kind == "open_path") return launch_uri(file_uri(absolute));
  if (kind == "open_folder") return launch_file_manager(absolute);
  // reveal: ask the file manager to show the item, else open its folder.
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); bus != nullptr && *bus != '\0') {
    GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (connection != nullptr) {
      const std::string uri = file_uri(absolute);
      const gchar* uris[] = {uri.c_str(), nullptr};
      // The call blocks the main loop until the file manager answers, for 5000 ms at most. An
      // error or a timeout gives no reply and leads to the fallback below.
      GVariant* reply = g_dbus_connection_call_sync(
          connection, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      g_object_unref(connection);
      if (reply != nullptr) {
        g_variant_unref(reply);
        return {};
      }
    }
  }
  // Opens the containing folder without selecting the item: for "/home/u/a.txt" that is "/home/u".
  return launch_uri(file_uri(std::filesystem::path(absolute).parent_path().string()));
}

void GtkBackend::show_dialog(const DialogRequest& request, std::function<void(DialogAnswer)> done) {
  run_dialog(*this, request, std::move(done));
}

// _exit runs no exit handlers or static destructors and flushes no C streams, so whatever has to
// be saved must be written before this call.
void GtkBackend::end_process(int code) { _exit(code); }

// Replaces the process with the given executable and does not return in either case. The argument
// list holds the path alone, so arguments of the current run are not passed on.
void GtkBackend::restart_process(const std::filesystem::path& executable) {
  const std::string path = executable.string();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  // Placed right before the exec, because it marks the other descriptors to be closed by it.
  hold_display_for_restart();
  execv(path.c_str(), argv);
  // execv returns only when it fails, so reaching this line is the error itself.
  diagnostic(std::string("restart failed: ") + std::strerror(errno));
  _exit(1);
}

}  // namespace desktop::gtk

namespace desktop {

Backend& gtk_backend() {
  // Built on the first call and shared by later ones, so its address can serve as user data for as
  // long as the main loop runs.
  static gtk::GtkBackend backend;
  return backend;
}

}  // namespace desktop
