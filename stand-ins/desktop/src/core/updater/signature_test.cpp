/*
 * Exercises the updater's checks from signature to manifest with keys made during the run. The
 * parameterized cases sign one small package, let a case alter the signature, bytes or key, and
 * compare verify_package's exact error text. Further tests cover signatures over the raw bytes,
 * files made by the minisign command, malformed key and signature texts, the manifest reader and
 * version ordering. The package, its comment and its file name are shared constants, so the
 * expected versions and names depend on them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/test_names.h"
#include "core/updater/manifest.h"
#include "core/updater/minisign.h"
#include "core/updater/test_packages.h"

namespace desktop::detail {
namespace {

using desktop::test::SigningKey;

// Eleven bytes, with a zero among them, so treating the package as C text would lose its tail.
const std::vector<std::uint8_t> kPackage = {'p', 'a', 'c', 'k', 'a', 'g', 'e', 0, 1, 2, 3};
// Tabs separate the tokens here, while the minisign test below uses a space; verify_package splits
// on both.
constexpr const char* kComment = "timestamp:1763632800\tfile:draftory-pelvar-1.0.35.tar.gz\tversion:1.0.35";

// change gets a correctly signed set and may spoil any part of it. version and file are what the
// manifest would claim, so a case can also fail with the set left untouched.
struct VerifyCase {
  const char* what;
  std::function<void(std::string& signature, std::vector<std::uint8_t>& bytes, std::string& key)> change;
  std::string version, file;
  std::string error;  // empty: accepted
};

class Verification : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(Verification, RefusesEveryPackageNotSignedForThisRelease) {
  const auto& c = GetParam();
  // A fresh key for each case keeps one case's changes out of the next.
  const SigningKey key = SigningKey::generate();
  std::string signature = key.sign(kPackage, kComment);
  std::vector<std::uint8_t> bytes = kPackage;
  std::string key_setting = key.setting();
  c.change(signature, bytes, key_setting);

  // Both texts must still parse after the change, so that a refusal can only come from
  // verify_package.
  auto parsed_key = parse_public_key(key_setting);
  ASSERT_TRUE(parsed_key.ok()) << parsed_key.error();
  auto parsed = parse_signature(signature);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const Status verified = verify_package(parsed_key.value(), parsed.value(), bytes, c.version, c.file);
  if (c.error.empty()) {
    EXPECT_TRUE(verified.ok()) << verified.error();
  } else {
    ASSERT_FALSE(verified.ok());
    // The exact text matters, as it shows which of the ordered checks refused the package.
    EXPECT_EQ(verified.error(), c.error);
  }
}

// Re-encodes the signature file after changing its decoded lines.
std::string edit_lines(const std::string& signature, const std::function<void(std::vector<std::string>&)>& f) {
  std::vector<std::string> lines;
  // The signature must be valid Base64, since the decoded value is used without a check. getline
  // drops the line feeds and the loop below puts one after each line, so untouched lines come back
  // byte for byte.
  std::istringstream in(*decode_base64(signature));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  f(lines);
  std::string file;
  for (auto& l : lines) file += l + "\n";
  return desktop::test::base64(file);
}

// For cases whose set stays valid and where only the claimed version or file name decides.
const auto kNoChange = [](std::string&, std::vector<std::uint8_t>&, std::string&) {};
const std::string kFile = "draftory-pelvar-1.0.35.tar.gz";

INSTANTIATE_TEST_SUITE_P(
    Signatures, Verification,
    ::testing::Values(
        VerifyCase{"valid", kNoChange, "1.0.35", kFile, ""},
        VerifyCase{"changed byte",
                   [](std::string&, std::vector<std::uint8_t>& b, std::string&) { b[3] ^= 0x01; }, "1.0.35", kFile,
                   "Update signature does not match the package"},
        VerifyCase{"bad signature",
                   [](std::string& s, std::vector<std::uint8_t>&, std::string&) {
                     s = edit_lines(s, [](auto& lines) {
                       std::string raw = *decode_base64(lines[1]);
                       // Byte 20 lies past the two letters and the 8-byte key id, inside the
                       // signature itself. A change in bytes 2 to 9 would be reported as another
                       // key instead.
                       raw[20] ^= 0x01;
                       lines[1] = desktop::test::base64(raw);
                     });
                   },
                   "1.0.35", kFile, "Update signature does not match the package"},
        VerifyCase{"foreign key",
                   [](std::string&, std::vector<std::uint8_t>&, std::string& k) {
                     // The new key comes with its own random id, so the id comparison refuses it
                     // before any signature is checked.
                     k = SigningKey::generate().setting();
                   },
                   "1.0.35", kFile, "Update signature was made with another key"},
        VerifyCase{"same key id, other key",
                   [](std::string& s, std::vector<std::uint8_t>&, std::string& k) {
                     SigningKey other = SigningKey::generate();
                     // Copy the key id of the configured key onto the impostor's signature.
                     auto configured = parse_public_key(k).value();
                     // With equal ids the first check passes, which leaves the Ed25519 check to
                     // tell the two keys apart.
                     std::copy(configured.key_id.begin(), configured.key_id.end(), other.id.begin());
                     s = other.sign(kPackage, kComment);
                   },
                   "1.0.35", kFile, "Update signature does not match the package"},
        VerifyCase{"trusted comment altered",
                   [](std::string& s, std::vector<std::uint8_t>&, std::string&) {
                     // The version and file tokens still match and the package signature still
                     // holds; only the global signature notices the added text.
                     s = edit_lines(s, [](auto& lines) { lines[2] += "\tchannel:beta"; });
                   },
                   "1.0.35", kFile, "Update signature's trusted comment is not authentic"},
        VerifyCase{"older package offered as newer", kNoChange, "1.0.36", kFile,
                   "Update signature is for another version"},
        VerifyCase{"version token prefix only", kNoChange, "1.0.3", kFile, "Update signature is for another version"},
        VerifyCase{"other file name", kNoChange, "1.0.35", "draftory-pelvar-1.0.36.tar.gz",
                   "Update signature is for another file"}),
    test::CaseName());

// An "Ed" signature is made over the package bytes without hashing, which takes the other branch
// of verify_package. The changed last byte shows that this branch also depends on the content.
TEST(Verification, LegacySignatureOverTheBytesIsAccepted) {
  const SigningKey key = SigningKey::generate();
  auto sig = parse_signature(key.sign(kPackage, kComment, /*prehashed=*/false));
  ASSERT_TRUE(sig.ok());
  EXPECT_FALSE(sig.value().prehashed);
  EXPECT_TRUE(verify_package(parse_public_key(key.setting()).value(), sig.value(), kPackage, "1.0.35", kFile).ok());
  std::vector<std::uint8_t> changed = kPackage;
  changed.back() ^= 1;
  EXPECT_EQ(verify_package(parse_public_key(key.setting()).value(), sig.value(), changed, "1.0.35", kFile).error(),
            "Update signature does not match the package");
}

