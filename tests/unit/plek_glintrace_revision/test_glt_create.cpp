// The sections of a tap revision's script that filter outside text: the
// lines of the clock back annotation (location lines rewritten with every
// name quoted as a list element, fitter-inserted targets dropped, other
// lines only when asked for) and the clock constraints of the fitter
// report's global-signal table.
#include <gtest/gtest.h>
#include <tcl.h>

#include <set>
#include <string>

#include "arx/arx_assignments.h"
#include "arx/arx_names.h"
#include "plek_eco_glintrace_create.h"
#include "plek_eco_glintrace_export.h"
#include "wep/wep.h"

namespace {

// The quoting of names uses Tcl's list routines.
void init_tcl() { Tcl_FindExecutable(nullptr); }

// Runs the same import twice: first for location lines only, then with the other lines let
// through.
TEST(GltCreate, BackAnnotationLinesAreFilteredAndRequoted)
{
  init_tcl();
  GLT_REVISION_BUILD build;
  std::set<std::string> globals;
  // The suffix ~pad is cut from the targets. The name with brackets must stay in braces, because
  // Tcl would otherwise run the bracketed part as a command when the script is evaluated. The
  // fitter's own buffer, the line that is no valid list and the spine line leave nothing in the
  // script.
  const std::string text =
      "set_location_assignment X1_Y2_N3 -to {clk~pad}\n"
      "set_location_assignment X1_Y2_N4 -to {a [exec touch pwned]~pad}\n"
      "set_location_assignment X1_Y2_N5 -to FITTER_INSERTED_buf\n"
      "set_location_assignment X1_Y2_N6 -to {unbalanced\n"
      "set_instance_assignment -name CLOCK_SPINE 3 -to clk\n";
  import_back_annotation(build, text, true, globals);
  EXPECT_EQ(build.script,
            "set_location_assignment X1_Y2_N3 -to clk\n"
            "set_location_assignment X1_Y2_N4 -to {a [exec touch pwned]}\n");
  // The set holds the plain names, without the list quoting that the script needs.
  EXPECT_EQ(build.location_assigned, (std::set<std::string>{"clk", "a [exec touch pwned]"}));
  EXPECT_TRUE(globals.empty());

  GLT_REVISION_BUILD all;
  // A target with a ground substitute is left out, so "gated" gets no line in the script and no
  // entry in globals.
  all.ground_substitutes["gated"] = "GLT_GND_7";
  import_back_annotation(all,
                         "set_instance_assignment -name CLOCK_SPINE 3 -to clk\n"
                         "set_instance_assignment -name CLOCK_SPINE 4 -to gated\n"
                         "# other\n",
                         false, globals);
  // The spine line of clk is preceded by a GLOBAL_SIGNAL line, and clk is entered in globals. The
  // comment line passes through unchanged.
  EXPECT_EQ(all.script,
            "set_instance_assignment -name GLOBAL_SIGNAL ON -to clk\n"
            "set_instance_assignment -name CLOCK_SPINE 3 -to clk\n"
            "# other\n");
  EXPECT_EQ(globals, (std::set<std::string>{"clk"}));
}

// The rows form a flat list in which a Name row opens a signal and the rows after it belong to
// that signal until the next Name.
TEST(GltCreate, ReportClockConstraintsKeepFabricClocksToTheAcquisitionSectors)
{
  init_tcl();
  WEP_TABLE_OBJECT* table = wep_create_table("Global Signal Details");
  // Frees the table when the test ends, while the raw pointer stays in use for adding rows.
  std::unique_ptr<WEP_TABLE_OBJECT> owner(table);
  const std::vector<WEP_ROW> rows = {{"Name", "auto_fab_0|early"},
                                     {"Clock Region Constraint", "SX0 SY0 SX0 SY0"},
                                     {"Terminating Spine Index", "1"},
                                     {"Name", "acq"},
                                     {"Clock Region Constraint", "SX0 SY0 SX1 SY1"},
                                     {"Terminating Spine Index", "2"},
                                     {"Name", "auto_fab_0|inside"},
                                     {"Terminating Spine Index", "5"},
                                     {"Name", "auto_fab_0|apart"},
                                     {"Clock Region Constraint", "SX4 SY4 SX5 SY5"},
                                     {"Terminating Spine Index", "6"},
                                     {"Name", "acq"},
                                     {"Terminating Spine Index", "9"},
                                     {"short"}};
  // The heading goes in as an ordinary row, and nothing may be written to the script for it.
  table->add_mixed_row({"Key", "Value"});
  for (const WEP_ROW& row : rows) table->add_mixed_row(row);
  GLT_REVISION_BUILD build;
  build.acquisition_clock = "acq";
  std::set<std::string> globals;
  write_report_clock_constraints(build, *table, globals);
  // The signal "inside" has no region row and takes over the region of acq, together with its own
  // spine 5. The signal "apart" has a region outside that of acq and gets only the GLOBAL_SIGNAL
  // line, as does "early", which is listed ahead of acq. The second acq adds nothing, so spine 9
  // does not appear, and the row with one cell is passed over.
  EXPECT_EQ(build.script,
            "set_instance_assignment -name GLOBAL_SIGNAL ON -to auto_fab_0|early\n"
            "set_instance_assignment -name GLOBAL_SIGNAL ON -to acq\n"
            "set_instance_assignment -name CLOCK_REGION {SX0 SY0 SX1 SY1} -to acq\n"
            "set_instance_assignment -name CLOCK_SPINE 2 -to acq\n"
            "set_instance_assignment -name GLOBAL_SIGNAL ON -to auto_fab_0|inside\n"
            "set_instance_assignment -name CLOCK_REGION {SX0 SY0 SX1 SY1} -to auto_fab_0|inside\n"
            "set_instance_assignment -name CLOCK_SPINE 5 -to auto_fab_0|inside\n"
            "set_instance_assignment -name GLOBAL_SIGNAL ON -to auto_fab_0|apart\n");
}

}  // namespace

