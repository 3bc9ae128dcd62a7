/*
 * Turns raw drawing text into frame rectangles in reading order. analyse_raw_data picks the route:
 * JSON goes through parse_recognition_input to recognise_frames, "R;" lines go to
 * frames_from_rectangle_lines. Recognition normalises and merges the lines, cuts verticals into
 * pieces, matches corners into candidates, adds the polyline boxes, then drops near-duplicates,
 * small boxes and nested boxes. Both routes visit rectangles by falling area, because their
 * filters compare each one with larger ones already accepted, and both finish in
 * sort_reading_order. The steps keep no state between calls.
 */
#include "analysis/frames.h"

#include "analysis/rect_index.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

namespace plot::analysis {
namespace {

// Caps only the rectangles built from corners; polyline boxes are added afterwards and do not
// count towards it.
constexpr std::size_t kMaxCandidates = 50000;

// Snaps v to the nearest multiple of q, so ends that differ only by noise below q compare equal.
double round_to(double v, double q) { return std::round(v / q) * q; }

// Merges collinear pieces: clusters by the cross coordinate, then joins touching intervals.
template <typename Line, typename Cross, typename Start, typename End>
std::vector<Line> merge_collinear(std::vector<Line> lines, double tol, Cross cross, Start start, End end) {
  // Lines must be finite with start <= end: a NaN would break the sort order, and reversed ends
  // would give negative lengths below.
  std::sort(lines.begin(), lines.end(), [&](const Line& a, const Line& b) {
    return std::tie(a.*cross, a.*start) < std::tie(b.*cross, b.*start);
  });
  std::vector<Line> out;
  std::size_t i = 0;
  while (i < lines.size()) {
    // The cluster is measured from its first line, not from neighbour to neighbour, so it cannot
    // drift wider than tol. With tol 1, lines at 0, 0.8 and 1.6 form {0, 0.8} and {1.6}.
    std::size_t j = i;
    while (j < lines.size() && lines[j].*cross - lines[i].*cross <= tol) ++j;
    // The first sort put the cross coordinate ahead of the start, so a cluster of slightly
    // different cross coordinates has to be ordered again by start before its intervals can be
    // joined in one pass.
    std::sort(lines.begin() + static_cast<long>(i), lines.begin() + static_cast<long>(j),
              [&](const Line& a, const Line& b) { return a.*start < b.*start; });
    Line current = lines[i];
    double longest = current.*end - current.*start;
    for (std::size_t k = i + 1; k < j; ++k) {
      const Line& l = lines[k];
      if (l.*start <= current.*end + tol) {
        current.*end = std::max(current.*end, l.*end);
        // The merged line takes the cross coordinate of its longest single piece. With tol 1, a
        // piece at y 10 from 0 to 50 and one at y 10.4 from 50.5 to 400 become one line at y 10.4
        // from 0 to 400.
        if (l.*end - l.*start > longest) {
          longest = l.*end - l.*start;
          current.*cross = l.*cross;
        }
      } else {
        // A gap wider than tol closes the current line, and the next one starts with its own cross
        // coordinate and length.
        out.push_back(current);
        current = l;
        longest = l.*end - l.*start;
      }
    }
    out.push_back(current);
    i = j;
  }
  return out;
}

// Floor, not truncation, keeps cells equally wide on both sides of zero: with size 5, -3 falls in
// cell -1 and 3 in cell 0. Two values at most one size apart are therefore in the same or adjacent
// cells.
long long cell_of(double v, double size) { return static_cast<long long>(std::floor(v / size)); }

// Many questions at once over lines sorted by their cross coordinate, each line reaching from
// `lo` to `hi`: which is the first line in the index range [from, to) with lo <= a and hi >= b?
// Answered offline in O((lines + questions) log lines): questions by growing a, lines joining a
// max tree over their index once their lo is reached.
struct SpanQuestion {
  double a, b;
  std::size_t from, to;
};
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

std::vector<std::size_t> first_spanning(const std::vector<double>& lo, const std::vector<double>& hi,
                                        const std::vector<SpanQuestion>& questions) {
  const std::size_t n = lo.size();
  std::size_t size = 1;
  while (size < n) size *= 2;
  // Lines not yet joined, and the padding leaves up to the power of two, stay at minus infinity,
  // so no finite b can match them.
  std::vector<double> tree(2 * size, -std::numeric_limits<double>::infinity());
  std::vector<std::size_t> by_lo(n), order(questions.size());
  std::iota(by_lo.begin(), by_lo.end(), 0);
  std::iota(order.begin(), order.end(), 0);
  std::sort(by_lo.begin(), by_lo.end(), [&](std::size_t x, std::size_t y) { return lo[x] < lo[y]; });
  std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return questions[x].a < questions[y].a; });
  // The first index in [from, to) below `node` (covering [left, right)) whose hi reaches b.
  auto first = [&](auto&& self, std::size_t node, std::size_t left, std::size_t right, std::size_t from,
                   std::size_t to, double b) -> std::size_t {
    // A subtree whose largest hi is below b holds no answer and is skipped whole. Trying the left
    // half first is what makes the result the lowest index.
    if (right <= from || left >= to || !(tree[node] >= b)) return kNone;
    if (right - left == 1) return left;
    const std::size_t mid = (left + right) / 2;
    const std::size_t found = self(self, 2 * node, left, mid, from, to, b);
    return found != kNone ? found : self(self, 2 * node + 1, mid, right, from, to, b);
  };
  std::vector<std::size_t> answers(questions.size(), kNone);
  std::size_t joined = 0;
  for (std::size_t q : order) {
    const auto& question = questions[q];
    // Questions are visited by growing a, so a line that has joined stays valid for each later
    // question and never has to be taken out of the tree.
    for (; joined < n && lo[by_lo[joined]] <= question.a; ++joined) {
      std::size_t node = size + by_lo[joined];
      tree[node] = hi[by_lo[joined]];
      for (node /= 2; node >= 1; node /= 2) tree[node] = std::max(tree[2 * node], tree[2 * node + 1]);
    }
    // An empty index range keeps kNone, so callers may pass from >= to when their window has
    // closed.
    if (question.from < question.to) answers[q] = first(first, 1, 0, size, question.from, question.to, question.b);
  }
  return answers;
}

