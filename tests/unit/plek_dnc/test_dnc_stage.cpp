// The partition id of a compile and the dispatch of the stage word.
#include <gtest/gtest.h>

#include "cfg/cfg.h"
#include "msg/msg.h"
#include "plek_eco_dnc.h"

namespace {

class dnc_stage : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    cfg_clear();
  }
  void TearDown() override { cfg_clear(); }
};

TEST_F(dnc_stage, id_from_the_dnc_id_text)
{
  struct CASE {
    const char* text;
    int id;
  } cases[] = {
      {"DCP_12", 12}, {"dcp7", 7}, {"dcp_dcp5", 5}, {"3abc", 3}, {" 9", 9}, {"dcp_3", 3},
      {"-2", -2},     {"shell", -1}, {"dcp_", -1},  {"99999999999", -1}, {"", -1},
  };
  for (const CASE& c : cases) EXPECT_EQ(PLEK_DNC::dnc_id_from_text(c.text, -1), c.id) << c.text;
  EXPECT_FALSE(cfg_is_on("dnc_svt_largest", false));
  EXPECT_EQ(PLEK_DNC::dnc_id_from_text("Largest", -1), 1);
  EXPECT_TRUE(cfg_is_on("dnc_svt_largest", false));
  EXPECT_EQ(PLEK_DNC::dnc_id_from_text("largest_run", -1), 1);
}

TEST_F(dnc_stage, id_from_the_ini_value_and_the_set_text)
{
  // No project: no DNC_ID assignment and no cut command.
  EXPECT_EQ(PLEK_DNC::get_dnc_id(), -1);
  cfg_set_value("dnc_id", "4");
  EXPECT_EQ(PLEK_DNC::get_dnc_id(), 4);
  // --set=DNC_ID=dcp_3 leaves the text in dnc_id.
  cfg_set_value("DNC_ID", "dcp_3");
  EXPECT_EQ(PLEK_DNC::get_dnc_id(), 3);
  cfg_set_value("dnc_id", "shell");
  EXPECT_EQ(PLEK_DNC::get_dnc_id(), -1);
  cfg_set_value("dnc_id", "-1");
  EXPECT_EQ(PLEK_DNC::get_dnc_id(), -1);
}

// A DNC_ID text names a partition only as dcp_<n>, dcp<n> or <n>; what the
// id reader would take anyway (a number with words after it, a name that
// gives no number) is refused with the text named.
TEST_F(dnc_stage, id_text_that_names_no_partition)
{
  struct CASE {
    const char* text;
    bool reads;
  } cases[] = {
      {"dcp_3", true},   {"DCP_12", true}, {"dcp7", true},     {" 9 ", true},       {"largest", true},
      {"shell", false},  {"dpc_1", false}, {"dcp_1 x", false}, {"3abc", false},     {"dcp_", false},
      {"dcp_-1", false}, {"+2", false},    {"dcp_1.5", false}, {"dcp_dcp5", false},
  };
  EXPECT_EQ(PLEK_DNC::dnc_id_text_problem(), "");  // no DNC_ID at all
  for (const CASE& c : cases) {
    cfg_set_value("dnc_id", c.text);
    const std::string why = PLEK_DNC::dnc_id_text_problem();
    EXPECT_EQ(why.empty(), c.reads) << c.text << ": " << why;
    if (!c.reads) EXPECT_EQ(why.rfind(std::string("DNC_ID '") + c.text + "' names no partition: ", 0), 0u) << why;
  }
  // The ini's number is an id already.
  cfg_set_value("dnc_id", "-1");
  EXPECT_EQ(PLEK_DNC::dnc_id_text_problem(), "");
}

