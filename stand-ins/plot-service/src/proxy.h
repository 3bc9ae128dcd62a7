// The CAD proxy: which plug-in action each HTTP operation becomes, how its params are
// encoded for the plug-in's reader, and how its CadResult becomes an HTTP reply.
#pragma once

#include "clients.h"
#include "http/reply.h"

#include <optional>
#include <string>
#include <string_view>

namespace plot::proxy {

enum class Params { none, fixed, body_text, body_path_text, native_plot, query_blocks };
enum class ReplyKind { json_or_text, text, native_plot };

struct Operation {
  std::string_view name;
  std::string_view method;
  std::string_view action;
  Params params;
  std::string_view fixed;  // for Params::fixed
  ReplyKind reply;
};

const Operation* find_operation(std::string_view name);
const std::vector<Operation>& operations();

// The params text sent to the plug-in, or the 400 text.
Result<std::string> build_params(const Operation& op, std::string_view body);

// Plain texts: valid UTF-8, no control characters other than TAB, LF, CR; optionally no
// leading or trailing double quote (the plug-in strips those without unescaping).
std::optional<std::string> check_plain_text(std::string_view text, bool refuse_edge_quotes);

// Canonical JSON params for the plug-in's textual reader; the error is the 400 text.
Result<std::string> native_plot_params(const ojson& body);
Result<std::string> query_blocks_params(const ojson& body);
// Refuses string values the plug-in cannot read back (quotes, backslashes, control
// characters, or a value equal to one of the record's own key names).
// `all_keys` names keys the record may hold even when this one omits them.
std::optional<std::string> check_json_params(const ojson& params, const std::vector<std::string>& all_keys = {});
// Only the key-name rule, for actions whose strings the plug-in unescapes (layout plots).
std::optional<std::string> check_key_name_values(const ojson& params);

// Time-out of an action in milliseconds (the contract's table).
int default_timeout_ms(std::string_view action);

http::Reply reply_for_result(const Operation& op, bool ok, const std::string& text);
http::Reply timeout_reply(const std::string& client_id, std::string_view action, int timeout_ms);
http::Reply disconnected_reply(const std::string& client_id, std::string_view action);
http::Reply shutting_down_reply();

std::string seconds_text(int ms);

}  // namespace plot::proxy
