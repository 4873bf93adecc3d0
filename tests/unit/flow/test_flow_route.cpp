// The route stage of the compile flow on a small two-clock design: the whole
// design routed over its routing records, the connectivity check catching
// broken routings, and the stages failing instead of storing them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "bsyn/bsyn_sim.h"
#include "cfg/cfg.h"
#include "dev/dev.h"
#include "flow.h"
#include "flow_engines.h"
#include "flow_test_project.h"
#include "msg/msg.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_project.h"
#include "zhd/zhd_snapshot_files.h"

namespace {

namespace fs = std::filesystem;

bool mentions_text(const std::vector<std::string>& lines, const std::string& text)
{
  for (const std::string& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// One project with the design compiled up to routed, shared by the tests
// (each test loads it again). LABs hold at most 10 LUTs, which leaves the
// router room on this small device.
class flow_route : public ::testing::Test {
protected:
  static void SetUpTestSuite()
  {
    s_dir = make_small_flow_project("flow_route", "set_instance_assignment -name CLOCK_PERIOD 2ns -to clk_a\n");
    s_syn = flow_run_syn({project(), ""});
    s_fit = flow_run_fit({project(), "", {FLOW_STAGE::PLAN, FLOW_STAGE::PLACE, FLOW_STAGE::ROUTE}, {}});
  }
  static void TearDownTestSuite() { fs::remove_all(s_dir); }
  void SetUp() override
  {
    ASSERT_EQ(s_syn, FLOW_EXIT_OK);
    ASSERT_EQ(s_fit, FLOW_EXIT_OK);
  }
  void TearDown() override
  {
    zhd_delete_fitter_netlist();
    if (zhd_is_project_open()) {
      EXPECT_TRUE(zhd_project_close(false));
    }
    cfg_clear();
  }

  static std::string project() { return (s_dir / "p").string(); }
  static std::vector<std::string> snapshots()
  {
    std::vector<ZHD_SNAPSHOT> list;
    EXPECT_TRUE(zhd_available_snapshots((s_dir / "zdb" / "p").string(), &list));
    std::vector<std::string> out;
    for (ZHD_SNAPSHOT s : list) out.push_back(s.to_string());
    return out;
  }
  // The routed design, loaded into the fitter environment.
  static NLX_DESIGN& load()
  {
    EXPECT_TRUE(zhd_project_open(project(), ""));
    ZHD_BUILD_OPTIONS o;
    o.stage = "route";
    o.snapshot = ZHD_SNAPSHOT_BASE::routed;
    ZHD_STATUS s = zhd_create_fitter_netlist(o);
    EXPECT_TRUE(s) << s.error;
    return TREN_ENV::get_env()->get_nlx_design();
  }
  static bool mentions(const std::vector<std::string>& lines, const std::string& text)
  {
    return mentions_text(lines, text);
  }

  static inline fs::path s_dir;
  static inline int s_syn = -1, s_fit = -1;
};

// The source records of routed drivers, in record order.
std::vector<int32_t> routed_roots(const NLX_RE_ROUTING& rt)
{
  std::vector<int32_t> out;
  for (int32_t r : rt.roots())
    for (int32_t x : rt.preorder_subtree(r))
      if (rt.is_routing_element(x)) {
        out.push_back(r);
        break;
      }
  return out;
}

int32_t first_element(const NLX_RE_ROUTING& rt, int32_t root, bool last = false)
{
  int32_t found = -1;
  for (int32_t x : rt.preorder_subtree(root))
    if (rt.is_routing_element(x)) {
      found = x;
      if (!last) break;
    }
  return found;
}

TEST_F(flow_route, EveryConnectionIsRoutedAndPassesTheCheck)
{
  EXPECT_EQ(snapshots(), (std::vector<std::string>{"synthesized", "planned", "placed", "routed"}));
  NLX_DESIGN& design = load();
  EXPECT_EQ(flow_check_routing(design), std::vector<std::string>{});
  EXPECT_GT(routed_roots(design.routing()).size(), 20u);
  // Routing again finds nothing left to do and changes nothing.
  const int32_t records = design.routing().used_record_count();
  FLOW_ROUTE_RESULT again = flow_route_design(design);
  EXPECT_TRUE(again.ok());
  EXPECT_EQ(again.routed_connections, 0u);
  EXPECT_GT(again.kept_connections, 50u);
  EXPECT_EQ(design.routing().used_record_count(), records);
}

TEST_F(flow_route, TheCheckFindsBrokenRoutings)
{
  struct CASE {
    const char* what;
    std::function<void(NLX_DESIGN&)> damage;
    const char* expect;
  };
  const std::vector<CASE> cases = {
      {"an input's record removed",
       [](NLX_DESIGN& d) {
         NLX_RE_ROUTING& rt = d.routing();
         int32_t root = routed_roots(rt).front();
         for (int32_t x : rt.preorder_subtree(root))
           if (rt.is_port_record(x) && x != root) {
             NLX_RE_ROUTING_MODIFIER mod(rt, "test");
             mod.erase_record(x);
             return;
           }
       },
       "not routed"},
      {"an element used by two nets",
       [](NLX_DESIGN& d) {
         NLX_RE_ROUTING& rt = d.routing();
         std::vector<int32_t> roots = routed_roots(rt);
         const uint32_t taken = rt.element_node_id(first_element(rt, roots[1], true));
         NLX_RE_ROUTING_MODIFIER mod(rt, "test");
         mod.append_child(first_element(rt, roots[0], true), taken);
       },
       "is used by net of"},
      {"an element its parent does not drive",
       [](NLX_DESIGN& d) {
         NLX_RE_ROUTING& rt = d.routing();
         const RGV_ROUTE_INFO* ri = d.device()->get_die_info()->get_route_info();
         const int32_t parent = first_element(rt, routed_roots(rt).front());
         const uint32_t from = rt.element_node_id(parent);
         std::set<uint32_t> used;
         for (int32_t r = rt.next_used_record(-1); r >= 0; r = rt.next_used_record(r))
           if (rt.is_routing_element(r)) used.insert(rt.element_node_id(r));
         uint32_t stray = 0;
         while (used.contains(stray) || ri->has_edge(from, stray)) ++stray;
         NLX_RE_ROUTING_MODIFIER mod(rt, "test");
         mod.append_child(parent, stray);
       },
       "does not drive"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    NLX_DESIGN& design = load();
    c.damage(design);
    std::vector<std::string> problems = flow_check_routing(design);
    EXPECT_TRUE(mentions(problems, c.expect)) << ::testing::PrintToString(problems);
    zhd_delete_fitter_netlist();
    EXPECT_TRUE(zhd_project_close(false));
  }
}

TEST_F(flow_route, AStageWhoseRoutingFailsTheCheckFailsAndStoresNothing)
{
  auto keep = flow_engines().check_routing;
  flow_engines().check_routing = [](const NLX_DESIGN&) { return std::vector<std::string>{"made up"}; };
  const int rc = flow_run_fit({project(), "", {FLOW_STAGE::RETIME, FLOW_STAGE::FINALIZE}, {}});
  flow_engines().check_routing = keep;
  EXPECT_EQ(rc, FLOW_EXIT_FAILED);
  const std::vector<std::string> now = snapshots();
  EXPECT_EQ(now.back(), "retimed") << "retimed is stored, final is not";
}

TEST_F(flow_route, AnUnroutableDesignFailsWithoutRouting)
{
  // Searches that may expand one node reach no sink.
  const std::vector<std::string> before = snapshots();
  testing::internal::CaptureStderr();
  const int rc = flow_run_fit({project(), "", {FLOW_STAGE::ROUTE}, {{"skerry_max_heap_ops", "1"}}});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, FLOW_EXIT_FAILED);
  EXPECT_NE(err.find("no route"), std::string::npos) << err;
  EXPECT_NE(err.find("the design could not be routed"), std::string::npos) << err;
  EXPECT_EQ(snapshots(), before) << "nothing stored";
}

// Every route of the design as the node ids of its routing elements, in
// record order.
std::vector<std::vector<uint32_t>> routes_of(const NLX_RE_ROUTING& rt)
{
  std::vector<std::vector<uint32_t>> out;
  for (int32_t r : rt.roots()) {
    std::vector<uint32_t> nodes;
    for (int32_t x : rt.preorder_subtree(r))
      if (rt.is_routing_element(x)) nodes.push_back(rt.element_node_id(x));
    if (!nodes.empty()) out.push_back(std::move(nodes));
  }
  return out;
}

// The small design placed in columns 0-6 of the large member (its
// project folder; empty when a stage failed).
fs::path placed_in_left_columns(const std::string& name)
{
  const fs::path dir = make_small_flow_project(name, "");
  std::ofstream(dir / "p.zsf") << "set_global_assignment -name NETLIST_FILE small.blif\n"
                                  "set_global_assignment -name DEVICE ZX3L\n"
                                  "set_global_assignment -name INI_VARS place_pack_max_luts=10\n"
                                  "set_instance_assignment -name PLACE_REGION \"X0 Y0 X6 Y59\" -to |\n";
  const std::string project = (dir / "p").string();
  if (flow_run_syn({project, ""}) != FLOW_EXIT_OK) return {};
  if (flow_run_fit({project, "", {FLOW_STAGE::PLAN, FLOW_STAGE::PLACE}, {}}) != FLOW_EXIT_OK) return {};
  return dir;
}

// The project's placed design opened for the route stage (closed again
// with zhd_delete_fitter_netlist and zhd_project_close).
NLX_DESIGN& open_placed(const std::string& project)
{
  EXPECT_TRUE(zhd_project_open(project, ""));
  ZHD_BUILD_OPTIONS o;
  o.stage = "route";
  o.snapshot = ZHD_SNAPSHOT_BASE::placed;
  const ZHD_STATUS s = zhd_create_fitter_netlist(o);
  EXPECT_TRUE(s) << s.error;
  return TREN_ENV::get_env()->get_nlx_design();
}

// A design held in the left columns of the large member routes on the
// graph of the area its connections can use (FLOW_ROUTE_REQUEST::
// area_graph, ini route_area_graph) exactly as on
// the whole die's graph, which is whole again after the route; a route that
// fails on the area is run again on the whole die's.
TEST(flow_route_area, TheRouteOnTheAreaGraphIsTheWholeDiesRoute)
{
  const fs::path dir = placed_in_left_columns("flow_route_area");
  ASSERT_FALSE(dir.empty());
  const std::string project = (dir / "p").string();
  auto route = [&](bool area_graph, std::vector<std::vector<uint32_t>>* routes) {
    NLX_DESIGN& design = open_placed(project);
    FLOW_ROUTE_REQUEST request;
    request.area_graph = area_graph;
    const FLOW_ROUTE_RESULT r = flow_route_design(design, request);
    const RGV_ROUTE_GRAPH& g = *design.device()->get_die_info()->get_rgv_die_info()->get_route_graph();
    EXPECT_TRUE(g.edge_area().whole);
    if (r.ok()) {
      EXPECT_EQ(flow_check_routing(design), std::vector<std::string>{});
      *routes = routes_of(design.routing());
    }
    zhd_delete_fitter_netlist();
    EXPECT_TRUE(zhd_project_close(false));
    return r;
  };
  std::vector<std::vector<uint32_t>> whole, area;
  const FLOW_ROUTE_RESULT w = route(false, &whole);
  ASSERT_TRUE(w.ok()) << ::testing::PrintToString(w.errors);
  EXPECT_EQ(w.area_tiles, 0u);
  const FLOW_ROUTE_RESULT a = route(true, &area);
  ASSERT_TRUE(a.ok()) << ::testing::PrintToString(a.errors);
  EXPECT_GT(a.area_tiles, 0u);
  EXPECT_LT(a.area_tiles, 142u * 60u / 3u);  // the design's 7 columns and the searches' reach
  EXPECT_FALSE(a.area_fallback);
  EXPECT_EQ(a.area_exits, 0u);
  EXPECT_GT(whole.size(), 20u);
  EXPECT_EQ(area, whole);
  EXPECT_EQ(a.iterations, w.iterations);

  // Searches that may expand one node reach no sink: the area's route
  // fails, the whole die's is tried and fails as well.
  cfg_set_value("skerry_max_heap_ops", "1");
  std::vector<std::vector<uint32_t>> none;
  const FLOW_ROUTE_RESULT f = route(true, &none);
  cfg_clear();
  EXPECT_FALSE(f.ok());
  EXPECT_TRUE(f.area_fallback);
  EXPECT_TRUE(mentions_text(f.errors, "no route")) << ::testing::PrintToString(f.errors);
  fs::remove_all(dir);
}

// With ini device_area the compile's device holds the routing edges of that
// area only: the design inside it routes as on the whole die, nothing
// grows the graph, and the routing checks; a reader outside the area (and
// a route that fails inside it) makes the graph grow to the whole die with
// a warning, not an error.
TEST(flow_route_area, ADeviceBuiltForAnAreaRoutesAsTheWholeDieAndGrowsForReadersOutside)
{
  const fs::path dir = placed_in_left_columns("flow_device_area");
  ASSERT_FALSE(dir.empty());
  const std::string project = (dir / "p").string();
  // `area`: ini device_area; `reader`: what reads the graph after the route.
  auto route = [&](const char* area, std::vector<std::vector<uint32_t>>* routes,
                   const std::function<void(const RGV_ROUTE_GRAPH&)>& reader) {
    HWM_UTILITY::clear_device_cache();
    cfg_set_value("device_area", area);
    NLX_DESIGN& design = open_placed(project);
    const RGV_ROUTE_GRAPH& g = *design.device()->get_die_info()->get_rgv_die_info()->get_route_graph();
    EXPECT_EQ(g.edge_area().whole, *area == 0);
    const FLOW_ROUTE_RESULT r = flow_route_design(design, FLOW_ROUTE_REQUEST{});
    if (r.ok()) {
      EXPECT_EQ(flow_check_routing(design), std::vector<std::string>{});
      *routes = routes_of(design.routing());
    }
    if (reader) reader(g);
    zhd_delete_fitter_netlist();
    EXPECT_TRUE(zhd_project_close(false));
    cfg_clear();
    return r;
  };
  std::vector<std::vector<uint32_t>> whole, area, none;
  const FLOW_ROUTE_RESULT w = route("", &whole, {});
  ASSERT_TRUE(w.ok()) << ::testing::PrintToString(w.errors);

  int growths = -1;
  size_t warnings = 0;
  const FLOW_ROUTE_RESULT a = route("X0 Y0 X45 Y59", &area, [&](const RGV_ROUTE_GRAPH& g) {
    growths = g.growths();  // after the route and its check
    msg_clear_log();
    const uint32_t far = g.find(DEV_ELEMENT_H4, 120, 30, 0, 0);
    const RGV_FANOUT_LIST out = g.fanout(far);
    EXPECT_FALSE(out.empty());
    EXPECT_TRUE(g.edge_area().whole);
    for (const MSG_LOG_RECORD& m : msg_log()) {
      EXPECT_NE(m.type, MSG_POST_TYPE_ERROR) << m.text;
      warnings += m.type == MSG_POST_TYPE_WARNING && m.text.find("whole die's edges") != std::string::npos;
    }
  });
  ASSERT_TRUE(a.ok()) << ::testing::PrintToString(a.errors);
  EXPECT_EQ(growths, 0);
  EXPECT_EQ(warnings, 1u);
  EXPECT_EQ(a.area_tiles, 46u * 60u);
  EXPECT_FALSE(a.area_fallback);
  EXPECT_EQ(a.area_exits, 0u);
  EXPECT_EQ(area, whole);
  EXPECT_EQ(a.iterations, w.iterations);
  EXPECT_TRUE(mentions_text(a.warnings, "the area the device was built for")) << ::testing::PrintToString(a.warnings);

  // A route that fails inside the area grows the graph and runs again.
  cfg_set_value("skerry_max_heap_ops", "1");
  const FLOW_ROUTE_RESULT f = route("X0 Y0 X45 Y59", &none, [&](const RGV_ROUTE_GRAPH& g) { growths = g.growths(); });
  EXPECT_FALSE(f.ok());
  EXPECT_TRUE(f.area_fallback);
  EXPECT_EQ(growths, 1);
  EXPECT_TRUE(mentions_text(f.errors, "no route")) << ::testing::PrintToString(f.errors);
  HWM_UTILITY::clear_device_cache();
  fs::remove_all(dir);
}

}  // namespace

// Which tiles a partition compile's fence closes: those of another
// partition's cell within the ring of its own cell or beside a stub's wire
// beyond it, not its own, not in an open corridor, not outside every other
// cell.
TEST(flow_route_fence, ItClosesTheOtherCellsTilesWithinTheRing)
{
  FLOW_ROUTE_FENCE f;
  f.own = {10, 10, 19, 19};
  f.others = {{20, 10, 39, 19}, {10, 20, 19, 39}};
  f.ring = 3;
  f.open = {{21, 15, 22, 16}};
  f.stubs = {{25, 12, 26, 13}, {5, 5, 6, 6}};
  struct CASE {
    int x, y;
    bool fenced;
  };
  const CASE cases[] = {
      {15, 15, false},  // its own cell
      {20, 10, true},   // the cell east, at the border
      {22, 12, true},   // three tiles in
      {23, 12, false},  // four: beyond the ring
      {21, 15, false},  // an open corridor
      {12, 22, true},   // the cell north
      {12, 23, false},  // beyond the ring
      {8, 15, false},   // within the ring, but no other cell's
      {22, 22, false},  // diagonal: in neither other cell
      {25, 13, true},   // beyond the ring, beside a stub's wire
      {27, 13, false},  // beyond the ring and the stub's margin
      {5, 5, false},    // beside a stub, but in no other cell
  };
  for (const CASE& c : cases) EXPECT_EQ(f.fences(c.x, c.y), c.fenced) << c.x << "," << c.y;
  f.ring = 0;
  EXPECT_FALSE(f.active());
  EXPECT_FALSE(f.fences(20, 10));
}

// The small design in columns 0-6 of the large member, routed with a fence
// around some tiles whose wires its unfenced route takes (and where no
// terminal of its lies): the fenced route uses none of their wires, and the
// routing checks; a route that fails in the fence runs again without it
// and says so.
TEST(flow_route_fence, TheRouteKeepsOffTheFencedWires)
{
  const fs::path dir = placed_in_left_columns("flow_route_fence");
  ASSERT_FALSE(dir.empty());
  const std::string project = (dir / "p").string();
  // The route with `f`: the tiles of the wires it uses and of its other
  // elements (pins).
  std::set<std::pair<int, int>> wire_tiles, pin_tiles;
  auto route = [&](const FLOW_ROUTE_FENCE& f) {
    NLX_DESIGN& design = open_placed(project);
    FLOW_ROUTE_REQUEST request;
    request.fence = f;
    const FLOW_ROUTE_RESULT r = flow_route_design(design, request);
    const RGV_ROUTE_GRAPH& g = *design.device()->get_die_info()->get_rgv_die_info()->get_route_graph();
    wire_tiles.clear();
    pin_tiles.clear();
    if (r.ok()) {
      EXPECT_EQ(flow_check_routing(design), std::vector<std::string>{});
      for (const std::vector<uint32_t>& nodes : routes_of(design.routing()))
        for (uint32_t n : nodes) (g.element(n).is_wire() ? wire_tiles : pin_tiles).emplace(g.x(n), g.y(n));
    }
    zhd_delete_fitter_netlist();
    EXPECT_TRUE(zhd_project_close(false));
    return r;
  };
  const FLOW_ROUTE_RESULT open = route(FLOW_ROUTE_FENCE{});
  ASSERT_TRUE(open.ok()) << ::testing::PrintToString(open.errors);
  EXPECT_EQ(open.fenced, 0u);
  // The other partition's cell: the tiles of the first few wires the route
  // took where it has no pin; the compile's own cell the die's corner.
  FLOW_ROUTE_FENCE fence;
  fence.own = {141, 59, 141, 59};
  fence.ring = 200;
  std::set<std::pair<int, int>> closed;
  for (const auto& [x, y] : wire_tiles)
    if (!pin_tiles.contains({x, y}) && closed.size() < 8) {
      closed.emplace(x, y);
      fence.others.push_back({x, y, x, y});
    }
  ASSERT_GE(closed.size(), 4u);
  const FLOW_ROUTE_RESULT fenced = route(fence);
  ASSERT_TRUE(fenced.ok()) << ::testing::PrintToString(fenced.errors);
  EXPECT_GT(fenced.fenced, 100u);
  EXPECT_FALSE(fenced.fence_dropped);
  for (const auto& t : closed) EXPECT_FALSE(wire_tiles.contains(t)) << t.first << "," << t.second;
  EXPECT_TRUE(mentions_text(fenced.warnings, "wires of the neighbouring partitions' cells within 200 tiles"))
      << ::testing::PrintToString(fenced.warnings);

  // Searches that may expand one node reach no sink: the route fails in
  // the fence, runs again without it and fails there too.
  cfg_set_value("skerry_max_heap_ops", "1");
  const FLOW_ROUTE_RESULT f = route(fence);
  cfg_clear();
  EXPECT_FALSE(f.ok());
  EXPECT_TRUE(f.fence_dropped);
  EXPECT_TRUE(mentions_text(f.errors, "no route")) << ::testing::PrintToString(f.errors);
  fs::remove_all(dir);
}

// Per LUT (by name): its data inputs as (pin, driver name) and its mask.
std::map<std::string, std::pair<std::vector<std::pair<int, std::string>>, uint64_t>> lut_inputs(
    const NLX_DESIGN& design)
{
  std::map<std::string, std::pair<std::vector<std::pair<int, std::string>>, uint64_t>> out;
  for (NLX_ATOM_NETLIST* nl : design.all_netlists())
    for (NLX_ATOM_NODE* n : nl->raw_nodes()) {
      if (n->is_deleted() || !n->is_lcell_comb()) continue;
      auto& [inputs, mask] = out[n->get_string_hpath()];
      for (NLX_ATOM_ITERM* t : n->iterms()) {
        const NLX_ATOM_OTERM* d = t->get_source(NLX_TRAVERSE_FLATTEN);
        inputs.emplace_back(int(t->get_port_type()) - int(NLX_IPORT::DATAA), d ? d->get_string_hpath() : "-");
      }
      std::sort(inputs.begin(), inputs.end());
      mask = n->get_lutmask().get_value();
    }
  return out;
}

// With lut_input_swap a LUT input may end at a free data pin of its LUT:
// the inputs that did move there, the routing reaches every input at its
// pin, and the design computes what it computed before (the masks follow
// their inputs). Off, the route is the route without alternatives.
TEST(flow_route_swap, InputsThatEndAtAnotherPinMoveThereAndTheDesignComputesTheSame)
{
  const fs::path dir = make_small_flow_project("flow_route_swap", "");
  const std::string project = (dir / "p").string();
  ASSERT_EQ(flow_run_syn({project, ""}), FLOW_EXIT_OK);
  ASSERT_EQ(flow_run_fit({project, "", {FLOW_STAGE::PLAN, FLOW_STAGE::PLACE}, {}}), FLOW_EXIT_OK);
  struct RUN {
    FLOW_ROUTE_RESULT result;
    std::vector<std::vector<uint32_t>> routes;
    std::map<std::string, std::pair<std::vector<std::pair<int, std::string>>, uint64_t>> before, after;
    std::string difference;
    std::vector<std::string> problems;
    bool loop = true;
  };
  auto route = [&](bool swap) {
    RUN run;
    NLX_DESIGN& design = open_placed(project);
    const BSYN_SIM_TRACE was = bsyn_simulate(design, 64, 5);
    run.before = lut_inputs(design);
    FLOW_ROUTE_REQUEST request;
    request.lut_input_swap = swap;
    run.result = flow_route_design(design, request);
    run.problems = flow_check_routing(design);
    run.routes = routes_of(design.routing());
    run.after = lut_inputs(design);
    const BSYN_SIM_TRACE now = bsyn_simulate(design, 64, 5);
    run.loop = was.loop || now.loop || was.outputs.empty();
    run.difference = bsyn_trace_difference(was, now);
    zhd_delete_fitter_netlist();
    EXPECT_TRUE(zhd_project_close(false));
    return run;
  };
  const RUN off = route(false);
  ASSERT_TRUE(off.result.ok()) << ::testing::PrintToString(off.result.errors);
  EXPECT_EQ(off.result.lut_inputs_moved, 0u);
  EXPECT_EQ(off.after, off.before);
  const RUN on = route(true);
  ASSERT_TRUE(on.result.ok()) << ::testing::PrintToString(on.result.errors);
  EXPECT_EQ(on.problems, std::vector<std::string>{});
  EXPECT_FALSE(on.loop);
  EXPECT_EQ(on.difference, "");
  EXPECT_GT(on.result.lut_inputs_moved, 0u);
  // Exactly the moved inputs changed pins: each LUT keeps its drivers.
  size_t moved = 0, masks = 0;
  for (const auto& [name, was] : on.before) {
    const auto& now = on.after.at(name);
    std::multiset<std::string> a, b;
    for (const auto& [pin, d] : was.first) a.insert(d);
    for (const auto& [pin, d] : now.first) b.insert(d);
    EXPECT_EQ(a, b) << name;
    for (const auto& in : now.first) moved += std::find(was.first.begin(), was.first.end(), in) == was.first.end();
    masks += now.second != was.second;
  }
  EXPECT_EQ(moved, on.result.lut_inputs_moved);
  EXPECT_GT(masks, 0u);
  // The same route again, the same moves.
  const RUN again = route(true);
  EXPECT_EQ(again.routes, on.routes);
  EXPECT_EQ(again.after, on.after);
  fs::remove_all(dir);
}
