/*
 * Keeps the recently opened paths in the sheetset_history table. path_key reduces different
 * spellings of a path to one key, remember writes one row per kind and key, and recent reads the
 * rows of one kind back. Both database functions work inside db.locked and store or look up the
 * kind through kind_text.
 */
#include "sheetsets/history.h"

#include <algorithm>

namespace plot::sheetsets {

namespace {
// These texts are stored in the rows, so changing one would hide the existing entries.
const char* kind_text(HistoryKind k) { return k == HistoryKind::dst ? "dst" : "dwg"; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
}  // namespace

std::string path_key(std::string_view path) {
  std::size_t b = 0, e = path.size();
  while (b < e && is_blank(path[b])) ++b;
  while (e > b && is_blank(path[e - 1])) --e;
  std::string key(path.substr(b, e - b));
  std::replace(key.begin(), key.end(), '\\', '/');
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  // Needs the slashes converted above. " C:\Jobs\A.dst " ends as "c:/jobs/a.dst", while
  // "/Jobs/A.dst" keeps its case.
  const bool drive = key.size() >= 3 && std::isalpha(static_cast<unsigned char>(key[0])) && key[1] == ':' && key[2] == '/';
  if (drive || key.rfind("//", 0) == 0) {
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return key;
}

void remember(storage::Db& db, HistoryKind kind, const std::string& path) {
  db.locked([&](storage::Db& d) {
    // Opening a known path again updates its row, which moves it to the front and keeps the latest
    // spelling for display.
    storage::Stmt(d.handle(),
                  "INSERT INTO sheetset_history (kind, path_key, path, last_opened_at) VALUES (?, ?, ?, ?) "
                  "ON CONFLICT (kind, path_key) DO UPDATE SET path = excluded.path, last_opened_at = excluded.last_opened_at")
        .bind(1, kind_text(kind))
        .bind(2, path_key(path))
        .bind(3, path)
        .bind(4, iso8601_utc_now())
        .run();
  });
}

ojson recent(storage::Db& db, HistoryKind kind) {
  return db.locked([&](storage::Db& d) {
    ojson out = ojson::array();
    // The times are compared as text, which relies on them all having the same ISO 8601 UTC form.
    // The path key settles equal times, so the order stays stable.
    storage::Stmt q(d.handle(),
                    "SELECT path, last_opened_at FROM sheetset_history WHERE kind = ? "
                    "ORDER BY last_opened_at DESC, path_key DESC LIMIT 50");
    q.bind(1, kind_text(kind));
    while (q.step()) {
      ojson e;
      e[kind == HistoryKind::dst ? "dstPath" : "dwgPath"] = q.text(0);
      e["lastOpenedAt"] = q.text(1);
      out.push_back(std::move(e));
    }
    return out;
  });
}

}  // namespace plot::sheetsets
