// The attribute-block queries: references inside a window of a layout, the first reference of
// every block name in the current space, and the attributed references of one layout found
// by its handle or name. They read the drawing only; the window and layout-context queries
// change which layout is current.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <vector>

#include "cadsdk/sdk.h"
#include "document_facts.h"
#include "drawing_services.h"
#include "error_texts.h"
#include "read_object.h"
#include "text_convert.h"
#include "ui_locale.h"

namespace vkplugin {

namespace {

// References whose record cannot be read all share this text, so PerformQueryAllBlocks, which
// lists a name once, shows only the first of them.
constexpr const char* kUnknownBlockName = "未知块名";
constexpr const char* kAttributeTextError = "Cannot read block attribute text.";

// The block queries' JSON string: \t \n \r \" \\, other control bytes as \u00xx.
std::string Quote(const std::string& text) {
  std::string out;
  AppendJsonQuoted(out, text, true);
  return out;
}

// Both strings are UTF-8, converted by ReadUtf8Pair.
struct Attribute {
  std::string tag, value;
};

// The attributes of a reference in its order, erased ones and those that cannot be opened
// skipped; false when a tag or text cannot be read.
bool ReadAttributes(AcDbObjectIterator& it, std::vector<Attribute>& out) {
  for (it.start(); !it.done(); it.step()) {
    const AcDbObjectId id = it.objectId();
    if (id.isErased()) continue;
    const auto attribute = OpenForRead<AcDbAttribute>(id);
    if (!attribute) continue;
    Attribute pair;
    // On false, out still holds the pairs read before the failure; callers must drop it and answer
    // with an error.
    if (VkAttributeText::ReadUtf8Pair(attribute.get(), pair.tag, pair.value) != Acad::eOk) return false;
    out.push_back(std::move(pair));
  }
  return true;
}

// An empty list gives [], so a reference without attributes still makes valid JSON.
std::string AttributesJson(const std::vector<Attribute>& attributes) {
  std::string out = "[";
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"tag\":" + Quote(attributes[i].tag) + ",\"value\":" + Quote(attributes[i].value) + "}";
  }
  return out + "]";
}

// The reference's own block record name (an anonymous name unchanged), or the fixed text for
// a record that cannot be read.
std::string OwnBlockName(const AcDbBlockReference& reference) {
  if (const auto record = OpenForRead<AcDbBlockTableRecord>(reference.blockTableRecord())) {
    AcString name;
    if (record->getName(name) == Acad::eOk && !name.isEmpty()) return WideToUtf8(name.kwszPtr());
  }
  return kUnknownBlockName;
}

// The definition that names a reference: a dynamic block's own record, else its record.
AcDbObjectId EffectiveBlockRecord(const AcDbBlockReference& reference) {
  // Changing a dynamic block's parameters can leave the reference pointing at an anonymous record.
  // The reference 1B0 in the tests is *U5 through blockTableRecord() but DYN through the dynamic
  // record, so the choice between this and OwnBlockName changes the name a caller sees.
  AcDbDynBlockReference dynamic(reference.objectId());
  if (dynamic.isDynamicBlock() && !dynamic.dynamicBlockTableRecord().isNull()) return dynamic.dynamicBlockTableRecord();
  return reference.blockTableRecord();
}

std::string HandleText(const AcDbObject& object) {
  AcDbHandle handle;
  object.getAcDbHandle(handle);
  // A handle has 64 bits, at most 16 hexadecimal digits and a terminator, so 32 characters are
  // enough.
  ACHAR buffer[32] = {0};
  handle.getIntoAsciiBuffer(buffer, 32);
  return WideToUtf8(buffer);
}

// The error form of PerformQueryLayoutContext, an object with a code; the other two queries answer
// with ErrorText instead.
std::string ContextError(const char* code, const char* message) {
  return std::string("{\"success\":false,\"errorCode\":") + Quote(code) + ",\"message\":" + Quote(message) + "}";
}

// One attributed reference, held back until the sort. numericHandle is only the sort key and is
// not written to the answer.
struct BlockResult {
  std::uint64_t numericHandle = 0;
  std::string handle, name;
  std::vector<Attribute> attributes;
};

}  // namespace

