// System variables, result buffers, selection sets, views and the console formatter.
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "internal.h"

using namespace cadhost::detail;

// Answers the calls a module makes to read or set system variables, build value lists, select
// entities, change the view and talk to the console. Most entry points that touch the host check
// the calling thread first, and many then ask the fault table for an injected result before doing
// any work. The database comes from the current document, looked up afresh on each call, while
// console input comes from the document running a command. Selection sets and strings handed out
// are recorded in a shared leftovers store until the caller releases them. Text is UTF-8 inside
// the host and wide at the interface.
json facts_for_name(const std::string& name) { return {{"name", name}}; }

namespace {

// The copy comes from new[] and belongs to the caller, so it must go back through delete[], as
// acutDelString and acutRelRb do. A four-letter text takes five elements, the last being the
// terminator.
ACHAR* dup_string(const std::wstring& s) {
  auto* p = new ACHAR[s.size() + 1];
  std::copy(s.begin(), s.end(), p);
  p[s.size()] = 0;
  return p;
}

// Value types and DXF group codes whose value is a text.
bool is_string_type(int t) {
  // acutBuildList and acutRelRb both rely on this test to agree on which nodes own a string. If
  // they differed, a string would leak or a number would be deleted as a pointer. Group 8 is text,
  // for instance, while 10 is not.
  return t == RTSTR || t == RTDXF0 || (t >= 1 && t <= 9) || (t >= 300 && t <= 369) || t == 410 || (t >= 1000 && t <= 1009);
}

// Null means either that no document is current or that it has no database, so callers test the
// result before use.
DbData* current_db() {
  Documents& docs = documents();
  AcDbDatabase* db = docs.current ? docs.docDatabase(docs.current) : nullptr;
  return db ? db->data() : nullptr;
}

}  // namespace

int acedGetVar(const ACHAR* name, resbuf* result) {
  main_loop().checkThread("acedGetVar");
  // Folding to upper case lets "ctab" and "CTAB" reach the same comparison below.
  const std::string n = upper(to_utf8(name));
  if (FaultHit h = faults().hit("acedGetVar", {{"name", n}}); h.hit) return h.status(RTERROR);
  if (result == nullptr || documents().current == nullptr) return RTERROR;
  DocData* d = documents().current;
  DbData* db = current_db();
  // Clearing the link makes the result a list of one. This happens before the name is recognised,
  // so it also applies to calls that end in RTERROR.
  result->rbnext = nullptr;
  auto setStr = [&](const std::string& v) {
    result->restype = RTSTR;
    result->resval.rstring = dup_string(from_utf8(v));
    // The string now belongs to the caller. The record of it stays until acutDelString removes it.
    leftovers().liveStrings.insert(result->resval.rstring);
    return RTNORM;
  };
  auto setShort = [&](int v) {
    result->restype = RTSHORT;
    result->resval.rint = static_cast<short>(v);
    return RTNORM;
  };
  // This needs the database, but the next two names need only the document, which is why the
  // general database test comes after them.
  if (n == "DWGTITLED") return db ? setShort(d->named ? 1 : 0) : RTERROR;
  if (n == "DWGNAME") return setStr(to_utf8(d->named ? std::wstring(d->title) : d->fileName));
  // A named drawing gives its folder with a closing slash, so /work/a.dwg yields "/work/". An
  // unnamed one yields an empty string.
  if (n == "DWGPREFIX") return setStr(d->named ? d->path.parent_path().string() + "/" : std::string());
  if (db == nullptr) return RTERROR;
  if (n == "DBMOD") return setShort(d->modified ? 1 : 0);
  const bool model = db->currentLayout == db->modelLayout;
  const Node* layout = db->currentLayout;
  const ViewData& v = layout->view;
  if (n == "CTAB") return setStr(layout->name);
  if (n == "TILEMODE") return setShort(model ? 1 : 0);
  // Model space reports 2. On a paper layout the number is that of the activated viewport, or 1
  // while the paper itself is active.
  if (n == "CVPORT") return setShort(model ? 2 : (layout->activeViewport ? layout->activeViewport->number : 1));
  if (n == "VIEWDIR" || n == "TARGET") {
    result->restype = RT3DPOINT;
    // Both names return three reals, so the target point is turned into a vector to share the same
    // path.
    const AcGeVector3d p = n == "VIEWDIR" ? v.viewDir : v.target.asVector();
    result->resval.rpoint[0] = p.x;
    result->resval.rpoint[1] = p.y;
    result->resval.rpoint[2] = p.z;
    return RTNORM;
  }
  if (n == "VIEWTWIST") {
    result->restype = RTREAL;
    result->resval.rreal = v.twist;
    return RTNORM;
  }
  return RTERROR;
}

