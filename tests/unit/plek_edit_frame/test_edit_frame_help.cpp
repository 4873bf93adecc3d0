// The help of the edit words and the word table, without a design.
#include <gtest/gtest.h>
#include <tcl.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "msg/msg.h"
#include "obik/obik.h"
#include "plek_eco_lur.h"
#include "plek_eco_words.h"
#include "plek_eco_stamp.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_tcl_args_auto.h"

namespace {

using WORDS = std::vector<std::string>;

int record_post_message(ClientData data, Tcl_Interp*, int objc, Tcl_Obj* const objv[])
{
  WORDS words;
  for (int i = 0; i < objc; ++i) words.emplace_back(Tcl_GetString(objv[i]));
  static_cast<std::vector<WORDS>*>(data)->push_back(std::move(words));
  return TCL_OK;
}

class plek_edit_help : public ::testing::Test {
protected:
  void SetUp() override
  {
    m_interp = Tcl_CreateInterp();
    Tcl_CreateObjCommand(m_interp, "post_message", record_post_message, &m_posted, nullptr);
    obik_set_interpreter(m_interp);
    msg_set_printing(false);
    MSG_INTERNAL_ERROR::set_test_mode(true);
    reset_suppress_errors_flag_for_testing();
  }
  void TearDown() override
  {
    obik_set_interpreter(nullptr);
    Tcl_DeleteInterp(m_interp);
    msg_set_printing(true);
  }
  // Runs one eco word through the dispatcher.
  bool word(const WORDS& words)
  {
    std::vector<Tcl_Obj*> objv;
    objv.push_back(Tcl_NewStringObj("eco", -1));
    for (const std::string& w : words) objv.push_back(Tcl_NewStringObj(w.c_str(), -1));
    for (Tcl_Obj* o : objv) Tcl_IncrRefCount(o);
    OBIK_ARGS args;
    bool help = false;
    EXPECT_EQ(process_eco_arguments(&args, &help, int(objv.size()), objv.data()), TCL_OK);
    const bool ok = PLEK_ECO_LUR::process_command(words.at(0), m_interp, args);
    for (Tcl_Obj* o : objv) Tcl_DecrRefCount(o);
    return ok;
  }

  Tcl_Interp* m_interp = nullptr;
  std::vector<WORDS> m_posted;
};

}  // namespace

TEST_F(plek_edit_help, ListingsHaveTheirLinesInOrder)
{
  const std::vector<std::string> all = lur_help_lines("");
  ASSERT_EQ(all.size(), 59u);
  EXPECT_EQ(all[0], "\tGeneral");
  EXPECT_EQ(all[1], "\t\teco help command        help on a specific command");
  EXPECT_EQ(all[5], "\t");
  EXPECT_EQ(all[6], "\tDebug");
  EXPECT_EQ(all[14], "\t");
  EXPECT_EQ(all[15], "\t");
  EXPECT_EQ(all[16], "\tLegalize");
  EXPECT_EQ(all[24], "\tModification");
  EXPECT_EQ(all[30], "\t\teco unplace_node           alias for move_node [name] unplaced");
  EXPECT_EQ(all[31], "\t\teco place_nodes            eco place_nodes { name1 name2 name3 }");
  EXPECT_EQ(all[44], "\t\teco run alg1,alg2,...      run specified algorithms: resynthesis, retiming, optimize_volus, "
                     "reroute, replace, bypass_removal");
  EXPECT_EQ(all[46], "\tTiming");
  EXPECT_EQ(all[49], "\t\teco get_available_corners  list available timing corners");
  int headings = 0, separators = 0, entries = 0;
  for (const std::string& line : all) {
    if (line == "\t")
      ++separators;
    else if (line.rfind("\t\t", 0) == 0)
      ++entries;
    else
      ++headings;
  }
  EXPECT_EQ(headings, 5);
  EXPECT_EQ(separators, 6);
  EXPECT_EQ(entries, 48);

  const std::vector<std::string> info = lur_help_lines("get_info");
  ASSERT_EQ(info.size(), 55u);
  EXPECT_EQ(info[0], "\tUsage:");
  EXPECT_EQ(info[1], "\t\teco get_info <key> [arg1] [arg2]");
  EXPECT_EQ(info[2], "\t");
  EXPECT_EQ(info[3], "\tSupported Keys:");
  EXPECT_EQ(info[4], "\t\tlast_iterm                 return string representing the last modified iterm");
  EXPECT_EQ(info[24], "\t\teplace_xy <node>           return the early-placement x and y of node");
  EXPECT_EQ(lur_help_lines("connect")[1], "\t\teco connect <driver oterm> <iterm> [option,option,...]");
  EXPECT_EQ(lur_help_lines("no_such_word"), std::vector<std::string>{"Unsupported command: no_such_word"});
  // The timing words have topics of their own: usage, then what they do.
  const std::vector<std::string> topic = lur_help_lines("set_router_criticality");
  ASSERT_EQ(topic.size(), 4u);
  EXPECT_EQ(topic[1], "\t\teco set_router_criticality <iterm> <0.01..0.99>");
  for (const char* w : {"get_corner", "get_available_corners", "set_corner", "get_router_criticality", "get_single_db",
                        "set_single_db", "set_delay_budget", "get_delay_budget", "show_timing_report",
                        "report_connections_dest", "report_connections_dest_port", "report_connections_src",
                        "report_connections_src_port", "report_connections_src_dest", "report_ports", "dump_lab",
                        "dump_svg", "check_route_regions", "create_wire_maps_report"})
    EXPECT_EQ(lur_help_lines(w).size(), 4u) << w;
}

