/*
 * Renders a SheetSet as the JSON snapshot for clients and as a flat map of values for one sheet.
 * to_snapshot gives the sheets twice, as a flat list in tree order and nested in their subsets,
 * and adds property views built from field and section. Nodes hold only indexes, so the functions
 * that follow them need the whole set at hand. sheet_properties merges a sheet's own values with
 * the defaults for both the JSON and the map, which keeps the two in agreement.
 */
#include "sheetsets/model.h"

#include <filesystem>
#include <functional>

namespace plot::sheetsets {

namespace {

// An empty status or source leaves its key out, so a plain value carries just "key" and "value".
ojson field(const std::string& key, const std::string& value, const std::string& status = "",
            const std::string& source = "") {
  ojson f;
  f["key"] = key;
  f["value"] = value;
  if (!status.empty()) f["status"] = status;
  if (!source.empty()) f["sourceNodeName"] = source;
  return f;
}

ojson section(const std::string& key, ojson fields) {
  ojson s;
  s["key"] = key;
  s["fields"] = std::move(fields);
  return s;
}

ojson property_fields(const std::vector<Property>& props) {
  ojson fields = ojson::array();
  for (const auto& p : props) {
    auto f = field(p.name, p.value);
    f["flags"] = p.flags;
    f["variantType"] = p.vt;
    fields.push_back(std::move(f));
  }
  return fields;
}

// Keeps the order in which sheets and subsets alternate, which the separate "sheets" and "subsets"
// arrays lose. The ids lead to the full objects.
ojson children_of(const SheetSet& set, const std::vector<Node>& nodes) {
  ojson out = ojson::array();
  for (const auto& n : nodes) {
    out.push_back({{"nodeType", n.is_sheet ? "sheet" : "subset"},
                   {"id", n.is_sheet ? set.sheets[n.index].id : set.subsets[n.index].id}});
  }
  return out;
}

// A sheet's custom values; a definition the sheet does not set shows its own value.
std::vector<std::pair<Property, bool>> sheet_properties(const SheetSet& set, const Sheet& s) {
  // The flag is true where the value is the definition's default. Definitions come first in their
  // own order, then the sheet's undefined extras. With definitions Scale=1:50 and Drawn, a sheet
  // that sets Drawn and Note gives Scale as a default, then Drawn, then Note.
  std::vector<std::pair<Property, bool>> out;
  auto own = [&](const std::string& name) -> const Property* {
    for (const auto& p : s.custom) {
      if (p.name == name) return &p;
    }
    return nullptr;
  };
  for (const auto& d : set.definitions) {
    // Whether the sheet has the property decides, not its content: an empty value of its own still
    // replaces the default.
    if (const auto* p = own(d.name)) out.emplace_back(*p, false);
    else out.emplace_back(d, true);
  }
  for (const auto& p : s.custom) {
    bool defined = false;
    for (const auto& d : set.definitions) defined = defined || d.name == p.name;
    if (!defined) out.emplace_back(p, false);
  }
  return out;
}

ojson sheet_json(const SheetSet& set, const Sheet& s) {
  ojson j;
  j["id"] = s.id;
  j["name"] = s.node_name();
  j["title"] = s.title();
  j["number"] = s.number();
  j["layoutName"] = s.layout_name;
  j["layoutHandle"] = s.layout_handle;
  j["resolvedDwgPath"] = s.resolved_path;
  j["parentName"] = s.subset_path.empty() ? "" : s.subset_path.back();
  ojson custom = ojson::array();
  ojson custom_fields = ojson::array();
  for (const auto& [p, is_default] : sheet_properties(set, s)) {
    custom.push_back({{"name", p.name}, {"value", p.value}});
    custom_fields.push_back(field(p.name, p.value, is_default ? "default" : ""));
  }
  j["customProperties"] = std::move(custom);
  // Depends on the `missing` flag alone, which parsing sets when the drawing file isn't there. The
  // drawing is not opened here, so "found" says nothing about the layout inside it.
  const std::string found = s.missing ? "missing" : "found";
  ojson fields = ojson::array();
  fields.push_back(field("title", s.title()));
  fields.push_back(field("number", s.number()));
  fields.push_back(field("description", s.attr("description")));
  fields.push_back(field("includeForPublish", s.attr("includeForPublish")));
  fields.push_back(field("requiredLayout", s.layout_name));
  fields.push_back(field("foundLayout", s.missing ? "" : s.layout_name, "computed"));
  fields.push_back(field("sheetSetName", set.name));
  for (const char* key : {"revisionNumber", "revisionDate", "purpose", "category"}) fields.push_back(field(key, s.attr(key)));
  fields.push_back(field("layoutHandle", s.layout_handle));
  fields.push_back(field("layoutName", s.layout_name));
  fields.push_back(field("dwgPath", s.resolved_path, "computed"));
  fields.push_back(field("absoluteDwgPath", s.absolute_path));
  fields.push_back(field("relativeDwgPath", s.file_name));
  fields.push_back(field("uncDwgPath", s.unc_path));
  fields.push_back(field("layoutResolution", found, "computed"));
  ojson sections = ojson::array();
  sections.push_back(section("sheet", std::move(fields)));
  sections.push_back(section("sheetCustomProperties", std::move(custom_fields)));
  j["propertyView"] = {{"sections", std::move(sections)}};
  return j;
}

// Recursive: nested subsets are written out in full, along with their sheets.
ojson subset_json(const SheetSet& set, std::size_t index) {
  const auto& sub = set.subsets[index];
  ojson j;
  j["id"] = sub.id;
  j["name"] = sub.name;
  ojson sheets = ojson::array(), subsets = ojson::array();
  for (const auto& n : sub.children) {
    if (n.is_sheet) sheets.push_back(sheet_json(set, set.sheets[n.index]));
    else subsets.push_back(subset_json(set, n.index));
  }
  j["sheets"] = std::move(sheets);
  j["subsets"] = std::move(subsets);
  j["children"] = children_of(set, sub.children);
  ojson fields = ojson::array();
  fields.push_back(field("name", sub.name));
  for (const char* key : {"description", "publishBehavior", "newSheetLocation", "creationTemplate", "promptForTemplate"}) {
    if (auto it = sub.attrs.find(key); it != sub.attrs.end()) {
      fields.push_back(field(key, it->second));
      continue;
    }
    // The nearest ancestor that sets it, up to the sheet set's own creation settings.
    std::string value, source;
    bool found = false;
    // Climbs by parent index and stops at the first subset that has the key. If A holds B and B
    // holds C, and only A sets "newSheetLocation", then C shows A's value as "inherited" with A as
    // the source.
    for (std::size_t p = sub.parent; p != SIZE_MAX && !found; p = set.subsets[p].parent) {
      if (auto it = set.subsets[p].attrs.find(key); it != set.subsets[p].attrs.end()) {
        value = it->second;
        source = set.subsets[p].name;
        found = true;
      }
    }
    if (!found) {
      // The last resort is the set's own creation settings. parse_dst fills just three keys there,
      // so a "description" or "publishBehavior" that no ancestor sets ends as a plain empty field.
      // It stores those three even when empty, so an inherited value can be "".
      if (auto it = set.creation.find(key); it != set.creation.end()) {
        value = it->second;
        source = set.name;
        found = true;
      }
    }
    fields.push_back(found ? field(key, value, "inherited", source) : field(key, ""));
  }
  j["propertyView"] = {{"sections", ojson::array({section("subset", std::move(fields))})}};
  return j;
}

std::string value_in(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

}  // namespace

// Number "A-101" and title "Plan" give "A-101 - Plan". If one of them is blank after trimming, the
// other stands alone without the dash; if both are, the name is empty.
std::string Sheet::node_name() const {
  const std::string n = trim_ascii(number()), t = trim_ascii(title());
  if (!n.empty() && !t.empty()) return n + " - " + t;
  return n.empty() ? t : n;
}

// Returns indexes into `set.sheets`, depth first, with a subset's sheets at the place where the
// subset stands among its siblings.
std::vector<std::size_t> tree_order(const SheetSet& set) {
  std::vector<std::size_t> out;
  // A std::function because the lambda calls itself, which a lambda held in an `auto` variable
  // can't do by name.
  std::function<void(const std::vector<Node>&)> walk = [&](const std::vector<Node>& nodes) {
    for (const auto& n : nodes) {
      if (n.is_sheet) out.push_back(n.index);
      else walk(set.subsets[n.index].children);
    }
  };
  walk(set.children);
  return out;
}

// The keys are lower case throughout, so a lookup has to lower-case its name first. Values that
// are not set appear as empty strings.
std::map<std::string, std::string> sheet_values(const SheetSet& set, const Sheet& s) {
  std::map<std::string, std::string> v;
  const bool dst = set.source_kind == "dst";
  // Without a source path the sheet-set file itself is used: "/jobs/Tower.dst" gives "Tower.dst"
  // as the file name and "Tower" as the name.
  const std::filesystem::path source(set.source_path.empty() ? set.dst_path : set.source_path);
  v["sheetset.name"] = set.name;
  v["sheetset.description"] = dst ? set.attr("description") : "";
  v["sheetset.dstfilename"] = source.filename().string();
  v["sheetset.dstname"] = source.stem().string();
  v["sheetset.projectnumber"] = value_in(set.project, "number");
  v["sheetset.projectname"] = value_in(set.project, "name");
  v["sheetset.projectphase"] = value_in(set.project, "phase");
  v["sheetset.projectmilestone"] = value_in(set.project, "milestone");
  v["sheet.name"] = s.node_name();
  v["sheet.number"] = s.number();
  v["sheet.title"] = s.title();
  for (const auto& [key, attr] : std::vector<std::pair<const char*, const char*>>{
           {"sheet.description", "description"}, {"sheet.includeforpublish", "includeForPublish"},
           {"sheet.revisionnumber", "revisionNumber"}, {"sheet.revisiondate", "revisionDate"},
           {"sheet.purpose", "purpose"}, {"sheet.category", "category"}}) {
    v[key] = s.attr(attr);
  }
  v["sheet.sheetsetname"] = set.name;
  v["sheet.requiredlayoutname"] = s.layout_name;
  std::string relative;
  // Joins the enclosing subsets only, without the sheet: "Arch/Plans" for a sheet in Plans below
  // Arch, and empty for one at the top.
  for (const auto& name : s.subset_path) relative += (relative.empty() ? "" : "/") + name;
  v["sheet.relativepath"] = relative;
  v["sheet.subsetname"] = s.subset_path.empty() ? "" : s.subset_path.back();
  // A sheet outside the subsets reports the set's name here, although its "sheet.subsetname" is
  // empty.
  v["sheet.toplevelsubsetname"] = s.subset_path.empty() ? set.name : s.subset_path.front();
  auto lower = [](std::string t) {
    for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  // The "::" keeps custom names apart from the built-in ones with a single dot: a set property
  // "Title" becomes "sheetset::title". emplace keeps the first entry, so of two names that differ
  // only in case the earlier one wins.
  for (const auto& p : set.custom) v.emplace("sheetset::" + lower(p.name), p.value);
  // Defaults count as values here, so a defined property is present even if the sheet doesn't set
  // it.
  for (const auto& [p, is_default] : sheet_properties(set, s)) v.emplace("sheet::" + lower(p.name), p.value);
  return v;
}

ojson to_snapshot(const SheetSet& set) {
  ojson j;
  j["id"] = set.id;
  j["dstPath"] = set.dst_path;
  j["name"] = set.name;
  j["sourceKind"] = set.source_kind;
  ojson sheets = ojson::array();
  for (auto i : tree_order(set)) sheets.push_back(sheet_json(set, set.sheets[i]));
  j["sheets"] = std::move(sheets);
  ojson subsets = ojson::array();
  for (const auto& n : set.children) {
    // Only the top-level subsets are started here, as subset_json writes out the deeper ones.
    // Sheets at this level appear in the flat list and in "children".
    if (!n.is_sheet) subsets.push_back(subset_json(set, n.index));
  }
  j["subsets"] = std::move(subsets);
  j["children"] = children_of(set, set.children);
  ojson sections = ojson::array();
  ojson ss = ojson::array();
  ss.push_back(field("name", set.name));
  ss.push_back(field("dataFile", set.dst_path));
  for (const char* key : {"description", "modelView", "viewLabelBlock", "calloutBlocks", "pageSetupOverrides"}) {
    ss.push_back(field(key, set.attr(key)));
  }
  sections.push_back(section("sheetSet", std::move(ss)));
  ojson pc = ojson::array();
  // value_in turns an absent entry into "", so these fields are present even for a set without
  // project data.
  pc.push_back(field("projectNumber", value_in(set.project, "number")));
  pc.push_back(field("projectName", value_in(set.project, "name")));
  pc.push_back(field("projectPhase", value_in(set.project, "phase")));
  pc.push_back(field("projectMilestone", value_in(set.project, "milestone")));
  sections.push_back(section("projectControl", std::move(pc)));
  ojson sc = ojson::array();
  for (const char* key : {"newSheetLocation", "creationTemplate", "promptForTemplate"}) {
    sc.push_back(field(key, value_in(set.creation, key)));
  }
  sections.push_back(section("sheetCreation", std::move(sc)));
  sections.push_back(section("sheetPropertyDefinitions", property_fields(set.definitions)));
  sections.push_back(section("sheetSetCustomProperties", property_fields(set.custom)));
  j["propertyView"] = {{"sections", std::move(sections)}};
  j["rawProperties"] = set.raw;
  j["warnings"] = set.warnings;
  ojson custom = ojson::array(), defs = ojson::array();
  // The same properties as in the sections above, here as bare name and value pairs without flags
  // and type.
  for (const auto& p : set.custom) custom.push_back({{"name", p.name}, {"value", p.value}});
  for (const auto& p : set.definitions) defs.push_back({{"name", p.name}, {"value", p.value}});
  j["sheetSetCustomProperties"] = std::move(custom);
  j["sheetPropertyDefinitions"] = std::move(defs);
  return j;
}

}  // namespace plot::sheetsets
