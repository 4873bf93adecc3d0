// The top-keep policy of the split and partition membership expansion, and
// the constraints file's clock-region records, on small netlists built for
// each case.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "msg/msg.h"
#include "nlx/nlx_fixture.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_dnc_constraints.h"
#include "plek_eco_dnc_keep.h"

namespace {

class dnc_keep : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    cfg_clear();
    DNC_TOP_KEEP_POLICY::forget_cached_settings();
    ASSERT_TRUE(fx.ok()) << fx.error();
  }
  void TearDown() override
  {
    cfg_clear();
    DNC_TOP_KEEP_POLICY::forget_cached_settings();
  }
  // The settings are read once per process: set them, then forget the cache.
  void set(const char* key, bool on)
  {
    on ? cfg_set_on(key) : cfg_set_off(key);
    DNC_TOP_KEEP_POLICY::forget_cached_settings();
  }
  static std::vector<std::string> names(const std::vector<NLX_ATOM_NODE*>& nodes)
  {
    std::vector<std::string> out;
    for (const NLX_ATOM_NODE* n : nodes) out.push_back(n->get_instance_name()->get_short_hpath());
    return out;
  }
  // The members for a cell that holds exactly the given nodes.
  std::vector<std::string> members(const DNC_TOP_KEEP_POLICY& p, std::vector<NLX_ATOM_NODE*> cell)
  {
    return names(p.expand_partition_region_nodes(
        [&](NLX_ATOM_NODE* n) { return std::find(cell.begin(), cell.end(), n) != cell.end(); }));
  }
  uint64_t count_of(const DNC_TOP_KEEP_POLICY& p, const std::string& path)
  {
    ARX_INSTANCE_NAME* name = fx.netlist().get_namespace()->find_instance_name(path);
    const uint64_t* c = name ? p.periph_ips().lookup(name) : nullptr;
    return c ? *c : 0;
  }
  NLX_FIXTURE fx{"ZX1S"};
};

TEST_F(dnc_keep, periphery_ip_instances_count_their_periphery_nodes)
{
  // Nested marked instances a (outer) and b (inner) above two pads; a pad
  // directly under the root; a marker on a node's own name; marker texts.
  NLX_ATOM_NODE* p1 = fx.add_atom(NLX_ATOM_TYPE_IOPAD, "x_hollin_iopll_a|hollin_iopll_b|p1");
  fx.add_atom(NLX_ATOM_TYPE_IOPAD, "x_hollin_iopll_a|hollin_iopll_b|p2");
  fx.add_atom(NLX_ATOM_TYPE_IOPAD, "top_pad");
  fx.add_atom(NLX_ATOM_TYPE_IOPAD, "plain|hollin_lvds_own");
  fx.add_atom(NLX_ATOM_TYPE_PLL, "core_hollin_lvds_x1|pll");
  fx.add_atom(NLX_ATOM_TYPE_IOPAD, "hollin_emif|p3");  // no trailing underscore: no marker
  fx.add_atom(NLX_ATOM_TYPE_IOPAD, "my_fx_macro|p4");
  NLX_ATOM_NODE* lut = fx.add_lut("x_hollin_iopll_a|hollin_iopll_b|logic");
  NLX_ATOM_NODE* other = fx.add_lut("plain|logic");

  const DNC_TOP_KEEP_POLICY p(&fx.netlist());
  EXPECT_EQ(count_of(p, "x_hollin_iopll_a"), 2u);
  EXPECT_EQ(count_of(p, "x_hollin_iopll_a|hollin_iopll_b"), 2u);
  EXPECT_EQ(count_of(p, "core_hollin_lvds_x1"), 1u);
  EXPECT_EQ(count_of(p, "my_fx_macro"), 1u);
  EXPECT_EQ(count_of(p, "plain"), 0u);  // the marker was on the node's own name
  EXPECT_EQ(count_of(p, "hollin_emif"), 0u);
  EXPECT_EQ(p.periph_ips().size(), 4u);
  EXPECT_TRUE(p.is_in_periph_ip(p1));
  EXPECT_TRUE(p.is_in_periph_ip(lut));  // any node below the instance
  EXPECT_FALSE(p.is_in_periph_ip(other));

  set("dnc_top_fx_macro", false);
  EXPECT_EQ(count_of(DNC_TOP_KEEP_POLICY(&fx.netlist()), "my_fx_macro"), 0u);
  set("plek_eco_stamp_expand_periph_ip", false);
  const DNC_TOP_KEEP_POLICY off(&fx.netlist());
  EXPECT_TRUE(off.periph_ips().empty());
  EXPECT_FALSE(off.is_in_periph_ip(lut));
}

