// The engine's placement calls, implement and its steps, and the queries.
#include <gtest/gtest.h>

#include "arx/arx_names.h"
#include "lur_small_design.h"
#include "lur/lur_util.h"
#include "nlx/nlx_routing.h"

namespace {

// Fixture for the tests of the engine's implement steps, placement calls and queries. A test picks
// its steps, edits the small design through eng, runs implement, looks at the status and the
// pending sinks, and often restores a checkpoint so that the next case starts from the same
// design. In that design ra feeds b's DATAA and c's DATAB, b feeds rb and rb feeds c's DATAA,
// which is where the expected sink counts come from. The three pointers below stay null until
// use_test_steps runs, so a test that reads them must call it first.
class lurEngine : public LUR_SMALL_DESIGN {
protected:
  // Test doubles for every step but the one a test looks at.
  void use_test_steps()
  {
    legality = std::make_shared<TEST_LEGALITY>();
    router = std::make_shared<TEST_ROUTER>(fx);
    timing = std::make_shared<TEST_TIMING>();
    // Engine and fixture share these objects, so a test can change a verdict or read a counter on
    // its own pointer after the step is installed. The placer is not kept, because no test looks
    // inside it.
    eng->set_legality(legality);
    eng->set_router(router);
    eng->set_placer(std::make_shared<TEST_PLACER>());
    eng->set_timing(timing);
  }
  // Each record's element is driven by its parent's element, up to the root.
  std::string path_error(NLX_ATOM_ITERM* sink)
  {
    const NLX_RE_ROUTING& rt = fx.routing();
    const RGV_ROUTE_INFO* ri = fx.die()->get_route_info();
    int32_t r = rt.find_sink_record(sink);
    if (r < 0) return "no sink record";
    // The sink record stands for the input term and not for a routing element, so the walk begins
    // at its parent, the last element before the term.
    int32_t child = rt.raw_parent(r);
    // The pair (p, child) moves up one record at a time and stops at the first parent that is no
    // routing element, the source record. For source, w1, w2, sink only the edge w1 to w2 is
    // tested; with a single element between source and sink there is no pair and the path passes.
    for (int32_t p = rt.raw_parent(child); p >= 0 && rt.is_routing_element(p); child = p, p = rt.raw_parent(p))
      if (!ri->has_edge(rt.element_node_id(p), rt.element_node_id(child))) return "a record is not driven by its parent";
    // An empty string means the path holds, so callers compare with "" and a failing test prints
    // the reason.
    return "";
  }

  std::shared_ptr<TEST_LEGALITY> legality;
  std::shared_ptr<TEST_ROUTER> router;
  std::shared_ptr<TEST_TIMING> timing;
};

// ------------------------------------------------------------ implement

TEST_F(lurEngine, StepsOutsideThisBuildFailAndSaySo)
{
  struct CASE {
    const char* what;
    std::function<void()> setup;
    uint8_t status;
    const char* library;
  } cases[] = {
      {"placement", [&] {
         // c is unplaced so that the placement step has a node to work on; the loop below sets
         // do_placement for every row.
         eng->set_placer(lur_unavailable_placer());
         ASSERT_TRUE(eng->set_location(c, NLX_LOCATION_UNPLACED));
       }, LUR_IMPLEMENT_INCOMPLETE_PLACEMENT, "platform/place"},
      {"routing", [&] { eng->set_router(lur_unavailable_router()); }, LUR_IMPLEMENT_NO_ROUTE, "platform/skerry"},
      {"legality", [&] { eng->set_legality(lur_unavailable_legality()); }, LUR_IMPLEMENT_ILLEGAL_LOCATION, "platform/legality"},
      {"timing", [&] {
         // The loop turns the analysis off just before it calls setup, so this row has to turn it
         // on again. Otherwise the timing step would not be asked and the row could not fail.
         eng->set_timing(lur_unavailable_timing());
         eng->set_implement_sta_option(LUR_STA_PERFORM_ANALYSIS_ONLY);
       }, LUR_IMPLEMENT_DONT_TOUCH_NODE, "platform/timing"},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.what);
    LUR_CHECKPOINT_ID id = eng->get_checkpoint_id();
    // The doubles are installed anew on each pass, which takes out the unavailable step of the row
    // before. setup must therefore come after this call, or its own step would be replaced too.
    use_test_steps();
    eng->set_implement_sta_option(LUR_STA_OFF);
    k.setup();
    // The rerouted input is the work that implement has to do. It must still be pending after the
    // failure, so that a later implement can pick it up.
    ASSERT_TRUE(eng->reroute(input(c, NLX_IPORT::DATAB)));
    LUR_IMPLEMENT_ARGS args;
    args.do_placement = true;
    LUR_RESULT r = eng->implement(args);
    EXPECT_EQ(r.status, k.status);
    EXPECT_NE(r.message.find(k.library), std::string::npos) << r.message;
    EXPECT_FALSE(eng->get_pending_sinks().empty()) << "the work stays pending";
    ASSERT_TRUE(eng->restore_checkpoint(id).ok);
  }
  // With nothing to do, nothing is claimed and nothing fails.
  eng->set_legality(lur_unavailable_legality());
  eng->set_timing(lur_unavailable_timing());
  // This relies on the last restore of the loop having taken back the pending reroute. The
  // unavailable steps are installed, yet implement succeeds because it has no work to bring to
  // them.
  EXPECT_EQ(eng->implement(LUR_IMPLEMENT_ARGS{}).status, LUR_IMPLEMENT_SUCCESS);
}

