// Early placement on a compiled circuit: tseng is compiled by the full
// placer and routed, its LUTs and registers (and, in a second case, its
// periphery too) are unplaced through the edit engine, and the early
// placement places them again with the analytic placer and routes them:
// every atom on a legal site of its own, the atoms that stayed placed kept,
// an early-placement location for every atom, the same placement from the
// same state, one restore taking the run back, and a critical path near the
// full placer's.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "bsyn/bsyn.h"
#include "bsyn_compiled_design.h"
#include "cfg/cfg.h"
#include "lur/lur.h"
#include "msg/msg.h"
#include "place/place_check.h"

namespace {

namespace fs = std::filesystem;

std::map<uint32_t, uint32_t> locations(const NLX_DESIGN& design)
{
  std::map<uint32_t, uint32_t> out;
  for (const NLX_ATOM_NODE* n : design.netlist().cnodes(NLX_TRAVERSE_FLATTEN))
    out[n->get_id()] = n->get_location_index();
  return out;
}

struct APL_CASE {
  const char* name;
  bool periphery_too;  // unplace the pads, buffers and clock buffers as well
};
void PrintTo(const APL_CASE& c, std::ostream* out) { *out << c.name; }

class bsyn_apl : public ::testing::TestWithParam<APL_CASE> {
protected:
  void SetUp() override { MSG_INTERNAL_ERROR::set_test_mode(true); }
  // Takes every atom the case moves (logic cells, or everything) off its
  // place; the ids of those atoms.
  std::set<uint32_t> unplace_case_atoms(LUR& lur)
  {
    std::set<uint32_t> moved;
    for (NLX_ATOM_NODE* n : m_c.design->netlist().nodes(NLX_TRAVERSE_FLATTEN)) {
      if (!GetParam().periphery_too && !n->is_lcell_comb() && !n->is_ff()) continue;
      EXPECT_TRUE(lur.set_location(n, NLX_LOCATION_UNPLACED)) << lur.last_error();
      moved.insert(n->get_id());
    }
    return moved;
  }
  BSYN_COMPILED_DESIGN m_c;
};

TEST_P(bsyn_apl, EarlyPlacementPlacesEveryAtomLegallyAndTimesNearTheFullPlacer)
{
  const fs::path tseng = fs::path(ZORVANT_TEST_DESIGNS_DIR) / "tseng.blif";
  ASSERT_TRUE(bsyn_compile_blif(tseng.string(), m_c)) << m_c.error;
  const int32_t full = m_c.min_period(1000);
  ASSERT_GT(full, 0);
  LUR lur(LUR_STATE_ROUTED, true, *m_c.design, "test");
  const LUR_CHECKPOINT_ID compiled = lur.get_checkpoint_id();
  const std::map<uint32_t, uint32_t> before = locations(*m_c.design);

  const std::set<uint32_t> moved = unplace_case_atoms(lur);
  ASSERT_FALSE(HasFailure());
  const LUR_CHECKPOINT_ID unplaced = lur.get_checkpoint_id();
  const BSYN_RESULT r = bsyn_place_stage(lur, m_c.refresh(), BSYN_PLACE_STAGE::EARLY_PLACEMENT);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.placed_nodes, int32_t(moved.size()));
  EXPECT_TRUE(lur.get_pending_sinks().empty());
  EXPECT_EQ(place_check(*m_c.design), std::vector<std::string>{});
  std::set<uint32_t> seen;
  for (const NLX_ATOM_NODE* n : m_c.design->netlist().cnodes(NLX_TRAVERSE_FLATTEN)) {
    ASSERT_TRUE(n->is_placed()) << n->get_string_hpath();
    EXPECT_TRUE(seen.insert(n->get_location_index()).second) << n->get_string_hpath();
    if (!moved.contains(n->get_id())) {
      EXPECT_EQ(n->get_location_index(), before.at(n->get_id())) << n->get_string_hpath();
    }
    float x = -1, y = -1;
    EXPECT_TRUE(n->get_eplace_location(x, y)) << n->get_string_hpath();
  }
  const int32_t early = m_c.min_period(1000);
  RecordProperty("full_placer_ps", full);
  RecordProperty("early_placement_ps", early);
  EXPECT_LE(early, full * 115 / 100) << "full placer " << full << " ps, early placement " << early << " ps";

