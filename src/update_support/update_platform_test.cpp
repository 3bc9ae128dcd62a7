// The shell's update commands against the web platform stand-in over TLS (trust from its
// test CA only): the release summary, the updater's check and download with its refusals,
// the install into the application folder, and the recovery that brings the Plot service
// back after a failed install.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "lib/shell_test_harness.h"
#include "lib/test_paths.h"
#include "macos/testing.h"
#include "plot_service/descriptor.h"
#include "plot_service/health.h"
#include "webplatform/stand_in.h"

namespace update_support {
namespace {

namespace fs = std::filesystem;
using desktop::Json;
using namespace std::chrono_literals;

// One stand-in per test process: the shell reads the override file once, at first use.
webplatform::StandIn* g_platform = nullptr;

class PlatformEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    webplatform::Options options;
    options.state_dir = fs::path(std::getenv("PELVAR_TEST_ROOT")) / "web-platform";
    fs::create_directories(options.state_dir);
    platform_ = webplatform::StandIn::start(options);
    g_platform = platform_.get();
    setenv("PELVAR_PLATFORM_OVERRIDE_FILE", platform_->override_file().c_str(), 1);
  }
  void TearDown() override {
    g_platform = nullptr;
    platform_.reset();
  }

 private:
  std::unique_ptr<webplatform::StandIn> platform_;
};

[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PlatformEnvironment);

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A release of the given version whose package is the small synthetic bundle.
Json release(const std::string& version, Json extra = Json::object()) {
  Json r = {{"version", version},
            {"notes", "Release " + version},
            {"pubDate", "2026-11-20T10:00:00Z"},
            {"package",
             {{"entries",
               Json::array({{{"path", "Contents/MacOS/vaskor-pelvar-shell"}, {"contents", "#!/bin/sh\necho {{version}}\n"}, {"mode", 0755}},
                            {{"path", "Contents/Resources/marker.txt"}, {"contents", "package {{version}}\n"}}})}}}};
  r.update(extra);
  return r;
}

class UpdatePlatform : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(g_platform, nullptr);
    // No releases: each test adds its own.
    g_platform->control().reset(Json{{"releases", Json::array()}});
    ASSERT_EQ(shell_.start(), -1) << shell_.build_error();
  }

  desktop::testing::PendingReply call(const std::string& cmd, Json args = Json::object(),
                                      std::chrono::milliseconds limit = 20s) {
    auto reply = shell_.backend.page("updater").invoke(cmd, std::move(args));
    reply.wait(limit);
    shell_.backend.pump();
    return reply;
  }

  // The rid of the offered update; fails the test when none is offered.
  std::uint32_t check() {
    auto found = call("update_check");
    EXPECT_TRUE(found.ok()) << found.error();
    EXPECT_TRUE(found.value().is_object()) << found.value().dump();
    return found.value().is_object() ? found.value()["rid"].get<std::uint32_t>() : 0;
  }

  struct Download {
    desktop::testing::PendingReply reply;
    desktop::testing::ChannelSim channel;
  };
  Download start_download(std::uint32_t rid) {
    auto channel = shell_.backend.page("updater").make_channel();
    auto reply = shell_.backend.page("updater").invoke("update_download_cancelable",
                                                       Json{{"updateRid", rid}, {"onEvent", channel.arg}});
    return {reply, channel};
  }
  desktop::testing::PendingReply download(std::uint32_t rid) {
    auto d = start_download(rid);
    d.reply.wait(30s);
    shell_.backend.pump();
    return d.reply;
  }

  fs::path app_folder() const { return fs::path(std::getenv("PELVAR_TEST_ROOT")) / "Draftory Pelvar.app"; }

  shell::testing::ShellHarness shell_;
};

