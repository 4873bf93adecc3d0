// Partitions made from PARTITION assignments on an imported design.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "blif/blif.h"
#include "dev/dev_device.h"
#include "msg/msg.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_fixture.h"
#include "nlx/nlx_netlist.h"
#include "place/place_import.h"
#include "timing/timing_model.h"
#include "zhd/zhd_assignments.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_partitions.h"

#include <fmt/format.h>

// Instance paths of several levels, each longer than a string keeps inline:
// the atoms below the instance (and only they) become the partition.
TEST(AssignedPartitions, AnInstanceOfLongLevelsTakesTheAtomsBelowIt)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok()) << fx.error();
  const std::string outer = "a_rather_long_instance_name_of_level_one";
  const std::string inner = outer + "|and_a_second_rather_long_level_name";
  const std::string other = outer + "|a_third_level_name_that_is_long_too";
  ASSERT_NE(fx.add_lut(inner + "|lut_inside_the_partition_number_one"), nullptr);
  ASSERT_NE(fx.add_lut(inner + "|lut_inside_the_partition_number_two"), nullptr);
  ASSERT_NE(fx.add_lut(other + "|lut_outside_of_the_partition"), nullptr);
  ASSERT_NE(fx.add_lut(outer + "|lut_of_the_outer_level_only"), nullptr);

  ZHD_ASSIGNMENT_STORE store;
  store.set_instance(ZHD_PARTITION_ASSIGNMENT, "p_inner", inner);
  std::vector<ZHD_ASSIGNED_PARTITION> made;
  std::vector<ZHD_PARTITION_RECORD> records;
  const ZHD_STATUS s = zhd_make_assigned_partitions(store, fx.design(), &made, &records);
  ASSERT_TRUE(s) << s.error;
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].name, "p_inner");
  EXPECT_EQ(made[0].instance, inner);
  EXPECT_EQ(made[0].atoms, 2u);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].instance, inner);
}

// A second partition whose instance holds the first one's is refused by the
// prefixes of the two paths, whatever their lengths.
TEST(AssignedPartitions, NestedInstancesOfLongLevelsAreRefused)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok()) << fx.error();
  const std::string outer = "a_rather_long_instance_name_of_level_one";
  const std::string inner = outer + "|and_a_second_rather_long_level_name";
  ASSERT_NE(fx.add_lut(inner + "|lut_inside_both_instances_of_the_test"), nullptr);
  ASSERT_NE(fx.add_lut(outer + "|lut_of_the_outer_level_only"), nullptr);
  ZHD_ASSIGNMENT_STORE store;
  store.set_instance(ZHD_PARTITION_ASSIGNMENT, "p_inner", inner);
  store.set_instance(ZHD_PARTITION_ASSIGNMENT, "p_outer", outer);
  std::vector<ZHD_ASSIGNED_PARTITION> made;
  const ZHD_STATUS s = zhd_make_assigned_partitions(store, fx.design(), &made, nullptr);
  EXPECT_FALSE(s);
  EXPECT_NE(s.error.find("lie one inside the other"), std::string::npos) << s.error;
  EXPECT_TRUE(made.empty());
}

namespace {

// An analyzer instance whose formal port names differ from the nets they
// connect: the clock `tck` reads the design's clock `clk`, `sample[0]` a
// LUT, `sample[1]` and `enable` one pin, and `fired` (a buffer of a register
// of the instance) drives the output `hit`. No register is named after its
// input, so names guessed from the registers would say nothing.
constexpr const char* k_named_analyzer_blif =
    ".model top\n.inputs clk probe_a probe_b\n.outputs hit\n"
    ".names probe_a probe_b x\n11 1\n"
    ".subckt la tck=clk sample[0]=x sample[1]=probe_b enable=probe_b fired=hit\n"
    ".cname mbx_glintrace_inst\n"
    ".end\n"
    ".model la\n.inputs tck sample[0] sample[1] enable\n.outputs fired\n"
    ".latch sample[0] s0 re tck 0\n.latch sample[1] s1 re tck 0\n.latch enable grab re tck 0\n"
    ".names s0 s1 grab hit_now\n111 1\n.latch hit_now held re tck 0\n"
    ".names held fired\n1 1\n"
    ".end\n";

struct ANALYZER_BLOCK_PORTS {
  std::vector<std::string> inputs, outputs;
};

// Imports the netlist, makes the analyzer's partition with or without the
// import's list of instance ports, and answers the names of the box's ports.
ANALYZER_BLOCK_PORTS analyzer_ports(bool with_instance_ports)
{
  MSG_INTERNAL_ERROR::set_test_mode(true);
  HWM_UTILITY::create_device("ZX1S");
  NLX_DESIGN design("ZX1S");
  BLIF_READ_RESULT read = blif_read_text(k_named_analyzer_blif, "la.blif");
  EXPECT_TRUE(read.ok()) << read.error_text();
  const PLACE_IMPORT_RESULT imported = place_import_blif(read.netlist, design);
  EXPECT_TRUE(imported.ok()) << imported.error_text();
  ZHD_ASSIGNMENT_STORE store;
  std::vector<ZHD_ASSIGNED_PARTITION> made;
  const ZHD_STATUS s = zhd_make_assigned_partitions(store, design, &made, nullptr,
                                                    with_instance_ports ? &imported.instance_ports : nullptr);
  EXPECT_TRUE(s) << s.error;
  ANALYZER_BLOCK_PORTS ports;
  for (NLX_ATOM_NODE* n : design.netlist().raw_nodes()) {
    if (!n->is_box()) continue;
    NLX_ATOM_BLACKBOX bb(n);
    for (NLX_ATOM_ITERM* in : n->iterms()) ports.inputs.push_back(bb.get_name(in));
    for (NLX_ATOM_OTERM* out : n->oterms()) ports.outputs.push_back(bb.get_name(out));
  }
  std::sort(ports.inputs.begin(), ports.inputs.end());
  return ports;
}

}  // namespace

