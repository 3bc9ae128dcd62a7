// The plot catalogue, the configuration manager and the plot settings validator.
#include <cmath>
#include <fstream>
#include <sstream>

#include "internal.h"

namespace cadhost::detail {


// Compares names exactly, case included, and returns the first match, so a second device with the
// same name is never reached. The pointer points into the devices vector and dies with this
// catalogue, so don't hold it across refresh_catalogue, which may replace the whole object.
const Device* Catalogue::device(std::string_view name) const {
  for (const auto& d : devices)
    if (d.name == name) return &d;
  return nullptr;
}

// Builds a complete catalogue or returns a failure naming the file, the JSON path and the reason.
// Everything is collected in a new object that is handed out only at the end, so a bad file never
// leaves a half-filled catalogue behind.
Result<std::unique_ptr<Catalogue>> read_catalogue(const std::filesystem::path& file) {
  using R = Result<std::unique_ptr<Catalogue>>;
  std::ifstream in(file);
  if (!in) return R::failure(file.string() + ": cannot be read");
  std::stringstream ss;
  ss << in.rdbuf();
  // The false argument turns parse exceptions off; a syntax error comes back as a discarded value,
  // which the next check reports.
  const json j = json::parse(ss.str(), nullptr, false);
  auto bad = [&](const std::string& path, const std::string& why) { return R::failure(file.string() + ": " + path + ": " + why); };
  if (j.is_discarded() || !j.is_object()) return bad("$", "not a JSON object");
  // The contains test has to come first, because j is const and operator[] on a const JSON object
  // must not be given a missing key.
  if (!j.contains("catalogue") || j["catalogue"] != 1) return bad("$.catalogue", "expected 1");
  auto cat = std::make_unique<Catalogue>();
  // The path is made absolute so that base, and each relative entry resolved against it, does not
  // depend on the working directory at a later reload.
  cat->file = std::filesystem::absolute(file);
  std::error_code ec;
  cat->stamp = std::filesystem::last_write_time(file, ec);
  const auto base = cat->file.parent_path();
  // Unknown keys are refused at the top level only, so a misspelt section name is reported instead
  // of being ignored. A new section must be added to this list as well as read below.
  for (auto it = j.begin(); it != j.end(); ++it)
    if (it.key() != "catalogue" && it.key() != "devices" && it.key() != "styleSheets" && it.key() != "fontFolders" &&
        it.key() != "supportFolders")
      return bad("$." + it.key(), "unknown key");
  if (j.contains("devices")) {
    if (!j["devices"].is_array()) return bad("$.devices", "expected an array");
    for (std::size_t i = 0; i < j["devices"].size(); ++i) {
      const json& d = j["devices"][i];
      const std::string p = "$.devices[" + std::to_string(i) + "]";
      if (!d.is_object() || !d.contains("name") || !d["name"].is_string()) return bad(p + ".name", "expected a device name");
      Device dev;
      dev.name = d["name"];
      dev.canPlot = d.value("canPlot", true);
      // Units are given per device and default to millimetres. They apply to the widths, heights
      // and margins of that device's media.
      const std::string units = d.value("units", "mm");
      if (units != "mm" && units != "inches") return bad(p + ".units", "expected \"mm\" or \"inches\"");
      // Factor to millimetres, the unit Medium stores. A width of 8.5 in a device with inches
      // becomes 8.5 * 25.4 = 215.9.
      const double u = units == "mm" ? 1.0 : 25.4;
      if (d.contains("media")) {
        if (!d["media"].is_array()) return bad(p + ".media", "expected an array");
        for (std::size_t k = 0; k < d["media"].size(); ++k) {
          const json& m = d["media"][k];
          const std::string mp = p + ".media[" + std::to_string(k) + "]";
          if (!m.is_object() || !m.contains("canonical") || !m["canonical"].is_string())
            return bad(mp + ".canonical", "expected a canonical name");
          Medium med;
          med.canonical = m["canonical"];
          if (m.contains("locale")) {
            if (!m["locale"].is_string()) return bad(mp + ".locale", "expected a string");
            med.locale = m["locale"].get<std::string>();
          }
          // Reads one dimension into out, scaled to millimetres. JSON has no literal for
          // not-a-number, so the text "nan" stands for it and is stored unscaled. A missing key or
          // another value returns false, which makes both width and height mandatory.
          auto dim = [&](const char* key, double& out) -> bool {
            if (!m.contains(key)) return false;
            if (m[key].is_number()) out = m[key].get<double>() * u;
            else if (m[key] == "nan") out = std::nan("");
            else return false;
            return true;
          };
          if (!dim("width", med.widthMm)) return bad(mp + ".width", "expected a number or \"nan\"");
          if (!dim("height", med.heightMm)) return bad(mp + ".height", "expected a number or \"nan\"");
          // Margins are optional and stay at four zeros when absent. When present there must be
          // exactly four numbers, kept in file order.
          if (m.contains("margins")) {
            if (!m["margins"].is_array() || m["margins"].size() != 4) return bad(mp + ".margins", "expected four numbers");
            for (int q = 0; q < 4; ++q) {
              if (!m["margins"][q].is_number()) return bad(mp + ".margins", "expected four numbers");
              med.margins[static_cast<std::size_t>(q)] = m["margins"][q].get<double>() * u;
            }
          }
          dev.media.push_back(med);
        }
      }
      cat->devices.push_back(std::move(dev));
    }
  }
  // Walks one optional array of texts and passes each to add. The result is the JSON path of the
  // first thing that is wrong, such as $.fontFolders[2], or nullopt when the key is absent or
  // every entry is a text.
  auto paths = [&](const char* key, auto&& add) -> std::optional<std::string> {
    if (!j.contains(key)) return std::nullopt;
    if (!j[key].is_array()) return std::string("$.") + key;
    for (std::size_t i = 0; i < j[key].size(); ++i) {
      if (!j[key][i].is_string()) return std::string("$.") + key + "[" + std::to_string(i) + "]";
      add(j[key][i].get<std::string>());
    }
    return std::nullopt;
  };
  // An entry without a slash is kept as a bare name, and setCurrentStyleSheet tells the two kinds
  // apart by that slash. Others are resolved against the catalogue's folder: with base /etc/cad,
  // "styles/../mono.ctb" becomes /etc/cad/mono.ctb, while an absolute path stays where it is,
  // because operator/ lets it replace the base.
  if (auto e = paths("styleSheets", [&](const std::string& s) {
        if (s.find('/') == std::string::npos) cat->styleSheets.push_back(s);
        else cat->styleSheets.push_back((base / s).lexically_normal().string());
      }))
    return bad(*e, "expected an array of texts");
  if (auto e = paths("fontFolders", [&](const std::string& s) { cat->fontFolders.push_back((base / s).lexically_normal()); }))
    return bad(*e, "expected an array of texts");
  if (auto e = paths("supportFolders", [&](const std::string& s) { cat->supportFolders.push_back((base / s).lexically_normal()); }))
    return bad(*e, "expected an array of texts");
  return cat;
}

// Does nothing before a first catalogue is loaded. If the file cannot be examined or its time is
// unchanged, the current catalogue stays.
void refresh_catalogue() {
  if (!catalogue().current) return;
  std::error_code ec;
  // Any difference counts as a change, so a file put back with an older time is read again too.
  const auto stamp = std::filesystem::last_write_time(catalogue().current->file, ec);
  if (ec || stamp == catalogue().current->stamp) return;
  auto fresh = read_catalogue(catalogue().current->file);
  // Replacing the object frees the old catalogue and invalidates Device pointers taken from it. On
  // a failed read the old one stays together with its old stamp, so the next refresh tries again
  // and logs again.
  if (fresh) catalogue().current = std::move(fresh.value());
  else event_log().print("host", "[host] catalogue not reloaded: " + fresh.error() + "\n");
}

}  // namespace cadhost::detail

