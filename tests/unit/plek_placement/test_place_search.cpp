// The placement searches on the fixture project's design under a tight clock:
// the timing-driven search lands where the node's worst slack is no worse
// than at any other legal location tried, searches that find nothing leave
// the design exactly as it was, and the box search honours its box.
#include <gtest/gtest.h>
#include <tcl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "dev/dev.h"
#include "fixture_designs.h"
#include "plek_fixture_session.h"
#include "msg/msg.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "nlx/owlt.h"
#include "obik/obik.h"
#include "plek_eco_lur.h"
#include "plek_eco_reports.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_place_node.h"
#include "plek_timing_utils.h"
#include "plek_utils.h"
#include "wep/wep.h"
#include "wep/wep_names.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

namespace fs = std::filesystem;
using WORDS = std::vector<std::string>;

class plekPlaceSearch : public ::testing::Test {
protected:

  void SetUp() override
  {
    ASSERT_EQ(m_session.open("plek_place_search", {"post_message", "load_package"}, &m_calls), "");
    m_interp = m_session.interp;
    m_dir = m_session.dir;
    MSG_INTERNAL_ERROR::set_test_mode(true);
    // A clock the register-to-register path through stage_b|lut cannot meet
    // anywhere: every trial of the search is timed, none ends it early.
    ZHD_STATUS s = zhd_run_assignment_command({"set_instance_assignment", "-name", "CLOCK_PERIOD", "300", "-to", "clk"});
    ASSERT_TRUE(s) << s.error;
    ASSERT_EQ(m_session.load(ZHD_SNAPSHOT_BASE::final, "finalize"), "");
    init_eco_state(snapshot_enum_from_name(ZHD_ROOT::get().get_current_snapshot_name()));
    m_lur = PLEK_ECO_LUR::get_instance();
    ASSERT_TRUE(ensure_placement_timing());
    m_die = HWM_UTILITY::get_current_device()->get_die_info();
  }

  void TearDown() override { m_session.close(); }

  // Nodes, locations, connections and the whole routing.
  static std::string signature()
  {
    std::vector<std::string> lines;
    for (NLX_ATOM_NETLIST* nl : TREN_ENV::get_env()->get_nlx_design().all_netlists())
      for (NLX_ATOM_NODE* n : nl->raw_nodes()) {
        if (n->is_deleted()) continue;
        std::string line = safe_format("{} {} {}", n->get_id(), n->get_string_hpath(), n->get_location_index());
        for (NLX_ATOM_ITERM* i : n->iterms()) {
          NLX_ATOM_OTERM* src = i->get_source(NLX_TRAVERSE_LOCAL);
          line += safe_format(" {}", src ? int64_t(src->get_my_node()->get_id()) : -1);
        }
        lines.push_back(line);
      }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out + TREN_ENV::get_env()->get_routing()->debug_dump();
  }
  PLEK_POINT xy_of(const NLX_ATOM_NODE* n) const
  {
    DEV_LOCATION loc;
    if (!m_die->get_location(n->get_location_index(), &loc)) return PLEK_NO_POINT;
    return {loc.x, loc.y};
  }
  bool posted(const std::string& type, const std::string& text) const
  {
    return std::find(m_calls.begin(), m_calls.end(), WORDS{"post_message", "-type", type, text}) != m_calls.end();
  }

  Tcl_Interp* m_interp = nullptr;
  PLEK_FIXTURE_SESSION m_session;
  std::vector<WORDS> m_calls;
  fs::path m_dir;
  PLEK_ECO_LUR* m_lur = nullptr;
  const DEV_DIE_INFO* m_die = nullptr;
};

