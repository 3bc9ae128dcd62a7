// Hand-written JSON text helpers of the plug-in: the escaper used for every record it
// writes, and the textual parameter readers that hub actions are read with. The readers do
// not parse JSON: each finds its key by the first quoted occurrence anywhere in the text and
// reads what follows. Their quirks are part of what requests they accept, so they are kept
// exactly as they are. All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vkplugin {

// Escapes a byte string for a JSON string: \" \\ \b \f \n \r \t, other bytes below 0x20 as
// \u00xx (lower-case), every other byte (UTF-8 included) unchanged.
std::string EscapeJsonString(std::string_view text);

// Full JSON unescaping (\uXXXX with surrogate pairs written as UTF-8); malformed escapes are
// copied unchanged.
std::string UnescapeJsonString(std::string_view text);

// Backslash-n gives LF, backslash-r CR, backslash and any other byte that byte alone.
std::string UnescapeSimple(std::string_view text);

// Reads the next JSON string at or after `position` (the hub client's invocation reader):
// decodes \" \\ \/ \n \r \t and copies other escapes literally. Advances `position`.
std::string ExtractJsonString(std::string_view text, std::size_t& position);

// One leading and one trailing double quote removed, each where present.
std::string StripOneQuotePair(std::string text);

std::string JsonStringValue(std::string_view json, std::string_view key);
std::string JsonObjectValue(std::string_view json, std::string_view key);
double JsonNumberValue(std::string_view json, std::string_view key, double fallback);
bool JsonBoolValue(std::string_view json, std::string_view key, bool fallback);

// Readers that fill a request field in place; an absent key leaves the field unchanged.
// The two number readers throw std::invalid_argument or std::out_of_range for a value that
// does not parse.
void JsonQuotedSpan(std::string_view payload, std::string_view key, std::string& field);
void JsonTrimmedNumber(std::string_view payload, std::string_view key, double& field);
void JsonNullableString(std::string_view payload, std::string_view key, std::string& field);
void JsonLooseNumber(std::string_view payload, std::string_view key, double& field);

// Field scans of the health reply and the runtime file: the first decimal digits after the
// key's colon (signs and other bytes skipped), or the text between the two double quotes
// after the colon (not unescaped).
std::optional<std::int64_t> ScanIntegerField(std::string_view text, std::string_view key);
std::string ScanStringField(std::string_view text, std::string_view key);

}  // namespace vkplugin
