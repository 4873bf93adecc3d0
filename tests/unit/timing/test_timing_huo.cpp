// The delay inspection views (annotator, estimator, cell delays) give the
// numbers the analysis itself uses: checked against the timing netlist's
// edges of a small hand-placed circuit, at both corners.
#include <cmath>

#include "cfg/cfg.h"
#include "msg/msg.h"
#include "timing_test_util.h"

namespace {

// Compares three sources of delay numbers, the routing annotator, the delay estimator and the cell
// delay model, with the edges of a KEM_NETLIST built on the same circuit. The views return float
// seconds and the edges hold whole picoseconds, so values pass through ps, which rounds because
// cutting off 139.9999 would give 139. The arrays are not laid out alike: hops hold the maximum at
// index 0 and the minimum at 2, while the estimator's output has them the other way round.
int ps(float seconds) { return int(std::lround(double(seconds) * 1e12)); }

class timing_huo : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    ASSERT_TRUE(fx.ok()) << fx.error();
  }
  // The netlist is kept by KEM_MANAGER, not by the test. TearDown runs before the members are
  // destroyed, so the netlist is gone before the design in fx that it was built on.
  void TearDown() override { KEM_MANAGER::get()->delete_kem_netlist_in_memory(); }
  TIMING_CONSTRAINTS clocks_1000()
  {
    TIMING_CONSTRAINTS t;
    t.clocks["clk"] = {1000, std::nullopt};
    return t;
  }
  const RGV_ROUTE_INFO& route() { return *fx.die()->get_route_info(); }
  NLX_FIXTURE fx{"ZX1S"};
  REG_LUT_REG c{fx};
};

TEST_F(timing_huo, HopsAlongARoutedConnectionAddUpToItsEdgeAtEveryCorner)
{
  const std::vector<uint32_t> path = fx.find_path(c.to_lut);
  ASSERT_GE(path.size(), 3u);
  ASSERT_EQ(fx.route(c.to_lut, path), "");
  KEM_NETLIST* kem = KEM_MANAGER::get()->create_kem_netlist(fx.design(), clocks_1000());
  ASSERT_NE(kem, nullptr);
  const KEM_EDGE* edge = kem->get_ic_edge_to_iterm(c.to_lut);
  ASSERT_NE(edge, nullptr);
  for (const auto& corner : kem->get_corner_manager()->corners()) {
    kem->get_corner_manager()->change_corner(corner.get());
    kem->update_timing();
    // The annotator is tied to one corner by its timing model, so each corner needs its own.
    // change_corner and update_timing come first to bring the edge to that same corner.
    HUO_ROUTING_ANNOTATOR annotator(&route(), {KEM_TIMING_MODEL(29, 1, 0, corner->get_index())});
    // As the optimal-delay explorer walks: the first element's child hop,
    // then wire and child hop of every step.
    float max_sum = 0, min_sum = 0;
    // prev and before trail the walk by one and two elements, with the illegal id where there is
    // none. For a path a, b, c the calls see (none, a, none), (a, b, none) and (b, c, a).
    uint32_t prev = DEV_ILLEGAL_GLOBAL_ID, before = DEV_ILLEGAL_GLOBAL_ID;
    for (uint32_t node : path) {
      const uint32_t g = dev_gid_from_node(dev_node_from_gid(node));
      KEM_RE_HOP wire, child;
      annotator.get_gid_to_gid_delay(wire, child, prev, g, before);
      EXPECT_EQ(child.delays[0], child.delays[1]) << "rise equals fall";
      max_sum += wire.delays[0] + child.delays[0];
      min_sum += wire.delays[2] + child.delays[2];
      before = prev;
      prev = g;
    }
    // The hops are summed as floats and rounded once, so the rounding of single hops cannot pile
    // up against the edge.
    EXPECT_EQ(ps(max_sum), edge->get_max_delay()) << corner->get_name();
    EXPECT_EQ(ps(min_sum), edge->get_min_delay()) << corner->get_name();
  }
}

