/*
 * Plans the PDF files that one source's items go into, settles path clashes across the run, and
 * works out which naming values must first be read in CAD. The planner turns an item into a naming
 * frame, evaluates the path and file expressions on it, and either gives the item a file of its
 * own or adds it to the group with the same path. Page labels follow in a second pass. Files refer
 * to items by index, so the item list must keep its order while a plan is in use.
 */
#include "sheetsets/publish_outputs.h"

#include "naming/transforms.h"

#include <filesystem>
#include <unordered_map>

namespace plot::sheetsets {

namespace {

using naming::Expression;

naming::NamingFrame frame_of(const RunSource& source, const RunItem& item, std::size_t position) {
  naming::NamingFrame f;
  f.index = static_cast<long long>(position + 1);
  f.dwg_name = std::filesystem::path(item.dwg_path).stem().string();
  f.dwg_full_path = item.dwg_path;
  f.layout_name = item.layout_name;
  // Without a sheet the frame carries only the position, drawing and layout names; sheet values
  // and block attributes stay empty.
  if (source.set && item.sheet) {
    f.values = sheet_values(*source.set, source.set->sheets[*item.sheet]);
    if (item.actual_layout_name) f.values["sheet.actuallayoutname"] = *item.actual_layout_name;
    f.blocks = item.blocks;
  }
  return f;
}

bool is_root_sheet(const RunSource& source, const RunItem& item) {
  return source.set && item.sheet && source.set->sheets[*item.sheet].subset_path.empty();
}

// Returns a reference into a map built once and never changed, so plan_outputs can keep its
// address. A text outside the three listed makes at() throw.
const Expression& fixed(const char* text) {
  static std::unordered_map<std::string, Expression> cache = [] {
    std::unordered_map<std::string, Expression> m;
    for (const char* t : {"", "[frame.dwgname]", "[frame.layoutname]"}) m.emplace(t, naming::parse_expression(t));
    return m;
  }();
  return cache.at(text);
}

}  // namespace

std::vector<OutputFile> plan_outputs(const RunSource& source, const OutputSettings& output,
                                     const naming::NamingContext& base_ctx) {
  naming::NamingContext ctx = base_ctx;
  ctx.index_width = naming::frame_index_width(std::nullopt, source.items.size());
  const auto root = naming::make_output_root(output.root_path);
  const bool layouts_only = source.kind == SourceRequest::current_dwg;
  std::vector<OutputFile> files;
  std::unordered_map<std::string, std::size_t> merge_group;  // folded path -> file
  for (std::size_t i = 0; i < source.items.size(); ++i) {
    const auto& item = source.items[i];
    // An item of a sheet-set source with no sheet has nothing to be named from. It still gets an
    // entry, with an empty path and one empty label, so that page_names matches items.
    if (!layouts_only && (!source.set || !item.sheet)) {
      OutputFile lone;
      lone.items = {i};
      lone.page_names = {""};
      files.push_back(std::move(lone));
      continue;
    }
    const auto frame = frame_of(source, item, i);
    const bool single = !output.merge || (output.root_sheets_as_single && is_root_sheet(source, item));
    const Expression* path = &output.path;
    const Expression* file = &output.file;
    // For a drawing's layout list the request's path and file expressions are not used. Merging
    // names every item after the drawing, which puts layouts of one drawing in one group;
    // otherwise the drawing names the folder and the layout names the file.
    if (layouts_only) {
      path = output.merge ? &fixed("") : &fixed("[frame.dwgname]");
      file = output.merge ? &fixed("[frame.dwgname]") : &fixed("[frame.layoutname]");
    } else if (single && output.merge) {
      path = &output.single_path;
      file = &output.single_file;
    }
    auto planned = naming::plan_file(root, *path, *file, frame, ctx);
    if (!planned) {
      OutputFile lone;
      lone.items = {i};
      lone.page_names = {""};
      files.push_back(std::move(lone));
      continue;
    }
    if (single) {
      OutputFile f;
      f.file = *planned;
      f.items = {i};
      f.page_names = {planned->base_name};
      files.push_back(std::move(f));
      continue;
    }
    // files.size() is the index the new file gets from the push_back below, so nothing may be
    // added in between. Folding makes paths that differ only in case share a file, which keeps the
    // first item's spelling.
    auto [it, fresh] = merge_group.try_emplace(naming::fold_case(planned->full_path), files.size());
    if (fresh) {
      OutputFile f;
      f.file = *planned;
      f.merged = true;
      files.push_back(std::move(f));
    }
    files[it->second].items.push_back(i);
  }
  // Page labels need the group's size.
  for (auto& f : files) {
    if (!f.merged) continue;
    naming::NamingContext page_ctx = ctx;
    page_ctx.total_pages = static_cast<int>(f.items.size());
    for (std::size_t p = 0; p < f.items.size(); ++p) {
      const auto& item = source.items[f.items[p]];
      if (layouts_only) {
        f.page_names.push_back(naming::clean_label(item.layout_name));
        continue;
      }
      // The page number counts within the file, while the frame index still counts within the
      // source: a group of items 0 and 2 gives pages 1 and 2 with frame indexes 1 and 3.
      page_ctx.page_index = static_cast<int>(p + 1);
      f.page_names.push_back(
          naming::clean_label(naming::evaluate(output.page, frame_of(source, item, f.items[p]), page_ctx, naming::Target::text)));
    }
  }
  return files;
}

void make_unique_in_run(std::vector<OutputFile>& files, std::unordered_set<std::string>& used,
                        const std::function<bool(const OutputFile&)>& writes) {
  for (auto& f : files) {
    if (f.file.full_path.empty() || !writes(f)) continue;
    // The same rule as the naming endpoints, seeded with the run's earlier paths.
    const std::string key = naming::fold_case(f.file.full_path);
    if (used.insert(key).second) continue;
    // Reuses the separator that follows the directory in the planned path, so a renamed file keeps
    // the same path style.
    const auto sep = f.file.full_path[f.file.directory_path.size()];
    for (int n = 2;; ++n) {
      const std::string suffix = " (" + std::to_string(n) + ")";
      std::string base = f.file.base_name;
      // Keep room for the suffix and ".pdf" within one 255-byte name, cut at a code point.
      if (base.size() + suffix.size() > 251) {
        // With the 4-byte suffix " (2)" the cut starts at 247. If the first dropped byte continues
        // a character, the cut moves back to where that character starts.
        std::size_t cut = 251 - suffix.size();
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
        base.resize(cut);
      }
      base += suffix;
      const std::string full = f.file.directory_path + sep + base + ".pdf";
      // The insert both tests and claims the name, so later files see it as taken.
      if (used.insert(naming::fold_case(full)).second) {
        if (f.page_names.size() == 1 && !f.merged) f.page_names[0] = base;
        f.file.base_name = base;
        f.file.full_path = full;
        break;
      }
    }
  }
}

ContextNeeds context_needs(const OutputSettings& output) {
  ContextNeeds needs;
  // All five expressions are scanned whatever the output mode, so a token in one that the mode
  // does not use still counts.
  for (const auto* e : {&output.path, &output.file, &output.page, &output.single_path, &output.single_file}) {
    for (const auto& p : e->pieces) {
      if (!p.is_token) continue;
      std::string key = p.token.key;
      for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (naming::parse_block_key(p.token.key)) needs.blocks = needs.context = true;
      if (key == "sheet.actuallayoutname") needs.context = true;
    }
  }
  return needs;
}

}  // namespace plot::sheetsets
