// Bringing a shown window in front of other applications, despite focus-stealing rules.
#pragma once

#include "desktop/window.h"

namespace native_shell {

// Resolves the window's native handle and raises it above other applications.
desktop::Status order_front(desktop::Window& window);

}  // namespace native_shell
