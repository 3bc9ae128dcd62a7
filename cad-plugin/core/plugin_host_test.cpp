// The real plug-in module in the simulated CAD host (in process, through its harness), with
// the real Plot service as a child process: life cycle, console languages, shell launch,
// readiness as the service reports it, the proxy road and reconnection.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "cadhost/host.h"
#include "plot_service_process.h"
#include "test_build_paths.h"

extern char** environ;

using namespace vkplugin;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;
using plugin_test::PlotService;
using plugin_test::ReadWholeFile;

fs::path Home() { return fs::path(std::getenv("HOME")); }
fs::path SupportDir() { return Home() / "Library/Application Support"; }

void WriteLocale(const std::string& locale) {
  fs::create_directories(SupportDir() / "VaskorPelvarShell");
  std::ofstream(SupportDir() / "VaskorPelvarShell/ui-preferences.json")
      << "{\"schemaVersion\":1,\"locale\":\"" << locale << "\"}";
}

// The open tool's record of every URL it was given.
std::vector<json> OpenRecords() {
  std::vector<json> records;
  std::ifstream in(SupportDir() / "MacosStandIn/open.jsonl");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) records.push_back(json::parse(line));
  }
  return records;
}

struct Reply {
  int status = 0;
  std::string body;
};

// A copy of a fixture drawing in the test's HOME (opening writes lock files beside it).
std::string FixtureCopy(const std::string& name) {
  const fs::path folder = Home() / "drawings";
  fs::create_directories(folder);
  fs::copy_file(fs::path(plugin_test::fixtures_dir()) / name, folder / name, fs::copy_options::overwrite_existing);
  return (folder / name).string();
}

class PluginInHost : public testing::Test {
 protected:
  void SetUp() override {
    cadhost::HostOptions options;
    host_ = std::make_unique<cadhost::Host>(options);
  }
  void TearDown() override {
    if (host_ && loaded_) {
      EXPECT_TRUE(host_->unload("vaskorcadbridgemac").ok());
      EXPECT_TRUE(host_->diagnosticsEmpty()) << host_->diagnostics().dump();
    }
    host_.reset();
  }

  void Load() {
    const auto loaded = host_->load(plugin_test::plugin_module());
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    loaded_ = true;
  }

  bool Pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15000ms) {
    return host_->runUntil(done, timeout);
  }

  // An HTTP request to the service, answered while the host keeps running its loop.
  Reply Request(const PlotService& plot, const std::string& method, const std::string& path,
                const std::string& body = "") {
    auto future = std::async(std::launch::async, [&] {
      const auto client = plot.Client();
      client->set_read_timeout(30, 0);
      const auto result = method == "GET" ? client->Get(path) : client->Post(path, body, body.starts_with("{\"") ? "application/json" : "text/plain");
      return result ? Reply{result->status, result->body} : Reply{};
    });
    Pump([&] { return future.wait_for(0ms) == std::future_status::ready; }, 40000ms);
    return future.get();
  }

  json Clients(const PlotService& plot) {
    const Reply reply = Request(plot, "GET", "/api/clients");
    return reply.status == 200 ? json::parse(reply.body) : json::array();
  }

  // Pumps the host until the service lists one client satisfying `check`.
  json WaitForClient(const PlotService& plot, const std::function<bool(const json&)>& check,
                     std::chrono::milliseconds timeout = 15000ms) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const json clients = Clients(plot);
      if (clients.size() == 1 && check(clients[0])) return clients[0];
      Pump([] { return false; }, 100ms);
    }
    return json();
  }

  // The proxy path of the one client once its drawing is ready; empty when it never is.
  std::string ReadyProxy(const PlotService& plot) {
    const json client = WaitForClient(plot, [](const json& c) { return c["documentReady"] == true; });
    return client.is_null() ? std::string() : "/api/proxy/" + client["clientId"].get<std::string>();
  }

  // The plug-in loaded beside the running service with a copy of the fixture open: the proxy
  // path once that drawing is ready, or empty with the reason recorded as a failure.
  std::string ProxyWithFixture(const PlotService& plot, const std::string& fixture) {
    if (!plot.started()) {
      ADD_FAILURE() << "the Plot service did not start";
      return {};
    }
    Load();
    if (!loaded_) return {};
    host_->open(FixtureCopy(fixture));
    const std::string proxy = ReadyProxy(plot);
    if (proxy.empty()) ADD_FAILURE() << Clients(plot).dump();
    return proxy;
  }

  std::unique_ptr<cadhost::Host> host_;
  bool loaded_ = false;
};

