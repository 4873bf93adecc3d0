// The result, report-row and routing helpers of the query words.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "arx/arx_names.h"
#include "msg/msg.h"
#include "nlx/nlx_fixture.h"
#include "nlx/nlx_routing.h"
#include "plek_eco_conn_reports.h"
#include "plek_eco_lur.h"
#include "x3n3/x3n3.h"

namespace {

class plek_query_helpers : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    msg_set_printing(false);
    ASSERT_TRUE(fx.ok()) << fx.error();
  }
  void TearDown() override { msg_set_printing(true); }

  NLX_FIXTURE fx{"ZX1S"};
};

}  // namespace

TEST_F(plek_query_helpers, BudgetPairsAndSlackTexts)
{
  struct CASE {
    const char* min;
    const char* max;
    std::pair<int, int> expected;
  };
  for (const CASE& c : {CASE{"none", "250", {INT_MAX, 250}}, CASE{"abc", "none", {INT_MAX, INT_MAX}},
                        CASE{"12", "99999999999999999999999", {12, INT_MAX}}, CASE{" 7x", "", {7, INT_MAX}}})
    EXPECT_EQ(parse_budget_pair(c.min, c.max), c.expected) << c.min << " " << c.max;
  EXPECT_EQ(slack_text(1234), "1.234");
  EXPECT_EQ(slack_text(-500), "-0.500");
  EXPECT_EQ(slack_text(INT_MAX), "Invalid");
  EXPECT_EQ(slack_text(-INT_MAX), "Invalid");
}

TEST_F(plek_query_helpers, LabDumpTokensNumberParentsInOrderSeen)
{
  NLX_ATOM_NODE* x = fx.add_lut("a|b|x");
  NLX_ATOM_NODE* y = fx.add_lut("a|b|y");
  NLX_ATOM_NODE* z = fx.add_lut("a|c|z");
  std::map<const ARX_INSTANCE_NAME*, std::string> tokens;
  std::vector<const ARX_INSTANCE_NAME*> parents;
  EXPECT_EQ(format_lab_dump_instance_name(tokens, parents, x->get_instance_name()), "n1|x");
  EXPECT_EQ(format_lab_dump_instance_name(tokens, parents, z->get_instance_name()), "n2|z");
  EXPECT_EQ(format_lab_dump_instance_name(tokens, parents, y->get_instance_name()), "n1|y");
  ASSERT_EQ(parents.size(), 2u);
  EXPECT_EQ(parents[0], x->get_instance_name()->get_parent());
  EXPECT_EQ(parents[1], z->get_instance_name()->get_parent());
}

TEST_F(plek_query_helpers, RouteAllSourceStepsOverAtMostFiftyPipelineRegisters)
{
  for (int chain : {0, 1, 50, 51}) {
    NLX_ATOM_NODE* lut = fx.add_lut("src" + std::to_string(chain));
    NLX_ATOM_NODE* prev = lut;
    for (int i = 0; i < chain; ++i) {
      NLX_ATOM_NODE* ff = fx.add_ff("p" + std::to_string(chain) + "_" + std::to_string(i));
      ff->set_mode(NLX_PHYS_VOLU);
      fx.connect(prev, ff, NLX_IPORT::D);
      prev = ff;
    }
    NLX_ATOM_NODE* sink = fx.add_lut("dst" + std::to_string(chain));
    NLX_ATOM_ITERM* in = fx.connect(prev, sink, NLX_IPORT::DATAA);
    EXPECT_EQ(get_route_all_source_oterm(in), chain <= 50 ? lut->get_preferred_oterm() : nullptr) << chain;
  }
  // An unplaced LAB register is a source of its own; so is a placed one.
  NLX_ATOM_NODE* ff = fx.add_ff("lab_ff");
  NLX_ATOM_NODE* sink = fx.add_lut("lab_dst");
  NLX_ATOM_ITERM* in = fx.connect(ff, sink, NLX_IPORT::DATAA);
  EXPECT_EQ(get_route_all_source_oterm(in), ff->get_preferred_oterm());
  // No source, a null port.
  NLX_ATOM_NODE* lone = fx.add_lut("lone");
  EXPECT_EQ(get_route_all_source_oterm(lone->iterms().at(0)), nullptr);
  EXPECT_THROW(get_route_all_source_oterm(nullptr), MSG_INTERNAL_ERROR_EXCEPTION);
}