TEST_F(plek_edit_help, HelpPostsEachLineAsOneWordWithoutADesign)
{
  ASSERT_FALSE(is_state_loaded());
  EXPECT_TRUE(word({"help"}));
  ASSERT_EQ(m_posted.size(), 59u);
  EXPECT_EQ(m_posted[31], (WORDS{"post_message", "-type", "info", lur_help_lines("")[31]}));
  EXPECT_FALSE(PLEK_ECO_LUR::exists());

  // The user's word is message text, never evaluated.
  m_posted.clear();
  EXPECT_TRUE(word({"help", "[set ::evaluated 1]"}));
  EXPECT_EQ(m_posted, (std::vector<WORDS>{{"post_message", "-type", "info", "Unsupported command: [set ::evaluated 1]"}}));
  EXPECT_EQ(Tcl_GetVar(m_interp, "::evaluated", TCL_GLOBAL_ONLY), nullptr);
}

TEST_F(plek_edit_help, EveryPartitionWordHasATopic)
{
  // Every word the partition-state dispatcher takes, and the divide-and-
  // conquer words.
  std::vector<std::string> words;
  for (const PLEK_ECO_WORD& row : stamp_word_table())
    for (std::string& name : plek_eco_row_names(row)) words.push_back(std::move(name));
  for (const char* w : {"dnc_split", "dnc_flow", "dnc_merge", "dnc_commit_partition_regions", "dnc_init", "dnc"})
    for (std::string& name : plek_eco_row_names(*plek_find_eco_word(w))) words.push_back(std::move(name));
  ASSERT_EQ(words.size(), 54u);
  for (const std::string& w : words) {
    const std::vector<std::string> topic = lur_help_lines(w);
    ASSERT_GE(topic.size(), 4u) << w;
    EXPECT_EQ(topic[0], "\tUsage:") << w;
    EXPECT_TRUE(topic[1] == "\t\teco " + w || topic[1].rfind("\t\teco " + w + " ", 0) == 0) << w << ": " << topic[1];
    EXPECT_EQ(topic[2], "\t") << w;
    // A word whose work is not in this build says so in its topic.
    const bool says_not_built = topic.back().find("not available in this build yet") != std::string::npos;
    EXPECT_EQ(says_not_built, !plek_eco_word_is_built(w)) << w;
  }
  // Aliases share their word's topic, under their own name.
  std::vector<std::string> activate = lur_help_lines("activate_state"), replace = lur_help_lines("replace_state");
  EXPECT_EQ(replace[1], "\t\teco replace_state <partition> <state> [batch word]");
  activate.erase(activate.begin() + 1);
  replace.erase(replace.begin() + 1);
  EXPECT_EQ(activate, replace);
  // The split options, each with its effect.
  const std::vector<std::string> split = lur_help_lines("create_sub_die_projects");
  EXPECT_EQ(split[1], "\t\teco create_sub_die_projects [option,option,...]");
  const std::vector<std::string> items = {
      "\t\t  keep_alive     keep the partitioned design for the stage driver, without clock routing",
      "\t\t  no_vpins       ini dnc_vio_interface off",
      "\t\t  no_regions     ini dnc_region_constraints off",
      "\t\t  use_apl, apl   ini dnc_use_partitioner off",
      "\t\t  no_partitions  ini dnc_keep_alive_dissolve_immediately on",
      "\t\t  create_shell   keep_alive; ini dnc_create_vpin_routing off",
      "\t\t  no_jiv         without clock routing and without the virtual pins' stubs",
  };
  for (const std::string& item : items)
    EXPECT_NE(std::find(split.begin(), split.end(), item), split.end()) << item;
  // Words outside every table still have none.
  for (const char* w : {"Load_state", "load_stat", "dnc_splits"})
    EXPECT_EQ(lur_help_lines(w), std::vector<std::string>{std::string("Unsupported command: ") + w}) << w;
}

