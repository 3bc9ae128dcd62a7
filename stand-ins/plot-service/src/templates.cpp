/*
 * Serves the naming rules kept in the templates table: listing, editing, resetting, exporting and
 * importing them. Request bodies are parsed and checked before a transaction starts, so a
 * malformed one gets a 400 without touching the database. Checks that depend on stored rows run
 * inside the transaction, ahead of the writes. Changes that can leave a target without a default
 * end with normalise_defaults, which picks a new one as long as the target has rules.
 */
#include "templates.h"

#include "naming/parser.h"
#include "storage/migrations.h"

#include <algorithm>
#include <chrono>

namespace plot::templates {
namespace {

using storage::Db;
using storage::Stmt;

// from_row reads these by number, 0 for id up to 13 for position, so the order here and the
// indexes there must change together.
constexpr const char* kColumns =
    "id, built_in_key, name, description, publish_target, output_mode, is_default, single_file_formula, "
    "single_path_formula, merge_file_formula, merge_path_formula, merge_label_formula, root_sheets_as_single, "
    "position";

Template from_row(const Stmt& s) {
  Template t;
  t.id = s.text(0);
  t.built_in_key = s.optional_text(1);
  t.name = s.text(2);
  t.description = s.text(3);
  t.publish_target = s.text(4);
  t.output_mode = s.text(5);
  t.is_default = s.integer(6) != 0;
  t.single_file_formula = s.text(7);
  t.single_path_formula = s.text(8);
  t.merge_file_formula = s.text(9);
  t.merge_path_formula = s.text(10);
  t.merge_label_formula = s.text(11);
  t.root_sheets_as_single = s.integer(12) != 0;
  t.position = s.integer(13);
  return t;
}

std::optional<Template> find(Db& db, const std::string& id) {
  Stmt s(db.handle(), std::string("SELECT ") + kColumns + " FROM templates WHERE id = ?1");
  s.bind(1, id);
  if (!s.step()) return std::nullopt;
  return from_row(s);
}

// Ties a JSON key to the Template member it fills, so that fields_from_json can read and check the
// formulas in one loop.
struct FormulaField {
  const char* key;
  std::string Template::*member;
};
constexpr FormulaField kFormulas[] = {
    {"singleFileFormula", &Template::single_file_formula}, {"singlePathFormula", &Template::single_path_formula},
    {"mergeFileFormula", &Template::merge_file_formula},   {"mergePathFormula", &Template::merge_path_formula},
    {"mergeLabelFormula", &Template::merge_label_formula},
};

// Leaves position and created_at as they are, so an edited rule keeps its place in the list. An id
// without a row changes nothing, which is why callers look the rule up first.
void write_row(Db& db, const Template& t) {
  Stmt s(db.handle(),
         "UPDATE templates SET name = ?2, description = ?3, publish_target = ?4, output_mode = ?5, is_default = ?6, "
         "single_file_formula = ?7, single_path_formula = ?8, merge_file_formula = ?9, merge_path_formula = ?10, "
         "merge_label_formula = ?11, root_sheets_as_single = ?12, built_in_key = ?13, updated_at = ?14 WHERE id = ?1");
  s.bind(1, t.id).bind(2, t.name).bind(3, t.description).bind(4, t.publish_target).bind(5, t.output_mode);
  s.bind(6, t.is_default ? 1LL : 0LL).bind(7, t.single_file_formula).bind(8, t.single_path_formula);
  s.bind(9, t.merge_file_formula).bind(10, t.merge_path_formula).bind(11, t.merge_label_formula);
  s.bind(12, t.root_sheets_as_single ? 1LL : 0LL).bind_optional(13, t.built_in_key).bind(14, iso8601_utc_now());
  s.run();
}

// One past the highest position, or 1 for an empty table: positions 1, 2 and 5 give 6. Gaps left
// by deleted rules are not filled. Call it in the transaction that inserts, so that no other
// request gets the same number.
long long next_position(Db& db) {
  Stmt s(db.handle(), "SELECT COALESCE(MAX(position), 0) + 1 FROM templates");
  s.step();
  return s.integer(0);
}

// Keeps "exactly one default per target while it has any template".
void normalise_defaults(Db& db) {
  for (const char* target : {"model", "sheetset"}) {
    Stmt count(db.handle(), "SELECT COUNT(*) FROM templates WHERE publish_target = ?1 AND is_default = 1");
    count.bind(1, std::string_view(target));
    count.step();
    if (count.integer(0) > 0) continue;
    // The rule with the lowest position becomes the default. For a target without rules the inner
    // SELECT gives NULL, which matches no id, so nothing is updated.
    Stmt pick(db.handle(),
              "UPDATE templates SET is_default = 1 WHERE id = (SELECT id FROM templates WHERE publish_target = ?1 "
              "ORDER BY position LIMIT 1)");
    pick.bind(1, std::string_view(target));
    pick.run();
  }
}

// Clears before it sets, because the unique index templates_one_default refuses a second default
// even for a moment. The target must be the one the rule with this id belongs to, or the wrong
// group loses its default.
void make_only_default(Db& db, const std::string& id, const std::string& target) {
  Stmt clear(db.handle(), "UPDATE templates SET is_default = 0 WHERE publish_target = ?1");
  clear.bind(1, target);
  clear.run();
  Stmt set(db.handle(), "UPDATE templates SET is_default = 1 WHERE id = ?1");
  set.bind(1, id);
  set.run();
}

http::Reply bad(std::string text) { return http::text_reply(400, std::move(text)); }

// Folds A to Z only. Other letters keep their case, so names that differ in É and é count as
// different.
std::string lower_ascii(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Counts the bytes that are not UTF-8 continuation bytes, which have the form 10xxxxxx: "é" takes
// two bytes but counts once.
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The first `n` code points of UTF-8 text.
std::string first_code_points(const std::string& s, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Stops at the first byte of code point n + 1, so a character is never split. For "aéb" and n
    // = 2 that is the "b" at byte 3, and the result is the three bytes of "aé". Text with n or
    // fewer code points comes back whole.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && seen++ == n) return s.substr(0, i);
  }
  return s;
}

}  // namespace

// position is not sent; clients see it only as the order of the list. A rule without a built-in
// key gets an explicit null, so the key is present in each reply.
ojson to_json(const Template& t) {
  ojson j;
  j["id"] = t.id;
  j["builtInKey"] = t.built_in_key ? ojson(*t.built_in_key) : ojson(nullptr);
  j["name"] = t.name;
  j["description"] = t.description;
  j["publishTarget"] = t.publish_target;
  j["outputMode"] = t.output_mode;
  j["isDefault"] = t.is_default;
  j["singleFileFormula"] = t.single_file_formula;
  j["singlePathFormula"] = t.single_path_formula;
  j["mergeFileFormula"] = t.merge_file_formula;
  j["mergePathFormula"] = t.merge_path_formula;
  j["mergeLabelFormula"] = t.merge_label_formula;
  j["rootSheetsAsSingle"] = t.root_sheets_as_single;
  return j;
}

std::vector<Template> load_all(Db& db) {
  // The id breaks ties between equal positions, so the order is the same on each call.
  Stmt s(db.handle(), std::string("SELECT ") + kColumns + " FROM templates ORDER BY position, id");
  std::vector<Template> out;
  while (s.step()) out.push_back(from_row(s));
  return out;
}

// Stops at the first problem and returns its text. is_default, built_in_key and position are not
// read from the body, so a client cannot set them here; the callers fill them in.
Result<Template> fields_from_json(const ojson& body) {
  using R = Result<Template>;
  if (!body.is_object()) return R::failure("The request body must be a JSON object");
  Template t;
  // Returns an error text, or nothing when the field is fine. A missing key and null count as the
  // same, and both leave `out` as it was.
  auto text = [&](const char* key, std::string& out, bool required) -> std::optional<std::string> {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) {
      if (required) return std::string("Field '") + key + "' is required";
      return std::nullopt;
    }
    if (!it->is_string()) return std::string("Field '") + key + "' must be a string";
    out = it->get<std::string>();
    return std::nullopt;
  };
  if (auto e = text("name", t.name, true)) return R::failure(*e);
  // Blankness and length are judged on the trimmed name, while t.name keeps the text as sent.
  if (naming::trim_unicode(t.name).empty()) return R::failure("Field 'name' must not be blank");
  // One limit for the editor, create, update and import, so an exported file imports again.
  if (code_points(naming::trim_unicode(t.name)) > kMaxNameLength) {
    return R::failure("Field 'name' must be at most " + std::to_string(kMaxNameLength) + " characters");
  }
  if (auto e = text("description", t.description, false)) return R::failure(*e);
  if (auto e = text("publishTarget", t.publish_target, true)) return R::failure(*e);
  if (t.publish_target != "model" && t.publish_target != "sheetset") {
    return R::failure("Field 'publishTarget' must be \"model\" or \"sheetset\"");
  }
  // Set before the read, because a body without outputMode leaves this value in place.
  t.output_mode = "single";
  if (auto e = text("outputMode", t.output_mode, false)) return R::failure(*e);
  if (t.output_mode != "single" && t.output_mode != "merge") {
    return R::failure("Field 'outputMode' must be \"single\" or \"merge\"");
  }
  for (const auto& f : kFormulas) {
    if (auto e = text(f.key, t.*f.member, false)) return R::failure(*e);
    const auto err = naming::check_expression(t.*f.member);
    if (!err.empty()) return R::failure(std::string("Invalid ") + f.key + ": " + err);
  }
  if (auto it = body.find("rootSheetsAsSingle"); it != body.end() && !it->is_null()) {
    if (!it->is_boolean()) return R::failure("Field 'rootSheetsAsSingle' must be a boolean");
    t.root_sheets_as_single = it->get<bool>();
  }
  // The id is optional: create makes one up when it is empty, update compares it with the path,
  // and import replaces it.
  if (auto it = body.find("id"); it != body.end() && !it->is_null()) {
    if (!it->is_string()) return R::failure("Field 'id' must be a string");
    t.id = it->get<std::string>();
    if (!is_safe_name(t.id, "-_.")) return R::failure("Field 'id' must be a safe id");
  }
  return t;
}