TEST_F(PluginInHost, RegistersItsCommandsAndRemovesThemAtUnload) {
  Load();
  json ours = json::array();
  for (const auto& c : host_->commands()) {
    if (c["group"] == "VASKOR_CORE_GROUP") ours.push_back({c["global"], c["local"], c["flags"]});
  }
  EXPECT_EQ(ours, json::parse(R"([["VKPLOT","VKPLOT",0],["VKSHEETSET","VKSHEETSET",0],["VKPSETTING","VKPSETTING",0],
      ["VKHOME","VKHOME",0],["vaskor-native-extract","vaskor-native-extract",25166336],
      ["vaskor-native-extract-paper","vaskor-native-extract-paper",25166336],
      ["vaskor-notify-lisp-done","vaskor-notify-lisp-done",25166336]])"));
  ASSERT_TRUE(host_->unload("vaskorcadbridgemac").ok());
  for (const auto& c : host_->commands()) EXPECT_NE(c["group"], "VASKOR_CORE_GROUP");
  EXPECT_TRUE(host_->diagnosticsEmpty()) << host_->diagnostics().dump();
  Load();  // a reload registers the commands anew
  int count = 0;
  for (const auto& c : host_->commands()) count += c["group"] == "VASKOR_CORE_GROUP";
  EXPECT_EQ(count, 7);
}

struct LocaleCase {
  const char* locale;
  std::string text;
};

void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.locale; }

class NoDrawingMessage : public PluginInHost, public testing::WithParamInterface<LocaleCase> {};

TEST_P(NoDrawingMessage, FollowsTheShellsLanguage) {
  WriteLocale(GetParam().locale);
  Load();
  // A drawing whose database never appears is no usable drawing.
  host_->faults().add(json::parse(R"({"call":"databaseDelay","never":true})"));
  const std::string doc = host_->newDrawing();
  host_->type(doc, "VKPLOT");
  ASSERT_TRUE(Pump([&] { return host_->consoleText().find("VKPLOT") != std::string::npos &&
                                 host_->consoleText().find(GetParam().text) != std::string::npos; },
                   5000ms))
      << host_->consoleText();
  EXPECT_TRUE(OpenRecords().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Locales, NoDrawingMessage,
    testing::Values(
        LocaleCase{"en-US", "\n[Vaskor] No active drawing is available. Create or open a DWG, then run VKPLOT again.\n"},
        LocaleCase{"zh-CN", "\n[Vaskor] 当前没有活动图纸。请先新建或打开 DWG，再执行 VKPLOT。\n"},
        LocaleCase{"zh-TW", "\n[Vaskor] 目前沒有作用中圖面。請先建立或開啟 DWG，再執行 VKPLOT。\n"},
        LocaleCase{"fr-FR", "\n[Vaskor] No active drawing is available. Create or open a DWG, then run VKPLOT again.\n"}),
    [](const auto& info) {
      std::string name = info.param.locale;
      name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
      return name;
    });

TEST_F(PluginInHost, HomeCommandOpensTheBareShellLink) {
  Load();
  host_->faults().add(json::parse(R"({"call":"databaseDelay","never":true})"));
  host_->type(host_->newDrawing(), "VKHOME");
  ASSERT_TRUE(Pump([] { return !OpenRecords().empty(); }, 5000ms));
  EXPECT_EQ(OpenRecords().back()["argument"], "vaskor-pelvar://cad/open");
}

TEST_F(PluginInHost, ConnectsReportsReadinessAndServesTheProxy) {
  PlotService plot;
  ASSERT_TRUE(plot.started()) << "the Plot service did not start";
  Load();
  const std::string first = host_->newDrawing();
  const json client = WaitForClient(plot, [](const json& c) { return c["documentReady"] == true; });
  ASSERT_FALSE(client.is_null()) << Clients(plot).dump();
  EXPECT_EQ(client["processName"], "AutoCAD");
  EXPECT_EQ(client["processId"], getpid());
  EXPECT_EQ(client["platform"], "macos");
  EXPECT_EQ(client["pluginVersion"], "1.0.34");
  EXPECT_EQ(client["activeDocumentName"], "Drawing1.dwg");
  const std::string id = client["clientId"];
  EXPECT_EQ(id.size(), 20u);

  // A proxy operation that needs no drawing work goes the whole road.
  Reply reply = Request(plot, "GET", "/api/proxy/" + id + "/dwgpath");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "Drawing1.dwg");
  reply = Request(plot, "GET", "/api/proxy/" + id + "/currentspace");
  EXPECT_EQ(reply.body, "Model");
  // A drawing service answers with what the host has.
  reply = Request(plot, "GET", "/api/proxy/" + id + "/printers");
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(json::parse(reply.body).is_array()) << reply.body;

  // Switching drawings changes what the service shows.
  host_->newDrawing();
  EXPECT_FALSE(WaitForClient(plot, [](const json& c) {
                 return c["documentReady"] == true && c["activeDocumentName"] == "Drawing2.dwg";
               }).is_null());

  // With no drawing left, work on the active drawing is refused as not ready.
  for (const auto& d : host_->documents()) ASSERT_EQ(host_->close(d["doc"]), 0);
  EXPECT_FALSE(WaitForClient(plot, [](const json& c) {
                 return c["documentReady"] == false && c["activeDocumentName"] == "";
               }).is_null());
  reply = Request(plot, "GET", "/api/proxy/" + id + "/dwgpath");
  EXPECT_EQ(reply.status, 409);
  EXPECT_EQ(reply.body, "CAD_DOCUMENT_NOT_READY: No initialized active drawing is available.");
  (void)first;
}