TEST_F(lurEngine, ImplementReportsTheFirstFailingStep)
{
  use_test_steps();
  eng->set_implement_sta_option(LUR_STA_OFF);
  // The expected statuses are plain numbers, so the table also pins the values of the enum. An
  // illegal location is 1, LAB legality 3, a clock region 0 and success 13. Since 0 is a failure
  // and 13 the success, a result must be tested with ok() and not for zero or nonzero.
  struct CASE {
    const char* what;
    uint8_t legality_verdict;
    bool router_fails;
    uint8_t status;
  } cases[] = {
      {"illegal location", LUR_IMPLEMENT_ILLEGAL_LOCATION, false, 1},
      {"LAB control signals", LUR_IMPLEMENT_LAB_LEGALITY, false, 3},
      {"clock region", LUR_IMPLEMENT_CLOCK_REGION, false, 0},
      {"no route comes before legality", LUR_IMPLEMENT_LAB_LEGALITY, true, 5},
      {"success", LUR_IMPLEMENT_SUCCESS, false, 13},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.what);
    LUR_CHECKPOINT_ID id = eng->get_checkpoint_id();
    // Both doubles are set on every pass so that nothing carries over from the row before. In the
    // fourth row both of them fail: the answer is 5 from the router and not 3 from the legality
    // verdict, which shows that a missing route is reported first.
    legality->verdict = k.legality_verdict;
    router->fail_all = k.router_fails;
    ASSERT_TRUE(eng->connect({b->get_preferred_oterm()->get_logical_port(), {c->get_id(), NLX_IPORT::DATAC, 0}, false, 0}));
    LUR_RESULT r = eng->implement(LUR_IMPLEMENT_ARGS{});
    EXPECT_EQ(r.status, k.status) << r.message;
    if (r.ok()) {
      // The connection just made is the only pending work, so it is the whole list of routed
      // inputs, and the legality double must have been handed the same list.
      EXPECT_EQ(r.ir_iterms, std::vector<NLX_ATOM_ITERM*>{input(c, NLX_IPORT::DATAC)});
      EXPECT_TRUE(eng->get_pending_sinks().empty());
      EXPECT_EQ(legality->last.sinks, r.ir_iterms);
    } else {
      EXPECT_EQ(eng->get_pending_sinks().size(), 1u) << "a failed implement leaves its work pending";
    }
    if (k.router_fails) {
      EXPECT_EQ(r.failed.size(), 1u);
    }
    // The restore removes the connection and its pending sink. Without it the next row would start
    // with the input already connected, and its counts of one would no longer speak for that row
    // alone.
    ASSERT_TRUE(eng->restore_checkpoint(id).ok);
  }
}

TEST_F(lurEngine, PlacementIsCompletedOrReported)
{
  use_test_steps();
  eng->set_implement_sta_option(LUR_STA_OFF);
  // A created atom has no location yet, so the connection into it cannot be routed. The three
  // implement calls below meet this same state with different arguments.
  NLX_ATOM_NODE* n = eng->create_atom(NLX_BASIC_COMB, NLX_OPORT::COMBOUT, fx.design().names().create_instance_name("n"), nullptr, 0);
  ASSERT_TRUE(eng->connect({a->get_preferred_oterm()->get_logical_port(), {n->get_id(), NLX_IPORT::DATAA, 0}, false, 0}));
  LUR_IMPLEMENT_ARGS check;
  check.check_fully_placed = true;
  // With check_fully_placed an unplaced node is an error, and the message must give its name in
  // quotes so that a user can find it.
  LUR_RESULT r = eng->implement(check);
  EXPECT_EQ(r.status, LUR_IMPLEMENT_INCOMPLETE_PLACEMENT);
  EXPECT_NE(r.message.find("'n'"), std::string::npos) << r.message;
  // With neither flag set the unplaced node is no error: implement succeeds and leaves the
  // connection in the pending list. Success therefore does not mean that the list is empty.
  r = eng->implement(LUR_IMPLEMENT_ARGS{});
  EXPECT_EQ(r.status, LUR_IMPLEMENT_SUCCESS) << "without placement the connection waits";
  EXPECT_EQ(eng->get_pending_sinks().size(), 1u);
  LUR_IMPLEMENT_ARGS place;
  place.do_placement = true;
  // do_placement lets the placer double give n a location, after which the waiting connection can
  // be routed in the same call and leaves the pending list.
  r = eng->implement(place);
  ASSERT_EQ(r.status, LUR_IMPLEMENT_SUCCESS) << r.message;
  EXPECT_TRUE(n->is_placed());
  EXPECT_TRUE(r.placement_changed);
  EXPECT_TRUE(eng->get_pending_sinks().empty());
  EXPECT_EQ(timing->updates, 0) << "STA mode 0";
}

