/*
 * Implements the socket-free half of a WebSocket client. Incoming bytes pass through ReadFrame
 * into a Frame, which can be checked with ViolatesServerFrameRules and then fed to
 * MessageAssembler; SplitRecords cuts the finished message. Outgoing payloads are wrapped by
 * BuildFrame, and AcceptKeyFor chains Sha1 and Base64Encode for the handshake. Only
 * MessageAssembler keeps state between calls.
 */
#include "ws_codec.h"

#include <cstring>

namespace vkplugin {

namespace vkws {

namespace {

// n must lie between 1 and 31, since a shift by 32 is undefined; the calls here use 1, 5 and 30.
std::uint32_t Rotl(std::uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// Repeats the read because a source may deliver less than asked. End of stream and error both give
// false, even when part of the buffer is already filled.
bool ReadFully(const ReadFn& read, void* buffer, std::size_t size) {
  auto* p = static_cast<char*>(buffer);
  while (size > 0) {
    const long n = read(p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::array<std::uint8_t, 20> Sha1(std::string_view data) {
  std::uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  std::string msg(data);
  const std::uint64_t bit_length = static_cast<std::uint64_t>(data.size()) * 8u;
  // Padding is one 0x80 byte, zeros up to 56 modulo 64, then the bit length in eight big-endian
  // bytes. Three bytes of input end up as one 64-byte block; 56 bytes leave no room for the length
  // and grow to 128.
  msg.push_back(static_cast<char>(0x80));
  while (msg.size() % 64 != 56) msg.push_back('\0');
  for (int i = 7; i >= 0; --i) msg.push_back(static_cast<char>((bit_length >> (i * 8)) & 0xFF));

  for (std::size_t chunk = 0; chunk < msg.size(); chunk += 64) {
    std::uint32_t w[80];
    for (int i = 0; i < 16; ++i) {
      const auto* b = reinterpret_cast<const unsigned char*>(msg.data() + chunk + i * 4);
      // Words are assembled from unsigned bytes, most significant first, so the result depends
      // neither on the host's byte order nor on the sign of char.
      w[i] = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
             std::uint32_t{b[3]};
    }
    for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      std::uint32_t f, k;
      if (i < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999u;
      } else if (i < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1u;
      } else if (i < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDCu;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6u;
      }
      const std::uint32_t t = Rotl(a, 5) + f + e + k + w[i];
      // The order matters: each variable takes its neighbour's old value, and t was computed
      // before any of them moved.
      e = d;
      d = c;
      c = Rotl(b, 30);
      b = a;
      a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  std::array<std::uint8_t, 20> out{};
  for (int i = 0; i < 5; ++i) {
    out[i * 4] = static_cast<std::uint8_t>(h[i] >> 24);
    out[i * 4 + 1] = static_cast<std::uint8_t>(h[i] >> 16);
    out[i * 4 + 2] = static_cast<std::uint8_t>(h[i] >> 8);
    out[i * 4 + 3] = static_cast<std::uint8_t>(h[i]);
  }
  return out;
}

std::string Base64Encode(std::string_view data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < data.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{static_cast<unsigned char>(data[i])} << 16) |
                            (std::uint32_t{static_cast<unsigned char>(data[i + 1])} << 8) |
                            std::uint32_t{static_cast<unsigned char>(data[i + 2])};
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const std::size_t rest = data.size() - i;
  // One or two bytes are left over. For "f" (0x66) v is 0x660000, whose top two groups are 25 and
  // 32, giving "Zg" and two padding signs.
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{static_cast<unsigned char>(data[i])} << 16;
    if (rest == 2) v |= std::uint32_t{static_cast<unsigned char>(data[i + 1])} << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string AcceptKeyFor(std::string_view key) {
  std::string text(key);
  // This is the fixed GUID of RFC 6455. The key is joined to it as the text it arrived as, without
  // decoding its Base64.
  text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  const auto digest = Sha1(text);
  // The 20 raw digest bytes are encoded, not their hex form, which gives 28 characters.
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string BuildFrame(std::string_view payload, std::uint8_t opcode,
                       const std::array<std::uint8_t, 4>& mask) {
  std::string frame;
  const std::uint64_t n = payload.size();
  // 14 is the largest header: two bytes, an eight-byte length and the four-byte mask.
  frame.reserve(payload.size() + 14);
  frame.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
  // The values 126 and 127 announce a longer length field, so a direct length stops at 125. A
  // payload of 300 bytes is written as 0xFE 0x01 0x2C.
  if (n < 126) {
    frame.push_back(static_cast<char>(0x80 | n));
  } else if (n < 65536) {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>((n >> 8) & 0xFF));
    frame.push_back(static_cast<char>(n & 0xFF));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int i = 7; i >= 0; --i) frame.push_back(static_cast<char>((n >> (i * 8)) & 0xFF));
  }
  for (const auto b : mask) frame.push_back(static_cast<char>(b));
  for (std::size_t i = 0; i < payload.size(); ++i) {
    // The mask repeats from the first payload byte. XOR undoes itself, so ReadFrame unmasks with
    // the same step.
    frame.push_back(static_cast<char>(static_cast<std::uint8_t>(payload[i]) ^ mask[i % 4]));
  }
  return frame;
}

ReadResult ReadFrame(const ReadFn& read, Frame& frame, std::uint64_t max_payload) {
  // Clears a reused frame so nothing of an earlier one remains. After kEnd or kTooLarge it may be
  // only partly filled.
  frame = Frame{};
  std::uint8_t header[2];
  if (!ReadFully(read, header, 2)) return ReadResult::kEnd;
  frame.fin = (header[0] & 0x80) != 0;
  frame.reserved = static_cast<std::uint8_t>((header[0] >> 4) & 0x07);
  frame.opcode = header[0] & 0x0F;
  const bool masked = (header[1] & 0x80) != 0;
  frame.masked = masked;
  std::uint64_t length = header[1] & 0x7F;
  if (length == 126) {
    std::uint8_t ext[2];
    if (!ReadFully(read, ext, 2)) return ReadResult::kEnd;
    length = (std::uint64_t{ext[0]} << 8) | ext[1];
  } else if (length == 127) {
    std::uint8_t ext[8];
    if (!ReadFully(read, ext, 8)) return ReadResult::kEnd;
    length = 0;
    for (const auto b : ext) length = (length << 8) | b;
  }
  // Tested before the resize, so an announced length alone cannot force a large allocation. The
  // key and payload stay unread, so the source is no longer at a frame boundary and cannot be read
  // on as frames.
  if (length > max_payload) return ReadResult::kTooLarge;
  std::uint8_t key[4] = {0, 0, 0, 0};
  if (masked && !ReadFully(read, key, 4)) return ReadResult::kEnd;
  frame.payload.resize(static_cast<std::size_t>(length));
  if (length > 0 && !ReadFully(read, frame.payload.data(), frame.payload.size())) {
    return ReadResult::kEnd;
  }
  if (masked) {
    for (std::size_t i = 0; i < frame.payload.size(); ++i) {
      frame.payload[i] = static_cast<char>(static_cast<std::uint8_t>(frame.payload[i]) ^ key[i % 4]);
    }
  }
  return frame.opcode == kClose ? ReadResult::kClose : ReadResult::kFrame;
}

bool ViolatesServerFrameRules(const Frame& frame) {
  if (frame.masked || frame.reserved != 0) return true;
  const std::uint8_t op = frame.opcode;
  const bool data = op == kContinuation || op == kText || op == kBinary;
  const bool control = op == kClose || op == kPing || op == kPong;
  if (!data && !control) return true;
  // The final-fragment and 125-byte conditions bind control frames only; data frames may be
  // fragmented, and their size is limited elsewhere.
  return control && (!frame.fin || frame.payload.size() > 125);
}

MessageAssembler::Event MessageAssembler::Feed(Frame& frame) {
  // Returns before touching the message state, so a ping between two fragments does not disturb
  // the join. Reserved opcodes 0xB to 0xF also leave here as kControl; ViolatesServerFrameRules is
  // what tells them apart.
  if (frame.opcode >= 0x8) return Event::kControl;
  if (frame.opcode == kContinuation) {
    if (!in_message_) return Event::kProtocolError;
  } else if (frame.opcode == kText || frame.opcode == kBinary) {
    if (in_message_) return Event::kProtocolError;
    in_message_ = true;
    opcode_ = frame.opcode;
    partial_.clear();
  } else {
    return Event::kProtocolError;  // reserved data opcodes
  }
  // The limit covers the joined size, not just one frame: with a limit of 8, fragments of 5 and 4
  // bytes fail at the second.
  if (partial_.size() + frame.payload.size() > max_) return Event::kProtocolError;
  partial_ += frame.payload;
  if (!frame.fin) return Event::kNone;
  in_message_ = false;
  // Replaces the previous message, so references and record views into message() hold only until
  // the next kMessage.
  message_.swap(partial_);
  partial_.clear();
  return Event::kMessage;
}

std::vector<std::string_view> SplitRecords(std::string_view message) {
  std::vector<std::string_view> records;
  std::size_t start = 0;
  // start may equal the size after a trailing separator; that turn adds nothing and ends the loop.
  // A last piece without a separator still counts as a record. The views point into the caller's
  // text, which must outlive them.
  while (start <= message.size()) {
    const std::size_t end = message.find('\x1e', start);
    const std::size_t stop = end == std::string_view::npos ? message.size() : end;
    if (stop > start) records.push_back(message.substr(start, stop - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return records;
}

// The outputs may already be changed when this returns false, so they count only on success.
bool ParseUrl(std::string_view url, std::string& host, int& port, std::string& path) {
  const std::size_t scheme = url.find("://");
  std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  const std::size_t slash = rest.find('/');
  path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // Without a slash the count is npos, and substr takes the whole rest.
  const std::string_view authority = rest.substr(0, slash);
  const std::size_t colon = authority.find(':');
  if (colon == std::string_view::npos) {
    host = std::string(authority);
    port = 80;
  } else {
    host = std::string(authority.substr(0, colon));
    port = 0;
    const std::string_view digits = authority.substr(colon + 1);
    if (digits.empty()) return false;
    for (const char c : digits) {
      // Checking port before it is multiplied keeps it at 655359 or less, so a long run of digits
      // cannot overflow int. A value such as 99999 gets through the loop and is refused by the
      // range check after it.
      if (c < '0' || c > '9' || port > 65535) return false;
      port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return false;
  }
  return !host.empty();
}

std::string UrlEncode(std::string_view text) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char ch : text) {
    // Bytes from 0x80 up may be negative as char, and the shift below would then give an index
    // outside the table.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[c >> 4]);
      out.push_back(kUpperHex[c & 0xF]);
    }
  }
  return out;
}

}  // namespace vkws

}  // namespace vkplugin
