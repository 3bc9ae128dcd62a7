/*
 * Assembles the fixed configuration of the desktop shell: its two windows, the framework commands
 * their pages may call, the drawn icon, the link schemes and the updater. app_config() is the
 * point where the parts meet, and it takes the update address, public key and optional CA file
 * from the platform endpoint settings. The window labels tie the parts together, since each grant
 * names the windows it holds for.
 */
#include "app_config.h"

#include "platform_endpoints/endpoints.h"

#include <array>
#include <cmath>

namespace shell_config {
namespace {

// Framework commands the pages of both windows may call, by family.
struct GrantFamily {
  // A view and not a copy: the table fills it from string literals, which live as long as the
  // program. A name built at run time would dangle here.
  std::string_view family;
  std::vector<std::string_view> commands;
};

// Built at the first call and then shared by reference. A command added here is granted to both
// windows, as app_config() makes no difference between them.
const std::vector<GrantFamily>& grant_table() {
  static const std::vector<GrantFamily> table = {
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
               "supports_multiple_windows", "version", "framework_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
                "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                "resolve_directory"}},
      {"resources", {"close"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position",
                  "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
                  "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
                  "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
                  "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
                  "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier",
                  "set_always_on_top", "set_title", "start_dragging", "theme", "title", "toggle_maximize",
                  // listed twice: once by the core defaults, once by the window controls
                  "is_always_on_top", "is_maximized"}},
      {"dialog", {"message", "open", "save"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
  };
  return table;
}

// The label is repeated in the grants of app_config(). Renaming it only here would leave this
// window without its commands.
desktop::WindowConfig main_window() {
  desktop::WindowConfig w;
  w.label = "main";
  w.page = "index.html";
  w.title = std::string(kProductName);
  w.size = {1200, 800};
  w.title_bar_style = desktop::TitleBarStyle::Overlay;
  w.hidden_title = true;
  return w;
}

desktop::WindowConfig updater_window() {
  desktop::WindowConfig w;
  w.label = "updater";
  // Loads the same page as the main window; the query string is what sets the two apart.
  w.page = "index.html?window=updater";
  w.title = "Draftory Pelvar Update";
  w.size = {440, 460};
  w.min_size = desktop::Size{380, 420};
  w.centered = true;
  w.resizable = false;
  w.maximizable = false;
  return w;
}

}  // namespace

// The build's value, or the test platform's when an override file points there.
std::string_view update_base_url() { return platform_endpoints::settings().update_base_url; }

desktop::Rgba32Image default_window_icon() {
  // A rounded square in the product's blue with a light bar across: drawn here rather than
  // shipped as a file, so the 4,096 bytes cannot drift from the declared size.
  desktop::Rgba32Image icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0)};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Distance beyond a core that reaches 10 from the centre at 15.5, and zero inside it. With
      // the radius of 5 tested below, this rounds the corners: pixel (2,2) gives 3.5 twice, a sum
      // of 24.5, and is inside, while (1,1) gives 4.5 twice, 40.5, and is outside.
      const double dx = std::max(std::abs(x - 15.5) - 10.0, 0.0);
      const double dy = std::max(std::abs(y - 15.5) - 10.0, 0.0);
      const bool inside = dx * dx + dy * dy <= 25.0;
      // Six rows by sixteen columns, centred because 13 + 18 and 8 + 23 both make 31, the sum of
      // the first and last index.
      const bool bar = y >= 13 && y <= 18 && x >= 8 && x <= 23;
      // Rows follow each other with four bytes a pixel, so x 8, y 13 starts at byte (13 * 32 + 8)
      // * 4 = 1696.
      auto* px = &icon.pixels[static_cast<std::size_t>((y * 32 + x) * 4)];
      // Pixels outside keep the zeros the image was filled with, alpha included, and so stay
      // transparent.
      if (!inside) continue;
      px[0] = bar ? 240 : 32;
      px[1] = bar ? 246 : 96;
      px[2] = bar ? 255 : 200;
      px[3] = 255;
    }
  }
  return icon;
}

desktop::AppConfig app_config(const desktop::AssetTable& assets) {
  desktop::AppConfig config;
  config.product_name = std::string(kProductName);
  config.version = PELVAR_SHELL_VERSION;
  config.identifier = std::string(kIdentifier);
  config.description = "VaskorPelvarShell";
  config.executable_name = "vaskor-pelvar-shell";
  config.windows = {main_window(), updater_window()};
  // Only the address is kept, so the asset table must outlive the configuration and whatever uses
  // it.
  config.assets = &assets;
  config.default_window_icon = default_window_icon();
  for (const auto& family : grant_table()) {
    for (auto command : family.commands) {
      // Joins family and command into one identifier, such as plugin:event|emit_to. A command
      // listed twice in its family yields two equal grants, as nothing here removes repeats.
      config.grants.push_back({"plugin:" + std::string(family.family) + "|" + std::string(command),
                               {"main", "updater"}});
    }
  }
  // Mail, phone and web addresses only; a file: address matches none of these patterns.
  config.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  config.deep_link_schemes = {"vaskor-pelvar"};
  // Only the base address is filled in here. The names in double braces stay in the text as
  // placeholders for the updater.
  config.updater.endpoints = {std::string(update_base_url()) +
                              "/api/updates/{{target}}/{{arch}}/{{current_version}}"};
  config.updater.public_key = platform_endpoints::settings().updater_public_key;
  // Without a CA file in the settings, the updater keeps its default for this field.
  if (const auto& ca = platform_endpoints::settings().ca_file) config.updater.ca_file = *ca;
  // Set without a condition, so it stays off even when an override file moves the update address.
  config.updater.dangerous_insecure_transport_protocol = false;
  return config;
}

}  // namespace shell_config
