/*
 * Turns the JSON description of a scripted fault into a Fault and tests request paths against a
 * fault's pattern. parse_fault reads the body member by member and hands "respond" to
 * parse_respond, which either takes a named preset or assembles a reply from status, body and
 * headers. Success is reported as nullopt and failure as the name of the offending member, while
 * type errors thrown by the JSON library surface as "body". Path matching is separate: both sides
 * are cut into segments and compared pairwise. No state is kept between calls.
 */
#include "control/faults.h"

#include "crypto/tokens.h"

namespace webplatform {
namespace {

// Skips the first character, taken to be the leading slash, and returns views into path, so the
// caller's text must outlive the result. "/v1/items" gives "v1" and "items"; an empty path gives
// no segments.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 1;
  // The <= matters for a trailing slash: in "/a/" start reaches 3, the size, and an empty last
  // segment is added, so "/a/" and "/a" stay different paths.
  while (start <= path.size()) {
    const auto end = path.find('/', start);
    out.push_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// The text goes out exactly as written, without being parsed, so a reply may hold JSON that a JSON
// object could not represent.
Response json_text_reply(int status, std::string text) {
  Response r;
  r.status = status;
  r.body = std::move(text);
  r.headers = {{"Content-Type", "application/json; charset=utf-8"}, {"Cache-Control", "no-store"}};
  return r;
}

// Ready-made replies for the release and response-error tables.
std::optional<Response> preset(std::string_view name) {
  const std::string notes = "Faster batch publishing.";
  if (name == "wrongTarget") {
    return json_text_reply(200, R"({"version":"1.0.35","notes":"Faster batch publishing.","pubDate":"2026-11-20T10:00:00Z","target":"windows-x86_64"})");
  }
  if (name == "missingNotes") {
    return json_text_reply(200, R"({"version":"1.0.35","pubDate":"2026-11-20T10:00:00Z","target":"darwin-aarch64"})");
  }
  // Written as raw text because a parsed object would keep just one of the two "version" members.
  if (name == "duplicateVersion") {
    return json_text_reply(200, R"({"version":"1.0.35","version":"1.0.36","notes":"Faster batch publishing.","pubDate":"2026-11-20T10:00:00Z","target":"darwin-aarch64"})");
  }
  if (name == "numberVersion") {
    return json_text_reply(200, R"({"version":1035,"notes":"Faster batch publishing.","pubDate":"2026-11-20T10:00:00Z","target":"darwin-aarch64"})");
  }
  if (name == "redirect301") {
    Response r;
    r.status = 301;
    r.headers = {{"Location", "https://127.0.0.1/elsewhere"}, {"Cache-Control", "no-store"}};
    return r;
  }
  if (name == "emptyMessage500") return json_text_reply(500, R"({"message":""})");
  if (name == "numericMessage") return json_text_reply(400, R"({"message":42})");
  if (name == "errorMember") return json_text_reply(400, R"({"error":"platform_refused","message":"Refused by the platform"})");
  if (name == "plainText") {
    Response r;
    r.status = 502;
    r.body = "Bad gateway";
    r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    return r;
  }
  if (name == "emptyBody") {
    Response r;
    r.status = 500;
    return r;
  }
  if (name == "unsafeUploadId") {
    return json_text_reply(201, R"({"upload":{"id":"upl/../x","fileName":"Report.PNG","size":48213,"mimeType":"image/png","status":"pending","expiresAt":"2026-12-15T10:15:00Z"}})");
  }
  return std::nullopt;
}

// Fills out and returns nullopt, or returns the dotted name of the bad member. A "status" of the
// wrong type throws instead, and parse_fault catches it.
std::optional<std::string> parse_respond(const nlohmann::json& spec, Response& out) {
  if (!spec.is_object()) return "respond";
  if (spec.contains("preset")) {
    // A preset that is not a string ends up as the same error as an unknown name. A valid one
    // replaces the whole reply, so "status", "json" and "headers" beside it are ignored.
    auto ready = spec["preset"].is_string() ? preset(spec["preset"].get<std::string>()) : std::nullopt;
    if (!ready) return "respond.preset";
    out = *ready;
    return std::nullopt;
  }
  out = Response{};
  out.status = spec.value("status", 200);
  // The first body form present wins, in the order json, text, base64. With none of them the body
  // stays as Response's default.
  if (spec.contains("json")) {
    out.body = spec["json"].dump();
    out.set_header("Content-Type", "application/json; charset=utf-8");
  } else if (spec.contains("text")) {
    if (!spec["text"].is_string()) return "respond.text";
    out.body = spec["text"].get<std::string>();
  } else if (spec.contains("base64")) {
    if (!spec["base64"].is_string() || !crypto::base64_decode(spec["base64"].get<std::string>(), out.body)) {
      return "respond.base64";
    }
  }
  // Headers come after the body so that the script's own values are applied later than the
  // Content-Type set for "json".
  if (spec.contains("headers")) {
    if (!spec["headers"].is_object()) return "respond.headers";
    for (const auto& [name, value] : spec["headers"].items()) {
      if (!value.is_string()) return "respond.headers";
      out.set_header(name, value.get<std::string>());
    }
  }
  return std::nullopt;
}

}  // namespace

bool fault_path_matches(std::string_view pattern, std::string_view path) {
  const auto want = segments(pattern);
  const auto have = segments(path);
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i] == "**" && i + 1 == want.size()) return true;
    if (i >= have.size()) return false;
    if (want[i] != "*" && want[i] != have[i]) return false;
  }
  return want.size() == have.size();
}

// Members are written to out as they are read, so after an error it may be half filled and should
// be discarded. Start from a fresh Fault, since listener, method, query, times and respond are
// left untouched when the body omits them.
std::optional<std::string> parse_fault(const nlohmann::json& body, Fault& out) {
  try {
    if (!body.is_object()) return "body";
    if (!body.contains("path") || !body["path"].is_string()) return "path";
    out.path = body["path"].get<std::string>();
    if (body.contains("listener")) {
      out.listener = listener_from_name(body["listener"].get<std::string>());
      if (!out.listener) return "listener";
    }
    if (body.contains("method")) out.method = body["method"].get<std::string>();
    if (body.contains("query")) {
      for (const auto& [key, value] : body["query"].items()) out.query[key] = value.get<std::string>();
    }
    out.skip = body.value("skip", 0);
    // Without "times" the count already in out stands, 1 for a fresh Fault. The sole text accepted
    // is "always", stored as -1.
    if (body.contains("times")) {
      if (body["times"].is_string()) {
        if (body["times"] != "always") return "times";
        out.times = -1;
      } else {
        out.times = body["times"].get<int>();
      }
    }
    if (body.contains("respond")) {
      // Parsed into a local first, so out.respond is set only when the whole reply is valid.
      Response r;
      if (auto error = parse_respond(body["respond"], r)) return error;
      out.respond = std::move(r);
    }
    out.delay_ms = body.value("delayMs", 0);
    out.hold = body.value("hold", false);
    out.pass_through = body.value("passThrough", false);
    out.drop = body.value("drop", std::string("none"));
    if (out.drop != "none" && out.drop != "before-response" && out.drop != "reset" && out.drop != "mid-body") {
      return "drop";
    }
    // Reached only when the conversions above succeeded; a wrong type, such as text for "delayMs",
    // throws and becomes "body" below.
    return std::nullopt;
  } catch (const nlohmann::json::exception&) {
    return "body";
  }
}

}  // namespace webplatform
