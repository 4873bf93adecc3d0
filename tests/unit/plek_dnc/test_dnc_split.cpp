// The partition grid of a split, the sector-aligned rows, the option words
// of the split words, the dnc_flow command and the shared helpers.
#include <map>
#include <optional>

#include <gtest/gtest.h>
#include <tcl.h>

#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "msg/msg.h"
#include "plek_eco_dnc_area.h"
#include "plek_eco_dnc_eplace.h"
#include "plek_eco_dnc_grid.h"
#include "plek_eco_dnc_helpers.h"
#include "plek_eco_dnc_partitions.h"
#include "plek_eco_dnc_split.h"

namespace {

class dnc_split : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    cfg_clear();
  }
  void TearDown() override { cfg_clear(); }
};

using PLEK_ECO_DNC::PARTITION_INFO;

std::vector<int> box(const PLEK_ECO_DNC::DNC_BOX& b) { return {b.lx(), b.ly(), b.hx(), b.hy()}; }

TEST_F(dnc_split, grid_ids_run_through_the_rows_of_each_column)
{
  const PARTITION_INFO g({10}, {5, 20}, 40, 30);
  ASSERT_TRUE(g.ok()) << g.error;
  ASSERT_EQ(g.pnames.size(), 7u);
  EXPECT_EQ(g.pnames[0], "");
  EXPECT_FALSE(g.regions[0].is_valid());
  const std::vector<std::vector<int>> want = {{0, 0, 9, 4},   {0, 5, 9, 19},   {0, 20, 9, 29},
                                              {10, 0, 39, 4}, {10, 5, 39, 19}, {10, 20, 39, 29}};
  for (int id = 1; id <= 6; ++id) {
    EXPECT_EQ(g.pnames[size_t(id)], "dcp_" + std::to_string(id));
    EXPECT_EQ(box(g.regions[size_t(id)]), want[size_t(id - 1)]) << id;
    EXPECT_EQ(g.get_partition_id("dcp_" + std::to_string(id)), id);
  }
  EXPECT_EQ(g.get_grid_size(), std::make_pair(2, 3));
  EXPECT_EQ(g.partition_at(10, 5), 5);
  EXPECT_EQ(g.partition_at(39, 29), 6);
  EXPECT_EQ(g.partition_at(40, 0), 0);
  EXPECT_EQ(g.get_partition_id("dcp_7"), -1);
  EXPECT_EQ(g.get_partition_id(static_cast<const NLX_ATOM_NODE*>(nullptr)), -1);

  const PARTITION_INFO one({}, {}, 40, 30);
  ASSERT_EQ(one.count(), 1);
  EXPECT_EQ(box(one.regions[1]), (std::vector<int>{0, 0, 39, 29}));
  EXPECT_EQ(one.get_grid_size(), std::make_pair(1, 1));
}

TEST_F(dnc_split, grid_refuses_cuts_outside_twice_or_out_of_order)
{
  struct CASE {
    std::vector<int> x, y;
    const char* says;
  } cases[] = {
      {{40}, {}, "the x cut 40 lies outside the device (1..39)"},
      {{0}, {}, "the x cut 0 lies outside the device (1..39)"},
      {{}, {5, 5}, "the y cut 5 is given twice"},
      {{20, 10}, {}, "the cuts are not in ascending order"},
  };
  for (const CASE& c : cases) {
    const PARTITION_INFO g(c.x, c.y, 40, 30);
    EXPECT_FALSE(g.ok());
    EXPECT_EQ(g.error, c.says);
    EXPECT_EQ(g.count(), 0) << "only the top";
  }
}

TEST_F(dnc_split, partition_assignments)
{
  PARTITION_INFO g({10}, {}, 40, 30);
  struct CASE {
    const char* value;
    bool entered;
    int id;
  } cases[] = {
      {"DCP_4", true, 4},   {"dnc_4", true, 4}, {"4", true, 4},    {"dcp_dnc_4", true, 4},     {"7abc", true, 7},
      {"dcp_x", false, -1}, {"0", false, -1},   {"-2", false, -1}, {"99999999999", false, -1},
  };
  int n = 0;
  for (const CASE& c : cases) {
    const std::string path = "inst" + std::to_string(n++);
    EXPECT_EQ(g.add_partition_assignment(path, c.value), c.entered) << c.value;
    EXPECT_EQ(g.get_partition_id(path), c.id) << c.value;
  }
  // A key keeps its first value: a partition name stays its own id.
  g.add_partition_assignment("dcp_2", "5");
  EXPECT_EQ(g.get_partition_id("dcp_2"), 2);
}