TEST_F(timing_huo, WireClassesGroupWiresByKindAndLengthWithTheElementDelay)
{
  KEM_NETLIST* kem = KEM_MANAGER::get()->create_kem_netlist(fx.design(), clocks_1000());
  ASSERT_NE(kem, nullptr);
  HUO_ROUTING_ANNOTATOR annotator(&route(), {KEM_TIMING_MODEL(29, 1, 0, KEM_SLOW_CORNER)});
  ASSERT_GT(annotator.get_num_wire_classes(), 0);
  std::vector<int> counted(size_t(annotator.get_num_wire_classes()), 0);
  int sinks = 0;
  for (DEV_GID g : route().gids()) {
    const RGV_ROUTE_ELEMENT_PTR e = route().get_route_element(g);
    const int cls = annotator.get_wire_class(g, -1);
    // Only wires and LAB input lines that drive something have a class; other elements must answer
    // -1.
    const bool classed = (e->is_wire() || e->get_element_enum() == DEV_ELEMENT_LAB_RE) && e->get_fanout_size() > 0;
    ASSERT_EQ(cls >= 0, classed) << route().get_name(g);
    if (!classed) {
      sinks += e->get_element_enum() == DEV_ELEMENT_LAB_RE;
      continue;
    }
    uint16_t kind = 0;
    int length = -1, fanout = -1, count = -1;
    ASSERT_TRUE(annotator.get_wire_class_details(cls, &kind, &length, &fanout, &count));
    EXPECT_EQ(kind, e->get_element_enum());
    EXPECT_EQ(length, e->get_length());
    EXPECT_GE(fanout, int(e->get_fanout_size())) << "the class's fan-out count is its largest";
    ++counted[size_t(cls)];
    KEM_RE_HOP hop, child;
    annotator.get_wire_class_fanout_delay(hop, child, cls, 0, -1);
    EXPECT_EQ(ps(hop.delays[0]), kem_routing_element_delay(*kem, g).max) << route().get_name(g);
    EXPECT_EQ(ps(hop.delays[2]), kem_routing_element_delay(*kem, g).min) << route().get_name(g);
  }
  EXPECT_GT(sinks, 0) << "LAB input lines without fan-out belong to no class";
  for (int cls = 0; cls < annotator.get_num_wire_classes(); ++cls) {
    int count = 0;
    annotator.get_wire_class_details(cls, nullptr, nullptr, nullptr, &count);
    // Elements counted under the class they report must add up to the class's own count, which
    // ties the two directions of the lookup together.
    EXPECT_EQ(count, counted[size_t(cls)]) << cls;
  }
  EXPECT_EQ(annotator.get_wire_class(DEV_ILLEGAL_GLOBAL_ID, -1), -1);
  EXPECT_EQ(annotator.get_wire_class(5, -1), -1) << "a place gid";
  EXPECT_FALSE(annotator.get_wire_class_details(annotator.get_num_wire_classes(), nullptr, nullptr, nullptr, nullptr));
}

