// The checkpoint protocol of the edit words on the fixture project's design:
// undo and checkpoint, failing and throwing words, legalisation after a word,
// the switches, and the algorithm runner.
#include <gtest/gtest.h>
#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "fixture_designs.h"
#include "plek_fixture_session.h"
#include "msg/msg.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_eco_lur.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "wep/wep.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

namespace fs = std::filesystem;
using WORDS = std::vector<std::string>;

NLX_ATOM_NODE* node_arg(const OBIK_ARGS& args)
{
  NLX_ATOM_NODE* node = find_node_by_name(args.get_one_arg_pos_option(PLEK_ARG_arg1));
  if (!node) throw std::runtime_error("no such node");
  return node;
}

// Test words: change a LUT mask (and then succeed, fail or throw), delete a
// node, add an unplaced copy of a node, drop the edit context, answer a query.
bool set_mask(PLEK_ECO_LUR& lur, const OBIK_ARGS& args)
{
  NLX_ATOM_NODE* node = node_arg(args);
  const uint64_t table = std::stoull(args.get_one_arg_pos_option(PLEK_ARG_arg2), nullptr, 16);
  return lur.engine().set_lutmask(node, NLX_LUTMASK(node->get_lutmask().get_num_inputs(), table));
}
bool word_mask(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args) { return set_mask(lur, args); }
bool word_mask_fail(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  set_mask(lur, args);
  return false;
}
bool word_mask_throw(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  set_mask(lur, args);
  throw std::runtime_error("broken on purpose");
}
bool word_delete(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args) { return lur.delete_atom(node_arg(args)); }
bool word_add_unplaced(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  return lur.engine().duplicate_atom(node_arg(args), nullptr, 0) != nullptr;
}
// Changes the mask and places the node again where it is (its connections
// are routed again by the next legalisation).
bool word_mask_replace(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  NLX_ATOM_NODE* node = node_arg(args);
  const uint32_t gid = node->get_location_index();
  return set_mask(lur, args) && lur.set_location(node, NLX_LOCATION_UNPLACED) && lur.set_location(node, gid);
}
bool word_drop_context(PLEK_ECO_LUR&, Tcl_Interp*, const OBIK_ARGS&)
{
  PLEK_ECO_LUR::destroy();
  return true;
}
bool word_query(PLEK_ECO_LUR&, Tcl_Interp* interp, const OBIK_ARGS&)
{
  Tcl_SetObjResult(interp, Tcl_NewStringObj("answer", -1));
  return true;
}

bool word_query_throw(PLEK_ECO_LUR&, Tcl_Interp*, const OBIK_ARGS& args)
{
  return std::stoi(args.get_one_arg_pos_option(PLEK_ARG_arg1)) > 0;
}

const PLEK_ECO_WORD k_test_words[] = {
    {"tfr_query_throw", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::OWN_OK, word_query_throw},
    {"tfr_mask", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, word_mask},
    {"tfr_mask_fail", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, word_mask_fail},
    {"tfr_mask_throw", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, word_mask_throw},
    {"tfr_mask_glt", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT_NO_LEGALIZE, PLEK_RESULT::ONE_ZERO_OK, word_mask},
    {"tfr_delete", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, word_delete},
    {"tfr_add_unplaced", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, word_add_unplaced},
    {"tfr_mask_replace", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, word_mask_replace},
    {"tfr_drop_context", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, word_drop_context},
    {"tfr_query", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::OWN_OK, word_query},
    // A word whose work is not built: a row without a handler.
    {"tfr_unbuilt", "", PLEK_NEEDS::NOTHING, PLEK_UNDO::STEPS, PLEK_RESULT::ONE_ZERO, nullptr},
};
PLEK_REGISTER_ECO_WORDS(k_test_words);

class plek_edit_frame : public ::testing::Test {
protected:

