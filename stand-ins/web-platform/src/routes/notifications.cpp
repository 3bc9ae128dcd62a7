// The account's notification inbox: newest first, pages bound by cursors to the account
// and the search text, read marks that never move backwards.
#include <cctype>
#include <cstring>

#include "crypto/tokens.h"
#include "routes/routes.h"
#include "server/parse.h"
#include "state/platform.h"

namespace webplatform {
namespace {

using ojson = nlohmann::ordered_json;
// The largest integer below which a double holds every whole number exactly, so ids survive JSON
// clients that read numbers as doubles.
constexpr std::int64_t kMaxId = (1LL << 53) - 1;

std::string fold(std::string_view text) { return lower(text); }

// Eight hash bytes that tie a cursor to its account and search text. The newline keeps account
// "ab" with search "c" apart from account "a" with search "bc".
std::string binding(const std::string& account, const std::string& q) {
  return crypto::sha256_raw(account + '\n' + q).substr(0, 8);
}

// Packs the id as eight bytes, highest first, then the eight binding bytes. Id 258 becomes six
// zero bytes followed by 1 and 2.
std::string make_cursor(std::int64_t last_id, const std::string& account, const std::string& q) {
  std::string raw(8, '\0');
  for (int i = 0; i < 8; ++i) raw[static_cast<std::size_t>(i)] = static_cast<char>((last_id >> (8 * (7 - i))) & 0xFF);
  return "nc_" + crypto::base64url(raw + binding(account, q));
}

// Undoes make_cursor and gives nullopt for a wrong prefix, length, encoding or binding, which list
// turns into invalid_cursor.
std::optional<std::int64_t> read_cursor(const std::string& cursor, const std::string& account, const std::string& q) {
  if (cursor.size() > 512 || !cursor.starts_with("nc_")) return std::nullopt;
  std::string b64 = cursor.substr(3);
  // Maps the URL-safe alphabet back to the standard one, then pads: 16 bytes encode to 22
  // characters, so two '=' are added.
  for (char& c : b64) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (b64.size() % 4) b64 += '=';
  std::string raw;
  if (!crypto::base64_decode(b64, raw) || raw.size() != 16) return std::nullopt;
  // Fails when a client changes the search text halfway through paging or sends a cursor made for
  // another account.
  if (raw.substr(8) != binding(account, q)) return std::nullopt;
  std::int64_t id = 0;
  // Without the unsigned cast, a byte of 0x80 or more could widen to a negative number and set all
  // the higher bits of the id.
  for (int i = 0; i < 8; ++i) id = (id << 8) | static_cast<unsigned char>(raw[static_cast<std::size_t>(i)]);
  return id;
}

// Counts UTF-16 units straight from UTF-8: continuation bytes add nothing, a lead byte of 0xF0 or
// more adds two for a surrogate pair, others add one. A four-byte emoji counts as 2.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) units += (c >= 0xF0) ? 2 : 1;
  }
  return units;
}

ojson item_json(const Notification& n) {
  return {{"id", n.id},
          {"readAt", n.read_at},
          {"createdAt", n.created_at},
          {"templateKey", n.template_key},
          {"templateData", n.template_data},
          {"title", n.title},
          {"body", n.body}};
}

// An empty read_at means unread. Callers hold the mutex, as this walks the whole shared map.
std::int64_t unread_count(const Platform& platform, const std::string& account) {
  std::int64_t count = 0;
  for (const auto& [id, n] : platform.state.notifications) count += n.account == account && n.read_at.empty();
  return count;
}