TEST_F(plekPlaceSearch, TimingSearchLandsNoWorseThanAnyLegalLocation)
{
  NLX_ATOM_NODE* lut = find_node_by_name("stage_b|lut");
  ASSERT_TRUE(lut);
  // Far from its neighbours (stage_a|q at X2 Y3, stage_b|q at X2 Y4).
  ASSERT_TRUE(gid_after_move(lut, {9, 7}, true).success());
  const int32_t far_slack = node_worst_slack(lut, true);
  ASSERT_LT(far_slack, 0) << "the tight clock fails the far location";

  ASSERT_TRUE(place_node_with_timing(lut, LUR_STA_PERFORM_ANALYSIS_ONLY, 50, PLEK_NO_POINT, m_die, true));
  EXPECT_EQ(m_lur->engine().get_implement_sta_option(), LUR_STA_PERFORM_ANALYSIS_ONLY) << "STA mode put back";
  const int32_t found = node_worst_slack(lut, true);
  const uint32_t found_gid = lut->get_location_index();
  EXPECT_GT(found, far_slack);
  const PLEK_POINT p = xy_of(lut);
  EXPECT_TRUE(PLEK_BOX(1, 2, 4, 5).contains(p.first, p.second)) << p.first << "," << p.second;

  // Every legal location of the device, tried the same way, is no better;
  // each trial is undone exactly.
  const std::string kept = signature();
  int legal = 0;
  for (int x = 0; x < m_die->get_width(); ++x)
    for (int y = 0; y < m_die->get_height(); ++y) {
      const LUR_CHECKPOINT_ID before = m_lur->get_checkpoint_id();
      if (gid_after_move(lut, {x, y}, true).success()) {
        ++legal;
        EXPECT_LE(node_worst_slack(lut, true), found) << "at " << x << "," << y;
      }
      m_lur->restore_checkpoint(before);
    }
  EXPECT_GT(legal, 20);
  EXPECT_EQ(lut->get_location_index(), found_gid);
  EXPECT_EQ(signature(), kept);
  EXPECT_EQ(node_worst_slack(lut, true), found);
}

TEST_F(plekPlaceSearch, SearchesThatFindNothingLeaveTheDesignExactly)
{
  NLX_ATOM_NODE* lut = find_node_by_name("stage_b|lut");
  ASSERT_TRUE(lut);
  const std::string before = signature();
  const LUR_CHECKPOINT_ID id = m_lur->get_checkpoint_id();

  // The IO column holds no LUT site: every cell is refused and counted.
  EXPECT_FALSE(place_in_box(lut, PLEK_BOX(0, 0, 0, 7), true, 3, INT_MAX, true));
  EXPECT_EQ(signature(), before);
  EXPECT_TRUE(posted("error", "ECO: A legal location for stage_b|lut is not found."));

  // No budget: nothing is tried, nothing found.
  EXPECT_FALSE(place_one_node(lut, PLEK_NO_TRIAL_SLACK, INT32_MIN, PLEK_NO_POINT, 0, m_die, false));
  EXPECT_EQ(signature(), before);
  EXPECT_EQ(m_lur->get_checkpoint_id(), id) << "nothing was journalled";

  // A refused move changes nothing.
  EXPECT_FALSE(gid_after_move(lut, {0, 3}, false).success());
  EXPECT_EQ(signature(), before);
}

TEST_F(plekPlaceSearch, BoxSearchStaysInTheBoxAndStopsAtTheFirstLegalCell)
{
  NLX_ATOM_NODE* lut = find_node_by_name("stage_b|lut");
  ASSERT_TRUE(lut);
  const PLEK_BOX box(5, 5, 6, 6);
  ASSERT_TRUE(place_in_box(lut, box, true, 3, INT_MAX, false));
  EXPECT_EQ(xy_of(lut), PLEK_POINT(5, 5)) << "the ring starts at the centre (5, 5)";
  EXPECT_EQ(m_lur->legalize(), LUR_IMPLEMENT_SUCCESS);

  // Timing driven with samples: still inside the box, and repeatable.
  const LUR_CHECKPOINT_ID start = m_lur->get_checkpoint_id();
  const PLEK_BOX wide(3, 1, 9, 6);
  ASSERT_TRUE(place_in_box(lut, wide, true, 3, 4, true));
  const uint32_t first = lut->get_location_index();
  const PLEK_POINT p = xy_of(lut);
  EXPECT_TRUE(wide.contains(p.first, p.second));
  m_lur->restore_checkpoint(start);
  ASSERT_TRUE(place_in_box(lut, wide, true, 3, 4, true));
  EXPECT_EQ(lut->get_location_index(), first) << "seed 0 draws the same cells";
}

