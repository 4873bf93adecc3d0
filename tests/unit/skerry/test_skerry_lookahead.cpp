// The router's lookahead map built on a thread of its own (a build ahead)
// while other work reads the same graph: the map the router takes is the
// one built alone, built once, and a build given up leaves nothing behind.
#include <atomic>
#include <thread>

#include "skerry_graph.h"
#include "skerry_lookahead.h"
#include "skerry_test_util.h"

using skerry_detail::RGV_VIEW;

namespace {

// A device of its own per test: a fresh graph, whose map no earlier test
// of the process has built.
std::shared_ptr<DEV_DEVICE> fresh_device(const char* part)
{
  auto built = DEV_DEVICE::build(part);
  if (!built) throw std::runtime_error(built.error);
  return *built;
}

const RGV_ROUTE_GRAPH& graph_of(const DEV_DEVICE& d) { return *d.get_die(0)->get_rgv_die_info()->get_route_graph(); }

SKERRY_LOOKAHEAD::FLOOR floor_of(const RGV_VIEW& view)
{
  const RGV_VIEW::ESTIMATE_TABLES* t = view.estimate_tables();
  if (!t) throw std::runtime_error("the graph's bounds are not linear: no map");
  return {t->steps_tiles_x, t->steps_tiles_y, t->min_x, t->min_y};
}

// Every entry of two maps compared; the first few that differ named.
void expect_same_map(const SKERRY_LOOKAHEAD& a, const SKERRY_LOOKAHEAD& b)
{
  ASSERT_EQ(a.types(), b.types());
  ASSERT_EQ(a.width(), b.width());
  ASSERT_EQ(a.height(), b.height());
  size_t differ = 0;
  for (size_t t = 0; t < a.types(); ++t) {
    const uint8_t type = uint8_t(t);
    if (a.away(type).units != b.away(type).units || a.away(type).delay != b.away(type).delay) ++differ;
    for (int dy = 1 - a.height(); dy < a.height(); ++dy)
      for (int dx = 1 - a.width(); dx < a.width(); ++dx) {
        const SKERRY_LOOKAHEAD::ENTRY ea = a.at(type, dx, dy), eb = b.at(type, dx, dy);
        if (ea.units == eb.units && ea.delay == eb.delay) continue;
        if (++differ <= 5)
          ADD_FAILURE() << "type " << t << " at (" << dx << ", " << dy << "): " << ea.units << "/" << ea.delay
                        << " against " << eb.units << "/" << eb.delay;
      }
  }
  EXPECT_EQ(differ, 0u);
}

// Nets from LUT outputs of the left LABs to LUT inputs of the right ones,
// none shared (node ids of the small member: every graph of it has them).
std::vector<SKERRY_NET> left_to_right(const RGV_ROUTE_GRAPH& g)
{
  if (g.size() != small_graph().size()) throw std::runtime_error("not a graph of the small member");
  std::vector<SKERRY_NET> nets;
  for (int y = 0; y < g.height(); ++y) {
    const std::vector<uint32_t> outs = good_outs(2, y, 2);
    for (size_t k = 0; k < outs.size(); ++k) {
      const int lut = int(k) * 5 + y % 3;
      nets.push_back(make_net(uint32_t(nets.size() + 1), outs[k],
                              {lut_in(7, (y + 3) % g.height(), lut, 1), lut_in(9, (y + 5) % g.height(), lut, 2)},
                              float(k) / 2.0f));
    }
  }
  return nets;
}

}  // namespace

