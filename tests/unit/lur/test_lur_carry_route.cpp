// Carry connections through the edit engine's router: between consecutive
// chain positions (in one LAB, or from the last position of a LAB into the
// LAB below) the connection takes the dedicated carry edge, the connectivity
// check passes and timing sees the carry hop's delay; between any other
// positions the router refuses at once with the reason, and a restore gives
// back the design.
#include <gtest/gtest.h>

#include "lur_test_util.h"
#include "lur/lur_util.h"
#include "msg/msg.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_routing.h"

namespace {

// A chain cell: two data inputs, a carry-in, SUMOUT and COUT.
NLX_ATOM_NODE* chain_cell(NLX_FIXTURE& fx, const std::string& name)
{
  NLX_ATOM_NODE* n = fx.add_lut(name, 2);
  n->create_input_term(NLX_IPORT::ARITH);
  n->create_output_term(NLX_OPORT::COUT);
  return n;
}

// The element names on the route into `t`, driver side first.
std::vector<std::string> route_of(NLX_FIXTURE& fx, const NLX_ATOM_ITERM* t)
{
  const NLX_RE_ROUTING& rt = fx.routing();
  std::vector<std::string> out;
  for (int32_t r : rt.raw_sink_records(t))
    for (int32_t cur = rt.raw_parent(r); cur != -1; cur = rt.raw_parent(cur))
      if (rt.is_routing_element(cur))
        out.insert(out.begin(), fx.die()->get_route_info()->get_name(dev_gid_from_node(rt.element_node_id(cur))));
  return out;
}

TEST(lurCarryRoute, ConsecutivePositionsTakeTheCarryEdgeOthersAreRefusedWithTheReason)
{
  MSG_INTERNAL_ERROR::set_test_mode(true);
  struct CASE {
    const char* from;
    const char* to;
    std::vector<std::string> route;  // empty: refused
  } cases[] = {
      {"X2_Y3_N0", "X2_Y3_N3", {"CARRY_OUT_X2_Y3_N0_I0", "CARRY_IN_X2_Y3_N3_I0"}},
      {"X2_Y3_N27", "X2_Y3_N30", {"CARRY_OUT_X2_Y3_N27_I0", "CARRY_IN_X2_Y3_N30_I0"}},
      // From the last position of a LAB into the first of the LAB below.
      {"X2_Y3_N57", "X2_Y2_N0", {"CARRY_OUT_X2_Y3_N57_I0", "CARRY_IN_X2_Y2_N0_I0"}},
      {"X5_Y1_N57", "X5_Y0_N0", {"CARRY_OUT_X5_Y1_N57_I0", "CARRY_IN_X5_Y0_N0_I0"}},
      // A gap, a step backwards, upwards, sideways and diagonally down.
      {"X2_Y3_N0", "X2_Y3_N6", {}},
      {"X2_Y3_N3", "X2_Y3_N0", {}},
      {"X2_Y2_N57", "X2_Y3_N0", {}},
      {"X2_Y3_N57", "X3_Y3_N0", {}},
      {"X2_Y3_N57", "X3_Y2_N0", {}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    NLX_FIXTURE fx{"ZX1S"};
    ASSERT_TRUE(fx.ok()) << fx.error();
    NLX_ATOM_NODE* a = chain_cell(fx, "a");
    NLX_ATOM_NODE* b = chain_cell(fx, "b");
    ASSERT_EQ(fx.place(a, c.from), "");
    ASSERT_EQ(fx.place(b, c.to), "");
    NLX_ATOM_ITERM* cin = fx.connect(a, b, NLX_IPORT::ARITH, 0, a->get_slot(CUT_LCELL_UTIL::get_carry_out(a)));
    LUR eng(LUR_STATE_ROUTED, true, fx.design(), "eco");
    if (std::string(eng.router().name()) != "skerry") GTEST_SKIP() << "the router is not part of this build";
    eng.set_legality(std::make_shared<TEST_LEGALITY>());
    eng.set_implement_sta_option(LUR_STA_OFF);
    const std::string before = lur_snapshot(eng);
    const LUR_CHECKPOINT_ID id = eng.get_checkpoint_id();
    eng.reroute(cin);
    const LUR_RESULT r = eng.implement(LUR_IMPLEMENT_ARGS{});
    if (!c.route.empty()) {
      ASSERT_EQ(r.status, LUR_IMPLEMENT_SUCCESS) << r.message;
      EXPECT_EQ(route_of(fx, cin), c.route);
      EXPECT_EQ(lur_check_routing(fx.design()), std::vector<std::string>{});
    } else {
      EXPECT_EQ(r.status, LUR_IMPLEMENT_NO_ROUTE);
      EXPECT_NE(r.message.find("a.COUT -> b.CIN: a carry connection runs only from a carry output to the carry input "
                               "of the next chain position, and " + std::string(c.to) +
                               " is not the chain position after " + c.from),
                std::string::npos)
          << r.message;
      EXPECT_TRUE(route_of(fx, cin).empty());
      ASSERT_TRUE(eng.restore_checkpoint(id).ok);
      EXPECT_EQ(lur_first_difference(before, lur_snapshot(eng)), "");
    }
  }
}

// A connection with no routing element at either end is no direct wire of
// this device (only a pad and its buffers are wired directly): the router
// refuses it and says which end has none, where it once left it unrouted
// and reported success.
TEST(lurCarryRoute, ConnectionsWithoutElementsAtBothEndsAreRefusedWithTheReason)
{
  MSG_INTERNAL_ERROR::set_test_mode(true);
  NLX_FIXTURE fx{"ZX1S"};
  ASSERT_TRUE(fx.ok()) << fx.error();
  NLX_ATOM_NODE* a = fx.add_lut("a", 2);
  NLX_ATOM_NODE* b = fx.add_lut("b", 2);
  // A second LUT output and a second carry literal: pins the device gives no element.
  NLX_ATOM_OTERM* extra = a->create_output_term(NLX_OPORT::LM_LUT6);
  ASSERT_EQ(fx.place(a, "X2_Y3_N0"), "");
  ASSERT_EQ(fx.place(b, "X2_Y3_N6"), "");
  NLX_ATOM_ITERM* t = fx.connect(a, b, NLX_IPORT::ARITH, 1, a->get_slot(extra));
  ASSERT_TRUE(nlx_term_pin_elements(fx.die(), t).empty());
  ASSERT_TRUE(nlx_term_pin_elements(fx.die(), extra).empty());
  LUR eng(LUR_STATE_ROUTED, true, fx.design(), "eco");
  if (std::string(eng.router().name()) != "skerry") GTEST_SKIP() << "the router is not part of this build";
  eng.set_legality(std::make_shared<TEST_LEGALITY>());
  eng.set_implement_sta_option(LUR_STA_OFF);
  const std::string before = lur_snapshot(eng);
  const LUR_CHECKPOINT_ID id = eng.get_checkpoint_id();
  eng.reroute(t);
  const LUR_RESULT r = eng.implement(LUR_IMPLEMENT_ARGS{});
  EXPECT_EQ(r.status, LUR_IMPLEMENT_NO_ROUTE) << r.message;
  EXPECT_NE(r.message.find("has no output element"), std::string::npos) << r.message;
  ASSERT_TRUE(eng.restore_checkpoint(id).ok);
  EXPECT_EQ(lur_first_difference(before, lur_snapshot(eng)), "");
}

}  // namespace
