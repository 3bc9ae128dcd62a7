/*
 * Turns a client's handshake key into the accept value and wraps such a value in the 101 reply.
 * websocket_accept checks the key's shape, hashes its text with a fixed GUID and encodes the
 * digest; switching_protocols_reply copies its argument in as it is.
 */
#include "hub/upgrade.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>

namespace plot::hub {

namespace {
constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string base64(const unsigned char* data, std::size_t n) {
  // Four characters per started group of three bytes, so the 20-byte digest gives 4 * 7 = 28.
  std::string out(4 * ((n + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(written));
  return out;
}
}  // namespace

std::optional<std::string> websocket_accept(std::string_view key) {
  // 16 bytes encode to 22 characters and two "=".
  if (key.size() != 24 || key.substr(22) != "==") return std::nullopt;
  for (char c : key.substr(0, 22)) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!ok) return std::nullopt;
  }
  // The key is hashed as the text the client sent, not as the 16 bytes it encodes.
  std::string text(key);
  text.append(kGuid);
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), digest.data(), &len, EVP_sha1(), nullptr) != 1) return std::nullopt;
  return base64(digest.data(), len);
}

std::string switching_protocols_reply(std::string_view accept) {
  std::string r = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ";
  r.append(accept);
  r.append("\r\n\r\n");
  return r;
}

}  // namespace plot::hub
