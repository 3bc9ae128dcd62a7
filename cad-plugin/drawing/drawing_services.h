// The drawing services that the hub task queue calls into: plot resources, block queries,
// layout snapshots, font repair and frame extraction. They run on AutoCAD's main thread in
// the application context (the extraction commands in command context), with the task's
// document locked by the queue.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "cadsdk/sdk.h"

namespace vkplugin {

// Plot resource catalogue.
std::string GetDevicesJson();
std::string GetPaperSizesJson(const std::string& deviceName);
std::string GetStylesJson();
std::string GetLayoutsJson();
bool VerifyDirExists(const std::string& path);

// The request of the native window plot; the JSON key of each field is its name.
struct PlotParams {
  std::string printer, paper, style, layout;
  double xmin = 0, ymin = 0, xmax = 420, ymax = 297;
  std::string rotation, outputPath;
};
// Accepted plot output: an absolute path whose name ends ".pdf" (any case) without a ".."
// component; anything else could write outside the folder the user chose.
bool IsSafePdfOutputPath(const std::string& path);
// Plots the window to outputPath: outputPath on success, else an "Error: " text.
std::string PerformNativePlot(PlotParams& params);
// Makes a layout (or model space, under either name) current; true when it is afterwards.
bool SwitchSpaceSync(const std::string& name);
// Zooms to a world rectangle; in model space the values become display coordinates.
void FocusAndGetPlotWindow(double& xmin, double& ymin, double& xmax, double& ymax);

// Block queries. The window query switches to the layout first and answers an "Error: "
// text when that layout is not current afterwards.
std::string PerformQueryBlocksByWindow(double xmin, double ymin, double xmax, double ymax, const std::string& layout);
std::string PerformQueryAllBlocks();
// One layout by its handle (which wins) or its name, made current; its attributed references
// sorted by handle when includeBlocks.
std::string PerformQueryLayoutContext(const std::string& layoutName, const std::string& layoutHandle,
                                      bool includeBlocks);

namespace VkAttributeText {
// The attribute's text: a multiline attribute's plain text, else its text string. Status 3
// for a missing attribute.
Acad::ErrorStatus ReadValue(const AcDbAttribute* attribute, AcString& text);
// Tag and text as UTF-8; the outputs are set only on success.
Acad::ErrorStatus ReadUtf8Pair(const AcDbAttribute* attribute, std::string& tag, std::string& value);
}  // namespace VkAttributeText

// Gives the user back the layout that was active when it was made: restore() once (true when
// the remembered layout is then active), else on destruction.
class ScopedLayoutRestoration {
 public:
  explicit ScopedLayoutRestoration(AcApDocument* document);
  ~ScopedLayoutRestoration();
  ScopedLayoutRestoration(const ScopedLayoutRestoration&) = delete;
  ScopedLayoutRestoration& operator=(const ScopedLayoutRestoration&) = delete;
  bool valid() const;
  bool restore();

 private:
  AcApDocument* document_;
  AcDbObjectId layout_;  // null when no layout could be read
  bool restored_ = false;
};

// Font repair: "OK", "FIXED:" and the number of repaired styles, or an "Error: " text.
std::string PerformFixMissingFonts();
// True when the name is empty or the font-file search finds nothing for it.
bool fontFixIsMissing(const wchar_t* fileName);


// The drawing-layouts snapshot query and its cancellation registry.
namespace VkDrawingLayouts {
using Unescape = std::function<std::string(const std::string&)>;
using FindOpenDocument = std::function<AcApDocument*(AcApDocManager*, const std::string&)>;
using ShouldContinue = std::function<bool()>;

void RegisterQuery(const std::string& reqId, std::uint64_t connectionGeneration);
void Cancel(const std::string& reqId);
bool IsCancelled(const std::string& reqId);
bool IsCurrentConnection(const std::string& reqId, std::uint64_t connectionGeneration);
void FinishQuery(const std::string& reqId);
// How many cancellations for queries not registered yet are remembered.
std::size_t RememberedCancellations();
std::string Query(AcApDocManager* docManager, const std::string& source, const std::string& request,
                  const Unescape& unescape, const FindOpenDocument& findOpenDocument,
                  const ShouldContinue& shouldContinue);

// Finishes the query of a request on every way out of its task.
class CompleteQuery {
 public:
  explicit CompleteQuery(std::string reqId) : reqId_(std::move(reqId)) {}
  ~CompleteQuery() { FinishQuery(reqId_); }
  CompleteQuery(const CompleteQuery&) = delete;
  CompleteQuery& operator=(const CompleteQuery&) = delete;

 private:
  std::string reqId_;
};
}  // namespace VkDrawingLayouts

// Frame extraction. An axis-parallel rectangle in drawing units; a default one stands for
// no rectangle.
struct Rect4 {
  double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  bool valid = false;
};
Rect4 ExtentsToRect(const AcDbExtents& extents);
// The bounds of the four transformed corners (z = 0).
Rect4 TransformRect(const Rect4& rect, const AcGeMatrix3d& transform);
double RectArea(const Rect4& rect);
// The frame rectangle of a block definition, in its own coordinates: the largest of its
// polylines, the frames of references placed in it (two definition levels deep) and the
// border its lines form.
Rect4 CalcBlockExtent(AcDbObjectId blockTableRecordId, int depth, const wchar_t* blockName);
// Sets CTAB to the layout name; the CAD status of that call, nothing else checked.
int SwitchSpace(const std::string& layoutName);
// Bodies of the internal extraction commands that finish a waiting extraction task.
void vaskorNativeExtractCmd();
void vaskorNativeExtractPaperCmd();

}  // namespace vkplugin
