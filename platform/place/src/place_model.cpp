// The placement model: site index, nets, costs, the starting placement.
#include "place_model.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "nlx/nlx_netlist.h"
#include "place_internal.h"

namespace place_detail {

// Builds the tile index by counting sort. Sites are counted one slot ahead of their tile, so the
// running sum turns counts into start offsets, and tile_sites then lists each tile's sites in the
// order of `sites`. Every site must lie within width and height, since its coordinates index
// tile_first directly. With height 3, a site at (1, 0) belongs to tile 3 and is counted in
// tile_first[4].
void SITE_TYPE::index(int width, int height)
{
  const size_t tiles = size_t(width) * size_t(height);
  tile_first.assign(tiles + 1, 0);
  for (const SITE& s : sites) ++tile_first[size_t(s.x) * size_t(height) + size_t(s.y) + 1];
  for (size_t t = 0; t < tiles; ++t) tile_first[t + 1] += tile_first[t];
  tile_sites.assign(sites.size(), 0);
  // A moving copy of the start offsets, so that tile_first itself stays intact while sites are
  // dropped into their tiles.
  std::vector<int32_t> fill(tile_first.begin(), tile_first.end() - 1);
  for (size_t i = 0; i < sites.size(); ++i) {
    const size_t t = size_t(sites[i].x) * size_t(height) + size_t(sites[i].y);
    tile_sites[size_t(fill[t]++)] = int32_t(i);
  }
  columns.clear();
  for (const SITE& s : sites) columns.push_back(s.x);
  std::sort(columns.begin(), columns.end());
  columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
  // An occupancy list that already matches the sites is kept, so marks made before indexing
  // survive; any other size resets every site to free.
  if (occupant.size() != sites.size()) occupant.assign(sites.size(), SITE_FREE);
}

// Blocked sites are not counted, because they hold a different negative value from SITE_FREE.
int SITE_TYPE::free_count() const
{
  return int(std::count(occupant.begin(), occupant.end(), SITE_FREE));
}

float net_pin_weight(int pins)
{
  // 1 for up to three pins, then growing with the square root of the pin count.
  if (pins <= 3) return 1.0f;
  // The curve meets 1 at three pins, so there is no jump there. A net of 12 pins gets 1 + 0.3 *
  // (3.464 - 1.732), about 1.52.
  return float(1.0 + 0.3 * (std::sqrt(double(pins)) - std::sqrt(3.0)));
}

// Appends one net to the flat lists. The objects it names must already exist with their types set,
// as the test for fixed-only nets reads them. net_first starts with a single 0, so pushing the new
// end of net_objs closes this net and opens the next.
void MODEL::add_net(std::vector<int32_t> objs)
{
  std::sort(objs.begin(), objs.end());
  objs.erase(std::unique(objs.begin(), objs.end()), objs.end());
  if (objs.size() < 2) return;
  // Fixed objects never move, so a net made only of them would add the same length to every
  // placement.
  if (std::none_of(objs.begin(), objs.end(), [&](int32_t o) { return objects[size_t(o)].type >= 0; })) return;
  net_objs.insert(net_objs.end(), objs.begin(), objs.end());
  net_first.push_back(int32_t(net_objs.size()));
  net_q.push_back(net_pin_weight(int(objs.size())));
}

// Inverts the net and connection lists into per-object ranges, using the same count, running sum
// and fill as SITE_TYPE::index. The results are snapshots: objects, nets, connections or macros
// added afterwards do not show up until it runs again.
void MODEL::finish()
{
  const size_t n = objects.size();
  macro_of.assign(n, -1);
  for (size_t k = 0; k < macros.size(); ++k)
    for (int32_t o : macros[k]) macro_of[size_t(o)] = int32_t(k);
  obj_first.assign(n + 1, 0);
  for (int32_t o : net_objs) ++obj_first[size_t(o) + 1];
  for (size_t i = 0; i < n; ++i) obj_first[i + 1] += obj_first[i];
  obj_nets.assign(net_objs.size(), 0);
  // The next free slot of each object. Nets are visited in ascending order, so each object's nets
  // come out ascending too.
  std::vector<int32_t> fill(obj_first.begin(), obj_first.end() - 1);
  for (int net = 0; net < net_count(); ++net)
    for (int32_t k = net_first[size_t(net)]; k < net_first[size_t(net) + 1]; ++k) {
      const int32_t o = net_objs[size_t(k)];
      obj_nets[size_t(fill[size_t(o)]++)] = net;
    }
  obj_conn_first.assign(n + 1, 0);
  for (const CONNECTION& c : conns) {
    ++obj_conn_first[size_t(c.from) + 1];
    ++obj_conn_first[size_t(c.to) + 1];
  }
  for (size_t i = 0; i < n; ++i) obj_conn_first[i + 1] += obj_conn_first[i];
  // Each connection is stored twice, once under each end, so the cost change of moving either end
  // can be found from that object alone.
  obj_conns.assign(conns.size() * 2, 0);
  std::vector<int32_t> cfill(obj_conn_first.begin(), obj_conn_first.end() - 1);
  for (size_t c = 0; c < conns.size(); ++c) {
    obj_conns[size_t(cfill[size_t(conns[c].from)]++)] = int32_t(c);
    obj_conns[size_t(cfill[size_t(conns[c].to)]++)] = int32_t(c);
  }
}

// Sums the half perimeter of each net's bounding box. A net with objects at (2, 3) and (5, 7) adds
// 3 + 4 = 7. The extremes start at the int limits, which relies on no net being empty; add_net
// keeps only nets of two or more objects.
double model_wirelength(const MODEL& m)
{
  double total = 0;
  for (int net = 0; net < m.net_count(); ++net) {
    int xl = INT32_MAX, xh = INT32_MIN, yl = INT32_MAX, yh = INT32_MIN;
    for (int32_t k = m.net_first[size_t(net)]; k < m.net_first[size_t(net) + 1]; ++k) {
      const OBJECT& o = m.objects[size_t(m.net_objs[size_t(k)])];
      xl = std::min<int>(xl, o.x);
      xh = std::max<int>(xh, o.x);
      yl = std::min<int>(yl, o.y);
      yh = std::max<int>(yh, o.y);
    }
    total += double(xh - xl + yh - yl);
  }
  return total;
}

double model_timing_cost(const MODEL& m)
{
  double total = 0;
  for (const CONNECTION& c : m.conns) {
    const OBJECT& a = m.objects[size_t(c.from)];
    const OBJECT& b = m.objects[size_t(c.to)];
    total += double(c.weight) * double(std::abs(a.x - b.x) + std::abs(a.y - b.y));
  }
  return total;
}

// Walks down from the head row and takes the first site listed for each tile. With k = 3 and y = 4
// it returns the sites of rows 4, 3 and 2. Occupancy is not looked at, so callers test that
// themselves, and `out` may hold a partial run when the result is false.
bool macro_sites(const MODEL& m, const SITE_TYPE& st, int x, int y, size_t k, std::vector<int32_t>& out)
{
  out.clear();
  if (k == 0 || x < 0 || x >= m.width || y >= m.height - 1 || y - int(k) + 1 < 0) return false;
  for (size_t j = 0; j < k; ++j) {
    const size_t t = size_t(x) * size_t(m.height) + size_t(y - int(j));
    if (st.tile_first[t] == st.tile_first[t + 1]) return false;
    out.push_back(st.tile_sites[size_t(st.tile_first[t])]);
  }
  return true;
}

namespace {

// The free run of sites of `st` in column x that holds rows lo .. hi, as
// (bottom row, top row), chain rows only (0 .. height - 2).
std::pair<int, int> free_segment(const MODEL& m, const SITE_TYPE& st, int x, int lo, int hi)
{
  // Looks at the first site of a tile, the same one macro_sites picks, so both agree on which site
  // a macro would use. Rows lo to hi are taken as free by the caller's check and are not tested
  // again.
  auto free_at = [&](int y) {
    if (y < 0 || y >= m.height - 1) return false;
    const size_t t = size_t(x) * size_t(m.height) + size_t(y);
    return st.tile_first[t] != st.tile_first[t + 1] && st.occupant[size_t(st.tile_sites[size_t(st.tile_first[t])])] == SITE_FREE;
  };
  while (free_at(lo - 1)) --lo;
  while (free_at(hi + 1)) ++hi;
  return {lo, hi};
}

// Macros on free runs of sites, longest macro first. Each goes on the free
// run nearest the middle of the die (ties: a random pick among the nearest
// few). When a macro finds no run that way (long macros started mid-column
// leave runs too short above and below them), all of them are placed again
// packed: each at an end of the shortest free stretch of a column that holds
// it (nearest the middle among equals), so that the columns take as many
// macros as they can.
bool place_macros(MODEL& m, RNG& rng, std::string* error)
{
  const double cx = (m.width - 1) / 2.0, cy = (m.height - 1) / 2.0;
  std::vector<size_t> order;
  // Macros whose head already has a site are left where they are, and the retry below does not
  // disturb them either.
  for (size_t k = 0; k < m.macros.size(); ++k)
    if (!m.macros[k].empty() && m.objects[size_t(m.macros[k][0])].site < 0) order.push_back(k);
  // Long macros have the fewest possible runs, so they choose before short ones break the columns
  // up. The stable sort keeps equal lengths in model order, which keeps results repeatable for a
  // given seed.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return m.macros[a].size() > m.macros[b].size(); });
  std::vector<int32_t> run;
  auto place = [&](bool packed) {
    for (size_t k : order) {
      const std::vector<int32_t>& macro = m.macros[k];
      SITE_TYPE& st = m.types[size_t(m.objects[size_t(macro[0])].type)];
      std::vector<std::pair<double, int32_t>> heads;  // (cost, head site)
      const int len = int(macro.size());
      for (size_t s = 0; s < st.sites.size(); ++s) {
        const int x = st.sites[s].x, y = st.sites[s].y;
        if (!macro_sites(m, st, x, y, macro.size(), run)) continue;
        if (std::any_of(run.begin(), run.end(), [&](int32_t r) { return st.occupant[size_t(r)] != SITE_FREE; })) continue;
        bool inside = true;
        // Every object of the macro is tested against its own region at its own row, since the
        // members may carry different regions.
        for (size_t j = 0; j < macro.size() && inside; ++j)
          inside = m.allowed(macro[j], st.sites[size_t(run[j])].x, st.sites[size_t(run[j])].y);
        if (!inside) continue;
        // Measured from the middle of the run, not from its head: a run of 5 with its head at row
        // 9 is centred on row 7.
        const double centre = std::abs(x - cx) + std::abs(y - (len - 1) / 2.0 - cy);
        if (!packed) {
          heads.emplace_back(centre, int32_t(s));
          continue;
        }
        const auto [lo, hi] = free_segment(m, st, x, y - len + 1, y);
        if (y != hi && y - len + 1 != lo) continue;
        // The stretch length is scaled by width + height, which is more than any centre distance
        // can reach, so length decides first and the distance only breaks ties. On a 20 by 10 die,
        // a stretch of 6 costs 180 plus the distance and one of 7 costs 210 plus it.
        heads.emplace_back(double(hi - lo + 1) * double(m.width + m.height) + centre, int32_t(s));
      }
      if (heads.empty()) {
        if (error) {
          const int32_t r = m.objects[size_t(macro[0])].region;
          *error =
              fmt::format("no free column of {} {} one below the other for a carry chain (rows 0 to {}){}",
                          macro.size(), st.name, m.height - 2,
                          r < 0 ? std::string() : " inside its location constraint " + area_text(m.regions[size_t(r)]));
        }
        return false;
      }
      std::stable_sort(heads.begin(), heads.end());
      // The first attempt picks among up to four best heads to vary the start between seeds; the
      // packed attempt takes the best one and draws no random number.
      const int32_t head = packed ? heads.front().second
                                  : heads[size_t(rng.below(int(std::min<size_t>(heads.size(), 4))))].second;
      macro_sites(m, st, st.sites[size_t(head)].x, st.sites[size_t(head)].y, macro.size(), run);
      for (size_t j = 0; j < macro.size(); ++j) {
        OBJECT& o = m.objects[size_t(macro[j])];
        o.site = run[j];
        o.x = st.sites[size_t(run[j])].x;
        o.y = st.sites[size_t(run[j])].y;
        st.occupant[size_t(run[j])] = macro[j];
      }
    }
    return true;
  };
  if (place(false)) return true;
  // Undoes the partial first attempt. Both the occupant entry and the object's site must be
  // cleared, or the retry would see the runs as still taken.
  for (size_t k : order)
    for (int32_t o : m.macros[k]) {
      OBJECT& obj = m.objects[size_t(o)];
      if (obj.site < 0) continue;
      m.types[size_t(obj.type)].occupant[size_t(obj.site)] = SITE_FREE;
      obj.site = -1;
    }
  return place(true);
}

}  // namespace

// Macros go first because they need unbroken runs that single objects would split. After that each
// site type is handled alone, as its objects can only use its own sites. On failure the model
// keeps whatever was placed up to then.
bool initial_placement(MODEL& m, RNG& rng, std::string* error)
{
  if (!place_macros(m, rng, error)) return false;
  for (size_t t = 0; t < m.types.size(); ++t) {
    SITE_TYPE& st = m.types[t];
    // The objects of each region first (on free sites inside it), then the
    // others anywhere.
    std::map<int32_t, std::vector<int32_t>> by_region;
    // Fixed objects have type -1 and match no type here, and macro members already hold a site, so
    // both are passed over.
    for (size_t o = 0; o < m.objects.size(); ++o)
      if (m.objects[o].type == int32_t(t) && m.objects[o].site < 0)
        by_region[m.objects[o].region].push_back(int32_t(o));
    // The map is walked from the highest key down, so region -1, the unconstrained objects, comes
    // last and cannot use up sites that a region needs.
    for (auto it = by_region.rbegin(); it != by_region.rend(); ++it) {
      const int32_t region = it->first;
      const std::vector<int32_t>& objs = it->second;
      double cx = (m.width - 1) / 2.0, cy = (m.height - 1) / 2.0;
      std::vector<int32_t> free;
      for (size_t s = 0; s < st.sites.size(); ++s)
        if (st.occupant[s] == SITE_FREE &&
            (region < 0 || m.regions[size_t(region)].contains(st.sites[s].x, st.sites[s].y)))
          free.push_back(int32_t(s));
      if (objs.size() > free.size()) {
        if (error)
          *error = region < 0
                       ? fmt::format("{} {} to place but only {} free sites", objs.size(), st.name, free.size())
                       : fmt::format("{} {} to place inside the location constraint {} but only {} free sites there",
                                     objs.size(), st.name, area_text(m.regions[size_t(region)]), free.size());
        return false;
      }
      // Constrained objects gather around the middle of their region's enclosing box instead of
      // the middle of the die.
      if (region >= 0) {
        const REGION_BOX& b = m.regions[size_t(region)].around;
        cx = (b.xmin + b.xmax) / 2.0;
        cy = (b.ymin + b.ymax) / 2.0;
      }
      if (st.central) {
        std::stable_sort(free.begin(), free.end(), [&](int32_t a, int32_t b) {
          const SITE& p = st.sites[size_t(a)];
          const SITE& q = st.sites[size_t(b)];
          return std::abs(p.x - cx) + std::abs(p.y - cy) < std::abs(q.x - cx) + std::abs(q.y - cy);
        });
        // Keeps about half as many spare sites again as there are objects, plus four, so the
        // shuffle has some freedom but stays near the centre. For 10 objects that is the nearest
        // 19 sites, or fewer when fewer are free.
        free.resize(std::min(free.size(), objs.size() + objs.size() / 2 + 4));
      }
      // A Fisher-Yates shuffle, so object i can simply take entry i and no two objects get the
      // same site.
      for (size_t i = free.size(); i > 1; --i) std::swap(free[i - 1], free[size_t(rng.below(int(i)))]);
      for (size_t i = 0; i < objs.size(); ++i) {
        OBJECT& o = m.objects[size_t(objs[i])];
        const int32_t s = free[i];
        o.site = s;
        o.x = st.sites[size_t(s)].x;
        o.y = st.sites[size_t(s)].y;
        st.occupant[size_t(s)] = objs[i];
      }
    }
  }
  return true;
}

std::string area_text(const PLACE_AREA& area)
{
  std::string text;
  for (const REGION_BOX& b : area.boxes)
    text += fmt::format("{}X{} Y{} X{} Y{}", text.empty() ? "" : "; ", b.xmin, b.ymin, b.xmax, b.ymax);
  return text.empty() ? std::string("nowhere") : text;
}

// Either pointer may be null, so the result of driver_of can be passed in unchecked; an undriven
// input does not count.
bool is_placement_connection(const NLX_ATOM_ITERM* sink, const NLX_ATOM_OTERM* driver)
{
  if (!sink || !driver) return false;
  if (sink->is_global() || is_clock_network_driver(driver->get_my_node())) return false;
  // A pad and its buffers sit together on one pad position, wired directly.
  if (driver->get_my_node()->is_io_pad() || sink->get_my_node()->is_io_pad()) return false;
  return true;
}

}  // namespace place_detail
