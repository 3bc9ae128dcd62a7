// The product's own links: the website, the documentation page and the support e-mail.
#pragma once

#include <string>
#include <string_view>

namespace product_links {

// Build configuration: the product site's origin (no trailing slash) and support address.
struct Settings {
  std::string site_origin;
  std::string support_email;
};
const Settings& settings();

enum class Link { Website, SupportEmail };

std::string website_url(const Settings&);
std::string documentation_url(const Settings&, std::string_view web_language_code);
std::string support_email_url(const Settings&);
std::string link_url(const Settings&, Link);

// "Unable to open the product website: <why>" / "Unable to open the support email: <why>".
std::string open_failure_text(Link, std::string_view opener_error);

}  // namespace product_links
