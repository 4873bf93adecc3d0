// The partition-state words on the fixture project's design: export, load,
// check, unload, commit and activation of a stored state, and their refusals.
#include <gtest/gtest.h>
#include <tcl.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dev/dev_device.h"
#include "dev/rgv_place.h"
#include "fixture_designs.h"
#include "legality/r7m.h"
#include "msg/msg.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "nlx/owlt.h"
#include "obik/obik.h"
#include "place/placer.h"
#include "plek_eco_connect.h"
#include "plek_eco_lur.h"
#include "plek_eco_masks.h"
#include "plek_eco_reports.h"
#include "plek_eco_stamp.h"
#include "plek_eco_stamp_wireluts.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_eco_wirelut.h"
#include "plek_fixture_session.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "wep/wep.h"
#include "zhd/zdb_service.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_partition_db.h"
#include "zhd/zpr.h"

namespace {

namespace fs = std::filesystem;
using WORDS = std::vector<std::string>;

// A partition database of the fixture's block with one more input port.
void write_with_extra_port(const std::string& file)
{
  ZHD_PARTITION_DB_INFO info;
  info.partition = FIXTURE_PARTITION;
  info.instance = FIXTURE_PARTITION_INSTANCE;
  info.location = zdb_partition_vlnv(FIXTURE_PARTITION);
  info.snapshot = ZHD_SNAPSHOT_BASE::final;
  ZHD_PARTITION_DB db;
  ASSERT_TRUE(zhd_extract_partition(TREN_ENV::get_env()->get_nlx_design(), info, &db));
  NLX_ATOM_NODE* port = NLX_ATOM_FACTORY::create_boundary_port(db.design->family(), true);
  port->set_instance_name(db.netlist->get_namespace()->create_instance_name("extra"));
  db.netlist->add_node(port);
  zhd_describe_partition(*db.design, *db.netlist, &db.info);
  ASSERT_TRUE(zhd_write_partition_db(file, db));
}

class plek_stamp : public ::testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_EQ(m_session.open("plek_stamp", {"post_message"}, &m_calls), "");
    MSG_INTERNAL_ERROR::set_test_mode(true);
    ASSERT_EQ(m_session.load(ZHD_SNAPSHOT_BASE::final, "finalize"), "");
    init_eco_state(snapshot_enum_from_name(ZHD_ROOT::get().get_current_snapshot_name()));
  }
  void TearDown() override { m_session.close(); }

  // Runs one word as the eco command does; the Tcl code.
  int eco(const WORDS& words)
  {
    std::vector<Tcl_Obj*> objv{Tcl_NewStringObj("eco", -1)};
    for (const std::string& w : words) objv.push_back(Tcl_NewStringObj(w.c_str(), -1));
    for (Tcl_Obj* o : objv) Tcl_IncrRefCount(o);
    m_calls.clear();
    const int code = plek_eco_command(nullptr, m_session.interp, int(objv.size()), objv.data());
    for (Tcl_Obj* o : objv) Tcl_DecrRefCount(o);
    return code;
  }
  // The texts of the error messages posted by the last word.
  std::vector<std::string> errors() const
  {
    std::vector<std::string> out;
    for (const WORDS& c : m_calls)
      if (c.size() == 4 && c[0] == "post_message" && c[2] == "error") out.push_back(c[3]);
    return out;
  }
  std::string file(const char* name) const { return (m_session.dir / name).string(); }

  static ZHD_PARTITION* core() { return ZHD_ROOT::get().get_design()->find_partition(FIXTURE_PARTITION); }
  static NLX_ATOM_NETLIST* live_netlist() { return core()->get_netlist(); }
  // The partition's only LUT.
  static NLX_ATOM_NODE* inner()
  {
    for (NLX_ATOM_NODE* n : live_netlist()->raw_nodes())
      if (n->is_lcell_comb()) return n;
    return nullptr;
  }
  // Names, locations, masks and connections of the whole design, by name
  // (atom ids change at activation).
  static std::string signature()
  {
    std::string out;
    for (NLX_ATOM_NETLIST* nl : TREN_ENV::get_env()->get_nlx_design().all_netlists())
      for (NLX_ATOM_NODE* n : nl->raw_nodes()) {
        if (n->is_deleted()) continue;
        out += safe_format("{} {} {:x}", n->get_string_hpath(), n->get_location_index(), n->get_lutmask().get_value());
        for (NLX_ATOM_ITERM* in : n->iterms()) {
          NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_LOCAL);
          out += safe_format(" {}<{}", in->get_port_type(), src ? src->get_my_node()->get_string_hpath() : "-");
        }
        out += "\n";
      }
    return out;
  }
  static std::string read(const std::string& path)
  {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  PLEK_FIXTURE_SESSION m_session;
  std::vector<WORDS> m_calls;
};

TEST_F(plek_stamp, ExportChangeLoadActivateGivesBackTheExportedPartition)
{
  const std::string exported = signature();
  ASSERT_EQ(eco({"export_partition", FIXTURE_PARTITION, file("core.zdb")}), TCL_OK) << testing::PrintToString(errors());

  // Change the partition: another mask, no location.
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  NLX_ATOM_NODE* lut = inner();
  ASSERT_NE(lut, nullptr);
  const uint32_t where = lut->get_location_index();
  ASSERT_TRUE(lur->engine().set_lutmask(lut, NLX_LUTMASK(1, 0x2)));
  ASSERT_TRUE(lur->set_location(lut, NLX_LOCATION_UNPLACED));
  lur->checkpoints().push_back(lur->get_checkpoint_id());
  ASSERT_NE(signature(), exported);

  const NLX_ATOM_ID next = NLX_ATOM_NODE::get_next_id();
  ASSERT_EQ(eco({"load_state", FIXTURE_PARTITION, file("core.zdb")}), TCL_OK) << testing::PrintToString(errors());
  EXPECT_EQ(NLX_ATOM_NODE::get_next_id(), next) << "loading uses no atom ids";
  EXPECT_TRUE(core()->has_state(ZHD_PARTITION::SCRATCH));
  EXPECT_EQ(eco({"check_state_iface", FIXTURE_PARTITION, "scratch"}), TCL_OK);

  ASSERT_EQ(eco({"activate_state", FIXTURE_PARTITION, "scratch"}), TCL_OK) << testing::PrintToString(errors());
  EXPECT_EQ(signature(), exported) << "the exported atoms, masks, locations and connections are back";
  ASSERT_NE(inner(), nullptr);
  EXPECT_EQ(inner()->get_location_index(), where);
  EXPECT_FALSE(core()->has_state(ZHD_PARTITION::SCRATCH)) << "the activated state is unloaded";
  EXPECT_TRUE(lur->checkpoints().empty()) << "activation is not undoable";
  bool told = false;
  for (const WORDS& c : m_calls)
    if (c.size() == 4 && c[2] == "info" && c[3].find("cannot be undone") != std::string::npos) told = true;
  EXPECT_TRUE(told);
  EXPECT_EQ(nlx_check_saveable(TREN_ENV::get_env()->get_nlx_design()), "");
  EXPECT_EQ(lur->engine().get_skerry_instance(), "eco_stamp_activate_state") << "a single activation";

  // A second export loads equal to the first. The connections through the
  // block's ports whose stored routes the activation cannot copy are routed
  // again by legalization, along paths of its own: the routing's share may
  // differ in size, but it is there.
  ASSERT_EQ(eco({"legalize"}), TCL_OK) << testing::PrintToString(errors());
  ASSERT_EQ(eco({"export_partition", FIXTURE_PARTITION, file("again.zdb")}), TCL_OK);
  ZHD_PARTITION_DB first, second;
  ASSERT_TRUE(read_partition_database_file(file("core.zdb"), &first));
  ASSERT_TRUE(read_partition_database_file(file("again.zdb"), &second));
  EXPECT_GT(first.info.routing_records, 0u);
  EXPECT_GT(second.info.routing_records, 0u);
  second.info.routing_records = first.info.routing_records;
  EXPECT_EQ(first.info, second.info);
}

