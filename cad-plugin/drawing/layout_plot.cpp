/*
 * Plots a paper-space layout of the current drawing to PDF, as saved or with chosen device, style,
 * scale and orientation, and reports the outcome as JSON. The two Perform functions check the
 * names and settle the output path, then ExecuteCurrentLayoutPlot verifies the drawing, activates
 * the layout, prepares the settings and hands over to PublishLayoutToPdf. Overrides are made on a
 * temporary copy of the layout's plot settings; the layout itself is opened only for reading.
 * LayoutPlotApiResult derives the error code from the first words of the failure message, so
 * message texts and its table must change together. SimulateLayoutPlot makes its own checks and
 * activates the layout but plots nothing.
 */
#include "layout_plot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "document_facts.h"
#include "drawing_services.h"
#include "error_texts.h"
#include "plot_output.h"
#include "plot_resources.h"
#include "read_object.h"
#include "result.h"
#include "text_convert.h"

namespace vkplugin {

namespace {

std::string Quote(const std::string& text) { return "\"" + EscapeLayoutPlotJson(text) + "\""; }

std::string Status(Acad::ErrorStatus es) { return std::to_string(static_cast<int>(es)); }

// Shortest general form with at most six significant digits, with a point.
std::string Number(double value) {
  // 12.5 gives "12.5" and 1234567 gives "1.23457e+06". Six digits with sign and exponent fit the
  // buffer easily, so the conversion status needs no test.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  return std::string(buffer, result.ptr);
}

bool EndsWithPdf(const std::string& path) {
  // Normalizing lowers the case, so "A.PDF" is accepted too. The length test keeps size() - 4 from
  // wrapping around on shorter text.
  const std::string normal = NormalizeComparablePath(path);
  return normal.size() >= 4 && normal.compare(normal.size() - 4, 4, ".pdf") == 0;
}

bool HasDevice(const std::string& printer) {
  for (const auto& name : GetDeviceNames()) {
    if (name == printer) return true;
  }
  return false;
}

bool HasPaper(const std::string& printer, const std::string& paper) {
  for (const auto& entry : GetPaperSizes(printer)) {
    // A paper size may be given by either of its names, matched exactly.
    if (entry.canonicalName == paper || entry.localeName == paper) return true;
  }
  return false;
}

bool HasStyle(const std::string& style) {
  for (const auto& name : GetPlotStyleNames()) {
    if (name == style) return true;
  }
  return false;
}

// The validator belongs to the host application and must not be deleted. The result is null when
// there are no host services, so callers have to test it.
AcDbPlotSettingsValidator* Validator() {
  AcDbHostApplicationServices* services = acdbHostApplicationServices();
  return services != nullptr ? services->plotSettingsValidator() : nullptr;
}

// The current drawing's current paper-space layout.
struct PaperLayout {
  AcApDocument* document = nullptr;
  AcDbObjectId layoutId;
  std::string name;
};

// Fails when there is no document, when the active layout cannot be determined, or when that
// layout is Model space. The result carries the layout's id, not an open object, so each caller
// opens and closes the layout for itself.
Result<PaperLayout> GetCurrentPaperLayout() {
  using Found = Result<PaperLayout>;
  AcApDocManager* manager = acDocManagerPtr();
  AcApDocument* current = manager != nullptr ? manager->curDocument() : nullptr;
  AcDbDatabase* database = current != nullptr ? current->database() : nullptr;
  if (database == nullptr) {
    return Found::Fail(kNoActiveDocument);
  }
  AcDbLayoutManager* layouts = LayoutManager();
  if (layouts == nullptr) {
    return Found::Fail(ErrorText(kNoLayoutManager));
  }
  AcString active;
  if (layouts->getActiveLayoutName(active, true, database) != Acad::eOk || active.isEmpty()) {
    return Found::Fail(ErrorText("Cannot determine the current layout."));
  }
  const AcDbObjectId id = layouts->findLayoutNamed(active.kwszPtr(), database);
  if (id.isNull()) {
    return Found::Fail(ErrorText("Cannot find the current layout ObjectId."));
  }
  Acad::ErrorStatus es = Acad::eOk;
  // The lambda limits how long the layout stays open. After a failed open it returns false, which
  // then says nothing about the layout, so the status must be tested before this flag.
  const bool model = [&] {
    const ReadObject<AcDbLayout> layout = OpenForRead<AcDbLayout>(id, &es);
    return layout != nullptr && layout->modelType();
  }();
  if (es != Acad::eOk) {
    return Found::Fail(StepFailedError("open current layout", es));
  }
  if (model) {
    return Found::Fail(ErrorText("The current page is Model space. Switch to a paper-space layout and retry."));
  }
  return Found::Ok(PaperLayout{current, id, WideToUtf8(active.kwszPtr())});
}

// Values that cannot be read leave their strings as the caller set them, so a failure here does
// not turn a finished plot into an error.
void ReadActiveLayoutDevice(std::string& printer, std::string& paper, std::string& style) {
  const auto current = GetCurrentPaperLayout();
  if (!current) return;
  const ReadObject<AcDbLayout> layout = OpenForRead<AcDbLayout>(current.value().layoutId);
  if (layout == nullptr) return;
  // One pointer serves all three reads, so each text is converted to a string of its own before
  // the next call overwrites the pointer.
  const ACHAR* text = nullptr;
  if (layout->getPlotCfgName(text) == Acad::eOk && text != nullptr) printer = WideToUtf8(text);
  if (layout->getCanonicalMediaName(text) == Acad::eOk && text != nullptr) paper = WideToUtf8(text);
  if (layout->getCurrentStyleSheet(text) == Acad::eOk && text != nullptr) style = WideToUtf8(text);
}

// Everything except "inches" means millimeters. The caller gets here only after validation and
// after ruling out "inheritLayout", so just the two real units arrive.
AcDbPlotSettings::PlotPaperUnits ResolvePaperUnits(const std::string& units) {
  return units == "inches" ? AcDbPlotSettings::kInches : AcDbPlotSettings::kMillimeters;
}

// Chooses between 0 and 90 degrees from the shape of the medium. Orientation must be "landscape"
// or "portrait" here; "inheritLayout" would be treated as portrait, so the caller skips the call
// in that case.
Acad::ErrorStatus ApplyCustomOrientation(AcDbPlotSettingsValidator* validator, AcDbPlotSettings* settings,
                                         const LayoutCustomPlotParams& custom) {
  // The rotation copied from the layout is cleared first, so the size is read from a known state.
  Acad::ErrorStatus es = validator->setPlotRotation(settings, AcDbPlotSettings::k0degrees);
  if (es != Acad::eOk) return es;
  double width = 0, height = 0;  // millimetres, as the medium is defined
  es = settings->getPlotPaperSize(width, height);
  if (es != Acad::eOk) return es;
  // A 420 x 297 medium is landscape-shaped: "landscape" keeps 0 degrees and "portrait" turns it by
  // 90. For 297 x 420 it is the other way round. A square medium counts as landscape-shaped.
  const bool landscapeShaped = height <= width;
  const bool rotate = landscapeShaped != (custom.orientation == "landscape");
  return validator->setPlotRotation(settings, rotate ? AcDbPlotSettings::k90degrees : AcDbPlotSettings::k0degrees);
}

// Plots to a hidden file beside the target and moves it into place only when every step
// succeeded: a failed plot never leaves a partial PDF, and an earlier file stays intact.
Result<void> PublishLayoutToPdf(AcApDocument* document, AcDbObjectId layoutId, const AcDbPlotSettings* override,
                                const std::string& path) {
  using Published = Result<void>;
  constexpr const char* kNoOutputDirectory = "Cannot create or access the output directory.";
  // Tested before directories or files are touched, because the plot engine can serve only one
  // plot at a time.
  if (AcPlPlotFactory::processPlotState() != AcPlPlotFactory::kNotPlotting) {
    return Published::Fail(ErrorText("Another plot is already in progress."));
  }
  if (!EnsureParentDirectory(path)) return Published::Fail(ErrorText(kNoOutputDirectory));
  AcPlPlotInfo info;
  info.setLayout(layoutId);
  // Without an override the plot uses the settings saved in the layout.
  if (override != nullptr) info.setOverrideSettings(override);
  AcPlPlotInfoValidator infoValidator;
  infoValidator.setMediaMatchingPolicy(AcPlPlotInfoValidator::kMatchEnabled);
  // The plot info has to be validated before the engine accepts it in beginDocument, and after the
  // layout and override have been set.
  Acad::ErrorStatus es = infoValidator.validate(info);
  if (es != Acad::eOk) return Published::Fail(StepFailedError("validate plot info", es));
  // The failure paths below close the page, document and plot stages themselves but leave the
  // engine object to this guard.
  EngineGuard guard;
  es = AcPlPlotFactory::createPublishEngine(guard.engine);
  if (es != Acad::eOk || guard.engine == nullptr) return Published::Fail(StepFailedError("create publish engine", es));
  AcPlPlotEngine* engine = guard.engine;
  es = engine->beginPlot(nullptr);
  if (es != Acad::eOk) return Published::Fail(StepFailedError("begin plot", es));
  RemoveDeadPlotLeftovers(std::filesystem::path(path).parent_path().string());
  const std::string partial = PlotTempPath(path);
  // One copy, plotted to a file under the temporary name; the target path is not touched until
  // CommitPlotFile.
  es = engine->beginDocument(info, document->fileName(), nullptr, 1, true, Utf8ToWide(partial).c_str());
  // Each failure path ends only the stages that had begun, innermost first: here just the plot,
  // and after a failed beginPage the document and then the plot.
  if (es != Acad::eOk) {
    engine->endPlot();
    DiscardPlotFile(partial);
    return Published::Fail(StepFailedError("begin document", es));
  }
  AcPlPlotPageInfo page;
  // The last argument marks this as the final page, since a layout gives a single page.
  es = engine->beginPage(page, info, true);
  if (es != Acad::eOk) {
    engine->endDocument();
    engine->endPlot();
    DiscardPlotFile(partial);
    return Published::Fail(StepFailedError("begin page", es));
  }
  // Holds the first error of the remaining steps, which is the one reported. Graphics generation
  // is ended only if it was begun.
  Acad::ErrorStatus first = engine->beginGenerateGraphics();
  if (first == Acad::eOk) first = engine->endGenerateGraphics();
  // The braced list is evaluated from left to right, and all three calls are made even after an
  // earlier error, so page, document and plot are closed in that order. Stopping at the first
  // error would leave the engine in the middle of a plot.
  for (const Acad::ErrorStatus step : {engine->endPage(), engine->endDocument(), engine->endPlot()}) {
    if (first == Acad::eOk) first = step;
  }
  if (first != Acad::eOk) {
    DiscardPlotFile(partial);
    return Published::Fail(StepFailedError("generate plot", first));
  }
  // The move comes after endPlot has succeeded, when the engine has finished with the file.
  if (!CommitPlotFile(partial, path)) return Published::Fail(ErrorText(kNoOutputDirectory));
  return Published::Ok();
}

}  // namespace

// Gives a form for comparing paths, not for opening files: "C:\Work\A.DWG" becomes
// "c:/work/a.dwg". Only ASCII letters are lowered, so the bytes of other UTF-8 characters stay as
// they are, and a path of slashes alone becomes empty.
std::string NormalizeComparablePath(std::string path) {
  for (auto& c : path) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// Makes a layout name usable as a file name: "A/B: 1." becomes "A_B_ 1". A name that is empty or
// made only of dots and spaces becomes "Layout".
std::string SanitizeLayoutFileStem(const std::string& name) {
  std::string stem;
  for (const char c : name) {
    // Where char is signed, the bytes of non-ASCII UTF-8 characters are negative and would fall
    // below 32; the cast keeps them from being replaced.
    const auto byte = static_cast<unsigned char>(c);
    const bool bad = byte < 32 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
    stem.push_back(bad ? '_' : c);
  }
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.pop_back();
  return stem.empty() ? "Layout" : stem;
}

// An unset or empty HOME falls back to /tmp. Names that differ only in replaced characters, such
// as "A:1" and "A?1", share one path, so the later plot replaces the earlier file.
std::string MakeLayoutPdfPath(const std::string& layoutName) {
  const char* home = std::getenv("HOME");
  const std::string base = home != nullptr && *home != '\0' ? home : "/tmp";
  return base + "/Documents/VaskorPut/" + SanitizeLayoutFileStem(layoutName) + ".pdf";
}

// Creates each missing directory from the top down. For "/a//b" the empty parts are skipped and
// "/a" and then "/a/b" are handled; a path without a leading slash stays relative. Directories
// already created remain if a later one fails.
bool EnsureDirectoryTree(const std::string& dir) {
  if (dir.empty()) return false;
  std::string prefix = dir.front() == '/' ? "/" : "";
  std::size_t at = 0;
  while (at < dir.size()) {
    const std::size_t next = dir.find('/', at);
    const std::string part = dir.substr(at, next == std::string::npos ? std::string::npos : next - at);
    at = next == std::string::npos ? dir.size() : next + 1;
    if (part.empty()) continue;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    prefix += part;
    struct stat status {};
    if (::stat(prefix.c_str(), &status) != 0) {
      // EEXIST is no failure, because another process may create the directory between the two
      // calls. The second stat then fills in the status that the directory test below needs.
      if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
      if (::stat(prefix.c_str(), &status) != 0) return false;
    }
    // An existing file in the place of a directory ends the walk with failure.
    if (!S_ISDIR(status.st_mode)) return false;
  }
  return true;
}

bool EnsureParentDirectory(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  // A bare file name and a file directly under the root are both refused.
  if (slash == std::string::npos || slash == 0) return false;
  return EnsureDirectoryTree(path.substr(0, slash));
}

std::string LayoutPlotError(const std::string& code, const std::string& message) {
  return "{\"success\":false,\"simulated\":false,\"errorCode\":" + Quote(code) + ",\"message\":" + Quote(message) + "}";
}

// Returns the name under which the layout can be activated. A given handle alone decides: the
// requested name is then not consulted, even when the handle fails. As a handle stays the same
// when a layout is renamed, the returned name may differ from the requested one.
Result<std::string> ResolveRequestedLayoutName(AcApDocument* document, const std::string& name,
                                               const std::string& handle) {
  using Resolved = Result<std::string>;
  AcDbDatabase* database = document != nullptr ? document->database() : nullptr;
  if (database == nullptr) {
    return Resolved::Fail("No active document database.");
  }
  if (handle.empty()) {
    AcDbLayoutManager* layouts = LayoutManager();
    if (layouts != nullptr && !layouts->findLayoutNamed(Utf8ToWide(name).c_str(), database).isNull()) {
      return Resolved::Ok(name);
    }
    // The opening words here and in the handle failure below are matched by the table in
    // LayoutPlotApiResult, which maps both to "layout_not_found".
    return Resolved::Fail("layout was not found. requestedName=" + name + "; availableLayouts=" + GetLayoutsJson());
  }
  std::string handleError;
  // The text is read as a hexadecimal handle; a null value stands for an unusable one.
  const AcDbHandle value(Utf8ToWide(handle).c_str());
  if (value.isNull()) {
    handleError = "layoutHandle is null or invalid";
  } else {
    AcDbObjectId id;
    Acad::ErrorStatus es = database->getAcDbObjectId(id, false, value);
    if (es != Acad::eOk || id.isNull()) {
      handleError = "resolve layoutHandle failed (Acad::ErrorStatus=" + Status(es) + ")";
    } else {
      const ReadObject<AcDbLayout> layout = OpenForRead<AcDbLayout>(id, &es);
      if (layout == nullptr) {
        handleError = "open layout object failed (Acad::ErrorStatus=" + Status(es) + ")";
      } else {
        AcString text;
        es = layout->getLayoutName(text);
        if (es != Acad::eOk) {
          handleError = "read layout name failed (Acad::ErrorStatus=" + Status(es) + ")";
        } else if (!text.isEmpty()) {
          return Resolved::Ok(WideToUtf8(text.kwszPtr()));
        }
      }
    }
  }
  std::string error = "authoritative layoutHandle could not be resolved; layoutHandle=" + handle;
  // A layout whose name is empty also ends up here, with no detail to add.
  if (!handleError.empty()) error += "; handleError=" + handleError;
  return Resolved::Fail(error);
}

// Checks the request from cheap to costly: first the texts and numbers, then the active drawing,
// then device, paper and style, and last the layout. The first failure decides the error code.
std::string SimulateLayoutPlot(LayoutPlotSimulationParams& p) {
  static const char* const kRotations[] = {"portrait", "landscape", "0", "90", "180", "270"};
  if (p.spaceType != "layout") return LayoutPlotError("space_type_invalid", "spaceType must be layout.");
  if (p.layoutName.empty() || IsModelLayoutName(p.layoutName)) {
    return LayoutPlotError("model_not_supported", "A paper-space layoutName is required; Model is not supported.");
  }
  if (p.dwgPath.empty() || p.printer.empty() || p.outputPath.empty()) {
    return LayoutPlotError("required_parameter_missing", "dwgPath/layoutName/printer/outputPath required.");
  }
  if (p.outputMode != "single" && p.outputMode != "merge") {
    return LayoutPlotError("output_mode_invalid", "outputMode must be single or merge.");
  }
  if (p.scaleMode != "inheritLayout" && p.scaleMode != "fitToPaper" && p.scaleMode != "custom") {
    return LayoutPlotError("scale_mode_invalid", "scale.mode must be inheritLayout, fitToPaper or custom.");
  }
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if (p.scaleMode == "custom" && !(p.scaleDenominator > 0)) {
    return LayoutPlotError("scale_denominator_invalid", "custom scale denominator must be greater than zero.");
  }
  // An empty rotation counts as not given and is accepted, as are an empty paper and an empty
  // style further down.
  bool rotationKnown = p.rotation.empty();
  for (const char* r : kRotations) rotationKnown = rotationKnown || p.rotation == r;
  if (!rotationKnown) return LayoutPlotError("rotation_invalid", "unsupported rotation.");
  if (!EndsWithPdf(p.outputPath)) return LayoutPlotError("output_path_invalid", kOutputNotPdf);
  AcApDocManager* manager = acDocManagerPtr();
  AcApDocument* document = manager != nullptr ? manager->curDocument() : nullptr;
  if (document == nullptr) return LayoutPlotError("active_document_missing", "No active document.");
  const std::string active = DocumentPath(document);
  if (!SameDrawing(active, p.dwgPath)) return LayoutPlotError("dwg_mismatch", kActiveDwgMismatch);
  if (!HasDevice(p.printer)) return LayoutPlotError("printer_not_found", kPrinterNotFound);
  if (!p.paper.empty() && !HasPaper(p.printer, p.paper)) {
    return LayoutPlotError("paper_not_found", kPaperNotFound);
  }
  if (!p.style.empty() && !HasStyle(p.style)) return LayoutPlotError("style_not_found", kStyleNotFound);
  const auto resolution = ResolveRequestedLayoutName(document, p.layoutName, p.layoutHandle);
  if (!resolution) return LayoutPlotError("layout_not_found", resolution.error());
  const std::string& resolved = resolution.value();
  // The simulation has this one visible effect: on success the requested layout is left active.
  if (!SwitchSpaceSync(resolved)) {
    return LayoutPlotError("layout_not_found", "layout was resolved but could not be activated. requestedName=" +
                                                   p.layoutName + "; layoutHandle=" + p.layoutHandle +
                                                   "; resolvedName=" + resolved);
  }
  // The answer echoes the request, except that dwgPath is the path of the document actually
  // active. The layout name is the requested one, not the one resolved from the handle.
  return "{\"success\":true,\"simulated\":true,\"spaceType\":\"layout\",\"dwgPath\":" + Quote(active) +
         ",\"layoutName\":" + Quote(p.layoutName) + ",\"printer\":" + Quote(p.printer) + ",\"paper\":" +
         Quote(p.paper) + ",\"style\":" + Quote(p.style) + ",\"scaleMode\":" + Quote(p.scaleMode) +
         ",\"scaleDenominator\":" + Number(p.scaleDenominator) + ",\"rotation\":" + Quote(p.rotation) +
         ",\"outputMode\":" + Quote(p.outputMode) + ",\"outputPath\":" + Quote(p.outputPath) + "}";
}

// Looks only at the values themselves, without touching the drawing or the device lists;
// ExecuteCurrentLayoutPlot later checks that printer, paper and style exist. Fields are checked
// even when their mode leaves them unused: a bad unit is refused under an inherited scale too.
Result<void> ValidateCustomPlotParams(const LayoutCustomPlotParams& p) {
  const auto refused = [](const char* sentence) { return Result<void>::Fail(ErrorText(sentence)); };
  if (p.deviceMode != "inheritLayout" && p.deviceMode != "override") {
    return refused("device.mode must be inheritLayout or override.");
  }
  // Paper sizes belong to a device, so one without the other cannot be applied.
  if (p.deviceMode == "override" && (p.printer.empty() || p.paper.empty())) {
    return refused("Custom printer and paper are required together.");
  }
  if (p.styleMode != "inheritLayout" && p.styleMode != "override") {
    return refused("style.mode must be inheritLayout or override.");
  }
  if (p.styleMode == "override" && p.styleName.empty()) return refused("Custom plot style is required.");
  if (p.plotArea != "layout") return refused("plotArea must be layout.");
  if (p.scaleMode != "inheritLayout" && p.scaleMode != "custom") {
    return refused("scale.mode must be inheritLayout or custom.");
  }
  if (p.units != "inheritLayout" && p.units != "millimeters" && p.units != "inches") {
    return refused("scale.units must be inheritLayout, millimeters or inches.");
  }
  // The negated form refuses NaN as well as zero and negative numbers.
  if (p.scaleMode == "custom" && !(p.numerator > 0 && p.denominator > 0)) {
    return refused("Custom scale numerator and denominator must be greater than zero.");
  }
  if (p.orientation != "inheritLayout" && p.orientation != "landscape" && p.orientation != "portrait") {
    return refused("orientation must be inheritLayout, landscape or portrait.");
  }
  return Result<void>::Ok();
}

// Plots the layout that is current once the optional switch is done, and returns the path written.
// An empty dwgPath skips the drawing check, an empty layoutName keeps the present layout and
// ignores the handle, and a null custom plots the layout as saved. The layout stays activated even
// if a later step fails.
Result<std::string> ExecuteCurrentLayoutPlot(const LayoutCustomPlotParams* custom, const std::string& dwgPath,
                                             const std::string& layoutName, const std::string& layoutHandle,
                                             const std::string& outputPath) {
  using Plotted = Result<std::string>;
  const auto fail = [](std::string text) { return Plotted::Fail(std::move(text)); };
  AcApDocManager* manager = acDocManagerPtr();
  AcApDocument* current = manager != nullptr ? manager->curDocument() : nullptr;
  if (current == nullptr) return fail(kNoActiveDocument);
  const std::string active = DocumentPath(current);
  if (!dwgPath.empty() && !SameDrawing(active, dwgPath)) {
    return fail(ErrorText(std::string(kActiveDwgMismatch) + " active=" + active + "; requested=" + dwgPath));
  }
  if (!layoutName.empty()) {
    if (IsModelLayoutName(layoutName)) return fail(ErrorText(kModelNotSupported));
    const auto resolution = ResolveRequestedLayoutName(current, layoutName, layoutHandle);
    if (!resolution) return fail(ErrorText(resolution.error()));
    const std::string& resolved = resolution.value();
    if (!SwitchSpaceSync(resolved)) {
      return fail(ErrorText("layout was not found or could not be activated after handle resolution. requestedName=" +
                            layoutName + "; layoutHandle=" + layoutHandle + "; resolvedName=" + resolved));
    }
  }
  // Read after the switch, so that the id and name below describe the layout now active, whichever
  // way it was chosen.
  const auto paper = GetCurrentPaperLayout();
  if (!paper) return fail(paper.error());
  const auto& [document, layoutId, currentName] = paper.value();
  Acad::ErrorStatus opened = Acad::eOk;
  ReadObject<AcDbLayout> layout = OpenForRead<AcDbLayout>(layoutId, &opened);
  if (layout == nullptr) return fail(StepFailedError("open current layout", opened));
  // The fallback name comes from the layout actually active, not from the request.
  const std::string path = outputPath.empty() ? MakeLayoutPdfPath(currentName) : outputPath;
  if (!EndsWithPdf(path)) return fail(ErrorText(kOutputNotPdf));
  // Only an absolute path without ".." is written, as for the window plot.
  if (!IsSafePdfOutputPath(path)) return fail(UnsafeOutputPathError());
  const auto publish = [&](const AcDbPlotSettings* override) {
    const auto published = PublishLayoutToPdf(document, layoutId, override, path);
    return published ? Plotted::Ok(path) : fail(published.error());
  };
  if (custom == nullptr) {
    // The read handle is given up before plotting, so that the layout is not held open while the
    // engine works on it.
    layout.reset();
    return publish(nullptr);
  }
  if (const auto valid = ValidateCustomPlotParams(*custom); !valid) return fail(valid.error());
  // A free-standing settings object for paper space, which false selects. The changes below go
  // into this copy and the saved layout keeps its own settings.
  auto settings = std::make_unique<AcDbPlotSettings>(false);
  const Acad::ErrorStatus copied = settings->copyFrom(layout.get());
  layout.reset();
  if (copied != Acad::eOk) return fail(StepFailedError("copy current layout settings", copied));
  AcDbPlotSettingsValidator* validator = Validator();
  if (validator == nullptr) return fail(ErrorText(kNoPlotSettingsValidator));
  // The device lists are refreshed before the validator's lists, so that the names set below are
  // looked up among current devices and media.
  if (AcPlPlotConfigManager* configs = acplPlotConfigManagerPtr()) configs->refreshList(AcPlPlotConfigManager::kAll);
  validator->refreshLists(settings.get());
  Acad::ErrorStatus es = Acad::eOk;
  if (custom->deviceMode == "override") {
    if (!HasDevice(custom->printer)) return fail(ErrorText(kPrinterNotFound));
    if (!HasPaper(custom->printer, custom->paper)) return fail(ErrorText(kPaperNotFound));
    // The device is set without a medium; the lists are then refreshed for it, and only after that
    // is the paper set, because the valid media depend on the device.
    es = validator->setPlotCfgName(settings.get(), Utf8ToWide(custom->printer).c_str(), nullptr);
    if (es != Acad::eOk) return fail(StepFailedError("set plot device", es));
    validator->refreshLists(settings.get());
    es = validator->setCanonicalMediaName(settings.get(), Utf8ToWide(custom->paper).c_str());
    if (es != Acad::eOk) return fail(StepFailedError("set canonical media", es));
  }
  // Set for every custom plot, whatever plot area was saved in the layout.
  es = validator->setPlotType(settings.get(), AcDbPlotSettings::kLayout);
  if (es != Acad::eOk) return fail(StepFailedError("set plot area", es));
  if (custom->styleMode == "override") {
    const std::string style = PlotStyleFileName(custom->styleName);
    if (!IsPlotStyleAvailable(style)) return fail(ErrorText(kStyleNotFound));
    es = validator->setCurrentStyleSheet(settings.get(), Utf8ToWide(style).c_str());
    if (es != Acad::eOk) return fail(StepFailedError("set plot style", es));
  }
  if (custom->scaleMode == "custom") {
    // Units matter only together with a custom scale; with an inherited scale a requested unit is
    // not applied.
    if (custom->units != "inheritLayout") {
      es = validator->setPlotPaperUnits(settings.get(), ResolvePaperUnits(custom->units));
      if (es != Acad::eOk) return fail(StepFailedError("set plot paper units", es));
    }
    // The standard scale must be switched off for the custom ratio to take effect.
    es = validator->setUseStandardScale(settings.get(), false);
    if (es != Acad::eOk) return fail(StepFailedError("enable custom scale", es));
    // Numerator is in paper units and denominator in drawing units: 1 and 50 with millimeters put
    // 50 drawing units on one millimeter of paper.
    es = validator->setCustomPrintScale(settings.get(), custom->numerator, custom->denominator);
    if (es != Acad::eOk) return fail(StepFailedError("set custom scale", es));
    settings->setScaleLineweights(false);
  }
  // Comes after the device and paper are set, because the angle depends on the shape of the chosen
  // medium.
  if (custom->orientation != "inheritLayout") {
    es = ApplyCustomOrientation(validator, settings.get(), *custom);
    if (es != Acad::eOk) return fail(StepFailedError("set plot orientation", es));
  }
  // Plot styles and lineweights are turned on for every custom plot, even if the layout was saved
  // with them off.
  settings->setPlotPlotStyles(true);
  settings->setPrintLineweights(true);
  return publish(settings.get());
}

// Builds the JSON answer for a finished or failed plot. On success the output path is the one the
// plot returned, not the parameter.
std::string LayoutPlotApiResult(const Result<std::string>& plotted, const std::string& dwgPath,
                                const std::string& layoutName, const std::string& outputPath,
                                const LayoutCustomPlotParams* custom) {
  // Codes by the fixed leading text of a message only: user data further on (a layout named
  // "Another plot") never decides the code.
  static const struct {
    const char* phrase;
    const char* code;
  } kCodes[] = {
      {"active DWG", "dwg_mismatch"},
      {"Model space", "model_not_supported"},
      {"layout was not found", "layout_not_found"},
      {"authoritative layoutHandle", "layout_not_found"},
      {"outputPath", "output_path_invalid"},
      {"printer was not found", "printer_not_found"},
      {"paper was not found", "paper_not_found"},
      {"plot style was not found", "style_not_found"},
      {"set plot device", "set_plot_device_failed"},
      {"set canonical media", "set_plot_media_failed"},
      {"set plot style", "set_plot_style_failed"},
      {"validate plot info", "validate_plot_info_failed"},
      {"Another plot", "plot_busy"},
  };
  (void)outputPath;
  if (!plotted) {
    const std::string message(ErrorSentence(plotted.error()));
    // Stays in force when no row of the table matches.
    const char* code = "layout_plot_failed";
    for (const auto& row : kCodes) {
      // Searching backwards from position 0 can match only at the very start of the message, which
      // makes this a prefix test.
      if (message.rfind(row.phrase, 0) == 0) {
        code = row.code;
        break;
      }
    }
    return LayoutPlotError(code, message);
  }
  std::string printer, paper, style;
  // Reads what the active layout has saved. An override was never stored there, so the overridden
  // names have to be put in afterwards.
  ReadActiveLayoutDevice(printer, paper, style);
  if (custom != nullptr && custom->deviceMode == "override") {
    printer = custom->printer;
    paper = custom->paper;
  }
  if (custom != nullptr && custom->styleMode == "override") style = custom->styleName;
  const std::string inherit = "inheritLayout";
  // A default object stands in when there is no custom request, so that the fields below can be
  // read without null tests.
  const LayoutCustomPlotParams none{};
  const LayoutCustomPlotParams& c = custom != nullptr ? *custom : none;
  // Adds quotes without escaping. That is enough because a custom plot succeeds only after
  // ValidateCustomPlotParams has limited these fields to fixed words.
  const auto plain = [&](const std::string& value) { return "\"" + (custom != nullptr ? value : inherit) + "\""; };
  // Without a custom request the modes read "inheritLayout" and the scale denominator is 0.
  return "{\"success\":true,\"errorCode\":\"\",\"message\":\"Layout PDF created.\",\"dwgPath\":" + Quote(dwgPath) +
         ",\"layoutName\":" + Quote(layoutName) + ",\"outputPath\":" + Quote(plotted.value()) +
         ",\"effectiveSettings\":{\"deviceMode\":" + plain(c.deviceMode) + ",\"printer\":" + Quote(printer) +
         ",\"paper\":" + Quote(paper) + ",\"styleMode\":" + plain(c.styleMode) + ",\"style\":" + Quote(style) +
         ",\"scaleMode\":" + plain(c.scaleMode) + ",\"scaleDenominator\":" + Number(custom != nullptr ? c.denominator : 0) +
         ",\"units\":" + plain(c.units) + ",\"orientation\":" + plain(c.orientation) + "}}";
}

std::string PerformLayoutPlot(const std::string& dwgPath, const std::string& layoutName,
                              const std::string& layoutHandle, const std::string& outputPath) {
  if (dwgPath.empty() || layoutName.empty()) {
    return LayoutPlotError("required_parameter_missing", "dwgPath and layoutName are required.");
  }
  if (IsModelLayoutName(layoutName)) return LayoutPlotError("model_not_supported", kModelNotSupported);
  // Settled here, from the requested layout name, so that ExecuteCurrentLayoutPlot does not fall
  // back on the active layout's name.
  const std::string path = outputPath.empty() ? MakeLayoutPdfPath(layoutName) : outputPath;
  const auto plotted = ExecuteCurrentLayoutPlot(nullptr, dwgPath, layoutName, layoutHandle, path);
  return LayoutPlotApiResult(plotted, dwgPath, layoutName, path, nullptr);
}

std::string PerformLayoutCustomPlot(const LayoutCustomPlotParams& params) {
  if (params.dwgPath.empty() || params.layoutName.empty()) {
    return LayoutPlotError("required_parameter_missing", "dwgPath and layoutName are required.");
  }
  if (IsModelLayoutName(params.layoutName)) {
    return LayoutPlotError("model_not_supported", kModelNotSupported);
  }
  // A copy takes the default path, leaving the caller's parameters unchanged. The plot and the
  // answer both use this copy and so report the same values.
  LayoutCustomPlotParams copy = params;
  if (copy.outputPath.empty()) copy.outputPath = MakeLayoutPdfPath(copy.layoutName);
  const auto plotted =
      ExecuteCurrentLayoutPlot(&copy, copy.dwgPath, copy.layoutName, copy.layoutHandle, copy.outputPath);
  return LayoutPlotApiResult(plotted, copy.dwgPath, copy.layoutName, copy.outputPath, &copy);
}

}  // namespace vkplugin
