// The placer on small circuits: legal and deterministic results, annealing
// that shortens the wires, fixed atoms kept, incremental placement next to
// the neighbours, refusals that leave the design as it was, timing weights,
// the settings, and the placement checker's findings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "blif/blif.h"
#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "dev/rgv_place.h"
#include "dev/rgv_route.h"
#include "msg/msg.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "place/periph_flow.h"
#include "place/place.h"
#include "place_design_model.h"
#include "place_test_util.h"

namespace {

// Tests that compare two runs call circuit() twice with the same arguments and compare the results
// by unit name, since each call builds a separate NLX_DESIGN with its own atoms.
class place_placer : public ::testing::Test {
protected:
  // Runs before each test, so the ZX1S device has been created by the time a test builds a design
  // on it. The effort is the one placer setting changed here; the rest of low keeps the
  // PLACE_CONFIG defaults.
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    HWM_UTILITY::create_device("ZX1S");
    low.effort = 0.2;
  }

  // A design on ZX1S holding the generated circuit.
  std::unique_ptr<NLX_DESIGN> circuit(int luts = 60, uint32_t seed = 3)
  {
    auto d = std::make_unique<NLX_DESIGN>("ZX1S");
    PLACE_IMPORT_RESULT r = place_import_blif(place_test_circuit(luts, seed), *d);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns the design. A failed import is reported, but the test goes on with
    // whatever was imported.
    EXPECT_TRUE(r.ok()) << r.error_text();
    return d;
  }
  static NLX_ATOM_NODE* atom(NLX_DESIGN& d, const std::string& unit) { return place_test_atom(d, unit); }
  // The result of get_location is not looked at, so call this for placed atoms; without a legal
  // location index the coordinates mean nothing.
  static DEV_LOCATION xyz(const NLX_DESIGN& d, const NLX_ATOM_NODE* n)
  {
    DEV_LOCATION l;
    d.device()->get_die_info()->get_location(n->get_location_index(), &l);
    return l;
  }

  // Tests that need other settings copy this and change the copy, so that the runs they compare
  // differ in the named setting alone.
  PLACE_CONFIG low;
};

TEST_F(place_placer, small_circuit_is_legal_and_deterministic)
{
  auto a = circuit();
  PLACE_RESULT r = place_design(*a, low);
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.placed_atoms, a->netlist().atom_count());
  EXPECT_EQ(place_check(*a), std::vector<std::string>{});
  EXPECT_GT(r.pairs, 0);

  // A second design built from the same circuit, not a second run on the first one: there the
  // atoms are already placed and would count as fixed.
  auto b = circuit();
  ASSERT_TRUE(place_design(*b, low).ok());
  EXPECT_EQ(place_test_locations(*a), place_test_locations(*b));

  // A different seed has to give a different placement. Without this, a placer that ignored its
  // seed would pass the comparison above.
  auto c = circuit();
  PLACE_CONFIG other = low;
  other.seed = 2;
  ASSERT_TRUE(place_design(*c, other).ok());
  EXPECT_NE(place_test_locations(*a), place_test_locations(*c));
  EXPECT_EQ(place_check(*c), std::vector<std::string>{});
}

TEST_F(place_placer, annealing_shortens_the_wires)
{
  auto d = circuit(120);
  PLACE_RESULT r = place_design(*d, low);
  ASSERT_TRUE(r.ok()) << r.error_text();
  // More than five temperature steps shows that the shortening below comes from real annealing.
  // The limit is relative to the random start: an initial wirelength of 1000 has to end below 700.
  EXPECT_GT(r.temperatures, 5);
  EXPECT_LT(r.final_wirelength, 0.7 * r.initial_wirelength);
  // The figure the annealer works on is the design's own wirelength.
  EXPECT_EQ(place_wirelength(*d), r.final_wirelength);
}

TEST_F(place_placer, placed_atoms_stay_where_they_are)
{
  auto d = circuit();
  NLX_ATOM_NODE* pad = atom(*d, "in[2]~pad");
  // The input buffer is left unplaced on purpose: its location has to come out of the position
  // given to its pad.
  NLX_ATOM_NODE* ibuf = atom(*d, "in[2]~input");
  NLX_ATOM_NODE* lut = atom(*d, "n5");
  const DEV_DIE_INFO* die = d->device()->get_die_info();
  const RGV_PLACE_INFO* pi = die->get_place_info();
  // Places an atom by location name. The element enum is read from the place block found there, so
  // it agrees with the site. A failed ASSERT leaves the lambda, not the test, and the atom then
  // stays unplaced.
  auto put = [&](NLX_ATOM_NODE* n, const char* name) {
    const DEV_GID g = die->find_location(name);
    ASSERT_NE(g, DEV_ILLEGAL_GLOBAL_ID) << name;
    n->set_location(pi->get_place_block(g)->get_element_enum(), g);
  };
  put(pad, "X11_Y6_N6");
  put(lut, "X3_Y2_N9");
  // The two atoms already have locations when the placer starts; that alone makes them fixed, as
  // no separate lock is set on them.
  PLACE_RESULT r = place_design(*d, low);
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.fixed_atoms, 2u);
  EXPECT_EQ(die->location_name(pad->get_location_index()), "X11_Y6_N6");
  EXPECT_EQ(die->location_name(lut->get_location_index()), "X3_Y2_N9");
  EXPECT_EQ(die->location_name(ibuf->get_location_index()), "X11_Y6_N7");  // follows its pad
  EXPECT_EQ(place_check(*d), std::vector<std::string>{});
}

