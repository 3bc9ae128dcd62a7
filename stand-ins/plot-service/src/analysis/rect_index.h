// A uniform grid over rectangles, so that finding a near or enclosing rectangle looks at a
// few cells instead of every rectangle.
#pragma once

#include "analysis/frames.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace plot::analysis {

class RectIndex {
 public:
  // The cell size follows the typical size of the rectangles that will be added.
  explicit RectIndex(const std::vector<Rect>& expected) {
    std::vector<double> sides;
    sides.reserve(expected.size());
    for (const auto& r : expected) sides.push_back(std::max(r.width(), r.height()));
    if (!sides.empty()) {
      // The median, but never so small that the larger rectangles span many cells.
      std::sort(sides.begin(), sides.end());
      cell_ = std::max(sides[sides.size() / 2], sides[sides.size() * 9 / 10] / 2);
    }
    if (!(cell_ > 0) || !std::isfinite(cell_)) cell_ = 1;
  }

  void add(const Rect& r) {
    const auto [x0, y0, x1, y1] = cells(r.min_x, r.min_y, r.max_x, r.max_y);
    const auto index = static_cast<std::uint32_t>(rects_.size());
    rects_.push_back(r);
    if ((x1 - x0 + 1) * (y1 - y0 + 1) > kMaxCellsPerRect) {
      big_.push_back(index);
      return;
    }
    for (long long x = x0; x <= x1; ++x) {
      for (long long y = y0; y <= y1; ++y) grid_[key(x, y)].push_back(index);
    }
  }

  // Some added rectangle whose lower-left corner lies within (rx, ry) of c's satisfies pred.
  template <typename Pred>
  bool any_near(const Rect& c, double rx, double ry, Pred pred) const {
    return any_in(c.min_x - rx, c.min_y - ry, c.min_x + rx, c.min_y + ry, pred);
  }

  // Some added rectangle covering c's lower-left corner satisfies pred.
  template <typename Pred>
  bool any_containing(const Rect& c, Pred pred) const {
    return any_in(c.min_x, c.min_y, c.min_x, c.min_y, pred);
  }

 private:
  static constexpr long long kMaxCellsPerRect = 256;

  struct Span {
    long long x0, y0, x1, y1;
  };
  Span cells(double ax, double ay, double bx, double by) const {
    auto f = [&](double v) { return static_cast<long long>(std::floor(v / cell_)); };
    return {f(ax), f(ay), f(bx), f(by)};
  }
  static long long key(long long x, long long y) {
    return static_cast<long long>((static_cast<unsigned long long>(x) << 32) ^
                                  (static_cast<unsigned long long>(y) & 0xFFFFFFFFULL));
  }

  template <typename Pred>
  bool any_in(double ax, double ay, double bx, double by, Pred pred) const {
    for (auto i : big_) {
      if (pred(rects_[i])) return true;
    }
    const auto [x0, y0, x1, y1] = cells(ax, ay, bx, by);
    for (long long x = x0; x <= x1; ++x) {
      for (long long y = y0; y <= y1; ++y) {
        auto it = grid_.find(key(x, y));
        if (it == grid_.end()) continue;
        for (auto i : it->second) {
          if (pred(rects_[i])) return true;
        }
      }
    }
    return false;
  }

  double cell_ = 1;
  std::vector<Rect> rects_;
  std::unordered_map<long long, std::vector<std::uint32_t>> grid_;
  std::vector<std::uint32_t> big_;
};

}  // namespace plot::analysis
