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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "cadhost/host.h"
#include "test_build_paths.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

fs::path Home() { return fs::path(std::getenv("HOME")); }
fs::path SupportDir() { return Home() / "Library/Application Support"; }

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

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

// The Plot service on a free port, with its runtime file in the test's HOME.
class PlotService {
 public:
  PlotService() { Start(); }
  ~PlotService() { Stop(); }

  void Start() {
    const std::string previous = instanceId_;
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.emplace_back("PELVAR_PLOT_PORT=0");
    env.emplace_back("PELVAR_PLOT_TEST_CONTROL=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = plugin_test::plot_service_exe();
    char* argv[] = {exe.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text = ReadFile(SupportDir() / "VaskorPelvar/runtime.json");
      if (!text.empty()) {
        try {
          const auto runtime = json::parse(text);
          if (runtime["pid"] == pid_ && runtime["instanceId"] != previous) {
            port_ = runtime["port"];
            instanceId_ = runtime["instanceId"];
            return;
          }
        } catch (const json::exception&) {
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "the Plot service did not start";
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  int port() const { return port_; }
  const std::string& instanceId() const { return instanceId_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string instanceId_;
};

struct Reply {
  int status = 0;
  std::string body;
};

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
      httplib::Client client("127.0.0.1", plot.port());
      client.set_read_timeout(30, 0);
      const auto result = method == "GET" ? client.Get(path) : client.Post(path, body, body.starts_with("{\"") ? "application/json" : "text/plain");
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

// A copy of a fixture drawing in the test's HOME (opening writes lock files beside it).
std::string FixtureCopy(const std::string& name) {
  const fs::path folder = Home() / "drawings";
  fs::create_directories(folder);
  fs::copy_file(fs::path(plugin_test::fixtures_dir()) / name, folder / name, fs::copy_options::overwrite_existing);
  return (folder / name).string();
}

TEST_F(PluginInHost, ThePlotCatalogueComesFromTheHost) {
  PlotService plot;
  Load();
  host_->open(FixtureCopy("model-cn.dwg"));
  const json client = WaitForClient(plot, [](const json& c) { return c["documentReady"] == true; });
  ASSERT_FALSE(client.is_null());
  const std::string proxy = "/api/proxy/" + client["clientId"].get<std::string>();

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
  Load();
  host_->open(FixtureCopy("titleblock.dwg"));
  const json client = WaitForClient(plot, [](const json& c) { return c["documentReady"] == true; });
  ASSERT_FALSE(client.is_null());
  const fs::path output = Home() / "plots" / "frame 1.pdf";  // a folder that does not exist yet
  const json request = {{"printer", "DWG To PDF.pc3"}, {"paper", GetParam().paper}, {"layout", "Model"},
                        {"xmin", 0}, {"ymin", 0}, {"xmax", 1000}, {"ymax", 800},
                        {"rotation", GetParam().rotation}, {"outputPath", output.string()}};
  auto future = std::async(std::launch::async, [&] {
    httplib::Client http("127.0.0.1", plot.port());
    http.set_read_timeout(60, 0);
    return http.Post("/api/proxy/" + client["clientId"].get<std::string>() + "/nativeplot", request.dump(),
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
  EXPECT_FALSE(WaitForClient(plot, [&](const json& c) { return c["clientId"] == pending; }).is_null())
      << Clients(plot).dump();

  // A restarted service: the command may find it before the supervisor does; the link then
  // reconnects under the id adopted for the new instance, the one the shell holds.
  plot.Stop();
  plot.Start();
  host_->type(doc, "VKPLOT");
  ASSERT_TRUE(Pump([&] { return OpenRecords().size() == 2; }, 10000ms));
  const std::string adopted = LinkedClientId();
  EXPECT_NE(adopted, pending);
  EXPECT_FALSE(WaitForClient(plot, [&](const json& c) { return c["clientId"] == adopted; }, 12000ms).is_null())
      << Clients(plot).dump();
}

TEST_F(PluginInHost, ReconnectsAfterTheServiceRestarts) {
  PlotService plot;
  Load();
  host_->newDrawing();
  const json before = WaitForClient(plot, [](const json& c) { return c["documentReady"] == true; });
  ASSERT_FALSE(before.is_null());
  plot.Stop();
  Pump([] { return false; }, 300ms);
  plot.Start();
  // The back-off is at most 5 s; a new instance gets a new client id.
  const json after = WaitForClient(
      plot, [&](const json& c) { return c["documentReady"] == true && c["clientId"] != before["clientId"]; },
      12000ms);
  EXPECT_FALSE(after.is_null()) << Clients(plot).dump();
}

TEST_F(PluginInHost, FrameExtractionGoesTheWholeRoad) {
  PlotService plot;
  Load();
  host_->open(FixtureCopy("model-frames.dwg"));
  const json client = WaitForClient(plot, [](const json& c) { return c["documentReady"] == true; });
  ASSERT_FALSE(client.is_null());
  const std::string proxy = "/api/proxy/" + client["clientId"].get<std::string>();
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
  Load();
  host_->open(FixtureCopy("layouts.dwg"));
  const json client = WaitForClient(plot, [](const json& c) { return c["documentReady"] == true; });
  ASSERT_FALSE(client.is_null());
  const std::string proxy = "/api/proxy/" + client["clientId"].get<std::string>();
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
  Load();
  host_->newDrawing();
  const json client = WaitForClient(plot, [](const json& c) { return c["documentReady"] == true; });
  ASSERT_FALSE(client.is_null());
  // The runner's first post fails, so the task waits in the queue while the user opens
  // another drawing; the supervisor then posts it again.
  host_->faults().add(json::parse(R"({"call":"beginExecuteInApplicationContext","match":{"thread":"other"},"count":1})"));
  auto future = std::async(std::launch::async, [&] {
    httplib::Client http("127.0.0.1", plot.port());
    http.set_read_timeout(30, 0);
    return http.Get("/api/proxy/" + client["clientId"].get<std::string>() + "/dwgpath");
  });
  ASSERT_TRUE(Pump([&] { return host_->faults().list()[0]["hits"] == 1; }, 10000ms));
  host_->newDrawing();
  Pump([&] { return future.wait_for(0ms) == std::future_status::ready; }, 20000ms);
  const auto reply = future.get();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 409);
  EXPECT_EQ(reply->body, "CAD_DOCUMENT_NOT_READY: The active document changed or is still initializing.");
}

TEST_F(PluginInHost, OpenAndCloseGiveTheirStatusWordsThroughTheProxy) {
  PlotService plot;
  Load();
  const std::string first = FixtureCopy("layouts.dwg");
  host_->open(first);
  const json client = WaitForClient(plot, [](const json& c) { return c["documentReady"] == true; });
  ASSERT_FALSE(client.is_null());
  const std::string proxy = "/api/proxy/" + client["clientId"].get<std::string>();
  EXPECT_EQ(Request(plot, "POST", proxy + "/opendwg", first).body, "ALREADY_CURRENT:" + first);
  const std::string second = FixtureCopy("titleblock.dwg");
  EXPECT_EQ(Request(plot, "POST", proxy + "/opendwg", second).body, "OPENED:" + second);
  EXPECT_EQ(Request(plot, "POST", proxy + "/opendwg", first).body, "SWITCHED:" + first);
  EXPECT_EQ(Request(plot, "POST", proxy + "/opendwg", "/nowhere/x.dwg").body, "Error: Open failed code=76");
  ASSERT_FALSE(WaitForClient(plot, [&](const json& c) {
                 return c["documentReady"] == true && c["activeDocumentPath"] == first;
               }).is_null());
  EXPECT_EQ(Request(plot, "POST", proxy + "/closedwg").body, "CLOSED");
  ASSERT_FALSE(WaitForClient(plot, [&](const json& c) {
                 return c["documentReady"] == true && c["activeDocumentPath"] == second;
               }).is_null());
  EXPECT_EQ(Request(plot, "POST", proxy + "/closedwg").body, "LAST_DOC");
}

}  // namespace
