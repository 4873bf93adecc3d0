// The fitter environment built from a project's snapshots: building,
// committing, relabelling and dropping the design.
#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <filesystem>
#include <functional>

#include "cfg/cfg.h"
#include "dev/dev.h"
#include "fio/fio.h"
#include "fixture_designs.h"
#include "nlx/nlx_design.h"
#include "place_db/place_db.h"
#include "timing/kem.h"
#include "timing/wiv.h"
#include "x3n3/x3n3.h"
#include "zhd/zhd_assignments.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_snapshot_files.h"

namespace {

namespace fs = std::filesystem;

const ZHD_SNAPSHOT k_placed = ZHD_SNAPSHOT_BASE::placed;
const ZHD_SNAPSHOT k_routed = ZHD_SNAPSHOT_BASE::routed;
const ZHD_SNAPSHOT k_final = ZHD_SNAPSHOT_BASE::final;

// Every test works on a project of its own in a temporary folder, opened in SetUp. The folder name
// joins the process id and the test name, so test processes running at the same time do not write
// into each other's database.
class FitterEnv : public ::testing::Test {
protected:
  void SetUp() override
  {
    m_dir = fs::temp_directory_path() / ("zhd_env_" + std::to_string(::getpid()) + "_" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left behind by an earlier process with the same id would otherwise mix its
    // snapshots with the new ones.
    fs::remove_all(m_dir);
    // The fixture returns an error text, empty on success. A fatal failure in SetUp makes
    // googletest skip the test body, but TearDown still runs.
    ASSERT_EQ(fixture_write_project(m_dir.string()), "");
    ZHD_STATUS s = zhd_project_open((m_dir / FIXTURE_PROJECT).string(), "");
    ASSERT_TRUE(s) << s.error;
    m_db = zhd_get_open_project()->database_folder(FIXTURE_PROJECT);
  }
  void TearDown() override
  {
    // The design goes before the project that it was built from. Several tests have dropped it
    // already, so this call also runs with no design loaded.
    zhd_delete_fitter_netlist();
    // ClosingTheProjectDropsTheDesign closes the project itself, so closing is not attempted
    // twice.
    if (zhd_is_project_open()) {
      EXPECT_TRUE(zhd_project_close(false));
    }
    cfg_clear();
    fs::remove_all(m_dir);
  }

  // Without a stage the one belonging to the snapshot is used; RefusalsBuildNothing passes its own
  // to get a bad one in. The status is returned unchecked, so that tests can look at refusals too.
  static ZHD_STATUS build(ZHD_SNAPSHOT s, const char* stage = nullptr)
  {
    ZHD_BUILD_OPTIONS o;
    o.snapshot = s;
    o.stage = stage ? stage : zhd_stage_of_snapshot(s);
    return zhd_create_fitter_netlist(o);
  }
  // The text form of the whole design, used to compare its content before and after a commit,
  // relabelling or reload. A design must be loaded, because the environment pointer is followed
  // without a check.
  static std::string dump() { return nlx_dump_design(TREN_ENV::get_env()->get_nlx_design()); }
  static std::vector<ZHD_SNAPSHOT> available() { return ZHD_DATABASE_UTILS::get_available_snapshots(); }
  // Searches the netlists of all partitions, not just the top one, and returns the first atom
  // whose path matches, or null. An atom inside a partition's block is found by its name within
  // that block, such as "inv".
  static NLX_ATOM_NODE* atom(const char* path)
  {
    for (NLX_ATOM_NETLIST* nl : TREN_ENV::get_env()->get_nlx_design().all_netlists())
      for (NLX_ATOM_NODE* n : nl->raw_nodes())
        if (n->get_string_hpath() == path) return n;
    return nullptr;
  }

  fs::path m_dir;
  std::string m_db;
};

TEST_F(FitterEnv, BuildsTheDesignRootPartitionsDeviceAndPlacement)
{
  EXPECT_EQ(TREN_ENV::get_env(), nullptr);
  EXPECT_FALSE(ZHD_ROOT::get().has_root_partition()) << "no root partition without a design";
  ASSERT_TRUE(build(k_final));
  TREN_ENV* env = TREN_ENV::get_env();
  ASSERT_NE(env, nullptr);
  ZHD_ROOT& root = ZHD_ROOT::get();
  ASSERT_TRUE(root.has_root_partition());
  EXPECT_EQ(root.get_current_snapshot(), k_final);
  EXPECT_EQ(ZHD_DATABASE_UTILS::get_current_snapshot(), k_final);
  EXPECT_EQ(root.get_snapshot_root_name(), FIXTURE_PROJECT);

  ZHD_DESIGN* design = root.get_design();
  ASSERT_EQ(design->partitions().size(), 2u);
  ZHD_PARTITION* top = design->get_top_partition();
  EXPECT_EQ(top->get_name(), "");
  EXPECT_TRUE(top->is_top());
  EXPECT_EQ(top->get_netlist(), env->get_atom_netlist());
  // The fifth part of the path is the snapshot and the last one a number that goes up with a
  // commit: CommittedEditsLoadBack finds final/2 here after committing once.
  EXPECT_EQ(top->get_state()->get_path().to_string(), "_null/_null/_zdb_root/1.0/final/1/");
  ZHD_PARTITION* core = design->find_partition(FIXTURE_PARTITION);
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(core->get_parent(), top);
  EXPECT_EQ(core->get_instance_path(), FIXTURE_PARTITION_INSTANCE);
  // A partition has no copy of its atoms: its netlist is the child netlist of the atom that stands
  // for the block in the parent.
  EXPECT_EQ(core->get_netlist(), atom(FIXTURE_PARTITION_INSTANCE)->get_child_netlist());
  EXPECT_EQ(core->get_state()->get_path().to_string(), "_null/_null/core/1.0/final/1/");
  EXPECT_EQ(design->children(top), std::vector<ZHD_PARTITION*>{core});
  EXPECT_EQ(design->find_partition_of_instance(FIXTURE_PARTITION_INSTANCE), core);

  ASSERT_NE(env->get_device(), nullptr);
  EXPECT_EQ(env->get_device()->get_device(), env->get_dev_device());
  EXPECT_EQ(HWM_UTILITY::get_current_device(), env->get_dev_device());
  EXPECT_EQ(env->get_base_family_code(), 29);
  NLX_ATOM_NODE* lut = atom("stage_a|lut");
  ASSERT_NE(lut, nullptr);
  ASSERT_NE(PLACE_DB::get(), nullptr);
  // Looks the atom up by its own location and then by its id, so the placement view and the
  // device's design both have to lead back to the same object.
  EXPECT_EQ(PLACE_DB::get()->get_atom(lut->get_location_index()), lut);
  EXPECT_EQ(env->get_design()->get_nlx_atom_node(lut->get_id()), lut);

  zhd_delete_fitter_netlist();
  EXPECT_EQ(TREN_ENV::get_env(), nullptr);
  EXPECT_FALSE(ZHD_ROOT::get().has_root_partition());
  // Dropping the design also resets the current snapshot to none, so nothing still claims that a
  // snapshot is loaded.
  EXPECT_EQ(ZHD_DATABASE_UTILS::get_current_snapshot(), ZHD_SNAPSHOT_BASE::none);
}

// The placement view follows the design's placement changes from the atoms
// that moved, without building its index again, and answers as an index built
// anew; atoms of a design next to it (a snapshot loaded aside) never enter it.
TEST_F(FitterEnv, ThePlacementViewFollowsTheMovedAtomsOfTheDesignAlone)
{
  ASSERT_TRUE(build(k_final));
  TREN_ENV* env = TREN_ENV::get_env();
  PLACE_DB* db = PLACE_DB::get();
  ASSERT_NE(db, nullptr);
  std::vector<NLX_ATOM_NODE*> atoms;
  for (NLX_ATOM_NETLIST* nl : env->get_nlx_design().all_netlists())
    for (NLX_ATOM_NODE* n : nl->raw_nodes()) atoms.push_back(n);
  NLX_ATOM_NODE* lut = atom("stage_a|lut");
  NLX_ATOM_NODE* inner = atom("inv");
  ASSERT_NE(lut, nullptr);
  ASSERT_NE(inner, nullptr);
  // The starting locations are saved before the first step, because the steps move both atoms and
  // the last one has to put them back.
  const DEV_GID lut_at = lut->get_location_index();
  const DEV_GID inner_at = inner->get_location_index();
  const DEV_GID to = env->get_dev_device()->get_die_info()->find_location("X3_Y4_N0");
  // What the view answers at every atom's location and ALE, and at the
  // locations the test uses.
  auto answers = [&] {
    // All answers go into one string, with atom ids in the order the view returns them, so a
    // difference in count, content or order shows up. The separators keep an id from slipping
    // unnoticed from one group into the next.
    std::string s = std::to_string(db->size());
    auto at = [&](DEV_GID gid) {
      for (NLX_ATOM_NODE* n : db->get_atoms(gid)) s += " " + std::to_string(n->get_id());
      s += " |";
      for (NLX_ATOM_NODE* n : db->get_ale_atoms_of(gid)) s += " " + std::to_string(n->get_id());
      s += " ;";
    };
    // Locations are read from the atoms at the time of asking, so moved atoms are looked up where
    // they are now. The three fixed locations are asked as well, to catch entries left where an
    // atom no longer is.
    for (NLX_ATOM_NODE* n : atoms) at(n->get_location_index());
    for (DEV_GID gid : {lut_at, inner_at, to}) at(gid);
    return s;
  };
  // The result is not needed. Asking once here gets any build caused by the first question out of
  // the way before the steps start counting builds.
  answers();
  // A second design for the same part, with an atom that joins it during the steps. Its location
  // indexes mean the same places as in the loaded design, so a view that did not tell the designs
  // apart would pick it up.
  NLX_DESIGN aside(env->get_nlx_design().part_name());
  NLX_ATOM_NODE* stranger = NLX_ATOM_FACTORY::create_node(lut->get_device_family(), NLX_ATOM_TYPE_LCELL_COMB);
  // The steps build on each other. The inner atom goes to X3_Y4_N0, the lut joins it there, the
  // inner atom is unplaced and then takes the lut's old location. The stranger is given the inner
  // atom's empty location, and finally both atoms return.
  const struct {
    const char* what;
    std::function<bool()> change;
  } steps[] = {
      {"a move", [&] { return db->place_atom(inner, to); }},
      {"onto an occupied location", [&] { return db->place_atom(lut, to); }},
      {"unplaced", [&] { return db->unplace_atom(inner); }},
      {"placed where another was", [&] { return db->place_atom(inner, lut_at); }},
      {"an atom of another design at a location of this one",
       [&] {
         if (!aside.netlist().add_node(stranger)) return false;
         // The location is set on the atom itself and not through the view, since the atom does
         // not belong to the view's design.
         stranger->set_location(DEV_ELEMENT_LAB_LUT, inner_at);
         return true;
       }},
      {"moved back", [&] { return db->place_atom(lut, lut_at) && db->place_atom(inner, inner_at); }},
  };
  for (const auto& step : steps) {
    const uint64_t builds = db->build_count();
    ASSERT_TRUE(step.change()) << step.what;
    // The answers are taken before the build count is read, because asking is what brings the view
    // in step. The forced update then builds the index anew, and the same questions must give the
    // same string.
    const std::string stepped = answers();
    EXPECT_EQ(db->build_count(), builds) << step.what << ": brought in step without a build";
    db->update(true);
    EXPECT_EQ(stepped, answers()) << step.what;
  }
  // The stranger still carries this location index, yet the lookup must return the design's own
  // atom.
  EXPECT_EQ(db->get_atom(inner_at), inner);
}

TEST_F(FitterEnv, RefusalsBuildNothing)
{
  struct CASE {
    const char* what;
    ZHD_SNAPSHOT snapshot;
    const char* stage;
    const char* expected;
  };
  // Both requests must fail before anything is put in place: neither the environment nor the root
  // partition may exist afterwards.
  const CASE cases[] = {
      {"snapshot never stored", k_placed, "place", "does not exist"},
      {"bad stage", k_final, "fit", "unknown stage 'fit'"},
  };
  for (const CASE& c : cases) {
    ZHD_STATUS s = build(c.snapshot, c.stage);
    EXPECT_FALSE(s) << c.what;
    EXPECT_NE(s.error.find(c.expected), std::string::npos) << c.what << ": " << s.error;
    EXPECT_EQ(TREN_ENV::get_env(), nullptr) << c.what;
    EXPECT_FALSE(ZHD_ROOT::get().has_root_partition()) << c.what;
  }
  // A partition assignment naming no block of the design.
  EXPECT_TRUE(zhd_run_assignment_command({"set_instance_assignment", "-name", "PARTITION", "-to", "nowhere", "p2"}));
  ZHD_STATUS s = build(k_final);
  EXPECT_NE(s.error.find("'nowhere' is not a block"), std::string::npos) << s.error;
  EXPECT_EQ(TREN_ENV::get_env(), nullptr);
  // The bad partition assignment is taken back first, or the device case below could fail because
  // of it and prove nothing.
  EXPECT_TRUE(
      zhd_run_assignment_command({"set_instance_assignment", "-name", "PARTITION", "-to", "nowhere", "-remove"}));
  // A revision whose device is not the snapshot's.
  EXPECT_TRUE(zhd_run_assignment_command({"set_global_assignment", "-name", "DEVICE", "ZX2M"}));
  s = build(k_final);
  EXPECT_NE(s.error.find("DEVICE ZX2M"), std::string::npos) << s.error;
  EXPECT_EQ(TREN_ENV::get_env(), nullptr);
  // The device is set back so that the next build succeeds and there is a loaded design to refuse
  // a second build against.
  EXPECT_TRUE(zhd_run_assignment_command({"set_global_assignment", "-name", "DEVICE", "ZX1S"}));

  ASSERT_TRUE(build(k_routed));
  TREN_ENV* env = TREN_ENV::get_env();
  // A second build is refused, not treated as a replacement: the same environment object stays and
  // the snapshot is still routed.
  s = build(k_final);
  EXPECT_NE(s.error.find("already loaded"), std::string::npos) << s.error;
  EXPECT_EQ(TREN_ENV::get_env(), env);
  EXPECT_EQ(ZHD_ROOT::get().get_current_snapshot(), k_routed);
}

TEST_F(FitterEnv, DamagedSnapshotBuildsNothing)
{
  // Only the routing file of the final snapshot is cut short, by one byte. The loss is at the very
  // end, so the reader has to notice it after most of the snapshot may already have been read.
  const std::string rt = m_db + "/_null/_null/_zdb_root/1.0/final/1/" + ZHD_ROUTING_FILE_NAME;
  std::string bytes;
  ASSERT_TRUE(fio_read_file(rt, &bytes));
  ASSERT_TRUE(fio_write_file_atomically(rt, bytes.substr(0, bytes.size() - 1)));
  // Saved to show that a failed load uses up no atom ids: the counter must stand at the same
  // number afterwards.
  NLX_ATOM_ID next = NLX_ATOM_NODE::get_next_id();
  ZHD_STATUS s = build(k_final);
  EXPECT_NE(s.error.find(ZHD_ROUTING_FILE_NAME), std::string::npos) << s.error;
  EXPECT_EQ(TREN_ENV::get_env(), nullptr);
  EXPECT_FALSE(ZHD_ROOT::get().has_root_partition());
  EXPECT_EQ(NLX_ATOM_NODE::get_next_id(), next);
  EXPECT_TRUE(build(k_routed)) << "the other snapshot is untouched";
}

TEST_F(FitterEnv, CommittedEditsLoadBack)
{
  ASSERT_TRUE(build(k_final));
  TREN_ENV* env = TREN_ENV::get_env();
  // A connection changed (its route dropped first) and an atom moved.
  NLX_ATOM_ITERM* sink = atom("stage_b|lut")->get_input_term_by_type(NLX_IPORT::DATAB);
  // The route is found by its sink, so it is erased while the sink still has its old connection. A
  // route left behind would describe a net that no longer reaches this input.
  env->get_routing()->erase(sink);
  nlx_disconnect(sink);
  nlx_connect(sink, atom("din~ibuf")->get_preferred_oterm());
  NLX_ATOM_NODE* inner = atom("inv");  // named in the block's own namespace
  ASSERT_NE(inner, nullptr);
  DEV_GID to = env->get_dev_device()->get_die_info()->find_location("X3_Y4_N0");
  ASSERT_TRUE(PLACE_DB::get()->place_atom(inner, to));
  EXPECT_EQ(inner->get_location_index(), to);
  env->indicate_that_atom_netlist_is_modified();
  // Taken after the edits and before the commit, so that the reloaded design is compared with what
  // was in memory and not with what the commit wrote.
  const std::string edited = dump();

  ASSERT_TRUE(zhd_commit_fitter_netlist());
  // The commit clears the modified mark that was set above, so a later commit can tell whether
  // anything has changed since.
  EXPECT_FALSE(env->is_atom_netlist_modified());
  EXPECT_EQ(ZHD_ROOT::get().get_root_partition()->get_state()->get_path().to_string(),
            "_null/_null/_zdb_root/1.0/final/2/");
  // Committing final again keeps the routed snapshot, which comes before it.
  // RelabelledCommitAtPlacedInvalidatesLaterSnapshots shows the other direction.
  EXPECT_EQ(available(), (std::vector<ZHD_SNAPSHOT>{k_routed, k_final}));
  zhd_delete_fitter_netlist();
  ASSERT_TRUE(build(k_final));
  EXPECT_EQ(dump(), edited);
  EXPECT_EQ(atom("stage_b|lut")->get_input_term_by_type(NLX_IPORT::DATAB)->get_source()->get_my_node(),
            atom("din~ibuf"));
  // The partition list is stored with the commit.
  ZHD_DATABASE_META meta;
  ASSERT_TRUE(zhd_read_database_meta(m_db, &meta));
  // The top partition comes first in the list and the fixture's partition second, as in the loaded
  // design.
  ASSERT_EQ(meta.partitions.size(), 2u);
  EXPECT_EQ(meta.partitions[1].name, FIXTURE_PARTITION);
  EXPECT_EQ(meta.partitions[1].instance, FIXTURE_PARTITION_INSTANCE);
}

TEST_F(FitterEnv, RelabelledCommitAtPlacedInvalidatesLaterSnapshots)
{
  ASSERT_TRUE(build(k_final));
  const std::string design = dump();
  // With both flags true, the paths of all partitions move to placed and each state remembers
  // final as its previous path. Nothing is stored under the new name until the commit below.
  ASSERT_TRUE(ZHD_DATABASE_UTILS::set_current_snapshot(k_placed, true, true));
  ZHD_ROOT& root = ZHD_ROOT::get();
  EXPECT_EQ(root.get_current_snapshot(), k_placed);
  for (const auto& p : root.get_design()->partitions()) {
    EXPECT_EQ(p->get_state()->get_path().get_component(4), "placed") << p->get_name();
    EXPECT_EQ(p->get_state()->get_previous_path().get_component(4), "final") << p->get_name();
  }
  ASSERT_TRUE(zhd_commit_fitter_netlist());
  // Routed and final lie after placed, so a commit at placed removes both, and placed is the one
  // snapshot left.
  EXPECT_EQ(available(), std::vector<ZHD_SNAPSHOT>{k_placed});
  zhd_delete_fitter_netlist();
  for (ZHD_SNAPSHOT gone : {k_routed, k_final}) {
    // The refusal lists what can still be loaded, and like any refused build it leaves no
    // environment behind.
    ZHD_STATUS s = build(gone);
    EXPECT_NE(s.error.find("available: placed"), std::string::npos) << s.error;
    EXPECT_EQ(TREN_ENV::get_env(), nullptr);
  }
  ASSERT_TRUE(build(k_placed));
  EXPECT_EQ(dump(), design) << "written as placed, content unchanged";
}

TEST_F(FitterEnv, RelabellingWithoutRewriteMovesOnlyTheRootPath)
{
  ASSERT_TRUE(build(k_final));
  // With both flags false, only the top partition's path changes to routed. The other partition
  // keeps its final path, and the stored database still names final as current.
  ASSERT_TRUE(ZHD_DATABASE_UTILS::set_current_snapshot(k_routed, false, false));
  ZHD_DESIGN* d = ZHD_ROOT::get().get_design();
  EXPECT_EQ(d->get_top_partition()->get_state()->get_path().get_component(4), "routed");
  EXPECT_EQ(d->find_partition(FIXTURE_PARTITION)->get_state()->get_path().get_component(4), "final");
  ZHD_DATABASE_META meta;
  ASSERT_TRUE(zhd_read_database_meta(m_db, &meta));
  EXPECT_EQ(meta.current, k_final) << "not persisted";
}

TEST_F(FitterEnv, ReadOnlyStatesAndSlots)
{
  ASSERT_TRUE(build(k_final));
  ZHD_PARTITION* core = ZHD_ROOT::get().get_design()->find_partition(FIXTURE_PARTITION);
  ZHD_STATE* state = core->get_state();
  // The read-only mark reaches the partition's netlist and the atoms in it but stops at the
  // partition's edge: the root netlist can still be changed.
  ZHD_UTILS::set_read_only_status(state, true);
  EXPECT_FALSE(core->get_netlist()->is_modifiable());
  EXPECT_FALSE(core->get_netlist()->raw_nodes().back()->is_modifiable());
  EXPECT_TRUE(ZHD_ROOT::get().get_root_partition()->get_netlist()->is_modifiable());
  ZHD_UTILS::set_read_only_status(state, false);
  EXPECT_TRUE(core->get_netlist()->is_modifiable());

  // Names are matched exactly and with case. Only "live" and "default" give slot 0 and "scratch2"
  // gives slot 2; the other names here, among them "LIVE", "scratch1" and the empty name, fall
  // back to slot 3.
  const std::pair<const char*, int> names[] = {{"live", 0},     {"default", 0},  {"LIVE", 3},   {"scratch2", 2},
                                               {"scratch", 3},  {"scratch1", 3}, {"", 3},       {"Scratch", 3},
                                               {"anything", 3}};
  for (const auto& [name, slot] : names) EXPECT_EQ(zhd_state_slot_of_name(name, core), slot) << '"' << name << '"';
  // The slot for "smart" depends on the partition: 0 while the scratch slot is empty, and 3 once a
  // scratch state has been created there. Without a partition it is 3.
  EXPECT_EQ(zhd_state_slot_of_name("smart", core), 0);
  EXPECT_EQ(zhd_state_slot_of_name("smart", nullptr), 3);
  // SCRATCH is slot 3. Creating a state in a slot that is taken returns null, so an existing state
  // has to be removed before a new one can be made.
  ASSERT_NE(core->create_state(ZHD_PARTITION::SCRATCH), nullptr);
  EXPECT_EQ(core->create_state(ZHD_PARTITION::SCRATCH), nullptr) << "an occupied slot is refused";
  EXPECT_TRUE(core->has_state(3));
  EXPECT_EQ(zhd_state_slot_of_name("smart", core), 3);
  core->remove_state(ZHD_PARTITION::SCRATCH);
  EXPECT_FALSE(core->has_state(3));
  // In test mode an internal error arrives as an exception the test can catch. The mode is
  // switched off again right after, so that it does not carry over to other tests.
  MSG_INTERNAL_ERROR::set_test_mode(true);
  EXPECT_THROW(core->remove_state(ZHD_PARTITION::DEFAULT), MSG_INTERNAL_ERROR_EXCEPTION);
  MSG_INTERNAL_ERROR::set_test_mode(false);
  // The refused removal has left the default state in place.
  EXPECT_TRUE(core->has_state(0));
}

TEST_F(FitterEnv, EngineCallsAreRecorded)
{
  ASSERT_TRUE(build(k_final));
  TREN_ENV* env = TREN_ENV::get_env();
  // Emptied first so that calls made while building the design do not show up in the comparison.
  env->clear_recorded_calls();
  EXPECT_FALSE(env->wiv_is_on());
  env->enable_x3n3_routing(true);
  EXPECT_TRUE(env->run_x3n3_postfit()) << env->last_error();
  EXPECT_TRUE(env->write_out_kem_netlist(false));
  // Arguments are recorded as text, with true as "1" and false as "0", and the order counts. Even
  // the plain query wiv_is_on is recorded, so an added query in this test would change the list.
  EXPECT_EQ(env->recorded_calls(), (std::vector<TREN_ENV_CALL>{{"wiv_is_on", ""},
                                                                {"enable_x3n3_routing", "1"},
                                                                {"run_x3n3_postfit", ""},
                                                                {"write_out_kem_netlist", "0"}}));
}

// The full port-map updates make the process's bundle for the design, bring
// its map in step with placement (a stale entry and a moved node included)
// and drop the bundle with the design.
TEST_F(FitterEnv, PortMapUpdatesFollowTheDesignAndGoWithIt)
{
  ASSERT_TRUE(build(k_final));
  TREN_ENV* env = TREN_ENV::get_env();
  // Building the design does not make a bundle. The first port-map update does, and the flag for a
  // map built anew stays false until then.
  EXPECT_EQ(HEVX_BUNDLE_SINGLETON::get_bundle(), nullptr);
  EXPECT_FALSE(env->port_map_built_anew());
  ASSERT_TRUE(env->run_x3n3(false)) << env->last_error();
  HEVX_BUNDLE* bundle = HEVX_BUNDLE_SINGLETON::get_bundle();
  ASSERT_NE(bundle, nullptr);
  EXPECT_TRUE(env->port_map_built_anew()) << "the first update builds the map from placement";
  EXPECT_FALSE(env->port_map_checked()) << "a map just built is not checked by its build";
  X3N3_PORT_MAP_DB* db = bundle->get_port_map_db();
  EXPECT_EQ(db->chip(), &env->get_nlx_design());
  ASSERT_GT(db->size(), 0u);

  // Entries changed behind the map's back are derived again.
  const NLX_ATOM_TERM* term = db->mapped_terms().front();
  // The right entries are kept before a wrong one is written over them. The check must fail on the
  // spoiled map, which shows that it would notice if the update left the entry alone.
  const std::vector<uint64_t> right = db->entries(term);
  ASSERT_TRUE(db->set_entries(term, {x3n3_make_entry(123456, X3N3_PORT_MAP_TYPE_2)}));
  EXPECT_FALSE(X3N3_CHECK_OP(*bundle).work(&env->get_nlx_design()));
  // Both kinds of update are run through member pointers against the same spoiled entry, and both
  // have to restore it within the kept bundle.
  for (auto run : {&TREN_ENV::run_x3n3_prefit, &TREN_ENV::run_x3n3_postfit}) {
    ASSERT_TRUE((env->*run)()) << env->last_error();
    EXPECT_EQ(HEVX_BUNDLE_SINGLETON::get_bundle(), bundle) << "the design's bundle is kept";
    EXPECT_FALSE(env->port_map_built_anew()) << "a kept map was brought in step, not built anew";
    EXPECT_TRUE(env->port_map_checked()) << "the whole update checked the whole map";
    EXPECT_EQ(db->entries(term), right);
    X3N3_CHECK_OP check(*bundle);
    EXPECT_TRUE(check.work(&env->get_nlx_design())) << (check.messages().empty() ? "" : check.messages().front());
    // The entry is spoiled again so that the next kind of update also has something to repair.
    // After the last round it stays wrong and goes away with the design.
    db->set_entries(term, {x3n3_make_entry(123456, X3N3_PORT_MAP_TYPE_2)});
  }

  zhd_delete_fitter_netlist();
  EXPECT_EQ(HEVX_BUNDLE_SINGLETON::get_bundle(), nullptr) << "the bundle goes with its design";
  ASSERT_TRUE(build(k_routed));
  ASSERT_TRUE(TREN_ENV::get_env()->run_x3n3_postfit()) << TREN_ENV::get_env()->last_error();
  ASSERT_NE(HEVX_BUNDLE_SINGLETON::get_bundle(), nullptr);
  // The new bundle's map must point at the newly loaded design, not at the one dropped above.
  EXPECT_EQ(HEVX_BUNDLE_SINGLETON::get_bundle()->get_port_map_db()->chip(), &TREN_ENV::get_env()->get_nlx_design());
}

// A limited update derives again and checks only the change it is given (the
// giver vouches for the rest of the map), is used once, and is not used at
// all when placement moved after it was given.
TEST_F(FitterEnv, ALimitedPortMapUpdateTakesOnlyTheChangeItIsGiven)
{
  ASSERT_TRUE(build(k_final));
  TREN_ENV* env = TREN_ENV::get_env();
  ASSERT_TRUE(env->run_x3n3(false)) << env->last_error();
  X3N3_PORT_MAP_DB* db = HEVX_BUNDLE_SINGLETON::get_bundle()->get_port_map_db();
  const std::vector<const NLX_ATOM_TERM*> mapped = db->mapped_terms();
  ASSERT_FALSE(mapped.empty());
  const NLX_ATOM_TERM* given = mapped.front();
  // The limit is given by node, so the second term has to sit on another node. Two terms of one
  // node would both be derived again, and the test could not tell a limited update from a full
  // one.
  auto other_it = std::find_if(mapped.begin(), mapped.end(),
                               [&](const NLX_ATOM_TERM* t) { return t->get_my_node() != given->get_my_node(); });
  ASSERT_NE(other_it, mapped.end());
  const NLX_ATOM_TERM* other = *other_it;
  const std::vector<uint64_t> given_right = db->entries(given), other_right = db->entries(other);
  const std::vector<uint64_t> wrong{x3n3_make_entry(123456, X3N3_PORT_MAP_TYPE_2)};
  // Both entries are made wrong, but only the first term's node is handed over. After the limited
  // update the first is right and the second still wrong; the next update has no limit and repairs
  // the second.
  ASSERT_TRUE(db->set_entries(given, wrong));
  ASSERT_TRUE(db->set_entries(other, wrong));

  env->limit_next_port_map_update({given->get_my_node()}, {});
  ASSERT_TRUE(env->run_x3n3_postfit()) << env->last_error();
  EXPECT_EQ(db->entries(given), given_right);
  EXPECT_EQ(db->entries(other), wrong) << "the rest of the map is not looked at";
  EXPECT_FALSE(env->port_map_checked()) << "a limited update checked the change alone";
  ASSERT_TRUE(env->run_x3n3_postfit()) << env->last_error();
  EXPECT_EQ(db->entries(other), other_right) << "the limit is used once";

  // Placement moved after the limit was given: the whole design is walked.
  ASSERT_TRUE(db->set_entries(other, wrong));
  // An empty limit would leave the wrong entry as it is, so finding it repaired below shows that
  // the limit was set aside.
  env->limit_next_port_map_update({}, {});
  NLX_ATOM_NODE* moved = other->get_my_node();
  const DEV_ELEMENT_ENUM_VALUE element = moved->get_location_element();
  const uint32_t location = moved->get_location_index();
  // The atom is unplaced and put straight back, so placement ends up as it was. That it changed at
  // all since the limit was given is enough to void the limit.
  moved->set_location(DEV_ELEMENT_ENUM_VALUE(0), NLX_LOCATION_UNPLACED);
  moved->set_location(element, location);
  ASSERT_TRUE(env->run_x3n3_postfit()) << env->last_error();
  EXPECT_EQ(db->entries(other), other_right);
}

// Timing-driven compilation is on while the design's revision is open,
// whatever its clock assignments: an unconstrained clock is timed at the
// default period.
TEST_F(FitterEnv, TimingDrivenWhileTheRevisionIsOpen)
{
  // A reference to the open project's own store, so the changes below reach the environment
  // without a rebuild.
  ZHD_ASSIGNMENT_STORE& a = zhd_get_open_project()->assignments();
  ASSERT_TRUE(build(k_final));
  TREN_ENV* env = TREN_ENV::get_env();
  EXPECT_TRUE(env->is_timing_driven());
  ASSERT_TRUE(a.remove_instance(ZHD_CLOCK_PERIOD, "clk"));
  EXPECT_TRUE(env->is_timing_driven()) << "a clock without a period is timed at the default period";
  TREN_WIV_UTILITY* wiv = env->get_wiv_utility_or_create_if_necessary();
  ASSERT_NE(wiv, nullptr) << env->last_error();
  WIV_CLOCK_UTIL clocks(wiv->get_kem_netlist());
  EXPECT_FALSE(clocks.get_clock_ids().empty());
  // The utility made for the clock without a period is removed, so the next request starts with
  // nothing to fall back on.
  env->delete_wiv_utility_completely();
  a.set_instance(ZHD_CLOCK_PERIOD, "fast", "clk");
  EXPECT_TRUE(env->is_timing_driven()) << "a clock that does not read still asks for timing";
  // Whether timing is wanted and whether it can be set up are separate questions: the first stays
  // true, while making the utility returns null and puts the unreadable period into the error
  // text.
  EXPECT_EQ(env->get_wiv_utility_or_create_if_necessary(), nullptr);
  EXPECT_NE(env->last_error().find("fast"), std::string::npos) << env->last_error();
}

TEST_F(FitterEnv, TheTimingUtilityUsesTheRevisionsClockAssignments)
{
  ZHD_ASSIGNMENT_STORE& a = zhd_get_open_project()->assignments();
  struct CASE {
    const char* period;
    int32_t want;  // 0: refused
  };
  const CASE cases[] = {{"2.5ns", 2500}, {"1234", 1234}, {"750 ps", 750}, {"fast", 0}, {"0", 0}};
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.period);
    // Set before the build, so the design is loaded even when the period cannot be read. The
    // refusal comes later, when the timing utility is asked for.
    a.set_instance(ZHD_CLOCK_PERIOD, c.period, "clk");
    ASSERT_TRUE(build(k_final));
    TREN_ENV* env = TREN_ENV::get_env();
    EXPECT_FALSE(env->wiv_is_on());
    TREN_WIV_UTILITY* wiv = env->get_wiv_utility_or_create_if_necessary(2, 3, 5);
    if (c.want == 0) {
      EXPECT_EQ(wiv, nullptr);
      EXPECT_NE(env->last_error().find("CLOCK_PERIOD"), std::string::npos) << env->last_error();
      // A refused period must leave no timing netlist behind, not just return null.
      EXPECT_EQ(KEM_MANAGER::get()->get_kem_netlist(), nullptr);
    } else {
      ASSERT_NE(wiv, nullptr) << env->last_error();
      EXPECT_TRUE(env->wiv_is_on());
      // The second call passes none of the arguments of the first and still gets the same object.
      EXPECT_EQ(env->get_wiv_utility_or_create_if_necessary(), wiv) << "made once";
      KEM_NETLIST* kem = KEM_MANAGER::get()->get_kem_netlist();
      ASSERT_EQ(wiv->get_kem_netlist(), kem);
      EXPECT_EQ(&kem->get_design(), &env->get_nlx_design());
      wiv->perform_quick_timing_analysis(false);
      WIV_CLOCK_UTIL clocks(kem);
      ASSERT_EQ(clocks.get_clock_ids().size(), 1u);
      // The period arrives in whole picoseconds, so 2.5ns comes back as 2500.
      EXPECT_EQ(clocks.get_period(clocks.get_clock_ids().front()), c.want);
    }
    // The design is dropped in every round, because the next build would be refused while one is
    // loaded.
    zhd_delete_fitter_netlist();
    EXPECT_EQ(KEM_MANAGER::get()->get_kem_netlist(), nullptr) << "the timing netlist goes with its design";
  }
  a.set_instance(ZHD_CLOCK_PERIOD, "1000", "clk");
  ASSERT_TRUE(build(k_final));
  TREN_ENV* env = TREN_ENV::get_env();
  TREN_WIV_UTILITY* wiv = env->get_wiv_utility_or_create_if_necessary();
  ASSERT_NE(wiv, nullptr) << env->last_error();
  // The utility follows a later change of the clock assignments.
  a.set_instance(ZHD_CLOCK_PERIOD, "500", "clk");
  // The same utility object is returned, but its clock now has the period 500 in place of 1000, so
  // callers may keep the pointer across a change of period that can be read.
  ASSERT_EQ(env->get_wiv_utility_or_create_if_necessary(), wiv) << env->last_error();
  WIV_CLOCK_UTIL clocks(wiv->get_kem_netlist());
  ASSERT_EQ(clocks.get_clock_ids().size(), 1u);
  EXPECT_EQ(clocks.get_period(clocks.get_clock_ids().front()), 500);
  a.set_instance(ZHD_CLOCK_PERIOD, "fast", "clk");
  // A period that cannot be read removes the existing utility as well, so a pointer obtained
  // earlier must not be used after this call. Once the period reads again, the next request makes
  // a utility.
  EXPECT_EQ(env->get_wiv_utility_or_create_if_necessary(), nullptr);
  EXPECT_FALSE(env->wiv_is_on()) << "timing with a clock that does not read is dropped";
  a.set_instance(ZHD_CLOCK_PERIOD, "1000", "clk");
  ASSERT_NE(env->get_wiv_utility_or_create_if_necessary(), nullptr) << env->last_error();
  env->delete_wiv_utility_completely();
  EXPECT_FALSE(env->wiv_is_on());
  EXPECT_EQ(KEM_MANAGER::get()->get_kem_netlist(), nullptr);
}