TEST_F(dnc_stage, dispatch_rules_in_order)
{
  using W = DNC_STAGE_WORK;
  DNC_FLOW_SWITCHES d;  // defaults
  DNC_FLOW_SWITCHES watm = d;
  watm.post_watm = true;
  DNC_FLOW_SWITCHES bsyn = d;
  bsyn.post_bsyn = true;
  DNC_FLOW_SWITCHES regions = d;
  regions.flow_regions = true;
  regions.post_bsyn_dissolve = true;
  DNC_FLOW_SWITCHES place = d;
  place.flow_place = true;
  DNC_FLOW_SWITCHES vpins = d;
  vpins.flow_route = true;
  vpins.flow_vpins = true;
  struct CASE {
    const char* stage;
    const DNC_FLOW_SWITCHES* s;
    W work;
  } cases[] = {
      {"", &d, W::BEGIN},
      {"begin", &d, W::BEGIN},
      {"load_gids", &d, W::BEGIN},
      {"begin", &watm, W::IGNORE_POST_PARTITIONING},
      {"post_bsyn", &regions, W::DISSOLVE_AT_POST_BSYN},
      {"end", &d, W::END},
      {"end_place", &d, W::IGNORE},
      {"end_place", &place, W::END},
      {"end_route", &d, W::IGNORE},
      {"end_place", &vpins, W::VPINS_AFTER_PLACE},
      {"post_watm", &bsyn, W::PARTITIONS_AT_POST_WATM},
      {"post_apl_ble", &bsyn, W::REMOVE_REGION_CONSTRAINTS},
      {"post_watm", &watm, W::PARTITIONS_MID_COMPILE},
      {"post_bsyn", &bsyn, W::PARTITIONS_MID_COMPILE},
      {"begin_route", &d, W::LATE_VPIN_PROTECTION},
      {"begin_retime", &watm, W::LATE_VPIN_PROTECTION},
      {"begin_finalize", &d, W::LATE_VPIN_PROTECTION},
      {"add_constraints", &watm, W::IGNORE_POST_PARTITIONING},
      {"add_constraints", &d, W::REGION_CONSTRAINTS},
      {"fixup_constraints", &d, W::REGION_CONSTRAINTS},
      {"post_watm", &d, W::REGION_CONSTRAINTS},
      {"post_bsyn", &d, W::REGION_CONSTRAINTS},
      {"post_apl_ble", &d, W::MARK_MODIFIED},
      {"something_else", &d, W::IGNORE},
  };
  for (const CASE& c : cases) EXPECT_EQ(int(dnc_stage_work(c.stage, *c.s)), int(c.work)) << c.stage;
}

TEST_F(dnc_stage, stages_that_need_missing_steps_fail_and_name_them)
{
  dnc_flow_active() = false;
  struct CASE {
    int id;
    const char* stage;
    bool ok;
    const char* says;
  } cases[] = {
      {1, "load_gids", true, ""},
      {0, "post_apl_ble", true, ""},
      {0, "add_constraints", true, ""},  // nothing to constrain before a set-up
      {2, "end_place", true, ""},
      {1, "begin_route", true, ""},  // no partitions, no virtual pins: nothing to protect
      {1, "end", true, ""},          // no set-up: the final picture (none without a design)
  };
  for (const CASE& c : cases) {
    const DNC_STAGE_OUTCOME o = dnc_zsf_flow(c.id, c.stage);
    EXPECT_EQ(o.ok, c.ok) << c.stage << ": " << o.why;
    EXPECT_NE(o.why.find(c.says), std::string::npos) << o.why;
    if (!o.ok) {
      EXPECT_NE(o.why.find("the design is unchanged"), std::string::npos) << o.why;
    }
  }
  // The begin stage of a partition compile of a design without partitions
  // splits it first; here, without a shell to run the split in, it fails
  // and says why.
  const DNC_STAGE_OUTCOME b = dnc_zsf_flow(2, "begin");
  EXPECT_FALSE(b.ok);
  EXPECT_NE(b.why.find("the split of the design (eco dnc_split keep_alive,no_vpins,no_regions) failed: no Tcl "
                       "interpreter is there to evaluate"),
            std::string::npos)
      << b.why;
  // The shell compile keeps what lies outside the partitions of a committed
  // split: without one it would compile an empty design, and is refused
  // before anything changes.
  const DNC_STAGE_OUTCOME shell = dnc_zsf_flow(0, "begin");
  EXPECT_FALSE(shell.ok);
  EXPECT_NE(shell.why.find("the planned snapshot holds no committed split"), std::string::npos) << shell.why;
  EXPECT_NE(shell.why.find("the design is unchanged"), std::string::npos) << shell.why;
  EXPECT_FALSE(dnc_flow_active());
  cfg_set_value("dnc_isolate", "x");
  EXPECT_NE(dnc_zsf_flow(0, "begin").why.find("isolation compile"), std::string::npos);
  EXPECT_TRUE(dnc_zsf_flow(0, "load_gids").ok) << "load_gids never starts the isolation compile";
  // A flow that is set up is not set up twice.
  dnc_flow_active() = true;
  EXPECT_TRUE(dnc_zsf_flow(0, "begin").ok);
  dnc_flow_active() = false;
  EXPECT_THROW(dnc_zsf_flow(-1, "begin"), MSG_INTERNAL_ERROR_EXCEPTION);
}

