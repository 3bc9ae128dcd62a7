// SignalR JSON hub protocol framing: records end with 0x1E; the first one is the handshake.
#pragma once

#include "util.h"

#include <string>
#include <string_view>
#include <vector>

namespace plot::hub {

inline constexpr char kRecordSeparator = '\x1e';

// Splits a message at 0x1E; blank pieces are skipped.
std::vector<std::string_view> split_records(std::string_view message);

struct Handshake {
  bool ok = false;
  std::string reply;  // the record to send back (with its separator)
};
// Judges the client's handshake record: {"protocol":"json","version":1} is the only one accepted.
Handshake answer_handshake(std::string_view record);

// One record: compact JSON plus the separator.
std::string make_record(const ojson& message);
std::string invocation_record(std::string_view target, const ojson& arguments);

// `"` `\` LF CR TAB escaped, every other byte copied: the only escapes the plug-in decodes.
std::string restricted_escape(std::string_view s);

// The exact ExecuteCommand record the plug-in's textual reader understands.
std::string execute_command_record(std::string_view request_id, std::string_view action, std::string_view params);

inline constexpr std::string_view kCloseRecord = "{\"type\":7}\x1e";

}  // namespace plot::hub
