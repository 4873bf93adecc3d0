// The routing connectivity check reads and checks the nets on several
// threads; its findings, and their order, are those of one thread, whichever
// net is broken.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "lur/lur_skerry_nets.h"
#include "lur/lur_util.h"
#include "msg/msg.h"
#include "nlx/nlx_fixture.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"

namespace {

bool mentions(const std::vector<std::string>& problems, const std::string& text)
{
  return std::any_of(problems.begin(), problems.end(), [&](const std::string& p) { return p.find(text) != std::string::npos; });
}

TEST(lurCheckRouting, FindsTheSameProblemsOnAnyThreadCountWhicheverNetIsBroken)
{
  MSG_INTERNAL_ERROR::set_test_mode(true);
  NLX_FIXTURE fx{"ZX1S"};
  ASSERT_TRUE(fx.ok()) << fx.error();
  NLX_GENERATE_OPTIONS opt;
  opt.atoms = 900;
  opt.lut_inputs = 3;
  opt.route_margin = 6;
  const NLX_GENERATE_REPORT rep = nlx_generate_design(fx, opt);
  ASSERT_EQ(rep.error, "");
  NLX_RE_ROUTING& rt = fx.routing();
  // Connections the generator left unrouted are cut: the design passes.
  for (NLX_ATOM_NODE* n : fx.netlist().raw_nodes())
    for (NLX_ATOM_ITERM* in : n->iterms())
      if (in->get_source() && rt.raw_sink_records(in).empty()) nlx_disconnect(in);
  ASSERT_EQ(lur_check_routing(fx.design(), 1), std::vector<std::string>{});
  ASSERT_EQ(lur_check_routing(fx.design(), 4), std::vector<std::string>{});

  // The drivers with a routed tree of at least two elements, in netlist order
  // (the order the check reads them in).
  std::vector<NLX_ATOM_OTERM*> drivers;
  std::vector<std::vector<int32_t>> elements;  // element records of each tree
  for (NLX_ATOM_NODE* n : fx.netlist().raw_nodes())
    for (NLX_ATOM_OTERM* o : n->oterms()) {
      const int32_t root = rt.raw_source_record(o);
      if (!o->get_first_fanout() || !rt.is_used_record(root)) continue;
      std::vector<int32_t> own;
      for (int32_t r : rt.preorder_subtree(root))
        if (rt.is_routing_element(r)) own.push_back(r);
      if (own.size() < 2) continue;
      drivers.push_back(o);
      elements.push_back(own);
    }
  // More drivers than one worker's run, so that the runs split the nets.
  ASSERT_GT(drivers.size(), 300u);
  const size_t first = 0, middle = drivers.size() / 2, last = drivers.size() - 1;

  struct CASE {
    const char* what;
    size_t driver;
    // Breaks the routing of the driver; answers what the check must say.
    std::function<std::string(size_t)> breaks;
  };
  auto set_element = [&](int32_t r, int32_t element) {
    NLX_RE_ROUTING_RECORD rec = rt.records()[size_t(r)];
    rec.element = element;
    rt.restore_record(r, rec);
  };
  const std::vector<CASE> cases = {
      // The last element of the tree takes the element of another net's tree.
      {"an element of the first net taken by the last", last,
       [&](size_t d) {
         set_element(elements[d].back(), rt.raw_element(elements[first].front()));
         return std::string("is used by net ");
       }},
      {"an element of the last net taken by the first", first,
       [&](size_t d) {
         set_element(elements[d].back(), rt.raw_element(elements[last].front()));
         return std::string("is used by net ");
       }},
      // An element of the tree swapped for one its parent does not drive.
      {"a broken edge in the middle net", middle,
       [&](size_t d) {
         set_element(elements[d][1], rt.raw_element(elements[(d + 7) % drivers.size()].back()));
         return lur_skerry_term_label(drivers[d]);
       }},
      {"a broken edge in the first and in the last net", first,
       [&](size_t d) {
         set_element(elements[d][1], rt.raw_element(elements[middle].back()));
         set_element(elements[last][1], rt.raw_element(elements[middle + 1].back()));
         return lur_skerry_term_label(drivers[last]);
       }},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    // Every record the case writes, kept to put back.
    const std::vector<NLX_RE_ROUTING_RECORD> saved = rt.records();
    const std::string expected = c.breaks(c.driver);
    const std::vector<std::string> one = lur_check_routing(fx.design(), 1);
    ASSERT_FALSE(one.empty());
    EXPECT_TRUE(mentions(one, expected)) << one.front();
    for (unsigned threads : {2u, 3u, 8u}) EXPECT_EQ(lur_check_routing(fx.design(), threads), one) << threads << " threads";
    for (size_t r = 0; r < saved.size(); ++r)
      if (!(rt.records()[r] == saved[r])) rt.restore_record(int32_t(r), saved[r]);
    ASSERT_EQ(lur_check_routing(fx.design(), 3), std::vector<std::string>{});
  }

  // A connection of the middle driver whose input lost its sink record.
  NLX_ATOM_ITERM* sink = nullptr;
  for (NLX_ATOM_ITERM* t = drivers[middle]->get_first_fanout(); t && !sink; t = t->get_next_fanout())
    if (!rt.raw_sink_records(t).empty()) sink = t;
  ASSERT_TRUE(sink);
  const int32_t record = rt.raw_sink_records(sink)[0];
  rt.restore_sink_map_erase(sink, 0, record);
  const std::vector<std::string> one = lur_check_routing(fx.design(), 1);
  EXPECT_EQ(one, std::vector<std::string>{lur_skerry_term_label(drivers[middle]) + " -> " +
                                          lur_skerry_term_label(sink) + ": not routed"});
  EXPECT_EQ(lur_check_routing(fx.design(), 5), one);
  rt.restore_sink_map_insert(sink, 0, record);
  EXPECT_EQ(lur_check_routing(fx.design(), 5), std::vector<std::string>{});
}

}  // namespace
