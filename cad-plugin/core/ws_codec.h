// The pieces of the hub link that need no socket: SHA-1 and Base64 for the upgrade key,
// the client frame writer, the frame reader over any byte source, the joining of fragmented
// messages, the hub URL parser and the percent-encoder. Pure standard C++.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vkplugin {

namespace vkws {

std::array<std::uint8_t, 20> Sha1(std::string_view data);
std::string Base64Encode(std::string_view data);
// The Sec-WebSocket-Accept value RFC 6455 derives from a Sec-WebSocket-Key.
std::string AcceptKeyFor(std::string_view key);

enum Opcode : std::uint8_t {
  kContinuation = 0x0,
  kText = 0x1,
  kBinary = 0x2,
  kClose = 0x8,
  kPing = 0x9,
  kPong = 0xA,
};

// One masked client frame with FIN set: 7-bit, 16-bit or 64-bit length as the payload needs.
std::string BuildFrame(std::string_view payload, std::uint8_t opcode,
                       const std::array<std::uint8_t, 4>& mask);

// Largest payload the reader accepts; a longer length from the peer fails the read before
// anything is allocated.
inline constexpr std::uint64_t kMaxFramePayload = 16u * 1024u * 1024u;

struct Frame {
  bool fin = false;
  bool masked = false;
  std::uint8_t reserved = 0;  // the three reserved bits, as they came
  std::uint8_t opcode = 0;
  std::string payload;
};

// True for a frame from the server that RFC 6455 says ends the link: a masked frame, reserved
// bits set without an extension, a reserved opcode, or a control frame that is fragmented or
// carries more than 125 bytes.
bool ViolatesServerFrameRules(const Frame& frame);

enum class ReadResult {
  kFrame,     // a frame other than close
  kClose,     // a close frame (its payload has been read)
  kEnd,       // end of stream or read error
  kTooLarge,  // the announced length exceeds the limit
};

// Reads up to `size` bytes into `buffer`; returns the count, 0 at end of stream, or a
// negative value on error. Short reads are continued by the frame reader.
using ReadFn = std::function<long(void* buffer, std::size_t size)>;

ReadResult ReadFrame(const ReadFn& read, Frame& frame,
                     std::uint64_t max_payload = kMaxFramePayload);

// Joins fragmented data messages. Control frames pass through between fragments.
class MessageAssembler {
 public:
  enum class Event { kNone, kMessage, kControl, kProtocolError };
  explicit MessageAssembler(std::size_t max_message = kMaxFramePayload) : max_(max_message) {}
  // Feeds one frame. kMessage: `message()` holds a complete data message with its opcode;
  // kControl: the frame is a ping, pong or close to handle now.
  Event Feed(Frame& frame);
  const std::string& message() const { return message_; }
  std::uint8_t message_opcode() const { return opcode_; }

 private:
  std::size_t max_;
  bool in_message_ = false;
  std::uint8_t opcode_ = 0;
  std::string partial_;
  std::string message_;
};

// Splits a hub message into its records at the record separator 0x1E, dropping empty ones.
std::vector<std::string_view> SplitRecords(std::string_view message);

// ws://host:port/path?query — the scheme is ignored, the port defaults to 80.
bool ParseUrl(std::string_view url, std::string& host, int& port, std::string& path);

// Percent-encodes every byte but A-Z a-z 0-9 - _ . ~ with two upper-case hex digits.
std::string UrlEncode(std::string_view text);

}  // namespace vkws

}  // namespace vkplugin