namespace VkAttributeText {

// A multiline attribute keeps its text in an MText object, so it is read from there and not
// through textString. The caller owns what getMTextAttribute returns, hence the unique_ptr. The
// drawing-layouts reader uses this method too.
Acad::ErrorStatus ReadValue(const AcDbAttribute* attribute, AcString& text) {
  if (attribute == nullptr) return Acad::eInvalidInput;
  if (attribute->isMTextAttribute()) {
    const std::unique_ptr<AcDbMText> mtext(attribute->getMTextAttribute());
    if (!mtext) return Acad::eInvalidInput;
    return mtext->text(text);
  }
  return attribute->textString(text);
}

// The outputs are assigned only after both reads have succeeded, so a failure leaves the caller's
// tag and value as they were.
Acad::ErrorStatus ReadUtf8Pair(const AcDbAttribute* attribute, std::string& tag, std::string& value) {
  if (attribute == nullptr) return Acad::eInvalidInput;
  AcString wideTag, wideValue;
  Acad::ErrorStatus es = attribute->tag(wideTag);
  if (es != Acad::eOk) return es;
  es = ReadValue(attribute, wideValue);
  if (es != Acad::eOk) return es;
  tag = WideToUtf8(wideTag.kwszPtr());
  value = WideToUtf8(wideValue.kwszPtr());
  return Acad::eOk;
}

}  // namespace VkAttributeText

// Makes the layout current, selects the block references lying wholly inside the window and lists
// them in selection order, repeated names included. The layout stays current afterwards.
std::string PerformQueryBlocksByWindow(double xmin, double ymin, double xmax, double ymax, const std::string& layout) {
  if (const auto drawing = MdiActiveDrawing(); !drawing) return drawing.error();
  // The attributes name output files: those of another space must never come back.
  SwitchSpace(layout);
  // The switch is judged by reading the current name back. With Layout1 current and "Missing"
  // requested, the names differ and the query stops here; going on would return the blocks of
  // Layout1 as if they belonged to the requested layout.
  const std::string current = CurrentSpaceName();
  if (!SameLayoutName(current, layout)) {
    return ErrorText("Cannot switch to layout \"" + layout + "\"; the current layout is \"" + current + "\".");
  }
  // The call gets copies, so the selection below still uses the caller's corners; the copies
  // appear only in the console line.
  double vxmin = xmin, vymin = ymin, vxmax = xmax, vymax = ymax;
  FocusAndGetPlotWindow(vxmin, vymin, vxmax, vymax);

  const double corner1[3] = {xmin, ymin, 0}, corner2[3] = {xmax, ymax, 0};
  // DXF group 0 is the entity type, so the filter admits block references alone. The list belongs
  // to this function and is released as soon as the selection has been made.
  resbuf* filter = acutBuildList(RTDXF0, L"INSERT", 0);
  ads_name selection{0, 0};
  const int selected = acedSSGet(L"W", corner1, corner2, filter, selection);
  acutRelRb(filter);
  // A window with nothing in it also ends here, with an empty list and no console line; there is
  // no selection set to free yet.
  if (selected != RTNORM) return "[]";
  Adesk::Int32 length = 0;
  acedSSLength(selection, &length);
  std::string out = "[";
  bool first = true;
  for (Adesk::Int32 i = 0; i < length; ++i) {
    ads_name name{0, 0};
    AcDbObjectId id;
    if (acedSSName(selection, i, name) != RTNORM || acdbGetObjectId(id, name) != Acad::eOk) continue;
    const auto reference = OpenForRead<AcDbBlockReference>(id);
    if (!reference) continue;
    const std::unique_ptr<AcDbObjectIterator> it(reference->attributeIterator());
    if (!it) continue;
    std::vector<Attribute> attributes;
    if (!ReadAttributes(*it, attributes)) {
      // The selection set has to be freed on this early return as well. The references already
      // written are discarded, so a caller never gets a list with one silently missing.
      acedSSFree(selection);
      return ErrorText(kAttributeTextError);
    }
    // The comma depends on what has been written, not on i: if entry 0 was skipped above, entry 1
    // must still come without one.
    if (!first) out += ',';
    first = false;
    out += "{\"blockName\":" + Quote(OwnBlockName(*reference)) + ",\"attributes\":" + AttributesJson(attributes) + "}";
  }
  out += "]";
  acedSSFree(selection);
  acutPrintf(vkText(L"\n[Vaskor] 块查询完成：窗口(%.1f,%.1f ~ %.1f,%.1f)，布局=%hs，找到 %d 个块。\n",
                    L"\n[Vaskor] 圖塊查詢完成：視窗(%.1f,%.1f ~ %.1f,%.1f)，配置=%hs，找到 %d 個圖塊。\n",
                    L"\n[Vaskor] Block query completed: window (%.1f,%.1f ~ %.1f,%.1f), layout=%hs, %d block(s) found.\n"),
             vxmin, vymin, vxmax, vymax, layout.c_str(), static_cast<int>(length));
  return out;
}

