// Plot info validation and the publish engine that writes PDF files with cairo.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cairo-pdf.h>
#include <cairo.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

#include "internal.h"
#include "plot_painter.h"

using namespace cadhost::detail;

namespace {

// Checks plot settings against the device catalogue and drives a PDF engine through a fixed
// sequence of steps. The validator stores a private copy of the effective settings in the plot
// info; beginDocument copies them again, and pages, drawing and records work from that copy. A
// state variable refuses steps out of order. Painter draws onto a cairo surface whose bytes stream
// into a temporary file, renamed to the target when the document ends well. The factory hands out
// one engine at a time, until destroy() frees the slot.
const Medium* find_medium(const PlotData& p) {
  if (!catalogue().current) return nullptr;
  const Device* d = catalogue().current->device(p.device);
  if (!d) return nullptr;
  for (const auto& m : d->media)
    if (m.canonical == p.media) return &m;
  return nullptr;
}

// Looks the layout's database up among the open documents and the live side databases. l->db is
// compared but not dereferenced; l itself must be null or point to a readable node.
bool layout_is_live(const Node* l) {
  if (l == nullptr || l->kind != Kind::Layout || l->db == nullptr) return false;
  for (DocData* d : documents().docs)
    if (d->db && d->db->data() == l->db) return true;
  for (AcDbDatabase* db : leftovers().liveSideDbs)
    if (db->data() == l->db) return true;
  return false;
}

// Indexed directly by plotType in makeRecord, so the order must follow the enumerators.
const char* kPlotTypes[] = {"display", "extents", "limits", "view", "window", "layout"};
// Entry 0 is a filler: makeRecord uses indexes 1 to 4 and writes "disabled" for any other policy.
const char* kPolicies[] = {"", "disabled", "enabled", "enabledCustom", "enabledTmpCustom"};

}  // namespace

AcPlPlotInfo::AcPlPlotInfo() = default;
AcPlPlotInfo::~AcPlPlotInfo() = default;
void AcPlPlotInfo::setLayout(AcDbObjectId id) {
  m_layout = id;
  // A validated copy belongs to the former layout, so the info has to be validated again after
  // this call.
  m_validated.reset();
}
void AcPlPlotInfo::setOverrideSettings(const AcDbPlotSettings* s) {
  m_validated.reset();
  if (s == nullptr) {
    m_override.reset();
    return;
  }
  // A deep copy: the caller may change or free its settings afterwards. Passing null removes the
  // override, and the layout's own settings count again.
  m_override = std::make_unique<AcDbPlotSettings>(s->modelType());
  *Access::plot(m_override.get()) = *Access::plot(s);
}

