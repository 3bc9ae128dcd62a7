// The host on its test module and in-process modules: loading, commands, the command line,
// input timing, reactors, the application context, side databases, locks and faults.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "test_support.h"

using namespace cadhost;
using namespace cadhost::testing;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Counts overlapping matches as well, because each search resumes one character after the last
// hit: "aa" occurs twice in "aaa".
int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// Gives each test a host with one new drawing and the test module loaded. The drawing is made
// before the load, so the module starts with a document present.
struct Loaded : ::testing::Test {
  Host host;
  DocId doc;
  void SetUp() override {
    doc = host.newDrawing();
    auto r = host.load(test_module());
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(settle(host));
  }
  // Types the text into the fixture's drawing, lets the host settle, and returns what the console
  // gained meanwhile, so that earlier output does not disturb a count.
  std::string run(const std::string& text, bool enter = true) {
    // The sequence number of the last entry marks where the new output begins. An empty console
    // has no last entry, hence the 0.
    const auto from = host.console().empty() ? 0 : host.console().back()["seq"].get<std::uint64_t>();
    TypeOptions o;
    o.enter = enter;
    // Without echo the typed text stays out of the output, and a count sees what the commands
    // print.
    o.echo = false;
    host.type(doc, text, o);
    EXPECT_TRUE(settle(host));
    return host.consoleText(from);
  }
};

TEST_F(Loaded, RegistersItsCommandsWithTheirFlags) {
  EXPECT_THAT(host.consoleText(), HasSubstr("[test] init 1\n"));
  bool plain = false, hidden = false;
  for (const auto& c : host.commands()) {
    if (c["global"] == "TESTCMD") plain = c["flags"] == 0 && c["group"] == "TESTMOD_GROUP";
    if (c["global"] == "TESTHIDDEN") hidden = c["flags"] == 0x01800200;
  }
  EXPECT_TRUE(plain);
  EXPECT_TRUE(hidden);
  EXPECT_EQ(host.modules()[0]["name"], "cadhost-test-module");
}

// The text to type, whether Enter follows, and how many times the expected line must then appear.
// A count of 0 means that the line must be absent.
struct LookupCase {
  const char* name;
  const char* input;
  bool enter;
  const char* expected;
  int runs;
};

class CommandLine : public Loaded, public ::testing::WithParamInterface<LookupCase> {};

