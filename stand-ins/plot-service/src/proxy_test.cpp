/*
 * Checks the proxy's operation table, parameter texts, replies and time-outs against fixed inputs
 * and expected results. The tests look operations up by name and pass them to build_params or
 * reply_for_result, or call the other functions directly. No client or server is started and no
 * state is shared, so each test stands alone. Exact strings pin the key order of the JSON
 * parameters, which a change in proxy.cpp must keep.
 */
#include "proxy.h"

#include <gtest/gtest.h>

namespace plot::proxy {
namespace {

TEST(Operations, TableMapsEveryOperationToItsAction) {
  struct Case {
    std::string_view op, method, action;
  };
  const Case cases[] = {{"printers", "GET", "getPrinters"},         {"styles", "GET", "getStyles"},
                        {"layouts", "GET", "getLayouts"},           {"dwgpath", "GET", "getDwgPath"},
                        {"currentspace", "GET", "getCurrentSpace"}, {"papersizes", "POST", "getPaperSizes"},
                        {"switchspace", "POST", "switchSpace"},     {"extract", "POST", "extractFrames"},
                        {"extract-paper", "POST", "extractFrames"}, {"fixmissingfonts", "POST", "fixMissingFonts"},
                        {"opendwg", "POST", "openDwg"},             {"closedwg", "POST", "closeDwg"},
                        {"runlisp-nowait", "POST", "runLispNoWait"}, {"nativeplot", "POST", "nativePlot"},
                        {"queryblocks", "POST", "queryBlocks"},     {"queryallblocks", "POST", "queryAllBlocks"}};
  // The size check completes the loop: the loop finds each listed operation, and equal sizes then
  // mean that the table holds no others.
  EXPECT_EQ(operations().size(), std::size(cases));
  for (const auto& c : cases) {
    const auto* op = find_operation(c.op);
    ASSERT_NE(op, nullptr) << c.op;
    EXPECT_EQ(op->method, c.method);
    EXPECT_EQ(op->action, c.action);
  }
  // A name that is only the beginning of another, here runlisp-nowait, must not match.
  EXPECT_EQ(find_operation("runlisp"), nullptr);
}

TEST(Params, PlainTextsAreSentUnquotedOrRefused) {
  struct Case {
    std::string_view op;
    std::string body;
    bool ok;
    std::string params;
  };
  // The two opendwg refusals carry a quote at one end each, while runlisp-nowait accepts quotes at
  // both. C3 28 is not valid UTF-8, since C3 needs a continuation byte after it. The last three
  // cases show that the body is ignored.
  const std::vector<Case> cases = {
      {"opendwg", "/p/中文/it's.dwg", true, "/p/中文/it's.dwg"},
      {"opendwg", "\"/p/a.dwg", false, ""},
      {"opendwg", "/p/a.dwg\"", false, ""},
      {"runlisp-nowait", "\"quoted\"", true, "\"quoted\""},
      {"runlisp-nowait", "(a)\t\r\n", true, "(a)\t\r\n"},
      {"runlisp-nowait", std::string("(a)\x1b", 4), false, ""},
      {"runlisp-nowait", std::string("(a)\x7f", 4), false, ""},
      {"switchspace", "\xC3\x28", false, ""},
      {"extract", "anything", true, "model"},
      {"extract-paper", "", true, "paper"},
      {"printers", "ignored", true, ""},
  };
  for (const auto& c : cases) {
    auto r = build_params(*find_operation(c.op), c.body);
    EXPECT_EQ(bool(r), c.ok) << c.op << " " << c.body;
    if (c.ok && r) {
      EXPECT_EQ(r.value(), c.params);
    }
  }
}

TEST(Params, JsonParamsAreRebuiltInTheFixedKeyOrder) {
  // The input starts with ymax and holds an unknown key; the output follows the function's own
  // order and drops that key. 297 comes back as 297.0 because bounds pass through a double, and
  // the absent ymin and xmax are not filled in.
  auto native = native_plot_params(ojson::parse(
      R"({"ymax":297,"xmin":-1.5,"rotation":90,"outputPath":"/o/中.pdf","printer":"P","extra":"x"})"));
  ASSERT_TRUE(native);
  EXPECT_EQ(native.value(),
            R"({"printer":"P","paper":"","style":"","layout":"","rotation":"90","outputPath":"/o/中.pdf","xmin":-1.5,"ymax":297.0})");
  // The drawing a frame belongs to travels on when the caller names it, and only then.
  auto bound = native_plot_params(ojson::parse(R"({"printer":"P","documentPath":"/d/A/plan.dwg","outputPath":"/o/a.pdf"})"));
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound.value(),
            R"({"printer":"P","paper":"","style":"","layout":"","rotation":"","outputPath":"/o/a.pdf","documentPath":"/d/A/plan.dwg"})");
  auto unbound = native_plot_params(ojson::parse(R"({"printer":"P","documentPath":"","outputPath":"/o/a.pdf"})"));
  ASSERT_TRUE(unbound);
  EXPECT_EQ(unbound.value().find("documentPath"), std::string::npos);
  auto blocks = query_blocks_params(ojson::parse(R"({"xmin":"1","ymin":2,"xmax":3,"ymax":4})"));
  ASSERT_TRUE(blocks);
  EXPECT_EQ(blocks.value(), R"({"xmin":1.0,"ymin":2.0,"xmax":3.0,"ymax":4.0,"layout":"Model"})");
}

TEST(Params, ValuesThePluginCannotReadBackAreRefused) {
  // The JSON escapes are decoded first, so the first three values hold a bare quote, a backslash
  // and a tab. "xmin" is refused as a printer though that record lacks the key, 1e999 overflows to
  // infinity, and the last body is no object.
  const char* refused[] = {R"({"printer":"a\"b"})", R"({"paper":"a\\b"})", R"({"style":"a\tb"})",
                           R"({"layout":"printer"})", R"({"printer":"xmin"})", R"({"xmin":"1e999"})",
                           R"({"ymin":[1]})", R"([1,2])"};
  for (const auto* body : refused) EXPECT_FALSE(native_plot_params(ojson::parse(body))) << body;
  EXPECT_FALSE(query_blocks_params(ojson::parse(R"({"xmin":1,"ymin":2,"xmax":3,"ymax":4,"layout":"ymax"})")));
}

