// The per-destination proxy choice (the proxy environment variables) and the fingerprint
// over it that tells a client when its pool must be rebuilt.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform_http {

struct ProxyChoice {
  std::string uri;           // canonical, without credentials: "http://proxy:3128/"
  std::string basic_header;  // "Basic …" when the proxy URL carries credentials, else ""
  std::string user;
  std::string password;
};

// The proxy for this destination URL, or nullopt for a direct connection.
std::optional<ProxyChoice> proxy_for(std::string_view url);

using Fingerprint = std::array<unsigned char, 32>;

// Feeds one part: its length as 64-bit little-endian, then its bytes.
void hash_part(EVP_MD_CTX* digest, std::string_view bytes);
// SHA-256 over every origin and its proxy choice, in order.
Fingerprint proxy_fingerprint(const std::vector<std::string>& origins);

}  // namespace platform_http