// A clock grid of a 100 x 80 die with sector columns starting at 0, 30, 60
// and 90 and sector rows at 0 and 40 (nx = 5, ny = 3 boundaries).
const CLK::BLOCK_DB& test_clocks()
{
  static const CLK::BLOCK_DB db(DEV_SECTORS(100, 80, {30, 60, 90}, {40}));
  return db;
}

std::string rewrite(const std::string& text)
{
  const PLEK_DNC::DNC_CUT_COMMAND r = PLEK_DNC::rewrite_dnc_cut_command(text, 100, 80, &test_clocks());
  return r.ok() ? r.command : "error: " + r.error;
}

TEST_F(dnc_stage, cut_command_setting_tokens)
{
  EXPECT_EQ(rewrite("APL"), "APL");
  EXPECT_FALSE(cfg_is_set("dnc_use_partitioner")) << "a single token is no setting token";
  EXPECT_EQ(rewrite("PART,APL"), "PART,APL");
  EXPECT_FALSE(cfg_is_on("dnc_use_partitioner", true));
  cfg_clear();
  EXPECT_EQ(rewrite("SVT2,APL"), "SX2");
  EXPECT_FALSE(cfg_is_on("dnc_use_partitioner", true));
  EXPECT_EQ(rewrite("VPIN_DEPTH:2/VPIN_Pattern:AbC,VPIN_LIMIT:7,DNC3"), "");
  EXPECT_EQ(cfg_get_value("dnc_vpin_depth"), "2");
  EXPECT_EQ(cfg_get_value("dnc_vpin_xpattern"), "abc");
  EXPECT_EQ(cfg_get_value("dnc_vpin_ypattern"), "abc");
  EXPECT_EQ(cfg_get_value("dnc_vpin_ylimit"), "7");
  EXPECT_EQ(cfg_get_int_value("dnc_np", 0), 3);
  cfg_clear();
  EXPECT_EQ(rewrite("SVT2,"), "") << "the empty token is the last command token";
  EXPECT_FALSE(cfg_is_set("dnc_np"));
}

