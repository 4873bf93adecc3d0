// The netlist and placement checks of the eco command on the fixture
// project's design, and the option words of commit_design.
#include <gtest/gtest.h>
#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cfg/cfg.h"
#include "fixture_designs.h"
#include "lur/lur.h"
#include "msg/msg.h"
#include "nlx/nlx_design.h"
#include "obik/obik.h"
#include "place_db/place_db.h"
#include "plek_eco_basic.h"
#include "plek_eco_commit.h"
#include "plek_eco_lur.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_fixture_session.h"
#include "plek_messages.h"
#include "timing/kem.h"
#include "timing/wiv.h"
#include "wep/wep.h"
#include "wep/wep_names.h"
#include "x3n3/x3n3.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

namespace fs = std::filesystem;
using WORDS = std::vector<std::string>;

class plek_eco_checks : public ::testing::Test {
protected:

  void SetUp() override
  {
    ASSERT_EQ(m_session.open("plek_eco_checks", {"post_message"}, &m_posted), "");
    m_interp = m_session.interp;
    m_dir = m_session.dir;
    ASSERT_EQ(m_session.load(ZHD_SNAPSHOT_BASE::routed, "route"), "");
  }

  void TearDown() override { m_session.close(); }

  static NLX_ATOM_NODE* atom(const char* path)
  {
    for (NLX_ATOM_NETLIST* nl : TREN_ENV::get_env()->get_nlx_design().all_netlists())
      for (NLX_ATOM_NODE* n : nl->raw_nodes())
        if (n->get_string_hpath() == path) return n;
    return nullptr;
  }
  static void unplace(const char* path)
  {
    NLX_ATOM_NODE* node = atom(path);
    ASSERT_NE(node, nullptr) << path;
    node->set_location(node->get_location_element(), NLX_LOCATION_UNPLACED);
  }
  static void relabel(ZHD_SNAPSHOT snapshot)
  {
    EXPECT_TRUE(ZHD_DATABASE_UTILS::set_current_snapshot(snapshot, true, false));
  }

  static std::vector<MSG_LOG_RECORD> catalogue_log()
  {
    std::vector<MSG_LOG_RECORD> out;
    for (const auto& r : msg_log())
      if (r.channel == MSG_CHANNEL::CATALOGUE) out.push_back(r);
    return out;
  }

  Tcl_Interp* m_interp = nullptr;
  PLEK_FIXTURE_SESSION m_session;
  std::vector<WORDS> m_posted;
  fs::path m_dir;
};

}  // namespace

TEST_F(plek_eco_checks, RoutedFixtureFailsTheConnectivityCheckFinalPassesBoth)
{
  // At routed the fixture routes one connection only: the connectivity check
  // names each connection that is not routed. Final routes every one.
  EXPECT_FALSE(run_check_netlist());
  ASSERT_FALSE(m_posted.empty());
  EXPECT_EQ(m_posted.front(),
            (WORDS{"post_message", "-type", "error", "ECO: Routing check failed: din~ibuf.O -> stage_a|lut.DATAA: not routed"}));
  EXPECT_EQ(m_posted.back()[3].rfind("ECO: The routing fails the connectivity check (", 0), 0u);
  m_posted.clear();
  zhd_delete_fitter_netlist();
  ASSERT_EQ(m_session.load(ZHD_SNAPSHOT_BASE::final, "finalize"), "");
  EXPECT_TRUE(run_check_netlist());
  EXPECT_TRUE(check_placement());
  EXPECT_TRUE(m_posted.empty());
  EXPECT_TRUE(catalogue_log().empty());
}

TEST_F(plek_eco_checks, NetlistStructureCheckFindsSourcesOutsideTheDesign)
{
  EXPECT_TRUE(check_netlist_structure());
  EXPECT_TRUE(m_posted.empty());
  // A driver taken out of the netlist without cutting its connections: its
  // sinks read a node that is no longer part of the design.
  NLX_ATOM_NODE* driver = atom("stage_a|q");
  ASSERT_NE(driver, nullptr);
  ASSERT_TRUE(TREN_ENV::get_env()->get_atom_netlist()->remove_node(driver));
  EXPECT_FALSE(check_netlist_structure());
  ASSERT_FALSE(m_posted.empty());
  for (const WORDS& w : m_posted) {
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[2], "error");
    EXPECT_NE(w[3].find("ECO: Netlist structure check failed: "), std::string::npos) << w[3];
    EXPECT_NE(w[3].find("is driven by a node outside the design"), std::string::npos) << w[3];
  }
  TREN_ENV::get_env()->get_atom_netlist()->add_node(driver);
  m_posted.clear();
  EXPECT_TRUE(check_netlist_structure());
  EXPECT_TRUE(m_posted.empty());
}

