// The steps around a tap partition import, on the fixture project: the
// callback of the partition import, the rebuild of a recorded global route
// and its mappings, and the legalisation trace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arx/arx_assignments.h"
#include "arx/arx_names.h"
#include "dev/dev_device.h"
#include "dev/rgv_route.h"
#include "lur/lur_types.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "plek_dev_utils.h"
#include "plek_eco_glintrace_export.h"
#include "plek_eco_glintrace_import.h"
#include "plek_eco_glintrace_import_flow.h"
#include "plek_eco_stamp.h"
#include "plek_eco_tcl.h"
#include "plek_fixture_session.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

// Each test works on a freshly loaded fixture project. The helpers run eco commands and bring the
// fixture's partition back in through the tap import's callback, and the members carry what the
// callback saw out to the test.
class glt_import : public ::testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_EQ(m_session.open("glt_import", {"post_message"}, &m_calls), "");
    MSG_INTERNAL_ERROR::set_test_mode(true);
    ASSERT_EQ(m_session.load(ZHD_SNAPSHOT_BASE::final, "finalize"), "");
    // Has to follow the load, since it takes the name of the snapshot that is then current.
    init_eco_state(snapshot_enum_from_name(ZHD_ROOT::get().get_current_snapshot_name()));
  }
  void TearDown() override { m_session.close(); }

  std::string file(const char* name) const { return (m_session.dir / name).string(); }
  // Runs one word as the eco command does; the Tcl code.
  int eco(const std::vector<std::string>& words)
  {
    // The first object is the command's own name, as Tcl would pass it.
    std::vector<Tcl_Obj*> objv{Tcl_NewStringObj("eco", -1)};
    for (const std::string& w : words) objv.push_back(Tcl_NewStringObj(w.c_str(), -1));
    // New Tcl objects have a reference count of zero. Holding a reference keeps the command from
    // freeing a word that it takes and releases itself, and the matching decrement after the call
    // frees them.
    for (Tcl_Obj* o : objv) Tcl_IncrRefCount(o);
    const int code = plek_eco_command(nullptr, m_session.interp, int(objv.size()), objv.data());
    for (Tcl_Obj* o : objv) Tcl_DecrRefCount(o);
    return code;
  }
  // Looked up on each call instead of being kept, so that a test which has imported the partition
  // sees its present state.
  static ZHD_PARTITION* core() { return ZHD_ROOT::get().get_design()->find_partition(FIXTURE_PARTITION); }
  static NLX_ATOM_NODE* core_lut()
  {
    // raw_nodes() can still list deleted nodes, so these are passed over. The result is null when
    // the partition has no live LUT.
    for (NLX_ATOM_NODE* n : core()->get_netlist()->raw_nodes())
      if (n->is_lcell_comb() && !n->is_deleted()) return n;
    return nullptr;
  }
  static NLX_RE_ROUTING& routing() { return TREN_ENV::get_env()->get_nlx_design().routing(); }

  // Exports the fixture's partition and imports it again with the tap
  // import's callback; `tap` is the name of the tap partition.
  void import_with_callback(const std::string& tap, bool with_assignment)
  {
    // The exported database describes the very blocks that are live, so each imported node asks
    // for a site that its original occupies. Whether that is a conflict depends on the partition
    // name given in the inputs.
    ASSERT_EQ(eco({"export_partition", FIXTURE_PARTITION, file("core.zdb")}), TCL_OK);
    // Only the callback sees this name. The database is imported into the fixture's partition in
    // either case.
    m_inputs.partition_name = tap;
    m_inputs.database_file = file("core.zdb");
    m_inputs.die = dev_current_die();
    m_inputs.saved_routes = &m_routes;
    m_inputs.saved_mappings = &m_mappings;
    m_inputs.r7m = R7M_INTERFACE::get_instance();
    // Read before the import, while the live LUT is certainly the original one.
    m_lut_location = core_lut()->get_location_index();
    ASSERT_TRUE(import_partition_netlist_from_zdb(
        file("core.zdb"), FIXTURE_PARTITION, [&](ZHD_PARTITION* p, ZHD_STATE* live, ZHD_STATE* loaded) {
          // The assignment is put into the loaded state before prepare_imported_glt_state() runs,
          // because that call is what has to carry it to the live state.
          if (with_assignment) {
            ARX_CREATE_ASGN_INFO info;
            info.type = GLT_IMPORTED_ASSIGNMENT_KIND;
            info.value = "ON";
            info.target = "carried";
            loaded->get_namespace()->get_component("", "")->get_root_section()->create_assignment(info);
          }
          // The location is taken on both sides of the call, so a difference can only come from
          // it. With several LUTs the last one is kept both times.
          for (NLX_ATOM_NODE* n : loaded->get_netlist()->raw_nodes())
            if (n->is_lcell_comb()) m_imported_location_before = n->get_location_index();
          prepare_imported_glt_state(p, *live, *loaded, m_inputs);
          for (NLX_ATOM_NODE* n : loaded->get_netlist()->raw_nodes())
            if (n->is_lcell_comb()) m_imported_location_after = n->get_location_index();
        }));
  }

  // Closed by TearDown, while the call record it was given is still there.
  PLEK_FIXTURE_SESSION m_session;
  std::vector<PLEK_FIXTURE_SESSION::WORDS> m_calls;
  GLT_IMPORT_STATE_INPUTS m_inputs;
  GLT_SAVED_ROUTES m_routes;
  GLT_SAVED_MAPPINGS m_mappings;
  uint32_t m_lut_location = 0;
  uint32_t m_imported_location_before = 0;
  uint32_t m_imported_location_after = 0;
};

