#include "platform_http/client.h"

#include <curl/curl.h>
#include <strings.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "platform_endpoints/endpoints.h"

namespace platform_http {
namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* headers = static_cast<Headers*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) headers->clear();  // a 100 Continue came first
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

TransportError::Kind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return TransportError::Kind::timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return TransportError::Kind::connect;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM: return TransportError::Kind::tls;
    default: return TransportError::Kind::other;
  }
}

struct EasyFree { void operator()(CURL* c) const { curl_easy_cleanup(c); } };
struct ListFree { void operator()(curl_slist* l) const { curl_slist_free_all(l); } };

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

// Connections, TLS sessions and DNS answers shared by every request of one client.
struct HttpClient::Pool {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Pool() {
    share = curl_share_init();
    if (share == nullptr) throw std::runtime_error("no share");
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
      static_cast<Pool*>(user)->locks[static_cast<std::size_t>(data)].lock();
    });
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void* user) {
      static_cast<Pool*>(user)->locks[static_cast<std::size_t>(data)].unlock();
    });
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ~Pool() { curl_share_cleanup(share); }
};

HttpClient::HttpClient(Config config) : config_(std::move(config)) {
  global_init();
  pool_ = std::make_unique<Pool>();
}

HttpClient::~HttpClient() = default;

Outcome HttpClient::send(const Request& request) const {
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return TransportError{TransportError::Kind::other, "no transfer handle"};
  CURL* c = easy.get();
  std::unique_ptr<curl_slist, ListFree> list;
  for (const auto& [name, value] : request.headers) {
    list.reset(curl_slist_append(list.release(), (name + ": " + value).c_str()));
  }
  Response response;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_SHARE, pool_->share);
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (request.body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);  // a 3xx reaches the caller as it is
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, config_.https_only ? "https" : "http");
  // Verification is always on; a configured CA file replaces the system store.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (config_.ca_file) {
    curl_easy_setopt(c, CURLOPT_CAINFO, config_.ca_file->c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  std::optional<ProxyChoice> proxy = config_.system_proxy ? proxy_for(request.url) : std::nullopt;
  if (proxy) {
    curl_easy_setopt(c, CURLOPT_PROXY, proxy->uri.c_str());
    if (!proxy->user.empty() || !proxy->password.empty()) {
      curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, proxy->user.c_str());
      curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
    }
  } else {
    curl_easy_setopt(c, CURLOPT_PROXY, "");  // direct, whatever the environment says
  }
  if (config_.connect_timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config_.connect_timeout.count()));
  }
  const auto total = request.timeout.value_or(config_.total_timeout);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &response.headers);
  const CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) return TransportError{kind_of(code), error[0] ? error : curl_easy_strerror(code)};
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

RequestBuilder::RequestBuilder(std::shared_ptr<const HttpClient> client, std::string method, std::string url)
    : client_(std::move(client)) {
  request_.method = std::move(method);
  request_.url = std::move(url);
}

RequestBuilder& RequestBuilder::header(std::string name, std::string value) {
  request_.headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

RequestBuilder& RequestBuilder::body(std::string bytes) {
  request_.body = std::move(bytes);
  return *this;
}

RequestBuilder& RequestBuilder::timeout(std::chrono::milliseconds total) {
  request_.timeout = total;
  return *this;
}

Outcome RequestBuilder::send() const { return client_->send(request_); }

std::shared_ptr<HttpClient> platform_client() {
  try {
    HttpClient::Config config;
    config.ca_file = platform_endpoints::settings().ca_file;
    return std::make_shared<HttpClient>(config);
  } catch (const std::exception&) {
    std::fprintf(stderr, "platform HTTP client must be constructible\n");
    std::abort();
  }
}

namespace loopback_client {
const std::shared_ptr<HttpClient>& client() {
  static const std::shared_ptr<HttpClient> value = [] {
    try {
      HttpClient::Config config;
      config.system_proxy = false;
      config.https_only = false;
      config.connect_timeout = std::chrono::milliseconds(0);
      return std::make_shared<HttpClient>(config);
    } catch (const std::exception&) {
      std::fprintf(stderr, "loopback HTTP client must be constructible\n");
      std::abort();
    }
  }();
  return value;
}
}  // namespace loopback_client

PlatformHttpClient PlatformHttpClient::for_origins(std::vector<std::string> origins) {
  PlatformHttpClient handle;
  handle.origins_ = std::make_shared<const std::vector<std::string>>(std::move(origins));
  handle.snapshot_ = std::make_shared<Snapshot>();
  handle.snapshot_->fingerprint = proxy_fingerprint(*handle.origins_);
  handle.snapshot_->client = platform_client();
  handle.snapshot_->probed_at = std::chrono::steady_clock::now();
  return handle;
}

PlatformHttpClient PlatformHttpClient::for_platform() {
  const auto& e = platform_endpoints::settings().endpoints;
  return for_origins({e.api, e.auth, e.site});
}

std::shared_ptr<const HttpClient> PlatformHttpClient::client() const {
  std::lock_guard lock(snapshot_->mutex);
  const auto now = std::chrono::steady_clock::now();
  if (std::chrono::duration_cast<std::chrono::seconds>(now - snapshot_->probed_at).count() > 1) {
    const Fingerprint current = proxy_fingerprint(*origins_);
    snapshot_->probed_at = now;
    if (current != snapshot_->fingerprint) {
      snapshot_->client = platform_client();  // the old one lives on in running requests
      snapshot_->fingerprint = current;
    }
  }
  return snapshot_->client;
}

RequestBuilder PlatformHttpClient::request(std::string method, std::string url) const {
  return RequestBuilder(client(), std::move(method), std::move(url));
}

Fingerprint PlatformHttpClient::fingerprint() const {
  std::lock_guard lock(snapshot_->mutex);
  return snapshot_->fingerprint;
}

std::string describe(const TransportError& error) {
  switch (error.kind) {
    case TransportError::Kind::timeout: return "timed out";
    case TransportError::Kind::connect: return "could not connect";
    case TransportError::Kind::tls: return "the secure connection failed";
    case TransportError::Kind::other: break;
  }
  return "the connection failed";
}

}  // namespace platform_http