TEST_F(PluginInHost, ThePlotCatalogueComesFromTheHost) {
  PlotService plot;
  const std::string proxy = ProxyWithFixture(plot, "model-cn.dwg");
  ASSERT_FALSE(proxy.empty());

  Reply reply = Request(plot, "GET", proxy + "/printers");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(json::parse(reply.body),
            json::parse(R"(["None","DWG To PDF.pc3","Stand-in PDF Writer.pc3","Zero Media Plotter.pc3"])"));
  reply = Request(plot, "GET", proxy + "/styles");
  EXPECT_EQ(reply.body, R"(["monochrome.ctb","grayscale.ctb","color.ctb","named.stb"])");
  // The model layout is left out by its flag: this drawing names it "模型".
  reply = Request(plot, "GET", proxy + "/layouts");
  EXPECT_EQ(reply.body, R"(["Layout1"])");

  reply = Request(plot, "POST", proxy + "/papersizes", "Stand-in PDF Writer.pc3");
  EXPECT_EQ(reply.status, 200);
  const json papers = json::parse(reply.body);
  ASSERT_EQ(papers.size(), 2u);
  EXPECT_EQ(papers[0]["canonicalName"], "Letter_(8.50_x_11.00_Inches)");
  EXPECT_EQ(papers[0]["localeName"], "Letter (8.50 x 11.00 Inches)");
  EXPECT_NEAR(papers[0]["width"].get<double>() - papers[0]["printableWidth"].get<double>(), 12.7, 1e-6);
  EXPECT_NE(reply.body.find("\"width\":215.900000,"), std::string::npos) << reply.body;

  // Margins that cannot be read count as none.
  host_->faults().add(json::parse(R"({"call":"getPlotPaperMargins","status":3})"));
  reply = Request(plot, "POST", proxy + "/papersizes", "Stand-in PDF Writer.pc3");
  const json unmargined = json::parse(reply.body);
  EXPECT_EQ(unmargined[0]["printableWidth"], unmargined[0]["width"]);
  EXPECT_EQ(unmargined[0]["printableHeight"], unmargined[0]["height"]);
  host_->faults().clear();

  reply = Request(plot, "POST", proxy + "/papersizes", "Zero Media Plotter.pc3");
  EXPECT_EQ(reply.body, "CAD_PLOT_RESOURCES_NOT_READY: no usable paper sizes for Zero Media Plotter.pc3.");
  host_->faults().add(json::parse(R"({"call":"plotConfigManager"})"));
  reply = Request(plot, "GET", proxy + "/printers");
  EXPECT_EQ(reply.body, "CAD_PLOT_RESOURCES_NOT_READY: plot config manager is unavailable.");
  reply = Request(plot, "GET", proxy + "/styles");
  EXPECT_EQ(reply.body, "[]");
}

