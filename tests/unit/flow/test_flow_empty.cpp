// A revision that compiles some partitions empty (EMPTY ON) and confines
// others to regions of the forms a tap revision writes (a region file, bare
// boxes, CUSTOM_REGION locations, CORE_ONLY_PLACE_REGION).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "flow.h"
#include "flow_test_project.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_project.h"

namespace {

namespace fs = std::filesystem;

// Project "p" on ZX1S with the two-part design, ua and ub as partitions pa
// and pb, and the extra assignment lines.
fs::path make_two_part_project(const std::string& leaf, const std::string& extra)
{
  return make_small_flow_project(leaf,
                                 "set_instance_assignment -name PARTITION pa -to ua\n"
                                 "set_instance_assignment -name PARTITION pb -to ub\n" +
                                     extra,
                                 "small_two_parts.blif");
}

// What the final snapshot holds: atoms by the first level of their names
// ("ua", "ub", or "" for the root), and whether each is placed.
struct COMPILED {
  int syn = -1, fit = -1;
  std::map<std::string, int> atoms;
  int unplaced = 0;
  std::map<std::string, std::pair<int, int>> xy;  // atom name -> placed tile
};

// "ua" for "ua\|q[3]" (the flat name an atom keeps inside its block) or
// "ua|q[3]".
std::string level_of(const std::string& name)
{
  const size_t bar = name.find('|');
  if (bar == std::string::npos) return {};
  std::string level = name.substr(0, bar);
  if (!level.empty() && level.back() == '\\') level.pop_back();
  return level;
}

COMPILED compile(const fs::path& dir)
{
  COMPILED c;
  const std::string project = (dir / "p").string();
  c.syn = flow_run_syn({project, ""});
  if (c.syn != FLOW_EXIT_OK) return c;
  c.fit = flow_run_fit({project, "", {}, {}});
  if (c.fit != FLOW_EXIT_OK) return c;
  EXPECT_TRUE(zhd_project_open(project, ""));
  ZHD_BUILD_OPTIONS o;
  o.stage = "finalize";
  o.snapshot = ZHD_SNAPSHOT_BASE::final;
  ZHD_STATUS s = zhd_create_fitter_netlist(o);
  EXPECT_TRUE(s) << s.error;
  NLX_DESIGN& design = TREN_ENV::get_env()->get_nlx_design();
  for (NLX_ATOM_NETLIST* nl : design.all_netlists())
    for (NLX_ATOM_NODE* n : nl->raw_nodes()) {
      if (n->is_deleted() || n->is_hierarchical()) continue;
      const std::string name = n->get_instance_name() ? n->get_instance_name()->get_short_hpath(0) : std::string();
      ++c.atoms[level_of(name)];
      if (!n->is_placed()) {
        ++c.unplaced;
        continue;
      }
      const DEV_LOCATION loc = design.device()->get_die_info()->index_to_location(n->get_location_index());
      c.xy[name] = {loc.x, loc.y};
    }
  zhd_delete_fitter_netlist();
  EXPECT_TRUE(zhd_project_close(false));
  cfg_clear();
  return c;
}

class flow_empty : public ::testing::Test {
protected:
  void TearDown() override
  {
    zhd_delete_fitter_netlist();
    if (zhd_is_project_open()) static_cast<void>(zhd_project_close(false));
    cfg_clear();
    if (!m_dir.empty()) fs::remove_all(m_dir);
  }
  fs::path m_dir;
};

}  // namespace

// The whole design, then each emptied set: the atoms of an emptied partition
// are gone, the others compile as before, placed and routed (the compile
// ends with the connectivity check).
TEST_F(flow_empty, EmptyPartitionsLeaveOnlyTheOthersAndTheirClockDrivers)
{
  m_dir = make_two_part_project("flow_empty_whole", "");
  const COMPILED whole = compile(m_dir);
  ASSERT_EQ(whole.fit, FLOW_EXIT_OK);
  ASSERT_GT(whole.atoms.at("ub"), 0);
  ASSERT_GT(whole.atoms.at(""), 0);
  fs::remove_all(m_dir);

  struct CASE {
    const char* name;
    const char* assignments;
    bool root_stays, ub_stays;
  } cases[] = {
      {"ub", "set_instance_assignment -name EMPTY ON -to ub\n", true, false},
      {"root", "set_instance_assignment -name EMPTY ON -to |\n", false, true},
      {"both", "set_instance_assignment -name EMPTY ON -to |\nset_instance_assignment -name EMPTY on -to ub\n", false,
       false},
      {"off", "set_instance_assignment -name EMPTY OFF -to ub\n", true, true},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.name);
    m_dir = make_two_part_project(std::string("flow_empty_") + k.name, k.assignments);
    const COMPILED c = compile(m_dir);
    ASSERT_EQ(c.syn, FLOW_EXIT_OK);
    ASSERT_EQ(c.fit, FLOW_EXIT_OK);
    EXPECT_EQ(c.unplaced, 0);
    EXPECT_EQ(c.atoms.at("ua"), whole.atoms.at("ua"));
    EXPECT_EQ(c.atoms.count("ub") ? c.atoms.at("ub") : 0, k.ub_stays ? whole.atoms.at("ub") : 0);
    const int root = c.atoms.count("") ? c.atoms.at("") : 0;
    if (k.root_stays) {
      EXPECT_EQ(root, whole.atoms.at(""));
    } else {
      // Only what drives the clocks of the partitions that stay: the clock
      // pads and their buffers.
      EXPECT_GT(root, 0);
      EXPECT_LT(root, whole.atoms.at("") / 2);
    }
    fs::remove_all(m_dir);
  }
  m_dir.clear();
}