TEST_F(lurEngine, TimingRunsWhenTheModeAsksAndTheCallbackFollows)
{
  use_test_steps();
  int calls = 0;
  // The analysis option stays at its default here, LUR_STA_PERFORM_ANALYSIS_ONLY, so implement
  // reaches the timing double. The callback holds calls by reference and stays registered during
  // the second implement, so the counter has to outlive both.
  eng->get_implement_callbacks().register_post_dat_callback(
      [&](std::vector<NLX_ATOM_NODE*>, std::vector<NLX_ATOM_NODE*> changed, std::vector<NLX_ATOM_OTERM*>,
          std::vector<NLX_ATOM_ITERM*> sinks) {
        ++calls;
        EXPECT_FALSE(changed.empty());
        EXPECT_EQ(sinks.size(), 1u);
        return true;
      });
  ASSERT_TRUE(eng->reroute(input(c, NLX_IPORT::DATAA)));
  ASSERT_EQ(eng->implement(LUR_IMPLEMENT_ARGS{}).status, LUR_IMPLEMENT_SUCCESS);
  EXPECT_EQ(timing->updates, 1);
  EXPECT_EQ(timing->last.mode, LUR_STA_PERFORM_ANALYSIS_ONLY);
  EXPECT_EQ(calls, 1);
  // The same edit is implemented a second time and only this flag differs, so the count staying at
  // 1 is the flag's doing and not a lack of work.
  eng->set_implement_skip_ix3n3(true);
  ASSERT_TRUE(eng->reroute(input(c, NLX_IPORT::DATAA)));
  ASSERT_EQ(eng->implement(LUR_IMPLEMENT_ARGS{}).status, LUR_IMPLEMENT_SUCCESS);
  EXPECT_EQ(timing->updates, 1) << "the incremental update is skipped";
}

TEST_F(lurEngine, SkerryRoutesChangedConnectionsAndARestoreTakesThemBack)
{
  // The router is looked up by name because this test needs real routes, with elements and edges
  // that path_error can follow. The double does not serve for that.
  if (std::string(eng->router().name()) != "skerry") GTEST_SKIP() << "the router is not part of this build";
  eng->set_legality(std::make_shared<TEST_LEGALITY>());
  eng->set_implement_sta_option(LUR_STA_OFF);
  const std::string before = lur_snapshot(*eng);
  LUR_CHECKPOINT_ID id = eng->get_checkpoint_id();
  NLX_ATOM_ITERM* kept = input(c, NLX_IPORT::DATAB);  // another sink of ra's net
  // This is a copy of the record list, taken before the edits. ra's net gains a sink and loses b's
  // path during implement, and the comparison below shows that the branch to the kept sink was not
  // torn up and routed again.
  const NLX_RE_ROUTING::SINK_LIST kept_records = fx.routing().raw_sink_records(kept);
  ASSERT_TRUE(eng->connect({ra->get_preferred_oterm()->get_logical_port(), {c->get_id(), NLX_IPORT::DATAD, 0}, false, 0}));
  // Moving b invalidates the routes at both of its ends: its DATAA, fed by ra, and the input of rb
  // that it drives. Together with the new DATAD on c that makes the three routed inputs expected
  // below.
  ASSERT_TRUE(eng->set_location(b, gid("X3_Y3_N3")));
  LUR_RESULT r = eng->implement(LUR_IMPLEMENT_ARGS{});
  ASSERT_EQ(r.status, LUR_IMPLEMENT_SUCCESS) << r.message;
  EXPECT_EQ(r.ir_iterms.size(), 3u) << "the new sink, b's input and b's sink";
  for (NLX_ATOM_ITERM* t : r.ir_iterms) EXPECT_EQ(path_error(t), "") << t->get_my_node()->get_string_hpath();
  EXPECT_EQ(fx.routing().raw_sink_records(kept), kept_records) << "the net's other paths are kept";
  EXPECT_EQ(fx.routing().check_consistency(), "");
  ASSERT_NE(r.ir_result, nullptr);
  // The result of the routing step can be asked for the delay of a connection by its two terms.
  // One entry stands for one hop, as no register lies on the way.
  EXPECT_EQ(r.ir_result->get_delay_estimate(ra->get_preferred_oterm(), input(c, NLX_IPORT::DATAD)).size(), 1u);
  ASSERT_TRUE(eng->restore_checkpoint(id).ok);
  EXPECT_EQ(lur_first_difference(before, lur_snapshot(*eng)), "");
  // The router's view followed the restore: the same change routes again.
  ASSERT_TRUE(eng->connect({ra->get_preferred_oterm()->get_logical_port(), {c->get_id(), NLX_IPORT::DATAD, 0}, false, 0}));
  // This fails if the router still counts the elements of the undone routes as taken after the
  // restore.
  EXPECT_EQ(eng->implement(LUR_IMPLEMENT_ARGS{}).status, LUR_IMPLEMENT_SUCCESS);
}

