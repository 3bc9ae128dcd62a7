// The package description check with the real xmllint and plutil: the fixture package
// passes, and each mutation maps to its exact text.
#include "mac_cad_install/package_layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "macos/testing.h"
#include "tests/test_support.h"

namespace mac_cad_install {
namespace {

using namespace installer_test;
using ::testing::StartsWith;

// A fresh copy of the fixture package, with helpers to damage it. Every instance uses the same
// place on disk and its constructor clears it, so a test holds only one at a time.
struct Package {
  // The paths are initialised in declaration order and each builds on an earlier one, so root has
  // to stay first.
  fs::path root = test_root() / "pkg" / "vaskorcadbridgemac.bundle";
  fs::path xml = root / "PackageContents.xml";
  fs::path release = root / "Contents" / "Mac" / "2026";
  fs::path native = release / "vaskorcadbridgemac.bundle";
  fs::path plist = native / "Contents" / "Info.plist";

  Package() {
    // Copying over an old tree would keep what an earlier mutation added, such as an extra folder
    // or a link, and the next case would fail for the wrong reason.
    fs::remove_all(test_root() / "pkg");
    copy_fixture_package(root);
  }
  void edit(const fs::path& file, const std::string& from, const std::string& to) const {
    std::string text = read_file(file);
    const auto at = text.find(from);
    // Guards against a mutation that changes nothing. A failure marks the test as failed but
    // returns only from edit, so the caller carries on with the unedited file.
    ASSERT_NE(at, std::string::npos) << from;
    // Replaces the first occurrence only; later ones stay as they are.
    text.replace(at, from.size(), to);
    write_file(file, text);
  }
  // A second component group for release folder `d` covering [min, max].
  void add_group(const std::string& d, const std::string& min, const std::string& max) const {
    // Changes the description alone and creates no folder. A test that expects success must supply
    // the release folder itself, while the overlap case needs none because ranges are judged
    // before folders.
    edit(xml, "</ApplicationPackage>",
         "  <Components>\n    <RuntimeRequirements OS=\"Mac\" Platform=\"AutoCAD\" SeriesMin=\"" + min +
             "\" SeriesMax=\"" + max + "\" SupportPath=\"./Contents/Mac/" + d +
             "\"/>\n    <ComponentEntry AppName=\"VaskorMac" + d + "\" AppType=\"Lisp\" ModuleName=\"./Contents/Mac/" +
             d + "/vaskor-mac-" + d + ".lsp\" LoadOnAutoCADStartup=\"True\" PerDocument=\"True\"/>\n  </Components>\n"
             "</ApplicationPackage>");
  }
  desktop::Status check() const { return verify_package_layout(root, kFixtureVersion); }
};

// The edits add up on one package, so the second check sees both changed spellings together.
TEST(PackageLayout, FixturePackageAndTolerantSpellingsPass) {
  Package p;
  auto ok = p.check();
  EXPECT_TRUE(ok.ok()) << ok.error();
  p.edit(p.xml, "AppType=\"Lisp\"", "AppType=\"LISP\"");
  p.edit(p.xml, "PerDocument=\"True\"", "PerDocument=\"true\"");
  ok = p.check();
  EXPECT_TRUE(ok.ok()) << ok.error();
}

TEST(PackageLayout, TwoReleaseFoldersWithDisjointRangesPass) {
  Package p;
  fs::copy(p.release, p.root / "Contents" / "Mac" / "2027", fs::copy_options::recursive);
  // The bootstrap's name carries the folder's number, so the copy must be renamed. The native
  // module can stay as copied, since none of the plist values checked depends on the release.
  fs::rename(p.root / "Contents" / "Mac" / "2027" / "vaskor-mac-2026.lsp",
             p.root / "Contents" / "Mac" / "2027" / "vaskor-mac-2027.lsp");
  p.add_group("2027", "R26.0", "R26.9");
  auto ok = p.check();
  EXPECT_TRUE(ok.ok()) << ok.error();
}

// Each case damages a fresh package in one respect and compares the whole message, which also pins
// the order of the rules: the expected text belongs to the first rule the damage breaks.
TEST(PackageLayout, EachMutationHasItsText) {
  // Two cases capture this by reference, so it has to be declared before the table and outlive it.
  const std::string overlap = "CAD auto-loader release ranges overlap or are reversed";
  const struct Case {
    const char* what;
    std::function<void(const Package&)> mutate;
    // A function and not a plain string, because some messages contain paths that are known only
    // once a Package exists.
    std::function<std::string(const Package&)> error;  // a prefix when it ends in ": "
  } cases[] = {
      {"module name without ./",
       [](const Package& p) { p.edit(p.xml, "ModuleName=\"./", "ModuleName=\""); },
       [](const Package&) { return std::string("Unsafe or duplicate CAD bootstrap path: Contents/Mac/2026/vaskor-mac-2026.lsp"); }},
      {"two groups, one release folder", [](const Package& p) { p.add_group("2026", "R30.0", "R30.1"); },
       [](const Package&) { return std::string("Unsafe or duplicate CAD bootstrap path: ./Contents/Mac/2026/vaskor-mac-2026.lsp"); }},
      {"OS in other case", [](const Package& p) { p.edit(p.xml, "OS=\"Mac\"", "OS=\"mac\""); },
       [](const Package&) { return std::string("Unsupported CAD auto-loader component: VaskorMac2026"); }},
      {"bad boundary", [](const Package& p) { p.edit(p.xml, "SeriesMin=\"R25.0\"", "SeriesMin=\"R25\""); },
       [](const Package&) { return std::string("Invalid CAD release boundary: R25"); }},
      {"reversed range", [](const Package& p) { p.edit(p.xml, "SeriesMin=\"R25.0\"", "SeriesMin=\"R26.0\""); },
       [&](const Package&) { return overlap; }},
      {"shared boundary", [](const Package& p) { p.add_group("2027", "R25.9", "R26.5"); },
       [&](const Package&) { return overlap; }},
      {"wrong AppVersion", [](const Package& p) { p.edit(p.xml, "AppVersion=\"9.8.7\"", "AppVersion=\"9.8.6\""); },
       [](const Package&) { return std::string("CAD deployment package version/components do not match this application"); }},
      {"root of another name",
       [](const Package& p) {
         // Both tags are renamed so that the XML stays well formed. Changing one alone would give
         // the malformed XML error and never reach the root count.
         p.edit(p.xml, "<ApplicationPackage ", "<Package ");
         p.edit(p.xml, "</ApplicationPackage>", "</Package>");
       },
       [](const Package&) { return std::string("CAD package XML must contain one ApplicationPackage"); }},
      {"no component group",
       [](const Package& p) {
         // Cuts everything from the first group on and closes the root again, leaving a valid
         // document with no groups.
         std::string text = read_file(p.xml);
         write_file(p.xml, text.substr(0, text.find("  <Components")) + "</ApplicationPackage>\n");
       },
       [](const Package&) { return std::string("CAD package must declare one bootstrap entry per SDK component group"); }},
      {"entry with its own routing",
       [](const Package& p) {
         // The group still has one direct RuntimeRequirements and one entry, so only the third
         // routing count is off: 1 where 0 is required.
         p.edit(p.xml, "PerDocument=\"True\"/>", "PerDocument=\"True\"><RuntimeRequirements OS=\"Mac\"/></ComponentEntry>");
       },
       [](const Package&) { return std::string("CAD component routing must be defined once at group level"); }},
      {"malformed XML", [](const Package& p) { p.edit(p.xml, "</ApplicationPackage>", "</Application"); },
       [](const Package&) { return std::string("Invalid CAD package XML: "); }},
      {"old top-level native layout", [](const Package& p) { fs::create_directories(p.root / "Contents" / "MacOS"); },
       [](const Package&) { return std::string("The CAD deployment container still contains the old direct native bundle layout"); }},
      {"file directly in Contents/Mac", [](const Package& p) { write_file(p.root / "Contents" / "Mac" / ".DS_Store", ""); },
       [](const Package&) { return std::string("The CAD package contains an unlisted SDK directory"); }},
      {"unlisted release folder", [](const Package& p) { fs::create_directories(p.root / "Contents" / "Mac" / "2030"); },
       [](const Package&) { return std::string("The CAD package contains an unlisted SDK directory"); }},
      {"third file in a release folder", [](const Package& p) { write_file(p.release / "readme.txt", "x"); },
       [](const Package&) { return std::string("The CAD package contains an unlisted native module or bootstrap"); }},
      {"short version differs",
       [](const Package& p) { p.edit(p.plist, "<string>9.8.7</string>\n</dict>", "<string>9.8.8</string>\n</dict>"); },
       [](const Package& p) { return "Native CAD module metadata mismatch: " + p.native.string() + " (CFBundleShortVersionString)"; }},
      {"identifier differs", [](const Package& p) { p.edit(p.plist, "com.vaskor.pelvar.cad.mac", "com.vaskor.other"); },
       [](const Package& p) { return "Native CAD module metadata mismatch: " + p.native.string() + " (CFBundleIdentifier)"; }},
      {"plist key missing",
       [](const Package& p) { p.edit(p.plist, "<key>CFBundlePackageType</key>\n  <string>BNDL</string>\n", ""); },
       [](const Package& p) { return "Invalid native CAD module plist: " + p.plist.string(); }},
      {"plist not a property list", [](const Package& p) { write_file(p.plist, "not a plist"); },
       [](const Package& p) { return "Invalid native CAD module plist: " + p.plist.string(); }},
      {"bootstrap is a link",
       [](const Package& p) {
         // The file is moved to the package root, and three steps up from Contents/Mac/2026 lead
         // there. The link therefore resolves, and the refusal comes from its being a link, not
         // from a missing target.
         fs::rename(p.release / "vaskor-mac-2026.lsp", p.root / "elsewhere.lsp");
         fs::create_symlink("../../../elsewhere.lsp", p.release / "vaskor-mac-2026.lsp");
       },
       [](const Package& p) { return "CAD package input is not a plain file: " + (p.release / "vaskor-mac-2026.lsp").string(); }},
      {"native module missing", [](const Package& p) { fs::remove_all(p.native); },
       [](const Package&) { return std::string("No such file or directory"); }},
      {"description missing", [](const Package& p) { fs::remove(p.xml); },
       [](const Package&) { return std::string("No such file or directory"); }},
  };
  for (const Case& c : cases) {
    Package p;
    c.mutate(p);
    auto result = p.check();
    // Stops the whole test, because the lines below read error(), which has meaning only for a
    // failed check. Later cases are then not run.
    ASSERT_FALSE(result.ok()) << c.what;
    const std::string expected = c.error(p);
    if (expected.ends_with(": ")) {
      EXPECT_THAT(result.error(), StartsWith(expected)) << c.what;
      // A bare prefix would satisfy the match above, so the length shows that xmllint's own words
      // were appended.
      EXPECT_GT(result.error().size(), expected.size()) << c.what << ": the tool's message follows";
    } else {
      EXPECT_EQ(result.error(), expected) << c.what;
    }
  }
}

// Each block replaces one tool for its own scope. The calls at the end expect real answers, so no
// replacement may outlast its block.
TEST(PackageLayout, ToolFailuresThroughTheToolTable) {
  Package p;
  {
    // What the tool prints to its error stream must not show up: the message names only the plist.
    macos::testing::ScopedToolOverride plutil(macos::Tool::plutil, fake_tool("plutil", "echo unused >&2\nexit 1"));
    EXPECT_EQ(p.check().error(), "Invalid native CAD module plist: " + p.plist.string());
  }
  {
    // Octal 351 is the byte E9, which opens a three-byte UTF-8 sequence, but an "x" follows. The
    // fault thus sits at index 4, right after the four letters of BNDL.
    macos::testing::ScopedToolOverride plutil(macos::Tool::plutil, fake_tool("plutil-latin1", "printf 'BNDL\\351x'"));
    EXPECT_EQ(p.check().error(), "invalid utf-8 sequence of 1 bytes from index 4");
  }
  {
    // The tool succeeds and its output trims to "two", so the refusal comes from as_count on the
    // very first answer.
    macos::testing::ScopedToolOverride xmllint(macos::Tool::xmllint, fake_tool("xmllint", "echo ' two '"));
    EXPECT_EQ(p.check().error(), "Invalid CAD XML element count");
  }
  {
    // Here the process cannot start at all, and the system's message passes through xml_string and
    // as_count unchanged.
    macos::testing::ScopedToolOverride xmllint(macos::Tool::xmllint, test_root() / "no-such-xmllint");
    EXPECT_EQ(p.check().error(), "No such file or directory");
  }
  // An absent attribute has to be a success with empty text. If it were a failure,
  // verify_package_layout would stop at the read and never reach the rule that judges the value.
  EXPECT_EQ(xml_string(p.xml, "string(/ApplicationPackage/@Missing)").value(), "");
  EXPECT_EQ(xml_string(p.xml, "count(//ComponentEntry)").value(), "1");
  EXPECT_EQ(plist_string(p.plist, "CFBundleExecutable").value(), "vaskorcadbridgemac");
}

}  // namespace
}  // namespace mac_cad_install
