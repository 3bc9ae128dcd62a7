// The drawing model: strict reading of JSON drawing files into a database's nodes. One reader of
// one file format, kept whole so that every rule of the format is read in one place.
#include <cmath>
#include <fstream>
#include <sstream>

#include "internal.h"

namespace cadhost::detail {

namespace {

// Thrown at the first broken rule and caught in load_drawing_json, which joins it to the file
// label. An extra key in the first layer gives "label: $.layers[0].colour: unknown key". Reading
// stops there, so one load reports one error.
struct SchemaError {
  std::string path, reason;
};

// Being noreturn lets callers use fail as the end of a branch. In entity the last else calls it,
// so kind is set on the paths that reach make.
[[noreturn]] void fail(const std::string& path, const std::string& reason) { throw SchemaError{path, reason}; }

// Rejects misspelt keys instead of silently taking a default. It does not demand that a key is
// present; that is left to the readers below. It also proves that j is an object, which those
// readers rely on.
void keys(const json& j, const std::string& path, std::initializer_list<const char*> allowed) {
  if (!j.is_object()) fail(path, "expected an object");
  for (auto it = j.begin(); it != j.end(); ++it) {
    bool ok = false;
    for (const char* a : allowed) ok = ok || it.key() == a;
    if (!ok) fail(path + "." + it.key(), "unknown key");
  }
}

// Absent and null differ here: a missing key gives def, while an explicit null is not a string and
// fails. The contains test must come first, because indexing a const json with a missing key is
// undefined behaviour. The readers that follow use the same pattern.
std::string str(const json& j, const char* key, const std::string& path, std::string def = {}) {
  if (!j.contains(key)) return def;
  if (!j[key].is_string()) fail(path + "." + key, "expected a string");
  return j[key].get<std::string>();
}

bool boolean(const json& j, const char* key, const std::string& path, bool def) {
  if (!j.contains(key)) return def;
  if (!j[key].is_boolean()) fail(path + "." + key, "expected a boolean");
  return j[key].get<bool>();
}

// Accepts integers and fractions alike, so 5 and 5.0 both read as 5.0.
double number(const json& j, const char* key, const std::string& path, double def) {
  if (!j.contains(key)) return def;
  if (!j[key].is_number()) fail(path + "." + key, "expected a number");
  return j[key].get<double>();
}

// Stricter than number: 2.0 is stored as a floating value in the parsed JSON and fails here, while
// 2 passes.
int integer(const json& j, const char* key, const std::string& path, int def) {
  if (!j.contains(key)) return def;
  if (!j[key].is_number_integer()) fail(path + "." + key, "expected an integer");
  return j[key].get<int>();
}

// Both bounds are inclusive. Callers index the result without checking, so minN is what makes v[0]
// and v[1] valid. A caller that passes 2 and 3 must test the size before it uses v[2].
std::vector<double> numbers(const json& j, const std::string& path, std::size_t minN, std::size_t maxN) {
  if (!j.is_array() || j.size() < minN || j.size() > maxN) fail(path, "expected an array of " + std::to_string(minN) +
                                                                         (minN == maxN ? "" : " to " + std::to_string(maxN)) +
                                                                         " numbers");
  std::vector<double> v;
  for (const auto& x : j) {
    if (!x.is_number()) fail(path, "expected numbers");
    v.push_back(x.get<double>());
  }
  return v;
}

// Takes two or three numbers: [4, 7] becomes (4, 7, 0).
AcGePoint3d point(const json& j, const char* key, const std::string& path, AcGePoint3d def = {}) {
  if (!j.contains(key)) return def;
  auto v = numbers(j[key], path + "." + key, 2, 3);
  return {v[0], v[1], v.size() > 2 ? v[2] : 0.0};
}

// Returns a reference into j, or to one shared empty array when the key is absent, so callers can
// loop without a test. The reference is only good while j lives, so never pass a temporary.
const json& array(const json& j, const char* key, const std::string& path) {
  static const json empty = json::array();
  if (!j.contains(key)) return empty;
  if (!j[key].is_array()) fail(path + "." + key, "expected an array");
  return j[key];
}

// Returns nullopt only when the key is absent, which tells make to generate a handle. Text that is
// present but unusable fails instead.
std::optional<Adesk::UInt64> parse_handle(const json& j, const char* key, const std::string& path) {
  if (!j.contains(key)) return std::nullopt;
  const std::string p = path + "." + key;
  if (!j[key].is_string()) fail(p, "expected a handle text");
  const std::string t = j[key].get<std::string>();
  const AcDbHandle h(from_utf8(t).c_str());
  // A null handle means either unparsable text or a real "0". Letting "0" through here sends it to
  // the next test, which reports it as reserved rather than as malformed.
  if (h.isNull() && t != "0") fail(p, "not a handle: \"" + t + "\"");
  // The bound is hexadecimal: "F" fails and "10", which is 16, passes. This keeps the fixed
  // handles 1 to 9 that run gives to implicit objects out of reach of the drawing.
  if (h.value() < 0x10) fail(p, "handle " + t + " is below 10 (reserved)");
  return h.value();
}

// Holds the state of one load. Nodes are created while the JSON is walked, but links by name go
// into fixups as closures and run at the end, so an entity may refer to a block that is defined
// later in the file. Use one Loader for one run.
struct Loader {
  DbData& db;
  Adesk::UInt64 next = 0x10;
  std::vector<std::function<void()>> fixups;
  std::vector<std::pair<Node*, std::string>> clipped;  // references needing an extension dictionary