// The rows cover prefixes in either order, a hidden command that is unknown without its dot, and
// several commands on one line. In the LISP row the bracket inside the quoted "x)y" must not end
// the expression, or the second TESTCMD would not run.
TEST_P(CommandLine, FindsCommandsAsTheRulesSay) {
  const auto& c = GetParam();
  const std::string out = run(c.input, c.enter);
  EXPECT_EQ(count_of(out, c.expected), c.runs) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    ::testing::Values(
        LookupCase{"Plain", "TESTCMD", true, "[test] TESTCMD ran", 1},
        LookupCase{"GlobalDotLowerCase", "_.testcmd", true, "[test] TESTCMD ran", 1},
        LookupCase{"UndefinedNeedsDot", "testhidden", true, "Unknown command \"testhidden\".\n", 1},
        LookupCase{"UndefinedWithDot", ".TESTHIDDEN", true, "[test] hidden ran", 1},
        LookupCase{"UndefinedWithUnderscoreDot", "_.testhidden", true, "[test] hidden ran", 1},
        LookupCase{"DotUnderscoreOrder", "._TESTHIDDEN", true, "[test] hidden ran", 1},
        LookupCase{"Unknown", "NOSUCH", true, "Unknown command \"NOSUCH\".\n", 1},
        LookupCase{"WithoutEnterWaits", "TESTCMD", false, "[test] TESTCMD ran", 0},
        LookupCase{"BlanksAndEmptyLines", "  \r\n\nTESTCMD TESTCMD", true, "[test] TESTCMD ran", 2},
        LookupCase{"LispBetweenCommands", "TESTCMD (princ \"x)y\")\nTESTCMD", true, "[test] TESTCMD ran", 2},
        LookupCase{"LispSpanningLines", "(princ\n\"two lines\")", true, "two lines", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Loaded, InputSentFromACommandRunsAfterItReturns) {
  const std::string out = run("TESTSEND");
  const auto sent = out.find("[test] sent");
  const auto ran = out.find("[test] TESTCMD ran");
  ASSERT_NE(sent, std::string::npos);
  // Needed before the comparison: npos is the largest size_t, so a missing line would otherwise
  // count as coming later.
  ASSERT_NE(ran, std::string::npos);
  EXPECT_LT(sent, ran);
}

TEST_F(Loaded, ACallbackPostedFromACommandRunsLaterInApplicationContext) {
  const std::string out = run("TESTPOST");
  EXPECT_LT(out.find("[test] posted"), out.find("[test] callback ran, app context=1"));
}

// The exception must stop at the host, with its text in the console message and the failure also
// announced to reactors as commandFailed.
TEST_F(Loaded, AnExceptionFromACommandIsReportedAsAFailure) {
  EXPECT_THAT(run("TESTTHROW"), HasSubstr("; command failed: boom\n"));
  bool failed = false;
  for (const auto& e : host.events())
    if (e["kind"] == "reactor" && e["callback"] == "commandFailed") failed = true;
  EXPECT_TRUE(failed);
}

// The module stays locked from its load until TESTUNLOCK runs, which is why the unloading tests
// below run that command first. The direct call and the LISP function must refuse alike.
TEST_F(Loaded, ALockedModuleIsNotUnloaded) {
  auto r = host.unload("cadhost-test-module");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.code(), "locked");
  EXPECT_EQ(r.error(), "application is locked and cannot be unloaded: cadhost-test-module");
  run("(arxunload \"cadhost-test-module\")");
  EXPECT_THAT(host.consoleText(), HasSubstr("; error: application is locked and cannot be unloaded: cadhost-test-module"));
}

// The module's init counter must go on from 1 to 2 over an unload and a reload, so its static data
// survives, while its commands must be gone in between.
TEST_F(Loaded, UnloadAndReloadKeepTheModuleStateAndLeaveNothingBehind) {
  run("TESTUNLOCK");
  ASSERT_TRUE(host.unload("cadhost-test-module"));
  EXPECT_TRUE(host.diagnosticsEmpty()) << host.diagnostics().dump();
  EXPECT_TRUE(host.commands().empty());
  ASSERT_TRUE(host.load(test_module()));
  EXPECT_THAT(host.consoleText(), HasSubstr("[test] init 2\n"));
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so the counter read
  // below belongs to the image the host uses and not to a fresh one.
  void* h = dlopen(test_module(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(h, nullptr);
  auto inits = reinterpret_cast<int (*)()>(dlsym(h, "cadhost_testmod_inits"));
  ASSERT_NE(inits, nullptr);
  EXPECT_EQ(inits(), 2);
}

// TESTLEAVE makes the module leave its registrations behind. The host must list them and also take
// them away, as they would still point to the module's code.
TEST_F(Loaded, LeftoversAfterUnloadAreReportedAndRemoved) {
  run("TESTUNLOCK");
  run("TESTLEAVE");
  ASSERT_TRUE(host.unload("cadhost-test-module"));
  const auto d = host.diagnostics();
  int commands = 0, reactors = 0;
  for (const auto& l : d["leftovers"]) {
    if (l["kind"] == "command") ++commands;
    if (l["kind"] == "docManagerReactor") ++reactors;
  }
  EXPECT_EQ(commands, 8);
  EXPECT_EQ(reactors, 1);
  EXPECT_TRUE(host.commands().empty());
  // Shows that the leftover command was really removed from lookup and not merely reported.
  EXPECT_THAT(run("TESTCMD"), HasSubstr("Unknown command \"TESTCMD\"."));
}

TEST_F(Loaded, ALockStillHeldAtUnloadIsReportedAtOnce) {
  run("TESTUNLOCK");
  EXPECT_THAT(run("TESTLOCK"), HasSubstr("[test] lock 1\n"));
  ASSERT_TRUE(host.unload("cadhost-test-module"));
  const auto d = host.diagnostics();
  ASSERT_TRUE(d.contains("lockedAtUnload")) << d.dump();
  // Compares the whole array, so a second entry or an extra field fails as well. The document is
  // d1 because the fixture's drawing is the first one of this host.
  EXPECT_EQ(d["lockedAtUnload"], Json::parse(R"([{"doc":"d1","lockCount":1,"module":"cadhost-test-module"}])"));
}

// Off-thread calls of the getters a plug-in uses are recorded by name.
TEST_F(Loaded, OffThreadCallsOfDocumentAndObjectGettersAreRecorded) {
  // The document and the id are fetched on the host's thread, and the empty diagnostics just below
  // prove that this leaves no record. What is found later comes from the other thread.
  AcApDocument* document = acDocManager->curDocument();
  ASSERT_NE(document, nullptr);
  AcDbObjectId blocks = document->database()->currentSpaceId();
  ASSERT_TRUE(host.diagnosticsEmpty()) << host.diagnostics().dump();
  // Joined at once, so the calls are over before the diagnostics are read.
  std::thread([&] {
    (void)document->fileName();
    (void)document->database();
    (void)document->isQuiescent();
    (void)blocks.handle();
    (void)acDocManager->documentCount();
  }).join();
  const Json diagnostics = host.diagnostics();
  // A set compares names regardless of order and repetition, so the test does not depend on how
  // many records one getter makes.
  std::set<std::string> calls;
  for (const auto& v : diagnostics["threadViolations"]) calls.insert(v["call"].get<std::string>());
  EXPECT_EQ(calls, (std::set<std::string>{"AcApDocument::fileName", "AcApDocument::database", "AcApDocument::isQuiescent",
                                          "AcDbObjectId::handle", "documentCount"}));
}

// Fault rules added on another thread while a hit is read: the hit owns what it reads (the
// sanitizer build shows a read of a freed rule).
TEST(Faults, AHitStaysValidWhileRulesChangeOnAnotherThread) {
  Host host;
  host.newDrawing();
  ASSERT_TRUE(settle(host));
  // The rule has neither a skip nor a count, so it must answer each of the 4000 reads below.
  host.faults().add(Json::parse(R"({"call":"acedGetVar","match":{"name":"CLAYER"},"status":-5101})"));
  std::atomic<bool> stop{false};
  // These rules match no call made here. They are there to make the rule list grow, and so move in
  // memory, while the loop below reads from it.
  std::thread adder([&] {
    for (int i = 0; i < 4000 && !stop; ++i) host.faults().add(Json::parse(R"({"call":"unused"})"));
  });
  int refused = 0;
  for (int i = 0; i < 4000; ++i) {
    resbuf value{};
    // The comparison adds 1 for a refused call and 0 otherwise, so 4000 at the end means that no
    // read missed the rule.
    refused += acedGetVar(L"CLAYER", &value) == -5101;
  }
  // Ends the adder early if it is still running; the join must come before the host it writes to
  // is destroyed.
  stop = true;
  adder.join();
  EXPECT_EQ(refused, 4000);
}

TEST_F(Loaded, EveryDocumentGetsMessageThree) {
  host.open(fixture("empty.dwg"));
  host.open(fixture("layouts.dwg"));
  // Message 3 is AcRx::kLoadDwgMsg. The count covers the whole transcript and is still 2, not 3:
  // the drawing that was open before the module was loaded gets none.
  EXPECT_EQ(count_of(host.consoleText(), "[test] message 3\n"), 2);
}

// ---------------------------------------------------------------------------------------------
// Auto-loader

std::string package(const std::string& seriesMin, const std::string& seriesMax, const char* perDocument) {
  // Builds a package description with a chosen series range and PerDocument value. It names two
  // components, a LISP boot script and a native module of type Arx, of which the auto-loader takes
  // the first and reports the second as skipped.
  return std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<ApplicationPackage SchemaVersion="1.0" Name="Test">
  <Components Description="test">
    <RuntimeRequirements OS="Mac" Platform="AutoCAD" SeriesMin=")") + seriesMin + R"(" SeriesMax=")" + seriesMax +
         R"(" SupportPath="./Contents/Mac/2026" />
    <ComponentEntry AppName="Boot" AppType="Lisp" ModuleName="./Contents/Mac/2026/boot.lsp" LoadOnAutoCADStartup="True" PerDocument=")" +
         perDocument + R"(" />
    <ComponentEntry AppName="Native" AppType="Arx" ModuleName="./Contents/Mac/2026/x.bundle" LoadOnAutoCADStartup="True" />
  </Components>
</ApplicationPackage>
)";
}

TEST(AutoLoader, TakesMatchingSeriesLoadsPerDocumentBootstrapsOnceAndSkipsBadPackages) {
  const auto dir = temp_root() / "addins";
  // Three packages cover the three outcomes: A is in range and its script loads the test module, B
  // asks for a later series, and C has XML that breaks off.
  write_file(dir / "A.bundle" / "PackageContents.xml", package("R25.0", "R25.9", "True"));
  write_file(dir / "A.bundle" / "Contents/Mac/2026/boot.lsp", std::string("(arxload \"") + test_module() + "\")\n");
  write_file(dir / "B.bundle" / "PackageContents.xml", package("R26.0", "R26.9", "False"));
  write_file(dir / "B.bundle" / "Contents/Mac/2026/boot.lsp", "(princ \"B must not run\")\n");
  write_file(dir / "C.bundle" / "PackageContents.xml", "<ApplicationPackage><Components>");
  Host host;
  // One drawing is open before the auto-load and another follows after it, so both the existing
  // and the later document need the per-document script.
  host.open(fixture("empty.dwg"));
  const Json result = host.autoload(dir);
  host.open(fixture("layouts.dwg"));
  settle(host);
  const std::string text = host.consoleText();
  // The script runs once for each document, but its second arxload finds the module already
  // loaded, so init runs once.
  EXPECT_EQ(count_of(text, "[test] init 1\n"), 1);
  EXPECT_THAT(text, Not(HasSubstr("B must not run")));
  EXPECT_THAT(text, HasSubstr("[host] skipped C.bundle: PackageContents.xml is missing or malformed.\n"));
  EXPECT_THAT(text, HasSubstr("[host] skipped component ./Contents/Mac/2026/x.bundle of type Arx.\n"));
  EXPECT_EQ(result["loaded"].size(), 1u);
  int lispLoads = 0;
  for (const auto& e : host.events())
    if (e["kind"] == "lispFileLoaded") ++lispLoads;
  EXPECT_EQ(lispLoads, 2);  // once per document
  EXPECT_EQ(host.modules().size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Reactor order

struct Recorder : AcApDocManagerReactor {
  std::vector<std::string> seen;
  // Must be set before the recorder is registered, because id() goes through it in the callbacks.
  Host* host;
  std::string id(AcApDocument* d) const { return host->idOf(d); }
  void documentCreateStarted(AcApDocument* d) override { seen.push_back("createStarted " + id(d)); }
  void documentCreated(AcApDocument* d) override { seen.push_back("created " + id(d)); }
  void documentToBeDestroyed(AcApDocument* d) override { seen.push_back("toBeDestroyed " + id(d)); }
  // This callback gets a text and no document, since the document is gone by then; the entry
  // therefore has no id.
  void documentDestroyed(const ACHAR*) override { seen.push_back("destroyed"); }
  void documentCreateCanceled(AcApDocument*) override { seen.push_back("createCanceled"); }
  void documentBecameCurrent(AcApDocument* d) override { seen.push_back("becameCurrent " + id(d)); }
  void documentToBeActivated(AcApDocument* d) override { seen.push_back("toBeActivated " + id(d)); }
  void documentToBeDeactivated(AcApDocument* d) override { seen.push_back("toBeDeactivated " + id(d)); }
  void documentActivated(AcApDocument* d) override { seen.push_back("activated " + id(d)); }
  void documentActivationModified(bool on) override { seen.push_back(on ? "activation on" : "activation off"); }
};

// Registers a recorder before the test opens anything, so the first document's callbacks are
// recorded too. Tests clear rec.seen between steps to look at one step alone.
struct Reactors : ::testing::Test {
  Host host;
  Recorder rec;
  void SetUp() override {
    rec.host = &host;
    acDocManager->addReactor(&rec);
  }
  // Members are destroyed in reverse order, the recorder before the host. Taking it off here keeps
  // the host from calling a dead reactor while it shuts down.
  void TearDown() override { acDocManager->removeReactor(&rec); }
};

using V = std::vector<std::string>;

// "created" comes last, after activation, so a reactor meets the new document as current before it
// is told that the document is complete. The old document is warned before the new one becomes
// current.
TEST_F(Reactors, FirstAndSecondOpen) {
  host.open(fixture("empty.dwg"));
  EXPECT_EQ(rec.seen, (V{"createStarted d1", "becameCurrent d1", "toBeActivated d1", "activated d1", "created d1"}));
  rec.seen.clear();
  host.open(fixture("layouts.dwg"));
  EXPECT_EQ(rec.seen, (V{"createStarted d2", "toBeDeactivated d1", "becameCurrent d2", "toBeActivated d2", "activated d2",
                         "created d2"}));
}

// Current and active are separate states. Making d1 current leaves d2 active and fires one
// callback; activating d1 afterwards fires no second becameCurrent, as it is current already.
TEST_F(Reactors, ActivateAndMakeCurrent) {
  host.open(fixture("empty.dwg"));
  host.open(fixture("layouts.dwg"));
  rec.seen.clear();
  EXPECT_EQ(host.setCurrent("d1"), 0);
  EXPECT_EQ(rec.seen, (V{"becameCurrent d1"}));
  rec.seen.clear();
  EXPECT_EQ(host.activate("d1"), 0);
  EXPECT_EQ(rec.seen, (V{"toBeDeactivated d2", "toBeActivated d1", "activated d1"}));
}

// The closing document is announced while it is still active, and "destroyed" comes after d1 has
// fully taken over.
TEST_F(Reactors, CloseOfTheActiveDocumentActivatesThePreviousOne) {
  host.open(fixture("empty.dwg"));
  host.open(fixture("layouts.dwg"));
  rec.seen.clear();
  EXPECT_EQ(host.close("d2"), 0);
  EXPECT_EQ(rec.seen, (V{"toBeDestroyed d2", "toBeDeactivated d2", "becameCurrent d1", "toBeActivated d1", "activated d1",
                         "destroyed"}));
}

TEST_F(Reactors, CloseWithActivationDisabledLeavesNoActiveDocumentUntilEnabled) {
  host.open(fixture("empty.dwg"));
  host.open(fixture("layouts.dwg"));
  acDocManager->disableDocumentActivation();
  // Cleared after the disabling, so that a notice of that step stays out of the list compared
  // below.
  rec.seen.clear();
  EXPECT_EQ(host.close("d2"), 0);
  EXPECT_EQ(rec.seen, (V{"toBeDestroyed d2", "toBeDeactivated d2", "destroyed"}));
  EXPECT_EQ(acDocManager->mdiActiveDocument(), nullptr);
  rec.seen.clear();
  // Enabling reports itself first and then makes up for the activation that the close had left
  // out, which brings d1 back.
  acDocManager->enableDocumentActivation();
  EXPECT_EQ(rec.seen, (V{"activation on", "becameCurrent d1", "toBeActivated d1", "activated d1"}));
}

// A broken file is found out while the document is being made, so its start is announced and then
// cancelled. A missing file fails before that, with code 76 and no callback.
TEST_F(Reactors, AFileThatFailsToParseIsCancelledAndAMissingFileFiresNothing) {
  EXPECT_FALSE(host.open(fixture("schema-errors/unknown-key.dwg")));
  EXPECT_EQ(rec.seen, (V{"createStarted d1", "createCanceled"}));
  rec.seen.clear();
  auto missing = host.open(fixture("no-such.dwg"));
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.code(), "76");
  EXPECT_TRUE(rec.seen.empty());
}

// Takes itself off the list from inside its own callback, so the host's dispatch must cope with
// the list changing under it.
struct SelfRemover : AcApDocManagerReactor {
  int calls = 0;
  void documentBecameCurrent(AcApDocument*) override {
    ++calls;
    acDocManager->removeReactor(this);
  }
};

TEST_F(Reactors, AReactorRemovedDuringADispatchIsNotCalledAgain) {
  SelfRemover a;
  acDocManager->addReactor(&a);
  host.open(fixture("empty.dwg"));
  host.open(fixture("layouts.dwg"));
  // Two documents became current, but the reactor was gone after the first.
  EXPECT_EQ(a.calls, 1);
}

// With this option a new document can take the address of a closed one, so a kept pointer does not
// identify a document. The id does: the same pointer now answers d2.
TEST(Documents, AddressReuseGivesTheSamePointer) {
  HostOptions o;
  o.reuseDocumentAddresses = true;
  Host host(o);
  auto a = host.open(fixture("empty.dwg"));
  AcApDocument* first = host.document(a.value());
  host.close(a.value());
  auto b = host.open(fixture("layouts.dwg"));
  EXPECT_EQ(host.document(b.value()), first);
  EXPECT_EQ(host.idOf(first), "d2");
}

TEST(Documents, LockFilesAreWrittenAtOpenAndRemovedAtClose) {
  Host host;
  const auto dir = temp_root() / "locks";
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(fixture("empty.dwg"), dir / "a.dwg");
  auto d = host.open(dir / "a.dwg");
  ASSERT_TRUE(d);
  EXPECT_TRUE(std::filesystem::exists(dir / "a.dwl"));
  EXPECT_TRUE(std::filesystem::exists(dir / "a.dwl2"));
  host.close(d.value());
  EXPECT_FALSE(std::filesystem::exists(dir / "a.dwl"));
  EXPECT_FALSE(std::filesystem::exists(dir / "a.dwl2"));
}

// The same lock file has two effects: a side read is refused, while the editor opens the drawing
// read-only.
TEST(Documents, AForeignLockFileMakesAnOpenReadOnlyAndASideRead330) {
  Host host;
  const auto dir = temp_root() / "foreign";
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(fixture("layouts.dwg"), dir / "b.dwg");
  // The first line names the holder, and the console message below repeats it.
  write_file(dir / "b.dwl", "someone\nelsewhere\n2026-01-01T00:00:00Z\n");
  AcDbDatabase side(false, true);
  EXPECT_EQ(side.readDwgFile(std::wstring(AcString::fromUtf8((dir / "b.dwg").c_str()).kwszPtr()).c_str()),
            Acad::eFileSharingViolation);
  auto d = host.open(dir / "b.dwg");
  ASSERT_TRUE(d);
  EXPECT_TRUE(host.document(d.value())->isReadOnly());
  EXPECT_THAT(host.consoleText(), HasSubstr("[host] b.dwg is in use by someone; opened read-only.\n"));
}

TEST(Documents, AReadOnlyFileOpensReadOnly) {
  Host host;
  const auto file = temp_root() / "ro.dwg";
  std::filesystem::copy_file(fixture("empty.dwg"), file);
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
  auto d = host.open(file);
  ASSERT_TRUE(d);
  // Root can write in spite of the permission bits, so the check would not hold for user id 0.
  if (::geteuid() != 0) {
    EXPECT_TRUE(host.document(d.value())->isReadOnly());
  }
}

// A file and the status that reading it into a side database must give. A missing file is 76,
// while a file that is no drawing and one with a schema error are both 50, the numbers that
// Host::open gives as text.
struct SideCase {
  const char* name;
  const char* file;
  int status;
};
class SideRead : public ::testing::TestWithParam<SideCase> {};
TEST_P(SideRead, GivesTheStatusOfItsFile) {
  Host host;
  AcDbDatabase db(false, true);
  const std::wstring path = AcString::fromUtf8(fixture(GetParam().file).c_str()).kwszPtr();
  EXPECT_EQ(db.readDwgFile(path.c_str()), GetParam().status);
}
INSTANTIATE_TEST_SUITE_P(Table, SideRead,
                         ::testing::Values(SideCase{"Good", "layouts.dwg", 0}, SideCase{"Missing", "nope.dwg", 76},
                                           SideCase{"NotADrawing", "not-a-drawing.dwg", 50},
                                           SideCase{"SchemaError", "schema-errors/missing-block.dwg", 50}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SideDatabase, ASecondReadIntoAFullDatabaseIsRefusedAndADelayedDocumentGives2) {
  Host host;
  // The document opens, but its database does not arrive, so database() stays null for the whole
  // test.
  host.faults().add({{"call", "databaseDelay"}, {"never", true}});
  auto d = host.open(fixture("layouts.dwg"));
  ASSERT_TRUE(d);
  EXPECT_EQ(host.document(d.value())->database(), nullptr);
  AcDbDatabase db(false, true);
  const std::wstring path = AcString::fromUtf8(fixture("layouts.dwg").c_str()).kwszPtr();
  // This file belongs to the open document that has no database yet, and reading it is refused;
  // the same file reads well in SideRead, where no document is open. The other file below is not
  // affected.
  EXPECT_EQ(db.readDwgFile(path.c_str()), Acad::eNotApplicable);
  AcDbDatabase full(false, true);
  const std::wstring other = AcString::fromUtf8(fixture("empty.dwg").c_str()).kwszPtr();
  EXPECT_EQ(full.readDwgFile(other.c_str()), 0);
  // The first read filled the database, and a second one needs an empty one, even for the same
  // file.
  EXPECT_EQ(full.readDwgFile(other.c_str()), Acad::eInvalidInput);
}

TEST(SideDatabase, FaultRulesForSideDatabasesSpareTheEditor) {
  Host host;
  // The rule is limited to side databases. The same file is then opened in the editor, where the
  // same handle must open normally.
  host.faults().add({{"call", "open"}, {"match", {{"db", "side"}, {"handle", "1E"}}}, {"status", 5}});
  AcDbDatabase db(false, true);
  const std::wstring path = AcString::fromUtf8(fixture("layouts.dwg").c_str()).kwszPtr();
  ASSERT_EQ(db.readDwgFile(path.c_str()), 0);
  AcDbObjectId id;
  ASSERT_EQ(db.getAcDbObjectId(id, false, AcDbHandle(0x1E)), 0);
  AcDbObject* obj = nullptr;
  EXPECT_EQ(acdbOpenAcDbObject(obj, id, AcDb::kForRead), 5);
  auto d = host.open(fixture("layouts.dwg"));
  AcDbDatabase* docDb = host.document(d.value())->database();
  ASSERT_EQ(docDb->getAcDbObjectId(id, false, AcDbHandle(0x1E)), 0);
  ASSERT_EQ(acdbOpenAcDbObject(obj, id, AcDb::kForRead), 0);
  obj->close();
}

// ---------------------------------------------------------------------------------------------
// Application context, quiescence, locks and faults

void flag_context(void* data) { *static_cast<int*>(data) = acDocManager->isApplicationContext() ? 1 : 2; }

// Eight threads post 2000 callbacks each. Every callback must run once and in the order its own
// thread posted it; how the threads mix with one another is left open.
TEST(AppContext, PostsFromOtherThreadsRunOnceEachInOrder) {
  Host host;
  constexpr int kThreads = 8, kPosts = 2000;
  struct Slot {
    int thread, index;
    std::vector<int>* out;
  };
  std::vector<int> order[kThreads];
  std::vector<Slot> slots;
  // All 16000 slots are in place before a thread starts, because the posts hand out pointers to
  // them and later growth would move them.
  slots.reserve(kThreads * kPosts);
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kPosts; ++i) slots.push_back({t, i, &order[t]});
  std::vector<std::thread> threads;
  bool offThread = true;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      if (acDocManager->isApplicationContext()) offThread = false;
      for (int i = 0; i < kPosts; ++i)
        acDocManager->beginExecuteInApplicationContext(
            [](void* p) {
              auto* s = static_cast<Slot*>(p);
              // An index is noted only in the application context, so a callback run outside it
              // leaves a gap that the size check below finds. Each thread has its own list.
              if (acDocManager->isApplicationContext()) s->out->push_back(s->index);
            },
            &slots[static_cast<std::size_t>(t * kPosts + i)]);
    });
  for (auto& th : threads) th.join();
  ASSERT_TRUE(host.runUntilIdle(std::chrono::seconds(30)));
  EXPECT_TRUE(offThread);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(order[t].size(), static_cast<std::size_t>(kPosts));
    for (int i = 0; i < kPosts; ++i) ASSERT_EQ(order[t][static_cast<std::size_t>(i)], i);
  }
  EXPECT_FALSE(acDocManager->isApplicationContext());
}

