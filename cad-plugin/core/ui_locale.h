// The shell's UI language, read anew for every console message so that a change of the
// shell's language reaches the next message without a restart.
#pragma once

#include <string>
#include <string_view>

namespace vkplugin {

// "zh-CN", "zh-TW" or "en-US", from a ui-preferences.json text; anything else is "en-US".
// The scan is textual: the first "schemaVersion" must be the number 1 and the first
// "locale" one of the three texts, taken as they stand.
std::string ParseUiLocale(std::string_view text);

// The locale of "VaskorPelvarShell/ui-preferences.json" in the Application Support folder;
// "en-US" when that folder cannot be named (HOME unset) or the file cannot be read.
std::string vkReadUiLocale();

// The variant of a console message for the current UI locale (one of the three pointers).
const wchar_t* vkText(const wchar_t* zhCN, const wchar_t* zhTW, const wchar_t* english);

// The console text printed when a shell command finds no usable drawing (UTF-8).
std::string noActiveDocumentMessage(const std::string& commandName);

}  // namespace vkplugin