TEST_F(plek_eco_checks, UnplacedLogicFailsFromRoutedOnOneMessageEach)
{
  unplace("stage_a|q");
  unplace("stage_b|q[0]");
  EXPECT_FALSE(run_check_netlist());
  EXPECT_EQ(m_posted, (std::vector<WORDS>{{"post_message", "-type", "error", "ECO: Node stage_a|q is not placed."},
                                          {"post_message", "-type", "error", "ECO: Node stage_b|q[0] is not placed."}}));
  // At placed the placed-node step does not run.
  m_posted.clear();
  relabel(ZHD_SNAPSHOT_BASE::placed);
  EXPECT_TRUE(run_check_netlist());
  EXPECT_TRUE(m_posted.empty());
}

TEST_F(plek_eco_checks, SwitchesAndMissingDesignPassSilently)
{
  unplace("stage_a|lut");
  cfg_set_on("plek_eco_skip_check_netlist");
  EXPECT_TRUE(run_check_netlist());
  cfg_set_off("plek_eco_skip_check_netlist");
  zhd_delete_fitter_netlist();
  EXPECT_TRUE(run_check_netlist());
  EXPECT_TRUE(m_posted.empty());
}

TEST_F(plek_eco_checks, IllegalAleIsOneErrorListingItsAtoms)
{
  // Two registers on one register position: the ALE breaks the LAB rules.
  NLX_ATOM_NODE* a = atom("stage_a|q");
  NLX_ATOM_NODE* b = atom("stage_b|q[0]");
  ASSERT_TRUE(a && b);
  b->set_location(a->get_location_element(), a->get_location_index());
  cfg_set_on("rapid_eco_suppress_errors");  // the illegal-ALE error stays an error
  EXPECT_FALSE(check_placement());
  const auto log = catalogue_log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0].id, PLEK_CHECK_PLACEMENT_FOUND_ILLEGAL_ALE);
  EXPECT_EQ(log[0].type, MSG_POST_TYPE_ERROR);
  EXPECT_EQ(log[0].depth, 0);
  std::vector<std::string> subs;
  for (size_t i = 1; i < log.size(); ++i) {
    EXPECT_EQ(log[i].id, PLEK_ILLEGAL_ALE_NODE);
    EXPECT_EQ(log[i].depth, 1);
    subs.push_back(log[i].text);
  }
  // Every atom of the ALE is named once, the two registers among them.
  EXPECT_EQ(std::count_if(subs.begin(), subs.end(), [](const std::string& t) { return t.find("stage_a|q") != t.npos; }),
            1);
  EXPECT_EQ(std::count_if(subs.begin(), subs.end(),
                          [](const std::string& t) { return t.find("stage_b|q[0]") != t.npos; }),
            1);

  // Before placement the check looks at nothing; switched off it passes.
  msg_clear_log();
  relabel(ZHD_SNAPSHOT_BASE::planned);
  EXPECT_TRUE(check_placement());
  relabel(ZHD_SNAPSHOT_BASE::routed);
  cfg_set_on("plek_eco_skip_check_placement");
  EXPECT_TRUE(check_placement());
  EXPECT_TRUE(catalogue_log().empty());
}

// Registers stacked on one register position and LUTs on one LUT position:
// whether the ALEs' LAB rules are checked in one job or one ALE a job on
// the worker threads, the check posts the same messages (the illegal ALEs
// in the order their first atoms come in the netlist), each stacked atom
// named once.
TEST_F(plek_eco_checks, IllegalAlesAreListedTheSameHoweverTheirJobsAreCut)
{
  const std::pair<const char*, const char*> stacked[] = {{"stage_a|q", "stage_b|q[0]"}, {"stage_a|lut", "stage_b|lut"}};
  for (const auto& [on, moved] : stacked) {
    NLX_ATOM_NODE* a = atom(on);
    NLX_ATOM_NODE* b = atom(moved);
    ASSERT_TRUE(a && b) << on;
    b->set_location(a->get_location_element(), a->get_location_index());
  }
  cfg_set_on("rapid_eco_suppress_errors");
  std::vector<std::vector<std::string>> logs;
  for (const char* per_job : {"1024", "1"}) {
    const CFG_SCOPED_VALUE cut("plek_eco_check_placement_ales_per_job", per_job);
    msg_clear_log();
    EXPECT_FALSE(check_placement()) << per_job;
    std::vector<std::string> texts;
    for (const auto& entry : catalogue_log()) texts.push_back(std::to_string(int(entry.id)) + " " + entry.text);
    logs.push_back(texts);
  }
  EXPECT_EQ(logs[0], logs[1]);
  for (const auto& [on, moved] : stacked)
    for (const char* name : {on, moved})
      EXPECT_EQ(std::count_if(logs[1].begin(), logs[1].end(),
                              [&](const std::string& t) {
                                return t.find(std::string(name) + " ") != t.npos || t.ends_with(name);
                              }),
                1)
          << name;
}