// Walks the current space without changing it and lists one reference for each own block name. If
// two TB references come as 1A0 and then 9F, only 1A0 and its values are returned.
std::string PerformQueryAllBlocks() {
  const auto drawing = MdiActiveDrawing();
  if (!drawing) return drawing.error();
  AcDbDatabase* database = drawing.value()->database();
  const auto space = OpenForRead<AcDbBlockTableRecord>(database->currentSpaceId());
  AcDbBlockTableRecordIterator* rawIt = nullptr;
  // The two flags start the iterator at the beginning and pass over erased entities.
  if (!space || space->newIterator(rawIt, true, true) != Acad::eOk || rawIt == nullptr) {
    return ErrorText("Cannot open current space.");
  }
  const std::unique_ptr<AcDbBlockTableRecordIterator> it(rawIt);
  std::set<std::string> seen;
  std::string out = "[";
  for (; !it->done(); it->step()) {
    AcDbEntity* raw = nullptr;
    if (it->getEntity(raw, AcDb::kForRead) != Acad::eOk || raw == nullptr) continue;
    // The entity holds the opened object for this pass of the loop; reference is the same object
    // after a cast and must not outlive it.
    const ReadObject<AcDbEntity> entity(raw);
    const AcDbBlockReference* reference = AcDbBlockReference::cast(entity.get());
    if (reference == nullptr) continue;
    const std::unique_ptr<AcDbObjectIterator> attributesIt(reference->attributeIterator());
    if (!attributesIt) continue;
    const std::string name = OwnBlockName(*reference);
    // The name is recorded only after the attribute iterator was obtained, so a reference passed
    // over above does not use up its name for a later one.
    if (!seen.insert(name).second) continue;
    std::vector<Attribute> attributes;
    if (!ReadAttributes(*attributesIt, attributes)) return ErrorText(kAttributeTextError);
    // Each new name is either written or ends the query, so the size of the set tells whether a
    // comma is due: 1 for the first entry, 2 for the second.
    if (seen.size() > 1) out += ',';
    // The first reference's handle lets a caller find the reference its values came from.
    out += "{\"blockName\":" + Quote(name) + ",\"blockHandle\":" + Quote(HandleText(*reference)) +
           ",\"attributes\":" + AttributesJson(attributes) + "}";
  }
  out += "]";
  std::string spaceName = "Unknown";
  resbuf ctab{};
  // CTAB serves only the console line here. acedGetVar allocates the string, so it must be
  // released after the conversion.
  if (acedGetVar(L"CTAB", &ctab) == RTNORM && ctab.restype == RTSTR && ctab.resval.rstring != nullptr) {
    spaceName = WideToUtf8(ctab.resval.rstring);
    acutDelString(ctab.resval.rstring);
    if (spaceName.size() > 256) spaceName.resize(256);
  }
  acutPrintf(vkText(L"\n[Vaskor] 全部块查询完成：空间=%hs，找到 %d 个不重复属性块定义。\n",
                    L"\n[Vaskor] 全部圖塊查詢完成：空間=%hs，找到 %d 個不重複屬性圖塊定義。\n",
                    L"\n[Vaskor] All-block query completed: space=%hs, %d unique attribute block definition(s) found.\n"),
             spaceName.c_str(), static_cast<int>(seen.size()));
  return out;
}