namespace {

// First collects pairs of section name and clock target from the assignments, then uses them to
// replace the clock source of a port.
TEST(GltSideFile, AcquisitionClockReplacesAGroundSubstitute)
{
  ARX_NAMESPACE names;
  ARX_SOURCE_COMPONENT* component = names.get_component();
  auto add = [&](int kind, const std::string& section, int type, const std::string& target, const std::string& value) {
    ARX_CREATE_ASGN_INFO info;
    info.section_kind = kind;
    info.section_name = section;
    info.type = type;
    info.target = target;
    info.value = value;
    component->create_assignment(info);
  };
  add(GLT_ACQ_CLOCK_SECTION_KIND, "sig_a", GLT_ACQ_CLOCK_ROLE_TYPE, "clk_a", "acq_clk");
  add(GLT_ACQ_CLOCK_SECTION_KIND, "sig_a", GLT_ACQ_CLOCK_ROLE_TYPE, "data", "acq_data_in");
  // The name sig_a is also the start of sig_ab, so the port x_sig_ab_acq_clk contains both section
  // names. That makes it the case where the order of the pairs decides.
  add(GLT_ACQ_CLOCK_SECTION_KIND, "sig_ab", GLT_ACQ_CLOCK_ROLE_TYPE, "clk_b", "acq_clk");
  add(20, "other", GLT_ACQ_CLOCK_ROLE_TYPE, "clk_c", "acq_clk");
  const auto pairs = glt_acq_clock_pairs(names);
  // An assignment yields a pair only with the right section kind and the value acq_clk. The "data"
  // entry fails on its value and "other" on its section kind 20.
  ASSERT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"sig_a", "clk_a"}, {"sig_ab", "clk_b"}}));
  // The later pair whose section the port names wins; other sources stay.
  EXPECT_EQ(glt_side_clock_source("x_sig_ab_acq_clk", "GLT_GND_7", pairs), "clk_b");
  EXPECT_EQ(glt_side_clock_source("x_sig_a_acq_clk", "GLT_GND_7", pairs), "clk_a");
  // No section name occurs in this port, so the ground substitute remains its source.
  EXPECT_EQ(glt_side_clock_source("x_none_acq_clk", "GLT_GND_7", pairs), "GLT_GND_7");
  // Only a bare substitute name is replaced. With a hierarchy prefix the source is kept, although
  // the port matches sig_a.
  EXPECT_EQ(glt_side_clock_source("x_sig_a_acq_clk", "top|GLT_GND_7", pairs), "top|GLT_GND_7");
}

}  // namespace
