// Sheet-set files and archives over HTTP: reading, the histories and the archive checks.
#include "http_client.h"
#include "service_process.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace plot_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Creates missing parent folders and replaces an existing file. The temporary stream closes at the
// end of the statement, so the text is on disk before the next request.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A sheet set with root sheets, nested subsets, one drawing present and one missing, a sheet
// without an id and a repeated id.
std::string sample_dst(const fs::path& folder) {
  // The raw string is split once to insert folder into the second sheet's absolutePath. The path
  // goes in unescaped, so it must not hold XML special characters such as & or a double quote.
  // Nothing is created on disk: a test that wants General.dwg found has to write it to dwg/ beside
  // the sheet set.
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<vaskorSheetSet formatVersion="1">
  <sheetSet id="ss-1" name="North Wing" description="Construction Drawings">
    <projectControl number="P-100" name="North Wing" phase="CD" milestone="Issued"/>
    <sheetCreation newSheetLocation="dwg" creationTemplate="tpl.dwt" promptForTemplate="false"/>
    <customProperties><property name="Client" value="ACME" flags="2" vt="8"/></customProperties>
    <sheetPropertyDefinitions><property name="Zone" value="Z1" flags="1" vt="8"/></sheetPropertyDefinitions>
    <sheet id="s-1" number="G-001" title="Cover" includeForPublish="true">
      <layout name="Cover" handle="1F" fileName="dwg/General.dwg" absolutePath="/nowhere/General.dwg"/>
      <customProperties><property name="Zone" value="Z2"/></customProperties>
    </sheet>
    <subset id="sub-1" name="Site Plans" publishBehavior="followSheetIncludeForPublish">
      <sheet id="s-1" number="C-101" title="">
        <layout name="Plan" handle="2A" fileName="" absolutePath=")" + (folder / "missing.dwg").string() + R"("/>
      </sheet>
      <subset id="sub-2" name="Profiles" newSheetLocation="here">
        <sheet title="Profile A"><layout name="PA" handle="30" fileName="dwg/General.dwg"/></sheet>
      </subset>
    </subset>
  </sheetSet>
</vaskorSheetSet>
)";
}

// Starts a service for each test, so every history begins empty and the exact counts below hold.
class SheetSets : public testing::Test {
 protected:
  void SetUp() override {
    svc_ = ServiceProcess::start();
    ASSERT_TRUE(svc_);
    // Depends on the running service for its home folder, so it has to follow the start and its
    // check.
    work_ = svc_->home() / "work";
    fs::create_directories(work_);
  }
  void TearDown() override {
    if (svc_) {
      EXPECT_EQ(svc_->stop(), 0);
    }
  }
  Response post(const std::string& path, const json& body) { return request(svc_->port(), "POST", path, body.dump()); }
  std::unique_ptr<ServiceProcess> svc_;
  fs::path work_;
};

// Returns the first field with this key in a section with that key, or null if there is none, so a
// missing field shows up as a failed comparison. The view must have "sections", and each section
// and field the keys read here, because indexing a const json object with an absent key is
// undefined.
json field_of(const json& view, const std::string& section, const std::string& key) {
  for (const auto& s : view["sections"]) {
    if (s["key"] != section) continue;
    for (const auto& f : s["fields"]) {
      if (f["key"] == key) return f;
    }
  }
  return json();
}

