// Update manifests and packages: the minisign tool and an independent libsodium check
// verify what the stand-in signs; deliveries behave as configured.
#include <gmock/gmock.h>
#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "crypto/tokens.h"
#include "support.h"

namespace webplatform::testing {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Invalid base64 is recorded as a failure but does not stop the test, so callers go on with
// whatever was decoded.
std::string decode(const std::string& text) {
  std::string out;
  EXPECT_TRUE(crypto::base64_decode(text, out)) << text;
  return out;
}

// Returns the lines without their newlines. Text after the last newline is dropped: "a\nb" gives
// just "a", so a file has to end in a newline for its line count to be right.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// What the updater must do, written from the file formats alone.
bool verify_independently(const std::string& key_base64, const std::string& signature_base64,
                          const std::string& package) {
  // There are two layers of base64: the key and signature strings each encode a whole text file,
  // and the lines inside those files encode the binary parts.
  std::string key_file, signature_file;
  if (!crypto::base64_decode(key_base64, key_file) || !crypto::base64_decode(signature_base64, signature_file)) {
    return false;
  }
  const auto key_lines = lines(key_file);
  const auto sig_lines = lines(signature_file);
  // A key file is a comment and the key. A signature file is an untrusted comment, the signature,
  // the trusted comment and the global signature.
  if (key_lines.size() != 2 || sig_lines.size() != 4) return false;
  std::string key_blob, sig_blob, global;
  if (!crypto::base64_decode(key_lines[1], key_blob) || !crypto::base64_decode(sig_lines[1], sig_blob) ||
      !crypto::base64_decode(sig_lines[3], global)) {
    return false;
  }
  // The key is 2 bytes of algorithm, 8 of key id and 32 of Ed25519 key, 42 in all. The signature
  // has the same first 10 bytes and then 64 of signature, 74 in all.
  if (key_blob.size() != 42 || sig_blob.size() != 74 || global.size() != 64) return false;
  // The capital "ED" marks a signature made over a hash of the file, which is why the package is
  // hashed below and not verified directly.
  if (key_blob.substr(0, 2) != "Ed" || sig_blob.substr(0, 2) != "ED") return false;
  if (key_blob.substr(2, 8) != sig_blob.substr(2, 8)) return false;  // key id
  const auto* public_key = reinterpret_cast<const unsigned char*>(key_blob.data() + 10);
  unsigned char hash[64];
  // Unkeyed BLAKE2b with a 64-byte result; another output length would give a different hash and
  // the signature would not match.
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(package.data()), package.size(), nullptr, 0);
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig_blob.data() + 10), hash, sizeof hash,
                                  public_key) != 0) {
    return false;
  }
  const std::string prefix = "trusted comment: ";
  if (!sig_lines[2].starts_with(prefix)) return false;
  // The global signature covers the 64 signature bytes followed by the comment text without its
  // prefix, so editing the trusted comment is detected even when the package itself is unchanged.
  const std::string signed_global = sig_blob.substr(10) + sig_lines[2].substr(prefix.size());
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global.data()),
                                     reinterpret_cast<const unsigned char*>(signed_global.data()),
                                     signed_global.size(), public_key) == 0;
}

class UpdateSigning : public StandInTest {
 public:
  // The default version is one below the catalogued 1.0.35. Asking with 1.0.35 or later gives 204,
  // which has no body to parse.
  nlohmann::json manifest(const std::string& version = "1.0.34") {
    const Reply reply = get(origins().update + "/api/updates/darwin/aarch64/" + version);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json();
  }
  std::string download(const std::string& url) {
    const Reply reply = get(url);
    EXPECT_EQ(reply.status, 200);
    return reply.body;
  }
  void set_release(const nlohmann::json& changes) {
    nlohmann::json release = {{"version", "1.0.35"},
                              {"notes", "Faster batch publishing."},
                              {"package", {{"entries", {{{"path", "Contents/marker.txt"}, {"contents", "x"}}}}}}};
    // update replaces top-level members whole and does not merge nested ones: passing a package
    // with bytesBase64 drops the default entries. Tests call this repeatedly with the same version
    // and rely on the latest call taking effect.
    release.update(changes);
    control().add_release(release);
  }
};

