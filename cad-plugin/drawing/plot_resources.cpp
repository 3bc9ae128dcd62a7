/*
 * Builds the plot catalogue of devices, plot styles, papers and layouts from the CAD managers, as
 * values for checks and as JSON arrays for replies. The JSON forms of devices, styles and papers
 * only wrap their value functions, so a filter changed in one of those reaches both. Devices and
 * papers throw when they cannot be read, while styles and layouts come back empty. Nothing is kept
 * between calls: device, style and paper queries refresh the manager's lists each time, so even a
 * check of one name costs a full enumeration.
 */
#include "plot_resources.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "cadsdk/sdk.h"
#include "document_facts.h"
#include "drawing_services.h"
#include "read_object.h"
#include "text_convert.h"

namespace vkplugin {

namespace {

constexpr const char* kNotReady = "CAD_PLOT_RESOURCES_NOT_READY: ";

// The fixed prefix comes first, so a caller can tell this failure from others by the start of the
// text. Being noreturn, it lets the callers below use a pointer straight after its null check.
[[noreturn]] void NotReady(const std::string& reason) { throw std::runtime_error(kNotReady + reason); }

std::string Quoted(const std::string& text) { return "\"" + EscapeLayoutPlotJson(text) + "\""; }

std::string StringArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += Quoted(items[i]);
  }
  return out + "]";
}

// Six decimals with a point, whatever the locale the CAD program runs in: a comma there
// would make the list invalid JSON.
std::string Millimetres(double value) {
  // Fixed notation keeps an exponent out of the text: 210 becomes 210.000000. to_chars writes no
  // terminating zero, so the string is built up to result.ptr.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  return std::string(buffer, result.ptr);
}


}  // namespace