  // Adds a node under the given handle, or takes the next generated one. The duplicate test
  // matters because DbData::add would silently repoint the handle index at the new node. Generated
  // handles do not collide with later explicit ones, since run starts next above every handle that
  // collect found.
  Node* make(Kind kind, std::optional<Adesk::UInt64> handle, const std::string& path) {
    const Adesk::UInt64 h = handle ? *handle : next++;
    if (db.byHandle.count(h)) fail(path, "duplicate handle " + hex_handle(h));
    return db.add(kind, h);
  }

  // Walks the whole document before a node from it exists, so that duplicates are found across all
  // sections and highest is known before the first handle is generated. Only "handle" and
  // "blockHandle" define a handle; "activeViewport" merely refers to one and is not counted.
  void collect(const json& j, const std::string& path, std::set<Adesk::UInt64>& seen, Adesk::UInt64& highest) {
    if (j.is_object()) {
      for (const char* key : {"handle", "blockHandle"}) {
        if (auto h = j.is_object() && j.contains(key) ? parse_handle(j, key, path) : std::nullopt) {
          if (!seen.insert(*h).second) fail(path + "." + key, "duplicate handle " + hex_handle(*h));
          highest = std::max(highest, *h);
        }
      }
      // Recurses into objects and arrays only. The plot and view subtrees are skipped, as they
      // describe settings and define no objects.
      for (auto it = j.begin(); it != j.end(); ++it)
        if (it.value().is_structured() && it.key() != "plot" && it.key() != "view")
          collect(it.value(), path + "." + it.key(), seen, highest);
    } else if (j.is_array()) {
      for (std::size_t i = 0; i < j.size(); ++i)
        if (j[i].is_structured()) collect(j[i], path + "[" + std::to_string(i) + "]", seen, highest);
    }
  }

  // Linear search that returns nullptr when nothing matches; the caller turns that into an error
  // carrying its own path. addLayer refuses names that iequals treats as equal, so at most one
  // layer can match.
  Node* layerNamed(const std::string& name) {
    for (Node* n : db.layerTable->children)
      if (iequals(n->name, name)) return n;
    return nullptr;
  }
  Node* styleNamed(const std::string& name) {
    for (Node* n : db.styleTable->children)
      if (iequals(n->name, name)) return n;
    return nullptr;
  }
  // Searches the whole block table, which also holds the records behind the model and the layouts.
  // A caller that wants ordinary blocks only must filter the result, as the INSERT fixup does.
  Node* blockNamed(const std::string& name) {
    for (Node* n : db.blockTable->children)
      if (iequals(n->name, name)) return n;
    return nullptr;
  }

  // The name is read now, so a wrong type fails at once, but it is looked up only when fixups run.
  // The default "0" resolves because run adds that layer when the drawing lacks it.
  void refLayer(Node* n, const json& j, const std::string& path) {
    const std::string name = str(j, "layer", path, "0");
    // Name and path are captured by value, since the arguments they come from are gone when the
    // closure runs. The node is captured as a pointer, which stays valid because DbData owns each
    // node through its own unique_ptr.
    fixups.push_back([this, n, name, path] {
      n->layer = layerNamed(name);
      if (n->layer == nullptr) fail(path + ".layer", "no layer named \"" + name + "\"");
    });
  }
  // Works as refLayer does, with "Standard" as the default that run guarantees.
  void refStyle(Node* n, const json& j, const std::string& path) {
    const std::string name = str(j, "style", path, "Standard");
    fixups.push_back([this, n, name, path] {
      n->style = styleNamed(name);
      if (n->style == nullptr) fail(path + ".style", "no text style named \"" + name + "\"");
    });
  }

  // Node rotations are in radians. "rotation" is in degrees, so 90 becomes about 1.5708, while
  // "rotationRad" is taken unchanged. Giving both is an error rather than a silent choice, and
  // giving neither yields 0.
  double angle(const json& j, const std::string& path) {
    if (j.contains("rotation") && j.contains("rotationRad")) fail(path + ".rotationRad", "give rotation or rotationRad, not both");
    if (j.contains("rotationRad")) return number(j, "rotationRad", path, 0);
    return number(j, "rotation", path, 0) * M_PI / 180.0;
  }

  // Reads what entities and attributes share. It does not check keys; the caller must have done so
  // with a list that includes these names.
  void common(Node* n, const json& j, const std::string& path) {
    refLayer(n, j, path);
    n->color = integer(j, "color", path, 256);
    // Entities may use 0 to 256 and get 256 when the key is absent. Layers have the narrower range
    // of 1 to 255, checked in addLayer.
    if (n->color < 0 || n->color > 256) fail(path + ".color", "colour index out of range");
    n->lineweight = number(j, "lineweight", path, -1);
    n->visible = boolean(j, "visible", path, true);
    n->erased = boolean(j, "erased", path, false);
  }

