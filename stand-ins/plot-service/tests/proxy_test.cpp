// The CAD proxy through the real process and fake plug-ins: operation table, exact frames,
// result mapping, refusals, time-outs, drops and many calls at once.
#include "fake_plugin.h"
#include "http_client.h"
#include "service_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <future>
#include <regex>
#include <thread>

namespace plot_test {
namespace {

using nlohmann::json;

// One row of the operation table: the HTTP request to send (op, method, body), the command the
// plug-in must receive (action, params), the text it answers with, and the content type the caller
// must see.
struct OpCase {
  const char* op;
  const char* method;
  std::string body;
  const char* action;
  std::string params;
  std::string answer;
  const char* content_type;
};

// Holds one service and the fake plug-ins connected to it. A test calls start() first, because
// plugin() and call() both use svc_ without checking it.
class Proxy : public testing::Test {
 protected:
  void start(std::map<std::string, std::string> env = {}) {
    StartOptions o;
    o.env = std::move(env);
    svc_ = ServiceProcess::start(o);
    ASSERT_TRUE(svc_);
  }
  // Plug-ins are disconnected before the service stops. The exit status is checked for each test
  // unless the test has already reset svc_.
  void TearDown() override {
    plugins_.clear();
    if (svc_) {
      EXPECT_EQ(svc_->stop(), 0);
    }
  }
  // The returned reference stays valid when more plug-ins are added, because the vector owns
  // pointers and the objects do not move. It ends with plugins_.clear().
  FakePlugin& plugin(const std::string& id, Script script) {
    auto p = FakePlugin::connect(svc_->port(), svc_->instance_id(), id, std::move(script));
    EXPECT_TRUE(p);
    plugins_.push_back(std::move(p));
    return *plugins_.back();
  }
  // Percent-encodes the client id so that it stays a single path segment: "a/b c" becomes
  // a%2Fb%20c. The operation is inserted as it is. The body is always labelled plain text, even
  // when it holds JSON.
  Response call(const std::string& client, const std::string& op, const std::string& method = "GET",
                const std::string& body = "") {
    std::string encoded;
    // The loop variable is unsigned because isalnum() is undefined for negative values, which
    // bytes of UTF-8 text would be where char is signed.
    for (unsigned char c : client) {
      if (std::isalnum(c) || c == '-') {
        encoded.push_back(static_cast<char>(c));
      } else {
        // Four bytes hold the percent sign, two hex digits and the terminating null.
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        encoded += buf;
      }
    }
    return request(svc_->port(), method, "/api/proxy/" + encoded + "/" + op, body,
                   {{"Content-Type", "text/plain;charset=UTF-8"}});
  }
  // Members are destroyed in reverse order, so declaring the service before the plug-ins makes it
  // outlive them.
  std::unique_ptr<ServiceProcess> svc_;
  std::vector<std::unique_ptr<FakePlugin>> plugins_;
};

constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";

TEST_F(Proxy, EveryOperationBecomesItsExactExecuteCommandFrame) {
  start();
  // Some rows fix less obvious rules. Both extract operations share one action and differ in
  // params, and the body "ignored" is not passed on. nativeplot reorders its keys and writes
  // coordinates as decimals, so 420 becomes 420.0. The answer "0" stays plain text although it is
  // valid JSON, and so does the malformed answer of queryallblocks.
  const std::vector<OpCase> cases = {
      {"printers", "GET", "", "getPrinters", "", R"(["DWG To PDF.pc3","None"])", kJson},
      {"styles", "GET", "", "getStyles", "", "monochrome.ctb", kText},
      {"layouts", "GET", "", "getLayouts", "", R"(["Model","A-101"])", kJson},
      {"dwgpath", "GET", "", "getDwgPath", "", "/p/平面.dwg", kText},
      {"currentspace", "GET", "", "getCurrentSpace", "", "Model", kText},
      {"papersizes", "POST", "DWG To PDF.pc3", "getPaperSizes", "DWG To PDF.pc3", R"([{"name":"ISO_A3"}])", kJson},
      {"switchspace", "POST", "A-101", "switchSpace", "A-101", "OK", kText},
      {"extract", "POST", "ignored", "extractFrames", "model", "R;0;0;420;297;Model", kText},
      {"extract-paper", "POST", "", "extractFrames", "paper", "None", kText},
      {"fixmissingfonts", "POST", "", "fixMissingFonts", "", "0", kText},
      {"opendwg", "POST", "/p/中文 图纸/it's.dwg", "openDwg", "/p/中文 图纸/it's.dwg", "OPENED:/p/it's.dwg", kText},
      {"closedwg", "POST", "", "closeDwg", "", "LAST_DOC", kText},
      {"runlisp-nowait", "POST", "(princ \"a\\b\")\n(setq x 'y)", "runLispNoWait", "(princ \"a\\b\")\n(setq x 'y)",
       "OK", kText},
      {"nativeplot", "POST",
       R"({"printer":"DWG To PDF.pc3","paper":"ISO_A3","outputPath":"/out/a.pdf","style":"mono.ctb","layout":"Model","xmin":0,"ymin":0.5,"xmax":420,"ymax":297,"rotation":"0"})",
       "nativePlot",
       R"({"printer":"DWG To PDF.pc3","paper":"ISO_A3","style":"mono.ctb","layout":"Model","rotation":"0","outputPath":"/out/a.pdf","xmin":0.0,"ymin":0.5,"xmax":420.0,"ymax":297.0})",
       "/out/a.pdf", kText},
      {"queryblocks", "POST", R"({"layout":"A-101","xmin":1,"ymin":2,"xmax":3,"ymax":4})", "queryBlocks",
       R"({"xmin":1.0,"ymin":2.0,"xmax":3.0,"ymax":4.0,"layout":"A-101"})", R"([{"blockName":"TB"}])", kJson},
      {"queryallblocks", "POST", "", "queryAllBlocks", "", "not json [", kText},
  };
  // The key joins action and params, which keeps extractFrames|model apart from
  // extractFrames|paper. A command with unexpected values finds no entry and is answered with an
  // empty string, so the body check fails.
  std::map<std::string, std::string> answers;
  for (const auto& c : cases) answers[c.action + std::string("|") + c.params] = c.answer;
  auto& cad = plugin("c1", [&](const Command& cmd) { return Answer{Answer::reply, true, answers[cmd.action + "|" + cmd.params]}; });
  std::size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    auto r = call("c1", c.op, c.method, c.body);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, c.answer);
    EXPECT_EQ(r.header("content-type"), c.content_type);
    // Each call must add exactly one command, so waiting for the running total makes back() the
    // command of this row.
    ASSERT_TRUE(cad.wait_commands(++n));
    const auto cmd = cad.commands().back();
    // Opcode 1 with fin set is a text message sent in a single, unfragmented frame.
    EXPECT_TRUE(cmd.frame.fin);
    EXPECT_EQ(cmd.frame.opcode, 1);
    EXPECT_EQ(cmd.action, c.action);
    EXPECT_EQ(cmd.params, c.params);
    // Compact, one record, the restricted escapes only: what the plug-in's reader expects.
    auto esc = [](const std::string& s) {
      // Escapes quotes, backslashes and newlines and copies other bytes unchanged, so Chinese file
      // names are expected as raw UTF-8.
      std::string o;
      for (char ch : s) {
        if (ch == '"') o += "\\\"";
        else if (ch == '\\') o += "\\\\";
        else if (ch == '\n') o += "\\n";
        else o.push_back(ch);
      }
      return o;
    };
    // The expected frame is rebuilt in full with the request id that was received, since that id
    // differs from call to call. The byte 0x1e ends the record.
    EXPECT_EQ(cmd.frame.payload, R"({"type":1,"target":"ExecuteCommand","arguments":[")" + cmd.request_id + "\",\"" +
                                     c.action + "\",\"" + esc(c.params) + "\"]}\x1e");
    EXPECT_EQ(cmd.frame.payload.find("\\u"), std::string::npos);
    EXPECT_TRUE(std::regex_match(cmd.request_id, std::regex("req-[0-9]+-[0-9a-f]{8}")));
  }
}

