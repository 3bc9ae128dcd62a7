// UTF-8 and AutoCAD's wide text (UTF-32 wchar_t), converted without the C locale. Invalid
// input becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace vkplugin {

// Appends one code point as UTF-8 (one to four bytes), surrogates included as they stand.
void AppendUtf8(std::string& out, char32_t cp);

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
// Null-safe form for SDK getters.
std::string WideToUtf8(const wchar_t* text);

}  // namespace vkplugin
