// Text conversion, runtime classes, geometry value types, handles and the host clock.
#include <cmath>
#include <cstring>
#include <ctime>
#include <cwctype>

#include "cadsdk/hostext.h"
#include "internal.h"

namespace cadhost::detail {

// Encodes each wide character as one to four UTF-8 bytes. U+20AC, for example, takes the
// three-byte branch and gives E2 82 AC.
std::string to_utf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    auto c = static_cast<std::uint32_t>(wc);
    // Surrogates and values past U+10FFFF have no valid UTF-8 form, so U+FFFD takes their place
    // and the output stays well-formed.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string to_utf8(const ACHAR* text) { return text == nullptr ? std::string() : to_utf8(std::wstring_view(text)); }

// Decodes without ever failing: malformed input turns into U+FFFD and reading goes on behind it,
// so callers get no error to check.
std::wstring from_utf8(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::uint32_t c = 0;
    int extra = 0;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      extra = 3;
    } else {
      // A stray continuation byte, or a lead byte of F8 and above, costs one U+FFFD and one byte.
      out.push_back(L'\xFFFD');
      ++i;
      continue;
    }
    bool bad = false;
    std::size_t j = 1;
    for (; !bad && j <= static_cast<std::size_t>(extra); ++j) {
      if (i + j >= s.size() || (static_cast<unsigned char>(s[i + j]) & 0xC0) != 0x80) {
        bad = true;
        break;
      }
      c = (c << 6) | (static_cast<unsigned char>(s[i + j]) & 0x3F);
    }
    if (bad) {
      out.push_back(L'\xFFFD');
      // j is the offset of the byte that broke the sequence, and that byte is read again as a new
      // lead. E2 82 41 thus gives U+FFFD and then "A"; skipping the full length would lose the
      // "A".
      i += j;
      continue;
    }
    // Overlong forms are rejected so that each character has one encoding: C0 80 decodes to 0 with
    // one extra byte, which is below 0x80, and becomes U+FFFD.
    const bool overlong = (extra == 1 && c < 0x80) || (extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000);
    if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    out.push_back(static_cast<wchar_t>(c));
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

namespace {

// Folds ASCII letters only, so accented letters still match by exact case.
wchar_t fold(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

bool is_digit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool is_letter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c > 0x7F && std::iswalpha(c)); }

// One set "[...]" at p (just behind "["): whether c is in it; p moves behind the "]". A set
// without its "]" is no set: false with p unchanged.
bool match_set(std::wstring_view pat, std::size_t& p, wchar_t c, bool& ok) {
  std::size_t i = p;
  bool negate = false;
  if (i < pat.size() && pat[i] == L'~') {
    negate = true;
    ++i;
  }
  // While first is set, a "]" is a member and not the end, so "[]a]" holds "]" and "a". A leading
  // "~" leaves first set, so "[~]]" works too.
  bool found = false, first = true;
  while (i < pat.size() && (pat[i] != L']' || first)) {
    wchar_t lo = pat[i];
    if (lo == L'`' && i + 1 < pat.size()) lo = pat[++i];
    wchar_t hi = lo;
    // A "-" forms a range only with a member behind it; in "[a-]" it stands for itself.
    if (i + 2 < pat.size() && pat[i + 1] == L'-' && pat[i + 2] != L']') {
      hi = pat[i + 2];
      i += 2;
    }
    if (fold(c) >= fold(lo) && fold(c) <= fold(hi)) found = true;
    ++i;
    first = false;
  }
  if (i >= pat.size()) {
    ok = false;
    return false;
  }
  p = i + 1;
  ok = true;
  // With "[~0-9]" and "5", found and negate are both true, so the result is false.
  return found != negate;
}

// Matches the pattern from p against the text from t, anchored at both ends. Every element but "*"
// uses up exactly one character; "*" tries each possible length by recursion, so the work
// multiplies with each further "*".
bool match_from(std::wstring_view pat, std::size_t p, std::wstring_view text, std::size_t t) {
  while (p < pat.size()) {
    const wchar_t c = pat[p];
    if (c == L'*') {
      while (p < pat.size() && pat[p] == L'*') ++p;
      // A trailing "*" takes whatever is left, empty text included, without trying the splits.
      if (p == pat.size()) return true;
      for (std::size_t k = t; k <= text.size(); ++k)
        if (match_from(pat, p, text, k)) return true;
      return false;
    }
    if (t >= text.size()) return false;
    const wchar_t ch = text[t];
    // A "`" makes the next character literal, though still without regard to case. As the last
    // character of the pattern it has nothing to escape and falls through to the plain comparison.
    if (c == L'`' && p + 1 < pat.size()) {
      if (fold(pat[p + 1]) != fold(ch)) return false;
      p += 2;
    } else if (c == L'#') {
      if (!is_digit(ch)) return false;
      ++p;
    } else if (c == L'@') {
      if (!is_letter(ch)) return false;
      ++p;
    } else if (c == L'.') {
      if (is_digit(ch) || is_letter(ch)) return false;
      ++p;
    } else if (c == L'?') {
      ++p;
    } else if (c == L'[') {
      std::size_t q = p + 1;
      bool ok = false;
      const bool in = match_set(pat, q, ch, ok);
      if (ok) {
        if (!in) return false;
        p = q;
      } else {
        // An unclosed "[" is an ordinary character. Only the bracket is passed here, so what
        // follows is read as normal pattern elements.
        if (ch != L'[') return false;
        ++p;
      }
    } else {
      if (fold(c) != fold(ch)) return false;
      ++p;
    }
    ++t;
  }
  // Text left over means no match: "A#" accepts "a1" but not "a12".
  return t == text.size();
}

// A leading "~" inverts the whole alternative, unlike the one inside a set. "~A*" accepts "B1" and
// rejects "a1".
bool match_alternative(std::wstring_view pat, std::wstring_view text) {
  if (!pat.empty() && pat[0] == L'~') return !match_from(pat.substr(1), 0, text, 0);
  return match_from(pat, 0, text, 0);
}

}  // namespace

