// The native window plot: one rectangular window of a layout, or of model space, to a PDF
// file, on a copy of the layout's plot settings (the layout itself is never changed).
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <memory>

#include "cadsdk/sdk.h"
#include "document_facts.h"
#include "drawing_services.h"
#include "error_texts.h"
#include "plot_output.h"
#include "read_object.h"
#include "text_convert.h"
#include "ui_locale.h"

namespace vkplugin {

namespace {

bool ReadPoint(const ACHAR* name, AcGePoint3d& point) {
  resbuf value{};
  if (acedGetVar(name, &value) != RTNORM || value.restype != RT3DPOINT) return false;
  point = AcGePoint3d(value.resval.rpoint[0], value.resval.rpoint[1], value.resval.rpoint[2]);
  return true;
}

bool ReadReal(const ACHAR* name, double& real) {
  resbuf value{};
  if (acedGetVar(name, &value) != RTNORM || value.restype != RTREAL) return false;
  real = value.resval.rreal;
  return true;
}

bool ReadShort(const ACHAR* name, int& number) {
  resbuf value{};
  if (acedGetVar(name, &value) != RTNORM || value.restype != RTSHORT) return false;
  number = value.resval.rint;
  return true;
}

// The active layout's name (model space included), or "Model" when there is none.
std::string ActiveLayoutName(AcDbLayoutManager* layouts) {
  AcString name;
  if (layouts->getActiveLayoutName(name, true) != Acad::eOk || name.isEmpty()) return "Model";
  return WideToUtf8(name.kwszPtr());
}

// Why a PDF could not be written there, in words a user acts on: a read-only folder or a
// full disk; empty when the folder looks writable.
std::string OutputProblem(const std::string& outputPath) {
  // A folder that could not be created is judged by the nearest one that exists.
  std::filesystem::path existing = std::filesystem::path(outputPath).parent_path();
  std::error_code ec;
  while (!std::filesystem::is_directory(existing, ec) && existing.has_relative_path()) existing = existing.parent_path();
  const std::string folder = existing.string();
  if (::access(folder.c_str(), W_OK) != 0 && (errno == EROFS || errno == EACCES || errno == EPERM)) {
    return ": the output folder is read-only: " + folder;
  }
  struct statvfs space {};
  if (::statvfs(folder.c_str(), &space) == 0 && space.f_bavail == 0) {
    return ": the disk is full: " + folder;
  }
  return "";
}

// A copy of the layout's plot settings with the request's device, paper, window, style and
// rotation; the layout itself is left as it is.
Result<std::unique_ptr<AcDbPlotSettings>> WindowPlotSettings(AcDbPlotSettingsValidator* validator,
                                                             AcDbObjectId layoutId, const PlotParams& params) {
  using Settings = Result<std::unique_ptr<AcDbPlotSettings>>;
  std::unique_ptr<AcDbPlotSettings> settings;
  {
    const ReadObject<AcDbLayout> layout = OpenForRead<AcDbLayout>(layoutId);
    if (layout == nullptr) return Settings::Fail(ErrorText("Cannot open Layout object."));
    settings = std::make_unique<AcDbPlotSettings>(layout->modelType());
    settings->copyFrom(layout.get());
  }

  Acad::ErrorStatus es = validator->setPlotCfgName(settings.get(), Utf8ToWide(params.printer).c_str(),
                                                   Utf8ToWide(params.paper).c_str());
  if (es != Acad::eOk) return Settings::Fail(StepStatusError("setPlotCfgName", es));
  validator->refreshLists(settings.get());
  validator->setPlotOrigin(settings.get(), 0, 0);
  validator->setPlotPaperUnits(settings.get(), AcDbPlotSettings::kMillimeters);
  double xmin = params.xmin, ymin = params.ymin, xmax = params.xmax, ymax = params.ymax;
  FocusAndGetPlotWindow(xmin, ymin, xmax, ymax);
  es = validator->setPlotWindowArea(settings.get(), xmin, ymin, xmax, ymax);
  if (es != Acad::eOk) return Settings::Fail(StepStatusError("setPlotWindowArea", es));
  es = validator->setPlotType(settings.get(), AcDbPlotSettings::kWindow);
  if (es != Acad::eOk) return Settings::Fail(StepStatusError("setPlotType", es));
  if (!params.style.empty()) validator->setCurrentStyleSheet(settings.get(), Utf8ToWide(params.style).c_str());
  validator->setPlotCentered(settings.get(), true);
  validator->setUseStandardScale(settings.get(), true);
  validator->setStdScaleType(settings.get(), AcDbPlotSettings::kScaleToFit);
  validator->setPlotRotation(settings.get(),
                             params.rotation == "portrait" ? AcDbPlotSettings::k90degrees : AcDbPlotSettings::k0degrees);
  return Settings::Ok(std::move(settings));
}

// Plots the page to a hidden file beside outputPath and moves it into place; a failed step
// leaves an earlier file of that name as it was.
Result<void> WritePdf(AcPlPlotInfo& info, AcApDocument* document, const std::string& outputPath) {
  using Written = Result<void>;
  AcPlPlotInfoValidator infoValidator;
  infoValidator.setMediaMatchingPolicy(AcPlPlotInfoValidator::kMatchEnabled);
  Acad::ErrorStatus es = infoValidator.validate(info);
  if (es != Acad::eOk) return Written::Fail(StepStatusError("validate", es));

  EngineGuard guard;
  es = AcPlPlotFactory::createPublishEngine(guard.engine);
  if (es != Acad::eOk || guard.engine == nullptr) return Written::Fail(StepStatusError("createEngine", es));
  AcPlPlotEngine* engine = guard.engine;
  es = engine->beginPlot(nullptr);
  if (es != Acad::eOk) return Written::Fail(StepStatusError("beginPlot", es));
  // The engine writes a hidden file beside the target; only a finished PDF replaces an
  // earlier file of the same name.
  RemoveDeadPlotLeftovers(std::filesystem::path(outputPath).parent_path().string());
  const std::string partial = PlotTempPath(outputPath);
  es = engine->beginDocument(info, document->fileName(), nullptr, 1, true, Utf8ToWide(partial).c_str());
  if (es != Acad::eOk) {
    engine->endPlot();
    DiscardPlotFile(partial);
    return Written::Fail(StepStatusError("beginDoc", es) + OutputProblem(outputPath));
  }
  AcPlPlotPageInfo page;
  es = engine->beginPage(page, info, true);
  if (es != Acad::eOk) {
    engine->endDocument();
    engine->endPlot();
    DiscardPlotFile(partial);
    return Written::Fail(StepStatusError("beginPage", es));
  }
  // The page is only written when every step succeeds (a full disk fails the last one): a
  // failed step is an error, never the path of a file that is not there.
  const char* failedStep = nullptr;
  if ((es = engine->beginGenerateGraphics()) != Acad::eOk) failedStep = "beginGenerateGraphics";
  else if ((es = engine->endGenerateGraphics()) != Acad::eOk) failedStep = "endGenerateGraphics";
  else if ((es = engine->endPage()) != Acad::eOk) failedStep = "endPage";
  if (failedStep != nullptr) engine->endDocument();
  else if ((es = engine->endDocument()) != Acad::eOk) failedStep = "endDocument";
  engine->endPlot();
  if (failedStep != nullptr) {
    DiscardPlotFile(partial);
    return Written::Fail(StepStatusError(failedStep, es) + OutputProblem(outputPath));
  }
  if (!CommitPlotFile(partial, outputPath)) {
    return Written::Fail(ErrorText("The finished PDF could not be moved into place: " + outputPath) +
                         OutputProblem(outputPath));
  }
  return Written::Ok();
}

}  // namespace

bool IsSafePdfOutputPath(const std::string& path) {
  const std::filesystem::path p(path);
  if (!p.is_absolute()) return false;
  for (const auto& part : p) {
    if (part == "..") return false;
  }
  const std::string ext = p.extension().string();
  return ext.size() == 4 && (ext[1] == 'p' || ext[1] == 'P') && (ext[2] == 'd' || ext[2] == 'D') &&
         (ext[3] == 'f' || ext[3] == 'F');
}

bool SwitchSpaceSync(const std::string& name) {
  AcApDocManager* manager = acDocManagerPtr();
  AcApDocument* document = manager != nullptr ? manager->curDocument() : nullptr;
  if (name.empty() || document == nullptr) return false;
  if (SameLayoutName(CurrentSpaceName(), name)) return true;
  AcDbHostApplicationServices* services = acdbHostApplicationServices();
  AcDbLayoutManager* layouts = services != nullptr ? services->layoutManager() : nullptr;
  bool switched = false;
  if (layouts != nullptr) {
    switched = layouts->setCurrentLayout(Utf8ToWide(name).c_str(), document->database()) == Acad::eOk;
    if (!switched && IsModelLayoutName(name)) {
      const char* other = name == "模型" ? "Model" : "模型";
      switched = layouts->setCurrentLayout(Utf8ToWide(other).c_str(), document->database()) == Acad::eOk;
    }
  }
  if (!switched) {
    std::wstring wide = Utf8ToWide(name);
    if (wide.size() > 255) wide.resize(255);
    resbuf value{};
    value.restype = RTSTR;
    value.resval.rstring = wide.data();
    switched = acedSetVar(L"CTAB", &value) == RTNORM;
  }
  // Only what CTAB then says counts: a layout manager that reports success without a switch
  // must not send the plot into another space.
  switched = switched && SameLayoutName(CurrentSpaceName(), name);
  if (switched) acedUpdateDisplay();
  return switched;
}

void FocusAndGetPlotWindow(double& xmin, double& ymin, double& xmax, double& ymax) {
  AcGePoint3d direction, target;
  double twist = 0;
  if (!ReadPoint(L"VIEWDIR", direction) || !ReadPoint(L"TARGET", target) || !ReadReal(L"VIEWTWIST", twist)) return;
  const AcGeVector3d viewDir = direction.asVector();
  const AcGeMatrix3d displayToWorld = AcGeMatrix3d::rotation(-twist, viewDir, target) *
                                      AcGeMatrix3d::translation(target.asVector()) *
                                      AcGeMatrix3d::planeToWorld(viewDir);
  const AcGeMatrix3d worldToDisplay = displayToWorld.inverse();
  AcDbExtents extents;
  for (const auto& corner : {AcGePoint3d(xmin, ymin, 0), AcGePoint3d(xmax, ymin, 0), AcGePoint3d(xmax, ymax, 0),
                             AcGePoint3d(xmin, ymax, 0)}) {
    AcGePoint3d p = corner;
    extents.addPoint(p.transformBy(worldToDisplay));
  }
  const AcGePoint3d low = extents.minPoint(), high = extents.maxPoint();
  AcDbViewTableRecord view;
  view.setViewDirection(viewDir);
  view.setTarget(target);
  view.setViewTwist(twist);
  view.setWidth(high.x - low.x);
  view.setHeight(high.y - low.y);
  view.setCenterPoint(AcGePoint2d((low.x + high.x) / 2, (low.y + high.y) / 2));
  int viewport = 0;
  if (ReadShort(L"CVPORT", viewport)) view.setIsPaperspaceView(viewport == 1);
  acedSetCurrentView(&view, nullptr);
  acedUpdateDisplay();
  if (IsModelLayoutName(CurrentSpaceName())) {
    xmin = low.x;
    ymin = low.y;
    xmax = high.x;
    ymax = high.y;
  }
}

std::string PerformNativePlot(PlotParams& params) {
  if (!IsSafePdfOutputPath(params.outputPath)) return UnsafeOutputPathError(params.outputPath);
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(params.outputPath).parent_path(), ignored);