  // Attributes are children of their block reference, not of the block record that holds the
  // reference, so code that lists a block's entities must go through the reference to reach them.
  void attribute(Node* owner, const json& j, const std::string& path) {
    keys(j, path, {"handle", "tag", "value", "mtext", "position", "height", "rotation", "rotationRad", "style",
                   "layer", "color", "invisible", "erased", "lineweight", "visible"});
    Node* a = make(Kind::Attribute, parse_handle(j, "handle", path), path);
    a->owner = owner;
    owner->children.push_back(a);
    common(a, j, path);
    a->tag = str(j, "tag", path);
    a->text = str(j, "value", path);
    // Read by hand because str would reject null. Null and a missing key both leave a->mtext as
    // the node was created, while an empty string is assigned.
    if (j.contains("mtext") && !j["mtext"].is_null()) {
      if (!j["mtext"].is_string()) fail(path + ".mtext", "expected a string or null");
      a->mtext = j["mtext"].get<std::string>();
    }
    a->p1 = point(j, "position", path);
    a->height = number(j, "height", path, 2.5);
    a->rotation = angle(j, path);
    a->invisible = boolean(j, "invisible", path, false);
    refStyle(a, j, path);
  }

  // Picks the kind and its allowed keys from "type", creates the node under owner, then fills the
  // fields for that kind. A new entity type needs a branch in the chain and a case in the switch.
  // The paper flag is true only for entities of a layout.
  void entity(Node* owner, const json& j, const std::string& path, bool paper) {
    // Needed before "type" is read: str would treat a number or array as an object without the
    // key, and the error would wrongly speak of an unknown type.
    if (!j.is_object()) fail(path, "expected an object");
    const std::string type = str(j, "type", path);
    Kind kind;
    if (type == "LINE") {
      keys(j, path, {"type", "handle", "layer", "color", "lineweight", "visible", "erased", "start", "end"});
      kind = Kind::Line;
    } else if (type == "LWPOLYLINE") {
      keys(j, path, {"type", "handle", "layer", "color", "lineweight", "visible", "erased", "vertices", "closed", "elevation"});
      kind = Kind::Polyline;
    } else if (type == "CIRCLE") {
      keys(j, path, {"type", "handle", "layer", "color", "lineweight", "visible", "erased", "center", "radius"});
      kind = Kind::Circle;
    } else if (type == "TEXT") {
      keys(j, path, {"type", "handle", "layer", "color", "lineweight", "visible", "erased", "position", "height",
                     "rotation", "rotationRad", "text", "style"});
      kind = Kind::Text;
    } else if (type == "MTEXT") {
      keys(j, path, {"type", "handle", "layer", "color", "lineweight", "visible", "erased", "position", "height",
                     "width", "text", "style", "rotation", "rotationRad"});
      kind = Kind::MText;
    } else if (type == "INSERT") {
      keys(j, path, {"type", "handle", "layer", "color", "lineweight", "visible", "erased", "block", "position",
                     "rotation", "rotationRad", "scale", "normal", "clipped", "attributes", "minsert"});
      kind = Kind::Insert;
    } else if (type == "VIEWPORT") {
      if (!paper) fail(path + ".type", "VIEWPORT entities belong to layouts only");
      keys(j, path, {"type", "handle", "layer", "color", "lineweight", "visible", "erased", "number", "center",
                     "width", "height", "viewCenter", "viewHeight", "frozenLayers"});
      kind = Kind::Viewport;
    } else if (type == "OTHER") {
      keys(j, path, {"type", "handle", "layer", "color", "lineweight", "visible", "erased", "class", "dxf", "extents"});
      kind = Kind::Other;
    } else {
      fail(path + ".type", "unknown entity type \"" + type + "\"");
    }
    // The node joins its owner before its fields are read. A later failure leaves it half filled,
    // which does not matter because load_drawing_json then discards all nodes.
    Node* n = make(kind, parse_handle(j, "handle", path), path);
    n->owner = owner;
    owner->children.push_back(n);
    common(n, j, path);
    switch (kind) {
      case Kind::Line:
        n->p1 = point(j, "start", path);
        n->p2 = point(j, "end", path);
        break;
      case Kind::Polyline: {
        const json& vs = array(j, "vertices", path);
        for (std::size_t i = 0; i < vs.size(); ++i) {
          auto v = numbers(vs[i], path + ".vertices[" + std::to_string(i) + "]", 2, 3);
          n->vertices.push_back({v[0], v[1], v.size() > 2 ? v[2] : 0.0});
        }
        n->closed = boolean(j, "closed", path, false);
        n->elevation = number(j, "elevation", path, 0);
        break;
      }
      case Kind::Circle:
        n->p1 = point(j, "center", path);
        n->radius = number(j, "radius", path, 0);
        break;
      case Kind::Text:
      case Kind::MText:
        n->p1 = point(j, "position", path);
        n->height = number(j, "height", path, 2.5);
        // Shared by both text kinds, but the key list for TEXT has no "width", so a TEXT node gets
        // 0 here.
        n->width = number(j, "width", path, 0);
        n->rotation = angle(j, path);
        n->text = str(j, "text", path);
        refStyle(n, j, path);
        break;
      case Kind::Insert: {
        const std::string block = str(j, "block", path);
        // Deferred because a block may contain a reference to a block that comes later in the
        // list.
        fixups.push_back([this, n, block, path] {
          n->block = blockNamed(block);
          // Records that belong to a layout are found by name too, for example "*Paper_Space".
          // Their layout pointer is set by the time fixups run, so such a reference fails as if
          // the block did not exist.
          if (n->block == nullptr || n->block->layout != nullptr || n->block == db.modelLayout->blockRecord)
            fail(path + ".block", "no block named \"" + block + "\"");
        });
        n->p1 = point(j, "position", path);
        n->rotation = angle(j, path);
        if (j.contains("scale")) {
          auto v = numbers(j["scale"], path + ".scale", 3, 3);
          n->scale = {v[0], v[1], v[2]};
        }
        if (j.contains("normal")) {
          auto v = numbers(j["normal"], path + ".normal", 3, 3);
          n->normal = {v[0], v[1], v[2]};
        }
        if (j.contains("minsert")) {
          const json& m = j["minsert"];
          keys(m, path + ".minsert", {"rows", "columns", "rowSpacing", "columnSpacing"});
          // The presence of the object is what makes this an array insert, even when it is empty;
          // rows and columns then default to 1.
          n->minsert = true;
          n->rows = integer(m, "rows", path + ".minsert", 1);
          n->columns = integer(m, "columns", path + ".minsert", 1);
          n->rowSpacing = number(m, "rowSpacing", path + ".minsert", 0);
          n->columnSpacing = number(m, "columnSpacing", path + ".minsert", 0);
          // Replaces the class that DbData::add assigned, since add asks for the plain variant.
          n->cls = class_for_kind(Kind::Insert, true);
        }
        const json& attrs = array(j, "attributes", path);
        for (std::size_t i = 0; i < attrs.size(); ++i) attribute(n, attrs[i], path + ".attributes[" + std::to_string(i) + "]");
        // Only noted here. Step 7 creates the dictionary and filter nodes, so their generated
        // handles follow those of all objects read from the drawing.
        if (boolean(j, "clipped", path, false)) clipped.emplace_back(n, path);
        break;
      }
      case Kind::Viewport: {
        n->number = integer(j, "number", path, 2);
        if (n->number < 2) fail(path + ".number", "viewport numbers start at 2");
        n->p1 = point(j, "center", path);
        n->width = number(j, "width", path, 0);
        n->height = number(j, "height", path, 0);
        // A third number is accepted by point but dropped, as the view centre is two-dimensional.
        auto vc = point(j, "viewCenter", path);
        n->viewCenter = {vc.x, vc.y};
        // Falls back to the viewport's own height, so n->height must be read first. With height
        // 200 and no viewHeight, the view height is 200, a scale of one to one.
        n->viewHeight = number(j, "viewHeight", path, n->height);
        const json& fl = array(j, "frozenLayers", path);
        for (std::size_t i = 0; i < fl.size(); ++i) {
          const std::string p = path + ".frozenLayers[" + std::to_string(i) + "]";
          if (!fl[i].is_string()) fail(p, "expected a layer name");
          const std::string name = fl[i].get<std::string>();
          // One closure for each name keeps the list in file order and lets the error point at the
          // exact array element.
          fixups.push_back([this, n, name, p] {
            Node* l = layerNamed(name);
            if (l == nullptr) fail(p, "no layer named \"" + name + "\"");
            n->frozenLayers.push_back(l);
          });
        }
        break;
      }
      case Kind::Other: {
        const std::string cls = str(j, "class", path, "AcDbEntity");
        n->dxf = str(j, "dxf", path);
        // other_class needs the dxf name, so n->dxf must be filled before this call.
        n->cls = other_class(cls, n->dxf);
        if (j.contains("extents")) {
          const json& e = j["extents"];
          if (!e.is_array() || e.size() != 2) fail(path + ".extents", "expected two points");
          auto a = numbers(e[0], path + ".extents[0]", 2, 3), b = numbers(e[1], path + ".extents[1]", 2, 3);
          // addPoint grows the box, so the two corners may come in either order: [10, 5] and [0,
          // 20] give a minimum of (0, 5) and a maximum of (10, 20).
          AcDbExtents ext;
          ext.addPoint({a[0], a[1], a.size() > 2 ? a[2] : 0});
          ext.addPoint({b[0], b[1], b.size() > 2 ? b[2] : 0});
          n->extents = ext;
        }
        break;
      }
      default: break;
    }
  }