// A router whose search state was released between two implements builds
// it again from the engine's element use: the second implement routes as it
// would have (the first one's routing an obstacle), after a restore too.
TEST_F(lurEngine, SkerryRoutesTheSameAfterItsSearchStateIsReleased)
{
  if (std::string(eng->router().name()) != "skerry") GTEST_SKIP() << "the router is not part of this build";
  eng->set_legality(std::make_shared<TEST_LEGALITY>());
  eng->set_implement_sta_option(LUR_STA_OFF);
  // Each run begins and ends at this checkpoint, so the snapshots it returns describe the same two
  // edits made on the same design and can be compared as text.
  const LUR_CHECKPOINT_ID start = eng->get_checkpoint_id();
  // Two edits, each implemented on its own; `release` frees the router's
  // state before the named implement (0: none).
  auto run = [&](int release) {
    if (release == 1) eng->release_router_search_state();
    // EXPECT is used throughout the lambda because it returns a string, and a fatal ASSERT needs a
    // function that returns nothing.
    EXPECT_TRUE(
        eng->connect({ra->get_preferred_oterm()->get_logical_port(), {c->get_id(), NLX_IPORT::DATAD, 0}, false, 0}));
    EXPECT_TRUE(eng->set_location(b, gid("X3_Y3_N3")));
    LUR_RESULT r = eng->implement(LUR_IMPLEMENT_ARGS{});
    EXPECT_EQ(r.status, LUR_IMPLEMENT_SUCCESS) << r.message;
    // This is the harder moment to lose the state: the routes of the first implement are in the
    // design by now, and the rebuilt state must treat their elements as taken, or the second
    // implement would route differently.
    if (release == 2) eng->release_router_search_state();
    EXPECT_TRUE(
        eng->connect({a->get_preferred_oterm()->get_logical_port(), {c->get_id(), NLX_IPORT::DATAC, 0}, false, 0}));
    EXPECT_TRUE(eng->set_location(rb, gid("X3_Y2_N1")));
    r = eng->implement(LUR_IMPLEMENT_ARGS{});
    EXPECT_EQ(r.status, LUR_IMPLEMENT_SUCCESS) << r.message;
    for (NLX_ATOM_ITERM* t : r.ir_iterms) EXPECT_EQ(path_error(t), "") << t->get_my_node()->get_string_hpath();
    EXPECT_EQ(fx.routing().check_consistency(), "");
    // The snapshot is taken before the restore below, since it is the routed design that the runs
    // are compared by.
    const std::string after = lur_snapshot(*eng);
    EXPECT_TRUE(eng->restore_checkpoint(start).ok);
    return after;
  };
  const std::string kept = run(0);
  // The run with 1 releases a state that has already followed the restore of the run before it.
  // The second run with 2 repeats the first one, so a difference there would come from something
  // left over between runs.
  for (int release : {2, 1, 2}) {
    SCOPED_TRACE(release);
    EXPECT_EQ(lur_first_difference(kept, run(release)), "");
  }
  // The new router keeps the routing of the design as obstacles: a
  // connection whose every way in is taken still has no route.
  NLX_ATOM_ITERM* t = eng->connect_to_driver(a->get_preferred_oterm()->get_logical_port(),
                                             {c->get_id(), NLX_IPORT::DATAE, 0}, false, 0);
  ASSERT_NE(t, nullptr);
  {
    // Every element that leads into the new input is hung below b's source record, so another net
    // holds them all. The braces end the modifier before the router is asked.
    NLX_RE_ROUTING& rt = fx.routing();
    NLX_RE_ROUTING_MODIFIER mod(rt, "block");
    const int32_t other = rt.find_source_record(b->get_preferred_oterm());
    for (uint32_t e : nlx_term_pin_elements(fx.die(), t)) mod.append_child(other, e);
  }
  // Releasing after the block means that the router can learn of the taken elements only by
  // building its state again, which is what this part tests.
  eng->release_router_search_state();
  const LUR_RESULT r = eng->implement(LUR_IMPLEMENT_ARGS{});
  EXPECT_EQ(r.status, LUR_IMPLEMENT_NO_ROUTE) << r.message;
  EXPECT_TRUE(eng->restore_checkpoint(start).ok);
}

