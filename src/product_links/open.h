// Opening the product's links with the system's default handler.
#pragma once

#include <string>

#include "desktop/app.h"
#include "product_links/links.h"

namespace product_links {

desktop::Status open_product_link(desktop::App& app, Link link);
desktop::Status open_product_support_email(desktop::App& app);
// The tray's help item: opened on the blocking pool, failures logged.
void open_help_from_tray(desktop::App& app, std::string documentation_url);

}  // namespace product_links