// Resolves the layout, reads its real name and block record, makes it current, then collects,
// sorts and writes its attributed references. A non-empty handle decides alone; the name is looked
// up only without one. The layout is activated even when includeBlocks is false, and blocks is
// then an empty array.
std::string PerformQueryLayoutContext(const std::string& layoutName, const std::string& layoutHandle,
                                      bool includeBlocks) {
  AcApDocManager* manager = acDocManagerPtr();
  AcApDocument* document = manager != nullptr ? manager->curDocument() : nullptr;
  AcDbDatabase* database = document != nullptr ? document->database() : nullptr;
  if (database == nullptr) return ContextError("active_document_missing", "No active document database.");

  AcDbObjectId layoutId;
  if (!layoutHandle.empty()) {
    const AcDbHandle handle(Utf8ToWide(layoutHandle).c_str());
    // The false argument keeps the database from creating an ID for a handle it does not know.
    // Text that is no handle, such as XYZ, and an unused handle, such as FFFF, end in the same
    // code.
    if (handle.isNull() || database->getAcDbObjectId(layoutId, false, handle) != Acad::eOk || layoutId.isNull()) {
      return ContextError("layout_handle_invalid", "The authoritative layoutHandle could not be resolved.");
    }
  } else {
    AcDbHostApplicationServices* services = acdbHostApplicationServices();
    AcDbLayoutManager* layouts = services != nullptr ? services->layoutManager() : nullptr;
    if (layouts != nullptr) layoutId = layouts->findLayoutNamed(Utf8ToWide(layoutName).c_str(), database);
    if (layoutId.isNull()) return ContextError("layout_not_found", "The requested layout name was not found.");
  }
  std::string actualName;
  AcDbObjectId recordId;
  {
    // A valid handle can belong to any kind of object: 9F in the tests is a block reference, so it
    // resolves above but cannot be opened as a layout. The inner scope ends the read access before
    // the layout is switched.
    const auto layout = OpenForRead<AcDbLayout>(layoutId);
    if (!layout) return ContextError("layout_object_invalid", "The resolved handle is not a readable layout object.");
    AcString name;
    if (layout->getLayoutName(name) == Acad::eOk) actualName = WideToUtf8(name.kwszPtr());
    recordId = layout->getBlockTableRecordId();
  }
  if (actualName.empty() || recordId.isNull()) {
    return ContextError("layout_object_invalid", "The resolved layout has no usable name or BTR.");
  }
  // The name read from the object is used, not the requested one, which may be wrong or differ in
  // case.
  if (!SwitchSpaceSync(actualName)) {
    return ContextError("layout_activation_failed", "The resolved layout could not be activated.");
  }
  std::vector<BlockResult> blocks;
  if (includeBlocks) {
    const auto record = OpenForRead<AcDbBlockTableRecord>(recordId);
    if (!record) return ContextError("layout_btr_open_failed", "The target layout BTR could not be opened.");
    AcDbBlockTableRecordIterator* rawIt = nullptr;
    if (record->newIterator(rawIt, true, true) == Acad::eOk && rawIt != nullptr) {
      const std::unique_ptr<AcDbBlockTableRecordIterator> it(rawIt);
      for (; !it->done(); it->step()) {
        AcDbEntity* raw = nullptr;
        if (it->getEntity(raw, AcDb::kForRead) != Acad::eOk || raw == nullptr) continue;
        const ReadObject<AcDbEntity> entity(raw);
        const AcDbBlockReference* reference = AcDbBlockReference::cast(entity.get());
        if (reference == nullptr) continue;
        const std::unique_ptr<AcDbObjectIterator> attributesIt(reference->attributeIterator());
        if (!attributesIt) continue;
        BlockResult block;
        block.handle = HandleText(*reference);
        // Handles are hexadecimal and must be ordered by value: 9F is 159 and comes before 1A0,
        // which is 416, while text order would put 1A0 first.
        block.numericHandle = std::strtoull(block.handle.c_str(), nullptr, 16);
        // A definition that cannot be read leaves the name empty; the reference is still listed
        // with its handle.
        if (const auto definition = OpenForRead<AcDbBlockTableRecord>(EffectiveBlockRecord(*reference))) {
          AcString name;
          if (definition->getName(name) == Acad::eOk) block.name = WideToUtf8(name.kwszPtr());
        }
        if (!ReadAttributes(*attributesIt, block.attributes)) {
          return ContextError("layout_attributes_read_failed", "The layout attribute text could not be read.");
        }
        // Unlike the other two queries, this one leaves out references with no readable
        // attributes.
        if (!block.attributes.empty()) blocks.push_back(std::move(block));
      }
    }
  }
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const BlockResult& a, const BlockResult& b) { return a.numericHandle < b.numericHandle; });
  // requestedLayoutName and layoutHandle repeat the request, so layoutHandle is empty when the
  // layout was found by name.
  std::string out = "{\"success\":true,\"requestedLayoutName\":" + Quote(layoutName) +
                    ",\"actualLayoutName\":" + Quote(actualName) + ",\"layoutHandle\":" + Quote(layoutHandle) +
                    ",\"blocks\":[";
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"blockName\":" + Quote(blocks[i].name) + ",\"blockHandle\":" + Quote(blocks[i].handle) +
           ",\"attributes\":" + AttributesJson(blocks[i].attributes) + "}";
  }
  return out + "]}";
}

}  // namespace vkplugin