http::Reply list(Db& db) {
  // Only the read holds the lock; the JSON is built after it is released.
  auto all = db.locked([](Db& d) { return load_all(d); });
  ojson arr = ojson::array();
  for (const auto& t : all) arr.push_back(to_json(t));
  return http::json_reply(200, arr);
}

http::Reply create(Db& db, std::string_view body) {
  auto j = parse_json(body);
  if (!j) return bad("The request body must be valid JSON");
  auto fields = fields_from_json(*j);
  if (!fields) return bad(fields.error());
  Template t = fields.value();
  // The search for a free id and the insert share one transaction, so no other request can take
  // the id in between. Returning a reply from the lambda commits, and only an exception rolls
  // back, so refusals must come before the first write.
  return db.transaction([&](Db& d) -> http::Reply {
    if (t.id.empty()) {
      do {
        t.id = "tpl-" + random_hex(8);
      } while (find(d, t.id));
    } else if (find(d, t.id)) {
      return http::text_reply(409, "A naming rule with this id already exists");
    }
    t.position = next_position(d);
    insert_template_row(d, t, iso8601_utc_now());
    // Gives the new rule the default flag when its target had none.
    normalise_defaults(d);
    return http::json_reply(201, to_json(*find(d, t.id)));
  });
}

http::Reply update(Db& db, const std::string& id, std::string_view body) {
  auto j = parse_json(body);
  if (!j) return bad("The request body must be valid JSON");
  auto fields = fields_from_json(*j);
  if (!fields) return bad(fields.error());
  Template t = fields.value();
  if (!t.id.empty() && t.id != id) return bad("Field 'id' must equal the id in the path");
  return db.transaction([&](Db& d) -> http::Reply {
    auto old = find(d, id);
    if (!old) return http::text_reply(404, "Naming rule not found: " + id);
    // These values come from the path and the stored row. Without this, write_row would overwrite
    // the built-in key and the default flag with the parsed template's initial values.
    t.id = id;
    t.built_in_key = old->built_in_key;
    t.is_default = old->is_default;
    t.position = old->position;
    // A move takes the rule away from its old target, so it is refused like a deletion when no
    // other rule would remain there: a count of 1 is refused, 2 passes.
    if (t.publish_target != old->publish_target) {
      Stmt left(d.handle(), "SELECT COUNT(*) FROM templates WHERE publish_target = ?1");
      left.bind(1, old->publish_target);
      left.step();
      if (left.integer(0) <= 1) return http::text_reply(409, "The last rule of a target cannot be deleted");
    }
    if (t.publish_target != old->publish_target && t.is_default) {
      // Moving to another target: it cannot stay the default of both.
      Stmt other(d.handle(), "SELECT COUNT(*) FROM templates WHERE publish_target = ?1 AND is_default = 1");
      other.bind(1, t.publish_target);
      other.step();
      // The moved rule gives way to a default the new target already has, since the unique index
      // allows only one. Otherwise it arrives as the default.
      if (other.integer(0) > 0) t.is_default = false;
      Stmt drop(d.handle(), "UPDATE templates SET is_default = 0 WHERE id = ?1");
      drop.bind(1, id);
      drop.run();
    }
    write_row(d, t);
    // If the rule was the default of the target it left, the remaining rule with the lowest
    // position takes over there.
    normalise_defaults(d);
    return http::json_reply(200, to_json(*find(d, id)));
  });
}

