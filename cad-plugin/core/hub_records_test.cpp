/*
 * Pins the client id, hub URL and record texts to literal expected strings, so a change of key
 * order, escaping or digit layout fails here; one sample record feeds the URL and record tests.
 */
#include "hub_records.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>

using namespace vkplugin;

namespace {

TEST(ClientId, HasTwentyDigitsWithTheLocalTimeAndADigitOne) {
  // The id holds local time, so the zone is pinned; tzset makes the C library take up the changed
  // TZ.
  setenv("TZ", "UTC", 1);
  tzset();
  // 2026-12-15 19:10:05 UTC
  EXPECT_EQ(FormatClientId(1797361805, 42), "20261215191005100004");
  // The last decimal digit of `random` is dropped: 42 gives 00004, 999999 gives 99999 and 1000007
  // gives 00000.
  EXPECT_EQ(FormatClientId(1797361805, 999999), "20261215191005199999");
  EXPECT_EQ(FormatClientId(1797361805, 1000000 + 7), "20261215191005100000");
  const std::string id = GenerateClientId();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9]{14}1[0-9]{5}"))) << id;
}

TEST(ClientId, SuccessiveIdsDiffer) {
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) ids.insert(GenerateClientId());
  // Ids made within one second differ only in their five random digits, so a rare repeat is
  // tolerated: 46 distinct ids out of 50 still pass.
  EXPECT_GT(ids.size(), 45u);
}

CadClientMetadata SampleMetadata() {
  CadClientMetadata m;
  m.clientName = "AutoCAD 2026";
  m.cadVersion = "AutoCAD 2026";
  m.processName = "AutoCAD";
  m.processId = 4242;
  m.platform = "macos";
  m.pluginVersion = "1.0.34";
  m.documentReady = true;
  m.documentEpoch = 9;
  m.activeDocumentName = "a b.dwg";
  m.activeDocumentPath = "/tmp/\xE5\x9B\xBE/a b.dwg";
  return m;
}

TEST(HubUrl, CarriesTheQueryKeysInTheirOrder) {
  EXPECT_EQ(BuildHubUrl(8165, "20261215191005100004", SampleMetadata(), "abc123"),
            "ws://127.0.0.1:8165/cadHub?clientId=20261215191005100004&clientName=AutoCAD%202026"
            "&cadVersion=AutoCAD%202026&processName=AutoCAD&processId=4242&platform=macos&pluginVersion=1.0.34"
            "&serviceInstanceId=abc123&documentReady=true&activeDocumentName=a%20b.dwg"
            "&activeDocumentPath=%2Ftmp%2F%E5%9B%BE%2Fa%20b.dwg");
  const auto withToken = BuildHubUrl(8165, "c", SampleMetadata(), "abc123", "t0k+/");
  // rfind isolates the last parameter, which shows that the token comes last and that + and / are
  // percent-encoded.
  EXPECT_EQ(withToken.substr(withToken.rfind('&')), "&access_token=t0k%2B%2F");
}

TEST(HubRecords, EscapeTheirTexts) {
  CadClientMetadata m = SampleMetadata();
  m.documentReady = false;
  m.activeDocumentName = "q\"\\\t";
  m.activeDocumentPath = "";
  EXPECT_EQ(BuildCadStateChanged(m),
            R"({"type":1,"target":"CadStateChanged","arguments":[false,"q\"\\\t",""]})");
  EXPECT_EQ(BuildCadResult("r\"1", "false", "line\nnext\x01"),
            R"({"type":1,"target":"CadResult","arguments":["r\"1","false","line\nnext\u0001"]})");
}

}  // namespace