TEST_F(Proxy, ResultsBecomeTheContractStatuses) {
  start();
  struct Case {
    bool ok;
    std::string text;
    int status;
  };
  // The success flag is decisive: a text starting with "Error:" still gives 200 when the flag is
  // true. For failures the code before the colon selects 409 or 503, and other text becomes 502.
  const std::vector<Case> cases = {{true, "Error: Cannot get CTAB", 200},
                                   {false, "CAD_DOCUMENT_NOT_READY: no drawing", 409},
                                   {false, "CAD_PLOT_RESOURCES_NOT_READY: busy", 503},
                                   {false, "Model extraction failed", 502}};
  // The script and the loop share this index by reference. It advances only after call() has
  // returned, so no command is being answered while it changes.
  std::size_t i = 0;
  plugin("c1", [&](const Command&) { return Answer{Answer::reply, cases[i].ok, cases[i].text}; });
  for (; i < cases.size(); ++i) {
    auto r = call("c1", "dwgpath");
    EXPECT_EQ(r.status, cases[i].status) << cases[i].text;
    EXPECT_EQ(r.body, cases[i].text);
    EXPECT_EQ(r.header("content-type"), kText);
  }
}

TEST_F(Proxy, OutputPathHeaderOnlyForAWrittenPlot) {
  start();
  std::string answer;
  plugin("c1", [&](const Command&) { return Answer{Answer::reply, true, answer}; });
  // The header carries the path from the answer, not the requested /out/x.pdf. The outer space and
  // newline are trimmed and the rest is encoded byte by byte: 平 becomes %E5%B9%B3, the inner space
  // %20 and the ampersand %26.
  answer = " /out/平面 A&B.pdf\n";
  auto r = call("c1", "nativeplot", "POST", R"({"printer":"P","outputPath":"/out/x.pdf"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("x-vaskor-output-path"), "%2Fout%2F%E5%B9%B3%E9%9D%A2%20A%26B.pdf");
  EXPECT_EQ(r.header("x-vaskor-output-path-encoding"), "uri");
  // The plug-in still reports success here, so the status stays 200. Only the text shows that no
  // file was written, and both path headers must then be absent.
  answer = "Error: plot failed";
  r = call("c1", "nativeplot", "POST", R"({"printer":"P"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.has("x-vaskor-output-path"));
  EXPECT_FALSE(r.has("x-vaskor-output-path-encoding"));
}

TEST_F(Proxy, RefusedBeforeAnythingIsRelayed) {
  start();
  auto& cad = plugin("c1", [](const Command&) { return Answer{Answer::reply, true, "OK"}; });
  struct Case {
    const char* op;
    std::string body;
    const char* reason;
  };
  // The rules differ by operation. Lisp text may contain quotes, backslashes and newlines, as the
  // operation table shows, but not the control byte 0x01. Paths and names may not contain quotes.
  // In nativeplot the decoded JSON values are judged, and even a value that equals a key name,
  // such as "layout", is refused.
  const std::vector<Case> cases = {
      {"runlisp-nowait", std::string("(a)\x01"), "control character"},
      {"runlisp-nowait", "\xff\xfe", "invalid UTF-8"},
      {"opendwg", "\"/p/a.dwg\"", "quoted path"},
      {"papersizes", "printer\"", "trailing quote"},
      {"switchspace", "\"Model", "leading quote"},
      {"nativeplot", R"({"printer":"a\"b"})", "quote in a string"},
      {"nativeplot", R"({"paper":"C:\\x"})", "backslash in a string"},
      {"nativeplot", R"({"style":"layout"})", "value equal to a key"},
      {"nativeplot", R"({"xmin":"abc"})", "non-numeric coordinate"},
      {"nativeplot", "not json", "invalid JSON"},
      {"queryblocks", R"({"xmin":1,"ymin":2,"xmax":3})", "missing coordinate"},
  };
  for (const auto& c : cases) {
    auto r = call("c1", c.op, "POST", c.body);
    EXPECT_EQ(r.status, 400) << c.reason;
  }
  // The plug-in would have answered any command with OK, so its empty list shows that the refusals
  // happened before relaying.
  EXPECT_TRUE(cad.commands().empty());
  EXPECT_EQ(call("c1", "nativeplot", "POST", R"({"printer":"a\"b"})").body,
            "CAD parameters cannot carry quotes, backslashes or control characters");
}