int acedSetVar(const ACHAR* name, const resbuf* value) {
  main_loop().checkThread("acedSetVar");
  const std::string n = upper(to_utf8(name));
  if (FaultHit h = faults().hit("acedSetVar", {{"name", n}}); h.hit) return h.status(RTERROR);
  DbData* db = current_db();
  if (db == nullptr || value == nullptr) return RTERROR;
  if (n == "CTAB") {
    // The value must be a non-empty string; the type is tested first because it decides which
    // union member may be read.
    if (value->restype != RTSTR || value->resval.rstring == nullptr || *value->resval.rstring == 0) return RTERROR;
    Node* l = find_layout(db, to_utf8(value->resval.rstring));
    if (l == nullptr) return RTERROR;
    switch_layout(db, l);
    return RTNORM;
  }
  // CTAB is the only variable that can be set here; the other names acedGetVar answers are
  // refused.
  return RTERROR;
}

// The pointer is taken by reference and cleared, so calling again with the same variable does
// nothing.
void acutDelString(ACHAR*& text) {
  if (text == nullptr) return;
  // The record is dropped while the address still names this string; after delete[] a new
  // allocation could reuse it. Without a core the string is still freed.
  if (Core* c = core_if()) c->leftovers.liveStrings.erase(text);
  delete[] text;
  text = nullptr;
}

// Reads pairs of type and value until a type of 0, so DXF group 0 has to be passed as RTDXF0. The
// arguments RTDXF0, L"LINE", 8, L"Walls", 0 give two linked nodes. A first type of 0 gives a null
// list. The caller releases the list with acutRelRb.
resbuf* acutBuildList(int restype, ...) {
  va_list ap;
  va_start(ap, restype);
  resbuf* head = nullptr;
  // This points at the link to fill next, at first the head itself, so the first node needs no
  // special case.
  resbuf** tail = &head;
  int type = restype;
  while (type != 0) {
    auto* rb = new resbuf{};
    rb->restype = static_cast<short>(type);
    if (is_string_type(type)) {
      const ACHAR* s = va_arg(ap, const ACHAR*);
      // A null text becomes an empty copy, so each string node owns an allocation that acutRelRb
      // can delete.
      rb->resval.rstring = dup_string(s ? s : L"");
    } else if (type == RTREAL || type == RTANG) {
      rb->resval.rreal = va_arg(ap, double);
    } else if (type == RTSHORT) {
      // A short is promoted to int when passed through the variable arguments, so it is read as
      // int and narrowed.
      rb->resval.rint = static_cast<short>(va_arg(ap, int));
    } else if (type == RTLONG) {
      rb->resval.rlong = va_arg(ap, Adesk::Int32);
    } else if (type == RTPOINT || type == RT3DPOINT) {
      const double* p = va_arg(ap, const double*);
      // RTPOINT reads two coordinates and sets z to 0, while RT3DPOINT reads three. A null pointer
      // gives the origin.
      for (int i = 0; i < 3; ++i) rb->resval.rpoint[i] = (p && (i < 2 || type == RT3DPOINT)) ? p[i] : 0;
    } else {
      // Types without a branch of their own take an int. The caller must pass one, since an
      // argument of another type would upset the reading of those after it.
      rb->resval.rlong = va_arg(ap, int);
    }
    *tail = rb;
    tail = &rb->rbnext;
    type = va_arg(ap, int);
  }
  va_end(ap);
  return head;
}

