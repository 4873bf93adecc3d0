// The clock-region assignment of a clock output on the fixture design, whose
// clock comes from the pad "clk" through the input buffer "clk~ibuf".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arx/arx_assignments.h"
#include "arx/arx_names.h"
#include "dev/dev_clock.h"
#include "dev/dev_device.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_clock_region.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_fixture_session.h"
#include "zhd/zhd_env.h"

namespace {

// Checks that redo_clock_of_oterm turns a region text into one clock-region assignment, or returns
// null and adds nothing when the text gives no range. The tests pick an output of the loaded
// design, call the function and inspect the assignment it returns. clock_regions() reads the
// assignments back from the root section, so its count shows what was really added.
class plek_clock_region : public ::testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_EQ(m_session.open("plek_clock_region", {"post_message"}, &m_calls), "");
    ASSERT_EQ(m_session.load(ZHD_SNAPSHOT_BASE::final, "finalize"), "");
    init_eco_state(snapshot_enum_from_name(ZHD_ROOT::get().get_current_snapshot_name()));
  }
  void TearDown() override { m_session.close(); }

  static NLX_ATOM_OTERM* output_of(const char* name) { return find_node_by_name(name)->get_preferred_oterm(); }
  static std::vector<ARX_ASSIGNMENT*> clock_regions()
  {
    NLX_ATOM_NETLIST* top = TREN_ENV::get_env()->get_atom_netlist();
    ARX_NAMESPACE* ns = top->get_namespace();
    ARX_SOURCE_COMPONENT* c = ns->get_root()->get_source_component();
    // Without a source component at the root, the section comes from the namespace's own
    // component.
    if (!c) c = ns->get_component();
    return c->get_root_section()->find_assignments(ARX_ASGN_CLOCK_REGION);
  }

  PLEK_FIXTURE_SESSION m_session;
  std::vector<std::vector<std::string>> m_calls;
};

TEST_F(plek_clock_region, RegionTextsGiveTheSectorRangeOrNothing)
{
  auto db = CLK::obtain_block_db(HWM_UTILITY::get_current_device(), false);
  ASSERT_TRUE(db);
  // The whole chip ends at nx - 2 and ny - 2: with nx = 10 the range would end at SX8.
  const std::string chip = "SX0 SY0 SX" + std::to_string(db->get_nx() - 2) + " SY" + std::to_string(db->get_ny() - 2);
  struct ROW {
    const char* region;
    std::string value;  // "" = no assignment
  } rows[] = {
      {"", ""},           {"auto", ""},         {"AUTO", ""},         {"Auto", ""},
      {"chip", chip},     {"CHIP", chip},       {"1//2/3/4", "SX1 SY2 SX3 SY4"},
      {"1/2/3", ""},      {"/1/2/3/4", ""},     {"1/2/3/4/", ""},     {"a/b/c/d", "SXa SYb SXc SYd"},
      {"somewhere", ""},
  };
  // A range needs four fields. An empty field in the middle is skipped, so 1//2/3/4 reads as 1, 2,
  // 3, 4, but a slash at either end rejects the text. Fields need not be numbers: a/b/c/d passes.
  for (const ROW& row : rows) {
    // Assignments of earlier rows stay in the section, so the count is taken again before each
    // call.
    const size_t before = clock_regions().size();
    ARX_ASSIGNMENT* a = redo_clock_of_oterm(output_of("clk~ibuf"), row.region);
    EXPECT_EQ(a != nullptr, !row.value.empty()) << row.region;
    EXPECT_EQ(clock_regions().size(), before + (row.value.empty() ? 0 : 1)) << row.region;
    if (!a) continue;
    EXPECT_EQ(a->get_value_str(), row.value) << row.region;
    EXPECT_EQ(a->get_type(), ARX_ASGN_CLOCK_REGION);
    EXPECT_EQ(a->get_kind(), '%');
    EXPECT_TRUE(a->test_flag(5) && a->test_flag(14));
    // No other bit may be set: 32 + 16384 = 16416.
    EXPECT_EQ(a->get_flags(), (1u << 5) | (1u << 14));
    // Through the input buffer the clock is assigned under its pad.
    EXPECT_EQ(a->get_target_str(), "clk") << row.region;
    ASSERT_EQ(a->options().size(), 1u);
    ASSERT_NE(a->options()[0]->cast_target_to_iname(), nullptr);
    EXPECT_EQ(a->options()[0]->cast_target_to_iname()->get_short_hpath(), "clk");
  }
}

TEST_F(plek_clock_region, AnOutputThatIsNoBufferKeepsItsOwnName)
{
  NLX_ATOM_OTERM* q = nullptr;
  // The loop runs on after a match, so q ends as the last register visited; the checks below
  // compare with its own name and fit whichever it is.
  for (NLX_ATOM_NODE* n : TREN_ENV::get_env()->get_atom_netlist()->nodes(NLX_TRAVERSE_LOCAL))
    if (n->is_ff()) q = n->get_preferred_oterm();
  ASSERT_NE(q, nullptr);
  ARX_ASSIGNMENT* a = redo_clock_of_oterm(q, "0/0/1/1");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->get_target_str(), q->get_my_node()->get_instance_name()->get_short_hpath());
  EXPECT_EQ(a->get_value_str(), "SX0 SY0 SX1 SY1");
}

}  // namespace
