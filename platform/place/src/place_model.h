// The placement problem as the annealer sees it: site types with their
// sites on the tile grid, objects (clusters, IO units, single atoms, fixed
// atoms) with their positions, nets over objects and weighted connections.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dev/dev_location.h"
#include "place/place_config.h"

class DEV_DIE_INFO;
class NLX_ATOM_NODE;
class NLX_ATOM_ITERM;
class NLX_ATOM_OTERM;

namespace place_detail {

constexpr int32_t SITE_FREE = -1;
constexpr int32_t SITE_BLOCKED = -2;

struct SITE {
  int16_t x = 0;
  int16_t y = 0;
  DEV_GID gid = DEV_ILLEGAL_GLOBAL_ID;  // LAB block, first sub-location of a pad position, or the sub-location
};

struct SITE_TYPE {
  std::string name;
  std::vector<SITE> sites;
  std::vector<int32_t> occupant;    // object, SITE_FREE or SITE_BLOCKED
  std::vector<int32_t> tile_first;  // sites of tile (x * height + y): [tile_first[t], tile_first[t + 1])
  std::vector<int32_t> tile_sites;
  std::vector<int16_t> columns;     // x values that have sites, ascending
  bool central = false;             // start objects near the middle of the die (LAB clusters)

  // Builds the tile index (after `sites` is complete).
  void index(int width, int height);
  int free_count() const;
};

struct OBJECT {
  int16_t x = 0;
  int16_t y = 0;
  int32_t type = -1;  // site type; -1 = fixed
  int32_t site = -1;
  int32_t region = -1;  // MODEL::regions: the tiles it may take; -1 any
};

// Tiles an object may take: the union of boxes (corners inclusive).
struct REGION_BOX {
  int xmin = 0, ymin = 0, xmax = -1, ymax = -1;
  bool contains(int x, int y) const { return x >= xmin && x <= xmax && y >= ymin && y <= ymax; }
};
struct PLACE_AREA {
  std::vector<REGION_BOX> boxes;
  REGION_BOX around;  // the box around them
  bool contains(int x, int y) const
  {
    if (!around.contains(x, y)) return false;
    for (const REGION_BOX& b : boxes)
      if (b.contains(x, y)) return true;
    return false;
  }
};

struct CONNECTION {
  int32_t from = 0;
  int32_t to = 0;
  float weight = 0;  // criticality^exponent
};

struct MODEL {
  int width = 0;
  int height = 0;
  std::vector<SITE_TYPE> types;
  std::vector<OBJECT> objects;
  // Nets: objects of net n are net_objs[net_first[n] .. net_first[n + 1]).
  std::vector<int32_t> net_first{0};
  std::vector<int32_t> net_objs;
  std::vector<float> net_q;  // weight of a net by its pin count
  // Nets of object o: obj_nets[obj_first[o] .. obj_first[o + 1]).
  std::vector<int32_t> obj_first;
  std::vector<int32_t> obj_nets;
  std::vector<CONNECTION> conns;
  std::vector<int32_t> obj_conn_first;
  std::vector<int32_t> obj_conns;
  // Carry-chain macros: objects of one site type that sit in one column,
  // object k one row below object k - 1 (head first), all rows in
  // 0 <= y < height - 1. They are placed and moved together.
  std::vector<std::vector<int32_t>> macros;
  // Areas of the objects with a region (location constraints).
  std::vector<PLACE_AREA> regions;
  bool allowed(int32_t obj, int x, int y) const
  {
    const int32_t r = objects[size_t(obj)].region;
    return r < 0 || regions[size_t(r)].contains(x, y);
  }
  std::vector<int32_t> macro_of;  // by object: its macro or -1 (filled by finish)
  // Routing supply per tile (x * height + y): the demand of horizontal and
  // of vertical wire (tiles of wire) a tile takes before the routing-demand
  // term charges for it. Empty: the term stays off. Joint: supply_h holds
  // the supply of both orientations together (supply_v is zero), set against
  // the tile's whole demand.
  std::vector<float> supply_h;
  std::vector<float> supply_v;
  bool supply_joint = false;