int acutRelRb(resbuf* list) {
  while (list) {
    // The link and the type are read before the node is deleted, because neither may be touched
    // afterwards.
    resbuf* next = list->rbnext;
    const int t = list->restype;
    if (is_string_type(t)) delete[] list->resval.rstring;
    delete list;
    list = next;
  }
  return RTNORM;
}

// ---------------------------------------------------------------------------------------------
// Selection sets

namespace {

// All conditions must hold, and a null filter accepts each entity. The bad flag tells a filter
// that cannot be used from an entity that merely does not match, since both return false.
bool filter_ok(const Node* e, const resbuf* filter, bool& bad) {
  for (const resbuf* f = filter; f; f = f->rbnext) {
    // RTDXF0 stands for group 0 in a built list and is mapped back here.
    const int group = f->restype == RTDXF0 ? 0 : f->restype;
    // Only groups 0, 2, 8 and 410 are understood. Another group makes the whole selection fail
    // instead of being ignored.
    if (group != 0 && group != 8 && group != 410 && group != 2) {
      bad = true;
      return false;
    }
    if (f->resval.rstring == nullptr) {
      bad = true;
      return false;
    }
    // Every string group is a wildcard pattern, as the CAD program reads it.
    const std::wstring_view pattern = f->resval.rstring;
    if (group == 0) {
      if (!wildcard_match(pattern, e->cls->dxfName())) return false;
    } else if (group == 8) {
      if (!e->layer || !wildcard_match(pattern, from_utf8(e->layer->name))) return false;
    } else if (group == 410) {
      // An entity's layout is reached through the block record that owns it. One whose owner has
      // no layout does not match.
      const Node* space = e->owner;
      const Node* layout = space ? space->layout : nullptr;
      if (!layout || !wildcard_match(pattern, from_utf8(layout->name))) return false;
    } else if (group == 2) {
      // Group 2 compares the name of the inserted block, so entities other than inserts fail the
      // condition.
      if (e->kind != Kind::Insert || !e->block || !wildcard_match(pattern, from_utf8(e->block->name))) return false;
    }
  }
  return true;
}

}  // namespace

// Mode "X" searches the blocks of all layouts, and "W" searches only the current layout within a
// window. Other modes fail. The set keeps the order in which the blocks list their entities.
int acedSSGet(const ACHAR* mode, const void* point1, const void* point2, const resbuf* filter, ads_name setOut) {
  main_loop().checkThread("acedSSGet");
  const std::string m = to_utf8(mode);
  if (FaultHit h = faults().hit("acedSSGet", {{"name", m}}); h.hit) return h.status(RTERROR);
  DbData* db = current_db();
  // At most 128 sets can be held at once. With 128 stored, the next call fails until acedSSFree
  // removes one.
  if (db == nullptr || setOut == nullptr || leftovers().selectionSets.size() >= 128) return RTERROR;
  std::vector<Node*> picked;
  bool bad = false;
  if (m == "X") {
    // Only erased entities are passed over here; unlike the window search, this one includes
    // entities on layers that are off or frozen.
    for (Node* l : db->layoutDict->children)
      for (Node* e : l->blockRecord->children)
        if (!e->erased && filter_ok(e, filter, bad)) picked.push_back(e);
  } else if (m == "W") {
    if (point1 == nullptr || point2 == nullptr) return RTERROR;
    const auto* a = static_cast<const double*>(point1);
    const auto* b = static_cast<const double*>(point2);
    // The corners may come in either order: (10,5) and (0,8) give x from 0 to 10 and y from 5 to
    // 8.
    const double x0 = std::min(a[0], b[0]), x1 = std::max(a[0], b[0]), y0 = std::min(a[1], b[1]), y1 = std::max(a[1], b[1]);
    for (Node* e : db->currentLayout->blockRecord->children) {
      if (e->erased || (e->layer && (e->layer->off || e->layer->frozen))) continue;
      AcDbExtents ext;
      // An entity whose extents cannot be worked out cannot be placed in the window, so it is left
      // out.
      if (entity_extents(e, ext) != Acad::eOk) continue;
      const auto lo = ext.minPoint(), hi = ext.maxPoint();
      // The whole box must lie inside, with touching edges allowed. An entity reaching from 8 to
      // 12 is left out of a window ending at 10.
      if (lo.x >= x0 && hi.x <= x1 && lo.y >= y0 && hi.y <= y1 && filter_ok(e, filter, bad)) picked.push_back(e);
    }
  } else {
    return RTERROR;
  }
  // Finding nothing counts as a failure, so a stored set has at least one member. With a bad
  // filter, whatever was picked is dropped.
  if (bad || picked.empty()) return RTERROR;
  // The counter only moves forward, so a freed set's number is not handed out again by the next
  // call.
  const Adesk::Int64 id = ++leftovers().ssSeq;
  leftovers().selectionSets[id] = std::move(picked);
  setOut[0] = id;
  // The second slot tells the two kinds of name apart: 0 for a set, 1 for an entity.
  // acdbGetObjectId refuses a set on that ground.
  setOut[1] = 0;
  return RTNORM;
}