TEST_F(FitterEnv, ClosingTheProjectDropsTheDesign)
{
  ASSERT_TRUE(build(k_final));
  // This deletion is expected to be refused while the design is loaded. Closing the project
  // afterwards still works and takes the design with it.
  ZHD_STATUS s = zhd_delete_revision(FIXTURE_PROJECT, true);
  EXPECT_FALSE(s);
  ASSERT_TRUE(zhd_project_close(false));
  EXPECT_EQ(TREN_ENV::get_env(), nullptr);
  EXPECT_FALSE(ZHD_ROOT::get().has_root_partition());
}

TEST_F(FitterEnv, ImportStoresADesignFileAsASnapshot)
{
  const std::string file = (m_dir / "design.nlxd").string();
  {
    // The fixture lives only in this block. By the time of the import it is gone, so the snapshot
    // can come from nothing but the saved file.
    NLX_FIXTURE fx("ZX1S");
    ASSERT_EQ(fixture_build_small_design(fx, false), "");
    std::string error;
    ASSERT_TRUE(nlx_save_design(fx.design(), file, false, &error)) << error;
  }
  ASSERT_TRUE(zhd_import_design_snapshot(ZHD_SNAPSHOT_BASE::synthesized, file));
  // The project started with routed and final. Both come after synthesized, so storing that
  // snapshot removes them.
  EXPECT_EQ(available(), std::vector<ZHD_SNAPSHOT>{ZHD_SNAPSHOT_BASE::synthesized});
  ASSERT_TRUE(build(ZHD_SNAPSHOT_BASE::synthesized));
  EXPECT_EQ(ZHD_ROOT::get().get_design()->partitions().size(), 2u) << "partitions come from the assignments";
  ZHD_STATUS s = zhd_import_design_snapshot(k_final, file);
  // An import is refused while a design is loaded, which is why the design is dropped before the
  // next attempt.
  EXPECT_NE(s.error.find("is loaded"), std::string::npos) << s.error;
  zhd_delete_fitter_netlist();
  // A file that does not exist makes the import fail before it changes the list of snapshots.
  s = zhd_import_design_snapshot(k_final, (m_dir / "missing.nlxd").string());
  EXPECT_FALSE(s);
  EXPECT_EQ(available(), std::vector<ZHD_SNAPSHOT>{ZHD_SNAPSHOT_BASE::synthesized});
}