TEST_F(lurEngine, SkerryStatusesForBlockedAndGlobalConnections)
{
  if (std::string(eng->router().name()) != "skerry") GTEST_SKIP() << "the router is not part of this build";
  eng->set_legality(std::make_shared<TEST_LEGALITY>());
  eng->set_implement_sta_option(LUR_STA_OFF);
  NLX_RE_ROUTING& rt = fx.routing();
  struct CASE {
    const char* what;
    std::function<void()> setup;
    uint8_t status;
  } cases[] = {
      {"every element into the input is taken", [&] {
         NLX_ATOM_ITERM* t = eng->connect_to_driver(a->get_preferred_oterm()->get_logical_port(),
                                                    {c->get_id(), NLX_IPORT::DATAE, 0}, false, 0);
         int32_t other = rt.find_source_record(b->get_preferred_oterm());
         NLX_RE_ROUTING_MODIFIER mod(rt, "block");
         // b's net takes each element through which c's DATAE can be reached, which leaves the
         // router no last step into the input.
         for (uint32_t e : nlx_term_pin_elements(fx.die(), t)) mod.append_child(other, e);
       }, LUR_IMPLEMENT_NO_ROUTE},
      {"a global connection into a LUT input", [&] {
         // The last field asks for a global connection, where ordinary connections here pass 0. A
         // LUT input cannot be reached that way, so implement must answer with a status of its own
         // and not with a plain missing route.
         eng->connect({rb->get_preferred_oterm()->get_logical_port(), {c->get_id(), NLX_IPORT::DATAC, 0}, false, NLX_GLOBAL_CONNECT});
       }, LUR_IMPLEMENT_GLOBAL_NOT_ON_CLOCK_NETWORK},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string before = lur_snapshot(*eng);
    LUR_CHECKPOINT_ID id = eng->get_checkpoint_id();
    k.setup();
    LUR_RESULT r = eng->implement(LUR_IMPLEMENT_ARGS{});
    EXPECT_EQ(r.status, k.status) << r.message;
    EXPECT_FALSE(r.failed.empty());
    ASSERT_TRUE(eng->restore_checkpoint(id).ok);
    EXPECT_EQ(lur_first_difference(before, lur_snapshot(*eng)), "");
  }
}

// A pipeline register in the routing: implement puts it on a free wire that
// can hold one; the connection into it ends at that wire, the one out of it
// starts there (its source record stands for the wire); the connectivity
// check passes and a restore gives back the design.
TEST_F(lurEngine, PipelineRegisterOnAWireEndsOneNetAndStartsTheNext)
{
  if (std::string(eng->router().name()) != "skerry") GTEST_SKIP() << "the router is not part of this build";
  eng->set_legality(std::make_shared<TEST_LEGALITY>());
  eng->set_implement_sta_option(LUR_STA_OFF);
  NLX_RE_ROUTING& rt = fx.routing();
  const RGV_ROUTE_INFO* ri = fx.die()->get_route_info();
  const std::string before = lur_snapshot(*eng);
  LUR_CHECKPOINT_ID id = eng->get_checkpoint_id();
  NLX_ATOM_NODE* pipe = eng->create_atom(NLX_BASIC_REGISTER, NLX_OPORT::Q, b, "pipe", NLX_PHYS_VOLU);
  ASSERT_TRUE(pipe);
  ASSERT_TRUE(drive(b, pipe, NLX_IPORT::D));
  ASSERT_TRUE(drive(pipe, c, NLX_IPORT::DATAE));
  // The default arguments do not ask for placement, yet the register has a location afterwards. An
  // ordinary atom without a location would be left waiting, as PlacementIsCompletedOrReported
  // shows.
  LUR_RESULT r = eng->implement(LUR_IMPLEMENT_ARGS{});
  ASSERT_EQ(r.status, LUR_IMPLEMENT_SUCCESS) << r.message;
  const uint32_t at = pipe->get_location_index();
  // The location index of such a register names a routing element and not a place block, so code
  // that reads locations has to ask which kind it holds.
  ASSERT_TRUE(dev_gid_is_route(at));
  EXPECT_TRUE(ri->get_route_element(at)->is_volu_capable());
  // Into the data input: the last element is the register's wire.
  const int32_t d = rt.find_sink_record(input(pipe, NLX_IPORT::D));
  ASSERT_GE(d, 0);
  EXPECT_EQ(rt.element_gid(rt.raw_parent(d)), at);
  // Out of the register: every first element is driven by the wire, which
  // the tree does not hold again.
  const int32_t q = rt.find_source_record(pipe->get_preferred_oterm());
  ASSERT_GE(q, 0);
  ASSERT_FALSE(rt.children(q).empty());
  for (int32_t k : rt.children(q)) EXPECT_TRUE(ri->has_edge(dev_node_from_gid(at), rt.element_node_id(k)));
  // The walk also meets the source record and the sink records, which are no routing elements, so
  // the index is compared only where the record stands for an element.
  for (int32_t k : rt.preorder_subtree(q)) {
    if (rt.is_routing_element(k)) {
      EXPECT_NE(rt.element_gid(k), at);
    }
  }
  EXPECT_EQ(lur_check_routing(fx.design()), std::vector<std::string>{});
  // A second register may not take the wire of the first.
  NLX_ATOM_NODE* other = eng->create_atom(NLX_BASIC_REGISTER, NLX_OPORT::Q, b, "other", NLX_PHYS_VOLU);
  EXPECT_FALSE(eng->set_location(other, at));
  ASSERT_TRUE(eng->restore_checkpoint(id).ok);
  EXPECT_EQ(lur_first_difference(before, lur_snapshot(*eng)), "");
}