  // The defaults that depend on the kind of layout are set before the early return, so a layout
  // without a "plot" object still gets them. The other fields then keep the values PlotData starts
  // with.
  void plot(PlotData& p, const json& j, const std::string& path, bool model) {
    p.model = model;
    p.plotType = model ? 0 : 5;
    p.centered = model;
    p.stdScaleType = model ? 0 : 1;
    if (!j.contains("plot")) return;
    const json& q = j["plot"];
    const std::string pp = path + ".plot";
    keys(q, pp, {"device", "media", "styleSheet", "plotType", "window", "rotation", "paperUnits", "centered", "origin",
                 "standardScale", "stdScaleType", "customScale", "plotStyles", "lineweights", "scaleLineweights"});
    p.device = str(q, "device", pp, "None");
    p.media = str(q, "media", pp);
    p.styleSheet = str(q, "styleSheet", pp);
    // The position in this list is the stored plotType: "display" is 0 and "layout" is 5, matching
    // the defaults above. Reordering it would change the meaning of stored values.
    static const char* types[] = {"display", "extents", "limits", "view", "window", "layout"};
    if (q.contains("plotType")) {
      const std::string t = str(q, "plotType", pp);
      int found = -1;
      for (int i = 0; i < 6; ++i)
        if (t == types[i]) found = i;
      if (found < 0) fail(pp + ".plotType", "unknown plot type \"" + t + "\"");
      p.plotType = found;
    }
    if (q.contains("window")) {
      auto w = numbers(q["window"], pp + ".window", 4, 4);
      p.window = {w[0], w[1], w[2], w[3]};
    }
    const int rot = integer(q, "rotation", pp, 0);
    if (rot != 0 && rot != 90 && rot != 180 && rot != 270) fail(pp + ".rotation", "rotation must be 0, 90, 180 or 270");
    // Stored as quarter turns, so 270 becomes 3. The test above ensures that the division is
    // exact.
    p.rotation = rot / 90;
    const std::string units = str(q, "paperUnits", pp, "mm");
    if (units != "mm" && units != "inches") fail(pp + ".paperUnits", "expected \"mm\" or \"inches\"");
    p.paperUnits = units == "mm" ? 1 : 0;
    // The current value serves as the default, so a model layout stays centred and a paper layout
    // does not unless the drawing says otherwise.
    p.centered = boolean(q, "centered", pp, p.centered);
    if (q.contains("origin")) {
      auto o = numbers(q["origin"], pp + ".origin", 2, 2);
      p.origin = {o[0], o[1]};
    }
    p.standardScale = boolean(q, "standardScale", pp, true);
    if (q.contains("stdScaleType")) {
      const std::string s = str(q, "stdScaleType", pp);
      if (s != "fit" && s != "1:1") fail(pp + ".stdScaleType", "expected \"fit\" or \"1:1\"");
      p.stdScaleType = s == "fit" ? 0 : 1;
    }
    if (q.contains("customScale")) {
      auto c = numbers(q["customScale"], pp + ".customScale", 2, 2);
      p.customScale = {c[0], c[1]};
    }
    p.plotStyles = boolean(q, "plotStyles", pp, true);
    p.lineweights = boolean(q, "lineweights", pp, true);
    p.scaleLineweights = boolean(q, "scaleLineweights", pp, false);
  }