// The analyzer's box names its ports after the model's formal ports, one
// port per net (the first formal on it), not after the nets.
TEST(AssignedPartitions, TheAnalyzersBoxPortsCarryTheModelsFormalNames)
{
  const ANALYZER_BLOCK_PORTS ports = analyzer_ports(true);
  EXPECT_EQ(ports.inputs, (std::vector<std::string>{"glintrace_sample[0]", "glintrace_sample[1]", "glintrace_tck"}));
  EXPECT_EQ(ports.outputs, std::vector<std::string>{"glintrace_fired"});
}

// Without the import's list the names are guessed from what the ports feed
// as before: the clock input is the acquisition clock, the rest generated.
TEST(AssignedPartitions, WithoutTheInstancePortsTheAnalyzersPortNamesAreGuessed)
{
  const ANALYZER_BLOCK_PORTS ports = analyzer_ports(false);
  EXPECT_EQ(ports.inputs, (std::vector<std::string>{"glintrace_acq_clk", "iport_0000", "iport_0001"}));
  EXPECT_EQ(ports.outputs, std::vector<std::string>{"oport_0002"}) << "generated names count on over both kinds";
}

// Two clocks of the analyzer, both named as its acquisition clock when the
// names are guessed: the first takes the name, the second a generated one,
// and each keeps its own port and its source.
TEST(AssignedPartitions, TwoGuessedAcquisitionClocksGetAPortEach)
{
  MSG_INTERNAL_ERROR::set_test_mode(true);
  HWM_UTILITY::create_device("ZX1S");
  NLX_DESIGN design("ZX1S");
  BLIF_READ_RESULT read = blif_read_text(
      ".model top\n.inputs c1 c2 d\n.outputs q\n"
      ".subckt la a=c1 b=c2 x=d y=q\n.cname mbx_glintrace_inst\n.end\n"
      ".model la\n.inputs a b x\n.outputs y\n"
      ".latch x r1 re a 0\n.latch r1 r2 re b 0\n.names r2 y\n1 1\n.end\n",
      "two.blif");
  ASSERT_TRUE(read.ok()) << read.error_text();
  ASSERT_TRUE(place_import_blif(read.netlist, design).ok());
  ZHD_ASSIGNMENT_STORE store;
  std::vector<ZHD_ASSIGNED_PARTITION> made;
  const ZHD_STATUS s = zhd_make_assigned_partitions(store, design, &made, nullptr);
  ASSERT_TRUE(s) << s.error;
  std::vector<std::string> names, sources;
  for (NLX_ATOM_NODE* n : design.netlist().raw_nodes()) {
    if (!n->is_box()) continue;
    NLX_ATOM_BLACKBOX bb(n);
    for (NLX_ATOM_ITERM* in : n->iterms()) {
      names.push_back(bb.get_name(in));
      NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_LOCAL);
      sources.push_back(src ? src->get_my_node()->get_instance_name()->get_unit_name() : "");
    }
  }
  std::sort(names.begin(), names.end());
  std::sort(sources.begin(), sources.end());
  EXPECT_EQ(names, (std::vector<std::string>{"glintrace_acq_clk", "iport_0000", "iport_0001"}));
  EXPECT_EQ(sources, (std::vector<std::string>{"c1~clkbuf", "c2~clkbuf", "d~input"}));
}

// The clock constraints found by the nodes' names: a port's own node, and the
// nodes a split moved under a partition instance (with and without a port
// node's suffix), whatever else the design's names look like (a long unit
// ending in the port's last character, a unit with characters the path
// escapes, a name of the port's under a deeper level).
TEST(TimingConstraintsByName, ClockPortNodesMovedUnderAPartitionAreFound)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok()) << fx.error();
  for (const char* path : {"clk", "dcp_2|clk~vpin", "dcp_3|clk", "dcp_4|fast~pad", "dcp_1|a_long_unit_ending_in_clk",
                           "dcp_1|x|clk", "dcp_1|odd\\|clk", "dcp_1|fast~vpin~pad"})
    ASSERT_NE(fx.add_lut(path), nullptr) << path;
  ZHD_ASSIGNMENT_STORE store;
  store.set_instance("CLOCK_PERIOD", "1000", "clk");
  store.set_instance("CLOCK_PERIOD", "2000", "fast");
  TIMING_CONSTRAINTS t;
  std::string why;
  ASSERT_TRUE(zhd_timing_constraints(store, fx.design(), &t, &why)) << why;
  std::vector<std::string> names;
  for (const auto& [name, clock] : t.clocks) names.push_back(fmt::format("{}={}", name, clock.period_ps));
  // "clk" names a node, so its suffixed names are not added; "fast" does not.
  const std::vector<std::string> expected = {
      "clk=1000",  "dcp_2|clk~vpin=1000", "dcp_3|clk=1000", "dcp_4|fast~pad=2000",
      "fast=2000", "fast~pad=2000",       "fast~vpin=2000"};
  EXPECT_EQ(names, expected);
}
