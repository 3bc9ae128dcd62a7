// Link-scheme registration with the desktop: a desktop entry naming the executable.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace desktop::detail {

inline constexpr std::string_view kDesktopEntryId = "com.vaskor.pelvar.shell.desktop";

// The Exec value for a program path, by the desktop-entry quoting rules: the path quoted,
// with `"`, "`", "$" and "\" escaped inside the quotes, "%" doubled, then the string escape
// that turns every backslash into two.
std::string desktop_exec_value(const std::filesystem::path& executable);

std::string desktop_entry_text(std::string_view product_name, const std::filesystem::path& executable,
                               const std::vector<std::string>& schemes);

// $XDG_DATA_HOME/applications, or HOME/.local/share/applications.
std::filesystem::path applications_folder();

}  // namespace desktop::detail