TEST_F(place_placer, incremental_placement_keeps_the_rest_and_pairs_with_the_lut)
{
  auto d = circuit();
  ASSERT_TRUE(place_design(*d, low).ok());
  // Taken before the netlist is changed, so it holds the old atoms alone and can be compared name
  // by name after the new ones are placed.
  const auto before = place_test_locations(*d);

  // A new LUT fed by two placed LUTs, feeding a new register.
  NLX_ATOM_NODE* a = atom(*d, "n10");
  NLX_ATOM_NODE* b = atom(*d, "n11");
  NLX_ATOM_NETLIST& nl = d->netlist();
  NLX_ATOM_NODE* lut = NLX_ATOM_FACTORY::create_node(29, NLX_ATOM_TYPE_LCELL_COMB);
  lut->set_instance_name(d->names().create_instance_name("eco_lut"));
  nl.add_node(lut);
  nlx_connect(lut->create_input_term(NLX_IPORT::DATAA), a->get_preferred_oterm());
  nlx_connect(lut->create_input_term(NLX_IPORT::DATAB), b->get_preferred_oterm());
  // Two inputs give four table entries, and 0x8 sets entry 3 alone, so the output is 1 when DATAA
  // and DATAB are both 1.
  lut->set_lutmask(NLX_LUTMASK(2, 0x8));
  NLX_ATOM_NODE* reg = NLX_ATOM_FACTORY::create_node(29, NLX_ATOM_TYPE_FF);
  reg->set_instance_name(d->names().create_instance_name("eco_reg"));
  nl.add_node(reg);
  nlx_connect(reg->create_input_term(NLX_IPORT::D), lut->create_output_term(NLX_OPORT::COMBOUT));
  NLX_ATOM_ITERM* clk = reg->create_input_term(NLX_IPORT::CLK);
  nlx_connect(clk, atom(*d, "clk~clkbuf")->get_preferred_oterm());
  // Marks the clock input as fed over the global network, in addition to connecting it to the
  // clock buffer's output.
  clk->set_global(NLX_GLOBAL_CONNECT);
  reg->create_output_term(NLX_OPORT::Q);

  NLX_ATOM_NODE* todo[] = {reg, lut};  // any order: LUTs go first
  PLACE_RESULT r = place_atoms(*d, todo, low);
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.placed_atoms, 2u);
  auto after = place_test_locations(*d);
  // Walks the old names, so the two new atoms are not compared. The lookup with [] needs a map
  // that is not const, and a name that had vanished would compare against a default value.
  for (const auto& [name, loc] : before) EXPECT_EQ(after[name], loc) << name;
  EXPECT_EQ(place_check(*d), std::vector<std::string>{});

  const DEV_LOCATION l = xyz(*d, lut), la = xyz(*d, a), lb = xyz(*d, b), lr = xyz(*d, reg);
  // The box spanned by the two drivers. The distance to it is zero inside and counts tiles
  // outside: with drivers at x 3 and 5, a LUT at x 7 gives max(3 - 7, 7 - 5, 0) = 2, which passes
  // if its y lies within the box.
  const int mx = std::min(la.x, lb.x), Mx = std::max(la.x, lb.x), my = std::min(la.y, lb.y), My = std::max(la.y, lb.y);
  EXPECT_LE(std::max({mx - l.x, l.x - Mx, 0}) + std::max({my - l.y, l.y - My, 0}), 2) << "next to its drivers";
  EXPECT_EQ(lr.x, l.x);
  EXPECT_EQ(lr.y, l.y);
  // LUT positions are multiples of 3, and the register positions of the same half follow them. A
  // register on N10 gives 10 - 10 % 3 = 9, so its LUT has to be on N9.
  EXPECT_EQ(lr.n - lr.n % 3, l.n) << "the register shares the LUT's half";
}

TEST_F(place_placer, incremental_failure_unplaces_what_it_placed)
{
  auto d = circuit();
  ASSERT_TRUE(place_design(*d, low).ok());
  NLX_ATOM_NODE* lut = NLX_ATOM_FACTORY::create_node(29, NLX_ATOM_TYPE_LCELL_COMB);
  lut->set_instance_name(d->names().create_instance_name("extra"));
  d->netlist().add_node(lut);
  lut->create_output_term(NLX_OPORT::COMBOUT);
  NLX_ATOM_NODE* pipe = NLX_ATOM_FACTORY::create_node(29, NLX_ATOM_TYPE_FF);
  pipe->set_instance_name(d->names().create_instance_name("pipe"));
  d->netlist().add_node(pipe);
  // This mode is what makes the register impossible to place; the expected message names it as
  // mode 403.
  pipe->set_mode(NLX_PHYS_VOLU);
  NLX_ATOM_NODE* todo[] = {lut, pipe};
  PLACE_RESULT r = place_atoms(*d, todo, low);
  // A single error, about the register. The LUT draws no complaint of its own, so finding it
  // unplaced below shows that a failure takes back the whole list and not just the atom that
  // failed.
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0], "pipe: no legal location: registers in the routing (mode 403) are placed by the edit engine");
  EXPECT_FALSE(lut->is_placed());
  EXPECT_FALSE(pipe->is_placed());
}