// A stored atom's name comes back as the live name of the same path: a
// name levels deep, with units holding the characters a path escapes,
// keeps every level.
TEST_F(plek_stamp, ActivationGivesStoredNamesTheirLevelsBack)
{
  ARX_NAMESPACE* names = live_netlist()->get_namespace();
  ASSERT_NE(names, nullptr);
  ARX_INSTANCE_NAME* block = names->create_instance_name("blk:x");
  ARX_INSTANCE_NAME* deep =
      names->create_instance_name("q|1\\z", "", "", names->create_instance_name("mid", "", "", block));
  ASSERT_NE(deep, nullptr);
  NLX_ATOM_NODE* lut = inner();
  ASSERT_NE(lut, nullptr);
  lut->set_instance_name(deep);
  const std::string path = deep->get_short_hpath();
  EXPECT_EQ(path, "blk\\:x|mid|q\\|1\\\\z");
  const std::string exported = signature();
  ASSERT_EQ(eco({"export_partition", FIXTURE_PARTITION, file("core.zdb")}), TCL_OK) << testing::PrintToString(errors());
  // The live atom under another name: the stored one finds no live atom of
  // its path and takes the name of that path.
  lut->set_instance_name(names->create_instance_name("plain"));
  ASSERT_EQ(eco({"load_state", FIXTURE_PARTITION, file("core.zdb")}), TCL_OK) << testing::PrintToString(errors());
  ASSERT_EQ(eco({"activate_state", FIXTURE_PARTITION, "scratch"}), TCL_OK) << testing::PrintToString(errors());
  ASSERT_NE(inner(), nullptr);
  const ARX_INSTANCE_NAME* back = inner()->get_instance_name();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back, deep);
  EXPECT_EQ(back->get_short_hpath(), path);
  EXPECT_EQ(back->get_namespace(), names);
  EXPECT_EQ(signature(), exported);
}

// A stored name is matched to a live atom's name level for level: live
// atoms whose names share the stored name's last units under other levels,
// or whose single unit spells the stored path, are not its match; the
// stored atom takes the live name of its own path.
TEST_F(plek_stamp, AStoredNameMatchesALiveAtomsNameLevelForLevel)
{
  ARX_NAMESPACE* names = live_netlist()->get_namespace();
  ASSERT_NE(names, nullptr);
  ARX_INSTANCE_NAME* deep = names->create_instance_name(
      "q", "", "", names->create_instance_name("mid", "", "", names->create_instance_name("blk")));
  NLX_ATOM_NODE* lut = inner();
  ASSERT_NE(lut, nullptr);
  lut->set_instance_name(deep);
  const std::string exported = signature();
  ASSERT_EQ(eco({"export_partition", FIXTURE_PARTITION, file("core.zdb")}), TCL_OK) << testing::PrintToString(errors());
  struct CASE {
    const char* what;
    std::vector<std::string> levels;  // the live LUT's name before the activation
  };
  const std::vector<CASE> cases = {
      {"the same units below another top level", {"other", "mid", "q"}},
      {"the same last unit one level up", {"blk", "q"}},
      {"the stored path as one unit", {"blk|mid|q"}},
      {"the stored path one level deeper", {"blk", "mid", "q", "q"}},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    ARX_INSTANCE_NAME* other = nullptr;
    for (const std::string& unit : c.levels) other = names->create_instance_name(unit, "", "", other);
    ASSERT_NE(other, deep);
    ASSERT_NE(inner(), nullptr);
    inner()->set_instance_name(other);
    ASSERT_EQ(eco({"load_state", FIXTURE_PARTITION, file("core.zdb")}), TCL_OK) << testing::PrintToString(errors());
    ASSERT_EQ(eco({"activate_state", FIXTURE_PARTITION, "scratch"}), TCL_OK) << testing::PrintToString(errors());
    ASSERT_NE(inner(), nullptr);
    EXPECT_EQ(inner()->get_instance_name(), deep);
    EXPECT_EQ(signature(), exported);
  }
}

// The scratch folders that archives read ahead were unpacked into, in the
// design database's folder.
std::vector<std::string> unpacked_ahead()
{
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(ZHD_ROOT::get().get_design()->get_database_folder(), ec), end; !ec && it != end;
       it.increment(ec))
    if (it->path().filename().string().starts_with("unpacked.tmp.")) out.push_back(it->path().string());
  return out;
}

TEST_F(plek_stamp, AnArchiveReadAheadIsTakenByItsLoadAndAChangedFileIsReadAgain)
{
  const std::string exported = signature();
  ASSERT_EQ(eco({"export_partition", FIXTURE_PARTITION, file("core.zdb")}), TCL_OK) << testing::PrintToString(errors());
  const NLX_ATOM_ID next = NLX_ATOM_NODE::get_next_id();
  {
    STAMP_READ_AHEAD ahead;
    EXPECT_EQ(ahead.read(file("core.zdb")), "");
    EXPECT_NE(ahead.read(file("missing.zdb")), "");
    EXPECT_EQ(unpacked_ahead().size(), 1u) << "the archive is unpacked whole";
    EXPECT_EQ(NLX_ATOM_NODE::get_next_id(), next);
    // The load takes the unpacked folder: nothing is left beside the database.
    ASSERT_EQ(eco({"load_state", FIXTURE_PARTITION, file("core.zdb")}), TCL_OK) << testing::PrintToString(errors());
    EXPECT_TRUE(unpacked_ahead().empty());
    EXPECT_EQ(NLX_ATOM_NODE::get_next_id(), next) << "loading uses no atom ids";
    ASSERT_EQ(eco({"activate_state", FIXTURE_PARTITION, "scratch"}), TCL_OK) << testing::PrintToString(errors());
    EXPECT_EQ(signature(), exported);
  }
  // A file written again after it was read ahead is read again by its load:
  // the state loaded is the new one.
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  ASSERT_TRUE(lur->engine().set_lutmask(inner(), NLX_LUTMASK(1, 0x2)));
  ASSERT_EQ(eco({"export_partition", FIXTURE_PARTITION, file("changed.zdb")}), TCL_OK);
  const std::string changed = signature();
  {
    STAMP_READ_AHEAD ahead;
    ASSERT_EQ(ahead.read(file("core.zdb")), "");
    fs::rename(file("changed.zdb"), file("core.zdb"));
    ASSERT_EQ(eco({"load_state", FIXTURE_PARTITION, file("core.zdb")}), TCL_OK) << testing::PrintToString(errors());
    ASSERT_EQ(eco({"activate_state", FIXTURE_PARTITION, "scratch"}), TCL_OK) << testing::PrintToString(errors());
    EXPECT_EQ(signature(), changed);
    // What no load took goes with the holder.
    ASSERT_EQ(ahead.read(file("core.zdb")), "");
    EXPECT_EQ(unpacked_ahead().size(), 1u);
  }
  EXPECT_TRUE(unpacked_ahead().empty());
}

