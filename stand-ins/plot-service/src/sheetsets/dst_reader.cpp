/*
 * Turns a sheet-set XML file into a SheetSet. read_dst checks the file and loads it whole;
 * parse_dst checks the root element and format version, copies the set's own attributes and lets
 * Builder walk the tree. Builder puts sheets and subsets into two flat vectors and records the
 * nesting as Nodes that hold indexes into them. On the way it makes ids unique and looks for each
 * sheet's drawing. Missing ids, repeated ids and absent drawings become warnings in the set, while
 * input that can't be read or has another version gives a ReadError.
 */
#include "sheetsets/dst_reader.h"

#include <tinyxml2.h>

#include <fstream>
#include <set>
#include <sstream>

namespace plot::sheetsets {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaxFileSize = 32ull * 1024 * 1024;
const char* kUnreadable = "Not a readable sheet-set file (only the XML sheet-set format is supported)";

// An absent attribute and an empty one both give "". Where the difference counts, as for subset
// settings, the code asks Attribute directly.
std::string attr_of(const tinyxml2::XMLElement* e, const char* name) {
  const char* v = e->Attribute(name);
  return v ? v : "";
}

// Attributes and child elements share one "children" array, attributes first. They are told apart
// by their keys, "propertyName" against "elementName". Text between elements is not carried over.
ojson raw_tree(const tinyxml2::XMLElement* e) {
  ojson node;
  node["elementName"] = e->Name();
  ojson children = ojson::array();
  for (auto* a = e->FirstAttribute(); a; a = a->Next()) {
    children.push_back({{"propertyName", a->Name()}, {"variantType", "string"}, {"value", a->Value()}});
  }
  for (auto* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) children.push_back(raw_tree(c));
  node["children"] = std::move(children);
  return node;
}

std::vector<Property> properties(const tinyxml2::XMLElement* parent, const char* list) {
  std::vector<Property> out;
  const auto* l = parent->FirstChildElement(list);
  if (!l) return out;
  for (auto* p = l->FirstChildElement("property"); p; p = p->NextSiblingElement("property")) {
    out.push_back(Property{attr_of(p, "name"), attr_of(p, "value"), attr_of(p, "flags"), attr_of(p, "vt")});
  }
  return out;
}

// With an error_code, a path that can't be examined counts as no file instead of throwing.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec);
}

// Lives for one parse and writes straight into `set`. Sheets and subsets draw on the same `ids`,
// so an id is unique across both kinds, while each kind has its own counter.
struct Builder {
  SheetSet& set;
  fs::path folder;
  std::set<std::string> ids;
  int sheet_count = 0, subset_count = 0;

  // The first holder of an id in document order keeps it. A second "A" becomes "A-2" and a third
  // "A-3". The third sheet, if it has no id, gets "sheet-3"; that passes the same test, so it
  // becomes "sheet-3-2" if "sheet-3" is taken.
  std::string unique_id(std::string id, const char* kind, int n, const std::string& name) {
    if (id.empty()) {
      id = std::string(kind) + "-" + std::to_string(n);
      set.warnings.push_back(std::string(kind == std::string("sheet") ? "Sheet" : "Subset") + " '" + name +
                             "' has no id; it was given " + id);
    }
    if (ids.insert(id).second) return id;
    for (int k = 2;; ++k) {
      const std::string next = id + "-" + std::to_string(k);
      if (ids.insert(next).second) {
        set.warnings.push_back("Repeated id '" + id + "' was renamed to " + next);
        return next;
      }
    }
  }

  void resolve(Sheet& s) {
    // Normalised as text, without touching the disk: folder "/jobs/a" with "../dwg/p.dwg" gives
    // "/jobs/dwg/p.dwg". Without a file name it stays empty, as joining would yield the folder
    // itself.
    const fs::path relative = s.file_name.empty() ? fs::path() : (folder / s.file_name).lexically_normal();
    if (is_file(s.absolute_path)) {
      s.resolved_path = s.absolute_path;
    } else if (!s.file_name.empty() && is_file(relative)) {
      s.resolved_path = relative.string();
    } else {
      // A missing drawing still gets a path, the absolute one if given, so that the warning and
      // the snapshot can name what was looked for.
      s.resolved_path = !s.absolute_path.empty() ? s.absolute_path : relative.string();
      s.missing = true;
      set.warnings.push_back("Sheet '" + s.node_name() + "': drawing not found: " + s.resolved_path);
    }
  }