// The plan of a placed design gives the atoms the places place_atoms gives
// them on the same design with nothing placed, and changes nothing.
TEST_F(place_placer, plan_on_an_empty_device_is_what_place_atoms_gives_there)
{
  auto fresh = circuit();
  std::vector<NLX_ATOM_NODE*> chosen;
  // The same units in the same order as in the second list below, because the positions are
  // compared index by index.
  for (const char* unit : {"n12", "n10", "n11", "n30"}) chosen.push_back(atom(*fresh, unit));
  ASSERT_TRUE(place_atoms(*fresh, chosen, low).ok());

  auto d = circuit();
  ASSERT_TRUE(place_design(*d, low).ok());
  const auto before = place_test_locations(*d);
  std::vector<NLX_ATOM_NODE*> same;
  for (const char* unit : {"n12", "n10", "n11", "n30"}) same.push_back(atom(*d, unit));
  // The design is fully placed here, including the four atoms asked about. The plan has to
  // disregard all of those locations to match the run on the unplaced design.
  const PLACE_PLAN plan = place_plan_on_empty_device(*d, same, low);
  ASSERT_TRUE(plan.ok()) << plan.errors.front();
  ASSERT_EQ(plan.positions.size(), chosen.size());
  for (size_t i = 0; i < chosen.size(); ++i) EXPECT_EQ(plan.positions[i], chosen[i]->get_location_index()) << i;
  EXPECT_EQ(place_test_locations(*d), before);
}

// The periphery planner on a placed design whose pin, PLL and clock buffer
// are new (unplaced): the positions place_atoms gives them around the placed
// design, pads with their buffers, then the PLL, then the clock buffer; the
// plan itself changes nothing.
TEST_F(place_placer, periphery_plan_of_a_placed_design_is_what_place_atoms_gives)
{
  // The PLL turns ref into fast, and fast clocks the register y. That gives the design a reference
  // pin, a PLL and a clock buffer to plan, with a little logic around them: x is a AND b, and q is
  // y AND NOT a.
  const std::string blif =
      ".model m\n.inputs ref a b\n.outputs q\n.subckt pll refclk=ref c0=fast\n.cname p0\n"
      ".names a b x\n11 1\n.latch x y re fast 0\n.names y a q\n10 1\n.end\n";
  // Imports the netlist and places it completely. The caller then unplaces the periphery atoms it
  // wants planned, which leaves the rest as fixed surroundings.
  auto make = [&] {
    auto d = std::make_unique<NLX_DESIGN>("ZX1S");
    const BLIF_READ_RESULT b = blif_read_text(blif, "t.blif");
    EXPECT_TRUE(b.ok()) << b.error_text();
    PLACE_IMPORT_RESULT r = place_import_blif(b.netlist, *d);
    EXPECT_TRUE(r.ok()) << r.error_text();
    EXPECT_TRUE(place_design(*d, low).ok());
    return d;
  };
  auto d = make();
  EXPECT_TRUE(TUF_PERIPH_FLOW::all_periphery_atoms_are_placed(*d));
  std::vector<NLX_ATOM_NODE*> fresh;
  for (NLX_ATOM_NODE* n : d->netlist().raw_nodes())
    if (n->is_pll() || n->is_clkbuf() || n->get_instance_name()->get_unit_name().rfind("ref~", 0) == 0) {
      // The illegal global id is what marks an atom as unplaced; the mode of 0 goes with it.
      n->set_location(0, DEV_ILLEGAL_GLOBAL_ID);
      fresh.push_back(n);
    }
  ASSERT_EQ(fresh.size(), 4u);  // the pad, its input buffer, the PLL and the clock buffer
  EXPECT_FALSE(TUF_PERIPH_FLOW::all_periphery_atoms_are_placed(*d));
  const auto before = place_test_locations(*d);
  // The empty second argument means no rule on the tiles. Further down, the same argument is a
  // function that accepts or rejects a tile for an atom.
  const PERIPH_PLAN plan = TUF_PERIPH_FLOW::plan(*d, {}, low);
  ASSERT_TRUE(plan.ok()) << plan.errors.front();
  EXPECT_EQ(place_test_locations(*d), before);
  ASSERT_EQ(plan.positions.size(), 4u);
  EXPECT_TRUE(plan.positions[0].first->is_io_pad());
  EXPECT_TRUE(plan.positions[1].first->is_io_ibuf());
  EXPECT_TRUE(plan.positions[2].first->is_pll());
  EXPECT_TRUE(plan.positions[3].first->is_clkbuf());
  // place_atoms gets the atoms in the order of the plan, so that both take the sites in the same
  // sequence. A different order could let one atom take a site that the plan gave to another.
  std::vector<NLX_ATOM_NODE*> order;
  for (const auto& [n, gid] : plan.positions) order.push_back(n);
  ASSERT_TRUE(place_atoms(*d, order, low).ok());
  for (const auto& [n, gid] : plan.positions)
    EXPECT_EQ(n->get_location_index(), gid) << n->get_instance_name()->get_unit_name();
  EXPECT_TRUE(TUF_PERIPH_FLOW::all_periphery_atoms_are_placed(*d));
  EXPECT_EQ(place_check(*d), std::vector<std::string>{});
  // A rule that leaves no tile: refused with the reason, nothing planned.
  for (NLX_ATOM_NODE* n : fresh) n->set_location(0, DEV_ILLEGAL_GLOBAL_ID);
  // The four atoms had been placed by place_atoms and were unplaced again just above; otherwise
  // there would be nothing to plan, and the rule that rejects each tile would not be put to use.
  const PERIPH_PLAN none = TUF_PERIPH_FLOW::plan(
      *d, [](const NLX_ATOM_NODE*, int, int) { return false; }, low);
  EXPECT_FALSE(none.ok());
  EXPECT_TRUE(none.positions.empty());
}

