// Plot resources: the configuration manager, the settings validator, plot info and its
// validator, and the publish engine.
#pragma once

#include <memory>

#include "cadsdk/db.h"

// Covers the way from choosing a plot device to sending pages to it. The configuration manager
// lists devices and styles, and the settings validator writes the choices into an
// AcDbPlotSettings. An AcPlPlotInfo then joins a layout with optional override settings, and
// AcPlPlotInfoValidator checks it and fixes the matching policy. The engine consumes the validated
// info through nested begin and end calls for plot, document, page and graphics.
class CADSDK_API AcPlPlotConfigInfo {
 public:
  AcPlPlotConfigInfo() = default;
  AcPlPlotConfigInfo(const AcString& name, const AcString& path, bool canPlot)
      : m_name(name), m_path(path), m_canPlot(canPlot) {}
  // Points into this object's own string, so it must not be used after the object or the array
  // holding it is gone.
  const ACHAR* deviceName() const { return m_name.kwszPtr(); }
  const ACHAR* fullPath() const { return m_path.kwszPtr(); }
  bool canPlot() const { return m_canPlot; }

 private:
  AcString m_name, m_path;
  bool m_canPlot = false;
};

class CADSDK_API AcPlPlotConfigManager {
 public:
  enum RefreshCode { kAll = 0, kRefreshDevicesList = 1, kRefreshStyleList = 2 };
  // The values act as bits: kColorDependentStyles | kNamedStyles is 1 | 2 = 3, which is
  // kAllStyles.
  enum StyleType { kColorDependentStyles = 1, kNamedStyles = 2, kAllStyles = 3 };
  void refreshList(RefreshCode code = kAll);
  bool getDevicesList(AcArray<AcPlPlotConfigInfo>& devices);
  bool getStyleList(AcArray<AcString>& styles, StyleType type = kAllStyles);
};

CADSDK_API AcPlPlotConfigManager* acplPlotConfigManagerPtr();

// Declares no state of its own: each setter works on the settings passed in. Order matters, since
// media names belong to a device, so choose the device before asking for or setting media.
class CADSDK_API AcDbPlotSettingsValidator {
 public:
  Acad::ErrorStatus setPlotCfgName(AcDbPlotSettings* ps, const ACHAR* device, const ACHAR* media = nullptr);
  Acad::ErrorStatus setCanonicalMediaName(AcDbPlotSettings* ps, const ACHAR* name);
  Acad::ErrorStatus refreshLists(AcDbPlotSettings* ps);
  Acad::ErrorStatus canonicalMediaNameList(AcDbPlotSettings* ps, AcArray<AcString>& names);
  // Turns a canonical name into the one to show a user. Keep the canonical name, as that is what
  // setCanonicalMediaName takes.
  Acad::ErrorStatus getLocaleMediaName(AcDbPlotSettings* ps, const ACHAR* canonicalName, AcString& localeName);
  Acad::ErrorStatus setPlotOrigin(AcDbPlotSettings* ps, double x, double y);
  Acad::ErrorStatus setPlotPaperUnits(AcDbPlotSettings* ps, AcDbPlotSettings::PlotPaperUnits units);
  // Set the window before choosing the window plot type, which relies on it.
  Acad::ErrorStatus setPlotWindowArea(AcDbPlotSettings* ps, double xmin, double ymin, double xmax, double ymax);
  Acad::ErrorStatus setPlotType(AcDbPlotSettings* ps, AcDbPlotSettings::PlotType type);
  Acad::ErrorStatus setCurrentStyleSheet(AcDbPlotSettings* ps, const ACHAR* name);
  Acad::ErrorStatus setPlotCentered(AcDbPlotSettings* ps, bool centered);
  Acad::ErrorStatus setUseStandardScale(AcDbPlotSettings* ps, bool useStandard);
  Acad::ErrorStatus setStdScaleType(AcDbPlotSettings* ps, AcDbPlotSettings::StdScaleType type);
  Acad::ErrorStatus setPlotRotation(AcDbPlotSettings* ps, AcDbPlotSettings::PlotRotation rotation);
  // The numerator counts paper units and the denominator drawing units: with 1 and 50, a length of
  // 100 drawing units plots as 2 paper units.
  Acad::ErrorStatus setCustomPrintScale(AcDbPlotSettings* ps, double numerator, double denominator);
};