// True as soon as one alternative matches, so a negated one widens the list: "~A*,AB*" accepts
// "B1" through the first and "AB1" through the second. An empty pattern matches only empty text.
bool wildcard_match(std::wstring_view pattern, std::wstring_view text) {
  // Alternatives end at a "," outside a set that no "`" escapes.
  std::size_t start = 0;
  bool inSet = false;
  // The round at i == size() tests the last alternative, which no comma closes: "A*,B#" is cut at
  // i = 2 and again at i = 5.
  for (std::size_t i = 0; i <= pattern.size(); ++i) {
    if (i < pattern.size()) {
      const wchar_t c = pattern[i];
      if (c == L'`') {
        // Steps over the escaped character, so that an escaped comma does not split and an escaped
        // bracket does not change inSet.
        ++i;
        continue;
      }
      if (c == L'[') inSet = true;
      else if (c == L']') inSet = false;
      // Inside a set the comma is a member: "[a,b]" stays one alternative.
      if (c != L',' || inSet) continue;
    }
    if (match_alternative(pattern.substr(start, i - start), text)) return true;
    start = i + 1;
  }
  return false;
}

// Ignores case for ASCII only and independently of the locale; the bytes of multi-byte UTF-8
// characters must be identical.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

// Writes upper-case digits without leading zeros, so 255 gives "FF" and 0 gives "0". The
// AcDbHandle constructor reads this form back.
std::string hex_handle(Adesk::UInt64 v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
  return buf;
}

