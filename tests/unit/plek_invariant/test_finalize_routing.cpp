// finalize_translated_routing on routing built by hand: the first tree in
// root order keeps an element that several trees claim.
#include <gtest/gtest.h>

#include "nlx/nlx_fixture.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "plek_eco_stamp_translate.h"

namespace {

constexpr uint32_t E1 = 0x80000011u, E2 = 0x80000012u, E3 = 0x80000013u, E4 = 0x80000014u;

class plek_finalize_routing : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(m_fx.ok()) << m_fx.error(); }

  // A driver LUT and a register it drives.
  std::pair<NLX_ATOM_OTERM*, NLX_ATOM_ITERM*> net(const std::string& name)
  {
    NLX_ATOM_NODE* lut = m_fx.add_lut(name);
    NLX_ATOM_NODE* ff = m_fx.add_ff(name + "_q");
    NLX_ATOM_ITERM* d = m_fx.connect(lut, ff, NLX_IPORT::D);
    return {lut->get_output_term(0), d};
  }
  // source -> wires... -> sink (the sink null: an open end).
  void route(NLX_ATOM_OTERM* o, const std::vector<uint32_t>& wires, NLX_ATOM_ITERM* sink)
  {
    NLX_RE_ROUTING& r = m_fx.routing();
    int32_t at = r.find_source_record(o);
    if (at == -1) at = r.insert_source(o);
    for (uint32_t w : wires) {
      int32_t found = -1;
      for (int32_t c = r.get_first_child(at); c != -1; c = r.get_next_sibling(c))
        if (uint32_t(r.raw_element(c)) == w) found = c;
      at = found != -1 ? found : r.append_child(at, w);
    }
    if (sink)
      r.insert_sink(at, sink);
    else
      r.insert_virtual_sink(at);
  }
  bool routed(const NLX_ATOM_ITERM* i) { return !m_fx.routing().find_sink_records(i).empty(); }

  NLX_FIXTURE m_fx;
};

TEST_F(plek_finalize_routing, LaterTreesLoseTheSinksBelowAClaimedElement)
{
  auto [a, sa] = net("a");
  auto [b, sb] = net("b");
  NLX_ATOM_NODE* b2 = m_fx.add_ff("b_q2");
  NLX_ATOM_ITERM* sb2 = m_fx.connect(b->get_my_node(), b2, NLX_IPORT::D);
  route(a, {E1, E2}, sa);
  // b: one branch through a's E2 (cut at its sink), one of its own (kept).
  route(b, {E3, E2}, sb);
  route(b, {E3, E4}, sb2);
  const FINALIZE_COUNTS c = finalize_translated_routing(m_fx.routing());
  EXPECT_EQ(c.removed_paths, 1u);
  EXPECT_EQ(c.removed_trees, 0u);
  EXPECT_TRUE(routed(sa));
  EXPECT_FALSE(routed(sb));
  EXPECT_TRUE(routed(sb2));
  EXPECT_EQ(m_fx.routing().check_consistency(), "");
}

TEST_F(plek_finalize_routing, AnOpenEndBelowAClaimedElementTakesTheWholeTree)
{
  auto [a, sa] = net("a");
  auto [b, sb] = net("b");
  auto [c, sc] = net("c");
  route(a, {E1}, sa);
  // Below b's E1: first a sink (counted as a path), then an open end, which
  // takes the whole tree.
  route(b, {E1}, sb);
  route(b, {E1}, nullptr);
  // c repeats its own element: no conflict within a tree.
  route(c, {E2, E2}, sc);
  const FINALIZE_COUNTS n = finalize_translated_routing(m_fx.routing());
  EXPECT_EQ(n.removed_trees, 1u);
  EXPECT_EQ(n.removed_paths, 0u) << "paths of a removed tree are not reported";
  EXPECT_TRUE(routed(sa));
  EXPECT_FALSE(routed(sb));
  EXPECT_EQ(m_fx.routing().find_source_record(b), -1);
  EXPECT_TRUE(routed(sc));
}

TEST_F(plek_finalize_routing, NoConflictRemovesNothing)
{
  auto [a, sa] = net("a");
  auto [b, sb] = net("b");
  route(a, {E1}, sa);
  route(b, {E2}, sb);
  const FINALIZE_COUNTS n = finalize_translated_routing(m_fx.routing());
  EXPECT_EQ(n.removed_paths + n.removed_trees, 0u);
  EXPECT_TRUE(routed(sa) && routed(sb));
}

}  // namespace
