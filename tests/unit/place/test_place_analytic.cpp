// The analytic placer on small circuits: every atom on a legal site and no
// two on one, the same placement every time, placed atoms kept, wires much
// shorter than a random start, location constraints and carry chains
// obeyed, timing weights taken, bad options refused; and on the MCNC
// circuits, wirelength near the annealer's.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <numeric>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "blif/blif.h"
#include "dev/dev_device.h"
#include "dev/rgv_place.h"
#include "msg/msg.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "place/place.h"
#include "place_test_util.h"

namespace {

namespace fs = std::filesystem;

class place_analytic_test : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    HWM_UTILITY::create_device("ZX1S");
  }
  static std::unique_ptr<NLX_DESIGN> circuit(int luts = 120, uint32_t seed = 3)
  {
    auto d = std::make_unique<NLX_DESIGN>("ZX1S");
    PLACE_IMPORT_RESULT r = place_import_blif(place_test_circuit(luts, seed), *d);
    EXPECT_TRUE(r.ok()) << r.error_text();
    return d;
  }
  static DEV_LOCATION at(const NLX_DESIGN& d, const NLX_ATOM_NODE* n)
  {
    DEV_LOCATION l;
    d.device()->get_die_info()->get_location(n->get_location_index(), &l);
    return l;
  }
  // Every atom placed, the placement check clean, no location twice.
  static void expect_legal(const NLX_DESIGN& d)
  {
    std::set<uint32_t> seen;
    for (const NLX_ATOM_NODE* n : d.netlist().raw_nodes()) {
      EXPECT_TRUE(n->is_placed()) << n->get_string_hpath();
      EXPECT_TRUE(seen.insert(n->get_location_index()).second) << n->get_string_hpath() << " shares its location";
    }
    EXPECT_EQ(place_check(d), std::vector<std::string>{});
  }
};

TEST_F(place_analytic_test, every_atom_on_its_own_legal_site_and_the_same_every_time)
{
  // Without and with the local annealing.
  for (const double refine : {0.0, 0.3}) {
    SCOPED_TRACE(fmt::format("refine effort {}", refine));
    PLACE_ANALYTIC_OPTIONS opt;
    opt.refine_effort = refine;
    auto a = circuit();
    const PLACE_ANALYTIC_RESULT r = place_analytic(*a, {}, {}, {}, opt);
    ASSERT_TRUE(r.ok()) << r.place.error_text();
    EXPECT_EQ(r.place.placed_atoms, a->netlist().atom_count());
    EXPECT_EQ(r.locations.size(), a->netlist().atom_count());
    EXPECT_GT(r.iterations, 1);
    expect_legal(*a);
    auto b = circuit();
    ASSERT_TRUE(place_analytic(*b, {}, {}, {}, opt).ok());
    EXPECT_EQ(place_test_locations(*a), place_test_locations(*b));
  }
}

// The two axes solved side by side (x on a thread of its own) place as
// one after the other: each reads only its own positions. With no fixed
// point (the spectral start) and with the periphery and a LAB fixed (the
// wirelength rounds first), with and without a floorplan scaling.
TEST_F(place_analytic_test, axes_solved_side_by_side_place_as_one_after_the_other)
{
  auto made = [](bool parallel, bool fixed, bool scaled) {
    auto d = circuit(150, 7);
    if (fixed) {
      EXPECT_TRUE(place_design(*d).ok());
      const NLX_ATOM_NODE* n5 = place_test_atom(*d, "n5");
      const DEV_LOCATION lab = at(*d, n5);
      for (NLX_ATOM_NODE* n : d->netlist().raw_nodes()) {
        const DEV_LOCATION l = at(*d, n);
        if (!(n->is_io() || n->is_clkbuf() || (l.x == lab.x && l.y == lab.y)))
          n->set_location(0, NLX_LOCATION_UNPLACED);
      }
    }
    PLACE_ANALYTIC_OPTIONS opt;
    opt.refine_effort = 0;
    opt.parallel_axes = parallel;
    if (scaled) {
      const DEV_DIE_INFO& die = *d->device()->get_die_info();
      opt.scaling.x = {{die.get_width() / 4 - 1, 20}};
      opt.scaling.y = {{die.get_height() / 3 - 1, 20}};
    }
    const PLACE_ANALYTIC_RESULT r = place_analytic(*d, {}, {}, {}, opt);
    EXPECT_TRUE(r.ok()) << r.place.error_text();
    return std::pair(place_test_locations(*d), r.quadratic_wirelength);
  };
  for (const bool fixed : {false, true})
    for (const bool scaled : {false, true}) {
      SCOPED_TRACE(fmt::format("fixed {} scaled {}", fixed, scaled));
      const auto serial = made(false, fixed, scaled);
      const auto side_by_side = made(true, fixed, scaled);
      EXPECT_EQ(side_by_side.first, serial.first);
      EXPECT_EQ(side_by_side.second, serial.second);
    }
}