// A state read on a thread of its own while this thread changes the design,
// writes the trait table and posts messages is taken by its load with its
// traits, as the load would have read it; a state that cannot be read
// refuses its load with the reason, and nothing changes.
TEST_F(plek_stamp, AStateReadOnAThreadOfItsOwnIsTakenByItsLoadWhileTheDesignChanges)
{
  OWLT::TRAIT_TABLE& table = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get();
  const OWLT::DETAIL::DEFINITION* weight =
      table.find_or_create_definition(OWLT::OBJECT_KIND::NODE, OWLT::TYPE_INT32, PIV_TRAIT_NAME("stamp_ahead_weight"));
  ASSERT_NE(weight, nullptr);
  ASSERT_TRUE(table.set_value(*weight, inner(), OWLT::VALUE(int32_t(41))));
  const std::string exported = signature();
  ASSERT_EQ(eco({"export_partition", FIXTURE_PARTITION, file("core.zdb")}), TCL_OK) << testing::PrintToString(errors());
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  const NLX_ATOM_ID next = NLX_ATOM_NODE::get_next_id();
  {
    STAMP_READ_AHEAD ahead;
    ASSERT_EQ(ahead.read(file("core.zdb")), "");
    EXPECT_FALSE(ahead.decode_ahead(file("missing.zdb")));
    ASSERT_TRUE(ahead.decode_ahead(file("core.zdb")));
    EXPECT_FALSE(ahead.decode_ahead(file("core.zdb"))) << "its state is read once";
    for (int k = 0; k < 200; ++k) {
      ASSERT_TRUE(lur->engine().set_lutmask(inner(), NLX_LUTMASK(1, k % 2 ? 0x2 : 0x1)));
      ASSERT_TRUE(table.set_value(*weight, inner(), OWLT::VALUE(int32_t(k))));
      ASSERT_NE(table.find_or_create_definition(OWLT::OBJECT_KIND::NODE, OWLT::TYPE_INT32,
                                                PIV_TRAIT_NAME("stamp_ahead_" + std::to_string(k))),
                nullptr);
      post_tcl_message("info", "%s", "the design changes meanwhile");
    }
    ASSERT_TRUE(lur->set_location(inner(), NLX_LOCATION_UNPLACED));
    ASSERT_EQ(eco({"load_state", FIXTURE_PARTITION, file("core.zdb")}), TCL_OK) << testing::PrintToString(errors());
    EXPECT_TRUE(unpacked_ahead().empty()) << "the load took the folder read ahead";
    EXPECT_EQ(NLX_ATOM_NODE::get_next_id(), next) << "loading uses no atom ids";
    const OWLT::VALUE* stored_weight = nullptr;
    for (NLX_ATOM_NODE* n : core()->get_state(ZHD_PARTITION::SCRATCH)->get_netlist()->raw_nodes())
      if (n->is_lcell_comb()) stored_weight = table.find_value(*weight, n);
    ASSERT_NE(stored_weight, nullptr) << "the state's traits are written when its load takes it";
    EXPECT_EQ(*stored_weight, OWLT::VALUE(int32_t(41)));
    ASSERT_EQ(eco({"activate_state", FIXTURE_PARTITION, "scratch"}), TCL_OK) << testing::PrintToString(errors());
    EXPECT_EQ(signature(), exported);
  }
  // Cut short in its unpacked folder, the state read ahead does not read:
  // its load says why and changes nothing.
  {
    STAMP_READ_AHEAD ahead;
    ASSERT_EQ(ahead.read(file("core.zdb")), "");
    ASSERT_EQ(unpacked_ahead().size(), 1u);
    const fs::path state = fs::path(unpacked_ahead()[0]) / "1" / "state.zdb";
    ASSERT_TRUE(fs::exists(state));
    fs::resize_file(state, fs::file_size(state) / 2);
    ASSERT_TRUE(ahead.decode_ahead(file("core.zdb")));
    const std::string before = signature();
    EXPECT_EQ(eco({"load_state", FIXTURE_PARTITION, file("core.zdb")}), TCL_ERROR);
    EXPECT_FALSE(errors().empty());
    EXPECT_FALSE(core()->has_state(ZHD_PARTITION::SCRATCH));
    EXPECT_EQ(signature(), before);
  }
  EXPECT_TRUE(unpacked_ahead().empty());
}

// Archives read on threads of the caller's own while this thread changes
// the design are held until kept, then taken by their loads as reads ahead
// are; a file that cannot be read says why; a read no load took goes with
// the holder.
TEST_F(plek_stamp, ReadsAsideOnCallersThreadsAreKeptThenTakenByTheirLoads)
{
  const std::string exported = signature();
  ASSERT_EQ(eco({"export_partition", FIXTURE_PARTITION, file("core.zdb")}), TCL_OK) << testing::PrintToString(errors());
  fs::copy_file(file("core.zdb"), file("copy.zdb"));
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  const NLX_ATOM_ID next = NLX_ATOM_NODE::get_next_id();
  {
    STAMP_READ_AHEAD ahead;
    const std::string folder = ahead.prepare_reads_aside();
    std::vector<std::string> why(3);
    std::vector<std::thread> readers;
    const std::vector<std::string> files{file("core.zdb"), file("copy.zdb"), file("missing.zdb")};
    for (size_t i = 0; i < files.size(); ++i)
      readers.emplace_back([&, i] { why[i] = ahead.read_aside(files[i], folder); });
    for (int k = 0; k < 200; ++k) {
      ASSERT_TRUE(lur->engine().set_lutmask(inner(), NLX_LUTMASK(1, k % 2 ? 0x2 : 0x1)));
      post_tcl_message("info", "%s", "the design changes meanwhile");
    }
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(why[0], "");
    EXPECT_EQ(why[1], "");
    EXPECT_NE(why[2].find("missing.zdb"), std::string::npos) << why[2];
    EXPECT_EQ(unpacked_ahead().size(), 2u) << "each archive read is unpacked whole";
    EXPECT_EQ(NLX_ATOM_NODE::get_next_id(), next);
    ASSERT_EQ(ahead.keep_reads_aside(), "");
    ASSERT_EQ(eco({"load_state", FIXTURE_PARTITION, file("core.zdb")}), TCL_OK) << testing::PrintToString(errors());
    EXPECT_EQ(ahead.taken(), 1u) << "the load took the read kept";
    EXPECT_EQ(unpacked_ahead().size(), 1u);
    ASSERT_EQ(eco({"activate_state", FIXTURE_PARTITION, "scratch"}), TCL_OK) << testing::PrintToString(errors());
    EXPECT_EQ(signature(), exported);
  }
  EXPECT_TRUE(unpacked_ahead().empty());
}