http::Reply set_default(Db& db, const std::string& id) {
  return db.transaction([&](Db& d) -> http::Reply {
    auto t = find(d, id);
    if (!t) return http::text_reply(404, "Naming rule not found: " + id);
    // This leaves one default in the target, so normalise_defaults is not needed afterwards.
    make_only_default(d, id, t->publish_target);
    return http::json_reply(200, to_json(*find(d, id)));
  });
}

http::Reply remove(Db& db, const std::string& id) {
  return db.transaction([&](Db& d) -> http::Reply {
    auto t = find(d, id);
    if (!t) return http::text_reply(404, "Naming rule not found: " + id);
    Stmt count(d.handle(), "SELECT COUNT(*) FROM templates WHERE publish_target = ?1");
    count.bind(1, t->publish_target);
    count.step();
    // Checked before the default flag, so that a target's only rule, which is normally its default
    // too, gets this message. As a default is refused next, a deletion cannot leave the target
    // without one.
    if (count.integer(0) <= 1) return http::text_reply(409, "The last rule of a target cannot be deleted");
    if (t->is_default) return http::text_reply(409, "The default rule cannot be deleted");
    Stmt del(d.handle(), "DELETE FROM templates WHERE id = ?1");
    del.bind(1, id);
    del.run();
    return http::empty_reply(204);
  });
}

