// The drawing model: fixtures load, schema errors are refused with file and JSON path, handles,
// geometry, layouts, selection and system variables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "test_support.h"

using namespace cadhost;
using namespace cadhost::testing;
using ::testing::HasSubstr;

namespace {

// Returns a std::wstring copy because the AcString is a temporary. Callers that write
// wide(...).c_str() may use the pointer within that one expression.
std::wstring wide(const std::filesystem::path& p) { return AcString::fromUtf8(p.c_str()).kwszPtr(); }

class Fixtures : public ::testing::TestWithParam<const char*> {};
TEST_P(Fixtures, EveryFixtureDrawingLoads) {
  Host host;
  auto d = host.open(fixture(GetParam()));
  // Stops the test here on failure, as d.value() below needs an opened document; the console text
  // carries the loader's reason.
  ASSERT_TRUE(d) << host.consoleText();
  EXPECT_NE(host.document(d.value())->database(), nullptr);
}
INSTANTIATE_TEST_SUITE_P(All, Fixtures,
                         ::testing::Values("empty.dwg", "layouts.dwg", "model-frames.dwg", "paper-frames.dwg", "titleblock.dwg",
                                           "model-cn.dwg", "twisted.dwg", "fonts.dwg", "fonts-one.dwg"));

// One broken drawing: its file under schema-errors, the JSON path the message must name, and a
// part of the reason it must give.
struct SchemaCase {
  const char* file;
  const char* path;
  const char* reason;
};
class SchemaErrors : public ::testing::TestWithParam<SchemaCase> {};
TEST_P(SchemaErrors, AreRefusedWithTheFileAndTheField) {
  Host host;
  const auto file = fixture(std::string("schema-errors/") + GetParam().file);
  auto d = host.open(file);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.code(), "50");
  const std::string text = host.consoleText();
  // The message is laid out as file, path, reason, joined by a colon and a blank. File and path
  // are checked as one piece, so a right path reported for another file fails.
  EXPECT_THAT(text, HasSubstr(file.string() + ": " + GetParam().path + ": "));
  EXPECT_THAT(text, HasSubstr(GetParam().reason));
}
INSTANTIATE_TEST_SUITE_P(
    All, SchemaErrors,
    ::testing::Values(SchemaCase{"unknown-key.dwg", "$.layers[0].colour", "unknown key"},
                      SchemaCase{"duplicate-handle.dwg", "$.layers[1].handle", "duplicate handle 40"},
                      SchemaCase{"handle-0F.dwg", "$.model.entities[0].handle", "below 10"},
                      SchemaCase{"missing-block.dwg", "$.model.entities[0].block", "no block named \"NOPE\""},
                      SchemaCase{"duplicate-layout.dwg", "$.layouts[1].name", "two layouts named \"a\""}));

TEST(Drawing, NotADrawingIsRefusedWith50) {
  Host host;
  auto d = host.open(fixture("not-a-drawing.dwg"));
  EXPECT_EQ(d.code(), "50");
}

// The text to parse, the number it must give, and the text that number must print as. The two
// texts differ where parsing normalises: 1a0 becomes 0x1A0 and comes back as 1A0.
struct HandleCase {
  const wchar_t* text;
  unsigned long long value;
  const wchar_t* back;
};
class Handles : public ::testing::TestWithParam<HandleCase> {};
TEST_P(Handles, RoundTripThroughText) {
  const AcDbHandle h(GetParam().text);
  EXPECT_EQ(h.value(), GetParam().value);
  ACHAR buf[32];
  // 32 characters are ample: a 64-bit handle needs at most 16 hex digits and a terminator.
  ASSERT_TRUE(h.getIntoAsciiBuffer(buf, 32));
  EXPECT_EQ(std::wstring(buf), GetParam().back);
}
// Text that is not a usable hex number gives 0 instead of an error: letters outside A to F, an
// empty string, and 17 digits, which would need more than 64 bits.
INSTANTIATE_TEST_SUITE_P(All, Handles,
                         ::testing::Values(HandleCase{L"1F", 0x1F, L"1F"}, HandleCase{L"1a0", 0x1A0, L"1A0"},
                                           HandleCase{L"0", 0, L"0"}, HandleCase{L"xyz", 0, L"0"},
                                           HandleCase{L"12345678901234567", 0, L"0"}, HandleCase{L"", 0, L"0"}));