TEST_F(place_placer, a_design_too_big_is_refused_and_left_unplaced)
{
  // place_pack_max_luts accepts at most 20 LUTs per LAB, so the 64 LABs hold at most 64 x 20 =
  // 1280, fewer than the 1500 asked for. No choice of packing settings could make this fit.
  auto d = circuit(1500, 5);
  PLACE_RESULT r = place_design(*d, low);
  ASSERT_FALSE(r.ok());
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_NE(r.errors[0].find("LABs"), std::string::npos) << r.errors[0];
  EXPECT_NE(r.errors[0].find("64 are free"), std::string::npos) << r.errors[0];
  // Covers all atoms, pads and buffers included: a refusal must not leave a part of the design
  // placed.
  for (const NLX_ATOM_NODE* n : d->netlist().raw_nodes()) EXPECT_FALSE(n->is_placed());
}

TEST_F(place_placer, an_empty_design_places_nothing)
{
  // Built directly rather than through circuit(), so the netlist holds no atoms. This has to count
  // as success with nothing placed, not as an error.
  NLX_DESIGN d("ZX1S");
  PLACE_RESULT r = place_design(d, low);
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.placed_atoms, 0u);
  EXPECT_EQ(place_check(d), std::vector<std::string>{});
}

TEST_F(place_placer, timing_weights_shorten_critical_connections)
{
  // The connections into the LUTs n40..n59 are critical.
  auto critical = [](const NLX_ATOM_ITERM* t) {
    const std::string& u = t->get_my_node()->get_instance_name()->get_unit_name();
    if (u.size() < 2 || u[0] != 'n') return 0.0f;
    // atoi stops at the first character that is not a digit, so n45 gives 45 and a name such as
    // n45~x would too. Letters straight after the n give 0, which lies outside the critical range.
    const int i = std::atoi(u.c_str() + 1);
    return i >= 40 && i < 60 ? 1.0f : 0.0f;
  };
  // Sums the Manhattan distance from each critical input to its driver, using the same test for
  // critical as the placer is given. Inputs without a source have no length and are left out.
  auto length = [&](NLX_DESIGN& d) {
    double sum = 0;
    for (NLX_ATOM_NODE* n : d.netlist().raw_nodes())
      for (NLX_ATOM_ITERM* t : n->iterms())
        if (t->get_source() && critical(t) > 0) {
          const DEV_LOCATION a = xyz(d, n), b = xyz(d, t->get_source()->get_my_node());
          sum += std::abs(a.x - b.x) + std::abs(a.y - b.y);
        }
    return sum;
  };
  auto plain = circuit(80);
  ASSERT_TRUE(place_design(*plain, low).ok());
  auto timed = circuit(80);
  PLACE_CONFIG cfg = low;
  cfg.timing_tradeoff = 0.8;
  PLACE_TIMING timing{critical};
  PLACE_RESULT r = place_design(*timed, cfg, timing);
  ASSERT_TRUE(r.ok()) << r.error_text();
  // Two separate measures. This one compares the placer's own timing cost at the start and end of
  // one run; the next compares lengths measured here between a run with timing and one without, so
  // it does not depend on the placer's bookkeeping.
  EXPECT_LT(r.final_timing_cost, r.initial_timing_cost);
  EXPECT_LT(length(*timed), length(*plain));
}