TEST_F(Proxy, RoutingErrors) {
  start();
  // The slash in this id must not split the route, so the encoded segment has to be decoded only
  // after the path has been matched.
  plugin("a/b c", [](const Command&) { return Answer{Answer::reply, true, "routed"}; });
  EXPECT_EQ(call("a/b c", "dwgpath").body, "routed");
  auto missing = call("nobody", "dwgpath");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "CAD client not found: nobody");
  auto unknown = call("a/b c", "format-disk", "POST");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "Unknown proxy operation: format-disk");
  // The operation exists but takes GET, so the answer is 405 with an Allow header, unlike the 404
  // for an unknown operation.
  auto method = call("a/b c", "printers", "POST");
  EXPECT_EQ(method.status, 405);
  EXPECT_EQ(method.header("allow"), "GET");
}

TEST_F(Proxy, SilentClientTimesOutAndALateResultIsDropped) {
  start({{"PELVAR_PLOT_TEST_CAD_TIMEOUT_MS", "300"}});
  // The first call is answered 500 ms late; later calls at once.
  std::atomic<int> calls{0};
  // calls++ yields the old value, so only the first command sees 0 and gets the 500 ms delay,
  // which is longer than the 300 ms limit.
  auto& cad = plugin("c1", [&](const Command&) {
    return calls++ == 0 ? Answer{Answer::reply, true, "LATE", 500} : Answer{Answer::reply, true, "ON TIME", 0};
  });
  const auto t0 = std::chrono::steady_clock::now();
  auto r = call("c1", "printers");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
  EXPECT_EQ(r.status, 504);
  EXPECT_EQ(r.body, "CAD client c1 did not answer getPrinters within 0.3 s");
  auto state = json::parse(request(svc_->port(), "GET", "/api/test/state").body);
  // The time-out must remove the pending entry, so that the late result finds nothing to match.
  EXPECT_TRUE(state["pendingCadRequests"].empty());
  // The late result arrives, is logged as dropped and answers nothing else.
  const auto late_id = cad.commands()[0].request_id;
  // The late result is due about 200 ms after the time-out. The loop polls for its log line for up
  // to 3 s, and the full message is then checked once, so a line that never came fails there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (svc_->stderr_text().find("unknown or expired request " + late_id) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(svc_->stderr_text().find("CAD result for unknown or expired request " + late_id + " from c1 dropped"),
            std::string::npos);
  auto next = call("c1", "styles");
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.body, "ON TIME");
  // The old c1 is removed before a new one connects under the same id. The reference cad is dead
  // from here on.
  plugins_.clear();
  plugin("c1", [](const Command&) { return Answer{Answer::never, true, ""}; });
  // The runtime fault replaces the start setting.
  ASSERT_EQ(request(svc_->port(), "POST", "/api/test/faults", R"({"cadTimeoutMs":100})").status, 204);
  EXPECT_EQ(call("c1", "printers").body, "CAD client c1 did not answer getPrinters within 0.1 s");
}

