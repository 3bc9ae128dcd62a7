/*
 * Decodes keys and signatures in minisign's form and decides whether a package may be used. Both
 * parsers take Base64 text of a whole file, split it with lines_of, then decode the inner Base64
 * line into raw bytes whose layout they check before copying fields out. verify_package takes the
 * two parsed structures and runs its checks in a fixed order: key id, package signature, signature
 * over the trusted comment, then the comment's tokens. The tokens are read only once the comment
 * has proved authentic.
 */
#include "core/updater/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace desktop::detail {
namespace {

bool sodium_ready() {
  // sodium_init returns 1 when the library is already running, so only a negative result counts as
  // failure. The static keeps the first outcome for later calls.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Lines of a small text file: CRLF or LF ends, the last end optional.
std::vector<std::string> lines_of(std::string_view text) {
  // "a\nb\n" gives two lines, because nothing is left after the last line feed; "a\n\n" gives "a"
  // and an empty line. Empty text gives no lines.
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::string& bytes, std::size_t from) {
  // No bounds check here: the caller must already know that bytes holds at least from + N bytes.
  std::memcpy(out.data(), bytes.data() + from, N);
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  // Every four characters give at most three bytes, and the extra three cover a length that is not
  // a multiple of four. 152 characters get a 117-byte buffer.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium can stop at a foreign character without reporting an error, so
  // the end must also match the end of the text. No characters are ignored, not even line breaks.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

Result<PublicKey> parse_public_key(std::string_view setting) {
  if (setting.empty()) return fail("Invalid updater public key: none is configured");
  const auto file = decode_base64(setting);
  if (!file) return fail("Invalid updater public key: not Base64");
  const auto lines = lines_of(*file);
  if (lines.size() != 2) return fail("Invalid updater public key: expected two lines");
  if (!lines[0].starts_with("untrusted comment:")) {
    return fail("Invalid updater public key: the first line is not an untrusted comment");
  }
  const auto bytes = decode_base64(lines[1]);
  // 42 bytes are the two letters, 8 of key id and 32 of key, hence the offsets 2 and 10 below.
  if (!bytes || bytes->size() != 42 || bytes->compare(0, 2, "Ed") != 0) {
    return fail("Invalid updater public key: the key line is not an Ed25519 key");
  }
  PublicKey key;
  copy_into(key.key_id, *bytes, 2);
  copy_into(key.key, *bytes, 10);
  return key;
}

Result<SignatureFile> parse_signature(std::string_view base64) {
  const auto file = decode_base64(base64);
  if (!file) return fail("not Base64");
  const auto lines = lines_of(*file);
  if (lines.size() != 4) return fail("expected four lines");
  if (!lines[0].starts_with("untrusted comment:")) return fail("the first line is not an untrusted comment");
  const auto sig = decode_base64(lines[1]);
  // 74 bytes are the two letters, 8 of key id and 64 of signature.
  if (!sig || sig->size() != 74 || (sig->compare(0, 2, "ED") != 0 && sig->compare(0, 2, "Ed") != 0)) {
    return fail("the signature line is not an Ed25519 signature");
  }
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!lines[2].starts_with(kTrusted)) return fail("the third line is not a trusted comment");
  const auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return fail("the global signature is not 64 bytes");
  SignatureFile out;
  // The check above admits only "ED" and "Ed", so the second letter settles the mode.
  out.prehashed = (*sig)[1] == 'D';
  copy_into(out.key_id, *sig, 2);
  copy_into(out.signature, *sig, 10);
  // The prefix goes with its trailing space, since the global signature covers only the text after
  // it.
  out.trusted_comment = lines[2].substr(kTrusted.size());
  copy_into(out.global_signature, *global, 0);
  return out;
}

Status verify_package(const PublicKey& key, const SignatureFile& signature, std::span<const std::uint8_t> bytes,
                      std::string_view version, std::string_view file_name) {
  if (!sodium_ready()) return fail("Update signature cannot be checked: libsodium did not start");
  // A matching id proves nothing by itself; it gives a mismatched key its own message before the
  // costlier checks.
  if (signature.key_id != key.key_id) return fail("Update signature was made with another key");

  int checked = -1;
  if (signature.prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), bytes.data(), bytes.size(), nullptr, 0);
    checked = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(), key.key.data());
  } else {
    checked = crypto_sign_verify_detached(signature.signature.data(), bytes.data(), bytes.size(), key.key.data());
  }
  if (checked != 0) return fail("Update signature does not match the package");

  // The global signature covers the 64 signature bytes followed by the comment, so a comment taken
  // from another signature file fails here.
  std::vector<unsigned char> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return fail("Update signature's trusted comment is not authentic");
  }

  // The manifest is not signed; the trusted comment is. Its tokens must name this release.
  bool version_named = false, file_named = false;
  std::string_view rest = signature.trusted_comment;
  while (!rest.empty()) {
    const auto start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const auto end = rest.find_first_of(" \t");
    const std::string_view token = rest.substr(0, end);
    // The whole rest of the token must match: "version:1.0.35" does not satisfy version "1.0.3".
    if (token.starts_with("version:") && token.substr(8) == version) version_named = true;
    if (token.starts_with("file:") && token.substr(5) == file_name) file_named = true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  if (!version_named) return fail("Update signature is for another version");
  if (!file_named) return fail("Update signature is for another file");
  return {};
}

}  // namespace desktop::detail