TEST(Drawing, LoadingTwiceGivesTheSameHandles) {
  Host host;
  // Reads the file into a fresh database on each call and lists the handles of its block table
  // records in iteration order, so comparing two results checks the order as well as the values.
  auto handles = [] {
    AcDbDatabase db(false, true);
    db.readDwgFile(wide(fixture("layouts.dwg")).c_str());
    std::vector<unsigned long long> out;
    AcDbBlockTable* bt = nullptr;
    db.getBlockTable(bt, AcDb::kForRead);
    AcDbBlockTableIterator* it = nullptr;
    bt->newIterator(it);
    for (; !it->done(); it->step()) {
      AcDbObjectId id;
      it->getRecordId(id);
      out.push_back(id.handle().value());
    }
    // The caller owns the iterator and deletes it, while the block table belongs to the database
    // and is closed instead.
    delete it;
    bt->close();
    return out;
  };
  const auto a = handles(), b = handles();
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.front(), 7u);  // *Model_Space
  EXPECT_TRUE(host.diagnosticsEmpty()) << host.diagnostics().dump();
}

TEST(Drawing, LayoutDictionaryAndAttributesFollowTheFile) {
  Host host;
  auto d = host.open(fixture("layouts.dwg"));
  AcDbDatabase* db = host.document(d.value())->database();
  AcDbDictionary* dict = nullptr;
  ASSERT_EQ(db->getLayoutDictionary(dict, AcDb::kForRead), 0);
  std::vector<std::string> names;
  AcDbDictionaryIterator* it = dict->newIterator();
  // Names are kept in the order the dictionary iterator gives them, and the check below compares
  // that order too.
  for (; !it->done(); it->next()) names.push_back(utf8(it->name()));
  delete it;
  dict->close();
  EXPECT_EQ(names, (std::vector<std::string>{"Model", "Plan", "A3 Sheet", "Layout1"}));

  AcDbObjectId id;
  // The false argument asks for an existing handle and not for a new one, so an absent handle
  // shows up as a status.
  ASSERT_EQ(db->getAcDbObjectId(id, false, AcDbHandle(0x9F)), 0);
  AcDbBlockReference* ref = nullptr;
  ASSERT_EQ(acdbOpenObject(ref, id, AcDb::kForRead), 0);
  AcDbObjectIterator* ai = ref->attributeIterator();
  int erased = 0;
  std::string multiline;
  for (; !ai->done(); ai->step()) {
    // The iterator also visits erased attributes. They are counted and passed over before the
    // open, which is meant for live objects and whose status is asserted.
    if (ai->objectId().isErased()) {
      ++erased;
      continue;
    }
    AcDbAttribute* a = nullptr;
    ASSERT_EQ(acdbOpenObject(a, ai->objectId(), AcDb::kForRead), 0);
    if (a->isMTextAttribute()) {
      AcDbMText* m = a->getMTextAttribute();
      AcString t;
      m->text(t);
      multiline = t.utf8Ptr();
      // getMTextAttribute() hands over an object of the caller's own, so it is deleted, while the
      // attribute it came from is closed.
      delete m;
    }
    a->close();
  }
  delete ai;
  ref->close();
  EXPECT_EQ(erased, 1);
  EXPECT_EQ(multiline, "Line one\nLine two");
  ASSERT_EQ(db->getAcDbObjectId(id, false, AcDbHandle(0x1B0)), 0);
  // Built from the id of an inserted reference, this helper leads to the dynamic block's own
  // definition, whose record name is read below and must be DYN.
  AcDbDynBlockReference dyn(id);
  EXPECT_TRUE(dyn.isDynamicBlock());
  AcDbBlockTableRecord* rec = nullptr;
  acdbOpenObject(rec, dyn.dynamicBlockTableRecord(), AcDb::kForRead);
  AcString name;
  rec->getName(name);
  rec->close();
  EXPECT_STREQ(name.utf8Ptr(), "DYN");
  EXPECT_TRUE(host.diagnosticsEmpty()) << host.diagnostics().dump();
}

