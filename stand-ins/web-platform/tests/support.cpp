#include "support.h"

#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace webplatform::testing {
namespace {

// libcurl may deliver a body in several pieces, so each is appended. Returning any other count
// than the one received would make libcurl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* reply = static_cast<Reply*>(user);
  std::string line(data, size * count);
  // A status line starts a new response, so headers from an interim one, such as 100 Continue, are
  // dropped and only the final response's remain.
  if (line.starts_with("HTTP/")) reply->headers.clear();
  // Splitting at the first colon keeps later ones in the value. "Retry-After: 900" with its line
  // ending is stored as "Retry-After" and "900".
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    reply->headers.emplace_back(line.substr(0, colon), value);
  }
  return size * count;
}

std::string stand_in_ca;

}  // namespace

std::optional<std::string> Reply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The lengths are compared first because a string_view need not end in a null byte and
    // strncasecmp alone would accept a prefix. When a header is repeated, the first one is
    // returned.
    if (key.size() == name.size() && strncasecmp(key.c_str(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

// Uses a new handle for each call, so no connection or cookie carries over between requests. A
// failed transfer does not throw: it shows in curl_code and error, as the timeout tests expect.
Reply send(const Call& call) {
  Reply reply;
  CURL* c = curl_easy_init();
  curl_slist* list = nullptr;
  for (const auto& header : call.headers) list = curl_slist_append(list, header.c_str());
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  if (call.body) {
    // libcurl keeps only the pointer, so the body must outlive the transfer; it belongs to the
    // caller's Call. The explicit size lets a body containing null bytes go out whole.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, call.body->c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(call.body->size()));
  }
  if (!call.system_trust) {
    curl_easy_setopt(c, CURLOPT_CAINFO, call.ca_file ? call.ca_file->c_str() : stand_in_ca.c_str());
    // Clearing the certificate directory leaves the CA file as the only source of trust, so system
    // certificates cannot make a check pass.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, call.offer_h2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  // The "host!" prefix makes libcurl read the value as an address and not as an interface name. It
  // copies the string, so the temporary may go.
  if (call.source_address) curl_easy_setopt(c, CURLOPT_INTERFACE, ("host!" + *call.source_address).c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, call.timeout_ms);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply);
  reply.curl_code = curl_easy_perform(c);
  reply.error = error;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_getinfo(c, CURLINFO_HTTP_VERSION, &reply.http_version);
  // libcurl does not copy the header list, so it is freed only after the transfer.
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return reply;
}

std::pair<std::string, int> run_curl(const std::vector<std::string>& arguments) {
  std::string command = "curl";
  for (const auto& argument : arguments) {
    std::string quoted = "'";
    // A single quote closes the quoted text, adds an escaped quote and opens it again, so it's
    // becomes 'it'\''s' and the shell passes each argument on unchanged.
    for (char ch : argument) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    command += " " + quoted + "'";
  }
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  std::string out;
  std::array<char, 4096> buffer;
  while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  const int status = pclose(pipe);
  // -1 means that the command did not exit normally, for example because a signal ended it.
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Sends the head exactly as given, which an HTTP library would not allow, and returns whatever
// arrives. The result is empty when the connection or handshake fails. If the server keeps the
// connection open, the call lasts the full wait_ms.
std::string raw_tls_exchange(const std::string& origin, const std::string& head, int wait_ms) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_load_verify_locations(context, stand_in_ca.c_str(), nullptr);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  BIO* bio = BIO_new_ssl_connect(context);
  BIO_set_conn_hostname(bio, origin.substr(std::string("https://").size()).c_str());
  std::string out;
  if (BIO_do_connect(bio) == 1 && BIO_do_handshake(bio) == 1) {
    BIO_write(bio, head.data(), static_cast<int>(head.size()));
    int fd = -1;
    BIO_get_fd(bio, &fd);
    // The connection and handshake are done in blocking mode. Reads must not block, or a silent
    // server would hold the loop past its deadline.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
      const int n = BIO_read(bio, buffer, sizeof buffer);
      if (n > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
      } else if (!BIO_should_retry(bio)) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }
  BIO_free_all(bio);
  SSL_CTX_free(context);
  return out;
}

void StandInTest::SetUpTestSuite() {
  if (stand_in_) return;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // mkdtemp replaces the X characters in place, so the pattern has to be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "webplatform-test-XXXXXX").string();
  state_dir_ = mkdtemp(pattern.data());
  Options options;
  options.state_dir = state_dir_;
  stand_in_ = StandIn::start(options);
  stand_in_ca = stand_in_->ca_file().string();
}

// The stand-in stops with its suite, while main still runs: left to the exit handlers, its
// server would tear down connections still open (a test that ends mid-exchange leaves one)
// after OpenSSL has already cleaned up, and the process could crash after its test passed.
// Its state folder goes with it: a run of the suite case by case made one per case.
void StandInTest::TearDownTestSuite() {
  // The server stops before its state folder is deleted beneath it. The error_code overload keeps
  // a failed deletion from throwing.
  stand_in_.reset();
  if (state_dir_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(state_dir_, ec);
  state_dir_.clear();
}

// Restores the seeded data on which the tests' fixed ids and counts depend.
void StandInTest::SetUp() { control().reset(); }

Reply StandInTest::get(const std::string& url, std::vector<std::string> headers) const {
  Call call;
  call.url = url;
  call.headers = std::move(headers);
  return send(call);
}

Reply StandInTest::post_json(const std::string& url, const std::string& body, std::vector<std::string> headers) const {
  Call call;
  call.method = "POST";
  call.url = url;
  call.body = body;
  call.headers = std::move(headers);
  call.headers.push_back("Content-Type: application/json");
  return send(call);
}

Reply StandInTest::post_form(const std::string& url, const std::string& body, std::vector<std::string> headers) const {
  Call call;
  call.method = "POST";
  call.url = url;
  call.body = body;
  call.headers = std::move(headers);
  call.headers.push_back("Content-Type: application/x-www-form-urlencoded");
  return send(call);
}

}  // namespace webplatform::testing