int acedSSLength(const ads_name set, Adesk::Int32* length) {
  auto it = leftovers().selectionSets.find(set[0]);
  if (it == leftovers().selectionSets.end() || length == nullptr) return RTERROR;
  *length = static_cast<Adesk::Int32>(it->second.size());
  return RTNORM;
}

int acedSSName(const ads_name set, Adesk::Int32 index, ads_name entityOut) {
  auto it = leftovers().selectionSets.find(set[0]);
  if (it == leftovers().selectionSets.end() || index < 0 || static_cast<std::size_t>(index) >= it->second.size()) return RTERROR;
  // An entity name carries the node's address, which acdbGetObjectId turns back into an id. It is
  // usable only as long as the node exists.
  entityOut[0] = static_cast<Adesk::Int64>(reinterpret_cast<std::uintptr_t>(it->second[static_cast<std::size_t>(index)]));
  entityOut[1] = 1;
  return RTNORM;
}

int acedSSFree(const ads_name set) {
  // Erasing reports how many entries went, so freeing the same set twice returns RTERROR the
  // second time.
  return leftovers().selectionSets.erase(set[0]) ? RTNORM : RTERROR;
}

Acad::ErrorStatus acdbGetObjectId(AcDbObjectId& id, const ads_name entity) {
  if (entity == nullptr || entity[1] != 1 || entity[0] == 0) return Acad::eInvalidInput;
  id = Access::id(reinterpret_cast<Node*>(static_cast<std::uintptr_t>(entity[0])));
  return Acad::eOk;
}

// ---------------------------------------------------------------------------------------------
// Views