// The caller's work after a read runs on the reading thread, aside, on the
// state its load then takes; the holder names the read a load took, and no
// read when the load read the file itself (it changed since it was read).
TEST_F(plek_stamp, WorkAfterAReadRunsWhereItIsReadOnTheStateItsLoadTakes)
{
  ASSERT_EQ(eco({"export_partition", FIXTURE_PARTITION, file("core.zdb")}), TCL_OK) << testing::PrintToString(errors());
  fs::copy_file(file("core.zdb"), file("copy.zdb"));
  struct SEEN {
    std::string file;
    uint64_t read = 0;
    const NLX_ATOM_NETLIST* netlist = nullptr;
    bool aside = false;
    std::thread::id thread;
  };
  std::mutex mutex;
  std::vector<SEEN> seen;
  STAMP_READ_AHEAD ahead;
  ahead.set_after_read([&](const std::string& f, uint64_t read, ZHD_PARTITION_DB& db) {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back({f, read, db.netlist, NLX_ASIDE_READ::active(), std::this_thread::get_id()});
  });
  const std::string folder = ahead.prepare_reads_aside();
  {
    std::vector<std::thread> readers;
    for (const std::string& f : {file("core.zdb"), file("copy.zdb")})
      readers.emplace_back([&, f] { EXPECT_EQ(ahead.read_aside(f, folder), ""); });
    for (std::thread& reader : readers) reader.join();
  }
  ASSERT_EQ(seen.size(), 2u);
  std::sort(seen.begin(), seen.end(), [](const SEEN& a, const SEEN& b) { return a.file < b.file; });
  EXPECT_EQ(seen[0].file, file("copy.zdb"));
  EXPECT_EQ(seen[1].file, file("core.zdb"));
  for (const SEEN& s : seen) {
    EXPECT_NE(s.read, 0u);
    EXPECT_NE(s.netlist, nullptr);
    EXPECT_TRUE(s.aside) << "the work runs aside, as the read";
    EXPECT_NE(s.thread, std::this_thread::get_id()) << "on the reading thread";
  }
  EXPECT_NE(seen[0].read, seen[1].read);
  ASSERT_EQ(ahead.keep_reads_aside(), "");
  EXPECT_EQ(ahead.taken_read(file("core.zdb")), 0u) << "no load took it yet";
  ASSERT_EQ(eco({"load_state", FIXTURE_PARTITION, file("core.zdb")}), TCL_OK) << testing::PrintToString(errors());
  EXPECT_EQ(ahead.taken_read(file("core.zdb")), seen[1].read);
  EXPECT_EQ(core()->get_state(ZHD_PARTITION::SCRATCH)->get_netlist(), seen[1].netlist)
      << "the state loaded is the one the work saw";
  // A file changed since its read is read again by its load, which takes no read.
  fs::last_write_time(file("copy.zdb"), fs::last_write_time(file("copy.zdb")) + std::chrono::seconds(2));
  ASSERT_EQ(eco({"load_state", FIXTURE_PARTITION, file("copy.zdb"), "scratch2"}), TCL_OK)
      << testing::PrintToString(errors());
  EXPECT_EQ(ahead.taken_read(file("copy.zdb")), 0u);
  EXPECT_EQ(seen.size(), 2u) << "a load reading the file itself runs no work";
  // Nor is the read of an earlier load named once a later load of the file
  // reads it itself.
  ASSERT_EQ(eco({"unload_state", FIXTURE_PARTITION, "scratch"}), TCL_OK);
  ASSERT_EQ(eco({"load_state", FIXTURE_PARTITION, file("core.zdb")}), TCL_OK) << testing::PrintToString(errors());
  EXPECT_EQ(ahead.taken_read(file("core.zdb")), 0u);
}

TEST_F(plek_stamp, CommitOfAStoredStateWritesTheSameArchive)
{
  ASSERT_EQ(eco({"export_partition", FIXTURE_PARTITION, file("core.zdb")}), TCL_OK);
  ASSERT_EQ(eco({"load_state", FIXTURE_PARTITION, file("core.zdb"), "scratch2"}), TCL_OK);
  ASSERT_EQ(eco({"commit_state", FIXTURE_PARTITION, "scratch2", file("committed.zdb")}), TCL_OK)
      << testing::PrintToString(errors());
  EXPECT_EQ(read(file("committed.zdb")), read(file("core.zdb")));
  // Without a file the state goes into the design database.
  ASSERT_EQ(eco({"commit_state", FIXTURE_PARTITION, "scratch2"}), TCL_OK);
  ZHD_PARTITION_DB stored;
  const std::string in_db = ZHD_ROOT::get().get_design()->get_database_folder() + "/_null/_null/core/1.0/" +
                            process_scratch_component() + "/1/state.zdb";
  ASSERT_TRUE(zhd_read_partition_db(in_db, &stored));
  // The archive holds that file in a stored snapshot's folder.
  ASSERT_TRUE(zdb_restore_archive(file("core.zdb"), file("unpacked")));
  EXPECT_EQ(read(in_db), read(file("unpacked/_null/_null/_zdb_root/1.0/final/1/state.zdb")));
  // The live state commits from the live design.
  ASSERT_EQ(eco({"commit_state", FIXTURE_PARTITION, "live", file("live.zdb")}), TCL_OK);
  EXPECT_EQ(read(file("live.zdb")), read(file("core.zdb")));
  ASSERT_EQ(eco({"unload_state", FIXTURE_PARTITION, "scratch2"}), TCL_OK);
  EXPECT_FALSE(core()->has_state(ZHD_PARTITION::SCRATCH2));
}

// Every entry below `dir`, relative, folders ending in "/".
std::set<std::string> tree_below(const fs::path& dir)
{
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out.insert(fs::relative(e.path(), dir).string() + (e.is_directory() ? "/" : ""));
  return out;
}

TEST_F(plek_stamp, PackZdbPutsAFolderIntoTheSnapshotSkeletonAndLeavesNoScratchFolder)
{
  const fs::path out = m_session.dir / "packed";
  fs::create_directories(out);
  // An empty folder gives the skeleton alone.
  fs::create_directories(m_session.dir / "empty");
  std::string why;
  ASSERT_TRUE(pack_zdb((out / "empty.zdb").string(), file("empty"), &why)) << why;
  ASSERT_TRUE(zdb_restore_archive((out / "empty.zdb").string(), file("unpacked-empty")));
  EXPECT_EQ(tree_below(m_session.dir / "unpacked-empty"),
            (std::set<std::string>{"_null/", "_null/_null/", "_null/_null/_zdb_root/", "_null/_null/_zdb_root/1.0/",
                                   "_null/_null/_zdb_root/1.0/final/", "_null/_null/_zdb_root/1.0/final/1/"}));
  // Every file of the folder lies below the skeleton.
  fs::create_directories(m_session.dir / "state" / "sub");
  std::ofstream(m_session.dir / "state" / "a.txt") << "a";
  std::ofstream(m_session.dir / "state" / "sub" / "b.txt") << "b";
  ASSERT_TRUE(pack_zdb((out / "state.zdb").string(), file("state"), &why)) << why;
  ASSERT_TRUE(zdb_restore_archive((out / "state.zdb").string(), file("unpacked-state")));
  for (const std::string& entry : tree_below(m_session.dir / "unpacked-state")) {
    if (entry.back() != '/') {
      EXPECT_EQ(entry.rfind("_null/_null/_zdb_root/1.0/final/1/", 0), 0u) << entry;
    }
  }
  EXPECT_EQ(read(file("unpacked-state/_null/_null/_zdb_root/1.0/final/1/sub/b.txt")), "b");
  // Two calls, two archives, no scratch folder left beside them; the
  // folders packed are left as they were.
  EXPECT_EQ(tree_below(out), (std::set<std::string>{"empty.zdb", "state.zdb"}));
  EXPECT_EQ(tree_below(m_session.dir / "state"), (std::set<std::string>{"a.txt", "sub/", "sub/b.txt"}));

  // A pack that cannot be made says why, leaves no archive and no scratch
  // folder, and an archive that was there stays.
  const std::string before = read((out / "state.zdb").string());
  fs::create_directories(out / "folder.zdb");
  const std::pair<std::string, std::string> refused[] = {
      {(out / "missing.zdb").string(), file("no-such-folder")},
      {(out / "folder.zdb").string(), file("state")},
      {(m_session.dir / "no" / "where" / "x.zdb").string(), file("state")},
  };
  for (const auto& [archive, folder] : refused) {
    why.clear();
    EXPECT_FALSE(pack_zdb(archive, folder, &why)) << archive;
    EXPECT_NE(why, "") << archive;
  }
  EXPECT_EQ(tree_below(out), (std::set<std::string>{"empty.zdb", "folder.zdb/", "state.zdb"}));
  EXPECT_FALSE(fs::exists(m_session.dir / "no"));
  EXPECT_EQ(read((out / "state.zdb").string()), before);
}

