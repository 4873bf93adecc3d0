// The partition-state words on the fixture project's design: export, load,
// check, unload, commit and activation of a stored state, and their refusals.
#include <gtest/gtest.h>
#include <tcl.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixture_designs.h"
#include "msg/msg.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_lur.h"
#include "plek_eco_stamp.h"
#include "plek_eco_tcl.h"
#include "plek_fixture_session.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_partition_db.h"

namespace {

namespace fs = std::filesystem;
using WORDS = std::vector<std::string>;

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

  // A second export loads equal to the first.
  ASSERT_EQ(eco({"export_partition", FIXTURE_PARTITION, file("again.zdb")}), TCL_OK);
  ZHD_PARTITION_DB first, second;
  ASSERT_TRUE(zhd_read_partition_db(file("core.zdb"), &first));
  ASSERT_TRUE(zhd_read_partition_db(file("again.zdb"), &second));
  EXPECT_EQ(first.info, second.info);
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
  const std::string in_db = ZHD_ROOT::get().get_design()->get_database_folder() + "/_null/_null/core/1.0/scratch/1/state.zdb";
  ASSERT_TRUE(zhd_read_partition_db(in_db, &stored));
  EXPECT_EQ(read(in_db), read(file("core.zdb")));
  // The live state commits from the live design.
  ASSERT_EQ(eco({"commit_state", FIXTURE_PARTITION, "live", file("live.zdb")}), TCL_OK);
  EXPECT_EQ(read(file("live.zdb")), read(file("core.zdb")));
  ASSERT_EQ(eco({"unload_state", FIXTURE_PARTITION, "scratch2"}), TCL_OK);
  EXPECT_FALSE(core()->has_state(ZHD_PARTITION::SCRATCH2));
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
      {{"export_partition", "", file("x.zdb")},
       "partition \"\" is the root partition: only a block partition is exported on its own"},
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
  ZHD_PARTITION_DB_INFO info;
  info.partition = FIXTURE_PARTITION;
  info.instance = FIXTURE_PARTITION_INSTANCE;
  info.location = core()->get_vlnv();
  info.snapshot = ZHD_SNAPSHOT_BASE::final;
  ZHD_PARTITION_DB db;
  ASSERT_TRUE(zhd_extract_partition(TREN_ENV::get_env()->get_nlx_design(), info, &db));
  NLX_ATOM_NODE* port = NLX_ATOM_FACTORY::create_boundary_port(db.design->family(), true);
  port->set_instance_name(db.netlist->get_namespace()->create_instance_name("extra"));
  db.netlist->add_node(port);
  zhd_describe_partition(*db.design, *db.netlist, &db.info);
  ASSERT_TRUE(zhd_write_partition_db(file("other.zdb"), db));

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

TEST_F(plek_stamp, DispatcherTableAndSmallWords)
{
  EXPECT_EQ(stamp_word_table().size(), 53u);
  for (const PLEK_STAMP_WORD& row : stamp_word_table()) EXPECT_TRUE(is_stamp_subcommand(row.name)) << row.name;
  EXPECT_FALSE(is_stamp_subcommand("dnc"));
  EXPECT_FALSE(is_stamp_subcommand("Load_state"));
  for (const char* w : {"partition_get_origin", "partition_find_compatible_origins",
                        "partition_check_routing_compatibility", "get_zipper", "try_routing_translation"})
    EXPECT_TRUE(stamp_subcommand_sets_result(w)) << w;
  EXPECT_FALSE(stamp_subcommand_sets_result("load_state"));

  // Words that do nothing succeed.
  EXPECT_EQ(eco({"connect_partition"}), TCL_OK);
  EXPECT_EQ(eco({"export_partition_connections"}), TCL_OK);
  // An unbuilt word says so and fails.
  EXPECT_EQ(eco({"partition_unplace", FIXTURE_PARTITION}), TCL_ERROR);
  ASSERT_FALSE(errors().empty());
  EXPECT_NE(errors().front().find("\"partition_unplace\" is not available"), std::string::npos);
  // Activating the live state is done at once.
  EXPECT_EQ(eco({"activate_state", FIXTURE_PARTITION, "live"}), TCL_OK);
  EXPECT_EQ(eco({"replace_state", FIXTURE_PARTITION, ""}), TCL_OK) << "smart without a scratch state is live";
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
