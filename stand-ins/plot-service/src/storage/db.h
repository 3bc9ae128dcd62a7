// One SQLite connection in WAL mode behind a mutex, held for one statement or one transaction.
#pragma once

#include "util.h"

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace plot::storage {

struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Stmt {
 public:
  Stmt(sqlite3* db, std::string_view sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(int index, std::string_view text);
  Stmt& bind(int index, long long value);
  Stmt& bind_double(int index, double value);
  Stmt& bind_null(int index);
  Stmt& bind_optional(int index, const std::optional<std::string>& text);

  // True while a row is available; false when done.
  bool step();
  void run();  // steps to the end
  std::string text(int col) const;
  std::optional<std::string> optional_text(int col) const;
  long long integer(int col) const;
  bool is_null(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Db {
 public:
  static Result<std::shared_ptr<Db>> open(const std::filesystem::path& file);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  sqlite3* handle() { return db_; }
  std::mutex& mutex() { return mu_; }
  const std::filesystem::path& file() const { return file_; }

  void exec(std::string_view sql);
  int user_version();

  // Runs `f(db)` under the lock in one transaction; rolls back when `f` throws.
  template <typename F>
  auto transaction(F&& f) {
    std::lock_guard lock(mu_);
    exec("BEGIN IMMEDIATE");
    try {
      if constexpr (std::is_void_v<decltype(f(*this))>) {
        f(*this);
        exec("COMMIT");
      } else {
        auto r = f(*this);
        exec("COMMIT");
        return r;
      }
    } catch (...) {
      try {
        exec("ROLLBACK");
      } catch (...) {
      }
      throw;
    }
  }

  // Runs `f(db)` under the lock without a transaction (one statement).
  template <typename F>
  auto locked(F&& f) {
    std::lock_guard lock(mu_);
    return f(*this);
  }

 private:
  Db(sqlite3* db, std::filesystem::path file) : db_(db), file_(std::move(file)) {}
  sqlite3* db_;
  std::filesystem::path file_;
  std::mutex mu_;
};

}  // namespace plot::storage