TEST_F(place_analytic_test, report_only_leaves_the_design_unplaced)
{
  auto d = circuit(40);
  PLACE_ANALYTIC_OPTIONS opt;
  opt.write = false;
  const PLACE_ANALYTIC_RESULT r = place_analytic(*d, {}, {}, {}, opt);
  ASSERT_TRUE(r.ok()) << r.place.error_text();
  EXPECT_EQ(r.locations.size(), d->netlist().atom_count());
  for (const NLX_ATOM_NODE* n : d->netlist().raw_nodes()) EXPECT_FALSE(n->is_placed());
}

TEST_F(place_analytic_test, wires_are_much_shorter_than_a_random_start_and_near_the_annealer)
{
  auto annealed = circuit(200);
  PLACE_CONFIG quick;
  quick.effort = 0.3;
  const PLACE_RESULT sa = place_design(*annealed, quick);
  ASSERT_TRUE(sa.ok()) << sa.error_text();
  auto d = circuit(200);
  PLACE_ANALYTIC_OPTIONS opt;
  opt.refine_effort = 0;
  const PLACE_ANALYTIC_RESULT r = place_analytic(*d, {}, {}, {}, opt);
  ASSERT_TRUE(r.ok()) << r.place.error_text();
  const double wl = place_wirelength(*d);
  // A small circuit whose wires mostly run to the pads: the order the pads
  // take on the rim decides much, which the local annealing then mends.
  EXPECT_LT(wl, 0.7 * sa.initial_wirelength) << "random start " << sa.initial_wirelength;
  EXPECT_LT(wl, 1.5 * sa.final_wirelength) << "annealed " << sa.final_wirelength;
  EXPECT_LE(r.quadratic_wirelength, r.legal_wirelength);
}

TEST_F(place_analytic_test, placed_atoms_stay_and_pull_their_neighbours)
{
  auto d = circuit(80);
  ASSERT_TRUE(place_design(*d).ok());
  // Keep the periphery and one LAB's atoms where they are; the rest anew.
  std::map<const NLX_ATOM_NODE*, uint32_t> fixed;
  const NLX_ATOM_NODE* n5 = place_test_atom(*d, "n5");
  ASSERT_TRUE(n5);
  const DEV_LOCATION lab = at(*d, n5);
  for (NLX_ATOM_NODE* n : d->netlist().raw_nodes()) {
    const DEV_LOCATION l = at(*d, n);
    if (n->is_io() || n->is_clkbuf() || (l.x == lab.x && l.y == lab.y))
      fixed[n] = n->get_location_index();
    else
      n->set_location(0, NLX_LOCATION_UNPLACED);
  }
  ASSERT_GT(fixed.size(), 10u);
  const PLACE_ANALYTIC_RESULT r = place_analytic(*d);
  ASSERT_TRUE(r.ok()) << r.place.error_text();
  EXPECT_EQ(r.place.fixed_atoms, fixed.size());
  for (const auto& [n, loc] : fixed) EXPECT_EQ(n->get_location_index(), loc) << n->get_string_hpath();
  expect_legal(*d);
}

