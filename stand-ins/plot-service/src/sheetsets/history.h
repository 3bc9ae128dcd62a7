// Recently opened sheet-set files and drawings, keyed by their path key.
#pragma once

#include "storage/db.h"
#include "util.h"

#include <string>
#include <string_view>

namespace plot::sheetsets {

// Trimmed, backslashes as "/", trailing "/" removed; a drive-letter path or one beginning
// "//" is also lower-cased (those file systems ignore case).
std::string path_key(std::string_view path);

enum class HistoryKind { dst, dwg };

// Upserts (kind, path key) -> (path, now).
void remember(storage::Db& db, HistoryKind kind, const std::string& path);

// Newest first, at most 50: [{dstPath | dwgPath, lastOpenedAt}].
ojson recent(storage::Db& db, HistoryKind kind);

}  // namespace plot::sheetsets