class CADSDK_API AcPlPlotInfo {
 public:
  AcPlPlotInfo();
  ~AcPlPlotInfo();
  // Copying is deleted, and with it goes the implicit move, so an info is passed by reference, as
  // validate and beginDocument do.
  AcPlPlotInfo(const AcPlPlotInfo&) = delete;
  AcPlPlotInfo& operator=(const AcPlPlotInfo&) = delete;
  void setLayout(AcDbObjectId layoutId);
  AcDbObjectId layout() const { return m_layout; }
  void setOverrideSettings(const AcDbPlotSettings* settings);
  const AcDbPlotSettings* overrideSettings() const { return m_override.get(); }
  // There is no separate flag: the presence of validated settings is the state. Until then
  // validatedSettings() returns null.
  bool isValidated() const { return m_validated != nullptr; }
  const AcDbPlotSettings* validatedSettings() const { return m_validated.get(); }

 private:
  friend struct cadhost::detail::Access;
  AcDbObjectId m_layout;
  std::unique_ptr<AcDbPlotSettings> m_override;
  std::unique_ptr<AcDbPlotSettings> m_validated;
  // Starts at 0, which matches none of the MatchingPolicy values, as these begin at 1.
  int m_policy = 0;
};

class CADSDK_API AcPlPlotInfoValidator {
 public:
  enum MatchingPolicy {
    kMatchDisabled = 1,
    kMatchEnabled = 2,
    kMatchEnabledCustom = 3,
    kMatchEnabledTmpCustom = 4,
  };
  // Call before validate. The policy stays in the validator, so it also applies to infos validated
  // later.
  void setMediaMatchingPolicy(MatchingPolicy policy) { m_policy = policy; }
  Acad::ErrorStatus validate(AcPlPlotInfo& info);

 private:
  MatchingPolicy m_policy = kMatchDisabled;
};

class CADSDK_API AcPlPlotPageInfo {
 public:
  Adesk::Int32 entityCount() const { return m_entities; }
  Adesk::Int32 textCount() const { return m_texts; }

 private:
  // The counts have no public setter and start at 0, so they are filled through this friend.
  friend struct cadhost::detail::Access;
  Adesk::Int32 m_entities = 0;
  Adesk::Int32 m_texts = 0;
};

class CADSDK_API AcPlPlotProgressDialog {
 public:
  virtual ~AcPlPlotProgressDialog();
};

// Calls must nest: beginPlot, beginDocument, then for each page beginPage, beginGenerateGraphics,
// endGenerateGraphics and endPage, and finally endDocument and endPlot.
class CADSDK_API AcPlPlotEngine {
 public:
  virtual Acad::ErrorStatus beginPlot(AcPlPlotProgressDialog* dialog, void* params = nullptr);
  virtual Acad::ErrorStatus beginDocument(AcPlPlotInfo& info, const ACHAR* documentName, void* params = nullptr,
                                          Adesk::Int32 copies = 1, bool plotToFile = false,
                                          const ACHAR* fileName = nullptr);
  // With two pages, lastPage is false for the first and true for the second, so the page count
  // must be known before the final page begins.
  virtual Acad::ErrorStatus beginPage(AcPlPlotPageInfo& pageInfo, AcPlPlotInfo& info, bool lastPage,
                                      void* params = nullptr);
  virtual Acad::ErrorStatus beginGenerateGraphics(void* params = nullptr);
  virtual Acad::ErrorStatus endGenerateGraphics(void* params = nullptr);
  virtual Acad::ErrorStatus endPage(void* params = nullptr);
  virtual Acad::ErrorStatus endDocument(void* params = nullptr);
  virtual Acad::ErrorStatus endPlot(void* params = nullptr);
  // The destructor is protected, so client code can't delete an engine and must release it with
  // this call.
  virtual void destroy();

 protected:
  AcPlPlotEngine() = default;
  virtual ~AcPlPlotEngine();
};

namespace AcPlPlotFactory {
enum ProcessPlotState {
  kNotPlotting = 0,
  kForegroundPlotInProgress = 1,
  kBackgroundPlotInProgress = 2,
};
// Returns the engine through the reference, so use it only after checking the status. Check first
// that processPlotState() is kNotPlotting, since a plot already in progress can keep a new one
// from starting.
CADSDK_API Acad::ErrorStatus createPublishEngine(AcPlPlotEngine*& engine);
CADSDK_API ProcessPlotState processPlotState();
}  // namespace AcPlPlotFactory