TEST_F(dnc_keep, global_drivers_and_their_cones)
{
  // r -> g1 (drives a global clock of f1 and f2), h -> g2 (row global of f3);
  // g2 also reads g1, so the cones overlap.
  NLX_ATOM_NODE* r = fx.add_ff("r");
  NLX_ATOM_NODE* g1 = fx.add_lut("g1");
  NLX_ATOM_NODE* h = fx.add_lut("h");
  NLX_ATOM_NODE* g2 = fx.add_lut("g2");
  NLX_ATOM_NODE* f1 = fx.add_ff("f1");
  NLX_ATOM_NODE* f2 = fx.add_ff("f2");
  NLX_ATOM_NODE* f3 = fx.add_ff("f3");
  fx.connect(r, g1, NLX_IPORT::DATAA);
  fx.connect(h, g2, NLX_IPORT::DATAA);
  fx.connect(g1, g2, NLX_IPORT::DATAB);
  fx.connect(g1, f1, NLX_IPORT::CLK)->set_global(NLX_GLOBAL_CONNECT);
  fx.connect(g1, f2, NLX_IPORT::CLK)->set_global(NLX_GLOBAL_CONNECT);
  fx.connect(g2, f3, NLX_IPORT::CLK)->set_global(NLX_GLOBAL_ROW);

  const DNC_TOP_KEEP_POLICY p(&fx.netlist());
  EXPECT_EQ(p.global_drivers().size(), 2u);
  EXPECT_TRUE(p.is_global_driver(g1));
  EXPECT_TRUE(p.is_global_driver(g2));
  EXPECT_FALSE(p.is_global_driver(r));

  set("plek_eco_stamp_expand_global_drivers", true);
  const DNC_TOP_KEEP_POLICY cones(&fx.netlist());
  for (NLX_ATOM_NODE* n : {r, g1, h, g2}) EXPECT_TRUE(cones.is_global_driver(n)) << n->get_id();
  EXPECT_FALSE(cones.is_global_driver(f1));
  EXPECT_EQ(cones.global_drivers().size(), 4u);

  set("plek_eco_stamp_keep_global_drivers", false);
  EXPECT_TRUE(DNC_TOP_KEEP_POLICY(&fx.netlist()).global_drivers().empty());
}

TEST_F(dnc_keep, partitionable_nodes)
{
  NLX_ATOM_NODE* lut = fx.add_lut("lut");
  NLX_ATOM_NODE* placed = fx.add_lut("placed");
  ASSERT_EQ(fx.place(placed, "X2_Y2_N0"), "");
  NLX_ATOM_NODE* pad = fx.add_atom(NLX_ATOM_TYPE_IOPAD, "pad");
  NLX_ATOM_NODE* box = fx.add_box("box");
  NLX_ATOM_NODE* volu = fx.add_ff("volu");
  volu->set_mode(NLX_PHYS_VOLU);
  volu->set_location(0, NLX_LOCATION_ROUTING_BIT | 5);
  struct CASE {
    NLX_ATOM_NODE* node;
    bool force_top, allow_volu, partitionable;
  } cases[] = {
      {lut, true, true, true},     {placed, true, true, false}, {pad, true, true, false},
      {box, true, true, false},    {volu, true, true, true},    {volu, true, false, false},
      {placed, false, true, true}, {pad, false, true, true},    {box, false, true, false},
  };
  for (const CASE& c : cases) {
    set("dnc_periphery_force_top", c.force_top);
    set("dnc_allow_placed_volu", c.allow_volu);
    EXPECT_EQ(dnc_node_is_partitionable(c.node), c.partitionable)
        << c.node->get_instance_name()->get_short_hpath() << " force_top=" << c.force_top;
  }
}

