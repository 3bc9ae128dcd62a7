/*
 * Supplies the platform addresses and the updater key to the whole process. The first call of
 * settings() runs load(), which starts from the values built in and, where the build allows it,
 * replaces them with a fully checked override file. parse_override reports a problem as a result,
 * which keeps it testable; load() turns that result into the end of the process.
 */
#include "platform_endpoints/endpoints.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#ifndef PELVAR_PLATFORM_OVERRIDE
// A build that does not define the macro gets no override: load() returns before it looks at the
// environment.
#define PELVAR_PLATFORM_OVERRIDE 0
#endif

namespace platform_endpoints {
namespace {

// Used in both directions by parse_override: a key outside this list is refused, and each key in
// it is required. Adding one makes existing override files invalid until they carry it.
constexpr const char* kKeys[] = {"apiOrigin",     "authOrigin", "siteOrigin",      "productSiteOrigin",
                                 "updateBaseUrl", "caFile",     "updaterPublicKey"};

std::string invalid(std::string_view key) { return "platform override: " + std::string(key) + " is invalid"; }

bool is_port(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  const long value = std::strtol(std::string(digits).c_str(), nullptr, 10);
  return value >= 1 && value <= 65535 && digits[0] != '0';
}

// "<scheme>://127.0.0.1[:port]" or "<scheme>://localhost[:port]": no path, no slash.
bool is_loopback_origin(std::string_view value, std::string_view scheme) {
  const std::string prefix = std::string(scheme) + "://";
  if (!value.starts_with(prefix)) return false;
  std::string_view rest = value.substr(prefix.size());
  // What follows the host must be nothing or a port. "127.0.0.1.evil.test" leaves ".evil.test",
  // which is neither, so a longer host name cannot pass by its prefix.
  for (std::string_view host : {std::string_view("127.0.0.1"), std::string_view("localhost")}) {
    if (!rest.starts_with(host)) continue;
    const std::string_view after = rest.substr(host.size());
    if (after.empty()) return true;
    if (after[0] == ':' && is_port(after.substr(1))) return true;
  }
  return false;
}

bool is_browser_origin(std::string_view value, bool https_only) {
  return is_loopback_origin(value, "https") || (!https_only && value.starts_with("http://127.0.0.1") &&
                                                is_loopback_origin(value, "http"));
}

// _Exit skips destructors and exit handlers, which matters because settings() is still building
// its static value. It need not flush streams either, hence the explicit fflush.
[[noreturn]] void end_process(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

Settings load() {
  Settings production = production_settings();
  if (!override_supported()) return production;
  const char* path = std::getenv("PELVAR_PLATFORM_OVERRIDE_FILE");
  if (path == nullptr || *path == '\0') return production;
  std::ifstream in(path, std::ios::binary);
  if (!in) end_process("platform override: file is invalid");
  std::ostringstream text;
  // An empty file yields an empty text, which parse_override refuses as invalid JSON.
  text << in.rdbuf();
  auto parsed = parse_override(text.str(), production);
  if (!parsed) end_process(parsed.error());
  return std::move(parsed).value();
}

}  // namespace

Settings production_settings() {
  Settings s;
  s.endpoints = {PELVAR_PLATFORM_API_ORIGIN, PELVAR_PLATFORM_AUTH_ORIGIN, PELVAR_ACCOUNT_SITE_ORIGIN};
  s.product_site = PELVAR_PRODUCT_SITE_ORIGIN;
  s.update_base_url = PELVAR_UPDATE_BASE_URL;
  s.updater_public_key = PELVAR_UPDATER_PUBLIC_KEY;
  return s;
}

bool override_supported() { return PELVAR_PLATFORM_OVERRIDE != 0; }

desktop::Result<Settings> parse_override(std::string_view text, const Settings& production) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception&) {
    return desktop::fail("platform override: file is invalid");
  }
  if (!value.is_object()) return desktop::fail("platform override: file is invalid");
  const std::set<std::string> known(std::begin(kKeys), std::end(kKeys));
  // Unknown keys are reported before missing ones, and both before bad values, so a file with
  // several problems names just the first.
  for (const auto& [key, member] : value.items()) {
    if (!known.count(key)) return desktop::fail(invalid(key));
  }
  for (const char* key : kKeys) {
    // contains() comes first because operator[] on a mutable object would insert the missing key
    // as null. The string check lets text_of read without a type error.
    if (!value.contains(key) || !value[key].is_string()) return desktop::fail(invalid(key));
  }
  const auto text_of = [&](const char* key) { return value[key].get<std::string>(); };
  Settings s = production;
  s.endpoints.api = text_of("apiOrigin");
  if (!is_loopback_origin(s.endpoints.api, "https")) return desktop::fail(invalid("apiOrigin"));
  s.endpoints.auth = text_of("authOrigin");
  if (!is_browser_origin(s.endpoints.auth, false)) return desktop::fail(invalid("authOrigin"));
  s.endpoints.site = text_of("siteOrigin");
  if (!is_browser_origin(s.endpoints.site, false)) return desktop::fail(invalid("siteOrigin"));
  s.product_site = text_of("productSiteOrigin");
  if (!is_browser_origin(s.product_site, false)) return desktop::fail(invalid("productSiteOrigin"));
  s.update_base_url = text_of("updateBaseUrl");
  if (!is_loopback_origin(s.update_base_url, "https")) return desktop::fail(invalid("updateBaseUrl"));
  const std::string ca = text_of("caFile");
  // The path must be absolute and open for reading now; the certificate itself is not examined.
  if (ca.empty() || ca[0] != '/' || !std::ifstream(ca).good()) return desktop::fail(invalid("caFile"));
  s.ca_file = ca;
  s.updater_public_key = text_of("updaterPublicKey");
  // Checks the length and the alphabet only; the key is not decoded.
  if (s.updater_public_key.size() != 152 ||
      s.updater_public_key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
          std::string::npos) {
    return desktop::fail(invalid("updaterPublicKey"));
  }
  return s;
}

const Settings& settings() {
  // Later changes to the environment variable or the file have no effect on a running process.
  static const Settings value = load();  // one thread builds it; the others wait
  return value;
}

Endpoints resolve() { return settings().endpoints; }

}  // namespace platform_endpoints
