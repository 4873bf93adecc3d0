// Tap sources carried out of nested partitions (export_oterm_for_tap), on the
// fixture project with a netlist nested below its core partition: one port
// and one box output per level, shared by a second export of the same
// driver, each entered once in its partition's interface description, and
// nothing made when a level on the way is read-only. Then the rules of a
// tap on the same fixture, the core partition standing in for the
// analyzer's: when a port counts as made, the dead-LUT rule, the removal of
// a dead pipeline chain, and the driver's timing modes.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "arx/arx_interfaces.h"
#include "arx/arx_names.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_glintrace.h"
#include "plek_eco_lur.h"
#include "plek_eco_tcl.h"
#include "plek_fixture_session.h"
#include "timing/wiv.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

constexpr std::string_view k_prefix = "ZORVANT_CREATED_PORT_FOR_POSTFIT_TAP~";

class glt_tap_ports : public ::testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_EQ(m_session.open("glt_tap_ports", {"post_message"}, &m_calls), "");
    MSG_INTERNAL_ERROR::set_test_mode(true);
    ASSERT_EQ(m_session.load(ZHD_SNAPSHOT_BASE::final, "finalize"), "");
    init_eco_state(snapshot_enum_from_name(ZHD_ROOT::get().get_current_snapshot_name()));
    top = TREN_ENV::get_env()->get_atom_netlist();
    core = ZHD_ROOT::get().get_design()->find_partition(FIXTURE_PARTITION)->get_netlist();
    ASSERT_NE(core, nullptr);
    core_box = core->get_parent_blackbox();
    ASSERT_NE(core_box, nullptr);
    ASSERT_EQ(core_box->get_parent_netlist(), top);
    // A netlist below the core partition holding one LUT.
    NLX_DESIGN& design = TREN_ENV::get_env()->get_nlx_design();
    low_box = NLX_ATOM_FACTORY::create_node(design.family(), NLX_ATOM_TYPE_BLACKBOX);
    low_box->set_instance_name(core->get_namespace()->create_instance_name("u_low"));
    core->add_node(low_box);
    low = core->create_child_netlist(low_box, design.create_namespace("u_core|u_low"));
    ASSERT_NE(low, nullptr);
    deep = add_lut(low, "deep");
  }
  void TearDown() override { m_session.close(); }

  NLX_ATOM_OTERM* add_lut(NLX_ATOM_NETLIST* in, const char* name)
  {
    NLX_ATOM_NODE* n =
        NLX_ATOM_FACTORY::create_node(TREN_ENV::get_env()->get_nlx_design().family(), NLX_ATOM_TYPE_LCELL_COMB);
    n->set_instance_name(in->get_namespace()->create_instance_name(name));
    in->add_node(n);
    return n->create_output_term(NLX_OPORT::COMBOUT);
  }
  NLX_ATOM_NODE* add_node(NLX_ATOM_NETLIST* in, ARX_INSTANCE_NAME* name, NLX_ATOM_TYPE type)
  {
    NLX_ATOM_NODE* n = NLX_ATOM_FACTORY::create_node(TREN_ENV::get_env()->get_nlx_design().family(), type);
    n->set_instance_name(name);
    in->add_node(n);
    n->create_output_term(type == NLX_ATOM_TYPE_FF ? NLX_OPORT::Q : NLX_OPORT::COMBOUT);
    return n;
  }
  // A new input port of the core partition and its box input.
  NLX_ATOM_NODE* add_core_input(const std::string& name, NLX_ATOM_ITERM** box_input)
  {
    NLX_ATOM_NODE* p = NLX_ATOM_FACTORY::create_boundary_port(TREN_ENV::get_env()->get_nlx_design().family(), true);
    p->set_instance_name(core->get_namespace()->create_instance_name(name));
    core->add_node(p);
    *box_input = NLX_ATOM_BLACKBOX(core_box).create_port_iterm(name);
    return p;
  }
  static void read(NLX_ATOM_ITERM* input, NLX_ATOM_OTERM* source)
  {
    if (input->get_source(NLX_TRAVERSE_LOCAL)) nlx_disconnect(input);
    nlx_connect(input, source);
  }
  static std::vector<const ARX_INTERFACE_TYPE*> tap_entries(const NLX_ATOM_NETLIST* netlist)
  {
    std::vector<const ARX_INTERFACE_TYPE*> out;
    const ARX_NAMESPACE* names = netlist->get_namespace();
    if (const ARX_INTERFACE_DESCRIPTION* d = names->get_interface_description(names->get_root()))
      for (const ARX_INTERFACE_TYPE& t : d->types) out.push_back(&t);
    return out;
  }
  static std::vector<NLX_ATOM_NODE*> tap_ports(const NLX_ATOM_NETLIST* netlist)
  {
    std::vector<NLX_ATOM_NODE*> out;
    for (NLX_ATOM_NODE* n : netlist->raw_nodes())
      if (!n->is_deleted() && n->is_port() && n->get_instance_name()->get_unit_name().starts_with(k_prefix))
        out.push_back(n);
    return out;
  }
  static std::vector<NLX_ATOM_OTERM*> tap_outputs(NLX_ATOM_NODE* box)
  {
    std::vector<NLX_ATOM_OTERM*> out;
    for (NLX_ATOM_OTERM* o : box->oterms())
      if (o->get_instance_name() && o->get_instance_name()->get_unit_name().starts_with(k_prefix)) out.push_back(o);
    return out;
  }

  PLEK_FIXTURE_SESSION m_session;
  std::vector<PLEK_FIXTURE_SESSION::WORDS> m_calls;
  NLX_ATOM_NETLIST* top = nullptr;
  NLX_ATOM_NETLIST* core = nullptr;
  NLX_ATOM_NETLIST* low = nullptr;
  NLX_ATOM_NODE* core_box = nullptr;
  NLX_ATOM_NODE* low_box = nullptr;
  NLX_ATOM_OTERM* deep = nullptr;
};