TEST_F(UpdatePlatform, TheSummaryReadsTheLatestReleaseAndJudgesTheServersFaults) {
  auto none = call("update_get_summary");
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(none.value()["remoteVersion"], nullptr);
  EXPECT_EQ(none.value()["notes"], nullptr);
  EXPECT_EQ(none.value()["currentVersion"], "1.0.34");

  g_platform->control().add_release(release("1.0.35"));
  auto found = call("update_get_summary");
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(found.value()["remoteVersion"], "1.0.35");
  EXPECT_EQ(found.value()["notes"], "Release 1.0.35");
  EXPECT_EQ(found.value()["target"], "darwin-aarch64");
  EXPECT_EQ(found.value()["updateBaseUrl"], g_platform->origins().update);

  const struct {
    const char* preset;
    const char* error;  // the whole text, or its beginning when it ends in ": "
  } faults[] = {
      {"wrongTarget", "Update server returned metadata for a different platform"},
      {"missingNotes", "Invalid update metadata: "},
      {"duplicateVersion", "Invalid update metadata: "},
      {"numberVersion", "Invalid update metadata: "},
      {"redirect301", "Update server returned 301 Moved Permanently"},
  };
  for (const auto& f : faults) {
    g_platform->control().add_fault({{"listener", "update"},
                                     {"path", "/api/releases/latest/darwin/aarch64"},
                                     {"respond", {{"preset", f.preset}}}});
    auto reply = call("update_get_summary");
    ASSERT_FALSE(reply.ok()) << f.preset;
    const std::string expected = f.error;
    if (expected.ends_with(": ")) {
      EXPECT_TRUE(reply.error().starts_with(expected)) << f.preset << ": " << reply.error();
    } else {
      EXPECT_EQ(reply.error(), expected) << f.preset;
    }
  }
}

TEST_F(UpdatePlatform, CheckOffersOnlyANewerReleaseAndEachCheckKeepsItsOwnUpdate) {
  auto nothing = call("update_check");
  ASSERT_TRUE(nothing.ok()) << nothing.error();
  EXPECT_EQ(nothing.value(), nullptr);

  g_platform->control().add_release(release("1.0.34"));
  EXPECT_EQ(call("update_check").value(), nullptr);

  g_platform->control().add_release(release("1.0.35", {{"manifestMode", "pubDateNumber"}}));
  auto first = call("update_check");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first.value()["currentVersion"], "1.0.34");
  EXPECT_EQ(first.value()["version"], "1.0.35");
  EXPECT_EQ(first.value()["body"], "Release 1.0.35");
  EXPECT_EQ(first.value()["date"], nullptr);  // a number in the manifest
  EXPECT_EQ(first.value()["rawJson"]["pub_date"], 1763632800);
  auto second = call("update_check");
  ASSERT_TRUE(second.ok());
  EXPECT_NE(first.value()["rid"], second.value()["rid"]);
  // Both stay valid until the page closes them: either can be downloaded.
  EXPECT_TRUE(download(first.value()["rid"].get<std::uint32_t>()).ok());
  EXPECT_TRUE(download(second.value()["rid"].get<std::uint32_t>()).ok());
}

