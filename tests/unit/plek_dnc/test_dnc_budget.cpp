// The border budget file: written and read back equal, a bad record refused
// with the file and line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plek_eco_dnc_budget.h"
#include "ztl/ztl_serial.h"

namespace {

using PLEK_DNC::DNC_BORDER_BUDGET;

class dnc_budget_file : public ::testing::Test {
protected:
  void SetUp() override
  {
    dir = std::filesystem::temp_directory_path() /
          ("dnc_budget_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(dir);
    path = (dir / "dcp_1.budget.txt").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void write(const std::string& text) { std::ofstream(path) << text; }
  std::filesystem::path dir;
  std::string path;
};

TEST_F(dnc_budget_file, RoundTrips)
{
  const std::vector<DNC_BORDER_BUDGET> budgets = {
      {true, "clk", 1234, "dcp_1|vpin_dnc1W_X21_Y4_N0|COMBOUT"},
      {false, "pll|CLKOUT[1]", -56, "dcp_2|vpin_dnc2E_X20_Y9_N3|DATAA"},
  };
  std::string error;
  ASSERT_TRUE(ztl_write_file_atomically(path, PLEK_DNC::dnc_budget_text(budgets), false, &error)) << error;
  std::vector<DNC_BORDER_BUDGET> back;
  std::string why;
  ASSERT_TRUE(PLEK_DNC::dnc_read_budget_file(path, &back, &why)) << why;
  EXPECT_EQ(back, budgets);
}

TEST_F(dnc_budget_file, BadRecordsAreRefusedWithFileAndLine)
{
  struct CASE {
    const char* record;
    const char* why;
  };
  const CASE cases[] = {
      {"input\tclk\t12", "3 field(s), a record has 4 (kind, clock, ps, node)"},
      {"inout\tclk\t12\tn|COMBOUT", "the kind \"inout\" is neither input nor output"},
      {"input\t\t12\tn|COMBOUT", "the clock name \"\" is empty or holds a blank, brace or control character"},
      {"input\tclk\t12ps\tn|COMBOUT", "the time \"12ps\" is not a whole number of picoseconds within +-2^29"},
      {"input\tclk\t999999999999\tn|COMBOUT",
       "the time \"999999999999\" is not a whole number of picoseconds within +-2^29"},
      {"output\tclk\t5\tn} {x|DATAA",
       "the node name \"n} {x|DATAA\" is empty or holds a blank, brace or control character"},
  };
  for (const CASE& k : cases) {
    write(std::string("# header\n\ninput\tclk\t7\tgood|COMBOUT\n") + k.record + "\n");
    std::vector<DNC_BORDER_BUDGET> out = {{true, "kept", 1, "kept"}};
    std::string why;
    EXPECT_FALSE(PLEK_DNC::dnc_read_budget_file(path, &out, &why)) << k.record;
    EXPECT_EQ(why, path + ":4: " + k.why) << k.record;
    EXPECT_EQ(out.size(), 1u) << "nothing is returned from a refused file";
  }
  std::vector<DNC_BORDER_BUDGET> out;
  std::string why;
  EXPECT_FALSE(PLEK_DNC::dnc_read_budget_file((dir / "missing.txt").string(), &out, &why));
  EXPECT_EQ(why, (dir / "missing.txt").string() + ": cannot be read");
}

}  // namespace