TEST_F(Proxy, ClientThatDropsMidCallFailsItsPendingCallsAtOnce) {
  start();
  auto& cad = plugin("c1", [](const Command& c) {
    return c.action == "getLayouts" ? Answer{Answer::disconnect, true, ""} : Answer{Answer::never, true, ""};
  });
  // The async policy forces a real thread. A deferred call would not start until get(), and the
  // wait for its command below would fail.
  auto first = std::async(std::launch::async, [&] { return call("c1", "printers"); });
  // The first call must have reached the plug-in before the second one makes it disconnect,
  // otherwise there would be no older pending call to fail.
  ASSERT_TRUE(cad.wait_commands(1));
  const auto t0 = std::chrono::steady_clock::now();
  auto second = call("c1", "layouts");
  auto r1 = first.get();
  // The upper bound shows that both calls end because of the disconnect and do not wait for a long
  // time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(second.status, 502);
  EXPECT_EQ(second.body, "CAD client c1 disconnected before answering getLayouts");
  EXPECT_EQ(r1.status, 502);
  EXPECT_EQ(r1.body, "CAD client c1 disconnected before answering getPrinters");
  // Once the client is gone it is no longer registered, so a new call gets 404 rather than the 502
  // of calls cut off midway.
  EXPECT_EQ(call("c1", "printers").status, 404);
}

TEST_F(Proxy, TestControlDisconnectEndsTheClient) {
  start();
  auto& cad = plugin("c1", [](const Command&) { return Answer{Answer::never, true, ""}; });
  auto pending = std::async(std::launch::async, [&] { return call("c1", "printers"); });
  ASSERT_TRUE(cad.wait_commands(1));
  // The service itself drops the client on this request, and the caller sees the same 502 as when
  // a plug-in leaves on its own.
  EXPECT_EQ(request(svc_->port(), "POST", "/api/test/cad/c1/disconnect").status, 204);
  EXPECT_EQ(pending.get().status, 502);
  EXPECT_TRUE(cad.wait_closed(std::chrono::seconds(2)));
}