// ------------------------------------------------------------ placement

TEST_F(lurEngine, FindLocationAnswersFromDeviceOccupancyAndLegality)
{
  use_test_steps();
  NLX_ATOM_NODE* box = fx.add_box("bx");
  NLX_ATOM_NODE* n = eng->create_atom(NLX_BASIC_COMB, NLX_OPORT::COMBOUT, nullptr, nullptr, 0);
  // Fill every LUT position of the LAB at (5, 5).
  for (int z = 0; z < 60; z += 3) {
    // Stepping by 3 from 0 to 57 gives 20 LUT positions, the same number the search for all sites
    // finds in an empty LAB below. The other 40 of the 60 positions hold registers.
    NLX_ATOM_NODE* f = eng->create_atom(NLX_BASIC_COMB, NLX_OPORT::COMBOUT, nullptr, nullptr, 0);
    ASSERT_TRUE(eng->set_location(f, gid(fmt::format("X5_Y5_N{}", z)))) << eng->last_error();
  }
  struct CASE {
    const char* what;
    NLX_ATOM_NODE* node;
    std::pair<uint32_t, uint32_t> xy;
    // What the legality double answers for a site. In the rows where it says success, another
    // status must come from the device, the node or the occupancy; in the clock row the refusal
    // has to come through unchanged.
    LUR_FIND_LOC_STATUS site_verdict;
    LUR_FIND_LOC_STATUS status;
  } cases[] = {
      {"a free LUT position", n, {5, 6}, LUR_FIND_LOC_SUCCESS, LUR_FIND_LOC_SUCCESS},
      {"an IO tile", n, {0, 3}, LUR_FIND_LOC_SUCCESS, LUR_FIND_LOC_NON_LAB_LOCATION},
      {"a full LAB", n, {5, 5}, LUR_FIND_LOC_SUCCESS, LUR_FIND_LOC_NO_EMPTY_LOCATION},
      {"a box", box, {5, 6}, LUR_FIND_LOC_SUCCESS, LUR_FIND_LOC_UNSUPPORTED_NODE},
      {"the clock rules refuse", n, {5, 6}, LUR_FIND_LOC_CLOCK_LEGALITY, LUR_FIND_LOC_CLOCK_LEGALITY},
      {"outside the device", n, {500, 6}, LUR_FIND_LOC_SUCCESS, LUR_FIND_LOC_ILLEGAL_OPERATION},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.what);
    legality->site_verdict = k.site_verdict;
    // A move would add to the journal, so an equal size after the call shows that the search only
    // answers and leaves the placing to the caller.
    const size_t journal = eng->journal_size();
    LUR_FIND_LOC_RESULT r = eng->find_location_at_xy(k.node, k.xy);
    EXPECT_EQ(r.status, k.status) << eng->last_error();
    EXPECT_EQ(r.success(), k.status == LUR_FIND_LOC_SUCCESS);
    EXPECT_EQ(eng->journal_size(), journal) << "a search never moves the node";
    if (r.success()) {
      EXPECT_EQ(eng->get_atom_at(r.gid), nullptr);
      EXPECT_EQ(fx.die()->get_place_info()->get_place_block(r.gid)->get_x(), 5);
    }
  }
  legality->site_verdict = LUR_FIND_LOC_SUCCESS;
  LUR_FIND_ALL_RESULT all = eng->find_all_locations_at_xy(n, {5, 6});
  EXPECT_EQ(all.status, LUR_FIND_LOC_SUCCESS);
  EXPECT_EQ(all.sites.size(), 20u) << "every LUT position of the LAB";
  ASSERT_TRUE(eng->set_location(n, all.sites[1].gid));
  all = eng->find_all_locations_at_xy(b, {5, 6});
  // A taken site keeps its index in the list and is told apart by its cost, so a caller must look
  // at the cost before it uses an entry. Here site 1 holds n and site 0 is free.
  EXPECT_EQ(all.sites[1].cost, LUR_SITE_COST_SENTINEL) << "taken";
  EXPECT_EQ(all.sites[0].cost, 0);
  // Without a legality engine the search cannot vouch for a site.
  eng->set_legality(lur_unavailable_legality());
  LUR_FIND_LOC_RESULT r = eng->find_location_at_xy(b, {5, 6});
  // The status is the general one for a search that could not be done; implement_status carries
  // the reason, the missing legality step.
  EXPECT_EQ(r.status, LUR_FIND_LOC_ILLEGAL_OPERATION);
  EXPECT_EQ(r.implement_status, LUR_IMPLEMENT_ILLEGAL_LOCATION);
}