// While the map is built ahead, this thread walks every fan-out list of
// the graph and routes nets on it (its router takes the map, waiting for
// it or building it when it comes first): the map is built once, equals
// the one built alone, and the routes equal those of a router on another
// graph of the part that built its map itself.
TEST(skerryLookahead, TheMapBuiltAheadBesideWorkOnTheGraphIsTheMapBuiltAlone)
{
  const auto device = fresh_device("ZX1S");
  const RGV_ROUTE_GRAPH& g = graph_of(*device);
  const RGV_VIEW view(g);
  const SKERRY_LOOKAHEAD alone(g, floor_of(view));
  const std::vector<SKERRY_NET> nets = left_to_right(g);
  ASSERT_GE(nets.size(), 8u);

  const uint64_t builds = SKERRY_LOOKAHEAD::builds();
  SKERRY_RESULT beside;
  {
    SKERRY_EARLY_LOOKAHEAD ahead(g, SKERRY_CONFIG{});
    uint64_t entries = 0;
    for (uint32_t n = 0; n < g.size(); ++n) entries += g.fanout(n).size();
    EXPECT_EQ(entries, g.get_num_edges());
    SKERRY_ROUTER router(g);
    beside = router.route(nets);
  }
  ASSERT_TRUE(beside.success) << beside.describe();
  EXPECT_EQ(SKERRY_LOOKAHEAD::builds(), builds + 1);
  const auto kept = SKERRY_LOOKAHEAD::of(g, floor_of(view));
  EXPECT_EQ(SKERRY_LOOKAHEAD::builds(), builds + 1);  // kept, not built again
  expect_same_map(*kept, alone);

  const auto other = fresh_device("ZX1S");
  const SKERRY_RESULT itself = skerry_route(graph_of(*other), nets);
  ASSERT_EQ(itself.nets.size(), beside.nets.size());
  for (size_t i = 0; i < nets.size(); ++i) {
    ASSERT_EQ(itself.nets[i].tree.nodes.size(), beside.nets[i].tree.nodes.size()) << "net " << i;
    for (size_t k = 0; k < itself.nets[i].tree.nodes.size(); ++k) {
      EXPECT_EQ(itself.nets[i].tree.nodes[k].node, beside.nets[i].tree.nodes[k].node) << "net " << i;
      EXPECT_EQ(itself.nets[i].tree.nodes[k].parent, beside.nets[i].tree.nodes[k].parent) << "net " << i;
    }
  }
  EXPECT_EQ(itself.heap_pops, beside.heap_pops);
}

// A build ahead told to stop gives up and keeps nothing: the next router
// builds the map itself (the same map). One told to stop after it finished
// keeps its map.
TEST(skerryLookahead, ABuildAheadGivenUpLeavesTheMapToTheRouter)
{
  const auto device = fresh_device("ZX1S");
  const RGV_ROUTE_GRAPH& g = graph_of(*device);
  const RGV_VIEW view(g);
  const SKERRY_LOOKAHEAD alone(g, floor_of(view));

  const uint64_t builds = SKERRY_LOOKAHEAD::builds();
  const std::atomic<bool> stop{true};
  SKERRY_LOOKAHEAD::build_ahead(g, floor_of(view), stop);
  EXPECT_EQ(SKERRY_LOOKAHEAD::builds(), builds);
  const auto built = SKERRY_LOOKAHEAD::of(g, floor_of(view));
  EXPECT_EQ(SKERRY_LOOKAHEAD::builds(), builds + 1);
  expect_same_map(*built, alone);

  // A build ahead of a graph whose map is kept does nothing.
  {
    SKERRY_EARLY_LOOKAHEAD ahead(g, SKERRY_CONFIG{});
    ahead.wait();
  }
  EXPECT_EQ(SKERRY_LOOKAHEAD::builds(), builds + 1);
  EXPECT_EQ(SKERRY_LOOKAHEAD::of(g, floor_of(view)), built);

  // Without the lookahead nothing is started.
  const auto other = fresh_device("ZX1S");
  SKERRY_CONFIG no_lookahead;
  no_lookahead.lookahead = false;
  {
    SKERRY_EARLY_LOOKAHEAD ahead(graph_of(*other), no_lookahead);
    ahead.wait();
  }
  EXPECT_EQ(SKERRY_LOOKAHEAD::builds(), builds + 1);
}