TEST_F(place_placer, early_placement_locations_give_clusters_their_start)
{
  // LUTs n0..n89 have early-placement locations, a third of them at
  // (9, 5), the others at (2, 2) (several rings of LABs around it); the
  // rest have none. A cluster holding any of them starts
  // at the free LAB site nearest the mean of its atoms' locations: when all
  // are placed, no site left free lies nearer its mean than its own (each
  // took the nearest free one, and later ones only take sites). A cluster
  // without such atoms keeps the site the random start gave it.
  auto d = circuit(120);
  for (NLX_ATOM_NODE* n : d->netlist().raw_nodes()) {
    const std::string& u = n->get_instance_name()->get_unit_name();
    // I/O atoms are left out even when their name starts with n, so that the locations given here
    // concern the logic alone.
    if (u.size() < 2 || u[0] != 'n' || n->is_io()) continue;
    const int i = std::atoi(u.c_str() + 1);
    if (i < 60)
      n->set_eplace_location(2.0f, 2.0f);
    else if (i < 90)
      n->set_eplace_location(9.0f, 5.0f);
  }
  using namespace place_detail;
  PLACE_CONFIG few = low;  // a few LUTs per LAB: many clusters
  few.pack_max_luts = 4;
  PLACE_RESULT r;
  DESIGN_MODEL dm;
  // The test calls the placer's inner steps one by one, in the order they depend on: the model
  // with its clusters first, then a random start that gives each object a site, then the
  // early-placement start that moves some of them.
  ASSERT_TRUE(build_design_model(*d, few, {}, {}, r, dm)) << r.error_text();
  MODEL& m = dm.m;
  RNG rng(1);
  std::string why;
  ASSERT_TRUE(initial_placement(m, rng, &why)) << why;
  std::vector<int32_t> random_site;
  // Indexed by object, not by cluster; dm.cluster_obj translates between the two below.
  for (const OBJECT& o : m.objects) random_site.push_back(o.site);
  // Moving a cluster frees one site and takes another, so the count must be the same afterwards. A
  // difference would mean that a site was lost or is held twice.
  const int free_before = m.types[0].free_count();
  const size_t moved = early_placement_start(m, dm);

  const SITE_TYPE& st = m.types[0];
  size_t located = 0;
  std::set<int32_t> taken;
  for (size_t i = 0; i < dm.pack.clusters.size(); ++i) {
    const int32_t o = dm.cluster_obj[i];
    const OBJECT& ob = m.objects[size_t(o)];
    ASSERT_GE(ob.site, 0);
    // The model stores a position in three places: the object's site, the site's occupant and the
    // object's own x and y. These checks ask that they still agree after the moves and that no two
    // clusters share a site.
    EXPECT_TRUE(taken.insert(ob.site).second) << "site " << ob.site << " twice";
    EXPECT_EQ(st.occupant[size_t(ob.site)], o);
    EXPECT_EQ(ob.x, st.sites[size_t(ob.site)].x);
    EXPECT_EQ(ob.y, st.sites[size_t(ob.site)].y);
    double sx = 0, sy = 0;
    int k = 0;
    for (const LAB_ATOM& a : dm.pack.clusters[i].atoms) {
      float x = -1, y = -1;
      // Both tests matter: the call has to report a location, and x must not be negative, as it is
      // in the starting value of -1.
      if (a.atom->get_eplace_location(x, y) && x >= 0) {
        sx += x;
        sy += y;
        ++k;
      }
    }
    if (k == 0) {
      EXPECT_EQ(ob.site, random_site[size_t(o)]);
      continue;
    }
    ++located;
    // The mean over the atoms that have a location, not over the whole cluster. Two atoms at (2,
    // 2) and one at (9, 5) give (13 / 3, 3), about (4.33, 3).
    const double cx = sx / k, cy = sy / k;
    const double own = std::abs(ob.x - cx) + std::abs(ob.y - cy);
    for (size_t s = 0; s < st.sites.size(); ++s)
      if (st.occupant[s] == SITE_FREE) {
        // Equal distance is allowed, since several sites can lie equally near the mean and any of
        // them is a correct choice.
        EXPECT_GE(std::abs(st.sites[s].x - cx) + std::abs(st.sites[s].y - cy), own) << "a free site nearer";
      }
  }
  // Makes sure that both kinds of cluster occur, with and without locations; otherwise one of the
  // two branches above would have checked nothing.
  EXPECT_GT(located, 4u);
  EXPECT_LT(located, dm.pack.clusters.size());
  EXPECT_EQ(moved, located);
  EXPECT_EQ(st.free_count(), free_before);

  // Placed with it, the design is legal and the same every time.
  auto placed = [&](int early) {
    auto e = circuit(120);
    for (NLX_ATOM_NODE* n : e->netlist().raw_nodes()) {
      const std::string& u = n->get_instance_name()->get_unit_name();
      if (u.size() >= 2 && u[0] == 'n' && !n->is_io() && std::atoi(u.c_str() + 1) < 90)
        n->set_eplace_location(2.0f, 2.0f);
    }
    PLACE_CONFIG cfg = few;
    cfg.early_start = early;
    PLACE_RESULT pr = place_design(*e, cfg);
    EXPECT_TRUE(pr.ok()) << pr.error_text();
    EXPECT_EQ(place_check(*e), std::vector<std::string>{});
    // All located atoms share (2, 2) here, unlike above, but they are again n0..n89. The same
    // clusters hold one, so the count has to be the one found on the model. With the start
    // switched off it is 0.
    EXPECT_EQ(pr.early_started, early ? located : 0u);
    return place_test_locations(*e);
  };
  // Each call builds and places a new design, so equal results come from the placer and not from
  // shared state. The comparison with early_start off shows that the setting has an effect at all.
  EXPECT_EQ(placed(1), placed(1));
  EXPECT_NE(placed(1), placed(0));
}

TEST_F(place_placer, a_cool_start_applies_to_a_placed_start_only)
{
  // With early_start, a start rate and window anneal the early-placement
  // start cool in a small window. A design whose atoms have no
  // early-placement locations starts at random, and a random start annealed
  // cool keeps most of its disorder: it anneals as with neither set.
  struct CASE {
    bool located;
    bool same_as_hot;
  };
  // The first case has no locations, so the cool settings must change nothing. The second has
  // them, so the settings must change the result; without it, a placer that ignored both settings
  // would pass.
  for (const CASE c : {CASE{false, true}, CASE{true, false}}) {
    auto placed = [&](double rate, double window, PLACE_RESULT& pr) {
      auto e = circuit(120);
      if (c.located)
        for (NLX_ATOM_NODE* n : e->netlist().raw_nodes()) {
          const std::string& u = n->get_instance_name()->get_unit_name();
          if (u.size() >= 2 && u[0] == 'n' && !n->is_io()) n->set_eplace_location(4.0f, 4.0f);
        }
      PLACE_CONFIG cfg = low;
      cfg.early_start = 1;
      cfg.start_rate = rate;
      cfg.start_window = window;
      pr = place_design(*e, cfg);
      EXPECT_TRUE(pr.ok()) << pr.error_text();
      EXPECT_EQ(place_check(*e), std::vector<std::string>{});
      return place_test_locations(*e);
    };
    PLACE_RESULT cool, hot;
    // The cool run uses a start rate of 0.2 and a window of 2; zero in both stands for not set.
    const auto a = placed(0.2, 2, cool), b = placed(0, 0, hot);
    // One comparison covers both cases: the placements have to be equal where same_as_hot is true
    // and different where it is false.
    EXPECT_EQ(a == b, c.same_as_hot) << "located " << c.located;
    EXPECT_EQ(cool.temperatures == hot.temperatures, c.same_as_hot) << "located " << c.located;
    EXPECT_EQ(cool.early_started > 0, c.located);
  }
}

