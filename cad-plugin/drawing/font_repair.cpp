// Text-style font repair: every style whose font file (or big-font file) this installation
// cannot find gets the SHX pair every installation has, so its text never plots as missing
// glyphs; the drawing is then regenerated. The changes stay unsaved in the open drawing.
#include <memory>

#include "cadsdk/sdk.h"
#include "document_facts.h"
#include "drawing_services.h"
#include "read_object.h"
#include "result.h"
#include "ui_locale.h"

namespace vkplugin {

namespace {

constexpr const ACHAR* kFontFile = L"txt.shx";
constexpr const ACHAR* kBigFontFile = L"gbcbig.shx";

bool NeedsRepair(const AcDbTextStyleTableRecord& style) {
  // A style with a typeface is drawn with that TrueType face, not with its font files: a
  // working TrueType style is left alone.
  AcString typeface;
  bool bold = false, italic = false;
  int charset = 0, pitch = 0, family = 0;
  if (style.font(typeface, bold, italic, charset, pitch, family) == Acad::eOk && !typeface.isEmpty()) return false;
  const ACHAR* font = nullptr;
  if (style.fileName(font) != Acad::eOk) font = nullptr;
  if (fontFixIsMissing(font)) return true;
  const ACHAR* bigFont = nullptr;
  if (style.bigFontFileName(bigFont) != Acad::eOk) bigFont = nullptr;
  return bigFont != nullptr && *bigFont != L'\0' && fontFixIsMissing(bigFont);
}

}  // namespace

bool fontFixIsMissing(const wchar_t* fileName) {
  if (fileName == nullptr || *fileName == L'\0') return true;
  AcDbHostApplicationServices* services = acdbHostApplicationServices();
  AcDbDatabase* database = services != nullptr ? services->workingDatabase() : nullptr;
  if (services == nullptr) return true;
  ACHAR found[4096] = {0};
  return services->findFile(found, sizeof found / sizeof found[0], fileName, database,
                            AcDbHostApplicationServices::kFontFile) != Acad::eOk ||
         found[0] == L'\0';
}

std::string PerformFixMissingFonts() {
  const auto drawing = MdiActiveDrawing();
  if (!drawing) return drawing.error();
  AcApDocument* document = drawing.value();
  AcDbDatabase* database = document->database();
  AcDbTextStyleTable* rawTable = nullptr;
  if (database->getTextStyleTable(rawTable, AcDb::kForRead) != Acad::eOk || rawTable == nullptr) {
    return ErrorText("Cannot open text style table.");
  }
  const ReadObject<AcDbTextStyleTable> table(rawTable);
  AcDbTextStyleTableIterator* rawIt = nullptr;
  if (table->newIterator(rawIt, true, true) != Acad::eOk || rawIt == nullptr) {
    return ErrorText("Cannot create style iterator.");
  }
  const std::unique_ptr<AcDbTextStyleTableIterator> it(rawIt);
  int repaired = 0;
  for (; !it->done(); it->step()) {
    AcDbTextStyleTableRecord* raw = nullptr;
    if (it->getRecord(raw, AcDb::kForRead) != Acad::eOk || raw == nullptr) continue;
    const ReadObject<AcDbTextStyleTableRecord> style(raw);
    if (!NeedsRepair(*style)) continue;
    if (style->upgradeOpen() != Acad::eOk) continue;  // locked against writing: left alone, not counted
    style->setFont(L"", false, false, 0, 0, 0);
    style->setFileName(kFontFile);
    style->setBigFontFileName(kBigFontFile);
    ++repaired;
  }
  if (repaired == 0) {
    acutPrintf(L"\n%s\n", vkText(L"[Vaskor] 所有文字样式字体均存在，无需替换。", L"[Vaskor] 所有文字樣式字型均存在，無需替換。",
                                 L"[Vaskor] All text-style fonts are available; no replacement is needed."));
    return "OK";
  }
  acDocManagerPtr()->sendStringToExecute(document, L"_REGENALL\n", false, false, false);
  acutPrintf(vkText(L"\n[Vaskor] 已修复并刷新 %d 个文字样式。\n", L"\n[Vaskor] 已修復並重新整理 %d 個文字樣式。\n",
                    L"\n[Vaskor] Repaired and refreshed %d text style(s).\n"),
             repaired);
  return "FIXED:" + std::to_string(repaired);
}

}  // namespace vkplugin