TEST_F(glt_tap_ports, ADriverTwoLevelsDownGetsAPortAndABoxOutputPerLevelSharedByASecondExport)
{
  uint16_t core_largest = 0;
  for (NLX_ATOM_OTERM* o : core_box->oterms()) core_largest = std::max(core_largest, o->get_literal_index());
  ASSERT_TRUE(low_box->oterms().empty());
  LUR& engine = PLEK_ECO_LUR::get_instance()->engine();
  const LUR_CHECKPOINT_ID before = engine.get_checkpoint_id();

  NLX_ATOM_OTERM* carried = export_oterm_for_tap(deep, top);
  ASSERT_NE(carried, nullptr);
  EXPECT_EQ(carried->get_my_node(), core_box);
  EXPECT_EQ(nlx_hier_get_equivalent_iterm(carried)->get_source(NLX_TRAVERSE_FLATTEN), deep)
      << "the box output carries the driver";
  ASSERT_EQ(tap_ports(low).size(), 1u);
  ASSERT_EQ(tap_ports(core).size(), 1u);
  NLX_ATOM_NODE* low_port = tap_ports(low).front();
  NLX_ATOM_NODE* core_port = tap_ports(core).front();
  const std::string name = low_port->get_instance_name()->get_unit_name();
  EXPECT_EQ(name.size(), k_prefix.size() + 32 + 3) << name;
  EXPECT_TRUE(name.ends_with("_bp")) << name;
  EXPECT_EQ(core_port->get_instance_name()->get_unit_name(), name) << "every level uses the same name";
  EXPECT_TRUE(low_port->is_output());
  EXPECT_TRUE(low_port->get_instance_name()->test_flag(ARX_INAME_FLAG_POST_FIT_TAP));
  EXPECT_EQ(low_port->get_input_term_by_type(NLX_IPORT::D)->get_source(NLX_TRAVERSE_LOCAL), deep);
  ASSERT_EQ(tap_outputs(low_box).size(), 1u);
  EXPECT_EQ(tap_outputs(low_box).front()->get_literal_index(), 1) << "a box without outputs gives literal 1";
  EXPECT_EQ(core_port->get_input_term_by_type(NLX_IPORT::D)->get_source(NLX_TRAVERSE_LOCAL),
            tap_outputs(low_box).front());
  EXPECT_EQ(carried->get_literal_index(), core_largest + 1) << "one above the box's largest";
  EXPECT_EQ(NLX_ATOM_BLACKBOX(core_box).get_oterm(name), carried);
  // Each level's port is entered in its partition's interface description.
  for (const NLX_ATOM_NETLIST* level : {low, core}) {
    ASSERT_EQ(tap_entries(level).size(), 1u);
    const ARX_INTERFACE_TYPE& entry = *tap_entries(level).front();
    EXPECT_EQ(entry.type, "hollin:instrumentation:endpoint_monitor_post_fit:1.0");
    EXPECT_EQ(entry.ports, (std::vector<ARX_INTERFACE_PORT>{{name, "endpoint_monitor_post_fit", name}}));
    EXPECT_TRUE(entry.params.empty());
  }

  EXPECT_EQ(export_oterm_for_tap(deep, top), carried) << "a second export finds the first one's ports";
  EXPECT_EQ(tap_ports(low).size(), 1u);
  EXPECT_EQ(tap_ports(core).size(), 1u);
  EXPECT_EQ(tap_outputs(low_box).size(), 1u);
  EXPECT_EQ(tap_outputs(core_box).size(), 1u);
  EXPECT_EQ(export_oterm_for_tap(deep, core), tap_outputs(low_box).front()) << "to the level in between";
  EXPECT_EQ(tap_entries(low).size(), 1u) << "a shared port is entered once";
  EXPECT_EQ(tap_entries(core).size(), 1u);

  engine.restore_checkpoint(before);
  EXPECT_TRUE(tap_ports(low).empty());
  EXPECT_TRUE(tap_ports(core).empty());
  EXPECT_TRUE(tap_outputs(low_box).empty());
  EXPECT_TRUE(tap_outputs(core_box).empty());
  EXPECT_TRUE(tap_entries(low).empty()) << "the restore takes the interface entries back";
  EXPECT_TRUE(tap_entries(core).empty());
}

