/*
 * Writes and checks manifests that list the path, size and SHA-256 of the files in a folder, for
 * the Plot resources and for the CAD bundle. A check has two halves that share a set of accepted
 * paths: verify_entry proves that a listed file is present and unchanged, then walk_tree proves
 * that the folder holds nothing else. The walk must come second, since it refuses whatever is not
 * yet in the set. Both kinds of check run the same code and differ in their TreeTexts; the first
 * failure ends the check.
 */
#include "plot_service/packaged_resource_check.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <system_error>

#include "mac_cad_install/files.h"
#include "mac_cad_install/record_json.h"
#include "mac_cad_install/text.h"

namespace plot_service {
namespace {

using desktop::fail;
using desktop::Result;
using desktop::Status;
using std::filesystem::path;
namespace record = mac_cad_install::record;

// Two paths are the same resource when their components are equal; empty and "."
// components carry nothing.
using PathKey = std::vector<std::string>;
// "/r/./WebServer//a" and "/r/WebServer/a" both give the parts "/", "r", "WebServer", "a". A ".."
// is kept as it stands, so manifest paths go through is_safe_manifest_path first.
PathKey key_of(const path& p) {
  PathKey key;
  for (const path& part : p) {
    const std::string s = part.string();
    if (s.empty() || s == ".") continue;
    key.push_back(s);
  }
  return key;
}

// The texts that tell the Plot check from the bundle check.
struct TreeTexts {
  const char* unsafe;
  const char* duplicate;
  std::string (*missing)(const path& full, const std::string& error);
  const char* mismatch;
  const char* hash;
  const char* unexpected;
  bool fold_case;  // the manifest's digest is lower-cased before comparing
};

// Digests in a Plot manifest must be lower-case, as descriptor_digest writes them; the same digest
// in capitals counts as a mismatch.
const TreeTexts kPlotTexts{
    "Unsafe Plot resource path: ",
    "Duplicate Plot resource: ",
    [](const path& full, const std::string& e) { return "Missing Plot resource " + full.string() + ": " + e; },
    "Plot resource size or type mismatch: ",
    "Plot resource hash mismatch: ",
    "Unexpected Plot resource: ",
    false};

const TreeTexts kBundleTexts{
    "Unsafe CAD manifest path: ",
    "Duplicate CAD resource: ",
    [](const path& full, const std::string& e) { return "CAD bundle file " + full.string() + " is missing: " + e; },
    "CAD bundle file size mismatch: ",
    "CAD bundle hash mismatch: ",
    "Unexpected CAD bundle resource: ",
    true};

// Closes the descriptor on every way out of a function. It must be given an open descriptor and
// must not be copied, as each copy would close the same number again.
struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

// Lets the two manifest entry types share verify_entry. It only borrows the strings, so the
// manifest has to outlive the call.
struct Entry {
  const std::string* path;
  std::uint64_t size;
  const std::string* sha256;
};

Status verify_entry(const path& base, const Entry& e, const TreeTexts& t, std::set<PathKey>& accepted) {
  if (!is_safe_manifest_path(*e.path)) return fail(t.unsafe + *e.path);
  const path full = base / *e.path;
  // Comparing keys instead of text catches different spellings of one file: "a/b" and "a/./b" are
  // both allowed paths but collide here.
  if (!accepted.insert(key_of(full)).second) return fail(t.duplicate + *e.path);
  // Type, size and bytes all come from one descriptor: an entry swapped after the check
  // (for a pipe that would block the open, or other contents) is never what gets hashed.
  const int fd = ::open(full.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // O_NOFOLLOW turns a link as the last component into ELOOP, which is reported as a wrong type
    // and not as a missing file. A linked folder further up is not noticed by this open; walk_tree
    // refuses it when it lies below the walked root.
    if (errno == ELOOP) return fail(t.mismatch + full.string());
    return fail(t.missing(full, mac_cad_install::system_text(errno)));
  }
  const Descriptor held{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(t.missing(full, mac_cad_install::system_text(errno)));
  // Comes before hashing, so a file of the wrong length is refused without being read.
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != e.size) {
    return fail(t.mismatch + full.string());
  }
  auto digest = descriptor_digest(fd);
  if (!digest) return fail(digest.error());
  std::string expected = *e.sha256;
  if (t.fold_case) {
    for (char& c : expected) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  if (digest.value() != expected) return fail(t.hash + full.string());
  return {};
}

// Every regular file under `root` must be accepted; links and special files never are.
Status walk_tree(const path& root, const std::set<PathKey>& accepted, const TreeTexts& t) {
  // Folders still to be read wait on this stack, so depth costs no recursion. The root must be
  // spelled as in the verify_entry calls: the keys contain the whole path, and another spelling of
  // the same folder would make each file look unexpected.
  std::vector<path> stack{root};
  while (!stack.empty()) {
    const path folder = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return fail(ec.message());
    for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return fail(ec.message());
      // symlink_status does not follow links, so a link to an accepted file is still seen as a
      // link and refused.
      const auto type = it->symlink_status(ec).type();
      if (ec) return fail(ec.message());
      if (type == std::filesystem::file_type::directory) {
        // Folders are not matched against the manifest themselves, so an empty one passes.
        stack.push_back(it->path());
      } else if (type != std::filesystem::file_type::regular || !accepted.contains(key_of(it->path()))) {
        return fail(t.unexpected + it->path().string());
      }
    }
    // A failed increment moves the iterator to the end and leaves the loop at once; without this
    // test a folder read halfway would count as complete.
    if (ec) return fail(ec.message());
  }
  return {};
}

// EntryT is filled by position, so its members must stay in the order path, size, sha256. The
// fields are likewise read in the order in which their names are passed.
template <class EntryT>
Result<std::vector<EntryT>> parse_entries(const record::Json& value, const char* record_name) {
  if (!value.is_array()) return fail(record::invalid_type(value, "a sequence"));
  std::vector<EntryT> out;
  for (const auto& item : value) {
    auto f = record::fields(item, record_name, {{"path"}, {"size"}, {"sha256"}});
    if (!f) return fail(f.error());
    auto p = record::as_string(*f.value()[0]);
    if (!p) return fail(p.error());
    auto size = record::as_u64(*f.value()[1]);
    if (!size) return fail(size.error());
    auto sha = record::as_string(*f.value()[2]);
    if (!sha) return fail(sha.error());
    out.push_back({std::move(p).value(), size.value(), std::move(sha).value()});
  }
  return out;
}

// The regular files below `root` as "/"-joined relative paths with size and digest.
Result<nlohmann::ordered_json> list_files(const path& root, const std::string& prefix) {
  std::vector<std::pair<std::string, path>> files;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(root, ec);
  if (ec) return fail(root.string() + ": " + ec.message());
  for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(ec.message());
    const auto type = it->symlink_status(ec).type();
    if (ec) return fail(ec.message());
    if (type == std::filesystem::file_type::directory) continue;
    // Fails instead of skipping, since walk_tree would refuse the same link or special file when
    // the folder is checked.
    if (type != std::filesystem::file_type::regular) return fail(it->path().string() + ": not a regular file");
    // With the prefix "WebServer/" and the root "/r/WebServer", the file "/r/WebServer/lib/a" is
    // listed as "WebServer/lib/a".
    files.emplace_back(prefix + it->path().lexically_relative(root).generic_string(), it->path());
  }
  if (ec) return fail(ec.message());
  // Directory order is unspecified; sorting gives the same manifest for the same files on each
  // run.
  std::sort(files.begin(), files.end());
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& [relative, full] : files) {
    auto digest = file_digest(full);
    if (!digest) return fail(full.string() + ": " + digest.error());
    std::error_code size_ec;
    const auto size = std::filesystem::file_size(full, size_ec);
    if (size_ec) return fail(full.string() + ": " + size_ec.message());
    out.push_back({{"path", relative}, {"size", size}, {"sha256", digest.value()}});
  }
  return out;
}

}  // namespace