TEST_F(plek_eco_checks, CommitOptionWords)
{
  struct CASE {
    const char* text;
    PLEK_COMMIT_FLAGS flags;
    std::vector<std::string> ignored;
  };
  auto flags = [](bool fit, bool timing, bool force, bool tbff, bool write, bool skip_timing) {
    return PLEK_COMMIT_FLAGS{fit, timing, force, tbff, write, skip_timing, {}};
  };
  const CASE cases[] = {
      {"", flags(true, false, false, false, false, false), {}},
      {"force", flags(true, false, true, true, false, false), {}},
      {"force_write", flags(true, false, true, true, false, false), {}},
      {"update_timing,,skip_write", flags(true, true, false, false, true, false), {}},
      {",,include_fit_rpt,skip_tbff,", flags(false, false, false, true, false, false), {}},
      {"skip_update_timing", flags(true, false, false, false, false, true), {}},
      {"forcefully,update_timing_now,Force", flags(true, false, false, false, false, false),
       {"forcefully", "update_timing_now", "Force"}},
      {"skip_write,,skip_wirte, force", flags(true, false, false, false, true, false), {"skip_wirte", " force"}},
  };
  for (const CASE& c : cases) {
    const PLEK_COMMIT_FLAGS f = parse_commit_options(c.text);
    EXPECT_EQ(f.skip_fit_reports, c.flags.skip_fit_reports) << c.text;
    EXPECT_EQ(f.update_timing, c.flags.update_timing) << c.text;
    EXPECT_EQ(f.force, c.flags.force) << c.text;
    EXPECT_EQ(f.skip_retiming_bits, c.flags.skip_retiming_bits) << c.text;
    EXPECT_EQ(f.skip_write, c.flags.skip_write) << c.text;
    EXPECT_EQ(f.skip_update_timing, c.flags.skip_update_timing) << c.text;
    EXPECT_EQ(f.ignored, c.ignored) << c.text;
  }
}

