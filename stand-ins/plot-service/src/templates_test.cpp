/*
 * Runs the naming-template operations against a real SQLite file and judges them by what a client
 * would see: reply status, exact reply text and the list read back afterwards. The fixture opens
 * and migrates a new database for each test, and the migration seeds three rules, so the expected
 * list sizes are three plus whatever the test added. The rule checked again and again is that each
 * target in the list has one default, whichever order of create, update, delete, reset and import
 * led there. Replies are parsed back to JSON where single fields matter and compared as raw text
 * where the wording matters.
 */
#include "templates.h"

#include "storage/migrations.h"
#include "testing/fresh_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace plot::templates {
namespace {

class Templates : public testing::Test {
 protected:
  // A failed ASSERT leaves SetUp at once, and gtest then skips the test body, so no test runs with
  // a null db_ or a half-migrated schema.
  void SetUp() override {
    auto db = storage::Db::open(testing_support::fresh_dir() / "t.sqlite3");
    ASSERT_TRUE(db);
    db_ = db.value();
    ASSERT_TRUE(storage::migrate(*db_));
  }
  // Reads through list, so the tests see the order and the fields of the public reply, not the
  // table rows.
  ojson all() { return ojson::parse(list(*db_).body); }
  // Every target with templates has exactly one default.
  void expect_one_default_per_target() {
    std::map<std::string, int> defaults, counts;
    for (const auto& t : all()) {
      counts[t["publishTarget"]]++;
      // The += creates the entry even when the flag is false, so a target with no default at all
      // compares as 0 against 1 and fails.
      defaults[t["publishTarget"]] += t["isDefault"].get<bool>();
    }
    for (const auto& [target, n] : counts) EXPECT_EQ(defaults[target], 1) << target;
  }
  // Uses EXPECT because gtest's ASSERT macros need a function returning void; the body is printed
  // so that a refusal explains itself.
  std::string create_one(const std::string& name, const std::string& target) {
    auto r = create(*db_, ojson{{"name", name}, {"publishTarget", target}}.dump());
    EXPECT_EQ(r.status, 201) << r.body;
    return ojson::parse(r.body)["id"];
  }
  std::shared_ptr<storage::Db> db_;
};

TEST_F(Templates, SeededBuiltInsInListOrder) {
  auto list = all();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], "tpl-default");
  EXPECT_EQ(list[1]["id"], "tpl-sheetset-default");
  EXPECT_EQ(list[2]["id"], "tpl-sheetset-structured");
  EXPECT_EQ(list[2]["rootSheetsAsSingle"], true);
  EXPECT_EQ(list[2]["singlePathFormula"], "[sheetset.dstname]/[sheet.relativepath]");
  std::vector<std::string> keys;
  for (const auto& [k, v] : list[0].items()) keys.push_back(k);
  // ojson keeps insertion order, so this pins the order of the fields in the reply as well as
  // their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "builtInKey", "name", "description", "publishTarget", "outputMode",
                                            "isDefault", "singleFileFormula", "singlePathFormula", "mergeFileFormula",
                                            "mergePathFormula", "mergeLabelFormula", "rootSheetsAsSingle"}));
}

// Sequences of writes; after each the "one default per target" invariant holds.
TEST_F(Templates, DefaultsStayUniqueAcrossOperationSequences) {
  const std::string a = create_one("A", "model");
  const std::string b = create_one("B", "sheetset");
  expect_one_default_per_target();
  // Both A and tpl-default are model rules, so the old default has to lose its flag in the same
  // step.
  EXPECT_EQ(set_default(*db_, a).status, 200);
  expect_one_default_per_target();
  // This delete is allowed because A is still there; it leaves A as the only model rule, which the
  // next two refusals depend on.
  EXPECT_EQ(remove(*db_, "tpl-default").status, 204);
  expect_one_default_per_target();
  EXPECT_EQ(remove(*db_, a).body, "The last rule of a target cannot be deleted");
  // Moving the last model rule to the sheet-set target would leave model without rules.
  EXPECT_EQ(update(*db_, a, R"({"name":"A2","publishTarget":"sheetset"})").status, 409);
  expect_one_default_per_target();
  // The reset has to bring back the deleted tpl-default: three built-in rules plus A and B make
  // the five counted below.
  EXPECT_EQ(reset(*db_, R"({"publishTarget":"all"})").status, 200);
  expect_one_default_per_target();
  auto list = all();
  ASSERT_EQ(list.size(), 5u);  // user templates survive a reset
  for (const auto& t : list) {
    // A was the model default before the reset, so this also shows that the flag goes back to the
    // built-in rule.
    EXPECT_EQ(t["isDefault"].get<bool>(), t["id"] == "tpl-default" || t["id"] == "tpl-sheetset-default") << t["id"];
  }
  // B now holds the sheetset default. A reset limited to model must not take it away, unlike the
  // reset of all targets above.
  EXPECT_EQ(set_default(*db_, b).status, 200);
  EXPECT_EQ(reset(*db_, R"({"publishTarget":"model"})").status, 200);
  for (const auto& t : all()) {
    if (t["id"] == b) {
      EXPECT_TRUE(t["isDefault"].get<bool>());
    }
  }
  expect_one_default_per_target();
}