TEST_F(SheetSets, ReadGivesTheTreePropertyViewsRawTreeAndWarnings) {
  // This drawing has to exist for the first and third sheets to resolve; missing.dwg is left out
  // on purpose to cause the warning.
  write_file(work_ / "set/dwg/General.dwg", "{}");
  write_file(work_ / "set/North.dst", sample_dst(work_ / "set"));
  auto r = post("/api/sheetsets/read", {{"dstPath", (work_ / "set/North.dst").string()}});
  ASSERT_EQ(r.status, 200) << r.body;
  const auto s = json::parse(r.body);
  EXPECT_EQ(s["id"], "ss-1");
  EXPECT_EQ(s["name"], "North Wing");
  EXPECT_EQ(s["sourceKind"], "dst");
  // Tree order, node names, resolved drawings (relative to the file's folder when the
  // absolute path is missing) and the repeated and missing ids.
  ASSERT_EQ(s["sheets"].size(), 3u);
  EXPECT_EQ(s["sheets"][0]["name"], "G-001 - Cover");
  EXPECT_EQ(s["sheets"][0]["resolvedDwgPath"], (work_ / "set/dwg/General.dwg").string());
  // The second use of s-1 gets a suffix and the first keeps its id, so the child lists below must
  // refer to s-1-2.
  EXPECT_EQ(s["sheets"][1]["id"], "s-1-2");
  // The title is empty, so the name is the number alone, without the " - " separator.
  EXPECT_EQ(s["sheets"][1]["name"], "C-101");
  EXPECT_EQ(s["sheets"][1]["parentName"], "Site Plans");
  // The made-up id uses the sheet's position in tree order: Cover is 1, C-101 is 2 and Profile A
  // is 3.
  EXPECT_EQ(s["sheets"][2]["id"], "sheet-3");
  EXPECT_EQ(s["sheets"][2]["parentName"], "Profiles");
  EXPECT_EQ(s["children"], json::parse(R"([{"nodeType":"sheet","id":"s-1"},{"nodeType":"subset","id":"sub-1"}])"));
  ASSERT_EQ(s["subsets"].size(), 1u);
  EXPECT_EQ(s["subsets"][0]["children"],
            json::parse(R"([{"nodeType":"sheet","id":"s-1-2"},{"nodeType":"subset","id":"sub-2"}])"));
  EXPECT_EQ(s["subsets"][0]["subsets"][0]["sheets"][0]["name"], "Profile A");
  const json warnings = s["warnings"];
  // One warning per problem, in tree order. Falling back from an absent absolute path to the
  // relative file name gives no warning, so General.dwg adds none.
  ASSERT_EQ(warnings.size(), 3u) << warnings.dump();
  EXPECT_EQ(warnings[0], "Repeated id 's-1' was renamed to s-1-2");
  EXPECT_EQ(warnings[1], "Sheet 'C-101': drawing not found: " + (work_ / "set/missing.dwg").string());
  EXPECT_EQ(warnings[2], "Sheet 'Profile A' has no id; it was given sheet-3");
  // Property views: inherited, computed and default values.
  const auto& profiles = s["subsets"][0]["subsets"][0];
  // Profiles sets no publishBehavior, so the value comes from the subset above it and names that
  // subset as its source. Its newSheetLocation is its own and hides the sheet set's "dwg".
  EXPECT_EQ(field_of(profiles["propertyView"], "subset", "publishBehavior"),
            json::parse(R"({"key":"publishBehavior","value":"followSheetIncludeForPublish","status":"inherited","sourceNodeName":"Site Plans"})"));
  EXPECT_EQ(field_of(profiles["propertyView"], "subset", "newSheetLocation")["value"], "here");
  // Here the search goes up to the sheet set itself, where the value sits in the sheetCreation
  // element.
  EXPECT_EQ(field_of(s["subsets"][0]["propertyView"], "subset", "creationTemplate"),
            json::parse(R"({"key":"creationTemplate","value":"tpl.dwt","status":"inherited","sourceNodeName":"North Wing"})"));
  EXPECT_EQ(field_of(s["sheets"][1]["propertyView"], "sheet", "layoutResolution"),
            json::parse(R"({"key":"layoutResolution","value":"missing","status":"computed"})"));
  EXPECT_EQ(field_of(s["sheets"][0]["propertyView"], "sheet", "layoutResolution")["value"], "found");
  // A value on the sheet wins over the definition's default and carries no status. Profile A,
  // checked next, has no Zone of its own and gets Z1 marked as default.
  EXPECT_EQ(field_of(s["sheets"][0]["propertyView"], "sheetCustomProperties", "Zone"), json::parse(R"({"key":"Zone","value":"Z2"})"));
  EXPECT_EQ(field_of(s["sheets"][2]["propertyView"], "sheetCustomProperties", "Zone"),
            json::parse(R"({"key":"Zone","value":"Z1","status":"default"})"));
  EXPECT_EQ(field_of(s["propertyView"], "sheetSetCustomProperties", "Client"),
            json::parse(R"({"key":"Client","value":"ACME","flags":"2","variantType":"8"})"));
  EXPECT_EQ(field_of(s["propertyView"], "projectControl", "projectNumber")["value"], "P-100");
  EXPECT_EQ(field_of(s["propertyView"], "sheetSet", "dataFile")["value"], (work_ / "set/North.dst").string());
  // The raw tree holds every element and attribute of the file.
  EXPECT_EQ(s["rawProperties"]["elementName"], "vaskorSheetSet");
  // In the raw tree an element's attributes come before its child elements, so formatVersion is
  // child 0 and sheetSet child 1.
  EXPECT_EQ(s["rawProperties"]["children"][0], json::parse(R"({"propertyName":"formatVersion","variantType":"string","value":"1"})"));
  EXPECT_EQ(s["rawProperties"]["children"][1]["elementName"], "sheetSet");
  EXPECT_EQ(s["sheetPropertyDefinitions"], json::parse(R"([{"name":"Zone","value":"Z1"}])"));

  // Remembered in the history unless asked not to.
  write_file(work_ / "other.dst", sample_dst(work_));
  ASSERT_EQ(post("/api/sheetsets/read", {{"dstPath", (work_ / "other.dst").string()}, {"remember", false}}).status, 200);
  const auto history = json::parse(request(svc_->port(), "GET", "/api/sheetsets/history").body);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["dstPath"], (work_ / "set/North.dst").string());
  // Drawings reached through a sheet set don't enter the drawing history.
  EXPECT_EQ(json::parse(request(svc_->port(), "GET", "/api/sheetsets/dwg-history").body), json::array());
}