TEST_F(place_placer, routing_demand_term_thins_the_densest_tiles)
{
  // Routing demand: every net spreads its half-perimeter evenly over the
  // tiles of its bounding box. The figure: the demand of each 2 x 2 tiles
  // above 4 x 12 tiles of wire, summed.
  auto excess = [&](NLX_DESIGN& d) {
    std::map<const NLX_ATOM_OTERM*, std::vector<DEV_LOCATION>> nets;
    for (NLX_ATOM_NODE* n : d.netlist().raw_nodes()) {
      for (NLX_ATOM_ITERM* t : n->iterms())
        if (const NLX_ATOM_OTERM* s = t->get_source()) {
          std::vector<DEV_LOCATION>& pins = nets[s];
          // The driver is added once, when its first sink is met, so a net holds one pin for the
          // driver and one for each connected input.
          if (pins.empty()) pins.push_back(xyz(d, s->get_my_node()));
          pins.push_back(xyz(d, n));
        }
    }
    std::map<std::pair<int, int>, double> demand;
    for (const auto& [s, pins] : nets) {
      if (pins.size() > 16) continue;  // the clock: over the clock network
      int x0 = pins[0].x, x1 = x0, y0 = pins[0].y, y1 = y0;
      for (const DEV_LOCATION& l : pins) {
        x0 = std::min(x0, int(l.x));
        x1 = std::max(x1, int(l.x));
        y0 = std::min(y0, int(l.y));
        y1 = std::max(y1, int(l.y));
      }
      const int w = x1 - x0 + 1, h = y1 - y0 + 1;
      // A box of 3 x 2 tiles has a half-perimeter of 3 + 2 - 2 = 3, so each of its 6 tiles gets
      // 0.5. A net inside one tile adds 0. Dividing x and y by 2 gathers the tiles into squares of
      // 2 x 2.
      for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y) demand[{x / 2, y / 2}] += double(w + h - 2) / double(w * h);
    }
    const double cap = 4 * 12.0;
    double over = 0;
    // Squares below the limit count as 0 and do not make up for crowded ones: with a limit of 48,
    // demands of 60 and 10 give 12 in all.
    for (const auto& [t, v] : demand) over += std::max(0.0, v - cap);
    return over;
  };
  auto plain = circuit(160);
  PLACE_CONFIG off = low;
  // A weight of 0 switches the congestion term off, so this run gives the reference for both the
  // excess and the wirelength.
  off.congestion_weight = 0;
  const PLACE_RESULT p = place_design(*plain, off);
  ASSERT_TRUE(p.ok()) << p.error_text();
  EXPECT_EQ(p.congestion_start, 0);

  auto spread = circuit(160);
  PLACE_CONFIG cfg = low;
  cfg.congestion_weight = 4;
  cfg.congestion_start_rate = 0.2;
  cfg.congestion_supply = 12;
  const PLACE_RESULT r = place_design(*spread, cfg);
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(place_check(*spread), std::vector<std::string>{});
  EXPECT_GT(r.congestion_start, 0);
  EXPECT_LT(r.final_overflow, r.initial_overflow);
  // The comparison is strict, so it also needs the plain placement to have some excess; a circuit
  // too small to crowd any square would fail here.
  EXPECT_LT(excess(*spread), 0.7 * excess(*plain));
  // Thinning out costs wire, and this bounds the price at 30 percent over the plain run.
  EXPECT_LT(r.final_wirelength, 1.3 * p.final_wirelength);
  // The reported wirelength has to be the bare one, without the congestion term, or it would not
  // match the figure computed from the design alone.
  EXPECT_EQ(place_wirelength(*spread), r.final_wirelength);
}