TEST_F(plek_edit_help, EveryWordOfTheTableHasATopic)
{
  // Every name and alias of the word table, built or not, answers a topic
  // that begins with its own usage; only the "__legacy_" prefix row has none
  // (it stands for the words that begin with it).
  size_t words = 0;
  for (const PLEK_ECO_WORD* row : plek_eco_word_table())
    for (const std::string& w : plek_eco_row_names(*row)) {
      // The prefix row, and the rows this test binary registers itself.
      if (w == "__legacy_" || w.rfind("tfr_", 0) == 0) continue;
      ++words;
      const std::vector<std::string> topic = lur_help_lines(w);
      ASSERT_FALSE(topic.empty()) << w;
      if (w == "get_info") continue;  // its listing of keys, above
      if (topic.size() < 4) {
        ADD_FAILURE() << w << ": " << topic[0];
        continue;
      }
      EXPECT_EQ(topic[0], "\tUsage:") << w;
      EXPECT_TRUE(topic[1] == "\t\teco " + w || topic[1].rfind("\t\teco " + w + " ", 0) == 0) << w << ": " << topic[1];
      EXPECT_EQ(topic[2], "\t") << w;
      // A topic says the word is not built exactly when it is not.
      bool says_not_built = false;
      for (const std::string& line : topic)
        says_not_built |= line.find("not available in this build yet") != std::string::npos;
      EXPECT_EQ(says_not_built, !plek_eco_word_is_built(w)) << w;
    }
  EXPECT_GT(words, 215u);
  // Aliases share their word's topic, under their own name.
  for (const auto& [word, alias] :
       {std::pair{"swap_ales", "swap_alps"}, {"reset", "reset_lur"}, {"check_placement_legality", "check_lab"}}) {
    std::vector<std::string> a = lur_help_lines(word), b = lur_help_lines(alias);
    ASSERT_GE(a.size(), 2u);
    ASSERT_EQ(a.size(), b.size()) << word;
    a.erase(a.begin() + 1);
    b.erase(b.begin() + 1);
    EXPECT_EQ(a, b) << word;
  }
  // A word of no row still has none, and the user's text stays text.
  EXPECT_EQ(lur_help_lines("Connect"), std::vector<std::string>{"Unsupported command: Connect"});
}

TEST_F(plek_edit_help, EditWordsWithoutADesignAreRefused)
{
  for (const char* w : {"checkpoint", "undo", "legalize", "connect", "no_such_word", "run"}) {
    m_posted.clear();
    msg_clear_log();
    Tcl_ResetResult(m_interp);
    EXPECT_FALSE(word({w})) << w;
    EXPECT_STREQ(Tcl_GetStringResult(m_interp), "0") << w;
    EXPECT_FALSE(PLEK_ECO_LUR::exists()) << w;
    EXPECT_FALSE(msg_log().empty()) << w;
  }
  // The queries on the edit context create nothing.
  EXPECT_TRUE(get_modified_nodes_if_session().empty());
  EXPECT_TRUE(get_unplaced_modified_nodes_if_session().empty());
  EXPECT_FALSE(PLEK_ECO_LUR::exists());
}