  void SetUp() override
  {
    ASSERT_EQ(m_session.open("plek_edit_frame",
                             {"post_message", "load_package", "clear_tbff", "bsyn_resynthesis", "bsyn_retiming"},
                             &m_calls),
              "");
    m_interp = m_session.interp;
    m_dir = m_session.dir;
    MSG_INTERNAL_ERROR::set_test_mode(true);
    ASSERT_EQ(m_session.load(ZHD_SNAPSHOT_BASE::routed, "route"), "");
    init_eco_state(snapshot_enum_from_name(ZHD_ROOT::get().get_current_snapshot_name()));
    m_initial = signature();
  }

  void TearDown() override { m_session.close(); }

  // Runs one eco word through the dispatcher.
  bool word(const WORDS& words) { return m_session.eco_word(words); }
  std::string result() const { return Tcl_GetStringResult(m_interp); }
  size_t depth()
  {
    EXPECT_TRUE(word({"checkpoint"}));
    return std::stoul(result());
  }

  // Everything the test words can change: nodes, names, masks, locations
  // and connections.
  static std::string signature()
  {
    std::vector<std::string> lines;
    for (NLX_ATOM_NETLIST* nl : TREN_ENV::get_env()->get_nlx_design().all_netlists())
      for (NLX_ATOM_NODE* n : nl->raw_nodes()) {
        if (n->is_deleted()) continue;
        std::string line = safe_format("{} {} {} {:x}", n->get_id(), n->get_string_hpath(), n->get_location_index(),
                                       n->get_lutmask().get_value());
        for (NLX_ATOM_ITERM* i : n->iterms()) {
          NLX_ATOM_OTERM* src = i->get_source(NLX_TRAVERSE_LOCAL);
          line += safe_format(" {}", src ? int64_t(src->get_my_node()->get_id()) : -1);
        }
        lines.push_back(line);
      }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
  }
  static uint64_t mask_of(const char* name) { return find_node_by_name(name)->get_lutmask().get_value(); }
  bool posted(const std::string& type, const std::string& text) const
  {
    return std::find(m_calls.begin(), m_calls.end(), WORDS{"post_message", "-type", type, text}) != m_calls.end();
  }

  Tcl_Interp* m_interp = nullptr;
  PLEK_FIXTURE_SESSION m_session;
  std::vector<WORDS> m_calls;
  fs::path m_dir;
  std::string m_initial;
};

}  // namespace

TEST_F(plek_edit_frame, UndoReturnsTheDesignStepByStep)
{
  const uint64_t a0 = mask_of("stage_a|lut");
  const uint64_t b0 = mask_of("stage_b|lut");
  EXPECT_EQ(depth(), 0u);
  ASSERT_TRUE(word({"tfr_mask", "stage_a|lut", "9"}));
  EXPECT_EQ(result(), "1");
  ASSERT_TRUE(word({"tfr_mask", "stage_b|lut", "1"}));
  const std::string after_two = signature();
  EXPECT_EQ(depth(), 2u);
  EXPECT_NE(mask_of("stage_a|lut"), a0);
  EXPECT_NE(mask_of("stage_b|lut"), b0);
  // A query takes no checkpoint.
  EXPECT_TRUE(word({"tfr_query"}));
  EXPECT_EQ(result(), "answer");
  EXPECT_EQ(depth(), 2u);

  EXPECT_TRUE(word({"undo"}));
  EXPECT_EQ(result(), "1");
  EXPECT_EQ(depth(), 1u);
  EXPECT_NE(mask_of("stage_a|lut"), a0);
  EXPECT_EQ(mask_of("stage_b|lut"), b0);

  ASSERT_TRUE(word({"tfr_mask", "stage_b|lut", "1"}));
  EXPECT_EQ(signature(), after_two);
  EXPECT_TRUE(word({"undo", "0"}));
  EXPECT_EQ(depth(), 0u);
  EXPECT_EQ(signature(), m_initial);
  // Nothing left to undo.
  EXPECT_FALSE(word({"undo"}));
  EXPECT_EQ(result(), "0");
}