Response list(Platform& platform, Exchange& ex) {
  const FormPairs query = parse_form(ex.request.query);
  if (query.duplicate || query.malformed) return error_reply(400, "invalid_request");
  for (const auto& [key, value] : query.pairs) {
    if (key != "pageSize" && key != "cursor" && key != "q") return error_reply(400, "invalid_request");
  }
  const std::string* size_text = query.find("pageSize");
  // pageSize is mandatory. The two-character cap runs before stoi, so the conversion can't
  // overflow.
  if (!size_text || !is_plain_decimal(*size_text) || size_text->size() > 2) return error_reply(400, "invalid_page_size");
  const int page_size = std::stoi(*size_text);
  if (page_size < 1 || page_size > 50) return error_reply(400, "invalid_page_size");
  const std::string* q_text = query.find("q");
  const std::string q = q_text ? *q_text : "";
  // Leaving q out means no search, but sending it empty is an error. The unsigned casts are needed
  // because isspace is undefined for negative values.
  if (q_text && (q.empty() || std::isspace(static_cast<unsigned char>(q.front())) ||
                 std::isspace(static_cast<unsigned char>(q.back())) || utf16_units(q) > 200)) {
    return error_reply(400, "invalid_query");
  }
  std::lock_guard lock(platform.mutex);
  std::optional<std::int64_t> before;
  // An empty cursor counts as absent and gives the first page.
  if (const std::string* cursor = query.find("cursor"); cursor && !cursor->empty()) {
    before = read_cursor(*cursor, ex.account, q);
    if (!before) return error_reply(400, "invalid_cursor");
  }
  // These pointers refer into the shared map, so the lock must stay held until the reply is built.
  std::vector<const Notification*> matching;
  std::int64_t through = 0;
  for (auto it = platform.state.notifications.rbegin(); it != platform.state.notifications.rend(); ++it) {
    const Notification& n = it->second;
    if (n.account != ex.account) continue;
    // Taken before the search filter, so throughId is the account's highest id even when the
    // search hides that item.
    through = std::max(through, n.id);
    if (!q.empty() && fold(n.title).find(fold(q)) == std::string::npos &&
        fold(n.body).find(fold(q)) == std::string::npos) {
      continue;
    }
    matching.push_back(&n);
  }
  ojson items = ojson::array();
  std::int64_t last = 0;
  bool more = false;
  for (const Notification* n : matching) {
    // Pages continue from an id, not an offset, so newer arrivals don't shift them. With a cursor
    // of 40 the next page starts at 39 or lower.
    if (before && n->id >= *before) continue;
    // Set only once a further match is seen. With 20 matches and a pageSize of 10, the second page
    // ends with a null nextCursor.
    if (static_cast<int>(items.size()) == page_size) {
      more = true;
      break;
    }
    items.push_back(item_json(*n));
    last = n->id;
  }
  // total counts matches on all pages, while unreadCount ignores the search.
  return json_reply(200, ojson{{"items", items},
                               {"unreadCount", unread_count(platform, ex.account)},
                               {"throughId", through},
                               {"nextCursor", more ? ojson(make_cursor(last, ex.account, q)) : ojson()},
                               {"total", matching.size()}});
}

// Runs as before_body, ahead of read_one. The order of tests matters: at most 16 digits reach
// stoll, which fit 64 bits, and the result is then held to kMaxId. Zero and leading zeros are
// refused.
std::optional<Response> check_id(Exchange& ex) {
  const std::string& id = ex.params["id"];
  if (!is_plain_decimal(id) || id[0] == '0' || id.size() > 16 || std::stoll(id) > kMaxId) {
    return error_reply(400, "invalid_notification_id");
  }
  return std::nullopt;
}

Response read_one(Platform& platform, Exchange& ex) {
  auto body = read_json_body(ex.request, "invalid_request");
  if (body.refusal) return *body.refusal;
  if (!body.value->is_object()) return error_reply(400, "invalid_request");
  std::lock_guard lock(platform.mutex);
  // stoll throws on bad text, so this line depends on check_id having passed.
  auto it = platform.state.notifications.find(std::stoll(ex.params["id"]));
  // Another account's notification answers just like one that doesn't exist.
  if (it == platform.state.notifications.end() || it->second.account != ex.account) return error_reply(404, "not_found");
  // Only the first call stamps the time; repeats return the same readAt.
  if (it->second.read_at.empty()) it->second.read_at = rfc3339(platform.clock.now_ms());
  return json_reply(200, ojson{{"notification", item_json(it->second)}, {"unreadCount", unread_count(platform, ex.account)}});
}

Response read_all(Platform& platform, Exchange& ex) {
  auto body = read_json_body(ex.request, "invalid_request");
  if (body.refusal) return *body.refusal;
  const ojson& value = *body.value;
  if (!value.is_object() || !value.contains("throughId") || !value["throughId"].is_number_integer() ||
      value["throughId"].get<std::int64_t>() < 0) {
    return error_reply(400, "invalid_through_id");
  }
  const auto through = value["throughId"].get<std::int64_t>();
  std::lock_guard lock(platform.mutex);
  std::int64_t updated = 0;
  for (auto& [id, n] : platform.state.notifications) {
    // The bound is meant for the throughId that list returned, so items that arrived after that
    // listing stay unread. Items already read keep their time and aren't counted in updated.
    if (n.account == ex.account && n.read_at.empty() && id <= through) {
      n.read_at = rfc3339(platform.clock.now_ms());
      ++updated;
    }
  }
  return json_reply(200, ojson{{"updated", updated}, {"unreadCount", unread_count(platform, ex.account)}});
}

}  // namespace

void add_notification_routes(Router& router, Platform& platform) {
  Route r;
  r.listener = Listener::api;
  r.authorization = Authorization::bearer;
  r.method = "GET";
  r.pattern = "/v1/notifications";
  r.handle = [&platform](Exchange& ex) { return list(platform, ex); };
  router.add(r);

  r.method = "POST";
  r.pattern = "/v1/notifications/read-all";
  r.handle = [&platform](Exchange& ex) { return read_all(platform, ex); };
  router.add(r);

  r.pattern = "/v1/notifications/{id}/read";
  // Set after the other two routes are added, because only this pattern has an id to check.
  r.before_body = check_id;
  r.handle = [&platform](Exchange& ex) { return read_one(platform, ex); };
  router.add(r);
}

}  // namespace webplatform
