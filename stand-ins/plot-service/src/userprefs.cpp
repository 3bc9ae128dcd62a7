/*
 * Keeps text preferences by key in one SQL table and turns requests on them into HTTP replies.
 * Single operations run inside Db::locked, while batch writes its whole group in one transaction
 * and reads the result back there. Bodies are checked before the database is touched, so a 400
 * leaves the table as it was. The functions that take a key use it as given; is_valid_key and
 * is_secret_key are there for the caller to apply first.
 */
#include "userprefs.h"

#include <map>

namespace plot::userprefs {

using storage::Db;
using storage::Stmt;

bool is_valid_key(std::string_view key) { return is_safe_name(key, "_-."); }

// A missing row gives nullopt and a stored empty text gives an empty string; read turns both into
// the same empty reply.
std::optional<std::string> get(Db& db, const std::string& key) {
  return db.locked([&](Db& d) -> std::optional<std::string> {
    Stmt s(d.handle(), "SELECT value FROM preferences WHERE key = ?1");
    s.bind(1, key);
    if (!s.step()) return std::nullopt;
    return s.text(0);
  });
}

namespace {
// Takes no lock itself: put calls it under Db::locked and batch inside its transaction.
void put_locked(Db& d, const std::string& key, const std::string& value) {
  // The upsert lets a first write and an overwrite share one statement; both set updated_at.
  Stmt s(d.handle(),
         "INSERT INTO preferences (key, value, updated_at) VALUES (?1, ?2, ?3) "
         "ON CONFLICT (key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at");
  s.bind(1, key).bind(2, value).bind(3, iso8601_utc_now());
  s.run();
}
}  // namespace

void put(Db& db, const std::string& key, const std::string& value) {
  db.locked([&](Db& d) { put_locked(d, key, value); });
}

// Leaves out the secret keys by comparing the first two characters; with LIKE the underscores
// would be wildcards and match every key of two or more characters.
http::Reply list(Db& db) {
  ojson out = ojson::object();
  db.locked([&](Db& d) {
    // The object keeps insertion order, so ordering by key (byte order) sorts the reply.
    Stmt s(d.handle(), "SELECT key, value FROM preferences WHERE substr(key, 1, 2) <> '__' ORDER BY key");
    while (s.step()) out[s.text(0)] = s.text(1);
  });
  return http::json_reply(200, out);
}

// An absent key answers 200 with an empty body, not 404.
http::Reply read(Db& db, const std::string& key) {
  auto v = get(db, key);
  return http::text_reply(200, v.value_or(""));
}

http::Reply write(Db& db, const std::string& key, std::string_view body) {
  auto j = parse_json(body);
  if (!j || !j->is_object()) return http::text_reply(400, "The request body must be a JSON object");
  auto it = j->find("value");
  if (it == j->end() || !it->is_string()) return http::text_reply(400, "Field 'value' must be a string");
  put(db, key, it->get<std::string>());
  return http::empty_reply(204);
}

// Deleting an absent key removes no row and still answers 204, so the call can be repeated.
http::Reply erase(Db& db, const std::string& key) {
  db.locked([&](Db& d) {
    Stmt s(d.handle(), "DELETE FROM preferences WHERE key = ?1");
    s.bind(1, key);
    s.run();
  });
  return http::empty_reply(204);
}

http::Reply batch(Db& db, std::string_view body) {
  auto j = parse_json(body);
  if (!j || !j->is_object()) return http::text_reply(400, "The request body must be a JSON object");
  // Accepts both spellings of a name and maps them to the one key used in the table.
  static const std::map<std::string, std::string> stored_key = {
      {"printer", "printer"},   {"paper", "paper"},         {"style", "style"},
      {"saveDir", "save_dir"},  {"save_dir", "save_dir"},   {"outputMode", "output_mode"},
      {"output_mode", "output_mode"}};
  // Keyed by stored name, so two spellings in one body become one write and the later wins:
  // {"saveDir":"a","save_dir":"b"} stores "b".
  std::map<std::string, std::string> updates;
  for (const auto& [k, v] : j->items()) {
    auto it = stored_key.find(k);
    if (it == stored_key.end()) return http::text_reply(400, "Unknown preference '" + k + "'");
    if (!v.is_string()) return http::text_reply(400, "Field '" + k + "' must be a string");
    const auto value = v.get<std::string>();
    if (it->second == "output_mode" && value != "single" && value != "merge") {
      return http::text_reply(400, "Field '" + k + "' must be \"single\" or \"merge\"");
    }
    updates[it->second] = value;
  }
  ojson out;
  db.transaction([&](Db& d) {
    for (const auto& [k, v] : updates) put_locked(d, k, v);
    // Reads inside the same transaction, so the reply shows the new values together with the ones
    // the body left out; a key without a row reads as empty text.
    auto value_of = [&](const char* key) {
      Stmt s(d.handle(), "SELECT value FROM preferences WHERE key = ?1");
      s.bind(1, std::string_view(key));
      return s.step() ? s.text(0) : std::string();
    };
    out["printer"] = value_of("printer");
    out["paper"] = value_of("paper");
    out["style"] = value_of("style");
    out["saveDir"] = value_of("save_dir");
    out["outputMode"] = value_of("output_mode");
  });
  return http::json_reply(200, out);
}

std::optional<std::string> ui_locale(storage::Db& db) {
  // write accepts any string for this key, so the value is checked here, on reading.
  auto language = get(db, "ui_language");
  if (language && (*language == "zh-CN" || *language == "zh-TW" || *language == "en-US")) return language;
  return std::nullopt;
}

}  // namespace plot::userprefs