TEST_F(plek_eco_checks, ChangeReportWritesTheChangeFolderOnly)
{
  const WEP_REPORT_TYPE fit_type(8, 0);
  WEP_REPORT* fit = WEP_REPORT::get_report(FIXTURE_PROJECT, fit_type);
  if (!fit) fit = WEP_REPORT::create_report(FIXTURE_PROJECT, fit_type);
  ASSERT_NE(fit, nullptr);
  const fs::path file = m_dir / (std::string(FIXTURE_PROJECT) + ".fit.eco.rpt");
  write_eco_change_report();
  EXPECT_FALSE(fs::exists(file));  // no change folder
  WEP_FOLDER_OBJECT* folder = wep_get_folder_by_name(fit->get_main_folder_r(), WEP_ECO_CHANGE_FOLDER_NAME, true);
  ASSERT_NE(folder, nullptr);
  write_eco_change_report();
  EXPECT_FALSE(fs::exists(file));  // an empty change folder
  WEP_TABLE_OBJECT* table = wep_get_table_by_name(folder, WEP_ECO_NODE_CHANGES, true);
  ASSERT_NE(table, nullptr);
  table->add_row({"Node", "Change"});
  table->add_row({"stage_a|q", "Created"});
  write_eco_change_report();
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Fitter ECO Change Report for fixture"), std::string::npos) << text;
  EXPECT_NE(text.find("stage_a|q"), std::string::npos) << text;
  // Without a design nothing is written and nothing fails.
  fs::remove(file);
  zhd_delete_fitter_netlist();
  write_eco_change_report();
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(plek_eco_checks, ChangeRowsReachTheChangeFolderOnlyWhenWritten)
{
  const WEP_REPORT_TYPE fit_type(8, 0);
  WEP_REPORT* fit = WEP_REPORT::create_report(FIXTURE_PROJECT, fit_type);
  auto folder_rows = [&](const char* table_name) -> std::vector<std::string> {
    WEP_FOLDER_OBJECT* folder = wep_get_folder_by_name(fit->get_main_folder_r(), WEP_ECO_CHANGE_FOLDER_NAME, false);
    WEP_TABLE_OBJECT* table = folder ? wep_get_table_by_name(folder, table_name, false) : nullptr;
    std::vector<std::string> out;
    if (table)
      for (const WEP_ROW& row : table->rows()) out.push_back(row.at(1).get_text() + " " + row.at(2).get_text());
    return out;
  };
  PLEK_ECO_BASIC::record_node_change("Create", {"n1", nullptr}, "LUT", 1, 0);
  EXPECT_TRUE(folder_rows(WEP_ECO_NODE_CHANGES).empty());
  EXPECT_EQ(pending_change_rows().size(), 1u);
  // Not written: the rows are dropped.
  write_change_tables(false);
  EXPECT_TRUE(pending_change_rows().empty());
  EXPECT_TRUE(folder_rows(WEP_ECO_NODE_CHANGES).empty());
  // Written twice: one table, one header, the rows in order.
  PLEK_ECO_BASIC::record_node_change("Create", {"n2", nullptr}, "LUT", 1, 0);
  write_change_tables(true);
  PLEK_ECO_BASIC::record_node_change("Remove", {"n2", nullptr}, "LUT", 2, 1);
  PLEK_ECO_BASIC::record_placement_change({"n3", nullptr}, "X1_Y1_N0", 3, 2);
  write_change_tables(true);
  EXPECT_EQ(folder_rows(WEP_ECO_NODE_CHANGES), (std::vector<std::string>{"Action Name", "Create n2", "Remove n2"}));
  EXPECT_EQ(folder_rows(WEP_ECO_PLACEMENT_CHANGES), (std::vector<std::string>{"Name Location", "n3 X1_Y1_N0"}));
  // Rows of a design that is dropped go with it.
  PLEK_ECO_BASIC::record_node_change("Create", {"n4", nullptr}, "LUT", 1, 0);
  zhd_delete_fitter_netlist();
  EXPECT_TRUE(pending_change_rows().empty());
}

TEST_F(plek_eco_checks, StateBeforePlacementSwitchesIncrementalTimingOff)
{
  init_eco_state(6);
  EXPECT_TRUE(PLEK_ECO_LUR::exists());
  EXPECT_FALSE(get_eco_state().run_idat);
  EXPECT_EQ(get_eco_state().sta_mode, 0);
  reset_eco_lur();
  init_eco_state(9);
  EXPECT_FALSE(PLEK_ECO_LUR::exists());
  EXPECT_TRUE(get_eco_state().run_idat);
  EXPECT_EQ(get_eco_state().sta_mode, 3);
  EXPECT_FALSE(get_eco_state().idat_change.has_value());
}

TEST_F(plek_eco_checks, TimingUpdateKeepsOrRebuildsTheTimingUtility)
{
  init_eco_state(9);
  TREN_ENV* env = TREN_ENV::get_env();
  // Without a timing utility, timing-driven compilation is off: nothing happens.
  PLEK_ECO_LUR::get_instance();
  update_timing(true, true);
  EXPECT_TRUE(PLEK_ECO_LUR::exists());
  EXPECT_EQ(KEM_MANAGER::get()->get_kem_netlist(), nullptr);

  ASSERT_NE(env->get_wiv_utility_or_create_if_necessary(0, 2, 5), nullptr) << env->last_error();
  KEM_NETLIST* kem = KEM_MANAGER::get()->get_kem_netlist();
  ASSERT_NE(kem, nullptr);
  ASSERT_NE(wiv_get_accessories(), nullptr);
  // Not full: the timing netlist stays, the corner is the default one, the
  // fmax summary is reported and the edit context is gone.
  kem->get_corner_manager()->change_corner(KEM_TIMING_MODEL::create_default_timing_model(nullptr, 1, false));
  wiv_get_accessories()->clear_recorded_calls();
  env->clear_recorded_calls();
  // The fixture leaves two connections without routing: the pre-check
  // refuses, the edit context stays and nothing is updated.
  EXPECT_FALSE(check_tlp_routing());
  update_timing(false, true);
  EXPECT_TRUE(PLEK_ECO_LUR::exists());
  EXPECT_TRUE(wiv_get_accessories()->recorded_calls().empty());
  update_timing(false, false);
  EXPECT_FALSE(PLEK_ECO_LUR::exists());
  EXPECT_EQ(KEM_MANAGER::get()->get_kem_netlist(), kem);
  EXPECT_EQ(kem->get_corner_manager()->get_current_corner(), kem->get_corner_manager()->get_default_corner());
  EXPECT_EQ(wiv_get_accessories()->recorded_calls(), std::vector<std::string>{"report_fmax_summary ECO update_timing 1"});
  for (const TREN_ENV_CALL& call : env->recorded_calls()) EXPECT_NE(call.name, "set_full_update_flag");

  // Full: the environment is told that the netlist changed and the analysis is redone.
  env->clear_recorded_calls();
  update_timing(true, false);
  std::vector<std::string> names;
  for (const TREN_ENV_CALL& call : env->recorded_calls()) names.push_back(call.name);
  EXPECT_NE(std::find(names.begin(), names.end(), "set_full_update_flag"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "indicate_that_atom_netlist_is_modified"), names.end());
  EXPECT_NE(KEM_MANAGER::get()->get_kem_netlist(), nullptr);
}

namespace {

// The placement index answers what the design holds: every placed live atom
// at its location (lowest id first), and nothing else.
std::string index_mismatch(PLACE_DB* db)
{
  size_t placed = 0;
  for (NLX_ATOM_NETLIST* nl : TREN_ENV::get_env()->get_nlx_design().all_netlists())
    for (NLX_ATOM_NODE* n : nl->raw_nodes()) {
      if (!n->is_placed()) continue;
      ++placed;
      const std::vector<NLX_ATOM_NODE*> at = db->get_atoms(n->get_location_index());
      if (std::find(at.begin(), at.end(), n) == at.end())
        return n->get_string_hpath() + " is missing at its location";
      for (size_t i = 1; i < at.size(); ++i)
        if (at[i - 1]->get_id() >= at[i]->get_id()) return "atoms out of id order at " + n->get_string_hpath();
    }
  if (db->size() != placed) return fmt::format("{} atoms indexed, {} placed", db->size(), placed);
  return "";
}

}  // namespace

TEST_F(plek_eco_checks, PlacementIndexIsBroughtInStepOncePerPlacementChangeAndFollowsEveryWriter)
{
  init_eco_state(9);
  PLACE_DB* db = PLACE_DB::get();
  ASSERT_NE(db, nullptr);
  NLX_ATOM_NODE* lut = atom("stage_a|lut");
  NLX_ATOM_NODE* reg = atom("stage_b|q[0]");
  ASSERT_TRUE(lut && reg);
  EXPECT_EQ(index_mismatch(db), "");

  // Queries, checks and edits that move nothing do not rebuild the index.
  uint64_t builds = db->build_count();
  for (int i = 0; i < 3; ++i) {
    for (NLX_ATOM_NODE* n : TREN_ENV::get_env()->get_atom_netlist()->raw_nodes()) db->get_ale_atoms_of(n);
    EXPECT_TRUE(check_placement());
  }
  LUR& eng = PLEK_ECO_LUR::get_instance()->engine();
  ASSERT_TRUE(eng.set_lutmask(lut, NLX_LUTMASK(lut->get_lutmask().get_num_inputs(), ~lut->get_lutmask().get_value())));
  db->get_atoms_at(0, 0);
  EXPECT_EQ(db->build_count(), builds);

  // Another free site of the LUT's own tile.
  const auto xy = db->get_xy_from_gid(lut->get_location_index());
  const uint32_t home = lut->get_location_index();
  uint32_t elsewhere = NLX_LOCATION_UNPLACED;
  for (const LUR_FOUND_GID& site : eng.find_all_locations_at_xy(lut, xy).sites)
    if (site.usable() && site.gid != home && !eng.get_atom_at(site.gid)) {
      elsewhere = site.gid;
      break;
    }
  ASSERT_NE(elsewhere, NLX_LOCATION_UNPLACED);

  // Every writer of placement: after each the index answers the new
  // placement, built once more however often it is asked.
  struct CASE {
    const char* writer;
    std::function<void()> change;
  };
  LUR_CHECKPOINT_ID before_move = 0, before_delete = 0;
  const std::vector<CASE> cases = {
      {"node set_location", [&] { lut->set_location(lut->get_location_element(), elsewhere); }},
      {"node set_location back", [&] { lut->set_location(lut->get_location_element(), home); }},
      {"PLACE_DB unplace_atom", [&] { ASSERT_TRUE(db->unplace_atom(reg)); }},
      {"PLACE_DB place_atom", [&] { ASSERT_TRUE(db->place_atom(reg, eng.find_location_at_xy(reg, xy).gid)); }},
      {"engine set_location",
       [&] {
         before_move = eng.get_checkpoint_id();
         ASSERT_TRUE(eng.set_location(lut, elsewhere)) << eng.last_error();
       }},
      {"engine restore", [&] { ASSERT_TRUE(eng.restore_checkpoint(before_move)); }},
      {"engine unplace", [&] { ASSERT_TRUE(eng.set_location(lut, NLX_LOCATION_UNPLACED)); }},
      {"engine placer", [&] { eng.place_all(); }},
      {"engine delete_atom",
       [&] {
         before_delete = eng.get_checkpoint_id();
         ASSERT_TRUE(eng.delete_atom(reg)) << eng.last_error();
       }},
      {"engine restore of the deletion", [&] { ASSERT_TRUE(eng.restore_checkpoint(before_delete)); }},
      {"netlist remove_node", [&] { ASSERT_TRUE(TREN_ENV::get_env()->get_atom_netlist()->remove_node(reg)); }},
      {"netlist add_node", [&] { ASSERT_TRUE(TREN_ENV::get_env()->get_atom_netlist()->add_node(reg)); }},
      {"atom id",
       [&] {
         NLX_ATOM_ALLOW_ID_MANIPULATION ids;
         reg->reset_id(NLX_ATOM_NODE::get_next_id());
       }},
  };
  // Brought in step from the atoms that moved (or built anew when the
  // netlist cannot tell them), once however often it is asked.
  size_t stepped = 0;
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.writer);
    db->size();
    builds = db->build_count();
    const uint64_t steps = db->step_count();
    c.change();
    EXPECT_EQ(index_mismatch(db), "");
    EXPECT_TRUE(check_placement());
    EXPECT_EQ(db->build_count() - builds + db->step_count() - steps, 1u);
    stepped += db->step_count() - steps;
  }
  EXPECT_GE(stepped, cases.size() - 2) << "the placer's moves may be too many to follow one by one";
  EXPECT_TRUE(lut->is_placed()) << "the placer placed the LUT again";
}