// Frames stacked on one another share their horizontal edge, and their verticals, touching
// there, were merged into one: the vertical is also cut where long horizontals cross it, and
// the pieces added as verticals of their own (keeping the whole one). A piece shorter than a
// frame's least side is no frame's edge, so a vertical that merely overshoots a corner still
// does not close it. One sweep over x with the horizontals it meets ordered by y; each cut is
// one ordered look-up, so a field of lines crossing everywhere costs what its cuts cost, and
// those are bounded.
void add_vertical_pieces(std::vector<VLine>& vs, const std::vector<HLine>& hs, double c, double min_length) {
  struct Event {
    double x;
    int order;  // 0 insert, 1 query, 2 remove
    std::size_t index;
  };
  std::vector<Event> events;
  for (std::size_t i = 0; i < hs.size(); ++i) {
    // Only long horizontals may cut; otherwise each table row in a title block would split the
    // verticals it meets.
    if (hs[i].x1 - hs[i].x0 < min_length) continue;
    // Widening the span by c at both ends lets a horizontal that stops just short of a vertical
    // still cut it.
    events.push_back({hs[i].x0 - c, 0, i});
    events.push_back({hs[i].x1 + c, 2, i});
  }
  for (std::size_t i = 0; i < vs.size(); ++i) {
    if (vs[i].y1 - vs[i].y0 >= min_length) events.push_back({vs[i].x, 1, i});
  }
  // At equal x, inserts come before queries and removals after them, so a horizontal whose widened
  // end falls exactly on the vertical still counts.
  std::sort(events.begin(), events.end(),
            [](const Event& a, const Event& b) { return std::tie(a.x, a.order) < std::tie(b.x, b.order); });
  std::multimap<double, std::size_t> active;
  // Keeps each horizontal's own entry, so that removal takes out that one and not another at the
  // same y.
  std::vector<std::multimap<double, std::size_t>::iterator> where(hs.size());
  std::vector<VLine> pieces;
  std::vector<double> cuts;
  for (const auto& e : events) {
    if (e.order == 0) {
      where[e.index] = active.emplace(hs[e.index].y, e.index);
      continue;
    }
    if (e.order == 2) {
      active.erase(where[e.index]);
      continue;
    }
    const VLine v = vs[e.index];
    // Crossings within c of either end are the vertical's own corners and make no cut.
    const double bottom_limit = v.y0 + c, top_limit = v.y1 - c;
    cuts.clear();
    double from = v.y0;
    auto next = active.upper_bound(bottom_limit);  // crossings lie strictly inside the span
    while (next != active.end() && next->first < top_limit) {
      // Jumps to the first crossing at least min_length above the last cut, but not before next.
      // The two loops after it step back or forward where from + min_length rounds differently
      // from the subtraction, so the length test is the same one for each cut.
      auto p = active.lower_bound(from + min_length);
      if (p == active.end() || p->first <= next->first) p = next;
      while (p != next && std::prev(p)->first - from >= min_length) --p;
      while (p != active.end() && p->first < top_limit && !(p->first - from >= min_length)) ++p;
      // Stops when no crossing is left or the rest up to the top would be shorter than min_length;
      // any higher crossing would leave even less.
      if (p == active.end() || p->first >= top_limit || !(v.y1 - p->first >= min_length)) break;
      cuts.push_back(p->first);
      from = p->first;
      next = std::next(p);
    }
    // An uncut vertical adds nothing, as the whole line is already in vs.
    if (cuts.empty()) continue;
    // The top end closes the last piece. A vertical from 0 to 891 crossed at 297 and 594 gives 0
    // to 297, 297 to 594 and 594 to 891.
    cuts.push_back(v.y1);
    // Checked before the pieces are stored, so the list never grows past the limit.
    if (pieces.size() + cuts.size() > kMaxEdgePieces) throw TooComplex(kMaxEdgePieces);
    from = v.y0;
    for (double to : cuts) {
      pieces.push_back(VLine{v.x, from, to});
      from = to;
    }
  }
  // Appending keeps the whole verticals at their old indices, which rectangles_from_corners relies
  // on to tell them from pieces.
  vs.insert(vs.end(), pieces.begin(), pieces.end());
}

