// Test and demo support: the product identity and window records the layer's own programs
// and tests start from.
#pragma once

#include <string>

#include "desktop/config.h"

namespace desktop::test {

inline AppConfig product_config(const AssetTable* assets, std::string identifier = "com.vaskor.pelvar.shell") {
  AppConfig c;
  c.product_name = "Draftory Pelvar";
  c.version = "1.0.34";
  c.identifier = std::move(identifier);
  c.executable_name = "vaskor-pelvar-shell";
  c.assets = assets;
  return c;
}

inline WindowConfig window_config(std::string label, std::string page, Size size, std::string title = "Draftory Pelvar") {
  WindowConfig w;
  w.label = std::move(label);
  w.page = std::move(page);
  w.title = std::move(title);
  w.size = size;
  return w;
}

}  // namespace desktop::test