TEST_F(glt_tap_ports, NothingIsMadeWhenALevelOnTheWayIsReadOnlyOrTheTargetIsNotAbove)
{
  const size_t low_nodes = low->raw_nodes().size(), core_nodes = core->raw_nodes().size();
  core->set_modifiable(false);
  EXPECT_EQ(export_oterm_for_tap(deep, top), nullptr) << "the middle level is read-only";
  core->set_modifiable(true);
  EXPECT_EQ(low->raw_nodes().size(), low_nodes) << "nothing made at the lowest level";
  EXPECT_EQ(core->raw_nodes().size(), core_nodes);
  EXPECT_TRUE(low_box->oterms().empty());
  EXPECT_TRUE(tap_entries(low).empty());

  NLX_ATOM_OTERM* in_core = add_lut(core, "beside");
  EXPECT_EQ(export_oterm_for_tap(in_core, low), nullptr) << "the target lies below the driver";
  EXPECT_EQ(export_oterm_for_tap(in_core, core), nullptr) << "the driver lies in the target already";
  EXPECT_EQ(low->raw_nodes().size(), low_nodes);
  EXPECT_TRUE(tap_outputs(core_box).empty());
}

// A virtual pin of the divide-and-conquer flow passes its one connected
// input through: the signal a tap of it reads is that input's source; with
// two connected inputs, or without the mark, the LUT itself.
TEST_F(glt_tap_ports, AVirtualPinLutWithOneConnectedInputIsTappedAtItsSource)
{
  NLX_ATOM_OTERM* a = add_lut(core, "a");
  NLX_ATOM_OTERM* b = add_lut(core, "b");
  NLX_ATOM_OTERM* v = add_lut(core, "v");
  NLX_ATOM_NODE* pin = v->get_my_node();
  a->insert_fanout(pin->create_input_term(NLX_IPORT::DATAA));
  pin->create_input_term(NLX_IPORT::DATAB);
  EXPECT_EQ(get_tappable_target_oterm(v), v);
  pin->set_bit(NLX_ATOM_BITS_VPIN);
  EXPECT_EQ(get_tappable_target_oterm(v), a);
  b->insert_fanout(pin->get_input_term_by_type(NLX_IPORT::DATAB, 0));
  EXPECT_EQ(get_tappable_target_oterm(v), v);
  EXPECT_EQ(get_tappable_target_oterm(nullptr), nullptr);
}