TEST_F(plek_edit_frame, UndoArguments)
{
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(word({"tfr_mask", "stage_a|lut", i % 2 ? "1" : "8"}));
  struct CASE {
    const char* arg;
    bool ok;
    size_t depth_after;
  };
  const CASE cases[] = {
      {"3", true, 3},  {"5", false, 3},   {"abc", false, 3},         {"-1", false, 3},
      {"99999999999", false, 3}, {" 2xyz", true, 2}, {"+1", true, 1},
  };
  for (const CASE& c : cases) {
    m_calls.clear();
    msg_clear_log();
    EXPECT_EQ(word({"undo", c.arg}), c.ok) << c.arg;
    EXPECT_EQ(result(), c.ok ? "1" : "0") << c.arg;
    EXPECT_EQ(depth(), c.depth_after) << c.arg;
  }
  // Three named outcomes: nothing to do, a catalogue error, a quiet refusal.
  m_calls.clear();
  word({"undo", "1"});
  EXPECT_TRUE(posted("info", "Already at this checkpoint, nothing to do"));
  msg_clear_log();
  word({"undo", "5"});
  EXPECT_FALSE(msg_log().empty());
}

TEST_F(plek_edit_frame, FailingOrThrowingWordsLeaveNoTrace)
{
  ASSERT_TRUE(word({"tfr_mask", "stage_a|lut", "9"}));
  const std::string before = signature();
  for (const char* w : {"tfr_mask_fail", "tfr_mask_throw"}) {
    m_calls.clear();
    EXPECT_FALSE(word({w, "stage_b|lut", "1"})) << w;
    EXPECT_EQ(result(), "0") << w;
    EXPECT_EQ(signature(), before) << w;
    EXPECT_EQ(depth(), 1u) << w;
  }
  // The exception's text reaches the user as an error.
  ASSERT_FALSE(m_calls.empty());
  EXPECT_EQ(m_calls[0][2], "error");
  EXPECT_NE(m_calls[0][3].find("broken on purpose"), std::string::npos);
  // A query that throws on its argument answers 0 and takes no checkpoint.
  EXPECT_FALSE(word({"tfr_query_throw", "abc"}));
  EXPECT_EQ(result(), "0");
  // A stale name (the handler throws on it) fails the same way.
  EXPECT_FALSE(word({"tfr_mask", "no|such|node", "1"}));
  EXPECT_EQ(signature(), before);
  EXPECT_EQ(depth(), 1u);
}

TEST_F(plek_edit_frame, UndoBringsDeletedNodesBackUnderTheirNames)
{
  NLX_ATOM_NODE* lut = find_node_by_name("stage_b|lut");
  ASSERT_NE(lut, nullptr);
  ASSERT_TRUE(word({"tfr_delete", "stage_b|lut"}));
  EXPECT_EQ(find_node_by_name("stage_b|lut"), nullptr);
  EXPECT_NE(signature(), m_initial);
  ASSERT_TRUE(word({"undo"}));
  EXPECT_EQ(find_node_by_name("stage_b|lut"), lut);
  EXPECT_EQ(signature(), m_initial);

  // A node created by an undone word is gone, and so is its name.
  ASSERT_TRUE(word({"tfr_add_unplaced", "stage_b|lut"}));
  ASSERT_EQ(get_unplaced_modified_nodes_if_session().size(), 1u);
  const std::string copy = get_unplaced_modified_nodes_if_session()[0]->get_string_hpath();
  ASSERT_TRUE(word({"refresh_names"}));
  EXPECT_NE(find_node_by_name(copy), nullptr);
  ASSERT_TRUE(word({"undo", "0"}));
  EXPECT_EQ(find_node_by_name(copy), nullptr);
  EXPECT_TRUE(get_unplaced_modified_nodes_if_session().empty());
  EXPECT_EQ(signature(), m_initial);
}