TEST_F(plek_query_helpers, RoutedConnectionsReachTheirSource)
{
  NLX_ATOM_NODE* lut = fx.add_lut("l", 2, 0x6);
  NLX_ATOM_NODE* ff = fx.add_ff("q");
  NLX_ATOM_NODE* other = fx.add_ff("r");
  ASSERT_EQ(fx.place(lut, "X2_Y3_N0"), "");
  ASSERT_EQ(fx.place(ff, "X2_Y3_N1"), "");
  ASSERT_EQ(fx.place(other, "X2_Y4_N1"), "");
  NLX_ATOM_ITERM* d = fx.connect(lut, ff, NLX_IPORT::D);
  NLX_ATOM_ITERM* unrouted = fx.connect(lut, other, NLX_IPORT::D);
  ASSERT_EQ(fx.route_connection(d), "");
  EXPECT_TRUE(route_all_global_iterm(fx.routing(), d));
  EXPECT_FALSE(route_all_global_iterm(fx.routing(), unrouted));
}

// route_all's climbs (each record's walked once and kept) answer every port
// as the walk from that port alone does: the inputs of one net sharing its
// tree, one not routed, one of another net, and one whose routing still
// hangs under its first driver's tree after it was given another driver
// (its climb reaches the first driver's source), asked first, last and in
// between.
TEST_F(plek_query_helpers, RouteAllClimbsAnswerAsTheWalkFromEachPort)
{
  NLX_ATOM_NODE* a = fx.add_lut("a", 2, 0x6);
  NLX_ATOM_NODE* b = fx.add_lut("b", 2, 0x6);
  ASSERT_EQ(fx.place(a, "X2_Y3_N0"), "");
  ASSERT_EQ(fx.place(b, "X6_Y3_N0"), "");
  std::vector<NLX_ATOM_ITERM*> ports;
  for (int i = 0; i < 5; ++i) {
    NLX_ATOM_NODE* ff = fx.add_ff("q" + std::to_string(i));
    ASSERT_EQ(fx.place(ff, "X" + std::to_string(i < 3 ? 2 : 3) + "_Y" + std::to_string(1 + i) + "_N1"), "");
    ports.push_back(fx.connect(a, ff, NLX_IPORT::D));
  }
  NLX_ATOM_NODE* r = fx.add_ff("r");
  ASSERT_EQ(fx.place(r, "X6_Y5_N1"), "");
  ports.push_back(fx.connect(b, r, NLX_IPORT::D));
  for (size_t k = 0; k < ports.size(); ++k) {
    if (k == 3) continue;
    ASSERT_EQ(fx.route_connection(ports[k]), "") << k;
  }
  // The fifth input now driven by b, its routing left under a's tree.
  nlx_connect(ports[4], b->get_preferred_oterm(), nullptr);
  ASSERT_FALSE(fx.routing().find_sink_records(ports[4]).empty());
  const std::vector<bool> expected = {true, true, true, false, false, true};
  for (size_t k = 0; k < ports.size(); ++k) ASSERT_EQ(route_all_global_iterm(fx.routing(), ports[k]), expected[k]) << k;
  for (const std::vector<size_t>& order :
       std::vector<std::vector<size_t>>{{0, 1, 2, 3, 4, 5}, {4, 0, 1, 5, 2, 3}, {5, 3, 2, 1, 0, 4}, {1, 4, 1, 0, 4}}) {
    ROUTE_ALL_CLIMBS climbs(fx.routing());
    for (size_t k : order) EXPECT_EQ(climbs.routed(ports[k]), expected[k]) << k;
  }
}