  int net_count() const { return int(net_first.size()) - 1; }
  // Adds a net over objects (duplicates removed; nets of fewer than two
  // objects, or of fixed objects only, are dropped).
  void add_net(std::vector<int32_t> objs);
  // Builds the per-object lists; call once all nets and connections are in.
  void finish();
};

// Weight of a net of n pins in the wirelength cost: longer nets of many pins
// are cheaper per pin than a star of two-pin nets would be.
float net_pin_weight(int pins);

// Half-perimeter wirelength of the model's current positions (unweighted).
double model_wirelength(const MODEL& m);
double model_timing_cost(const MODEL& m);

struct RNG {
  uint64_t state;
  explicit RNG(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  uint64_t next()
  {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1 (n > 0).
  int below(int n) { return int(next() % uint64_t(n)); }
  // lo .. hi inclusive.
  int range(int lo, int hi) { return lo + below(hi - lo + 1); }
  double unit() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
};

struct ANNEAL_STATS {
  double initial_wirelength = 0;
  double final_wirelength = 0;
  double initial_timing_cost = 0;
  double final_timing_cost = 0;
  int temperatures = 0;
  uint64_t moves = 0;
  uint64_t accepted = 0;
  double first_rate = 0;  // the share of its moves the first temperature accepted
  // Routing demand above the target (tiles of wire), when the term is on.
  int congestion_start = 0;  // temperatures before it started
  double initial_overflow = 0;
  double final_overflow = 0;
};

// The sites of a macro of `k` objects whose head sits at (x, y): one site
// of type `st` at (x, y - j) for each j; false when the rows leave
// 0 <= y < height - 1 or a tile has no such site.
bool macro_sites(const MODEL& m, const SITE_TYPE& st, int x, int y, size_t k, std::vector<int32_t>& out);
// The boxes of an area, for messages: "X1 Y1 X4 Y4; ...".
std::string area_text(const PLACE_AREA& area);
// Puts every movable object on a free site of its type (macros first, on
// free runs nearest the middle): LAB-like types near
// the middle of the die, the others anywhere. False when a type has fewer
// free sites than objects.
bool initial_placement(MODEL& m, RNG& rng, std::string* error);
// A check for the tests. Every move evaluated while the routing-demand term
// is on and a price is set has its change of the demand cost worked out
// again tile by tile (the demand of each changed box at the prices of the
// map as it stands), against the change the running sums of the prices
// gave; at the end of every temperature the demand the map kept in its hot
// bins is compared with a fresh drawing of every net's box.
struct ANNEAL_CHECK {
  uint64_t moves_checked = 0;
  uint64_t moves_differing = 0;
  uint64_t moves_charged = 0;  // moves whose change was not zero
  uint64_t bins_checked = 0;
  uint64_t bins_differing = 0;
  uint64_t nets_astray = 0;  // nets whose kept box differs where the map is hot
  // The timing cost kept move by move against a fresh sum, at the end of
  // every temperature.
  uint64_t timing_checked = 0;
  uint64_t timing_differing = 0;
  // Each net's box (edges and pins on them) kept move by move against one
  // worked out from its pins' places, at the end of every temperature.
  uint64_t boxes_checked = 0;
  uint64_t boxes_differing = 0;
};
// Simulated annealing from the current positions.
ANNEAL_STATS anneal(MODEL& m, const PLACE_CONFIG& cfg, RNG& rng, ANNEAL_CHECK* check = nullptr);

// Whether a connection counts for placement: not over the clock network, not
// a dedicated pad-to-buffer wire.
bool is_placement_connection(const NLX_ATOM_ITERM* sink, const NLX_ATOM_OTERM* driver);

}  // namespace place_detail