TEST_F(plek_edit_frame, AutomaticLegalizationDefersOnUnplacedNodesAndUndoes)
{
  EXPECT_TRUE(word({"set_auto_legalize", "on"}));
  EXPECT_TRUE(get_eco_state().auto_legalize);
  // An edit that leaves a new node unplaced cannot be legalised: undone.
  EXPECT_FALSE(word({"tfr_add_unplaced", "stage_b|lut"}));
  EXPECT_EQ(result(), "0");
  EXPECT_EQ(depth(), 0u);
  EXPECT_EQ(signature(), m_initial);
  // Deferred: the engine was not called, and the state keeps the result it
  // started with.
  EXPECT_EQ(last_implement_result(), nullptr);
  EXPECT_EQ(get_eco_state().last_result.status, LUR_IMPLEMENT_SUCCESS);
  EXPECT_EQ(get_eco_state().last_result.second_status, 0);
  EXPECT_EQ(get_eco_state().last_result.ir_result, nullptr);
  EXPECT_TRUE(get_eco_state().last_result.ir_iterms.empty());
  // Words that never legalise keep their change.
  EXPECT_TRUE(word({"tfr_mask_glt", "stage_a|lut", "9"}));
  EXPECT_EQ(depth(), 1u);

  EXPECT_TRUE(word({"set_auto_legalize", "yes"}));
  EXPECT_FALSE(get_eco_state().auto_legalize);
  EXPECT_TRUE(word({"tfr_add_unplaced", "stage_b|lut"}));
  EXPECT_EQ(depth(), 2u);
  const std::string with_copy = signature();
  // legalize defers too; skip_undo_on_fail keeps the state and the entry.
  EXPECT_FALSE(word({"legalize", "router_strategy_default,,skip_undo_on_fail"}));
  EXPECT_EQ(result(), "0");
  EXPECT_EQ(depth(), 3u);
  EXPECT_EQ(signature(), with_copy);
  EXPECT_FALSE(PLEK_ECO_LUR::get_instance()->implement_args().aggressive_routability);
  // Without it the failed legalisation is undone (only its own entry).
  EXPECT_FALSE(word({"legalize", "aggressive_routability"}));
  EXPECT_EQ(depth(), 3u);
  EXPECT_TRUE(PLEK_ECO_LUR::get_instance()->implement_args().aggressive_routability);
}

TEST_F(plek_edit_frame, ScriptModeKeepsTheLegalizationText)
{
  get_eco_state().script_mode = true;
  ASSERT_TRUE(word({"tfr_add_unplaced", "stage_b|lut"}));
  // A deferral sets no text: the result stays what it was.
  std::vector<Tcl_Obj*> objv{Tcl_NewStringObj("eco", -1), Tcl_NewStringObj("legalize", -1)};
  for (Tcl_Obj* o : objv) Tcl_IncrRefCount(o);
  OBIK_ARGS args;
  bool help = false;
  ASSERT_EQ(process_eco_arguments(&args, &help, 2, objv.data()), TCL_OK);
  Tcl_SetObjResult(m_interp, Tcl_NewStringObj("left", -1));
  EXPECT_FALSE(PLEK_ECO_LUR::process_command("legalize", m_interp, args));
  EXPECT_EQ(result(), "left");
  for (Tcl_Obj* o : objv) Tcl_DecrRefCount(o);
}