// Rectangles whose corners are met by edges: a top edge, two verticals hanging from it that
// end at one bottom, and a bottom edge between them. A long horizontal that crosses both whole
// verticals between top and bottom is an edge shared by two stacked frames (as a vertical
// between two others is one shared by neighbours), so such a rectangle is two frames, not one.
// `whole` verticals come first in `vs`, the pieces cut from them after.
std::vector<Rect> rectangles_from_corners(const std::vector<HLine>& hs, const std::vector<VLine>& vs,
                                          std::size_t whole, double c, double min_length) {
  // Verticals by the cell of their top end, each cell sorted by x.
  std::unordered_map<long long, std::vector<const VLine*>> by_top;
  // The map and the pairs hold pointers into vs, so vs must not change while they are in use.
  for (const auto& v : vs) by_top[cell_of(v.y1, c)].push_back(&v);
  for (auto& [cell, list] : by_top) {
    std::sort(list.begin(), list.end(), [](const VLine* a, const VLine* b) { return a->x < b->x; });
  }
  struct Pair {
    const VLine* l;
    const VLine* r;
    double top;
  };
  std::vector<Pair> pairs;
  std::vector<const VLine*> hanging;
  for (const auto& t : hs) {
    hanging.clear();
    const long long cell = cell_of(t.y, c);
    // A top end within c of t.y can lie one cell above or below; the exact distance is tested
    // further down.
    for (long long k = cell - 1; k <= cell + 1; ++k) {
      auto it = by_top.find(k);
      if (it == by_top.end()) continue;
      const auto& list = it->second;
      auto lo = std::lower_bound(list.begin(), list.end(), t.x0 - c, [](const VLine* v, double x) { return v->x < x; });
      for (; lo != list.end() && (*lo)->x <= t.x1 + c; ++lo) {
        if (std::abs((*lo)->y1 - t.y) <= c) hanging.push_back(*lo);
      }
    }
    // Group by bottom end; within a group, neighbours in x bound one rectangle each (a
    // vertical between two others is a shared edge that separates two frames).
    std::sort(hanging.begin(), hanging.end(), [](const VLine* a, const VLine* b) {
      return std::tie(a->y0, a->x) < std::tie(b->y0, b->x);
    });
    std::size_t i = 0;
    while (i < hanging.size()) {
      // Bottom ends are compared with the lowest of the group, so all of them lie within c of it.
      // A whole vertical and its top piece share a top but usually fall into different groups,
      // each of which gives its own pairs.
      std::size_t j = i + 1;
      while (j < hanging.size() && hanging[j]->y0 - hanging[i]->y0 <= c) ++j;
      std::vector<const VLine*> group(hanging.begin() + static_cast<long>(i), hanging.begin() + static_cast<long>(j));
      std::sort(group.begin(), group.end(), [](const VLine* a, const VLine* b) { return a->x < b->x; });
      for (std::size_t k = 0; k + 1 < group.size(); ++k) {
        // Verticals at most c apart count as the same side and bound nothing. Verticals at 0, 420
        // and 840 give the pairs 0 to 420 and 420 to 840, not 0 to 840.
        if (group[k + 1]->x - group[k]->x > c) pairs.push_back(Pair{group[k], group[k + 1], t.y});
      }
      i = j;
    }
  }

  // A bottom edge near the left vertical's bottom reaching from its corner to the right one's.
  std::vector<const HLine*> by_y;
  by_y.reserve(hs.size());
  for (const auto& h : hs) by_y.push_back(&h);
  std::sort(by_y.begin(), by_y.end(), [](const HLine* a, const HLine* b) { return a->y < b->y; });
  // Parallel to by_y here, so an answer in bottoms is an index into by_y.
  std::vector<double> ys, lo, hi;
  for (const HLine* h : by_y) {
    ys.push_back(h->y);
    lo.push_back(h->x0);
    hi.push_back(h->x1);
  }
  std::vector<SpanQuestion> questions;
  questions.reserve(pairs.size());
  for (const auto& p : pairs) {
    const double y = p.l->y0;
    const auto from = static_cast<std::size_t>(std::lower_bound(ys.begin(), ys.end(), y - c) - ys.begin());
    const auto to = static_cast<std::size_t>(std::upper_bound(ys.begin(), ys.end(), y + c) - ys.begin());
    // The bottom edge may fall short of either corner by up to c, hence the inward shift of both
    // ends.
    questions.push_back(SpanQuestion{p.l->x + c, p.r->x - c, from, to});
  }
  const auto bottoms = first_spanning(lo, hi, questions);

  // Long horizontals crossing both whole verticals strictly inside their spans and the rectangle.
  ys.clear();
  lo.clear();
  hi.clear();
  // Refilled with long lines only, so these indices no longer match by_y; from the second set of
  // answers only found or not found is used.
  for (const HLine* h : by_y) {
    if (h->x1 - h->x0 < min_length) continue;
    ys.push_back(h->y);
    lo.push_back(h->x0 - c);
    hi.push_back(h->x1 + c);
  }
  questions.clear();
  std::vector<std::size_t> asked;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto& p = pairs[i];
    if (bottoms[i] == kNone) continue;
    // Pieces are exempt: they are the stacked frames that replace a divided whole. In the column
    // cut at 297 and 594, the pair 0 to 891 is dropped and the three piece pairs remain.
    if (static_cast<std::size_t>(p.l - vs.data()) >= whole || static_cast<std::size_t>(p.r - vs.data()) >= whole) continue;
    // Verticals this short were never cut, so no pieces would take the place of a divided
    // rectangle.
    if (p.l->y1 - p.l->y0 < min_length || p.r->y1 - p.r->y0 < min_length) continue;
    const double bottom = by_y[bottoms[i]]->y;
    // The divider must lie more than c inside both verticals and the rectangle, or the top and
    // bottom edges would divide their own rectangle. For a low rectangle the limits cross and the
    // question is empty.
    const double above = std::max({p.l->y0 + c, p.r->y0 + c, bottom + c});
    const double below = std::min({p.l->y1 - c, p.r->y1 - c, p.top - c});
    const auto from = static_cast<std::size_t>(std::upper_bound(ys.begin(), ys.end(), above) - ys.begin());
    const auto to = static_cast<std::size_t>(std::lower_bound(ys.begin(), ys.end(), below) - ys.begin());
    questions.push_back(SpanQuestion{p.l->x, p.r->x, from, to});
    asked.push_back(i);
  }
  const auto dividers = first_spanning(lo, hi, questions);
  std::vector<char> divided(pairs.size(), 0);
  for (std::size_t k = 0; k < asked.size(); ++k) divided[asked[k]] = dividers[k] != kNone;

  std::vector<Rect> found;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (bottoms[i] == kNone || divided[i]) continue;
    found.push_back(Rect{pairs[i].l->x, by_y[bottoms[i]]->y, pairs[i].r->x, pairs[i].top, {}});
  }
  if (found.size() > kMaxCandidates) {
    // Largest first, so the cap discards the smallest rectangles.
    std::stable_sort(found.begin(), found.end(), [](const Rect& a, const Rect& b) { return a.area() > b.area(); });
    found.resize(kMaxCandidates);
  }
  return found;
}