using namespace cadhost::detail;

namespace {
AcPlPlotConfigManager g_configManager;

// Gives the members below something to iterate before a catalogue is loaded: the lists come out
// empty and device lookups find nothing. Fetch it anew in each call, since a refresh replaces the
// object behind the reference.
Catalogue& cat() {
  static Catalogue empty;
  return catalogue().current ? *catalogue().current : empty;
}

// Common checks of every validator member: a settings object, open for write when resident.
std::optional<Acad::ErrorStatus> precheck(const char* call, AcDbPlotSettings* ps) {
  main_loop().checkThread(call);
  // An injected fault is answered before the argument checks, so its status wins even for a null
  // ps. The facts about the node are gathered only when there is an object to take them from.
  if (FaultHit h = faults().hit(call, ps ? facts_for(Access::node(ps)) : json::object()); h.hit)
    return static_cast<Acad::ErrorStatus>(h.status());
  if (ps == nullptr) return Acad::eInvalidInput;
  const Node* n = Access::node(ps);
  // Only an object that belongs to a database has to be open for write. One without a database,
  // such as a settings object still being filled in, passes.
  if (n->db != nullptr && !n->write) return Acad::eNotOpenForWrite;
  return std::nullopt;
}

}  // namespace

// Callers get the address of the single static manager, so there is nothing to free. A fault on
// "plotConfigManager" makes it null.
AcPlPlotConfigManager* acplPlotConfigManagerPtr() { return faults().hit("plotConfigManager").hit ? nullptr : &g_configManager; }

