// Support records: upload records with their contents (kept in memory under the upload id,
// never on disk) and the support threads created at run time. Guarded by the store's own
// mutex, held only for short sections; a reset empties it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace webplatform {

struct UploadRecord {
  std::string id;
  std::string account;
  std::string file_name;
  std::int64_t size = 0;
  std::string mime_type;
  std::int64_t created_at = 0;
  std::optional<std::string> attachment_id;  // once content arrived
  std::string content;
  std::optional<std::string> thread_id;  // once attached
};

struct ThreadRecord {
  std::string id;
  std::string account;
  std::string client_request_id;
  std::string payload_text;  // the payload as parsed, for the idempotency comparison
  nlohmann::ordered_json payload;
  nlohmann::ordered_json reply;  // the thread member of the reply
};

struct SupportStore {
  static constexpr std::int64_t kUploadLifetimeMs = 900'000;
  static constexpr std::size_t kContentCap = 64 * 1024 * 1024;
  static constexpr std::int64_t kFileLimit = 10'485'760;

  std::mutex mutex;
  std::map<std::string, UploadRecord> uploads;  // by upload id
  std::vector<std::string> upload_order;
  std::map<std::string, std::string> attachment_uploads;  // attachment id -> upload id
  std::vector<ThreadRecord> threads;

  std::size_t stored_bytes() const {
    std::size_t total = 0;
    for (const auto& [id, u] : uploads) total += u.content.size();
    return total;
  }
  void reset() {
    std::lock_guard lock(mutex);
    uploads.clear();
    upload_order.clear();
    attachment_uploads.clear();
    threads.clear();
  }
};

// The content type the shell's extension table gives a file name: the text after the last
// "." (the whole name without one), ASCII letters lowered.
std::string mime_type_for_name(const std::string& file_name);
bool is_allowed_mime_type(const std::string& mime_type);

}  // namespace webplatform