TEST_F(lurEngine, SetLocationMarksTheNodesConnectionsForRouting)
{
  NLX_ATOM_ITERM* in_a = input(c, NLX_IPORT::DATAA);
  ASSERT_FALSE(fx.routing().raw_sink_records(in_a).empty());
  const uint32_t home = c->get_location_index();
  // Setting a location drops the routing of the node's connections even when the index does not
  // change. c has two routed inputs, hence the two pending sinks.
  ASSERT_TRUE(eng->set_location(c, home)) << "placing back where it was is accepted";
  EXPECT_TRUE(fx.routing().raw_sink_records(in_a).empty()) << "and reroutes the node";
  EXPECT_EQ(eng->get_pending_sinks().size(), 2u);
  ASSERT_TRUE(eng->set_location(ra, NLX_LOCATION_UNPLACED));
  EXPECT_EQ(eng->get_atom_at(gid("X2_Y1_N1")), nullptr);
  // ra's input and its sinks on b and c would make five with the two already there, but c's DATAB
  // is pending since the call above and is listed once, so the count is 4.
  EXPECT_EQ(eng->get_pending_sinks().size(), 4u) << "ra's input and its two sinks join";
  LUR_MODIFICATION_INFO info = eng->get_modified_atoms();
  EXPECT_EQ(info.moved, (std::vector<NLX_ATOM_NODE*>{ra})) << "placing back at the same index is no move";
}

TEST_F(lurEngine, PlacementLegalityAndThePlacer)
{
  use_test_steps();
  legality->verdict = LUR_IMPLEMENT_LAB_LEGALITY;
  // The double is set to a LAB verdict while bad arguments give an illegal location, so the status
  // tells who answered: the legality step for the first call, the engine itself for the index
  // outside the device and for the 7.
  EXPECT_EQ(eng->check_placement_legality(c->get_location_index(), 1, false), LUR_IMPLEMENT_LAB_LEGALITY);
  EXPECT_EQ(eng->check_placement_legality(0x7FFFFFF0u, 1, false), LUR_IMPLEMENT_ILLEGAL_LOCATION);
  EXPECT_EQ(eng->check_placement_legality(c->get_location_index(), 7, false), LUR_IMPLEMENT_ILLEGAL_LOCATION);
  EXPECT_EQ(legality->checks, 1) << "bad arguments never reach the legality engine";
  ASSERT_TRUE(eng->set_location(a, NLX_LOCATION_UNPLACED));
  ASSERT_TRUE(eng->set_location(b, NLX_LOCATION_UNPLACED));
  // One known and one unknown id. The ids are checked before the first node is placed, so a is
  // still unplaced after the refusal.
  LUR_RESULT r = eng->place_nodes({a->get_id(), 999999});
  EXPECT_EQ(r.status, LUR_IMPLEMENT_ILLEGAL_LOCATION);
  EXPECT_FALSE(a->is_placed()) << "a refused list places nothing";
  // b is unplaced as well but not named here, so it must stay so until place_all picks it up.
  r = eng->place_nodes({a->get_id()});
  EXPECT_EQ(r.status, LUR_IMPLEMENT_SUCCESS) << r.message;
  EXPECT_TRUE(a->is_placed());
  EXPECT_FALSE(b->is_placed());
  r = eng->place_all();
  EXPECT_EQ(r.status, LUR_IMPLEMENT_SUCCESS) << r.message;
  EXPECT_TRUE(b->is_placed());
  eng->set_placer(lur_unavailable_placer());
  ASSERT_TRUE(eng->set_location(b, NLX_LOCATION_UNPLACED));
  EXPECT_EQ(eng->place_all().status, LUR_IMPLEMENT_INCOMPLETE_PLACEMENT);
}

// ------------------------------------------------------------- queries

TEST_F(lurEngine, LabTablesFollowTheGeometry)
{
  const auto& subs = eng->get_lab_sublocation_info();
  EXPECT_EQ(subs.size(), 40u) << "the register positions";
  EXPECT_EQ(subs.count(3), 0u) << "a LUT position";
  // With LUT positions at the multiples of three, 34 lies in 33 to 35, the second half of the six
  // positions 30 to 35, and so belongs to half 1 of number 5.
  EXPECT_EQ(subs.at(34), (LAB::LAB_SUBLOCATION_INFO{LAB::ALE_HALF::HALF_1, 5}));
  const auto& volu = eng->get_lab_subloc_to_lab_volu_z();
  EXPECT_EQ(volu.size(), 40u);
  EXPECT_EQ(volu.at(LAB::LAB_VOLU_KEY{5, LAB::ALE_HALF::HALF_1, LAB::LAB_LOCATION_TYPE_3}), DEV_LAB::volu_z(5, 1, 3));
  // A second engine over the same design, with the option given in its own settings. It leaves out
  // the entries of half 1 with type 3, ten of the 40, and keeps those of half 0, so code that
  // looks up such a key must be ready not to find it.
  LUR other(LUR_STATE_PLACED, true, fx.design(), "", {{"lab_volu_table_omit_half1_type3", "on"}});
  const auto& thin = other.get_lab_subloc_to_lab_volu_z();
  EXPECT_EQ(thin.size(), 30u);
  EXPECT_EQ(thin.count(LAB::LAB_VOLU_KEY{5, LAB::ALE_HALF::HALF_1, LAB::LAB_LOCATION_TYPE_3}), 0u);
  EXPECT_EQ(thin.count(LAB::LAB_VOLU_KEY{5, LAB::ALE_HALF::HALF_0, LAB::LAB_LOCATION_TYPE_3}), 1u) << "the fallback";
}