void AcPlPlotConfigManager::refreshList(RefreshCode) { refresh_catalogue(); }
// The caller's array is emptied only after the fault check, so it is unchanged when the call
// returns false. The catalogue has one name per device, which fills both name arguments.
bool AcPlPlotConfigManager::getDevicesList(AcArray<AcPlPlotConfigInfo>& devices) {
  if (faults().hit("getDevicesList").hit) return false;
  devices.removeAll();
  for (const auto& d : cat().devices) {
    const std::wstring name = from_utf8(d.name);
    devices.append(AcPlPlotConfigInfo(name.c_str(), name.c_str(), d.canPlot));
  }
  return true;
}
// Lists bare names and resolved paths alike and ignores the style type. Being listed here does not
// mean that setCurrentStyleSheet accepts the entry, as it passes over bare ones.
bool AcPlPlotConfigManager::getStyleList(AcArray<AcString>& styles, StyleType) {
  if (faults().hit("getStyleList").hit) return false;
  styles.removeAll();
  for (const auto& s : cat().styleSheets) styles.append(AcString::fromUtf8(s.c_str()));
  return true;
}

// Sets the device and keeps the medium consistent with it. A given medium must be one the device
// offers, otherwise neither field changes. Without one, the present medium is kept where possible.
Acad::ErrorStatus AcDbPlotSettingsValidator::setPlotCfgName(AcDbPlotSettings* ps, const ACHAR* device, const ACHAR* media) {
  if (auto e = precheck("setPlotCfgName", ps)) return *e;
  const Device* d = cat().device(to_utf8(device));
  if (device == nullptr || d == nullptr) return Acad::eInvalidPlotDevice;
  PlotData* p = Access::plot(ps);
  if (media != nullptr) {
    const std::string m = to_utf8(media);
    bool offered = false;
    for (const auto& x : d->media) offered = offered || x.canonical == m;
    if (!offered) return Acad::eInvalidMedia;
    p->device = d->name;
    p->media = m;
    return Acad::eOk;
  }
  // If the new device also offers the present medium, it survives the change. Otherwise the
  // device's first medium takes its place: going from A4 to a device that lists A3 and then Letter
  // leaves A3. A device without media leaves the name empty.
  bool keep = false;
  for (const auto& x : d->media) keep = keep || x.canonical == p->media;
  p->device = d->name;
  if (!keep) p->media = d->media.empty() ? std::string() : d->media.front().canonical;
  return Acad::eOk;
}
// Checks the name against the media of the device already stored in the settings, so
// setPlotCfgName has to come first. A stored device that the catalogue lacks also ends in
// eInvalidMedia.
Acad::ErrorStatus AcDbPlotSettingsValidator::setCanonicalMediaName(AcDbPlotSettings* ps, const ACHAR* name) {
  if (auto e = precheck("setCanonicalMediaName", ps)) return *e;
  PlotData* p = Access::plot(ps);
  const Device* d = cat().device(p->device);
  const std::string m = to_utf8(name);
  if (d)
    for (const auto& x : d->media)
      if (x.canonical == m) {
        p->media = m;
        return Acad::eOk;
      }
  return Acad::eInvalidMedia;
}
// Rereads the catalogue only. The device and medium stored in ps are not checked again, even if
// the new catalogue no longer has them.
Acad::ErrorStatus AcDbPlotSettingsValidator::refreshLists(AcDbPlotSettings* ps) {
  if (auto e = precheck("refreshLists", ps)) return *e;
  refresh_catalogue();
  return Acad::eOk;
}
// Only reads the settings, so it skips precheck and needs no write access. The array is left alone
// on every failure, since it is emptied only once the device is found.
Acad::ErrorStatus AcDbPlotSettingsValidator::canonicalMediaNameList(AcDbPlotSettings* ps, AcArray<AcString>& names) {
  if (FaultHit h = faults().hit("canonicalMediaNameList"); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  if (ps == nullptr) return Acad::eInvalidInput;
  const Device* d = cat().device(Access::plot(ps)->device);
  if (d == nullptr) return Acad::eInvalidPlotDevice;
  names.removeAll();
  for (const auto& m : d->media) names.append(AcString::fromUtf8(m.canonical.c_str()));
  return Acad::eOk;
}
Acad::ErrorStatus AcDbPlotSettingsValidator::getLocaleMediaName(AcDbPlotSettings* ps, const ACHAR* canonical, AcString& locale) {
  if (FaultHit h = faults().hit("getLocaleMediaName"); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  if (ps == nullptr || canonical == nullptr) return Acad::eInvalidInput;
  const Device* d = cat().device(Access::plot(ps)->device);
  const std::string m = to_utf8(canonical);
  if (d)
    for (const auto& x : d->media)
      if (x.canonical == m) {
        // A medium without a locale name is still a success; eInvalidMedia is kept for names the
        // stored device does not offer.
        locale = AcString::fromUtf8(x.locale ? x.locale->c_str() : "");
        return Acad::eOk;
      }
  return Acad::eInvalidMedia;
}
// Negative offsets are accepted; only infinities and not-a-number are refused.
Acad::ErrorStatus AcDbPlotSettingsValidator::setPlotOrigin(AcDbPlotSettings* ps, double x, double y) {
  if (auto e = precheck("setPlotOrigin", ps)) return *e;
  if (!std::isfinite(x) || !std::isfinite(y)) return Acad::eInvalidInput;
  Access::plot(ps)->origin = {x, y};
  return Acad::eOk;
}
Acad::ErrorStatus AcDbPlotSettingsValidator::setPlotPaperUnits(AcDbPlotSettings* ps, AcDbPlotSettings::PlotPaperUnits u) {
  if (auto e = precheck("setPlotPaperUnits", ps)) return *e;
  if (u != AcDbPlotSettings::kInches && u != AcDbPlotSettings::kMillimeters) return Acad::eInvalidInput;
  Access::plot(ps)->paperUnits = u;
  return Acad::eOk;
}
Acad::ErrorStatus AcDbPlotSettingsValidator::setPlotWindowArea(AcDbPlotSettings* ps, double x0, double y0, double x1, double y1) {
  if (auto e = precheck("setPlotWindowArea", ps)) return *e;
  // The corners must come as lower left, then upper right; they are not swapped into order.
  // Writing the test as !(x0 < x1) also refuses zero width, so 0,0 to 0,10 fails. The finite
  // checks are still needed, because an infinite x1 would pass the comparison.
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1) || !(x0 < x1) || !(y0 < y1))
    return Acad::eInvalidWindowArea;
  Access::plot(ps)->window = {x0, y0, x1, y1};
  return Acad::eOk;
}
Acad::ErrorStatus AcDbPlotSettingsValidator::setPlotType(AcDbPlotSettings* ps, AcDbPlotSettings::PlotType t) {
  if (auto e = precheck("setPlotType", ps)) return *e;
  // A range check that relies on kDisplay and kLayout being the lowest and highest plot types.
  if (t < AcDbPlotSettings::kDisplay || t > AcDbPlotSettings::kLayout) return Acad::eInvalidInput;
  // Settings marked as belonging to model space have no layout to plot, so this type is refused
  // for them.
  if (t == AcDbPlotSettings::kLayout && Access::plot(ps)->model) return Acad::eInvalidInput;
  Access::plot(ps)->plotType = t;
  return Acad::eOk;
}
Acad::ErrorStatus AcDbPlotSettingsValidator::setCurrentStyleSheet(AcDbPlotSettings* ps, const ACHAR* name) {
  if (auto e = precheck("setCurrentStyleSheet", ps)) return *e;
  const std::string n = to_utf8(name);
  if (n.empty()) {
    Access::plot(ps)->styleSheet.clear();
    return Acad::eOk;
  }
  // Both sides are reduced by base_name and compared without regard to case, so the folder the
  // caller gives does not matter. The first match in catalogue order wins, and the catalogue's
  // spelling is stored, not the caller's.
  const std::string want = base_name(n);
  for (const auto& s : cat().styleSheets) {
    if (s.find('/') == std::string::npos) continue;  // bare entries such as "Normal" never pass
    if (iequals(base_name(s), want)) {
      Access::plot(ps)->styleSheet = base_name(s);
      return Acad::eOk;
    }
  }
  return Acad::eInvalidStyleSheet;
}
// Only the flag changes; the origin set by setPlotOrigin stays stored.
Acad::ErrorStatus AcDbPlotSettingsValidator::setPlotCentered(AcDbPlotSettings* ps, bool v) {
  if (auto e = precheck("setPlotCentered", ps)) return *e;
  Access::plot(ps)->centered = v;
  return Acad::eOk;
}
Acad::ErrorStatus AcDbPlotSettingsValidator::setUseStandardScale(AcDbPlotSettings* ps, bool v) {
  if (auto e = precheck("setUseStandardScale", ps)) return *e;
  Access::plot(ps)->standardScale = v;
  return Acad::eOk;
}
Acad::ErrorStatus AcDbPlotSettingsValidator::setStdScaleType(AcDbPlotSettings* ps, AcDbPlotSettings::StdScaleType t) {
  if (auto e = precheck("setStdScaleType", ps)) return *e;
  // Scale to fit and 1:1 are the only standard scales accepted here. Other ratios go through
  // setCustomPrintScale.
  if (t != AcDbPlotSettings::kScaleToFit && t != AcDbPlotSettings::k1_1) return Acad::eInvalidInput;
  Access::plot(ps)->stdScaleType = t;
  return Acad::eOk;
}
Acad::ErrorStatus AcDbPlotSettingsValidator::setPlotRotation(AcDbPlotSettings* ps, AcDbPlotSettings::PlotRotation r) {
  if (auto e = precheck("setPlotRotation", ps)) return *e;
  // Relies on the rotation values running in order from k0degrees to k270degrees.
  if (r < AcDbPlotSettings::k0degrees || r > AcDbPlotSettings::k270degrees) return Acad::eInvalidInput;
  Access::plot(ps)->rotation = r;
  return Acad::eOk;
}
// Both parts must be finite and above zero, which rules out a zero divisor. The standard scale
// flag is not touched, so switching between the two kinds of scale takes a separate call to
// setUseStandardScale.
Acad::ErrorStatus AcDbPlotSettingsValidator::setCustomPrintScale(AcDbPlotSettings* ps, double num, double den) {
  if (auto e = precheck("setCustomPrintScale", ps)) return *e;
  if (!std::isfinite(num) || !std::isfinite(den) || !(num > 0) || !(den > 0)) return Acad::eInvalidInput;
  Access::plot(ps)->customScale = {num, den};
  return Acad::eOk;
}