  AcDbHostApplicationServices* services = acdbHostApplicationServices();
  AcDbLayoutManager* layouts = services != nullptr ? services->layoutManager() : nullptr;
  bool switchFailed = false;
  if (!params.layout.empty() && !SwitchSpaceSync(params.layout)) {
    switchFailed = true;
    const std::wstring warning =
        vkText(L"警告：无法切换到布局 [%s]，将尝试继续使用当前布局。\n", L"警告：無法切換到配置 [%s]，將嘗試繼續使用目前配置。\n",
               L"Warning: Unable to switch to layout [%s]; continuing with the current layout.\n");
    acutPrintf(warning.c_str(), Utf8ToWide(params.layout).c_str());
  }
  AcApDocManager* manager = acDocManagerPtr();
  AcApDocument* document = manager != nullptr ? manager->curDocument() : nullptr;
  if (document == nullptr || document->database() == nullptr) return kNoActiveDocument;
  AcDbDatabase* database = document->database();
  if (layouts == nullptr) return ErrorText(kNoLayoutManager);

  // A layout that cannot be made current is not plotted: the window would be one of another
  // space, and the PDF would hold the wrong sheet.
  const std::string target = params.layout.empty() ? ActiveLayoutName(layouts) : params.layout;
  const AcDbObjectId layoutId =
      switchFailed ? AcDbObjectId() : layouts->findLayoutNamed(Utf8ToWide(target).c_str(), database);
  if (layoutId.isNull()) return ErrorText("Cannot find target layout ObjectId: " + target);
  AcDbPlotSettingsValidator* validator = services->plotSettingsValidator();
  if (validator == nullptr) return ErrorText(kNoPlotSettingsValidator);

  const auto settings = WindowPlotSettings(validator, layoutId, params);
  if (!settings) return settings.error();
  AcPlPlotInfo info;
  info.setLayout(layoutId);
  info.setOverrideSettings(settings.value().get());
  const auto written = WritePdf(info, document, params.outputPath);
  return written ? params.outputPath : written.error();
}

}  // namespace vkplugin