TEST_F(UpdateSigning, ThePublicKeyHasTheMinisignLayout) {
  const std::string key = platform().updater_public_key();
  // 113 bytes make 38 base64 groups, so 152 characters. The 113 are a 56-byte comment line and a
  // 57-byte key line, newlines included; the key line is 42 bytes as 56 base64 characters plus its
  // newline.
  EXPECT_EQ(key.size(), 152u);
  const std::string file = decode(key);
  EXPECT_EQ(file.size(), 113u);
  EXPECT_THAT(file, ::testing::StartsWith("untrusted comment: minisign public key "));
  std::ifstream written(platform().ca_file().parent_path() / "update-public-key.txt");
  // The file beside the CA certificate holds the decoded text, not the base64 form that the
  // accessor returns.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), file);
}

TEST_F(UpdateSigning, TheMinisignToolVerifiesThePackageAndRefusesAChangedByte) {
  const auto m = manifest();
  const auto entry = m["platforms"]["darwin-aarch64"];
  std::string package = download(entry["url"]);
  const fs::path folder = fs::temp_directory_path() / ("minisign-check-" + crypto::random_hex(4));
  fs::create_directories(folder);
  const auto write = [&](const fs::path& path, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the tool reads it.
    std::ofstream(path, std::ios::binary) << text;
  };
  write(folder / "pkg.tar.gz", package);
  // The command below does not name the signature; minisign looks for the package's name with
  // ".minisig" added.
  write(folder / "pkg.tar.gz.minisig", decode(entry["signature"]));
  write(folder / "key.pub", decode(platform().updater_public_key()));
  const std::string command = "minisign -V -q -p '" + (folder / "key.pub").string() + "' -m '" +
                              (folder / "pkg.tar.gz").string() + "' >/dev/null 2>&1";
  // This success must come first: a missing tool would also give a non-zero status, and the
  // refusal below would then prove nothing.
  EXPECT_EQ(std::system(command.c_str()), 0);
  package[package.size() / 2] = static_cast<char>(package[package.size() / 2] ^ 1);
  // The package now differs in one bit at its middle, while the signature and the key stay as they
  // were.
  write(folder / "pkg.tar.gz", package);
  EXPECT_NE(std::system(command.c_str()), 0);
  fs::remove_all(folder);
}

TEST_F(UpdateSigning, ManifestModes) {
  struct Case {
    std::string mode;
    bool verifies;
  };
  // "wrongVersionComment" still verifies because its comment is properly signed; it just names
  // 1.0.33 instead of the release's version, which a signature check alone does not notice.
  const std::vector<Case> cases = {{"valid", true},         {"foreignKey", false}, {"badSignature", false},
                                   {"badGlobal", false},    {"garbage", false},    {"wrongVersionComment", true}};
  for (const auto& c : cases) {
    set_release({{"manifestMode", c.mode}});
    const auto m = manifest();
    const auto entry = m["platforms"]["darwin-aarch64"];
    const std::string package = download(entry["url"]);
    EXPECT_EQ(verify_independently(platform().updater_public_key(), entry["signature"], package), c.verifies) << c.mode;
    if (c.mode == "wrongVersionComment") {
      EXPECT_THAT(decode(entry["signature"]), HasSubstr("\tversion:1.0.33\t"));
    }
  }
  // The remaining modes alter the manifest and not the signature, so the manifest's own fields are
  // checked.
  set_release({{"manifestMode", "httpUrl"}});
  EXPECT_THAT(manifest()["platforms"]["darwin-aarch64"]["url"].get<std::string>(), ::testing::StartsWith("http://"));
  set_release({{"manifestMode", "missingPlatform"}});
  EXPECT_TRUE(manifest()["platforms"].empty());
  set_release({{"manifestMode", "pubDateNumber"}});
  EXPECT_EQ(manifest()["pub_date"], 1763632800);
}