// Each side may differ by r times the smaller width or height. With r 0.1, a 400 x 277 border set
// 10 units inside a 420 x 297 frame is similar, since 10 is below both 40 and 27.7.
bool similar(const Rect& a, const Rect& b, double r) {
  const double w = std::min(a.width(), b.width());
  const double h = std::min(a.height(), b.height());
  return std::abs(a.min_x - b.min_x) <= r * w && std::abs(a.max_x - b.max_x) <= r * w &&
         std::abs(a.min_y - b.min_y) <= r * h && std::abs(a.max_y - b.max_y) <= r * h;
}

// Also true for equal rectangles, so callers add a test for strictly larger area.
bool inside(const Rect& inner, const Rect& outer, double tol) {
  return inner.min_x >= outer.min_x - tol && inner.max_x <= outer.max_x + tol && inner.min_y >= outer.min_y - tol &&
         inner.max_y <= outer.max_y + tol;
}

// The whole text must be one finite number: empty text, trailing characters, leading spaces,
// overflow and "inf" or "nan" all give nullopt.
std::optional<double> number_of(std::string_view s) {
  double v = 0;
  const auto* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, v);
  if (ec != std::errc() || p != end || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

void sort_reading_order(std::vector<Rect>& frames) {
  std::stable_sort(frames.begin(), frames.end(), [](const Rect& a, const Rect& b) { return a.max_y > b.max_y; });
  std::vector<Rect> out;
  out.reserve(frames.size());
  std::size_t row_start = 0;
  // The extra pass at i == size closes the last row. A row is measured by its topmost frame: after
  // one spanning 317 to 614, a frame with its centre at 148.5 starts a new row.
  for (std::size_t i = 0; i <= frames.size(); ++i) {
    const bool ends_row = i == frames.size() || (i > row_start && [&] {
      const double centre = (frames[i].min_y + frames[i].max_y) / 2;
      return !(centre >= frames[row_start].min_y && centre <= frames[row_start].max_y);
    }());
    if (!ends_row) continue;
    std::stable_sort(frames.begin() + static_cast<long>(row_start), frames.begin() + static_cast<long>(i),
                     [](const Rect& a, const Rect& b) { return a.min_x < b.min_x; });
    row_start = i;
  }
}

std::vector<Rect> recognise_frames(RecognitionInput in) {
  const auto& s = in.settings;
  // A zero tolerance becomes a tiny positive one, and corner stays above zero too, since cell_of
  // divides by it.
  const double tol = s.tolerance == 0 ? 1e-9 : s.tolerance;
  const double corner = std::max(5 * tol, 1e-6);
  const double q = std::pow(10.0, -s.decimal_places);
  std::vector<HLine> hs;
  hs.reserve(in.horizontals.size());
  for (auto h : in.horizontals) {
    if (!std::isfinite(h.y) || !std::isfinite(h.x0) || !std::isfinite(h.x1)) continue;
    // Puts the ends in order, as merge_collinear needs, because lines may have been drawn in
    // either direction.
    hs.push_back(HLine{round_to(h.y, q), round_to(std::min(h.x0, h.x1), q), round_to(std::max(h.x0, h.x1), q)});
  }
  std::vector<VLine> vs;
  vs.reserve(in.verticals.size());
  for (auto v : in.verticals) {
    if (!std::isfinite(v.x) || !std::isfinite(v.y0) || !std::isfinite(v.y1)) continue;
    vs.push_back(VLine{round_to(v.x, q), round_to(std::min(v.y0, v.y1), q), round_to(std::max(v.y0, v.y1), q)});
  }
  hs = merge_collinear(std::move(hs), tol, &HLine::y, &HLine::x0, &HLine::x1);
  vs = merge_collinear(std::move(vs), tol, &VLine::x, &VLine::y0, &VLine::y1);

  // Must be taken before the pieces are appended.
  const std::size_t whole = vs.size();
  add_vertical_pieces(vs, hs, corner, s.ignore_length);
  auto candidates = rectangles_from_corners(hs, vs, whole, corner, s.ignore_length);
  // Polyline boxes are closed already, so they skip the corner matching but pass through the same
  // filters as the rest.
  for (auto b : in.polyline_bounds) {
    if (!std::isfinite(b.min_x) || !std::isfinite(b.min_y) || !std::isfinite(b.max_x) || !std::isfinite(b.max_y)) continue;
    candidates.push_back(Rect{std::min(b.min_x, b.max_x), std::min(b.min_y, b.max_y), std::max(b.min_x, b.max_x),
                              std::max(b.min_y, b.max_y), {}});
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Rect& a, const Rect& b) { return a.area() > b.area(); });

  // Similar candidates: the largest stands for an inner border just inside it.
  RectIndex distinct(candidates);
  std::vector<Rect> kept;
  for (const auto& c : candidates) {
    // similar() measures by the smaller of the two sides, so a reach taken from c's own sides is
    // never less than the difference it allows.
    const double reach_x = s.similar_tolerance * c.width();
    const double reach_y = s.similar_tolerance * c.height();
    const bool dup = distinct.any_near(c, reach_x, reach_y, [&](const Rect& a) { return similar(c, a, s.similar_tolerance); });
    if (dup) continue;
    // Added before the size test, so a distinct box below the threshold still absorbs later boxes
    // similar to it.
    distinct.add(c);
    if (c.width() < s.ignore_length || c.height() < s.ignore_length) continue;
    kept.push_back(c);
  }
  // Nesting: title blocks and tables inside a frame are not frames.
  RectIndex outer(kept);
  std::vector<Rect> frames;
  for (const auto& c : kept) {
    // Strictly larger area keeps a box from being nested in an equal one; the falling order means
    // that a possible container has been visited already.
    if (outer.any_containing(c, [&](const Rect& a) { return a.area() > c.area() && inside(c, a, tol); })) continue;
    outer.add(c);
    frames.push_back(c);
  }
  sort_reading_order(frames);
  return frames;
}