// Standard output of a command line, or empty when it fails.
std::string CommandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    if (pclose(pipe) != 0) out.clear();
  }
  return out;
}

struct PlotCase {
  const char* name;
  const char* paper;
  const char* rotation;
  const char* pageSize;  // as pdfinfo prints it
};

void PrintTo(const PlotCase& c, std::ostream* os) { *os << c.name; }

class NativePlot : public PluginInHost, public testing::WithParamInterface<PlotCase> {};

TEST_P(NativePlot, WritesTheWindowToAPdfOfTheRequestedPaper) {
  PlotService plot;
  ASSERT_TRUE(plot.started()) << "the Plot service did not start";
  Load();
  host_->open(FixtureCopy("titleblock.dwg"));
  const json client = WaitForClient(plot, [](const json& c) { return c["documentReady"] == true; });
  ASSERT_FALSE(client.is_null());
  const fs::path output = Home() / "plots" / "frame 1.pdf";  // a folder that does not exist yet
  const json request = {{"printer", "DWG To PDF.pc3"}, {"paper", GetParam().paper}, {"layout", "Model"},
                        {"xmin", 0}, {"ymin", 0}, {"xmax", 1000}, {"ymax", 800},
                        {"rotation", GetParam().rotation}, {"outputPath", output.string()}};
  auto future = std::async(std::launch::async, [&] {
    const auto http = plot.Client();
    http->set_read_timeout(60, 0);
    return http->Post("/api/proxy/" + client["clientId"].get<std::string>() + "/nativeplot", request.dump(),
                     "application/json");
  });
  Pump([&] { return future.wait_for(0ms) == std::future_status::ready; }, 60000ms);
  const auto reply = future.get();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, output.string());
  EXPECT_TRUE(reply->has_header("X-Vaskor-Output-Path"));
  ASSERT_TRUE(fs::exists(output));
  EXPECT_NE(CommandOutput("qpdf --check '" + output.string() + "'"), "");
  const std::string info = CommandOutput("pdfinfo '" + output.string() + "'");
  EXPECT_NE(info.find(GetParam().pageSize), std::string::npos) << info;
  EXPECT_NE(CommandOutput("pdftotext '" + output.string() + "' -").find("Model note"), std::string::npos);
  const json plots = host_->plots();
  ASSERT_FALSE(plots.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Papers, NativePlot,
    testing::Values(PlotCase{"a4_landscape", "ISO_A4_(297.00_x_210.00_MM)", "landscape", "841.89 x 595.276 pts"},
                    PlotCase{"a3_portrait_paper", "ISO_A3_(297.00_x_420.00_MM)", "landscape", "841.89 x 1190.55 pts"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PluginInHost, SwitchSpaceFinishesThroughTheNotifyCommand) {
  WriteLocale("zh-CN");
  PlotService plot;
  ASSERT_TRUE(plot.started()) << "the Plot service did not start";
  Load();
  host_->newDrawing();
  const json client = WaitForClient(plot, [](const json& c) { return c["documentReady"] == true; });
  ASSERT_FALSE(client.is_null());
  const Reply reply = Request(plot, "POST", "/api/proxy/" + client["clientId"].get<std::string>() + "/switchspace",
                              "Model");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "OK");
  const std::string console = host_->consoleText();
  EXPECT_NE(console.find("\n[Vaskor] LISP 已完成（reqId=req-"), std::string::npos) << console;
}

TEST_F(PluginInHost, ShellCommandHandsTheShellTheHubClientId) {
  PlotService plot;
  ASSERT_TRUE(plot.started()) << "the Plot service did not start";
  Load();
  const std::string doc = host_->newDrawing();
  const json client = WaitForClient(plot, [](const json& c) { return c["documentReady"] == true; });
  ASSERT_FALSE(client.is_null());
  host_->type(doc, "VKSHEETSET");
  ASSERT_TRUE(Pump([] { return !OpenRecords().empty(); }, 10000ms));
  EXPECT_EQ(OpenRecords().back()["argument"], "vaskor-pelvar://cad/open?clientId=" +
                                                  client["clientId"].get<std::string>() +
                                                  "&clientName=AutoCAD&route=sheetset");
}

// The id in the shell link the user's command opened, from the open tool's record.
std::string LinkedClientId() {
  const auto records = OpenRecords();
  if (records.empty()) return {};
  const std::string url = records.back()["argument"];
  const std::size_t at = url.find("clientId=");
  return at == std::string::npos ? std::string() : url.substr(at + 9, url.find('&', at) - at - 9);
}

TEST_F(PluginInHost, TheLinkCarriesTheIdTheShellWasGiven) {
  Load();
  const std::string doc = host_->newDrawing();
  ASSERT_TRUE(host_->runUntilIdle(5000ms, 20ms));
  // No service yet: the shell gets a pending id, which the service's instance then adopts.
  host_->type(doc, "VKPLOT");
  ASSERT_TRUE(Pump([] { return !LinkedClientId().empty(); }, 10000ms));
  const std::string pending = LinkedClientId();
  PlotService plot;
  ASSERT_TRUE(plot.started()) << "the Plot service did not start";
  EXPECT_FALSE(WaitForClient(plot, [&](const json& c) { return c["clientId"] == pending; }).is_null())
      << Clients(plot).dump();

  // A restarted service: the command may find it before the supervisor does; the link then
  // reconnects under the id adopted for the new instance, the one the shell holds.
  plot.Stop();
  ASSERT_TRUE(plot.Start()) << "the Plot service did not start again";
  host_->type(doc, "VKPLOT");
  ASSERT_TRUE(Pump([&] { return OpenRecords().size() == 2; }, 10000ms));
  const std::string adopted = LinkedClientId();
  EXPECT_NE(adopted, pending);
  EXPECT_FALSE(WaitForClient(plot, [&](const json& c) { return c["clientId"] == adopted; }, 12000ms).is_null())
      << Clients(plot).dump();
}

TEST_F(PluginInHost, ReconnectsAfterTheServiceRestarts) {
  PlotService plot;
  ASSERT_TRUE(plot.started()) << "the Plot service did not start";
  Load();
  host_->newDrawing();
  const json before = WaitForClient(plot, [](const json& c) { return c["documentReady"] == true; });
  ASSERT_FALSE(before.is_null());
  plot.Stop();
  Pump([] { return false; }, 300ms);
  ASSERT_TRUE(plot.Start()) << "the Plot service did not start again";
  // The back-off is at most 5 s; a new instance gets a new client id.
  const json after = WaitForClient(
      plot, [&](const json& c) { return c["documentReady"] == true && c["clientId"] != before["clientId"]; },
      12000ms);
  EXPECT_FALSE(after.is_null()) << Clients(plot).dump();
}

TEST_F(PluginInHost, FrameExtractionGoesTheWholeRoad) {
  PlotService plot;
  const std::string proxy = ProxyWithFixture(plot, "model-frames.dwg");
  ASSERT_FALSE(proxy.empty());
  Reply reply = Request(plot, "POST", proxy + "/extract");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const json input = json::parse(reply.body);
  EXPECT_EQ(input["DrawingFileName"], "model-frames.dwg");
  EXPECT_EQ(input["RecognitionInput"]["HorizontalLines"].size(), 14u);
  EXPECT_EQ(input["RecognitionInput"]["VerticalLines"].size(), 6u);
  EXPECT_EQ(input["RecognitionInput"]["PolylineBounds"].size(), 2u);
  // The Plot service recognises the border of four lines among them.
  const Reply frames = Request(plot, "POST", "/api/analyze/frames", json{{"rawData", reply.body}}.dump());
  ASSERT_EQ(frames.status, 200) << frames.body;
  bool border = false;
  const json recognised = json::parse(frames.body);
  for (const auto& f : recognised["frames"]) {
    border = border || (f["minX"].get<double>() == 3000 && f["minY"].get<double>() == 0 &&
                        f["maxX"].get<double>() == 3420 && f["maxY"].get<double>() == 297);
  }
  EXPECT_TRUE(border) << frames.body;

  host_->open(FixtureCopy("paper-frames.dwg"));
  ASSERT_FALSE(WaitForClient(plot, [](const json& c) {
                 return c["documentReady"] == true && c["activeDocumentName"] == "paper-frames.dwg";
               }).is_null());
  EXPECT_EQ(Request(plot, "POST", proxy + "/switchspace", "Rotated").body, "OK");
  reply = Request(plot, "POST", proxy + "/extract-paper");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "R;0.0000;0.0000;297.0000;420.0000;Rotated\n");
  EXPECT_EQ(Request(plot, "POST", proxy + "/switchspace", "Circles").body, "OK");
  EXPECT_EQ(Request(plot, "POST", proxy + "/extract-paper").body, "None");
}

