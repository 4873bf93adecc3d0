// Simulated annealing over the placement model.
//
// Schedule: the starting temperature is 20 times the spread of the cost
// changes of random moves (evaluated, not made), or lower where a start
// rate is set (the temperature at which those moves would be accepted at
// that rate: a start from a good placement); each temperature makes
// effort x objects^(4/3) moves; the temperature falls by a factor chosen
// from the acceptance rate (fast while nearly everything is accepted, slow
// in the middle range), and the move window follows the acceptance rate
// towards 44 %. Annealing stops when the temperature is small against the
// average cost of a net, then one greedy pass at temperature 0 ends it.
//
// Routing demand (when congestion_weight > 0 and the model has a supply):
// from the first temperature that accepts fewer than congestion_start_rate
// of its moves, each net spreads the horizontal and the vertical extent of
// its box (RUDY) evenly over the tiles of the box, and the demand of either
// orientation above the tile's supply (a share of the wire the device's
// channels hold there) costs as much wirelength, times the weight; with a
// fixed supply (congestion_supply > 0) the tile's whole demand is set
// against it.
// Demand is summed over bins of 2 x 2 tiles (the supply of a bin is that
// of its tiles). Nets whose box covers more than BIG_BOX tiles are left
// out: their demand per tile is small.
//
// Within a temperature the map is kept exactly only where it matters: in
// the hot bins (demand above HOT times the supply at the temperature's
// drawing). A move that is accepted redraws the nets whose boxes changed
// and touch a hot bin (the old box out, the new one in), over the hot bins
// only (the demand of the others is left as drawn until the next drawing);
// the map keeps the box it holds per net, so a later redraw takes out
// exactly what it put in. Moves that are only tried
// leave the map alone: they are charged at the prices of the map as it
// stands. A hot bin's price per unit of demand (of either orientation, or
// of both with a joint supply) rises from 0 at its supply to 1 at (1 +
// RAMP) times it; a move pays, for each net whose box changes, its demand
// per tile times the prices under the new box less the same under the old
// one. So a move that takes demand out of a bin barely above its supply
// gains about what it takes off the demand above the supply, as the exact
// change would say, not all it takes out. The prices are summed over a box
// from running sums along each column of bins, renewed in a column when a
// bin's price changes. (Redrawing the boxes of every tried move cost three
// quarters of the annealer on the generated 20k-LUT design. A price of 1
// for every unit in a bin above its supply, whether set at a drawing and
// kept for many moves or renewed at every accepted move, overpaid moves out
// of bins that hover at their supply, and real designs lost 15-30 % of
// their routed critical path.)

#include <algorithm>
#include <cmath>

#include "place_model.h"

namespace place_detail {

namespace {

constexpr int BIG_BOX = 1024;
constexpr int BIN = 2;  // demand is kept per BIN x BIN tiles
constexpr float HOT = 0.7f;
constexpr float RAMP = 0.1f;  // a bin's price reaches 1 at (1 + RAMP) times its supply

// Tiles of [lo, hi] in bin row / column k: BIN inside, fewer at its ends.
inline int bin_cover(int lo, int hi, int k) { return std::min(hi, k * BIN + BIN - 1) - std::max(lo, k * BIN) + 1; }

struct BB {
  int16_t xmin = 0, xmax = 0, ymin = 0, ymax = 0;
  int32_t nxmin = 0, nxmax = 0, nymin = 0, nymax = 0;  // pins on each edge
};

class ANNEALER {
public:
  ANNEALER(MODEL& model, const PLACE_CONFIG& config, RNG& random, ANNEAL_CHECK* checker)
      : m(model), cfg(config), rng(random), check(checker)
  {}
  ANNEAL_STATS run();

private:
  BB compute_bb(int net) const;
  [[gnu::always_inline]] static bool update_axis(int16_t& lo, int16_t& hi, int32_t& nlo, int32_t& nhi, int o, int n);
  // One axis of a net's box from its pins' places (Y: the y axis).
  template <bool Y>
  void axis_from_pins(int net, int16_t& lo, int16_t& hi, int32_t& nlo, int32_t& nhi) const;
  // A net's box after one of its pins moved from (ox, oy) to (nx, ny): an
  // axis whose edge loses its last pin is worked out from the pins again.
  [[gnu::always_inline]] BB update_bb(int net, const BB& old, int ox, int oy, int nx, int ny) const;
  double cost(const BB& b, int net) const
  {
    return double(nets[size_t(net)].q) * double(b.xmax - b.xmin + b.ymax - b.ymin);
  }
  void recompute_all();
  // Routing demand: adds (sign 1) or removes (-1) a net's box over every bin.
  void paint(const BB& b, int net, float sign);
  // Takes a net's box `from` out of the hot bins and puts `to` in (each bin
  // first loses the old box's demand, then gains the new one's), noting
  // the rows of each bin column it changes.
  void repaint_hot(const BB& from, const BB& to, int net);
  void start_congestion();
  // Demand above the supply of bin b (demand h, v).
  double overflow(size_t b, float h, float v) const
  {
    if (m.supply_joint) return h + v > cap[2 * b] ? double(h + v - cap[2 * b]) : 0.0;
    return (h > cap[2 * b] ? double(h - cap[2 * b]) : 0.0) + (v > cap[2 * b + 1] ? double(v - cap[2 * b + 1]) : 0.0);
  }
  double congestion_total() const;
  // Marks the hot bins and sets every price (after a full drawing).
  void find_hot_bins();
  // Whether no bin under the box was hot at the last drawing.
  bool cold(const BB& b) const
  {
    if ((b.xmax - b.xmin + 1) * (b.ymax - b.ymin + 1) > BIG_BOX) return true;
    const size_t H = size_t(bin_height) + 1;
    const size_t xa = size_t(b.xmin / BIN), xb = size_t(b.xmax / BIN) + 1, ya = size_t(b.ymin / BIN), yb = size_t(b.ymax / BIN) + 1;
    return hot_sum[xb * H + yb] - hot_sum[xa * H + yb] - hot_sum[xb * H + ya] + hot_sum[xa * H + ya] == 0;
  }
  // The price per unit of demand of bin b (orientation 0 horizontal, 1
  // vertical) as the map stands.
  double bin_price(size_t b, int orientation) const
  {
    if (!hot[b]) return 0.0;
    const float h = demand[2 * b], v = demand[2 * b + 1];
    const float d = m.supply_joint ? h + v : orientation == 0 ? h : v;
    const float c = cap[2 * b + (m.supply_joint ? 0 : size_t(orientation))];
    if (d <= c) return 0.0;
    return std::min(1.0, double(d - c) / double(RAMP * c));
  }
  // Sets the prices of bin b from its demand; true when one changed.
  bool set_price(size_t b);
  // Renews the running sums of the prices along bin column bx from bin row
  // `from` up to the top of the hot bins (above them every price is 0, so
  // the sums there equal the one at their top: readers clamp to it).
  void sum_column(int bx, int from);
  // After an accepted move: redraws the affected nets whose boxes changed
  // where the map is hot, and renews the prices of the bins that changed.
  void repaint_accepted();
  // What a net's box costs at the present prices: its demand per tile times
  // the prices under the box.
  double congestion_cost(const BB& b, int net) const;
  // The change of that cost over the affected nets of a move.
  double congestion_delta();
  bool propose(int& obj, int& site);
  // Evaluates moving `a` to `site` (swapping with its occupant); applies it
  // when accepted at temperature T (T < 0: evaluate only, never apply).
  bool try_move(int a, int site, double T, double* delta_out);
  // The same for a macro whose head goes to `site`: its objects go to the
  // run of sites below it, the objects there to the sites the macro leaves.
  // False (nothing evaluated) when the run is not free of other macros.
  bool try_macro_move(int head, int site, double T, double* delta_out);
  // A fresh stamp for the scratch marks of one move.
  void next_stamp();
  // The change in timing cost of the connections of `obj` not yet counted
  // under this stamp; old_pos(o, x, y) gives an object's place before the move.
  template <class OLD_POS>
  double timing_delta(int32_t obj, const OLD_POS& old_pos);
  // The same for `obj`, one of the (one or two) objects of a move that
  // puts one on the other's place, from the places in tpos.
  double swap_timing_delta(int32_t obj) const;
  // Accepts or rejects a move with these changes of wirelength, routing
  // demand and timing cost (Metropolis at T; T < 0 never accepts): keeps the
  // affected nets' new boxes and costs, and redraws them in the map.
  bool decide(double dwl, double dcong, double dtc, double T, double* delta_out);
  bool try_any_move(int a, int site, double T, double* delta_out)
  {
    if (m.macro_of[size_t(a)] >= 0) return try_macro_move(a, site, T, delta_out);
    // A macro's member leaves its place only with the whole macro.
    const SITE_TYPE& st = m.types[size_t(m.objects[size_t(a)].type)];
    const int32_t b = st.occupant[size_t(site)];
    if (b >= 0 && m.macro_of[size_t(b)] >= 0) return false;
    // Both stay inside their regions.
    if (!m.allowed(a, st.sites[size_t(site)].x, st.sites[size_t(site)].y)) return false;
    if (b >= 0 && !m.allowed(b, m.objects[size_t(a)].x, m.objects[size_t(a)].y)) return false;
    return try_move(a, site, T, delta_out);
  }

