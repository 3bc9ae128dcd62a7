// Small owning holders of the drawing services: an object opened for read is closed when its
// holder ends, on every path; and the JSON string quoting their replies share.
#pragma once

#include <memory>
#include <string>

#include "cadsdk/sdk.h"

namespace vkplugin {

struct CloseObject {
  void operator()(AcDbObject* object) const { object->close(); }
};
template <class T>
using ReadObject = std::unique_ptr<T, CloseObject>;

// The publish engine of one plot, destroyed when its holder ends, on every path.
struct EngineGuard {
  AcPlPlotEngine* engine = nullptr;
  EngineGuard() = default;
  EngineGuard(const EngineGuard&) = delete;
  EngineGuard& operator=(const EngineGuard&) = delete;
  ~EngineGuard() {
    if (engine != nullptr) engine->destroy();
  }
};

// Opens for read; an empty holder when the open fails, with the CAD status in `status` when
// it is asked for.
template <class T>
ReadObject<T> OpenForRead(AcDbObjectId id, Acad::ErrorStatus* status = nullptr) {
  T* object = nullptr;
  const Acad::ErrorStatus es = acdbOpenObject(object, id, AcDb::kForRead);
  if (status != nullptr) *status = es;
  if (es != Acad::eOk) return ReadObject<T>();
  return ReadObject<T>(object);
}

// A JSON string: the double quote and the backslash escaped, the other bytes below 0x20 as
// \u00 and two lower-case hex digits (TAB, LF and CR as \t, \n, \r when shortEscapes), every
// other byte (UTF-8 included) copied.
inline void AppendJsonQuoted(std::string& out, const std::string& text, bool shortEscapes) {
  static const char* const kHex = "0123456789abcdef";
  out.push_back('"');
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (shortEscapes && (c == '\t' || c == '\n' || c == '\r')) {
      out.push_back('\\');
      out.push_back(c == '\t' ? 't' : c == '\n' ? 'n' : 'r');
    } else if (byte < 0x20) {
      out += "\\u00";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

// The layout manager of the host application, or null.
inline AcDbLayoutManager* LayoutManager() {
  AcDbHostApplicationServices* services = acdbHostApplicationServices();
  return services != nullptr ? services->layoutManager() : nullptr;
}

// The active layout of a document's database (model space included), or a null id.
inline AcDbObjectId ActiveLayoutId(AcApDocument* document) {
  AcDbLayoutManager* layouts = LayoutManager();
  AcDbDatabase* database = document != nullptr ? document->database() : nullptr;
  AcString name;
  if (layouts == nullptr || database == nullptr || layouts->getActiveLayoutName(name, true, database) != Acad::eOk ||
      name.isEmpty()) {
    return AcDbObjectId();
  }
  return layouts->findLayoutNamed(name.kwszPtr(), database);
}

}  // namespace vkplugin