// UTC with whole seconds: the milliseconds are dropped, so 1500 gives "1970-01-01T00:00:01Z".
std::string iso_time(Adesk::Int64 ms) {
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Accepts both separators, so paths in Windows style work on this platform as well. A path ending
// in a separator gives an empty name.
std::string base_name(const std::string& s) {
  const auto p = s.find_last_of("/\\");
  return p == std::string::npos ? s : s.substr(p + 1);
}

namespace {
AcRxClass* make_class(const wchar_t* name, const wchar_t* dxf, AcRxClass* parent) {
  return new AcRxClass(name, dxf, parent);  // lives for the process
}
}  // namespace

// The runtime class tree, one object per class, because isDerivedFrom compares pointers. Members
// are initialised in the order they are declared, so a parent must stand above its children; moved
// below, it would be read before it is set. The mutex guards others, the map that grows later.
struct Classes {
  AcRxClass* rx = make_class(L"AcRxObject", L"", nullptr);
  AcRxClass* object = make_class(L"AcDbObject", L"", rx);
  AcRxClass* dict = make_class(L"AcDbDictionary", L"", object);
  AcRxClass* table = make_class(L"AcDbSymbolTable", L"", object);
  AcRxClass* blockTable = make_class(L"AcDbBlockTable", L"", table);
  AcRxClass* layerTable = make_class(L"AcDbLayerTable", L"", table);
  AcRxClass* styleTable = make_class(L"AcDbTextStyleTable", L"", table);
  AcRxClass* vportTable = make_class(L"AcDbViewportTable", L"", table);
  AcRxClass* record = make_class(L"AcDbSymbolTableRecord", L"", object);
  AcRxClass* blockRecord = make_class(L"AcDbBlockTableRecord", L"", record);
  AcRxClass* layerRecord = make_class(L"AcDbLayerTableRecord", L"", record);
  AcRxClass* styleRecord = make_class(L"AcDbTextStyleTableRecord", L"", record);
  AcRxClass* vportRecord = make_class(L"AcDbViewportTableRecord", L"", record);
  AcRxClass* viewRecord = make_class(L"AcDbViewTableRecord", L"", record);
  AcRxClass* plotSettings = make_class(L"AcDbPlotSettings", L"", object);
  AcRxClass* layout = make_class(L"AcDbLayout", L"", plotSettings);
  AcRxClass* entity = make_class(L"AcDbEntity", L"", object);
  AcRxClass* curve = make_class(L"AcDbCurve", L"", entity);
  AcRxClass* line = make_class(L"AcDbLine", L"LINE", curve);
  AcRxClass* polyline = make_class(L"AcDbPolyline", L"LWPOLYLINE", curve);
  AcRxClass* circle = make_class(L"AcDbCircle", L"CIRCLE", curve);
  AcRxClass* insert = make_class(L"AcDbBlockReference", L"INSERT", entity);
  AcRxClass* minsert = make_class(L"AcDbMInsertBlock", L"INSERT", insert);
  AcRxClass* text = make_class(L"AcDbText", L"TEXT", entity);
  AcRxClass* attribute = make_class(L"AcDbAttribute", L"ATTRIB", text);
  AcRxClass* mtext = make_class(L"AcDbMText", L"MTEXT", entity);
  AcRxClass* viewport = make_class(L"AcDbViewport", L"VIEWPORT", entity);
  AcRxClass* filter = make_class(L"AcDbSpatialFilter", L"", object);
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, AcRxClass*> others;
};

// The first call builds the tree, and C++ makes that safe across threads. The object is never
// deleted, so class pointers still work in destructors that run at process exit.
Classes& classes() {
  static Classes* c = new Classes();
  return *c;
}

// Maps the kind of a node to its class. The three dictionary kinds share one class, minsert
// matters for Insert alone, and a kind without a case falls back to AcDbObject.
AcRxClass* class_for_kind(Kind kind, bool minsert) {
  Classes& c = classes();
  switch (kind) {
    case Kind::BlockTable: return c.blockTable;
    case Kind::LayerTable: return c.layerTable;
    case Kind::StyleTable: return c.styleTable;
    case Kind::VportTable: return c.vportTable;
    case Kind::NamedDict:
    case Kind::LayoutDict:
    case Kind::Dictionary: return c.dict;
    case Kind::Filter: return c.filter;
    case Kind::BlockRecord: return c.blockRecord;
    case Kind::LayerRecord: return c.layerRecord;
    case Kind::StyleRecord: return c.styleRecord;
    case Kind::VportRecord: return c.vportRecord;
    case Kind::Layout: return c.layout;
    case Kind::Line: return c.line;
    case Kind::Polyline: return c.polyline;
    case Kind::Circle: return c.circle;
    case Kind::Insert: return minsert ? c.minsert : c.insert;
    case Kind::Text: return c.text;
    case Kind::Attribute: return c.attribute;
    case Kind::MText: return c.mtext;
    case Kind::Viewport: return c.viewport;
    case Kind::Other: return c.entity;
  }
  return c.object;
}

// Gives the same pointer for the same pair of name and DXF name, which keeps pointer comparison
// valid for classes made on demand. They all derive directly from AcDbEntity.
AcRxClass* other_class(const std::string& name, const std::string& dxf) {
  Classes& c = classes();
  std::lock_guard lock(c.mutex);
  // For a new pair operator[] inserts a null pointer, which the next line fills while the lock is
  // still held.
  auto& slot = c.others[{name, dxf}];
  if (slot == nullptr) slot = make_class(from_utf8(name).c_str(), from_utf8(dxf).c_str(), c.entity);
  return slot;
}

}  // namespace cadhost::detail