Acad::ErrorStatus AcPlPlotInfoValidator::validate(AcPlPlotInfo& info) {
  main_loop().checkThread("validate");
  if (FaultHit h = faults().hit("validate"); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  // The old result goes before the checks, so a check that fails below leaves the info without
  // validated settings.
  Access::validated(info).reset();
  Access::policy(info) = m_policy;
  const Node* l = info.layout().node();
  if (!layout_is_live(l)) return Acad::eInvalidPlotInfo;
  // An override replaces the layout's settings as a whole; the two are not merged field by field.
  const PlotData p = info.overrideSettings() ? *Access::plot(info.overrideSettings()) : l->plotData;
  const Device* d = catalogue().current ? catalogue().current->device(p.device) : nullptr;
  // Without a current catalogue d is null too, so the code below this line can dereference
  // catalogue().current.
  if (d == nullptr) return Acad::eInvalidPlotDevice;
  if (!d->canPlot) return Acad::eDeviceCannotPlot;
  if (find_medium(p) == nullptr) return Acad::eInvalidMedia;
  // A sheet is matched by base name, and only catalogue entries containing a slash count:
  // "styles/a.ctb" can satisfy "a.ctb", a bare "a.ctb" entry cannot. An empty name means no sheet
  // and skips the check.
  if (!p.styleSheet.empty()) {
    bool found = false;
    for (const auto& s : catalogue().current->styleSheets)
      found = found || (s.find('/') != std::string::npos && iequals(base_name(s), base_name(p.styleSheet)));
    if (!found) return Acad::eInvalidStyleSheet;
  }
  if (p.plotType == AcDbPlotSettings::kWindow) {
    const auto& w = p.window;
    // The window is x0, y0, x1, y1 with strict order, so a zero-width window such as 0, 0, 0, 10
    // is refused, as are NaN and infinity.
    if (!(std::isfinite(w[0]) && std::isfinite(w[1]) && std::isfinite(w[2]) && std::isfinite(w[3]) && w[0] < w[2] && w[1] < w[3]))
      return Acad::eInvalidWindowArea;
  }
  // The layout plot type measures a sheet of paper, so it is refused for the model layout.
  if (p.plotType == AcDbPlotSettings::kLayout && l == l->db->modelLayout) return Acad::eInvalidPlotInfo;
  auto v = std::make_unique<AcDbPlotSettings>(p.model);
  *Access::plot(v.get()) = p;
  // Stored last, once each check has passed. Later edits to the layout or the override object do
  // not reach this copy.
  Access::validated(info) = std::move(v);
  return Acad::eOk;
}

AcPlPlotProgressDialog::~AcPlPlotProgressDialog() = default;
AcPlPlotEngine::~AcPlPlotEngine() = default;
// The base engine refuses each step; HostPlotEngine below overrides them all.
Acad::ErrorStatus AcPlPlotEngine::beginPlot(AcPlPlotProgressDialog*, void*) { return Acad::eNotImplemented; }
Acad::ErrorStatus AcPlPlotEngine::beginDocument(AcPlPlotInfo&, const ACHAR*, void*, Adesk::Int32, bool, const ACHAR*) {
  return Acad::eNotImplemented;
}
Acad::ErrorStatus AcPlPlotEngine::beginPage(AcPlPlotPageInfo&, AcPlPlotInfo&, bool, void*) { return Acad::eNotImplemented; }
Acad::ErrorStatus AcPlPlotEngine::beginGenerateGraphics(void*) { return Acad::eNotImplemented; }
Acad::ErrorStatus AcPlPlotEngine::endGenerateGraphics(void*) { return Acad::eNotImplemented; }
Acad::ErrorStatus AcPlPlotEngine::endPage(void*) { return Acad::eNotImplemented; }
Acad::ErrorStatus AcPlPlotEngine::endDocument(void*) { return Acad::eNotImplemented; }
Acad::ErrorStatus AcPlPlotEngine::endPlot(void*) { return Acad::eNotImplemented; }
// Deletes the object itself, so an engine must live on the heap and its pointer is dead after the
// call.
void AcPlPlotEngine::destroy() { delete this; }

namespace {

// The file a plot writes: its descriptor and the PDF it becomes.
struct PlotFile {
  int fd = -1;
  std::string target;
};

// Cairo calls this with each chunk of PDF output. A short write is continued: if 4 of 10 bytes are
// taken, data moves on by 4 and 6 remain. An error returned here sticks to the surface, where
// endDocument finds it through the surface status.
cairo_status_t write_fd(void* closure, const unsigned char* data, unsigned int length) {
  const PlotFile& file = *static_cast<const PlotFile*>(closure);
  // A "writePlotFile" rule fails the write as a full disk would.
  if (faults().hit("writePlotFile", {{"path", file.target}}).hit) {
    errno = ENOSPC;
    return CAIRO_STATUS_WRITE_ERROR;
  }
  const int fd = file.fd;
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return CAIRO_STATUS_WRITE_ERROR;
    }
    data += n;
    length -= static_cast<unsigned int>(n);
  }
  return CAIRO_STATUS_SUCCESS;
}

// Two decimals are enough for the record: 297 mm is 841.8898 points and is logged as 841.89.
double round2(double v) { return std::round(v * 100) / 100; }

class HostPlotEngine final : public AcPlPlotEngine {
 public:
  // The order of the values matters: destroy() tests for a running plot with >= Plotting and <
  // PlotEnded. No step accepts PlotEnded, so one engine serves one plot.
  enum State { Created, Plotting, DocBegun, PageBegun, Graphics, GraphicsEnded, PageEnded, DocEnded, PlotEnded };
  std::chrono::steady_clock::time_point m_documentStarted;