Result<std::string> render_packaged_resource_manifest(const path& resource_dir, std::string_view version) {
  // The prefix is needed because verify_plot_resource_tree joins the paths to the resource folder
  // and passes over entries that do not start with it.
  auto files = list_files(resource_dir / "WebServer", "WebServer/");
  if (!files) return fail(files.error());
  nlohmann::ordered_json out;
  out["schemaVersion"] = 1;
  out["version"] = std::string(version);
  out["platform"] = "darwin";
  out["resources"] = std::move(files).value();
  return out.dump(2) + "\n";
}

Result<std::string> render_cad_bundle_manifest(const path& bundle, std::string_view version) {
  // Paths are relative to the bundle itself, as verify_cad_bundle expects. The manifest has to be
  // stored outside the bundle, or the walk would find it as an unexpected file.
  auto files = list_files(bundle, "");
  if (!files) return fail(files.error());
  nlohmann::ordered_json out;
  out["schemaVersion"] = 1;
  out["version"] = std::string(version);
  out["resources"] = std::move(files).value();
  return out.dump(2) + "\n";
}

// Checks only the shape and the types. Whether the schema, version and platform are the right ones
// is decided in verify_packaged_plot_resources.
Result<PackagedResourceManifest> parse_packaged_resource_manifest(std::string_view text) {
  auto doc = record::parse(text);
  if (!doc) return fail(doc.error());
  auto f = record::fields(doc.value(), "struct PackagedResourceManifest",
                          {{"schemaVersion"}, {"version"}, {"platform"}, {"resources"}});
  if (!f) return fail(f.error());
  PackagedResourceManifest m;
  auto schema = record::as_u32(*f.value()[0]);
  if (!schema) return fail(schema.error());
  auto version = record::as_string(*f.value()[1]);
  if (!version) return fail(version.error());
  auto platform = record::as_string(*f.value()[2]);
  if (!platform) return fail(platform.error());
  auto entries = parse_entries<PackagedResourceEntry>(*f.value()[3], "struct PackagedResourceEntry");
  if (!entries) return fail(entries.error());
  m.schema_version = schema.value();
  m.version = std::move(version).value();
  m.platform = std::move(platform).value();
  m.resources = std::move(entries).value();
  return m;
}