TEST_F(glt_import, TheTapPartitionsOwnSitesAreFree)
{
  // The tap partition is the fixture's own, so the sites its blocks hold are about to be vacated
  // and do not count as used.
  import_with_callback(FIXTURE_PARTITION, true);
  // Without this check the next one would also pass for a node that had no place to begin with.
  EXPECT_NE(m_imported_location_before, NLX_LOCATION_UNPLACED);
  EXPECT_EQ(m_imported_location_after, m_imported_location_before) << "a free site keeps its node";
  // The assignment of the carried kind reached the live state's namespace.
  size_t carried = 0;
  // The assignment may be in any source component, so the matches are summed. A sum of one rules
  // out both a loss and a second copy.
  for (const auto& c : core()->get_arx()->get_source_components())
    carried += c->get_root_section()->find_assignments(GLT_IMPORTED_ASSIGNMENT_KIND, "carried").size();
  EXPECT_EQ(carried, 1u);
}

TEST_F(glt_import, AnImportedNodeOnAUsedSiteLosesItsPlace)
{
  // Under another tap partition's name the fixture's own block holds the
  // site of the imported LUT.
  import_with_callback("other_tap", false);
  // Confirms that the imported LUT really asked for the site of the live one. Otherwise losing its
  // place would prove nothing about the conflict.
  EXPECT_EQ(m_imported_location_before, m_lut_location);
  EXPECT_EQ(m_imported_location_after, NLX_LOCATION_UNPLACED);
}

// A clock-network element of the device that no route uses; 0 when none is found.
uint32_t free_clock_word(const RGV_ROUTE_INFO& route, const GLT_USED_ROUTE_WORDS& used)
{
  // Tries three levels for each of 16 clocks at one position and takes the first element that
  // passes, so the choice is the same on each run.
  for (int clock = 0; clock < 16; ++clock)
    for (int level = 0; level < 3; ++level) {
      const DEV_GID gid = route.get_sclkmux_gid(0, 0, level, clock);
      if (gid == DEV_ILLEGAL_GLOBAL_ID || !route.is_global_clock(gid)) continue;
      // Routing records hold the element id with the top bit set, so the word is built in that
      // form and the clock test is repeated on it. The lookup in used needs the same signed form.
      const int32_t word = int32_t(gid | 0x80000000u);
      if (!route.is_global_clock(DEV_GID(uint32_t(word)))) continue;
      if (!used.contains(word)) return uint32_t(word);
    }
  return 0;
}