  Acad::ErrorStatus beginPlot(AcPlPlotProgressDialog*, void*) override {
    if (auto e = guard("beginPlot", {Created})) return *e;
    plot_engine().plotting = true;
    return advance(Plotting, "beginPlot");
  }

  Acad::ErrorStatus beginDocument(AcPlPlotInfo& info, const ACHAR* documentName, void*, Adesk::Int32 copies, bool plotToFile,
                                  const ACHAR* fileName) override {
    // DocEnded is accepted so that one plot can write several documents in turn.
    if (auto e = guard("beginDocument", {Plotting, DocEnded})) return *e;
    if (!info.isValidated()) return Acad::eInvalidPlotInfo;
    if (!plotToFile) return Acad::eNotImplemented;
    if (fileName == nullptr || *fileName == 0 || copies < 1) return Acad::eInvalidInput;
    namespace fs = std::filesystem;
    const fs::path target = fs::absolute(to_utf8(fileName));
    std::error_code ec;
    if (fs::is_directory(target, ec)) return Acad::eCannotWriteOutput;
    const fs::path parent = target.parent_path();
    if (!fs::is_directory(parent, ec) || access(parent.c_str(), W_OK) != 0) return Acad::eCannotWriteOutput;
    if (fs::exists(target, ec) && access(target.c_str(), W_OK) != 0) return Acad::eCannotWriteOutput;
    // The temporary file sits in the target's folder, so the final rename stays within one
    // directory. For "/out/a.pdf" and process 42 it is "/out/.a.pdf.42.part". O_EXCL makes the
    // open fail if that name already exists.
    const fs::path tmp = parent / ("." + target.filename().string() + "." + std::to_string(getpid()) + ".part");
    m_fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (m_fd < 0) return Acad::eCannotWriteOutput;
    // Set only after the open succeeded, so discard() cannot remove a file that this call did not
    // create.
    m_tmp = tmp;
    m_target = target;
    m_documentStarted = std::chrono::steady_clock::now();
    // Cairo keeps the address of m_file and passes it to write_fd, so the struct must stay in
    // place until the surface is finished.
    m_file = {m_fd, target.string()};
    // The size is provisional; beginPage sets the real one for each page.
    m_surface = cairo_pdf_surface_create_for_stream(write_fd, &m_file, 595, 842);
    if (cairo_surface_status(m_surface) != CAIRO_STATUS_SUCCESS) {
      // The state has not advanced yet, so the caller may try beginDocument again after this
      // cleanup.
      discard();
      return Acad::eCannotWriteOutput;
    }
    m_settings = *Access::plot(info.validatedSettings());
    // A borrowed node, used until the record is made: the layout and its database must outlive the
    // document.
    m_layout = info.layout().node();
    m_policy = Access::policy(info);
    m_documentName = to_utf8(documentName);
    // Pages, counts, texts and colours add up over one document, so they start empty for each.
    m_pages = json::array();
    m_drawn = json::object();
    m_texts.clear();
    m_colours.clear();
    return advance(DocBegun, "beginDocument");
  }