TEST_F(dnc_split, sector_aligned_rows)
{
  // Three rows over 90 rows of sector starts every 10: the thirds.
  EXPECT_EQ(PLEK_DNC::sector_aligned_row_cuts({0, 10, 20, 30, 40, 50, 60, 70, 80}, 3, 90), (std::vector<int>{30, 60}));
  // Two rows over starts 0, 40, 50 on 100: 50 is the middle.
  EXPECT_EQ(PLEK_DNC::sector_aligned_row_cuts({0, 40, 50}, 2, 100), (std::vector<int>{50}));
  // Equal costs: the first selection wins (40 and 60 are equally far from 50).
  EXPECT_EQ(PLEK_DNC::sector_aligned_row_cuts({40, 60}, 2, 100), (std::vector<int>{40}));
  // Fewer starts than cuts.
  EXPECT_TRUE(PLEK_DNC::sector_aligned_row_cuts({40}, 4, 100).empty());
}

TEST_F(dnc_split, cuts_from_the_partition_count)
{
  // Sector starts as the device gives them: the first one is the die's edge.
  struct CASE {
    int n;
    bool sector;
    std::vector<int> xs, ys;
    int width, height;
    std::optional<double> zipper;
    std::vector<int> x, y;
  } cases[] = {
      // Two sector rows, three rows asked for (the default on ZX2M): equal rows.
      {3, true, {0, 21}, {0, 12}, 42, 24, std::nullopt, {}, {8, 16}},
      // Two rows over two sector rows: the sector row start.
      {4, true, {0, 21}, {0, 12}, 42, 24, std::nullopt, {21}, {12}},
      // Five sector rows of 12 on 60, three rows: the first of the best selections.
      {3, true, {0, 21, 41}, {0, 12, 24, 36, 48}, 142, 60, std::nullopt, {}, {12, 36}},
      {3, false, {0, 21, 41}, {0, 12, 24, 36, 48}, 142, 60, std::nullopt, {}, {20, 40}},
      // Sector columns at 0, 30, 60, 90: the upper middle one.
      {4, true, {0, 30, 60, 90}, {0, 50}, 120, 100, std::nullopt, {60}, {50}},
      {2, true, {0, 30, 60, 90}, {0, 50}, 120, 100, std::nullopt, {60}, {}},
      // One sector column: the zipper, rounded half up, else the middle.
      {2, true, {0}, {0}, 40, 30, 17.5, {18}, {}},
      {2, true, {0}, {0}, 40, 30, std::nullopt, {20}, {}},
      {5, true, {}, {}, 40, 30, std::nullopt, {}, {15}},
  };
  for (const CASE& c : cases) {
    const PLEK_DNC::DNC_PARTITION_CUTS r =
        PLEK_DNC::cuts_from_partition_count(c.n, c.sector, c.xs, c.ys, c.width, c.height, c.zipper);
    EXPECT_EQ(r.x_cuts, c.x) << "n=" << c.n << " width=" << c.width;
    EXPECT_EQ(r.y_cuts, c.y) << "n=" << c.n << " height=" << c.height;
    for (int v : r.y_cuts) EXPECT_TRUE(v > 0 && v < c.height) << v;
  }
}

TEST_F(dnc_split, route_through_paths_turn_once_at_the_destination_column)
{
  // Two columns of three rows: ids 1-3 in column 0, 4-6 in column 1.
  const std::map<std::string, std::vector<int>> paths = PLEK_DNC::route_through_paths(6, 3);
  auto path = [&paths](const char* key) {
    const auto at = paths.find(key);
    return at == paths.end() ? std::vector<int>{} : at->second;
  };
  EXPECT_EQ(path("p1p6"), (std::vector<int>{4, 5}));
  EXPECT_EQ(path("p2p4"), (std::vector<int>{5}));
  EXPECT_EQ(path("p6p1"), (std::vector<int>{3, 2}));
  EXPECT_EQ(path("p1p3"), (std::vector<int>{2}));
  // Neighbours in a row or a column need none.
  for (const char* key : {"p1p2", "p1p4", "p5p2", "p3p6"}) EXPECT_EQ(paths.count(key), 0u) << key;
  // A 2x2 grid: the diagonals pass the cell in the destination's column.
  const std::map<std::string, std::vector<int>> square = PLEK_DNC::route_through_paths(4, 2);
  EXPECT_EQ(square.size(), 4u);
  EXPECT_EQ(square.at("p1p4"), (std::vector<int>{3}));
  EXPECT_EQ(square.at("p2p3"), (std::vector<int>{4}));
  // Fewer than three partitions: none.
  EXPECT_TRUE(PLEK_DNC::route_through_paths(2, 1).empty());
  EXPECT_TRUE(PLEK_DNC::route_through_paths(2, 2).empty());
}