TEST(AppContext, PostsAfterQuitBeginsAreRefused) {
  Host host;
  host.quit();
  int flag = 0;
  // The queue closes when the quit begins, so the caller learns from the status that its callback
  // will not run.
  EXPECT_EQ(acDocManager->beginExecuteInApplicationContext(flag_context, &flag), Acad::eQueueClosed);
}

TEST(AppContext, OpenAndCloseWorkOnlyInsideIt) {
  Host host;
  EXPECT_EQ(acDocManager->appContextOpenDocument(AcString::fromUtf8(fixture("empty.dwg").c_str()).kwszPtr()),
            Acad::eNotInApplicationContext);
  // The callback is a plain function pointer, and a lambda with captures cannot become one. Static
  // variables carry the path in and the status out.
  static std::wstring path;
  path = AcString::fromUtf8(fixture("empty.dwg").c_str()).kwszPtr();
  // -1 tells a callback that did not run from one that succeeded with 0.
  static int status = -1;
  acDocManager->beginExecuteInApplicationContext([](void*) { status = acDocManager->appContextOpenDocument(path.c_str()); },
                                                 nullptr);
  ASSERT_TRUE(settle(host));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(acDocManager->documentCount(), 1);
}

struct Quiet : AcEdInputContextReactor {
  int begins = 0, ends = 0;
  void beginQuiescentState() override { ++begins; }
  void endQuiescentState() override { ++ends; }
};

