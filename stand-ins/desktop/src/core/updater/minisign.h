// Key and signature files in minisign's layout, and the check that ties a package's bytes
// to the release that offers it.
#pragma once

#include <array>
#include <optional>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "desktop/result.h"

namespace desktop::detail {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct SignatureFile {
  bool prehashed = true;  // "ED": over the BLAKE2b-512 hash; "Ed": over the bytes themselves
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The setting is the Base64 text of the two-line public key file.
Result<PublicKey> parse_public_key(std::string_view setting);
// The manifest's signature: Base64 of the four-line signature file. Errors are the detail
// after "Invalid update signature: ".
Result<SignatureFile> parse_signature(std::string_view base64);

// Checks the key, both signatures, and that the trusted comment names `version` and
// `file_name`, so a validly signed package cannot be offered as another release.
Status verify_package(const PublicKey& key, const SignatureFile& signature, std::span<const std::uint8_t> bytes,
                      std::string_view version, std::string_view file_name);

// Standard Base64 with padding; none on any fault.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace desktop::detail