// Every package or manifest not signed for this release is refused before anything is
// kept, and each refusal says why.
TEST_F(UpdatePlatform, BadManifestsAndPackagesAreRefusedWithTheirReason) {
  const struct {
    Json setting;
    bool at_check;  // refused by the check, else by the download
    const char* error;
  } cases[] = {
      {{{"manifestMode", "foreignKey"}}, false, "Update signature was made with another key"},
      {{{"manifestMode", "badSignature"}}, false, "Update signature does not match the package"},
      {{{"manifestMode", "badGlobal"}}, false, "Update signature's trusted comment is not authentic"},
      {{{"manifestMode", "wrongVersionComment"}}, false, "Update signature is for another version"},
      {{{"delivery", "corrupt"}}, false, "Update signature does not match the package"},
      {{{"delivery", "empty"}}, false, "Update signature does not match the package"},
      {{{"delivery", {{"drop", {{"afterBytes", 64}}}}}}, false, "Could not download the update: "},
      {{{"manifestMode", "garbage"}}, true, "Invalid update signature: "},
      {{{"manifestMode", "httpUrl"}}, true, "Update package URL must use HTTPS"},
      {{{"manifestMode", "missingPlatform"}}, true, "Release manifest has no package for darwin-aarch64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.dump());
    g_platform->control().add_release(release("1.0.35", c.setting));
    auto found = call("update_check");
    std::string error;
    if (c.at_check) {
      ASSERT_FALSE(found.ok());
      error = found.error();
    } else {
      ASSERT_TRUE(found.ok()) << found.error();
      auto got = download(found.value()["rid"].get<std::uint32_t>());
      ASSERT_FALSE(got.ok());
      error = got.error();
      // Nothing was kept for an install.
      EXPECT_EQ(call("update_install_downloaded", Json{{"updateRid", found.value()["rid"]}}).error(),
                "No verified update is ready to install");
    }
    const std::string expected = c.error;
    if (expected.ends_with(": ")) {
      EXPECT_TRUE(error.starts_with(expected)) << error;
    } else {
      EXPECT_EQ(error, expected);
    }
  }
}

TEST_F(UpdatePlatform, DownloadReportsProgressAndACancelEndsItAtOnce) {
  // Incompressible contents, so the throttled package takes many chunks.
  std::string noise;
  std::uint32_t x = 2463534242u;
  for (int i = 0; i < 96 * 1024; ++i) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    noise.push_back(static_cast<char>('!' + x % 90));
  }
  Json slow = release("1.0.35", {{"delivery", {{"throttle", {{"chunkBytes", 2048}, {"intervalMs", 40}}}}}});
  slow["package"]["entries"].push_back({{"path", "Contents/Resources/noise.txt"}, {"contents", noise}});
  g_platform->control().add_release(slow);
  const std::uint32_t rid = check();

  auto running = start_download(rid);
  ASSERT_TRUE(shell_.backend.pump_until([&] { return running.channel.messages->size() >= 3; }, 20s));
  const auto& first = running.channel.messages->front();
  EXPECT_EQ(first["event"], "Started");
  EXPECT_GT(first["data"]["contentLength"].get<std::uint64_t>(), 60'000u);
  EXPECT_EQ((*running.channel.messages)[1]["event"], "Progress");
  EXPECT_LE((*running.channel.messages)[1]["data"]["chunkLength"].get<std::uint64_t>(), 2048u);

  // One download at a time; the running one goes on.
  auto again = download(rid);
  EXPECT_EQ(again.error(), "An update download is already running");
  EXPECT_FALSE(running.reply.ready());

  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(call("update_cancel_download").ok());
  ASSERT_TRUE(running.reply.wait(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
  EXPECT_EQ(running.reply.error(), "Update download was cancelled");
  EXPECT_EQ(call("update_install_downloaded", Json{{"updateRid", rid}}).error(),
            "No verified update is ready to install");
}

TEST_F(UpdatePlatform, APackageWithoutALengthStartsWithNone) {
  g_platform->control().add_release(release("1.0.35", {{"delivery", "chunked"}}));
  auto d = start_download(check());
  ASSERT_TRUE(d.reply.wait(30s));
  ASSERT_TRUE(d.reply.ok()) << d.reply.error();
  ASSERT_FALSE(d.channel.messages->empty());
  EXPECT_EQ(d.channel.messages->front()["event"], "Started");
  EXPECT_EQ(d.channel.messages->front()["data"]["contentLength"], nullptr);
}

TEST_F(UpdatePlatform, TheDownloadedPackageReplacesTheApplicationFolderAndTheShellRestarts) {
  fs::create_directories(app_folder() / "Contents" / "Resources");
  std::ofstream(app_folder() / "Contents" / "Resources" / "old.txt") << "old\n";
  g_platform->control().add_release(release("1.0.35"));
  const std::uint32_t rid = check();
  ASSERT_TRUE(download(rid).ok());

  // Another update object has no package.
  const std::uint32_t other = check();
  EXPECT_EQ(call("update_install_downloaded", Json{{"updateRid", other}}).error(),
            "No verified update is ready to install");

  auto installed = call("update_install_downloaded", Json{{"updateRid", rid}});
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(read_text(app_folder() / "Contents" / "Resources" / "marker.txt"), "package 1.0.35\n");
  EXPECT_FALSE(fs::exists(app_folder() / "Contents" / "Resources" / "old.txt"));
  for (const auto& entry : fs::directory_iterator(app_folder().parent_path())) {
    EXPECT_EQ(entry.path().filename().string().find(".update-"), std::string::npos) << entry.path();
  }

  auto restart = shell_.backend.page("updater").invoke("update_restart");
  shell_.backend.pump_until([&] { return shell_.backend.restarted(); }, 5s);
  EXPECT_TRUE(shell_.backend.restarted());
  EXPECT_TRUE(shell_.lifecycle().quit_requested.load());
  EXPECT_FALSE(restart.ready());  // the page never gets an answer
}

// The whole road of a failed install: preparation stops the running Plot service and
// allows the exit; the package is refused; the recovery clears the exit and the Plot
// service comes back, and the kept package needs no second download.
TEST_F(UpdatePlatform, AFailedInstallBringsThePlotServiceBack) {
  // The build's resources in this test's application folder, so supervision starts the
  // packaged service for real.
  fs::copy(pelvar_test::app_resources(), app_folder() / "Contents" / "Resources",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  // This test's CAD program is not running, whatever other processes of the machine do.
  const fs::path no_cad = fs::path(std::getenv("PELVAR_TEST_ROOT")) / "pgrep-none";
  std::ofstream(no_cad) << "#!/bin/sh\nexit 1\n";
  fs::permissions(no_cad, fs::perms::owner_all);
  macos::testing::ScopedToolOverride pgrep(macos::Tool::pgrep, no_cad);

  auto ensured = call("ensure_plot_service", Json::object(), 60s);
  ASSERT_TRUE(ensured.ok()) << ensured.error();
  const auto before = plot_service::read_runtime_descriptor();
  ASSERT_TRUE(before) << before.error();
  ASSERT_TRUE(plot_service::health(before.value()));

  g_platform->control().add_release(
      release("1.0.35", {{"package", {{"entries", Json::array({{{"path", "../escape.txt"}, {"contents", "x"}}})}}}}));
  const std::uint32_t rid = check();
  ASSERT_TRUE(download(rid).ok());

  auto prepared = call("update_prepare_install", Json::object(), 60s);
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  EXPECT_TRUE(shell_.lifecycle().quit_requested.load());
  EXPECT_FALSE(plot_service::health(before.value()));

  auto installed = call("update_install_downloaded", Json{{"updateRid", rid}});
  ASSERT_FALSE(installed.ok());
  EXPECT_TRUE(installed.error().starts_with("Unable to install the update: unsafe entry")) << installed.error();
  EXPECT_FALSE(fs::exists(app_folder().parent_path() / "escape.txt"));

  auto recovered = call("update_install_failed", Json::object(), 60s);
  ASSERT_TRUE(recovered.ok()) << recovered.error();
  EXPECT_FALSE(shell_.lifecycle().quit_requested.load());
  const auto after = plot_service::read_runtime_descriptor();
  ASSERT_TRUE(after) << after.error();
  EXPECT_NE(after.value().instance_id, before.value().instance_id);
  EXPECT_TRUE(plot_service::health(after.value()));

  // The refused package is still kept: a retry installs (and refuses) it again at once.
  EXPECT_TRUE(call("update_install_downloaded", Json{{"updateRid", rid}}).error().starts_with(
      "Unable to install the update: unsafe entry"));
  ASSERT_TRUE(call("stop_plot_service", Json::object(), 30s).ok());
}

}  // namespace
}  // namespace update_support
