/*
 * Builds the map of system values from the host, the environment and the clock. The date and time
 * entries derive from the one instant `now`, in local time, so they cannot disagree with each
 * other. Texts in `fixed` are applied last and therefore win over the host's values.
 */
#include "naming/system_values.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace plot::naming {
namespace {

std::string host_name() {
  char buf[256] = {};
  // The last byte stays zero, so the buffer is terminated even if the name fills it.
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::string user_name() {
  // Looks up the effective user; an id without an account entry gives "".
  if (const auto* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  return "";
}

// "en_US.UTF-8" -> "en-US"; "en-US" when LANG is unset or "C".
std::string locale_tag() {
  const char* lang = std::getenv("LANG");
  std::string s = lang != nullptr ? lang : "";
  // Cuts the encoding and the modifier: "de_DE@euro" becomes "de_DE". Without either, the whole
  // text stays.
  s = s.substr(0, s.find_first_of(".@"));
  if (s.empty() || s == "C" || s == "POSIX") return "en-US";
  for (auto& c : s) {
    if (c == '_') c = '-';
  }
  return s;
}

std::string time_zone_id() {
  // ICU hands over ownership of the zone, hence the unique_ptr.
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
  icu::UnicodeString id;
  zone->getID(id);
  std::string out;
  id.toUTF8String(out);
  return out;
}

std::string format(const std::tm& t, const char* pattern) {
  char buf[64];
  // strftime returns 0 when the result does not fit, which gives an empty text.
  const auto n = std::strftime(buf, sizeof buf, pattern, &t);
  return std::string(buf, n);
}

}  // namespace

std::map<std::string, std::string> system_values(std::chrono::system_clock::time_point now,
                                                 const std::optional<ojson>& fixed) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&secs, &local);
  // Seconds east of UTC. The sign is written separately and the rest computed from the absolute
  // value: -12600 gives "-03:30".
  const long offset = local.tm_gmtoff;
  char off[48];
  std::snprintf(off, sizeof off, "%c%02ld:%02ld", offset < 0 ? '-' : '+', std::labs(offset) / 3600,
                (std::labs(offset) % 3600) / 60);
  std::map<std::string, std::string> v{
      {"system.machinename", host_name()},
      {"system.username", user_name()},
      {"system.os", "macOS"},
      {"system.locale", locale_tag()},
      {"system.timezone", time_zone_id()},
      {"system.timezoneoffset", off},
      {"system.date", format(local, "%Y-%m-%d")},
      {"system.time", format(local, "%H:%M:%S")},
      {"system.datetime", format(local, "%Y-%m-%d %H:%M:%S")},
      {"system.yyyymmdd", format(local, "%Y%m%d")},
      {"system.yymmdd", format(local, "%y%m%d")},
      {"system.yyyymm", format(local, "%Y%m")},
      {"system.year", format(local, "%Y")},
      {"system.month", format(local, "%m")},
      {"system.day", format(local, "%d")},
      {"system.hhmmss", format(local, "%H%M%S")},
      {"system.timestamp", std::to_string(static_cast<long long>(secs))},
  };
  if (fixed && fixed->is_object()) {
    for (const auto& [key, value] : fixed->items()) {
      std::string k = key;
      // The map's keys are in lower case, so "System.Year" has to be lowered to replace the host's
      // year.
      for (auto& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Values that are not texts are skipped and leave the host's value in place.
      if (value.is_string()) v[k] = value.get<std::string>();
    }
  }
  return v;
}

}  // namespace plot::naming
