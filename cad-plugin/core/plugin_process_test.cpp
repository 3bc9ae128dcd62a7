// The built plug-in in the CAD host program, run as its own process in a comma-decimal
// locale, with the real Plot service: what a user's drawings and files look like after the
// service has driven the plug-in, read through the host's control channel.
#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "plot_service_process.h"
#include "test_build_paths.h"

using namespace vkplugin;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

fs::path Home() { return fs::path(std::getenv("HOME")); }

// The host program with the plug-in loaded, reaped at the end of the test.
class CadHostProcess {
 public:
  CadHostProcess(const std::vector<std::string>& extra) : socket_(Home() / "cadhost" / "control.sock") {
    fs::create_directories(socket_.parent_path());
    std::vector<std::string> args = {plugin_test::cad_host_exe(), "--control", socket_.string(), "--no-autoload",
                                     "--quiet", "--load", plugin_test::plugin_module()};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~CadHostProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }

  // One control request; the result, or null on an error reply or no answer.
  json Control(const std::string& op, const json& args = json::object()) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_.c_str());
    json result;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      const std::string line = json{{"id", 1}, {"op", op}, {"args", args}}.dump() + "\n";
      if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
        std::string reply;
        char buffer[4096];
        for (ssize_t n; reply.find('\n') == std::string::npos && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
          reply.append(buffer, static_cast<std::size_t>(n));
        }
        const json answer = json::parse(reply.substr(0, reply.find('\n')), nullptr, false);
        if (answer.is_object() && answer.value("ok", false)) result = answer["result"];
      }
    }
    if (fd >= 0) ::close(fd);
    return result;
  }

  bool started() const { return pid_ > 0; }

 private:
  fs::path socket_;
  pid_t pid_ = -1;
};

struct Reply {
  int status = 0;
  std::string body;
};

Reply Request(const plugin_test::PlotService& plot, const std::string& method, const std::string& path,
              const std::string& body = "") {
  const auto client = plot.Client();
  client->set_read_timeout(60, 0);
  const auto result = method == "GET" ? client->Get(path)
                                      : client->Post(path, body, body.starts_with("{\"") ? "application/json" : "text/plain");
  return result ? Reply{result->status, result->body} : Reply{};
}

// The proxy path of the one client once its active drawing is `name`; empty when it never is.
std::string ReadyProxy(const plugin_test::PlotService& plot, const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    const json clients = json::parse(Request(plot, "GET", "/api/clients").body, nullptr, false);
    if (clients.is_array() && clients.size() == 1 && clients[0]["documentReady"] == true &&
        clients[0]["activeDocumentName"] == name) {
      return "/api/proxy/" + clients[0]["clientId"].get<std::string>();
    }
    std::this_thread::sleep_for(50ms);
  }
  return {};
}

std::string Drawing(const std::string& name) {
  const fs::path folder = Home() / "drawings";
  fs::create_directories(folder);
  fs::copy_file(fs::path(plugin_test::fixtures_dir()) / "layouts.dwg", folder / name, fs::copy_options::overwrite_existing);
  return (folder / name).string();
}

json DocumentNamed(const json& documents, const std::string& path) {
  for (const auto& d : documents) {
    if (d.value("fileName", "") == path) return d;
  }
  return nullptr;
}

// A user edits their own drawing while a batch opens and closes its drawings, one of them held
// by a colleague, and a plot fails on the way.
TEST(PluginInTheHostProgram, KeepsAColleaguesLockTheUsersEditsAndTheEarlierPdf) {
  plugin_test::PlotService plot;
  ASSERT_TRUE(plot.started()) << "the Plot service did not start";
  const std::string mine = Drawing("mine.dwg"), held = Drawing("held.dwg"), batch = Drawing("batch.dwg");
  const std::string lock = "colleague\nworkstation-12\n2026-12-17T08:15:00Z\n";
  const fs::path heldStem = fs::path(held).replace_extension();
  for (const char* suffix : {".dwl", ".dwl2"}) std::ofstream(heldStem.string() + suffix, std::ios::binary) << lock;
  CadHostProcess host({"--locale", "de_DE.UTF-8", "--open", mine});
  ASSERT_TRUE(host.started());
  const std::string proxy = ReadyProxy(plot, "mine.dwg");
  ASSERT_FALSE(proxy.empty()) << "the plug-in never reported the user's drawing ready";
  const json own = DocumentNamed(host.Control("documents"), mine);
  ASSERT_FALSE(own.is_null());
  ASSERT_FALSE(host.Control("type", {{"doc", own["doc"]}, {"text", "HOSTEDIT"}}).is_null());

  // Numbers keep their point in the comma-decimal locale.
  Reply reply = Request(plot, "POST", proxy + "/papersizes", "Stand-in PDF Writer.pc3");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(json::parse(reply.body, nullptr, false).is_array()) << reply.body;
  EXPECT_NE(reply.body.find("\"width\":215.900000,"), std::string::npos) << reply.body;

  // The colleague's drawing opens read-only, their lock byte for byte as they wrote it.
  EXPECT_EQ(Request(plot, "POST", proxy + "/opendwg", held).body, "OPENED:" + held);
  EXPECT_TRUE(DocumentNamed(host.Control("documents"), held).value("readOnly", false));
  for (const char* suffix : {".dwl", ".dwl2"}) {
    EXPECT_EQ(plugin_test::ReadWholeFile(heldStem.string() + suffix), lock) << suffix;
  }

  // A plot that fails while the PDF is written keeps the earlier PDF.
  const fs::path pdf = Home() / "PDF" / "Sheet 1.pdf";
  fs::create_directories(pdf.parent_path());
  std::ofstream(pdf, std::ios::binary) << "%PDF-1.4 the earlier sheet";
  const json plotRequest = {{"printer", "DWG To PDF.pc3"}, {"paper", "ISO_A4_(297.00_x_210.00_MM)"}, {"layout", "Model"},
                            {"xmin", 0}, {"ymin", 0}, {"xmax", 420}, {"ymax", 297}, {"outputPath", pdf.string()}};
  ASSERT_FALSE(host.Control("fault", {{"call", "writePlotFile"}}).is_null());
  reply = Request(plot, "POST", proxy + "/nativeplot", plotRequest.dump());
  EXPECT_NE(reply.body.find("endDocument 60"), std::string::npos) << reply.status << " " << reply.body;
  EXPECT_EQ(plugin_test::ReadWholeFile(pdf), "%PDF-1.4 the earlier sheet");
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(pdf.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
  host.Control("clearFaults");

  // The batch opens its drawing; the user goes back to their own before the batch closes it.
  EXPECT_EQ(Request(plot, "POST", proxy + "/opendwg", batch).body, "OPENED:" + batch);
  ASSERT_FALSE(host.Control("activate", {{"doc", own["doc"]}}).is_null());
  // The plug-in takes the drawing as ready only once its check has run on the main loop.
  ASSERT_FALSE(ReadyProxy(plot, "mine.dwg").empty()) << "the user's drawing never became ready again";
  EXPECT_EQ(Request(plot, "POST", proxy + "/closedwg").body, "CLOSED");
  const json documents = host.Control("documents");
  EXPECT_TRUE(DocumentNamed(documents, batch).is_null()) << documents.dump();
  const json users = DocumentNamed(documents, mine);
  ASSERT_FALSE(users.is_null()) << documents.dump();
  EXPECT_TRUE(users.value("modified", false));
  EXPECT_TRUE(users.value("active", false));
  EXPECT_EQ(host.Control("events").dump().find("\"discardedChanges\":true"), std::string::npos);
}

}  // namespace
