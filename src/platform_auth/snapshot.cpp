/*
 * Turns platform replies into what the rest of the program uses: account snapshots for the front
 * end, token pairs and error texts. The functions keep no state and work only on their arguments.
 * Both kinds of snapshot get their storage members from one place, so signed-in and anonymous ones
 * have the same shape.
 */
#include "platform_auth/snapshot.h"

#include "plot_service/http.h"

namespace platform_auth {
namespace {

// A missing member, a missing parent or a value that is no text all give null, so a sparse profile
// still makes a snapshot.
Json text_or_null(const Json& profile, const char* pointer) {
  const Json::json_pointer at(pointer);
  if (profile.contains(at) && profile.at(at).is_string()) return profile.at(at).get<std::string>();
  return nullptr;
}

desktop::Result<DirectTokenResponse> parse_tokens(std::string_view body, const char* access, const char* refresh) {
  // Parses without exceptions; a broken body comes back as a discarded value and is told apart
  // from valid JSON that is no object.
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded()) return desktop::fail("the reply is not valid JSON");
  if (!json.is_object()) return desktop::fail("the reply is not a JSON object");
  // The access token is checked first, so a reply lacking both names that one.
  for (const char* key : {access, refresh}) {
    if (!json.contains(key)) return desktop::fail(std::string("missing field `") + key + "`");
    if (!json[key].is_string()) return desktop::fail(std::string("field `") + key + "` is not a text");
  }
  return DirectTokenResponse{json[access].get<std::string>(), json[refresh].get<std::string>()};
}

}  // namespace

std::string_view to_text(CredentialPersistence persistence) {
  switch (persistence) {
    case CredentialPersistence::system_secure: return "system-secure";
    case CredentialPersistence::local_sqlite: return "local-sqlite";
    case CredentialPersistence::memory: break;
  }
  return "memory";
}

void set_snapshot_persistence(Json& snapshot, CredentialPersistence persistence) {
  snapshot["credentialPersistence"] = std::string(to_text(persistence));
  // Memory is the one place that does not outlast the program.
  snapshot["persistentLoginAvailable"] = persistence != CredentialPersistence::memory;
}

Json anonymous_snapshot(CredentialPersistence persistence) {
  Json snapshot = Json::object();
  snapshot["authenticated"] = false;
  snapshot["email"] = nullptr;
  snapshot["accountId"] = nullptr;
  snapshot["displayName"] = nullptr;
  snapshot["stats"] = Json{{"totalPrintedSheets", 0}};
  set_snapshot_persistence(snapshot, persistence);
  return snapshot;
}

Json snapshot_from_value(const Json& profile, CredentialPersistence persistence) {
  Json snapshot = Json::object();
  snapshot["authenticated"] = true;
  snapshot["email"] = text_or_null(profile, "/user/email");
  snapshot["accountId"] = text_or_null(profile, "/accountId");
  snapshot["displayName"] = text_or_null(profile, "/user/displayName");
  // A null stats is copied as it is; only a missing one gets the zero count.
  if (profile.is_object() && profile.contains("stats")) {
    snapshot["stats"] = profile["stats"];
  } else {
    snapshot["stats"] = Json{{"totalPrintedSheets", 0}};
  }
  set_snapshot_persistence(snapshot, persistence);
  return snapshot;
}

std::string response_error(std::string_view context, const Response& response) {
  const std::string status_form = std::string(context) + " (" + plot_service::status_text(response.status) + ")";
  const std::string& text = response.body;
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_discarded() && json.is_object()) {
    // The choice goes by presence, not by type: {"message":5,"error":"x"} picks message, finds no
    // text and falls through to the raw body.
    const char* member = json.contains("message") ? "message" : "error";
    if (json.contains(member) && json[member].is_string()) {
      const auto value = json[member].get<std::string>();
      // An empty message would leave nothing after the colon, so the status stands in, as in
      // "Profile failed (500 Internal Server Error)".
      return value.empty() ? status_form : std::string(context) + ": " + value;
    }
  }
  return text.empty() ? status_form : std::string(context) + ": " + text;
}

desktop::Result<DirectTokenResponse> parse_direct_tokens(std::string_view body) {
  return parse_tokens(body, "accessToken", "refreshToken");
}

desktop::Result<DirectTokenResponse> parse_oauth_tokens(std::string_view body) {
  return parse_tokens(body, "access_token", "refresh_token");
}

}  // namespace platform_auth