TEST_F(Templates, UpdateKeepsIdentityAndClearsMissingFormulas) {
  // The body names no formulas. An update replaces the writable fields as a whole, so
  // singleFileFormula comes back empty, while builtInKey and isDefault are kept from the stored
  // rule.
  auto r = update(*db_, "tpl-default", R"({"name":"Renamed","publishTarget":"model","outputMode":"merge"})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto t = ojson::parse(r.body);
  EXPECT_EQ(t["builtInKey"], "tpl-default");
  EXPECT_EQ(t["isDefault"], true);
  EXPECT_EQ(t["singleFileFormula"], "");
  EXPECT_EQ(all()[0]["id"], "tpl-default");
  // An id in the body that differs from the one addressed is refused, so an update cannot rename a
  // rule's id.
  EXPECT_EQ(update(*db_, "tpl-default", R"({"id":"other","name":"x","publishTarget":"model"})").status, 400);
  EXPECT_EQ(update(*db_, "missing", R"({"name":"x","publishTarget":"model"})").status, 404);
}

TEST_F(Templates, CreateRefusals) {
  struct Case {
    const char* body;
    const char* text;
  };
  const Case cases[] = {
      {R"({"name":"  ","publishTarget":"model"})", "Field 'name' must not be blank"},
      {R"({"name":"x","publishTarget":"layout"})", "Field 'publishTarget' must be \"model\" or \"sheetset\""},
      {R"({"name":"x","publishTarget":"model","outputMode":"zip"})", "Field 'outputMode' must be \"single\" or \"merge\""},
      {R"({"name":"x","publishTarget":"model","mergeLabelFormula":"a|b"})", "Invalid mergeLabelFormula: literal_pipe"},
      {R"({"name":"x","publishTarget":"model","rootSheetsAsSingle":"yes"})", "Field 'rootSheetsAsSingle' must be a boolean"},
      {R"({"id":"../x","name":"x","publishTarget":"model"})", "Field 'id' must be a safe id"},
      {R"({"name":7,"publishTarget":"model"})", "Field 'name' must be a string"},
  };
  // Each body has one wrong field and is otherwise acceptable, so the exact text shows which check
  // refused it.
  for (const auto& c : cases) {
    auto r = create(*db_, c.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, c.text);
  }
  EXPECT_EQ(all().size(), 3u);
}

TEST_F(Templates, ImportIsAllOrNothingAndCopiesGetTheLocaleSuffix) {
  // The first rule is good and the second has an unclosed bracket. The message counts rules from
  // 1, and the list must stay at three, so rule One may not remain stored.
  const std::string bad = R"({"format":"vaskor-naming-rules","version":1,"rules":[
      {"name":"One","publishTarget":"model"},
      {"name":"Two","publishTarget":"model","singleFileFormula":"[x"}]})";
  auto r = import_rules(*db_, bad, "en-US");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"message":"Rule 2: Invalid singleFileFormula: unclosed_token"})");
  EXPECT_EQ(all().size(), 3u);

  struct Case {
    std::string locale;
    std::string suffix;
  };
  for (const auto& c : std::vector<Case>{{"en-US", " (imported)"}, {"zh-CN", " (导入)"}, {"zh-TW", " (匯入)"},
                                         {"fr-FR", " (imported)"}}) {
    EXPECT_EQ(import_suffix(c.locale), c.suffix);
  }
  // Names are compared within one target: the model rule meets a name already in use and gets the
  // suffix, the sheetset one does not. Fields left out take defaults, here outputMode "single",
  // and an imported rule does not become the default.
  const std::string good = R"({"format":"vaskor-naming-rules","version":1,"rules":[
      {"name":"drawing folder","publishTarget":"model","rootSheetsAsSingle":true},
      {"name":"Drawing Folder","publishTarget":"sheetset"}]})";
  r = import_rules(*db_, good, "zh-CN");
  EXPECT_EQ(r.body, R"({"count":2})");
  auto list = all();
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[3]["name"], "drawing folder (导入)");
  EXPECT_EQ(list[3]["isDefault"], false);
  EXPECT_EQ(list[3]["outputMode"], "single");
  EXPECT_EQ(list[4]["name"], "Drawing Folder");  // another target: no clash
  EXPECT_EQ(list[0]["isDefault"], true);
  // In turn: an unknown version, a top level that is no object, and rules that are no array.
  for (const char* body : {R"({"format":"vaskor-naming-rules","version":2,"rules":[]})", R"([])",
                           R"({"format":"vaskor-naming-rules","version":1,"rules":{}})"}) {
    EXPECT_EQ(import_rules(*db_, body, "en-US").status, 400) << body;
  }
}

