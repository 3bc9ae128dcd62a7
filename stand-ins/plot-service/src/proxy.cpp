/*
 * Turns an HTTP operation into the action and parameter text for the CAD plug-in, and the
 * plug-in's answer into an HTTP reply. The path runs from find_operation through build_params to
 * reply_for_result, or to one of the replies for time-out, disconnection and shutdown. The
 * operation table drives both ends: its Params value selects the encoding, and its ReplyKind the
 * content type and headers. Nothing here sends or waits, and no state changes between calls.
 */
#include "proxy.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace plot::proxy {

// Built once on first use and never changed, so the pointers that find_operation hands out stay
// valid for the life of the program. extract and extract-paper share one action and differ only in
// the fixed text.
const std::vector<Operation>& operations() {
  static const std::vector<Operation> table = {
      {"printers", "GET", "getPrinters", Params::none, "", ReplyKind::json_or_text},
      {"styles", "GET", "getStyles", Params::none, "", ReplyKind::json_or_text},
      {"layouts", "GET", "getLayouts", Params::none, "", ReplyKind::json_or_text},
      {"dwgpath", "GET", "getDwgPath", Params::none, "", ReplyKind::text},
      {"currentspace", "GET", "getCurrentSpace", Params::none, "", ReplyKind::text},
      {"papersizes", "POST", "getPaperSizes", Params::body_path_text, "", ReplyKind::json_or_text},
      {"switchspace", "POST", "switchSpace", Params::body_path_text, "", ReplyKind::text},
      {"extract", "POST", "extractFrames", Params::fixed, "model", ReplyKind::text},
      {"extract-paper", "POST", "extractFrames", Params::fixed, "paper", ReplyKind::text},
      {"fixmissingfonts", "POST", "fixMissingFonts", Params::none, "", ReplyKind::text},
      {"opendwg", "POST", "openDwg", Params::body_path_text, "", ReplyKind::text},
      {"closedwg", "POST", "closeDwg", Params::none, "", ReplyKind::text},
      {"runlisp-nowait", "POST", "runLispNoWait", Params::body_text, "", ReplyKind::text},
      {"nativeplot", "POST", "nativePlot", Params::native_plot, "", ReplyKind::native_plot},
      {"queryblocks", "POST", "queryBlocks", Params::query_blocks, "", ReplyKind::json_or_text},
      {"queryallblocks", "POST", "queryAllBlocks", Params::none, "", ReplyKind::json_or_text},
  };
  return table;
}

const Operation* find_operation(std::string_view name) {
  for (const auto& op : operations()) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

std::optional<std::string> check_plain_text(std::string_view text, bool refuse_edge_quotes) {
  if (!is_valid_utf8(text)) return "The request body must be valid UTF-8";
  // Unsigned, because UTF-8 bytes above 0x7F would be negative in a signed char and be refused by
  // the test against 0x20.
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
      return "The request body must not contain control characters";
    }
  }
  if (refuse_edge_quotes && !text.empty() && (text.front() == '"' || text.back() == '"')) {
    return "The request body must not begin or end with a double quote";
  }
  return std::nullopt;
}

namespace {

constexpr const char* kUnreadable = "CAD parameters cannot carry quotes, backslashes or control characters";

// A text field; numbers are taken as their decimal text (the page may send a rotation as 90).
std::optional<std::string> text_field(const ojson& body, const char* key, std::string& out) {
  auto it = body.find(key);
  // A missing or null field is no error and leaves out untouched, so the caller's initial value
  // serves as the default.
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) {
    out = it->get<std::string>();
  } else if (it->is_number()) {
    out = it->dump();
  } else {
    return std::string("Field '") + key + "' must be a string";
  }
  return std::nullopt;
}

