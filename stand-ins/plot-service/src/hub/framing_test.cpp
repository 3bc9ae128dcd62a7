/*
 * Pins the record framing byte for byte: splitting, the handshake answer and the two ways of
 * building an outgoing record. Expected strings are written out in full, separator included, so a
 * change in key order, spacing or escaping fails here.
 */
#include "hub/framing.h"

#include <gtest/gtest.h>

namespace plot::hub {
namespace {

TEST(SplitRecords, SkipsBlankPiecesAndKeepsPartialTail) {
  EXPECT_EQ(split_records("{\"a\":1}\x1e{\"b\":2}\x1e"), (std::vector<std::string_view>{"{\"a\":1}", "{\"b\":2}"}));
  // The empty piece, the lone space and the trailing newline all count as blank, which leaves one
  // record.
  EXPECT_EQ(split_records("\x1e \x1e{\"a\":1}\x1e\n"), (std::vector<std::string_view>{"{\"a\":1}"}));
  EXPECT_EQ(split_records("{\"a\":1}"), (std::vector<std::string_view>{"{\"a\":1}"}));
  EXPECT_TRUE(split_records("").empty());
}

TEST(Handshake, OnlyJsonVersionOne) {
  struct Case {
    std::string_view record;
    bool ok;
    std::string reply;
  };
  // Key order must not matter. The input that is not JSON leaves protocol and version empty, hence
  // the two spaces before "is".
  const Case cases[] = {
      {R"({"protocol":"json","version":1})", true, "{}\x1e"},
      {R"({"version":1,"protocol":"json"})", true, "{}\x1e"},
      {R"({"protocol":"messagepack","version":1})", false,
       "{\"error\":\"Requested protocol 'messagepack' version 1 is not available.\"}\x1e"},
      {R"({"protocol":"json","version":2})", false,
       "{\"error\":\"Requested protocol 'json' version 2 is not available.\"}\x1e"},
      {"not json", false, "{\"error\":\"Requested protocol '' version  is not available.\"}\x1e"},
  };
  for (const auto& c : cases) {
    auto h = answer_handshake(c.record);
    EXPECT_EQ(h.ok, c.ok) << c.record;
    EXPECT_EQ(h.reply, c.reply) << c.record;
  }
}

TEST(ExecuteCommand, RestrictedEscapesOnlyAndRawUtf8) {
  EXPECT_EQ(restricted_escape("a\"b\\c\nd\re\tf"), "a\\\"b\\\\c\\nd\\re\\tf");
  // Slash, 0x01, backspace and form feed have JSON escapes but must come out as they went in.
  EXPECT_EQ(restricted_escape("中文/\x01\b\f"), "中文/\x01\b\f");
  // The quotes inside the path are escaped while the Chinese character stays raw UTF-8.
  EXPECT_EQ(execute_command_record("req-1-0000abcd", "openDwg", "/p/中 \"x\".dwg"),
            "{\"type\":1,\"target\":\"ExecuteCommand\",\"arguments\":[\"req-1-0000abcd\",\"openDwg\",\"/p/中 "
            "\\\"x\\\".dwg\"]}\x1e");
}

TEST(Records, InvocationIsCompactWithRawUtf8) {
  EXPECT_EQ(invocation_record("GroupJoined", ojson::array({"令牌"})),
            "{\"type\":1,\"target\":\"GroupJoined\",\"arguments\":[\"令牌\"]}\x1e");
}

}  // namespace
}  // namespace plot::hub