TEST_F(plek_eco_checks, ChecksOfTheChangesAloneGiveTheWholeChecksVerdicts)
{
  // Random changes to the final design, sound ones and ones that break a
  // rule; after each, the checks of what changed since the last pass never
  // pass where the whole checks fail, the commit's checks give the whole
  // checks' verdict, and an undone change passes again.
  zhd_delete_fitter_netlist();
  ASSERT_EQ(m_session.load(ZHD_SNAPSHOT_BASE::final, "finalize"), "");
  init_eco_state(12);
  EXPECT_FALSE(changes_pass_checks());  // nothing has passed yet
  ASSERT_TRUE(run_commit_checks());
  EXPECT_TRUE(changes_pass_checks());  // nothing changed since
  const char* const pool[] = {"stage_a|lut", "stage_a|q", "stage_b|lut", "stage_b|q[0]"};
  // An atom of the pool still in the design (one taken out stays out while
  // the checks pass).
  auto pick = [&](std::mt19937& rng) {
    for (size_t k = rng() % std::size(pool), tries = 0; tries < std::size(pool); ++tries, k = (k + 1) % std::size(pool))
      if (NLX_ATOM_NODE* node = atom(pool[k])) return node;
    return static_cast<NLX_ATOM_NODE*>(nullptr);
  };
  auto engine_move = [&](std::mt19937& rng) {
    NLX_ATOM_NODE* node = pick(rng);
    if (!node) return;
    const std::string name = node->get_string_hpath();
    m_session.eco_word({"unplace_node", name});
    m_session.eco_word({"place_node", name, rng() % 2 ? "X1 Y2 X4 Y5" : "X5 Y1 X8 Y6"});
    m_session.eco_word({"legalize"});
  };
  struct CHANGE {
    const char* what;
    std::function<void(std::mt19937&)> apply;
    // Whether what changed can be narrowed once undone (an atom leaving the
    // design cannot: its terms may still be named by records).
    bool narrow = true;
  };
  const std::vector<CHANGE> changes = {
      {"moved by the engine and routed again", engine_move},
      {"put on another atom's site",
       [&](std::mt19937& rng) {
         NLX_ATOM_NODE* a = pick(rng);
         NLX_ATOM_NODE* b = pick(rng);
         if (a && b && a != b && b->is_placed()) a->set_location(b->get_location_element(), b->get_location_index());
       }},
      {"unplaced",
       [&](std::mt19937& rng) {
         if (NLX_ATOM_NODE* a = pick(rng)) a->set_location(a->get_location_element(), NLX_LOCATION_UNPLACED);
       }},
      {"an input cut (not one from the block)",
       [&](std::mt19937& rng) {
         NLX_ATOM_NODE* a = pick(rng);
         if (NLX_ATOM_ITERM* in = a ? a->get_input_term(rng() % std::max<size_t>(a->get_input_count(), 1)) : nullptr;
             in && in->get_source() && !in->get_source()->get_my_node()->is_hierarchical())
           nlx_disconnect(in);
       }},
      {"an input given another driver without routing",
       [&](std::mt19937&) {
         NLX_ATOM_NODE* sink = atom("stage_b|lut");
         NLX_ATOM_NODE* driver = atom("stage_b|q[0]");
         NLX_ATOM_ITERM* in = sink ? sink->get_input_term_by_type(NLX_IPORT::DATAB) : nullptr;
         if (!in || !driver) return;
         if (in->get_source()) nlx_disconnect(in);
         nlx_connect(in, driver->get_output_term(0));
       }},
      {"taken out of the netlist with its routing",
       [&](std::mt19937& rng) {
         if (NLX_ATOM_NODE* a = pick(rng)) TREN_ENV::get_env()->get_atom_netlist()->remove_node(a);
       },
       false},
  };
  std::mt19937 rng(44);
  size_t passed = 0, passed_alone = 0, failed = 0;
  for (int step = 0; step < 60; ++step) {
    const LUR_CHECKPOINT_ID before = PLEK_ECO_LUR::get_instance()->engine().get_checkpoint_id();
    const CHANGE& change = changes[rng() % changes.size()];
    change.apply(rng);
    const bool alone = changes_pass_checks();
    const bool whole = run_check_netlist() && check_placement();
    EXPECT_TRUE(whole || !alone) << "step " << step << ": " << change.what;
    EXPECT_EQ(run_commit_checks(), whole) << "step " << step << ": " << change.what;
    passed += whole;
    passed_alone += alone;
    m_posted.clear();
    if (whole) continue;
    ++failed;
    ASSERT_TRUE(PLEK_ECO_LUR::get_instance()->engine().restore_checkpoint(before).ok);
    EXPECT_EQ(changes_pass_checks(), change.narrow) << "step " << step << " undone: " << change.what;
    EXPECT_TRUE(run_commit_checks()) << "step " << step << " undone: " << change.what;
    m_posted.clear();
  }
  // Both kinds of change came up, and the changes' checks cleared the
  // sound ones without the whole checks.
  EXPECT_GT(failed, 10u);
  EXPECT_GT(passed, 10u);
  EXPECT_GT(passed_alone, passed / 2);
}

