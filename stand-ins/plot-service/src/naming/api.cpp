/*
 * Answers the two naming requests by turning a JSON body into planned output files. read_request
 * checks the body and fills a Request, or gives the reply that refuses it; plan_all then plans one
 * file per frame. name_single makes the paths unique and lists one file per frame, while
 * name_merge groups frames that share a path and names each page within its group. Frames and
 * planned files are matched by position throughout, so neither list may be reordered on its own.
 */
#include "naming/api.h"

#include "naming/evaluator.h"
#include "naming/paths.h"
#include "naming/transforms.h"
#include "request_paths.h"

#include <cmath>
#include <cstdlib>

namespace plot::naming {
namespace {

using http::text_reply;

// Changes ASCII letters only, leaving UTF-8 bytes alone. Variable keys pass through here because
// the evaluator looks them up in lower case: "Frame.Paper" is stored as "frame.paper". Keys that
// differ only in case share one entry, and the last one visited wins.
std::string lower(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// A text field: absent or null gives `fallback`; a number is taken as its JSON text.
std::optional<std::string> text_of(const ojson& obj, const char* key, const std::string& fallback = "") {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return fallback;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  // A boolean, array or object is refused, which callers must keep apart from the fallback for an
  // absent field.
  return std::nullopt;
}

// A request after its checks. page is left empty for single naming, and ctx holds the settings
// common to all frames; the page numbers are set later, per merge group.
struct Request {
  OutputRoot root;
  Expression path, file, page;
  std::vector<NamingFrame> frames;
  NamingContext ctx;
};

// The whole text must be a number: "12" and "12.5" are taken, "12a" and "" are not. strtod skips
// leading white space, so " 12" passes while "12 " does not.
std::optional<double> number_or_numeric_text(const ojson& j) {
  if (j.is_number()) return j.get<double>();
  if (j.is_string()) {
    const auto s = j.get<std::string>();
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (!s.empty() && end == s.c_str() + s.size()) return v;
  }
  return std::nullopt;
}

// Stops at the first field that fails and returns its reply, so a Request comes back only when the
// body passed each check.
std::variant<Request, http::Reply> read_request(std::string_view body, const NamingEnv& env, bool merge) {
  auto j = parse_json(body);
  if (!j || !j->is_object()) return text_reply(400, "The request body must be a JSON object");
  Request r;
  auto root = j->find("rootPath");
  if (root == j->end() || !root->is_string() || trim_white_space(root->get<std::string>()).empty()) {
    return text_reply(400, "Field 'rootPath' must be a non-blank text");
  }
  // Trimming served only the blank test; the root is checked and used with its outer spaces still
  // in place.
  if (auto why = control_refusal(root->get<std::string>())) return text_reply(400, *why);
  r.root = make_output_root(root->get<std::string>());
  const std::pair<const char*, Expression*> expressions[] = {
      {"pathExpression", &r.path}, {"fileExpression", &r.file}, {"pageExpression", &r.page}};
  for (auto [key, target] : expressions) {
    // Single naming never looks at pageExpression, so a malformed one does not fail that request.
    if (!merge && target == &r.page) continue;
    auto text = text_of(*j, key);
    if (!text) return text_reply(400, std::string("Field '") + key + "' must be a string");
    *target = parse_expression(*text);
    if (!target->error.empty()) return text_reply(400, std::string("Invalid ") + key + ": " + target->error);
  }
  auto frames = j->find("frames");
  if (frames == j->end() || !frames->is_array()) return text_reply(400, "Field 'frames' must be an array");
  // Tested before any frame is read, so an oversized list costs no per-frame work. Exactly 10000
  // frames still pass.
  if (frames->size() > kMaxFramesPerRequest) return text_reply(413, "Too many frames (more than 10000)");
  for (std::size_t i = 0; i < frames->size(); ++i) {
    auto f = frame_from_json((*frames)[i], "frames[" + std::to_string(i) + "]");
    if (!f) return text_reply(400, f.error());
    r.frames.push_back(std::move(f.value()));
  }
  if (auto p = j->find("preserveUnresolvedBlockReferences"); p != j->end() && !p->is_null()) {
    if (!p->is_boolean()) return text_reply(400, "Field 'preserveUnresolvedBlockReferences' must be a boolean");
    r.ctx.preserve_block_references = p->get<bool>();
  }
  std::optional<double> total;
  // A total that is neither a number nor numeric text is not an error: it stays empty, and the
  // width is worked out with only the frame count given.
  if (auto t = j->find("frameIndexTotal"); t != j->end()) total = number_or_numeric_text(*t);
  r.ctx.index_width = frame_index_width(total, r.frames.size());
  r.ctx.locale = env.locale;
  r.ctx.system = env.system;
  return r;
}

// Every frame's file; nullopt when one would leave the root.
std::optional<std::vector<PlannedFile>> plan_all(const Request& r) {
  std::vector<PlannedFile> files;
  files.reserve(r.frames.size());
  // One frame that cannot be planned fails the whole request, so no partial list is returned.
  for (const auto& f : r.frames) {
    auto planned = plan_file(r.root, r.path, r.file, f, r.ctx);
    if (!planned) return std::nullopt;
    files.push_back(std::move(*planned));
  }
  return files;
}

http::Reply outside_root() { return text_reply(500, "A planned output path left the output folder"); }

}  // namespace

Result<NamingFrame> frame_from_json(const ojson& j, const std::string& where) {
  using R = Result<NamingFrame>;
  if (!j.is_object()) return R::failure("Field '" + where + "' must be an object");
  NamingFrame f;
  auto index = j.find("index");
  // A number written with a fraction part passes if it is whole: 3.0 becomes 3, while 3.5 is
  // refused. A missing index is refused too, unlike the text fields below.
  if (index == j.end() || !index->is_number() ||
      (!index->is_number_integer() && std::floor(index->get<double>()) != index->get<double>())) {
    return R::failure("Field '" + where + ".index' must be an integer");
  }
  f.index = index->is_number_integer() ? index->get<long long>() : static_cast<long long>(index->get<double>());
  const std::pair<const char*, std::string*> texts[] = {
      {"dwgName", &f.dwg_name}, {"dwgFullPath", &f.dwg_full_path}, {"paper", &f.paper},
      {"scale", &f.scale},      {"style", &f.style},               {"layoutName", &f.layout_name}};
  for (auto [key, target] : texts) {
    auto v = text_of(j, key);
    if (!v) return R::failure("Field '" + where + "." + key + "' must be a string");
    *target = std::move(*v);
  }
  if (auto blocks = j.find("blockAttributes"); blocks != j.end() && !blocks->is_null()) {
    if (!blocks->is_array()) return R::failure("Field '" + where + ".blockAttributes' must be an array");
    for (const auto& b : *blocks) {
      if (!b.is_object()) return R::failure("Field '" + where + ".blockAttributes' must hold objects");
      BlockAttributes block;
      auto name = text_of(b, "blockName");
      if (!name) return R::failure("Field '" + where + ".blockAttributes[].blockName' must be a string");
      block.block_name = *name;
      // "attributes" is read only when "attrs" is absent. An "attrs" of null still counts as
      // present and gives a block without attributes.
      auto attrs = b.find("attrs");
      if (attrs == b.end()) attrs = b.find("attributes");
      if (attrs != b.end() && !attrs->is_null()) {
        if (!attrs->is_array()) return R::failure("Field '" + where + ".blockAttributes[].attrs' must be an array");
        for (const auto& a : *attrs) {
          // An entry that is not an object gives nullopt for both, so the one test below refuses
          // it. A missing tag or value is accepted as empty text.
          auto tag = a.is_object() ? text_of(a, "tag") : std::nullopt;
          auto value = a.is_object() ? text_of(a, "value") : std::nullopt;
          if (!tag || !value) return R::failure("Field '" + where + ".blockAttributes[].attrs' must hold {tag, value}");
          block.attrs.push_back(BlockAttribute{*tag, *value});
        }
      }
      f.blocks.push_back(std::move(block));
    }
  }
  if (auto vars = j.find("variables"); vars != j.end() && !vars->is_null()) {
    if (!vars->is_object()) return R::failure("Field '" + where + ".variables' must be an object");
    // A null value is skipped and leaves the frame's own field in force, whereas an empty text is
    // stored and overrides it. With paper "A3", a "frame.paper" of null still yields "A3", but ""
    // yields nothing.
    for (const auto& [key, value] : vars->items()) {
      if (value.is_string()) f.variables[lower(key)] = value.get<std::string>();
      else if (value.is_number()) f.variables[lower(key)] = value.dump();
      else if (!value.is_null()) return R::failure("Field '" + where + ".variables." + key + "' must be a string");
    }
  }
  return f;
}

http::Reply name_single(std::string_view body, const NamingEnv& env) {
  auto parsed = read_request(body, env, false);
  if (auto* err = std::get_if<http::Reply>(&parsed)) return std::move(*err);
  auto& r = std::get<Request>(parsed);
  auto files = plan_all(r);
  if (!files) return outside_root();
  // Has to run before the paths are read below, and has to keep the files in order, since files[i]
  // is reported with the index of frames[i].
  make_unique(*files);
  ojson out = ojson::array();
  for (std::size_t i = 0; i < files->size(); ++i) {
    const auto& file = (*files)[i];
    ojson e;
    e["index"] = r.frames[i].index;
    e["fullPath"] = file.full_path;
    e["fileName"] = file.base_name;
    e["directoryPath"] = file.directory_path;
    out.push_back(std::move(e));
  }
  return http::json_reply(200, out);
}

http::Reply name_merge(std::string_view body, const NamingEnv& env) {
  auto parsed = read_request(body, env, true);
  if (auto* err = std::get_if<http::Reply>(&parsed)) return std::move(*err);
  auto& r = std::get<Request>(parsed);
  auto files = plan_all(r);
  if (!files) return outside_root();
  ojson results = ojson::array();
  // Equal paths are what forms a group, so make_unique must not be called here: it would split
  // each merge into single files.
  for (const auto& g : group_by_path(*files)) {
    ojson pages = ojson::array();
    // A copy per group, because the page numbers restart. A group with members 0 and 4 evaluates
    // frames[0] as page 1 of 2 and frames[4] as page 2 of 2.
    NamingContext ctx = r.ctx;
    ctx.total_pages = static_cast<int>(g.members.size());
    for (std::size_t p = 0; p < g.members.size(); ++p) {
      ctx.page_index = static_cast<int>(p + 1);
      const auto& frame = r.frames[g.members[p]];
      ojson page;
      page["frameIndex"] = frame.index;
      // A page name is a label, not a path, so evaluate leaves characters such as "/" in place and
      // clean_label has the last word.
      page["pageName"] = clean_label(evaluate(r.page, frame, ctx, Target::text));
      pages.push_back(std::move(page));
    }
    ojson e;
    e["fullPath"] = g.file.full_path;
    e["directoryPath"] = g.file.directory_path;
    // The extension is added here; name_single reports base_name without it.
    e["fileName"] = g.file.base_name + ".pdf";
    e["pages"] = std::move(pages);
    results.push_back(std::move(e));
  }
  ojson out;
  out["results"] = results;
  out["totalMergeTasks"] = results.size();
  return http::json_reply(200, out);
}

}  // namespace plot::naming