TEST_F(UpdateSigning, TheUpdaterEndpointComparesVersions) {
  // An older client is offered the release; an equal or newer one gets 204. A version with two
  // parts or a leading zero is an error, while a platform without a package is simply 204.
  EXPECT_EQ(get(origins().update + "/api/updates/darwin/aarch64/1.0.34").status, 200);
  EXPECT_EQ(get(origins().update + "/api/updates/darwin/aarch64/1.0.35").status, 204);
  EXPECT_EQ(get(origins().update + "/api/updates/darwin/aarch64/1.0.36").status, 204);
  EXPECT_EQ(get(origins().update + "/api/updates/darwin/aarch64/1.0").json()["error"], "invalid_version");
  EXPECT_EQ(get(origins().update + "/api/updates/darwin/aarch64/01.0.0").json()["error"], "invalid_version");
  EXPECT_EQ(get(origins().update + "/api/updates/linux/x86_64/1.0.0").status, 204);
  control().call("DELETE", "/releases/1.0.35");
  // With 1.0.35 deleted, no other release takes its place as the latest for this platform.
  EXPECT_EQ(get(origins().update + "/api/releases/latest/darwin/aarch64").status, 404);
}

TEST_F(UpdateSigning, DownloadsOnlyNameCataloguedPackages) {
  EXPECT_EQ(get(origins().update + "/downloads/.hidden").status, 404);
  EXPECT_EQ(get(origins().update + "/downloads/..%2Fca.pem").status, 404);
  EXPECT_EQ(get(origins().update + "/downloads/ca.pem").status, 404);
  const Reply reply = get(manifest()["platforms"]["darwin-aarch64"]["url"]);
  EXPECT_EQ(reply.header("Content-Type"), "application/gzip");
  EXPECT_EQ(reply.header("Content-Disposition"), "attachment; filename=\"draftory-pelvar-1.0.35-darwin-aarch64.tar.gz\"");
  // header returns an empty optional when the header is absent, so this requires that byte ranges
  // are not advertised.
  EXPECT_FALSE(reply.header("Accept-Ranges"));
  // The two bytes that open a gzip stream.
  EXPECT_EQ(reply.body.substr(0, 2), "\x1f\x8b");
}

TEST_F(UpdateSigning, Deliveries) {
  const std::string big(200000, 'p');
  const std::string bytes = crypto::base64(big);
  // Publishes the given bytes as they are, not as an archive, and fetches them through a fresh
  // manifest, so a body can be compared directly with what went in.
  const auto delivered = [&](const nlohmann::json& delivery) {
    set_release({{"delivery", delivery}, {"package", {{"bytesBase64", bytes}}}});
    return get(manifest()["platforms"]["darwin-aarch64"]["url"]);
  };
  const Reply length = delivered("length");
  EXPECT_EQ(length.header("Content-Length"), "200000");
  EXPECT_EQ(length.body, big);
  const Reply chunked = delivered("chunked");
  EXPECT_FALSE(chunked.header("Content-Length"));
  EXPECT_EQ(chunked.header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(chunked.body, big);
  // 200,000 bytes in pieces of 65,536 take four writes, so the pauses fall inside the body; slow
  // delivery must not change the content.
  EXPECT_EQ(delivered(nlohmann::json{{"throttle", {{"chunkBytes", 65536}, {"intervalMs", 20}}}}).body, big);
  EXPECT_EQ(delivered(nlohmann::json{{"stall", {{"afterBytes", 1000}, {"ms", 200}}}}).body, big);
  const Reply dropped = delivered(nlohmann::json{{"drop", {{"afterBytes", 1000}}}});
  // The transfer ends after 1,000 of 200,000 bytes, and curl reports it as incomplete instead of
  // returning a short body as a success.
  EXPECT_EQ(dropped.curl_code, 18);  // CURLE_PARTIAL_FILE
  const Reply corrupt = delivered("corrupt");
  // The length is right and the bytes are not, so a client that checks size alone would accept
  // this package.
  EXPECT_EQ(corrupt.body.size(), big.size());
  EXPECT_NE(corrupt.body, big);
  EXPECT_EQ(delivered("empty").body, "");
}

}  // namespace
}  // namespace webplatform::testing
