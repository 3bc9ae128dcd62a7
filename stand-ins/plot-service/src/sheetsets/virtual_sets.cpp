/*
 * Builds, refreshes, checks, converts and stores the JSON document that describes a drawing's
 * layouts as a sheet set. auto_document makes the first structure from the layouts, and
 * refresh_document later brings it in line with the drawing. document_from_request merges a
 * client's edit into the stored document and returns an error text if the tree is broken.
 * sheet_set_of turns the document into the SheetSet used for naming and snapshots. Sheets are tied
 * to layouts by handle, compared without regard to case, and load_virtual and store_virtual keep
 * the rows, with a revision number guarding updates.
 */
#include "sheetsets/virtual_sets.h"

#include "naming/parser.h"
#include "naming/transforms.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>

namespace plot::sheetsets {

namespace {

std::string upper_ascii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool is_model(const std::string& name) { return name == "Model" || name == "模型"; }

// The layout name up to the first "-", "_", "." or blank after at least one character.
std::string group_key(const std::string& name) {
  // Starting at 1 keeps the key from being empty: "A-101" gives "A", while "-101" has no later
  // separator and is returned whole.
  for (std::size_t i = 1; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '-' || c == '_' || c == '.' || c == ' ') return name.substr(0, i);
  }
  return name;
}

ojson sheet_record(const DrawingLayout& l) {
  ojson s;
  // The id comes from the upper-cased handle, so "1a2" and "1A2" both give "sheet-1A2" and a
  // renamed layout keeps its id.
  s["id"] = "sheet-" + upper_ascii(l.handle);
  s["titleOverride"] = nullptr;
  s["number"] = "";
  s["layoutName"] = l.name;
  s["layoutHandle"] = l.handle;
  s["tabOrder"] = l.tab_order;
  s["isMissing"] = false;
  return s;
}

ojson node(const char* type, const std::string& id) { return {{"nodeType", type}, {"id", id}}; }

std::vector<DrawingLayout> usable(std::vector<DrawingLayout> layouts) {
  std::vector<DrawingLayout> out;
  std::set<std::string> handles;
  // Sorting comes before the duplicate check, so of two layouts with one handle the one with the
  // lower tab order stays; on a tie, the earlier in the input.
  std::stable_sort(layouts.begin(), layouts.end(),
                   [](const DrawingLayout& a, const DrawingLayout& b) { return a.tab_order < b.tab_order; });
  for (auto& l : layouts) {
    if (is_model(l.name) || trim_ascii(l.handle).empty()) continue;
    if (!handles.insert(upper_ascii(l.handle)).second) continue;
    out.push_back(std::move(l));
  }
  return out;
}

std::string text_of(const ojson& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::vector<DrawingLayout> layouts_of(const ojson& entry) {
  std::vector<DrawingLayout> out;
  auto it = entry.find("layouts");
  if (it == entry.end() || !it->is_array()) return out;
  for (const auto& l : *it) {
    // An entry without a text name is passed over. One without a handle is still returned, with
    // "", and dropped later by usable; a missing tab order counts as 0.
    if (!l.is_object() || !l.contains("name") || !l["name"].is_string()) continue;
    DrawingLayout d{l["name"].get<std::string>(), text_of(l, "handle"), 0};
    if (auto t = l.find("tabOrder"); t != l.end() && t->is_number_integer()) d.tab_order = t->get<long long>();
    out.push_back(std::move(d));
  }
  return out;
}

ojson auto_document(const std::string& document_id, const std::string& dwg_path, long long revision,
                    const std::vector<DrawingLayout>& all) {
  const auto layouts = usable(all);
  std::map<std::string, int> counts;
  // Counting needs a pass of its own, because whether a sheet is grouped depends on layouts that
  // come after it. A-101, A-102 and B-1 give A a count of 2 and B a count of 1, so the A sheets
  // share a subset and B-1 goes straight under the root.
  for (const auto& l : layouts) ++counts[naming::fold_case(group_key(l.name))];
  ojson root = ojson::array(), subsets = ojson::array(), sheets = ojson::array();
  std::map<std::string, std::size_t> subset_of_key;  // folded key -> index in subsets
  for (const auto& l : layouts) {
    const auto s = sheet_record(l);
    const std::string key = naming::fold_case(group_key(l.name));
    if (counts[key] >= 2) {
      auto it = subset_of_key.find(key);
      // The subset is created at its first sheet, which fixes its place in the root and the
      // spelling of its name: "a-1" followed by "A-2" gives one subset called "a".
      if (it == subset_of_key.end()) {
        const std::string id = "subset-auto-" + std::to_string(subsets.size() + 1);
        subsets.push_back({{"id", id}, {"name", group_key(l.name)}, {"children", ojson::array()}});
        root.push_back(node("subset", id));
        it = subset_of_key.emplace(key, subsets.size() - 1).first;
      }
      subsets[it->second]["children"].push_back(node("sheet", s["id"]));
    } else {
      root.push_back(node("sheet", s["id"]));
    }
    sheets.push_back(s);
  }
  ojson doc;
  doc["documentId"] = document_id;
  doc["dwgPath"] = dwg_path;
  doc["revision"] = revision;
  // The folder and the last extension are dropped: "site.v2.dwg" gives "site.v2".
  doc["name"] = std::filesystem::path(dwg_path).stem().string();
  doc["rootChildren"] = std::move(root);
  doc["subsets"] = std::move(subsets);
  doc["sheets"] = std::move(sheets);
  return doc;
}

std::map<std::string, std::string> auto_group_keys(const ojson& document) {
  std::map<std::string, std::string> out;
  for (const auto& s : document["subsets"]) {
    const std::string id = s["id"];
    // Auto-made subsets are recognised by their id prefix, and the name is taken as it stands in
    // this document, so a renamed subset yields its new name.
    if (id.rfind("subset-auto-", 0) == 0) out[id] = s["name"];
  }
  return out;
}

bool refresh_document(ojson& doc, const std::vector<DrawingLayout>& all) {
  const auto layouts = usable(all);
  std::map<std::string, const DrawingLayout*> by_handle;
  // The pointers lead into the local layouts vector, which must not be changed while this map is
  // in use.
  for (const auto& l : layouts) by_handle[upper_ascii(l.handle)] = &l;
  bool changed = false;
  std::set<std::string> known;
  for (auto& s : doc["sheets"]) {
    const std::string handle = upper_ascii(s["layoutHandle"].get<std::string>());
    known.insert(handle);
    auto it = by_handle.find(handle);
    const bool missing = it == by_handle.end();
    // A sheet whose layout is gone is flagged but not removed, so its number, title and place in
    // the tree survive if the handle turns up again. Its last known layout name and tab order stay
    // as well.
    if (s["isMissing"] != missing) {
      s["isMissing"] = missing;
      changed = true;
    }
    if (!missing) {
      // Matching was by handle, so a different name here means the layout was renamed in the
      // drawing, and the sheet simply follows it.
      if (s["layoutName"] != it->second->name) {
        s["layoutName"] = it->second->name;
        changed = true;
      }
      if (s["tabOrder"] != it->second->tab_order) {
        s["tabOrder"] = it->second->tab_order;
        changed = true;
      }
    }
  }
  for (const auto& l : layouts) {
    if (known.count(upper_ascii(l.handle))) continue;
    const auto s = sheet_record(l);
    // New layouts go to the end of the root even when their name would fit an existing group,
    // which leaves the user's arrangement alone.
    doc["rootChildren"].push_back(node("sheet", s["id"]));
    doc["sheets"].push_back(s);
    changed = true;
  }
  return changed;
}

std::string top_level_expression(const ojson& document) {
  auto it = document.find("topLevelSubsetNameExpression");
  // Only a missing or non-text value falls back to the default. A stored empty text is returned as
  // it is and makes name_top_level_subsets do nothing.
  if (it == document.end() || !it->is_string()) return kDefaultTopLevelExpression;
  return it->get<std::string>();
}

namespace {

// Keys must be entered in lower case, since check_sheet_set_expression lowers a token before the
// lookup. Block attribute keys have open-ended names and are checked by their shape instead.
const std::set<std::string>& catalogue() {
  static const std::set<std::string> ids = {
      "sheetset.name", "sheetset.description", "sheetset.dstfilename", "sheetset.dstname", "sheetset.projectnumber",
      "sheetset.projectname", "sheetset.projectphase", "sheetset.projectmilestone", "sheet.name", "sheet.number",
      "sheet.title", "sheet.description", "sheet.includeforpublish", "sheet.revisionnumber", "sheet.revisiondate",
      "sheet.purpose", "sheet.category", "sheet.sheetsetname", "sheet.requiredlayoutname", "sheet.actuallayoutname",
      "sheet.relativepath", "sheet.subsetname", "sheet.toplevelsubsetname", "system.machinename", "system.username",
      "system.os", "system.locale", "system.timezone", "system.timezoneoffset", "system.date", "system.time",
      "system.datetime", "system.yyyymmdd", "system.yymmdd", "system.yyyymm", "system.year", "system.month",
      "system.day", "system.hhmmss", "system.timestamp"};
  return ids;
}

// The bracket check and the sheet-set variable check; "" when the expression is usable.
std::string check_sheet_set_expression(const std::string& text) {
  const auto e = naming::parse_expression(text);
  if (!e.error.empty()) return "Invalid topLevelSubsetNameExpression: " + e.error;
  for (const auto& p : e.pieces) {
    if (!p.is_token) continue;
    std::string key = p.token.key;
    std::string lower = key;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (catalogue().count(lower)) continue;
    if (lower.rfind("block::", 0) == 0) {
      std::vector<std::string> parts;
      std::size_t start = 0;
      for (;;) {
        const auto sep = key.find("::", start);
        // Splits at each "::" and trims the parts: "block::TITLE::NO" gives three and passes,
        // while "block::TITLE" gives two and "block::::NO" has an empty middle part, so both are
        // refused. The prefix test ignores case, but the error text shows the key as typed.
        parts.push_back(trim_ascii(key.substr(start, sep == std::string::npos ? std::string::npos : sep - start)));
        if (sep == std::string::npos) break;
        start = sep + 2;
      }
      if (parts.size() == 3 && !parts[1].empty() && !parts[2].empty()) continue;
    }
    return "Invalid topLevelSubsetNameExpression: unknown variable " + key;
  }
  return "";
}

}  // namespace

Result<ojson> document_from_request(const ojson& req, const ojson& stored) {
  using R = Result<ojson>;
  auto bad = [](std::string m) { return R::failure(std::move(m)); };
  if (!req.contains("name") || !req["name"].is_string() || trim_ascii(req["name"].get<std::string>()).empty()) {
    return bad("Field 'name' must be a non-blank string");
  }
  for (const char* key : {"rootChildren", "subsets", "sheets"}) {
    if (!req.contains(key) || !req[key].is_array()) return bad(std::string("Field '") + key + "' must be an array");
  }
  // Starting from the stored document means the id, drawing path and revision cannot be changed by
  // the request. It is a copy, so a failure further down leaves the stored document untouched.
  ojson doc = stored;
  doc["name"] = req["name"];
  if (auto e = req.find("topLevelSubsetNameExpression"); e != req.end() && !e->is_null()) {
    if (!e->is_string()) return bad("Field 'topLevelSubsetNameExpression' must be a string");
    if (auto why = check_sheet_set_expression(e->get<std::string>()); !why.empty()) return bad(why);
    doc["topLevelSubsetNameExpression"] = *e;
  } else {
    // Leaving the expression out, or sending null, removes the stored one and so brings back the
    // default.
    doc.erase("topLevelSubsetNameExpression");
  }
  // Sheets: known ids only; layout fields from the store.
  std::map<std::string, ojson> stored_sheets;
  for (const auto& s : stored["sheets"]) stored_sheets[s["id"].get<std::string>()] = s;
  std::map<std::string, ojson> sheets;
  for (const auto& s : req["sheets"]) {
    if (!s.is_object() || !s.contains("id") || !s["id"].is_string()) return bad("Every sheet needs a text id");
    const std::string id = s["id"];
    auto it = stored_sheets.find(id);
    if (it == stored_sheets.end()) return bad("Unknown sheet: " + id);
    if (sheets.count(id)) return bad("Sheet listed twice: " + id);
    // Of the request's sheet fields, titleOverride and number alone are taken over, and one that
    // is left out keeps its stored value.
    ojson merged = it->second;
    if (auto t = s.find("titleOverride"); t != s.end()) {
      if (!t->is_null() && (!t->is_string() || trim_ascii(t->get<std::string>()).empty())) {
        return bad("Sheet " + id + ": titleOverride must be null or a non-blank text");
      }
      merged["titleOverride"] = *t;
    }
    if (auto n = s.find("number"); n != s.end()) {
      if (!n->is_string()) return bad("Sheet " + id + ": number must be a text");
      merged["number"] = *n;
    }
    sheets[id] = merged;
  }
  for (const auto& [id, s] : stored_sheets) {
    // A sheet may be left out of the request only when its layout is already missing from the
    // drawing.
    if (!sheets.count(id) && s["isMissing"] != true) return bad("Sheet " + id + " is still in the drawing and cannot be removed");
  }
  // Subsets: unique ids, not "@root", non-blank names.
  std::map<std::string, ojson> subsets;
  for (const auto& s : req["subsets"]) {
    if (!s.is_object() || !s.contains("id") || !s["id"].is_string()) return bad("Every subset needs a text id");
    const std::string id = s["id"];
    // "@root" marks the top in parent_of, so a subset with that id would end the upward walk too
    // early.
    if (id == "@root" || id.empty()) return bad("A subset cannot have the id '" + id + "'");
    if (subsets.count(id)) return bad("Subset id used twice: " + id);
    if (!s.contains("name") || !s["name"].is_string() || trim_ascii(s["name"].get<std::string>()).empty()) {
      return bad("Subset " + id + " needs a non-blank name");
    }
    if (!s.contains("children") || !s["children"].is_array()) return bad("Subset " + id + ": children must be an array");
    subsets[id] = s;
  }
  // Every node in exactly one children list, with its right type; every subset reachable.
  std::map<std::string, std::string> parent_of;  // "sheet:<id>" / "subset:<id>" -> parent
  auto take = [&](const ojson& children, const std::string& parent) -> std::string {
    for (const auto& n : children) {
      if (!n.is_object() || !n.contains("nodeType") || !n.contains("id") || !n["id"].is_string()) return "Malformed node in " + parent;
      const std::string type = n["nodeType"].is_string() ? n["nodeType"].get<std::string>() : "";
      const std::string id = n["id"];
      if (type == "sheet") {
        if (!sheets.count(id)) return "Unknown sheet: " + id;
      } else if (type == "subset") {
        if (!subsets.count(id)) return "Unknown subset: " + id;
      } else {
        return "Node " + id + " has the wrong node type";
      }
      // emplace refuses a key that is already there, which catches a repeat within one list as
      // well as a node placed under two parents.
      if (!parent_of.emplace(type + ":" + id, parent).second) return "Node " + id + " appears more than once";
    }
    return "";
  };
  if (auto why = take(req["rootChildren"], "@root"); !why.empty()) return bad(why);
  // Runs over the subsets that were listed, reachable or not; the walk further down rejects those
  // with no path to the root.
  for (const auto& [id, s] : subsets) {
    if (auto why = take(s["children"], id); !why.empty()) return bad(why);
  }
  for (const auto& [id, s] : sheets) {
    if (!parent_of.count("sheet:" + id)) return bad("Sheet " + id + " is in no subset");
  }
  for (const auto& [id, s] : subsets) {
    // Walk up to the root; a cycle or a subset nobody lists never gets there.
    std::set<std::string> seen;
    std::string at = id;
    while (at != "@root") {
      // If A lists B and B lists A, the walk from A goes to B and back to A, and the second insert
      // of A fails. Without this check the loop would not end.
      if (!seen.insert(at).second) return bad("Subset " + id + " is part of a cycle");
      auto p = parent_of.find("subset:" + at);
      if (p == parent_of.end()) return bad("Subset " + id + " is not reachable from the root");
      at = p->second;
    }
  }
  doc["rootChildren"] = req["rootChildren"];
  ojson subset_list = ojson::array();
  // Copies just these three fields, so anything extra a client puts on a subset is not stored.
  for (const auto& s : req["subsets"]) subset_list.push_back({{"id", s["id"]}, {"name", s["name"]}, {"children", s["children"]}});
  doc["subsets"] = std::move(subset_list);
  ojson sheet_list = ojson::array();
  // Sheet records keep their stored order whatever order the request used; the order the user sees
  // comes from the children lists.
  for (const auto& s : stored["sheets"]) {
    if (sheets.count(s["id"].get<std::string>())) sheet_list.push_back(sheets[s["id"].get<std::string>()]);
  }
  doc["sheets"] = std::move(sheet_list);
  // Keep the key order of the record.
  ojson ordered;
  for (const char* key : {"documentId", "dwgPath", "revision", "name", "topLevelSubsetNameExpression", "rootChildren",
                          "subsets", "sheets"}) {
    // Fields outside this list are dropped here, so a new document field must be added to it to
    // survive a save.
    if (doc.contains(key)) ordered[key] = doc[key];
  }
  return ordered;
}

SheetSet sheet_set_of(const ojson& document) {
  SheetSet set;
  set.source_kind = "virtualDwg";
  set.id = document["documentId"];
  set.name = document["name"];
  const std::string dwg = document["dwgPath"];
  set.source_path = dwg;
  std::map<std::string, std::size_t> sheet_index;
  for (const auto& s : document["sheets"]) {
    Sheet sheet;
    sheet.id = s["id"];
    sheet.layout_name = s["layoutName"];
    sheet.layout_handle = s["layoutHandle"];
    sheet.attrs["number"] = s["number"];
    // With no override the title follows the layout name, so a layout renamed in the drawing
    // changes the title after a refresh.
    sheet.attrs["title"] = s["titleOverride"].is_string() ? s["titleOverride"].get<std::string>() : sheet.layout_name;
    sheet.resolved_path = dwg;
    sheet.missing = s["isMissing"] == true;
    if (sheet.missing) set.warnings.push_back("Sheet '" + sheet.node_name() + "': layout not found: " + sheet.layout_name);
    sheet_index[sheet.id] = set.sheets.size();
    set.sheets.push_back(std::move(sheet));
  }
  std::map<std::string, ojson> subsets;
  for (const auto& s : document["subsets"]) subsets[s["id"].get<std::string>()] = s;
  std::vector<Sheet> ordered;
  // Sheets are copied to a second list in the order the tree reaches them, and a Node's index
  // refers to that list. The recursion relies on the subsets having no cycle, which
  // document_from_request checks.
  std::function<void(const ojson&, std::vector<Node>&, std::size_t, std::vector<std::string>)> walk =
      [&](const ojson& children, std::vector<Node>& out, std::size_t parent, std::vector<std::string> path) {
        for (const auto& n : children) {
          const std::string id = n["id"];
          if (n["nodeType"] == "sheet") {
            auto it = sheet_index.find(id);
            // A node whose record is absent is left out without a warning; the same goes for
            // subsets below.
            if (it == sheet_index.end()) continue;
            Sheet s = set.sheets[it->second];
            s.subset_path = path;
            out.push_back(Node{true, ordered.size()});
            ordered.push_back(std::move(s));
          } else {
            auto it = subsets.find(id);
            if (it == subsets.end()) continue;
            Subset sub;
            sub.id = id;
            sub.name = it->second["name"];
            sub.parent = parent;
            // The index is taken before the recursion adds deeper subsets, so a parent comes
            // before its descendants in set.subsets.
            const std::size_t index = set.subsets.size();
            set.subsets.push_back(sub);
            out.push_back(Node{false, index});
            auto deeper = path;
            deeper.push_back(sub.name);
            // Children are gathered in a local list because the recursion pushes to set.subsets,
            // which may move its elements; a reference to this subset's children could then
            // dangle.
            std::vector<Node> nested;
            walk(it->second["children"], nested, index, deeper);
            set.subsets[index].children = std::move(nested);
          }
        }
      };
  // SIZE_MAX as the parent marks a subset directly under the root.
  walk(document["rootChildren"], set.children, SIZE_MAX, {});
  // Must follow the walk, which still reads the old list through sheet_index. From here on the
  // Node indexes are valid, and a sheet that no children list names is gone.
  set.sheets = std::move(ordered);
  return set;
}

ojson virtual_set_json(const ojson& document, const ojson& initial, const ojson& naming_results) {
  auto snapshot = to_snapshot(sheet_set_of(document));
  snapshot["dstPath"] = "";
  ojson out;
  out["document"] = document;
  out["snapshot"] = std::move(snapshot);
  out["initialStructure"] = initial;
  // Whatever is not an array, such as null, becomes an empty list, so a reader can count on an
  // array.
  out["namingResults"] = naming_results.is_array() ? naming_results : ojson::array();
  return out;
}

std::optional<VirtualRow> load_virtual(storage::Db& db, const std::string& key) {
  return db.locked([&](storage::Db& d) -> std::optional<VirtualRow> {
    storage::Stmt q(d.handle(),
                    "SELECT document_id, dwg_path, revision, document_json, initial_structure_json, naming_results_json "
                    "FROM virtual_sheet_sets WHERE path_key = ?");
    q.bind(1, key);
    if (!q.step()) return std::nullopt;
    VirtualRow r;
    r.path_key = key;
    r.document_id = q.text(0);
    r.dwg_path = q.text(1);
    r.revision = q.integer(2);
    // The column numbers follow the order of the SELECT. Text that is not valid JSON makes parse
    // throw, so a damaged row does not look like an absent one, which gives nullopt.
    r.document = ojson::parse(q.text(3));
    r.initial = ojson::parse(q.text(4));
    r.naming_results = ojson::parse(q.text(5));
    return r;
  });
}

bool store_virtual(storage::Db& db, const VirtualRow& r, std::optional<long long> expected_revision) {
  return db.locked([&](storage::Db& d) {
    // One statement checks and writes, so two writers that read the same revision cannot both
    // succeed: the second finds the revision moved and writes nothing.
    storage::Stmt q(d.handle(),
                    expected_revision
                        ? "UPDATE virtual_sheet_sets SET document_id = ?2, dwg_path = ?3, revision = ?4, document_json = ?5, "
                          "initial_structure_json = ?6, naming_results_json = ?7, updated_at = ?8 "
                          "WHERE path_key = ?1 AND revision = ?9"
                        : "INSERT INTO virtual_sheet_sets (path_key, document_id, dwg_path, revision, document_json, "
                          "initial_structure_json, naming_results_json, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
                          "ON CONFLICT (path_key) DO NOTHING");
    // The first eight parameters mean the same in both statements; the ninth exists in the UPDATE
    // alone and is bound below when a revision is expected.
    q.bind(1, r.path_key)
        .bind(2, r.document_id)
        .bind(3, r.dwg_path)
        .bind(4, r.revision)
        .bind(5, dump_json(r.document))
        .bind(6, dump_json(r.initial))
        .bind(7, dump_json(r.naming_results))
        .bind(8, iso8601_utc_now());
    if (expected_revision) q.bind(9, *expected_revision);
    q.run();
    // Read inside the lock, before another statement on this connection can change the count. With
    // expected revision 7 and r.revision 8, the row is written if it still holds 7; otherwise the
    // count is 0 and the result false. An insert gives false when the key already exists. The
    // caller must supply a new number in r.revision, or a second writer expecting 7 would also
    // match.
    return ::sqlite3_changes(d.handle()) == 1;
  });
}

}  // namespace plot::sheetsets