TEST_F(SheetSets, ReadErrors) {
  // Three kinds of unreadable content: not XML at all, well-formed XML with another format
  // version, and XML cut off before its closing tags. Only the version case gets a message of its
  // own.
  write_file(work_ / "binary.dst", "AcSmSheetSet binary");
  write_file(work_ / "v2.dst", R"(<vaskorSheetSet formatVersion="2"><sheetSet/></vaskorSheetSet>)");
  write_file(work_ / "broken.dst", "<vaskorSheetSet formatVersion=\"1\"><sheetSet>");
  struct Case {
    json body;
    int status;
    std::string text;
  };
  // Bodies are compared in full, so the messages are part of the contract. 400 is for a malformed
  // request, 404 for an absent file and 422 for a file whose content can't be used.
  const std::vector<Case> cases = {
      {{{"dstPath", "rel/a.dst"}}, 400, "Path must be absolute: rel/a.dst"},
      {{{"dstPath", 5}}, 400, "Field 'dstPath' must be a string"},
      {{{"dstPath", (work_ / "none.dst").string()}}, 404, "Sheet-set file not found: " + (work_ / "none.dst").string()},
      {{{"dstPath", (work_ / "binary.dst").string()}}, 422,
       "Not a readable sheet-set file (only the XML sheet-set format is supported)"},
      {{{"dstPath", (work_ / "broken.dst").string()}}, 422,
       "Not a readable sheet-set file (only the XML sheet-set format is supported)"},
      {{{"dstPath", (work_ / "v2.dst").string()}}, 422, "Unsupported sheet-set format version: 2"},
  };
  for (const auto& c : cases) {
    const auto r = post("/api/sheetsets/read", c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    EXPECT_EQ(r.body, c.text) << c.body.dump();
  }
}

// The defaults let the tables below give just a name and data for a regular file; a folder adds a
// type, and a link a type and target.
struct ZipEntry {
  ZipEntry(std::string n, std::string d, int t = AE_IFREG, std::string l = "", bool h = false)
      : name(std::move(n)), data(std::move(d)), type(t), link(std::move(l)), hard(h) {}
  std::string name;
  std::string data;
  int type;
  std::string link;  // symbolic or hard link target
  // Chooses between hard and symbolic link; it has no effect while link is empty.
  bool hard;
};

// Entries are written in the given order, which matters because make_device and declare_size patch
// the last one. A failed ASSERT ends only this helper, not the calling test.
void write_zip(const fs::path& file, const std::vector<ZipEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname_utf8(entry, e.name.c_str());
    archive_entry_set_filetype(entry, static_cast<unsigned>(e.type));
    // Deliberately wide open: the extraction test expects 0644 on disk, which shows that the
    // archive's mode bits are not carried over.
    archive_entry_set_perm(entry, 0777);
    if (!e.link.empty()) {
      if (e.hard) archive_entry_set_hardlink(entry, e.link.c_str());
      else archive_entry_set_symlink(entry, e.link.c_str());
    }
    // The size has to be set before the header is written, and the data can only follow the
    // header.
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
    archive_write_header(a, entry);
    if (!e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing writes the central directory, which the two patching helpers below search for.
  archive_write_close(a);
  archive_write_free(a);
}

// Rewrites the uncompressed size the headers give for the archive's last entry.
void declare_size(const fs::path& file, std::uint32_t size) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // Writes size as four little-endian bytes, the order ZIP uses: 100 becomes 64 00 00 00.
  auto put = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  };
  // The size is stored in up to three places, and all are changed so that they agree: offset 24 in
  // the central directory record, 22 in the local header and 12 in the data descriptor, if there
  // is one. Searching from the end finds the last entry's records. The descriptor offset holds for
  // 32-bit sizes, not ZIP64.
  put(bytes.rfind("PK\x01\x02") + 24);
  put(bytes.rfind("PK\x03\x04") + 22);
  if (const auto d = bytes.rfind("PK\x07\x08"); d != std::string::npos) put(d + 12);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Marks the archive's last entry as a character device in its Unix attributes.
void make_device(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const auto at = bytes.rfind("PK\x01\x02");
  bytes[at + 5] = 3;  // made by Unix
  // Octal 0020000 is the character-device type and 0644 the permissions, together 0x21A4. Unix
  // modes sit in the upper half of the external attributes at offset 38, so the bytes written are
  // 00 00 A4 21.
  const std::uint32_t attrs = (0020644u) << 16;
  for (int i = 0; i < 4; ++i) bytes[at + 38 + i] = static_cast<char>((attrs >> (8 * i)) & 0xFF);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Lists folders as well as files, so an empty result means that not even an empty folder was left.
// Sorted because directory iteration has no fixed order.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) out.push_back(fs::relative(e.path(), folder).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(SheetSets, ArchivesThatCouldReachOutsideOrExplodeAreRefusedAndLeaveNothing) {
  const std::string dst = sample_dst("/x");
  struct Case {
    Case(const char* n, std::vector<ZipEntry> e, std::string r, std::uint32_t d = 0)
        : name(n), entries(std::move(e)), reason(std::move(r)), declared(d) {}
    const char* name;
    std::vector<ZipEntry> entries;
    std::string reason;
    std::uint32_t declared;  // 1: the last entry is made a device; more: the headers claim this size
  };
  // Zeros compress extremely well, so the archive stays small while its content expands to 8 MiB.
  const std::string big(8 * 1024 * 1024, '\0');
  // In most cases a valid set.dst precedes the bad entry, so a refusal must not leave earlier
  // entries behind either. The reasons are matched as substrings, which lets the "bomb" case leave
  // out the limit itself.
  const std::vector<Case> cases = {
      {"zip-slip", {{"set.dst", dst}, {"../evil.dst", dst}}, "Archive entry '../evil.dst' leaves the extraction folder (\"..\")"},
      {"absolute", {{"/tmp/evil.dst", dst}}, "Archive entry '/tmp/evil.dst' has an absolute path"},
      {"drive", {{"C:evil.dst", dst}}, "Archive entry 'C:evil.dst' has a drive prefix"},
      {"symlink", {{"set.dst", dst}, {"out", "", AE_IFLNK, "/etc"}}, "Archive entry 'out' is a symbolic link"},
      {"device", {{"set.dst", dst}, {"tty", ""}}, "Archive entry 'tty' is not a regular file or folder", 1},
      {"case-duplicates", {{"Set.dst", dst}, {"set.DST", dst}}, "Archive entries 'Set.dst' and 'set.DST' differ only in letter case"},
      {"no-dst", {{"readme.txt", "hello"}}, "The archive holds no .dst sheet-set file"},
      {"bomb", {{"set.dst", dst}, {"zeros.bin", big}}, "The archive expands to more than"},
      {"lying-size", {{"set.dst", dst}, {"zeros.bin", big}}, "'zeros.bin'", 100},
  };
  for (const auto& c : cases) {
    const fs::path zip = work_ / (std::string(c.name) + ".zip");
    write_zip(zip, c.entries);
    // 1 is a marker and not a size, so these cases can't claim a size of one byte. "lying-size"
    // claims 100 bytes for an entry of 8388608.
    if (c.declared == 1) make_device(zip);
    else if (c.declared) declare_size(zip, c.declared);
    const fs::path dest = work_ / (std::string("dest-") + c.name);
    // The destination has to exist beforehand, or the request would end in 404 before the archive
    // is judged.
    fs::create_directories(dest);
    const auto r = post("/api/sheetsets/import-archive", {{"archivePath", zip.string()}, {"destinationDirectory", dest.string()}});
    EXPECT_EQ(r.status, 422) << c.name << ": " << r.body;
    EXPECT_NE(r.body.find(c.reason), std::string::npos) << c.name << ": " << r.body;
    EXPECT_TRUE(listing(dest).empty()) << c.name;
  }
  // Extracted straight into the destination, "../evil.dst" would land here. From a folder one
  // level lower it would land in the destination, where the listing check would find it.
  EXPECT_FALSE(fs::exists(work_ / "evil.dst"));
  // A refused import adds nothing to the history, even when the archive also held a readable
  // set.dst.
  EXPECT_EQ(json::parse(request(svc_->port(), "GET", "/api/sheetsets/history").body), json::array());
}

TEST_F(SheetSets, AnArchiveIsExtractedBelowANewFolderAndEverySheetSetRead) {
  // The upper-case extension and the space are intended: the extension must match regardless of
  // case, and the folder takes the name without it.
  const fs::path zip = work_ / "Project Archive.ZIP";
  // b.dst is stored before a.dst, so finding a.dst first among the snapshots shows that they are
  // sorted and not in archive order. The text file is extracted without becoming a snapshot.
  write_zip(zip, {{"Project/", "", AE_IFDIR},
                  {"Project/b.dst", sample_dst("/x")},
                  {"Project/dwg/General.dwg", "{}"},
                  {"Project/a.dst", sample_dst("/x")},
                  {"Project/notes.txt", "n"}});
  const fs::path dest = work_ / "imports";
  fs::create_directories(dest);
  const json body = {{"archivePath", zip.string()}, {"destinationDirectory", dest.string()}};
  auto r = post("/api/sheetsets/import-archive", body);
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = json::parse(r.body);
  EXPECT_EQ(j["extractRootPath"], (dest / "Project Archive").string());
  ASSERT_EQ(j["snapshots"].size(), 2u);
  EXPECT_EQ(j["snapshots"][0]["dstPath"], (dest / "Project Archive/Project/a.dst").string());
  // The drawing's absolute path doesn't exist, so it resolves against the folder of the extracted
  // a.dst.
  EXPECT_EQ(j["snapshots"][0]["sheets"][0]["resolvedDwgPath"], (dest / "Project Archive/Project/dwg/General.dwg").string());
  EXPECT_EQ(fs::status(dest / "Project Archive/Project/a.dst").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // A second import does not touch the first.
  r = post("/api/sheetsets/import-archive", body);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["extractRootPath"], (dest / "Project Archive (2)").string());
  // Two imports of two sheet sets each give four different paths, hence four entries.
  EXPECT_EQ(json::parse(request(svc_->port(), "GET", "/api/sheetsets/history").body).size(), 4u);

  struct Case {
    json body;
    int status;
  };
  // The .rar file doesn't exist either, yet gives 400, so the extension is checked before the file
  // is looked for. A missing destination folder is an error and is not created.
  for (const auto& c : std::vector<Case>{{{{"archivePath", "a.zip"}, {"destinationDirectory", dest.string()}}, 400},
                                         {{{"archivePath", (work_ / "none.zip").string()}, {"destinationDirectory", dest.string()}}, 404},
                                         {{{"archivePath", (work_ / "a.rar").string()}, {"destinationDirectory", dest.string()}}, 400},
                                         {{{"archivePath", zip.string()}, {"destinationDirectory", (work_ / "nope").string()}}, 404}}) {
    EXPECT_EQ(post("/api/sheetsets/import-archive", c.body).status, c.status) << c.body.dump();
  }
}

}  // namespace
}  // namespace plot_test