TEST_F(lurEngine, DelaysOfTheCurrentRouting)
{
  NLX_ATOM_ITERM* t = input(c, NLX_IPORT::DATAB);
  LUR_DELAY_MAP delays, single;
  ASSERT_TRUE(eng->get_current_delays_for_connection(t, delays, &single)) << eng->last_error();
  ASSERT_EQ(delays.size(), 1u);
  ASSERT_EQ(delays.count(t), 1u) << "a routed term is its own key";
  ASSERT_EQ(delays[t].size(), 1u) << "one hop: no register in the routing";
  LUR_DELAY_BUDGET whole;
  // The expected delay is worked out from the routing by the utility function, apart from the
  // engine's own query, so the two have to agree.
  ASSERT_TRUE(LUR_UTIL::get_routed_delay(t, fx.routing(), fx.die()->get_route_info(), &whole));
  EXPECT_EQ(delays[t][0], whole);
  EXPECT_GT(whole.max, 0);
  EXPECT_LE(whole.min, whole.max);
  EXPECT_EQ(single[t], std::vector<LUR_DELAY_BUDGET>{whole});
  // Removing ra would join its input's hop with each of its sinks' hops.
  LUR_DELAY_MAP joined_delays;
  // joined receives the sinks that would be fed straight by ra's driver. Each then has two delays,
  // the hop into ra and its own hop from ra.
  std::vector<NLX_ATOM_ITERM*> joined;
  ASSERT_TRUE(eng->get_current_delays_for_remove_node(ra, joined_delays, joined)) << eng->last_error();
  EXPECT_EQ(joined, (std::vector<NLX_ATOM_ITERM*>{input(b, NLX_IPORT::DATAA), t}));
  EXPECT_EQ(joined_delays[t].size(), 2u);
  // An unrouted connection has no delays.
  ASSERT_TRUE(eng->set_location(c, c->get_location_index()));
  delays.clear();
  EXPECT_FALSE(eng->get_current_delays_for_connection(t, delays));
  EXPECT_TRUE(delays.empty());
}

TEST_F(lurEngine, TermsThatShareRouting)
{
  NLX_ATOM_ITERM* t = input(c, NLX_IPORT::DATAB);
  // The term asked about is part of the answer. The list holds pointers, so both sides are sorted
  // before they are compared.
  auto shared = LUR_UTIL::get_shared_tlp_iterms(t, fx.routing(), fx.die()->get_route_info());
  std::sort(shared.begin(), shared.end());
  std::vector<NLX_ATOM_ITERM*> expected{t, input(b, NLX_IPORT::DATAA)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(shared, expected) << "both sinks of ra's net";
  EXPECT_EQ(LUR_UTIL::get_route_source(t, fx.routing()), ra->get_preferred_oterm());
  LUR_ITERM_FOREST forest = eng->get_iterm_forest_for_reroute_with_shared_tlp_iterms(t);
  EXPECT_EQ(forest.size(), 2u);
  EXPECT_EQ(forest.roots().size(), 2u);
  LUR_FOREST_DELAY_MAP fd;
  EXPECT_TRUE(eng->get_current_delays_for_iterm_forest(forest, fd));
  EXPECT_EQ(fd.size(), 2u);
}

TEST_F(lurEngine, OptionsAreKept)
{
  EXPECT_EQ(eng->get_implement_sta_option(), LUR_STA_PERFORM_ANALYSIS_ONLY) << "the default";
  eng->force_skerry_instance("eco_dnc", {{"skerry_max_iterations", "7"}, {"skerry_enable_virtual_nodes", "on"}});
  EXPECT_EQ(eng->get_skerry_instance(), "eco_dnc");
  EXPECT_EQ(eng->get_skerry_settings().size(), 2u);
  eng->disable_leim_volu_pulse_width_reset();
  EXPECT_FALSE(eng->is_leim_volu_pulse_width_reset_enabled());
  // With undo switched off, the journal must still be written, because a failed word is taken back
  // through it.
  eng->enable_undo(false);
  const std::string before = lur_snapshot(*eng);
  LUR_CHECKPOINT_ID id = eng->get_checkpoint_id();
  ASSERT_TRUE(eng->set_lutmask(a, NLX_LUTMASK(2, 1)));
  ASSERT_TRUE(eng->restore_checkpoint(id).ok) << "without undo support the journal still undoes a failed word";
  EXPECT_EQ(lur_first_difference(before, lur_snapshot(*eng)), "");
}

}  // namespace
