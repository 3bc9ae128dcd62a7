#include "native_shell/activation.h"

namespace native_shell {

desktop::Status order_front(desktop::Window& window) {
  auto handle = window.native_handle();
  if (!handle.ok()) return desktop::fail("failed to resolve native main window: " + handle.error());
  // Raising is best effort, as ordering a window front is on the desktop it replaces:
  // the window is already shown, and a refused raise leaves nothing to undo.
  (void)window.platform_activate();
  return {};
}

}  // namespace native_shell