TEST_F(glt_import, RecordedRoutesAreRebuiltUnlessTheyCollide)
{
  const RGV_ROUTE_INFO* route = dev_current_route_info();
  ASSERT_NE(route, nullptr);
  NLX_RE_ROUTING& r = routing();
  // Maps each element word in use to the index of its record. The restore treats a word found here
  // as a collision and adds the words it builds itself.
  GLT_USED_ROUTE_WORDS used;
  for (int32_t rec = 0; rec < r.record_count(); ++rec)
    if (r.is_routing_element(rec)) used[r.raw_element(rec)] = rec;
  const int32_t clock = int32_t(free_clock_word(*route, used));
  ASSERT_NE(clock, 0) << "the device has a free clock element";
  // Two wires no route uses and that are no clock elements.
  const int32_t w1 = int32_t(0x80000000u | 0x7FFFFF00u), w2 = int32_t(0x80000000u | 0x7FFFFF01u);
  // The two wires must not pass as clock elements, since a collision on a clock element is handled
  // differently from one on a wire.
  ASSERT_FALSE(route->is_global_clock(DEV_GID(uint32_t(w1))));

  // An input of the top netlist with a source; its own route goes first.
  NLX_ATOM_ITERM* sink = nullptr;
  // Takes the first register input that has a source and is not global. The loops run on after a
  // hit, but the test of sink keeps the first.
  for (NLX_ATOM_NODE* n : TREN_ENV::get_env()->get_atom_netlist()->raw_nodes())
    for (NLX_ATOM_ITERM* in : n->iterms())
      if (!sink && n->is_ff() && in->get_source(NLX_TRAVERSE_FLATTEN) && !in->is_global()) sink = in;
  ASSERT_NE(sink, nullptr);
  NLX_ATOM_OTERM* source = sink->get_source(NLX_TRAVERSE_FLATTEN);
  GLT_BAD_CLOCK_SOURCES bad;
  GLT_ROUTE_RESTORE_INPUTS inputs{route, &bad};
  {
    // The input's present route is removed so that later sink records can come only from the
    // restore. The modifier lives in its own block, so the edit has ended before the routing is
    // read.
    NLX_RE_ROUTING_MODIFIER edit(r, "test_clear");
    edit.erase(sink);
  }

  // Nothing recorded: nothing happens.
  GLT_SAVED_ROUTES saved;
  {
    NLX_RE_ROUTING_MODIFIER edit(r, "test_restore");
    EXPECT_FALSE(restore_iterm_routing_from_gids(sink, saved, used, edit, inputs));
  }
  EXPECT_TRUE(r.find_sink_records(sink).empty());

  // A used clock element: the source is marked once, nothing is built.
  used[clock] = 0;
  // The list runs from the sink towards the source, with -1 in the place of the sink itself. Here
  // the used clock element comes directly above the sink.
  saved[sink] = {-1, clock, w2};
  // Run twice because several inputs may collide on the same source, which must still be listed
  // once.
  for (int i = 0; i < 2; ++i) {
    NLX_RE_ROUTING_MODIFIER edit(r, "test_restore");
    EXPECT_FALSE(restore_iterm_routing_from_gids(sink, saved, used, edit, inputs));
  }
  EXPECT_EQ(bad.sources, (std::vector<NLX_ATOM_OTERM*>{source}));
  EXPECT_TRUE(r.find_sink_records(sink).empty());
  // The clock element is free again for the next case, where it has to be built.
  used.erase(clock);

  // A used wire below the clock network: only the clock part is built.
  used[w1] = 0;
  // The clock element lies nearer the source than the used wire w1, so it can be placed before the
  // collision stops the rebuild.
  saved[sink] = {-1, w1, clock};
  {
    NLX_RE_ROUTING_MODIFIER edit(r, "test_restore");
    EXPECT_FALSE(restore_iterm_routing_from_gids(sink, saved, used, edit, inputs));
  }
  EXPECT_TRUE(r.find_sink_records(sink).empty()) << "no sink record after a collision";
  // A rebuilt element is entered in used with its new record, so a later input collides with it
  // instead of building it a second time.
  ASSERT_TRUE(used.contains(clock));
  EXPECT_EQ(r.raw_element(used[clock]), clock);
  EXPECT_EQ(r.get_parent(used[clock]), r.find_source_record(source)) << "hung under the source";
  used.erase(w1);

  // Free wires: sink, then w1 above it and w2 above w1, under the source.
  saved[sink] = {-1, w1, w2};
  {
    // The clock element is still in used from the case before, but this list does not touch it, so
    // nothing stands in the way.
    NLX_RE_ROUTING_MODIFIER edit(r, "test_restore");
    EXPECT_TRUE(restore_iterm_routing_from_gids(sink, saved, used, edit, inputs));
  }
  ASSERT_EQ(r.find_sink_records(sink).size(), 1u);
  const int32_t s = r.find_sink_records(sink).front();
  // Follows the parents up from the sink: w1, then w2, then the record of the source. That is the
  // saved list in the same order.
  EXPECT_EQ(r.raw_element(r.get_parent(s)), w1);
  EXPECT_EQ(r.raw_element(r.get_parent(r.get_parent(s))), w2);
  EXPECT_EQ(r.get_parent(r.get_parent(r.get_parent(s))), r.find_source_record(source));
  EXPECT_EQ(r.check_consistency(), "");
}

