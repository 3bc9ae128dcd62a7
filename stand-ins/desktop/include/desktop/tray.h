// Tray icon with a menu.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/config.h"
#include "desktop/result.h"

namespace desktop {

class App;
namespace detail {
class TrayCore;
}

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
  std::optional<Position> position;
};

struct MenuItemSpec {
  std::string id, text;
  bool enabled = true;
};

// A checked list of plain items (made by App::make_menu).
class Menu {
 public:
  Menu() = default;
  const std::vector<MenuItemSpec>& items() const { return items_; }

 private:
  friend class App;
  explicit Menu(std::vector<MenuItemSpec> items) : items_(std::move(items)) {}
  std::vector<MenuItemSpec> items_;
};

struct TrayConfig {
  std::string id, tooltip;
  std::optional<Rgba32Image> icon;
  Menu menu;
  bool show_menu_on_left_click = true;
  std::function<void(App&, const TrayIconEvent&)> on_icon_event;
  std::function<void(App&, const std::string& item_id)> on_menu_event;
};

class TrayIcon {
 public:
  explicit TrayIcon(detail::TrayCore* core) : core_(core) {}
  const std::string& id() const;
  std::string_view backend() const;  // "statusicon", "appindicator", "hidden", "recorder"
  Status set_menu(Menu), set_tooltip(std::string), set_icon(std::optional<Rgba32Image>),
      set_visible(bool);

 private:
  detail::TrayCore* core_;
};

}  // namespace desktop
