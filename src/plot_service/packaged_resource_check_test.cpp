// The packaged Plot resource check and the plug-in bundle check: each mutation of a good
// folder maps to its exact text.
#include "plot_service/packaged_resource_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include "tests/test_support.h"

namespace plot_service {
namespace {

using namespace installer_test;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = nlohmann::ordered_json;

// Fixtures render with this version and the checks expect it. Several expected texts below spell
// out 1.0.34 by hand, and the wrong-version cases rely on 1.0.35 and 1.0.33 differing from it, so
// a change here has to reach those too.
constexpr const char* kVersion = "1.0.34";

// The rule works on whole components, not on characters: "a..b" and ".hidden" are ordinary names,
// while ".." is refused wherever it stands. Doubled slashes, an inner "." and a trailing slash are
// tolerated, so two different spellings can both be accepted and name the same file; the duplicate
// case further down depends on that.
TEST(ManifestPath, SafetyRule) {
  const struct {
    const char* path;
    bool safe;
  } cases[] = {
      {"WebServer/Vaskor.Pelvar.Plot", true},
      {"WebServer//a/./b/", true},
      {"WebServer/.hidden", true},
      {"a..b/c", true},
      {"/etc/passwd", false},
      {"./WebServer/x", false},
      {".", false},
      {"WebServer/../x", false},
      {"WebServer/a/..", false},
      {"WebServer\\x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_manifest_path(c.path), c.safe) << c.path;
}

TEST(FileDigest, StreamsSha256AndRefusesLinks) {
  write_file(test_root() / "abc", "abc");
  EXPECT_EQ(file_digest(test_root() / "abc").value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 200000 bytes is three full 64 KiB blocks (196608) plus 3392 more, so the digest has to carry
  // over several reads and a short last one. Only the length of the result is checked here; the
  // "abc" digest above pins the value.
  write_file(test_root() / "big", std::string(200000, 'x'));
  EXPECT_EQ(file_digest(test_root() / "big").value().size(), 64u);
  fs::create_symlink(test_root() / "abc", test_root() / "link");
  // The link points at a readable file, yet opening it fails because the final link is not
  // followed. The error is the bare system text with no path; callers put their own wording and
  // the path in front.
  EXPECT_EQ(file_digest(test_root() / "link").error(), "Too many levels of symbolic links");
  EXPECT_EQ(file_digest(test_root() / "absent").error(), "No such file or directory");
}

TEST(ManifestReading, KeysTypesAndForms) {
  // Keys may come in any order and an unknown key is ignored. An empty resource list also parses,
  // so refusing it is left to the checks that use the manifest.
  EXPECT_TRUE(parse_packaged_resource_manifest(
                  R"({"resources":[],"platform":"darwin","extra":true,"version":"1","schemaVersion":1})")
                  .ok());
  // A record may also be an array holding its fields in declaration order, for the manifest and
  // for each entry. The digest "ab" gets through as well: the parser checks types, not the length
  // or form of a digest.
  auto array_form = parse_packaged_resource_manifest(R"([1,"1","darwin",[["WebServer/x",3,"ab"]]])");
  ASSERT_TRUE(array_form.ok()) << array_form.error();
  EXPECT_EQ(array_form.value().resources.at(0).size, 3u);

  // Each text breaks one thing. 4294967296 is 2^32, one more than a u32 can hold, and it gets the
  // same type error as -1 instead of wrapping to 0.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"version":"1","platform":"darwin","resources":[]})", "missing field `schemaVersion`"},
      {R"({"schemaVersion":1,"schemaVersion":1,"version":"1","platform":"darwin","resources":[]})",
       "duplicate field `schemaVersion`"},
      {R"({"schemaVersion":-1,"version":"1","platform":"darwin","resources":[]})",
       "invalid type: integer `-1`, expected u32"},
      {R"({"schemaVersion":4294967296,"version":"1","platform":"darwin","resources":[]})",
       "invalid type: integer `4294967296`, expected u32"},
      {R"({"schemaVersion":1,"version":1,"platform":"darwin","resources":[]})",
       "invalid type: integer `1`, expected a string"},
      {R"("manifest")", "invalid type: string \"manifest\", expected struct PackagedResourceManifest"},
      {R"({"schemaVersion":1,"version":"1","platform":"darwin","resources":[7]})",
       "invalid type: integer `7`, expected struct PackagedResourceEntry"},
      {R"({"schemaVersion":1,"version":"1","platform":"darwin","resources":[{"path":"a","size":1.5,"sha256":""}]})",
       "invalid type: floating point `1.5`, expected u64"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_packaged_resource_manifest(c.text).error(), c.error) << c.text;
  // The stray x is the third character of the third line, after two spaces, so both line and
  // column count from 1.
  EXPECT_THAT(parse_packaged_resource_manifest("{\n  \"schemaVersion\": 1,\n  x").error(),
              HasSubstr("line 3, column 3"));
  EXPECT_EQ(parse_cad_bundle_manifest(R"("x")").error(), "invalid type: string \"x\", expected struct CadBundleManifest");
  EXPECT_EQ(parse_cad_bundle_manifest(R"({"schemaVersion":1,"version":"1","resources":[[1]]})").error(),
            "invalid length 1, expected struct CadBundleManifestEntry with 3 elements");
}

// A resource folder whose WebServer holds the executable and a data file, with the
// manifest the build would write.
struct PlotFolder {
  // The members below are initialised in declaration order and each path is built from an earlier
  // one, so they cannot be reordered freely.
  fs::path resources = test_root() / "Resources";
  fs::path web = resources / "WebServer";
  fs::path exe = web / "Vaskor.Pelvar.Plot";
  fs::path data = web / "data" / "catalogue.json";
  Json manifest;

  // Both files must be on disk before the manifest is rendered, since rendering reads their sizes
  // and digests. The manifest is then saved beside WebServer, not inside it, so it is not itself
  // counted as an unlisted file.
  PlotFolder() {
    write_file(exe, "plot executable");
    write_file(data, "{}");
    manifest = Json::parse(render_packaged_resource_manifest(resources, kVersion).value());
    save();
  }
  // The check reads the manifest from disk, so a change to the member counts only after this has
  // run.
  void save() const { write_file(resources / "resources.sha256.json", manifest.dump(2)); }
  // Gives a reference into the manifest, so edits land in place. It is good only until the
  // resources array is changed, and an entry whose path was edited is no longer found under its
  // old name.
  Json& entry(const std::string& path) {
    for (Json& e : manifest["resources"]) {
      if (e["path"] == path) return e;
    }
    throw std::runtime_error("no entry " + path);
  }
  desktop::Status check() const {
    PackagedApp app;
    // The path is captured by value, so the callback does not depend on the fixture's member.
    app.resource_dir = [r = resources] { return desktop::Result<fs::path>(r); };
    app.shell_version = kVersion;
    return verify_packaged_plot_resources(app);
  }
};

// Folders get no entry of their own, hence two entries. In byte order "V" sorts before "d", which
// puts the executable first; the "executable not listed" case erases index 0 on that basis.
TEST(PackagedPlotResources, BuildManifestPasses) {
  PlotFolder f;
  EXPECT_EQ(f.manifest["resources"].size(), 2u);
  EXPECT_EQ(f.manifest["resources"][0]["path"], "WebServer/Vaskor.Pelvar.Plot");
  auto ok = f.check();
  EXPECT_TRUE(ok.ok()) << ok.error();
}

// Each case spoils one good folder so that the wanted check is the one that answers. For "wrong
// hash" the data changes from "{}" to "[]", both two bytes, so the size still matches and only the
// digest can differ.
TEST(PackagedPlotResources, EachMutationHasItsText) {
  // Version, platform and schema faults share this one text. The lambdas hold it by reference, so
  // it must be declared before the table and outlive it.
  const std::string mismatch = "Packaged Plot resources do not match Shell version 1.0.34";
  const struct Case {
    const char* what;
    std::function<void(PlotFolder&)> mutate;
    // Called after the mutation, because most texts contain full paths below the test root.
    std::function<std::string(const PlotFolder&)> error;
  } cases[] = {
      {"wrong version", [](PlotFolder& f) { f.manifest["version"] = "1.0.35"; },
       [&](const PlotFolder&) { return mismatch; }},
      {"wrong platform", [](PlotFolder& f) { f.manifest["platform"] = "linux"; },
       [&](const PlotFolder&) { return mismatch; }},
      {"schema 2", [](PlotFolder& f) { f.manifest["schemaVersion"] = 2; },
       [&](const PlotFolder&) { return mismatch; }},
      {"missing file", [](PlotFolder& f) { fs::remove(f.data); },
       [](const PlotFolder& f) { return "Missing Plot resource " + f.data.string() + ": No such file or directory"; }},
      {"extra file", [](PlotFolder& f) { write_file(f.web / "extra.dll", "x"); },
       [](const PlotFolder& f) { return "Unexpected Plot resource: " + (f.web / "extra.dll").string(); }},
      {"hidden extra file", [](PlotFolder& f) { write_file(f.web / "data" / ".DS_Store", "x"); },
       [](const PlotFolder& f) { return "Unexpected Plot resource: " + (f.web / "data" / ".DS_Store").string(); }},
      {"unlisted link", [](PlotFolder& f) { fs::create_symlink("Vaskor.Pelvar.Plot", f.web / "alias"); },
       [](const PlotFolder& f) { return "Unexpected Plot resource: " + (f.web / "alias").string(); }},
      {"wrong size", [](PlotFolder& f) { f.entry("WebServer/data/catalogue.json")["size"] = 3; },
       [](const PlotFolder& f) { return "Plot resource size or type mismatch: " + f.data.string(); }},
      {"listed file is a link",
       [](PlotFolder& f) {
         // The link resolves to the very same bytes, so a check that followed links would pass
         // this entry. The moved file is now unlisted too, yet the expected text names the listed
         // one: problems with listed entries are reported ahead of unexpected files.
         fs::rename(f.data, f.web / "real.json");
         fs::create_symlink("../real.json", f.data);
       },
       [](const PlotFolder& f) { return "Plot resource size or type mismatch: " + f.data.string(); }},
      {"wrong hash", [](PlotFolder& f) { write_file(f.data, "[]"); },
       [](const PlotFolder& f) { return "Plot resource hash mismatch: " + f.data.string(); }},
      {"upper-case hash",
       [](PlotFolder& f) {
         Json& e = f.entry("WebServer/data/catalogue.json");
         std::string h = e["sha256"];
         // toupper is undefined for negative values, hence the cast to unsigned char. The packaged
         // manifest takes lower-case digests only, unlike the bundle manifest, where case is
         // folded.
         for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         e["sha256"] = h;
       },
       [](const PlotFolder& f) { return "Plot resource hash mismatch: " + f.data.string(); }},
      {"climbing path", [](PlotFolder& f) { f.entry("WebServer/data/catalogue.json")["path"] = "WebServer/../x"; },
       [](const PlotFolder&) { return std::string("Unsafe Plot resource path: WebServer/../x"); }},
      {"backslash", [](PlotFolder& f) { f.entry("WebServer/data/catalogue.json")["path"] = "WebServer/data\\x"; },
       [](const PlotFolder&) { return std::string("Unsafe Plot resource path: WebServer/data\\x"); }},
      {"listed twice",
       [](PlotFolder& f) {
         // Taken by value, since push_back may move the array's elements. The new spelling
         // normalises to the path already listed, so duplicates are found by the file named and
         // not by the text, while the error quotes the path as written.
         Json e = f.entry("WebServer/data/catalogue.json");
         e["path"] = "WebServer//data/./catalogue.json";
         f.manifest["resources"].push_back(e);
       },
       [](const PlotFolder&) { return std::string("Duplicate Plot resource: WebServer//data/./catalogue.json"); }},
      {"executable not listed", [](PlotFolder& f) { f.manifest["resources"].erase(0); fs::remove(f.exe); },
       [](const PlotFolder&) { return std::string("Plot executable is absent from the resource manifest"); }},
      {"no resources", [](PlotFolder& f) { f.manifest["resources"] = Json::array(); },
       [](const PlotFolder&) { return std::string("Plot executable is absent from the resource manifest"); }},
      {"entries elsewhere are never opened",
       [](PlotFolder& f) {
         // Neither entry lies under "WebServer", and the match is case-sensitive, so both are
         // passed over: the first is not even reported as an unsafe path. The stray file supplies
         // the failure this table requires and shows that the check got past them.
         f.manifest["resources"].push_back({{"path", "../../etc/shadow"}, {"size", 0}, {"sha256", ""}});
         f.manifest["resources"].push_back({{"path", "webserver/x"}, {"size", 0}, {"sha256", ""}});
         write_file(f.web / "stray", "x");
       },
       [](const PlotFolder& f) { return "Unexpected Plot resource: " + (f.web / "stray").string(); }},
      {"manifest not JSON", [](PlotFolder& f) { write_file(f.resources / "resources.sha256.json", "{"); },
       [](const PlotFolder&) { return std::string("Invalid packaged resource manifest: "); }},
      {"manifest absent", [](PlotFolder& f) { fs::remove(f.resources / "resources.sha256.json"); },
       [](const PlotFolder& f) {
         return "Bundled resource manifest is unavailable at " + (f.resources / "resources.sha256.json").string() +
                ": No such file or directory";
       }},
  };
  for (const Case& c : cases) {
    // Rendering lists whatever it finds, so a file left by the previous case, such as extra.dll,
    // would enter the next manifest as a legitimate resource.
    fs::remove_all(test_root() / "Resources");
    PlotFolder f;
    c.mutate(f);
    // Cases whose name starts with "manifest " change the manifest file itself, and saving would
    // write the good one back over it. A new case of that kind needs the same prefix, and other
    // cases must avoid it.
    if (std::string(c.what).find("manifest ") != 0) f.save();
    auto result = f.check();
    ASSERT_FALSE(result.ok()) << c.what;
    const std::string expected = c.error(f);
    // A text ending in ": " is matched as a prefix, because the JSON reader's own message follows
    // it.
    if (expected.ends_with(": ")) {
      EXPECT_THAT(result.error(), StartsWith(expected)) << c.what;
    } else {
      EXPECT_EQ(result.error(), expected) << c.what;
    }
  }
}

// An empty folder is allowed though no entry mentions it. A socket is neither a regular file nor a
// folder, and it is reported like any other unlisted entry.
TEST(PackagedPlotResources, EmptyFolderPassesAndSocketsDoNot) {
  PlotFolder f;
  fs::create_directories(f.web / "empty");
  EXPECT_TRUE(f.check().ok());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock = (f.web / "s").string();
  // Strictly less, so that at least one zero byte of the cleared address remains after the copied
  // path as its terminator.
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::copy(sock.begin(), sock.end(), addr.sun_path);
  // Binding is what creates the socket's entry in the folder.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(f.check().error(), "Unexpected Plot resource: " + sock);
  ::close(fd);
}

// Opening a pipe for reading blocks until a writer appears, unless the open is non-blocking.
// Looking at the type first is not enough, as the file may be exchanged between the look and the
// open. The pipe starts outside WebServer, so it is not an unexpected resource there.
TEST(PackagedPlotResources, AFileSwappedForAPipeDuringTheCheckNeverHangsIt) {
  PlotFolder f;
  // The data file and a pipe outside the folder trade places without pause.
  const fs::path pipe = f.resources / "swap-pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::atomic<bool> stop{false};
  // RENAME_EXCHANGE swaps the two names in one step, so neither is ever absent and the check meets
  // either the file or the pipe.
  std::thread swapper([&] {
    while (!stop.load()) ::syscall(SYS_renameat2, AT_FDCWD, f.data.c_str(), AT_FDCWD, pipe.c_str(), RENAME_EXCHANGE);
  });
  auto checks = std::async(std::launch::async, [&] {
    // The count is not asserted: whether a given check passes depends on when the swap falls. Only
    // finishing in time matters.
    int passed = 0;
    for (int i = 0; i < 3000; ++i) passed += f.check().ok() ? 1 : 0;
    return passed;
  });
  const bool finished = checks.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  stop = true;
  swapper.join();
  if (!finished) {
    // Release the check blocked on opening the pipe, so the test can end and report.
    for (const fs::path& p : {f.data, pipe}) {
      // A non-blocking open for writing succeeds on a pipe only if a reader is there, and it lets
      // a blocked reader's open return. Both names are tried because the pipe may have stopped
      // under either.
      const int w = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (w >= 0) ::close(w);
    }
  }
  checks.wait();
  EXPECT_TRUE(finished) << "a check opened the pipe that had replaced a checked file and blocked";
}

// A bundle folder and its manifest bytes.
struct BundleFolder {
  fs::path bundle = test_root() / "b" / "vaskorcadbridgemac.bundle";
  // "Contents" sorts before "PackageContents.xml", so this file is entry 0, the one that the cases
  // below edit or repeat by index.
  fs::path file = bundle / "Contents" / "Mac" / "2026" / "vaskor-mac-2026.lsp";
  Json manifest;
  BundleFolder() {
    write_file(bundle / "PackageContents.xml", "<x/>");
    write_file(file, "(arxload)");
    manifest = Json::parse(render_cad_bundle_manifest(bundle, kVersion).value());
  }
  // The manifest is handed over as text and no copy is written to the folder, so edits to the
  // member take effect without a save step.
  desktop::Status check() const { return verify_cad_bundle(bundle, manifest.dump(), kVersion); }
};

// "(arxl0ad)" has the same nine bytes in length as "(arxload)", so the size passes and the digest
// decides. The "not JSON" case dumps a quoted string, which is valid JSON of the wrong type, hence
// a type error and not a syntax error.
TEST(CadBundle, EachMutationHasItsText) {
  const struct Case {
    const char* what;
    std::function<void(BundleFolder&)> mutate;
    std::function<std::string(const BundleFolder&)> error;
  } cases[] = {
      {"schema 2", [](BundleFolder& b) { b.manifest["schemaVersion"] = 2; },
       [](const BundleFolder&) { return std::string("Unsupported CAD bundle manifest schema"); }},
      {"wrong version", [](BundleFolder& b) { b.manifest["version"] = "1.0.33"; },
       [](const BundleFolder&) { return std::string("CAD bundle manifest does not match product version 1.0.34"); }},
      {"no resources", [](BundleFolder& b) { b.manifest["resources"] = Json::array(); },
       [](const BundleFolder&) { return std::string("CAD bundle manifest does not match product version 1.0.34"); }},
      {"missing file", [](BundleFolder& b) { fs::remove(b.file); },
       [](const BundleFolder& b) {
         return "CAD bundle file " + b.file.string() + " is missing: No such file or directory";
       }},
      {"extra file", [](BundleFolder& b) { write_file(b.bundle / "Contents" / "extra", "x"); },
       [](const BundleFolder& b) { return "Unexpected CAD bundle resource: " + (b.bundle / "Contents" / "extra").string(); }},
      {"wrong size", [](BundleFolder& b) { b.manifest["resources"][0]["size"] = 1; },
       [](const BundleFolder& b) { return "CAD bundle file size mismatch: " + b.file.string(); }},
      {"wrong hash", [](BundleFolder& b) { write_file(b.file, "(arxl0ad)"); },
       [](const BundleFolder& b) { return "CAD bundle hash mismatch: " + b.file.string(); }},
      {"unsafe path", [](BundleFolder& b) { b.manifest["resources"][0]["path"] = "/etc/passwd"; },
       [](const BundleFolder&) { return std::string("Unsafe CAD manifest path: /etc/passwd"); }},
      {"listed twice", [](BundleFolder& b) { b.manifest["resources"].push_back(b.manifest["resources"][0]); },
       [](const BundleFolder&) { return std::string("Duplicate CAD resource: Contents/Mac/2026/vaskor-mac-2026.lsp"); }},
      {"not JSON", [](BundleFolder& b) { b.manifest = "not a manifest"; },
       [](const BundleFolder&) {
         return std::string("Invalid CAD bundle manifest: invalid type: string \"not a manifest\", expected struct CadBundleManifest");
       }},
  };
  for (const Case& c : cases) {
    // As with the Plot folder, a leftover extra file would be rendered into the next case's
    // manifest and no longer be unexpected.
    fs::remove_all(test_root() / "b");
    BundleFolder b;
    c.mutate(b);
    EXPECT_EQ(b.check().error(), c.error(b)) << c.what;
  }
}

TEST(CadBundle, DigestCaseIsFoldedAndAGoodBundlePasses) {
  BundleFolder b;
  EXPECT_TRUE(b.check().ok());
  // The bundle has just passed unchanged, so if it fails after this loop, the case of the digests
  // is the only cause.
  for (Json& e : b.manifest["resources"]) {
    std::string h = e["sha256"];
    for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    e["sha256"] = h;
  }
  EXPECT_TRUE(b.check().ok());
}

}  // namespace
}  // namespace plot_service
