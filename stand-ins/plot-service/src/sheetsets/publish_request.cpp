/*
 * Checks the JSON body of a publish request and turns it into typed settings, stopping at the
 * first field that fails. The readers share one pattern: they fill the output argument and return
 * true, or set the error text and return false. Reading runs from the progress token through the
 * sources and plot settings to the output settings, and the first error becomes the failure
 * result. Naming expressions are parsed here too, so a malformed one is refused together with the
 * other bad fields.
 */
#include "sheetsets/publish_request.h"

#include "request_paths.h"

#include <cmath>

namespace plot::sheetsets {

namespace {

using R = Result<PublishRequest>;

// A text field: absent or null gives `fallback`.
bool text_field(const ojson& obj, const std::string& where, const char* key, std::string& out, std::string& error,
                const std::string& fallback = "") {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) {
    out = fallback;
    return true;
  }
  if (!it->is_string()) {
    error = "Field '" + where + key + "' must be a string";
    return false;
  }
  out = it->get<std::string>();
  return true;
}

// The comparison is exact, so "Override" does not pass for "override".
bool one_of(const std::string& v, std::initializer_list<const char*> allowed) {
  for (const char* a : allowed) {
    if (v == a) return true;
  }
  return false;
}

// An absent or null list succeeds and adds nothing, so callers that need entries check for an
// empty result themselves. The elements are all checked before the first is copied, so a failure
// leaves the output as it was.
bool string_list(const ojson& obj, const std::string& where, const char* key, std::vector<std::string>& out,
                 std::string& error) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  bool ok = it->is_array();
  if (ok) {
    for (const auto& v : *it) ok = ok && v.is_string();
  }
  if (!ok) {
    error = "Field '" + where + key + "' must be an array of strings";
    return false;
  }
  for (const auto& v : *it) out.push_back(v.get<std::string>());
  return true;
}

// The kind decides which fields are read; fields that belong to another kind are ignored without
// an error. `where` is the position used in messages, such as "sources[0]".
bool read_source(const ojson& j, const std::string& where, SourceRequest& s, std::string& error) {
  if (!j.is_object()) {
    error = "Field '" + where + "' must be an object";
    return false;
  }
  std::string kind;
  if (!text_field(j, where + ".", "kind", kind, error)) return false;
  const std::string w = where + ".";
  if (kind == "dst") {
    s.kind = SourceRequest::dst;
    if (!text_field(j, w, "dstPath", s.dst_path, error)) return false;
    if (auto why = path_refusal(s.dst_path)) {
      error = *why;
      return false;
    }
    if (!string_list(j, w, "selectedSheetIds", s.selected_sheet_ids, error)) return false;
    if (s.selected_sheet_ids.empty()) {
      error = "Field '" + w + "selectedSheetIds' must name at least one sheet";
      return false;
    }
    return true;
  }
  if (kind == "virtualDwg") {
    s.kind = SourceRequest::virtual_dwg;
    if (!text_field(j, w, "dwgPath", s.dwg_path, error) || !text_field(j, w, "documentId", s.document_id, error)) {
      return false;
    }
    if (s.dwg_path.empty()) {
      error = "Field '" + w + "dwgPath' must name a drawing";
      return false;
    }
    if (auto why = control_refusal(s.dwg_path)) {
      error = *why;
      return false;
    }
    auto rev = j.find("expectedRevision");
    // Unlike the text fields, this one has no fallback: absent, null and a fraction such as 3.5
    // are all refused.
    if (rev == j.end() || !rev->is_number_integer()) {
      error = "Field '" + w + "expectedRevision' must be an integer";
      return false;
    }
    s.expected_revision = rev->get<long long>();
    if (!string_list(j, w, "selectedSheetIds", s.selected_sheet_ids, error)) return false;
    if (s.selected_sheet_ids.empty()) {
      error = "Field '" + w + "selectedSheetIds' must name at least one sheet";
      return false;
    }
    return true;
  }
  if (kind == "currentDwg") {
    s.kind = SourceRequest::current_dwg;
    if (!text_field(j, w, "dwgPath", s.dwg_path, error)) return false;
    if (s.dwg_path.empty()) {
      error = "Field '" + w + "dwgPath' must name a drawing";
      return false;
    }
    if (auto why = control_refusal(s.dwg_path)) {
      error = *why;
      return false;
    }
    if (!string_list(j, w, "layoutNames", s.layout_names, error)) return false;
    if (s.layout_names.empty()) {
      error = "Field '" + w + "layoutNames' must name at least one layout";
      return false;
    }
    // The layouts array is optional and only supplies handles by name; the names to publish come
    // from layoutNames. The two lists are not compared here.
    if (auto it = j.find("layouts"); it != j.end() && !it->is_null()) {
      if (!it->is_array()) {
        error = "Field '" + w + "layouts' must be an array";
        return false;
      }
      for (const auto& l : *it) {
        std::string name, handle;
        if (!l.is_object() || !text_field(l, w + "layouts[].", "name", name, error) ||
            !text_field(l, w + "layouts[].", "handle", handle, error)) {
          // text_field sets its own message, but an entry that is not an object fails before it
          // runs. The empty error tells the two cases apart, which needs `error` to be empty on
          // entry.
          if (error.empty()) error = "Field '" + w + "layouts' must hold objects";
          return false;
        }
        // A layout without a handle gets no entry rather than an empty one.
        if (!handle.empty()) s.handles.emplace(name, handle);
      }
    }
    return true;
  }
  // An absent kind also ends here, because text_field turned it into an empty string.
  error = "Field '" + w + "kind' must be dst, virtualDwg or currentDwg";
  return false;
}