std::vector<Rect> frames_from_rectangle_lines(std::string_view text) {
  std::vector<Rect> rects;
  std::set<std::tuple<double, double, double, double, std::string>> seen;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // Moving past the end after the last line stops the loop, whether or not the text ends in a
    // newline.
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.rfind("R;", 0) != 0) continue;
    double v[4];
    std::string_view rest = line.substr(2);
    bool ok = true;
    for (double& x : v) {
      const auto semi = rest.find(';');
      auto n = number_of(rest.substr(0, semi));
      if (!n) {
        ok = false;
        break;
      }
      x = *n;
      // After the fourth number, rest is everything behind its semicolon, so a layout may contain
      // semicolons: "R;420;297;0;0;A;1" leaves "A;1". Only the fourth number may end the line,
      // which gives an empty layout.
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      if (semi == std::string_view::npos && &x != &v[3]) ok = false;
    }
    if (!ok) continue;
    Rect r{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3]), std::string(rest)};
    if (r.width() <= 0 || r.height() <= 0) continue;
    // Exact repeats must go here, because the nesting test below asks for a larger area and would
    // keep both.
    if (!seen.insert({r.min_x, r.min_y, r.max_x, r.max_y, r.layout}).second) continue;
    rects.push_back(std::move(r));
  }
  std::stable_sort(rects.begin(), rects.end(), [](const Rect& a, const Rect& b) { return a.area() > b.area(); });
  RectIndex outer(rects);
  std::vector<Rect> frames;
  for (const auto& r : rects) {
    const bool nested = outer.any_containing(r, [&](const Rect& a) {
      // This format carries no tolerance setting, so the slack scales with the container: 0.00042
      // for one 420 wide.
      const double t = 1e-6 * std::max(a.width(), a.height());
      return a.layout == r.layout && a.area() > r.area() && inside(r, a, t);
    });
    if (nested) continue;
    outer.add(r);
    frames.push_back(r);
  }
  sort_reading_order(frames);
  return frames;
}

