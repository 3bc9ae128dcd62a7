/*
 * Computes names for the subsets directly under the root of a virtual sheet set and reports one
 * result for each. The expression is parsed once, and its tokens decide whether CAD has to be
 * asked at all. Each subset is then evaluated with the values of its first sheet still in the
 * drawing, plus block attributes searched through its sheets in tree order. Layout replies are
 * cached across subsets. Duplicates are marked and generated names written to the document in a
 * second pass, once the last name is known.
 */
#include "sheetsets/top_level_naming.h"

#include "cad_call.h"
#include "naming/evaluator.h"
#include "naming/paths.h"
#include "naming/system_values.h"
#include "naming/transforms.h"
#include "sheetsets/virtual_sets.h"
#include "userprefs.h"

#include <functional>
#include <set>

namespace plot::sheetsets {

namespace asio = boost::asio;

namespace {

struct Outcome {
  std::string code, message;
};

// The codes passed to skip and the duplicate code are looked up with at(), which throws for an
// absent key, so a new code needs its text here.
const std::map<std::string, std::string>& messages() {
  static const std::map<std::string, std::string> m = {
      {"empty_subset", "The subset holds no sheet whose layout is in the drawing."},
      {"no_cad_client", "No CAD client is connected, so block attributes could not be read."},
      {"cad_client_not_found", "The CAD client is no longer connected, so block attributes could not be read."},
      {"cad_drawing_unavailable", "The drawing could not be read in CAD, so block attributes could not be read."},
      {"layout_context_unsupported", "The CAD plug-in cannot read layout attributes."},
      {"block_attribute_missing", "No sheet of the subset has a value for the block attribute."},
      {"empty_name", "The expression gives an empty name."},
      {"duplicate_name", "Another top-level subset has the same name."}};
  return m;
}

// True for the keys whose value lives in the drawing: the actual layout name and anything
// parse_block_key accepts. One such token makes the whole naming depend on CAD access.
bool is_runtime_key(const std::string& key) {
  std::string lower = key;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "sheet.actuallayoutname" || naming::parse_block_key(key).has_value();
}

// Sheets below a subset, in tree order.
void descendants(const SheetSet& set, const std::vector<Node>& nodes, std::vector<const Sheet*>& out) {
  // The pointers lead into set.sheets, so the set must outlive them and its sheet list must not
  // change while they are in use.
  for (const auto& n : nodes) {
    if (n.is_sheet) out.push_back(&set.sheets[n.index]);
    else descendants(set, set.subsets[n.index].children, out);
  }
}

const ojson* member(const ojson& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

const std::string* text_member(const ojson& j, const char* key) {
  const ojson* m = member(j, key);
  return m != nullptr && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::optional<LayoutContext> read_layout_context(const std::string& text, const std::string& layout_name) {
  const auto unreadable = [&] {
    return UnreadableReply("The CAD plug-in answered with an unreadable layout context for layout " + layout_name + ": " +
                           text.substr(0, 80));
  };
  auto j = parse_json(text);
  if (!j || !j->is_object()) throw unreadable();
  const ojson* success = member(*j, "success");
  if (success == nullptr || !success->is_boolean()) throw unreadable();
  // Returns before the other fields are checked, so a failure reply needs nothing but a boolean
  // "success" to be readable.
  if (!success->get<bool>()) return std::nullopt;  // the layout could not be read: no values
  LayoutContext context;
  // The actual name may be absent or null and then stays empty; any other type that is not text
  // makes the reply unreadable. "blocks", in contrast, is required.
  if (const ojson* actual = member(*j, "actualLayoutName"); actual != nullptr && !actual->is_null()) {
    if (!actual->is_string()) throw unreadable();
    context.actual_layout_name = actual->get<std::string>();
  }
  const ojson* blocks = member(*j, "blocks");
  if (blocks == nullptr || !blocks->is_array()) throw unreadable();
  for (const auto& b : *blocks) {
    const std::string* name = b.is_object() ? text_member(b, "blockName") : nullptr;
    const ojson* attributes = b.is_object() ? member(b, "attributes") : nullptr;
    if (name == nullptr || attributes == nullptr || !attributes->is_array()) throw unreadable();
    naming::BlockAttributes block{*name, {}};
    for (const auto& a : *attributes) {
      const std::string* tag = a.is_object() ? text_member(a, "tag") : nullptr;
      const std::string* value = a.is_object() ? text_member(a, "value") : nullptr;
      if (tag == nullptr || value == nullptr) throw unreadable();
      block.attrs.push_back({*tag, *value});
    }
    context.blocks.push_back(std::move(block));
  }
  return context;
}

std::string active_document_of(Service& svc, const std::string& client_id) {
  for (const auto& c : svc.registry().cad_clients()) {
    if (c.client_id == client_id) return c.active_document_path;
  }
  return "";
}

asio::awaitable<ojson> name_top_level_subsets(Service& svc, ojson& document, NamingAccess access) {
  ojson results = ojson::array();
  const std::string text = top_level_expression(document);
  // An absent expression has already become the default, so empty text here was stored on purpose
  // and leaves the names as they are. An expression that does not parse ends the same way, with an
  // empty result list.
  if (text.empty()) co_return results;
  const auto expression = naming::parse_expression(text);
  if (!expression.error.empty()) co_return results;
  bool runtime = false;
  std::vector<naming::BlockKey> block_keys;
  std::vector<std::string> block_texts;
  for (const auto& p : expression.pieces) {
    if (!p.is_token || !is_runtime_key(p.token.key)) continue;
    runtime = true;
    if (auto k = naming::parse_block_key(p.token.key)) {
      block_keys.push_back(*k);
      block_texts.push_back(p.token.key);
    }
  }
  // A copy made before any name changes. Names written to the document later do not reach it, so
  // no subset's name depends on which subset was named first.
  const SheetSet set = sheet_set_of(document);
  naming::NamingContext ctx;
  ctx.system = naming::system_values(std::chrono::system_clock::now(), svc.config().system_values);
  if (auto locale = userprefs::ui_locale(svc.db())) ctx.locale = *locale;

  // Layout contexts, each sheet read at most once.
  std::map<std::string, std::optional<LayoutContext>> contexts;
  bool unsupported = false;
  // The coroutine uses its captures by reference, so it must be awaited while this function's
  // locals are alive, as the calls below do.
  auto context_of = [&](const Sheet& s) -> asio::awaitable<std::optional<LayoutContext>> {
    if (auto it = contexts.find(s.id); it != contexts.end()) co_return it->second;
    ojson params;
    params["dwgPath"] = document["dwgPath"];
    params["layoutName"] = s.layout_name;
    params["layoutHandle"] = s.layout_handle;
    params["includeBlocks"] = true;
    auto r = co_await call_cad(svc, access.client_id, "queryLayoutContext", dump_json(params));
    std::optional<LayoutContext> context;
    if (r.kind == CadCallResult::result && r.ok) {
      // This reply arrives as a successful call whose text starts with the error, so it is caught
      // before the JSON reader would throw on it. The flag stays set for the subsets that follow.
      if (r.text.rfind("Error: Unknown action", 0) == 0) unsupported = true;
      else context = read_layout_context(r.text, s.layout_name);
    }
    // A failed read is stored as nullopt too, so a sheet shared by several lookups is not asked
    // for again.
    contexts[s.id] = context;
    co_return context;
  };

  std::map<std::string, std::string> folded_names;  // subset id -> folded current/new name
  for (const auto& n : set.children) {
    if (n.is_sheet) continue;
    const auto& sub = set.subsets[n.index];
    ojson r;
    r["subsetId"] = sub.id;
    r["oldName"] = sub.name;
    r["newName"] = sub.name;
    r["status"] = "skipped";
    r["duplicate"] = false;
    r["code"] = "";
    r["message"] = "";
    std::vector<const Sheet*> sheets;
    descendants(set, sub.children, sheets);
    const Sheet* first = nullptr;
    for (const auto* s : sheets) {
      if (!s->missing) {
        first = s;
        break;
      }
    }
    auto skip = [&](const std::string& code) {
      r["code"] = code;
      r["message"] = messages().at(code);
    };
    if (!first) {
      skip("empty_subset");
    } else {
      naming::NamingFrame frame;
      frame.values = sheet_values(set, *first);
      bool usable = true;
      if (runtime) {
        if (access.kind == NamingAccess::none) skip("no_cad_client"), usable = false;
        else if (access.kind == NamingAccess::not_found) skip("cad_client_not_found"), usable = false;
        else if (access.kind == NamingAccess::unavailable) skip("cad_drawing_unavailable"), usable = false;
      }
      // The first sheet is read even when the expression has only block tokens; its reply also
      // shows whether the plug-in knows the action.
      if (usable && runtime) {
        const auto first_context = co_await context_of(*first);
        if (unsupported) {
          skip("layout_context_unsupported");
          usable = false;
        } else {
          if (first_context) frame.values["sheet.actuallayoutname"] = first_context->actual_layout_name;
          // Each block key is searched on its own, so two keys may take their values from
          // different sheets of the subset.
          for (const auto& key : block_keys) {
            std::optional<std::string> value;
            for (const auto* s : sheets) {
              if (s->missing) continue;
              const auto c = co_await context_of(*s);
              if (!c) continue;
              for (const auto& b : c->blocks) {
                if (naming::fold_case(trim_ascii(b.block_name)) != key.block) continue;
                for (const auto& a : b.attrs) {
                  if (naming::fold_case(trim_ascii(a.tag)) != key.tag) continue;
                  // A blank value does not end the search. If the first sheet has the tag with "
                  // " and the second has "A1", the value is "A1", stored untrimmed.
                  if (!trim_ascii(a.value).empty()) value = a.value;
                  if (value) break;
                }
                if (value) break;
              }
              if (value) break;
            }
            if (!value) {
              skip("block_attribute_missing");
              usable = false;
              break;
            }
            frame.blocks.push_back({key.block, {{key.tag, *value}}});
          }
          // Reached when a later sheet's reply raised the flag although the values were still
          // found; the subset is skipped all the same.
          if (unsupported && usable) {
            skip("layout_context_unsupported");
            usable = false;
          }
        }
      }
      if (usable) {
        const std::string name = naming::clean_label(naming::evaluate(expression, frame, ctx, naming::Target::text));
        if (name.empty()) {
          skip("empty_name");
        } else {
          r["newName"] = name;
          r["status"] = name == sub.name ? "unchanged" : "generated";
          r["message"] = name == sub.name ? "The generated name equals the current name." : "The name was generated.";
        }
      }
    }
    // A skipped subset takes part with its old name, so a generated name that equals it is still
    // found to be a duplicate.
    folded_names[sub.id] = naming::fold_case(r["newName"].get<std::string>());
    results.push_back(std::move(r));
  }
  for (auto& r : results) {
    const auto mine = folded_names[r["subsetId"].get<std::string>()];
    for (const auto& [id, name] : folded_names) {
      if (id != r["subsetId"] && name == mine) r["duplicate"] = true;
    }
    // A subset that was skipped keeps its own code and gets just the duplicate flag. With "Plans"
    // and "plans" both sides are marked, as the compared names are folded.
    if (r["duplicate"] == true && r["code"] == "") {
      r["code"] = "duplicate_name";
      r["message"] = messages().at("duplicate_name");
    }
    // A duplicate does not hold the name back: status stays "generated" and the name is written.
    if (r["status"] == "generated") {
      for (auto& s : document["subsets"]) {
        if (s["id"] == r["subsetId"]) s["name"] = r["newName"];
      }
    }
  }
  co_return results;
}

}  // namespace plot::sheetsets