namespace {

// The entries of every term a port map holds.
std::map<const NLX_ATOM_TERM*, std::vector<uint64_t>> port_map_entries(const HEVX_BUNDLE& bundle)
{
  std::map<const NLX_ATOM_TERM*, std::vector<uint64_t>> out;
  const X3N3_PORT_MAP_DB* db = bundle.get_port_map_db();
  for (const NLX_ATOM_TERM* t : db->mapped_terms()) out[t] = db->entries(t);
  return out;
}

// The map a build from the design's placement as it is now gives.
std::map<const NLX_ATOM_TERM*, std::vector<uint64_t>> port_map_built_now()
{
  return port_map_entries(HEVX_BUNDLE(&TREN_ENV::get_env()->get_nlx_design()));
}

}  // namespace

TEST_F(plek_eco_checks, ThePortMapMadeBesideTheChecksIsTheMapABuildAfterThemGives)
{
  // The map is made while the checks run; what is written after the join
  // (the retiming bits, the edit context's end) is brought in step by atom,
  // and a write that cannot be narrowed to atoms leaves the map to the
  // update.
  struct CASE {
    const char* what;
    std::function<void()> write;
    bool taken;
  };
  auto move = [](const char* path, const char* onto) {
    NLX_ATOM_NODE* node = atom(path);
    NLX_ATOM_NODE* other = atom(onto);
    ASSERT_TRUE(node && other && other->is_placed());
    node->set_location(other->get_location_element(), other->get_location_index());
  };
  const std::vector<CASE> cases = {
      {"nothing written", [] {}, true},
      {"an atom moved", [&] { move("stage_a|lut", "stage_b|lut"); }, true},
      {"an atom unplaced", [] { unplace("stage_b|q[0]"); }, true},
      {"two atoms moved",
       [&] {
         move("stage_a|q", "stage_b|q[0]");
         move("stage_b|lut", "stage_a|lut");
       },
       true},
      {"an atom taken out of the netlist",
       [] { TREN_ENV::get_env()->get_atom_netlist()->remove_node(atom("stage_a|q")); }, false},
  };
  for (const CASE& c : cases) {
    zhd_delete_fitter_netlist();
    ASSERT_EQ(m_session.load(ZHD_SNAPSHOT_BASE::final, "finalize"), "");
    init_eco_state(12);
    TREN_ENV* env = TREN_ENV::get_env();
    NLX_DESIGN* chip = &env->get_nlx_design();
    ASSERT_EQ(x3n3_port_map_of(chip), nullptr) << c.what;
    PLEK_PORT_MAP_ASIDE aside;
    ASSERT_TRUE(aside.start()) << c.what;
    EXPECT_TRUE(run_commit_checks()) << c.what;
    aside.join();
    const auto at_join = port_map_built_now();
    c.write();
    const auto after = port_map_built_now();
    EXPECT_EQ(at_join == after, std::string(c.what) == "nothing written") << c.what;
    bool checked = false;
    std::unique_ptr<HEVX_BUNDLE> made = aside.take(&checked);
    if (!c.taken) {
      EXPECT_EQ(made, nullptr) << c.what;
      EXPECT_FALSE(checked) << c.what;
      continue;
    }
    ASSERT_NE(made, nullptr) << c.what;
    EXPECT_TRUE(checked) << c.what;
    EXPECT_EQ(port_map_entries(*made), after) << c.what;
    // Taken by the update as the map it would have built.
    const HEVX_BUNDLE* given = made.get();
    ASSERT_TRUE(env->run_x3n3_postfit(std::move(made), checked)) << c.what << ": " << env->last_error();
    EXPECT_EQ(HEVX_BUNDLE_SINGLETON::get_bundle(), given) << c.what;
    EXPECT_TRUE(env->port_map_built_anew()) << c.what;
    EXPECT_TRUE(env->port_map_checked()) << c.what;
    X3N3_CHECK_OP check(*HEVX_BUNDLE_SINGLETON::get_bundle());
    EXPECT_TRUE(check.work(chip)) << c.what << ": " << (check.messages().empty() ? "" : check.messages().front());
  }
}