// Under the front end the legal-location report also draws its result: a
// picture of the region, and the interactive floorplan with one cell per
// legal location, each carrying the action that places the node there.
TEST_F(plekPlaceSearch, LegalLocationReportDrawsOneCellPerLegalLocation)
{
  NLX_ATOM_NODE* lut = find_node_by_name("stage_b|lut");
  ASSERT_TRUE(lut);
  const std::string view = "Legal Locations - stage_b|lut";
  const WORDS word{"report_legal_locations", "stage_b|lut", "X3 Y1 X9 Y6", "0", "0", "0"};
  cfg_set_on("plek_show_wyn_interactive");
  ASSERT_TRUE(m_session.eco_word(word));
  EXPECT_EQ(find_interactive_report(view), nullptr) << "nothing is drawn without the front end";

  const std::string before = signature();
  obik_set_ipc_sh_mode(true);
  const bool ok = m_session.eco_word(word);
  obik_set_ipc_sh_mode(false);
  ASSERT_TRUE(ok);
  EXPECT_EQ(signature(), before);
  const LEGAL_LOCATIONS found = get_legal_locations(lut, PLEK_BOX(3, 1, 9, 6), 0, false);
  ASSERT_FALSE(found.legal.empty());
  ASSERT_FALSE(found.illegal.empty()) << "the region should hold refused points too";
  std::set<std::string> expected;
  for (const PLEK_LOC_SLACK& l : found.legal) expected.insert(l.location);

  WEP_INTERACTIVE_REPORT_DATA_OBJECT* report = find_interactive_report(view);
  ASSERT_NE(report, nullptr);
  const nlohmann::json doc = nlohmann::json::parse(report->get_content());
  ASSERT_EQ(doc["groups"]["other"].size(), 2u);
  const nlohmann::json& regions = doc["groups"]["other"][0];
  EXPECT_EQ(regions["name"], "Highlighted Regions");
  ASSERT_EQ(regions["items"].size(), 1u);
  EXPECT_EQ(regions["items"][0]["info"][0]["value"], "X3 Y1 X9 Y6");
  const nlohmann::json& cells = doc["groups"]["other"][1];
  EXPECT_EQ(cells["name"], "Highlighted Cells");
  std::set<std::string> drawn;
  for (const nlohmann::json& item : cells["items"]) {
    drawn.insert(item["name"].get<std::string>());
    // Without timing every slack is unknown (the largest value): green.
    EXPECT_EQ(item["color"].get<uint32_t>() & 0xFFFFFFu, 0x008000u) << item["name"];
    EXPECT_EQ(item["actions"][0]["command"], "place_node -name stage_b|lut -location {" + item["name"].get<std::string>() + "}");
  }
  EXPECT_EQ(cells["items"].size(), found.legal.size()) << "one cell per legal location";
  EXPECT_EQ(drawn, expected);

  WEP_FOLDER_OBJECT* folder = get_eco_report_folder(WEP_ECO_GUI_LEGAL_LOCATION_FOLDER_NAME, false);
  ASSERT_NE(folder, nullptr);
  auto* picture = dynamic_cast<WEP_TEXT_OBJECT*>(folder->find_object("stage_b|lut Visualization"));
  ASSERT_NE(picture, nullptr);
  EXPECT_NE(picture->get_text().find("<svg"), std::string::npos);
}

// Taking the design back to planned forgets the clock-tree roots recorded on
// output terms (they describe the placed clock routing); undoing the word
// brings them back.
TEST_F(plekPlaceSearch, ResetToPlannedForgetsClockTreeRootsUntilUndone)
{
  NLX_ATOM_NODE* lut = find_node_by_name("stage_b|lut");
  ASSERT_TRUE(lut);
  NLX_ATOM_OTERM* out = lut->oterms().at(0);
  OWLT::TRAIT_TABLE& table = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get();
  const OWLT::DETAIL::DEFINITION* roots = table.find_or_create_definition(
      OWLT::OBJECT_KIND::OTERM, OWLT::TYPE_TEXT, PIV_TRAIT_NAME("clock_tree_roots", "clocks"));
  ASSERT_NE(roots, nullptr);
  ASSERT_TRUE(table.set_value(*roots, out, OWLT::VALUE(std::in_place_index<OWLT::TYPE_TEXT>, "clk")));
  const LUR_CHECKPOINT_ID start = m_lur->get_checkpoint_id();
  ASSERT_TRUE(m_session.eco_word({"reset_to_planned"}));
  EXPECT_FALSE(lut->is_placed());
  EXPECT_EQ(table.find_value(*roots, out), nullptr);
  m_lur->restore_checkpoint(start);
  EXPECT_TRUE(lut->is_placed());
  const OWLT::VALUE* back = table.find_value(*roots, out);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::get<OWLT::TYPE_TEXT>(*back), "clk");
  table.reset_value(*roots, out);
}

}  // namespace