TEST(Quiescence, OneNoticePerReturnToIdle) {
  Host host;
  const DocId d = host.newDrawing();
  Quiet q;
  ASSERT_EQ(host.document(d)->inputPointManager()->addInputContextReactor(&q), 0);
  // The second registration is refused and leaves the first in place, so the counts below are not
  // doubled.
  EXPECT_EQ(host.document(d)->inputPointManager()->addInputContextReactor(&q), Acad::eDuplicateKey);
  settle(host);
  EXPECT_EQ(q.begins, 1);
  host.type(d, "REGENALL");
  // Both commands are queued before the host gets to run, so they count as one busy stretch: one
  // end of quiescence and one new beginning, which takes begins from 1 to 2.
  host.type(d, "REGEN");
  settle(host);
  EXPECT_EQ(q.ends, 1);
  EXPECT_EQ(q.begins, 2);
  // The reactor lives on the stack and dies before the host, so it must come off the list first.
  host.document(d)->inputPointManager()->removeInputContextReactor(&q);
}

TEST(Locks, HostWaitBlocksLocksFromTheApplicationContextUntilCancelled) {
  Host host;
  const DocId d = host.newDrawing();
  // HOSTWAIT stays active after the host settles, which keeps the document busy until cancel()
  // ends it.
  host.type(d, "HOSTWAIT");
  settle(host);
  EXPECT_FALSE(host.document(d)->isQuiescent());
  static AcApDocument* doc;
  static int status;
  doc = host.document(d);
  acDocManager->beginExecuteInApplicationContext([](void*) { status = acDocManager->lockDocument(doc); }, nullptr);
  settle(host);
  EXPECT_EQ(status, Acad::eLockViolation);
  host.cancel(d, false);
  bool cancelled = false;
  for (const auto& e : host.events())
    if (e["kind"] == "reactor" && e["callback"] == "commandCancelled") cancelled = true;
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(acDocManager->lockDocument(doc), 0);
  // A locked document cannot be closed. One unlock pairs with the one lock, a second has nothing
  // to release, and after that the close goes through.
  EXPECT_EQ(host.close(d), Acad::eLockViolation);
  EXPECT_EQ(acDocManager->unlockDocument(doc), 0);
  EXPECT_EQ(acDocManager->unlockDocument(doc), Acad::eNotLocked);
  EXPECT_EQ(host.close(d), 0);
}

