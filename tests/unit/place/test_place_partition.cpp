// The partitioner: cut grids, cut files, and the min-cut partitioning of a
// compiled public circuit into the cells of a cut grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <set>
#include <unordered_map>

#include <unistd.h>

#include "dev/dev_device.h"
#include "msg/msg.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_netlist.h"
#include "place/place.h"

namespace {

namespace fs = std::filesystem;

TEST(place_partition, grid_cells_cover_the_die_once)
{
  PLACE_CUT_GRID g;
  std::string why;
  ASSERT_TRUE(place_make_cut_grid(40, 30, {10}, {20, 5}, &g, &why)) << why;
  EXPECT_EQ(g.cells(), 6);
  // Through the rows of column 0, then column 1.
  EXPECT_EQ(g.cell_box(0), DEV_BOX(0, 0, 9, 4));
  EXPECT_EQ(g.cell_box(1), DEV_BOX(0, 5, 9, 19));
  EXPECT_EQ(g.cell_box(2), DEV_BOX(0, 20, 9, 29));
  EXPECT_EQ(g.cell_box(3), DEV_BOX(10, 0, 39, 4));
  EXPECT_EQ(g.cell_box(5), DEV_BOX(10, 20, 39, 29));
  EXPECT_FALSE(g.cell_box(6).is_valid());
  for (int x = 0; x < 40; ++x)
    for (int y = 0; y < 30; ++y) {
      const int c = g.cell_of(x, y);
      ASSERT_GE(c, 0);
      EXPECT_TRUE(g.cell_box(c).contains(x, y)) << x << "," << y;
    }
  EXPECT_EQ(g.cell_of(40, 0), -1);
  EXPECT_EQ(g.cell_of(0, -1), -1);

  struct CASE {
    std::vector<int> xs, ys;
    const char* why;
  } bad[] = {
      {{0}, {}, "X cut 0 lies outside the die"},
      {{40}, {}, "X cut 40 lies outside the die"},
      {{}, {7, 7}, "Y cut 7 is given twice"},
  };
  for (const CASE& c : bad) {
    EXPECT_FALSE(place_make_cut_grid(40, 30, c.xs, c.ys, &g, &why));
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

TEST(place_partition, cut_files_are_read_and_bad_lines_refused_with_the_line)
{
  const fs::path file = fs::temp_directory_path() / ("cuts_" + std::to_string(::getpid()) + ".txt");
  auto write = [&](const std::string& text) { std::ofstream(file) << text; };
  PLACE_CUT_GRID g;
  std::string why;
  write("X 20 20 1\nY 12 20 1\n\nY 6 20 1\n");
  ASSERT_TRUE(place_read_cut_file(file.string(), 42, 24, &g, &why)) << why;
  EXPECT_EQ(g.x_cuts, (std::vector<int>{20}));
  EXPECT_EQ(g.y_cuts, (std::vector<int>{6, 12}));
  struct CASE {
    const char* text;
    const char* why;
  } bad[] = {
      {"X 20 20 1\nZ 3 20 1\n", ":2: 'Z 3 20 1' is not a cut line"},
      {"X 2x 20 1\n", ":1: 'X 2x 20 1' is not a cut line"},
      {"X 20 20\n", ":1: 'X 20 20' is not a cut line"},
      {"Y 99999999999 20 1\n", ":1:"},
      {"Y 24 20 1\n", ":1: Y cut 24 lies outside the die (1..23)"},
      {"X 5 20 1\nX 5 20 1\n", "X cut 5 is given twice"},
  };
  for (const CASE& c : bad) {
    write(c.text);
    EXPECT_FALSE(place_read_cut_file(file.string(), 42, 24, &g, &why)) << c.text;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  fs::remove(file);
  EXPECT_FALSE(place_read_cut_file(file.string(), 42, 24, &g, &why));
  EXPECT_NE(why.find("cannot be read"), std::string::npos) << why;
}

TEST(place_partition, floorplan_scaling_files_are_read_and_bad_lines_refused_with_the_line)
{
  const fs::path file = fs::temp_directory_path() / ("scaling_" + std::to_string(::getpid()) + ".txt");
  auto write = [&](const std::string& text) { std::ofstream(file) << text; };
  PLACE_FLOORPLAN_SCALING s;
  std::string why;
  write("X 19 20 0\nY 11 4 0\n\nY 5 2 0\n");
  ASSERT_TRUE(place_read_floorplan_scaling(file.string(), 42, 24, &s, &why)) << why;
  ASSERT_EQ(s.x.size(), 1u);
  ASSERT_EQ(s.y.size(), 2u);
  EXPECT_EQ(s.x[0].after, 19);
  EXPECT_EQ(s.x[0].factor, 20);
  EXPECT_EQ(s.y[0].after, 5);  // sorted
  EXPECT_EQ(s.y[1].after, 11);
  // Each line stretches the step after its column to its factor; back and
  // forth is the identity.
  EXPECT_DOUBLE_EQ(s.stretch(true, 19), 19);
  EXPECT_DOUBLE_EQ(s.stretch(true, 20), 39);
  EXPECT_DOUBLE_EQ(s.stretch(true, 19.5), 29);
  EXPECT_DOUBLE_EQ(s.stretch(false, 23), 23 + 1 + 3);
  for (const bool x : {true, false})
    for (double c = 0; c <= 23; c += 0.25) EXPECT_NEAR(s.unstretch(x, s.stretch(x, c)), c, 1e-9) << x << " " << c;
  struct CASE {
    const char* text;
    const char* why;
  } bad[] = {
      {"X 19 20 0\nZ 3 20 0\n", ":2: 'Z 3 20 0' is not a scaling line"},
      {"X 1x 20 0\n", ":1: 'X 1x 20 0' is not a scaling line"},
      {"X 19 20\n", ":1: 'X 19 20' is not a scaling line"},
      {"Y 23 20 0\n", ":1: Y 23 lies outside the die (a line after row 0..22)"},
      {"X -1 20 0\n", ":1: X -1 lies outside the die"},
      {"X 5 0 0\n", ":1: the factor 0 lies outside 1..10000"},
      {"X 5 20 0\nX 5 10 0\n", ":2: X 5 is given twice"},
  };
  for (const CASE& c : bad) {
    write(c.text);
    EXPECT_FALSE(place_read_floorplan_scaling(file.string(), 42, 24, &s, &why)) << c.text;
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
  fs::remove(file);
  EXPECT_FALSE(place_read_floorplan_scaling(file.string(), 42, 24, &s, &why));
  EXPECT_NE(why.find("cannot be read"), std::string::npos) << why;
}

// A critical chain 0..7 whose middle vertices 3 and 4 were cut into cell 1
// (in and back out), and in cell 1 a critical chain 8..15 of its own.
TEST(place_partition, a_critical_chain_cut_in_and_back_out_is_made_whole)
{
  auto chain = [](int from, int to, double weight, bool critical) {
    std::vector<PLACE_PIECE_NET> out;
    for (int v = from; v < to; ++v) out.push_back({{v, v + 1}, weight, critical});
    return out;
  };
  const std::vector<int> cut = {0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
  std::vector<PLACE_PIECE_NET> critical = chain(0, 7, 21, true);
  for (const PLACE_PIECE_NET& n : chain(8, 15, 21, true)) critical.push_back(n);
  // The same, the piece's atoms also read by cell 1's chain over four
  // nets that are not critical (weight 11 each): moving it would cut more
  // than it saves (2 x 21 against 4 x 11).
  std::vector<PLACE_PIECE_NET> held = critical;
  for (int v : {3, 4})
    for (int u : {9, 10}) held.push_back({{v, u}, 11, false});
  // The chain's nets not critical: no piece.
  std::vector<PLACE_PIECE_NET> plain = chain(0, 7, 1, false);
  for (const PLACE_PIECE_NET& n : chain(8, 15, 21, true)) plain.push_back(n);
  // The net into the piece also feeds vertex 16 of cell 2 (three cells):
  // the piece goes back all the same (saving 21 on that net and 21 on the
  // way back out), and vertex 16, whose move would save as much, finds no
  // room in cell 0 after it.
  std::vector<PLACE_PIECE_NET> three = critical;
  three[2].vertices.push_back(16);
  struct CASE {
    const char* what;
    const std::vector<PLACE_PIECE_NET>* nets;
    int max_piece;
    std::vector<int64_t> max_load;
    bool moves;
  } cases[] = {
      {"cut in and back out", &critical, 64, {8, 10, 1}, true},
      {"no room in the rest's cell", &critical, 64, {7, 10, 1}, false},
      {"a piece larger than the limit", &critical, 1, {8, 10, 1}, false},
      {"held by more nets on its side", &held, 64, {8, 10, 1}, false},
      {"nets not critical", &plain, 64, {8, 10, 1}, false},
      {"a net over three cells", &three, 64, {8, 10, 1}, true},
  };
  for (const CASE& c : cases) {
    std::vector<int> cell = cut;
    cell.push_back(2);  // vertex 16
    std::vector<int64_t> load = {6, 10, 1};
    const PLACE_PIECE_MOVES moved = place_partition_keep_pieces(*c.nets, c.max_piece, c.max_load, &cell, &load);
    std::vector<int> expected = cut;
    expected.push_back(2);
    if (c.moves) expected[3] = expected[4] = 0;
    EXPECT_EQ(cell, expected) << c.what;
    EXPECT_EQ(moved.pieces, c.moves ? 1 : 0) << c.what;
    EXPECT_EQ(moved.atoms, c.moves ? 2 : 0) << c.what;
    EXPECT_EQ(load, c.moves ? (std::vector<int64_t>{8, 8, 1}) : (std::vector<int64_t>{6, 10, 1})) << c.what;
    EXPECT_EQ(moved.lone, 0) << c.what;
  }

  // Vertex 16 of cell 2, on no critical net, drives a wide net (one the
  // partitioner's graph left out) into cell 1: with lone atoms it goes
  // there on its own (after the piece, which frees the room); without, or
  // when the partitioner saw the net, it stays.
  std::vector<PLACE_PIECE_NET> wide = critical, seen = critical;
  wide.push_back({{16, 8, 9, 10}, 1, false, true});
  seen.push_back({{16, 8, 9, 10}, 1, false, false});
  for (const bool lone : {true, false}) {
    std::vector<int> cell = cut;
    cell.push_back(2);
    std::vector<int64_t> load = {6, 10, 1};
    const PLACE_PIECE_MOVES moved = place_partition_keep_pieces(wide, 64, {8, 10, 1}, &cell, &load, lone);
    EXPECT_EQ(moved.pieces, 1);
    EXPECT_EQ(moved.lone, lone ? 1 : 0);
    EXPECT_EQ(cell[16], lone ? 1 : 2);
    EXPECT_EQ(load, lone ? (std::vector<int64_t>{8, 9, 0}) : (std::vector<int64_t>{8, 8, 1}));
  }
  {
    std::vector<int> cell = cut;
    cell.push_back(2);
    std::vector<int64_t> load = {6, 10, 1};
    EXPECT_EQ(place_partition_keep_pieces(seen, 64, {8, 10, 1}, &cell, &load, true).lone, 0);
    EXPECT_EQ(cell[16], 2);
  }
}

// A balanced random assignment of the core atoms (each cell its share of
// the atoms by its sites); periphery atoms keep the partitioner's cells.
std::vector<int> random_balanced(const PLACE_PARTITION_RESULT& p, uint32_t seed)
{
  std::vector<int> cells = p.cell;
  std::vector<size_t> core;
  for (size_t i = 0; i < p.atoms.size(); ++i)
    if (p.core[i]) core.push_back(i);
  std::mt19937 rng(seed);
  std::shuffle(core.begin(), core.end(), rng);
  size_t next = 0;
  for (size_t c = 0; c < p.load.size(); ++c)
    for (int64_t k = 0; k < p.load[c]; ++k) cells[core[next++]] = int(c);
  return cells;
}

TEST(place_partition, compiled_circuit_is_cut_into_balanced_cells)
{
  const fs::path file = fs::path(ZORVANT_DESIGNS_DIR) / "mcnc-lut6" / "alu4.blif";
  if (!fs::exists(file)) GTEST_SKIP() << "no benchmark circuit at " << file;
  MSG_INTERNAL_ERROR::set_test_mode(true);
  NLX_DESIGN d("ZX2M");
  PLACE_IMPORT_RESULT imp = place_import_blif_file(file.string(), d);
  ASSERT_TRUE(imp.ok()) << imp.error_text();
  PLACE_CONFIG cfg;
  cfg.effort = 0.05;
  PLACE_RESULT placed = place_design(d, cfg);
  ASSERT_TRUE(placed.ok()) << placed.error_text();

  // The clock sectors of ZX2M: 2 x 2 cells.
  const PLACE_CUT_GRID grid = place_sector_cut_grid(d.device()->get_die_info()->get_sectors());
  ASSERT_EQ(grid.cells(), 4);
  PLACE_PARTITION_OPTIONS options;
  const PLACE_PARTITION_RESULT p = place_partition(d, grid, options);
  ASSERT_TRUE(p.ok()) << p.error;

  // Every atom of the design is in exactly one cell.
  std::set<const NLX_ATOM_NODE*> seen;
  size_t atoms = 0;
  for (NLX_ATOM_NETLIST* nl : d.all_netlists())
    for (NLX_ATOM_NODE* n : nl->raw_nodes())
      if (n && !n->is_hierarchical() && nlx_node_site_class(n) >= 0) ++atoms;
  ASSERT_EQ(p.atoms.size(), atoms);
  ASSERT_EQ(p.cell.size(), atoms);
  for (size_t i = 0; i < p.atoms.size(); ++i) {
    EXPECT_TRUE(seen.insert(p.atoms[i]).second) << "an atom listed twice";
    EXPECT_GE(p.cell[i], 0);
    EXPECT_LT(p.cell[i], grid.cells());
  }

  // Balanced: each cell within METIS's tolerance of its share of the core
  // atoms (by its sites), and within its sites.
  const int64_t core = std::accumulate(p.load.begin(), p.load.end(), int64_t(0));
  const int64_t sites = std::accumulate(p.capacity.begin(), p.capacity.end(), int64_t(0));
  ASSERT_GT(core, 1000);
  for (size_t c = 0; c < p.load.size(); ++c) {
    const double share = double(core) * double(p.capacity[c]) / double(sites);
    EXPECT_LE(double(p.load[c]), share * (1.0 + options.imbalance) + 1.0) << "cell " << c;
    EXPECT_GT(p.load[c], 0) << "cell " << c;
    EXPECT_LE(p.load[c], p.capacity[c]) << "cell " << c;
  }

  // The cut is much smaller than that of a random balanced assignment.
  EXPECT_EQ(p.cut_nets, place_partition_cut_nets(p.atoms, p.cell));
  for (uint32_t seed : {1u, 2u, 3u}) {
    const int64_t random_cut = place_partition_cut_nets(p.atoms, random_balanced(p, seed));
    EXPECT_LT(p.cut_nets * 2, random_cut) << "partitioned " << p.cut_nets << " of " << p.nets << " nets, random "
                                          << random_cut;
  }

  // The same settings give the same partitioning.
  const PLACE_PARTITION_RESULT again = place_partition(d, grid, options);
  EXPECT_EQ(again.cell, p.cell);

  // Two cells of a third and two thirds of the die: by their sites the
  // larger takes about twice the atoms; with equal shares, while each can
  // hold half, about half each.
  {
    PLACE_CUT_GRID thirds;
    std::string why;
    ASSERT_TRUE(place_make_cut_grid(grid.width, grid.height, {grid.width / 3}, {}, &thirds, &why)) << why;
    PLACE_PARTITION_OPTIONS equal = options;
    equal.equal_shares = true;
    const PLACE_PARTITION_RESULT by_sites = place_partition(d, thirds, options);
    const PLACE_PARTITION_RESULT even = place_partition(d, thirds, equal);
    ASSERT_TRUE(by_sites.ok()) << by_sites.error;
    ASSERT_TRUE(even.ok()) << even.error;
    ASSERT_GT(by_sites.capacity[1], by_sites.capacity[0] * 3 / 2);
    EXPECT_GT(by_sites.load[1], by_sites.load[0] * 3 / 2);
    for (size_t c = 0; c < 2; ++c)
      EXPECT_LE(double(even.load[c]), double(core) / 2 * (1.0 + options.imbalance) + 1.0) << "cell " << c;
    EXPECT_EQ(even.load[0] + even.load[1], core);
    // With a share exponent the shares follow the sites to that power: the
    // larger cell takes more than half, less than by its sites; exponent 0
    // is equal shares.
    PLACE_PARTITION_OPTIONS between = equal;
    between.share_exponent = 0.5;
    const PLACE_PARTITION_RESULT leaning = place_partition(d, thirds, between);
    ASSERT_TRUE(leaning.ok()) << leaning.error;
    const double root = std::sqrt(double(even.capacity[1]) / double(even.capacity[0]));
    EXPECT_GT(double(leaning.load[1]), double(leaning.load[0]) * (1.0 + root) / 2);
    EXPECT_LT(leaning.load[1], by_sites.load[1]);
    EXPECT_EQ(leaning.load[0] + leaning.load[1], core);
    between.share_exponent = 0;
    EXPECT_EQ(place_partition(d, thirds, between).cell, even.cell);
  }

  // Timing: the connections between core atoms that the cut above crosses,
  // made critical, are crossed far less often by the cut that weighs them
  // (with the same balance).
  {
    std::unordered_map<const NLX_ATOM_NODE*, size_t> index;
    for (size_t i = 0; i < p.atoms.size(); ++i) index[p.atoms[i]] = i;
    auto crossings = [&](const std::vector<int>& cell, const std::set<const NLX_ATOM_ITERM*>& only) {
      std::set<const NLX_ATOM_ITERM*> out;
      for (size_t i = 0; i < p.atoms.size(); ++i)
        for (const NLX_ATOM_ITERM* in : p.atoms[i]->iterms()) {
          const NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_FLATTEN);
          const auto d = src ? index.find(src->get_my_node()) : index.end();
          // Between core atoms: a periphery atom's cell is that of its place.
          if (d == index.end() || !p.core[i] || !p.core[d->second] || cell[d->second] == cell[i]) continue;
          if (only.empty() || only.count(in)) out.insert(in);
        }
      return out;
    };
    const std::set<const NLX_ATOM_ITERM*> critical = crossings(p.cell, {});
    ASSERT_GT(critical.size(), 20u);
    PLACE_PARTITION_OPTIONS timed = options;
    timed.criticality = [&critical](const NLX_ATOM_ITERM* in) { return critical.count(in) ? 1.0f : 0.0f; };
    const PLACE_PARTITION_RESULT t = place_partition(d, grid, timed);
    ASSERT_TRUE(t.ok()) << t.error;
    const size_t still = crossings(t.cell, critical).size();
    EXPECT_LT(still * 4, critical.size()) << still << " of the " << critical.size() << " critical connections cut";
    for (size_t c = 0; c < t.load.size(); ++c)
      EXPECT_LE(double(t.load[c]),
                double(core) * double(t.capacity[c]) / double(sites) * (1.0 + options.imbalance) + 1.0);
    // Without a weight the criticalities change nothing.
    timed.timing_weight = 0;
    EXPECT_EQ(place_partition(d, grid, timed).cell, p.cell);
  }

  // One cell: everything in it, nothing cut.
  PLACE_CUT_GRID whole;
  std::string why;
  ASSERT_TRUE(place_make_cut_grid(grid.width, grid.height, {}, {}, &whole, &why));
  const PLACE_PARTITION_RESULT one = place_partition(d, whole, options);
  ASSERT_TRUE(one.ok()) << one.error;
  EXPECT_EQ(one.cut_nets, 0);
  EXPECT_TRUE(std::all_of(one.cell.begin(), one.cell.end(), [](int c) { return c == 0; }));

  // A grid of another die is refused.
  PLACE_CUT_GRID other;
  ASSERT_TRUE(place_make_cut_grid(12, 8, {6}, {}, &other, &why));
  EXPECT_NE(place_partition(d, other, options).error.find("the cut grid is 12 x 8"), std::string::npos);
}

}  // namespace