TEST_F(timing_huo, TheEstimatorGivesTheUnroutedEdgeAndCellDelaysTheLutArcs)
{
  HWM_UTILITY::set_current_device(HWM_UTILITY::obtain_device("ZX1S").value.value());
  KEM_NETLIST* kem = KEM_MANAGER::get()->create_kem_netlist(fx.design(), clocks_1000());
  ASSERT_NE(kem, nullptr);
  // r1 at (2, 3) -> lut at (5, 3): the estimated edge of the documented 140 / 112.
  const KEM_EDGE* est = kem->get_ic_edge_to_iterm(c.to_lut);
  ASSERT_TRUE(est->get_flags() & KEM_EDGE_FLAG_ESTIMATED);
  float est_out[4] = {};
  ASSERT_TRUE(HUO_DEM::get_instance()->getEstDly(est_out, c.to_lut, 0, 2, 3, 2, 3, 1, 5, 3, 5, 3, 0, 0, false));
  // Indices 2 and 3 hold the maximum (140) and index 0 the minimum (112), the reverse of
  // KEM_RE_HOP.
  EXPECT_EQ(ps(est_out[2]), est->get_max_delay());
  EXPECT_EQ(ps(est_out[3]), est->get_max_delay());
  EXPECT_EQ(ps(est_out[0]), est->get_min_delay());
  EXPECT_FALSE(HUO_DEM::get_instance()->getEstDly(est_out, nullptr, 0, 2, 3, 2, 3, 1, 5, 3, 5, 3, 0, 0, false));

  // 6LUTA is the DATAA arc the analysis uses (50 ps); fast corner scaled to 60 %.
  const KEM_NODE* a = kem->get_kem_node_from_iterm(c.to_lut);
  const KEM_NODE* o = kem->get_kem_node_from_term(out(c.lut));
  // Stays -1 when no arc from DATAA is found, and the comparison with the model's 50 ps then
  // fails.
  int32_t cell = -1;
  for (KEM_EDGE* e : kem->fanin(o))
    if (e->get_from_node_id() == a->get_id()) cell = e->get_max_delay();
  auto slow = JUT_TIMING_MODEL::get_timing_model(1, 0, KEM_SLOW_CORNER);
  auto fast = JUT_TIMING_MODEL::get_timing_model(1, 0, KEM_FAST_CORNER);
  EXPECT_EQ(ps(slow->get_cell_delay(13, 0).rr), cell);
  const struct {
    int type;
    int slow_ps;
  } table[] = {{13, 50}, {14, 60}, {15, 70}, {16, 80}, {4, 90}, {5, 100}, {17, 50}, {132, 90}};
  for (const auto& t : table)
    for (int kind = 0; kind < 3; ++kind) {
      EXPECT_EQ(ps(slow->get_cell_delay(t.type, kind).ff), t.slow_ps) << t.type;
      // For type 13 this is 60 % of 50, so 30 ps.
      EXPECT_EQ(ps(fast->get_cell_delay(t.type, kind).rf), timing_scale(t.slow_ps, 60)) << t.type;
    }
  EXPECT_FALSE(slow->get_cell_delay(99, 0).valid);
  // The kinds tested above run from 0 to 2; kind 3 is out of range and gives an invalid delay, as
  // an unknown type does.
  EXPECT_FALSE(slow->get_cell_delay(13, 3).valid);
  EXPECT_EQ(slow->get_cell_delay(99, 0).to_string(), "(none)");
  HWM_UTILITY::clear_current_device();
}

TEST(timing_huo_values, DelayArithmeticAndNames)
{
  MSG_INTERNAL_ERROR::set_test_mode(true);
  const KEM_RE_HOP h = kem_hop_from_delay(RGV_DELAY{80, 100});
  const JUT_DELAY d(h);
  // The hop holds the maximum twice and then the minimum twice, though RGV_DELAY takes the minimum
  // first.
  EXPECT_EQ(d.to_string(), "100.0/100.0/80.0/80.0");
  // (100 + 100) * 3 / 6 is 100 again, and (80 + 80) * 3 / 6 is 80.
  EXPECT_EQ(((d + d) * 3.0f / 6.0f).to_string(), "100.0/100.0/80.0/80.0");
  EXPECT_EQ(JUT_DELAY().v[7], 1e30f) << "unset";
  EXPECT_THROW(d / 0.0f, MSG_INTERNAL_ERROR_EXCEPTION);
  EXPECT_NO_THROW(d / 1e-30f) << "the zero test is relative to the divisor's own scale";

  KEM_RE_HOP inv;
  inv.inverted = true;
  inv.delays[0] = 1;
  KEM_RE_HOP a;
  a.delays[0] = 10;
  a.delays[1] = 20;
  const KEM_RE_HOP r = kem_hop_accumulate(a, inv);
  EXPECT_TRUE(r.inverted);
  // a holds 10 and 20; swapped they are 20 and 10, and adding inv's 1 and 0 gives 21 and 10.
  EXPECT_EQ(r.delays[0], 21.0f) << "rise and fall swap before the add";
  EXPECT_EQ(r.delays[1], 10.0f);

  EXPECT_EQ(timing_speed_grade_model_string(KEM_SLOW_CORNER, 2), "C2_slow_900mv_100c");
  EXPECT_EQ(timing_speed_grade_model_string(KEM_FAST_CORNER, 1), "C1_fast_900mv_0c");
}

}  // namespace