  // Without a "view" object, v is left untouched. With one, even an empty one, target, twist,
  // width and height are assigned, while viewDir and center change only if given. Twist is given
  // in degrees and stored in radians.
  void view(ViewData& v, const json& j, const std::string& path) {
    if (!j.contains("view")) return;
    const json& q = j["view"];
    const std::string vp = path + ".view";
    keys(q, vp, {"viewDir", "target", "twist", "center", "width", "height"});
    if (q.contains("viewDir")) {
      auto d = numbers(q["viewDir"], vp + ".viewDir", 3, 3);
      v.viewDir = {d[0], d[1], d[2]};
    }
    v.target = point(q, "target", vp);
    v.twist = number(q, "twist", vp, 0) * M_PI / 180.0;
    if (q.contains("center")) {
      auto c = numbers(q["center"], vp + ".center", 2, 2);
      v.center = {c[0], c[1]};
    }
    v.width = number(q, "width", vp, 420);
    v.height = number(q, "height", vp, 297);
  }

  // Builds the database in a fixed order: handles are surveyed, implicit objects and layout block
  // records made, then layers, styles, blocks, model entities and layouts. Fixups run near the
  // end, when each name they look up has been read. Generated handles follow this order, so moving
  // a step changes them.
  void run(const json& root) {
    keys(root, "$", {"cadDrawing", "handseed", "layers", "textStyles", "blocks", "model", "layouts", "current"});
    // Indexing without a contains test relies on load_drawing_json having checked that the key
    // exists.
    if (!root["cadDrawing"].is_number_integer() || root["cadDrawing"].get<int>() != 1)
      fail("$.cadDrawing", "unsupported drawing format version");
    std::set<Adesk::UInt64> seen;
    Adesk::UInt64 highest = 0;
    collect(root, "$", seen, highest);
    Adesk::UInt64 seed = 0;
    if (root.contains("handseed")) {
      if (!root["handseed"].is_string()) fail("$.handseed", "expected a handle text");
      seed = AcDbHandle(from_utf8(root["handseed"].get<std::string>()).c_str()).value();
    }
    // A handseed can raise the start but not lower it below a used handle. With a seed of 20 and a
    // highest handle of 2F, both hexadecimal, next becomes 30.
    next = std::max({seed, highest + 1, Adesk::UInt64{0x10}});

    // Implicit objects with fixed handles.
    db.blockTable = db.add(Kind::BlockTable, 1);
    // These fixed handles go through add rather than make. They lie below 0x10, which parse_handle
    // refuses, so they cannot clash with the drawing's own.
    db.layerTable = db.add(Kind::LayerTable, 2);
    db.styleTable = db.add(Kind::StyleTable, 3);
    db.vportTable = db.add(Kind::VportTable, 4);
    db.namedDict = db.add(Kind::NamedDict, 5);
    db.layoutDict = db.add(Kind::LayoutDict, 6);
    db.namedDict->children.push_back(db.layoutDict);
    // childNames runs parallel to children: entry i names child i. Push to both together, as is
    // done for the layouts and the filter below.
    db.namedDict->childNames.push_back("ACAD_LAYOUT");
    db.activeVport = db.add(Kind::VportRecord, 9);
    db.activeVport->name = "*Active";
    db.activeVport->owner = db.vportTable;
    db.vportTable->children.push_back(db.activeVport);

    // A missing model acts as an empty object, so all its defaults apply. This is a local copy
    // that lives until run returns, which keeps the entity array taken from it in step 5 valid.
    const json model = root.contains("model") ? root["model"] : json::object();
    keys(model, "$.model", {"name", "handle", "blockHandle", "plot", "view", "entities"});
    const auto modelBlockHandle = parse_handle(model, "blockHandle", "$.model");
    const auto modelHandle = parse_handle(model, "handle", "$.model");
    // Uses 7, and the layout below 8, unless the drawing names its own handles. Those were already
    // checked for duplicates by collect, so add is enough here.
    Node* modelBlock = db.add(Kind::BlockRecord, modelBlockHandle.value_or(7));
    modelBlock->name = "*Model_Space";
    modelBlock->owner = db.blockTable;
    db.blockTable->children.push_back(modelBlock);
    Node* modelLayout = db.add(Kind::Layout, modelHandle.value_or(8));
    modelLayout->name = str(model, "name", "$.model", "Model");
    if (modelLayout->name.empty()) fail("$.model.name", "empty layout name");
    modelLayout->blockRecord = modelBlock;
    modelLayout->owner = db.layoutDict;
    // Block record and layout point at each other. The back pointer is also how the INSERT fixup
    // recognises a record that cannot be inserted.
    modelBlock->layout = modelLayout;
    db.modelLayout = modelLayout;
    plot(modelLayout->plotData, model, "$.model", true);
    view(modelLayout->view, model, "$.model");

    // 1. layout block records
    const json& layouts = array(root, "layouts", "$");
    std::vector<Node*> layoutBlocks;
    for (std::size_t i = 0; i < layouts.size(); ++i) {
      const std::string p = "$.layouts[" + std::to_string(i) + "]";
      // The keys of each layout are checked here once; step 6 reads the same objects without
      // repeating it.
      keys(layouts[i], p, {"name", "handle", "blockHandle", "tabOrder", "plot", "view", "activeViewport", "entities"});
      Node* b = make(Kind::BlockRecord, parse_handle(layouts[i], "blockHandle", p), p + ".blockHandle");
      // The first layout has no number and the rest count from 0: three layouts give
      // "*Paper_Space", "*Paper_Space0" and "*Paper_Space1". As these names are in the table
      // before step 4, a drawing block that reuses one is rejected.
      b->name = i == 0 ? "*Paper_Space" : "*Paper_Space" + std::to_string(i - 1);
      b->owner = db.blockTable;
      db.blockTable->children.push_back(b);
      layoutBlocks.push_back(b);
    }
    // 2. layers
    const json& layers = array(root, "layers", "$");
    bool hasZero = false;
    // Only looks, and steps over malformed entries quietly; addLayer reports those later with
    // their proper path.
    for (const auto& l : layers)
      if (l.is_object() && l.contains("name") && l["name"].is_string() && l["name"].get<std::string>() == "0") hasZero = true;
    auto addLayer = [&](const json& l, const std::string& p) {
      keys(l, p, {"handle", "name", "off", "frozen", "hidden", "locked", "plot", "color", "lineweight"});
      Node* n = make(Kind::LayerRecord, parse_handle(l, "handle", p), p);
      n->name = str(l, "name", p);
      if (n->name.empty()) fail(p + ".name", "empty layer name");
      // The comparison must come before the new layer is pushed, or it would match itself. The
      // implicit layer takes part as well.
      for (Node* o : db.layerTable->children)
        if (iequals(o->name, n->name)) fail(p + ".name", "two layers named \"" + n->name + "\"");
      n->off = boolean(l, "off", p, false);
      n->frozen = boolean(l, "frozen", p, false);
      n->hidden = boolean(l, "hidden", p, false);
      n->locked = boolean(l, "locked", p, false);
      n->plot = boolean(l, "plot", p, true);
      n->color = integer(l, "color", p, 7);
      if (n->color < 1 || n->color > 255) fail(p + ".color", "colour index out of range");
      n->lineweight = number(l, "lineweight", p, 0.25);
      n->owner = db.layerTable;
      db.layerTable->children.push_back(n);
    };
    // Added ahead of the listed layers, so an implied "0" is first in the table.
    if (!hasZero) addLayer(json{{"name", "0"}}, "$.layers");
    for (std::size_t i = 0; i < layers.size(); ++i) addLayer(layers[i], "$.layers[" + std::to_string(i) + "]");
    // 3. styles
    const json& styles = array(root, "textStyles", "$");
    bool hasStandard = false;
    // Compared with iequals, unlike the exact test for layer "0". A style called "STANDARD" must
    // suppress the implicit one, or addStyle would reject the pair as duplicates.
    for (const auto& s : styles)
      if (s.is_object() && s.contains("name") && s["name"].is_string() && iequals(s["name"].get<std::string>(), "Standard"))
        hasStandard = true;
    auto addStyle = [&](const json& s, const std::string& p) {
      keys(s, p, {"handle", "name", "fileName", "bigFontFileName", "typeface", "bold", "italic", "charset", "pitch", "family"});
      Node* n = make(Kind::StyleRecord, parse_handle(s, "handle", p), p);
      n->name = str(s, "name", p);
      if (n->name.empty()) fail(p + ".name", "empty style name");
      for (Node* o : db.styleTable->children)
        if (iequals(o->name, n->name)) fail(p + ".name", "two text styles named \"" + n->name + "\"");
      n->fileName = str(s, "fileName", p);
      n->bigFontFileName = str(s, "bigFontFileName", p);
      n->typeface = str(s, "typeface", p);
      n->bold = boolean(s, "bold", p, false);
      n->italic = boolean(s, "italic", p, false);
      n->charset = integer(s, "charset", p, 0);
      n->pitch = integer(s, "pitch", p, 0);
      n->family = integer(s, "family", p, 0);
      n->owner = db.styleTable;
      db.styleTable->children.push_back(n);
    };
    if (!hasStandard) addStyle(json{{"name", "Standard"}, {"fileName", "txt.shx"}}, "$.textStyles");
    for (std::size_t i = 0; i < styles.size(); ++i) addStyle(styles[i], "$.textStyles[" + std::to_string(i) + "]");
    // 4. blocks
    const json& blocks = array(root, "blocks", "$");
    // Holds dynamicSource names until all blocks exist, since a block may name one that follows
    // it.
    std::vector<std::pair<Node*, std::string>> sources;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      const std::string p = "$.blocks[" + std::to_string(i) + "]";
      const json& b = blocks[i];
      keys(b, p, {"handle", "name", "origin", "dynamic", "dynamicSource", "entities"});
      Node* n = make(Kind::BlockRecord, parse_handle(b, "handle", p), p);
      n->name = str(b, "name", p);
      if (n->name.empty()) fail(p + ".name", "empty block name");
      for (Node* o : db.blockTable->children)
        if (iequals(o->name, n->name)) fail(p + ".name", "two blocks named \"" + n->name + "\"");
      n->origin = point(b, "origin", p);
      n->dynamic = boolean(b, "dynamic", p, false);
      if (b.contains("dynamicSource") && !b["dynamicSource"].is_null()) {
        if (!b["dynamicSource"].is_string()) fail(p + ".dynamicSource", "expected a block name or null");
        // rfind with position 0 tests only the start of the name: "*U12" passes, "Door*U" does
        // not. Either case of the letter is accepted.
        if (n->name.rfind("*U", 0) != 0 && n->name.rfind("*u", 0) != 0)
          fail(p + ".name", "a block with a dynamicSource must be named \"*U...\"");
        sources.emplace_back(n, b["dynamicSource"].get<std::string>());
      }
      n->owner = db.blockTable;
      db.blockTable->children.push_back(n);
      const json& es = array(b, "entities", p);
      // Passes false for paper, so a VIEWPORT inside a block is refused.
      for (std::size_t k = 0; k < es.size(); ++k) entity(n, es[k], p + ".entities[" + std::to_string(k) + "]", false);
    }
    // Resolved here and not through fixups, so these errors come before those for missing layers,
    // styles and inserted blocks.
    for (auto& [n, src] : sources) {
      Node* s = blockNamed(src);
      if (s == nullptr) fail("$.blocks.dynamicSource", "no block named \"" + src + "\"");
      n->dynamicSource = s;
    }
    // 5. model entities
    const json& mes = array(model, "entities", "$.model");
    for (std::size_t k = 0; k < mes.size(); ++k) entity(modelBlock, mes[k], "$.model.entities[" + std::to_string(k) + "]", false);
    // 6. layouts
    db.layoutDict->children.push_back(modelLayout);
    // The model layout is entered first, so the duplicate test below also stops a paper layout
    // from taking its name.
    db.layoutDict->childNames.push_back(modelLayout->name);
    for (std::size_t i = 0; i < layouts.size(); ++i) {
      const std::string p = "$.layouts[" + std::to_string(i) + "]";
      const json& l = layouts[i];
      Node* n = make(Kind::Layout, parse_handle(l, "handle", p), p);
      n->name = str(l, "name", p);
      if (n->name.empty()) fail(p + ".name", "empty layout name");
      for (Node* o : db.layoutDict->children)
        if (iequals(o->name, n->name)) fail(p + ".name", "two layouts named \"" + n->name + "\"");
      // Defaults to the position in the file counted from 1, so the first paper layout gets 1.
      n->tabOrder = integer(l, "tabOrder", p, static_cast<int>(i) + 1);
      n->blockRecord = layoutBlocks[i];
      layoutBlocks[i]->layout = n;
      n->owner = db.layoutDict;
      plot(n->plotData, l, p, false);
      view(n->view, l, p);
      db.layoutDict->children.push_back(n);
      db.layoutDict->childNames.push_back(n->name);
      const json& es = array(l, "entities", p);
      // The entities must be read before activeViewport, which is looked up among them.
      for (std::size_t k = 0; k < es.size(); ++k) entity(layoutBlocks[i], es[k], p + ".entities[" + std::to_string(k) + "]", true);
      if (l.contains("activeViewport") && !l["activeViewport"].is_null()) {
        // The handle can be dereferenced below because the key is known to exist: parse_handle
        // either returns a value or throws.
        const auto h = parse_handle(l, "activeViewport", p);
        // Both handle and kind must match, so the handle of a line, or of a viewport on another
        // layout, ends in the error below.
        for (Node* e : layoutBlocks[i]->children)
          if (e->handle == *h && e->kind == Kind::Viewport) n->activeViewport = e;
        if (n->activeViewport == nullptr) fail(p + ".activeViewport", "not a viewport of this layout");
      }
    }
    // 7. extension dictionaries of clipped references
    for (auto& [ref, p] : clipped) {
      // Builds the chain reference, dictionary, filter, each owned by the one before. No handle is
      // passed, so both nodes get generated ones.
      Node* d = make(Kind::Dictionary, std::nullopt, p);
      Node* f = make(Kind::Filter, std::nullopt, p);
      d->owner = ref;
      f->owner = d;
      d->children.push_back(f);
      d->childNames.push_back("ACAD_FILTER");
      ref->extDict = d;
    }
    // Must follow step 6, which sets the layout pointers that the INSERT check reads. Closures run
    // in the order they were queued, so the first bad name in reading order is the one reported.
    for (auto& f : fixups) f();
    const std::string current = str(root, "current", "$", modelLayout->name);
    db.currentLayout = nullptr;
    // The model layout must match exactly, while paper layouts are compared with iequals. Layout
    // names are unique under iequals, so at most one matches and the loop needs no break.
    for (Node* l : db.layoutDict->children)
      if (l->name == current || (l != modelLayout && iequals(l->name, current))) db.currentLayout = l;
    if (db.currentLayout == nullptr) fail("$.current", "no layout named \"" + current + "\"");
  }
};

}  // namespace