// After the map, the early lookahead's thread works out every node's fixed
// facts; the first router on the graph builds its records from them. Its
// routes, pops and path delays equal those of a router on another graph of
// the part that decoded every record itself, on a call that rips up and
// negotiates (the facts' live fan-out bits and map kinds are what the
// searches read).
TEST(skerryLookahead, TheNodesFactsWorkedOutAheadGiveTheRoutesOfRecordsBuiltAlone)
{
  const auto device = fresh_device("ZX1S");
  const RGV_ROUTE_GRAPH& g = graph_of(*device);
  std::vector<SKERRY_NET> nets = left_to_right(g);
  ASSERT_GE(nets.size(), 8u);
  // Every net also into one LAB, each to pins of its own: they compete for
  // the wires into it.
  ASSERT_LE(nets.size(), 30u);
  for (size_t i = 0; i < nets.size(); ++i)
    nets[i].sinks.push_back({lut_in(8, 1, int(i % 10), 3 + int(i / 10)), 0.5f, {}, false, {}});

  const auto other = fresh_device("ZX1S");
  const SKERRY_RESULT itself = skerry_route(graph_of(*other), nets);
  ASSERT_TRUE(itself.success) << itself.describe();
  EXPECT_GT(itself.iterations, 1);

  SKERRY_EARLY_LOOKAHEAD ahead(g, SKERRY_CONFIG{});
  ahead.wait();
  SKERRY_ROUTER router(g);
  const SKERRY_RESULT beside = router.route(nets);
  ASSERT_TRUE(beside.success) << beside.describe();
  EXPECT_GT(router.blocks_built_ahead(), 0u);
  EXPECT_EQ(itself.heap_pops, beside.heap_pops);
  EXPECT_EQ(itself.iterations, beside.iterations);
  ASSERT_EQ(itself.nets.size(), beside.nets.size());
  for (size_t i = 0; i < nets.size(); ++i) {
    EXPECT_EQ(itself.nets[i].sink_delay, beside.nets[i].sink_delay) << "net " << i;
    ASSERT_EQ(itself.nets[i].tree.nodes.size(), beside.nets[i].tree.nodes.size()) << "net " << i;
    for (size_t k = 0; k < itself.nets[i].tree.nodes.size(); ++k) {
      EXPECT_EQ(itself.nets[i].tree.nodes[k].node, beside.nets[i].tree.nodes[k].node) << "net " << i;
      EXPECT_EQ(itself.nets[i].tree.nodes[k].parent, beside.nets[i].tree.nodes[k].parent) << "net " << i;
    }
  }

  // A second router on the graph takes the facts too; one on a graph
  // without them decodes its records.
  SKERRY_ROUTER again(g);
  EXPECT_EQ(again.route(nets).heap_pops, beside.heap_pops);
  EXPECT_GT(again.blocks_built_ahead(), 0u);
  SKERRY_ROUTER plain(graph_of(*other));
  EXPECT_EQ(plain.route(nets).heap_pops, itself.heap_pops);
  EXPECT_EQ(plain.blocks_built_ahead(), 0u);
}

// Facts let go (a merge whose routing is over) are taken by no later
// router, which decodes its records and routes the same; a router that took
// them before keeps them.
TEST(skerryLookahead, FactsLetGoAreTakenByNoLaterRouterWhichRoutesTheSame)
{
  const auto device = fresh_device("ZX1S");
  const RGV_ROUTE_GRAPH& g = graph_of(*device);
  const std::vector<SKERRY_NET> nets = left_to_right(g);
  ASSERT_GE(nets.size(), 8u);
  SKERRY_EARLY_LOOKAHEAD ahead(g, SKERRY_CONFIG{});
  ahead.wait();
  SKERRY_ROUTER before(g);
  const SKERRY_RESULT first = before.route(nets);
  ASSERT_TRUE(first.success) << first.describe();
  const size_t taken = before.blocks_built_ahead();
  EXPECT_GT(taken, 0u);

  skerry_drop_node_facts();
  SKERRY_ROUTER after(g);
  const SKERRY_RESULT second = after.route(nets);
  ASSERT_TRUE(second.success) << second.describe();
  EXPECT_EQ(after.blocks_built_ahead(), 0u) << "a router after the drop took the facts";
  EXPECT_EQ(first.heap_pops, second.heap_pops);
  ASSERT_EQ(first.nets.size(), second.nets.size());
  for (size_t i = 0; i < first.nets.size(); ++i) {
    EXPECT_EQ(first.nets[i].sink_delay, second.nets[i].sink_delay) << "net " << i;
    ASSERT_EQ(first.nets[i].tree.nodes.size(), second.nets[i].tree.nodes.size()) << "net " << i;
    for (size_t k = 0; k < first.nets[i].tree.nodes.size(); ++k)
      EXPECT_EQ(first.nets[i].tree.nodes[k].node, second.nets[i].tree.nodes[k].node) << "net " << i;
  }
  // The router that took them routes again with them.
  const SKERRY_RESULT again = before.route(nets);
  EXPECT_TRUE(again.success) << again.describe();
  EXPECT_EQ(before.blocks_built_ahead(), taken);
  skerry_drop_node_facts();  // nothing kept: nothing happens
}