TEST_F(Templates, ExportThenImportRoundTripsEveryRule) {
  create_one("Mine", "model");
  auto exported = ojson::parse(export_rules(*db_).body);
  EXPECT_EQ(exported["format"], "vaskor-naming-rules");
  // Without id and isDefault in the export, an import adds new rules instead of addressing old
  // ones and leaves the current defaults alone.
  EXPECT_FALSE(exported["rules"][0].contains("id"));
  EXPECT_FALSE(exported["rules"][0].contains("isDefault"));
  EXPECT_EQ(import_rules(*db_, dump_json(exported), "en-US").status, 200);
  auto list = all();
  // Three seeded rules and Mine make four; importing them doubles that, with each copy four places
  // after its original.
  ASSERT_EQ(list.size(), 8u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(list[i + 4]["singlePathFormula"], list[i]["singlePathFormula"]);
    EXPECT_EQ(list[i + 4]["name"], list[i]["name"].get<std::string>() + " (imported)");
  }
}

TEST_F(Templates, OneNameLimitHoldsForCreateUpdateAndImportSoAnExportAlwaysImportsAgain) {
  auto body = [](const std::string& name) { return dump_json(ojson{{"name", name}, {"publishTarget", "model"}}); };
  std::string longest;
  // This character takes three bytes in UTF-8, so the name is 600 bytes but 200 code points; a
  // limit counted in bytes would refuse it.
  for (int i = 0; i < 200; ++i) longest += "名";
  auto r = create(*db_, body(longest));
  ASSERT_EQ(r.status, 201) << r.body;
  const std::string id = ojson::parse(r.body)["id"];
  for (auto reply : {create(*db_, body(longest + "x")), update(*db_, id, body(longest + "x"))}) {
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "Field 'name' must be at most 200 characters");
  }
  // Imported next to itself the copy gets the suffix, and still fits; so does the next round.
  for (int round = 0; round < 2; ++round) {
    // The suffix is 11 characters long, so the copy of a 200-character name has to be cut to 189
    // characters before it is added.
    const auto exported = export_rules(*db_).body;
    r = import_rules(*db_, exported, "en-US");
    ASSERT_EQ(r.status, 200) << r.body;
  }
  std::size_t suffixed = 0;
  for (const auto& t : all()) {
    const std::string name = t["name"];
    std::size_t points = 0;
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), which gives the number of
    // code points.
    for (unsigned char c : name) points += (c & 0xC0) != 0x80;
    EXPECT_LE(points, 200u) << name;
    if (name.size() > 11 && name.substr(name.size() - 11) == " (imported)" && name.rfind("名", 0) == 0) ++suffixed;
  }
  // Round one copies the long rule once. Round two exports the original and that copy and suffixes
  // both, so 1 + 2 = 3.
  EXPECT_EQ(suffixed, 3u);
}

TEST_F(Templates, ImportsInOneMillisecondGetDistinctIds) {
  const std::string one = R"({"format":"vaskor-naming-rules","version":1,"rules":[{"name":"R","publishTarget":"model"}]})";
  // The imports follow each other so quickly that several can fall into one millisecond, where an
  // id made from the clock alone would repeat.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(import_rules(*db_, one, "en-US").status, 200) << "import " << i;
  std::set<std::string> ids;
  for (const auto& t : all()) ids.insert(t["id"].get<std::string>());
  // The set drops duplicates, so a repeated id would give fewer than 3 + 40 = 43.
  EXPECT_EQ(ids.size(), 43u);
}

TEST_F(Templates, MovingTheLastRuleOfATargetAwayIsRefusedLikeItsDeletion) {
  const std::string moved = R"({"name":"Moved","publishTarget":"sheetset"})";
  auto r = update(*db_, "tpl-default", moved);
  EXPECT_EQ(r.status, 409);
  // The delete is really attempted here and must be refused too, since the rule is needed again
  // below.
  EXPECT_EQ(r.body, remove(*db_, "tpl-default").body);
  EXPECT_EQ(all()[0]["publishTarget"], "model");
  // With another model rule the move is allowed, and that rule becomes the model default.
  const std::string other = create_one("Other", "model");
  // The moved rule was the model default and arrives at a target that already has one, so it must
  // give up its flag while Other gains it.
  ASSERT_EQ(update(*db_, "tpl-default", moved).status, 200);
  expect_one_default_per_target();
}

}  // namespace
}  // namespace plot::templates