TEST(Results, MapToTheContractReplies) {
  struct Case {
    std::string_view op;
    bool ok;
    std::string text;
    int status;
    std::string content_type;
  };
  // The same JSON array is typed as JSON for printers but as text for dwgpath, whose reply kind is
  // text. The last case lacks the space after the colon, so it gets 502 and not 409.
  const std::vector<Case> cases = {
      {"printers", true, R"(["a"])", 200, http::kJsonType},
      {"printers", true, "Error: no printers", 200, http::kTextType},
      {"dwgpath", true, R"(["a"])", 200, http::kTextType},
      {"opendwg", false, "CAD_DOCUMENT_NOT_READY: busy", 409, http::kTextType},
      {"nativeplot", false, "CAD_PLOT_RESOURCES_NOT_READY: wait", 503, http::kTextType},
      {"extract", false, "boom", 502, http::kTextType},
      {"extract", false, "CAD_DOCUMENT_NOT_READY:no space", 502, http::kTextType},
  };
  for (const auto& c : cases) {
    auto r = reply_for_result(*find_operation(c.op), c.ok, c.text);
    EXPECT_EQ(r.status, c.status) << c.text;
    EXPECT_EQ(r.content_type, c.content_type) << c.text;
    EXPECT_EQ(r.body, c.text);
  }
}

TEST(Results, OutputPathHeaderIsPercentEncodedAscii) {
  // Blanks at the ends go, the slashes and the inner space are encoded, the tilde stays, and 中
  // becomes its three UTF-8 bytes E4 B8 AD.
  auto r = reply_for_result(*find_operation("nativeplot"), true, "  /o/a b~中.pdf \n");
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0].second, "%2Fo%2Fa%20b~%E4%B8%AD.pdf");
  EXPECT_EQ(r.headers[1], (std::pair<std::string, std::string>{"X-Vaskor-Output-Path-Encoding", "uri"}));
  EXPECT_TRUE(reply_for_result(*find_operation("nativeplot"), true, "Error: x").headers.empty());
  EXPECT_TRUE(reply_for_result(*find_operation("nativeplot"), true, " \n").headers.empty());
}

TEST(Timeouts, TableAndTexts) {
  // getPrinters has no entry of its own and so shows the default of one minute.
  EXPECT_EQ(default_timeout_ms("getPrinters"), 60000);
  EXPECT_EQ(default_timeout_ms("openDwg"), 120000);
  EXPECT_EQ(default_timeout_ms("extractFrames"), 300000);
  EXPECT_EQ(default_timeout_ms("layoutPlotCustom"), 600000);
  EXPECT_EQ(timeout_reply("c1", "getPrinters", 60000).body, "CAD client c1 did not answer getPrinters within 60 s");
  EXPECT_EQ(seconds_text(250), "0.25");
  EXPECT_EQ(disconnected_reply("c1", "openDwg").status, 502);
}

}  // namespace
}  // namespace plot::proxy