TEST_F(plek_edit_help, TheWordTableHoldsEveryWordOnce)
{
  for (const std::string& conflict : plek_eco_word_conflicts()) ADD_FAILURE() << conflict;
  // Every name and alias belongs to one row.
  std::set<std::string> names;
  for (const PLEK_ECO_WORD* row : plek_eco_word_table())
    for (const std::string& name : plek_eco_row_names(*row)) {
      EXPECT_TRUE(names.insert(name).second) << name;
      EXPECT_EQ(plek_find_eco_word(name), row) << name;
    }
  ASSERT_NE(plek_find_eco_word("__legacy_make_connection"), nullptr);
  EXPECT_STREQ(plek_find_eco_word("__legacy_make_connection")->name, "__legacy_");
  EXPECT_EQ(plek_find_eco_word("__legacy_"), plek_find_eco_word("__legacy_x"));
  EXPECT_EQ(plek_find_eco_word("Connect"), nullptr);
  EXPECT_EQ(plek_find_eco_word("undo")->undo, PLEK_UNDO::NOT_UNDOABLE);
  EXPECT_EQ(plek_find_eco_word("connect")->undo, PLEK_UNDO::CHECKPOINT);
  EXPECT_EQ(plek_find_eco_word("connect")->result, PLEK_RESULT::ONE_ZERO_OK);
  EXPECT_EQ(plek_find_eco_word("get_info")->undo, PLEK_UNDO::QUERY);
  // The ALE swap answers to both of its spellings, and only to those.
  EXPECT_EQ(plek_find_eco_word("swap_ales")->undo, PLEK_UNDO::CHECKPOINT);
  EXPECT_EQ(plek_find_eco_word("swap_alps")->undo, PLEK_UNDO::CHECKPOINT);
  EXPECT_EQ(plek_find_eco_word("swap_alms"), nullptr);
  ASSERT_NE(plek_find_eco_word("run"), nullptr);
  EXPECT_EQ(plek_find_eco_word("run")->undo, PLEK_UNDO::FLOW);
  // Aliases share their row.
  EXPECT_EQ(plek_find_eco_word("reset_lur"), plek_find_eco_word("reset"));
  EXPECT_EQ(plek_find_eco_word("replace_state"), plek_find_eco_word("activate_state"));
  // The word list holds the built words and their aliases, never the
  // "__legacy_" prefix row nor a word that is not built.
  const std::vector<std::string> listed = plek_eco_word_names();
  for (const char* w : {"load_design", "reset_lur", "connect", "undo", "legalize", "activate_state", "replace_state"})
    EXPECT_NE(std::find(listed.begin(), listed.end(), w), listed.end()) << w;
  EXPECT_EQ(std::find(listed.begin(), listed.end(), "__legacy_"), listed.end());
  for (const char* w : {"dnc", "dnc_init"}) {
    EXPECT_NE(std::find(listed.begin(), listed.end(), w), listed.end()) << w;
    EXPECT_TRUE(plek_eco_word_is_built(w)) << w;
  }
  EXPECT_TRUE(plek_eco_word_is_built("glintrace_fitter_flow"));
  EXPECT_TRUE(plek_eco_word_is_built("dnc_split"));

  // A second built row of a name is refused and listed; a built row takes
  // the place of an unbuilt one, name by name.
  const size_t before = plek_eco_word_conflicts().size();
  static const PLEK_ECO_WORD rows[] = {
      {"run", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::FLOW, PLEK_RESULT::ONE_ZERO_OK,
       +[](PLEK_ECO_LUR&, Tcl_Interp*, const OBIK_ARGS&) { return true; }},
      {"tfr_later", "tfr_later_alias", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, nullptr},
      {"tfr_later", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK,
       +[](PLEK_ECO_LUR&, Tcl_Interp*, const OBIK_ARGS&) { return true; }},
  };
  plek_register_eco_words(rows);
  EXPECT_EQ(plek_eco_word_conflicts().size(), before + 1);
  EXPECT_NE(plek_find_eco_word("run")->handler, rows[0].handler);
  EXPECT_TRUE(plek_eco_word_is_built("tfr_later"));
  EXPECT_FALSE(plek_eco_word_is_built("tfr_later_alias"));
}