// The nodes' facts of some tiles only (a partition's cell and the tiles
// around it): blocks of records inside them are copied, the others decoded,
// and the routes are those of records built alone, whichever tiles the
// facts cover (all of the nets' tiles, some columns or rows of them, none:
// tiles beyond the die's edge give no facts).
TEST(skerryLookahead, TheFactsOfSomeTilesGiveTheRoutesOfRecordsBuiltAlone)
{
  const auto other = fresh_device("ZX1S");
  const std::vector<SKERRY_NET> nets = left_to_right(graph_of(*other));
  ASSERT_GE(nets.size(), 8u);
  const SKERRY_RESULT itself = skerry_route(graph_of(*other), nets);
  ASSERT_TRUE(itself.success) << itself.describe();
  const int width = graph_of(*other).width(), height = graph_of(*other).height();
  ASSERT_GE(width, 10);
  ASSERT_GE(height, 6);

  struct CASE {
    const char* what;
    SKERRY_FACT_TILES tiles;
    bool taken;  // blocks of the route's records copied from the facts
    bool part;   // fewer of them than with the whole die's facts
  };
  // The nets run from column 2 to columns 7 and 9, in every row.
  const CASE cases[] = {
      {"the whole die", {}, true, false},
      {"the die given as its tiles", {0, 0, width - 1, height - 1}, true, false},
      {"beyond the die's edges", {-5, -5, width + 5, height + 5}, true, false},
      {"some of the nets' columns", {4, 0, 7, height - 1}, true, true},
      {"some rows", {0, 2, width - 1, 4}, true, true},
      {"tiles beyond the die", {width + 1, 0, width + 4, height - 1}, false, true},
  };
  size_t whole = 0;
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const auto device = fresh_device("ZX1S");
    const RGV_ROUTE_GRAPH& g = graph_of(*device);
    SKERRY_EARLY_LOOKAHEAD ahead(g, SKERRY_CONFIG{}, c.tiles);
    ahead.wait();
    SKERRY_ROUTER router(g);
    const SKERRY_RESULT r = router.route(nets);
    ASSERT_TRUE(r.success) << r.describe();
    if (c.tiles.whole()) whole = router.blocks_built_ahead();
    if (c.taken)
      EXPECT_GT(router.blocks_built_ahead(), 0u);
    else
      EXPECT_EQ(router.blocks_built_ahead(), 0u);
    if (c.part)
      EXPECT_LT(router.blocks_built_ahead(), whole);
    else
      EXPECT_EQ(router.blocks_built_ahead(), whole);
    EXPECT_EQ(itself.heap_pops, r.heap_pops);
    EXPECT_EQ(itself.iterations, r.iterations);
    ASSERT_EQ(itself.nets.size(), r.nets.size());
    for (size_t i = 0; i < nets.size(); ++i) {
      EXPECT_EQ(itself.nets[i].sink_delay, r.nets[i].sink_delay) << "net " << i;
      ASSERT_EQ(itself.nets[i].tree.nodes.size(), r.nets[i].tree.nodes.size()) << "net " << i;
      for (size_t k = 0; k < itself.nets[i].tree.nodes.size(); ++k) {
        EXPECT_EQ(itself.nets[i].tree.nodes[k].node, r.nets[i].tree.nodes[k].node) << "net " << i;
        EXPECT_EQ(itself.nets[i].tree.nodes[k].parent, r.nets[i].tree.nodes[k].parent) << "net " << i;
      }
    }
  }
}