TEST_F(plek_stamp, AnExportCarriesTheSnapshotInformationAndTheHandlerIsRegisteredOnce)
{
  ZDB_SERVICE& service = ZHD_ROOT::get().get_design()->get_database_service();
  ASSERT_EQ(eco({"export_partition", FIXTURE_PARTITION, file("core.zdb")}), TCL_OK);
  ASSERT_TRUE(service.has_model_handler(okt_model_handler_name()));
  const ZDB_MODEL_HANDLER* handler = service.find_model_handler(okt_model_handler_name());
  ASSERT_EQ(eco({"export_partition", FIXTURE_PARTITION, file("again.zdb")}), TCL_OK);
  EXPECT_EQ(service.find_model_handler(okt_model_handler_name()), handler);
  EXPECT_EQ(service.model_handler_names().size(), 1u);
  ASSERT_TRUE(zdb_restore_archive(file("core.zdb"), file("unpacked")));
  const std::string state = file("unpacked/_null/_null/_zdb_root/1.0/final/1/state.zdb");
  ZDB_OKT_MODEL_HANDLER<REO_MANAGER, 0> reader;
  std::string why;
  const std::unique_ptr<ZDB_MODEL> model = reader.load_model(ZDB_PATH(), ZDB_FILE{FIO_PATH(state)}, &why);
  ASSERT_NE(model, nullptr) << why;
  const REO_MANAGER* reo = static_cast<const ZDB_OKT_MODEL<REO_MANAGER>*>(model.get())->get_data();
  EXPECT_EQ(reo->partition, FIXTURE_PARTITION);
  EXPECT_EQ(reo->snapshot, "final");
  EXPECT_EQ(reo->device, TREN_ENV::get_env()->get_nlx_design().part_name());

  // Snapshot information of another state makes the archive foreign.
  REO_MANAGER other = *reo;
  other.partition = "another";
  ASSERT_TRUE(okt_write_segment(FIO_PATH(state).no_extension(), ZTL::CTTI::type_info<REO_MANAGER>(), other.to_bytes(),
                                &why));
  ZDB_SERVICE mine("unused");
  bool ok = false;
  mine.create_archive(file("foreign.zdb"), file("unpacked"), {FIO_PATH(file("unpacked/_null"))}, &ok, &why);
  ASSERT_TRUE(ok) << why;
  const std::string before = signature();
  EXPECT_EQ(eco({"load_state", FIXTURE_PARTITION, file("foreign.zdb")}), TCL_ERROR);
  ASSERT_EQ(errors().size(), 2u);
  EXPECT_NE(errors()[1].find("describes partition 'another'"), std::string::npos) << errors()[1];
  EXPECT_FALSE(core()->has_state(ZHD_PARTITION::SCRATCH));
  EXPECT_EQ(signature(), before);
}

TEST_F(plek_stamp, RefusalsSayWhyAndChangeNothing)
{
  ASSERT_EQ(eco({"export_partition", FIXTURE_PARTITION, file("core.zdb")}), TCL_OK);
  std::string damaged = read(file("core.zdb"));
  damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x33);
  std::ofstream(file("damaged.zdb"), std::ios::binary) << damaged;
  std::ofstream(file("text.zdb")) << "set x 1\n";
  ASSERT_EQ(eco({"load_state", FIXTURE_PARTITION, file("core.zdb")}), TCL_OK);

  struct CASE {
    WORDS words;
    std::string error;  // the first error posted
  };
  const CASE cases[] = {
      {{"load_state", "nope", file("core.zdb")}, "Failed to find partition nope"},
      {{"load_state", FIXTURE_PARTITION, file("core.zdb"), "scratch"}, "Partition already has state: scratch"},
      {{"load_state", FIXTURE_PARTITION, "", "scratch2"}, "Expect a .zdb file"},
      {{"load_state", FIXTURE_PARTITION, file("damaged.zdb"), "scratch2"},
       "Error: unpack_zdb failed for zdb " + file("damaged.zdb")},
      {{"load_state", FIXTURE_PARTITION, file("text.zdb"), "scratch2"},
       "Error: unpack_zdb failed for zdb " + file("text.zdb")},
      {{"load_state", FIXTURE_PARTITION, file("missing.zdb"), "scratch2"},
       "Error: unpack_zdb failed for zdb " + file("missing.zdb")},
      {{"activate_state", "nope", "scratch"}, "Failed to find partition nope"},
      {{"activate_state", FIXTURE_PARTITION, "scratch2"}, "Partition has no state: scratch2"},
      {{"unload_state", FIXTURE_PARTITION, "live"},
       "Cannot unload the live state of partition core: only a stored state can be unloaded"},
      {{"commit_state", FIXTURE_PARTITION, "scratch2"}, "Partition has no state: scratch2"},
      {{"check_state_iface", "nope", "scratch"}, "Failed to find partition nope"},
      {{"export_partition", "nope", file("x.zdb")}, "Failed to find partition nope"},
      // The root partition is exported whole; a file that cannot be written is refused.
      {{"export_partition", "", file("no/such/folder/root.zdb")}, "cannot write"},
      {{"export_partition", FIXTURE_PARTITION, ""}, "Expect a .zdb file"},
      {{"export_partition", FIXTURE_PARTITION, file("no/such/folder/x.zdb")}, "cannot write"},
      {{"activate_state", FIXTURE_PARTITION, "scratch9"}, ""},
  };
  for (const CASE& c : cases) {
    if (c.error.empty()) continue;
    const std::string before = signature();
    const bool had_scratch2 = core()->has_state(ZHD_PARTITION::SCRATCH2);
    EXPECT_EQ(eco(c.words), TCL_ERROR) << c.words[0];
    const std::vector<std::string> e = errors();
    ASSERT_FALSE(e.empty()) << c.words[0] << " " << c.error;
    EXPECT_EQ(e.front().substr(0, c.error.size()), c.error) << c.words[0];
    EXPECT_EQ(signature(), before) << c.words[0];
    EXPECT_EQ(core()->has_state(ZHD_PARTITION::SCRATCH2), had_scratch2) << c.words[0];
    EXPECT_TRUE(core()->has_state(ZHD_PARTITION::SCRATCH)) << c.words[0];
  }
  EXPECT_FALSE(fs::exists(file("x.zdb")));
}