// A finite number, also when written as a numeric text; `present` false when missing.
std::optional<std::string> number_field(const ojson& body, const char* key, double& out, bool& present) {
  present = false;
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (it->is_number()) {
    out = it->get<double>();
  } else if (it->is_string()) {
    const auto s = it->get<std::string>();
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    // strtod must consume the whole text: "12mm" stops at the first m and is refused. An empty
    // text needs its own test, as its end pointer equals its start and would look complete.
    if (s.empty() || end != s.c_str() + s.size()) return std::string("Field '") + key + "' must be a number";
  } else {
    return std::string("Field '") + key + "' must be a number";
  }
  // Catches texts that strtod accepts but that are no usable number, such as "nan", or "1e999",
  // which becomes infinity.
  if (!std::isfinite(out)) return std::string("Field '") + key + "' must be a finite number";
  present = true;
  return std::nullopt;
}

}  // namespace

namespace {

// Checks every string value of a record: never equal to one of its key names (the plug-in
// finds keys by their first quoted occurrence), and, for readers that do not unescape, free
// of quotes, backslashes and control characters.
std::optional<std::string> check_values(const ojson& params, std::vector<std::string> keys, bool raw_reader) {
  // Key names are gathered before any value is checked, because a value may match a key that
  // appears later in the record. keys is the function's own copy, so adding to it leaves the
  // caller's list alone.
  std::function<void(const ojson&)> collect = [&](const ojson& j) {
    if (!j.is_object()) return;
    for (const auto& [k, v] : j.items()) {
      keys.push_back(k);
      collect(v);
    }
  };
  collect(params);
  std::optional<std::string> error;
  std::function<void(const ojson&)> check = [&](const ojson& j) {
    if (error) return;
    if (j.is_string()) {
      const auto& s = j.get_ref<const std::string&>();
      for (unsigned char c : s) {
        if (raw_reader && (c == '"' || c == '\\' || c < 0x20 || c == 0x7F)) {
          error = kUnreadable;
          return;
        }
      }
      for (const auto& k : keys) {
        if (s == k) {
          error = "CAD parameters cannot carry a value equal to a parameter name ('" + k + "')";
          return;
        }
      }
    } else if (j.is_structured()) {
      for (const auto& v : j) check(v);
    }
  };
  check(params);
  return error;
}

}  // namespace

// The key list matters for absent fields: with xmin in all_keys, {"printer":"xmin"} is refused
// even though the record has no xmin.
std::optional<std::string> check_json_params(const ojson& params, const std::vector<std::string>& all_keys) {
  return check_values(params, all_keys, true);
}

std::optional<std::string> check_key_name_values(const ojson& params) { return check_values(params, {}, false); }

Result<std::string> native_plot_params(const ojson& body) {
  using R = Result<std::string>;
  if (!body.is_object()) return R::failure("The request body must be a JSON object");
  ojson p;
  // Each of these keys is written even when the body lacks it, then with an empty string, and the
  // list fixes their order in the output. A rotation sent as the number 90 becomes the text "90".
  // Body fields that the function does not name are dropped.
  for (const char* key : {"printer", "paper", "style", "layout", "rotation", "outputPath"}) {
    std::string v;
    if (auto e = text_field(body, key, v)) return R::failure(*e);
    p[key] = v;
  }
  for (const char* key : {"xmin", "ymin", "xmax", "ymax"}) {
    double v = 0;
    bool present = false;
    if (auto e = number_field(body, key, v, present)) return R::failure(*e);
    // Unlike the texts, a missing bound is left out, since a 0 in its place would read as a real
    // coordinate.
    if (present) p[key] = v;
  }
  // The drawing the frame was recognised in, when the caller names it: the plug-in then plots
  // from that drawing only. Older callers leave it out.
  std::string document;
  if (auto e = text_field(body, "documentPath", document)) return R::failure(*e);
  if (!document.empty()) p["documentPath"] = document;
  static const std::vector<std::string> keys = {"printer", "paper", "style", "layout", "rotation",
                                                "outputPath", "xmin", "ymin", "xmax", "ymax", "documentPath"};
  if (auto e = check_json_params(p, keys)) return R::failure(*e);
  return dump_json(p);
}