// A port counts as made when its box input reads the target, a node whose
// name was made from the target's name, or one whose name was made from the
// name the target's own name was made from (as the compile names the nodes
// it makes); never when the target names nothing.
TEST_F(glt_tap_ports, APortReadingANodeNamedAfterItsTargetCountsAsMade)
{
  ARX_NAMESPACE* names = top->get_namespace();
  NLX_ATOM_NODE* orig = add_node(top, names->create_instance_name("orig"), NLX_ATOM_TYPE_LCELL_COMB);
  ARX_INSTANCE_NAME* target_name = names->create_synthesized_name(orig->get_instance_name(), "syn");
  NLX_ATOM_NODE* target = add_node(top, target_name, NLX_ATOM_TYPE_LCELL_COMB);
  NLX_ATOM_NODE* copy = add_node(top, names->create_synthesized_name(target_name, "dup"), NLX_ATOM_TYPE_LCELL_COMB);
  NLX_ATOM_NODE* sibling =
      add_node(top, names->create_synthesized_name(orig->get_instance_name(), "other"), NLX_ATOM_TYPE_LCELL_COMB);
  NLX_ATOM_NODE* plain = add_node(top, names->create_instance_name("plain"), NLX_ATOM_TYPE_LCELL_COMB);
  NLX_ATOM_ITERM* input = nullptr;
  NLX_ATOM_NODE* port = add_core_input("tap_in", &input);
  ASSERT_NE(input, nullptr);
  mark_name_lookup_stale();  // the new names are looked up
  const std::string t = target_name->get_short_hpath();
  struct CASE {
    const char* what;
    NLX_ATOM_NODE* reads;
    std::string target;
    size_t made;
  } cases[] = {
      {"the target itself", target, t, 1},
      {"a node named from the target's name", copy, t, 1},
      {"a node named from the name the target's was made from", sibling, t, 1},
      {"the node the target's name was made from", orig, t, 0},
      {"an unrelated node", plain, t, 0},
      {"a target that names nothing", target, "no|such|signal", 0},
  };
  for (const CASE& c : cases) {
    read(input, c.reads->get_preferred_oterm());
    GLT_CHECK_RESULTS out;
    EXPECT_EQ(check_glt_tap_connections({{port, c.target}}, &out), c.made) << c.what;
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out.front(), std::make_pair(port, c.made == 1)) << c.what;
  }
}