// The forms match Debian's minisign tool: a key and a signature it makes are accepted.
TEST(Verification, AcceptsWhatTheMinisignToolMakes) {
  namespace fs = std::filesystem;
  // The process id keeps runs at the same time from sharing a directory.
  const fs::path dir = fs::temp_directory_path() / ("minisign-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path package = dir / "draftory-pelvar-1.0.35.tar.gz";
  std::ofstream(package, std::ios::binary).write(reinterpret_cast<const char*>(kPackage.data()),
                                                 static_cast<std::streamsize>(kPackage.size()));
  // Single quotes keep the shell from splitting a path that contains spaces.
  const std::string q = "'" + dir.string() + "'";
  // -W makes a key without a password, so the command does not wait for input. The test needs
  // minisign on the path: a missing command gives a nonzero status and fails here.
  ASSERT_EQ(std::system(("minisign -G -W -f -p " + q + "/k.pub -s " + q + "/k.key >/dev/null 2>&1").c_str()), 0);
  // The tool writes its signature beside the package, under the package name with .minisig added,
  // which is the file read below.
  ASSERT_EQ(std::system(("minisign -S -s " + q + "/k.key -m " + q +
                         "/draftory-pelvar-1.0.35.tar.gz -t 'version:1.0.35 file:draftory-pelvar-1.0.35.tar.gz'"
                         " >/dev/null 2>&1")
                            .c_str()),
            0);
  const auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The tool's files are plain text, while the parsers expect them wrapped once more in Base64, as
  // in the setting and the manifest.
  auto key = parse_public_key(desktop::test::base64(read(dir / "k.pub")));
  ASSERT_TRUE(key.ok()) << key.error();
  auto sig = parse_signature(desktop::test::base64(read(dir / "draftory-pelvar-1.0.35.tar.gz.minisig")));
  ASSERT_TRUE(sig.ok()) << sig.error();
  EXPECT_TRUE(verify_package(key.value(), sig.value(), kPackage, "1.0.35", kFile).ok());
  EXPECT_EQ(verify_package(key.value(), sig.value(), kPackage, "1.0.36", kFile).error(),
            "Update signature is for another version");
  fs::remove_all(dir);
}

TEST(KeyAndSignatureForms, MalformedTextsAreRefusedWithTheirReason) {
  const SigningKey key = SigningKey::generate();
  EXPECT_TRUE(parse_public_key(key.setting()).ok());
  EXPECT_EQ(parse_public_key("%%%").error(), "Invalid updater public key: not Base64");
  // Two lines pass the count, so the missing comment prefix is what gets reported.
  EXPECT_EQ(parse_public_key(desktop::test::base64("comment\nAAAA\n")).error(),
            "Invalid updater public key: the first line is not an untrusted comment");
  // CRLF line ends and a missing final line feed are accepted.
  std::string file = *decode_base64(key.setting());
  std::string crlf;
  // Leaves out the final line feed and turns the one between the two lines into CRLF, which tests
  // both tolerances at once.
  for (char ch : file.substr(0, file.size() - 1)) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_TRUE(parse_public_key(desktop::test::base64(crlf)).ok());

  EXPECT_EQ(parse_signature("not base64!").error(), "not Base64");
  // These errors lack a prefix; read_manifest's result further down shows the same detail after
  // "Invalid update signature: ".
  EXPECT_EQ(parse_signature(desktop::test::base64("a\nb\n")).error(), "expected four lines");
}

// --- manifest ---

std::string manifest(const std::string& version, const std::string& signature,
                     const std::string& url = "https://u/downloads/draftory-pelvar-1.0.35.tar.gz",
                     const std::string& extra = "") {
  // The arguments are inserted without escaping, so they must not contain quotes or backslashes.
  // extra lands among the top-level members and has to start with its own comma.
  return R"({"version":")" + version + R"(","notes":"Faster.","pub_date":"2026-11-20T10:00:00Z")" + extra +
         R"(,"platforms":{"darwin-aarch64":{"url":")" + url + R"(","signature":")" + signature + R"("}}})";
}

TEST(Manifest, ReadsANewerReleaseAndRefusesFaults) {
  const SigningKey key = SigningKey::generate();
  const std::string sig = key.sign(kPackage, kComment);
  // The last argument is the running version, which the manifest's version must exceed.
  auto ok = read_manifest(manifest("1.0.35", sig), "darwin-aarch64", "1.0.34");
  ASSERT_TRUE(ok.ok()) << ok.error();
  ASSERT_TRUE(ok.value().has_value());
  EXPECT_EQ(ok.value()->version, "1.0.35");
  EXPECT_EQ(ok.value()->notes, "Faster.");
  EXPECT_EQ(ok.value()->file_name, "draftory-pelvar-1.0.35.tar.gz");
  EXPECT_EQ(ok.value()->pub_date, "2026-11-20T10:00:00Z");

  // Not newer: no update.
  for (const char* v : {"1.0.34", "1.0.33", "0.9.99"}) {
    // An equal or older version is a success without a release, not an error.
    auto same = read_manifest(manifest(v, sig), "darwin-aarch64", "1.0.34");
    ASSERT_TRUE(same.ok()) << v;
    EXPECT_FALSE(same.value().has_value()) << v;
  }
  // As text "1.0.100" sorts before "1.0.99", so this holds only with numeric comparison. The
  // signature still names 1.0.35, which the reader accepts; matching it to the version is left to
  // verify_package.
  EXPECT_TRUE(read_manifest(manifest("1.0.100", sig), "darwin-aarch64", "1.0.99").value().has_value());

  // Each body has one fault and the exact message it must cause. An empty message stands for a
  // JSON syntax error, where the parser's own wording follows a fixed prefix and only that prefix
  // is compared.
  const std::vector<std::pair<std::string, std::string>> faults = {
      {manifest("1.0.35", sig, "https://u/x", R"(,"version":"9.9.9")"),
       "Invalid release manifest: duplicate member \"version\""},
      {manifest("1.0.035", sig), "Invalid release manifest: member \"version\" must be a version like 1.2.3"},
      {manifest("1.0.35-beta", sig), "Invalid release manifest: member \"version\" must be a version like 1.2.3"},
      {"{nope", ""},
      {manifest("1.0.35", sig, "http://u/downloads/p.tar.gz"), "Update package URL must use HTTPS"},
      {manifest("1.0.35", "@@garbage@@"), "Invalid update signature: not Base64"},
      {R"({"version":"1.0.35","platforms":{"linux-x64":{}}})", "Release manifest has no package for darwin-aarch64"},
  };
  for (const auto& [body, error] : faults) {
    auto r = read_manifest(body, "darwin-aarch64", "1.0.34");
    ASSERT_FALSE(r.ok()) << body;
    if (error.empty()) {
      EXPECT_TRUE(r.error().starts_with("Invalid release manifest: not JSON: ")) << r.error();
    } else {
      EXPECT_EQ(r.error(), error);
    }
  }
  // One byte over the limit. Blanks alone are not JSON either, so this message shows that the size
  // is checked before parsing.
  EXPECT_EQ(read_manifest(std::string(1024 * 1024 + 1, ' '), "darwin-aarch64", "1.0.34").error(),
            "Invalid release manifest: larger than 1 MiB");
}

TEST(Manifest, KeepsANumericPublicationDateAsReceived) {
  const std::string sig = SigningKey::generate().sign(kPackage, kComment);
  std::string body = manifest("1.0.35", sig);
  // 22 characters are the 20 of the date and its two quotes, so the member becomes a bare number.
  body.replace(body.find("\"2026-11-20T10:00:00Z\""), 22, "1763632800");
  auto r = read_manifest(body, "darwin-aarch64", "1.0.34");
  ASSERT_TRUE(r.ok()) << r.error();
  // The reader keeps the number; update_metadata is where a date that is not a string turns into
  // null.
  EXPECT_EQ(r.value()->pub_date, 1763632800);
}

TEST(Versions, StrictFormAndNumericOrder) {
  for (const char* ok : {"0.0.0", "1.0.34", "10.20.30"}) EXPECT_TRUE(is_strict_version(ok)) << ok;
  // Refused forms include too few or too many parts, a leading zero, suffixes, an empty part and
  // letters. A part that is just 0 is fine, as "0.0.0" above shows.
  for (const char* bad : {"1.0", "1.0.0.0", "01.0.0", "1.0.0-rc1", "1.0.0+b", "", "1..0", "a.b.c"}) {
    EXPECT_FALSE(is_strict_version(bad)) << bad;
  }
  // Parts compare as numbers, 10 above 9, where text order would say the opposite. Only the sign
  // of the result is relied on.
  EXPECT_GT(compare_versions("1.10.0", "1.9.9"), 0);
  EXPECT_LT(compare_versions("1.0.9", "1.0.10"), 0);
  EXPECT_EQ(compare_versions("2.0.0", "2.0.0"), 0);
}

}  // namespace
}  // namespace desktop::detail