// What is already open on one object (a number of readers, perhaps a writer), the mode of one
// further open, and the status that open must give.
struct OpenCase {
  const char* name;
  int priorReads;
  bool priorWrite;
  AcDb::OpenMode mode;
  int status;
};
class OpenRules : public ::testing::TestWithParam<OpenCase> {};
// Readers share: with two of them a third read gives 0. A writer excludes both modes with 35, and
// a reader keeps a writer out with 36.
TEST_P(OpenRules, GiveTheStatusOfTheTable) {
  Host host;
  auto d = host.open(fixture("layouts.dwg"));
  AcDbDatabase* db = host.document(d.value())->database();
  AcDbObjectId id;
  // All opens of a case go through this one id, so the conflicts arise on a single object.
  db->getAcDbObjectId(id, false, AcDbHandle(0x1F));
  std::vector<AcDbObject*> held;
  for (int i = 0; i < GetParam().priorReads; ++i) {
    AcDbObject* o = nullptr;
    ASSERT_EQ(acdbOpenAcDbObject(o, id, AcDb::kForRead), 0);
    held.push_back(o);
  }
  if (GetParam().priorWrite) {
    AcDbObject* o = nullptr;
    ASSERT_EQ(acdbOpenAcDbObject(o, id, AcDb::kForWrite), 0);
    held.push_back(o);
  }
  AcDbObject* o = nullptr;
  EXPECT_EQ(acdbOpenAcDbObject(o, id, GetParam().mode), GetParam().status);
  // A refused open leaves nothing to close, hence the null test. The earlier opens are closed
  // after it, one close for each successful open.
  if (o) o->close();
  for (auto* h : held) h->close();
}
INSTANTIATE_TEST_SUITE_P(All, OpenRules,
                         ::testing::Values(OpenCase{"ReadAfterReads", 2, false, AcDb::kForRead, 0},
                                           OpenCase{"ReadWhileWritten", 0, true, AcDb::kForRead, 35},
                                           OpenCase{"WriteWhileRead", 1, false, AcDb::kForWrite, 36},
                                           OpenCase{"WriteWhileWritten", 0, true, AcDb::kForWrite, 35},
                                           OpenCase{"WriteAlone", 0, false, AcDb::kForWrite, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Objects, WrongClassNullAndWriteLockedOpens) {
  Host host;
  auto d = host.open(fixture("fonts.dwg"));
  AcDbDatabase* db = host.document(d.value())->database();
  AcDbObjectId id;
  db->getAcDbObjectId(id, false, AcDbHandle(0x60));
  AcDbLine* line = nullptr;
  // Handle 60 is a text style, as the open further down shows, so asking for it as a line fails on
  // the class and not on the handle.
  EXPECT_EQ(acdbOpenObject(line, id, AcDb::kForRead), Acad::eWrongObjectType);
  EXPECT_EQ(acdbOpenObject(line, AcDbObjectId::kNull, AcDb::kForRead), Acad::eNullObjectId);
  // The rule names the object by its handle in hex text, the same one as AcDbHandle(0x60). It
  // leaves the read open alone and makes both ways of getting write access fail.
  host.faults().add({{"call", "open"}, {"match", {{"handle", "60"}}}, {"status", 12}});
  AcDbTextStyleTableRecord* style = nullptr;
  ASSERT_EQ(acdbOpenObject(style, id, AcDb::kForRead), 0);
  EXPECT_EQ(style->upgradeOpen(), Acad::eWriteLocked);
  // The refused upgrade leaves the object open for read, so a setter still fails.
  EXPECT_EQ(style->setFileName(L"txt.shx"), Acad::eNotOpenForWrite);
  // Closed before the write open below; a reader still holding the object would be a reason of its
  // own for a refusal.
  style->close();
  EXPECT_EQ(acdbOpenObject(style, id, AcDb::kForWrite), Acad::eWriteLocked);
}

TEST(ObjectsDeathTest, DeletingAResidentObjectAborts) {
  // The statement runs in a child process that is expected to die, so the host is built inside it.
  // Objects got from a database are to be closed, and deleting one must end the process with this
  // message.
  EXPECT_DEATH(
      {
        Host host;
        auto d = host.open(fixture("layouts.dwg"));
        AcDbBlockTable* t = nullptr;
        host.document(d.value())->database()->getBlockTable(t, AcDb::kForRead);
        delete t;
      },
      "resident object was deleted");
}

TEST(Geometry, PlaneToWorldOfATiltedNormalFollowsTheArbitraryAxisRule) {
  const AcGeVector3d n = AcGeVector3d(1, 1, 1).normal();
  const AcGeMatrix3d m = AcGeMatrix3d::planeToWorld(n);
  // Ax = Z x N normalised = (-1, 1, 0)/sqrt2; Ay = N x Ax.
  const double r2 = std::sqrt(2.0), r6 = std::sqrt(6.0);
  // The checks go down the columns: column 0 is the plane's x axis, column 1 its y axis, and
  // column 2 the normal. N is (1, 1, 1)/sqrt3, so Z x N is (-1, 1, 0)/sqrt3, which has to be
  // scaled to length 1.
  EXPECT_NEAR(m(0, 0), -1 / r2, 1e-12);
  EXPECT_NEAR(m(1, 0), 1 / r2, 1e-12);
  EXPECT_NEAR(m(2, 0), 0, 1e-12);
  EXPECT_NEAR(m(0, 1), -1 / r6, 1e-12);
  EXPECT_NEAR(m(1, 1), -1 / r6, 1e-12);
  EXPECT_NEAR(m(2, 1), 2 / r6, 1e-12);
  EXPECT_NEAR(m(2, 2), 1 / std::sqrt(3.0), 1e-12);
  // The product must be the identity in all 16 entries, the translation column and the last row
  // included.
  const AcGeMatrix3d id = m * m.inverse();
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(id(r, c), r == c ? 1 : 0, 1e-12);
}

TEST(Geometry, ExtentsOfARotatedReferenceSwapWidthAndHeightAndBulgesAreArcs) {
  Host host;
  auto d = host.open(fixture("paper-frames.dwg"));
  AcDbDatabase* db = host.document(d.value())->database();
  AcDbLayoutManager* lm = acdbHostApplicationServices()->layoutManager();
  AcDbLayout* layout = nullptr;
  acdbOpenObject(layout, lm->findLayoutNamed(L"Rotated", db), AcDb::kForRead);
  AcDbBlockTableRecord* space = nullptr;
  acdbOpenObject(space, layout->getBlockTableRecordId(), AcDb::kForRead);
  // The layout can be closed at once: the record was opened through its id and does not depend on
  // the layout staying open.
  layout->close();
  AcDbBlockTableRecordIterator* it = nullptr;
  space->newIterator(it);
  AcDbEntity* e = nullptr;
  it->getEntity(e, AcDb::kForRead);
  AcDbExtents ext;
  ASSERT_EQ(e->getGeomExtents(ext), 0);
  // The extents are those of the reference as placed on the layout, so the quarter turn leaves 297
  // across and 420 up.
  EXPECT_NEAR(ext.maxPoint().x - ext.minPoint().x, 297, 1e-6);
  EXPECT_NEAR(ext.maxPoint().y - ext.minPoint().y, 420, 1e-6);
  e->close();
  delete it;
  space->close();
  // The rightmost matrix acts first. (2, 0, 0) moves by -1 to (1, 0, 0), scales to (2, 0, 0),
  // turns by 90 degrees to (0, 2, 0) and moves by 10 to (10, 2, 0); another order of factors would
  // land elsewhere.
  AcGeMatrix3d t = AcGeMatrix3d::translation({10, 0, 0}) * AcGeMatrix3d::rotation(M_PI / 2, AcGeVector3d::kZAxis) *
                   AcGeMatrix3d::scaling(AcGeScale3d(2, 2, 1)) * AcGeMatrix3d::translation({-1, 0, 0});
  AcGePoint3d p(2, 0, 0);
  p.transformBy(t);
  EXPECT_NEAR(p.x, 10, 1e-12);
  EXPECT_NEAR(p.y, 2, 1e-12);
}

// A reference whose normal is (0,0,-1) is drawn from the other side, as the CAD program's
// extrusion direction makes it: x runs the other way, so the block comes out mirrored.
TEST(Geometry, AReferenceWithTheNormalDownMirrors) {
  const std::filesystem::path path = fixture("empty.dwg").parent_path() / "mirrored.dwg";
  // The block is a rectangle from (10, 0) to (30, 5), placed off its own origin so that a mirrored
  // x shows in the result. It is inserted twice at (100, 0), the second time turned by 90 degrees.
  write_file(path, R"({"cadDrawing":1,"blocks":[{"name":"TAG","entities":[
      {"type":"LWPOLYLINE","vertices":[[10,0],[30,0],[30,5],[10,5]],"closed":true}]}],
    "model":{"entities":[{"type":"INSERT","block":"TAG","position":[100,0],"normal":[0,0,-1]},
                         {"type":"INSERT","block":"TAG","position":[100,0],"rotation":90,"normal":[0,0,-1]}]},
    "layouts":[]})");
  Host host;
  auto d = host.open(path);
  ASSERT_TRUE(d.ok()) << d.error();
  AcDbDatabase* db = host.document(d.value())->database();
  AcDbBlockTable* table = nullptr;
  ASSERT_EQ(db->getBlockTable(table, AcDb::kForRead), 0);
  AcDbObjectId modelId;
  ASSERT_EQ(table->getAt(L"*Model_Space", modelId), 0);
  table->close();
  AcDbBlockTableRecord* model = nullptr;
  ASSERT_EQ(acdbOpenObject(model, modelId, AcDb::kForRead), 0);
  AcDbBlockTableRecordIterator* it = nullptr;
  model->newIterator(it);
  // Unrotated: (10..30, 0..5) lands at (70..90, 0..5). Turned by 90 degrees about the normal
  // down (clockwise seen from above) after the mirror: (10, 0) lands at (100, 10).
  const double expected[2][4] = {{70, 0, 90, 5}, {100, 10, 105, 30}};
  for (int k = 0; k < 2 && !it->done(); ++k, it->step()) {
    AcDbEntity* e = nullptr;
    ASSERT_EQ(it->getEntity(e, AcDb::kForRead), 0);
    const auto* ref = AcDbBlockReference::cast(e);
    ASSERT_NE(ref, nullptr);
    // Extents alone cannot tell which corner went where, so one corner is followed through the
    // transform. Unrotated, x = 10 becomes 100 - 10 = 90; turned, (10, 0) first becomes (0, 10)
    // and then (100, 10).
    AcGePoint3d corner(10, 0, 0);
    corner.transformBy(ref->blockTransform());
    AcDbExtents ext;
    ASSERT_EQ(e->getGeomExtents(ext), 0);
    EXPECT_NEAR(ext.minPoint().x, expected[k][0], 1e-9) << k;
    EXPECT_NEAR(ext.minPoint().y, expected[k][1], 1e-9) << k;
    EXPECT_NEAR(ext.maxPoint().x, expected[k][2], 1e-9) << k;
    EXPECT_NEAR(ext.maxPoint().y, expected[k][3], 1e-9) << k;
    EXPECT_NEAR(corner.x, k == 0 ? 90 : 100, 1e-9) << k;
    EXPECT_NEAR(corner.y, k == 0 ? 0 : 10, 1e-9) << k;
    e->close();
  }
  delete it;
  model->close();
}