TEST_F(dnc_split, option_words)
{
  const PLEK_DNC::DNC_SPLIT_OPTIONS a = PLEK_DNC::parse_dnc_split_options("keep_alive,,no_vpins");
  EXPECT_TRUE(a.keep_alive);
  EXPECT_FALSE(a.run_jiv);
  EXPECT_FALSE(cfg_is_on("dnc_vio_interface", true));
  const PLEK_DNC::DNC_SPLIT_OPTIONS b = PLEK_DNC::parse_dnc_split_options("create_shell");
  EXPECT_TRUE(b.keep_alive);
  EXPECT_TRUE(b.run_jiv) << "create_shell keeps the clock routing";
  EXPECT_FALSE(cfg_is_on("dnc_create_vpin_routing", true));
  const PLEK_DNC::DNC_SPLIT_OPTIONS c =
      PLEK_DNC::parse_dnc_split_options("no_regions,apl,no_partitions,no_jiv,Keep_alive");
  EXPECT_FALSE(c.keep_alive) << "tokens are compared whole and exactly";
  EXPECT_FALSE(c.run_jiv);
  EXPECT_FALSE(cfg_is_on("dnc_region_constraints", true));
  EXPECT_FALSE(cfg_is_on("dnc_use_partitioner", true));
  EXPECT_TRUE(cfg_is_on("dnc_keep_alive_dissolve_immediately", false));
}

TEST_F(dnc_split, dnc_flow_commands)
{
  Tcl_FindExecutable(nullptr);  // the list quoting needs the Tcl library set up
  struct CASE {
    const char* name;
    const char* command;
  } cases[] = {
      {"", "eco dnc_split"},
      {"km_regions_apl", "eco dnc_split no_vpins,no_jiv,apl"},
      {"svt_vpins", "eco dnc_split no_jiv"},
      {"svt_vpdelay3", "eco dnc_split no_jiv"},
      {"svt_other", "eco dnc_split {}"},
      {"svt_other_apl", "eco dnc_split apl"},
      {"keep_alive", "eco dnc_split keep_alive"},
      // The name is one word of the command, whatever it holds.
      {"x; exit", "eco dnc_split {x; exit}"},
      {"[exit]", "eco dnc_split {[exit]}"},
  };
  for (const CASE& c : cases) EXPECT_EQ(PLEK_DNC::dnc_flow_split_command(c.name), c.command) << c.name;
}

TEST_F(dnc_split, vpin_delays_and_scoped_settings)
{
  auto delays = [] {
    const PLEK_DNC::DNC_VPIN_DELAYS d = PLEK_DNC::get_dnc_vpin_delays();
    return std::vector<int>{d.h_min, d.h_max, d.v_min, d.v_max};
  };
  EXPECT_EQ(delays(), (std::vector<int>{100, 500, 100, 500}));
  cfg_set_value("dnc_vpin_delay", "300");
  EXPECT_EQ(delays(), (std::vector<int>{300, 300, 300, 300}));
  cfg_set_value("dnc_vpin_vdelay_max", "900");
  EXPECT_EQ(delays(), (std::vector<int>{300, 300, 300, 900}));
  cfg_clear();
  cfg_set_value("dnc_vpin_hdelay", "50");
  cfg_set_value("dnc_vpin_delay_max", "700");
  EXPECT_EQ(delays(), (std::vector<int>{50, 50, 100, 700}));

  cfg_set_value("k", "outer");
  {
    const PLEK_DNC::DNC_SCOPED_INI_SETTING a("k", true);
    EXPECT_EQ(cfg_get_value("k"), "on");
    {
      const PLEK_DNC::DNC_SCOPED_INI_SETTING b("k", false);
      EXPECT_EQ(cfg_get_value("k"), "off");
    }
    EXPECT_EQ(cfg_get_value("k"), "on");
  }
  EXPECT_EQ(cfg_get_value("k"), "outer");
}

}  // namespace

