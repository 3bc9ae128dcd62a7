// Naming templates (rules): list, create, update, default, delete, reset, export, import.
#pragma once

#include "builtin_templates.h"
#include "http/reply.h"
#include "storage/db.h"

#include <string>
#include <string_view>

namespace plot::templates {

ojson to_json(const Template& t);
std::vector<Template> load_all(storage::Db& db);  // caller holds the lock

// The most characters (code points, the name trimmed) a rule name may have, on create, update
// and import alike; the web UI's rule editor holds names to the same limit.
inline constexpr std::size_t kMaxNameLength = 200;

// Reads the writable fields of a template from a request body; the error is the 400 text.
Result<Template> fields_from_json(const ojson& body);

http::Reply list(storage::Db& db);
http::Reply create(storage::Db& db, std::string_view body);
http::Reply update(storage::Db& db, const std::string& id, std::string_view body);
http::Reply set_default(storage::Db& db, const std::string& id);
http::Reply remove(storage::Db& db, const std::string& id);
http::Reply reset(storage::Db& db, std::string_view body);
http::Reply export_rules(storage::Db& db);
http::Reply import_rules(storage::Db& db, std::string_view body, std::string_view locale);

// " (imported)" in the import's locale ("en-US" for anything unknown).
std::string import_suffix(std::string_view locale);

}  // namespace plot::templates