TEST_F(PluginInHost, BlockQueriesAndFontRepairGoTheWholeRoad) {
  PlotService plot;
  const std::string proxy = ProxyWithFixture(plot, "layouts.dwg");
  ASSERT_FALSE(proxy.empty());
  Reply reply = Request(plot, "POST", proxy + "/queryblocks",
                        R"({"xmin":0,"ymin":0,"xmax":400,"ymax":300,"layout":"Layout1"})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const json window = json::parse(reply.body);
  ASSERT_EQ(window.size(), 4u) << reply.body;
  EXPECT_EQ(window[1]["attributes"][1]["value"], "Line one\nLine two");
  reply = Request(plot, "POST", proxy + "/queryallblocks");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(json::parse(reply.body)[0]["blockHandle"], "1A0");

  host_->open(FixtureCopy("fonts.dwg"));
  ASSERT_FALSE(WaitForClient(plot, [](const json& c) {
                 return c["documentReady"] == true && c["activeDocumentName"] == "fonts.dwg";
               }).is_null());
  host_->faults().add(json::parse(R"({"call":"open","match":{"handle":"60"},"status":12})"));
  reply = Request(plot, "POST", proxy + "/fixmissingfonts");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "FIXED:3");
}

TEST_F(PluginInHost, ATaskForADrawingThatIsNoLongerActiveIsRefused) {
  PlotService plot;
  ASSERT_TRUE(plot.started()) << "the Plot service did not start";
  Load();
  host_->newDrawing();
  const json client = WaitForClient(plot, [](const json& c) { return c["documentReady"] == true; });
  ASSERT_FALSE(client.is_null());
  // The runner's first post fails, so the task waits in the queue while the user opens
  // another drawing; the supervisor then posts it again.
  host_->faults().add(json::parse(R"({"call":"beginExecuteInApplicationContext","match":{"thread":"other"},"count":1})"));
  auto future = std::async(std::launch::async, [&] {
    const auto http = plot.Client();
    http->set_read_timeout(30, 0);
    return http->Get("/api/proxy/" + client["clientId"].get<std::string>() + "/dwgpath");
  });
  ASSERT_TRUE(Pump([&] { return host_->faults().list()[0]["hits"] == 1; }, 10000ms));
  host_->newDrawing();
  Pump([&] { return future.wait_for(0ms) == std::future_status::ready; }, 20000ms);
  const auto reply = future.get();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 409);
  EXPECT_EQ(reply->body, "CAD_DOCUMENT_NOT_READY: The active document changed or is still initializing.");
}