  // The same run from the same state gives the same placement.
  const std::map<uint32_t, uint32_t> first = locations(*m_c.design);
  ASSERT_TRUE(lur.restore_checkpoint(unplaced));
  ASSERT_TRUE(bsyn_place_stage(lur, m_c.refresh(), BSYN_PLACE_STAGE::EARLY_PLACEMENT).ok);
  EXPECT_EQ(locations(*m_c.design), first);
  // And the engine takes it all back.
  ASSERT_TRUE(lur.restore_checkpoint(compiled));
  EXPECT_EQ(locations(*m_c.design), before);
}

// The early locations alone: the same early-placement locations as the
// early placement from the same state, with the atoms placed for them back
// to unplaced, nothing routed and the timing as it was; timed, and untimed
// with the locations taken straight from the analytic placer or through the
// engine; and the same with the timing analysis left to the stage.
TEST_P(bsyn_apl, EarlyLocationsGiveTheLocationsWithoutPlacingOrRouting)
{
  const fs::path tseng = fs::path(ZORVANT_TEST_DESIGNS_DIR) / "tseng.blif";
  ASSERT_TRUE(bsyn_compile_blif(tseng.string(), m_c)) << m_c.error;
  LUR lur(LUR_STATE_ROUTED, true, *m_c.design, "test");
  const std::set<uint32_t> moved = unplace_case_atoms(lur);
  ASSERT_FALSE(HasFailure());
  const LUR_CHECKPOINT_ID unplaced = lur.get_checkpoint_id();
  const std::map<uint32_t, uint32_t> before = locations(*m_c.design);
  auto early_locations = [&] {
    std::map<uint32_t, std::pair<float, float>> out;
    for (const NLX_ATOM_NODE* n : m_c.design->netlist().cnodes(NLX_TRAVERSE_FLATTEN)) {
      float x = -1, y = -1;
      if (n->get_eplace_location(x, y)) out[n->get_id()] = {x, y};
    }
    return out;
  };
  auto start_again = [&] {
    ASSERT_TRUE(lur.restore_checkpoint(unplaced));
    for (NLX_ATOM_NODE* n : m_c.design->netlist().nodes(NLX_TRAVERSE_FLATTEN)) n->set_eplace_location(-1.0f, -1.0f);
  };
  struct ROW {
    const char* timing_driven;
    const char* direct;
  };
  for (const ROW row : {ROW{"on", "on"}, ROW{"off", "on"}, ROW{"off", "off"}}) {
    SCOPED_TRACE(std::string("apl_timing_driven ") + row.timing_driven + ", murl_apl_locations_direct " + row.direct);
    cfg_set_value("apl_timing_driven", row.timing_driven);
    cfg_set_value("murl_apl_locations_direct", row.direct);
    start_again();
    ASSERT_TRUE(bsyn_place_stage(lur, m_c.refresh(), BSYN_PLACE_STAGE::EARLY_PLACEMENT).ok);
    const std::map<uint32_t, std::pair<float, float>> placed = early_locations();
    start_again();

    const BSYN_RESULT r = bsyn_place_stage(lur, m_c.refresh(), BSYN_PLACE_STAGE::EARLY_LOCATIONS);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.trials, 0);
    EXPECT_EQ(r.placed_nodes, 0);
    EXPECT_EQ(r.after.setup_wns, r.before.setup_wns);
    EXPECT_EQ(locations(*m_c.design), before);
    for (const NLX_ATOM_NODE* n : m_c.design->netlist().cnodes(NLX_TRAVERSE_FLATTEN))
      if (moved.contains(n->get_id())) {
        EXPECT_FALSE(n->is_placed()) << n->get_string_hpath();
      }
    EXPECT_EQ(early_locations(), placed);
    EXPECT_GE(placed.size(), moved.size());

    // The analysis left to the stage (as the shell's early placement leaves
    // it): run once, beside the untimed placer or before a timed one, and the
    // run as the one analysed first.
    start_again();
    int analyses = 0;
    const BSYN_RESULT left = bsyn_place_stage(lur, *m_c.kem, BSYN_PLACE_STAGE::EARLY_LOCATIONS, [&] {
      ++analyses;
      m_c.kem->get_taint_manager()->indicate_atom_netlist_modified();
      m_c.kem->update_timing();
    });
    ASSERT_TRUE(left.ok) << left.error;
    EXPECT_EQ(analyses, 1);
    EXPECT_EQ(left.before.setup_wns, r.before.setup_wns);
    EXPECT_EQ(left.before.hold_wns, r.before.hold_wns);
    EXPECT_EQ(left.after.setup_wns, left.before.setup_wns);
    EXPECT_EQ(left.note, r.note);
    EXPECT_EQ(locations(*m_c.design), before);
    EXPECT_EQ(early_locations(), placed);
  }
  cfg_clear();
}