// route_all without a port map of the design asks placement for the entries
// of the ports it looks at: each answer is the one a map built from the same
// placement gives.
TEST_F(plek_query_helpers, RouteAllAnswersWithoutAPortMapAsWithOneBuilt)
{
  NLX_ATOM_NODE* a = fx.add_lut("a", 2, 0x6);
  NLX_ATOM_NODE* b = fx.add_lut("b", 2, 0x6);
  NLX_ATOM_NODE* loose = fx.add_lut("loose", 2, 0x6);  // never placed
  NLX_ATOM_NODE* ff = fx.add_ff("q");
  NLX_ATOM_NODE* far = fx.add_ff("r");
  NLX_ATOM_NODE* c = fx.add_lut("c", 2, 0x6);
  ASSERT_EQ(fx.place(c, "X5_Y4_N0"), "");
  ASSERT_EQ(fx.place(a, "X2_Y3_N0"), "");
  ASSERT_EQ(fx.place(b, "X3_Y3_N0"), "");
  ASSERT_EQ(fx.place(ff, "X2_Y3_N1"), "");
  ASSERT_EQ(fx.place(far, "X5_Y4_N1"), "");
  NLX_ATOM_ITERM* routed = fx.connect(a, ff, NLX_IPORT::D);
  ASSERT_EQ(fx.route_connection(routed), "");
  const std::vector<NLX_ATOM_ITERM*> ports = {
      routed,
      fx.connect(a, far, NLX_IPORT::D),        // its driver has routing
      fx.connect(b, c, NLX_IPORT::DATAA),      // placed ends, no routing yet
      fx.connect(loose, b, NLX_IPORT::DATAA),  // the driver is not placed
      fx.connect(b, loose, NLX_IPORT::DATAB),  // the sink is not placed
  };
  X3N3_PORT_MAP_DB built(&fx.design());
  built.build();
  const X3N3_PORT_MAP_DB none(&fx.design());
  ASSERT_EQ(none.size(), 0u);
  std::vector<bool> answers;
  for (NLX_ATOM_ITERM* t : ports) {
    const bool with_map = route_all_consider_iterm(false, fx.routing(), built, t);
    EXPECT_EQ(route_all_consider_iterm(false, fx.routing(), none, t, true), with_map) << answers.size();
    answers.push_back(with_map);
  }
  // The cases differ: both answers occur.
  EXPECT_EQ(answers, (std::vector<bool>{true, true, true, false, false}));
  // Without `derive` the empty map has no entries at all.
  EXPECT_FALSE(route_all_consider_iterm(false, fx.routing(), none, ports[2]));
}

TEST_F(plek_query_helpers, LeafIteratorVisitsLeavesLeftToRight)
{
  NLX_RE_ROUTING& rt = fx.routing();
  const int32_t root = rt.insert_element_root(100);
  const int32_t a = rt.append_child(root, 101);
  const int32_t b = rt.append_child(root, 102);
  const int32_t a1 = rt.append_child(a, 103);
  const int32_t a2 = rt.append_child(a, 104);
  ASSERT_TRUE(root >= 0 && a >= 0 && b >= 0 && a1 >= 0 && a2 >= 0);
  ROUTING_LEAF_ITERATOR it{&rt, a1, root};
  std::vector<int32_t> seen{it.current};
  for (it.advance(); it.current != -1; it.advance()) seen.push_back(it.current);
  EXPECT_EQ(seen, (std::vector<int32_t>{a1, a2, b}));
  // A subtree that is a single leaf ends at once.
  ROUTING_LEAF_ITERATOR single{&rt, b, b};
  single.advance();
  EXPECT_EQ(single.current, -1);
}

