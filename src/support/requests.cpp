/*
 * Turns the arguments of support commands into request texts and page addresses, and turns replies
 * back into values. Feedback passes two stages: read_feedback_input settles only the JSON shape
 * and fills a FeedbackInput, then feedback_payload applies the limits and builds the body from
 * trimmed values. The other public functions each work from their parameters alone. Nothing here
 * sends a request or keeps state between calls.
 */
#include "support/requests.h"

#include <algorithm>
#include <array>

#include "desktop/invocation.h"
#include "mac_cad_install/text.h"

namespace support {
namespace {

using desktop::fail;

constexpr std::array<std::string_view, 5> kCategories = {"bug", "feature", "experience", "driver", "other"};

std::string trimmed(std::string_view text) { return std::string(mac_cad_install::trim_unicode_space(text)); }

// Unicode scalar values of valid UTF-8 (the command's texts always are).
std::size_t scalar_values(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // Continuation bytes look like 10xxxxxx, so counting the others counts one per character: E5
    // 9B BE (图) adds 1, not 3.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    // Lead bytes from F0 start four-byte sequences, which lie above U+FFFF and need a surrogate
    // pair in UTF-16, hence 2.
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Blankness is judged after trimming but the limit before it: 160 letters behind two spaces count
// as 162 and fail a limit of 160.
bool within(std::string_view untrimmed, std::size_t limit) {
  return !trimmed(untrimmed).empty() && scalar_values(untrimmed) <= limit;
}

// Matches exactly, without trimming or lowering, so `en-US` falls through to zh-CN;
// feedback_language falls back to en instead.
std::string page_language(std::string_view language) {
  if (language == "zh-Hant" || language == "zh-TW") return "zh-Hant";
  if (language == "en") return "en";
  return "zh-CN";
}

struct Member {
  const char* name;
  enum Type { text, texts } type;
  bool required;
};
// Drives the unknown, missing and type checks in read_feedback_input. Table order decides which
// missing or mistyped member is reported first, and a new row also needs its own copy into
// FeedbackInput.
constexpr std::array<Member, 8> kInputMembers = {{{"category", Member::text, true},
                                                  {"language", Member::text, false},
                                                  {"otherCategory", Member::text, false},
                                                  {"contactEmail", Member::text, true},
                                                  {"title", Member::text, true},
                                                  {"body", Member::text, true},
                                                  {"attachmentIds", Member::texts, true},
                                                  {"clientRequestId", Member::text, true}}};

}  // namespace

bool safe_id(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::string feedback_language(std::string_view language) {
  const std::string key = ascii_lower(trimmed(language));
  if (key == "zh-hant" || key == "zh-tw") return "zh-Hant";
  if (key == "zh-cn") return "zh-CN";
  return "en";
}

desktop::Result<FeedbackInput> read_feedback_input(const Json& input, std::string_view command) {
  const auto refuse = [&](std::string_view key, std::string_view reason) {
    return fail(desktop::args::error_text(key, command, reason));
  };
  if (!input.is_object()) return refuse("input", "expected an object");
  for (auto it = input.begin(); it != input.end(); ++it) {
    const bool known = std::any_of(kInputMembers.begin(), kInputMembers.end(),
                                   [&](const Member& m) { return it.key() == m.name; });
    if (!known) return refuse("input", "unknown member `" + it.key() + "`");
  }
  FeedbackInput out;
  for (const Member& m : kInputMembers) {
    auto it = input.find(m.name);
    if (it == input.end()) {
      if (m.required) return refuse("input", std::string("missing member `") + m.name + "`");
      // Only absence is excused: an optional member given as null still reaches the type check and
      // is refused.
      continue;
    }
    const bool typed = m.type == Member::text ? it->is_string()
                                              : it->is_array() && std::all_of(it->begin(), it->end(), [](const Json& v) {
                                                  return v.is_string();
                                                });
    if (!typed) {
      return refuse("input", std::string("member `") + m.name + "` must be " +
                                 (m.type == Member::text ? "a string" : "an array of strings"));
    }
  }
  // The loop above has proved the required members present and typed, which the const operator[]
  // and get rely on; the optional ones still need contains.
  out.category = input["category"].get<std::string>();
  if (input.contains("language")) out.language = input["language"].get<std::string>();
  if (input.contains("otherCategory")) out.other_category = input["otherCategory"].get<std::string>();
  out.contact_email = input["contactEmail"].get<std::string>();
  out.title = input["title"].get<std::string>();
  out.body = input["body"].get<std::string>();
  out.attachment_ids = input["attachmentIds"].get<std::vector<std::string>>();
  out.client_request_id = input["clientRequestId"].get<std::string>();
  return out;
}

desktop::Result<OrderedJson> feedback_payload(const FeedbackInput& in) {
  const auto invalid = [] { return fail("invalid_feedback"); };
  if (std::find(kCategories.begin(), kCategories.end(), in.category) == kCategories.end()) return invalid();
  if (!within(in.title, 160) || !within(in.body, 20000)) return invalid();
  // Counted in bytes and before trimming, so surrounding blanks use up part of the 254.
  if (in.contact_email.size() > 254 || in.contact_email.find('@') == std::string::npos) return invalid();
  if (in.attachment_ids.size() > 5 || !std::all_of(in.attachment_ids.begin(), in.attachment_ids.end(),
                                                   [](const std::string& id) { return safe_id(id); })) {
    return invalid();
  }
  if (!safe_id(in.client_request_id) || in.client_request_id.size() < 8 || in.client_request_id.size() > 100) {
    return invalid();
  }
  const bool other = in.category == "other";
  // The optional is tested before it is dereferenced. For the other categories its text is neither
  // checked nor sent, whatever its length.
  if (other && (!in.other_category || !within(*in.other_category, 100))) return invalid();

  // OrderedJson keeps insertion order, so these assignments fix the order in the body; a new
  // member belongs at its alphabetical place.
  OrderedJson p = OrderedJson::object();
  p["attachmentIds"] = in.attachment_ids;
  p["body"] = trimmed(in.body);
  p["category"] = in.category;
  p["clientMetadata"] = {{"clientVersion", "1.0.1"}, {"platform", "macos"}};
  p["clientRequestId"] = in.client_request_id;
  p["contactEmail"] = trimmed(in.contact_email);
  if (in.language) p["language"] = feedback_language(*in.language);
  if (other) p["otherCategory"] = trimmed(*in.other_category);
  p["source"] = "desktop";
  p["title"] = trimmed(in.title);
  return p;
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned bytes keep c >> 4 within 0 to 15; a negative signed char would give a negative index
  // into kHex.
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      // A literal plus also lands here as %2B, so it cannot be read back as a space.
      out += {'%', kHex[c >> 4], kHex[c & 0x0F]};
    }
  }
  return out;
}

desktop::Result<std::string> inbox_path(const std::optional<std::string>& cursor, std::optional<std::int64_t> page_size,
                                        const std::optional<std::string>& query) {
  const std::int64_t size = page_size.value_or(20);
  if (size < 1 || size > 50) return fail("invalid_page_size");
  std::string path = "/v1/notifications?pageSize=" + std::to_string(size);
  if (cursor) {
    // The limit is on the raw bytes, before encoding can triple them. An empty cursor is still
    // sent, as `&cursor=`.
    if (cursor->size() > 512) return fail("invalid_cursor");
    path += "&cursor=" + form_encode(*cursor);
  }
  if (query) {
    const std::string q = trimmed(*query);
    if (!q.empty()) {
      // Measured after trimming: 100 emoji make 200 units and pass, one more letter makes 201 and
      // fails.
      if (utf16_units(q) > 200) return fail("invalid_query");
      path += "&q=" + form_encode(q);
    }
  }
  return path;
}

desktop::Result<Json> response(long status, std::string_view body) {
  // With exceptions off, a parse failure gives a discarded value. Parsing precedes the status
  // test, so an HTML page sent with 500 becomes invalid_response.
  Json value = Json::parse(body, nullptr, false);
  if (value.is_discarded()) return fail("invalid_response");
  if (status >= 200 && status <= 299) return value;
  if (value.is_object()) {
    auto error = value.find("error");
    if (error != value.end() && error->is_string()) return fail(error->get<std::string>());
  }
  return fail("service_unavailable");
}

desktop::Result<std::string> browser_destination(const std::optional<std::string>& feedback_id,
                                                 std::string_view language, bool messages) {
  std::string query = "lang=" + form_encode(page_language(language));
  if (feedback_id) {
    if (!safe_id(*feedback_id)) return fail("invalid_feedback_id");
    query += "&feedbackId=" + form_encode(*feedback_id);
  }
  return "/account/?" + query + "#" + (messages ? "messages" : "feedback");
}

std::string feedback_compose_destination(const std::string& locale) {
  // Unlike page_language, this takes en-US as English; `fr` and the empty text keep zh-CN.
  std::string code = "zh-CN";
  if (locale == "en-US" || locale == "en") code = "en";
  if (locale == "zh-TW" || locale == "zh-Hant") code = "zh-Hant";
  return "/account/?lang=" + code + "&compose=1#feedback";
}

}  // namespace support