TEST_F(place_placer, channel_supply_is_the_wire_of_the_routing_graph_over_each_tile)
{
  // Every H / V wire of the graph covers `length` tiles from its low end;
  // counted here wire by wire, tile by tile.
  for (const char* part : {"ZX1S", "ZX2M"}) {
    SCOPED_TRACE(part);
    // SetUp created ZX1S alone, so the second part has to be created here before a design can be
    // built on it.
    HWM_UTILITY::create_device(part);
    NLX_DESIGN d(part);
    const DEV_DIE_INFO* die = d.device()->get_die_info();
    const RGV_ROUTE_GRAPH& g = die->get_route_info()->get_route_graph();
    const int W = die->get_width(), H = die->get_height();
    // Flat arrays, column by column: tile (x, y) is at x * H + y, and the checks below use the
    // same index.
    std::vector<int> h(size_t(W * H)), v(size_t(W * H));
    for (uint32_t n = 0; n < g.size(); ++n) {
      const RGV_ROUTE_ELEMENT& e = g.element(n);
      const bool horizontal = e.get_element_class() == DEV_ELEMENT_CLASS_H_WIRE;
      if (!horizontal && e.get_element_class() != DEV_ELEMENT_CLASS_V_WIRE) continue;
      for (int k = 0; k < e.get_length(); ++k) {
        const int x = e.get_x() + (horizontal ? k : 0), y = e.get_y() + (horizontal ? 0 : k);
        // Has to come before the count, because a wire running past the die would index outside
        // the arrays or land in another column.
        ASSERT_TRUE(x < W && y < H) << "a wire leaves the die";
        ++(horizontal ? h : v)[size_t(x * H + y)];
      }
    }
    const PLACE_CHANNEL_SUPPLY s = place_channel_supply(die);
    ASSERT_EQ(s.width, W);
    ASSERT_EQ(s.height, H);
    // Collects the distinct pairs of horizontal and vertical supply, to show at the end that the
    // table really varies over the die.
    std::set<std::pair<float, float>> kinds;
    for (int x = 0; x < W; ++x)
      for (int y = 0; y < H; ++y) {
        ASSERT_EQ(s.h_at(x, y), float(h[size_t(x * H + y)])) << x << "," << y;
        ASSERT_EQ(s.v_at(x, y), float(v[size_t(x * H + y)])) << x << "," << y;
        kinds.insert({s.h_at(x, y), s.v_at(x, y)});
      }
    // In the middle of ZX2M every kind reaches the tile from both sides: H1,
    // H2, H4, H6, H12 with 8, 8, 16, 8, 4 tracks per direction; V1, V4, V8
    // with 8, 16, 8 (ZX1S, 12 x 8 tiles, holds no H12 or V8).
    if (std::string(part) == "ZX2M") {
      // A wire of length L covers a tile when it starts on any of L tiles, so T tracks of that
      // length add T x L per direction. Horizontally this is 2 x (8 + 16 + 64 + 48 + 48) = 368,
      // vertically 2 x (8 + 64 + 64) = 272.
      EXPECT_EQ(s.h_at(W / 2, H / 2), 2 * (8 * 1 + 8 * 2 + 16 * 4 + 8 * 6 + 4 * 12));
      EXPECT_EQ(s.v_at(W / 2, H / 2), 2 * (8 * 1 + 16 * 4 + 8 * 8));
    }
    // Near the edges the long wires thin out.
    EXPECT_LT(s.h_at(0, H / 2), s.h_at(W / 2, H / 2));
    EXPECT_LT(s.v_at(W / 2, 0), s.v_at(W / 2, H / 2));
    EXPECT_GT(kinds.size(), 4u);
  }
}

TEST_F(place_placer, settings_are_read_and_bad_values_reported)
{
  // The settings are shared by the whole process, so they are cleared before use and again once
  // they have been read, to keep values from leaking between tests.
  cfg_clear();
  cfg_set_value("place_seed", "7");
  cfg_set_value("place_effort", "0.5");
  cfg_set_value("place_pack_unrelated_luts", "4");
  // Two kinds of bad value: a number outside its range, and below it text that is not a number.
  // Each leaves its own setting at the default and does not stop the good settings from being
  // taken.
  cfg_set_value("place_cooling", "1.5");
  cfg_set_value("place_pack_max_luts", "many");
  std::vector<std::string> problems;
  PLACE_CONFIG c = PLACE_CONFIG::from_settings(&problems);
  cfg_clear();
  EXPECT_EQ(c.seed, 7);
  EXPECT_EQ(c.effort, 0.5);
  EXPECT_EQ(c.pack_unrelated_luts, 4);
  EXPECT_EQ(c.cooling, PLACE_CONFIG{}.cooling);
  EXPECT_EQ(c.pack_max_luts, PLACE_CONFIG{}.pack_max_luts);
  // The whole list is compared, so the order counts and the three good settings must not add a
  // message.
  EXPECT_EQ(problems,
            (std::vector<std::string>{
                "setting place_cooling = \"1.5\" is not a number in [0, 0.999]; the placer uses its default",
                "setting place_pack_max_luts = \"many\" is not a whole number in [1, 20]; the placer uses its default"}));
  std::string error;
  EXPECT_FALSE(c.set("place_nonsense", "1", &error));
  EXPECT_EQ(error, "unknown placer setting \"place_nonsense\"");
  PLACE_CONFIG bad;
  // The lower bound is exclusive, so 0 itself is refused.
  bad.effort = 0;
  EXPECT_EQ(bad.check(), std::vector<std::string>{"placer setting place_effort = 0 lies outside (0, 1000]"});
  // The placer has to return the messages of check() unchanged and add none. The temporary design
  // lives until the end of the full expression, which is long enough for the call.
  EXPECT_EQ(place_design(*circuit(), bad).errors, bad.check());
  for (const PLACE_CONFIG_KEY& k : place_config_keys()) EXPECT_EQ(k.key.rfind("place_", 0), 0u) << k.key;
}