TEST_F(plek_stamp, InterfaceMismatchIsRefusedBeforeAnythingChanges)
{
  // A partition database of the same block with one more input port.
  write_with_extra_port(file("other.zdb"));

  const std::string before = signature();
  EXPECT_EQ(eco({"load_state", FIXTURE_PARTITION, file("other.zdb")}), TCL_ERROR);
  ASSERT_FALSE(errors().empty());
  EXPECT_EQ(errors().front(), file("other.zdb") + " and partition core do not share identical interface");
  EXPECT_FALSE(core()->has_state(ZHD_PARTITION::SCRATCH));

  // Loaded without the check, the state is there but activation refuses it.
  ASSERT_TRUE(load_state(FIXTURE_PARTITION, file("other.zdb"), "", false));
  EXPECT_EQ(eco({"check_state_iface", FIXTURE_PARTITION, "scratch"}), TCL_ERROR);
  EXPECT_TRUE(errors().empty()) << "the check posts nothing";
  EXPECT_EQ(eco({"activate_state", FIXTURE_PARTITION, "scratch"}), TCL_ERROR);
  ASSERT_FALSE(errors().empty());
  EXPECT_EQ(errors().front(), "Partition core and its state scratch do not share identical interface");
  EXPECT_EQ(signature(), before);
  EXPECT_TRUE(core()->has_state(ZHD_PARTITION::SCRATCH));
}

// Each unload keeps the stored state in the undo history; the history's
// bound holds what that keeps in memory, counted as the heap it holds.
TEST_F(plek_stamp, LoadUnloadCyclesKeepTheHeapWithinTheUndoHistoryBound)
{
  ASSERT_EQ(eco({"export_partition", FIXTURE_PARTITION, file("core.zdb")}), TCL_OK) << testing::PrintToString(errors());
  constexpr size_t k_bound = size_t(1) << 20;
  cfg_set_int_value("eco_undo_history_mb", 1);
  auto cycle = [this]() {
    return eco({"load_state", FIXTURE_PARTITION, file("core.zdb")}) == TCL_OK &&
           eco({"unload_state", FIXTURE_PARTITION, "scratch"}) == TCL_OK;
  };
  // The history fills up to its bound first.
  size_t at = 0;
  for (; at < 40; ++at) ASSERT_TRUE(cycle()) << at;
  const size_t before = stamp_heap_in_use();
  for (; at < 400; ++at) ASSERT_TRUE(cycle()) << at;
  const size_t grown = stamp_heap_in_use() > before ? stamp_heap_in_use() - before : 0;
  cfg_set_int_value("eco_undo_history_mb", 64);
  EXPECT_LT(grown, k_bound) << "360 cycles kept " << grown << " bytes more";
  // The newest unload can still be undone: its state comes back.
  ASSERT_EQ(eco({"undo"}), TCL_OK);
  EXPECT_TRUE(core()->has_state(ZHD_PARTITION::SCRATCH));
}

TEST_F(plek_stamp, DispatcherTableAndSmallWords)
{
  size_t names = 0;
  for (const PLEK_ECO_WORD& row : stamp_word_table())
    for (const std::string& name : plek_eco_row_names(row)) {
      EXPECT_TRUE(is_stamp_subcommand(name)) << name;
      ++names;
    }
  EXPECT_EQ(names, 41u);  // the divide-and-conquer entry words are rows of the split's own table
  EXPECT_FALSE(is_stamp_subcommand("dnc"));
  EXPECT_FALSE(is_stamp_subcommand("Load_state"));
  for (const char* w : {"partition_get_origin", "partition_find_compatible_origins",
                        "partition_check_routing_compatibility", "get_zipper", "try_routing_translation"})
    EXPECT_EQ(plek_find_eco_word(w)->result, PLEK_RESULT::CODE) << w;
  EXPECT_EQ(plek_find_eco_word("load_state")->result, PLEK_RESULT::ONE_ZERO);

  // Words that do nothing succeed.
  EXPECT_EQ(eco({"connect_partition"}), TCL_OK);
  EXPECT_EQ(eco({"export_partition_connections"}), TCL_OK);
  // The divide-and-conquer entry word, with the design loaded, has nothing to set up.
  EXPECT_EQ(eco({"dnc", FIXTURE_PARTITION}), TCL_OK);
  EXPECT_TRUE(errors().empty());
  // A batch activation leaves the router's instance to the last one of the batch.
  ASSERT_EQ(eco({"export_partition", FIXTURE_PARTITION, file("core.zdb")}), TCL_OK);
  ASSERT_EQ(eco({"load_state", FIXTURE_PARTITION, file("core.zdb")}), TCL_OK);
  const std::string router = PLEK_ECO_LUR::get_instance()->engine().get_skerry_instance();
  EXPECT_EQ(eco({"replace_state", FIXTURE_PARTITION, "scratch", "batch_mode"}), TCL_OK);
  EXPECT_EQ(PLEK_ECO_LUR::get_instance()->engine().get_skerry_instance(), router);
  // The live state is no stored state: activating it is refused with the reason.
  EXPECT_EQ(eco({"activate_state", FIXTURE_PARTITION, "live"}), TCL_ERROR);
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_NE(errors().front().find("has no stored state to activate"), std::string::npos) << errors().front();
  EXPECT_EQ(eco({"replace_state", FIXTURE_PARTITION, ""}), TCL_ERROR) << "smart without a scratch state is live";
  // The revision words check the scratch state only.
  EXPECT_EQ(eco({"create_partition_revision", FIXTURE_PARTITION, "rev"}), TCL_ERROR);
  EXPECT_EQ(errors().front(), "Partition missing state: ");
  // get_zipper answers a number.
  EXPECT_EQ(eco({"get_zipper"}), TCL_OK);
  double z = 0;
  EXPECT_EQ(Tcl_GetDoubleFromObj(nullptr, Tcl_GetObjResult(m_session.interp), &z), TCL_OK);
  // clear_eplace_locations runs under a checkpoint and undoes.
  NLX_ATOM_NODE* lut = nullptr;
  for (NLX_ATOM_NODE* n : TREN_ENV::get_env()->get_nlx_design().netlist().raw_nodes())
    if (n->is_lcell_comb()) lut = n;
  ASSERT_NE(lut, nullptr);
  PLEK_ECO_LUR::get_instance()->engine().set_eplace_location(lut, 2.5f, 3.5f);
  EXPECT_EQ(eco({"clear_eplace_locations"}), TCL_OK);
  float x = 0, y = 0;
  EXPECT_FALSE(lut->get_eplace_location(x, y));
  EXPECT_EQ(eco({"undo", "0"}), TCL_OK);
  EXPECT_TRUE(lut->get_eplace_location(x, y));
  EXPECT_EQ(x, 2.5f);
}

}  // namespace