// The analytic placer's settings of early placement: read under their
// prefix over the values given, a bad or out-of-range value refused naming
// the key and its range, with the values given left as they were.
TEST(bsyn_apl_settings, ReadUnderTheirPrefixAndRefuseValuesOutOfRange)
{
  struct ROW {
    const char* key;
    const char* value;
    const char* refusal;  // part of the reason; null when the value is taken
  };
  const ROW rows[] = {
      {"iterations", "5", nullptr},
      {"gap", "0.5", nullptr},
      {"refine_effort", "0", nullptr},
      {"timing_driven", "off", nullptr},
      {"iterations", "0", "x_iterations = \"0\" is not a whole number in [1, 1000]"},
      {"iterations", "2.5", "x_iterations"},
      {"gap", "0", "x_gap = \"0\" is not a number in (0, 1]"},
      {"gap", "1.5", "(0, 1]"},
      {"refine_effort", "-1", "x_refine_effort"},
      {"timing_driven", "maybe", "x_timing_driven = \"maybe\" is not on or off"},
  };
  for (const ROW& row : rows) {
    cfg_clear();
    cfg_set_value(std::string("x_") + row.key, row.value);
    BSYN_EARLY_PLACEMENT_SETTINGS s;
    s.iterations = 7;
    std::string why;
    const bool ok = bsyn_early_placement_settings("x_", &s, &why);
    EXPECT_EQ(ok, row.refusal == nullptr) << row.key << " = " << row.value << ": " << why;
    if (row.refusal) {
      EXPECT_NE(why.find(row.refusal), std::string::npos) << why;
      EXPECT_EQ(s.iterations, 7);
      continue;
    }
    const std::string key = row.key;
    EXPECT_EQ(s.iterations, key == "iterations" ? 5 : 7);
    EXPECT_EQ(s.gap, key == "gap" ? 0.5 : 0.08);
    EXPECT_EQ(s.refine_effort, key == "refine_effort" ? 0.0 : 0.3);
    EXPECT_EQ(s.timing_driven, key != "timing_driven");
    // Another prefix does not read them.
    BSYN_EARLY_PLACEMENT_SETTINGS other;
    EXPECT_TRUE(bsyn_early_placement_settings("y_", &other, &why));
    EXPECT_EQ(other.iterations, 30);
  }
  // A key set to nothing (as a scoped setting puts back an unset key) keeps its value.
  cfg_clear();
  cfg_set_value("x_iterations", "");
  BSYN_EARLY_PLACEMENT_SETTINGS s;
  std::string why;
  EXPECT_TRUE(bsyn_early_placement_settings("x_", &s, &why)) << why;
  EXPECT_EQ(s.iterations, 30);
  cfg_clear();
}

INSTANTIATE_TEST_SUITE_P(Tseng, bsyn_apl, ::testing::Values(APL_CASE{"core", false}, APL_CASE{"everything", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
