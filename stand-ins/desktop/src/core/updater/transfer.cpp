/*
 * Fetches one URL into memory and reports the outcome as a fault, an HTTP status and the body.
 * http_get sets up a libcurl handle, and the two callbacks share a Progress that points to the
 * caller's options and the result being filled. A callback that stops the transfer records its
 * reason in the result first, which http_get then prefers to libcurl's own error. An HTTP error
 * status is not a fault, so callers must check the status themselves.
 */
#include "core/updater/transfer.h"

#include <curl/curl.h>

#include <memory>

namespace desktop::detail {
namespace {

// Borrowed pointers only: all three targets belong to http_get or its caller and outlive the
// transfer.
struct Progress {
  const TransferOptions* options;
  TransferResult* result;
  CURL* curl;
};

bool stop_for_cancel(Progress& p) {
  if (p.options->cancel != nullptr && p.options->cancel->cancelled()) {
    p.result->fault = TransferFault::Cancelled;
    return true;
  }
  return false;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& p = *static_cast<Progress*>(user);
  const std::size_t n = size * count;
  // Returning less than n makes libcurl abort; the fault is set beforehand to keep the true cause.
  if (stop_for_cancel(p)) return 0;
  std::optional<std::uint64_t> length;
  curl_off_t announced = -1;
  if (curl_easy_getinfo(p.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced >= 0) {
    length = static_cast<std::uint64_t>(announced);
  }
  // An announced length over the limit stops the transfer at the first chunk. Without one the
  // running total decides, before the chunk is stored; a body of exactly max_bytes passes.
  if ((length && *length > p.options->max_bytes) || p.result->body.size() + n > p.options->max_bytes) {
    p.result->fault = TransferFault::TooLarge;
    return 0;
  }
  p.result->body.insert(p.result->body.end(), data, data + n);
  long status = 0;
  curl_easy_getinfo(p.curl, CURLINFO_RESPONSE_CODE, &status);
  // An error page is no part of the package: it reports no progress.
  if (p.options->on_chunk && n > 0 && status == 200) p.options->on_chunk(n, length);
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // libcurl calls this even while no data arrives, so a cancel also ends a silent connection.
  return stop_for_cancel(*static_cast<Progress*>(user)) ? 1 : 0;
}

void global_init() {
  static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)done;
}

}  // namespace

TransferResult http_get(const std::string& url, const TransferOptions& options) {
  global_init();
  TransferResult result;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    result.fault = TransferFault::Transport;
    result.error = "cannot start libcurl";
    return result;
  }
  CURL* c = curl.get();
  char error[CURL_ERROR_SIZE] = {0};
  Progress progress{&options, &result, c};
  const char* protocols = options.allow_http ? "http,https" : "https";
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  // Redirects must lead to HTTPS even when allow_http lets the first request use plain HTTP.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, options.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_file) {
    // The test authority replaces the system store instead of joining it.
    curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file->c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  // Keeps libcurl from using signals for timeouts, which is unsuitable in a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &progress);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &progress);
  // Progress reports are off by default, and on_progress would not be called without this.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  if (options.timeouts.total) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeouts.total->count()));
  if (options.timeouts.connect) {
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.timeouts.connect->count()));
  }
  if (options.timeouts.read) {
    // "No data for this long" as a low-speed limit of one byte a second.
    const auto seconds = std::max<long>(1, static_cast<long>(options.timeouts.read->count() / 1000));
    // Whole seconds only: 2500 ms becomes 2. Anything under a second becomes 1, because 0 would
    // switch the limit off.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, seconds);
  }
  struct curl_slist* headers = nullptr;
  if (!options.accept.empty()) headers = curl_slist_append(headers, ("Accept: " + options.accept).c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

  const CURLcode code = curl_easy_perform(c);
  // libcurl does not copy the header list, so it can be freed only after the transfer.
  curl_slist_free_all(headers);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
  if (code == CURLE_OK || result.fault != TransferFault::None) return result;
  // The total time limit and the low-speed limit share this code; only the message text tells them
  // apart.
  if (code == CURLE_OPERATION_TIMEDOUT && std::string_view(error).find("too slow") != std::string_view::npos) {
    result.fault = TransferFault::Stalled;
    return result;
  }
  result.fault = TransferFault::Transport;
  result.error = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code));
  return result;
}

}  // namespace desktop::detail
