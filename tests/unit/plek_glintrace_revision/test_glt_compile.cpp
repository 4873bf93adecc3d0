// The hooks of a tap revision's compile on the fixture project's design.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "arx/arx_assignments.h"
#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "gen/gen.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_glintrace_compile.h"
#include "plek_eco_glintrace_random.h"
#include "plek_fixture_session.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

namespace fs = std::filesystem;

// Opens the fixture session and loads its final snapshot anew for each test. The tests then edit
// the loaded netlists, assignments and settings in place.
class glt_compile : public ::testing::Test {
protected:
  void SetUp() override
  {
    // The session's calls return an empty string on success and the error text otherwise. A failed
    // assertion in SetUp also keeps the test body from running.
    ASSERT_EQ(m_session.open("glt_compile", {"post_message"}, &m_calls), "");
    MSG_INTERNAL_ERROR::set_test_mode(true);
    ASSERT_EQ(m_session.load(ZHD_SNAPSHOT_BASE::final, "finalize"), "");
    m_cwd = fs::current_path();
    // raw_nodes still lists deleted nodes, so live ones have to be picked out by their flag. The
    // count is taken before a test adds nodes of its own.
    for (NLX_ATOM_NODE* n : top().raw_nodes()) m_top_nodes += !n->is_deleted();
    // The netlist dumps are looked up by relative name, so the tests must run inside the session's
    // directory.
    fs::current_path(m_session.dir);
  }
  void TearDown() override
  {
    // The old directory is restored first, so that the process no longer stands in the session's
    // directory when the session closes.
    fs::current_path(m_cwd);
    m_session.close();
  }
  static NLX_ATOM_NETLIST& top() { return *TREN_ENV::get_env()->get_atom_netlist(); }
  static ZHD_PARTITION* core() { return ZHD_ROOT::get().get_design()->find_partition(FIXTURE_PARTITION); }

  // A chain of `n` LUTs in `netlist`, the first fed by `driver`, the last
  // driving nothing.
  static std::vector<NLX_ATOM_NODE*> chain(NLX_ATOM_NETLIST& netlist, NLX_ATOM_OTERM* driver, int n,
                                           const std::string& stem)
  {
    std::vector<NLX_ATOM_NODE*> out;
    for (int i = 0; i < n; ++i) {
      NLX_ATOM_NODE* lut = NLX_ATOM_FACTORY::create_node(0, NLX_ATOM_TYPE_LCELL_COMB);
      // The name comes from the namespace of the netlist that receives the node, so a chain in the
      // top and one in the partition are named separately.
      lut->set_instance_name(netlist.get_namespace()->create_instance_name(stem + std::to_string(i)));
      NLX_ATOM_ITERM* in = lut->create_input_term(NLX_IPORT::DATAA);
      NLX_ATOM_OTERM* o = lut->create_output_term(NLX_OPORT::COMBOUT);
      netlist.add_node(lut);
      // The LUT is hooked to the current driver and its output becomes the next one. With n = 3
      // this gives driver, 0, 1, 2 in a row, and the output of 2 has no fan-out.
      driver->insert_fanout(in);
      driver = o;
      out.push_back(lut);
    }
    return out;
  }
  static NLX_ATOM_OTERM* some_driver()
  {
    // Takes the first live register of the top netlist, or gives null when there is none, so a
    // caller that needs one has to check.
    for (NLX_ATOM_NODE* n : top().raw_nodes())
      if (n->is_ff() && !n->is_deleted()) return n->get_preferred_oterm();
    return nullptr;
  }
  // Reads the flags through pointers taken before pruning. This relies on pruned nodes staying in
  // memory, marked as deleted.
  static std::vector<bool> deleted(const std::vector<NLX_ATOM_NODE*>& nodes)
  {
    std::vector<bool> out;
    for (NLX_ATOM_NODE* n : nodes) out.push_back(n->is_deleted());
    return out;
  }