// Brings the built-in rules of one target, or of both, back to their original contents and inserts
// those that were deleted. Rules the user added stay, but lose the default flag to the built-in
// default. The reply is the whole list, not just the rules that were reset.
http::Reply reset(Db& db, std::string_view body) {
  auto j = parse_json(body);
  if (!j || !j->is_object()) return bad("The request body must be a JSON object");
  auto it = j->find("publishTarget");
  if (it == j->end() || !it->is_string()) return bad("Field 'publishTarget' must be a string");
  const auto target = it->get<std::string>();
  if (target != "all" && target != "model" && target != "sheetset") {
    return bad("Field 'publishTarget' must be \"all\", \"model\" or \"sheetset\"");
  }
  db.transaction([&](Db& d) {
    for (const auto& b : builtin_templates()) {
      if (target != "all" && b.publish_target != target) continue;
      auto existing = find(d, b.id);
      Template t = b;
      // Written without the flag at first, because a user's rule may still hold the default and
      // the unique index would refuse a second one. The loop further down hands the flag over.
      t.is_default = false;
      if (existing) {
        t.position = existing->position;
        Stmt drop(d.handle(), "UPDATE templates SET is_default = 0 WHERE id = ?1");
        drop.bind(1, b.id);
        drop.run();
        // This also returns a built-in rule to its own target if it had been moved. Its position
        // stays, as write_row does not store one.
        write_row(d, t);
      } else {
        insert_template_row(d, t, iso8601_utc_now());
      }
    }
    for (const auto& b : builtin_templates()) {
      if ((target == "all" || b.publish_target == target) && b.is_default) make_only_default(d, b.id, b.publish_target);
    }
    // A rule brought back from the other target may have been the default there, so that target
    // may need a new one.
    normalise_defaults(d);
  });
  // list takes the lock itself, so it can only be called once transaction has released the mutex.
  return list(db);
}

