/*
 * Makes random tokens, digests and their text encodings, and checks the form of code verifiers and
 * challenges. The public functions are layered: base64url rewrites the output of base64, and
 * random_base64url and s256_challenge feed it raw bytes. Those raw bytes travel in std::string and
 * may contain zeros, so they must be handled by length and not as C strings.
 */
#include "crypto/tokens.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace webplatform::crypto {
namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  // RAND_bytes returns 1 only on success; after any other result the buffer must not be used as a
  // secret.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("random generator failed");
  }
  return bytes;
}

bool is_base64url_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::string base64(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups of four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Without the casts to unsigned char, a byte above 127 could sign-extend and overwrite its
    // neighbours' bits.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // One byte left: "M" is 0x4D, which gives the indexes 19 and 16 and so "TQ==".
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    // Two bytes left: "Ma" becomes "TWE=".
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string base64url(std::string_view bytes) {
  std::string out = base64(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

// Clears out first, and on false may leave the bytes decoded so far in it. Empty text is valid and
// decodes to nothing.
bool base64_decode(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  unsigned buffer = 0;
  int bits = 0;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      // Padding may stand only in the last two places; the check after this block rejects a letter
      // that follows it.
      if (i + 2 < text.size()) return false;
      ++padding;
      continue;
    }
    if (padding) return false;
    const auto pos = kBase64Alphabet.find(c);
    if (pos == std::string_view::npos) return false;
    // Old bits fall off the top of the unsigned buffer, which is harmless: at most the lowest 12
    // are still needed.
    buffer = (buffer << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return padding <= 2;
}

std::string random_base64url(std::size_t count) { return base64url(random_bytes(count)); }

std::string random_hex(std::size_t count) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : random_bytes(count)) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string sha256_raw(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

std::string sha256_hex(std::string_view data) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : sha256_raw(data)) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string s256_challenge(std::string_view verifier) { return base64url(sha256_raw(verifier)); }

bool is_code_verifier(std::string_view verifier) {
  if (verifier.size() < 43 || verifier.size() > 128) return false;
  for (char c : verifier) {
    if (!(is_base64url_char(c) || c == '.' || c == '~')) return false;
  }
  return true;
}

// A 32-byte SHA-256 digest takes 44 base64 characters, one of them padding, which leaves 43.
bool is_s256_challenge(std::string_view challenge) {
  if (challenge.size() != 43) return false;
  for (char c : challenge) {
    if (!is_base64url_char(c)) return false;
  }
  return true;
}

bool equal_secret(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads the same number of bytes from both sides, so unequal lengths must be
  // turned away first.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace webplatform::crypto
