// The shell's platform client against the web platform stand-in: TLS trust from the CA
// file only, redirects returned as they are, a real proxy on loopback, and a client that
// is rebuilt when the proxy settings change.
#include "platform_http/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "webplatform/stand_in.h"

namespace platform_http {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

fs::path fresh_folder(const std::string& name) {
  const fs::path folder = fs::path(std::getenv("HOME")) / name;
  fs::create_directories(folder);
  return folder;
}

std::unique_ptr<webplatform::StandIn> start_platform(const std::string& name) {
  webplatform::Options options;
  options.state_dir = fresh_folder(name);
  return webplatform::StandIn::start(options);
}

std::shared_ptr<HttpClient> client_trusting(const fs::path& ca) {
  HttpClient::Config config;
  config.ca_file = ca.string();
  return std::make_shared<HttpClient>(config);
}

std::uint16_t free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Debian's tinyproxy on a loopback port, in the foreground; stopped with the object.
class Tinyproxy {
 public:
  Tinyproxy() : folder_(fresh_folder("tinyproxy")), port_(free_port()) {
    std::ofstream(folder_ / "tinyproxy.conf") << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\n"
                                              << "LogFile \"" << (folder_ / "proxy.log").string() << "\"\n"
                                              << "LogLevel Connect\nMaxClients 10\nAllow 127.0.0.1\n";
    pid_ = fork();
    if (pid_ == 0) {
      execlp("tinyproxy", "tinyproxy", "-d", "-c", (folder_ / "tinyproxy.conf").c_str(), nullptr);
      _exit(127);
    }
    for (int i = 0; i < 200 && !accepting(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Tinyproxy() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string log() const {
    std::ifstream in(folder_ / "proxy.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool accepting() const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
  }

 private:
  fs::path folder_;
  std::uint16_t port_;
  pid_t pid_ = -1;
};

class PlatformClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform_ = start_platform("platform").release(); }
  void SetUp() override {
    platform_->control().reset();
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      unsetenv(name);
    }
  }
  static inline webplatform::StandIn* platform_ = nullptr;
};

TEST_F(PlatformClient, TrustsTheConfiguredCaAndRefusesACertificateFromAnotherCa) {
  const auto client = client_trusting(platform_->ca_file());
  const Outcome own = RequestBuilder(client, "GET", platform_->origins().api + "/v1/me").send();
  ASSERT_TRUE(std::holds_alternative<Response>(own)) << std::get<TransportError>(own).message;
  EXPECT_EQ(std::get<Response>(own).status, 401);

  const auto other = start_platform("other-platform");
  const Outcome refused = RequestBuilder(client, "GET", other->origins().api + "/v1/me").send();
  ASSERT_TRUE(std::holds_alternative<TransportError>(refused));
  EXPECT_EQ(std::get<TransportError>(refused).kind, TransportError::Kind::tls);
  EXPECT_TRUE(other->control().log().empty()) << "no request reached the other platform";
}

TEST_F(PlatformClient, ARedirectIsReturnedNotFollowed) {
  platform_->control().add_fault({{"path", "/api/releases/latest/darwin/aarch64"},
                                  {"respond", {{"preset", "redirect301"}}}});
  const Outcome outcome =
      RequestBuilder(client_trusting(platform_->ca_file()), "GET",
                     platform_->origins().update + "/api/releases/latest/darwin/aarch64")
          .send();
  ASSERT_TRUE(std::holds_alternative<Response>(outcome));
  EXPECT_EQ(std::get<Response>(outcome).status, 301);
  EXPECT_EQ(std::get<Response>(outcome).header("Location"), "https://127.0.0.1/elsewhere");
  EXPECT_EQ(platform_->control().log().size(), 1u);
}

TEST_F(PlatformClient, PlainHttpIsNeverSpoken) {
  const Outcome outcome =
      RequestBuilder(client_trusting(platform_->ca_file()), "GET", platform_->origins().control + "/health").send();
  ASSERT_TRUE(std::holds_alternative<TransportError>(outcome));
}

TEST_F(PlatformClient, RequestsGoThroughTheProxyOfTheEnvironment) {
  Tinyproxy proxy;
  ASSERT_TRUE(proxy.accepting());
  setenv("HTTPS_PROXY", proxy.url().c_str(), 1);
  const Outcome outcome =
      RequestBuilder(client_trusting(platform_->ca_file()), "GET", platform_->origins().api + "/v1/me").send();
  ASSERT_TRUE(std::holds_alternative<Response>(outcome)) << std::get<TransportError>(outcome).message;
  EXPECT_EQ(std::get<Response>(outcome).status, 401);
  EXPECT_THAT(proxy.log(), HasSubstr("CONNECT"));

  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  EXPECT_FALSE(proxy_for(platform_->origins().api)) << "NO_PROXY bypasses the proxy";
}

TEST_F(PlatformClient, TheLoopbackClientNeverUsesAProxy) {
  setenv("http_proxy", "http://127.0.0.1:9", 1);
  setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  const Outcome outcome = RequestBuilder(loopback_client::client(), "GET", platform_->origins().control + "/health").send();
  ASSERT_TRUE(std::holds_alternative<Response>(outcome)) << std::get<TransportError>(outcome).message;
  EXPECT_EQ(std::get<Response>(outcome).status, 401) << "reached the control listener directly";
}

TEST_F(PlatformClient, AProxyChangeRebuildsTheClientAfterTwoSeconds) {
  const std::vector<std::string> origins = {platform_->origins().api};
  const PlatformHttpClient handle = PlatformHttpClient::for_origins(origins);
  const auto first = handle.client();
  setenv("HTTPS_PROXY", "http://127.0.0.1:3128", 1);
  EXPECT_EQ(handle.client(), first) << "no re-check within 2 s";
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const auto second = handle.client();
  EXPECT_NE(second, first);
  EXPECT_EQ(handle.fingerprint(), proxy_fingerprint(origins));

  setenv("HTTPS_PROXY", "http://user:secret@127.0.0.1:3128", 1);
  const auto with_credentials = proxy_fingerprint(origins);
  EXPECT_NE(with_credentials, handle.fingerprint()) << "credentials are part of the fingerprint";
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_NE(handle.client(), second);
  const auto third = handle.client();
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(handle.client(), third) << "unchanged settings keep the client and its connections";
}

TEST(ProxyFingerprint, PartsAreLengthPrefixed) {
  unsetenv("HTTPS_PROXY");
  unsetenv("https_proxy");
  unsetenv("ALL_PROXY");
  unsetenv("all_proxy");
  // SHA-256 of: u64le(19) "https://example.com" 0x00
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  EVP_DigestInit_ex(digest, EVP_sha256(), nullptr);
  hash_part(digest, "https://example.com");
  const unsigned char none = 0;
  EVP_DigestUpdate(digest, &none, 1);
  Fingerprint expected;
  unsigned int size = 0;
  EVP_DigestFinal_ex(digest, expected.data(), &size);
  EVP_MD_CTX_free(digest);
  EXPECT_EQ(proxy_fingerprint({"https://example.com"}), expected);
  EXPECT_NE(proxy_fingerprint({"https://example.com", ""}), proxy_fingerprint({"https://example.com"}));
  setenv("HTTPS_PROXY", "Proxy.Example:8080", 1);
  const auto choice = proxy_for("https://example.com/x");
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->uri, "http://proxy.example:8080/");
  unsetenv("HTTPS_PROXY");
}

}  // namespace
}  // namespace platform_http