Result<CadBundleManifest> parse_cad_bundle_manifest(std::string_view text) {
  auto doc = record::parse(text);
  if (!doc) return fail(doc.error());
  auto f = record::fields(doc.value(), "struct CadBundleManifest", {{"schemaVersion"}, {"version"}, {"resources"}});
  if (!f) return fail(f.error());
  CadBundleManifest m;
  auto schema = record::as_u32(*f.value()[0]);
  if (!schema) return fail(schema.error());
  auto version = record::as_string(*f.value()[1]);
  if (!version) return fail(version.error());
  auto entries = parse_entries<CadBundleManifestEntry>(*f.value()[2], "struct CadBundleManifestEntry");
  if (!entries) return fail(entries.error());
  m.schema_version = schema.value();
  m.version = std::move(version).value();
  m.resources = std::move(entries).value();
  return m;
}

bool is_safe_manifest_path(std::string_view p) {
  if (p.find('\\') != std::string_view::npos) return false;
  // Joining an absolute path to a folder drops the folder, so such a path would point outside it.
  if (!p.empty() && p.front() == '/') return false;
  bool first = true;
  std::size_t start = 0;
  // Goes through the parts between slashes. "a/./b" and "..a" pass; "./a" and "a/../b" do not. An
  // empty path passes too, but then names the base folder, which verify_entry refuses because it
  // is not a regular file.
  while (start <= p.size()) {
    std::size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view part = p.substr(start, end - start);
    if (part == "..") return false;
    if (part == "." && first) return false;
    if (!part.empty()) first = false;
    start = end + 1;
  }
  return true;
}