TEST_F(plek_edit_frame, IncrementalUpdateSwitchIsUndone)
{
  ASSERT_TRUE(get_eco_state().run_idat);
  EXPECT_TRUE(word({"disable_idat"}));
  EXPECT_FALSE(get_eco_state().run_idat);
  EXPECT_EQ(get_eco_state().sta_mode, 0);
  EXPECT_TRUE(get_eco_state().idat_change.has_value());
  ASSERT_TRUE(word({"tfr_mask", "stage_a|lut", "9"}));
  EXPECT_EQ(depth(), 2u);
  m_calls.clear();
  EXPECT_TRUE(word({"undo", "0"}));
  EXPECT_TRUE(posted("info", "ECO: Incremental timing updates enabled after restore_eco_checkpoint"));
  EXPECT_TRUE(get_eco_state().run_idat);
  EXPECT_FALSE(get_eco_state().idat_change.has_value());
  EXPECT_FALSE(PLEK_ECO_LUR::get_instance()->engine().get_implement_skip_ix3n3());
  EXPECT_EQ(depth(), 0u);
  EXPECT_EQ(signature(), m_initial);
}

TEST_F(plek_edit_frame, TimingAndSilentSwitches)
{
  struct CASE {
    const char* arg;
    int mode;
  };
  for (const CASE& c : {CASE{"", 3}, CASE{"INCR_ONLY", 1}, CASE{"PERFORM_ANALYSIS", 2}, CASE{"INCREMENTAL", 4},
                        CASE{"whatever", 3}}) {
    EXPECT_TRUE(word({"disable_ista"}));
    EXPECT_EQ(get_eco_state().sta_mode, 0);
    EXPECT_TRUE(word(c.arg[0] ? WORDS{"enable_ista", c.arg} : WORDS{"enable_ista"})) << c.arg;
    EXPECT_EQ(get_eco_state().sta_mode, c.mode) << c.arg;
    EXPECT_EQ(int(PLEK_ECO_LUR::get_instance()->engine().get_implement_sta_option()), c.mode) << c.arg;
  }
  EXPECT_TRUE(word({"set_silent_mode", "on"}));
  EXPECT_TRUE(get_eco_state().silent_mode);
  EXPECT_TRUE(word({"set_silent_mode", "On"}));
  EXPECT_FALSE(get_eco_state().silent_mode);
  EXPECT_TRUE(word({"check_netlist_structure"}));
  EXPECT_EQ(depth(), 0u);
}

TEST_F(plek_edit_frame, UnknownAndUnbuiltWordsFailCleanly)
{
  ASSERT_TRUE(word({"tfr_mask", "stage_a|lut", "9"}));
  const std::string before = signature();
  m_calls.clear();
  EXPECT_FALSE(word({"no_such_word", "x"}));
  EXPECT_EQ(result(), "0");
  EXPECT_FALSE(word({"tfr_unbuilt"}));
  EXPECT_EQ(result(), "0");
  EXPECT_TRUE(posted("error", "ECO: the eco word \"tfr_unbuilt\" is not available in this build yet."));
  EXPECT_EQ(depth(), 1u);
  EXPECT_EQ(signature(), before);
}

TEST_F(plek_edit_frame, AHandlerThatDropsTheContextEndsTheWordCleanly)
{
  ASSERT_TRUE(word({"tfr_mask", "stage_a|lut", "9"}));
  const uint64_t generation = PLEK_ECO_LUR::generation();
  EXPECT_TRUE(word({"tfr_drop_context"}));
  EXPECT_EQ(result(), "1");
  EXPECT_FALSE(PLEK_ECO_LUR::exists());
  // A new context starts with an empty stack; the edit stays.
  EXPECT_EQ(depth(), 0u);
  EXPECT_GT(PLEK_ECO_LUR::generation(), generation);
  EXPECT_NE(signature(), m_initial);
}

TEST_F(plek_edit_frame, ContextFollowsTheSnapshotAndIsMadeOnce)
{
  PLEK_ECO_LUR* first = PLEK_ECO_LUR::get_instance(LUR_STATE_PLANNED);
  EXPECT_EQ(first->engine().get_state(), LUR_STATE_PLANNED);
  EXPECT_EQ(PLEK_ECO_LUR::get_instance(LUR_STATE_ROUTED), first);
  PLEK_ECO_LUR::destroy();
  EXPECT_FALSE(PLEK_ECO_LUR::exists());
  PLEK_ECO_LUR::destroy();
  EXPECT_EQ(PLEK_ECO_LUR::get_instance()->engine().get_state(), LUR_STATE_ROUTED);
}