TEST_F(place_analytic_test, location_constraints_are_obeyed)
{
  auto d = circuit(60);
  NLX_LOCATION_CONSTRAINTS& table = d->location_constraints();
  std::vector<NLX_ATOM_NODE*> boxed;
  for (const char* unit : {"n3", "n11", "n12", "n40"}) {
    NLX_ATOM_NODE* n = place_test_atom(*d, unit);
    ASSERT_TRUE(n) << unit;
    NLX_LOCATION_CONSTRAINT c;
    c.locked = {8, 1, 9, 2};
    table.set(n->get_id(), c);
    boxed.push_back(n);
  }
  ASSERT_TRUE(place_constrained_atoms(*d, {}, {}, true).ok());
  const PLACE_ANALYTIC_RESULT r = place_analytic(*d);
  ASSERT_TRUE(r.ok()) << r.place.error_text();
  expect_legal(*d);
  for (const NLX_ATOM_NODE* n : boxed) {
    const DEV_LOCATION l = at(*d, n);
    EXPECT_TRUE(l.x >= 8 && l.x <= 9 && l.y >= 1 && l.y <= 2) << n->get_string_hpath() << " at " << l.x << "," << l.y;
  }
}

// The core atoms of each cell of the grid by their placed tile.
std::vector<int64_t> cell_loads(const NLX_DESIGN& d, const PLACE_CUT_GRID& grid)
{
  std::vector<int64_t> load(size_t(grid.cells()), 0);
  for (const NLX_ATOM_NODE* n : d.netlist().raw_nodes()) {
    if (!n->is_placed() || !place_is_partitioned_atom(n)) continue;
    DEV_LOCATION l;
    d.device()->get_die_info()->get_location(n->get_location_index(), &l);
    ++load[size_t(grid.cell_of(l.x, l.y))];
  }
  return load;
}

TEST_F(place_analytic_test, floorplan_scaling_gives_every_cell_its_share_of_the_logic)
{
  // A 2 x 2 grid off the middle of the die: without the scaling the
  // placement gathers in the middle and leaves the small cells nearly empty.
  auto plain = circuit(300);
  const DEV_DIE_INFO& die = *plain->device()->get_die_info();
  const int x_cut = die.get_width() / 4, y_cut = die.get_height() / 3;
  PLACE_CUT_GRID grid;
  std::string why;
  ASSERT_TRUE(place_make_cut_grid(die.get_width(), die.get_height(), {x_cut}, {y_cut}, &grid, &why)) << why;
  const std::vector<int64_t> capacity = place_cell_capacities(die, grid);
  const int64_t sites = std::accumulate(capacity.begin(), capacity.end(), int64_t(0));
  auto off_share = [&](const std::vector<int64_t>& load) {
    const int64_t atoms = std::accumulate(load.begin(), load.end(), int64_t(0));
    double worst = 0;
    for (size_t c = 0; c < load.size(); ++c) {
      const double share = double(atoms) * double(capacity[c]) / double(sites);
      worst = std::max(worst, std::abs(double(load[c]) - share) / share);
    }
    return worst;
  };
  ASSERT_TRUE(place_analytic(*plain).ok());
  const double before = off_share(cell_loads(*plain, grid));
  EXPECT_GT(before, 0.5) << "the plain placement is spread already: the case shows nothing";

  PLACE_ANALYTIC_OPTIONS opt;
  opt.scaling.x = {{x_cut - 1, 20}};
  opt.scaling.y = {{y_cut - 1, 20}};
  auto scaled = circuit(300);
  const PLACE_ANALYTIC_RESULT r = place_analytic(*scaled, {}, {}, {}, opt);
  ASSERT_TRUE(r.ok()) << r.place.error_text();
  expect_legal(*scaled);
  // Each cell within 10% of its share, give or take one LAB's atoms.
  const std::vector<int64_t> load = cell_loads(*scaled, grid);
  const int64_t atoms = std::accumulate(load.begin(), load.end(), int64_t(0));
  for (size_t c = 0; c < load.size(); ++c) {
    const double share = double(atoms) * double(capacity[c]) / double(sites);
    EXPECT_LE(std::abs(double(load[c]) - share), 0.1 * share + DEV_LAB::LUTS)
        << fmt::format("cell {}: cells {}, sites {}", c, fmt::join(load, " "), fmt::join(capacity, " "));
  }
  // The same every time.
  auto again = circuit(300);
  ASSERT_TRUE(place_analytic(*again, {}, {}, {}, opt).ok());
  EXPECT_EQ(place_test_locations(*scaled), place_test_locations(*again));
}