TEST_F(dnc_stage, cut_command_forms)
{
  struct CASE {
    const char* text;
    const char* command;
    int np;  // dnc_np afterwards (0: unset)
  } cases[] = {
      {"DEFAULT", "", 3}, {"DNC3", "", 3}, {"N3", "", 3}, {"default", "default", 0}, {"N4", "", 4},
      {"DNC8", "", 8},    {"N5", "N5", 0}, {"N1", "N1", 0}, {"DNC6", "", 6}, {"X25 Y40", "X25 Y40", 0},
      {"SVTN4X2", "X25 X50 X75 Y40", 0}, {"SVTN1X2", "Y40", 0}, {"SVTN4X1", "X25 X50 X75 ", 0},
      {"SVTN1X1", "", 0}, {"SVT1", "SX1 SX2 SY1", 0}, {"SVT1X1", "SX1 SX2 SY1", 0}, {"SVT0X3", "SVT0X3", 0},
      {"SVT2X0", "SVT2X0", 0}, {"SVT9", "", 0}, {"SX2 SY1", "SX2 SY1", 0}, {"ISOLATION", "ISOLATION", 0},
  };
  for (const CASE& c : cases) {
    cfg_clear();
    EXPECT_EQ(rewrite(c.text), c.command) << c.text;
    EXPECT_EQ(cfg_get_int_value("dnc_np", 0), c.np) << c.text;
  }
  cfg_clear();
  EXPECT_EQ(rewrite("SVT9"), "");
  EXPECT_TRUE(cfg_is_on("plek_dnc_use_sta_ilm", false));
  EXPECT_TRUE(cfg_is_on("dnc_flow_svt", false));
  cfg_clear();
  EXPECT_EQ(rewrite("KM2X3"), "X50 Y26 Y52");
  EXPECT_TRUE(cfg_is_on("dnc_flow_km", false));
  EXPECT_EQ(cfg_get_value("part_solve_drop_cut_prio_below"), "1");
  EXPECT_FALSE(cfg_is_on("dnc_flow_svt", false)) << "a KM split is no SVT flow";
  cfg_clear();
  EXPECT_EQ(rewrite("KMN2X3"), "X50 Y26 Y52");
  // Clock-aligned: the sector starts that split each axis most evenly.
  cfg_clear();
  cfg_set_on("dnc_svtn_clk_aligned");
  EXPECT_EQ(rewrite("SVTN2X2"), "SX2 SY1");
  EXPECT_EQ(rewrite("SVTN9X1"), "SX1 SX2 SX3") << "more partitions than sectors: the sector count minus one";
  EXPECT_EQ(PLEK_DNC::join_cut_values("Y", 3, 100), "Y33 Y66");
}

TEST_F(dnc_stage, cut_command_numbers_are_checked)
{
  struct CASE {
    const char* text;
    const char* says;
  } cases[] = {
      {"N99999999999", "the number 99999999999 in the cut command 'N99999999999' does not fit a 32-bit integer"},
      {"SVTN99999999999X2", "does not fit a 32-bit integer"},
      {"SVT2X99999999999", "does not fit a 32-bit integer"},
      {"DNC3000000000", "does not fit"},
  };
  for (const CASE& c : cases) EXPECT_NE(rewrite(c.text).find(c.says), std::string::npos) << rewrite(c.text);
  // Sector forms need the device's clock grid.
  EXPECT_NE(PLEK_DNC::rewrite_dnc_cut_command("SVT2", 100, 80, nullptr).error.find("no device is loaded"),
            std::string::npos);

  std::vector<int> xs, ys;
  std::string why;
  // Runs of blanks (the SVTN forms end in one) separate; nothing else stands between the cuts.
  ASSERT_TRUE(PLEK_DNC::parse_xy_cut_tokens("X100  Y50 Y120 ", 200, 200, &xs, &ys, &why)) << why;
  EXPECT_EQ(xs, (std::vector<int>{100}));
  EXPECT_EQ(ys, (std::vector<int>{50, 120}));
  struct BAD {
    const char* text;
    const char* says;
  } bad[] = {
      {"X", "the cut token 'X' of the cut command 'X' is not X followed by a decimal number"},
      {"X10a", "'X10a'"},
      {"Y-3", "'Y-3'"},
      {"X250", "the cut X250 of the cut command 'X250' lies outside the die (1..199)"},
      {"Y0", "lies outside the die"},
      {"X99999999999", "does not fit a 32-bit integer"},
      // A word of another kind was ignored: the cuts were not those written.
      {"X100 Y50 Y120 Q7", "the word 'Q7' of the cut command 'X100 Y50 Y120 Q7' is no cut"},
      {"X21 junk", "the word 'junk' of the cut command 'X21 junk' is no cut"},
  };
  for (const BAD& b : bad) {
    xs.clear();
    ys.clear();
    EXPECT_FALSE(PLEK_DNC::parse_xy_cut_tokens(b.text, 200, 200, &xs, &ys, &why)) << b.text;
    EXPECT_NE(why.find(b.says), std::string::npos) << why;
  }
}

}  // namespace