namespace {

TEST_F(plek_stamp, ImportGivesTheBlockTheDatabasesPortsAndActivates)
{
  write_with_extra_port(file("extra.zdb"));
  int calls = 0;
  ASSERT_TRUE(import_partition_netlist_from_zdb(file("extra.zdb"), FIXTURE_PARTITION,
                                                [&](ZHD_PARTITION* p, ZHD_STATE* live, ZHD_STATE* loaded) {
                                                  ++calls;
                                                  EXPECT_EQ(p, core());
                                                  EXPECT_EQ(live, core()->get_state(ZHD_PARTITION::DEFAULT));
                                                  EXPECT_NE(loaded, live);
                                                }))
      << testing::PrintToString(errors());
  EXPECT_EQ(calls, 1);
  NLX_ATOM_NODE* box = live_netlist()->get_parent_blackbox();
  ASSERT_NE(box, nullptr);
  EXPECT_NE(NLX_ATOM_BLACKBOX(box).get_iterm("extra"), nullptr);
  EXPECT_EQ(zhd_partition_interface(*live_netlist()).inputs, (std::vector<std::string>{"extra", "i"}));
  EXPECT_NE(inner(), nullptr);
  EXPECT_FALSE(core()->has_state(ZHD_PARTITION::SCRATCH));
}

TEST_F(plek_stamp, ImportIntoANewPartitionMakesItFirst)
{
  write_with_extra_port(file("extra.zdb"));
  ASSERT_TRUE(import_partition_netlist_from_zdb(file("extra.zdb"), "fresh", {})) << testing::PrintToString(errors());
  ZHD_PARTITION* fresh = ZHD_ROOT::get().get_design()->find_partition("fresh");
  ASSERT_NE(fresh, nullptr);
  ASSERT_NE(fresh->get_netlist(), nullptr);
  EXPECT_EQ(zhd_partition_interface(*fresh->get_netlist()).inputs, (std::vector<std::string>{"extra", "i"}));
  size_t luts = 0;
  for (NLX_ATOM_NODE* n : fresh->get_netlist()->raw_nodes())
    if (n->is_lcell_comb()) {
      ++luts;
      EXPECT_EQ(n->get_lutmask().get_value(), inner()->get_lutmask().get_value()) << "the database's LUT";
    }
  EXPECT_EQ(luts, 1u) << "the placeholder is gone";
  EXPECT_EQ(nlx_check_saveable(TREN_ENV::get_env()->get_nlx_design()), "");
  // A file that does not load changes nothing.
  EXPECT_FALSE(import_partition_netlist_from_zdb(file("missing.zdb"), "other", {}));
  EXPECT_EQ(ZHD_ROOT::get().get_design()->find_partition("other"), nullptr);
  // An archive as export_partition writes it imports too.
  ASSERT_EQ(eco({"export_partition", FIXTURE_PARTITION, file("core.zdb")}), TCL_OK);
  ASSERT_TRUE(import_partition_netlist_from_zdb(file("core.zdb"), "from_archive", {})) << testing::PrintToString(errors());
  const ZHD_PARTITION* imported = ZHD_ROOT::get().get_design()->find_partition("from_archive");
  ASSERT_NE(imported, nullptr);
  EXPECT_EQ(zhd_partition_interface(*imported->get_netlist()), zhd_partition_interface(*live_netlist()));
}

TEST(plek_stamp_clock_gates, SpareClockGatePortsPerFeedingGate)
{
  NLX_FIXTURE fx;
  NLX_ATOM_NODE* box = fx.add_box("blk");
  NLX_ATOM_NODE* gate = fx.add_atom(NLX_ATOM_TYPE_CLK_GATE, "cg");
  ASSERT_NE(gate, nullptr);
  if (gate->oterms().empty()) gate->create_output_term(NLX_OPORT::COMBOUT);
  NLX_ATOM_NODE* lut = fx.add_lut("l", 1);
  fx.add_box_port(box, "c1", true);
  fx.add_box_port(box, "c2", true);
  fx.add_box_port(box, "d", true);
  NLX_ATOM_BLACKBOX bb(box);
  nlx_connect(bb.get_iterm("c1"), gate->get_preferred_oterm());
  nlx_connect(bb.get_iterm("c2"), gate->get_preferred_oterm());
  nlx_connect(bb.get_iterm("d"), lut->get_preferred_oterm());
  add_sector_clock_gate_ports(box, nullptr);
  EXPECT_EQ(box->iterms().size(), 3u + 40u) << "20 per input fed by the gate";
  size_t driven = 0;
  for (NLX_ATOM_ITERM* in : box->iterms())
    if (in->get_source(NLX_TRAVERSE_LOCAL) == gate->get_preferred_oterm()) ++driven;
  EXPECT_EQ(driven, 42u);
  size_t ports = 0;
  for (NLX_ATOM_NODE* n : box->get_child_netlist()->raw_nodes())
    if (n->is_port() && n->get_instance_name()->get_unit_name().rfind("eco_clk_gate_iport_", 0) == 0) {
      ++ports;
      EXPECT_FALSE(n->get_preferred_oterm()->has_fanout());
    }
  EXPECT_EQ(ports, 40u);
  // A box fed by no clock gate is left alone.
  NLX_ATOM_NODE* other = fx.add_box("blk2");
  fx.add_box_port(other, "d", true);
  nlx_connect(NLX_ATOM_BLACKBOX(other).get_iterm("d"), lut->get_preferred_oterm());
  add_sector_clock_gate_ports(other, nullptr);
  EXPECT_EQ(other->iterms().size(), 1u);
}

}  // namespace

// The wire LUTs at a block's inputs: made between each driver and the block,
// placed, and written into the mapping service's port metadata by the
// annotation word (the place by name; no device ports are mapped here).
TEST_F(plek_stamp, InterfaceWireLutsAreAnnotatedWithTheirPlace)
{
  R7M_INTERFACE* r7m = R7M_INTERFACE::get_or_create_instance();
  r7m->clear();
  EXPECT_EQ(eco({"partition_annotate_pr_wireluts_r7m", FIXTURE_PARTITION}), TCL_OK);
  EXPECT_EQ(r7m->metadata_count(), 0u) << "no wire LUT yet: nothing written";
  // The fixture's device is small: the wire LUTs go anywhere on it.
  const DEV_DIE_INFO* die = HWM_UTILITY::get_current_device()->get_die_info();
  const std::string device = safe_format("X0 Y0 X{} Y{}", die->get_place_info()->get_width() - 1,
                                         die->get_place_info()->get_height() - 1);
  ASSERT_EQ(eco({"partition_add_interface_wireluts", FIXTURE_PARTITION, "input", device}), TCL_OK)
      << testing::PrintToString(errors());
  NLX_ATOM_NODE* box = live_netlist()->get_parent_blackbox();
  ASSERT_NE(box, nullptr);
  std::vector<std::pair<NLX_ATOM_ITERM*, NLX_ATOM_NODE*>> wired;
  for (NLX_ATOM_ITERM* in : box->iterms())
    if (NLX_ATOM_OTERM* d = in->get_source(NLX_TRAVERSE_LOCAL); d && atom_is_wire_lut(d->get_my_node()))
      wired.emplace_back(in, d->get_my_node());
  ASSERT_FALSE(wired.empty());
  EXPECT_EQ(eco({"partition_annotate_pr_wireluts_r7m", FIXTURE_PARTITION}), TCL_OK);
  for (const auto& [in, wire] : wired) {
    ASSERT_TRUE(wire->is_placed());
    EXPECT_EQ(r7m->get_port_metadata(in, "WIRELUT_LOCATION"), die->location_name(wire->get_location_index()));
    EXPECT_EQ(r7m->get_port_metadata(in, "WIRELUT_PORTS"), "");
  }
  EXPECT_EQ(r7m->metadata_count(), 2 * wired.size());
}

