// Windows and their events. Windows live as long as the process, so Window* stays valid.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/config.h"
#include "desktop/result.h"

namespace desktop {

namespace detail {
class WindowCore;
}

// The platform window behind a Window (a GdkWindow* in the GTK backend).
struct NativeHandle {
  void* window = nullptr;
};

enum class DragDropPhase { Enter, Over, Leave, Drop };

struct WindowEvent {
  enum class Kind { CloseRequested, DragDrop, Resized, Moved, Focused };
  Kind kind = Kind::CloseRequested;
  DragDropPhase phase = DragDropPhase::Enter;  // DragDrop
  std::vector<std::string> paths;              // DragDrop
  std::optional<Position> position;            // DragDrop
  Size size;                                   // Resized
  Position moved_to;                           // Moved
  bool focused = false;                        // Focused
  void prevent_close() const;                  // CloseRequested only
  bool close_prevented() const { return *prevented_; }

  std::shared_ptr<bool> prevented_ = std::make_shared<bool>(false);
};

class Window {
 public:
  explicit Window(detail::WindowCore* core) : core_(core) {}
  const std::string& label() const;
  Status show(), hide(), unminimize(), minimize(), maximize(), unmaximize(), toggle_maximize();
  Status set_focus(), platform_activate(), start_dragging(), close();
  Status set_title(std::string), set_title_bar_style(TitleBarStyle), set_decorations(bool),
      set_always_on_top(bool);
  Result<NativeHandle> native_handle();
  bool is_visible() const, is_minimized() const, is_maximized() const, is_focused() const,
      is_always_on_top() const, is_resizable() const, is_maximizable() const;
  std::string title() const;
  Size inner_size() const, outer_size() const;
  Position inner_position() const;
  double scale_factor() const;

 private:
  detail::WindowCore* core_;
};

}  // namespace desktop