Result<RecognitionInput> parse_recognition_input(const ojson& j) {
  using R = Result<RecognitionInput>;
  const auto unsupported = R::failure("Unsupported frame-recognition input: SchemaVersion must be 2 and CoordinateSystem WCS");
  // Comparing the dumped text accepts only the integer 2; the string "2" dumps with its quotes and
  // is refused, as is a missing version.
  if (!j.is_object() || j.value("SchemaVersion", ojson()).dump() != "2" || j.value("CoordinateSystem", ojson()) != "WCS") {
    return unsupported;
  }
  RecognitionInput in;
  if (auto st = j.find("Settings"); st != j.end() && st->is_object()) {
    // A missing or non-numeric setting keeps its default instead of failing the request.
    auto num = [&](const char* key, double& out) {
      if (auto it = st->find(key); it != st->end() && it->is_number()) out = it->get<double>();
    };
    num("IgnoreLengthThreshold", in.settings.ignore_length);
    num("LineComparisonTolerance", in.settings.tolerance);
    num("SimilarBoundsRelativeTolerance", in.settings.similar_tolerance);
    if (auto it = st->find("EndpointKeyDecimalPlaces"); it != st->end() && it->is_number_integer()) {
      in.settings.decimal_places = std::clamp(it->get<int>(), 0, 15);
    }
  }
  const auto bad = R::failure("Unrecognised frame data: the recognition input is malformed");
  auto ri = j.find("RecognitionInput");
  if (ri == j.end() || !ri->is_object()) return bad;
  auto point = [](const ojson& p, double& x, double& y) {
    if (!p.is_object()) return false;
    auto px = p.find("X"), py = p.find("Y");
    if (px == p.end() || py == p.end() || !px->is_number() || !py->is_number()) return false;
    x = px->get<double>();
    y = py->get<double>();
    return true;
  };
  // A missing key and a value that is not an array both give null, so all three lists must be
  // present, even if empty.
  auto list = [&](const char* key) -> const ojson* {
    auto it = ri->find(key);
    if (it == ri->end()) return nullptr;
    return it->is_array() ? &*it : nullptr;
  };
  for (const char* key : {"HorizontalLines", "VerticalLines"}) {
    const ojson* lines = list(key);
    if (lines == nullptr) return bad;
    const bool horizontal = key[0] == 'H';
    for (const auto& l : *lines) {
      double sx, sy, ex, ey;
      // The contains tests must come first, because operator[] on a const JSON object requires the
      // key to exist.
      if (!l.is_object() || !l.contains("StartPoint") || !l.contains("EndPoint") || !point(l["StartPoint"], sx, sy) ||
          !point(l["EndPoint"], ex, ey)) {
        return bad;
      }
      // A slightly slanted line is flattened to its midpoint: y 10 to 10.5 becomes 10.25. The ends
      // keep their drawn order, which recognise_frames sorts out.
      if (horizontal) in.horizontals.push_back(HLine{(sy + ey) / 2, sx, ex});
      else in.verticals.push_back(VLine{(sx + ex) / 2, sy, ey});
    }
  }
  const ojson* boxes = list("PolylineBounds");
  if (boxes == nullptr) return bad;
  for (const auto& b : *boxes) {
    double x0, y0, x1, y1;
    if (!b.is_object() || !b.contains("MinPoint") || !b.contains("MaxPoint") || !point(b["MinPoint"], x0, y0) ||
        !point(b["MaxPoint"], x1, y1)) {
      return bad;
    }
    in.polyline_bounds.push_back(Rect{x0, y0, x1, y1, {}});
  }
  return in;
}

Result<std::vector<Rect>> analyse_raw_data(std::string_view raw) {
  using R = Result<std::vector<Rect>>;
  const std::string text = trim_ascii(raw);
  // Empty text and "None" mean a drawing without frames, not an error.
  if (text.empty() || text == "None") return std::vector<Rect>{};
  if (text[0] == '{') {
    auto j = parse_json(text);
    if (!j) return R::failure("Unrecognised frame data: " + text.substr(0, 80));
    auto in = parse_recognition_input(*j);
    if (!in) return R::failure(in.error());
    // TooComplex is not turned into an error result here; it reaches the caller as an exception.
    return recognise_frames(std::move(in.value()));
  }
  const auto first_line = text.substr(0, text.find('\n'));
  // Only the first line decides the format; later lines that do not parse are skipped.
  if (trim_ascii(first_line).rfind("R;", 0) == 0) return frames_from_rectangle_lines(text);
  return R::failure("Unrecognised frame data: " + text.substr(0, 80));
}

}  // namespace plot::analysis