// One connection pass (the early one: connections only) over ports whose
// inside differs. A port whose only reader is a LUT that drives nothing
// reads ground, whatever it asks for: the tap would feed dead logic. The
// pipeline registers that fed a port before its tap changed and now feed
// nothing are taken out, back towards the old signal, up to the first one
// that still feeds something else.
TEST_F(glt_tap_ports, ADeadLutReadsGroundAndADeadPipelineChainIsTakenOut)
{
  glt_reset_module_state();
  ARX_NAMESPACE* names = top->get_namespace();
  ARX_NAMESPACE* inside = core->get_namespace();
  NLX_ATOM_NODE* gnd = add_node(top, names->create_instance_name("gnd_src"), NLX_ATOM_TYPE_LCELL_COMB);
  top->set_gnd_oterm(gnd->get_preferred_oterm());
  NLX_ATOM_NODE* target = add_node(top, names->create_instance_name("watched"), NLX_ATOM_TYPE_LCELL_COMB);
  NLX_ATOM_NODE* old = add_node(top, names->create_instance_name("old_signal"), NLX_ATOM_TYPE_LCELL_COMB);
  mark_name_lookup_stale();
  auto pipeline = [&](const std::string& name, NLX_ATOM_OTERM* from) {
    NLX_ATOM_NODE* r = add_node(top, names->create_instance_name(name), NLX_ATOM_TYPE_FF);
    r->set_mode(NLX_PHYS_VOLU);
    nlx_connect(r->create_input_term(NLX_IPORT::D), from);
    return r;
  };
  enum INSIDE { LIVE_LUT, DEAD_LUT, DEAD_REGISTER, DEAD_AND_LIVE_LUT };
  struct CASE {
    const char* what;
    INSIDE inside;
    int old_chain;           // pipeline registers between the old signal and the port
    bool chain_head_shared;  // the first of them also feeds another node
    bool reads_ground;
    int chain_left;
  } cases[] = {
      {"a port read by a live LUT", LIVE_LUT, 0, false, false, 0},
      {"a port read only by a dead LUT", DEAD_LUT, 0, false, true, 0},
      {"a port read only by a dead register", DEAD_REGISTER, 0, false, false, 0},
      {"a port read by a dead LUT and a live one", DEAD_AND_LIVE_LUT, 0, false, false, 0},
      {"a port whose old signal came through two pipeline registers", LIVE_LUT, 2, false, false, 0},
      {"the first of which feeds another node too", LIVE_LUT, 2, true, false, 1},
  };
  int k = 0;
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tag = std::to_string(k++);
    NLX_ATOM_ITERM* input = nullptr;
    NLX_ATOM_NODE* port = add_core_input("p" + tag, &input);
    // A node inside the partition that reads the port, and when `live` a
    // register it feeds.
    auto reader = [&](const std::string& leaf, bool live) {
      const bool reg = c.inside == DEAD_REGISTER;
      NLX_ATOM_NODE* r =
          add_node(core, inside->create_instance_name(leaf + tag), reg ? NLX_ATOM_TYPE_FF : NLX_ATOM_TYPE_LCELL_COMB);
      nlx_connect(r->create_input_term(reg ? NLX_IPORT::D : NLX_IPORT::DATAA), port->get_preferred_oterm());
      if (!live) return;
      NLX_ATOM_NODE* sink = add_node(core, inside->create_instance_name(leaf + "_sink" + tag), NLX_ATOM_TYPE_FF);
      nlx_connect(sink->create_input_term(NLX_IPORT::D), r->get_preferred_oterm());
    };
    reader("reader", c.inside == LIVE_LUT);
    if (c.inside == DEAD_AND_LIVE_LUT) reader("live", true);
    std::vector<NLX_ATOM_NODE*> chain;
    NLX_ATOM_OTERM* feed = old->get_preferred_oterm();
    for (int i = 0; i < c.old_chain; ++i) {
      chain.push_back(pipeline("pipe" + tag + "_" + std::to_string(i), feed));
      feed = chain.back()->get_preferred_oterm();
    }
    if (c.chain_head_shared) {
      NLX_ATOM_NODE* other = add_node(top, names->create_instance_name("other" + tag), NLX_ATOM_TYPE_FF);
      nlx_connect(other->create_input_term(NLX_IPORT::D), chain.front()->get_preferred_oterm());
    }
    read(input, feed);

    bool early = true, skip = true, dont_tap = false, allow_mbx = false;
    GLT_TAP_REQUESTS requests{{port, "watched"}};
    std::unordered_set<NLX_ATOM_NODE*> retry;
    GLT_CONNECT_CONTEXT context{
        early, requests, retry, top, skip, dont_tap, allow_mbx, nullptr, TREN_ENV::get_env(), m_session.interp};
    const GLT_CONNECT_RESULT r = make_connections(context, false);
    EXPECT_EQ(r.refusal, "");
    EXPECT_EQ(input->get_source(NLX_TRAVERSE_LOCAL),
              c.reads_ground ? gnd->get_preferred_oterm() : target->get_preferred_oterm());
    int left = 0;
    for (NLX_ATOM_NODE* n : chain) left += n->get_parent_netlist() && !n->is_deleted() ? 1 : 0;
    EXPECT_EQ(left, c.chain_left);
    EXPECT_FALSE(old->is_deleted()) << "the old signal itself stays";
  }
}

// The words the tap insertion evaluates that switch or update timing, in
// order. The engine's switches run as the words would; the updates are
// only recorded.
std::vector<std::string> g_timing_words;
PLEK_FIXTURE_SESSION* g_session = nullptr;
bool record_timing_word(Tcl_Interp*, const std::vector<std::string>& words)
{
  const std::string w = words.size() > 1 && words[0] == "eco" ? words[1] : std::string();
  if (w == "disable_idat" || w == "disable_ista" || w == "full_update_timing" || w == "update_timing")
    g_timing_words.push_back(w);
  if (w == "disable_idat" || w == "disable_ista") return g_session->eco_word({w});
  return true;
}