json DocumentNamed(cadhost::Host& host, const std::string& path) {
  for (const auto& d : host.documents()) {
    if (d.value("fileName", "") == path) return d;
  }
  return nullptr;
}

// A batch opens a drawing, and the user goes back to their own, edited drawing before the
// batch closes it: the batch's drawing closes, the user's stays open with its changes.
TEST_F(PluginInHost, OpenAndCloseGiveTheirStatusWordsThroughTheProxy) {
  PlotService plot;
  ASSERT_TRUE(plot.started()) << "the Plot service did not start";
  Load();
  const std::string first = FixtureCopy("layouts.dwg");
  const auto own = host_->open(first);
  ASSERT_TRUE(own.ok());
  host_->type(own.value(), "HOSTEDIT");  // the user's unsaved edit
  const std::string proxy = ReadyProxy(plot);
  ASSERT_FALSE(proxy.empty()) << Clients(plot).dump();
  EXPECT_EQ(Request(plot, "POST", proxy + "/opendwg", first).body, "ALREADY_CURRENT:" + first);
  const std::string second = FixtureCopy("titleblock.dwg");
  EXPECT_EQ(Request(plot, "POST", proxy + "/opendwg", second).body, "OPENED:" + second);
  EXPECT_EQ(Request(plot, "POST", proxy + "/opendwg", first).body, "SWITCHED:" + first);
  EXPECT_EQ(Request(plot, "POST", proxy + "/opendwg", "/nowhere/x.dwg").body, "Error: Open failed code=76");
  ASSERT_FALSE(WaitForClient(plot, [&](const json& c) {
                 return c["documentReady"] == true && c["activeDocumentPath"] == first;
               }).is_null());
  EXPECT_EQ(Request(plot, "POST", proxy + "/closedwg").body, "CLOSED");
  EXPECT_TRUE(DocumentNamed(*host_, second).is_null()) << host_->documents().dump();
  const json users = DocumentNamed(*host_, first);
  ASSERT_FALSE(users.is_null()) << host_->documents().dump();
  EXPECT_TRUE(users.value("modified", false));
  EXPECT_TRUE(users.value("active", false));
  EXPECT_EQ(Request(plot, "POST", proxy + "/closedwg").body, "LAST_DOC");
  EXPECT_EQ(host_->events().dump().find("\"discardedChanges\":true"), std::string::npos);
}