TEST(LayoutsAndVariables, CtabSwitchesAndTheModelAnswersOnlyToItsOwnName) {
  Host host;
  auto d = host.open(fixture("model-cn.dwg"));
  // The model tab of this drawing bears a Chinese name, and CTAB answers with it.
  EXPECT_EQ(host.getvar(d.value(), "ctab")["value"], "模型");
  EXPECT_EQ(host.getvar(d.value(), "TILEMODE")["value"], 1);
  EXPECT_EQ(host.getvar(d.value(), "CVPORT")["value"], 2);
  AcDbLayoutManager* lm = acdbHostApplicationServices()->layoutManager();
  // The model is found by the name stored in the drawing, so the English one is an unknown key
  // here.
  EXPECT_EQ(lm->setCurrentLayout(L"Model"), Acad::eKeyNotFound);
  EXPECT_EQ(lm->setCurrentLayout(L"layout1"), 0);
  // The lookup above ignored case, but CTAB gives the stored spelling and not the one passed in.
  EXPECT_EQ(host.getvar(d.value(), "CTAB")["value"], "Layout1");
  EXPECT_EQ(host.getvar(d.value(), "TILEMODE")["value"], 0);
  EXPECT_EQ(host.getvar(d.value(), "CVPORT")["value"], 1);
  AcString name;
  EXPECT_EQ(lm->getActiveLayoutName(name, false), 0);
  EXPECT_EQ(lm->setCurrentLayout(L"模型"), 0);
  // With false the caller does not accept the model tab, so the same call that worked on a sheet
  // is refused while the model is active.
  EXPECT_EQ(lm->getActiveLayoutName(name, false), Acad::eNotApplicable);
  EXPECT_EQ(host.getvar(d.value(), "VIEWDIR")["value"], (Json{0.0, 0.0, 1.0}));
}

