/*
 * Turns a command line or a parsed link into launch fields, and a finished intent into JSON.
 * Arguments are tried as options first and then as links, and both ways send the route through the
 * same filter. The caller's source label is copied in unchecked.
 */
#include "lib/launch_intent.h"

#include <algorithm>
#include <array>

namespace shell {
namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// The argument after the first occurrence of `option`, when there is one.
std::optional<std::string> value_after(const std::vector<std::string>& args,
                                       std::string_view option) {
  auto it = std::find(args.begin(), args.end(), option);
  // An option in last place has no value. A following argument is taken as it is, even when it
  // looks like an option.
  if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
  return *std::next(it);
}

}  // namespace

nlohmann::ordered_json to_json(const ShellLaunchIntent& intent) {
  // ordered_json keeps insertion order, so the order of these assignments is the order of the
  // output.
  nlohmann::ordered_json j;
  j["revision"] = intent.revision;
  j["target"] = intent.target;
  j["clientId"] = optional_text(intent.client_id);
  j["clientName"] = optional_text(intent.client_name);
  j["route"] = optional_text(intent.route);
  j["source"] = intent.source;
  return j;
}

std::optional<std::string> normalize_route(const std::optional<std::string>& route) {
  static constexpr std::array<std::string_view, 4> kRoutes = {"sheetset", "settings",
                                                              "model-batch", "model-current"};
  // The match is exact: "Settings" gives no route, while the other fields of the launch are kept.
  if (route && std::find(kRoutes.begin(), kRoutes.end(), *route) != kRoutes.end()) {
    return route;
  }
  return std::nullopt;
}

std::optional<LaunchFields> intent_from_url(const ParsedUrl& url, std::string_view source) {
  // Only scheme, host and path decide. A link without a query still yields fields, with id, name
  // and route absent.
  if (url.scheme != "vaskor-pelvar" || url.host != "cad" || url.path != "/open") {
    return std::nullopt;
  }
  LaunchFields fields;
  fields.client_id = first_query_value(url, "clientId");
  fields.client_name = first_query_value(url, "clientName");
  fields.route = normalize_route(first_query_value(url, "route"));
  fields.source = std::string(source);
  return fields;
}

std::optional<LaunchFields> intent_from_args(const std::vector<std::string>& args,
                                             std::string_view source) {
  // The name and route options count only when a client id has a value; "--route sheetset" alone
  // falls through to the link scan.
  if (auto client_id = value_after(args, "--client-id")) {
    LaunchFields fields;
    fields.client_id = std::move(client_id);
    fields.client_name = value_after(args, "--client-name");
    fields.route = normalize_route(value_after(args, "--route"));
    fields.source = std::string(source);
    return fields;
  }
  for (const std::string& arg : args) {
    if (auto url = parse_absolute_url(arg)) {
      // A URL of another kind does not end the scan; later arguments still get their turn.
      if (auto fields = intent_from_url(*url, source)) return fields;
    }
  }
  return std::nullopt;
}

}  // namespace shell
