// Sheet-set files: our XML format, read with tinyxml2 (no DTD, no external entities).
#pragma once

#include "sheetsets/model.h"

#include <filesystem>

namespace plot::sheetsets {

struct ReadError {
  int status;  // 404 missing, 422 not a readable sheet-set file
  std::string message;
};

// Reads and resolves a sheet-set file; drawings are resolved against the file's folder.
std::variant<SheetSet, ReadError> read_dst(const std::filesystem::path& path);

// The same from text already read, for `path`.
std::variant<SheetSet, ReadError> parse_dst(std::string_view text, const std::filesystem::path& path);

}  // namespace plot::sheetsets