TEST_F(plek_query_helpers, PortRowsOfABox)
{
  NLX_ATOM_NODE* box = fx.add_box("blk");
  fx.add_box_port(box, "i", true);
  fx.add_box_port(box, "o", false);
  NLX_ATOM_NODE* src = fx.add_lut("drv");
  NLX_ATOM_ITERM* in = nullptr;
  for (NLX_ATOM_ITERM* t : box->iterms()) in = t;
  ASSERT_NE(in, nullptr);
  PORT_REPORT_MAP rows;
  add_input_port_report_row(rows, box, " (Partition Port)", in);
  EXPECT_EQ(rows.at("i (Partition Port)"), (PORT_REPORT_ROW{"none", nullptr, INT_MAX, INT_MAX}));
  fx.connect(src, box, NLX_IPORT::D);
  add_input_port_report_row(rows, box, " (Partition Port)", in);
  EXPECT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.at("i (Partition Port)").signal, src->get_preferred_oterm()->get_string_hpath());
  EXPECT_EQ(rows.at("i (Partition Port)").instance, src->get_preferred_oterm()->get_instance_name());
  add_output_port_report_row(rows, box, "", box->oterms().at(0));
  EXPECT_EQ(rows.count("o"), 1u);
}

// The connection-report rows across a partition boundary: the far side of a
// box comes first, marked cross-partition, and is not held to the limit.
TEST_F(plek_query_helpers, ConnectionRowsCrossABoxBoundary)
{
  NLX_ATOM_NODE* drv = fx.add_lut("drv");
  NLX_ATOM_NODE* near = fx.add_lut("near");
  NLX_ATOM_NODE* box = fx.add_box("blk");
  NLX_ATOM_NODE* port = fx.add_box_port(box, "i", true);
  ASSERT_TRUE(drv && near && box && port);
  NLX_ATOM_NETLIST* inner = port->get_parent_netlist();
  std::vector<NLX_ATOM_NODE*> far;
  for (const char* name : {"f0", "f1", "f2"}) {
    far.push_back(fx.add_lut(name, 4, 0x6996966996696996ull, inner));
    fx.connect(port, far.back(), NLX_IPORT::DATAA);
  }
  // The box's input term is the one paired with the port.
  NLX_ATOM_ITERM* box_in = box->iterms().at(0);
  nlx_connect(box_in, drv->get_preferred_oterm());
  fx.connect(drv, near, NLX_IPORT::DATAB);
  const PLEK_ECO_REPORT_CELL cell("drv as typed", drv->get_instance_name());
  auto shape = [](const std::vector<PLEK_ECO_REPORT_ROW>& rows) {
    std::vector<std::string> out;
    for (const PLEK_ECO_REPORT_ROW& row : rows) {
      EXPECT_EQ(row.size(), 7u);
      EXPECT_EQ(row[0].text, "drv as typed");
      out.push_back(row[3].text + "/" + row[4].text + "/" + row[5].text + "/" + row[6].text);
    }
    return out;
  };
  // Limit 1: the box's far side (three rows) and the box itself, then the walk stops.
  std::vector<PLEK_ECO_REPORT_ROW> rows;
  collect_fanout_connection_rows(rows, drv->get_preferred_oterm(), cell, 1, false);
  const std::vector<std::string> got = shape(rows);
  ASSERT_EQ(got.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_NE(got[i].find("/DATAA/Unplaced/True"), std::string::npos) << got[i];
  EXPECT_NE(got[3].find("/Unplaced/False"), std::string::npos) << got[3];
  EXPECT_EQ(rows[0][3].instance, far[0]->get_instance_name());
  // A larger limit reaches the other sink; none (0) gives no row.
  rows.clear();
  collect_fanout_connection_rows(rows, drv->get_preferred_oterm(), cell, 100, false);
  EXPECT_EQ(rows.size(), 5u);
  rows.clear();
  collect_fanout_connection_rows(rows, drv->get_preferred_oterm(), cell, 0, false);
  EXPECT_TRUE(rows.empty());
  // The input side: a driven port gives one row with the given cell, an undriven one none.
  rows.clear();
  make_input_connection_row(rows, near->get_input_term_by_type(NLX_IPORT::DATAB), PLEK_ECO_REPORT_CELL("n"), false);
  make_input_connection_row(rows, near->get_input_term_by_type(NLX_IPORT::DATAA), PLEK_ECO_REPORT_CELL("n"), false);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][3].text, "n");
  EXPECT_EQ(rows[0][4].text, "DATAB");
  EXPECT_EQ(rows[0][6].text, "False");
}