TEST_F(place_analytic_test, carry_chains_stay_whole)
{
  std::string t = ".model add\n.inputs clk x y\n.outputs o\n";
  for (int i = 0; i < 30; ++i) {
    t += fmt::format(".latch {} a[{}] re clk 0\n", i ? fmt::format("a[{}]", i - 1) : "x", i);
    t += fmt::format(".latch {} b[{}] re clk 0\n", i ? fmt::format("b[{}]", i - 1) : "y", i);
    t += fmt::format(".subckt adder a=a[{}] b=b[{}]{} cout=c[{}] sumout=s_n[{}]\n", i, i,
                     i ? fmt::format(" cin=c[{}]", i - 1) : "", i, i);
    t += fmt::format(".latch s_n[{0}] s[{0}] re clk 0\n", i);
  }
  t += ".names s[0] s[29] x o\n1-1 1\n-10 1\n.end\n";
  BLIF_READ_RESULT b = blif_read_text(t, "add.blif");
  ASSERT_TRUE(b.ok()) << b.error_text();
  auto d = std::make_unique<NLX_DESIGN>("ZX1S");
  ASSERT_TRUE(place_import_blif(b.netlist, *d).ok());
  const PLACE_ANALYTIC_RESULT r = place_analytic(*d);
  ASSERT_TRUE(r.ok()) << r.place.error_text();
  expect_legal(*d);
}

TEST_F(place_analytic_test, timing_weights_shorten_the_critical_connections)
{
  // tseng (it travels with the tests). Its LUTs, counted in netlist order,
  // fall into ten groups (every tenth LUT); each group in turn has critical
  // inputs. The groups are chosen from the design itself, never from atom
  // ids: those come from one counter for the whole process, so they tell
  // what ran before. One group alone may gain little (the legal sites and
  // the packing decide much of it); over all ten the critical connections
  // are clearly shorter than without timing.
  HWM_UTILITY::create_device("ZX2M");
  BLIF_READ_RESULT b = blif_read_file((fs::path(ZORVANT_TEST_DESIGNS_DIR) / "tseng.blif").string());
  ASSERT_TRUE(b.ok()) << b.error_text();
  constexpr int k_groups = 10;
  // The design placed with group `critical` critical (none when < 0); the
  // length, in tiles, of the inputs of each group.
  struct PLACED {
    std::vector<double> length = std::vector<double>(k_groups, 0.0);
    std::map<std::string, uint32_t> locations;
  };
  auto place = [&](int critical) {
    PLACED out;
    NLX_DESIGN d("ZX2M");
    EXPECT_TRUE(place_import_blif(b.netlist, d).ok());
    std::map<const NLX_ATOM_NODE*, int> group;
    for (const NLX_ATOM_NODE* n : d.netlist().raw_nodes())
      if (n->is_lcell_comb()) group.emplace(n, int(group.size()) % k_groups);
    PLACE_TIMING timing;
    if (critical >= 0)
      timing.criticality = [&](const NLX_ATOM_ITERM* sink) {
        const auto g = group.find(sink->get_my_node());
        return g != group.end() && g->second == critical ? 1.0f : 0.0f;
      };
    PLACE_ANALYTIC_OPTIONS opt;
    opt.refine_effort = 0;
    EXPECT_TRUE(place_analytic(d, {}, timing, {}, opt).ok());
    for (const auto& [n, g] : group)
      for (NLX_ATOM_ITERM* t : n->iterms())
        if (const NLX_ATOM_OTERM* src = t->get_source(NLX_TRAVERSE_FLATTEN)) {
          const DEV_LOCATION p = at(d, n), q = at(d, src->get_my_node());
          out.length[size_t(g)] += std::abs(p.x - q.x) + std::abs(p.y - q.y);
        }
    out.locations = place_test_locations(d);
    return out;
  };
  const PLACED plain = place(-1);
  double timed_total = 0, plain_total = 0;
  std::map<std::string, uint32_t> first_timed;
  for (int g = 0; g < k_groups; ++g) {
    const PLACED timed = place(g);
    if (g == 0) first_timed = timed.locations;
    EXPECT_LT(timed.length[size_t(g)], plain.length[size_t(g)]) << "group " << g;
    timed_total += timed.length[size_t(g)];
    plain_total += plain.length[size_t(g)];
  }
  EXPECT_LT(timed_total, 0.9 * plain_total);
  // The same placement again, the process's atom ids now far further on.
  EXPECT_EQ(place(0).locations, first_timed);
}