TEST_F(glt_import, MappingsComeBackOnlyForRecordedInputs)
{
  R7M_INTERFACE* r7m = R7M_INTERFACE::get_or_create_instance();
  ASSERT_NE(r7m, nullptr);
  NLX_ATOM_ITERM* in = nullptr;
  for (NLX_ATOM_NODE* n : TREN_ENV::get_env()->get_atom_netlist()->raw_nodes())
    if (!in && n->is_ff() && !n->iterms().empty()) in = n->iterms().front();
  ASSERT_NE(in, nullptr);
  // Removes a mapping that the project may have brought along, so the check after the empty
  // restore starts from none.
  r7m->delete_atom_mapping(in);
  GLT_SAVED_MAPPINGS saved;
  apply_iterm_r7m_mappings(r7m, in, saved);
  EXPECT_FALSE(r7m->has_atom_mapping(in));
  saved[in] = {R7M_SYMBOL{R7M_EVX_NAMESPACE, "glt_map_a"}, R7M_SYMBOL{R7M_EVX_NAMESPACE, "glt_map_b"}};
  apply_iterm_r7m_mappings(r7m, in, saved);
  // The recorded symbols must come back as a whole and in the same order.
  EXPECT_EQ(r7m->get_atom_mapping(in), saved[in]);
}

TEST_F(glt_import, LegalisationTraceNamesTheFailedInputs)
{
  msg_set_debug(true);
  msg_set_debug_tag_level("PLEK", 2);
  // Cleared so that the line count below holds for this one call.
  msg_clear_log();
  NLX_ATOM_ITERM* in = nullptr;
  for (NLX_ATOM_NODE* n : TREN_ENV::get_env()->get_atom_netlist()->raw_nodes())
    for (NLX_ATOM_ITERM* t : n->iterms())
      if (!in && n->is_ff() && t->get_source(NLX_TRAVERSE_FLATTEN)) in = t;
  ASSERT_NE(in, nullptr);
  LUR_RESULT result;
  // Status 5 is the one the trace is expected to print as no-route.
  result.status = 5;
  // The result names inputs by logical port. The trace has to resolve that to the atom, since its
  // line must hold the hierarchical path of the node.
  result.failed.push_back(in->get_logical_port());
  trace_glt_legalize_result(result, dev_current_die());
  std::vector<std::string> lines;
  for (const MSG_LOG_RECORD& r : msg_log())
    if (r.channel == MSG_CHANNEL::DEBUG) lines.push_back(r.text);
  // Debug output is switched off before the first assertion that can leave the test, so it does
  // not stay on for later tests.
  msg_set_debug(false);
  // One line for the result, one with the number of failed inputs, and one for each of them, here
  // a single one.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "LUR implement result: no-route");
  EXPECT_EQ(lines[1], "GLT_LEGALIZE: failed to route 1 iterms");
  EXPECT_EQ(lines[2].rfind("failed_iterm ", 0), 0u) << lines[2];
  EXPECT_NE(lines[2].find(in->get_my_node()->get_string_hpath()), std::string::npos) << lines[2];
}

}  // namespace

