/*
 * Builds the product's outward links as plain strings from a Settings value; only settings() reads
 * the build's configuration.
 */
#include "product_links/links.h"

#include "platform_endpoints/endpoints.h"


namespace product_links {

// Filled on the first call and kept for the life of the process, so the reference stays valid and
// later configuration changes are not picked up.
const Settings& settings() {
  static const Settings s{platform_endpoints::settings().product_site, PELVAR_SUPPORT_EMAIL};
  return s;
}

std::string website_url(const Settings& s) { return s.site_origin + "/"; }

// The code is appended as given, without encoding: zh-TW ends the URL with ?pelvar_locale=zh-TW.
std::string documentation_url(const Settings& s, std::string_view code) {
  return s.site_origin + "/docs/?pelvar_locale=" + std::string(code);
}

std::string support_email_url(const Settings& s) { return "mailto:" + s.support_email; }

std::string link_url(const Settings& s, Link link) {
  return link == Link::Website ? website_url(s) : support_email_url(s);
}

std::string open_failure_text(Link link, std::string_view opener_error) {
  return std::string(link == Link::Website ? "Unable to open the product website"
                                           : "Unable to open the support email") +
         ": " + std::string(opener_error);
}

}  // namespace product_links