TEST_F(place_placer, checker_finds_what_is_wrong)
{
  struct CASE {
    const char* name;
    // Spoils a placed design; `lab` and `io` are tiles the placement left empty.
    std::function<void(NLX_DESIGN&, const std::string& lab, const std::string& io)> spoil;
    std::string expected;  // the start of one of the problems ({lab} and {io} replaced)
  };
  // The element enum comes from the target site, so the stored mode agrees with the location and
  // the checker is left to complain about the rule that the case breaks.
  auto move = [](NLX_DESIGN& d, const std::string& unit, const std::string& where) {
    const DEV_DIE_INFO* die = d.device()->get_die_info();
    const DEV_GID g = die->find_location(where);
    ASSERT_NE(g, DEV_ILLEGAL_GLOBAL_ID) << where;
    atom(d, unit)->set_location(die->get_place_info()->get_place_block(g)->get_element_enum(), g);
  };
  auto six_input_luts = [](NLX_DESIGN& d) {
    std::vector<std::string> six;
    for (NLX_ATOM_NODE* n : d.netlist().raw_nodes())
      if (n->is_lcell_comb() && n->iterms().size() == 6) six.push_back(n->get_instance_name()->get_unit_name());
    return six;
  };
  const std::vector<CASE> table = {
      {"unplaced", [](NLX_DESIGN& d, auto&, auto&) { atom(d, "n3")->set_location(0, DEV_ILLEGAL_GLOBAL_ID); },
       "n3 is not placed"},
      {"two_on_one",
       [&](NLX_DESIGN& d, const std::string& lab, auto&) {
         // N57 is a multiple of 3 and thus a LUT position, so either LUT alone would be allowed
         // there; the sharing is what is wrong.
         move(d, "n3", lab + "_N57");
         move(d, "n4", lab + "_N57");
       },
       "{lab}_N57 holds both n3 and n4"},
      {"wrong_site", [&](NLX_DESIGN& d, const std::string& lab, auto&) { move(d, "n3", lab + "_N58"); },
       "n3: {lab}_N58 cannot hold a LCELL_COMB"},
      {"buffer_off_its_pad",
       [&](NLX_DESIGN& d, auto&, const std::string& io) {
         // The buffer belongs one position after its pad: N1 for a pad on N0, as N7 goes with N6
         // in the fixed-atom test. Moving both to an empty tile leaves the distance between them
         // as the fault.
         move(d, "in[1]~pad", io + "_N0");
         move(d, "in[1]~input", io + "_N4");
       },
       "in[1]~input sits on {io}_N4, not on the pad position of its pad in[1]~pad ({io}_N1)"},
      {"lab_rule",
       [&](NLX_DESIGN& d, const std::string& lab, auto&) {
         // Two six-input LUTs without common inputs in one six-slot group.
         const std::vector<std::string> six = six_input_luts(d);
         ASSERT_GE(six.size(), 2u);
         // A group has six slots, so 54 / 6 = 9 gives ALE 9 with slots 54 to 59. N54 and N57 are
         // its two LUT positions.
         move(d, six.front(), lab + "_N54");
         move(d, six.back(), lab + "_N57");
       },
       "{lab}: ALE 9 (z 54-59): "},
  };
  for (const CASE& c : table) {
    SCOPED_TRACE(c.name);
    // A new design for each case, because spoiling changes it. The check for an empty list of
    // problems just below ties whatever is found later to the spoiling.
    auto d = circuit();
    ASSERT_TRUE(place_design(*d, low).ok());
    ASSERT_EQ(place_check(*d), std::vector<std::string>{});
    const DEV_DIE_INFO* die = d->device()->get_die_info();
    const RGV_PLACE_INFO* pi = die->get_place_info();
    std::set<std::pair<int, int>> used;
    for (NLX_ATOM_NODE* n : d->netlist().raw_nodes()) {
      DEV_LOCATION l;
      // get_location returns false for an index without a position, so such an atom marks no tile
      // as used.
      if (die->get_location(n->get_location_index(), &l)) used.insert({l.x, l.y});
    }
    std::string lab, io;
    for (int x = 0; x < pi->get_width(); ++x)
      for (int y = 0; y < pi->get_height(); ++y)
        for (const RGV_PLACE_BLOCK* b : pi->get_place_blocks(x, y)) {
          if (used.contains({x, y})) continue;
          // Keeps the first empty tile of each kind, scanning by x and then by y. An empty tile
          // ensures that a moved atom meets no neighbours other than those the case puts there.
          if (lab.empty() && b->get_element_enum() == DEV_ELEMENT_LAB) lab = fmt::format("X{}_Y{}", x, y);
          if (io.empty() && b->get_element_enum() == DEV_ELEMENT_IO) io = fmt::format("X{}_Y{}", x, y);
        }
    ASSERT_FALSE(lab.empty() || io.empty());
    c.spoil(*d, lab, io);
    std::string expected = c.expected;
    // Replaces each marker until none is left. The loop ends because the inserted text, such as
    // X3_Y2, does not contain the marker itself.
    for (auto [key, value] : {std::pair<std::string, std::string>{"{lab}", lab}, {"{io}", io}})
      for (size_t p; (p = expected.find(key)) != std::string::npos;) expected.replace(p, key.size(), value);
    const std::vector<std::string> problems = place_check(*d);
    // Compares the start of each message and accepts a match anywhere in the list, since one
    // spoiled atom can break several rules and the end of a message may carry more detail.
    EXPECT_TRUE(std::any_of(problems.begin(), problems.end(), [&](const std::string& p) { return p.rfind(expected, 0) == 0; }))
        << "expected " << expected << "\nin\n" << fmt::format("{}", fmt::join(problems, "\n"));
  }
}

}  // namespace