  // The plot info passed here is ignored: pages use the settings that beginDocument copied.
  // PageEnded is accepted so a document can have several pages.
  Acad::ErrorStatus beginPage(AcPlPlotPageInfo& page, AcPlPlotInfo&, bool, void*) override {
    if (auto e = guard("beginPage", {DocBegun, PageEnded})) return *e;
    // Looked up afresh, because the current catalogue can differ from the one used at validation.
    const Medium* med = find_medium(m_settings);
    if (med == nullptr) return Acad::eInvalidMedia;
    const int R = m_settings.rotation;
    const double Wm = med->widthMm, Hm = med->heightMm;
    // Rotation counts quarter turns, and an odd one swaps the sides: a 210 x 297 medium with R = 1
    // gives a page 297 wide and 210 high.
    m_w = (R % 2 == 0) ? Wm : Hm;
    m_h = (R % 2 == 0) ? Hm : Wm;
    // Written as !(x > 0) so that NaN is refused along with zero and negative sizes.
    if (!(m_w > 0) || !(m_h > 0) || !std::isfinite(m_w) || !std::isfinite(m_h)) return Acad::eInvalidMedia;
    const auto& mg = med->margins;  // l, b, r, t of the medium
    // Row R gives, for the page's left, bottom, right and top, which medium margin lands there.
    // With margins 5, 10, 15, 20 and R = 1 the page gets 20, 5, 10, 15. R indexes the table, so it
    // must be 0 to 3.
    static const int order[4][4] = {{0, 1, 2, 3}, {3, 0, 1, 2}, {2, 3, 0, 1}, {1, 2, 3, 0}};
    for (int i = 0; i < 4; ++i) m_margins[static_cast<std::size_t>(i)] = mg[static_cast<std::size_t>(order[R][i])];
    // Cairo wants the page size before anything is drawn on the page.
    cairo_pdf_surface_set_size(m_surface, m_w * kPtPerMm, m_h * kPtPerMm);
    // Borrowed until draw() writes the entity counts into it, so the caller's page info must live
    // that long.
    m_page = &page;
    m_pages.push_back({{"widthPt", round2(m_w * kPtPerMm)}, {"heightPt", round2(m_h * kPtPerMm)}});
    return advance(PageBegun, "beginPage");
  }

  Acad::ErrorStatus beginGenerateGraphics(void*) override {
    if (auto e = guard("beginGenerateGraphics", {PageBegun})) return *e;
    // All drawing happens in this step; endGenerateGraphics only moves the state on. If draw()
    // finds nothing to measure, the step still succeeds and the page is blank.
    draw();
    return advance(Graphics, "beginGenerateGraphics");
  }
  Acad::ErrorStatus endGenerateGraphics(void*) override {
    if (auto e = guard("endGenerateGraphics", {Graphics})) return *e;
    return advance(GraphicsEnded, "endGenerateGraphics");
  }
  Acad::ErrorStatus endPage(void*) override {
    if (auto e = guard("endPage", {GraphicsEnded})) return *e;
    cairo_surface_show_page(m_surface);
    return advance(PageEnded, "endPage");
  }