// The database keeps ownership in nodes; byHandle and the returned pointer only refer to it. An
// existing entry for the handle is overwritten, so callers must know that it is free. Use
// Loader::make for handles that still need that check.
Node* DbData::add(Kind kind, Adesk::UInt64 handle) {
  auto n = std::make_unique<Node>();
  n->kind = kind;
  n->db = this;
  n->handle = handle;
  n->cls = class_for_kind(kind, false);
  Node* raw = n.get();
  nodes.push_back(std::move(n));
  byHandle[handle] = raw;
  return raw;
}

DbData::~DbData() {
  for (auto& n : nodes) {
    if (n->facade) {
      // The link is cut before the facade is let go, so the facade no longer points at a node that
      // is about to be destroyed.
      Access::node(n->facade.get()) = nullptr;  // marks the facade as released by the host
      n->facade.reset();
    }
  }
}

// Expects a db without nodes, because run adds its fixed handles with no duplicate check. Only
// SchemaError becomes a result; other exceptions pass to the caller.
LoadResult load_drawing_json(const json& root, const std::string& label, DbData& db) {
  if (!root.is_object() || !root.contains("cadDrawing"))
    return {Acad::eBadDrawingFile, label + ": not a drawing file"};
  try {
    // The values follow the member order of Loader. The 0x10 is only a starting value that run
    // replaces.
    Loader loader{db, 0x10, {}, {}};
    loader.run(root);
  } catch (const SchemaError& e) {
    // Both containers are emptied together, since byHandle points at objects that nodes owns. The
    // loaded flag is not set on this path.
    db.nodes.clear();
    db.byHandle.clear();
    return {Acad::eBadDrawingFile, label + ": " + e.path + ": " + e.reason};
  }
  db.loaded = true;
  return {};
}

// Tells apart a missing file, an unreadable one and one that is not a drawing, each with its own
// status and the path in the message.
LoadResult load_drawing(const std::filesystem::path& file, DbData& db) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return {Acad::eFileNotFound, file.string() + ": no such file"};
  std::ifstream in(file, std::ios::binary);
  // The directory test is needed because some platforms let a stream open a directory without an
  // error.
  if (!in || std::filesystem::is_directory(file, ec)) return {Acad::eFileAccessDenied, file.string() + ": cannot be read"};
  std::stringstream ss;
  ss << in.rdbuf();
  // The last argument turns off parse exceptions, so bad JSON, or an empty file, gives a discarded
  // value that the next line tests.
  json root = json::parse(ss.str(), nullptr, false);
  if (root.is_discarded()) return {Acad::eBadDrawingFile, file.string() + ": not a drawing file"};
  db.fileName = from_utf8(file.string());
  return load_drawing_json(root, file.string(), db);
}

// Only the format version is given, so the defaults in run supply the rest: a model layout that is
// also current, layer "0" and style "Standard".
void build_empty_drawing(DbData& db) { load_drawing_json(json{{"cadDrawing", 1}}, "(empty)", db); }

}  // namespace cadhost::detail