Result<std::string> query_blocks_params(const ojson& body) {
  using R = Result<std::string>;
  if (!body.is_object()) return R::failure("The request body must be a JSON object");
  ojson p;
  for (const char* key : {"xmin", "ymin", "xmax", "ymax"}) {
    double v = 0;
    bool present = false;
    if (auto e = number_field(body, key, v, present)) return R::failure(*e);
    if (!present) return R::failure(std::string("Field '") + key + "' must be a number");
    p[key] = v;
  }
  std::string layout = "Model";
  if (auto e = text_field(body, "layout", layout)) return R::failure(*e);
  // The initial value covers a missing or null layout, which text_field leaves alone; this line
  // covers an empty text.
  if (layout.empty()) layout = "Model";
  p["layout"] = layout;
  // No extra key list is needed, because this record holds all its keys by now.
  if (auto e = check_json_params(p)) return R::failure(*e);
  return dump_json(p);
}

Result<std::string> build_params(const Operation& op, std::string_view body) {
  using R = Result<std::string>;
  switch (op.params) {
    // Neither this kind nor the fixed one looks at the body, so whatever the request carries is
    // ignored.
    case Params::none: return std::string();
    case Params::fixed: return std::string(op.fixed);
    case Params::body_text:
    case Params::body_path_text: {
      if (auto e = check_plain_text(body, op.params == Params::body_path_text)) return R::failure(*e);
      return std::string(body);
    }
    case Params::native_plot:
    case Params::query_blocks: {
      auto j = parse_json(body);
      if (!j) return R::failure("The request body must be valid JSON");
      return op.params == Params::native_plot ? native_plot_params(*j) : query_blocks_params(*j);
    }
  }
  // Reached only if op.params holds a value outside the enumeration, as every case above returns.
  return R::failure("Unsupported operation");
}

// Takes the name of the plug-in action, not of the HTTP operation. An action without an entry gets
// 60 seconds.
int default_timeout_ms(std::string_view action) {
  if (action == "openDwg") return 120'000;
  if (action == "extractFrames" || action == "queryDrawingLayouts") return 300'000;
  if (action == "nativePlot" || action == "layoutPlot" || action == "layoutPlotCustom") return 600'000;
  return 60'000;
}

http::Reply reply_for_result(const Operation& op, bool ok, const std::string& text) {
  if (!ok) {
    // The prefix must match with its closing space: "CAD_DOCUMENT_NOT_READY:x" falls through to
    // 502.
    if (text.rfind("CAD_DOCUMENT_NOT_READY: ", 0) == 0) return http::text_reply(409, text);
    if (text.rfind("CAD_PLOT_RESOURCES_NOT_READY: ", 0) == 0) return http::text_reply(503, text);
    return http::text_reply(502, text);
  }
  http::Reply r = http::text_reply(200, text);
  if (op.reply == ReplyKind::json_or_text && parse_json(text)) r.content_type = http::kJsonType;
  if (op.reply == ReplyKind::native_plot) {
    const auto trimmed = trim_ascii(text);
    // An answer that is blank or begins with "Error:" goes out as 200 without the path headers.
    // Percent-encoding keeps line breaks and non-ASCII bytes out of the header, while the body
    // carries the text untrimmed.
    if (!trimmed.empty() && trimmed.rfind("Error:", 0) != 0) {
      r.headers.emplace_back("X-Vaskor-Output-Path", percent_encode_all(trimmed));
      r.headers.emplace_back("X-Vaskor-Output-Path-Encoding", "uri");
    }
  }
  return r;
}

std::string seconds_text(int ms) {
  if (ms % 1000 == 0) return std::to_string(ms / 1000);
  char buf[32];
  // 250 ms gives "0.250" and then "0.25". Stripping zeros cannot reach the decimal point, because
  // whole seconds have returned above and one of the three decimals is therefore not zero.
  std::snprintf(buf, sizeof buf, "%.3f", ms / 1000.0);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  return s;
}

http::Reply timeout_reply(const std::string& client_id, std::string_view action, int timeout_ms) {
  return http::text_reply(504, "CAD client " + client_id + " did not answer " + std::string(action) + " within " +
                                   seconds_text(timeout_ms) + " s");
}

http::Reply disconnected_reply(const std::string& client_id, std::string_view action) {
  return http::text_reply(502, "CAD client " + client_id + " disconnected before answering " + std::string(action));
}

http::Reply shutting_down_reply() { return http::text_reply(503, "Plot service is shutting down"); }

}  // namespace plot::proxy
