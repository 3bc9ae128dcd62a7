// Support threads: the feedback payload exactly as the shell writes it (members in
// alphabetical order, texts trimmed), completed attachments of the same account, and
// idempotent replays by client request id.
#include <memory>
#include <set>

#include "crypto/tokens.h"
#include "routes/routes.h"
#include "server/parse.h"
#include "state/platform.h"
#include "state/support_store.h"

namespace webplatform {
namespace {

using ojson = nlohmann::ordered_json;

// Creates support threads and lists uploads and threads for control calls. A new thread passes a
// shape check, a rule check, a search for an earlier thread with the same request id and a lookup
// of its attachments, in that order. The rule check indexes members without looking for them, so
// it may run only after the shape check has passed. One SupportStore is shared by the thread and
// upload routes and by the control and reset hooks, and it is read and changed under its own
// mutex.
const std::set<std::string> kRequired = {"attachmentIds",   "body",         "category", "clientMetadata",
                                         "clientRequestId", "contactEmail", "source",   "title"};
const std::set<std::string> kOptional = {"language", "otherCategory"};
const std::set<std::string> kCategories = {"bug", "feature", "experience", "driver", "other"};
const std::set<std::string> kLanguages = {"zh-Hant", "zh-CN", "en"};

std::size_t scalar_values(std::string_view s) {
  std::size_t n = 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so only the others are counted: the two
  // bytes C3 A9 make one.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// White space (the Unicode White_Space property) at either end, which the shell trims.
bool untrimmed(std::string_view s) {
  static const std::vector<std::string_view> kSpaces = {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9",
                                                        "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  // Without this, front() and back() below would be undefined on an empty text.
  if (s.empty()) return false;
  const auto ascii = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  if (ascii(static_cast<unsigned char>(s.front())) || ascii(static_cast<unsigned char>(s.back()))) return true;
  for (std::string_view sp : kSpaces) {
    if (s.starts_with(sp) || s.ends_with(sp)) return true;
  }
  // U+2000 to U+200A
  const auto en_space = [](std::string_view t) {
    return t.size() >= 3 && static_cast<unsigned char>(t[0]) == 0xE2 && static_cast<unsigned char>(t[1]) == 0x80 &&
           static_cast<unsigned char>(t[2]) >= 0x80 && static_cast<unsigned char>(t[2]) <= 0x8A;
  };
  // Each character in this range takes three bytes, E2 80 80 to E2 80 8A, so the last three bytes
  // are enough to test the end.
  return en_space(s) || (s.size() >= 3 && en_space(s.substr(s.size() - 3)));
}

// The limit counts characters, not bytes: a title of 160 Chinese characters takes 480 bytes and
// still fits a limit of 160. An empty text fails.
bool text_within(const ojson& v, std::size_t limit) {
  if (!v.is_string()) return false;
  const std::string s = v.get<std::string>();
  return !s.empty() && !untrimmed(s) && scalar_values(s) <= limit;
}

// "" when the payload's shape is right, else the member at fault.
std::string shape_fault(const ojson& p) {
  if (!p.is_object()) return "object";
  std::string previous;
  for (auto it = p.begin(); it != p.end(); ++it) {
    if (!kRequired.contains(it.key()) && !kOptional.contains(it.key())) return it.key();
    // The ordered JSON type keeps members as they were sent, so this sees the sender's own order.
    // "title" followed by "source" gives "order", because "source" sorts first.
    if (!previous.empty() && it.key() <= previous) return "order";
    previous = it.key();
  }
  for (const auto& key : kRequired) {
    if (!p.contains(key)) return key;
  }
  if (!p["attachmentIds"].is_array()) return "attachmentIds";
  for (const auto& id : p["attachmentIds"]) {
    if (!id.is_string()) return "attachmentIds";
  }
  return "";
}

// "" when the feedback is acceptable, else the rule it breaks.
std::string feedback_fault(const ojson& p) {
  if (!p["category"].is_string() || !kCategories.contains(p["category"].get<std::string>())) return "category";
  if (!text_within(p["title"], 160)) return "title";
  if (!text_within(p["body"], 20000)) return "body";
  const ojson& email = p["contactEmail"];
  // This limit is in bytes, unlike those of text_within. An empty address needs no test of its
  // own, as it has no "@".
  if (!email.is_string() || email.get<std::string>().size() > 254 ||
      email.get<std::string>().find('@') == std::string::npos || untrimmed(email.get<std::string>())) {
    return "contactEmail";
  }
  const bool other = p["category"] == "other";
  // The two must go together: "bug" with an otherCategory is refused, and so is "other" without
  // one.
  if (other != p.contains("otherCategory")) return "otherCategory";
  if (other && !text_within(p["otherCategory"], 100)) return "otherCategory";
  if (p.contains("language") && (!p["language"].is_string() || !kLanguages.contains(p["language"].get<std::string>()))) {
    return "language";
  }
  // Comparing the dumped text checks names, values, member order and the absence of extras in one
  // step. Spacing in the request has no effect, because dump() writes none.
  if (p["clientMetadata"].dump() != R"({"clientVersion":"1.0.1","platform":"macos"})") return "clientMetadata";
  if (p["source"] != "desktop") return "source";
  const ojson& request_id = p["clientRequestId"];
  // The id must have 8 to 100 characters, both ends included.
  if (!request_id.is_string() || !is_safe_id(request_id.get<std::string>()) ||
      request_id.get<std::string>().size() < 8 || request_id.get<std::string>().size() > 100) {
    return "clientRequestId";
  }
  return "";
}

// Answers 201 for a new thread, 200 with the stored reply for a replay, and 409 when a known
// request id comes with a different payload.
Response create(Platform& platform, SupportStore& store, Exchange& ex) {
  auto body = read_json_body(ex.request, "invalid_payload");
  if (body.refusal) return *body.refusal;
  const ojson& p = *body.value;
  if (auto fault = shape_fault(p); !fault.empty()) {
    ex.check("payload_shape", false, fault);
    return error_reply(400, "invalid_payload");
  }
  if (auto fault = feedback_fault(p); !fault.empty()) {
    ex.check("feedback", false, fault);
    return error_reply(400, "invalid_feedback");
  }
  if (p["attachmentIds"].size() > 5) return error_reply(400, "attachment_limit");
  const std::string request_id = p["clientRequestId"].get<std::string>();
  // The text is written anew from the parsed payload, so a replay that differs only in spacing is
  // still equal, while a changed value is not.
  const std::string text = p.dump();
  const std::string now = rfc3339(platform.clock.now_ms());

  std::lock_guard lock(store.mutex);
  // Replays must be found before the attachments are looked up. The first request has already tied
  // its uploads to the thread, so a replay that got that far would be refused with
  // attachment_not_found.
  for (const ThreadRecord& t : store.threads) {
    // Request ids are matched within one account, so two accounts may use the same one.
    if (t.account != ex.account || t.client_request_id != request_id) continue;
    ex.check("idempotent_replay", t.payload_text == text);
    if (t.payload_text != text) return error_reply(409, "idempotency_conflict");
    return json_reply(200, ojson{{"thread", t.reply}});
  }
  std::vector<UploadRecord*> attached;
  for (const auto& id : p["attachmentIds"]) {
    auto link = store.attachment_uploads.find(id.get<std::string>());
    UploadRecord* u = link == store.attachment_uploads.end() ? nullptr : &store.uploads[link->second];
    // An unknown attachment, one of another account and one already tied to a thread all get the
    // same answer, so a caller can't learn which ids exist elsewhere.
    if (!u || u->account != ex.account || u->thread_id) {
      ex.check("attachment", false, id.get<std::string>());
      return error_reply(400, "attachment_not_found");
    }
    // An upload gets its thread id only after the whole list has passed, so the test above can't
    // notice an id that is listed twice.
    for (const UploadRecord* seen : attached) {
      if (seen == u) return error_reply(400, "attachment_not_found");
    }
    attached.push_back(u);
  }
  ThreadRecord t;
  t.id = "thr_" + crypto::random_base64url(12);
  t.account = ex.account;
  t.client_request_id = request_id;
  t.payload_text = text;
  t.payload = p;
  t.reply = {{"id", t.id},
             {"status", "open"},
             {"category", p["category"]},
             {"title", p["title"]},
             {"createdAt", now},
             {"attachmentIds", p["attachmentIds"]},
             {"messages", ojson::array({{{"id", "msg_" + crypto::random_base64url(12)},
                                         {"author", "user"},
                                         {"body", p["body"]},
                                         {"createdAt", now}}})}};
  // Nothing in the store has changed up to here, so a refusal above leaves the uploads free for
  // another try.
  for (UploadRecord* u : attached) u->thread_id = t.id;
  // The reply must be copied out before the record is moved into the store.
  const ojson reply{{"thread", t.reply}};
  store.threads.push_back(std::move(t));
  return json_reply(201, reply);
}

// Goes through text to get from the ordered JSON type to the default one, which sorts its keys.
nlohmann::json plain(const ojson& value) { return nlohmann::json::parse(value.dump()); }

// GET /uploads (metadata and digests, never contents) and GET /threads (seeded and new).
std::optional<Response> support_control(Platform& platform, SupportStore& store, std::string_view method,
                                        std::string_view path) {
  // An empty result means the call is not handled here, and the caller goes on to the previous
  // control hook.
  if (method != "GET") return std::nullopt;
  if (path == "/uploads") {
    std::lock_guard lock(store.mutex);
    nlohmann::json out = nlohmann::json::array();
    for (const std::string& id : store.upload_order) {
      const UploadRecord& u = store.uploads.at(id);
      // "size" is what the client declared and "contentLength" what is stored. The digest and
      // attachment id stay null until content has been accepted.
      out.push_back({{"id", u.id},
                     {"account", u.account},
                     {"fileName", u.file_name},
                     {"size", u.size},
                     {"mimeType", u.mime_type},
                     {"createdAt", rfc3339(u.created_at)},
                     {"attachmentId", u.attachment_id ? nlohmann::json(*u.attachment_id) : nlohmann::json()},
                     {"contentLength", u.content.size()},
                     {"sha256", u.attachment_id ? nlohmann::json(crypto::sha256_hex(u.content)) : nlohmann::json()},
                     {"threadId", u.thread_id ? nlohmann::json(*u.thread_id) : nlohmann::json()}});
    }
    return json_reply(200, nlohmann::json{{"ok", true}, {"uploads", out}});
  }
  if (path == "/threads") {
    nlohmann::json out = nlohmann::json::array();
    {
      // This block releases platform.mutex before store.mutex is taken, so the two are not held
      // together here.
      std::lock_guard lock(platform.mutex);
      for (const auto& seeded : platform.seeded_threads) out.push_back(seeded);
    }
    std::lock_guard lock(store.mutex);
    for (const ThreadRecord& t : store.threads) {
      nlohmann::json entry = plain(t.reply);
      entry["account"] = t.account;
      entry["clientRequestId"] = t.client_request_id;
      entry["payload"] = plain(t.payload);
      entry["payloadKeys"] = nlohmann::json::array();
      // The payload copied above has its keys sorted, so the order in which they were sent is
      // listed separately.
      for (auto it = t.payload.begin(); it != t.payload.end(); ++it) entry["payloadKeys"].push_back(it.key());
      out.push_back(std::move(entry));
    }
    return json_reply(200, nlohmann::json{{"ok", true}, {"threads", out}});
  }
  return std::nullopt;
}

}  // namespace

void add_upload_routes(Router& router, Platform& platform, const std::shared_ptr<SupportStore>& store);

void add_support_routes(Router& router, Platform& platform) {
  // The route handlers and both hooks hold copies of this pointer, so the store lives as long as
  // any of them does.
  auto store = std::make_shared<SupportStore>();
  add_upload_routes(router, platform, store);

  Route r;
  r.listener = Listener::api;
  r.authorization = Authorization::bearer;
  r.method = "POST";
  r.pattern = "/v1/support/threads";
  r.handle = [&platform, store](Exchange& ex) { return create(platform, *store, ex); };
  router.add(r);

  // The earlier hook is copied before it is replaced and captured by value. Reading
  // platform.extra_control inside the new hook would make it call itself.
  auto previous_control = platform.extra_control;
  platform.extra_control = [&platform, store, previous_control](std::string_view method, std::string_view path,
                                                               const nlohmann::json& body) -> std::optional<Response> {
    if (auto answer = support_control(platform, *store, method, path)) return answer;
    return previous_control ? previous_control(method, path, body) : std::nullopt;
  };
  auto previous_reset = platform.on_reset;
  // The earlier reset runs first, then the store is emptied, so installing this hook drops none of
  // the resets already registered.
  platform.on_reset = [store, previous_reset] {
    if (previous_reset) previous_reset();
    store->reset();
  };
}

}  // namespace webplatform
