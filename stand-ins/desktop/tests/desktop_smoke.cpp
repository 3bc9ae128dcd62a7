// desktop-smoke: the smallest real program of the layer. One GTK window "main" whose webview
// shows the embedded front end from pelvar-app://localhost/index.html. With "--automation"
// (test-hook builds) WebKitWebDriver can drive it; ending the session ends the process.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "desktop/assets.h"
#include "embedded/pelvar_frontend_assets.h"

namespace {

struct Smoke {
  desktop::AssetServer server{&desktop::embedded::pelvar_frontend_assets()};
  WebKitWebView* view = nullptr;
  bool automation = false;
  bool view_handed_out = false;
};

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* smoke = static_cast<Smoke*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  const std::string host = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  const std::string path = uri ? g_uri_get_path(uri) : "/";
  if (uri) g_uri_unref(uri);
  desktop::AssetResponse r = smoke->server.respond(method ? method : "GET", host, path, "");
  GBytes* bytes = g_bytes_new(r.bytes.data(), r.bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.bytes.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

WebKitWebView* create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* smoke = static_cast<Smoke*>(data);
  if (smoke->view_handed_out) return nullptr;
  smoke->view_handed_out = true;
  return smoke->view;
}

WebKitWebView* smoke_view_of(gpointer data) { return static_cast<Smoke*>(data)->view; }

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Draftory Pelvar");
  webkit_application_info_set_version(info, 1, 0, 34);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_web_view), data);
  // Deleting the WebDriver session closes the view (or the session): either ends the program.
  g_object_weak_ref(
      G_OBJECT(session),
      [](gpointer, GObject*) {
        g_idle_add([](gpointer) -> gboolean { _exit(0); }, nullptr);
      },
      nullptr);
  g_signal_connect(smoke_view_of(data), "close", G_CALLBACK(+[](WebKitWebView* view, gpointer) {
                     gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
                   }), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  Smoke smoke;
#ifdef PELVAR_TEST_HOOKS
  for (int i = 1; i < argc; ++i) smoke.automation |= std::string(argv[i]) == "--automation";
#endif
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("[desktop] cannot start: cannot open display\n", stderr);
    return 1;
  }
  g_set_prgname("vaskor-pelvar-shell");
  g_set_application_name("Draftory Pelvar");

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  webkit_web_context_register_uri_scheme(context, "pelvar-app", serve, &smoke, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "pelvar-app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "pelvar-app");
  if (smoke.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), &smoke);
  }

  smoke.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "is-controlled-by-automation", smoke.automation, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Draftory Pelvar");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(smoke.view));
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
    g_idle_add([](gpointer) -> gboolean { _exit(0); }, nullptr); }), nullptr);
  webkit_web_view_load_uri(smoke.view, "pelvar-app://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
