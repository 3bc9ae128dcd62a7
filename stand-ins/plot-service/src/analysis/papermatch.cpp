/*
 * Picks a paper and a scale for each frame in a JSON request, and stores choices to be reused
 * later. papermatch checks the body, reads the papers once, then for each frame asks cached_name
 * for a stored choice and hands it to match_paper, which works on plain values without the
 * database. papermatch_cache writes the rows that cached_name reads, so both must round sizes and
 * treat the printer name alike.
 */
#include "analysis/papermatch.h"

#include <algorithm>
#include <cmath>

namespace plot::analysis {
namespace {

using http::text_reply;
using storage::Db;
using storage::Stmt;

constexpr double kRatioTolerance = 0.02;

struct ScaleFit {
  double deviation;  // from the nearest standard scale; below 0.005 counts as exact
  int rank;          // of that scale's leading digits: 1 before 2, 2.5 and 5
};

// The nearest of {1, 2, 2.5, 5} x 10^k, k = -3..6.
ScaleFit scale_fit(double s) {
  ScaleFit best{INFINITY, 0};
  for (int k = -3; k <= 6; ++k) {
    int rank = 0;
    for (double m : {1.0, 2.0, 2.5, 5.0}) {
      const double sigma = m * std::pow(10.0, k);
      const double dev = std::abs(s - sigma) / sigma;
      if (dev < best.deviation) best = {dev, rank};
      ++rank;
    }
  }
  // Snapping to exactly 0 lets match_paper compare deviations with ==. Scales of 1 and 2.003 then
  // tie, and the ratio error decides between their papers.
  if (best.deviation < 0.005) best.deviation = 0;
  return best;
}

// Ratio errors that differ only by rounding of the paper sizes count as equal.
constexpr double kSameRatioError = 1e-9;

// Sizes are looked up as whole numbers, so 297.4 and 297 share a row. Width and height keep their
// order: 420 x 297 and 297 x 420 are separate entries, although match_paper treats them alike.
std::optional<std::string> cached_name(Db& db, double w, double h, const std::string& printer) {
  return db.locked([&](Db& d) -> std::optional<std::string> {
    Stmt s(d.handle(),
           "SELECT canonical_name FROM paper_cache WHERE frame_width = ?1 AND frame_height = ?2 AND printer_name = ?3");
    s.bind(1, static_cast<long long>(std::llround(w))).bind(2, static_cast<long long>(std::llround(h))).bind(3, printer);
    if (!s.step()) return std::nullopt;
    return s.text(0);
  });
}

// A missing key, a non-number and a non-finite value all give nullopt, so callers need only one
// test.
std::optional<double> number(const ojson& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

PaperMatch match_paper(double fw, double fh, const std::vector<Paper>& papers, const std::optional<std::string>& cached) {
  // Working with the long and short side makes the match independent of orientation, for frames
  // and papers alike.
  const double L = std::max(fw, fh), S = std::min(fw, fh);
  PaperMatch none;
  // Written as a negation so that NaN is turned away along with zero and negative sizes.
  if (!(S > 0)) return none;
  auto scale_for = [&](const Paper& p) { return S / std::min(p.width, p.height); };
  auto make = [&](const Paper& p) {
    // The scale is rounded to two decimals only in the result; the search compares the unrounded
    // value. A short side of 29700 on one of 420 gives 70.714, reported as 70.71.
    return PaperMatch{true, p.locale_name, p.canonical_name, std::round(scale_for(p) * 100) / 100};
  };
  // A cached paper skips the ratio test but still needs positive sides, as make divides by the
  // shorter one. If no paper qualifies, the search below runs as though nothing were cached.
  if (cached) {
    for (const auto& p : papers) {
      if (p.width > 0 && p.height > 0 && p.canonical_name == *cached) return make(p);
    }
  }
  // Among papers of the frame's ratio: the most standard scale, then the closest ratio, then
  // (for papers that fit equally, as A2 at 1 and A4 at 2 do) the rounder scale, then list order.
  const Paper* best = nullptr;
  ScaleFit best_fit{0, 0};
  double best_err = 0;
  for (const auto& p : papers) {
    if (!(p.width > 0) || !(p.height > 0)) continue;
    const double pr = std::max(p.width, p.height) / std::min(p.width, p.height);
    // The error is relative to the paper's ratio. For a 42000 x 29700 frame, A1 (594 x 841) is off
    // by about 0.0012 and stays within the 0.02 tolerance.
    const double err = std::abs(L / S - pr) / pr;
    if (err > kRatioTolerance) continue;
    const auto fit = scale_fit(scale_for(p));
    // The first acceptable paper is taken unconditionally, so the zeros in best_fit and best_err
    // are not compared before real values replace them.
    bool better = best == nullptr || fit.deviation < best_fit.deviation;
    if (!better && fit.deviation == best_fit.deviation) {
      if (err < best_err - kSameRatioError) better = true;
      else if (err <= best_err + kSameRatioError && fit.rank < best_fit.rank) better = true;
    }
    if (better) {
      best = &p;
      best_fit = fit;
      best_err = err;
    }
  }
  return best ? make(*best) : none;
}

http::Reply papermatch(Db& db, std::string_view body) {
  auto j = parse_json(body);
  if (!j || !j->is_object()) return text_reply(400, "The request body must be a JSON object");
  auto papers_j = j->find("papers");
  auto frames_j = j->find("frames");
  if (papers_j == j->end() || !papers_j->is_array()) return text_reply(400, "Field 'papers' must be an array");
  if (frames_j == j->end() || !frames_j->is_array()) return text_reply(400, "Field 'frames' must be an array");
  std::string printer;
  if (auto p = j->find("printerName"); p != j->end() && !p->is_null()) {
    if (!p->is_string()) return text_reply(400, "Field 'printerName' must be a string");
    printer = p->get<std::string>();
  }
  std::vector<Paper> papers;
  for (const auto& p : *papers_j) {
    if (!p.is_object()) return text_reply(400, "Field 'papers' must hold objects");
    Paper paper;
    // Fetching the value as JSON first accepts any type, whereas asking directly for a string
    // would throw on a number. A name of the wrong type becomes empty and the paper stays usable.
    paper.canonical_name = p.value("canonicalName", ojson("")).is_string() ? p.value("canonicalName", "") : "";
    paper.locale_name = p.value("localeName", ojson("")).is_string() ? p.value("localeName", "") : "";
    auto w = number(p, "width"), h = number(p, "height");
    if (!w || !h) return text_reply(400, "Every paper needs numeric 'width' and 'height'");
    paper.width = *w;
    paper.height = *h;
    papers.push_back(std::move(paper));
  }
  ojson matches = ojson::array();
  // With no papers the frames are neither checked nor answered, and 'matches' stays an empty
  // array.
  if (!papers.empty()) {
    for (const auto& f : *frames_j) {
      if (!f.is_object()) return text_reply(400, "Field 'frames' must hold objects");
      auto w = number(f, "width"), h = number(f, "height");
      // If either side is missing, both come from the bounds: minX 0, maxX 420, minY 10, maxY 307
      // give 420 x 297. Reversed bounds give a negative side, which match_paper reports as
      // unmatched.
      if (!w || !h) {
        auto x0 = number(f, "minX"), x1 = number(f, "maxX"), y0 = number(f, "minY"), y1 = number(f, "maxY");
        if (!x0 || !x1 || !y0 || !y1) return text_reply(400, "Every frame needs its size or its bounds");
        w = *x1 - *x0;
        h = *y1 - *y0;
      }
      const auto m = match_paper(*w, *h, papers, cached_name(db, *w, *h, printer));
      ojson e;
      // Unmatched frames get an entry too, with empty names and scale 0, so matches[i] belongs to
      // frames[i].
      e["matched"] = m.matched;
      e["localeName"] = m.locale_name;
      e["canonicalName"] = m.canonical_name;
      e["scale"] = m.scale;
      matches.push_back(std::move(e));
    }
  }
  ojson out;
  out["matches"] = matches;
  return http::json_reply(200, out);
}

http::Reply papermatch_cache(Db& db, std::string_view body) {
  auto j = parse_json(body);
  if (!j || !j->is_object()) return text_reply(400, "The request body must be a JSON object");
  auto w = number(*j, "frameWidth"), h = number(*j, "frameHeight"), scale = number(*j, "scale");
  if (!w || !h) return text_reply(400, "Fields 'frameWidth' and 'frameHeight' must be numbers");
  // Missing and non-string fields read as empty text, so the blank checks below cover them as
  // well.
  auto text = [&](const char* key) -> std::string {
    auto it = j->find(key);
    return it != j->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const auto printer = text("printerName"), canon = text("canonName");
  if (trim_ascii(printer).empty()) return text_reply(400, "Field 'printerName' must be a non-blank text");
  if (trim_ascii(canon).empty()) return text_reply(400, "Field 'canonName' must be a non-blank text");
  const auto orientation = text("orientation");
  if (orientation != "L" && orientation != "P") return text_reply(400, "Field 'orientation' must be \"L\" or \"P\"");
  // One row is kept per rounded size and printer; storing again overwrites the earlier choice. The
  // parameters are numbered, so the update reuses the inserted values and the order of binding is
  // free. A missing scale is stored as 0.
  db.locked([&](Db& d) {
    Stmt s(d.handle(),
           "INSERT INTO paper_cache (frame_width, frame_height, printer_name, canonical_name, locale_name, scale, "
           "orientation, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT (frame_width, frame_height, "
           "printer_name) DO UPDATE SET canonical_name = ?4, locale_name = ?5, scale = ?6, orientation = ?7, "
           "updated_at = ?8");
    s.bind(1, static_cast<long long>(std::llround(*w))).bind(2, static_cast<long long>(std::llround(*h)));
    s.bind(3, printer).bind(4, canon).bind(5, text("localeName"));
    s.bind(7, orientation).bind(8, iso8601_utc_now());
    s.bind_double(6, scale.value_or(0));
    s.run();
  });
  return http::empty_reply(204);
}

}  // namespace plot::analysis
