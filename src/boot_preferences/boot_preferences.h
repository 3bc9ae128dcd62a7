// The boot-preferences file ui-preferences.json: the interface language, known before the
// Plot service runs and read by the CAD plug-in too. Nothing is cached: every read goes
// to the file.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace boot_preferences {

inline constexpr std::string_view kFallbackLocale = "en-US";

struct BootPreferences {
  std::string locale;
  bool has_stored_locale = false;
  bool can_migrate_from_sqlite = false;
  bool operator==(const BootPreferences&) const = default;
};

nlohmann::ordered_json to_json(const BootPreferences& prefs);

bool is_supported_locale(std::string_view locale);

// HOME/Library/Application Support/VaskorPelvarShell/ui-preferences.json, or none when
// HOME is unset or empty.
std::optional<std::filesystem::path> preferences_path();

// Never fails: every fault reads as "en-US" with the flags saying why.
BootPreferences get_boot_preferences();
BootPreferences read_preferences_at(const std::optional<std::filesystem::path>& path);

// The exact bytes the plug-in's reader expects: four lines, no final line break.
std::string render_file(std::string_view locale);

// Writes the file for `locale` through a temporary file beside it, synced before the
// rename and the folder after it. Answers the error text of the first failing step.
std::optional<std::string> write_to_path(const std::filesystem::path& path, std::string_view locale);

// Steps of save_boot_locale up to the rename: path, locale check, write. The tray rebuild
// that follows belongs to the caller.
std::optional<std::string> save_locale_file(std::string_view locale);

}  // namespace boot_preferences
