// Update signatures in the layout of minisign keys and signatures (Ed25519 over the
// BLAKE2b-512 hash of the file, plus a global signature over the trusted comment), so the
// standard tool can cross-check what the updater verifies.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace webplatform::crypto {

class SigningKey {
 public:
  // A fresh pair with a random key id.
  static SigningKey generate();
  // A fixed pair from 64 hexadecimal digits (32-byte seed); nullopt for a bad text.
  static std::optional<SigningKey> from_seed_hex(std::string_view hex);

  // The two-line public key file (113 bytes).
  std::string public_key_file() const;
  // Its base64 form (152 characters), the configured updater key.
  std::string public_key_base64() const;
  // The four-line signature file of `data` with this trusted comment.
  std::string sign_file(std::string_view data, std::string_view trusted_comment) const;

  const std::array<unsigned char, 8>& key_id() const { return key_id_; }

 private:
  std::array<unsigned char, 8> key_id_{};
  std::array<unsigned char, 32> public_key_{};
  std::array<unsigned char, 64> secret_key_{};
};

// The upper-case 16-digit form of a key id (its bytes read as a little-endian integer).
std::string key_id_text(const std::array<unsigned char, 8>& key_id);

}  // namespace webplatform::crypto