// The driver's timing: with the engine keeping delays up to date (idat, the
// default) and its own STA the timing netlist is told that it reflects the
// design at the end; without idat a full update follows, without the
// engine's STA an update; a full update when asked for. Whatever modes the
// engine had are back at every exit, a refusal included.
TEST_F(glt_tap_ports, TheDriversTimingModesFollowItsSwitchesAndComeBackAtEveryExit)
{
  TREN_ENV* env = TREN_ENV::get_env();
  ASSERT_NE(env->get_wiv_utility_or_create_if_necessary(), nullptr);
  ASSERT_TRUE(env->wiv_is_on());
  NLX_ATOM_NODE* port = nullptr;
  for (NLX_ATOM_NODE* n : core->raw_nodes())
    if (n->is_port() && !n->is_output()) port = n;
  ASSERT_NE(port, nullptr);
  NLX_ATOM_NODE* gnd = add_node(top, top->get_namespace()->create_instance_name("gnd_src"), NLX_ATOM_TYPE_LCELL_COMB);
  top->set_gnd_oterm(gnd->get_preferred_oterm());
  const std::string request = std::to_string(port->get_id()) + "/stage_b|lut";
  g_session = &m_session;
  glt_set_eval_tcl_bool(record_timing_word);
  struct CASE {
    const char* what;
    bool idat, ista, full;
    bool refused;
    std::vector<std::string> words;
  } cases[] = {
      {"defaults", true, true, false, false, {}},
      {"without idat", false, true, false, false, {"disable_idat", "full_update_timing"}},
      {"without the engine's STA", true, false, false, false, {"disable_ista", "update_timing"}},
      {"a full update asked for", true, true, true, false, {"full_update_timing"}},
      {"a refusal without idat", false, true, false, true, {"disable_idat"}},
      {"a refusal without the engine's STA", true, false, false, true, {"disable_ista"}},
  };
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    c.idat ? cfg_set_on("rr_glt_use_idat") : cfg_set_off("rr_glt_use_idat");
    c.ista ? cfg_set_on("rr_glt_use_ista") : cfg_set_off("rr_glt_use_ista");
    c.full ? cfg_set_on("plek_glt_full_update_timing") : cfg_set_off("plek_glt_full_update_timing");
    // Modes the run changes: idat on with a STA mode and an engine STA
    // option of the user's.
    get_eco_state().run_idat = true;
    get_eco_state().sta_mode = uint8_t(LUR_STA_PERFORM_ANALYSIS_ONLY);
    lur->engine().set_implement_sta_option(LUR_STA_PERFORM_ANALYSIS_ONLY);
    const GLT_TIMING_MODES before = GLT_TIMING_MODES::current();
    const LUR_CHECKPOINT_ID start = lur->get_checkpoint_id();
    g_timing_words.clear();
    glt_reset_module_state();
    if (c.refused) top->set_modifiable(false);  // nothing can be connected, not even ground
    std::string why;
    const bool ok = process_glt_changes(m_session.interp, request, &why);
    top->set_modifiable(true);
    EXPECT_EQ(ok, !c.refused) << why;
    EXPECT_EQ(g_timing_words, c.words);
    const GLT_TIMING_MODES after = GLT_TIMING_MODES::current();
    EXPECT_EQ(after.run_idat, before.run_idat);
    EXPECT_EQ(after.sta_mode, before.sta_mode);
    EXPECT_EQ(after.sta_option, before.sta_option);
    EXPECT_EQ(after.idat_change, before.idat_change);
    if (c.idat && c.ista && !c.full && !c.refused) {
      const WIV_ATOM_NETLIST_TAINT_MANAGER* taints = wiv_get_atom_netlist_taint_manager();
      ASSERT_NE(taints, nullptr);
      EXPECT_TRUE(taints->wiv_reflects_atom_netlist_exactly());
      EXPECT_TRUE(taints->get_tainted_atom_ids().empty());
    }
    lur->restore_checkpoint(start);
  }
  glt_set_eval_tcl_bool(nullptr);
}

// The precheck file's reason: one piece as it is, several as rows of five
// columns under the header (adjacent separators count as one).
TEST(glt_precheck, ReasonTable)
{
  EXPECT_EQ(glt_precheck_reason_text("the project names no tap file"), "the project names no tap file\n");
  EXPECT_EQ(glt_precheck_reason_text("only;"), "only;\n");
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += std::to_string(i) + (i == 4 ? ";;" : ";");
  EXPECT_EQ(glt_precheck_reason_text(ten), "Instance, Property, Previous, Current, Status\n0,1,2,3,4\n5,6,7,8,9\n");
}

}  // namespace
