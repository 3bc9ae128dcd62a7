// The support traffic's texts: the feedback payload and its checks, the inbox path, the
// platform's replies read as values or error codes, and the account pages' addresses.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/result.h"

namespace support {

using Json = nlohmann::ordered_json;
using OrderedJson = nlohmann::ordered_json;

// 1 to 128 bytes, each an ASCII letter, digit, "-" or "_".
bool safe_id(std::string_view text);

// "zh-Hant", "zh-CN" or "en" for the form's language (trimmed, ASCII letters lowered).
std::string feedback_language(std::string_view language);

// The members of a checked `FeedbackInput`, as the command read them.
struct FeedbackInput {
  std::string category;
  std::optional<std::string> language;
  std::optional<std::string> other_category;
  std::string contact_email;
  std::string title;
  std::string body;
  std::vector<std::string> attachment_ids;
  std::string client_request_id;
};

// Reads the command's `input`: an object with exactly the known members, each of its type;
// anything else is an argument error naming the member.
desktop::Result<FeedbackInput> read_feedback_input(const Json& input, std::string_view command);

// The thread request's body, members in alphabetical order; "invalid_feedback" when a
// rule fails.
desktop::Result<OrderedJson> feedback_payload(const FeedbackInput& input);

// "/v1/notifications?pageSize=N[&cursor=C][&q=Q]", or "invalid_page_size",
// "invalid_cursor", "invalid_query".
desktop::Result<std::string> inbox_path(const std::optional<std::string>& cursor, std::optional<std::int64_t> page_size,
                                        const std::optional<std::string>& query);

// A platform reply: its JSON for 2xx; the text member `error`, or "service_unavailable";
// "invalid_response" for a body that is not JSON, whatever the status.
desktop::Result<Json> response(long status, std::string_view body);

// "/account/?lang=…[&feedbackId=…]#messages|feedback", or "invalid_feedback_id".
desktop::Result<std::string> browser_destination(const std::optional<std::string>& feedback_id,
                                                 std::string_view language, bool messages);

// "/account/?lang=" + en | zh-Hant | zh-CN + "&compose=1#feedback".
std::string feedback_compose_destination(const std::string& locale);

// application/x-www-form-urlencoded: unreserved characters kept, a space as "+".
std::string form_encode(std::string_view text);

}  // namespace support
