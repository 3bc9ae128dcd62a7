// Geometry value types, transforms and extents.
#pragma once

#include <cmath>

#include "cadsdk/acad_status.h"
#include "cadsdk/adesk.h"

// Supplies the small value types for coordinates and the matrix that moves them. Points and
// vectors are kept apart: subtracting two points gives a vector, and adding a vector to a point
// gives a point. A matrix is built by the static factories, combined by multiplication and applied
// through transformBy, which changes the point in place. Extents gather points or other extents
// into a box. The matrix is declared ahead because AcGePoint3d mentions it before its definition.
class AcGeMatrix3d;

class CADSDK_API AcGeVector3d {
 public:
  AcGeVector3d() = default;
  AcGeVector3d(double ax, double ay, double az) : x(ax), y(ay), z(az) {}
  double length() const { return std::sqrt(x * x + y * y + z * z); }
  AcGeVector3d normal() const;
  // Right-handed, and the order matters: X cross Y gives (0, 0, 1), while Y cross X gives (0, 0,
  // -1).
  AcGeVector3d crossProduct(const AcGeVector3d& v) const {
    return {y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x};
  }
  double dotProduct(const AcGeVector3d& v) const { return x * v.x + y * v.y + z * v.z; }
  AcGeVector3d operator*(double s) const { return {x * s, y * s, z * s}; }
  AcGeVector3d operator+(const AcGeVector3d& v) const { return {x + v.x, y + v.y, z + v.z}; }
  AcGeVector3d operator-(const AcGeVector3d& v) const { return {x - v.x, y - v.y, z - v.z}; }
  AcGeVector3d operator-() const { return {-x, -y, -z}; }
  // These objects are defined elsewhere, so the initializer of a global in another source file
  // might read them before they are set.
  static const AcGeVector3d kXAxis, kYAxis, kZAxis, kIdentity;
  double x = 0, y = 0, z = 0;
};

class CADSDK_API AcGePoint2d {
 public:
  AcGePoint2d() = default;
  AcGePoint2d(double ax, double ay) : x(ax), y(ay) {}
  double distanceTo(const AcGePoint2d& p) const { return std::hypot(p.x - x, p.y - y); }
  double x = 0, y = 0;
};

class CADSDK_API AcGePoint3d {
 public:
  AcGePoint3d() = default;
  AcGePoint3d(double ax, double ay, double az) : x(ax), y(ay), z(az) {}
  AcGePoint3d& transformBy(const AcGeMatrix3d& m);
  double distanceTo(const AcGePoint3d& p) const {
    return std::sqrt((p.x - x) * (p.x - x) + (p.y - y) * (p.y - y) + (p.z - z) * (p.z - z));
  }
  AcGeVector3d operator-(const AcGePoint3d& p) const { return {x - p.x, y - p.y, z - p.z}; }
  AcGePoint3d operator+(const AcGeVector3d& v) const { return {x + v.x, y + v.y, z + v.z}; }
  AcGeVector3d asVector() const { return {x, y, z}; }
  static const AcGePoint3d kOrigin;
  double x = 0, y = 0, z = 0;
};

class CADSDK_API AcGeScale3d {
 public:
  AcGeScale3d() = default;
  // Left implicit so that a plain number works as a uniform scale: scaling(2.0) scales by (2, 2,
  // 2).
  AcGeScale3d(double s) : sx(s), sy(s), sz(s) {}  // NOLINT
  AcGeScale3d(double ax, double ay, double az) : sx(ax), sy(ay), sz(az) {}
  double sx = 1, sy = 1, sz = 1;
};

// 4 x 4, row-major, acting on column vectors: p' = M * p.
class CADSDK_API AcGeMatrix3d {
 public:
  AcGeMatrix3d();
  static const AcGeMatrix3d kIdentity;
  static AcGeMatrix3d translation(const AcGeVector3d& v);
  static AcGeMatrix3d rotation(double angle, const AcGeVector3d& axis,
                               const AcGePoint3d& center = AcGePoint3d::kOrigin);
  static AcGeMatrix3d scaling(const AcGeScale3d& scale, const AcGePoint3d& center = AcGePoint3d::kOrigin);
  static AcGeMatrix3d planeToWorld(const AcGeVector3d& normal);
  AcGeMatrix3d& setToPlaneToWorld(const AcGeVector3d& normal);
  AcGeMatrix3d inverse() const;
  // The right-hand matrix acts first. Translation by 10 in x times scaling by 2 takes x = 3 to 6
  // and then 16, while the reverse order gives 13 and then 26.
  AcGeMatrix3d operator*(const AcGeMatrix3d& other) const;
  double operator()(int row, int col) const { return entry[row][col]; }
  // Row and column must be 0 to 3, as nothing checks them. With column vectors, the translation
  // sits in column 3.
  double& operator()(int row, int col) { return entry[row][col]; }
  double entry[4][4];
};

class CADSDK_API AcDbExtents {
 public:
  AcDbExtents();
  // Stores the corners as given, without sorting them, so min must not exceed max on any axis. For
  // points in unknown order, start empty and use addPoint.
  AcDbExtents(const AcGePoint3d& min, const AcGePoint3d& max) : m_min(min), m_max(max), m_empty(false) {}
  AcGePoint3d minPoint() const { return m_min; }
  AcGePoint3d maxPoint() const { return m_max; }
  void addPoint(const AcGePoint3d& p);
  void addExt(const AcDbExtents& e);
  Acad::ErrorStatus transformBy(const AcGeMatrix3d& m);
  bool isEmpty() const { return m_empty; }

 private:
  AcGePoint3d m_min, m_max;
  // A separate flag is needed because equal corners are a valid box around a single point. Check
  // isEmpty() before using the corners.
  bool m_empty = true;
};