Acad::ErrorStatus acedSetCurrentView(const AcDbViewTableRecord* view, AcDbViewport*) {
  main_loop().checkThread("acedSetCurrentView");
  if (FaultHit h = faults().hit("acedSetCurrentView"); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  DbData* db = current_db();
  if (view == nullptr || db == nullptr) return Acad::eInvalidInput;
  Node* l = db->currentLayout;
  // Paper is active only on a paper layout with no viewport activated. Inside an activated
  // viewport, as in model space, the view must not be marked as paper space.
  const bool paperActive = l != db->modelLayout && l->activeViewport == nullptr;
  if (view->isPaperspaceView() != paperActive) return Acad::eInvalidInput;
  // The reference picks the activated viewport's view, or else the layout's own, so the
  // assignments below change the stored view directly.
  ViewData& v = l->activeViewport ? l->activeViewport->view : l->view;
  v.viewDir = view->viewDirection();
  v.target = view->target();
  v.twist = view->viewTwist();
  v.center = view->centerPoint();
  v.width = view->width();
  v.height = view->height();
  event_log().event("viewChange", {{"doc", documents().current->id}, {"center", {v.center.x, v.center.y}}, {"width", v.width}, {"height", v.height}});
  return Acad::eOk;
}

void acedUpdateDisplay() {
  event_log().event("updateDisplay", {{"doc", documents().current ? json(documents().current->id) : json(nullptr)}});
}

AcDbObjectId acedGetCurViewportObjectId() {
  main_loop().checkThread("acedGetCurViewportObjectId");
  DbData* db = current_db();
  if (db == nullptr) return {};
  // Model space has its own active viewport record; a paper layout uses the viewport activated on
  // it.
  if (db->currentLayout == db->modelLayout) return Access::id(db->activeVport);
  return Access::id(db->currentLayout->activeViewport);
}

// ---------------------------------------------------------------------------------------------
// Console formatter

namespace cadhost::detail {

namespace {

// The caller passes the visible length separately because body.size() counts bytes. For "é", two
// bytes but one character, a width of 3 must add two blanks, not one. Longer text is never cut.
void pad(std::string& out, const std::string& body, int width, bool left, char fill, std::size_t visible) {
  const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
  if (visible >= w) {
    out += body;
    return;
  }
  const std::string padding(w - visible, fill);
  if (left) out += body + std::string(w - visible, ' ');
  else if (fill == '0' && !body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' '))
    out += body.substr(0, 1) + padding + body.substr(1);
  else if (fill == '0' && body.size() > 1 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X'))
    out += body.substr(0, 2) + padding + body.substr(2);
  else out += padding + body;
}

// Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 are those that start a
// character.
std::size_t utf8_count(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char ch : s)
    if ((ch & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

// Walks the format itself and takes each argument with the type its directive calls for. Order
// matters: star width, star precision and then the value, as they lie in the argument list.
// Directives it cannot read are copied as text and reported through violation.
std::string format_wide(const ACHAR* format, va_list ap, bool& violation) {
  std::string out;
  violation = false;
  if (format == nullptr) return out;
  for (const ACHAR* p = format; *p; ++p) {
    if (*p != L'%') {
      out += to_utf8(std::wstring_view(p, 1));
      continue;
    }
    const ACHAR* start = p;
    ++p;
    if (*p == L'%') {
      out += '%';
      continue;
    }
    bool left = false, plus = false, space = false, alt = false, zero = false;
    for (;; ++p) {
      if (*p == L'-') left = true;
      else if (*p == L'+') plus = true;
      else if (*p == L' ') space = true;
      else if (*p == L'#') alt = true;
      else if (*p == L'0') zero = true;
      else break;
    }
    // The value -1 means not given, which differs from an explicit 0, most of all for precision.
    int width = -1, precision = -1;
    if (*p == L'*') {
      width = va_arg(ap, int);
      // As in printf, a negative star width asks for left alignment, so -8 becomes width 8 with
      // the left flag.
      if (width < 0) {
        left = true;
        width = -width;
      }
      ++p;
    } else {
      while (*p >= L'0' && *p <= L'9') width = (width < 0 ? 0 : width * 10) + (*p++ - L'0');
    }
    if (*p == L'.') {
      ++p;
      precision = 0;
      if (*p == L'*') {
        // A negative star precision counts as not given, because the uses below test for zero or
        // more.
        precision = va_arg(ap, int);
        ++p;
      } else {
        while (*p >= L'0' && *p <= L'9') precision = precision * 10 + (*p++ - L'0');
      }
    }
    std::string len;
    while (*p == L'h' || *p == L'l' || *p == L'L' || *p == L'z' || *p == L'j' || *p == L't' || *p == L'q')
      len += static_cast<char>(*p++);
    const ACHAR conv = *p;
    std::string flags;
    if (left) flags += '-';
    if (plus) flags += '+';
    if (space) flags += ' ';
    if (alt) flags += '#';
    // The minus flag overrides zero filling, as in printf.
    if (zero && !left) flags += '0';
    auto literal = [&] {
      violation = true;
      const ACHAR* end = conv ? p + 1 : p;
      out += to_utf8(std::wstring_view(start, static_cast<std::size_t>(end - start)));
      // At the end of the format p already stands on the terminator. Stepping back lets the loop's
      // own increment land there again instead of passing it.
      if (!conv) --p;
    };
    switch (conv) {
      case L's':
      case L'S': {
        std::string body;
        // With h the text is narrow; with any other length, or none, it is wide.
        if (len == "h") {
          const char* s = va_arg(ap, const char*);
          if (s == nullptr) body = "(null)";
          else {
            body = s;
            if (precision >= 0 && body.size() > static_cast<std::size_t>(precision)) {
              // Precision counts bytes here, so the cut moves back to the start of a character.
              // With precision 2, "aé" would split the é, so only "a" remains.
              std::size_t cut = static_cast<std::size_t>(precision);
              while (cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
              body.resize(cut);
            }
          }
        } else {
          const ACHAR* s = va_arg(ap, const ACHAR*);
          if (s == nullptr) body = "(null)";
          else {
            std::wstring w(s);
            // For wide text the precision counts wide characters and is applied before the
            // conversion to UTF-8.
            if (precision >= 0 && w.size() > static_cast<std::size_t>(precision)) w.resize(static_cast<std::size_t>(precision));
            body = to_utf8(w);
          }
        }
        pad(out, body, width, left, ' ', utf8_count(body));
        break;
      }
      case L'c': {
        std::string body;
        if (len == "h") body = std::string(1, static_cast<char>(va_arg(ap, int)));
        else body = to_utf8(std::wstring(1, static_cast<wchar_t>(va_arg(ap, wint_t))));
        pad(out, body, width, left, ' ', 1);
        break;
      }
      case L'd':
      case L'i':
      case L'u':
      case L'o':
      case L'x':
      case L'X': {
        const bool isSigned = conv == L'd' || conv == L'i';
        char spec[64];
        char c8 = static_cast<char>(conv);
        long long sv = 0;
        unsigned long long uv = 0;
        if (len == "hh") {
          // Small integers arrive promoted to int and are narrowed again, so %hhd with 300 prints
          // 44.
          if (isSigned) sv = static_cast<signed char>(va_arg(ap, int));
          else uv = static_cast<unsigned char>(va_arg(ap, unsigned));
        } else if (len == "h") {
          if (isSigned) sv = static_cast<short>(va_arg(ap, int));
          else uv = static_cast<unsigned short>(va_arg(ap, unsigned));
        } else if (len == "l") {
          if (isSigned) sv = va_arg(ap, long);
          else uv = va_arg(ap, unsigned long);
        } else if (len == "ll" || len == "q" || len == "j") {
          if (isSigned) sv = va_arg(ap, long long);
          else uv = va_arg(ap, unsigned long long);
        } else if (len == "z" || len == "t") {
          if (isSigned) sv = va_arg(ap, long);
          else uv = va_arg(ap, std::size_t);
        } else {
          if (isSigned) sv = va_arg(ap, int);
          else uv = va_arg(ap, unsigned);
        }
        // The value has been widened to long long, so the directive is rebuilt with ll: %-5hd
        // becomes %-5lld. Star values are written out as digits by now.
        std::string f = "%" + flags;
        if (width >= 0) f += std::to_string(width);
        if (precision >= 0) f += "." + std::to_string(precision);
        f += "ll";
        f += c8;
        if (isSigned) std::snprintf(spec, sizeof spec, f.c_str(), sv);
        else std::snprintf(spec, sizeof spec, f.c_str(), uv);
        out += spec;
        break;
      }
      case L'f':
      case L'F':
      case L'e':
      case L'E':
      case L'g':
      case L'G':
      case L'a':
      case L'A': {
        const double v = len == "L" ? static_cast<double>(va_arg(ap, long double)) : va_arg(ap, double);
        const bool up = conv == L'F' || conv == L'E' || conv == L'G' || conv == L'A';
        // Infinity and NaN are spelled by hand and filled with blanks, even with the zero flag. An
        // upper-case conversion gives upper-case text.
        if (!std::isfinite(v)) {
          std::string body = std::isnan(v) ? (up ? "NAN" : "nan") : (v < 0 ? (up ? "-INF" : "-inf") : (up ? "INF" : "inf"));
          if (v > 0 && plus && !std::isnan(v)) body = "+" + body;
          pad(out, body, width, left, ' ', body.size());
          break;
        }
        // The C locale stays in force for numbers (start-up), so '.' is the separator; make sure
        // of it even if a module changed LC_NUMERIC.
        char spec[512];
        std::string f = "%" + flags;
        if (width >= 0) f += std::to_string(width);
        if (precision >= 0) f += "." + std::to_string(precision);
        f += static_cast<char>(conv);
        locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
        // uselocale changes the locale for this thread only. The old one is put back before
        // freelocale, since a locale still in use must not be freed.
        locale_t old = uselocale(c);
        std::snprintf(spec, sizeof spec, f.c_str(), v);
        uselocale(old);
        freelocale(c);
        out += spec;
        break;
      }
      case L'p': {
        char spec[64];
        // The 0x is part of the text, so a null pointer prints as 0x0.
        std::snprintf(spec, sizeof spec, "0x%llx",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(va_arg(ap, void*))));
        pad(out, spec, width, left, ' ', std::strlen(spec));
        break;
      }
      // An unknown conversion takes no argument. That includes %n, which is printed as text and
      // stores nothing.
      default: literal(); break;
    }
  }
  return out;
}

}  // namespace cadhost::detail

int acutPrintf(const ACHAR* format, ...) {
  main_loop().checkThread("acutPrintf");
  va_list ap;
  va_start(ap, format);
  bool violation = false;
  const std::string text = format_wide(format, ap, violation);
  va_end(ap);
  // A faulty format is logged as a diagnostic, but the text is still printed.
  if (violation) event_log().diagnostic("formatViolations", {{"format", to_utf8(format)}});
  event_log().print("print", text);
  // The count is in wide characters, not in the UTF-8 bytes that were logged.
  return static_cast<int>(from_utf8(text).size());
}

int acedGetString(int cronly, const ACHAR* prompt, ACHAR* result, size_t bufLen) {
  main_loop().checkThread("acedGetString");
  if (FaultHit h = faults().hit("acedGetString"); h.hit) return h.status(RTERROR);
  // Input belongs to the document running a command, which need not be the current one.
  DocData* d = documents().commandDoc;
  if (d == nullptr || result == nullptr || bufLen == 0) return RTERROR;
  if (prompt != nullptr && *prompt != L'\0') event_log().print("prompt", to_utf8(prompt), d);
  // Nobody sits at this console: the answer is what the command line holds already.
  std::wstring& input = d->input;
  // With cronly set only a line feed ends the answer, so it may hold blanks. From "A B" and a line
  // feed the answer is "A B"; without cronly it is "A", and B stays for the next call.
  const std::size_t end = cronly ? input.find(L'\n') : input.find_first_of(L" \t\n");
  // Without an ending character nothing is taken from the input, and the call counts as cancelled.
  if (end == std::wstring::npos) return RTCAN;
  std::wstring answer = input.substr(0, end);
  // The ending character goes with the answer, so the next call starts on fresh text.
  input.erase(0, end + 1);
  // A line ended by carriage return and line feed leaves the return behind, which is dropped here.
  if (!answer.empty() && answer.back() == L'\r') answer.pop_back();
  // The buffer length includes the terminator: an answer of four characters needs a length of
  // five.
  if (answer.size() + 1 > bufLen) return RTERROR;
  std::copy(answer.begin(), answer.end(), result);
  result[answer.size()] = L'\0';
  return RTNORM;
}
