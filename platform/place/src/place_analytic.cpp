// The analytic placer: quadratic placement on the bound-to-bound net model,
// solved by conjugate gradients, spread by look-ahead legalisation onto the
// free sites (recursive bisection), then a short local annealing.
#include "place/place_analytic.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <thread>

#include <fmt/format.h>

#include "dev/dev_device.h"
#include "dev/rgv_place.h"
#include "nlx/nlx_design.h"
#include "place_design_model.h"

using namespace place_detail;

namespace {

// Distances below this (tiles) count as this in the linearised weights.
constexpr double k_min_distance = 0.5;
// A pull towards the middle of the die that keeps the systems regular when
// a connected group has no fixed point.
constexpr double k_centre_weight = 1e-6;

// One axis of the quadratic system over the movable objects.
struct AXIS_SYSTEM {
  // Row and column in one key (row in the high half) so that the sort
  // compares once; the order is that of (row, column).
  struct ENTRY {
    uint64_t key = 0;
    double value = 0;
    int32_t row() const { return int32_t(key >> 32); }
    int32_t col() const { return int32_t(key & 0xffffffffu); }
  };
  static ENTRY entry(int32_t row, int32_t col, double value)
  {
    return {(uint64_t(uint32_t(row)) << 32) | uint32_t(col), value};
  }
  std::vector<double> diag;
  std::vector<double> rhs;
  std::vector<ENTRY> off;  // row != col, both movable; merged by compress()
  // Compressed rows of `off`.
  std::vector<int32_t> row_first;
  std::vector<int32_t> cols;
  std::vector<double> values;

  void reset(size_t n)
  {
    diag.assign(n, 0.0);
    rhs.assign(n, 0.0);
    off.clear();
  }
  // A spring of weight w between two points; a variable index < 0 is a fixed
  // point at `pa` / `pb`.
  void spring(int32_t a, int32_t b, double pa, double pb, double w)
  {
    if (a < 0 && b < 0) return;
    if (a >= 0 && b >= 0) {
      if (a == b) return;
      diag[size_t(a)] += w;
      diag[size_t(b)] += w;
      off.push_back(entry(a, b, -w));
      off.push_back(entry(b, a, -w));
      return;
    }
    if (a < 0) {
      std::swap(a, b);
      std::swap(pa, pb);
    }
    diag[size_t(a)] += w;
    rhs[size_t(a)] += w * pb;
  }
  void compress()
  {
    std::sort(off.begin(), off.end(), [](const ENTRY& p, const ENTRY& q) { return p.key < q.key; });
    row_first.assign(diag.size() + 1, 0);
    cols.clear();
    values.clear();
    for (size_t i = 0; i < off.size();) {
      size_t j = i;
      double v = 0;
      while (j < off.size() && off[j].key == off[i].key) v += off[j++].value;
      cols.push_back(off[i].col());
      values.push_back(v);
      ++row_first[size_t(off[i].row()) + 1];
      i = j;
    }
    for (size_t r = 0; r < diag.size(); ++r) row_first[r + 1] += row_first[r];
  }
  void multiply(const std::vector<double>& x, std::vector<double>& y) const
  {
    for (size_t r = 0; r < diag.size(); ++r) {
      double s = diag[r] * x[r];
      for (int32_t k = row_first[r]; k < row_first[r + 1]; ++k) s += values[size_t(k)] * x[size_t(cols[size_t(k)])];
      y[r] = s;
    }
  }
  // Jacobi-preconditioned conjugate gradients from the values in `x`.
  void solve(std::vector<double>& x, int max_steps) const { solve(rhs, x, max_steps); }
  void solve(const std::vector<double>& b, std::vector<double>& x, int max_steps) const
  {
    const size_t n = diag.size();
    std::vector<double> r(n), z(n), p(n), q(n);
    multiply(x, q);
    double b_norm = 0;
    for (size_t i = 0; i < n; ++i) {
      r[i] = b[i] - q[i];
      z[i] = r[i] / diag[i];
      p[i] = z[i];
      b_norm += b[i] * b[i];
    }
    const double tolerance = 1e-12 * std::max(b_norm, 1e-30);
    double rz = std::inner_product(r.begin(), r.end(), z.begin(), 0.0);
    for (int step = 0; step < max_steps; ++step) {
      if (std::inner_product(r.begin(), r.end(), r.begin(), 0.0) <= tolerance) break;
      multiply(p, q);
      const double pq = std::inner_product(p.begin(), p.end(), q.begin(), 0.0);
      if (pq <= 0) break;
      const double alpha = rz / pq;
      for (size_t i = 0; i < n; ++i) {
        x[i] += alpha * p[i];
        r[i] -= alpha * q[i];
        z[i] = r[i] / diag[i];
      }
      const double rz_next = std::inner_product(r.begin(), r.end(), z.begin(), 0.0);
      const double beta = rz_next / rz;
      rz = rz_next;
      for (size_t i = 0; i < n; ++i) p[i] = z[i] + beta * p[i];
    }
  }
};

class ANALYTIC {
public:
  // `weight`: by object, the atoms it stands for (empty: one each); the
  // scaled bisection shares them out.
  ANALYTIC(MODEL& model, const PLACE_CONFIG& config, const PLACE_ANALYTIC_OPTIONS& options,
           std::vector<int32_t> weight = {})
      : m(model), cfg(config), opt(options), scale(options.scaling), weight_of(std::move(weight))
  {}

