/*
 * Creates Ed25519 key pairs with libsodium and writes public keys and signatures as minisign text.
 * Both factories start libsodium before they touch it and fill the key pair and an eight-byte key
 * id. That id follows a two-letter tag in the public key blob and in the signature blob, which is
 * how a verifier matches one to the other.
 */
#include "crypto/update_signing.h"

#include <sodium.h>

#include <cstdio>
#include <stdexcept>

#include "crypto/tokens.h"

namespace webplatform::crypto {
namespace {

void init_sodium() {
  // sodium_init returns 1 when the library is already running, so calling this for each new key is
  // fine.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
}

std::string as_text(const unsigned char* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace

std::string key_id_text(const std::array<unsigned char, 8>& key_id) {
  std::string out;
  char digits[3];
  // Walks from the last byte to the first: the bytes 01 02 03 04 05 06 07 08 print as
  // 0807060504030201.
  for (int i = 7; i >= 0; --i) {
    std::snprintf(digits, sizeof digits, "%02X", key_id[static_cast<std::size_t>(i)]);
    out += digits;
  }
  return out;
}

SigningKey SigningKey::generate() {
  init_sodium();
  SigningKey key;
  crypto_sign_keypair(key.public_key_.data(), key.secret_key_.data());
  randombytes_buf(key.key_id_.data(), key.key_id_.size());
  return key;
}

std::optional<SigningKey> SigningKey::from_seed_hex(std::string_view hex) {
  init_sodium();
  if (hex.size() != 64) return std::nullopt;
  unsigned char seed[32];
  std::size_t bin_len = 0;
  // With no ignore list, separators such as spaces or colons are refused, and the length test
  // makes sure that all 32 bytes were filled.
  if (sodium_hex2bin(seed, sizeof seed, hex.data(), hex.size(), nullptr, &bin_len, nullptr) != 0 || bin_len != 32) {
    return std::nullopt;
  }
  SigningKey key;
  crypto_sign_seed_keypair(key.public_key_.data(), key.secret_key_.data(), seed);
  // An ordinary memset before the end of a buffer's life may be optimised away; sodium_memzero is
  // not.
  sodium_memzero(seed, sizeof seed);
  // A fixed seed gives a fixed key id too, so the demo's key file stays the same.
  unsigned char id_hash[8];
  crypto_generichash(id_hash, sizeof id_hash, key.public_key_.data(), key.public_key_.size(), nullptr, 0);
  std::copy(std::begin(id_hash), std::end(id_hash), key.key_id_.begin());
  return key;
}

std::string SigningKey::public_key_file() const {
  // The blob is 2 + 8 + 32 = 42 bytes, which base64 turns into 56 characters without padding.
  const std::string blob = "Ed" + as_text(key_id_.data(), key_id_.size()) + as_text(public_key_.data(), public_key_.size());
  return "untrusted comment: minisign public key " + key_id_text(key_id_) + "\n" + base64(blob) + "\n";
}

std::string SigningKey::public_key_base64() const { return base64(public_key_file()); }

// Signs the file's 64-byte hash, then signs that signature joined with the trusted comment, so
// neither can be swapped alone. The comment must not contain a line break, since the format is
// read line by line.
std::string SigningKey::sign_file(std::string_view data, std::string_view trusted_comment) const {
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, hash, sizeof hash, secret_key_.data());

  std::string global_input = as_text(signature, sizeof signature);
  global_input.append(trusted_comment);
  unsigned char global[crypto_sign_BYTES];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                       global_input.size(), secret_key_.data());

  // "ED" marks a signature over a hash of the file, while the public key blob carries "Ed".
  const std::string blob = "ED" + as_text(key_id_.data(), key_id_.size()) + as_text(signature, sizeof signature);
  return "untrusted comment: signature from vaskor-web-platform\n" + base64(blob) + "\n" + "trusted comment: " +
         std::string(trusted_comment) + "\n" + base64(as_text(global, sizeof global)) + "\n";
}

}  // namespace webplatform::crypto
