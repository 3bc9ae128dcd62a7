/*
 * Runs migrate on real SQLite files: a new database, an upgrade, an upgrade that fails and a file
 * with a newer schema version. The upgrade tests copy migrations() and append a version 2 of their
 * own, so they do not depend on a second real migration. Results are checked in the database and
 * on disk as well as in the value migrate returns.
 */
#include "storage/migrations.h"
#include "testing/fresh_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace plot::storage {
namespace {

// One database file per test.
class Migrations : public testing::Test {
 protected:
  std::filesystem::path db_file() const { return dir_ / "m.sqlite3"; }
  std::filesystem::path dir_ = testing_support::fresh_dir();
};

long long count(Db& db, const char* sql) {
  Stmt s(db.handle(), sql);
  s.step();
  return s.integer(0);
}

TEST_F(Migrations, FreshDatabaseReachesTheLatestVersionWithBuiltIns) {
  auto db = Db::open(db_file());
  ASSERT_TRUE(db);
  auto v = migrate(*db.value());
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v.value(), 1);
  EXPECT_EQ(db.value()->user_version(), 1);
  EXPECT_EQ(count(*db.value(), "SELECT COUNT(*) FROM templates"), 3);
  EXPECT_EQ(count(*db.value(), "SELECT COUNT(*) FROM schema_migrations WHERE version = 1"), 1);
  EXPECT_EQ(count(*db.value(), "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(std::filesystem::status(db_file()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Reopening changes nothing and makes no backup.
  db.value().reset();
  auto again = Db::open(db_file());
  ASSERT_TRUE(migrate(*again.value()));
  // Still 3: the stored version equals the latest, so migration 1 does not run a second time.
  EXPECT_EQ(count(*again.value(), "SELECT COUNT(*) FROM templates"), 3);
  EXPECT_FALSE(std::filesystem::exists(db_file().string() + ".bak-v1"));
}

TEST_F(Migrations, UpgradeBacksUpFirstAndKeepsOnlyTheLatestBackup) {
  auto db = Db::open(db_file());
  ASSERT_TRUE(migrate(*db.value()));
  { std::ofstream(db_file().string() + ".bak-v0") << "old"; }
  // With version 2 appended, the stored version 1 is out of date, so migrate replaces the planted
  // .bak-v0 with .bak-v1.
  auto list = migrations();
  list.push_back({2, [](Db& d) { d.exec("CREATE TABLE extra (x INTEGER)"); }});
  auto v = migrate(*db.value(), list);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v.value(), 2);
  EXPECT_TRUE(std::filesystem::exists(db_file().string() + ".bak-v1"));
  EXPECT_FALSE(std::filesystem::exists(db_file().string() + ".bak-v0"));
  auto backup = Db::open(db_file().string() + ".bak-v1");
  // Version 1 in the copy shows that it was taken before migration 2 ran.
  EXPECT_EQ(backup.value()->user_version(), 1);
}

TEST_F(Migrations, FailingMigrationRollsBackWhole) {
  auto db = Db::open(db_file());
  ASSERT_TRUE(migrate(*db.value()));
  auto list = migrations();
  // The first statement succeeds, so the missing table afterwards proves a rollback and not just
  // an early stop.
  list.push_back({2, [](Db& d) {
                    d.exec("CREATE TABLE half (x INTEGER)");
                    d.exec("THIS IS NOT SQL");
                  }});
  EXPECT_FALSE(migrate(*db.value(), list));
  EXPECT_EQ(db.value()->user_version(), 1);
  EXPECT_EQ(count(*db.value(), "SELECT COUNT(*) FROM sqlite_master WHERE name = 'half'"), 0);
}

TEST_F(Migrations, NewerDatabaseIsRefusedUntouched) {
  // A newer service's file, in the rollback-journal mode it was left in.
  {
    sqlite3* raw = nullptr;
    // The plain SQLite calls keep migrate out of the setup, so the file is not switched to WAL.
    ASSERT_EQ(sqlite3_open(db_file().c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE future (x); PRAGMA user_version = 7;", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
  }
  auto bytes = [&] {
    std::ifstream in(db_file(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string before = bytes();
  auto db = Db::open(db_file());
  ASSERT_TRUE(db);
  auto v = migrate(*db.value());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "database schema 7 is newer than this service supports");
  EXPECT_EQ(count(*db.value(), "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 1);
  // The connection is closed before the bytes are compared, so that anything written on closing
  // would show too.
  db.value().reset();
  EXPECT_EQ(bytes(), before);
  EXPECT_FALSE(std::filesystem::exists(db_file().string() + "-wal"));
}

}  // namespace
}  // namespace plot::storage
