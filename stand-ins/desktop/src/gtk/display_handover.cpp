// A display server without a session around it (Xvfb, a bare X server in a kiosk) resets
// itself when its last client disconnects, and a client that connects while it resets is
// never answered: XOpenDisplay waits forever. A restart is exactly that sequence when the
// shell is the display's only client, so the old connection is kept open across the exec
// and closed only once the new instance has connected.
#include "gtk/display_handover.h"

#include <fcntl.h>
#include <gdk/gdkx.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

namespace desktop::gtk {
namespace {

constexpr const char* kHeldDisplayVariable = "PELVAR_DESKTOP_RESTART_DISPLAY_FD";

void close_on_exec_from(unsigned first, unsigned last) {
  if (first <= last) (void)close_range(first, last, CLOSE_RANGE_CLOEXEC);
}

}  // namespace

void hold_display_for_restart() {
  int held = -1;
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
    Display* x = gdk_x11_display_get_xdisplay(display);
    // The destroyed windows must be gone from the screen before the old image is.
    XSync(x, False);
    held = ConnectionNumber(x);
  }
  // Descriptors that libraries opened without close-on-exec (a web inspector connection,
  // files WebKit reads) must not live on in the new instance either.
  if (held < 3) {
    close_on_exec_from(3, ~0U);
    unsetenv(kHeldDisplayVariable);
    return;
  }
  close_on_exec_from(3, static_cast<unsigned>(held) - 1);
  close_on_exec_from(static_cast<unsigned>(held) + 1, ~0U);
  const int flags = fcntl(held, F_GETFD);
  if (flags < 0 || fcntl(held, F_SETFD, flags & ~FD_CLOEXEC) != 0) {
    unsetenv(kHeldDisplayVariable);
    return;
  }
  setenv(kHeldDisplayVariable, std::to_string(held).c_str(), 1);
}

int take_held_display() {
  const char* value = std::getenv(kHeldDisplayVariable);
  if (value == nullptr) return -1;
  const std::string text = value;
  unsetenv(kHeldDisplayVariable);
  int fd = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  if (error != std::errc() || end != text.data() + text.size() || fd < 3) return -1;
  // Only an inherited socket is ours to close: the variable may be stale or set by hand.
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return -1;
  const int flags = fcntl(fd, F_GETFD);
  if (flags < 0 || (flags & FD_CLOEXEC) != 0) return -1;
  (void)fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  return fd;
}

void release_held_display(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace desktop::gtk