  // Places every movable object that is not part of a macro (the macros
  // and fixed objects are where they are). False with the reason.
  bool run(PLACE_ANALYTIC_RESULT& out, std::string* error);

private:
  MODEL& m;
  const PLACE_CONFIG& cfg;
  const PLACE_ANALYTIC_OPTIONS& opt;
  const PLACE_FLOORPLAN_SCALING& scale;
  std::vector<int32_t> weight_of;
  std::vector<int32_t> var_of;  // by object: its variable, -1 when it does not move
  std::vector<int32_t> obj_of;  // by variable: its object
  // By object: position on the stretched floorplan (fixed objects: their
  // tile); without a floorplan scaling, the device's coordinates.
  std::vector<double> px, py;
  std::vector<double> tx, ty;   // by variable: target of the spreading (valid when has_target)
  bool has_target = false;
  double anchor = 0;        // weight of the pull towards the targets
  double timing_scale = 0;  // weight of a timing connection per unit of criticality weight
  // The systems of the two axes: each axis is assembled and solved from its
  // own positions alone, so the two are solved side by side.
  AXIS_SYSTEM sys_x, sys_y;

  void assemble(bool x_axis);
  void solve_axis(bool x_axis);
  // Both axes, x on a thread of its own (`rounds` times each).
  void solve_axes(int rounds = 1);
  bool fixed_pull() const;
  void spectral_start();
  double continuous_wirelength() const;
  bool legalise(std::string* error);
  void assign(std::vector<int32_t>& objs, std::vector<int32_t>& sites, const SITE_TYPE& st);
  bool assign_at_scaling_line(std::vector<int32_t>& objs, std::vector<int32_t>& sites, const SITE_TYPE& st, int xl,
                              int xh, int yl, int yh);
  double weight(int32_t o) const { return weight_of.empty() ? 1.0 : double(weight_of[size_t(o)]); }
  // Device coordinate <-> floorplan coordinate.
  double at(bool x_axis, double c) const { return scale.stretch(x_axis, c); }
  double tile(bool x_axis, double s) const { return scale.unstretch(x_axis, s); }
  double middle(bool x_axis) const { return at(x_axis, x_axis ? (m.width - 1) / 2.0 : (m.height - 1) / 2.0); }
  double last(bool x_axis) const { return at(x_axis, x_axis ? m.width - 1 : m.height - 1); }
};

void ANALYTIC::assemble(bool x_axis)
{
  const std::vector<double>& pos = x_axis ? px : py;
  const size_t n = obj_of.size();
  AXIS_SYSTEM& sys = x_axis ? sys_x : sys_y;
  sys.reset(n);
  auto var = [&](int32_t o) { return var_of[size_t(o)]; };
  // Nets: bound-to-bound around the current positions.
  for (int net = 0; net < m.net_count(); ++net) {
    const int32_t first = m.net_first[size_t(net)], last = m.net_first[size_t(net) + 1];
    const int pins = last - first;
    if (pins < 2) continue;
    int32_t lo = m.net_objs[size_t(first)], hi = lo;
    for (int32_t k = first + 1; k < last; ++k) {
      const int32_t o = m.net_objs[size_t(k)];
      if (pos[size_t(o)] < pos[size_t(lo)]) lo = o;
      if (pos[size_t(o)] >= pos[size_t(hi)]) hi = o;
    }
    if (lo == hi) hi = m.net_objs[size_t(first) + (m.net_objs[size_t(first)] == lo ? 1 : 0)];
    const double base = 2.0 * double(m.net_q[size_t(net)]) / double(pins - 1);
    auto link = [&](int32_t a, int32_t b) {
      const double d = std::max(std::abs(pos[size_t(a)] - pos[size_t(b)]), k_min_distance);
      sys.spring(var(a), var(b), pos[size_t(a)], pos[size_t(b)], base / d);
    };
    link(lo, hi);
    for (int32_t k = first; k < last; ++k) {
      const int32_t o = m.net_objs[size_t(k)];
      if (o == lo || o == hi) continue;
      link(o, lo);
      link(o, hi);
    }
  }
  // Timing connections.
  if (timing_scale > 0)
    for (const CONNECTION& c : m.conns) {
      const double d = std::max(std::abs(pos[size_t(c.from)] - pos[size_t(c.to)]), k_min_distance);
      sys.spring(var(c.from), var(c.to), pos[size_t(c.from)], pos[size_t(c.to)], timing_scale * double(c.weight) / d);
    }
  // The pull towards the spreading targets, and the small one to the middle.
  const double centre = middle(x_axis);
  const std::vector<double>& target = x_axis ? tx : ty;
  // The pull of a target is a share (`anchor`) of what the object's own
  // connections weigh, so that it tells at every scale of net weights.
  for (size_t v = 0; v < n; ++v) {
    const double p = pos[size_t(obj_of[v])];
    const double own = sys.diag[v];
    sys.spring(int32_t(v), -1, p, centre, k_centre_weight);
    if (has_target) sys.spring(int32_t(v), -1, p, target[v], anchor * std::max(own, k_centre_weight));
  }
  sys.compress();
}

void ANALYTIC::solve_axis(bool x_axis)
{
  assemble(x_axis);
  std::vector<double>& pos = x_axis ? px : py;
  const size_t n = obj_of.size();
  std::vector<double> x(n);
  for (size_t v = 0; v < n; ++v) x[v] = pos[size_t(obj_of[v])];
  (x_axis ? sys_x : sys_y).solve(x, opt.cg_iterations);
  const double limit = last(x_axis);
  for (size_t v = 0; v < n; ++v) pos[size_t(obj_of[v])] = std::clamp(x[v], 0.0, limit);
}

void ANALYTIC::solve_axes(int rounds)
{
  if (!opt.parallel_axes) {
    for (int k = 0; k < rounds; ++k) {
      solve_axis(true);
      solve_axis(false);
    }
    return;
  }
  std::thread x_axis([this, rounds] {
    for (int k = 0; k < rounds; ++k) solve_axis(true);
  });
  for (int k = 0; k < rounds; ++k) solve_axis(false);
  x_axis.join();
}

// Whether a net or timing connection ties a moving object to a fixed one
// (else the quadratic systems have no scale: everything would fall onto
// one point).
bool ANALYTIC::fixed_pull() const
{
  for (int net = 0; net < m.net_count(); ++net) {
    bool moving = false, fixed = false;
    for (int32_t k = m.net_first[size_t(net)]; k < m.net_first[size_t(net) + 1]; ++k)
      (var_of[size_t(m.net_objs[size_t(k)])] >= 0 ? moving : fixed) = true;
    if (moving && fixed) return true;
  }
  return false;
}

// The start without fixed points (Hall's quadratic placement): x and y are
// the eigenvectors of the two smallest non-zero eigenvalues of the
// connection matrix (found by inverse iteration, each kept orthogonal to
// the constant vector and y to x), stretched over the middle of the die.
void ANALYTIC::spectral_start()
{
  const size_t n = obj_of.size();
  std::fill(px.begin(), px.end(), 0.0);
  std::fill(py.begin(), py.end(), 0.0);
  assemble(true);
  std::vector<std::vector<double>> found;
  for (int axis = 0; axis < 2; ++axis) {
    std::vector<double> v(n), next(n);
    for (size_t i = 0; i < n; ++i) v[i] = std::fmod(double(i + 1) * (axis ? 0.7548776662 : 0.6180339887), 1.0) - 0.5;
    auto orthonormalise = [&](std::vector<double>& w) {
      double mean = std::accumulate(w.begin(), w.end(), 0.0) / double(n);
      for (double& e : w) e -= mean;
      for (const std::vector<double>& f : found) {
        const double d = std::inner_product(w.begin(), w.end(), f.begin(), 0.0);
        for (size_t i = 0; i < n; ++i) w[i] -= d * f[i];
      }
      const double norm = std::sqrt(std::inner_product(w.begin(), w.end(), w.begin(), 0.0));
      if (norm > 0)
        for (double& e : w) e /= norm;
    };
    orthonormalise(v);
    for (int step = 0; step < 12; ++step) {
      std::fill(next.begin(), next.end(), 0.0);
      sys_x.solve(v, next, opt.cg_iterations);
      orthonormalise(next);
      v.swap(next);
    }
    found.push_back(v);
  }
  for (int axis = 0; axis < 2; ++axis) {
    const std::vector<double>& v = found[size_t(axis)];
    double top = 0;
    for (double e : v) top = std::max(top, std::abs(e));
    const double centre = middle(axis == 0);
    const double reach = (last(axis == 0) + 1.0) / 4.0;
    std::vector<double>& pos = axis == 0 ? px : py;
    for (size_t i = 0; i < n; ++i) pos[size_t(obj_of[i])] = centre + (top > 0 ? v[i] / top * reach : 0.0);
  }
  for (size_t o = 0; o < m.objects.size(); ++o)
    if (var_of[o] < 0) {
      px[o] = at(true, m.objects[o].x);
      py[o] = at(false, m.objects[o].y);
    }
}

double ANALYTIC::continuous_wirelength() const
{
  double total = 0;
  for (int net = 0; net < m.net_count(); ++net) {
    double xl = 1e30, xh = -1e30, yl = 1e30, yh = -1e30;
    for (int32_t k = m.net_first[size_t(net)]; k < m.net_first[size_t(net) + 1]; ++k) {
      const size_t o = size_t(m.net_objs[size_t(k)]);
      xl = std::min(xl, px[o]);
      xh = std::max(xh, px[o]);
      yl = std::min(yl, py[o]);
      yh = std::max(yh, py[o]);
    }
    total += tile(true, xh) - tile(true, xl) + tile(false, yh) - tile(false, yl);
  }
  return total;
}

// Recursive bisection: the sites are cut in two halves at a change of
// coordinate along their longer extent, the objects (in order along the
// same axis) go to the side they lie on as far as it has room, the rest to
// the other side.
void ANALYTIC::assign(std::vector<int32_t>& objs, std::vector<int32_t>& sites, const SITE_TYPE& st)
{
  if (objs.empty()) return;
  int xl = INT32_MAX, xh = INT32_MIN, yl = INT32_MAX, yh = INT32_MIN;
  for (int32_t s : sites) {
    const SITE& p = st.sites[size_t(s)];
    xl = std::min<int>(xl, p.x);
    xh = std::max<int>(xh, p.x);
    yl = std::min<int>(yl, p.y);
    yh = std::max<int>(yh, p.y);
  }
  const auto by_position = [&](bool x_axis) {
    return [&, x_axis](int32_t a, int32_t b) {
      const double pa = x_axis ? px[size_t(a)] : py[size_t(a)], pb = x_axis ? px[size_t(b)] : py[size_t(b)];
      if (pa != pb) return pa < pb;
      const double qa = x_axis ? py[size_t(a)] : px[size_t(a)], qb = x_axis ? py[size_t(b)] : px[size_t(b)];
      return qa != qb ? qa < qb : a < b;
    };
  };
  if (xl == xh && yl == yh) {
    // One tile: its sites in order.
    std::sort(objs.begin(), objs.end(), by_position(true));
    std::sort(sites.begin(), sites.end());
    for (size_t i = 0; i < objs.size(); ++i) {
      OBJECT& o = m.objects[size_t(objs[i])];
      o.site = sites[i];
      o.x = st.sites[size_t(sites[i])].x;
      o.y = st.sites[size_t(sites[i])].y;
    }
    return;
  }
  if (st.central && !scale.empty() && assign_at_scaling_line(objs, sites, st, xl, xh, yl, yh)) return;
  const bool x_axis = xh - xl >= yh - yl;
  const auto coord = [&](int32_t s) { return x_axis ? st.sites[size_t(s)].x : st.sites[size_t(s)].y; };
  std::sort(sites.begin(), sites.end(), [&](int32_t a, int32_t b) {
    const int ca = coord(a), cb = coord(b);
    return ca != cb ? ca < cb : a < b;
  });
  // The cut: the change of coordinate nearest the middle of the sites.
  const size_t half = sites.size() / 2;
  size_t cut = 0;
  for (size_t d = 0; d <= sites.size(); ++d) {
    if (half + d < sites.size() && half + d > 0 && coord(sites[half + d]) != coord(sites[half + d - 1])) {
      cut = half + d;
      break;
    }
    if (half >= d && half - d > 0 && coord(sites[half - d]) != coord(sites[half - d - 1])) {
      cut = half - d;
      break;
    }
  }
  const double line = at(x_axis, (coord(sites[cut - 1]) + coord(sites[cut])) / 2.0);
  std::sort(objs.begin(), objs.end(), by_position(x_axis));
  const std::vector<double>& pos = x_axis ? px : py;
  size_t left = size_t(
      std::partition_point(objs.begin(), objs.end(), [&](int32_t o) { return pos[size_t(o)] < line; }) - objs.begin());
  const size_t right_room = sites.size() - cut;
  left = std::clamp(left, objs.size() > right_room ? objs.size() - right_room : size_t(0), std::min(objs.size(), cut));
  std::vector<int32_t> lo_objs(objs.begin(), objs.begin() + std::ptrdiff_t(left));
  std::vector<int32_t> hi_objs(objs.begin() + std::ptrdiff_t(left), objs.end());
  std::vector<int32_t> lo_sites(sites.begin(), sites.begin() + std::ptrdiff_t(cut));
  std::vector<int32_t> hi_sites(sites.begin() + std::ptrdiff_t(cut), sites.end());
  assign(lo_objs, lo_sites, st);
  assign(hi_objs, hi_sites, st);
}

// The bisection at a scaling line inside the sites' extent (the x lines
// first): each side takes the objects nearest it along the axis, their
// weight in proportion to the side's sites as far as the sides have room.
// False when no line lies inside.
bool ANALYTIC::assign_at_scaling_line(std::vector<int32_t>& objs, std::vector<int32_t>& sites, const SITE_TYPE& st,
                                      int xl, int xh, int yl, int yh)
{
  bool x_axis = true;
  int after = -1;
  for (const bool xa : {true, false}) {
    const int lo = xa ? xl : yl, hi = xa ? xh : yh;
    for (const PLACE_FLOORPLAN_SCALING::LINE& l : xa ? scale.x : scale.y)
      if (l.after >= lo && l.after < hi) {
        x_axis = xa;
        after = l.after;
        break;
      }
    if (after >= 0) break;
  }
  if (after < 0) return false;
  const auto coord = [&](int32_t s) { return x_axis ? st.sites[size_t(s)].x : st.sites[size_t(s)].y; };
  const auto hi_begin = std::partition(sites.begin(), sites.end(), [&](int32_t s) { return coord(s) <= after; });
  const size_t cut = size_t(hi_begin - sites.begin());
  const std::vector<double>& pos = x_axis ? px : py;
  const std::vector<double>& other = x_axis ? py : px;
  std::sort(objs.begin(), objs.end(), [&](int32_t a, int32_t b) {
    if (pos[size_t(a)] != pos[size_t(b)]) return pos[size_t(a)] < pos[size_t(b)];
    return other[size_t(a)] != other[size_t(b)] ? other[size_t(a)] < other[size_t(b)] : a < b;
  });
  double total = 0;
  for (int32_t o : objs) total += weight(o);
  const double share = total * double(cut) / double(sites.size());
  size_t left = 0;
  for (double taken = 0; left < objs.size(); ++left) {
    const double w = weight(objs[left]);
    if (taken + w / 2.0 > share) break;
    taken += w;
  }
  const size_t right_room = sites.size() - cut;
  left = std::clamp(left, objs.size() > right_room ? objs.size() - right_room : size_t(0), std::min(objs.size(), cut));
  std::vector<int32_t> lo_objs(objs.begin(), objs.begin() + std::ptrdiff_t(left));
  std::vector<int32_t> hi_objs(objs.begin() + std::ptrdiff_t(left), objs.end());
  std::vector<int32_t> lo_sites(sites.begin(), hi_begin);
  std::vector<int32_t> hi_sites(hi_begin, sites.end());
  assign(lo_objs, lo_sites, st);
  assign(hi_objs, hi_sites, st);
  return true;
}

// Every variable onto a free site of its type: the objects of each area on
// the sites inside it first, then the others on what is left.
bool ANALYTIC::legalise(std::string* error)
{
  for (size_t t = 0; t < m.types.size(); ++t) {
    SITE_TYPE& st = m.types[t];
    std::map<int32_t, std::vector<int32_t>> by_region;
    for (int32_t o : obj_of)
      if (m.objects[size_t(o)].type == int32_t(t)) by_region[m.objects[size_t(o)].region].push_back(o);
    if (by_region.empty()) continue;
    std::vector<char> used(st.sites.size(), 0);
    for (size_t s = 0; s < st.sites.size(); ++s) used[s] = st.occupant[s] != SITE_FREE;
    for (auto it = by_region.rbegin(); it != by_region.rend(); ++it) {
      const int32_t region = it->first;
      std::vector<int32_t> sites;
      for (size_t s = 0; s < st.sites.size(); ++s)
        if (!used[s] && (region < 0 || m.regions[size_t(region)].contains(st.sites[s].x, st.sites[s].y)))
          sites.push_back(int32_t(s));
      std::vector<int32_t> objs = it->second;
      if (objs.size() > sites.size()) {
        if (error)
          *error = region < 0
                       ? fmt::format("{} {} to place but only {} free sites", objs.size(), st.name, sites.size())
                       : fmt::format("{} {} to place inside the location constraint {} but only {} free sites there",
                                     objs.size(), st.name, area_text(m.regions[size_t(region)]), sites.size());
        return false;
      }
      assign(objs, sites, st);
      for (int32_t o : it->second) used[size_t(m.objects[size_t(o)].site)] = 1;
    }
  }
  return true;
}

bool ANALYTIC::run(PLACE_ANALYTIC_RESULT& out, std::string* error)
{
  // The variables: movable objects outside macros (initial_placement has put
  // the macros on their runs and everything else on a site; those sites are
  // given up here).
  var_of.assign(m.objects.size(), -1);
  for (size_t o = 0; o < m.objects.size(); ++o) {
    OBJECT& ob = m.objects[o];
    if (ob.type < 0 || m.macro_of[o] >= 0) continue;
    m.types[size_t(ob.type)].occupant[size_t(ob.site)] = SITE_FREE;
    ob.site = -1;
    var_of[o] = int32_t(obj_of.size());
    obj_of.push_back(int32_t(o));
  }
  px.resize(m.objects.size());
  py.resize(m.objects.size());
  for (size_t o = 0; o < m.objects.size(); ++o) {
    px[o] = at(true, m.objects[o].x);
    py[o] = at(false, m.objects[o].y);
  }
  if (obj_of.empty()) return true;
  // The start: every variable near the middle of its area (or the die), a
  // small spread in order so that no two start on one point.
  for (size_t v = 0; v < obj_of.size(); ++v) {
    const OBJECT& ob = m.objects[size_t(obj_of[v])];
    double cx = middle(true), cy = middle(false);
    if (ob.region >= 0) {
      const REGION_BOX& b = m.regions[size_t(ob.region)].around;
      cx = at(true, (b.xmin + b.xmax) / 2.0);
      cy = at(false, (b.ymin + b.ymax) / 2.0);
    }
    px[size_t(obj_of[v])] = cx + 0.01 * double(v % 97) - 0.48;
    py[size_t(obj_of[v])] = cy + 0.01 * double((v * 31) % 89) - 0.44;
  }
  double net_weight = 0, conn_weight = 0;
  for (float q : m.net_q) net_weight += double(q);
  for (const CONNECTION& c : m.conns) conn_weight += double(c.weight);
  const double t = std::clamp(cfg.timing_tradeoff, 0.0, 0.95);
  if (conn_weight > 0 && t > 0) timing_scale = t / (1.0 - t) * net_weight / conn_weight;

  // The wirelength-only solution first (the net model linearised anew
  // around each one).
  if (fixed_pull()) {
    solve_axes(5);
  } else {
    spectral_start();
  }
  tx.assign(obj_of.size(), 0.0);
  ty.assign(obj_of.size(), 0.0);
  std::vector<int32_t> best_site(obj_of.size(), -1);
  double best_cost = 0, wl_ref = 0, tc_ref = 0;
  for (int iter = 0; iter < opt.iterations; ++iter) {
    out.quadratic_wirelength = continuous_wirelength();
    if (!legalise(error)) return false;
    for (size_t v = 0; v < obj_of.size(); ++v) {
      const OBJECT& ob = m.objects[size_t(obj_of[v])];
      tx[v] = at(true, ob.x);
      ty[v] = at(false, ob.y);
    }
    out.iterations = iter + 1;
    const double wl = model_wirelength(m), tc = model_timing_cost(m);
    if (iter == 0) {
      wl_ref = std::max(wl, 1e-9);
      tc_ref = std::max(tc, 1e-9);
    }
    const double cost = (1.0 - t) * wl / wl_ref + (conn_weight > 0 ? t * tc / tc_ref : 0.0);
    if (iter == 0 || cost < best_cost) {
      best_cost = cost;
      out.legal_wirelength = wl;
      for (size_t v = 0; v < obj_of.size(); ++v) best_site[v] = m.objects[size_t(obj_of[v])].site;
    }
    for (int32_t o : obj_of) m.objects[size_t(o)].site = -1;
    if (wl > 0 && (wl - out.quadratic_wirelength) / wl < opt.gap) break;
    has_target = true;
    anchor = opt.anchor_weight * std::pow(opt.anchor_growth, double(iter));
    solve_axes();
  }
  // The best legal assignment.
  for (size_t v = 0; v < obj_of.size(); ++v) {
    OBJECT& ob = m.objects[size_t(obj_of[v])];
    SITE_TYPE& st = m.types[size_t(ob.type)];
    ob.site = best_site[v];
    ob.x = st.sites[size_t(ob.site)].x;
    ob.y = st.sites[size_t(ob.site)].y;
    st.occupant[size_t(ob.site)] = obj_of[v];
  }
  return true;
}

// Gives every movable LAB cluster without a region of its own the cell of
// the scaling lines' grid that holds its site as its region.
void keep_scaling_cells(MODEL& m, const PLACE_FLOORPLAN_SCALING& scaling)
{
  std::vector<int> xs, ys;
  for (const PLACE_FLOORPLAN_SCALING::LINE& l : scaling.x) xs.push_back(l.after + 1);
  for (const PLACE_FLOORPLAN_SCALING::LINE& l : scaling.y) ys.push_back(l.after + 1);
  PLACE_CUT_GRID grid;
  std::string why;
  if (!place_make_cut_grid(m.width, m.height, xs, ys, &grid, &why)) return;
  std::vector<int32_t> region_of(size_t(grid.cells()), -1);
  for (size_t o = 0; o < m.objects.size(); ++o) {
    OBJECT& ob = m.objects[o];
    if (ob.type < 0 || !m.types[size_t(ob.type)].central || ob.region >= 0 || m.macro_of[o] >= 0) continue;
    const int cell = grid.cell_of(ob.x, ob.y);
    if (cell < 0) continue;
    int32_t& r = region_of[size_t(cell)];
    if (r < 0) {
      const DEV_BOX b = grid.cell_box(cell);
      PLACE_AREA area;
      area.boxes.push_back({b.lx(), b.ly(), b.hx(), b.hy()});
      area.around = area.boxes.back();
      r = int32_t(m.regions.size());
      m.regions.push_back(std::move(area));
    }
    ob.region = r;
  }
}

}  // namespace