TEST_F(dnc_keep, first_selection_holds_back_and_global_drivers_follow_their_fanout)
{
  NLX_ATOM_NODE* a = fx.add_lut("a");
  NLX_ATOM_NODE* g1 = fx.add_lut("g1");  // its only fanout is g2's global input
  NLX_ATOM_NODE* g2 = fx.add_lut("g2");  // its fanout is a register of the cell
  NLX_ATOM_NODE* f = fx.add_ff("f");
  NLX_ATOM_NODE* out = fx.add_ff("out");  // outside the cell
  NLX_ATOM_NODE* g3 = fx.add_lut("g3");   // drives f and out
  NLX_ATOM_NODE* ena = fx.add_lut("ena");
  NLX_ATOM_NODE* gate = fx.add_atom(NLX_ATOM_TYPE_CLK_GATE, "gate");
  NLX_ATOM_NODE* ip = fx.add_lut("u_hollin_emif_0|x");
  fx.add_atom(NLX_ATOM_TYPE_IOPAD, "u_hollin_emif_0|pad");
  fx.connect(a, f, NLX_IPORT::D);
  fx.connect(g1, g2, NLX_IPORT::DATAA)->set_global(NLX_GLOBAL_CONNECT);
  fx.connect(g2, f, NLX_IPORT::CLK)->set_global(NLX_GLOBAL_CONNECT);
  fx.connect(g3, f, NLX_IPORT::SECONDARY_2)->set_global(NLX_GLOBAL_CONNECT);
  fx.connect(g3, out, NLX_IPORT::SECONDARY_2)->set_global(NLX_GLOBAL_CONNECT);
  ASSERT_NE(gate->create_input_term(NLX_IPORT::CLK_GATE_ENA), nullptr);
  fx.connect(ena, gate, NLX_IPORT::CLK_GATE_ENA);

  const DNC_TOP_KEEP_POLICY p(&fx.netlist());
  // g1 is judged before g2 joins: it stays; g3 has a fanout outside.
  EXPECT_EQ(members(p, {a, g1, g2, f, g3, ena, ip}), (std::vector<std::string>{"a", "f", "g2"}));
  // Without the clock-gate rule the enable driver joins.
  set("dnc_keep_clkgate_ena", false);
  EXPECT_EQ(members(p, {ena}), (std::vector<std::string>{"ena"}));
  // A cell without nodes: nothing, not even adjacent I/O.
  EXPECT_TRUE(members(p, {}).empty());
}

TEST_F(dnc_keep, io_atoms_join_in_sweeps)
{
  // pad -> ibuf -> m (member); the pad is listed before the buffer.
  NLX_ATOM_NODE* pad = fx.add_atom(NLX_ATOM_TYPE_IOPAD, "pad");
  NLX_ATOM_NODE* ibuf = fx.add_atom(NLX_ATOM_TYPE_IBUF, "ibuf");
  NLX_ATOM_NODE* m = fx.add_lut("m");
  fx.connect(pad, ibuf, NLX_IPORT::IBUF_PAD);
  fx.connect(ibuf, m, NLX_IPORT::DATAA);
  set("dnc_periphery_force_top", false);  // I/O atoms may leave the top
  const DNC_TOP_KEEP_POLICY p(&fx.netlist());
  EXPECT_EQ(members(p, {pad, ibuf, m}), (std::vector<std::string>{"m", "ibuf", "pad"}));
  // Only I/O atoms in the cell: no member to be next to.
  EXPECT_TRUE(members(p, {pad, ibuf}).empty());
}

TEST_F(dnc_keep, expansion_takes_chains_and_volu_registers_no_node_twice)
{
  // A carry chain c0 -> c1 -> c2 whose c1 lies outside the cell; c2 drives
  // the enable of a clock gate (held back in the first selection, joins
  // through the chain).
  NLX_ATOM_NODE* c[3];
  for (int i = 0; i < 3; ++i) {
    c[i] = fx.add_lut("c" + std::to_string(i));
    c[i]->create_input_term(NLX_IPORT::ARITH);
    c[i]->create_output_term(NLX_OPORT::COUT);
  }
  const size_t cout_slot = c[0]->get_slot(c[0]->get_output_term_by_type(NLX_OPORT::COUT));
  const size_t comb_slot = c[0]->get_slot(c[0]->get_output_term_by_type(NLX_OPORT::COMBOUT));
  fx.connect(c[0], c[1], NLX_IPORT::ARITH, 0, cout_slot);
  fx.connect(c[1], c[2], NLX_IPORT::ARITH, 0, cout_slot);
  NLX_ATOM_NODE* gate = fx.add_atom(NLX_ATOM_TYPE_CLK_GATE, "gate");
  gate->create_input_term(NLX_IPORT::CLK_GATE_ENA);
  fx.connect(c[2], gate, NLX_IPORT::CLK_GATE_ENA);
  // src -> v1 -> v2 -> c0 (volu registers in the routing, unplaced);
  // c0 -> w1 -> far (downstream volu register, then another node).
  NLX_ATOM_NODE* src = fx.add_lut("src");
  NLX_ATOM_NODE* v1 = fx.add_ff("v1");
  NLX_ATOM_NODE* v2 = fx.add_ff("v2");
  NLX_ATOM_NODE* w1 = fx.add_ff("w1");
  NLX_ATOM_NODE* far = fx.add_lut("far");
  for (NLX_ATOM_NODE* v : {v1, v2, w1}) v->set_mode(NLX_PHYS_VOLU);
  fx.connect(src, v1, NLX_IPORT::D);
  fx.connect(v1, v2, NLX_IPORT::D);
  fx.connect(v2, c[0], NLX_IPORT::DATAA);
  fx.connect(c[0], w1, NLX_IPORT::D, 0, comb_slot);
  fx.connect(w1, far, NLX_IPORT::DATAB);

  const DNC_TOP_KEEP_POLICY p(&fx.netlist());
  const std::vector<std::string> got = members(p, {c[0], c[2], v1});
  EXPECT_EQ(got, (std::vector<std::string>{"c0", "v2", "v1", "src", "w1", "far", "c1", "c2"}));
  std::vector<std::string> sorted = got;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a node twice";

  // Without volu expansion only RAM members follow their volu drivers.
  set("plek_eco_stamp_expand_volu", false);
  EXPECT_EQ(members(p, {c[0], c[2]}), (std::vector<std::string>{"c0", "c1", "c2"}));
}