// The share rule the split judges its cells and partitions by: a cell is
// over when it holds more than its share (total load in proportion to its
// capacity) by more than the percentage and one atom.
TEST(dnc_split_shares, cells_over_their_share)
{
  struct CASE {
    std::vector<int64_t> capacity, load;
    int percent;
    std::vector<size_t> over;
  };
  const CASE cases[] = {
      {{100, 100, 100, 100}, {327, 343, 333, 327}, 10, {}},  // dsip's even split
      {{100, 100, 100, 100}, {1, 1, 323, 1007}, 10, {3}},    // one partition holds most
      {{100, 100, 100, 100}, {0, 0, 1000, 0}, 10, {2}},      // one partition holds all
      {{100, 100, 100, 100}, {327, 343, 333, 327}, 0, {1}},  // no excess allowed: 343 > 332.5 + 1
      {{100, 300}, {100, 300}, 0, {}},                       // shares follow the capacity
      {{100, 300}, {200, 200}, 10, {0}},                     // the small cell is over its quarter
      {{100, 100}, {0, 0}, 10, {}},                          // nothing to judge
      {{0, 0}, {5, 5}, 10, {}},                              // no capacity
      {{100, 100, 100}, {2, 1, 0}, 10, {}},                  // within one atom
  };
  for (const CASE& c : cases) {
    std::vector<double> shares;
    EXPECT_EQ(PLEK_DNC::dnc_cells_over_share(c.capacity, c.load, c.percent, &shares), c.over);
    EXPECT_EQ(shares.size(), c.capacity.size());
  }
}

// The area of a partition compile's device: its cell widened by the margin,
// and a corridor from the cell to each outside tile it connects to, clipped
// to the die; a corridor another box holds is left out, one that holds
// earlier corridors replaces them. The text reads as ini device_area.
TEST(dncPartitionArea, CellMarginAndCorridorsClippedToTheDie)
{
  using PLEK_DNC::DNC_BOX;
  struct CASE {
    const char* what;
    DNC_BOX cell;
    std::vector<std::pair<int, int>> outside;
    int margin;
    const char* text;
  };
  const CASE cases[] = {
      {"cell only, clipped at the die's edges", DNC_BOX(0, 0, 20, 11), {}, 4, "X0 Y0 X24 Y15"},
      {"no margin", DNC_BOX(21, 12, 41, 23), {}, 0, "X21 Y12 X41 Y23"},
      {"a pad beside the cell: a corridor of its rows",
       DNC_BOX(0, 0, 20, 23),
       {{41, 10}},
       2,
       "X0 Y0 X22 Y23;X18 Y8 X41 Y12"},
      {"a top atom inside the cell adds nothing", DNC_BOX(0, 0, 20, 23), {{15, 10}}, 2, "X0 Y0 X22 Y23"},
      {"two pads of one tile: one corridor",
       DNC_BOX(0, 0, 20, 11),
       {{41, 10}, {41, 10}},
       1,
       "X0 Y0 X21 Y12;X19 Y9 X41 Y11"},
      {"a diagonal pad: the box to the cell's corner",
       DNC_BOX(0, 0, 20, 11),
       {{41, 23}},
       1,
       "X0 Y0 X21 Y12;X19 Y10 X41 Y23"},
      {"a wider corridor replaces the one it holds",
       DNC_BOX(0, 0, 10, 23),
       {{30, 5}, {41, 5}},
       1,
       "X0 Y0 X11 Y23;X9 Y4 X41 Y6"},
  };
  for (const CASE& c : cases) {
    const std::vector<DNC_BOX> boxes = PLEK_DNC::dnc_partition_area_boxes(c.cell, c.outside, c.margin, 42, 24);
    const std::string text = PLEK_DNC::dnc_area_text(boxes);
    EXPECT_EQ(text, c.text) << c.what;
    RGV_GRAPH_AREA area;
    std::string why;
    EXPECT_TRUE(dev_parse_device_area(text, 42, 24, &area, &why)) << c.what << ": " << why;
    for (const auto& [x, y] : c.outside) EXPECT_TRUE(area.has_tile(x, y)) << c.what;
    EXPECT_TRUE(area.has_tile(c.cell.lx(), c.cell.ly()) && area.has_tile(c.cell.hx(), c.cell.hy())) << c.what;
  }
}