TEST_F(FitterEnv, PerStageReport)
{
  // Without a loaded design there is nothing to report on, so the call is refused.
  EXPECT_FALSE(zhd_write_per_stage_report("place"));
  ASSERT_TRUE(build(k_routed));
  std::string path;
  ASSERT_TRUE(zhd_write_per_stage_report("place", &path));
  // The stage asked for names the file, while the text names the snapshot that is loaded. Here a
  // place report is written from a routed design.
  EXPECT_EQ(fs::path(path).filename(), "fixture.place.rpt");
  std::string text;
  ASSERT_TRUE(fio_read_file(path, &text));
  EXPECT_NE(text.find("Snapshot: routed"), std::string::npos) << text;
  EXPECT_NE(text.find("Atoms: 14"), std::string::npos) << text;
  EXPECT_FALSE(zhd_write_per_stage_report("fit"));
}

// A design left to the program's end goes as a drop takes it (every drop
// listener hears it, no design is loaded after, the next load builds anew),
// only its memory is not freed.
int g_drops = 0;
// A plain function with a global counter, so that the same function can be named both when adding
// and when removing the listener.
void count_drop() { ++g_drops; }

TEST_F(FitterEnv, ADesignLeftToTheProgramsEndIsGoneForEveryone)
{
  // Both ways of letting go of the design have to look the same from outside: one call to the
  // listener, no environment, and a reload with the same content.
  for (const bool free_memory : {true, false}) {
    SCOPED_TRACE(free_memory ? "dropped" : "left to the end");
    ASSERT_TRUE(build(k_final));
    const std::string loaded = dump();
    g_drops = 0;
    zhd_add_design_drop_listener(count_drop);
    if (free_memory)
      zhd_delete_fitter_netlist();
    else
      zhd_leave_fitter_netlist_to_exit();
    // Removed before the next design is dropped at the end of the round, so that drop is not
    // counted.
    zhd_remove_design_drop_listener(count_drop);
    EXPECT_EQ(g_drops, 1);
    EXPECT_EQ(TREN_ENV::get_env(), nullptr);
    // Succeeds only if the earlier design no longer counts as loaded, since a second build is
    // otherwise refused.
    ASSERT_TRUE(build(k_final));
    EXPECT_EQ(dump(), loaded);
    zhd_delete_fitter_netlist();
  }
}