  PLEK_FIXTURE_SESSION m_session;
  std::vector<PLEK_FIXTURE_SESSION::WORDS> m_calls;
  fs::path m_cwd;
  // Starts at 0 because SetUp adds to it node by node.
  size_t m_top_nodes = 0;
};

// A pass takes just the last LUT of a chain, because the one before it starts to dangle only when
// its fan-out has gone. After 1 + 4 = 5 passes the chain of seven has lost the LUTs 6 down to 2,
// while the chain of three was used up after three passes.
TEST_F(glt_compile, PruningRemovesDanglingLogicPassByPass)
{
  NLX_ATOM_OTERM* driver = some_driver();
  ASSERT_NE(driver, nullptr);
  const std::vector<NLX_ATOM_NODE*> three = chain(top(), driver, 3, "glt_three_");
  const std::vector<NLX_ATOM_NODE*> seven = chain(top(), driver, 7, "glt_seven_");
  // No passes: nothing goes.
  prune_dangling_nodes(0);
  EXPECT_EQ(deleted(three), (std::vector<bool>{false, false, false}));
  // One pass: only what dangles at the start.
  prune_dangling_nodes(1);
  EXPECT_EQ(deleted(three), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(deleted(seven), (std::vector<bool>{false, false, false, false, false, false, true}));
  // Four more passes (five in all): the chain of three is gone, two of seven stay.
  prune_dangling_nodes(4);
  EXPECT_EQ(deleted(three), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(deleted(seven), (std::vector<bool>{false, false, true, true, true, true, true}));
  EXPECT_TRUE(driver->has_fanout(NLX_TRAVERSE_LOCAL)) << "the driver keeps its other fan-out";
  // The design's own logic, its pins included, drives something: none of it goes.
  size_t live = 0, pads = 0;
  for (NLX_ATOM_NODE* n : top().raw_nodes()) {
    if (n->is_deleted()) continue;
    ++live;
    pads += n->is_io_pad();
  }
  // Without a live pad in the netlist, the count below would say nothing about pins being kept.
  EXPECT_GT(pads, 0u);
  // Only glt_seven_0 and glt_seven_1 may remain on top of the starting count, so a single pruned
  // node of the design would break the equality.
  EXPECT_EQ(live, m_top_nodes + 2) << "the two left of the chain of seven";
}

// None of the three added ports is connected to anything, yet only the input port of the top
// partition may go. The second part repeats the pruning on one chain with the partition's mbx flag
// set and then cleared.
TEST_F(glt_compile, PortsBoxesAndTheAnalyzersPartitionAreKept)
{
  // The second argument gives the direction: true makes an input port and false an output port.
  NLX_ATOM_NODE* top_in = NLX_ATOM_FACTORY::create_boundary_port(0, true);
  top_in->set_instance_name(top().get_namespace()->create_instance_name("glt_unused_in"));
  top().add_node(top_in);
  NLX_ATOM_NODE* top_out = NLX_ATOM_FACTORY::create_boundary_port(0, false);
  top_out->set_instance_name(top().get_namespace()->create_instance_name("glt_unused_out"));
  top().add_node(top_out);
  NLX_ATOM_NETLIST& inner = *core()->get_netlist();
  NLX_ATOM_NODE* inner_in = NLX_ATOM_FACTORY::create_boundary_port(0, true);
  // The name used in the top can be used again here, because this netlist has its own namespace.
  inner_in->set_instance_name(inner.get_namespace()->create_instance_name("glt_unused_in"));
  inner.add_node(inner_in);
  prune_dangling_nodes(5);
  EXPECT_TRUE(top_in->is_deleted()) << "an unused input port of the top partition goes";
  EXPECT_FALSE(top_out->is_deleted()) << "an output port stays";
  EXPECT_FALSE(inner_in->is_deleted()) << "an input port of another partition stays";
  NLX_ATOM_NODE* box = inner.get_parent_blackbox();
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->is_deleted());

  // The analyzer's partition is left alone.
  core()->set_mbx(true);
  // The chain hangs on the partition's input port, which has to have survived the pruning above.
  const std::vector<NLX_ATOM_NODE*> kept = chain(inner, inner_in->get_output_term_by_type(3, 0), 2, "glt_kept_");
  // Two LUTs would be gone after two passes, so five passes that leave both show that the
  // partition was skipped.
  prune_dangling_nodes(5);
  EXPECT_EQ(deleted(kept), (std::vector<bool>{false, false}));
  EXPECT_TRUE(glt_partition_is_kept(*core()));
  // With the flag cleared the same call removes the same chain, so the flag alone made the
  // difference.
  core()->set_mbx(false);
  prune_dangling_nodes(5);
  EXPECT_EQ(deleted(kept), (std::vector<bool>{true, true}));
}

TEST_F(glt_compile, LoadHookRemovesSdcAndSwitchesAssignmentsOff)
{
  ARX_SECTION* section = top().get_namespace()->get_component("", "")->get_root_section();
  // Returns the new assignment, so that its value can be read again after the hook has run.
  auto add = [&](int type, const char* value) {
    ARX_CREATE_ASGN_INFO info;
    info.type = type;
    info.value = value;
    info.target = "t";
    return section->create_assignment(info);
  };
  add(ARX_ASGN_SDC_STATEMENT, "create_clock -period 2 [get_ports clk]");
  // Both types must end up OFF whatever they held before, here ON and AUTO, while the neighbouring
  // type 839 keeps its value.
  ARX_ASSIGNMENT* a837 = add(837, "ON");
  ARX_ASSIGNMENT* a838 = add(838, "AUTO");
  ARX_ASSIGNMENT* other = add(839, "ON");
  cfg_set_off("glt_load_gids_prune_netlist");
  // Old records are dropped first, so that the loop at the end sees only what this hook recorded.
  gen_clear_profile_records();
  EXPECT_TRUE(glt_init_compile("load_gids"));
  EXPECT_TRUE(section->find_assignments(ARX_ASGN_SDC_STATEMENT).empty());
  // The assignment is changed in place and not replaced, so the pointer from before the hook shows
  // the new value. The SDC statement, in contrast, is taken out of the section.
  EXPECT_EQ(a837->get_value_str(), "OFF");
  EXPECT_EQ(a838->get_value_str(), "OFF");
  EXPECT_EQ(other->get_value_str(), "ON");
  EXPECT_FALSE(cfg_is_on("dnc_preserve_live_routing", false)) << "the load hook changes no settings";
  // This phase belongs to the begin hook, whose own test requires the record.
  for (const GEN_PROFILE_RECORD& r : gen_profile_records()) EXPECT_NE(r.phase, "glt_init_compile");
}

TEST_F(glt_compile, BeginHookSetsUpTheFitter)
{
  const std::vector<NLX_ATOM_NODE*> dangling = chain(top(), some_driver(), 1, "glt_begin_");
  // The flag is cleared after the chain is built, so that finding it set later is the work of the
  // hook and not of the added node.
  TREN_ENV::get_env()->clear_atom_netlist_modified();
  gen_clear_profile_records();
  // Only "load_gids" selects the load hook in these tests. An unknown stage name gets the begin
  // hook, as do "begin" and an empty name.
  EXPECT_TRUE(glt_init_compile("no_such_stage"));
  // The second argument is the fallback for a setting that is not set, so true can come only from
  // the hook.
  EXPECT_TRUE(cfg_is_on("dnc_preserve_live_routing", false));
  EXPECT_TRUE(cfg_is_on("x3n3_dont_check_r7m_mappings", false));
  EXPECT_TRUE(TREN_ENV::get_env()->is_atom_netlist_modified());
  bool profiled = false;
  for (const GEN_PROFILE_RECORD& r : gen_profile_records()) profiled = profiled || r.phase == "glt_init_compile";
  EXPECT_TRUE(profiled);
  EXPECT_EQ(deleted(dangling), (std::vector<bool>{false})) << "the begin hook never prunes";
}

TEST_F(glt_compile, DumpsOnlyWithADumpSwitch)
{
  cfg_set_off("glt_load_gids_prune_netlist");
  // The runs without a dump switch have to come first, because files left by the later runs would
  // make the checks for missing files fail.
  EXPECT_TRUE(glt_init_compile("begin"));
  EXPECT_TRUE(glt_init_compile("load_gids"));
  for (const char* stem : {"glt_init_compile_begin", "glt_init_compile_end", "glt_load_gids_begin", "glt_load_gids_end"})
    EXPECT_FALSE(fs::exists(std::string(stem) + ".netlist")) << stem;
  cfg_set_on("glt_debug");
  EXPECT_TRUE(glt_init_compile(""));
  EXPECT_TRUE(glt_init_compile("load_gids"));
  for (const char* stem : {"glt_init_compile_begin", "glt_init_compile_end", "glt_load_gids_begin", "glt_load_gids_end"})
    EXPECT_TRUE(fs::exists(std::string(stem) + ".netlist")) << stem;
}

// The random tap choice on the fixture's small design (the Tcl test
// eco_glt_revision takes it on a compiled circuit).
TEST_F(glt_compile, RandomTapChoiceIsReproducibleAndNeedsAClock)
{
  GLT_RANDOM_TAP_ARGS first, second;
  std::string why;
  // The fixture's clock is no global signal: no clock can be chosen by area.
  EXPECT_FALSE(choose_random_taps(first, &why));
  // The same text is expected at the end of the test for a design with nothing placed, so the
  // message covers both causes.
  EXPECT_EQ(why, "no acquisition clock can be chosen: no placed node of the design has a clock input");
  // Its registers' clock inputs on the clock network, as a compile leaves them.
  for (NLX_ATOM_NETLIST* nl : TREN_ENV::get_env()->get_nlx_design().all_netlists())
    for (NLX_ATOM_NODE* n : nl->raw_nodes())
      if (NLX_ATOM_ITERM* clk = n->is_ff() ? n->get_input_term_by_type(NLX_IPORT::CLK, 0) : nullptr)
        clk->set_global(NLX_GLOBAL_CONNECT);
  init_eco_state(snapshot_enum_from_name(ZHD_ROOT::get().get_current_snapshot_name()));  // names for targets
  // The failed call above was given this object, so it is reset to let both choices start from
  // equal arguments.
  first = GLT_RANDOM_TAP_ARGS{};
  ASSERT_TRUE(choose_random_taps(first, &why)) << why;
  ASSERT_TRUE(choose_random_taps(second, &why)) << why;
  EXPECT_FALSE(first.clock.empty());
  EXPECT_FALSE(first.targets.empty());
  // Two calls with default arguments must pick the same targets, although the choice is called
  // random.
  EXPECT_EQ(first.targets, second.targets);
  // Targets that name no register keep the area rule and stay the targets.
  GLT_RANDOM_TAP_ARGS given;
  given.targets = {"no_such", ""};
  ASSERT_TRUE(choose_random_taps(given, &why)) << why;
  EXPECT_EQ(given.clock, first.clock);
  EXPECT_EQ(given.targets, (std::vector<std::string>{"no_such", ""}));
  // A target that is a clocked register gives its clock.
  GLT_RANDOM_TAP_ARGS by_target;
  // A register picked by the first choice is given as the only target, and its clock must be the
  // one the area rule found.
  by_target.targets = {first.targets.front()};
  ASSERT_TRUE(choose_random_taps(by_target, &why)) << why;
  EXPECT_EQ(by_target.clock, first.clock);
  // Nothing placed: no clock can be chosen.
  for (NLX_ATOM_NETLIST* nl : TREN_ENV::get_env()->get_nlx_design().all_netlists())
    for (NLX_ATOM_NODE* n : nl->raw_nodes()) n->set_location(0, NLX_LOCATION_UNPLACED);
  GLT_RANDOM_TAP_ARGS none;
  EXPECT_FALSE(choose_random_taps(none, &why));
  EXPECT_EQ(why, "no acquisition clock can be chosen: no placed node of the design has a clock input");
}

}  // namespace
