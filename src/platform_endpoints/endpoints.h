// Where the maker's web platform lives: the three platform origins, the product site, the
// update service and the updater's key. Read once per process, at first use, and fixed
// for its lifetime. Development builds may point them at a test platform through an
// override file; release builds compile that reader out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/result.h"

namespace platform_endpoints {

struct Endpoints {
  std::string api;   // REST API and the OAuth token endpoint
  std::string auth;  // the browser sign-in page
  std::string site;  // account pages and their session routes
};

struct Settings {
  Endpoints endpoints;
  std::string product_site;        // the product web site (Help, website links)
  std::string update_base_url;     // release metadata, the updater endpoint
  std::string updater_public_key;  // base64 of the minisign public key file
  // The only trust for platform TLS when set: it replaces the system store.
  std::optional<std::string> ca_file;
};

// The production values of this build.
Settings production_settings();

// The process-wide values: production, or the override file's in a build that has the
// reader and names one in PELVAR_PLATFORM_OVERRIDE_FILE. A bad override ends the process
// with "platform override: <key> is invalid".
const Settings& settings();
Endpoints resolve();

// Reads an override file's text; the error is the exact text the process ends with.
desktop::Result<Settings> parse_override(std::string_view text, const Settings& production);

// True when this build has the override reader.
bool override_supported();

}  // namespace platform_endpoints