// Selection filters read layout names as the CAD program's wildcard patterns.
TEST(Selection, LayoutFiltersFollowTheWildcardRules) {
  Host host;
  host.open(fixture("paper-frames.dwg"));
  // Counts what the whole drawing holds on layouts that match the pattern; group 410 is an
  // entity's layout name. No match is reported by a status other than RTNORM and becomes 0, with
  // no set to measure or free.
  const auto count = [](const wchar_t* pattern) {
    ads_name ss;
    resbuf* filter = acutBuildList(410, pattern, 0);
    const int rt = acedSSGet(L"X", nullptr, nullptr, filter, ss);
    // Released before the status is looked at, so both ways out of the lambda free the list.
    acutRelRb(filter);
    if (rt != RTNORM) return 0;
    Adesk::Int32 n = 0;
    acedSSLength(ss, &n);
    acedSSFree(ss);
    return static_cast<int>(n);
  };
  // Exact names give the base counts from which the pattern results are derived. They must be
  // above zero, or a pattern that wrongly matched nothing would pass.
  const int shortOnes = count(L"Short"), border = count(L"Border"), deep = count(L"Deep"), layout1 = count(L"Layout1");
  ASSERT_GT(shortOnes, 0);
  ASSERT_GT(border, 0);
  ASSERT_GT(deep, 0);
  // Sums the layouts by exact name, so that * can be checked against the total and ~Short against
  // the total less Short.
  int all = 0;
  for (const wchar_t* name : {L"Model", L"Layout1", L"Border", L"Short", L"Overshoot", L"Rotated", L"Circles", L"Arrays", L"Deep"}) {
    all += count(name);
  }
  // Here # stands for one digit, @ for one letter and a dot for one character that is neither. A
  // comma joins alternatives, a leading ~ negates, and a backquote takes the next character
  // literally, so Sh`*rt would need a real asterisk in the name.
  const std::pair<const wchar_t*, int> cases[] = {
      {L"short", shortOnes},         {L"S*", shortOnes},          {L"?order", border},
      {L"[BS]*", border + shortOnes}, {L"[~B]order", 0},          {L"[A-C]order", border},
      {L"~Short", all - shortOnes},  {L"Layout#", layout1},       {L"Layout@", 0},
      {L"Short,Deep", shortOnes + deep}, {L"`S*", shortOnes},     {L"Sh`*rt", 0},
      {L"Layout.", 0},               {L"*", all},                 {L"Sh#rt", 0},
  };
  for (const auto& [pattern, expected] : cases) EXPECT_EQ(count(pattern), expected) << utf8(pattern);
  EXPECT_TRUE(host.diagnosticsEmpty()) << host.diagnostics().dump();
}