// When the object is absent or null, `mode` keeps the value it came in with; when the object is
// there without a mode, it becomes "inheritLayout". The starting values in PlotSettings therefore
// have to be among those read_plot accepts.
bool mode_object(const ojson& plot, const char* key, std::string& mode, std::string& error) {
  auto it = plot.find(key);
  if (it == plot.end() || it->is_null()) return true;
  if (!it->is_object()) {
    error = std::string("Field 'plot.") + key + "' must be an object";
    return false;
  }
  return text_field(*it, std::string("plot.") + key + ".", "mode", mode, error, "inheritLayout");
}

// The whole plot object is optional, and without it the settings keep their starting values.
bool read_plot(const ojson& body, PlotSettings& p, std::string& error) {
  auto it = body.find("plot");
  if (it == body.end() || it->is_null()) return true;
  if (!it->is_object()) {
    error = "Field 'plot' must be an object";
    return false;
  }
  const ojson& plot = *it;
  if (!mode_object(plot, "device", p.device_mode, error) || !mode_object(plot, "style", p.style_mode, error) ||
      !mode_object(plot, "scale", p.scale_mode, error)) {
    return false;
  }
  if (!one_of(p.device_mode, {"inheritLayout", "override"})) {
    error = "Field 'plot.device.mode' must be inheritLayout or override";
    return false;
  }
  if (p.device_mode == "override") {
    // Indexing a const JSON object needs the key to exist. It does when the mode "override" was
    // read from this same object by mode_object.
    const auto& d = plot["device"];
    if (!text_field(d, "plot.device.", "printer", p.printer, error) || !text_field(d, "plot.device.", "paper", p.paper, error)) {
      return false;
    }
    // Printer and paper are overridden together: one without the other is refused.
    if (p.printer.empty() || p.paper.empty()) {
      error = "An overriding printer needs its paper: fields 'plot.device.printer' and 'plot.device.paper'";
      return false;
    }
  }
  if (!one_of(p.style_mode, {"inheritLayout", "override"})) {
    error = "Field 'plot.style.mode' must be inheritLayout or override";
    return false;
  }
  if (p.style_mode == "override") {
    if (!text_field(plot["style"], "plot.style.", "name", p.style_name, error)) return false;
    if (p.style_name.empty()) {
      error = "Field 'plot.style.name' must name the plot style";
      return false;
    }
  }
  if (!one_of(p.scale_mode, {"inheritLayout", "custom"})) {
    error = "Field 'plot.scale.mode' must be inheritLayout or custom";
    return false;
  }
  // mode_object has already refused a scale that is neither null nor an object, so this only
  // passes over an absent or null one. Units are checked even when the scale is inherited, so a
  // misspelt unit is an error in either mode.
  if (auto s = plot.find("scale"); s != plot.end() && s->is_object()) {
    if (!text_field(*s, "plot.scale.", "units", p.scale_units, error, "inheritLayout")) return false;
    if (!one_of(p.scale_units, {"inheritLayout", "millimeters", "inches"})) {
      error = "Field 'plot.scale.units' must be inheritLayout, millimeters or inches";
      return false;
    }
    if (p.scale_mode == "custom") {
      auto d = s->find("denominator");
      // The type test comes first because get<double> throws on a value that is not a number. Zero
      // and negative denominators are refused.
      if (d == s->end() || !d->is_number() || !std::isfinite(d->get<double>()) || d->get<double>() <= 0) {
        error = "Field 'plot.scale.denominator' must be a number above 0";
        return false;
      }
      p.denominator = d->get<double>();
    }
  }
  // Units count only with a custom scale. A request with mode "inheritLayout" and units "inches"
  // ends up with "inheritLayout" for both.
  if (p.scale_mode != "custom") p.scale_units = "inheritLayout";
  if (!text_field(plot, "plot.", "orientation", p.orientation, error, "inheritLayout")) return false;
  if (!one_of(p.orientation, {"inheritLayout", "landscape", "portrait"})) {
    error = "Field 'plot.orientation' must be inheritLayout, landscape or portrait";
    return false;
  }
  std::string area;
  // The plot area is checked but not stored, since "layout" is the one value accepted.
  if (!text_field(plot, "plot.", "plotArea", area, error, "layout")) return false;
  if (area != "layout") {
    error = "Field 'plot.plotArea' must be layout";
    return false;
  }
  return true;
}