TEST_F(plek_eco_checks, ACommitRefusedWhileItsPortMapIsMadeBesideItsChecksChangesNothingAndSaysWhy)
{
  zhd_delete_fitter_netlist();
  ASSERT_EQ(m_session.load(ZHD_SNAPSHOT_BASE::final, "finalize"), "");
  init_eco_state(12);
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_DESIGN* chip = &env->get_nlx_design();
  NLX_ATOM_NODE* lut = atom("stage_a|lut");
  ASSERT_NE(lut, nullptr);
  const auto element = lut->get_location_element();
  const uint32_t location = lut->get_location_index();
  unplace("stage_a|lut");
  // The state a final commit begins the port map beside its checks in.
  {
    PLEK_PORT_MAP_ASIDE probe;
    ASSERT_TRUE(probe.start());
  }
  ASSERT_EQ(x3n3_port_map_of(chip), nullptr);
  env->clear_recorded_calls();
  m_posted.clear();
  PLEK_COMMIT_FLAGS flags;
  flags.skip_write = true;
  flags.skip_retiming_bits = true;
  ZHD_PARTITION* root = ZHD_ROOT::get().get_root_partition();
  ASSERT_EQ(commit_eco_design(m_interp, root, 12, env, flags), TCL_ERROR);
  const std::string why = Tcl_GetStringResult(m_interp);
  EXPECT_EQ(why.rfind("ECO: The design was not committed: its checks failed", 0), 0u) << why;
  EXPECT_NE(std::find(m_posted.begin(), m_posted.end(),
                      WORDS{"post_message", "-type", "error", "ECO: Node stage_a|lut is not placed."}),
            m_posted.end());
  EXPECT_EQ(x3n3_port_map_of(chip), nullptr) << "the map made beside the refused commit stays out of the process";
  EXPECT_TRUE(env->recorded_calls().empty());
  EXPECT_FALSE(get_eco_state().committed);
  EXPECT_FALSE(lut->is_placed());

  // Put back, the same commit goes through and keeps the map made beside its
  // checks: the map a build afterwards gives.
  lut->set_location(element, location);
  Tcl_ResetResult(m_interp);
  ASSERT_EQ(commit_eco_design(m_interp, root, 12, env, flags), TCL_OK) << Tcl_GetStringResult(m_interp);
  EXPECT_TRUE(get_eco_state().committed);
  HEVX_BUNDLE* held = HEVX_BUNDLE_SINGLETON::get_bundle();
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->get_port_map_db()->chip(), chip);
  EXPECT_EQ(port_map_entries(*held), port_map_built_now());
  EXPECT_TRUE(env->port_map_checked()) << "the map's ports were checked beside the checks";
  const std::vector<TREN_ENV_CALL>& calls = env->recorded_calls();
  EXPECT_TRUE(
      std::any_of(calls.begin(), calls.end(), [](const TREN_ENV_CALL& c) { return c.name == "run_x3n3_postfit"; }));
}