TEST(Faults, SkipAndCountDecidePerCall) {
  Host host;
  const DocId d = host.newDrawing();
  // Skip 1 lets the first matching call pass and count 1 then fails a single call, so the three
  // locks below give 0, 124 and 0.
  host.faults().add({{"call", "lockDocument"}, {"status", 124}, {"skip", 1}, {"count", 1}});
  AcApDocument* doc = host.document(d);
  EXPECT_EQ(acDocManager->lockDocument(doc), 0);
  EXPECT_EQ(acDocManager->lockDocument(doc), 124);
  EXPECT_EQ(acDocManager->lockDocument(doc), 0);
  host.faults().add({{"call", "docManager"}, {"absent", true}});
  EXPECT_EQ(acDocManagerPtr(), nullptr);
  // Clearing the rules brings the document manager back, which the unlocks below need.
  host.faults().clear();
  EXPECT_NE(acDocManagerPtr(), nullptr);
  // Two unlocks for the two locks that succeeded; the refused one in the middle took none.
  acDocManager->unlockDocument(doc);
  acDocManager->unlockDocument(doc);
}

TEST(Faults, ThreadMatchFailsOnlyOtherThreads) {
  Host host;
  // The rule looks at the calling thread: the post from the second thread gets 15, and the same
  // post from the test's thread goes through.
  host.faults().add({{"call", "beginExecuteInApplicationContext"}, {"match", {{"thread", "other"}}}, {"status", 15}});
  int flag = 0, status = -1;
  std::thread([&] { status = acDocManager->beginExecuteInApplicationContext(flag_context, &flag); }).join();
  EXPECT_EQ(status, 15);
  EXPECT_EQ(acDocManager->beginExecuteInApplicationContext(flag_context, &flag), 0);
  settle(host);
  // The callback writes 1 inside the application context and 2 outside it, so 1 shows both that it
  // ran and where.
  EXPECT_EQ(flag, 1);
}

