/*
 * Runs one blocking HTTP request through libcurl and turns status codes into text. http_request
 * sets up a new handle, lets collect gather the body in a BodySink on its own stack, and then
 * reads the outcome in a fixed order: body too large, transfer failed, status. An HTTP error
 * status such as 404 is still a successful exchange here; judging it is left to the caller. Only
 * the one-time curl set-up is shared between calls.
 */
#include "plot_service/http.h"

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>

namespace plot_service {
namespace {

struct ReasonPhrase {
  long code;
  std::string_view text;
};
// The size must match the number of entries: a spare slot would hold code 0 with an empty text,
// and status_text(0) would then give "0 " instead of "0".
constexpr std::array<ReasonPhrase, 40> kReasonPhrases = {{
    {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"},
    {202, "Accepted"}, {203, "Non-Authoritative Information"}, {204, "No Content"},
    {205, "Reset Content"}, {206, "Partial Content"}, {300, "Multiple Choices"},
    {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
    {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
    {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
    {406, "Not Acceptable"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
    {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
    {415, "Unsupported Media Type"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"},
    {426, "Upgrade Required"}, {429, "Too Many Requests"}, {500, "Internal Server Error"},
    {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
    {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}, {511, "Network Authentication Required"},
}};

// call_once makes threads that arrive together wait until the first has finished the set-up.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct BodySink {
  std::string* body;
  std::size_t limit;
  bool over = false;
};

// curl calls this for each piece of the body. The size is tested before appending, so body never
// grows past the limit: with 65536, a total of exactly 65536 is kept and one byte more is refused.
// Any return other than the piece's size makes curl abort.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  if (sink->body->size() + size * count > sink->limit) {
    sink->over = true;
    return 0;  // ends the transfer
  }
  sink->body->append(data, size * count);
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::string status_text(long status) {
  for (const auto& phrase : kReasonPhrases) {
    if (phrase.code == status) return std::to_string(status) + " " + std::string(phrase.text);
  }
  return std::to_string(status);
}

desktop::Result<HttpReply> http_request(std::string_view method, const std::string& url,
                                        const std::vector<std::pair<std::string, std::string>>& headers,
                                        std::chrono::milliseconds timeout, std::size_t body_limit) {
  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return desktop::fail("Unable to build the HTTP client");
  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  for (const auto& [name, value] : headers) {
    // curl_slist_append returns the head of the same list, so the pointer is released first;
    // otherwise reset would free the nodes it is about to own.
    header_list.reset(curl_slist_append(header_list.release(), (name + ": " + value).c_str()));
  }
  HttpReply reply;
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // The loopback service is reached directly: no proxy from the environment applies.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  // The count must be above zero, since curl takes 0 as no time limit.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
  // A redirect comes back as its 3xx status, and the request headers are not sent on to another
  // address.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  BodySink sink{&reply.body, body_limit};
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  if (header_list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
  }
  const CURLcode rc = curl_easy_perform(c);
  // Tested before rc, because stopping in collect also makes curl report a write error, which
  // would hide the real cause.
  if (sink.over) return desktop::fail("The reply is larger than " + std::to_string(body_limit) + " bytes");
  if (rc != CURLE_OK) {
    // curl does not fill the buffer for every failure; the general text for the code stands in
    // when it is empty.
    return desktop::fail(error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(rc)));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

}  // namespace plot_service