  // Appends the parent's sheets and subsets to `out` in document order and skips other elements.
  // `parent_subset` is the index of the enclosing subset, and `path` lists the subset names from
  // the top down to it.
  void children(const tinyxml2::XMLElement* parent, std::vector<Node>& out, std::size_t parent_subset,
                const std::vector<std::string>& path) {
    for (auto* c = parent->FirstChildElement(); c; c = c->NextSiblingElement()) {
      const std::string name = c->Name();
      if (name == "sheet") {
        Sheet s;
        for (const char* key : {"number", "title", "description", "includeForPublish", "revisionNumber", "revisionDate",
                                "purpose", "category"}) {
          s.attrs[key] = attr_of(c, key);
        }
        if (const auto* l = c->FirstChildElement("layout")) {
          s.layout_name = attr_of(l, "name");
          s.layout_handle = attr_of(l, "handle");
          s.file_name = attr_of(l, "fileName");
          s.absolute_path = attr_of(l, "absolutePath");
          s.unc_path = attr_of(l, "uncPath");
        }
        s.custom = properties(c, "customProperties");
        s.subset_path = path;
        // Must follow the attributes: unique_id and resolve put node_name() into their warnings,
        // and that is built from the number and title.
        s.id = unique_id(attr_of(c, "id"), "sheet", ++sheet_count, s.node_name());
        resolve(s);
        // Taken before the push_back below, so the size is the index that the sheet is about to
        // get.
        out.push_back(Node{true, set.sheets.size()});
        set.sheets.push_back(std::move(s));
      } else if (name == "subset") {
        Subset sub;
        sub.name = attr_of(c, "name");
        for (const char* key : {"description", "publishBehavior", "newSheetLocation", "creationTemplate",
                                "promptForTemplate"}) {
          // Only attributes that are present are stored. subset_json treats a missing key as
          // inherited and an empty value as the subset's own.
          if (c->Attribute(key)) sub.attrs[key] = attr_of(c, key);
        }
        sub.parent = parent_subset;
        sub.id = unique_id(attr_of(c, "id"), "subset", ++subset_count, sub.name);
        // Keep using the index, not a reference: nested subsets are pushed onto the same vector
        // and may move its elements. The subset is pushed before the recursion so that its
        // children can name it as parent, and they are gathered in `nested` and attached
        // afterwards.
        const std::size_t index = set.subsets.size();
        set.subsets.push_back(sub);
        out.push_back(Node{false, index});
        auto deeper = path;
        deeper.push_back(set.subsets[index].name);
        std::vector<Node> nested;
        children(c, nested, index, deeper);
        set.subsets[index].children = std::move(nested);
      }
    }
  }
};

}  // namespace

std::variant<SheetSet, ReadError> parse_dst(std::string_view text, const fs::path& path) {
  // A UTF-8 byte order mark has to go first, because the next test wants "<" as the very first
  // byte. Leading blanks are refused by that test.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (text.empty() || text[0] != '<') return ReadError{422, kUnreadable};
  tinyxml2::XMLDocument doc;
  if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) return ReadError{422, kUnreadable};
  const auto* root = doc.RootElement();
  if (!root || std::string(root->Name()) != "vaskorSheetSet") return ReadError{422, kUnreadable};
  // Compared as text, so "1.0" or a missing version is refused too.
  if (attr_of(root, "formatVersion") != "1") {
    return ReadError{422, "Unsupported sheet-set format version: " + attr_of(root, "formatVersion")};
  }
  const auto* ss = root->FirstChildElement("sheetSet");
  if (!ss) return ReadError{422, kUnreadable};
  SheetSet set;
  set.dst_path = path.string();
  set.id = attr_of(ss, "id");
  set.name = attr_of(ss, "name");
  for (const char* key : {"description", "modelView", "viewLabelBlock", "calloutBlocks", "pageSetupOverrides"}) {
    set.attrs[key] = attr_of(ss, key);
  }
  if (const auto* p = ss->FirstChildElement("projectControl")) {
    for (const char* key : {"number", "name", "phase", "milestone"}) set.project[key] = attr_of(p, key);
  }
  if (const auto* c = ss->FirstChildElement("sheetCreation")) {
    for (const char* key : {"newSheetLocation", "creationTemplate", "promptForTemplate"}) set.creation[key] = attr_of(c, key);
  }
  set.custom = properties(ss, "customProperties");
  set.definitions = properties(ss, "sheetPropertyDefinitions");
  set.raw = raw_tree(root);
  Builder b{set, path.parent_path(), {}, 0, 0};
  // SIZE_MAX stands for "no enclosing subset" and is where the walk up the parents in subset_json
  // stops.
  b.children(ss, set.children, SIZE_MAX, {});
  return set;
}

std::variant<SheetSet, ReadError> read_dst(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return ReadError{404, "Sheet-set file not found: " + path.string()};
  if (!fs::is_regular_file(st)) return ReadError{422, kUnreadable};
  // On an error file_size returns the largest possible value, so a size that can't be found out is
  // refused here as well.
  if (fs::file_size(path, ec) > kMaxFileSize) return ReadError{422, "The sheet-set file is larger than 32 MiB"};
  std::ifstream in(path, std::ios::binary);
  if (!in) return ReadError{422, "Cannot read the sheet-set file: " + path.string()};
  std::stringstream text;
  text << in.rdbuf();
  // The temporary string lives until parse_dst returns, which is long enough because the results
  // are copied out of the text.
  return parse_dst(text.str(), path);
}

}  // namespace plot::sheetsets
