// ZTL::BBOX and ZTL::POINT: inclusive 2-D boxes in a tagged coordinate space.
#pragma once

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <ostream>
#include <string>

#include "msg/msg.h"

namespace ZTL {
struct DEFAULT_COORDINATE_SPACE;
}
namespace FIT {
struct DEVICE_SPACE;
}
namespace PLEK {
struct UI_SPACE;
}

namespace ZTL {

template <class T>
struct POINT {
  T x{};
  T y{};
  bool operator==(const POINT&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const POINT& p) { return os << "(" << p.x << ", " << p.y << ")"; }
};

// Inclusive box: valid when max >= min on both axes; the empty box is
// (1, 1)-(0, 0). Operations that measure a box (extent, width, the walk of
// positions) need a valid one; an invalid box there is an internal error.
template <int DIM, class T, class SPACE = DEFAULT_COORDINATE_SPACE>
class BBOX {
  static_assert(DIM == 2, "only 2-D boxes are used");

public:
  BBOX() : m_min_point{T(1), T(1)}, m_max_point{T(0), T(0)} {}
  BBOX(T lx, T ly, T hx, T hy) : m_min_point{lx, ly}, m_max_point{hx, hy} {}
  BBOX(POINT<T> lo, POINT<T> hi) : m_min_point{lo.x, lo.y}, m_max_point{hi.x, hi.y} {}
  static BBOX empty_box() { return BBOX(); }

  T lx() const { return m_min_point[0]; }
  T ly() const { return m_min_point[1]; }
  T hx() const { return m_max_point[0]; }
  T hy() const { return m_max_point[1]; }
  void set_lx(T v) { m_min_point[0] = v; }
  void set_ly(T v) { m_min_point[1] = v; }
  void set_hx(T v) { m_max_point[0] = v; }
  void set_hy(T v) { m_max_point[1] = v; }
  POINT<T> min_point() const { return {lx(), ly()}; }
  POINT<T> max_point() const { return {hx(), hy()}; }

  bool is_valid() const { return m_max_point[0] >= m_min_point[0] && m_max_point[1] >= m_min_point[1]; }
  bool is_empty() const { return !is_valid(); }

  // max - min + 1 along `dim`.
  T extent(int dim) const
  {
    check_valid(dim);
    return T(m_max_point.at(dim) - m_min_point.at(dim) + 1);
  }
  T get_width(int dim) const { return extent(dim); }

  bool contains(T x, T y) const { return x >= lx() && x <= hx() && y >= ly() && y <= hy(); }
  bool contains(POINT<T> p) const { return contains(p.x, p.y); }
  bool contains(const BBOX& o) const
  {
    return o.is_valid() && is_valid() && o.lx() >= lx() && o.hx() <= hx() && o.ly() >= ly() && o.hy() <= hy();
  }
  bool intersects(const BBOX& o) const
  {
    return is_valid() && o.is_valid() && lx() <= o.hx() && o.lx() <= hx() && ly() <= o.hy() && o.ly() <= hy();
  }
  // The common part; the empty box when they do not meet.
  BBOX intersect(const BBOX& o) const
  {
    if (!intersects(o)) return BBOX();
    return BBOX(std::max(lx(), o.lx()), std::max(ly(), o.ly()), std::min(hx(), o.hx()), std::min(hy(), o.hy()));
  }
  // The smallest box holding both; an empty operand is ignored.
  BBOX unite(const BBOX& o) const
  {
    if (!o.is_valid()) return *this;
    if (!is_valid()) return o;
    return BBOX(std::min(lx(), o.lx()), std::min(ly(), o.ly()), std::max(hx(), o.hx()), std::max(hy(), o.hy()));
  }
  void expand_to(T x, T y)
  {
    if (!is_valid()) {
      *this = BBOX(x, y, x, y);
      return;
    }
    m_min_point = {std::min(lx(), x), std::min(ly(), y)};
    m_max_point = {std::max(hx(), x), std::max(hy(), y)};
  }

  // Calls f(x, y) for every position, x outer.
  template <class F>
  void for_each_position(F&& f) const
  {
    check_valid(0);
    check_valid(1);
    for (T x = lx(); x <= hx(); ++x)
      for (T y = ly(); y <= hy(); ++y) f(x, y);
  }

  bool operator==(const BBOX& o) const = default;

  std::string to_string() const { return fmt::format("(({}, {}), ({}, {}))", lx(), ly(), hx(), hy()); }
  friend std::ostream& operator<<(std::ostream& os, const BBOX& b) { return os << b.to_string(); }

private:
  void check_valid(int idim) const
  {
    if (!(m_max_point.at(idim) >= m_min_point.at(idim)))
      MSG_INTERNAL_ERROR::report("m_max_point.at(idim) >= m_min_point.at(idim)", "ztl_bbox_sys", __FILE__, __LINE__);
  }

  std::array<T, 2> m_min_point;
  std::array<T, 2> m_max_point;
};

}  // namespace ZTL
