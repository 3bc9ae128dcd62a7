#include "storage/migrations.h"

#include <filesystem>

namespace plot::storage {
namespace {

// A database already at version 1 does not run this text again, so a change to the schema needs a
// new migration. The partial index templates_one_default allows one row with is_default = 1 per
// publish_target, so the old default must be cleared before another is set.
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE preferences (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at TEXT
);
CREATE TABLE templates (
  id TEXT PRIMARY KEY,
  built_in_key TEXT NULL,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  publish_target TEXT NOT NULL CHECK (publish_target IN ('model', 'sheetset')),
  output_mode TEXT NOT NULL CHECK (output_mode IN ('single', 'merge')),
  is_default INTEGER NOT NULL DEFAULT 0,
  single_file_formula TEXT NOT NULL DEFAULT '',
  single_path_formula TEXT NOT NULL DEFAULT '',
  merge_file_formula TEXT NOT NULL DEFAULT '',
  merge_path_formula TEXT NOT NULL DEFAULT '',
  merge_label_formula TEXT NOT NULL DEFAULT '',
  root_sheets_as_single INTEGER NOT NULL DEFAULT 0,
  position INTEGER NOT NULL,
  created_at TEXT,
  updated_at TEXT
);
CREATE UNIQUE INDEX templates_one_default ON templates (publish_target) WHERE is_default = 1;
CREATE TABLE publish_tasks (
  id TEXT PRIMARY KEY,
  started_at TEXT,
  task_json TEXT NOT NULL,
  updated_at TEXT
);
CREATE INDEX publish_tasks_order ON publish_tasks (started_at DESC, id DESC);
CREATE TABLE publish_documents (
  task_id TEXT NOT NULL REFERENCES publish_tasks (id) ON DELETE CASCADE,
  id TEXT NOT NULL,
  ordinal INTEGER,
  document_json TEXT NOT NULL,
  PRIMARY KEY (task_id, id)
);
CREATE TABLE paper_cache (
  frame_width INTEGER NOT NULL,
  frame_height INTEGER NOT NULL,
  printer_name TEXT NOT NULL,
  canonical_name TEXT,
  locale_name TEXT,
  scale REAL,
  orientation TEXT,
  updated_at TEXT,
  PRIMARY KEY (frame_width, frame_height, printer_name)
);
CREATE TABLE sheetset_history (
  kind TEXT NOT NULL CHECK (kind IN ('dst', 'dwg')),
  path_key TEXT NOT NULL,
  path TEXT,
  last_opened_at TEXT,
  PRIMARY KEY (kind, path_key)
);
CREATE TABLE virtual_sheet_sets (
  path_key TEXT PRIMARY KEY,
  document_id TEXT UNIQUE,
  dwg_path TEXT,
  revision INTEGER,
  document_json TEXT,
  initial_structure_json TEXT,
  naming_results_json TEXT,
  updated_at TEXT
);
CREATE TABLE schema_migrations (
  version INTEGER PRIMARY KEY,
  applied_at TEXT
);
)sql";

// Must run outside a transaction, where SQLite refuses VACUUM. Old backups go first, also because
// VACUUM INTO refuses a target that already has content. For m.sqlite3 at version 1, files
// starting with m.sqlite3.bak-v are removed and m.sqlite3.bak-v1 is written.
void backup(Db& db, int version) {
  const auto file = db.file();
  const auto dir = file.parent_path();
  const std::string prefix = file.filename().string() + ".bak-v";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.path().filename().string().rfind(prefix, 0) == 0) std::filesystem::remove(entry.path(), ec);
  }
  const auto target = dir / (prefix + std::to_string(version));
  Stmt s(db.handle(), "VACUUM INTO ?1");
  s.bind(1, target.string());
  s.run();
}

}  // namespace

void insert_template_row(Db& db, const Template& t, const std::string& now) {
  // ?15 stands twice, so a new row starts with equal created_at and updated_at.
  Stmt s(db.handle(),
         "INSERT INTO templates (id, built_in_key, name, description, publish_target, output_mode, is_default, "
         "single_file_formula, single_path_formula, merge_file_formula, merge_path_formula, merge_label_formula, "
         "root_sheets_as_single, position, created_at, updated_at) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?15)");
  s.bind(1, t.id).bind_optional(2, t.built_in_key).bind(3, t.name).bind(4, t.description);
  s.bind(5, t.publish_target).bind(6, t.output_mode).bind(7, t.is_default ? 1LL : 0LL);
  s.bind(8, t.single_file_formula).bind(9, t.single_path_formula).bind(10, t.merge_file_formula);
  s.bind(11, t.merge_path_formula).bind(12, t.merge_label_formula).bind(13, t.root_sheets_as_single ? 1LL : 0LL);
  s.bind(14, t.position).bind(15, now);
  s.run();
}

namespace {

// The built-in rules as a new database holds them.
void insert_builtin_templates(Db& db) {
  const auto now = iso8601_utc_now();
  for (const auto& t : builtin_templates()) insert_template_row(db, t, now);
}

}  // namespace

void reset_to_fresh(Db& db) {
  // user_version and schema_migrations are left alone, so a later migrate still sees the schema as
  // current.
  db.transaction([](Db& d) {
    // Documents first: they point at their task.
    for (const char* table : {"publish_documents", "publish_tasks", "preferences", "templates", "paper_cache",
                              "sheetset_history", "virtual_sheet_sets"}) {
      d.exec(std::string("DELETE FROM ") + table);
    }
    insert_builtin_templates(d);
  });
}

const std::vector<Migration>& migrations() {
  static const std::vector<Migration> list = {
      {1,
       [](Db& db) {
         db.exec(kSchemaV1);
         insert_builtin_templates(db);
       }},
  };
  return list;
}

Result<int> migrate(Db& db, const std::vector<Migration>& list) {
  using R = Result<int>;
  const int latest = list.empty() ? 0 : list.back().version;
  try {
    // The mutex is held for the whole run and is not recursive, so an apply function must work
    // with exec and Stmt, not with transaction or locked.
    std::lock_guard lock(db.mutex());
    const int current = db.user_version();
    if (current > latest) {
      return R::failure("database schema " + std::to_string(current) + " is newer than this service supports");
    }
    // Only a database this service knows is switched to WAL: the switch rewrites the file
    // header, which a newer service's file must never see.
    db.exec("PRAGMA journal_mode = WAL");
    if (current == latest) return current;
    // Version 0 is a new file with nothing to save.
    if (current > 0) backup(db, current);
    for (const auto& m : list) {
      if (m.version <= current) continue;
      db.exec("BEGIN IMMEDIATE");
      try {
        m.apply(db);
        // Migration 1 creates this table itself, so the record can only be written after apply.
        Stmt rec(db.handle(), "INSERT INTO schema_migrations (version, applied_at) VALUES (?1, ?2)");
        rec.bind(1, static_cast<long long>(m.version)).bind(2, iso8601_utc_now());
        rec.run();
        db.exec("PRAGMA user_version = " + std::to_string(m.version));
        db.exec("COMMIT");
      } catch (...) {
        // Undoes only the current migration; those committed earlier in the loop stay, and the
        // next run continues after them.
        db.exec("ROLLBACK");
        throw;
      }
    }
    return latest;
  } catch (const std::exception& e) {
    return R::failure(std::string("database migration failed: ") + e.what());
  }
}

}  // namespace plot::storage