Result<std::string> file_digest(const path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return fail(mac_cad_install::system_text(errno));
  const Descriptor held{fd};
  return descriptor_digest(fd);
}

// Reads from the current position to the end, so the descriptor must not have been read before. It
// stays open and remains the caller's to close.
Result<std::string> descriptor_digest(int fd) {
  const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return fail("SHA-256 is unavailable");
  std::vector<unsigned char> buffer(65536);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // A read interrupted by a signal has taken no data and is simply repeated.
      if (errno == EINTR) continue;
      return fail(mac_cad_install::system_text(errno));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, then low half: the byte 0xAF becomes "af", and the 32 bytes of a SHA-256
    // become 64 characters.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

Status verify_plot_resource_tree(const path& resource_dir, const std::vector<PackagedResourceEntry>& resources) {
  std::set<PathKey> accepted;
  for (const PackagedResourceEntry& e : resources) {
    // The walk below covers only WebServer, so entries for other places are passed over.
    if (e.path.rfind("WebServer/", 0) != 0) continue;
    if (auto ok = verify_entry(resource_dir, {&e.path, e.size, &e.sha256}, kPlotTexts, accepted); !ok) return ok;
  }
  // Without this, an empty list and an empty folder would agree with each other and pass.
  if (!accepted.contains(key_of(resource_dir / "WebServer" / "Vaskor.Pelvar.Plot"))) {
    return fail("Plot executable is absent from the resource manifest");
  }
  return walk_tree(resource_dir / "WebServer", accepted, kPlotTexts);
}

Status verify_packaged_plot_resources(const PackagedApp& app) {
  auto resource_dir = app.resource_dir();
  if (!resource_dir) return fail(resource_dir.error());
  // The manifest lies beside WebServer and not in it, so the walk does not meet it.
  const path manifest_path = resource_dir.value() / "resources.sha256.json";
  auto text = mac_cad_install::read_whole_file(manifest_path);
  if (!text) {
    return fail("Bundled resource manifest is unavailable at " + manifest_path.string() + ": " + text.error());
  }
  auto manifest = parse_packaged_resource_manifest(text.value());
  if (!manifest) return fail("Invalid packaged resource manifest: " + manifest.error());
  // Settled before any resource is opened, so files from another version are reported as such and
  // not as a series of hash errors. The version must be equal as text.
  if (manifest.value().schema_version != 1 || manifest.value().version != app.shell_version ||
      manifest.value().platform != "darwin") {
    return fail("Packaged Plot resources do not match Shell version " + app.shell_version);
  }
  return verify_plot_resource_tree(resource_dir.value(), manifest.value().resources);
}

Status verify_cad_bundle(const path& bundle, std::string_view manifest_bytes, std::string_view expected_version) {
  auto manifest = parse_cad_bundle_manifest(manifest_bytes);
  if (!manifest) return fail("Invalid CAD bundle manifest: " + manifest.error());
  if (manifest.value().schema_version != 1) return fail("Unsupported CAD bundle manifest schema");
  // An empty list is refused here because an empty bundle would otherwise pass both halves of the
  // check.
  if (manifest.value().version != expected_version || manifest.value().resources.empty()) {
    return fail("CAD bundle manifest does not match product version " + std::string(expected_version));
  }
  std::set<PathKey> accepted;
  for (const CadBundleManifestEntry& e : manifest.value().resources) {
    if (auto ok = verify_entry(bundle, {&e.path, e.size, &e.sha256}, kBundleTexts, accepted); !ok) return ok;
  }
  return walk_tree(bundle, accepted, kBundleTexts);
}

}  // namespace plot_service
