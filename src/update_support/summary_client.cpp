// The summary's own HTTPS request, kept apart so it can move onto the shared platform
// client once that exists: one origin, system proxy, fixed time-outs, no redirects.
#include <curl/curl.h>

#include <memory>

#include "update_support/release_summary.h"

namespace update_support {
namespace {

std::size_t append(char* data, std::size_t size, std::size_t count, void* out) {
  auto* body = static_cast<std::string*>(out);
  // A release summary is a few hundred bytes; a larger body is not one.
  if (body->size() + size * count > 1024 * 1024) return 0;
  body->append(data, size * count);
  return size * count;
}

}  // namespace

desktop::Result<SummaryReply> fetch_latest_release(const std::string& update_base_url,
                                                   const std::optional<std::filesystem::path>& ca_file) {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) return desktop::fail("Unable to reach the update server: libcurl did not start");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return desktop::fail("Unable to reach the update server: libcurl did not start");
  const std::string url = update_base_url + "/api/releases/latest/" + std::string(kTarget) + "/" + std::string(kArch);
  SummaryReply reply;
  char error[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 10'000L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 15'000L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  if (ca_file) {
    // A test authority replaces the system store instead of joining it.
    curl_easy_setopt(c, CURLOPT_CAINFO, ca_file->c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  const CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    return desktop::fail("Unable to reach the update server: " +
                         (error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code))));
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

}  // namespace update_support
