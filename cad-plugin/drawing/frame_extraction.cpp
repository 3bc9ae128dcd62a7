// The two internal extraction commands: Model space's frame-recognition input as Schema 2
// JSON, and the frame rectangles of the current layout as "R;" lines. Each runs in command
// context and finishes the extraction task that waits for it.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cwctype>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "cadsdk/sdk.h"
#include "running_task.h"
#include "drawing_services.h"
#include "frame_recognition.h"
#include "read_object.h"
#include "result.h"
#include "text_convert.h"
#include "ui_locale.h"

namespace vkplugin {

namespace {

// Used in two ways: the most a line may lean and still count as vertical or horizontal, and how
// far apart two parallel lines may be and still count as the same side.
constexpr double kSideTolerance = 1.0;
// How far a side may fall short of a corner before the four lines stop counting as a closed
// border.
constexpr double kCornerTolerance = 5.0;
constexpr std::size_t kLayoutNameBytes = 127;
// Includes the newline: RectLine cuts the text to 382 bytes and then adds "\n".
constexpr std::size_t kLineBytes = 383;

// One border candidate of a block definition: the line a side holds.
struct LineSeg {
  AcGePoint3d start, end;
  bool valid = false;
};
// The outermost line found so far for one side of a border. The length is the extent along the
// side's own axis (dy for left and right, dx for top and bottom), not the true length of a
// slightly leaning line.
struct Side {
  LineSeg line;
  double length = 0;
};

void Take(Side& side, const AcGePoint3d& start, const AcGePoint3d& end, double length) {
  side.line = {start, end, true};
  side.length = length;
}

// A vertical candidate at x (or a horizontal one at y): taken when the side is empty or the
// line lies further out, or when it lies on the side's line and is longer.
void Offer(Side& side, double at, double held, double length, bool outward, const AcGePoint3d& start,
           const AcGePoint3d& end) {
  // A line further out wins whatever its length; length decides only between lines within
  // kSideTolerance. With the left side held at x=0 and 100 long, a line at x=0.5 that is 200 long
  // replaces it, while one at x=3 does not.
  if (!side.line.valid || outward) {
    Take(side, start, end, length);
  } else if (std::fabs(at - held) <= kSideTolerance && length > side.length) {
    Take(side, start, end, length);
  }
}

void Print(const wchar_t* zhCN, const wchar_t* zhTW, const wchar_t* english) {
  acutPrintf(L"\n%s\n", vkText(zhCN, zhTW, english));
}

// std::to_chars ignores the locale, so the separator is a point on every system: 420 becomes
// "420.0000".
std::string Fixed4(double value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
  return std::string(buffer, result.ptr);
}

// Cuts to at most `bytes` bytes without splitting a UTF-8 sequence.
std::string CutUtf8(std::string text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // text[cut] is the first byte to be dropped. If it is a continuation byte, the cut would fall
  // inside a character, so it moves back to that character's lead byte. With 44 three-byte
  // characters and a limit of 127, byte 127 is a continuation byte and 126 a lead byte, which
  // leaves 126 bytes, or 42 whole characters.
  std::size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

// A name as a literal selection-filter pattern: every character the CAD program's wildcard
// rules give a meaning gets the backquote escape.
std::wstring EscapeWildcards(const std::wstring& name) {
  // The backquote is itself in the set, so a name that contains one still matches literally:
  // "Sheet #1" becomes "Sheet `#1" and "`q" becomes "``q". The reserve covers a name in which
  // every character is escaped.
  std::wstring pattern;
  pattern.reserve(name.size() * 2);
  for (const wchar_t c : name) {
    if (std::wstring_view(L"#@.*?~[]-,`").find(c) != std::wstring_view::npos) pattern.push_back(L'`');
    pattern.push_back(c);
  }
  return pattern;
}

std::string RectLine(const Rect4& rect, const std::string& layout) {
  // The layout name stands last so that the cut shortens the name before it reaches the
  // coordinates.
  return CutUtf8("R;" + Fixed4(rect.xmin) + ";" + Fixed4(rect.ymin) + ";" + Fixed4(rect.xmax) + ";" +
                     Fixed4(rect.ymax) + ";" + layout,
                 kLineBytes - 1) +
         "\n";
}

bool EqualsNoCase(const wchar_t* a, const wchar_t* b) {
  for (; *a != L'\0' && *b != L'\0'; ++a, ++b) {
    if (std::towlower(*a) != std::towlower(*b)) return false;
  }
  // The loop stops at the first terminator or mismatch, so this is true only when both strings
  // ended together; a mere prefix does not match.
  return *a == *b;
}

}  // namespace

Rect4 ExtentsToRect(const AcDbExtents& extents) {
  return {extents.minPoint().x, extents.minPoint().y, extents.maxPoint().x, extents.maxPoint().y, true};
}

// Gives the axis-aligned bounds of the transformed rectangle. All four corners are needed because
// a rotation can make any of them the extreme one: 420 x 297 turned by 90° becomes 297 wide and
// 420 high. The result is marked valid whatever the input was, so callers test the input's valid
// flag first.
Rect4 TransformRect(const Rect4& rect, const AcGeMatrix3d& transform) {
  Rect4 out{1e20, 1e20, -1e20, -1e20, true};
  for (AcGePoint3d corner : {AcGePoint3d(rect.xmin, rect.ymin, 0), AcGePoint3d(rect.xmax, rect.ymin, 0),
                             AcGePoint3d(rect.xmax, rect.ymax, 0), AcGePoint3d(rect.xmin, rect.ymax, 0)}) {
    corner.transformBy(transform);
    out.xmin = std::min(out.xmin, corner.x);
    out.ymin = std::min(out.ymin, corner.y);
    out.xmax = std::max(out.xmax, corner.x);
    out.ymax = std::max(out.ymax, corner.y);
  }
  return out;
}

// An invalid rectangle counts as 0, so it can't win the strict "larger than" comparisons in
// CalcBlockExtent.
double RectArea(const Rect4& rect) { return rect.valid ? (rect.xmax - rect.xmin) * (rect.ymax - rect.ymin) : 0.0; }

// Finds the largest frame in a block definition: a polyline's bounds, a nested block's frame, or a
// border made of four separate lines. The result is in the definition's own coordinates, so the
// caller must apply the reference's blockTransform. An unreadable definition gives {}, which
// callers detect through valid.
Rect4 CalcBlockExtent(AcDbObjectId blockTableRecordId, int depth, const wchar_t* /*blockName*/) {
  if (depth >= 3) return {};
  const auto definition = OpenForRead<AcDbBlockTableRecord>(blockTableRecordId);
  if (!definition) return {};
  AcDbBlockTableRecordIterator* rawIt = nullptr;
  if (definition->newIterator(rawIt, true, true) != Acad::eOk || rawIt == nullptr) return {};
  std::unique_ptr<AcDbBlockTableRecordIterator> it(rawIt);

  Rect4 best;
  double bestArea = 0.0;
  Side left, right, top, bottom;
  for (; !it->done(); it->step()) {
    AcDbEntity* raw = nullptr;
    if (it->getEntity(raw, AcDb::kForRead) != Acad::eOk || raw == nullptr) continue;
    const ReadObject<AcDbEntity> entity(raw);
    if (const AcDbPolyline* polyline = AcDbPolyline::cast(entity.get())) {
      AcDbExtents extents;
      if (polyline->getGeomExtents(extents) == Acad::eOk) {
        const Rect4 rect = ExtentsToRect(extents);
        if (RectArea(rect) > bestArea) {
          best = rect;
          bestArea = RectArea(rect);
        }
      }
    } else if (const AcDbLine* line = AcDbLine::cast(entity.get())) {
      const AcGePoint3d s = line->startPoint(), e = line->endPoint();
      const double dx = std::fabs(s.x - e.x), dy = std::fabs(s.y - e.y);
      if (dx <= kSideTolerance) {
        // Each upright line is offered to both sides, so the first one fills left and right alike.
        // A lone line therefore gives a width of 0 and an area that can't beat bestArea.
        Offer(left, s.x, left.line.start.x, dy, left.line.valid && s.x < left.line.start.x, s, e);
        Offer(right, s.x, right.line.start.x, dy, right.line.valid && s.x > right.line.start.x, s, e);
      }
      if (dy <= kSideTolerance) {
        Offer(top, s.y, top.line.start.y, dx, top.line.valid && s.y > top.line.start.y, s, e);
        Offer(bottom, s.y, bottom.line.start.y, dx, bottom.line.valid && s.y < bottom.line.start.y, s, e);
      }
    } else if (const AcDbBlockReference* reference = AcDbBlockReference::cast(entity.get())) {
      // The selected block is depth 0, so definitions at depths 1 and 2 are read and references
      // found at depth 2 are ignored. This limit is also what ends the recursion.
      if (depth < 2) {
        const Rect4 inner = CalcBlockExtent(reference->blockTableRecord(), depth + 1, nullptr);
        if (inner.valid) {
          // The areas are compared after the transform because the insertion scale counts: a 100 x
          // 50 frame inserted at scale 2 competes with 20000, not 5000.
          const Rect4 rect = TransformRect(inner, reference->blockTransform());
          if (RectArea(rect) > bestArea) {
            best = rect;
            bestArea = RectArea(rect);
          }
        }
      }
    }
  }

  if (left.line.valid && right.line.valid && top.line.valid && bottom.line.valid && left.length > 0 &&
      right.length > 0 && top.length > 0 && bottom.length > 0) {
    const double leftX = left.line.start.x, rightX = right.line.start.x;
    const double topY = top.line.start.y, bottomY = bottom.line.start.y;
    const double leftBottomY = std::min(left.line.start.y, left.line.end.y);
    const double leftTopY = std::max(left.line.start.y, left.line.end.y);
    const double rightBottomY = std::min(right.line.start.y, right.line.end.y);
    const double rightTopY = std::max(right.line.start.y, right.line.end.y);
    const double topLeftX = std::min(top.line.start.x, top.line.end.x);
    const double topRightX = std::max(top.line.start.x, top.line.end.x);
    const double bottomLeftX = std::min(bottom.line.start.x, bottom.line.end.x);
    const double bottomRightX = std::max(bottom.line.start.x, bottom.line.end.x);
    const double t = kCornerTolerance;
    // Each test is one-sided: a line may run past a corner by any amount but may stop at most 5
    // short of it. With the right side at x=420, a top line ending at 415 or 450 passes and one
    // ending at 414 fails.
    const bool corners = topLeftX <= leftX + t && leftTopY >= topY - t && topRightX >= rightX - t &&
                         rightTopY >= topY - t && bottomRightX >= rightX - t && rightBottomY <= bottomY + t &&
                         bottomLeftX <= leftX + t && leftBottomY <= bottomY + t;
    if (corners) {
      const double width = std::fabs(rightX - leftX), height = std::fabs(topY - bottomY);
      if (top.length >= width - t && left.length >= height - t && width * height > bestArea) {
        best = {leftX, bottomY, rightX, topY, true};
      }
    }
  }
  return best;
}

int SwitchSpace(const std::string& layoutName) {
  std::wstring wide = Utf8ToWide(layoutName);
  if (wide.size() > 255) wide.resize(255);
  resbuf value{};
  value.restype = RTSTR;
  // Points into the local string, so the shortening has to come first, and this resbuf must not be
  // passed to acutRelRb.
  value.resval.rstring = wide.data();
  return acedSetVar(L"CTAB", &value);
}

VkFrameRecognition::Fixture ExtractModelRecognitionInput() {
  AcApDocManager* manager = acDocManagerPtr();
  AcApDocument* document = manager != nullptr ? manager->curDocument() : nullptr;
  AcDbDatabase* database = document != nullptr ? document->database() : nullptr;
  // Thrown rather than returned, so that vaskorNativeExtractCmd reports it like any failure inside
  // Extract.
  if (database == nullptr) throw std::runtime_error("No active document for frame recognition extraction.");
  std::string fileName = WideToUtf8(document->fileName());
  // Looks for both separators, so only the bare file name goes into the fixture; a name without a
  // folder is kept whole.
  const std::size_t cut = fileName.find_last_of("/\\");
  if (cut != std::string::npos) fileName.erase(0, cut + 1);
  return VkFrameRecognition::Extract(database, VkFrameRecognition::GetProductionSettings(), fileName);
}

void vaskorNativeExtractCmd() {
  RunningTask* task = AwaitingTask(HandOffCommand::kNativeExtract, ReadHandOffToken());
  if (task == nullptr) return;
  std::string failure;
  // The task is finished with the JSON only after both extraction and serialization have
  // succeeded. An exception from either becomes the failure text, which is handed over below with
  // false.
  try {
    const VkFrameRecognition::Fixture fixture = ExtractModelRecognitionInput();
    const std::string json = VkFrameRecognition::Serialize(fixture);
    task->finish(json, true);
    const auto& input = fixture.RecognitionInput;
    const std::string summary = "Schema 2 input collected: H=" + std::to_string(input.HorizontalLines.size()) +
                                ", V=" + std::to_string(input.VerticalLines.size()) +
                                ", PolylineBounds=" + std::to_string(input.PolylineBounds.size()) + ".";
    acutPrintf(L"\n[Vaskor] %s\n", Utf8ToWide(summary).c_str());
    return;
  } catch (const std::exception& e) {
    failure = ErrorText(std::string("Frame recognition extraction failed: ") + e.what());
  } catch (...) {
    failure = ErrorText("Frame recognition extraction failed: unknown native exception.");
  }
  task->finish(failure, false);
  acutPrintf(L"\n[Vaskor] %s\n", Utf8ToWide(failure).c_str());
}

void vaskorNativeExtractPaperCmd() {
  RunningTask* task = AwaitingTask(HandOffCommand::kNativeExtractPaper, ReadHandOffToken());
  if (task == nullptr) return;
  // Passes true for every outcome of this command, so the receiver tells frames, "None" and an
  // error apart by the text alone.
  const auto finish = [task](const std::string& text) { task->finish(text, true); };
  Print(L"[Vaskor Native] 正在提取当前布局图框...", L"[Vaskor Native] 正在擷取目前配置圖框...",
        L"[Vaskor Native] Extracting frames from the current layout...");
  resbuf ctab{};
  if (acedGetVar(L"CTAB", &ctab) != RTNORM || ctab.restype != RTSTR || ctab.resval.rstring == nullptr) {
    finish(ErrorText("Cannot get CTAB"));
    Print(L"[错误] 无法获取当前布局名。", L"[錯誤] 無法取得目前配置名稱。", L"[Error] Unable to read the current layout name.");
    return;
  }
  // acedGetVar allocates the string and the caller must release it, so it is copied before
  // acutDelString.
  std::wstring wideName = ctab.resval.rstring;
  acutDelString(ctab.resval.rstring);
  if (wideName.empty()) {
    finish(ErrorText("Layout name empty"));
    Print(L"[错误] 当前布局名为空。", L"[錯誤] 目前配置名稱為空。", L"[Error] The current layout name is empty.");
    return;
  }
  const std::string layout = CutUtf8(WideToUtf8(wideName), kLayoutNameBytes);

  // The whole name goes into the filter, escaped: a shortened name, or a "#" or "*" read as
  // a wildcard, selects another layout's entities or none.
  resbuf* filter = acutBuildList(RTDXF0, L"LWPOLYLINE,INSERT", 410, EscapeWildcards(wideName).c_str(), 0);
  ads_name selection{0, 0};
  const int selected = acedSSGet(L"X", nullptr, nullptr, filter, selection);
  // Released before the result is checked, so the early return below doesn't leak it. That return
  // has no selection set to free either.
  acutRelRb(filter);
  if (selected != RTNORM) {
    finish("None");
    Print(L"[警告] 当前布局无匹配图框实体。", L"[警告] 目前配置沒有匹配的圖框實體。",
          L"[Warning] The current layout contains no matching frame entities.");
    return;
  }
  std::string lines;
  int count = 0;
  Adesk::Int32 length = 0;
  acedSSLength(selection, &length);
  for (Adesk::Int32 i = 0; i < length; ++i) {
    ads_name name{0, 0};
    AcDbObjectId id;
    if (acedSSName(selection, i, name) != RTNORM || acdbGetObjectId(id, name) != Acad::eOk) continue;
    AcDbEntity* raw = nullptr;
    if (acdbOpenAcDbEntity(raw, id, AcDb::kForRead) != Acad::eOk || raw == nullptr) continue;
    const ReadObject<AcDbEntity> entity(raw);
    const ACHAR* className = entity->isA()->name();
    // Compares the entity's own class name, so derived classes are skipped even when the filter
    // selected them.
    if (EqualsNoCase(className, L"AcDbPolyline")) {
      AcDbExtents extents;
      if (entity->getGeomExtents(extents) == Acad::eOk) {
        lines += RectLine(ExtentsToRect(extents), layout);
        ++count;
      }
    } else if (EqualsNoCase(className, L"AcDbBlockReference")) {
      const auto* reference = AcDbBlockReference::cast(entity.get());
      std::wstring blockName;
      if (const auto definition = OpenForRead<AcDbBlockTableRecord>(reference->blockTableRecord())) {
        AcString text;
        if (definition->getName(text) == Acad::eOk) blockName = text.kwszPtr();
      }
      const Rect4 rect = CalcBlockExtent(reference->blockTableRecord(), 0, blockName.c_str());
      if (rect.valid) {
        // CalcBlockExtent works in block coordinates; this transform places the frame in the
        // layout.
        lines += RectLine(TransformRect(rect, reference->blockTransform()), layout);
        ++count;
      }
    }
  }
  acedSSFree(selection);
  // Entities were selected but none gave a rectangle. The answer is "None" as for an empty
  // selection; only the console message differs.
  if (count == 0) {
    finish("None");
    Print(L"[Vaskor] 当前布局扫描完成，未发现匹配图框。", L"[Vaskor] 目前配置掃描完成，未發現匹配圖框。",
          L"[Vaskor] Current-layout scan completed; no matching frames were found.");
    return;
  }
  finish(lines);
  const std::wstring done = vkText(L"\n[Vaskor] 布局解析完成：已返回 %d 个图框。\n", L"\n[Vaskor] 配置解析完成：已傳回 %d 個圖框。\n",
                                   L"\n[Vaskor] Layout extraction completed: %d frame(s) returned.\n");
  // The translated text is the format string, so each language version must contain exactly one
  // %d.
  acutPrintf(done.c_str(), count);
}

}  // namespace vkplugin