TEST_F(plek_edit_frame, RunEvaluatesAlgorithmsAsWords)
{
  ASSERT_NE(get_eco_state().sta_mode, 0);
  m_calls.clear();
  EXPECT_TRUE(word({"run", "resynthesis,retiming", "pass_args", "x", "", "y [z]"}));
  EXPECT_EQ(result(), "1");
  const std::vector<WORDS> expected{{"load_package", "eco_fitter"},
                                    {"clear_tbff"},
                                    {"bsyn_resynthesis", "x", "y [z]"},
                                    {"bsyn_retiming", "x", "y [z]"}};
  EXPECT_EQ(m_calls, expected);
  // A fresh context was made for the legalisation after the algorithms.
  EXPECT_TRUE(PLEK_ECO_LUR::exists());
  EXPECT_NE(last_implement_result(), nullptr);

  // Unknown and unavailable algorithms are reported and the word fails
  // before anything runs; the edit context stays.
  const uint64_t generation = PLEK_ECO_LUR::generation();
  for (const char* list : {"foo", "apl", "resynthesis,foo", "resynthesis,"}) {
    m_calls.clear();
    EXPECT_FALSE(word({"run", list})) << list;
    EXPECT_EQ(result(), "0") << list;
    for (const WORDS& call : m_calls)
      EXPECT_TRUE(call[0] == "load_package" || call[0] == "post_message") << list << ": " << call[0];
    EXPECT_TRUE(std::any_of(m_calls.begin(), m_calls.end(), [](const WORDS& w) { return w.size() == 4 && w[2] == "error"; }))
        << list;
    EXPECT_TRUE(PLEK_ECO_LUR::exists()) << list;
    EXPECT_EQ(PLEK_ECO_LUR::generation(), generation) << list;
  }
  m_calls.clear();
  EXPECT_FALSE(word({"run", ""}));
  EXPECT_TRUE(posted("error", "ECO: run needs the comma-separated names of the algorithms to run."));
  EXPECT_FALSE(cfg_is_on("apl_ble_standalone_unload", false));
  // clear_tbff as the algorithm runs once, not before.
  m_calls.clear();
  EXPECT_TRUE(word({"run", "clear_tbff"}));
  EXPECT_EQ(std::count(m_calls.begin(), m_calls.end(), WORDS{"clear_tbff"}), 1);
}

namespace {

// An algorithm that changes a LUT mask behind the edit engine's calls and
// then fails.
int failing_algorithm(ClientData, Tcl_Interp* interp, int, Tcl_Obj* const[])
{
  NLX_ATOM_NODE* node = find_node_by_name("stage_b|lut");
  node->set_lutmask(NLX_LUTMASK(node->get_lutmask().get_num_inputs(), 0x5));
  Tcl_SetObjResult(interp, Tcl_NewStringObj("no timing model", -1));
  return TCL_ERROR;
}

}  // namespace

TEST_F(plek_edit_frame, FailedRunKeepsTheHistory)
{
  ASSERT_TRUE(word({"tfr_mask", "stage_a|lut", "9"}));
  const std::string edited = signature();
  const uint64_t generation = PLEK_ECO_LUR::generation();
  Tcl_CreateObjCommand(m_interp, "bsyn_post_route", failing_algorithm, nullptr, nullptr);
  m_calls.clear();
  EXPECT_FALSE(word({"run", "high_effort"}));
  EXPECT_EQ(result(), "0");
  EXPECT_TRUE(posted("error", "ECO: algorithm high_effort failed: no timing model"));
  // The algorithm's change is taken back; the context and its stack stay.
  EXPECT_EQ(signature(), edited);
  EXPECT_TRUE(PLEK_ECO_LUR::exists());
  EXPECT_EQ(PLEK_ECO_LUR::generation(), generation);
  EXPECT_EQ(depth(), 2u);
  EXPECT_TRUE(word({"undo", "0"}));
  EXPECT_EQ(signature(), m_initial);
}