bool place_detail::analytic_placement(MODEL& m, const PLACE_CONFIG& cfg, std::string* error)
{
  PLACE_ANALYTIC_OPTIONS opt;
  opt.refine_effort = 0;
  PLACE_ANALYTIC_RESULT out;
  return ANALYTIC(m, cfg, opt).run(out, error);
}

PLACE_ANALYTIC_RESULT place_analytic(NLX_DESIGN& design, const PLACE_CONFIG& cfg, const PLACE_TIMING& timing,
                                     const LAB_RULES& rules, const PLACE_ANALYTIC_OPTIONS& opt)
{
  PLACE_ANALYTIC_RESULT out;
  PLACE_RESULT& r = out.place;
  if (opt.iterations < 1 || opt.cg_iterations < 1 || !(opt.gap >= 0) || !(opt.anchor_weight > 0) ||
      !(opt.anchor_growth >= 1) || !(opt.refine_effort >= 0)) {
    r.errors.push_back(
        "the analytic placer's options are out of range (iterations and solver steps at least 1, "
        "gap and refine effort not negative, anchor weight above 0, anchor growth at least 1)");
    return out;
  }
  DESIGN_MODEL dm;
  if (!build_design_model(design, cfg, timing, rules, r, dm, opt.leave_unplaceable)) return out;
  MODEL& m = dm.m;
  RNG rng(uint64_t(cfg.seed));
  std::string why;
  // The start placement puts the carry-chain macros on their runs; the
  // analytic engine then places everything else anew.
  std::vector<int32_t> weight;
  if (!opt.scaling.empty()) {
    weight.assign(m.objects.size(), 1);
    for (size_t c = 0; c < dm.cluster_obj.size(); ++c)
      weight[size_t(dm.cluster_obj[c])] = std::max<int32_t>(1, int32_t(dm.pack.clusters[c].atoms.size()));
  }
  if (!initial_placement(m, rng, &why) || !ANALYTIC(m, cfg, opt, std::move(weight)).run(out, &why)) {
    r.errors.push_back(why);
    return out;
  }
  r.initial_wirelength = model_wirelength(m);
  r.initial_timing_cost = model_timing_cost(m);
  r.final_wirelength = r.initial_wirelength;
  r.final_timing_cost = r.initial_timing_cost;
  if (opt.refine_effort > 0 && m.net_count() > 0) {
    // With a floorplan scaling every LAB cluster stays in its cell of the
    // lines' grid, so that the local improvement keeps the shares.
    if (!opt.scaling.empty()) keep_scaling_cells(m, opt.scaling);
    // Local improvement: annealing from a low temperature, so that objects
    // move to nearby sites only.
    PLACE_CONFIG local = cfg;
    local.effort = opt.refine_effort;
    local.initial_temperature = 0.05 / double(m.net_count());
    take_anneal_stats(anneal(m, local, rng), r);
  }
  out.locations = design_model_locations(design, dm, r);
  if (!r.ok()) {
    out.locations.clear();
    return out;
  }
  if (opt.write) {
    write_design_model_locations(design, dm, out.locations, r);
  } else {
    r.placed_atoms = out.locations.size();
    r.io_units = dm.io_units.size();
    r.other_objects = dm.singles.size();
  }
  return out;
}