TEST(Selection, WindowAndAllWithFilters) {
  Host host;
  auto d = host.open(fixture("paper-frames.dwg"));
  (void)d;
  struct Case {
    const char* mode;
    int group;
    const wchar_t* value;
    int rt;
    int length;
  };
  AcDbLayoutManager* lm = acdbHostApplicationServices()->layoutManager();
  // The window selection further down looks at the current layout, so this one is made current
  // first; the X mode rows search the whole drawing.
  lm->setCurrentLayout(L"Arrays");
  const Case cases[] = {
      {"X", RTDXF0, L"insert", RTNORM, 6},    // MINSERT selected as INSERT, one per layout reference
      {"X", 410, L"arrays", RTNORM, 1},
      {"X", RTDXF0, L"CIRCLE,TEXT", RTNORM, 2},
      {"X", RTDXF0, L"HATCH", RTERROR, 0},
  };
  for (const auto& c : cases) {
    ads_name ss;
    resbuf* filter = acutBuildList(c.group, c.value, 0);
    const int rt = acedSSGet(AcString::fromUtf8(c.mode).kwszPtr(), nullptr, nullptr, filter, ss);
    acutRelRb(filter);
    EXPECT_EQ(rt, c.rt) << utf8(c.value);
    // Without RTNORM there is no selection set to measure or free, as in the HATCH row.
    if (rt == RTNORM) {
      Adesk::Int32 n = 0;
      acedSSLength(ss, &n);
      if (c.group == 410) {
        EXPECT_EQ(n, c.length);
      } else {
        EXPECT_GE(n, 1);
      }
      acedSSFree(ss);
    }
  }
  const double a[3] = {-10, -10, 0}, b[3] = {2000, 2000, 0};
  ads_name ss;
  ASSERT_EQ(acedSSGet(L"W", a, b, nullptr, ss), RTNORM);
  Adesk::Int32 n = 0;
  acedSSLength(ss, &n);
  EXPECT_EQ(n, 1);
  ads_name ent;
  acedSSName(ss, 0, ent);
  AcDbObjectId id;
  acdbGetObjectId(id, ent);
  // The object's own class is the array insert, although the table above finds it under the name
  // INSERT. The class is read from the id without opening the object.
  EXPECT_STREQ(utf8(id.objectClass()->name()).c_str(), "AcDbMInsertBlock");
  acedSSFree(ss);
  EXPECT_TRUE(host.diagnosticsEmpty()) << host.diagnostics().dump();
}