  // DocBegun is accepted as well, so a document may end without beginPage having been called.
  Acad::ErrorStatus endDocument(void*) override {
    if (auto e = guard("endDocument", {PageEnded, DocBegun})) return *e;
    // Made while the outcome is still open: its status "ok" is overwritten below if finishing
    // fails. The metadata must be set before the surface is finished.
    json record = makeRecord();
    json subject = record;
    subject.erase("timeMs");
    subject.erase("file");
    subject.erase("texts");
    const std::string title = documentTitle() + " - " + (m_layout ? m_layout->name : std::string());
    cairo_pdf_surface_set_metadata(m_surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
    cairo_pdf_surface_set_metadata(m_surface, CAIRO_PDF_METADATA_SUBJECT, subject.dump().c_str());
    cairo_pdf_surface_set_metadata(m_surface, CAIRO_PDF_METADATA_KEYWORDS, ("cadhost-plot seq=" + std::to_string(record["seq"].get<int>())).c_str());
    cairo_pdf_surface_set_metadata(m_surface, CAIRO_PDF_METADATA_CREATOR, "CAD host stand-in");
    const std::string date = iso_time(host_clock().wallMs());
    cairo_pdf_surface_set_metadata(m_surface, CAIRO_PDF_METADATA_CREATE_DATE, date.c_str());
    cairo_pdf_surface_set_metadata(m_surface, CAIRO_PDF_METADATA_MOD_DATE, date.c_str());
    // Finishing pushes the remaining bytes through write_fd, so the status is meaningful only
    // after it and the descriptor must still be open.
    cairo_surface_finish(m_surface);
    // The data is synced before the rename, so the target name is not given to a file whose
    // contents are still unwritten. A failed surface skips the sync.
    const bool ok = cairo_surface_status(m_surface) == CAIRO_STATUS_SUCCESS && ::fsync(m_fd) == 0;
    cairo_surface_destroy(m_surface);
    m_surface = nullptr;
    ::close(m_fd);
    m_fd = -1;
    std::error_code ec;
    // Replaces an existing target in one step. Until then, and on failure, the earlier file of
    // that name stays as it was.
    if (ok) std::filesystem::rename(m_tmp, m_target, ec);
    if (!ok || ec) {
      std::filesystem::remove(m_tmp, ec);
      record["status"] = "failed:endDocument";
      record.erase("file");
      event_log().plotRecord(record);
      // Back to Plotting, from where the caller can begin another document or end the plot.
      m_state = Plotting;
      return Acad::eCannotWriteOutput;
    }
    // The engine's own work on this document, on the real clock whatever the host clock is:
    // what a caller's overhead is measured against.
    record["engineMs"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - m_documentStarted).count();
    event_log().plotRecord(record);
    event_log().event("plot", {{"step", "endDocument"}, {"file", m_target.string()}});
    // The temporary name no longer exists, so there is nothing left for discard() to remove.
    m_tmp.clear();
    return advance(DocEnded, "endDocument");
  }

  Acad::ErrorStatus endPlot(void*) override {
    if (auto e = guard("endPlot", {Plotting, DocEnded})) return *e;
    plot_engine().plotting = false;
    return advance(PlotEnded, "endPlot");
  }

  // May be called in any state. An open surface means a document was cut short: it is logged with
  // the last completed step, such as "abandoned:beginPage", and its temporary file is removed.
  void destroy() override {
    if (m_surface != nullptr) {
      json record = makeRecord();
      record["status"] = "abandoned:" + m_lastStep;
      record.erase("file");
      discard();
      event_log().plotRecord(record);
    }
    if (Core* c = core_if()) {
      // Frees the factory's slot, which is what lets createPublishEngine succeed again. endPlot
      // alone does not do that.
      if (c->plot.engine == this) c->plot.engine = nullptr;
      // Clears the flag only if this engine got past beginPlot and did not reach endPlot.
      if (m_state >= Plotting && m_state < PlotEnded) c->plot.plotting = false;
    }
    delete this;
  }

 private:
  // Private, so that code holding this type has to go through destroy(), which also releases the
  // slot.
  ~HostPlotEngine() override = default;

  // Returns the status a step must give back at once, or nullopt to go on. The order check comes
  // before the fault rules, so a misplaced step reports a sequence error even where a rule would
  // match.
  std::optional<Acad::ErrorStatus> guard(const char* step, std::initializer_list<State> allowed) {
    main_loop().checkThread(step);
    if (std::find(allowed.begin(), allowed.end(), m_state) == allowed.end()) return Acad::ePlotSequenceError;
    if (FaultHit h = faults().hit(step, {{"name", step}}); h.hit) {
      // "delayMs" makes the step slow instead of failing it: a long plot to quit or stop in.
      const int delay = h.spec->value("delayMs", 0);
      if (delay <= 0) return static_cast<Acad::ErrorStatus>(h.status());
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    return std::nullopt;
  }
  // Records a completed step; m_lastStep is what destroy() names in an abandoned document's
  // record.
  Acad::ErrorStatus advance(State s, const char* step) {
    m_state = s;
    m_lastStep = step;
    event_log().event("plotStep", {{"step", step}});
    return Acad::eOk;
  }

  // The surface is finished before the descriptor is closed, because finishing can still call
  // write_fd. Each handle is reset, so a second call does nothing.
  void discard() {
    if (m_surface) {
      cairo_surface_finish(m_surface);
      cairo_surface_destroy(m_surface);
      m_surface = nullptr;
    }
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    std::error_code ec;
    if (!m_tmp.empty()) std::filesystem::remove(m_tmp, ec);
    m_tmp.clear();
  }

  // Prefers the open document's title, then the file name of a database without a document, then
  // the name given to beginDocument.
  std::string documentTitle() const {
    if (m_layout && m_layout->db && m_layout->db->doc) return to_utf8(m_layout->db->doc->docTitle());
    if (m_layout && m_layout->db) return std::filesystem::path(to_utf8(m_layout->db->fileName)).filename().string();
    return m_documentName;
  }

  // Judged by the sheet's name alone, ignoring case: "Monochrome.ctb" gives monochrome. The sheet
  // itself is not read.
  std::string styleMode() const {
    if (m_settings.styleSheet.empty()) return "colour";
    const std::string u = upper(m_settings.styleSheet);
    if (u.find("MONOCHROME") != std::string::npos) return "monochrome";
    if (u.find("GRAYSCALE") != std::string::npos) return "grayscale";
    return "colour";
  }

  // Works out the printable area in millimetres, the area to plot in drawing units, the scale
  // between them and the placement, then lets Painter draw the entities with the resulting
  // transform.
  void draw() {
    const PlotData& p = m_settings;
    const double PW = m_w - m_margins[0] - m_margins[2];
    const double PH = m_h - m_margins[1] - m_margins[3];
    // Millimetres per paper unit.
    const double u = p.paperUnits == AcDbPlotSettings::kInches ? 25.4 : 1.0;
    DbData* db = m_layout->db;
    const bool model = p.model || m_layout == db->modelLayout;
    Node* space = model ? db->modelLayout->blockRecord : m_layout->blockRecord;
    // display <-> world for model space
    AcGeMatrix3d w2d;
    if (model) {
      // The view plane is moved to the target and twisted to form display-to-world; its inverse
      // flattens model space onto the screen plane. Paper space keeps the identity.
      const ViewData& v = db->modelLayout->view;
      const AcGeMatrix3d d2w = AcGeMatrix3d::rotation(-v.twist, v.viewDir, v.target) *
                               AcGeMatrix3d::translation(v.target.asVector()) * AcGeMatrix3d::planeToWorld(v.viewDir);
      w2d = d2w.inverse();
    }
    double ax0 = 0, ay0 = 0, ax1 = PW, ay1 = PH;
    bool layoutRule = false;
    switch (p.plotType) {
      case AcDbPlotSettings::kWindow:
        ax0 = p.window[0], ay0 = p.window[1], ax1 = p.window[2], ay1 = p.window[3];
        break;
      case AcDbPlotSettings::kLayout:
        layoutRule = true;
        // The area is the printable area itself, in paper units from 0, 0.
        ax0 = 0, ay0 = 0, ax1 = PW / u, ay1 = PH / u;
        break;
      case AcDbPlotSettings::kExtents: {
        AcDbExtents ext;
        for (const Node* e : space->children) {
          if (e->erased || !e->visible || (e->layer && (e->layer->off || e->layer->frozen))) continue;
          AcDbExtents ee;
          if (entity_extents(e, ee) == Acad::eOk) {
            // Extents are gathered in display coordinates, since the plot area is a rectangle on
            // the view plane.
            ee.transformBy(w2d);
            ext.addExt(ee);
          }
        }
        // Nothing measurable: returning here leaves the page blank, the page counts unset and the
        // previous m_scale in place.
        if (ext.isEmpty()) return;
        ax0 = ext.minPoint().x, ay0 = ext.minPoint().y, ax1 = ext.maxPoint().x, ay1 = ext.maxPoint().y;
        break;
      }
      // The remaining plot types use the stored view's centre and size.
      default: {
        const ViewData& v = model ? db->modelLayout->view : m_layout->view;
        ax0 = v.center.x - v.width / 2, ax1 = v.center.x + v.width / 2;
        ay0 = v.center.y - v.height / 2, ay1 = v.center.y + v.height / 2;
      }
    }
    // The floor avoids a division by zero. For a single horizontal line the height becomes 1e-9,
    // PH / ah is huge, and the width decides the fit.
    const double aw = std::max(ax1 - ax0, 1e-9), ah = std::max(ay1 - ay0, 1e-9);
    double s;
    // s is millimetres per drawing unit. A custom scale of 1 to 2 in inches gives 25.4 * 1 / 2 =
    // 12.7.
    if (p.standardScale) s = p.stdScaleType == AcDbPlotSettings::kScaleToFit ? std::min(PW / aw, PH / ah) : u;
    else s = u * p.customScale[0] / p.customScale[1];
    // A layout is not fitted: scale-to-fit is taken as 1:1 here.
    if (layoutRule) s = p.standardScale && p.stdScaleType == AcDbPlotSettings::kScaleToFit ? 1.0 * u : s;
    m_scale = s;
    // Page millimetres of an area point: P + s * (q - anchor).
    double px, py;  // page mm of the area's lower-left
    if (p.centered && !layoutRule) {
      // With a left margin of 5, PW = 200, aw = 100 and s = 1, px is 5 + 100 - 50 = 55.
      px = m_margins[0] + PW / 2 - s * aw / 2;
      py = m_margins[1] + PH / 2 - s * ah / 2;
    } else {
      px = m_margins[0] + (layoutRule ? 0 : p.origin[0]);
      py = m_margins[1] + (layoutRule ? 0 : p.origin[1]);
    }
    Affine t;  // area coordinates -> device points
    // A quarter turn is already covered by the swapped page size and margins; only rotations 2 and
    // 3 need the picture turned by 180 degrees.
    const bool turned = p.rotation >= 2;
    const double k = kPtPerMm;
    // x_mm = px + s*(x-ax0); y_mm = py + s*(y-ay0); device: (k*x_mm, k*(H - y_mm)); turned: (k*(W-x_mm), k*y_mm)
    if (!turned) {
      // Cairo's y axis points down, hence the negative y factor: the area's lower-left corner
      // lands at k * px, k * (m_h - py).
      t = {k * s, 0, 0, -k * s, k * (px - s * ax0), k * (m_h - py + s * ay0)};
    } else {
      t = {-k * s, 0, 0, k * s, k * (m_w - px + s * ax0), k * (py - s * ay0)};
    }
    cairo_t* cr = cairo_create(m_surface);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // clip to the printable area
    double cx0 = k * m_margins[0], cy0 = k * m_margins[3];
    // After the half turn the right margin lies on the left and the bottom margin on top.
    if (turned) cx0 = k * m_margins[2], cy0 = k * m_margins[1];
    cairo_rectangle(cr, cx0, cy0, k * PW, k * PH);
    cairo_clip(cr);
    Painter painter;
    painter.cr = cr;
    painter.toDevice = t;
    painter.worldToDisplay = w2d;
    painter.s = s;
    painter.styleMode = styleMode();
    painter.p = &p;
    painter.db = db;
    // Top-level entities start with no block transform, colour 7 to inherit, no viewport-frozen
    // layers and depth 0.
    for (const Node* e : space->children) painter.entity(e, AcGeMatrix3d::kIdentity, 7, {}, 0);
    cairo_destroy(cr);
    for (auto it = painter.drawn.begin(); it != painter.drawn.end(); ++it)
      m_drawn[it.key()] = m_drawn.value(it.key(), 0) + it.value().get<int>();
    // The cap of 200 holds for the whole document, besides Painter's own cap per page.
    for (auto& x : painter.texts)
      if (m_texts.size() < 200) m_texts.push_back(x);
    m_colours.insert(painter.colours.begin(), painter.colours.end());
    if (m_page) Access::counts(*m_page, painter.entities, painter.drawn["texts"].get<int>());
    event_log().event("plotDraw", {{"drawn", painter.drawn}});
  }

  json makeRecord() {
    const PlotData& p = m_settings;
    const Medium* med = find_medium(p);
    json rec;
    {
      // The lock covers only the read of the size and ends with this block. With two plots logged,
      // seq is 3.
      std::lock_guard lock(event_log().logMutex);
      rec["seq"] = static_cast<int>(event_log().plots.size()) + 1;
    }
    rec["timeMs"] = host_clock().steadyMs();
    rec["status"] = "ok";
    rec["file"] = m_target.string();
    std::string docPath;
    if (m_layout && m_layout->db) {
      if (m_layout->db->doc) docPath = to_utf8(m_layout->db->doc->fileName());
      else docPath = to_utf8(m_layout->db->fileName);
    }
    rec["document"] = docPath;
    rec["documentName"] = m_documentName;
    rec["layout"] = {{"name", m_layout ? m_layout->name : ""},
                     {"handle", m_layout ? hex_handle(m_layout->handle) : ""},
                     {"model", m_layout && m_layout == m_layout->db->modelLayout}};
    rec["device"] = p.device;
    rec["media"] = {{"canonical", p.media}, {"widthMm", med ? med->widthMm : 0}, {"heightMm", med ? med->heightMm : 0}};
    rec["styleSheet"] = p.styleSheet;
    rec["styleMode"] = styleMode();
    // Direct indexing, so plotType must be one of the six listed kinds.
    rec["plotType"] = kPlotTypes[p.plotType];
    rec["window"] = p.plotType == AcDbPlotSettings::kWindow ? json(p.window) : json(nullptr);
    rec["rotation"] = p.rotation * 90;
    rec["centered"] = p.centered;
    rec["standardScale"] = p.standardScale;
    rec["stdScaleType"] = p.stdScaleType == 0 ? "fit" : "1:1";
    rec["customScale"] = p.standardScale ? json(nullptr) : json(p.customScale);
    rec["paperUnits"] = p.paperUnits == AcDbPlotSettings::kInches ? "inches" : "mm";
    rec["scale"] = m_scale;
    rec["plotStyles"] = p.plotStyles;
    rec["lineweights"] = p.lineweights;
    rec["scaleLineweights"] = p.scaleLineweights;
    rec["matchingPolicy"] = (m_policy >= 1 && m_policy <= 4) ? kPolicies[m_policy] : "disabled";
    rec["pages"] = m_pages;
    // Zeros first, so the record has the same keys even if no page was drawn.
    json drawn = {{"lines", 0}, {"polylines", 0}, {"circles", 0}, {"texts", 0}, {"missingFontTexts", 0}, {"inserts", 0}, {"viewports", 0}};
    for (auto it = m_drawn.begin(); it != m_drawn.end(); ++it) drawn[it.key()] = it.value();
    rec["drawn"] = drawn;
    rec["texts"] = m_texts;
    rec["colours"] = json(std::vector<std::string>(m_colours.begin(), m_colours.end()));
    return rec;
  }

  State m_state = Created;
  std::string m_lastStep = "created";
  int m_fd = -1;
  PlotFile m_file;
  // Non-null exactly while a document is open; destroy() relies on this.
  cairo_surface_t* m_surface = nullptr;
  std::filesystem::path m_tmp, m_target;
  PlotData m_settings;
  const Node* m_layout = nullptr;
  int m_policy = 0;
  std::string m_documentName;
  double m_w = 0, m_h = 0, m_scale = 1;
  std::array<double, 4> m_margins{0, 0, 0, 0};
  AcPlPlotPageInfo* m_page = nullptr;
  json m_pages = json::array(), m_drawn = json::object();
  std::vector<std::string> m_texts;
  std::set<std::string> m_colours;
};

}  // namespace

// The output pointer is nulled first, so a refusal leaves the caller with null. The caller must
// end the engine with destroy(), or later calls get ePlotAlreadyActive.
Acad::ErrorStatus AcPlPlotFactory::createPublishEngine(AcPlPlotEngine*& engine) {
  main_loop().checkThread("createPublishEngine");
  engine = nullptr;
  if (FaultHit h = faults().hit("createPublishEngine"); h.hit) return static_cast<Acad::ErrorStatus>(h.status());
  if (plot_engine().engine != nullptr) return Acad::ePlotAlreadyActive;
  engine = new HostPlotEngine();
  plot_engine().engine = engine;
  return Acad::eOk;
}

// A fault rule can pretend a plot is running, in the background or by default in the foreground.
// Otherwise the flag set by beginPlot and cleared by endPlot or destroy() decides.
AcPlPlotFactory::ProcessPlotState AcPlPlotFactory::processPlotState() {
  if (FaultHit h = faults().hit("processPlotState"); h.hit) {
    const auto r = h.result();
    if (r && *r == "background") return kBackgroundPlotInProgress;
    return kForegroundPlotInProgress;
  }
  return plot_engine().plotting ? kForegroundPlotInProgress : kNotPlotting;
}
