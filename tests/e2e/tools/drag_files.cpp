// Drags files onto a point of the screen as a file manager would: a small GTK window offers the
// files as "text/uri-list", and the pointer is driven through the XTest extension (press on the
// window, move to the point, linger, release), so the drop travels the real XDND protocol to
// whichever window is under the point.
//
//   e2e-drag-files X Y FILE...
//
// Exit status: 0 when the target accepted the drop, 1 when it was refused, 2 on a usage error
// or when the drag never ended.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Drag {
  int target_x = 0;
  int target_y = 0;
  int source_x = 0;
  int source_y = 0;
  std::vector<std::string> uris;
  Display* x = nullptr;
  int step = 0;
  int result = 2;
  bool failed = false;
};

constexpr int kSourceX = 1460;
constexpr int kSourceY = 900;
constexpr int kSize = 80;
constexpr int kMoves = 25;

void move_to(Drag& d, int x, int y) {
  XTestFakeMotionEvent(d.x, -1, x, y, CurrentTime);
  XFlush(d.x);
}

void button(Drag& d, bool down) {
  XTestFakeButtonEvent(d.x, 1, down ? True : False, CurrentTime);
  XFlush(d.x);
}

// One step of the pointer's path every 40 ms: onto the source, press, a few small moves past
// the drag threshold, the way to the target, some lingering there (the target asks for the
// list while the pointer is over it), then the release.
gboolean next_step(gpointer data) {
  Drag& d = *static_cast<Drag*>(data);
  const int s = d.step++;
  if (s == 0) {
    move_to(d, d.source_x, d.source_y);
  } else if (s == 1) {
    button(d, true);
  } else if (s < 5) {
    move_to(d, d.source_x - 4 * s, d.source_y - 4 * s);
  } else if (s < 5 + kMoves) {
    const double t = static_cast<double>(s - 4) / kMoves;
    move_to(d, static_cast<int>(d.source_x + (d.target_x - d.source_x) * t), static_cast<int>(d.source_y + (d.target_y - d.source_y) * t));
  } else if (s < 5 + kMoves + 10) {
    move_to(d, d.target_x + (s % 2), d.target_y);
  } else {
    button(d, false);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void on_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer data) {
  Drag& d = *static_cast<Drag*>(data);
  std::vector<gchar*> list;
  for (auto& uri : d.uris) list.push_back(uri.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(selection, list.data());
}

gboolean on_failed(GtkWidget*, GdkDragContext*, GtkDragResult result, gpointer data) {
  Drag& d = *static_cast<Drag*>(data);
  d.failed = true;
  std::fprintf(stderr, "e2e-drag-files: the drop was not taken (GtkDragResult %d)\n", static_cast<int>(result));
  return TRUE;
}

void on_end(GtkWidget*, GdkDragContext*, gpointer data) {
  Drag& d = *static_cast<Drag*>(data);
  d.result = d.failed ? 1 : 0;
  gtk_main_quit();
}

gboolean on_timeout(gpointer) {
  std::fprintf(stderr, "e2e-drag-files: the drag did not end within 20 s\n");
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer data) {
  g_timeout_add(40, next_step, data);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: e2e-drag-files X Y FILE...\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
    std::fprintf(stderr, "e2e-drag-files: needs an X11 display\n");
    return 2;
  }
  Drag d;
  d.x = gdk_x11_display_get_xdisplay(display);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d.x, &event_base, &error_base, &major, &minor)) {
    std::fprintf(stderr, "e2e-drag-files: the X server has no XTest extension\n");
    return 2;
  }
  d.target_x = std::atoi(argv[1]);
  d.target_y = std::atoi(argv[2]);
  for (int i = 3; i < argc; ++i) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(argv[i], nullptr, &error);
    if (uri == nullptr) {
      std::fprintf(stderr, "e2e-drag-files: %s: %s\n", argv[i], error->message);
      g_error_free(error);
      return 2;
    }
    d.uris.emplace_back(uri);
    g_free(uri);
  }
  d.source_x = kSourceX + kSize / 2;
  d.source_y = kSourceY + kSize / 2;

  // A popup window is placed where it is asked to be, with or without a window manager.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_move(GTK_WINDOW(window), kSourceX, kSourceY);
  gtk_window_set_default_size(GTK_WINDOW(window), kSize, kSize);
  GtkWidget* source = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(source), gtk_label_new("files"));
  gtk_container_add(GTK_CONTAINER(window), source);
  GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(source, GDK_BUTTON1_MASK, &uri_list, 1, GDK_ACTION_COPY);
  g_signal_connect(source, "drag-data-get", G_CALLBACK(on_data_get), &d);
  g_signal_connect(source, "drag-failed", G_CALLBACK(on_failed), &d);
  g_signal_connect(source, "drag-end", G_CALLBACK(on_end), &d);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), &d);
  gtk_widget_add_events(window, GDK_STRUCTURE_MASK);
  g_timeout_add_seconds(20, on_timeout, nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return d.result;
}