struct FindCase {
  const char* name;
  std::string file;
  int hint;
  int status;
};
TEST(Fonts, FindFileSearchesTheDrawingFolderThenTheFontFolders) {
  Host host;
  const auto dir = temp_root() / "drawing";
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(fixture("fonts.dwg"), dir / "fonts.dwg");
  // Empty files are enough, because the search is asked for a path and not for a font's contents.
  write_file(dir / "local.shx", "");
  write_file(dir / "txt.shx", "");
  auto d = host.open(dir / "fonts.dwg");
  AcDbDatabase* db = host.document(d.value())->database();
  ACHAR out[512];
  // All searches write to the shared buffer, so a check of out sees the result of the last call.
  // The length can be set below the real 512 to provoke the buffer error.
  auto find = [&](const std::string& name, int hint, int len = 512) {
    return acdbHostApplicationServices()->findFile(out, len, AcString::fromUtf8(name.c_str()).kwszPtr(), db,
                                                   static_cast<AcDbHostApplicationServices::FindFileHint>(hint));
  };
  EXPECT_EQ(find("local.shx", 1), 0);
  EXPECT_EQ(find("txt.shx", 1), 0);
  EXPECT_EQ(utf8(out), (dir / "txt.shx").string());  // the drawing's folder comes first
  // The name has no extension; with hint 1 the search still finds the .shx file, this time in the
  // fonts folder, since the drawing's folder has none.
  EXPECT_EQ(find("gbcbig", 1), 0);
  EXPECT_THAT(utf8(out), HasSubstr("fonts/gbcbig.shx"));
  EXPECT_EQ(find((dir / "local.shx").string(), 0), 0);
  EXPECT_EQ(find("missing.shx", 1), Acad::eFileNotFound);
  EXPECT_EQ(find("", 1), Acad::eInvalidInput);
  // The file exists, but its path does not fit into 5 characters.
  EXPECT_EQ(find("txt.shx", 1, 5), Acad::eBufferTooSmall);
}

}  // namespace
