// A clock whose port the import makes a virtual pin (more ports than the
// device has pads, or virtual pins asked for): the CLOCK_PERIOD assignment
// names the port and must time that clock, in the fitter environment's
// timing and in the fit's summary.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cfg/cfg.h"
#include "flow.h"
#include "flow_engines.h"
#include "flow_test_project.h"
#include "zhd/zhd_clock_ports.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_project.h"
#include "zhd/zhd_snapshot_files.h"

namespace {

namespace fs = std::filesystem;

TEST(zhd_port_of_node_name, NamesThePortOfAPadOrAVirtualPin)
{
  // Only the last suffix comes off, so a~vpin~pad gives a~vpin, and a suffix with nothing in front
  // gives no port. A bare name counts as a port only straight after a leading dcp_, digits and a
  // bar: dcp_12|clk gives clk, while clk alone or dcp_2|u1|clk gives an empty string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"clk~pad", "clk"},
      {"clk~vpin", "clk"},
      {"a~vpin~pad", "a~vpin"},
      {"clk", ""},
      {"~pad", ""},
      {"~vpin", ""},
      {"clk~input", ""},
      {"", ""},
      // Under a partition instance of a divide-and-conquer split.
      {"dcp_2|clk~vpin", "clk"},
      {"dcp_12|clk", "clk"},
      {"dcp_2|u1|clk", ""},
      {"dcp_|clk", ""},
      {"dcp_x|clk", ""},
      {"dcp_2|", ""},
      {"dcp_2clk", ""},
      {"u1|dcp_2|clk", ""},
  };
  for (const auto& [node, port] : cases) EXPECT_EQ(zhd_port_of_node_name(node), port) << node;
}

class flow_virtual_clock : public ::testing::Test {
protected:
  // Synthesis and fit run once for the suite, and the tests only read the static results.
  static void SetUpTestSuite()
  {
    // The helper's p.zsf is replaced here. The stream is a temporary, so the file is flushed and
    // closed at the end of the statement, before synthesis opens the project.
    s_dir = make_small_flow_project("flow_virtual_clock", "");
    // Virtual pins for every port, the rest as the small project has it.
    std::ofstream(s_dir / "p.zsf") << "set_global_assignment -name NETLIST_FILE small.blif\n"
                                      "set_global_assignment -name DEVICE ZX1S\n"
                                      "set_global_assignment -name INI_VARS "
                                      "\"place_pack_max_luts=10;place_import_io=virtual\"\n"
                                      "set_instance_assignment -name CLOCK_PERIOD 2ns -to clk_a\n"
                                      "set_instance_assignment -name CLOCK_PERIOD 3ns -to clk_b\n";
    s_syn = flow_run_syn({project(), ""});
    // Only the fit is captured, so s_output holds its summary without synthesis text. The capture
    // is taken back before the early return below, so a failed fit still has its output for SetUp
    // to print.
    testing::internal::CaptureStdout();
    s_fit = flow_run_fit({project(), "", {}, {}});
    s_output = testing::internal::GetCapturedStdout();
    cfg_clear();
    if (s_fit != FLOW_EXIT_OK) return;
    if (zhd_project_open(project(), "")) {
      ZHD_BUILD_OPTIONS o;
      o.stage = "finalize";
      o.snapshot = ZHD_SNAPSHOT_BASE::final;
      // The timing is computed while the fitter netlist exists and kept in s_timing, since the
      // netlist is deleted on the next line.
      if (zhd_create_fitter_netlist(o)) s_timing = flow_design_timing(TREN_ENV::get_env()->get_nlx_design());
      zhd_delete_fitter_netlist();
      EXPECT_TRUE(zhd_project_close(false));
    }
  }
  static void TearDownTestSuite() { fs::remove_all(s_dir); }
  void SetUp() override
  {
    ASSERT_EQ(s_syn, FLOW_EXIT_OK);
    ASSERT_EQ(s_fit, FLOW_EXIT_OK) << s_output;
  }
  static std::string project() { return (s_dir / "p").string(); }

  static inline fs::path s_dir;
  static inline int s_syn = -1, s_fit = -1;
  static inline std::string s_output;
  static inline FLOW_TIMING_RESULT s_timing;
};

TEST_F(flow_virtual_clock, TheClockPeriodReachesAClockOnAVirtualPin)
{
  ASSERT_TRUE(s_timing.ok());
  std::map<std::string, int64_t> periods;
  // Comparing whole maps also fails on an extra clock, not just on a wrong period; 2ns must come
  // out as 2000 ps.
  for (const FLOW_CLOCK_TIMING& c : s_timing.clocks) periods[c.clock] = c.period_ps;
  const std::map<std::string, int64_t> expected = {{"clk_a~vpin", 2000}, {"clk_b~vpin", 3000}};
  EXPECT_EQ(periods, expected);
}

TEST_F(flow_virtual_clock, TheSummaryNamesTheClockByItsPort)
{
  // The colon right after the port name matters: a summary that printed clk_a~vpin would not
  // match.
  for (const char* line : {"  clock clk_a: period 2000 ps", "  clock clk_b: period 3000 ps"})
    EXPECT_NE(s_output.find(line), std::string::npos) << line << "\n" << s_output;
  EXPECT_EQ(s_output.find("no CLOCK_PERIOD"), std::string::npos) << s_output;
}

}  // namespace
