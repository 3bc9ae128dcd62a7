// How a plot draws a layout's entities onto its PDF page: the transform to device points, pen
// widths and colours, texts with their fonts, block references and viewports.
#pragma once

#include <cairo.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "internal.h"

namespace cadhost::detail {

// Turns entities into cairo strokes and text in PDF points. The caller fills in the cairo context,
// transforms, scale, style mode, settings and database, then calls entity() for each top-level
// entity. A point passes through the block or viewport matrix, then worldToDisplay, then toDevice.
// Inserts and viewports call entity() again with a combined matrix, an inherited colour and the
// frozen layers. Counts, texts and colours collect in the fields for the caller to read
// afterwards.
constexpr double kPtPerMm = 72.0 / 25.4;

struct Affine {  // device = (a*x + b*y + e, c*x + d*y + f)
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  AcGePoint2d apply(double x, double y) const { return {a * x + b * y + e, c * x + d * y + f}; }
};

struct Painter {
  cairo_t* cr = nullptr;
  Affine toDevice;        // display (or paper) coordinates -> device points
  AcGeMatrix3d worldToDisplay;
  // Used for scaled pen widths only; positions get their scale from toDevice. It changes while a
  // viewport is drawn.
  double s = 1;           // mm per drawing unit
  std::string styleMode;  // monochrome, grayscale, colour
  const PlotData* p = nullptr;
  DbData* db = nullptr;
  json drawn = {{"lines", 0}, {"polylines", 0}, {"circles", 0}, {"texts", 0}, {"missingFontTexts", 0}, {"inserts", 0}, {"viewports", 0}};
  std::vector<std::string> texts;
  std::set<std::string> colours;
  int entities = 0;

  // The z left after worldToDisplay is dropped, which makes the picture a parallel projection.
  AcGePoint2d dev(const AcGePoint3d& world, const AcGeMatrix3d& m) const {
    AcGePoint3d q = world;
    q.transformBy(m);
    q.transformBy(worldToDisplay);
    return toDevice.apply(q.x, q.y);
  }

  // Index 7 comes out black. An index without a case, such as 8 or 30, gets the mid grey.
  static void rgb(int index, double& r, double& g, double& b) {
    switch (index) {
      case 1: r = 1, g = 0, b = 0; return;
      case 2: r = 1, g = 1, b = 0; return;
      case 3: r = 0, g = 1, b = 0; return;
      case 4: r = 0, g = 1, b = 1; return;
      case 5: r = 0, g = 0, b = 1; return;
      case 6: r = 1, g = 0, b = 1; return;
      case 7: r = 0, g = 0, b = 0; return;
      case 9: r = g = b = 192 / 255.0; return;
      default: r = g = b = 128 / 255.0; return;
    }
  }

  // 256 takes the layer's colour and 0 the inherited one. The layer is resolved first, so a layer
  // colour of 0 also ends up inherited. In grayscale, pure green becomes 0.59, recorded as
  // #969696.
  void setColour(const Node* e, int inherited) {
    int index = e->color;
    if (index == 256) index = e->layer ? e->layer->color : 7;
    if (index == 0) index = inherited;
    double r, g, b;
    rgb(index, r, g, b);
    if (styleMode == "monochrome") r = g = b = 0;
    else if (styleMode == "grayscale") r = g = b = 0.30 * r + 0.59 * g + 0.11 * b;
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02X%02X%02X", static_cast<int>(std::lround(r * 255)), static_cast<int>(std::lround(g * 255)),
                  static_cast<int>(std::lround(b * 255)));
    colours.insert(hex);
    cairo_set_source_rgb(cr, r, g, b);
  }

  // The entity's own weight counts only if plot styles and lineweights are both on; a negative one
  // defers to the layer, or to 0.25 without a layer. The pen is at least 0.1 points: 0.25 mm
  // scaled by 0.1 gives 0.07 points and is raised.
  void setWidth(const Node* e) {
    double mm = 0.18;
    if (p->plotStyles && p->lineweights) {
      mm = e->lineweight >= 0 ? e->lineweight : (e->layer ? e->layer->lineweight : 0.25);
      if (p->scaleLineweights) mm *= s;
    }
    cairo_set_line_width(cr, std::max(0.1, mm * kPtPerMm));
  }

  // The frozen set holds layers hidden in the current viewport, on top of the layer's own flags.
  bool layerShown(const Node* e, const std::set<const Node*>& frozen) const {
    if (e->erased || !e->visible) return false;
    const Node* l = e->layer;
    if (l && (l->off || l->frozen || !l->plot || frozen.count(l))) return false;
    return true;
  }

  // Without a file name, a style counts as missing only if it has no typeface either. No style at
  // all is not reported as missing.
  bool fontMissing(const Node* style) const {
    if (style == nullptr) return false;
    if (style->fileName.empty()) return style->typeface.empty();
    std::string out;
    return find_file(out, style->fileName, db, 1) != Acad::eOk;
  }