namespace {

TEST_F(glt_import, PartitionAssignmentsTravelThroughTheSideFile)
{
  // A partition assignment on the parent partition's root instance becomes
  // an assignment line; another type, or another target, does not.
  ZHD_PARTITION* top = ZHD_ROOT::get().get_design()->get_top_partition();
  ASSERT_NE(top, nullptr);
  // glt_parent_assignments() is called for the fixture's partition but reads from its parent, so
  // the assignments made below must belong to that parent.
  ASSERT_EQ(core()->get_parent(), top);
  ARX_INSTANCE_NAME* top_root = top->get_arx()->get_root();
  ARX_SOURCE_COMPONENT* component = top->get_arx()->get_component();
  // Without a target the assignment carries neither the target flag nor the option for the
  // instance, which gives the case that must be left out.
  auto add = [&](int type, ARX_INSTANCE_NAME* target, const std::string& value) {
    ARX_CREATE_ASGN_INFO info;
    info.section_kind = GLT_ACQ_CLOCK_SECTION_KIND;
    info.section_name = "keep";
    info.type = type;
    info.value = value;
    info.target_instance = target;
    info.has_target_instance = target != nullptr;
    ARX_ASSIGNMENT* a = component->create_assignment(info);
    if (target) a->create_option(target);
  };
  // Only the first has both the partition assignment type and the root instance as target. The
  // second lacks the target and the third has another type, so one line is expected. The comma in
  // the value has to survive as well.
  add(GLT_PARTITION_ASSIGNMENT_TYPE, top_root, "a,b");
  add(GLT_PARTITION_ASSIGNMENT_TYPE, nullptr, "elsewhere");
  add(GLT_ACQ_CLOCK_ROLE_TYPE, top_root, "acq_clk");
  const std::vector<GLT_SIDE_ASSIGNMENT> lines = glt_parent_assignments(*core());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].section, "keep");
  EXPECT_EQ(lines[0].value, "a,b");
  EXPECT_EQ(lines[0].partition, top->get_name());

  // The import re-creates a line on the root instance of every partition of
  // its name, none for a name no partition has.
  std::vector<GLT_SIDE_ASSIGNMENT> to_core = lines;
  // The line names the parent. Redirecting it to the fixture's partition puts the new assignment
  // where none was made by hand.
  to_core[0].partition = FIXTURE_PARTITION;
  to_core.push_back({"keep", "x", "v", "no_such_partition"});
  // The count is of assignments created, so the line for an unknown partition adds nothing and is
  // not an error.
  EXPECT_EQ(glt_create_partition_assignments(to_core), 1u);
  ARX_INSTANCE_NAME* core_root = core()->get_arx()->get_root();
  size_t found = 0;
  // Checks type, value and target together with flags 5 and 14, which the import has to set on
  // what it creates. Exactly one match also rules out a duplicate in another source component.
  for (const auto& c : core()->get_arx()->get_source_components())
    for (const ARX_ASSIGNMENT* a : c->get_root_section()->all_assignments())
      if (a->get_type() == GLT_PARTITION_ASSIGNMENT_TYPE && a->get_value_str() == "a,b" &&
          a->get_target_instance() == core_root && a->test_flag(5) && a->test_flag(14))
        ++found;
  EXPECT_EQ(found, 1u);
}

}  // namespace
