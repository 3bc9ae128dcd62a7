/*
 * Converts between hub messages and the separator-terminated text records sent over a connection.
 * Incoming text is cut into records, and the first is judged by answer_handshake, whose reply is
 * ready to send. Outgoing messages are built as JSON objects, except ExecuteCommand, which is
 * assembled by hand to control its exact bytes.
 */
#include "hub/framing.h"

namespace plot::hub {

std::vector<std::string_view> split_records(std::string_view message) {
  std::vector<std::string_view> out;
  // The pieces are views into message, so its buffer must outlive the result. A last piece without
  // a separator is returned too.
  while (!message.empty()) {
    const auto sep = message.find(kRecordSeparator);
    auto piece = message.substr(0, sep);
    if (piece.find_first_not_of(" \t\r\n") != std::string_view::npos) out.push_back(piece);
    if (sep == std::string_view::npos) break;
    message.remove_prefix(sep + 1);
  }
  return out;
}

Handshake answer_handshake(std::string_view record) {
  auto j = parse_json(record);
  std::string protocol;
  std::string version;
  if (j && j->is_object()) {
    auto p = j->find("protocol");
    auto v = j->find("version");
    if (p != j->end()) protocol = p->is_string() ? p->get<std::string>() : p->dump();
    if (v != j->end()) version = v->is_string() ? v->get<std::string>() : v->dump();
    // The version must be a JSON integer: 1 passes, while "1" or 1.0 is refused although the error
    // text may look the same.
    if (protocol == "json" && v != j->end() && v->is_number_integer() && v->get<long long>() == 1) {
      return {true, std::string("{}") + kRecordSeparator};
    }
  }
  // Missing fields, or input that is not an object, leave both names empty in this text.
  ojson err;
  err["error"] = "Requested protocol '" + protocol + "' version " + version + " is not available.";
  return {false, make_record(err)};
}

std::string make_record(const ojson& message) { return dump_json(message) + kRecordSeparator; }

std::string invocation_record(std::string_view target, const ojson& arguments) {
  ojson j;
  j["type"] = 1;
  j["target"] = target;
  j["arguments"] = arguments;
  return make_record(j);
}

std::string restricted_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string execute_command_record(std::string_view request_id, std::string_view action, std::string_view params) {
  std::string out = R"({"type":1,"target":"ExecuteCommand","arguments":[")";
  out += restricted_escape(request_id);
  out += "\",\"";
  out += restricted_escape(action);
  out += "\",\"";
  out += restricted_escape(params);
  out += "\"]}";
  out.push_back(kRecordSeparator);
  return out;
}

}  // namespace plot::hub