namespace {

// A legality step that refuses everything.
class REFUSING_LEGALITY : public LUR_LEGALITY {
public:
  const char* name() const override { return "refusing"; }
  LUR_STEP_OUTCOME check_location(LUR&, uint32_t, int, bool) override
  {
    return LUR_STEP_OUTCOME::failure(LUR_IMPLEMENT_LAB_LEGALITY, "refused");
  }
  LUR_FIND_LOC_RESULT check_site(LUR&, NLX_ATOM_NODE*, uint32_t) override { return {}; }
  LUR_STEP_OUTCOME legalize(LUR&, const LUR_LEGALITY_REQUEST&) override
  {
    return LUR_STEP_OUTCOME::failure(LUR_IMPLEMENT_LAB_LEGALITY, "refused");
  }
};

}  // namespace

TEST_F(plek_edit_frame, FailedLegalizationUndoesTheWordAndExplainsInScripts)
{
  PLEK_ECO_LUR::get_instance()->engine().set_legality(std::make_shared<REFUSING_LEGALITY>());
  ASSERT_TRUE(word({"set_auto_legalize", "on"}));
  for (bool script : {false, true}) {
    get_eco_state().script_mode = script;
    EXPECT_FALSE(word({"tfr_mask_replace", "stage_a|lut", "9"})) << script;
    EXPECT_EQ(result(), script ? "eco legalize: failed (LAB legality failure (likely due to control signal legality))"
                               : "0");
    EXPECT_EQ(signature(), m_initial) << script;
    EXPECT_EQ(depth(), 0u) << script;
    ASSERT_NE(last_implement_result(), nullptr);
    EXPECT_EQ(get_eco_state().last_result.status, LUR_IMPLEMENT_LAB_LEGALITY);
  }
}

TEST_F(plek_edit_frame, SuccessfulLegalizationKeepsTheWord)
{
  ASSERT_TRUE(word({"set_auto_legalize", "on"}));
  EXPECT_TRUE(word({"tfr_mask_replace", "stage_a|lut", "9"}));
  EXPECT_EQ(result(), "1");
  EXPECT_EQ(depth(), 1u);
  ASSERT_NE(last_implement_result(), nullptr);
  EXPECT_EQ(last_implement_result()->status, LUR_IMPLEMENT_SUCCESS);
  EXPECT_EQ(get_eco_state().last_result.status, LUR_IMPLEMENT_SUCCESS);
  EXPECT_NE(signature(), m_initial);
  EXPECT_TRUE(word({"undo"}));
  EXPECT_EQ(signature(), m_initial);
}

TEST_F(plek_edit_frame, TheStateKeepsTheWholeLastImplementResult)
{
  ASSERT_TRUE(word({"set_auto_legalize", "on"}));
  // Placing the LUT again routes its connections: the state keeps the
  // router's result and the ports it routed.
  EXPECT_TRUE(word({"tfr_mask_replace", "stage_a|lut", "9"}));
  const LUR_RESULT& kept = get_eco_state().last_result;
  EXPECT_EQ(last_implement_result(), &kept);
  ASSERT_NE(kept.ir_result, nullptr);
  EXPECT_TRUE(kept.ir_result->routing_succeeded());
  ASSERT_FALSE(kept.ir_iterms.empty());
  NLX_ATOM_NODE* lut = find_node_by_name("stage_a|lut");
  for (const NLX_ATOM_ITERM* t : kept.ir_iterms)
    EXPECT_TRUE(t->get_my_node() == lut || t->get_source(NLX_TRAVERSE_FLATTEN)->get_my_node() == lut);
  const size_t routed = kept.ir_iterms.size();
  // The edit context goes (as at a commit); the result stays with the state.
  reset_eco_lur();
  EXPECT_EQ(get_eco_state().last_result.ir_iterms.size(), routed);
  EXPECT_NE(get_eco_state().last_result.ir_result, nullptr);
  // A new state starts with an empty result again, and no implement step.
  init_eco_state(snapshot_enum_from_name(ZHD_ROOT::get().get_current_snapshot_name()));
  EXPECT_EQ(last_implement_result(), nullptr);
  EXPECT_EQ(get_eco_state().last_result.ir_result, nullptr);
  EXPECT_TRUE(get_eco_state().last_result.ir_iterms.empty());
  EXPECT_EQ(get_eco_state().last_result.second_status, 0);
}