namespace {
PLEK_WORD_OUTCOME leave_text(const PLEK_WORD_CALL& call)
{
  Tcl_SetObjResult(call.interp, Tcl_NewStringObj("left", -1));
  return PLEK_WORD_OUTCOME::done();
}
}  // namespace

TEST_F(plek_edit_help, EveryOutcomeBecomesTheResultOfItsConvention)
{
  using O = PLEK_WORD_OUTCOME;
  struct CASE {
    PLEK_RESULT result;
    O outcome;
    int code;
    const char* text;  // the Tcl result
    bool warned;       // "ECO command failed" posted
  };
  const CASE cases[] = {
      {PLEK_RESULT::ONE_ZERO, O::done(), TCL_OK, "1", false},
      {PLEK_RESULT::ONE_ZERO, O::done(false), TCL_ERROR, "0", false},
      {PLEK_RESULT::ONE_ZERO, O::refused("ECO: tfr: why"), TCL_ERROR, "ECO: tfr: why", false},
      {PLEK_RESULT::ONE_ZERO_OK, O::done(), TCL_OK, "1", false},
      {PLEK_RESULT::ONE_ZERO_OK, O::refused("ECO: tfr: why"), TCL_OK, "0", true},
      {PLEK_RESULT::CODE, O::done(), TCL_OK, "left", false},
      {PLEK_RESULT::CODE, O::fault("ECO: tfr: broke"), TCL_ERROR, "ECO: tfr: broke", false},
      {PLEK_RESULT::OWN_OK, O::done(), TCL_OK, "left", false},
      {PLEK_RESULT::OWN_OK, O::refused("ECO: tfr: why"), TCL_OK, "left", true},
  };
  OBIK_ARGS args;
  for (const CASE& c : cases) {
    m_posted.clear();
    msg_clear_log();
    Tcl_SetObjResult(m_interp, Tcl_NewStringObj("left", -1));
    const PLEK_ECO_WORD row{"tfr_outcome", "", PLEK_NEEDS::NOTHING, PLEK_UNDO::QUERY, c.result, leave_text};
    const PLEK_WORD_CALL call{"tfr_outcome", m_interp, args};
    const std::string where = std::to_string(int(c.result)) + " " + c.text;
    EXPECT_EQ(plek_finish_eco_word(row, call, c.outcome), c.code) << where;
    EXPECT_STREQ(Tcl_GetStringResult(m_interp), c.text) << where;
    // A failure's reason is posted once, as an error.
    const size_t errors = std::count_if(m_posted.begin(), m_posted.end(), [](const WORDS& w) {
      return w.size() == 4 && w[2] == "error" && w[3].rfind("ECO: tfr: ", 0) == 0;
    });
    EXPECT_EQ(errors, c.outcome.ok() ? 0u : 1u) << where;
    bool warned = false;
    for (const MSG_LOG_RECORD& record : msg_log()) warned |= record.text == "ECO command failed: tfr_outcome.";
    EXPECT_EQ(warned, c.warned) << where;
  }
  // A refusal already posted is not posted again; one without a reason of its
  // own is never an empty error.
  m_posted.clear();
  const PLEK_ECO_WORD row{"tfr_outcome", "", PLEK_NEEDS::NOTHING, PLEK_UNDO::QUERY, PLEK_RESULT::ONE_ZERO, leave_text};
  EXPECT_EQ(plek_finish_eco_word(row, PLEK_WORD_CALL{"tfr_outcome", m_interp, args}, O::refused_posted("said")),
            TCL_ERROR);
  EXPECT_STREQ(Tcl_GetStringResult(m_interp), "said");
  EXPECT_TRUE(m_posted.empty());
}

TEST_F(plek_edit_help, StatusTexts)
{
  EXPECT_STREQ(implement_status_text(5), "no-route");
  EXPECT_STREQ(implement_status_text(13), "success!");
  EXPECT_STREQ(implement_status_text(23), "Success!");
  EXPECT_STREQ(implement_status_text(24), "");
  EXPECT_STREQ(implement_status_text(-1), "");
}

