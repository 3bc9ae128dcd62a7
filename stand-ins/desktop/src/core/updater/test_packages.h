// Test support: a signing key made at run time, minisign-form keys and signatures, and
// gzip tar packages written with libarchive.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace desktop::test {

inline std::string base64(const void* data, std::size_t size) {
  // The length libsodium reports includes a terminating zero: 42 bytes need 57, of which 56 are
  // text.
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), size,
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}
inline std::string base64(const std::string& s) { return base64(s.data(), s.size()); }

// Holds both halves of an Ed25519 key pair and the id that setting() and sign() both write out, so
// their results belong together. Tests may overwrite id to imitate another key.
struct SigningKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};

  static SigningKey generate() {
    // libsodium has to be started before it makes keys or random bytes.
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
    SigningKey k;
    crypto_sign_keypair(k.pk.data(), k.sk.data());
    // The id is random and not derived from the key, so equal ids say nothing about equal keys.
    randombytes_buf(k.id.data(), k.id.size());
    return k;
  }

  // The 152-character setting: Base64 of the two-line key file.
  std::string setting() const {
    // Two letters, 8 id bytes and 32 key bytes make the 42 that parse_public_key demands.
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(id.data()), id.size());
    raw.append(reinterpret_cast<const char*>(pk.data()), pk.size());
    return base64("untrusted comment: minisign public key 0000000000000000\n" + base64(raw) + "\n");
  }

  // The manifest's signature text over `bytes` with this trusted comment.
  std::string sign(const std::vector<std::uint8_t>& bytes, const std::string& trusted_comment,
                   bool prehashed = true) const {
    std::array<unsigned char, 64> sig{};
    // The two modes differ in what is signed and in the letters of line2; both must agree, because
    // the reader picks its check from the letters.
    if (prehashed) {
      std::array<unsigned char, 64> hash{};
      crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0);
      crypto_sign_detached(sig.data(), nullptr, hash.data(), hash.size(), sk.data());
    } else {
      crypto_sign_detached(sig.data(), nullptr, bytes.data(), bytes.size(), sk.data());
    }
    std::string line2 = prehashed ? "ED" : "Ed";
    line2.append(reinterpret_cast<const char*>(id.data()), id.size());
    line2.append(reinterpret_cast<const char*>(sig.data()), sig.size());
    // Same order as in verify_package: the raw signature first, then the comment without its
    // "trusted comment: " prefix.
    std::vector<unsigned char> global_input(sig.begin(), sig.end());
    global_input.insert(global_input.end(), trusted_comment.begin(), trusted_comment.end());
    std::array<unsigned char, 64> global{};
    crypto_sign_detached(global.data(), nullptr, global_input.data(), global_input.size(), sk.data());
    // The trusted comment must not contain a line break, or the file would no longer have four
    // lines.
    return base64("untrusted comment: signature from tests\n" + base64(line2) + "\ntrusted comment: " +
                  trusted_comment + "\n" + base64(global.data(), global.size()) + "\n");
  }
};

struct PackageEntry {
  enum Kind { File, Dir, Link };
  // The defaults describe an ordinary file, so just a path and contents are enough. Dir and Link
  // entries have to name their kind, and only Link uses the target.
  PackageEntry(std::string p, std::string c = "", unsigned m = 0644, Kind k = File, std::string target = "")
      : path(std::move(p)), contents(std::move(c)), mode(m), kind(k), link_target(std::move(target)) {}
  std::string path;  // as stored in the archive
  std::string contents;
  unsigned mode;
  Kind kind;
  std::string link_target;
};

inline std::vector<std::uint8_t> make_package(const std::vector<PackageEntry>& entries) {
  // libarchive writes into this fixed 1 MiB buffer and cannot grow it, so the compressed package
  // must fit.
  std::vector<std::uint8_t> out(1 << 20);
  // libarchive updates this count through the pointer it is given, so it has to live until the
  // archive is closed.
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    if (e.kind == PackageEntry::Dir) {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_entry_set_perm(entry, 0755);
    } else if (e.kind == PackageEntry::Link) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, e.link_target.c_str());
      archive_entry_set_perm(entry, 0777);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_perm(entry, e.mode);
      // A tar header comes before the data and states its length, so the size must be set before
      // the header is written.
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.contents.size()));
    }
    archive_write_header(a, entry);
    if (e.kind == PackageEntry::File) archive_write_data(a, e.contents.data(), e.contents.size());
    archive_entry_free(entry);
  }
  // Closing flushes the remaining gzip data and the end of the archive; used is final only after
  // this.
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

// A small complete bundle whose files all carry `marker`.
inline std::vector<PackageEntry> bundle_entries(const std::string& marker) {
  // Directories come before their contents, and the script carries mode 0755 so that it is
  // executable once unpacked.
  return {{"Draftory Pelvar.app/", "", 0755, PackageEntry::Dir},
          {"Draftory Pelvar.app/Contents/", "", 0755, PackageEntry::Dir},
          {"Draftory Pelvar.app/Contents/MacOS/", "", 0755, PackageEntry::Dir},
          {"Draftory Pelvar.app/Contents/MacOS/vaskor-pelvar-shell", "#!/bin/sh\necho " + marker + "\n", 0755},
          {"Draftory Pelvar.app/Contents/Info.plist", "<plist>" + marker + "</plist>", 0644},
          {"Draftory Pelvar.app/Contents/Resources/", "", 0755, PackageEntry::Dir},
          {"Draftory Pelvar.app/Contents/Resources/marker.txt", marker, 0644}};
}

}  // namespace desktop::test