  void text(const Node* e, const std::string& content, const AcGeMatrix3d& m, int inherited) {
    setColour(e, inherited);
    const bool missing = fontMissing(e->style);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits at line breaks and keeps empty lines, so later lines hold their place; empty content
    // gives one empty line.
    for (;;) {
      const auto nl = content.find('\n', start);
      lines.push_back(content.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    const AcGeVector3d dir{std::cos(e->rotation), std::sin(e->rotation), 0};
    const AcGeVector3d up{-std::sin(e->rotation), std::cos(e->rotation), 0};
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // Lines are 1.5 text heights apart, against the up direction: with height 2 the third line
      // starts 6 units below the first.
      const AcGePoint3d base = e->p1 + up * (-1.5 * e->height * static_cast<double>(i));
      // Transforming the origin, a point along the line and a point one height up gives font size
      // and angle in device space, with block and viewport scaling included.
      const AcGePoint2d o = dev(base, m), x = dev(base + dir, m), y = dev(base + up * e->height, m);
      const double size = std::hypot(y.x - o.x, y.y - o.y);
      // Skips text too small to see and sizes that are NaN or infinite.
      if (!(size > 0.01) || !std::isfinite(size)) continue;
      std::string shown = lines[i];
      // One question mark per converted character, not per byte of UTF-8.
      if (missing) shown = std::string(from_utf8(lines[i]).size(), '?');
      cairo_save(cr);
      cairo_translate(cr, o.x, o.y);
      cairo_rotate(cr, std::atan2(x.y - o.y, x.x - o.x));
      cairo_set_font_size(cr, size);
      cairo_move_to(cr, 0, 0);
      cairo_show_text(cr, shown.c_str());
      cairo_restore(cr);
    }
    drawn["texts"] = drawn["texts"].get<int>() + 1;
    if (missing) drawn["missingFontTexts"] = drawn["missingFontTexts"].get<int>() + 1;
    if (texts.size() < 200) texts.push_back(content);
  }

  // The depth limit ends the recursion for blocks that contain themselves. Nested entities add to
  // the count as well.
  void entity(const Node* e, const AcGeMatrix3d& m, int inherited, const std::set<const Node*>& frozen, int depth) {
    if (!layerShown(e, frozen) || depth > 64) return;
    ++entities;
    switch (e->kind) {
      case Kind::Line: {
        setColour(e, inherited);
        setWidth(e);
        const auto a = dev(e->p1, m), b = dev(e->p2, m);
        cairo_move_to(cr, a.x, a.y);
        cairo_line_to(cr, b.x, b.y);
        cairo_stroke(cr);
        drawn["lines"] = drawn["lines"].get<int>() + 1;
        break;
      }
      case Kind::Polyline: {
        setColour(e, inherited);
        setWidth(e);
        const auto& v = e->vertices;
        const std::size_t n = v.size();
        for (std::size_t i = 0; i < n; ++i) {
          const AcGePoint3d a{v[i][0], v[i][1], e->elevation};
          if (i == 0) {
            const auto d0 = dev(a, m);
            cairo_move_to(cr, d0.x, d0.y);
          }
          // An open polyline stops at its last vertex. A closed one goes on: with n = 4, i = 3
          // joins back to vertex 0.
          if (i + 1 == n && !e->closed) break;
          const auto& nv = v[(i + 1) % n];
          const AcGePoint3d b{nv[0], nv[1], e->elevation};
          const double bulge = v[i][2];
          if (bulge == 0) {
            const auto db2 = dev(b, m);
            cairo_line_to(cr, db2.x, db2.y);
          } else {
            // The bulge is the tangent of a quarter of the arc's angle, positive for
            // counterclockwise. From 0,0 to 2,0 a bulge of 1 gives theta = pi, r = 1 and centre
            // 1,0, and the arc passes through 1,-1.
            const double theta = 4 * std::atan(bulge);
            const double chord = a.distanceTo(b);
            const double r = chord / (2 * std::sin(std::fabs(theta) / 2));
            const AcGeVector3d mid = (a.asVector() + b.asVector()) * 0.5;
            const AcGeVector3d ab = (b - a).normal();
            const AcGeVector3d nrm{-ab.y, ab.x, 0};
            const double off = r * std::cos(theta / 2) * (theta > 0 ? 1 : -1) * (std::fabs(theta) > M_PI ? -1 : 1);
            // For arcs beyond a half circle this sign change cancels the one in off; the negative
            // cosine then puts the centre on the chord's other side.
            const AcGeVector3d ctr = mid + nrm * (std::fabs(theta) > M_PI ? -off : off);
            const double a0 = std::atan2(a.y - ctr.y, a.x - ctr.x);
            // Each arc point is transformed by itself, so unequal scaling or a tilted view still
            // gives the right curve. The step k = 32 lands on b.
            for (int k = 1; k <= 32; ++k) {
              const double t = a0 + theta * k / 32.0;
              const auto dp = dev({ctr.x + r * std::cos(t), ctr.y + r * std::sin(t), e->elevation}, m);
              cairo_line_to(cr, dp.x, dp.y);
            }
          }
        }
        if (e->closed) cairo_close_path(cr);
        cairo_stroke(cr);
        drawn["polylines"] = drawn["polylines"].get<int>() + 1;
        break;
      }
      case Kind::Circle: {
        setColour(e, inherited);
        setWidth(e);
        // Steps of 5 degrees, transformed point by point so the circle can become an ellipse.
        for (int k = 0; k <= 72; ++k) {
          const double t = 2 * M_PI * k / 72.0;
          const auto dp = dev({e->p1.x + e->radius * std::cos(t), e->p1.y + e->radius * std::sin(t), e->p1.z}, m);
          if (k == 0) cairo_move_to(cr, dp.x, dp.y);
          else cairo_line_to(cr, dp.x, dp.y);
        }
        cairo_close_path(cr);
        cairo_stroke(cr);
        drawn["circles"] = drawn["circles"].get<int>() + 1;
        break;
      }
      case Kind::Text:
        text(e, e->text, m, inherited);
        break;
      case Kind::MText:
        text(e, e->text, m, inherited);
        break;
      case Kind::Insert: {
        if (e->block == nullptr) break;
        // Resolved once here, because children with colour 0 take the insert's colour.
        int colour = e->color == 256 ? (e->layer ? e->layer->color : 7) : (e->color == 0 ? inherited : e->color);
        for (int r = 0; r < e->rows; ++r)
          for (int col = 0; col < e->columns; ++col) {
            // Each row and column of the insert has its own transform, applied before the outer
            // matrix m.
            const AcGeMatrix3d copy = copy_transform(e, r, col);
            for (const Node* c : e->block->children) entity(c, m * copy, colour, frozen, depth + 1);
          }
        // Attributes are placed with m alone and drawn once, not per row and column.
        for (const Node* a : e->children)
          if (a->kind == Kind::Attribute && !a->erased && !a->invisible && layerShown(a, frozen))
            text(a, a->mtext ? *a->mtext : a->text, m, colour);
        drawn["inserts"] = drawn["inserts"].get<int>() + 1;
        break;
      }
      case Kind::Viewport: {
        drawn["viewports"] = drawn["viewports"].get<int>() + 1;
        // Guards the division below; such a viewport is counted but shows nothing.
        if (!(e->viewHeight > 0)) break;
        // Model space seen through the viewport, clipped to its rectangle.
        const double k = e->height / e->viewHeight;
        // Moves the view centre to the origin, scales, then moves to the viewport's centre. With
        // height 100 and view height 200, a point 40 right of the view centre lands 20 right of
        // the viewport's centre.
        const AcGeMatrix3d toPaper = AcGeMatrix3d::translation({e->p1.x, e->p1.y, 0}) * AcGeMatrix3d::scaling(AcGeScale3d(k)) *
                                     AcGeMatrix3d::translation({-e->viewCenter.x, -e->viewCenter.y, 0});
        cairo_save(cr);
        const auto c0 = dev({e->p1.x - e->width / 2, e->p1.y - e->height / 2, 0}, m);
        const auto c1 = dev({e->p1.x + e->width / 2, e->p1.y - e->height / 2, 0}, m);
        const auto c2 = dev({e->p1.x + e->width / 2, e->p1.y + e->height / 2, 0}, m);
        const auto c3 = dev({e->p1.x - e->width / 2, e->p1.y + e->height / 2, 0}, m);
        cairo_move_to(cr, c0.x, c0.y);
        cairo_line_to(cr, c1.x, c1.y);
        cairo_line_to(cr, c2.x, c2.y);
        cairo_line_to(cr, c3.x, c3.y);
        cairo_close_path(cr);
        cairo_clip(cr);
        // A copy, so layers frozen in this viewport stay visible in the others.
        std::set<const Node*> fr = frozen;
        for (const Node* l : e->frozenLayers) fr.insert(l);
        // setWidth reads s, so it carries the viewport's scale during the nested calls and must be
        // put back afterwards.
        const double savedS = s;
        s = s * k;
        for (const Node* c : db->modelLayout->blockRecord->children)
          if (c->kind != Kind::Viewport) entity(c, m * toPaper, 7, fr, depth + 1);
        s = savedS;
        // Lifts the clip, which would otherwise cut off the entities drawn next.
        cairo_restore(cr);
        break;
      }
      case Kind::Other:
        break;
      default: break;
    }
  }
};

}  // namespace cadhost::detail
