/*
 * Tests the codec without a network: digests and encodings against known results, frames written
 * by BuildFrame and read back, hand-made byte strings for the reader, and the joining, splitting,
 * URL and escaping helpers. Source stands in for the connection and returns short reads, so the
 * reader has to resume in the middle of a field. Tables drive the frame length, reader and URL
 * cases, and the assembler tests build Frame values directly.
 */
#include "ws_codec.h"

#include "scripted_hub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace vkplugin;

namespace {

using vkws::Frame;
using vkws::MessageAssembler;
using vkws::ReadResult;

// Lower-case digits, to match the expected strings below.
std::string Hex(const std::array<std::uint8_t, 20>& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const auto b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

TEST(Sha1AndBase64, MatchPublishedVectors) {
  EXPECT_EQ(Hex(vkws::Sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Hex(vkws::Sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // These 56 bytes fill the first block up to the length field, so the padding has to spill into a
  // second one. The million-byte input after it checks chaining over many blocks.
  EXPECT_EQ(Hex(vkws::Sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(Hex(vkws::Sha1(std::string(1000000, 'a'))), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  EXPECT_EQ(vkws::Base64Encode(""), "");
  EXPECT_EQ(vkws::Base64Encode("f"), "Zg==");
  EXPECT_EQ(vkws::Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(vkws::Base64Encode("foo"), "Zm9v");
  EXPECT_EQ(vkws::Base64Encode("foobar"), "Zm9vYmFy");
  // The explicit length keeps the zero byte, which a plain literal would treat as its end. The two
  // high bytes would spoil the result if they were sign-extended.
  EXPECT_EQ(vkws::Base64Encode(std::string("\xff\xfe\x00", 3)), "//4A");
  // RFC 6455, section 1.3.
  EXPECT_EQ(vkws::AcceptKeyFor("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// A byte source over a string that hands out at most `chunk` bytes per read.
vkws::ReadFn Source(const std::string& bytes, std::size_t& offset, std::size_t chunk = 3) {
  // Captures bytes and offset by reference, so both must outlive the returned function. Once
  // offset reaches the end n is 0, which the reader takes as end of stream.
  return [&bytes, &offset, chunk](void* buffer, std::size_t size) -> long {
    const std::size_t n = std::min({size, chunk, bytes.size() - offset});
    std::memcpy(buffer, bytes.data() + offset, n);
    offset += n;
    return static_cast<long>(n);
  };
}

// second_byte includes the mask bit, so 125 appears as 0xFD. header_size leaves out the four mask
// bytes.
struct LengthCase {
  std::size_t length;
  std::uint8_t second_byte;
  std::size_t header_size;
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.length; }

class FrameLengths : public testing::TestWithParam<LengthCase> {};

TEST_P(FrameLengths, UseTheShortestFormAndRoundTrip) {
  const auto& c = GetParam();
  std::string payload(c.length, '\0');
  // The pattern varies from byte to byte, so a shifted or misordered payload would not compare
  // equal.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  const std::array<std::uint8_t, 4> mask{0x12, 0x34, 0x56, 0x78};
  const std::string frame = vkws::BuildFrame(payload, vkws::kText, mask);
  EXPECT_EQ(static_cast<std::uint8_t>(frame[0]), 0x81);
  EXPECT_EQ(static_cast<std::uint8_t>(frame[1]), c.second_byte);
  ASSERT_EQ(frame.size(), c.header_size + 4 + c.length);
  EXPECT_EQ(0, std::memcmp(frame.data() + c.header_size, mask.data(), 4));
  if (c.length > 0) {
    // The first payload byte is 0, so its masked form is the first mask byte itself, 0x12.
    EXPECT_EQ(static_cast<std::uint8_t>(frame[c.header_size + 4]), static_cast<std::uint8_t>(payload[0] ^ 0x12));
  }
  std::size_t offset = 0;
  Frame read;
  // At 1000 bytes per read, the 65536-byte payload takes 66 reads.
  ASSERT_EQ(vkws::ReadFrame(Source(frame, offset, 1000), read), ReadResult::kFrame);
  EXPECT_TRUE(read.fin);
  EXPECT_EQ(read.opcode, vkws::kText);
  EXPECT_EQ(read.payload, payload);
  // The reader must consume the frame to its last byte, or the next frame would start in the wrong
  // place.
  EXPECT_EQ(offset, frame.size());
}

// The lengths sit on both sides of each change of form: 125 and 126, then 65535 and 65536.
INSTANTIATE_TEST_SUITE_P(Table, FrameLengths,
                         testing::Values(LengthCase{0, 0x80, 2}, LengthCase{125, 0xFD, 2},
                                         LengthCase{126, 0xFE, 4}, LengthCase{65535, 0xFE, 4},
                                         LengthCase{65536, 0xFF, 10}));


// opcode and payload are compared only when the result is kFrame or kClose; the other rows carry
// fillers.
struct ReadCase {
  const char* name;
  std::string bytes;
  ReadResult result;
  std::uint8_t opcode;
  std::string payload;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class FrameReader : public testing::TestWithParam<ReadCase> {};

TEST_P(FrameReader, ReadsOrRefuses) {
  const auto& c = GetParam();
  std::size_t offset = 0;
  Frame frame;
  // The limit is lowered to 1024 so that a 1025-byte frame can test it, and the source hands out
  // at most three bytes at a time.
  EXPECT_EQ(vkws::ReadFrame(Source(c.bytes, offset), frame, 1024), c.result);
  if (c.result == ReadResult::kFrame || c.result == ReadResult::kClose) {
    EXPECT_EQ(frame.opcode, c.opcode);
    EXPECT_EQ(frame.payload, c.payload);
  }
}

// Builds a final, unmasked text header with the eight-byte length form and no payload behind it. A
// reader that tried to fetch the payload first would report kEnd instead of kTooLarge.
std::string Header64(std::uint64_t length) {
  std::string f("\x81\x7f", 2);
  for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((length >> (i * 8)) & 0xFF));
  return f;
}

// In masked_from_peer each 0x60 is XORed with 1, 2 and 3, giving 0x61 to 0x63, "abc". The reader
// accepts such a frame and only records the mask; refusing it is left to ViolatesServerFrameRules.
// The truncated rows stop inside the header, the payload and the mask key in turn, and each must
// end in kEnd.
INSTANTIATE_TEST_SUITE_P(
    Table, FrameReader,
    testing::Values(
        ReadCase{"unmasked_text", ServerFrame(0x81, "hello"), ReadResult::kFrame, 1, "hello"},
        ReadCase{"masked_from_peer", std::string("\x81\x83\x01\x02\x03\x04", 6) + "\x60\x60\x60",
                 ReadResult::kFrame, 1, "abc"},
        ReadCase{"sixteen_bit_length", ServerFrame(0x81, std::string(300, 'x')), ReadResult::kFrame, 1,
                 std::string(300, 'x')},
        ReadCase{"sixty_four_bit_length", ServerFrame(0x81, "small", true), ReadResult::kFrame, 1, "small"},
        ReadCase{"ping", ServerFrame(0x89, "p"), ReadResult::kFrame, 9, "p"},
        ReadCase{"close_after_payload", ServerFrame(0x88, "\x03\xe8"), ReadResult::kClose, 8, "\x03\xe8"},
        ReadCase{"oversize_refused_before_reading", Header64(1ull << 40), ReadResult::kTooLarge, 0, ""},
        ReadCase{"just_above_limit", ServerFrame(0x81, std::string(1025, 'y')), ReadResult::kTooLarge, 0, ""},
        ReadCase{"truncated_header", std::string("\x81", 1), ReadResult::kEnd, 0, ""},
        ReadCase{"truncated_payload", std::string("\x81\x05hel", 5), ReadResult::kEnd, 0, ""},
        ReadCase{"truncated_mask", std::string("\x81\x81\x01", 3), ReadResult::kEnd, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// masked and reserved keep their defaults, which Feed does not look at.
Frame MakeFrame(bool fin, std::uint8_t opcode, std::string payload) {
  Frame f;
  f.fin = fin;
  f.opcode = opcode;
  f.payload = std::move(payload);
  return f;
}

TEST(MessageAssembler, JoinsFragmentsAcrossControlFrames) {
  MessageAssembler assembler;
  Frame first = MakeFrame(false, vkws::kText, "{\"type\":1,");
  Frame ping = MakeFrame(true, vkws::kPing, "x");
  Frame last = MakeFrame(true, vkws::kContinuation, "\"target\":\"T\"}\x1e");
  EXPECT_EQ(assembler.Feed(first), MessageAssembler::Event::kNone);
  EXPECT_EQ(assembler.Feed(ping), MessageAssembler::Event::kControl);
  ASSERT_EQ(assembler.Feed(last), MessageAssembler::Event::kMessage);
  EXPECT_EQ(assembler.message(), "{\"type\":1,\"target\":\"T\"}\x1e");
  EXPECT_EQ(assembler.message_opcode(), vkws::kText);
  // A second message on the same assembler shows that the first one's text is not carried into it.
  Frame single = MakeFrame(true, vkws::kText, "{}");
  ASSERT_EQ(assembler.Feed(single), MessageAssembler::Event::kMessage);
  EXPECT_EQ(assembler.message(), "{}");
}

// Each block has its own assembler, so a message left open in one cannot affect the next. They
// cover a continuation with nothing to continue, a new text frame inside an open message, and a
// joined size over the limit.
TEST(MessageAssembler, RefusesBrokenSequencesAndOversizeMessages) {
  {
    MessageAssembler assembler;
    Frame stray = MakeFrame(true, vkws::kContinuation, "x");
    EXPECT_EQ(assembler.Feed(stray), MessageAssembler::Event::kProtocolError);
  }
  {
    MessageAssembler assembler;
    Frame a = MakeFrame(false, vkws::kText, "a");
    Frame b = MakeFrame(true, vkws::kText, "b");
    EXPECT_EQ(assembler.Feed(a), MessageAssembler::Event::kNone);
    EXPECT_EQ(assembler.Feed(b), MessageAssembler::Event::kProtocolError);
  }
  {
    // The first five bytes fit the limit of 8; four more make 9, so only the second frame is
    // refused.
    MessageAssembler assembler(8);
    Frame a = MakeFrame(false, vkws::kText, "12345");
    Frame b = MakeFrame(true, vkws::kContinuation, "6789");
    EXPECT_EQ(assembler.Feed(a), MessageAssembler::Event::kNone);
    EXPECT_EQ(assembler.Feed(b), MessageAssembler::Event::kProtocolError);
  }
}

TEST(SplitRecords, DropsEmptyPieces) {
  // The doubled separator encloses an empty piece and the last one ends the text; neither may
  // yield a record.
  const auto records = vkws::SplitRecords("{\"a\":1}\x1e\x1e{\"b\":2}\x1e");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], "{\"a\":1}");
  EXPECT_EQ(records[1], "{\"b\":2}");
  EXPECT_EQ(vkws::SplitRecords("{}").size(), 1u);
  EXPECT_TRUE(vkws::SplitRecords("\x1e").empty());
}

// For rows with ok set to false the remaining fields are not compared.
struct UrlCase {
  std::string url;
  bool ok;
  std::string host;
  int port;
  std::string path;
};

void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.url; }

class Urls : public testing::TestWithParam<UrlCase> {};

TEST_P(Urls, Parse) {
  const auto& c = GetParam();
  std::string host, path;
  // Starts at a value no valid URL yields, so a port left unset would show.
  int port = -1;
  ASSERT_EQ(vkws::ParseUrl(c.url, host, port, path), c.ok);
  if (!c.ok) return;
  EXPECT_EQ(host, c.host);
  EXPECT_EQ(port, c.port);
  EXPECT_EQ(path, c.path);
}

// The good rows cover a query kept in the path, the default port and path, and a scheme that is
// not ws. The bad ones have an empty host, a port out of range and a colon without digits.
INSTANTIATE_TEST_SUITE_P(Table, Urls,
                         testing::Values(UrlCase{"ws://127.0.0.1:8165/cadHub?clientId=1&x=2", true, "127.0.0.1",
                                                 8165, "/cadHub?clientId=1&x=2"},
                                         UrlCase{"ws://localhost", true, "localhost", 80, "/"},
                                         UrlCase{"http://h:1/", true, "h", 1, "/"},
                                         UrlCase{"ws://:80/x", false, "", 0, ""},
                                         UrlCase{"ws://h:99999/x", false, "", 0, ""},
                                         UrlCase{"ws://h:/x", false, "", 0, ""}));

TEST(UrlEncode, KeepsUnreservedBytesAndEncodesTheRestUpperCase) {
  EXPECT_EQ(vkws::UrlEncode("AutoCAD 2026"), "AutoCAD%202026");
  EXPECT_EQ(vkws::UrlEncode("a.b~c-d_e"), "a.b~c-d_e");
  // The two bytes of the accented letter are escaped one by one, since the encoder works on bytes
  // and not on characters.
  EXPECT_EQ(vkws::UrlEncode("\xC3\xA9+/&="), "%C3%A9%2B%2F%26%3D");
  EXPECT_EQ(vkws::UrlEncode(""), "");
}

}  // namespace
