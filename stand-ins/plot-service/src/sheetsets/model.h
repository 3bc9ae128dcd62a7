// A sheet set as the service works with it: read from a sheet-set file or made from a
// drawing's virtual sheet set, turned into the snapshot the web UI shows, and the source of
// the sheet values for naming.
#pragma once

#include "util.h"

#include <map>
#include <string>
#include <vector>

namespace plot::sheetsets {

struct Property {
  std::string name, value, flags, vt;
};

struct Node {
  bool is_sheet = true;
  std::size_t index = 0;  // into SheetSet::sheets or SheetSet::subsets
};

struct Sheet {
  std::string id;
  std::map<std::string, std::string> attrs;  // number, title, description, includeForPublish, ...
  std::string layout_name, layout_handle, file_name, absolute_path, unc_path;
  std::string resolved_path;
  bool missing = false;
  std::vector<Property> custom;
  // Names of the subsets from the root down to the sheet's parent.
  std::vector<std::string> subset_path;

  std::string attr(const std::string& key) const {
    auto it = attrs.find(key);
    return it == attrs.end() ? std::string() : it->second;
  }
  std::string number() const { return attr("number"); }
  std::string title() const { return attr("title"); }
  // "number - title" when both are there, else whichever is.
  std::string node_name() const;
};

struct Subset {
  std::string id, name;
  std::map<std::string, std::string> attrs;  // description, publishBehavior, ...
  std::vector<Node> children;
  std::size_t parent = SIZE_MAX;  // SIZE_MAX: the root
};

struct SheetSet {
  std::string id, name, dst_path, source_kind = "dst";
  std::string source_path;  // the sheet-set file, or the drawing of a virtual set
  std::map<std::string, std::string> attrs;    // description, modelView, ...
  std::map<std::string, std::string> project;  // number, name, phase, milestone
  std::map<std::string, std::string> creation;  // newSheetLocation, creationTemplate, promptForTemplate
  std::vector<Property> custom, definitions;
  std::vector<Node> children;
  std::vector<Sheet> sheets;  // in tree order
  std::vector<Subset> subsets;
  std::vector<std::string> warnings;
  ojson raw = ojson::object();  // the file's element tree

  std::string attr(const std::string& key) const {
    auto it = attrs.find(key);
    return it == attrs.end() ? std::string() : it->second;
  }
};

// The SheetSetSnapshot of the web UI.
ojson to_snapshot(const SheetSet& set);

// The sheet and sheet-set values of the naming language for one sheet, keys lower-case
// ("sheet.name", "sheetset::client"); runtime values (sheet.actuallayoutname) are not here.
std::map<std::string, std::string> sheet_values(const SheetSet& set, const Sheet& sheet);

// Sheets in tree order (the publishing order) as indexes into `sheets`.
std::vector<std::size_t> tree_order(const SheetSet& set);

}  // namespace plot::sheetsets
