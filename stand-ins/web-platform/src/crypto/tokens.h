// Random secrets, digests and their encodings: everything the stand-in issues or checks
// byte for byte goes through these few functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace webplatform::crypto {

// `count` random bytes from OpenSSL's generator, written base64url without padding.
std::string random_base64url(std::size_t count);
// Lower-case hexadecimal of `count` random bytes.
std::string random_hex(std::size_t count);

std::string sha256_raw(std::string_view data);
std::string sha256_hex(std::string_view data);

std::string base64url(std::string_view bytes);
std::string base64(std::string_view bytes);
// Standard base64 with padding; false for any character outside the alphabet.
bool base64_decode(std::string_view text, std::string& out);

// base64url(SHA-256(verifier)), the S256 code challenge.
std::string s256_challenge(std::string_view verifier);
// 43 to 128 of [A-Za-z0-9._~-].
bool is_code_verifier(std::string_view verifier);
// Exactly 43 base64url characters.
bool is_s256_challenge(std::string_view challenge);

// Constant-time comparison of two texts (the length is not secret).
bool equal_secret(std::string_view a, std::string_view b);

}  // namespace webplatform::crypto