TEST_F(Proxy, StopAnswersPendingCallsWith503) {
  start();
  auto& cad = plugin("c1", [](const Command&) { return Answer{Answer::never, true, ""}; });
  auto pending = std::async(std::launch::async, [&] { return call("c1", "printers"); });
  ASSERT_TRUE(cad.wait_commands(1));
  // stop() returns the exit status and so waits for the process to end. It runs on its own thread
  // while this one collects the pending answer.
  auto stopped = std::async(std::launch::async, [&] { return svc_->stop(); });
  auto r = pending.get();
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "Plot service is shutting down");
  EXPECT_EQ(stopped.get(), 0);
  // The service has already been stopped, so clearing the pointer keeps TearDown from stopping it
  // again.
  svc_.reset();
}

TEST_F(Proxy, TwoHundredConcurrentCallsOverFourClientsKeepTheirOwnResults) {
  start();
  for (int i = 0; i < 4; ++i) {
    const std::string id = "cad-" + std::to_string(i);
    // The id is captured by value because the loop's string is gone before the first command
    // arrives.
    plugin(id, [id](const Command& c) { return Answer{Answer::reply, true, id + ":" + c.params}; });
  }
  // The futures must be kept: one returned by std::async blocks in its destructor, so dropping
  // them would run the calls one after another.
  std::vector<std::future<std::pair<std::string, Response>>> calls;
  for (int i = 0; i < 200; ++i) {
    calls.push_back(std::async(std::launch::async, [this, i] {
      // Each call has a result of its own: call 7 goes to cad-3 with layout L-7 and must get back
      // "cad-3:L-7". An answer delivered to the wrong caller would not match.
      const std::string client = "cad-" + std::to_string(i % 4);
      const std::string layout = "L-" + std::to_string(i);
      return std::pair{client + ":" + layout, call(client, "switchspace", "POST", layout)};
    }));
  }
  int ok = 0;
  for (auto& f : calls) {
    auto [expected, r] = f.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, expected);
    ok += r.status == 200 && r.body == expected;
  }
  EXPECT_EQ(ok, 200);
}

}  // namespace
}  // namespace plot_test

namespace plot_test {
namespace {

TEST_F(Proxy, InvalidUtf8InAResultIsRepairedNotDropped) {
  start();
  // The script never answers, so the test can send a hand-made record that carries the id of the
  // pending request.
  auto& cad = plugin("c1", [](const Command&) { return Answer{Answer::never, true, ""}; });
  auto pending = std::async(std::launch::async, [&] { return call("c1", "dwgpath"); });
  ASSERT_TRUE(cad.wait_commands(1));
  const auto id = cad.commands()[0].request_id;
  cad.send_record("{\"type\":1,\"target\":\"CadResult\",\"arguments\":[\"" + id + "\",\"true\",\"/p/a\xff.dwg\"]}\x1e");
  auto r = pending.get();
  EXPECT_EQ(r.status, 200);
  // The byte 0xFF cannot occur in UTF-8. It is replaced by U+FFFD, encoded as EF BF BD, and the
  // text around it is kept.
  EXPECT_EQ(r.body, "/p/a\xEF\xBF\xBD.dwg");
}

TEST_F(Proxy, InjectedDelaysAndFailuresApplyByMethodAndPathPrefix) {
  start();
  // A fault key is a method followed by a path prefix. "GET /api/userprefs" therefore hits a GET
  // of /api/userprefs/printer, while the PUT to the same path below still works.
  ASSERT_EQ(request(svc_->port(), "POST", "/api/test/faults",
                    R"({"fail":{"GET /api/userprefs":503},"delay":{"GET /api/clients":200},"healthStatus":500})")
                .status,
            204);
  auto failed = request(svc_->port(), "GET", "/api/userprefs/printer");
  EXPECT_EQ(failed.status, 503);
  EXPECT_EQ(failed.body, "Injected failure");
  EXPECT_EQ(request(svc_->port(), "PUT", "/api/userprefs/printer", R"({"value":"x"})").status, 204);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(request(svc_->port(), "GET", "/api/clients").status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(200));
  EXPECT_EQ(request(svc_->port(), "GET", "/api/lifecycle/health").status, 500);
  // A null value clears a fault, so normal answers return without a restart.
  ASSERT_EQ(request(svc_->port(), "POST", "/api/test/faults", R"({"fail":null,"delay":null,"healthStatus":null})")
                .status,
            204);
  // The value "x" was stored while reads were failing, which shows that the injected fault did not
  // affect the write.
  EXPECT_EQ(request(svc_->port(), "GET", "/api/userprefs/printer").body, "x");
  EXPECT_EQ(request(svc_->port(), "GET", "/api/lifecycle/health").status, 200);
}

}  // namespace
}  // namespace plot_test
