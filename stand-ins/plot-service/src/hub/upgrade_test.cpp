/*
 * Checks the accept value against a known pair, the refusal of malformed keys, and the exact bytes
 * of the 101 reply.
 */
#include "hub/upgrade.h"

#include <gtest/gtest.h>

namespace plot::hub {
namespace {

TEST(Upgrade, AcceptKeyFollowsTheRfcExampleAndRefusesMalformedKeys) {
  EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // In order: empty, padding missing, a wrong last character, a character outside the alphabet,
  // and text after the padding.
  for (const char* bad : {"", "dGhlIHNhbXBsZSBub25jZQ", "dGhlIHNhbXBsZSBub25jZQ=!", "dGhlIHNhbXBsZSBub25j*Q==",
                          "dGhlIHNhbXBsZSBub25jZQ==dGhl"}) {
    EXPECT_FALSE(websocket_accept(bad)) << bad;
  }
}

TEST(Upgrade, TheOpeningReplyCarriesOnlyTheHandshakeHeaders) {
  EXPECT_EQ(switching_protocols_reply("abc="),
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: abc=\r\n\r\n");
}

}  // namespace
}  // namespace plot::hub