// The fixture's block made a partial-reconfiguration partition: wire LUTs
// behind its input ports and in front of its output ports, placed. The
// annotation writes their places, the port lookups see through them, their
// lists compare by name and location, and the input of an input wire LUT
// belongs to the static side.
TEST_F(plek_stamp, PrWireLutsStandAtTheBoundaryAndAreAnnotated)
{
  NLX_DESIGN& design = TREN_ENV::get_env()->get_nlx_design();
  NLX_ATOM_NODE* box = live_netlist()->get_parent_blackbox();
  ASSERT_NE(box, nullptr);
  const ZPR::WIRELUTS::INSERTED made = ZPR::WIRELUTS::insert(design, box);
  ASSERT_GT(made.inputs, 0u);
  EXPECT_EQ(ZPR::WIRELUTS::insert(design, box).inputs, 0u) << "ports with a wire LUT are passed over";
  core()->set_pr_partition(true);
  std::vector<NLX_ATOM_NODE*> wires;
  for (NLX_ATOM_NODE* n : live_netlist()->raw_nodes())
    if (is_pr_wirelut(n)) wires.push_back(n);
  ASSERT_EQ(wires.size(), made.inputs + made.outputs);
  ASSERT_TRUE(place_atoms(design, wires).ok());
  for (NLX_ATOM_NODE* port : live_netlist()->raw_nodes()) {
    if (!port->is_input() || !port->get_preferred_oterm()->has_fanout()) continue;
    // One sink: the port's wire LUT, whose output the signal inside is.
    NLX_ATOM_ITERM* only = port->get_preferred_oterm()->get_first_fanout();
    ASSERT_TRUE(ZPR::WIRELUTS::is_pr_input_wirelut(only->get_my_node()));
    EXPECT_EQ(get_equivalent_boundary_oterm(port->get_preferred_oterm()), only->get_my_node()->get_preferred_oterm());
    // Its input is the static side's: modifiable only while the top is.
    EXPECT_TRUE(is_iterm_modifiable(only));
    design.netlist().set_modifiable(false);
    EXPECT_FALSE(is_iterm_modifiable(only));
    design.netlist().set_modifiable(true);
  }
  R7M_INTERFACE* r7m = R7M_INTERFACE::get_or_create_instance();
  r7m->clear();
  EXPECT_EQ(eco({"partition_annotate_pr_wireluts_r7m", FIXTURE_PARTITION}), TCL_OK);
  const DEV_DIE_INFO* die = HWM_UTILITY::get_current_device()->get_die_info();
  size_t annotated = 0;
  for (NLX_ATOM_ITERM* in : box->iterms()) {
    const NLX_ATOM_OTERM* inner_port = nlx_hier_get_equivalent_oterm(in);
    if (!inner_port || !inner_port->has_fanout()) continue;
    const NLX_ATOM_NODE* wire = inner_port->get_first_fanout()->get_my_node();
    EXPECT_EQ(r7m->get_port_metadata(in, "WIRELUT_LOCATION"), die->location_name(wire->get_location_index()));
    ++annotated;
  }
  EXPECT_EQ(annotated, made.inputs);

  // The lists: sorted by name; equal for a copy; a moved or unplaced wire
  // LUT makes them differ.
  const PR_WIRELUT_LIST list = collect_pr_wireluts(live_netlist(), is_pr_wirelut);
  ASSERT_EQ(list.size(), wires.size());
  EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  ZHD_PARTITION_DB_INFO info;
  info.partition = FIXTURE_PARTITION;
  info.instance = FIXTURE_PARTITION_INSTANCE;
  info.location = zdb_partition_vlnv(FIXTURE_PARTITION);
  info.snapshot = ZHD_SNAPSHOT_BASE::final;
  ZHD_PARTITION_DB db;
  ASSERT_TRUE(zhd_extract_partition(design, info, &db));
  EXPECT_TRUE(pr_wireluts_match(live_netlist(), db.netlist));
  NLX_ATOM_NODE* copy = nullptr;
  for (NLX_ATOM_NODE* n : db.netlist->raw_nodes())
    if (is_pr_wirelut(n)) copy = n;
  ASSERT_NE(copy, nullptr);
  const uint32_t at = copy->get_location_index();
  copy->set_location(DEV_ELEMENT_ENUM_VALUE(0), NLX_LOCATION_UNPLACED);
  EXPECT_FALSE(pr_wireluts_match(live_netlist(), db.netlist)) << "an unplaced wire LUT matches no placed one";
  copy->set_location(DEV_ELEMENT_ENUM_VALUE(0), at);
  EXPECT_TRUE(pr_wireluts_match(live_netlist(), db.netlist));
}

// Under the front end the origin search also shows its regions: the table
// with the relocation action and the floorplan view with the candidates.
TEST_F(plek_stamp, OriginSearchShowsItsRegionsUnderTheFrontEnd)
{
  obik_set_ipc_sh_mode(true);
  const int code = eco({"partition_find_compatible_origins", FIXTURE_PARTITION, "", "-no_sector_break"});
  obik_set_ipc_sh_mode(false);
  ASSERT_EQ(code, TCL_OK) << testing::PrintToString(errors());
  WEP_INTERACTIVE_REPORT_DATA_OBJECT* view =
      find_interactive_report(safe_format("{} Compatible Origins Interactive", FIXTURE_PARTITION));
  ASSERT_NE(view, nullptr);
  const nlohmann::json doc = nlohmann::json::parse(view->get_content());
  ASSERT_TRUE(doc["groups"].contains("comp_regions"));
  EXPECT_EQ(doc["groups"]["comp_regions"].size(), 2u);
  EXPECT_TRUE(doc["device"].contains("sectors"));
}

namespace {

TEST_F(plek_stamp, APendingMemberDeletedMeanwhileIsNoLongerAMember)
{
  ASSERT_EQ(eco({"create_partition", "p2", "stage_b|lut"}), TCL_OK);
  ASSERT_EQ(eco({"assign_partition", "p2", "stage_b|q[0]"}), TCL_OK);
  ASSERT_EQ(eco({"assign_partition_input", "p2|din", "stage_b|lut:DATAA"}), TCL_OK);
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  NLX_ATOM_NODE* reg = find_node_by_name("stage_b|q[0]");
  ASSERT_NE(reg, nullptr);
  ASSERT_TRUE(lur->delete_atom(reg));
  lur->clear_checkpoint_data();  // the deleted register is freed
  ASSERT_EQ(eco({"finalize_partition", "p2"}), TCL_OK) << testing::PrintToString(errors());
  ZHD_PARTITION* p2 = ZHD_ROOT::get().get_design()->find_partition("p2");
  ASSERT_NE(p2, nullptr);
  std::vector<std::string> atoms;
  for (NLX_ATOM_NODE* n : p2->get_netlist()->raw_nodes())
    if (!n->is_port()) atoms.push_back(n->get_instance_name()->get_unit_name());
  EXPECT_EQ(atoms, std::vector<std::string>{"lut"});
  const ZHD_PARTITION_INTERFACE ports = zhd_partition_interface(*p2->get_netlist());
  EXPECT_NE(std::find(ports.inputs.begin(), ports.inputs.end(), "din"), ports.inputs.end())
      << "the name given for the input";
  EXPECT_EQ(nlx_check_saveable(TREN_ENV::get_env()->get_nlx_design()), "");
}

}  // namespace