TEST(Diagnostics, ObjectsLeftOpenAreNamedWithTheStepThatOpenedThem) {
  Host host;
  auto d = host.open(fixture("layouts.dwg"));
  static AcDbDatabase* db;
  db = host.document(d.value())->database();
  acDocManager->beginExecuteInApplicationContext(
      [](void*) {
        // The table is left open on purpose, so that the diagnostics have something to name: its
        // class and the callback that opened it.
        AcDbBlockTable* t = nullptr;
        db->getBlockTable(t, AcDb::kForRead);
      },
      nullptr);
  settle(host);
  const auto diag = host.diagnostics();
  ASSERT_EQ(diag["openObjects"].size(), 1u);
  EXPECT_EQ(diag["openObjects"][0]["class"], "AcDbBlockTable");
  EXPECT_THAT(diag["openObjects"][0]["context"].get<std::string>(), HasSubstr("callback"));
}

TEST(Diagnostics, CallsFromOtherThreadsAreRecorded) {
  Host host;
  std::thread([] { acDocManager->curDocument(); }).join();
  EXPECT_EQ(host.diagnostics()["threadViolations"].size(), 1u);
}

TEST(Clock, TheManualClockMovesOnlyWhenToldOrSleptThrough) {
  HostOptions o;
  o.clock = ClockMode::Manual;
  Host host(o);
  EXPECT_EQ(cadhostSteadyMs(), 0u);
  EXPECT_EQ(cadhostWallMs(), 1767225600000);
  cadhostSleepMs(250);
  // The sleep moved the manual clock by 250 and this adds 750, which gives the 1000 checked next.
  host.clock().advance(750);
  EXPECT_EQ(cadhostSteadyMs(), 1000u);
  host.faults().add({{"call", "databaseDelay"}, {"delayMs", 1000}});
  auto d = host.open(fixture("empty.dwg"));
  AcApDocument* doc = host.document(d.value());
  int checks = 0;
  // Polls as a plug-in would. The database is due after 1000 ms and each sleep moves the clock by
  // 200, so it appears after the fifth; the limit of 150 ends the loop if it does not.
  while (doc->database() == nullptr && checks < 150) {
    ++checks;
    cadhostSleepMs(200);
  }
  EXPECT_EQ(checks, 5);
}

}  // namespace
