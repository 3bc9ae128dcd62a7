// Configuration records: the embedded configuration fills them, the layer only reads them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/assets.h"

namespace desktop {

// Plain records that describe an application before it runs. AppConfig gathers the windows,
// assets, grants, link rules and updater settings, and Builder::build takes it by const reference.
// Members have defaults or start empty, so a caller sets only what differs. The records own their
// text and pixels, but the asset table is merely pointed to.
struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
struct Position {
  double x = 0, y = 0;
  bool operator==(const Position&) const = default;
};

enum class TitleBarStyle { Visible, Overlay };

struct WindowConfig {
  std::string label, page, title;  // page is relative: "index.html?window=updater"
  Size size;                       // inner size, logical pixels
  // Each bound is optional on its own, so a window can have a minimum without a maximum.
  std::optional<Size> min_size, max_size;
  // Only centered, visible and hidden_title start as false; the other flags start as true.
  bool centered = false, resizable = true, maximizable = true, minimizable = true, closable = true,
       decorations = true, shadow = true, focus_on_show = true, visible = false, file_drop = true,
       hidden_title = false;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
};

struct Rgba32Image {
  int width = 0, height = 0;
  // Four bytes per pixel: a 2 by 2 image takes 16 bytes, with the top row in the first 8.
  std::vector<std::uint8_t> pixels;  // RGBA, rows top-down
};

struct GrantEntry {
  std::string key;  // "plugin:FAMILY|COMMAND"
  std::vector<std::string> windows;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string public_key;
  bool dangerous_insecure_transport_protocol = false;
  std::string target = "darwin", arch = "aarch64";
  std::optional<std::filesystem::path> ca_file;
};

struct AppConfig {
  std::string product_name, version, identifier, description, executable_name;
  std::vector<WindowConfig> windows;
  // Borrowed, so the table must outlive its users.
  const AssetTable* assets = nullptr;
  std::optional<Rgba32Image> default_window_icon;
  std::vector<GrantEntry> grants;
  std::vector<std::string> opener_scope;       // "mailto:*", "tel:*", "http://*", "https://*"
  std::vector<std::string> deep_link_schemes;  // "vaskor-pelvar"
  UpdaterConfig updater;
};

struct PackageInfo {
  std::string name, version, identifier;
};

}  // namespace desktop
