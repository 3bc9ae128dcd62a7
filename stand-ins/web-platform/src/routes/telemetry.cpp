// Print-job reports: counted once per job id, stored whatever they hold so tests find a
// malformed report, and marked when the client had gone before the answer.
#include <regex>

#include "routes/routes.h"
#include "server/parse.h"
#include "state/platform.h"

namespace webplatform {
namespace {

using ojson = nlohmann::ordered_json;

// Takes print-job reports, judges them against a fixed list of rules and adds the printed sheets
// to the sender's account. A report that parses as JSON is stored with its verdict, whether it is
// valid, broken or a repeat, but only a valid one with a new job id changes the account. The
// answer is 422 for a broken rule, 200 for a repeat and 202 for a new job. A callback on the reply
// later records whether the answer could be written.
bool non_negative_integer(const ojson& value) {
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// The first rule the payload breaks, or "" for a valid one.
std::string first_broken_rule(const ojson& p) {
  static const std::regex kJobId("^job_[0-9a-f]{32}$");
  static const std::vector<std::string> kKeys = {"jobId",        "mode",         "namingResults", "outputCount",
                                                 "successCount", "failureCount", "durationMs",    "clientVersion"};
  if (!p.is_object()) return "object";
  // Equal size together with the presence of each key below means there is no room for an extra
  // member. The later rules can then index the members without looking for them first.
  if (p.size() != kKeys.size()) return "keys";
  for (const auto& key : kKeys) {
    if (!p.contains(key)) return "keys";
  }
  if (!p["jobId"].is_string() || !std::regex_match(p["jobId"].get<std::string>(), kJobId)) return "jobId";
  if (!p["mode"].is_string() ||
      (p["mode"] != "current_document" && p["mode"] != "cross_dwg" && p["mode"] != "sheetset")) {
    return "mode";
  }
  if (!p["namingResults"].is_array() || p["namingResults"].size() > 500) return "namingResults";
  for (const auto& item : p["namingResults"]) {
    if (!item.is_object() || item.size() != 2 || !item.contains("expression") || !item.contains("result") ||
        !item["expression"].is_string() || !item["result"].is_string()) {
      return "namingResults";
    }
  }
  // The name of the failing member is itself the rule returned, so the order of this list decides
  // which one is reported when several are wrong.
  for (const char* key : {"outputCount", "successCount", "failureCount", "durationMs"}) {
    if (!non_negative_integer(p[key])) return key;
  }
  const auto outputs = p["outputCount"].get<std::int64_t>();
  if (p["successCount"].get<std::int64_t>() > outputs) return "successCount";
  if (p["failureCount"].get<std::int64_t>() > outputs) return "failureCount";
  if (p["clientVersion"] != "1.0.1") return "clientVersion";
  return "";
}

Response report(Platform& platform, Exchange& ex) {
  auto body = read_json_body(ex.request, "invalid_payload");
  if (body.refusal) return *body.refusal;
  const ojson& payload = *body.value;
  const std::string rule = first_broken_rule(payload);
  std::lock_guard lock(platform.mutex);
  ojson stored{{"account", ex.account},
               {"receivedAt", rfc3339(platform.clock.now_ms())},
               {"valid", rule.empty()},
               {"rule", rule.empty() ? ojson() : ojson(rule)},
               {"duplicate", false},
               {"clientGone", false},
               {"payload", payload}};
  Response reply;
  // A broken report never reaches the insert below, so its job id is not used up and a corrected
  // report with the same id still counts.
  if (!rule.empty()) {
    ex.check("payload", false, rule);
    reply = json_reply(422, ojson{{"error", "invalid_payload"}, {"rule", rule}});
  } else if (!platform.state.report_job_ids.insert(payload["jobId"].get<std::string>()).second) {
    stored["duplicate"] = true;
    reply = json_reply(200, ojson{{"accepted", true}, {"duplicate", true}});
  } else {
    Account& account = platform.state.accounts[ex.account];
    // Only successes count: a job with 10 outputs, 8 successes and 2 failures adds 8 sheets.
    account.total_printed_sheets += payload["successCount"].get<std::int64_t>();
    account.last_printed_at = rfc3339(platform.clock.now_ms());
    reply = json_reply(202, ojson{{"accepted", true}});
  }
  // The callback keeps an index, not a reference, because reports added later may move the stored
  // elements.
  const std::size_t index = platform.state.reports.size();
  platform.state.reports.push_back(std::move(stored));
  // The handler's lock is gone by the time the reply has been written, so the callback takes it
  // again. The bounds test covers a list that has been shortened in between.
  reply.after_write = [&platform, index](bool written) {
    std::lock_guard relock(platform.mutex);
    if (index < platform.state.reports.size()) platform.state.reports[index]["clientGone"] = !written;
  };
  return reply;
}

}  // namespace

void add_telemetry_routes(Router& router, Platform& platform) {
  Route r;
  r.listener = Listener::api;
  r.method = "POST";
  r.pattern = "/v1/telemetry/print-jobs";
  r.authorization = Authorization::bearer;
  // 2 MiB, or 2,097,152 bytes.
  r.body_limit = 2 * 1024 * 1024;
  r.handle = [&platform](Exchange& ex) { return report(platform, ex); };
  router.add(r);
}

}  // namespace webplatform
