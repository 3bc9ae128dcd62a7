/*
 * Wraps a SQLite connection and its prepared statements so that failures to prepare, step or
 * execute surface as DbError, while Db::open returns its failures in a Result. A statement is
 * prepared, bound by 1-based index, stepped, and read by 0-based column while a row is current.
 * Nothing here takes the mutex of Db, so code that shares the connection gets its locking from
 * transaction, locked or mutex().
 */
#include "storage/db.h"

#include <sys/stat.h>

namespace plot::storage {

Stmt::Stmt(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
    throw DbError(std::string("prepare failed: ") + sqlite3_errmsg(db));
  }
}

Stmt::~Stmt() { sqlite3_finalize(stmt_); }

Stmt& Stmt::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary may be bound.
  sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

Stmt& Stmt::bind(int index, long long value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Stmt& Stmt::bind_double(int index, double value) {
  sqlite3_bind_double(stmt_, index, value);
  return *this;
}

Stmt& Stmt::bind_null(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

Stmt& Stmt::bind_optional(int index, const std::optional<std::string>& text) {
  return text ? bind(index, *text) : bind_null(index);
}

bool Stmt::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw DbError(std::string("step failed: ") + sqlite3_errmsg(db_));
}

void Stmt::run() {
  while (step()) {
  }
}

std::string Stmt::text(int col) const {
  // The text is fetched before its length, so that the byte count refers to the UTF-8 form. NULL
  // reads as an empty string; optional_text keeps the two apart.
  const auto* p = sqlite3_column_text(stmt_, col);
  if (p == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::string> Stmt::optional_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

long long Stmt::integer(int col) const { return sqlite3_column_int64(stmt_, col); }

bool Stmt::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

Result<std::shared_ptr<Db>> Db::open(const std::filesystem::path& file) {
  using R = Result<std::shared_ptr<Db>>;
  sqlite3* raw = nullptr;
  // Created 0600 from the start: the file holds the refresh token.
  const mode_t old = ::umask(0077);
  const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                 nullptr);
  ::umask(old);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails; its message must be read before
    // the handle is closed.
    std::string why = raw ? sqlite3_errmsg(raw) : "out of memory";
    sqlite3_close(raw);
    return R::failure("cannot open database " + file.string() + ": " + why);
  }
  std::shared_ptr<Db> db(new Db(raw, file));
  try {
    db->exec("PRAGMA temp_store = MEMORY");
    db->exec("PRAGMA busy_timeout = 5000");
    // SQLite sets this per connection; without it, deleting a task would not cascade to its
    // publish_documents rows.
    db->exec("PRAGMA foreign_keys = ON");
  } catch (const DbError& e) {
    return R::failure(e.what());
  }
  ::chmod(file.c_str(), 0600);
  return db;
}

Db::~Db() { sqlite3_close(db_); }

void Db::exec(std::string_view sql) {
  char* err = nullptr;
  // sqlite3_exec needs a NUL-terminated string, which a string_view does not promise.
  const std::string s(sql);
  if (sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string why = err ? err : "unknown error";
    sqlite3_free(err);
    throw DbError(why);
  }
}

int Db::user_version() {
  Stmt s(db_, "PRAGMA user_version");
  return s.step() ? static_cast<int>(s.integer(0)) : 0;
}

}  // namespace plot::storage
