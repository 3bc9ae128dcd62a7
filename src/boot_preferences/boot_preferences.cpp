/*
 * Keeps the interface language in a small JSON file and reads it back. A read passes through a
 * chain of checks, and the first one that fails ends it with the fallback record, so callers get a
 * usable locale in every case. A save resolves the path, checks the locale, renders the text,
 * writes it to a temporary file and renames that over the real one, so a reader meets either the
 * old content or the new.
 */
#include "boot_preferences/boot_preferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "lib/files.h"
#include "lib/strict_json.h"
#include "lib/url.h"
#include "macos/paths.h"
#include "macos/sync.h"

namespace boot_preferences {
namespace {

constexpr std::array<std::string_view, 3> kSupportedLocales = {"en-US", "zh-CN", "zh-TW"};

// The flag is true only when stat found nothing to read; a file that is present but faulty passes
// false.
BootPreferences fallback(bool can_migrate) {
  return {std::string(kFallbackLocale), false, can_migrate};
}

std::string os_error(int err) { return std::system_category().message(err); }

// Writes all bytes to a freshly created or truncated file and syncs it.
std::optional<std::string> write_synced(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return os_error(errno);
  std::size_t done = 0;
  // write may accept fewer bytes than asked, so each round resumes at done, and an interrupted
  // call is simply repeated.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return os_error(err);
    }
    done += static_cast<std::size_t>(n);
  }
  if (auto synced = macos::full_sync(fd); !synced) {
    ::close(fd);
    return synced.error().message;
  }
  if (::close(fd) != 0) return os_error(errno);
  return std::nullopt;
}

}  // namespace

nlohmann::ordered_json to_json(const BootPreferences& prefs) {
  nlohmann::ordered_json j;
  j["locale"] = prefs.locale;
  j["hasStoredLocale"] = prefs.has_stored_locale;
  j["canMigrateFromSqlite"] = prefs.can_migrate_from_sqlite;
  return j;
}

bool is_supported_locale(std::string_view locale) {
  for (auto supported : kSupportedLocales) {
    if (supported == locale) return true;
  }
  return false;
}

std::optional<std::filesystem::path> preferences_path() {
  auto support = macos::application_support_dir();
  if (!support) return std::nullopt;
  return *support / "VaskorPelvarShell" / "ui-preferences.json";
}

BootPreferences read_preferences_at(const std::optional<std::filesystem::path>& path) {
  if (!path) return fallback(false);
  struct stat st {};
  // Any stat failure counts as no file, whatever its cause. A folder at this path passes here and
  // is turned down by the read below.
  if (::stat(path->c_str(), &st) != 0) return fallback(true);
  const auto text = shell::read_file(*path);
  // Text that sanitizing would change was not valid UTF-8, so it is refused rather than repaired.
  if (!text || shell::sanitize_utf8(text.value()) != text.value()) return fallback(false);
  auto parsed = shell::parse_strict_json(text.value());
  const auto* value = std::get_if<nlohmann::ordered_json>(&parsed);
  if (value == nullptr || !value->is_object()) return fallback(false);
  const auto version = value->find("schemaVersion");
  const auto locale = value->find("locale");
  if (version == value->end() || locale == value->end()) return fallback(false);
  // The type test must come first, because get would throw on text such as "1". Reading 64 bits
  // keeps 4294967297 from being cut down to 1, which would pass as the supported schema.
  if (!shell::is_plain_unsigned(*version) || version->get<std::uint64_t>() > 0xFFFFFFFFu ||
      !locale->is_string()) {
    return fallback(false);
  }
  const std::string code = locale->get<std::string>();
  if (version->get<std::uint64_t>() != 1 || !is_supported_locale(code)) return fallback(false);
  return {code, true, false};
}

BootPreferences get_boot_preferences() { return read_preferences_at(preferences_path()); }

std::string render_file(std::string_view locale) {
  // Built by hand: the plug-in's reader depends on this layout byte for byte, and the
  // locale is always one of the three supported codes.
  std::string out = "{\n  \"schemaVersion\": 1,\n  \"locale\": ";
  out += nlohmann::json(std::string(locale)).dump();
  out += "\n}";
  return out;
}

std::optional<std::string> write_to_path(const std::filesystem::path& path, std::string_view locale) {
  const std::filesystem::path folder = path.parent_path();
  // A bare file name has no parent folder and is refused here.
  if (folder.empty()) return std::string("Invalid preferences path");
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return ec.message();
  // The temporary file shares the folder because rename cannot cross file systems. The process id
  // keeps two processes apart: process 42 writes .ui-preferences.json.42.tmp.
  const std::filesystem::path temp =
      folder / ("." + path.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
  if (auto failed = write_synced(temp, render_file(locale))) return failed;
  // Replaces an existing file in one step; on failure the old one stays and the temporary file is
  // removed.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return os_error(err);
  }
  // The rename is durable only once the folder itself is on disk; a failure here leaves
  // a complete file in place, so it is not reported.
  (void)macos::full_sync_path(folder);
  return std::nullopt;
}

std::optional<std::string> save_locale_file(std::string_view locale) {
  const auto path = preferences_path();
  if (!path) return std::string("Unable to resolve the application-data directory");
  if (!is_supported_locale(locale)) return "Unsupported locale: " + std::string(locale);
  return write_to_path(*path, locale);
}

}  // namespace boot_preferences