// A check running beside its caller: its answer comes at the join, the
// report hears it once on the joining thread, later joins give the same
// answer; what it throws is thrown at the join; dropping the design waits
// for the check and forgets its answer.
TEST_F(FitterEnv, ADesignCheckBesideTheCallerAnswersAtTheJoin)
{
  ASSERT_TRUE(build(k_final));
  // Shared by the threads and therefore atomic. The check spins on it, which keeps it unfinished
  // for as long as the test wants.
  std::atomic<bool> release{false};
  std::vector<std::string> heard;
  const std::thread::id caller = std::this_thread::get_id();
  bool heard_on_caller = false;
  // The call has to return while the check is still waiting. If it ran the check on the calling
  // thread, it would never come back, because release is set further down.
  zhd_start_design_check(
      [&] {
        while (!release) std::this_thread::yield();
        return std::string("too many LABs");
      },
      [&](const std::string& answer) {
        heard.push_back(answer);
        heard_on_caller = std::this_thread::get_id() == caller;
      });
  EXPECT_TRUE(heard.empty()) << "the report waits for the join";
  // Has to come before the join, which would otherwise wait for the check forever.
  release = true;
  EXPECT_EQ(zhd_join_design_check(), "too many LABs");
  EXPECT_EQ(zhd_join_design_check(), "too many LABs");
  // After two joins the report has heard the answer once, and on the thread that joined, so a
  // report may touch data belonging to that thread without a lock.
  EXPECT_EQ(heard, std::vector<std::string>{"too many LABs"});
  EXPECT_TRUE(heard_on_caller);

  // The report may be left out, as the null here shows, and the answer is then just what the join
  // returns.
  zhd_start_design_check([] { return std::string(); }, nullptr);
  EXPECT_EQ(zhd_join_design_check(), "") << "a new check's answer replaces the last";

  zhd_start_design_check([]() -> std::string { throw std::runtime_error("broken"); }, nullptr);
  EXPECT_THROW(zhd_join_design_check(), std::runtime_error);
  // The exception is handed over by the first join. The next one returns normally, so a caller
  // that joins again does not fail a second time over the same problem.
  EXPECT_NO_THROW(zhd_join_design_check()) << "thrown once";

  release = false;
  std::atomic<bool> done{false};
  zhd_start_design_check(
      [&] {
        while (!release) std::this_thread::yield();
        done = true;
        return std::string("late");
      },
      nullptr);
  // The drop below blocks this thread, so another one has to release the check. The short sleep
  // gives the drop time to start waiting first; without any wait in the drop, done would still be
  // false when it is read.
  std::thread let_go([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release = true;
  });
  zhd_delete_fitter_netlist();
  EXPECT_TRUE(done) << "the drop waits for the check";
  // A thread object that is still joinable when it is destroyed ends the program, so it is joined
  // before the test returns.
  let_go.join();
  EXPECT_EQ(zhd_join_design_check(), "") << "the dropped design's answer is gone";
}

}  // namespace