TEST_F(plek_edit_help, CommandsFromWordsAreNeverEvaluatedTwice)
{
  // Words with brackets and blanks arrive as single arguments.
  EXPECT_TRUE(eval_tcl_words_checked(m_interp, {"string", "length", "[set ::x 1] y"}));
  EXPECT_STREQ(Tcl_GetStringResult(m_interp), "13");
  EXPECT_EQ(Tcl_GetVar(m_interp, "::x", TCL_GLOBAL_ONLY), nullptr);
  EXPECT_TRUE(eval_tcl_words_int_test(m_interp, {"string", "length", "ab"}));
  EXPECT_FALSE(eval_tcl_words_int_test(m_interp, {"string", "length", ""}));
  EXPECT_FALSE(eval_tcl_words_int_test(m_interp, {"string", "toupper", "x"}));
  // A Tcl error is posted and answers false; the process goes on.
  m_posted.clear();
  EXPECT_FALSE(eval_tcl_words_int_test(m_interp, {"no_such_command"}));
  ASSERT_EQ(m_posted.size(), 1u);
  EXPECT_EQ(m_posted[0][2], "error");
}

TEST(plek_eco_usage, RequiredArgumentsAreTheAngleGroupsThatOpenTheUsage)
{
  using NAMES = std::vector<std::string>;
  const std::pair<const char*, NAMES> cases[] = {
      {"eco checkpoint", {}},
      {"eco undo [n]", {}},
      {"eco set_ini_on <switch>", {"switch"}},
      {"eco connect <driver oterm> <iterm> [option,option,...]", {"driver oterm", "iterm"}},
      {"eco check_pl <node | GID:<n>> [commit,placer_mode]", {"node | GID:<n>"}},
      {"eco partition_relocate_origin <partition> <x> <y> [options]", {"partition", "x", "y"}},
      // After an optional or grouped part nothing more is required.
      {"eco load_state [a] <b>", {}},
      {"eco set_delay_budget <iterm> { (min_db, max_db) ... } | <min> <max>", {"iterm"}},
      // Alternatives: none of them alone is required.
      {"eco w <a> | <b>", {}},
      {"eco w <a> <b> | <c>", {"a"}},
      // A group that does not close is no argument.
      {"eco w <a <b", {}},
      {"", {}},
  };
  for (const auto& [usage, names] : cases) EXPECT_EQ(plek_usage_required_arguments(usage), names) << usage;
}

TEST_F(plek_edit_help, EveryWordsUsageIsReadFromItsTopic)
{
  EXPECT_EQ(plek_eco_word_usage("connect"), "eco connect <driver oterm> <iterm> [option,option,...]");
  EXPECT_EQ(plek_eco_word_usage("check_lab"), plek_eco_word_usage("check_lab"));
  EXPECT_EQ(plek_eco_word_usage("__legacy_make_connection"), "");
  EXPECT_EQ(plek_eco_word_usage("no_such_word"), "");
  // A word without its required argument is refused with the usage; nothing runs (no design is needed to say so).
  m_posted.clear();
  Tcl_Obj* objv[] = {Tcl_NewStringObj("eco", -1), Tcl_NewStringObj("set_ini_on", -1)};
  for (Tcl_Obj* o : objv) Tcl_IncrRefCount(o);
  OBIK_ARGS args;
  bool help = false;
  ASSERT_EQ(process_eco_arguments(&args, &help, 2, objv), TCL_OK);
  EXPECT_EQ(plek_run_eco_word(PLEK_WORD_CALL{"set_ini_on", m_interp, args}), TCL_ERROR);
  EXPECT_STREQ(Tcl_GetStringResult(m_interp),
               "ERROR: eco set_ini_on: missing argument <switch>; usage: eco set_ini_on <switch>");
  ASSERT_EQ(m_posted.size(), 1u);
  EXPECT_NE(m_posted[0].back().find("ECO: eco set_ini_on needs the argument <switch>"), std::string::npos);
  for (Tcl_Obj* o : objv) Tcl_DecrRefCount(o);
}