TEST_F(dnc_keep, black_boxes_join_with_most_of_their_nodes)
{
  NLX_ATOM_NODE* box3 = fx.add_box("u3");
  NLX_ATOM_NETLIST* in3 = box3->get_child_netlist();
  std::vector<NLX_ATOM_NODE*> inner3;
  for (int i = 0; i < 5; ++i) inner3.push_back(fx.add_lut("u3|n" + std::to_string(i), 4, 0, in3));
  NLX_ATOM_NODE* box2 = fx.add_box("u2");
  std::vector<NLX_ATOM_NODE*> inner2;
  for (int i = 0; i < 4; ++i) inner2.push_back(fx.add_lut("u2|n" + std::to_string(i), 4, 0, box2->get_child_netlist()));
  NLX_ATOM_NODE* m = fx.add_lut("m");
  const DNC_TOP_KEEP_POLICY p(&fx.netlist());
  const std::vector<NLX_ATOM_NODE*> cell{m, inner3[0], inner3[1], inner3[2], inner2[0], inner2[1]};
  EXPECT_EQ(members(p, cell), (std::vector<std::string>{"m"}));  // black boxes stay in the top
  cfg_set_off("dnc_force_bbox_top");                             // read at every call
  EXPECT_EQ(members(p, cell), (std::vector<std::string>{"m", "u3"}));
}

}  // namespace

// The clock-region records of many nodes, written side by side, are the
// records of the nodes added one by one: the same text in the same order,
// after the records already there (names in a box carry the box's path).
TEST(dnc_constraints, clock_region_records_on_threads_are_those_added_one_by_one)
{
  MSG_INTERNAL_ERROR::set_test_mode(true);
  NLX_FIXTURE fx{"ZX1S"};
  ASSERT_TRUE(fx.ok()) << fx.error();
  NLX_ATOM_NODE* box = fx.add_box("blk");
  std::vector<std::pair<const NLX_ATOM_NODE*, NLX_TILE_BOX>> nodes;
  for (int i = 0; i < 2500; ++i) {
    NLX_ATOM_NODE* ff = fx.add_ff("r" + std::to_string(i), i % 3 == 0 ? box->get_child_netlist() : nullptr);
    nodes.emplace_back(ff, NLX_TILE_BOX{i % 7, i % 5, i % 7 + 2, i % 5 + 3});
  }
  for (const size_t threads_least : {size_t(0), size_t(1), size_t(2499), size_t(100000)}) {
    PLEK_DNC::CONSTRAINTS_COLLECTION one, all;
    one.add_clock_region_constraint(nodes[5].first, nodes[5].second);
    all.add_clock_region_constraint(nodes[5].first, nodes[5].second);
    for (const auto& [node, area] : nodes) one.add_clock_region_constraint(node, area);
    all.add_clock_region_constraints(nodes, threads_least);
    all.add_clock_region_constraints({}, threads_least);
    EXPECT_EQ(all.records(), one.records()) << "from " << threads_least << " nodes on threads";
  }
  PLEK_DNC::CONSTRAINTS_COLLECTION all;
  all.add_clock_region_constraints(nodes, 0);
  ASSERT_EQ(all.records().size(), nodes.size());
  EXPECT_EQ(all.records()[3], "CRC,3,3,5,6,blk|r3");
  EXPECT_EQ(all.records()[4], "CRC,4,4,6,7,r4");
}
