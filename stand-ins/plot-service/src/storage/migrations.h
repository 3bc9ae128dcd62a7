// Ordered schema migrations; PRAGMA user_version holds the version reached.
#pragma once

#include "storage/db.h"

#include "builtin_templates.h"

#include <functional>
#include <vector>

namespace plot::storage {

struct Migration {
  int version;
  std::function<void(Db&)> apply;  // runs inside the migration's transaction
};

const std::vector<Migration>& migrations();

// Brings the database to the last version of `list`. An existing database is first backed
// up to "<file>.bak-v<N>" (only the latest backup kept); a newer one is refused untouched.
Result<int> migrate(Db& db, const std::vector<Migration>& list);
inline Result<int> migrate(Db& db) { return migrate(db, migrations()); }

void insert_template_row(Db& db, const Template& t, const std::string& now);

// Empties every table of the user's data and puts the built-in rules back, in one transaction:
// the state of a database just created, for test control to start a test file afresh without
// a new process.
void reset_to_fresh(Db& db);

}  // namespace plot::storage