#include "plek_eco_route_queries.h"

TEST_F(plek_edit_frame, FanoutDelaysContinueThroughUnroutedCells)
{
  // At routed only stage_a|q.D has routing: the LUT input in front of it
  // has none.
  const NLX_RE_ROUTING* routing = get_chip_routing();
  ASSERT_NE(routing, nullptr);
  NLX_ATOM_NODE* lut = find_node_by_name("stage_a|lut");
  NLX_ATOM_NODE* ff = find_node_by_name("stage_a|q");
  ASSERT_TRUE(lut && ff);
  NLX_ATOM_ITERM* in = nullptr;
  for (NLX_ATOM_ITERM* t : lut->iterms())
    if (t->get_source(NLX_TRAVERSE_FLATTEN)) in = t;
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(routing->find_sink_record(in), -1);
  NLX_ATOM_ITERM* d = nullptr;
  for (NLX_ATOM_OTERM* o : lut->oterms())
    for (NLX_ATOM_ITERM* f : o->fanout(NLX_TRAVERSE_FLATTEN))
      if (f->get_my_node() == ff) d = f;
  ASSERT_NE(d, nullptr);
  ASSERT_NE(routing->find_sink_record(d), -1);
  // A routed port is its own answer.
  EXPECT_EQ(collect_fanout_delays(d), std::vector<NLX_ATOM_ITERM*>{d});
  // Unrouted, the walk goes through the LUT to the routed port it drives;
  // the TLP walk stops at the cell.
  EXPECT_EQ(collect_fanout_delays(in), std::vector<NLX_ATOM_ITERM*>{d});
  EXPECT_TRUE(collect_tlp_end_points(in).empty());
  // Behind the register nothing more is routed: the walk through the rest of
  // the design (partition box, second stage, output) ends empty.
  NLX_ATOM_ITERM* clk = nullptr;
  for (NLX_ATOM_ITERM* t : ff->iterms())
    if (t != d && t->get_source(NLX_TRAVERSE_FLATTEN)) clk = t;
  ASSERT_NE(clk, nullptr);
  ASSERT_EQ(routing->find_sink_record(clk), -1);
  EXPECT_TRUE(collect_fanout_delays(clk).empty());
  EXPECT_TRUE(collect_fanout_delays(nullptr).empty());
}

#include "legality/gova.h"

TEST_F(plek_edit_frame, AleLegalityOfPlacedNodes)
{
  NLX_ATOM_NODE* lut = find_node_by_name("stage_a|lut");
  NLX_ATOM_NODE* ff = find_node_by_name("stage_a|q");
  ASSERT_TRUE(lut && ff);
  EXPECT_TRUE(check_ale_nodes_legality({lut, ff}));
  GOVA_ENGINE::set_node_override(ff, false);
  EXPECT_FALSE(check_ale_nodes_legality({lut, ff}));
  GOVA_ENGINE::clear_node_overrides();
  // Callers pass placed nodes only; an unplaced one is a broken invariant.
  ff->set_location(ff->get_location_element(), NLX_LOCATION_UNPLACED);
  EXPECT_THROW(check_ale_nodes_legality({lut, ff}), MSG_INTERNAL_ERROR_EXCEPTION);
}