// A caller sends its next request the moment an open answers, before the host may have run
// the readiness probe that the open's reactors posted: the drawing the open made active is
// ready for it, whether the open opened it or switched to it, and so is the drawing a close
// left active.
TEST_F(PluginInHost, TheRequestRightAfterAnOpenFindsItsDrawingReady) {
  PlotService plot;
  const std::string proxy = ProxyWithFixture(plot, "layouts.dwg");
  ASSERT_FALSE(proxy.empty());
  const std::string first = (Home() / "drawings/layouts.dwg").string();
  // Every post from the main thread fails: the probes posted while a task runs never run.
  host_->faults().add(json::parse(R"({"call":"beginExecuteInApplicationContext","match":{"thread":"main"}})"));
  const std::string second = FixtureCopy("titleblock.dwg");
  const struct {
    std::string open, opened, method, next, answer;
  } steps[] = {
      {second, "OPENED:" + second, "GET", "/dwgpath", second},
      {first, "SWITCHED:" + first, "GET", "/dwgpath", first},
      {second, "SWITCHED:" + second, "POST", "/closedwg", "CLOSED"},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(Request(plot, "POST", proxy + "/opendwg", step.open).body, step.opened);
    const Reply next = Request(plot, step.method, proxy + step.next);
    EXPECT_EQ(next.status, 200) << step.next << " after " << step.opened;
    EXPECT_EQ(next.body, step.answer) << step.next << " after " << step.opened;
  }
  // The close made the drawing left open active, and that one is ready as well.
  const Reply afterClose = Request(plot, "GET", proxy + "/dwgpath");
  EXPECT_EQ(afterClose.status, 200) << afterClose.body;
  EXPECT_EQ(afterClose.body, first);
  // A layouts query that reads a drawing a colleague holds through a read-only opening, and
  // makes the user's drawing active again.
  const std::string held = (Home() / "drawings/held.dwg").string();
  fs::copy_file(fs::path(plugin_test::fixtures_dir()) / "layouts.dwg", held);
  std::ofstream(fs::path(held).replace_extension(".dwl")) << "colleague\nworkstation-12\n2026-12-17T08:15:00Z\n";
  const std::string id = proxy.substr(proxy.rfind('/') + 1);
  const Reply layouts = Request(plot, "POST", "/api/sheetsets/" + id + "/drawing-layouts",
                                json{{"source", "files"}, {"dwgPaths", {held}}}.dump());
  ASSERT_EQ(layouts.status, 200) << layouts.body;
  EXPECT_EQ(json::parse(layouts.body)["drawings"][0].value("blockReadMode", ""), "documentFallback") << layouts.body;
  const Reply after = Request(plot, "GET", proxy + "/dwgpath");
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, first);
  EXPECT_GT(host_->faults().list()[0]["hits"], 0);
  host_->faults().clear();
  EXPECT_TRUE(DocumentNamed(*host_, second).is_null()) << host_->documents().dump();
}

// The service reads a task's result only after the drawing state the task left, also while
// the supervisor, which sends the state on its own, cannot find the service (its runtime file
// is gone) and so sends nothing.
TEST_F(PluginInHost, TheServiceHasTheDrawingStateATaskLeftWhenItsResultArrives) {
  PlotService plot;
  const std::string proxy = ProxyWithFixture(plot, "layouts.dwg");
  ASSERT_FALSE(proxy.empty());
  const std::string first = (Home() / "drawings/layouts.dwg").string();
  ASSERT_TRUE(fs::remove(SupportDir() / "VaskorPelvar/runtime.json"));
  const std::string second = FixtureCopy("titleblock.dwg");
  for (const auto& [drawing, answer] : {std::pair{second, "OPENED:" + second}, std::pair{first, "SWITCHED:" + first}}) {
    EXPECT_EQ(Request(plot, "POST", proxy + "/opendwg", drawing).body, answer);
    const json clients = Clients(plot);
    ASSERT_EQ(clients.size(), 1u);
    EXPECT_EQ(clients[0]["activeDocumentPath"], drawing) << clients.dump();
    EXPECT_EQ(clients[0]["documentReady"], true) << clients.dump();
  }
}