// Unlike the plot settings, the output object is required, and so are its mode and root path.
bool read_output(const ojson& body, OutputSettings& o, std::string& error) {
  auto it = body.find("output");
  if (it == body.end() || !it->is_object()) {
    error = "Field 'output' must be an object";
    return false;
  }
  const ojson& out = *it;
  std::string mode;
  if (!text_field(out, "output.", "mode", mode, error)) return false;
  if (mode != "single" && mode != "merge") {
    error = "Field 'output.mode' must be single or merge";
    return false;
  }
  o.merge = mode == "merge";
  if (!text_field(out, "output.", "rootPath", o.root_path, error)) return false;
  // Trimming serves only this test, which refuses a path of nothing but blanks; the stored path
  // keeps its spaces.
  if (trim_ascii(o.root_path).empty()) {
    error = "Field 'output.rootPath' must name the output folder";
    return false;
  }
  if (auto why = path_refusal(o.root_path)) {
    error = *why;
    return false;
  }
  if (!text_field(out, "output.", "namingTemplateId", o.naming_template_id, error)) return false;
  // Pairs each JSON key with the setting it fills, so a new expression needs only another entry
  // here to be read and checked.
  const std::pair<const char*, naming::Expression*> expressions[] = {
      {"pathExpression", &o.path},           {"fileExpression", &o.file},
      {"pageExpression", &o.page},           {"singlePathExpression", &o.single_path},
      {"singleFileExpression", &o.single_file}};
  for (auto [key, target] : expressions) {
    std::string text;
    if (!text_field(out, "output.", key, text, error)) return false;
    *target = naming::parse_expression(text);
    // All five are parsed in both output modes, so a malformed single-file expression fails the
    // request even if nothing would use it. An absent expression is parsed as empty text.
    if (!target->error.empty()) {
      error = std::string("Invalid ") + key + ": " + target->error;
      return false;
    }
  }
  if (auto r = out.find("rootSheetsAsSingle"); r != out.end() && !r->is_null()) {
    if (!r->is_boolean()) {
      error = "Field 'output.rootSheetsAsSingle' must be a boolean";
      return false;
    }
    // The flag survives only together with merging; without it each sheet gets its own file
    // anyway.
    o.root_sheets_as_single = r->get<bool>() && o.merge;
  }
  return true;
}

}  // namespace

// scale_units is not compared: read_plot resets it whenever the scale is not custom, so the scale
// mode already decides.
bool PlotSettings::inherits_all() const {
  return device_mode == "inheritLayout" && style_mode == "inheritLayout" && scale_mode == "inheritLayout" &&
         orientation == "inheritLayout";
}

// Dots are allowed inside a token, so the two names that paths read as the current and the parent
// folder have to be ruled out separately.
bool is_progress_token(std::string_view token) {
  return is_safe_name(token, "-_.") && token != "." && token != "..";
}

Result<PublishRequest> read_publish_request(const ojson& body) {
  if (!body.is_object()) return R::failure("The request body must be a JSON object");
  PublishRequest r;
  std::string error;
  if (!text_field(body, "", "progressToken", r.progress_token, error)) return R::failure(error);
  if (!is_progress_token(r.progress_token)) {
    return R::failure("Field 'progressToken' must be 1 to 128 letters, digits, '-', '_' or '.', and not '.' or '..'");
  }
  auto sources = body.find("sources");
  if (sources == body.end() || !sources->is_array()) return R::failure("Field 'sources' must be an array");
  if (sources->empty()) return R::failure("Field 'sources' must hold at least one source");
  for (std::size_t i = 0; i < sources->size(); ++i) {
    SourceRequest s;
    // The index in messages counts from 0, so a bad second source is reported as "sources[1]". One
    // bad source fails the whole request.
    if (!read_source((*sources)[i], "sources[" + std::to_string(i) + "]", s, error)) return R::failure(error);
    r.sources.push_back(std::move(s));
  }
  if (!read_plot(body, r.plot, error) || !read_output(body, r.output, error)) return R::failure(error);
  return r;
}

}  // namespace plot::sheetsets