TEST_F(place_analytic_test, bad_options_and_full_devices_are_refused_with_the_reason)
{
  auto d = circuit(40);
  PLACE_ANALYTIC_OPTIONS opt;
  opt.iterations = 0;
  const PLACE_ANALYTIC_RESULT r = place_analytic(*d, {}, {}, {}, opt);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.place.error_text().find("options are out of range"), std::string::npos) << r.place.error_text();
  for (const NLX_ATOM_NODE* n : d->netlist().raw_nodes()) EXPECT_FALSE(n->is_placed());
  // More logic than ZX1S has LABs.
  auto big = circuit(1400);
  const PLACE_ANALYTIC_RESULT full = place_analytic(*big);
  ASSERT_FALSE(full.ok());
  EXPECT_NE(full.place.error_text().find("LAB"), std::string::npos) << full.place.error_text();
  for (const NLX_ATOM_NODE* n : big->netlist().raw_nodes()) EXPECT_FALSE(n->is_placed());
}

TEST_F(place_analytic_test, compiled_circuits_place_legally_near_the_annealers_wirelength)
{
  // tseng travels with the tests; alu4 comes from the shared benchmark
  // folder when the machine has it.
  const fs::path dir = fs::path(ZORVANT_DESIGNS_DIR) / "mcnc-lut6";
  HWM_UTILITY::create_device("ZX2M");
  for (const fs::path& file : {fs::path(ZORVANT_TEST_DESIGNS_DIR) / "tseng.blif", dir / "alu4.blif"}) {
    SCOPED_TRACE(file.string());
    if (!fs::exists(file)) continue;
    BLIF_READ_RESULT b = blif_read_file(file.string());
    ASSERT_TRUE(b.ok()) << b.error_text();
    auto sa = std::make_unique<NLX_DESIGN>("ZX2M");
    auto ap = std::make_unique<NLX_DESIGN>("ZX2M");
    ASSERT_TRUE(place_import_blif(b.netlist, *sa).ok());
    ASSERT_TRUE(place_import_blif(b.netlist, *ap).ok());
    const PLACE_RESULT annealed = place_design(*sa);
    ASSERT_TRUE(annealed.ok()) << annealed.error_text();
    const PLACE_ANALYTIC_RESULT r = place_analytic(*ap);
    ASSERT_TRUE(r.ok()) << r.place.error_text();
    expect_legal(*ap);
    EXPECT_LT(place_wirelength(*ap), 1.1 * annealed.final_wirelength);
    // Without the local annealing too.
    auto plain = std::make_unique<NLX_DESIGN>("ZX2M");
    ASSERT_TRUE(place_import_blif(b.netlist, *plain).ok());
    PLACE_ANALYTIC_OPTIONS opt;
    opt.refine_effort = 0;
    ASSERT_TRUE(place_analytic(*plain, {}, {}, {}, opt).ok());
    expect_legal(*plain);
    EXPECT_LT(place_wirelength(*plain), 1.2 * annealed.final_wirelength);
  }
}

}  // namespace