// A colleague holds the drawing: opened for a batch, it stays read-only and their lock files
// stay exactly as they wrote them.
TEST_F(PluginInHost, ADrawingAColleagueHoldsOpensReadOnlyWithTheirLockUntouched) {
  PlotService plot;
  ASSERT_TRUE(plot.started()) << "the Plot service did not start";
  Load();
  host_->newDrawing();
  const std::string proxy = ReadyProxy(plot);
  ASSERT_FALSE(proxy.empty()) << Clients(plot).dump();
  const std::string drawing = FixtureCopy("layouts.dwg");
  const std::string lock = "colleague\nworkstation-12\n2026-12-17T08:15:00Z\n";
  const fs::path stem = fs::path(drawing).replace_extension();
  for (const char* suffix : {".dwl", ".dwl2"}) std::ofstream(stem.string() + suffix, std::ios::binary) << lock;
  EXPECT_EQ(Request(plot, "POST", proxy + "/opendwg", drawing).body, "OPENED:" + drawing);
  const json opened = DocumentNamed(*host_, drawing);
  ASSERT_FALSE(opened.is_null());
  EXPECT_TRUE(opened.value("readOnly", false));
  for (const char* suffix : {".dwl", ".dwl2"}) EXPECT_EQ(ReadWholeFile(stem.string() + suffix), lock) << suffix;
}

// A plot that fails while the PDF is written leaves the user's earlier PDF of that name as
// it was, with nothing beside it.
TEST_F(PluginInHost, AFailedPlotLeavesTheEarlierPdfUnchanged) {
  PlotService plot;
  const std::string proxy = ProxyWithFixture(plot, "titleblock.dwg");
  ASSERT_FALSE(proxy.empty());
  const fs::path pdf = Home() / "PDF" / "Sheet 1.pdf";
  fs::create_directories(pdf.parent_path());
  std::ofstream(pdf, std::ios::binary) << "%PDF-1.4 the earlier sheet";
  const json request = {{"printer", "DWG To PDF.pc3"}, {"paper", "ISO_A4_(297.00_x_210.00_MM)"}, {"layout", "Model"},
                        {"xmin", 0}, {"ymin", 0}, {"xmax", 1000}, {"ymax", 800}, {"outputPath", pdf.string()}};
  host_->faults().add(json{{"call", "writePlotFile"}});
  const Reply failed = Request(plot, "POST", proxy + "/nativeplot", request.dump());
  EXPECT_NE(failed.body.find("endDocument 60"), std::string::npos) << failed.status << " " << failed.body;
  EXPECT_EQ(ReadWholeFile(pdf), "%PDF-1.4 the earlier sheet");
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(pdf.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
  host_->faults().clear();
  const Reply done = Request(plot, "POST", proxy + "/nativeplot", request.dump());
  EXPECT_EQ(done.status, 200) << done.body;
  EXPECT_NE(ReadWholeFile(pdf), "%PDF-1.4 the earlier sheet");
}

// The CAD program in a comma-decimal locale: every number the plug-in writes keeps its point.
TEST_F(PluginInHost, NumbersKeepTheirPointInACommaDecimalLocale) {
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "scripts/setup provides de_DE.UTF-8";
  struct RestoreLocale {
    ~RestoreLocale() { std::setlocale(LC_ALL, "C"); }
  } restore;
  PlotService plot;
  const std::string proxy = ProxyWithFixture(plot, "model-cn.dwg");
  ASSERT_FALSE(proxy.empty());
  const Reply reply = Request(plot, "POST", proxy + "/papersizes", "Stand-in PDF Writer.pc3");
  EXPECT_EQ(reply.status, 200) << reply.body;
  const json papers = json::parse(reply.body, nullptr, false);
  ASSERT_TRUE(papers.is_array()) << reply.body;
  EXPECT_NE(reply.body.find("\"width\":215.900000,"), std::string::npos) << reply.body;
}

}  // namespace
