// The browser a test acts through: GET, redirects resolved by hand, a cookie jar kept
// per actor, the test CA as the only trust.
#include <curl/curl.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <mutex>

#include "control/masking.h"
#include "webplatform/stand_in.h"

namespace webplatform {

// Owns the curl handle for the life of the actor. The cookies live in the handle, so they last
// from one follow call to the next and go along when the actor is moved.
struct BrowserActor::Impl {
  std::filesystem::path ca_file;
  CURL* curl = nullptr;
  ~Impl() {
    if (curl) curl_easy_cleanup(curl);
  }
};

namespace {

// libcurl may deliver a body in several pieces, so each one is appended. Returning anything but
// the full byte count would make it abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Turns a Location value into a full URL: with the base path /a/b, the reference c becomes /a/c.
// If either part cannot be parsed, the reference is returned unchanged and follow judges it by its
// scheme.
std::string resolve(const std::string& base, const std::string& reference) {
  auto parsed_base = boost::urls::parse_uri(base);
  auto parsed_ref = boost::urls::parse_uri_reference(reference);
  if (!parsed_base || !parsed_ref) return reference;
  boost::urls::url out;
  if (boost::urls::resolve(*parsed_base, *parsed_ref, out)) return std::string(out.buffer());
  return reference;
}

}  // namespace

BrowserActor::BrowserActor(std::filesystem::path ca_file) : impl_(std::make_unique<Impl>()) {
  // The global setup runs once per process, before the first handle is made, even if actors are
  // built on several threads.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  impl_->ca_file = std::move(ca_file);
  impl_->curl = curl_easy_init();
  curl_easy_setopt(impl_->curl, CURLOPT_COOKIEFILE, "");  // in-memory jar of this actor
}

BrowserActor::~BrowserActor() = default;
BrowserActor::BrowserActor(BrowserActor&&) noexcept = default;
BrowserActor& BrowserActor::operator=(BrowserActor&&) noexcept = default;

// Makes at most eleven requests. The walk ends early on a transfer error, on a reply that is no
// redirect, or on a redirect to something other than http or https.
nlohmann::json BrowserActor::follow(const std::string& start) {
  nlohmann::json hops = nlohmann::json::array();
  std::string url = start.substr(0, start.find('#'));
  nlohmann::json result = {{"deepLink", nullptr}, {"page", ""}, {"error", nullptr}};
  for (int hop = 0; hop <= 10; ++hop) {
    CURL* c = impl_->curl;
    std::string body;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    // libcurl must not follow redirects itself, or the hops between would never be recorded.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_CAINFO, impl_->ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 15L);
    // The handle keeps this pointer and the one to body, and both variables end with the pass, so
    // they are set anew for each request.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
      result["error"] = mask_url(error[0] ? error : curl_easy_strerror(code));
      result["finalUrl"] = mask_url(url);
      result["finalStatus"] = nullptr;
      break;
    }
    long status = 0;
    char* location = nullptr;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    const char* raw_location = nullptr;
    curl_header* header = nullptr;
    // The header belongs to the handle and is valid only until its next transfer; resolve copies
    // the value before that.
    if (curl_easy_header(c, "Location", 0, CURLH_HEADER, -1, &header) == CURLHE_OK) raw_location = header->value;
    nlohmann::json entry = {{"url", mask_url(url)}, {"status", status}, {"location", nullptr}};
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307;
    if (redirect && raw_location) {
      const std::string next = resolve(url, raw_location);
      entry["location"] = mask_url(next);
      hops.push_back(entry);
      // The deep link is not requested. finalUrl stays the address that sent the redirect.
      if (next.starts_with("vaskor-pelvar:")) {
        result["deepLink"] = next;
        result["finalUrl"] = mask_url(url);
        result["finalStatus"] = status;
        break;
      }
      if (!next.starts_with("http://") && !next.starts_with("https://")) {
        result["finalUrl"] = mask_url(url);
        result["finalStatus"] = status;
        break;
      }
      // A fragment is not sent to a server, so it is cut off before the next request, as it is for
      // the start URL.
      url = next.substr(0, next.find('#'));
      continue;
    }
    hops.push_back(entry);
    result["finalUrl"] = mask_url(url);
    result["finalStatus"] = status;
    result["page"] = body;
    break;
  }
  result["hops"] = hops;
  return result;
}

}  // namespace webplatform