// An EMPTY assignment that names no partition stops the synthesis with the
// assignment and the reason; nothing is written.
TEST_F(flow_empty, AnEmptyAssignmentOfNoPartitionIsRefused)
{
  m_dir = make_two_part_project("flow_empty_nosuch", "set_instance_assignment -name EMPTY ON -to nosuch\n");
  testing::internal::CaptureStderr();
  const int rc = flow_run_syn({(m_dir / "p").string(), ""});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, FLOW_EXIT_FAILED);
  EXPECT_NE(err.find("no partition has the instance 'nosuch'"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(m_dir / "zdb" / "p" / "synthesized"));
}

// The region forms of a tap revision confine the partition and the pinned
// atom: a region file of bare boxes (with CORE_ONLY_PLACE_REGION, which the
// core logic of ua obeys as any region) and a CUSTOM_REGION location.
TEST_F(flow_empty, RegionFilesBareBoxesAndCustomRegionsConfineThePlacement)
{
  m_dir = make_two_part_project("flow_empty_regions",
                                "set_instance_assignment -name EMPTY ON -to ub\n"
                                "set_instance_assignment -name PLACE_REGION \"FILE:p.fit.bbox\" -to ua\n"
                                "set_instance_assignment -name CORE_ONLY_PLACE_REGION \"ON\" -to ua\n"
                                "set_location_assignment CUSTOM_REGION_X2_Y3_X2_Y3 -to {ua|q[3]}\n");
  std::ofstream(m_dir / "p.fit.bbox") << "1 1 3 2;1 3 4 4;\n";
  const COMPILED c = compile(m_dir);
  ASSERT_EQ(c.fit, FLOW_EXIT_OK);
  int inside = 0;
  for (const auto& [name, xy] : c.xy) {
    if (level_of(name) != "ua") continue;
    const auto [x, y] = xy;
    EXPECT_TRUE((x >= 1 && x <= 3 && y >= 1 && y <= 2) || (x >= 1 && x <= 4 && y >= 3 && y <= 4))
        << name << " at X" << x << " Y" << y;
    ++inside;
  }
  EXPECT_EQ(inside, c.atoms.at("ua"));
  ASSERT_TRUE(c.xy.count("ua\\|q[3]"));
  EXPECT_EQ(c.xy.at("ua\\|q[3]"), (std::pair<int, int>{2, 3}));
}

// The keep file the settings name: a CLK line keeps the driver of a clock
// that no remaining atom reads (clk_b of the emptied ub), NAME an atom; a
// line of no known kind and names of nothing are warnings, and the compile
// goes on.
TEST_F(flow_empty, TheKeepFileKeepsTheClocksAndAtomsItNames)
{
  m_dir = make_two_part_project("flow_empty_keep",
                                "set_instance_assignment -name EMPTY ON -to |\n"
                                "set_instance_assignment -name EMPTY ON -to ub\n"
                                "set_global_assignment -name INI_VARS "
                                "\"place_pack_max_luts=10;zis_empty_user_keep=FILE:p.syn.empty\"\n");
  std::ofstream(m_dir / "p.syn.empty") << "CLK:clk_b~clkbuf\nNAME:in[0]~input\nbogus line\nCLK:nosuch\n"
                                          "IGND:ua,noport,GLT_GND_7\nREGEX:^hollin_reserved_\n";
  testing::internal::CaptureStdout();
  const COMPILED c = compile(m_dir);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(c.fit, FLOW_EXIT_OK) << out;
  EXPECT_NE(out.find("p.syn.empty:3: \"bogus line\" is no record of a keep file"), std::string::npos) << out;
  EXPECT_NE(out.find("2 name(s) of the keep file"), std::string::npos) << out;
  EXPECT_EQ(c.xy.count("clk_b~clkbuf"), 1u);
  EXPECT_EQ(c.xy.count("clk_b~pad"), 1u);
  EXPECT_EQ(c.xy.count("in[0]~input"), 1u);
  EXPECT_EQ(c.xy.count("in[1]~input"), 0u);
  EXPECT_EQ(c.atoms.count("ub"), 0u);
}