std::string EscapeLayoutPlotJson(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    // char may be signed, and then a UTF-8 byte such as 0xC3 would be negative and pass the test
    // for below 0x20. The unsigned copy keeps such bytes out of the escape branch, so they are
    // copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u00%02x", byte);
          out += buffer;
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

// Both separators count, whichever comes last. A path that ends in a separator gives an empty
// name, which GetPlotStyleNames drops.
std::string PlotStyleFileName(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Only A to Z are folded, byte by byte and without the locale. Letters outside ASCII must match
// exactly, so two names that differ in the case of an accented letter are different.
bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string GetDevicesJson() { return StringArray(GetDeviceNames()); }

std::vector<std::string> GetDeviceNames() {
  AcPlPlotConfigManager* manager = acplPlotConfigManagerPtr();
  if (manager == nullptr) NotReady("plot config manager is unavailable.");
  // The refresh comes before the list is read, so that a device added while CAD runs can appear.
  manager->refreshList(AcPlPlotConfigManager::kRefreshDevicesList);
  AcArray<AcPlPlotConfigInfo> devices;
  if (!manager->getDevicesList(devices)) NotReady("could not enumerate plot devices.");
  std::vector<std::string> names;
  for (const auto& device : devices) {
    if (device.deviceName() != nullptr && *device.deviceName() != L'\0') names.push_back(WideToUtf8(device.deviceName()));
  }
  // An empty list is treated as a failure, so a caller that gets a result can rely on at least one
  // name.
  if (names.empty()) NotReady("plot device catalogue is empty.");
  return names;
}

std::vector<std::string> GetPlotStyleNames() {
  std::vector<std::string> names;
  AcPlPlotConfigManager* manager = acplPlotConfigManagerPtr();
  if (manager == nullptr) return names;
  manager->refreshList(AcPlPlotConfigManager::kRefreshStyleList);
  AcArray<AcString> styles;
  // Unlike the device list, a failure here gives an empty list and no exception, so
  // IsPlotStyleAvailable then answers false for every name.
  if (!manager->getStyleList(styles, AcPlPlotConfigManager::kAllStyles)) return names;
  for (const auto& style : styles) {
    if (style.isEmpty()) continue;
    const std::string name = PlotStyleFileName(WideToUtf8(style.kwszPtr()));
    if (name.empty() || EqualsIgnoreCase(name, "Normal")) continue;
    bool known = false;
    // The first spelling met is the one kept: a/Mono.ctb followed by b/mono.CTB leaves only
    // Mono.ctb.
    for (const auto& have : names) known = known || EqualsIgnoreCase(have, name);
    if (!known) names.push_back(name);
  }
  return names;
}

// Only the file name is compared, so a full path matches a table of that name in another folder.
// An empty name and "Normal" are never found, because the list leaves them out.
bool IsPlotStyleAvailable(const std::string& nameOrPath) {
  const std::string name = PlotStyleFileName(nameOrPath);
  for (const auto& have : GetPlotStyleNames()) {
    if (EqualsIgnoreCase(have, name)) return true;
  }
  return false;
}

std::string GetStylesJson() { return StringArray(GetPlotStyleNames()); }

std::string GetPaperSizesJson(const std::string& deviceName) {
  std::string out = "[";
  for (const PaperSize& paper : GetPaperSizes(deviceName)) {
    // The text starts as "[", so a size above one means an entry is already there and a comma is
    // due.
    if (out.size() > 1) out += ',';
    out += "{\"localeName\":" + Quoted(paper.localeName) + ",\"canonicalName\":" + Quoted(paper.canonicalName) +
           ",\"width\":" + Millimetres(paper.width) + ",\"height\":" + Millimetres(paper.height) +
           ",\"printableWidth\":" + Millimetres(paper.printableWidth) +
           ",\"printableHeight\":" + Millimetres(paper.printableHeight) + "}";
  }
  return out + "]";
}

// Works in two passes on one scratch settings object: first the names of all media of the device,
// then each medium is selected in turn to read its size and margins. Papers that cannot be
// selected or measured are skipped, and it throws only when none is left.
std::vector<PaperSize> GetPaperSizes(const std::string& deviceName) {
  AcDbHostApplicationServices* services = acdbHostApplicationServices();
  AcDbPlotSettingsValidator* validator = services != nullptr ? services->plotSettingsValidator() : nullptr;
  AcPlPlotConfigManager* manager = acplPlotConfigManagerPtr();
  if (validator == nullptr || manager == nullptr) NotReady("plot settings validator is unavailable.");
  if (deviceName.empty()) NotReady("a plot device is required.");
  // A scratch settings object, never added to a drawing: the catalogue changes nothing.
  auto scratch = std::make_unique<AcDbPlotSettings>(true);
  manager->refreshList(AcPlPlotConfigManager::kRefreshDevicesList);
  const std::wstring device = Utf8ToWide(deviceName);
  Acad::ErrorStatus es = validator->setPlotCfgName(scratch.get(), device.c_str(), nullptr);
  if (es != Acad::eOk) {
    NotReady("could not select plot device " + deviceName + " (status " + std::to_string(static_cast<int>(es)) + ").");
  }
  // Must follow the choice of the device, since the media names read next are those of the device
  // set in the scratch object.
  validator->refreshLists(scratch.get());
  AcArray<AcString> media;
  es = validator->canonicalMediaNameList(scratch.get(), media);
  if (es != Acad::eOk) {
    NotReady("could not enumerate paper sizes for " + deviceName + " (status " + std::to_string(static_cast<int>(es)) +
             ").");
  }
  std::vector<std::pair<std::string, std::string>> papers;  // canonical, locale
  for (const auto& medium : media) {
    if (medium.isEmpty()) continue;
    AcString locale;
    // A medium without a readable display name is shown under its canonical name, so it still
    // appears in the list.
    const bool named = validator->getLocaleMediaName(scratch.get(), medium.kwszPtr(), locale) == Acad::eOk &&
                       !locale.isEmpty();
    papers.emplace_back(WideToUtf8(medium.kwszPtr()), WideToUtf8(named ? locale.kwszPtr() : medium.kwszPtr()));
  }
  std::vector<PaperSize> usable;
  for (const auto& [canonical, locale] : papers) {
    if (validator->setCanonicalMediaName(scratch.get(), Utf8ToWide(canonical).c_str()) != Acad::eOk) continue;
    double width = 0, height = 0;
    // The finite test is needed beside the sign test, because a NaN compares false with zero and
    // would otherwise pass as a size.
    if (scratch->getPlotPaperSize(width, height) != Acad::eOk || !std::isfinite(width) || !std::isfinite(height) ||
        width <= 0 || height <= 0) {
      continue;
    }
    // Margins that cannot be read count as none.
    double left = 0, bottom = 0, right = 0, top = 0;
    if (scratch->getPlotPaperMargins(left, bottom, right, top) != Acad::eOk) left = bottom = right = top = 0;
    // The printable area is the sheet less the margins on both sides: 210 x 297 with 5 left and
    // right and 10 at bottom and top gives 200 x 277.
    usable.push_back({locale, canonical, width, height, width - left - right, height - bottom - top});
  }
  if (usable.empty()) NotReady("no usable paper sizes for " + deviceName + ".");
  return usable;
}

// Without a current drawing, or when its layout dictionary cannot be opened, the answer is an
// empty array and not an exception. The names keep the order of the dictionary iterator.
std::string GetLayoutsJson() {
  AcApDocManager* manager = acDocManagerPtr();
  AcApDocument* document = manager != nullptr ? manager->curDocument() : nullptr;
  AcDbDatabase* database = document != nullptr ? document->database() : nullptr;
  if (database == nullptr) return "[]";
  AcDbDictionary* opened = nullptr;
  if (database->getLayoutDictionary(opened, AcDb::kForRead) != Acad::eOk || opened == nullptr) return "[]";
  const ReadObject<AcDbDictionary> dictionary(opened);
  std::unique_ptr<AcDbDictionaryIterator> it(dictionary->newIterator());
  std::vector<std::string> names;
  for (; it != nullptr && !it->done(); it->next()) {
    if (it->name() == nullptr || *it->name() == L'\0') continue;
    const std::string name = WideToUtf8(it->name());
    // Model space is left out by its flag, whatever its name ("Model", "模型", ...).
    bool model = IsModelLayoutName(name);
    // The flag decides whenever the layout can be opened. The test by name above stands only for a
    // layout that cannot be.
    if (const ReadObject<AcDbLayout> layout = OpenForRead<AcDbLayout>(it->objectId())) model = layout->modelType();
    if (!model) names.push_back(name);
  }
  return StringArray(names);
}

// stat follows symbolic links, so a link to a folder counts as one. Any failure of the call, a
// refused permission included, gives false.
bool VerifyDirExists(const std::string& path) {
  struct stat status {};
  return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace vkplugin