using namespace cadhost::detail;

// ---- AcString ----
AcString::AcString(const ACHAR* text) : m_text(text == nullptr ? L"" : text) {}
AcString AcString::fromUtf8(const char* text) { return AcString(from_utf8(text == nullptr ? "" : text)); }
// The pointer refers to a buffer inside this string, and the next call on the same object rewrites
// it. Copy the text if it must last longer.
const char* AcString::utf8Ptr() const {
  m_utf8 = to_utf8(m_text);
  return m_utf8.c_str();
}
// Orders by upper-cased ASCII and returns -1, 0 or 1. Folding up and not down puts "_" behind the
// letters: "ab" sorts before "a_".
int AcString::compareNoCase(const AcString& other) const {
  auto fold = [](wchar_t c) { return (c >= L'a' && c <= L'z') ? c - 32 : c; };
  const std::size_t n = std::min(m_text.size(), other.m_text.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto a = fold(m_text[i]), b = fold(other.m_text[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  if (m_text.size() == other.m_text.size()) return 0;
  // With an equal common part the shorter string comes first, as "AB" before "abc".
  return m_text.size() < other.m_text.size() ? -1 : 1;
}

// ---- runtime classes ----
AcRxClass::AcRxClass(const ACHAR* name, const ACHAR* dxfName, AcRxClass* parent)
    : m_name(name), m_dxf(dxfName), m_parent(parent) {}
// The walk starts at the class itself, so a class counts as derived from itself. A null argument
// gives false.
bool AcRxClass::isDerivedFrom(const AcRxClass* other) const {
  for (const AcRxClass* c = this; c != nullptr; c = c->m_parent)
    if (c == other) return true;
  return false;
}
AcRxObject::~AcRxObject() = default;
AcRxClass* AcRxObject::isA() const { return classes().rx; }
AcRxClass* AcRxObject::desc() { return classes().rx; }

// desc() names the static C++ type, while isA() prefers the class stored in the node. An object
// reached through AcDbObject can thus report its more specific class; without a node or a stored
// class isA() falls back to desc().
#define CADSDK_CLASS(T, member)                  \
  AcRxClass* T::desc() { return classes().member; } \
  AcRxClass* T::isA() const { return m_node != nullptr && m_node->cls != nullptr ? m_node->cls : desc(); }
CADSDK_CLASS(AcDbObject, object)
CADSDK_CLASS(AcDbSymbolTable, table)
CADSDK_CLASS(AcDbBlockTable, blockTable)
CADSDK_CLASS(AcDbLayerTable, layerTable)
CADSDK_CLASS(AcDbTextStyleTable, styleTable)
CADSDK_CLASS(AcDbViewportTable, vportTable)
CADSDK_CLASS(AcDbSymbolTableRecord, record)
CADSDK_CLASS(AcDbBlockTableRecord, blockRecord)
CADSDK_CLASS(AcDbLayerTableRecord, layerRecord)
CADSDK_CLASS(AcDbTextStyleTableRecord, styleRecord)
CADSDK_CLASS(AcDbViewportTableRecord, vportRecord)
CADSDK_CLASS(AcDbDictionary, dict)
CADSDK_CLASS(AcDbPlotSettings, plotSettings)
CADSDK_CLASS(AcDbLayout, layout)
#undef CADSDK_CLASS
AcRxClass* AcDbViewTableRecord::desc() { return classes().viewRecord; }
// Reports the static class without looking at a node, which is why this type stays outside the
// macro.
AcRxClass* AcDbViewTableRecord::isA() const { return desc(); }

// ---- geometry ----
const AcGeVector3d AcGeVector3d::kXAxis{1, 0, 0};
const AcGeVector3d AcGeVector3d::kYAxis{0, 1, 0};
const AcGeVector3d AcGeVector3d::kZAxis{0, 0, 1};
// The identity of vector addition, hence all zeros.
const AcGeVector3d AcGeVector3d::kIdentity{0, 0, 0};
const AcGePoint3d AcGePoint3d::kOrigin{0, 0, 0};
// Filled by the default constructor during dynamic initialisation, so static objects in other
// source files cannot count on it in their own initialisers.
const AcGeMatrix3d AcGeMatrix3d::kIdentity{};

// A zero vector comes back unchanged, which avoids dividing by zero; callers that need unit length
// must pass a non-zero vector.
AcGeVector3d AcGeVector3d::normal() const {
  const double l = length();
  return l == 0 ? *this : AcGeVector3d{x / l, y / l, z / l};
}

AcGeMatrix3d::AcGeMatrix3d() {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) entry[r][c] = r == c ? 1.0 : 0.0;
}

// Points are column vectors in transformBy, so in a * b the matrix b acts first.
AcGeMatrix3d AcGeMatrix3d::operator*(const AcGeMatrix3d& o) const {
  AcGeMatrix3d m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += entry[r][k] * o.entry[k][c];
      m.entry[r][c] = s;
    }
  return m;
}

// The offsets go into the last column, which transformBy adds after the 3x3 part.
AcGeMatrix3d AcGeMatrix3d::translation(const AcGeVector3d& v) {
  AcGeMatrix3d m;
  m.entry[0][3] = v.x;
  m.entry[1][3] = v.y;
  m.entry[2][3] = v.z;
  return m;
}

// Rotates by an angle in radians, counter-clockwise when the axis points at the viewer. The axis
// needs a non-zero length but not unit length.
AcGeMatrix3d AcGeMatrix3d::rotation(double angle, const AcGeVector3d& axis, const AcGePoint3d& center) {
  const AcGeVector3d u = axis.normal();
  const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  AcGeMatrix3d r;
  r.entry[0][0] = t * u.x * u.x + c;
  r.entry[0][1] = t * u.x * u.y - s * u.z;
  r.entry[0][2] = t * u.x * u.z + s * u.y;
  r.entry[1][0] = t * u.x * u.y + s * u.z;
  r.entry[1][1] = t * u.y * u.y + c;
  r.entry[1][2] = t * u.y * u.z - s * u.x;
  r.entry[2][0] = t * u.x * u.z - s * u.y;
  r.entry[2][1] = t * u.y * u.z + s * u.x;
  r.entry[2][2] = t * u.z * u.z + c;
  // Read from right to left: move the centre to the origin, rotate, move back. A quarter turn
  // about Z around (1,0,0) takes (2,0,0) to (1,0,0), (0,1,0) and finally (1,1,0).
  return translation(center.asVector()) * r * translation(-center.asVector());
}

AcGeMatrix3d AcGeMatrix3d::scaling(const AcGeScale3d& s, const AcGePoint3d& center) {
  AcGeMatrix3d m;
  m.entry[0][0] = s.sx;
  m.entry[1][1] = s.sy;
  m.entry[2][2] = s.sz;
  // The centre stays fixed: factor 2 around (1,0,0) takes x = 3 to 2, 4 and then 5.
  return translation(center.asVector()) * m * translation(-center.asVector());
}

AcGeMatrix3d AcGeMatrix3d::planeToWorld(const AcGeVector3d& normal) {
  AcGeMatrix3d m;
  m.setToPlaneToWorld(normal);
  return m;
}

// Builds plane axes from the normal alone by the arbitrary axis rule of DXF, so equal normals give
// equal axes. (0,0,1) gives the identity; (0,0,-1) gives X = (-1,0,0) and Y = (0,1,0), so plane X
// runs backwards.
AcGeMatrix3d& AcGeMatrix3d::setToPlaneToWorld(const AcGeVector3d& normal) {
  const AcGeVector3d n = normal.normal();
  // Near the Z axis the cross product with Z would shrink to nothing, so Y is used there. The 1/64
  // limit is part of the DXF rule; another value would turn the axes of some planes.
  AcGeVector3d ax = (std::fabs(n.x) < 1.0 / 64 && std::fabs(n.y) < 1.0 / 64) ? AcGeVector3d::kYAxis.crossProduct(n)
                                                                          : AcGeVector3d::kZAxis.crossProduct(n);
  // The cross product of unit vectors that are not perpendicular is shorter than 1. After this
  // step ay has unit length without a normalisation of its own.
  ax = ax.normal();
  const AcGeVector3d ay = n.crossProduct(ax);
  *this = AcGeMatrix3d();
  const AcGeVector3d cols[3] = {ax, ay, n};
  for (int c = 0; c < 3; ++c) {
    entry[0][c] = cols[c].x;
    entry[1][c] = cols[c].y;
    entry[2][c] = cols[c].z;
  }
  return *this;
}

// A singular matrix yields the identity, so the result alone does not tell it from the inverse of
// the identity.
AcGeMatrix3d AcGeMatrix3d::inverse() const {
  // Gauss-Jordan elimination with partial pivoting.
  double a[4][8];
  // The left half holds this matrix and the right half the identity. The row steps that turn the
  // left into the identity turn the right into the inverse.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 8; ++c) a[r][c] = c < 4 ? entry[r][c] : (c - 4 == r ? 1 : 0);
  for (int col = 0; col < 4; ++col) {
    // The largest entry in the column becomes the pivot. This keeps rounding errors small and
    // handles a zero on the diagonal, as in a quarter turn, which is still invertible.
    int pivot = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    if (std::fabs(a[pivot][col]) < 1e-300) return AcGeMatrix3d();
    for (int c = 0; c < 8; ++c) std::swap(a[col][c], a[pivot][c]);
    // d is a copy because the loop overwrites a[col][col]; dividing by the live entry would divide
    // the later columns by 1. The copy f below serves the same purpose.
    const double d = a[col][col];
    for (int c = 0; c < 8; ++c) a[col][c] /= d;
    for (int r = 0; r < 4; ++r) {
      if (r == col) continue;
      const double f = a[r][col];
      for (int c = 0; c < 8; ++c) a[r][c] -= f * a[col][c];
    }
  }
  AcGeMatrix3d m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.entry[r][c] = a[r][c + 4];
  return m;
}

// Uses the upper three rows only, so the matrix is taken as affine, with no perspective division.
AcGePoint3d& AcGePoint3d::transformBy(const AcGeMatrix3d& m) {
  const double nx = m(0, 0) * x + m(0, 1) * y + m(0, 2) * z + m(0, 3);
  const double ny = m(1, 0) * x + m(1, 1) * y + m(1, 2) * z + m(1, 3);
  const double nz = m(2, 0) * x + m(2, 1) * y + m(2, 2) * z + m(2, 3);
  // Assigned only now, because all three sums need the old coordinates.
  x = nx;
  y = ny;
  z = nz;
  return *this;
}

AcDbExtents::AcDbExtents() = default;
void AcDbExtents::addPoint(const AcGePoint3d& p) {
  // The first point sets both corners. Taking minimum and maximum against the corners of an empty
  // box would draw in a point nobody added.
  if (m_empty) {
    m_min = m_max = p;
    m_empty = false;
    return;
  }
  m_min = {std::min(m_min.x, p.x), std::min(m_min.y, p.y), std::min(m_min.z, p.z)};
  m_max = {std::max(m_max.x, p.x), std::max(m_max.y, p.y), std::max(m_max.z, p.z)};
}
void AcDbExtents::addExt(const AcDbExtents& e) {
  if (e.m_empty) return;
  addPoint(e.m_min);
  addPoint(e.m_max);
}
// Transforms all eight corners and boxes them again, since a rotation can make any corner the
// extreme one. The box stays parallel to the axes and can grow: a unit square turned by 45 degrees
// gets sides of about 1.41, and turning it back gives 2, not 1.
Acad::ErrorStatus AcDbExtents::transformBy(const AcGeMatrix3d& m) {
  if (m_empty) return Acad::eOk;
  AcDbExtents out;
  for (int i = 0; i < 8; ++i) {
    // The bits of i pick the corner: 5 is binary 101, so maximum x, minimum y and maximum z.
    AcGePoint3d p{(i & 1) ? m_max.x : m_min.x, (i & 2) ? m_max.y : m_min.y, (i & 4) ? m_max.z : m_min.z};
    out.addPoint(p.transformBy(m));
  }
  *this = out;
  return Acad::eOk;
}

// ---- handles ----
AcDbHandle::AcDbHandle(const ACHAR* hexText) {
  if (hexText == nullptr) return;
  const std::wstring t(hexText);
  // Sixteen hex digits fill the 64 bits exactly; one more would push the top digit out.
  if (t.empty() || t.size() > 16) return;
  Adesk::UInt64 v = 0;
  for (wchar_t c : t) {
    int d;
    if (c >= L'0' && c <= L'9') d = c - L'0';
    else if (c >= L'a' && c <= L'f') d = c - L'a' + 10;
    else if (c >= L'A' && c <= L'F') d = c - L'A' + 10;
    else return;
    // "1F" goes from 1 to 16 + 15 = 31. The sum stays in v until every digit has passed, so text
    // such as "1G" leaves m_value untouched.
    v = (v << 4) | static_cast<Adesk::UInt64>(d);
  }
  m_value = v;
}

// length counts characters and includes the terminator: "FF" needs 3. When the buffer is too small
// nothing is written.
bool AcDbHandle::getIntoAsciiBuffer(ACHAR* buffer, std::size_t length) const {
  const std::string s = hex_handle(m_value);
  if (buffer == nullptr || length < s.size() + 1) return false;
  for (std::size_t i = 0; i < s.size(); ++i) buffer[i] = static_cast<ACHAR>(s[i]);
  buffer[s.size()] = 0;
  return true;
}

// ---- host clock ----
extern "C" Adesk::UInt64 cadhostSteadyMs() {
  // While a host exists its clock answers, so modules follow manual time as well; otherwise the
  // system clock does.
  if (Core* c = core_if()) return c->clock.steadyMs();
  return static_cast<Adesk::UInt64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}
extern "C" Adesk::Int64 cadhostWallMs() {
  if (Core* c = core_if()) return c->clock.wallMs();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
// Goes through the same clock as the two time functions, so waits and readings agree; without a
// host the thread really sleeps.
extern "C" void cadhostSleepMs(Adesk::UInt32 ms) {
  if (Core* c = core_if()) {
    c->clock.sleepMs(ms);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