// Leaves out id and isDefault, because import_rules creates new ids and does not take over
// defaults. The rules keep their list order, which an import turns into positions.
http::Reply export_rules(Db& db) {
  auto all = db.locked([](Db& d) { return load_all(d); });
  ojson rules = ojson::array();
  for (const auto& t : all) {
    ojson r;
    r["builtInKey"] = t.built_in_key ? ojson(*t.built_in_key) : ojson(nullptr);
    r["name"] = t.name;
    r["description"] = t.description;
    r["publishTarget"] = t.publish_target;
    r["outputMode"] = t.output_mode;
    r["singleFileFormula"] = t.single_file_formula;
    r["singlePathFormula"] = t.single_path_formula;
    r["mergeFileFormula"] = t.merge_file_formula;
    r["mergePathFormula"] = t.merge_path_formula;
    r["mergeLabelFormula"] = t.merge_label_formula;
    r["rootSheetsAsSingle"] = t.root_sheets_as_single;
    rules.push_back(std::move(r));
  }
  ojson out;
  out["format"] = "vaskor-naming-rules";
  out["version"] = 1;
  out["rules"] = std::move(rules);
  return http::json_reply(200, out);
}

// The leading space belongs to the suffix, as import_rules appends it directly. It takes 11 code
// points in English and 5 in either Chinese form, and a clashing name is shortened to leave that
// room.
std::string import_suffix(std::string_view locale) {
  if (locale == "zh-CN") return " (导入)";
  if (locale == "zh-TW") return " (匯入)";
  return " (imported)";
}

// Takes the whole file or nothing: each rule is parsed before the first insert, so one bad rule
// refuses the rest. Errors go out as JSON with a message, unlike the plain text of the other
// requests.
http::Reply import_rules(Db& db, std::string_view body, std::string_view locale) {
  auto fail = [](std::string message) {
    ojson j;
    j["message"] = std::move(message);
    return http::json_reply(400, j);
  };
  auto j = parse_json(body);
  if (!j || !j->is_object()) return fail("The rules file must be a JSON object");
  auto fmt = j->find("format");
  if (fmt == j->end() || *fmt != "vaskor-naming-rules") return fail("The file is not a naming rules file");
  auto ver = j->find("version");
  // Only the integer 1 passes; 1.0 and "1" are refused.
  if (ver == j->end() || !ver->is_number_integer() || ver->get<long long>() != 1) {
    return fail("Unsupported naming rules file version");
  }
  auto rules = j->find("rules");
  if (rules == j->end() || !rules->is_array()) return fail("Field 'rules' must be an array");
  if (rules->size() > 1000) return fail("A rules file holds at most 1000 rules");

  std::vector<Template> parsed;
  for (std::size_t i = 0; i < rules->size(); ++i) {
    const auto& r = (*rules)[i];
    auto t = fields_from_json(r);
    // Counts from 1 for the reader: the entry at index 0 is reported as "Rule 1: ".
    const std::string prefix = "Rule " + std::to_string(i + 1) + ": ";
    if (!t) return fail(prefix + t.error());
    parsed.push_back(t.value());
  }
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::string suffix = import_suffix(locale);
  return db.transaction([&](Db& d) -> http::Reply {
    auto existing = load_all(d);
    // Read once and counted up in the loop, so the rules follow the existing ones in file order:
    // after a highest position of 5, two rules get 6 and 7.
    long long pos = next_position(d);
    for (std::size_t i = 0; i < parsed.size(); ++i) {
      Template t = parsed[i];
      // The random part keeps two imports within one millisecond apart.
      t.id = "tpl-" + std::to_string(millis) + "-" + std::to_string(i) + "-" + random_hex(4);
      // An imported rule neither counts as built-in nor displaces a default. It can become one
      // only through normalise_defaults, when its target has none.
      t.built_in_key.reset();
      t.is_default = false;
      t.position = pos++;
      // Names clash only within one target and without regard to ASCII case. As `existing` grows
      // with each insert, repeats inside the file are caught too: "Plan" and "plan" for a target
      // that has neither become "Plan" and "plan (imported)".
      const bool clash = std::any_of(existing.begin(), existing.end(), [&](const Template& e) {
        return e.publish_target == t.publish_target && lower_ascii(e.name) == lower_ascii(t.name);
      });
      // The suffix stays within the name limit, so that this library exports a file that
      // imports again.
      if (clash) t.name = first_code_points(t.name, kMaxNameLength - code_points(suffix)) + suffix;
      insert_template_row(d, t, iso8601_utc_now());
      existing.push_back(t);
    }
    normalise_defaults(d);
    ojson out;
    out["count"] = parsed.size();
    return http::json_reply(200, out);
  });
}

}  // namespace plot::templates