  // Works the change of a move's demand cost out tile by tile (ANNEAL_CHECK).
  void check_congestion_delta(double delta);
  // Compares the kept demand of the hot bins with a fresh drawing (ANNEAL_CHECK).
  void check_hot_bins();
  // Puts an object on a tile (its OBJECT and the packed copy).
  void set_xy(int32_t o, int x, int y)
  {
    m.objects[size_t(o)].x = int16_t(x);
    m.objects[size_t(o)].y = int16_t(y);
    xy[size_t(o)] = {int16_t(x), int16_t(y)};
    tpos[size_t(o)] = {int16_t(x), int16_t(y), int16_t(x), int16_t(y)};
  }
  // Puts an object on a tile for a move being tried: its place before stays
  // in tpos (set_xy makes the move or takes it back).
  void try_xy(int32_t o, int x, int y)
  {
    m.objects[size_t(o)].x = int16_t(x);
    m.objects[size_t(o)].y = int16_t(y);
    xy[size_t(o)] = {int16_t(x), int16_t(y)};
    tpos[size_t(o)].x = int16_t(x);
    tpos[size_t(o)].y = int16_t(y);
  }

  MODEL& m;
  const PLACE_CONFIG& cfg;
  RNG& rng;
  ANNEAL_CHECK* check;
  std::vector<int32_t> movable;
  // The objects' tiles, packed: the boxes and timing costs read them.
  struct XY {
    int16_t x, y;
  };
  std::vector<XY> xy;
  // The same with the place before the move being tried (px, py; x, y
  // otherwise), for the timing sums.
  struct TPOS {
    int16_t x, y, px, py;
  };
  std::vector<TPOS> tpos;
  // Per net, together (a move reads them for every net it touches): its
  // box, its weight (MODEL::net_q) and the scratch mark of the move (stamp:
  // a net of the moving object, stamp + 1: of both objects of a swap). Its
  // cost is cost(box, net).
  struct NET_STATE {
    BB box;
    float q = 0;
    uint32_t stamp = 0;
  };
  std::vector<NET_STATE> nets;
  const BB& box(int32_t n) const { return nets[size_t(n)].box; }
  double wl_total = 0, tc_total = 0;
  double wl_norm = 1, tc_norm = 1;
  double lambda = 0;
  double rlim = 1;
  // Routing demand per bin of BIN x BIN tiles (b = x * bin_height + y;
  // horizontal at 2b, vertical at 2b + 1), while the term is on.
  bool congestion = false;
  double cong_weight = 0;
  std::vector<float> cap;  // supply per bin, the same layout
  int bin_width = 0, bin_height = 0;
  std::vector<float> demand;
  std::vector<BB> painted;                   // per net: the box the map holds
  std::vector<uint8_t> hot;                  // per bin
  std::vector<int32_t> hot_sum;              // running sums of hot bins, (bin_width + 1) x (bin_height + 1)
  int hx0 = 0, hx1 = -1, hy0 = 0, hy1 = -1;  // the bins around every hot bin
  int sum_top = 0;                           // the tile row above the hot bins (psum rows beyond are not kept)
  // The runs of hot bins along each bin column: runs hot_run[hot_run_first[bx]
  // .. hot_run_first[bx + 1]), each its first and last bin row.
  std::vector<int32_t> hot_run_first;
  std::vector<std::pair<int32_t, int32_t>> hot_run;
  // Prices per bin (horizontal at 2b, vertical at 2b + 1; the same with a
  // joint supply), from bin_price.
  std::vector<double> price;
  int priced_bins = 0;
  // Running sums of the tile prices along each bin column: entry
  // y * bin_width + bx sums the tiles of column bx below y (horizontal,
  // vertical), so a box reads its columns' sums side by side.
  std::vector<double> psum_h, psum_v;
  // The bin columns whose demand the move being made changed (marked by
  // the move's stamp), each with the lowest and highest bin row changed.
  std::vector<uint32_t> column_stamp;
  std::vector<int32_t> touched_columns;
  std::vector<std::pair<int32_t, int32_t>> touched_rows;  // per bin column
  // Scratch of one move.
  std::vector<uint32_t> conn_stamp;
  // Per object, the other objects its connections reach, each once with
  // the summed weight of those connections (every connection to one object
  // changes by the same distance in a move), in object order:
  // ends[end_first[o] .. end_first[o + 1]).
  struct END {
    int32_t other;
    double weight;
  };
  std::vector<END> ends;
  std::vector<int32_t> end_first;
  uint32_t stamp = 0;
  std::vector<int32_t> affected;
  std::vector<BB> affected_bb;
  // Scratch of a macro move: (object, new site) and the old places.
  std::vector<std::pair<int32_t, int32_t>> group;
  std::vector<int32_t> macro_run, old_run;
};

BB ANNEALER::compute_bb(int net) const
{
  // The edges first, then the pins on them: no branch on the pins' places.
  const int32_t* const first = m.net_objs.data() + m.net_first[size_t(net)];
  const int32_t* const last = m.net_objs.data() + m.net_first[size_t(net) + 1];
  const XY* const p = xy.data();
  int xmin = INT16_MAX, xmax = INT16_MIN, ymin = INT16_MAX, ymax = INT16_MIN;
  for (const int32_t* k = first; k != last; ++k) {
    const XY o = p[size_t(*k)];
    xmin = std::min(xmin, int(o.x));
    xmax = std::max(xmax, int(o.x));
    ymin = std::min(ymin, int(o.y));
    ymax = std::max(ymax, int(o.y));
  }
  BB b;
  b.xmin = int16_t(xmin);
  b.xmax = int16_t(xmax);
  b.ymin = int16_t(ymin);
  b.ymax = int16_t(ymax);
  for (const int32_t* k = first; k != last; ++k) {
    const XY o = p[size_t(*k)];
    b.nxmin += int32_t(o.x == xmin);
    b.nxmax += int32_t(o.x == xmax);
    b.nymin += int32_t(o.y == ymin);
    b.nymax += int32_t(o.y == ymax);
  }
  return b;
}

// One pin moves from o to n along an axis. False when an edge loses its
// last pin and the new position does not take its place (recompute then).
inline bool ANNEALER::update_axis(int16_t& lo, int16_t& hi, int32_t& nlo, int32_t& nhi, int o, int n)
{
  if (o == n) return true;
  if (o == lo) --nlo;
  if (o == hi) --nhi;
  if ((nlo == 0 && n > lo) || (nhi == 0 && n < hi)) return false;
  if (n < lo || nlo == 0) {
    lo = int16_t(n);
    nlo = 1;
  } else if (n == lo) {
    ++nlo;
  }
  if (n > hi || nhi == 0) {
    hi = int16_t(n);
    nhi = 1;
  } else if (n == hi) {
    ++nhi;
  }
  return true;
}

template <bool Y>
void ANNEALER::axis_from_pins(int net, int16_t& lo, int16_t& hi, int32_t& nlo, int32_t& nhi) const
{
  // As compute_bb, along one axis.
  const int32_t* const first = m.net_objs.data() + m.net_first[size_t(net)];
  const int32_t* const last = m.net_objs.data() + m.net_first[size_t(net) + 1];
  const XY* const p = xy.data();
  int a = INT16_MAX, b = INT16_MIN;
  for (const int32_t* k = first; k != last; ++k) {
    const int v = Y ? p[size_t(*k)].y : p[size_t(*k)].x;
    a = std::min(a, v);
    b = std::max(b, v);
  }
  int32_t na = 0, nb = 0;
  for (const int32_t* k = first; k != last; ++k) {
    const int v = Y ? p[size_t(*k)].y : p[size_t(*k)].x;
    na += int32_t(v == a);
    nb += int32_t(v == b);
  }
  lo = int16_t(a);
  hi = int16_t(b);
  nlo = na;
  nhi = nb;
}

inline BB ANNEALER::update_bb(int net, const BB& old, int ox, int oy, int nx, int ny) const
{
  BB out = old;
  if (!update_axis(out.xmin, out.xmax, out.nxmin, out.nxmax, ox, nx))
    axis_from_pins<false>(net, out.xmin, out.xmax, out.nxmin, out.nxmax);
  if (!update_axis(out.ymin, out.ymax, out.nymin, out.nymax, oy, ny))
    axis_from_pins<true>(net, out.ymin, out.ymax, out.nymin, out.nymax);
  return out;
}

void ANNEALER::paint(const BB& b, int net, float sign)
{
  const int w = b.xmax - b.xmin + 1, h = b.ymax - b.ymin + 1;
  if (w * h > BIG_BOX || w * h == 1) return;
  const float q = sign * m.net_q[size_t(net)] / float(w * h);
  const float per_h = q * float(w - 1), per_v = q * float(h - 1);
  const int bx0 = b.xmin / BIN, bx1 = b.xmax / BIN, by0 = b.ymin / BIN, by1 = b.ymax / BIN;
  float* const dem = demand.data();
  for (int bx = bx0; bx <= bx1; ++bx) {
    const int cx = bin_cover(b.xmin, b.xmax, bx);
    float* const col = dem + 2 * size_t(bx) * size_t(bin_height);
    for (int by = by0; by <= by1; ++by) {
      const float tiles = float(cx * bin_cover(b.ymin, b.ymax, by));
      float* d = col + 2 * size_t(by);
      d[0] += per_h * tiles;
      d[1] += per_v * tiles;
    }
  }
}

void ANNEALER::repaint_hot(const BB& from, const BB& to, int net)
{
  // A box's bins and its demand per tile of each orientation (none for a
  // box the map leaves out).
  struct SIDE {
    int bx0, bx1, by0, by1;
    float per_h, per_v;
    const BB* b;
  };
  auto side = [&](const BB& b, float sign) {
    const int w = b.xmax - b.xmin + 1, h = b.ymax - b.ymin + 1;
    if (w * h > BIG_BOX || w * h == 1) return SIDE{0, -1, 0, -1, 0, 0, &b};
    const float q = sign * m.net_q[size_t(net)] / float(w * h);
    return SIDE{b.xmin / BIN, b.xmax / BIN, b.ymin / BIN, b.ymax / BIN, q * float(w - 1), q * float(h - 1), &b};
  };
  const SIDE o = side(from, -1.0f), n = side(to, 1.0f);
  const bool has_o = o.bx0 <= o.bx1, has_n = n.bx0 <= n.bx1;
  if (!has_o && !has_n) return;
  const int ux0 = std::max(hx0, std::min(has_o ? o.bx0 : INT32_MAX, has_n ? n.bx0 : INT32_MAX));
  const int ux1 = std::min(hx1, std::max(has_o ? o.bx1 : -1, has_n ? n.bx1 : -1));
  const int uy0 = std::min(has_o ? o.by0 : INT32_MAX, has_n ? n.by0 : INT32_MAX);
  const int uy1 = std::max(has_o ? o.by1 : -1, has_n ? n.by1 : -1);
  if (ux0 > ux1 || uy1 < hy0 || uy0 > hy1) return;
  float* const dem = demand.data();
  // Adds a box's demand to bin rows [ya, yb] of a column it covers with cx
  // tiles; the bins the box covers whole take the same demand (an end bin
  // may hold fewer of its tiles). Every bin is independent of the others,
  // so the old box can be taken out of a run before the new one goes in:
  // each bin still loses the old demand before it gains the new.
  auto add = [](float* d, const SIDE& s, int cx, int ya, int yb) {
    auto one = [&](int by) {
      const float tiles = float(cx * bin_cover(s.b->ymin, s.b->ymax, by));
      float* e = d + 2 * (by - ya);
      e[0] += s.per_h * tiles;
      e[1] += s.per_v * tiles;
    };
    int ia = ya, ib = yb;
    if (ia * BIN < s.b->ymin) one(ia++);
    if (ia <= ib && ib * BIN + BIN - 1 > s.b->ymax) one(ib--);
    const float tiles = float(cx * BIN);
    const float ch = s.per_h * tiles, cv = s.per_v * tiles;
    for (float* e = d + 2 * (ia - ya); ia <= ib; ++ia, e += 2) {
      e[0] += ch;
      e[1] += cv;
    }
  };
  for (int bx = ux0; bx <= ux1; ++bx) {
    const bool col_o = bx >= o.bx0 && bx <= o.bx1, col_n = bx >= n.bx0 && bx <= n.bx1;
    if (!col_o && !col_n) continue;
    const int cx_o = col_o ? bin_cover(o.b->xmin, o.b->xmax, bx) : 0;
    const int cx_n = col_n ? bin_cover(n.b->xmin, n.b->xmax, bx) : 0;
    const size_t col = size_t(bx) * size_t(bin_height);
    int lo = INT32_MAX, hi = -1;
    for (int32_t r = hot_run_first[size_t(bx)]; r < hot_run_first[size_t(bx) + 1]; ++r) {
      const int ra = hot_run[size_t(r)].first, rb = hot_run[size_t(r)].second;
      // The part of the run a box's rows cover (old box first).
      auto take = [&](const SIDE& s, int cx) {
        const int ya = std::max(ra, s.by0), yb = std::min(rb, s.by1);
        if (ya > yb) return;
        add(dem + 2 * (col + size_t(ya)), s, cx, ya, yb);
        lo = std::min(lo, ya);
        hi = std::max(hi, yb);
      };
      if (col_o) take(o, cx_o);
      if (col_n) take(n, cx_n);
    }
    if (lo > hi) continue;
    std::pair<int32_t, int32_t>& rows = touched_rows[size_t(bx)];
    if (column_stamp[size_t(bx)] != stamp) {
      column_stamp[size_t(bx)] = stamp;
      touched_columns.push_back(bx);
      rows = {lo, hi};
    } else {
      rows = {std::min(rows.first, lo), std::max(rows.second, hi)};
    }
  }
}

double ANNEALER::congestion_total() const
{
  double total = 0;
  for (size_t b = 0; 2 * b < demand.size(); ++b) total += overflow(b, demand[2 * b], demand[2 * b + 1]);
  return total;
}

bool ANNEALER::set_price(size_t b)
{
  const double ph = bin_price(b, 0), pv = bin_price(b, 1);
  if (ph == price[2 * b] && pv == price[2 * b + 1]) return false;
  const bool was = price[2 * b] > 0 || price[2 * b + 1] > 0, is = ph > 0 || pv > 0;
  priced_bins += int(is) - int(was);
  price[2 * b] = ph;
  price[2 * b + 1] = pv;
  return true;
}

void ANNEALER::sum_column(int bx, int from)
{
  const size_t W = size_t(bin_width);
  double* sh = psum_h.data() + size_t(bx);
  double* sv = psum_v.data() + size_t(bx);
  const double* p = price.data() + 2 * size_t(bx) * size_t(bin_height);
  const int y0 = from * BIN;
  if (y0 == 0) sh[0] = sv[0] = 0;
  for (int y = y0; y < sum_top; ++y) {
    sh[(size_t(y) + 1) * W] = sh[size_t(y) * W] + p[2 * (y / BIN)];
    sv[(size_t(y) + 1) * W] = sv[size_t(y) * W] + p[2 * (y / BIN) + 1];
  }
}

void ANNEALER::find_hot_bins()
{
  const size_t H = size_t(bin_height) + 1;
  hot_sum.assign((size_t(bin_width) + 1) * H, 0);
  hx0 = hy0 = INT32_MAX;
  hx1 = hy1 = -1;
  for (size_t x = 0; x < size_t(bin_width); ++x)
    for (size_t y = 0; y < size_t(bin_height); ++y) {
      const size_t b = x * size_t(bin_height) + y;
      const bool is_hot = m.supply_joint ? demand[2 * b] + demand[2 * b + 1] > HOT * cap[2 * b]
                                         : demand[2 * b] > HOT * cap[2 * b] || demand[2 * b + 1] > HOT * cap[2 * b + 1];
      hot[b] = is_hot;
      if (is_hot) {
        hx0 = std::min(hx0, int(x));
        hx1 = std::max(hx1, int(x));
        hy0 = std::min(hy0, int(y));
        hy1 = std::max(hy1, int(y));
      }
      hot_sum[(x + 1) * H + y + 1] =
          hot_sum[x * H + y + 1] + hot_sum[(x + 1) * H + y] - hot_sum[x * H + y] + (is_hot ? 1 : 0);
    }
  hot_run_first.assign(size_t(bin_width) + 1, 0);
  hot_run.clear();
  for (size_t x = 0; x < size_t(bin_width); ++x) {
    hot_run_first[x] = int32_t(hot_run.size());
    const uint8_t* col = hot.data() + x * size_t(bin_height);
    for (int y = 0; y < bin_height;) {
      if (!col[y]) {
        ++y;
        continue;
      }
      const int first = y;
      while (y < bin_height && col[y]) ++y;
      hot_run.emplace_back(first, y - 1);
    }
  }
  hot_run_first[size_t(bin_width)] = int32_t(hot_run.size());
  sum_top = hx1 >= 0 ? std::min(m.height, (hy1 + 1) * BIN) : 0;
  std::fill(price.begin(), price.end(), 0.0);
  priced_bins = 0;
  for (size_t b = 0; b < hot.size(); ++b)
    if (hot[b]) set_price(b);
  for (int bx = hx0; bx <= hx1; ++bx) sum_column(bx, 0);
}

void ANNEALER::repaint_accepted()
{
  touched_columns.clear();
  for (size_t i = 0; i < affected.size(); ++i) {
    const int32_t n = affected[i];
    BB& o = painted[size_t(n)];
    const BB& nb = affected_bb[i];
    if (o.xmin == nb.xmin && o.xmax == nb.xmax && o.ymin == nb.ymin && o.ymax == nb.ymax) continue;
    if (cold(o) && cold(nb)) continue;
    repaint_hot(o, nb, n);
    o = nb;
  }
  // The prices of the hot bins between the lowest and the highest row
  // changed in each column (a bin in between whose demand stayed keeps its
  // price), and each column's sums from its lowest changed price up.
  for (const int32_t bx : touched_columns) {
    const auto [lo, hi] = touched_rows[size_t(bx)];
    const size_t col = size_t(bx) * size_t(bin_height);
    int32_t from = INT32_MAX;
    for (int32_t r = hot_run_first[size_t(bx)]; r < hot_run_first[size_t(bx) + 1]; ++r) {
      const int32_t ya = std::max(lo, hot_run[size_t(r)].first), yb = std::min(hi, hot_run[size_t(r)].second);
      for (int32_t by = ya; by <= yb; ++by)
        if (set_price(col + size_t(by))) from = std::min(from, by);
    }
    if (from != INT32_MAX) sum_column(bx, from);
  }
}

double ANNEALER::congestion_cost(const BB& b, int net) const
{
  const int w = b.xmax - b.xmin + 1, h = b.ymax - b.ymin + 1;
  if (w * h > BIG_BOX || w * h == 1) return 0.0;
  // Only hot bins have a price: the columns of the box within their rectangle.
  const int bx0 = std::max(hx0, b.xmin / BIN), bx1 = std::min(hx1, b.xmax / BIN);
  if (bx0 > bx1 || b.ymax / BIN < hy0 || b.ymin / BIN > hy1) return 0.0;
  const size_t W = size_t(bin_width);
  // The sums are kept up to sum_top: every price above it is 0.
  const size_t y0 = size_t(std::min(int(b.ymin), sum_top)), y1 = size_t(std::min(b.ymax + 1, sum_top));
  // Column by column from the left; a column inside the box holds BIN of
  // its tiles, the box's end columns may hold fewer.
  const int first = b.xmin / BIN, last = b.xmax / BIN;
  auto sum = [&](const std::vector<double>& ps) {
    const double* const lo = ps.data() + y0 * W;
    const double* const hi = ps.data() + y1 * W;
    double s = 0;
    int bx = bx0;
    if (bx == first) {
      s += double(bin_cover(b.xmin, b.xmax, bx)) * (hi[bx] - lo[bx]);
      ++bx;
    }
    const int inner = bx1 == last ? bx1 - 1 : bx1;
    for (; bx <= inner; ++bx) s += double(BIN) * (hi[bx] - lo[bx]);
    if (bx <= bx1) s += double(bin_cover(b.xmin, b.xmax, bx)) * (hi[bx] - lo[bx]);
    return s;
  };
  double sh = sum(psum_h), sv = 0;
  if (m.supply_joint)
    sv = sh;
  else
    sv = sum(psum_v);
  if (sh == 0 && sv == 0) return 0.0;
  const double q = double(m.net_q[size_t(net)]) / double(w * h);
  return q * (double(w - 1) * sh + double(h - 1) * sv);
}

double ANNEALER::congestion_delta()
{
  if (priced_bins == 0) return 0.0;  // every price is 0
  double d = 0;
  for (size_t i = 0; i < affected.size(); ++i) {
    const int32_t n = affected[i];
    const BB& o = box(n);
    const BB& nb = affected_bb[i];
    if (o.xmin == nb.xmin && o.xmax == nb.xmax && o.ymin == nb.ymin && o.ymax == nb.ymax) continue;
    d += congestion_cost(nb, n) - congestion_cost(o, n);
  }
  if (check) check_congestion_delta(d);
  return d;
}

void ANNEALER::check_congestion_delta(double delta)
{
  // Each tile of a box takes the net's demand per tile of either
  // orientation, at the price of its bin as the map stands.
  auto price_of = [&](int x, int y, int orientation) {
    return bin_price(size_t(x / BIN) * size_t(bin_height) + size_t(y / BIN), orientation);
  };
  auto box_cost = [&](const BB& b, int n) {
    const int w = b.xmax - b.xmin + 1, h = b.ymax - b.ymin + 1;
    if (w * h > BIG_BOX || w * h == 1) return 0.0;
    const double q = double(m.net_q[size_t(n)]) / double(w * h);
    double c = 0;
    for (int x = b.xmin; x <= b.xmax; ++x)
      for (int y = b.ymin; y <= b.ymax; ++y)
        c += q * (double(w - 1) * price_of(x, y, 0) + double(h - 1) * price_of(x, y, 1));
    return c;
  };
  double d = 0;
  for (size_t i = 0; i < affected.size(); ++i) {
    const int32_t n = affected[i];
    d += box_cost(affected_bb[i], n) - box_cost(box(n), n);
  }
  ++check->moves_checked;
  if (std::abs(d - delta) > 1e-9 * std::max(1.0, std::abs(d))) ++check->moves_differing;
  if (delta != 0) ++check->moves_charged;
}

void ANNEALER::check_hot_bins()
{
  const std::vector<float> kept = demand;
  std::fill(demand.begin(), demand.end(), 0.0f);
  // The map holds each net's box as of its last redraw: the current box,
  // except where a move was allowed to leave it (both boxes cold), and then
  // neither adds anything to the hot bins.
  for (int n = 0; n < m.net_count(); ++n) {
    const BB& p = painted[size_t(n)];
    const BB& a = box(n);
    const bool same = p.xmin == a.xmin && p.xmax == a.xmax && p.ymin == a.ymin && p.ymax == a.ymax;
    if (!same && !(cold(p) && cold(a))) ++check->nets_astray;
    paint(a, n, 1.0f);
  }
  for (size_t b = 0; b < hot.size(); ++b) {
    if (!hot[b]) continue;
    ++check->bins_checked;
    for (size_t k = 2 * b; k < 2 * b + 2; ++k)
      if (std::abs(kept[k] - demand[k]) > 1e-3f * std::max(1.0f, std::abs(demand[k]))) {
        ++check->bins_differing;
        break;
      }
  }
  demand = kept;
}

void ANNEALER::start_congestion()
{
  congestion = true;
  bin_height = (m.height + BIN - 1) / BIN;
  bin_width = (m.width + BIN - 1) / BIN;
  const size_t bins = size_t(bin_width) * size_t(bin_height);
  demand.assign(2 * bins, 0.0f);
  cap.assign(2 * bins, 0.0f);
  hot.assign(bins, 0);
  price.assign(2 * bins, 0.0);
  psum_h.assign((size_t(m.height) + 1) * size_t(bin_width), 0);
  psum_v.assign(psum_h.size(), 0);
  column_stamp.assign(size_t(bin_width), 0);
  touched_rows.assign(size_t(bin_width), {0, -1});
  for (int x = 0; x < m.width; ++x)
    for (int y = 0; y < m.height; ++y) {
      const size_t t = size_t(x) * size_t(m.height) + size_t(y);
      const size_t b = size_t(x / BIN) * size_t(bin_height) + size_t(y / BIN);
      cap[2 * b] += m.supply_h[t];
      cap[2 * b + 1] += m.supply_v[t];
    }
}

void ANNEALER::recompute_all()
{
  wl_total = 0;
  for (int n = 0; n < m.net_count(); ++n) {
    nets[size_t(n)].box = compute_bb(n);
    wl_total += cost(box(n), n);
  }
  if (congestion) {
    std::fill(demand.begin(), demand.end(), 0.0f);
    for (int n = 0; n < m.net_count(); ++n) paint(box(n), n, 1.0f);
    painted.resize(nets.size());
    for (size_t n = 0; n < nets.size(); ++n) painted[n] = nets[n].box;
    find_hot_bins();
  }
  tc_total = model_timing_cost(m);
  wl_norm = std::max(wl_total, 1e-9);
  tc_norm = std::max(tc_total, 1e-9);
}

bool ANNEALER::propose(int& obj, int& site)
{
  obj = movable[size_t(rng.below(int(movable.size())))];
  const OBJECT& o = m.objects[size_t(obj)];
  const SITE_TYPE& st = m.types[size_t(o.type)];
  const int r = std::max(1, int(rlim));
  // The window around the object, within the box around its region.
  int xmin = 0, ymin = 0, xmax = m.width - 1, ymax = m.height - 1;
  if (o.region >= 0) {
    const REGION_BOX& b = m.regions[size_t(o.region)].around;
    xmin = std::max(xmin, b.xmin);
    ymin = std::max(ymin, b.ymin);
    xmax = std::min(xmax, b.xmax);
    ymax = std::min(ymax, b.ymax);
  }
  const auto lo = std::lower_bound(st.columns.begin(), st.columns.end(), int16_t(std::max(xmin, o.x - r)));
  const auto hi = std::upper_bound(st.columns.begin(), st.columns.end(), int16_t(std::min(xmax, o.x + r)));
  if (lo >= hi) return false;
  const int ylo = std::max(ymin, o.y - r), yhi = std::min(ymax, o.y + r);
  if (ylo > yhi) return false;
  for (int tries = 0; tries < 8; ++tries) {
    const int x = *(lo + rng.below(int(hi - lo)));
    const int y = rng.range(ylo, yhi);
    const size_t t = size_t(x) * size_t(m.height) + size_t(y);
    const int32_t a = st.tile_first[t], b = st.tile_first[t + 1];
    if (a == b) continue;
    const int32_t s = st.tile_sites[size_t(a + rng.below(b - a))];
    if (s == o.site || st.occupant[size_t(s)] == SITE_BLOCKED) continue;
    site = s;
    return true;
  }
  return false;
}

void ANNEALER::next_stamp()
{
  // Two values per move (see NET_STATE).
  stamp += 2;
  if (stamp > 1) return;
  for (NET_STATE& n : nets) n.stamp = 0;
  std::fill(conn_stamp.begin(), conn_stamp.end(), 0);
  std::fill(column_stamp.begin(), column_stamp.end(), 0);
  stamp = 2;
}

template <class OLD_POS>
double ANNEALER::timing_delta(int32_t obj, const OLD_POS& old_pos)
{
  double dtc = 0;
  for (int32_t k = m.obj_conn_first[size_t(obj)]; k < m.obj_conn_first[size_t(obj) + 1]; ++k) {
    const int32_t c = m.obj_conns[size_t(k)];
    if (conn_stamp[size_t(c)] == stamp) continue;
    conn_stamp[size_t(c)] = stamp;
    const CONNECTION& cn = m.conns[size_t(c)];
    int fx, fy, tx, ty;
    old_pos(cn.from, fx, fy);
    old_pos(cn.to, tx, ty);
    const XY f = xy[size_t(cn.from)];
    const XY t = xy[size_t(cn.to)];
    dtc += double(cn.weight) * double(std::abs(f.x - t.x) + std::abs(f.y - t.y) - std::abs(fx - tx) - std::abs(fy - ty));
  }
  return dtc;
}

double ANNEALER::swap_timing_delta(int32_t obj) const
{
  // A connection's change is symmetric in its ends, so each is taken from
  // obj's side. One between the two objects of a swap adds 0 (they trade
  // places), as does one of an object with itself (both ends move alike).
  const TPOS p = tpos[size_t(obj)];
  const TPOS* const pos = tpos.data();
  double dtc = 0;
  const END* e = ends.data() + end_first[size_t(obj)];
  const END* const end = ends.data() + end_first[size_t(obj) + 1];
  for (; e != end; ++e) {
    const TPOS q = pos[size_t(e->other)];
    dtc +=
        e->weight * double(std::abs(p.x - q.x) + std::abs(p.y - q.y) - std::abs(p.px - q.px) - std::abs(p.py - q.py));
  }
  return dtc;
}

bool ANNEALER::decide(double dwl, double dcong, double dtc, double T, double* delta_out)
{
  const double delta = (1.0 - lambda) * (dwl + cong_weight * dcong) / wl_norm + lambda * dtc / tc_norm;
  if (delta_out) *delta_out = delta;
  const bool accept = T >= 0 && (delta <= 0 || (T > 0 && rng.unit() < std::exp(-delta / T)));
  if (!accept) return false;
  for (size_t i = 0; i < affected.size(); ++i) {
    nets[size_t(affected[i])].box = affected_bb[i];
  }
  wl_total += dwl;
  tc_total += dtc;
  if (congestion && hx1 >= 0) repaint_accepted();
  return true;
}

bool ANNEALER::try_move(int a, int site, double T, double* delta_out)
{
  OBJECT& A = m.objects[size_t(a)];
  SITE_TYPE& st = m.types[size_t(A.type)];
  const int32_t b = st.occupant[size_t(site)];
  const int ax = A.x, ay = A.y;
  const int sx = st.sites[size_t(site)].x, sy = st.sites[size_t(site)].y;
  try_xy(a, sx, sy);
  if (b >= 0) try_xy(b, ax, ay);
  next_stamp();
  // The nets of a, then those of b that a is not on; a net of both (marked
  // stamp + 1) keeps its box: its pins trade places. A net's change of cost
  // is its weight times the change of its half-perimeter (the same double
  // as the difference of the two costs: both products are exact).
  const int32_t* const a_first = m.obj_nets.data() + m.obj_first[size_t(a)];
  const int32_t* const a_last = m.obj_nets.data() + m.obj_first[size_t(a) + 1];
  const int32_t* const b_first = b >= 0 ? m.obj_nets.data() + m.obj_first[size_t(b)] : a_last;
  const int32_t* const b_last = b >= 0 ? m.obj_nets.data() + m.obj_first[size_t(b) + 1] : a_last;
  for (const int32_t* k = b_first; k != b_last; ++k) nets[size_t(*k)].stamp = stamp;
  affected.resize(size_t(a_last - a_first) + size_t(b_last - b_first));
  affected_bb.resize(affected.size());
  size_t count = 0;
  double dwl = 0;
  auto take = [&](int32_t n, const BB& nb) {
    NET_STATE& net = nets[size_t(n)];
    affected[count] = n;
    affected_bb[count] = nb;
    ++count;
    dwl += double(net.q) * double(nb.xmax - nb.xmin + nb.ymax - nb.ymin - (net.box.xmax - net.box.xmin) -
                                  (net.box.ymax - net.box.ymin));
  };
  for (const int32_t* k = a_first; k != a_last; ++k) {
    const int32_t n = *k;
    NET_STATE& net = nets[size_t(n)];
    if (b >= 0 && net.stamp == stamp) {
      net.stamp = stamp + 1;
      take(n, net.box);
      continue;
    }
    net.stamp = stamp;
    take(n, update_bb(n, net.box, ax, ay, sx, sy));
  }
  for (const int32_t* k = b_first; k != b_last; ++k) {
    const int32_t n = *k;
    const NET_STATE& net = nets[size_t(n)];
    if (net.stamp == stamp + 1) continue;
    take(n, update_bb(n, net.box, sx, sy, ax, ay));
  }
  affected.resize(count);
  affected_bb.resize(count);
  const double dcong = congestion ? congestion_delta() : 0.0;
  double dtc = 0;
  if (lambda > 0) {
    dtc += swap_timing_delta(a);
    if (b >= 0) dtc += swap_timing_delta(b);
  }
  if (!decide(dwl, dcong, dtc, T, delta_out)) {
    set_xy(a, ax, ay);
    if (b >= 0) set_xy(b, sx, sy);
    return false;
  }
  set_xy(a, sx, sy);
  if (b >= 0) set_xy(b, ax, ay);
  const int32_t old_site = A.site;
  st.occupant[size_t(old_site)] = b >= 0 ? b : SITE_FREE;
  if (b >= 0) m.objects[size_t(b)].site = old_site;
  st.occupant[size_t(site)] = a;
  A.site = site;
  return true;
}

bool ANNEALER::try_macro_move(int head, int site, double T, double* delta_out)
{
  const std::vector<int32_t>& macro = m.macros[size_t(m.macro_of[size_t(head)])];
  SITE_TYPE& st = m.types[size_t(m.objects[size_t(head)].type)];
  if (!macro_sites(m, st, st.sites[size_t(site)].x, st.sites[size_t(site)].y, macro.size(), macro_run)) return false;
  old_run.clear();
  for (int32_t o : macro) old_run.push_back(m.objects[size_t(o)].site);
  // Who goes where: the macro onto the run, the macro_run's other objects (no
  // macro members) onto the sites the macro leaves, in order. Other macros
  // on the run trade places with it only whole and when the two runs do not
  // overlap: then everything on the run goes to the site at the same offset
  // in the macro's old run, so those macros stay consecutive.
  group.clear();
  auto in_run = [&](int32_t s) { return std::find(macro_run.begin(), macro_run.end(), s) != macro_run.end(); };
  for (size_t j = 0; j < macro.size(); ++j) group.emplace_back(macro[j], macro_run[j]);
  std::vector<int32_t> leaving;
  for (int32_t s : old_run)
    if (!in_run(s)) leaving.push_back(s);
  const int32_t own = m.macro_of[size_t(head)];
  bool other_macros = false;
  for (int32_t s : macro_run) {
    const int32_t occ = st.occupant[size_t(s)];
    if (occ == SITE_BLOCKED) return false;
    if (occ >= 0 && m.macro_of[size_t(occ)] >= 0 && m.macro_of[size_t(occ)] != own) other_macros = true;
  }
  if (other_macros) {
    if (leaving.size() != old_run.size()) return false;
    for (size_t j = 0; j < macro_run.size(); ++j) {
      const int32_t occ = st.occupant[size_t(macro_run[j])];
      if (occ == SITE_FREE) continue;
      if (const int32_t other = m.macro_of[size_t(occ)]; other >= 0) {
        const std::vector<int32_t>& members = m.macros[size_t(other)];
        if (!std::all_of(members.begin(), members.end(), [&](int32_t o) { return in_run(m.objects[size_t(o)].site); }))
          return false;
      }
      group.emplace_back(occ, old_run[j]);
    }
  } else {
    size_t next = 0;
    for (int32_t s : macro_run) {
      const int32_t occ = st.occupant[size_t(s)];
      if (occ == SITE_FREE || m.macro_of[size_t(occ)] == own) continue;
      if (next >= leaving.size()) return false;
      group.emplace_back(occ, leaving[next++]);
    }
  }

  // Every object stays inside its region.
  for (auto [o, ns] : group)
    if (!m.allowed(o, st.sites[size_t(ns)].x, st.sites[size_t(ns)].y)) return false;

  // Move them all, then evaluate every net and connection they touch.
  struct OLD {
    int32_t obj, site;
    int16_t x, y;
  };
  std::vector<OLD> old;
  for (auto [o, ns] : group) {
    OBJECT& ob = m.objects[size_t(o)];
    old.push_back({o, ob.site, ob.x, ob.y});
    set_xy(o, st.sites[size_t(ns)].x, st.sites[size_t(ns)].y);
  }
  next_stamp();
  affected.clear();
  for (const OLD& o : old)
    for (int32_t k = m.obj_first[size_t(o.obj)]; k < m.obj_first[size_t(o.obj) + 1]; ++k) {
      const int32_t n = m.obj_nets[size_t(k)];
      if (nets[size_t(n)].stamp == stamp) continue;
      nets[size_t(n)].stamp = stamp;
      affected.push_back(n);
    }
  affected_bb.resize(affected.size());
  double dwl = 0;
  for (size_t i = 0; i < affected.size(); ++i) {
    affected_bb[i] = compute_bb(affected[i]);
    dwl += cost(affected_bb[i], affected[i]) - cost(box(affected[i]), affected[i]);
  }
  const double dcong = congestion ? congestion_delta() : 0.0;
  double dtc = 0;
  if (lambda > 0) {
    auto old_pos = [&](int32_t o, int& x, int& y) {
      x = xy[size_t(o)].x;
      y = xy[size_t(o)].y;
      for (const OLD& p : old)
        if (p.obj == o) {
          x = p.x;
          y = p.y;
        }
    };
    for (const OLD& p : old) dtc += timing_delta(p.obj, old_pos);
  }
  if (!decide(dwl, dcong, dtc, T, delta_out)) {
    for (const OLD& p : old) set_xy(p.obj, p.x, p.y);
    return false;
  }
  for (const OLD& p : old) st.occupant[size_t(p.site)] = SITE_FREE;
  for (auto [o, ns] : group) {
    st.occupant[size_t(ns)] = o;
    m.objects[size_t(o)].site = ns;
  }
  return true;
}

// The temperature at which moves with these cost changes would be accepted
// at `rate` on average (Metropolis), searched below `hi`; `hi` when even
// that accepts fewer.
double temperature_accepting(const std::vector<double>& deltas, double rate, double hi)
{
  if (deltas.empty()) return hi;
  auto accepted = [&](double T) {
    double a = 0;
    for (double d : deltas) a += d <= 0 ? 1.0 : std::exp(-d / T);
    return a / double(deltas.size());
  };
  if (accepted(hi) <= rate) return hi;
  double lo = hi * 1e-9;
  if (accepted(lo) >= rate) return lo;
  for (int i = 0; i < 60; ++i) {
    const double mid = std::sqrt(lo * hi);
    (accepted(mid) < rate ? lo : hi) = mid;
  }
  return hi;
}

ANNEAL_STATS ANNEALER::run()
{
  ANNEAL_STATS s;
  // A macro moves through its head.
  for (size_t o = 0; o < m.objects.size(); ++o)
    if (m.objects[o].type >= 0 && (m.macro_of[o] < 0 || m.macros[size_t(m.macro_of[o])].front() == int32_t(o)))
      movable.push_back(int32_t(o));
  xy.clear();
  tpos.clear();
  for (const OBJECT& o : m.objects) {
    xy.push_back({o.x, o.y});
    tpos.push_back({o.x, o.y, o.x, o.y});
  }
  const int net_total = m.net_count();
  nets.assign(size_t(net_total), NET_STATE{});
  for (int n = 0; n < net_total; ++n) nets[size_t(n)].q = m.net_q[size_t(n)];
  conn_stamp.assign(m.conns.size(), 0);
  ends.clear();
  end_first.assign(m.obj_conn_first.size(), 0);
  std::vector<END> mine;
  for (size_t o = 0; o + 1 < m.obj_conn_first.size(); ++o) {
    mine.clear();
    for (int32_t k = m.obj_conn_first[o]; k < m.obj_conn_first[o + 1]; ++k) {
      const CONNECTION& c = m.conns[size_t(m.obj_conns[size_t(k)])];
      mine.push_back({c.from == int32_t(o) ? c.to : c.from, double(c.weight)});
    }
    std::stable_sort(mine.begin(), mine.end(), [](const END& x, const END& y) { return x.other < y.other; });
    for (const END& e : mine) {
      if (ends.size() > size_t(end_first[o]) && ends.back().other == e.other)
        ends.back().weight += e.weight;
      else
        ends.push_back(e);
    }
    end_first[o + 1] = int32_t(ends.size());
  }
  lambda = m.conns.empty() ? 0.0 : cfg.timing_tradeoff;
  cong_weight = cfg.congestion_weight;
  recompute_all();
  s.initial_wirelength = model_wirelength(m);
  s.initial_timing_cost = tc_total;
  if (movable.empty() || net_total == 0) {
    s.final_wirelength = s.initial_wirelength;
    s.final_timing_cost = s.initial_timing_cost;
    return s;
  }

  const double n = double(movable.size());
  const uint64_t moves_per_t = std::max<uint64_t>(1, uint64_t(std::llround(cfg.effort * std::pow(n, 4.0 / 3.0))));
  const double rmax = double(std::max(m.width, m.height));
  rlim = cfg.start_window > 0 ? std::min(cfg.start_window, rmax) : rmax;

  double T = cfg.initial_temperature;
  if (T <= 0) {
    // The spread of the cost changes of random moves, evaluated without making them.
    const int probes = int(std::min<double>(n, 2000.0));
    double sum = 0, sum2 = 0;
    std::vector<double> deltas;
    for (int i = 0; i < probes; ++i) {
      int obj = 0, site = 0;
      if (!propose(obj, site)) continue;
      double d = 0;
      try_any_move(obj, site, -1.0, &d);
      sum += d;
      sum2 += d * d;
      deltas.push_back(d);
    }
    const double count = double(deltas.size());
    const double mean = count > 0 ? sum / count : 0.0;
    const double var = count > 0 ? std::max(0.0, sum2 / count - mean * mean) : 0.0;
    T = 20.0 * std::sqrt(var);
    if (cfg.start_rate > 0 && T > 0) T = std::min(T, temperature_accepting(deltas, cfg.start_rate, T));
    if (T <= 0) T = 1e-6;
  }

  const double exit_t = cfg.exit_temperature / double(net_total);
  for (int step = 0; step < cfg.max_temperatures && T >= exit_t; ++step) {
    uint64_t accepted = 0, tried = 0;
    for (uint64_t i = 0; i < moves_per_t; ++i) {
      int obj = 0, site = 0;
      ++tried;
      if (!propose(obj, site)) continue;
      if (try_any_move(obj, site, T, nullptr)) ++accepted;
    }
    s.moves += tried;
    s.accepted += accepted;
    ++s.temperatures;
    const double rate = double(accepted) / double(tried);
    if (step == 0) s.first_rate = rate;
    // What the temperature took off the wirelength and timing cost (both
    // normalised to 1 at its start).
    const double gain = 1.0 - ((1.0 - lambda) * wl_total / wl_norm + lambda * tc_total / tc_norm);
    if (cfg.exit_gain > 0 && rate < 0.15 && gain < cfg.exit_gain) break;
    if (cfg.cooling > 0) T *= cfg.cooling;
    else if (rate > 0.96) T *= 0.5;
    else if (rate > 0.8) T *= 0.9;
    else if (rate > 0.15) T *= 0.95;
    else T *= 0.8;
    rlim = std::clamp(rlim * (1.0 - 0.44 + rate), 1.0, rmax);
    if (check) {
      ++check->timing_checked;
      const double fresh = model_timing_cost(m);
      if (std::abs(tc_total - fresh) > 1e-6 * std::max(1.0, fresh)) ++check->timing_differing;
      for (int net = 0; net < net_total; ++net) {
        const BB k = box(net), f = compute_bb(net);
        ++check->boxes_checked;
        if (k.xmin != f.xmin || k.xmax != f.xmax || k.ymin != f.ymin || k.ymax != f.ymax || k.nxmin != f.nxmin ||
            k.nxmax != f.nxmax || k.nymin != f.nymin || k.nymax != f.nymax)
          ++check->boxes_differing;
      }
    }
    if (!congestion && cfg.congestion_weight > 0 && !m.supply_h.empty() && rate < cfg.congestion_start_rate) {
      start_congestion();
      recompute_all();
      s.congestion_start = s.temperatures;
      s.initial_overflow = congestion_total();
    } else if (congestion && check) {
      check_hot_bins();
    }
    recompute_all();
  }
  // Greedy finish.
  for (uint64_t i = 0; i < moves_per_t; ++i) {
    int obj = 0, site = 0;
    ++s.moves;
    if (!propose(obj, site)) continue;
    if (try_any_move(obj, site, 0.0, nullptr)) ++s.accepted;
  }
  if (congestion && check) check_hot_bins();
  recompute_all();
  if (congestion) s.final_overflow = congestion_total();
  s.final_wirelength = model_wirelength(m);
  s.final_timing_cost = tc_total;
  return s;
}

}  // namespace

ANNEAL_STATS anneal(MODEL& m, const PLACE_CONFIG& cfg, RNG& rng, ANNEAL_CHECK* check)
{
  return ANNEALER(m, cfg, rng, check).run();
}

}  // namespace place_detail
