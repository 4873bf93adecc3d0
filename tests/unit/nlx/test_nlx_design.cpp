// The fixture builder, routes along paths, and the design file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "arx/arx_assignments.h"
#include "arx/arx_interfaces.h"
#include "cfg/cfg.h"
#include "dev/dev.h"
#include "msg/msg.h"
#include "nlx/nlx_block.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_fixture.h"
#include "nlx/nlx_image_routing.h"
#include "ztl/ztl_hashing.h"
#include "ztl/ztl_serial.h"

namespace {

namespace fs = std::filesystem;

std::string temp_path(const std::string& leaf)
{
  fs::path dir = fs::temp_directory_path() / fmt::format("nlx_design_test_{}", ::getpid());
  fs::create_directories(dir);
  return (dir / leaf).string();
}

TEST(NlxFixture, PlacementIsCheckedAgainstTheDevice)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok()) << fx.error();
  NLX_ATOM_NODE* lut = fx.add_lut("a|lut");
  NLX_ATOM_NODE* ff = fx.add_ff("a|q[3]");
  EXPECT_EQ(fx.place(lut, "X2_Y3_N0"), "");
  EXPECT_EQ(lut->get_location_element(), DEV_ELEMENT_LAB_LUT);
  EXPECT_NE(fx.place(ff, "X2_Y3_N0"), "") << "a register does not fit a LUT position";
  EXPECT_NE(fx.place(ff, "X99_Y3_N1"), "");
  EXPECT_NE(fx.place(ff, "nonsense"), "");
  EXPECT_EQ(ff->get_location_index(), NLX_LOCATION_UNPLACED) << "a refused placement leaves the atom as it was";
  EXPECT_EQ(fx.place(ff, "X2_Y3_N1"), "");
  EXPECT_EQ(fx.place(ff, NLX_LOCATION_UNPLACED), "");
  EXPECT_FALSE(NLX_FIXTURE("NOPE").ok());
}

// The yes or no of a location check is the check's own: a location that
// fits has no reason against it, one that does not has its reason worded.
TEST(NlxFixture, ALocationFitsExactlyWhenItsCheckFindsNothingAgainstIt)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok()) << fx.error();
  NLX_ATOM_NODE* lut = fx.add_lut("a|lut");
  NLX_ATOM_NODE* ff = fx.add_ff("a|q");
  const DEV_DIE_INFO* die = fx.die();
  struct CASE {
    NLX_ATOM_NODE* atom;
    uint32_t location;
    const char* reason;  // "" when it fits
  } cases[] = {
      {lut, NLX_LOCATION_UNPLACED, ""},
      {lut, die->find_location("X2_Y3_N0"), ""},
      {ff, die->find_location("X2_Y3_N1"), ""},
      {lut, die->find_location("X2_Y3_N1"), "cannot hold a LCELL_COMB"},
      {ff, die->find_location("X2_Y3_N0"), "cannot hold a"},
      {lut, 0x7FFFFFF0u, "is not a location of the device"},
      {lut, dev_gid_from_node(0), "only registers in the routing"},
      {ff, dev_gid_from_node(0x7FFFFFF), "is not a routing element of the device"},
  };
  for (const CASE& c : cases) {
    const std::string why = nlx_check_location(fx.device(), die, c.atom, c.location);
    EXPECT_EQ(nlx_location_fits(fx.device(), die, c.atom, c.location), why.empty()) << c.location << ": " << why;
    if (*c.reason) {
      EXPECT_NE(why.find(c.reason), std::string::npos) << c.location << ": " << why;
    } else {
      EXPECT_EQ(why, "") << c.location;
    }
  }
}

class NlxRouted : public ::testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(fx.ok()) << fx.error();
    a = fx.add_lut("a");
    b = fx.add_ff("b");
    c = fx.add_ff("c");
    ASSERT_EQ(fx.place(a, "X2_Y3_N0"), "");
    ASSERT_EQ(fx.place(b, "X2_Y3_N1"), "");
    ASSERT_EQ(fx.place(c, "X6_Y5_N4"), "");
    tb = fx.connect(a, b, NLX_IPORT::D);
    tc = fx.connect(a, c, NLX_IPORT::D);
  }
  NLX_FIXTURE fx{"ZX1S"};
  NLX_ATOM_NODE *a, *b, *c;
  NLX_ATOM_ITERM *tb, *tc;
};

TEST_F(NlxRouted, ARouteFollowsTheGivenPathAndSharesTheTree)
{
  std::vector<uint32_t> p1 = fx.find_path(tb);
  ASSERT_FALSE(p1.empty());
  ASSERT_EQ(fx.route(tb, p1), "");
  NLX_RE_ROUTING& rt = fx.routing();
  int32_t root = rt.find_source_record(a->get_preferred_oterm());
  ASSERT_NE(root, -1);
  // Source, then the path's elements in order, then the sink.
  std::vector<uint32_t> walked;
  int32_t r = rt.get_first_child(root);
  while (rt.is_routing_element(r)) {
    walked.push_back(rt.element_gid(r));
    r = rt.get_first_child(r);
  }
  EXPECT_EQ(walked, p1);
  EXPECT_EQ(rt.find_sink_record(tb), r);
  size_t used = size_t(rt.used_record_count());

  // The second connection starts on the net's tree.
  std::vector<uint32_t> p2 = fx.find_path(tc, 8);
  ASSERT_FALSE(p2.empty());
  ASSERT_EQ(fx.route(tc, p2), "");
  EXPECT_EQ(size_t(rt.used_record_count()), used + p2.size()) << "the first element of p2 is shared";
  EXPECT_EQ(rt.get_common_ancestor(rt.find_sink_record(tb), rt.find_sink_record(tc)) != -1, true);
  EXPECT_EQ(rt.check_consistency(), "");
  EXPECT_EQ(rt.committed_changes().back(), "fixture_route");
}

TEST_F(NlxRouted, BadPathsAreRefusedWithoutWritingAnything)
{
  // c sits in another LAB, so its path crosses several wires.
  std::vector<uint32_t> p = fx.find_path(tc);
  ASSERT_GE(p.size(), 3u);
  std::vector<uint32_t> no_edge{p.front(), p.back()};
  std::vector<uint32_t> wrong_start(p.begin() + 1, p.end());
  std::vector<uint32_t> wrong_end(p.begin(), p.end() - 1);
  for (const auto& bad : {no_edge, wrong_start, wrong_end, std::vector<uint32_t>{}}) {
    EXPECT_NE(fx.route(tc, bad), "");
    EXPECT_EQ(fx.routing().record_count(), 0);
  }
  EXPECT_NE(fx.route(tb, std::vector<std::string>{"R4_X999_Y0_N0_I0"}), "");
  NLX_ATOM_NODE* lone = fx.add_ff("lone");
  EXPECT_NE(fx.route(lone->get_input_term_by_type(NLX_IPORT::D), p), "") << "no driver";
}

TEST_F(NlxRouted, PathsByNameAndOtherNetsElementsAreAvoided)
{
  std::vector<uint32_t> p = fx.find_path(tb);
  const RGV_ROUTE_INFO* ri = fx.die()->get_route_info();
  std::vector<std::string> names;
  for (uint32_t g : p) names.push_back(ri->get_name(g));
  ASSERT_EQ(fx.route(tb, names), "");
  // Another net between the same places must take other elements.
  NLX_ATOM_NODE* a2 = fx.add_lut("a2");
  NLX_ATOM_NODE* b2 = fx.add_ff("b2");
  ASSERT_EQ(fx.place(a2, "X2_Y3_N3"), "");
  ASSERT_EQ(fx.place(b2, "X2_Y3_N4"), "");
  NLX_ATOM_ITERM* t2 = fx.connect(a2, b2, NLX_IPORT::D);
  std::vector<uint32_t> q = fx.find_path(t2);
  ASSERT_FALSE(q.empty());
  for (uint32_t g : q) EXPECT_EQ(std::count(p.begin(), p.end(), g), 0) << ri->get_name(g);
}

TEST_F(NlxRouted, RegistersInTheRoutingSplitTheirTree)
{
  // A register on a wire between a and c, and one tree through it.
  const RGV_ROUTE_INFO* ri = fx.die()->get_route_info();
  DEV_GID wire = DEV_ILLEGAL_GLOBAL_ID;
  for (DEV_GID g : ri->gids())
    if (ri->get_volu_register_gid(g) == g && ri->get_xy(g) == std::make_pair(4, 4)) {
      wire = g;
      break;
    }
  ASSERT_NE(wire, DEV_ILLEGAL_GLOBAL_ID);
  NLX_ATOM_NODE* pipe = fx.add_ff("pipe");
  EXPECT_NE(fx.place(pipe, wire), "") << "a register in mode 394 cannot sit on a wire";
  pipe->set_mode(NLX_PHYS_VOLU);
  ASSERT_EQ(fx.place(pipe, wire), "");
  auto out_elem = nlx_term_pin_elements(fx.die(), a->get_preferred_oterm());
  auto in_elem = nlx_term_pin_elements(fx.die(), tc);
  std::vector<uint32_t> p1 = fx.find_element_path(dev_gid_from_node(out_elem.nodes[0]), wire, 8);
  std::vector<uint32_t> p2 = fx.find_element_path(wire, dev_gid_from_node(in_elem.nodes[0]), 8);
  ASSERT_FALSE(p1.empty());
  ASSERT_FALSE(p2.empty());
  p1.insert(p1.end(), p2.begin() + 1, p2.end());
  ASSERT_EQ(fx.route(tc, p1), "");
  NLX_RE_ROUTING& rt = fx.routing();
  std::vector<int32_t> leaves_before = rt.all_leaves();
  EXPECT_EQ(rt.split_at_all_routing_registers(), 1u);
  EXPECT_EQ(rt.all_leaves(), leaves_before) << "the merged view is unchanged";
  EXPECT_EQ(rt.check_consistency(), "");
  EXPECT_EQ(rt.raw_source_record(pipe->get_preferred_oterm()) != -1, true);
}

// A small design using every kind of data the file holds.
void build_rich_design(NLX_FIXTURE& fx)
{
  NLX_ATOM_NODE* a = fx.add_lut("top_a|lut\\|x", 3, 0x96);
  NLX_ATOM_NODE* q = fx.add_ff("bus|q[3]");
  NLX_ATOM_NODE* box = fx.add_box("u_part");
  NLX_ATOM_NODE* pin = fx.add_box_port(box, "din", true);
  NLX_ATOM_NODE* pout = fx.add_box_port(box, "dout", false);
  NLX_ATOM_NODE* inner = fx.add_lut("inner", 2, 0x6, box->get_child_netlist());
  fx.place(a, "X2_Y3_N0");
  fx.place(q, "X2_Y3_N1");
  fx.connect(a, q, NLX_IPORT::D);
  fx.connect(q, box, NLX_IPORT::D);  // box input literal 0 = "din"
  fx.connect(pin, inner, NLX_IPORT::DATAA);
  fx.connect(inner, pout, NLX_IPORT::D);
  fx.connect(box, a, NLX_IPORT::DATAB);
  q->set_bit(NLX_ATOM_BITS_ECO_MODIFIED);
  q->set_flags(NLX_NODE_FLAG_UNASSIGNED);
  q->set_enum_parameter_value(18, 2);
  ZTL_BOOL_VECTOR v(40);
  v.set(33);
  q->set_bitvec_parameter_value(4, v);
  NLX_PARAM text;
  text.kind = NLX_PARAM_KIND::TEXT;
  text.id = 7;
  text.text = "a \"quoted\"\nvalue";
  q->set_parameter(text);
  a->get_input_term_by_type(NLX_IPORT::DATAA)->set_vcc();
  a->get_input_term_by_type(NLX_IPORT::DATAC)->set_global(NLX_GLOBAL_ROW);
  a->get_input_term_by_type(NLX_IPORT::DATAC)->invert();
  a->set_eplace_location(120.0f, 10.0f);
  q->get_preferred_oterm()->set_instance_name(fx.design().names().create_instance_name_from_path("bus|q[3]~out"));
  fx.netlist().set_created_from("x", "y");
  fx.netlist().append_compiler_placed_region({1, ZTL::BBOX<2, int>(0, 0, 3, 4), 2});
  ARX_INSTANCE_NAME* syn = fx.design().names().create_synthesized_name(q->get_instance_name(), "GLT_FF_0");
  syn->set_flag(ARX_INAME_FLAG_KEEP);
  ARX_CREATE_ASGN_INFO info;
  info.section_kind = 37;
  info.type = ARX_ASGN_LOCATION;
  info.target = "bus|q[3]";
  info.value = "X2_Y3_N1";
  info.target_instance = q->get_instance_name();
  info.has_target_instance = true;
  ARX_ASSIGNMENT* asg = fx.design().names().get_component("", "")->create_assignment(info);
  asg->set_flag(5);
  asg->create_option(q->get_instance_name());
  NLX_ATOM_ITERM* t = q->get_input_term_by_type(NLX_IPORT::D);
  EXPECT_EQ(fx.route_connection(t), "");
  fx.routing().set_port_flags(fx.routing().find_sink_record(t), 9);
  fx.routing().set_dorlet_id(fx.routing().find_sink_record(t), 2);
}

TEST(NlxDesignFile, EveryKindOfDataSurvivesARoundTrip)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok());
  build_rich_design(fx);
  for (bool compress : {false, true}) {
    std::string path = temp_path(compress ? "rich.zdb.gz" : "rich.zdb");
    std::string err;
    ASSERT_TRUE(nlx_save_design(fx.design(), path, compress, &err)) << err;
    NLX_LOAD_RESULT r = nlx_load_design(path);
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(nlx_compare_designs(fx.design(), *r.design), "");
    // Loaded objects work, not only print alike.
    NLX_DESIGN& d = *r.design;
    NLX_ATOM_NODE* q = d.netlist().get_atom_by_id(
        d.names().get_instance_name("bus|q[3]") ? fx.netlist().raw_nodes()[1]->get_id() : 0);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->get_instance_name(), d.names().get_instance_name("bus|q[3]"));
    EXPECT_EQ(d.routing().find_sink_record(q->get_input_term_by_type(NLX_IPORT::D)),
              fx.routing().find_sink_record(fx.netlist().raw_nodes()[1]->get_input_term_by_type(NLX_IPORT::D)));
    NLX_ATOM_NODE* inner = d.netlist().raw_nodes()[2]->get_child_netlist()->raw_nodes()[2];
    EXPECT_EQ(inner->get_input_term_by_type(NLX_IPORT::DATAA)->get_source(1), q->get_preferred_oterm())
        << "hierarchy pairs work after loading";
    EXPECT_EQ(d.names().get_component("", "")->get_root_section()->find_assignments(ARX_ASGN_LOCATION, "bus|q[3]").size(), 1u);
  }
  std::string dump = nlx_dump_design(fx.design());
  EXPECT_NE(dump.find("device \"ZX1S\""), std::string::npos);
  EXPECT_NE(dump.find("place X2_Y3_N1"), std::string::npos) << dump;
  EXPECT_NE(dump.find("LAB_RE_X2_Y3_N1_I0"), std::string::npos) << "routing elements are named";
}

// Interface descriptions are saved with the names of every namespace and read
// back; a design without any writes no section for them, so an image of the
// layout before them is also what such a design writes, and loads.
TEST(NlxDesignFile, InterfaceDescriptionsRoundTrip)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok());
  build_rich_design(fx);
  const std::string plain = nlx_design_to_image(fx.design());
  for (const ZTL_SERIAL_SECTION_VIEW& v : ztl_serial_sections(plain))
    EXPECT_NE(v.tag, "IFCS") << "no descriptions, no section";
  ARX_NAMESPACE* inner = fx.design().namespaces().back().get();
  ASSERT_NE(inner, &fx.design().names());
  ARX_IF_JSON a(inner->get_root());
  a.init();
  a.add_type("v:l:t:1.0", {{"p", "r", "p"}, {"with \"quotes\"", "", "x|y"}}, {{"k", "v"}});
  a.add_type("v:l:u:2.0", {}, {});
  ASSERT_TRUE(a.apply());
  ARX_IF_JSON b(fx.design().names().get_instance_name("bus|q[3]"));
  b.init();
  b.add_type("v:l:t:1.0", {{"q", "acq_clk", "q"}}, {});
  ASSERT_TRUE(b.apply());
  NLX_LOAD_RESULT r = nlx_design_from_image(nlx_design_to_image(fx.design()), "ifc.zdb");
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(nlx_compare_designs(fx.design(), *r.design), "");
  const ARX_NAMESPACE* back = r.design->namespaces().back().get();
  ASSERT_NE(back->get_interface_description(back->get_root()), nullptr);
  EXPECT_EQ(*back->get_interface_description(back->get_root()), a.description());
  ARX_IF_JSON read(r.design->names().get_instance_name("bus|q[3]"));
  ASSERT_TRUE(read.init());
  EXPECT_EQ(read.get_role("q"), "acq_clk");
  EXPECT_NE(nlx_dump_design(*r.design).find(R"(interface 0 [{"type":"v:l:t:1.0")"), std::string::npos);
}

TEST(NlxDesignFile, GeneratedRoutedDesignOfTenThousandAtomsRoundTrips)
{
  NLX_FIXTURE fx("ZX2M");
  ASSERT_TRUE(fx.ok()) << fx.error();
  NLX_GENERATE_OPTIONS opt;
  opt.atoms = 10000;
  opt.lut_inputs = 3;
  NLX_GENERATE_REPORT rep = nlx_generate_design(fx, opt);
  ASSERT_EQ(rep.error, "");
  EXPECT_EQ(rep.atoms, 10000u);
  EXPECT_EQ(fx.netlist().atom_count(), 10000u);
  // Greedy routes without rip-up: a part of the connections stays unrouted.
  EXPECT_GT(rep.routed, rep.connections / 3);
  EXPECT_EQ(fx.routing().check_consistency(), "");
  std::string path = temp_path("gen.zdb");
  std::string err;
  ASSERT_TRUE(nlx_save_design(fx.design(), path, false, &err)) << err;
  NLX_LOAD_RESULT r = nlx_load_design(path);
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(nlx_compare_designs(fx.design(), *r.design), "");
  EXPECT_EQ(r.design->routing().roots().size(), fx.routing().roots().size());
}

TEST(NlxDesignFile, StalePortsAreHarmlessAndDanglingRoutesAreNotSaved)
{
  NLX_FIXTURE fx("ZX1S");
  NLX_ATOM_NODE* a = fx.add_lut("a");
  NLX_ATOM_NODE* b = fx.add_ff("b");
  NLX_ATOM_NODE* c = fx.add_ff("c");
  fx.place(a, "X2_Y3_N0");
  fx.place(b, "X2_Y3_N1");
  fx.place(c, "X2_Y3_N2");
  NLX_ATOM_ITERM* tb = fx.connect(a, b, NLX_IPORT::D);
  NLX_ATOM_ITERM* tc = fx.connect(a, c, NLX_IPORT::D);
  ASSERT_EQ(fx.route_connection(tb), "");
  ASSERT_EQ(fx.route_connection(tc), "");
  std::string path = temp_path("stale.zdb");
  std::string err;
  // c's routing is erased and c deleted: its port entry stays, unreferenced.
  fx.routing().erase(tc);
  fx.netlist().delete_node(c);
  ASSERT_TRUE(nlx_save_design(fx.design(), path, false, &err)) << err;
  NLX_LOAD_RESULT r = nlx_load_design(path);
  ASSERT_TRUE(r) << r.error;
  // b deleted while its sink record remains: saving is refused.
  fx.netlist().delete_node(b);
  EXPECT_FALSE(nlx_save_design(fx.design(), path, false, &err));
  EXPECT_NE(err.find("names a port that is not in the design"), std::string::npos) << err;
  EXPECT_TRUE(nlx_load_design(path)) << "the earlier file is untouched";
}

// Routes reach atoms inside blocks: their records name the block's atoms,
// which the file keeps and the reader finds again.
TEST(NlxDesignFile, RoutesIntoABlockRoundTrip)
{
  NLX_FIXTURE fx("ZX1S");
  NLX_ATOM_NODE* a = fx.add_lut("a");
  NLX_ATOM_NODE* box = fx.add_box("blk");
  NLX_ATOM_NODE* port = fx.add_box_port(box, "i", true);
  NLX_ATOM_NODE* inner = fx.add_ff("q", box->get_child_netlist());
  fx.place(a, "X2_Y3_N0");
  fx.place(inner, "X2_Y3_N1");
  fx.connect(a, box, 20);
  NLX_ATOM_ITERM* d = fx.connect(port, inner, NLX_IPORT::D);
  ASSERT_EQ(d->get_source(NLX_TRAVERSE_FLATTEN), a->get_preferred_oterm());
  // The fixture's router stays in the top netlist: a route of port records.
  const int32_t root = fx.routing().insert_source(a->get_preferred_oterm());
  ASSERT_GE(fx.routing().insert_sink(root, d), 0);
  ASSERT_FALSE(fx.routing().find_sink_records(d).empty());
  EXPECT_EQ(nlx_check_saveable(fx.design()), "");
  NLX_LOAD_RESULT r = nlx_design_from_image(nlx_design_to_image(fx.design()), "blk.zdb");
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(nlx_compare_designs(*r.design, fx.design()), "");
  NLX_ATOM_NODE* back = nlx_find_atom_below(&r.design->netlist(), inner->get_id());
  ASSERT_NE(back, nullptr);
  EXPECT_FALSE(r.design->routing().find_sink_records(back->get_input_term_by_type(NLX_IPORT::D, 0)).empty());
}

// A block with a namespace of its own is reached from the top's names
// through its box's name, after loading as before saving.
TEST(NlxDesignFile, ABlocksNamespaceIsLinkedFromItsBoxAfterLoading)
{
  NLX_FIXTURE fx("ZX1S");
  NLX_ATOM_NODE* box = fx.add_box("blk");
  fx.add_ff("q", box->get_child_netlist());
  ASSERT_NE(fx.design().netlist().get_namespace(), box->get_child_netlist()->get_namespace());
  NLX_LOAD_RESULT r = nlx_design_from_image(nlx_design_to_image(fx.design()), "blk.zdb");
  ASSERT_TRUE(r) << r.error;
  NLX_ATOM_NODE* back = nlx_find_atom_below(&r.design->netlist(), box->get_id());
  ASSERT_NE(back, nullptr);
  ARX_NAMESPACE* top = r.design->netlist().get_namespace();
  ARX_NAMESPACE* own = back->get_child_netlist()->get_namespace();
  ASSERT_NE(own, top);
  EXPECT_EQ(top->get_model_linker()->lookup(back->get_instance_name()), own->get_root());
}

// A block whose members kept the names of their parent's namespace (made
// without renaming) is saved and read back: each member and output keeps
// its name, held by the parent's namespace; a design without such names
// writes the same bytes as before.
TEST(NlxDesignFile, MembersNamedInTheParentsNamespaceRoundTrip)
{
  NLX_FIXTURE fx("ZX1S");
  NLX_ATOM_NODE* a = fx.add_lut("a");
  NLX_ATOM_NODE* q = fx.add_ff("u|q");
  fx.connect(a, q, NLX_IPORT::D);
  const std::string plain = nlx_design_to_image(fx.design());
  NLX_ATOM_NETLIST& top = fx.design().netlist();
  NLX_BLOCK_REQUEST request;
  request.instance = top.get_namespace()->create_instance_name("blk", "", "", top.get_namespace()->get_root());
  request.namespace_name = "blk";
  request.members = {q};
  request.rename = false;
  const NLX_BLOCK block = nlx_make_block(fx.design(), request);
  ASSERT_NE(block.netlist, nullptr);
  ASSERT_EQ(q->get_parent_netlist(), block.netlist);
  ASSERT_EQ(q->get_instance_name()->get_namespace(), top.get_namespace());
  EXPECT_EQ(nlx_check_saveable(fx.design()), "");
  const std::string image = nlx_design_to_image(fx.design());
  EXPECT_NE(image, plain);
  NLX_LOAD_RESULT r = nlx_design_from_image(image, "kept.zdb");
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(nlx_compare_designs(*r.design, fx.design()), "");
  NLX_ATOM_NODE* back = nlx_find_atom_below(&r.design->netlist(), q->get_id());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->get_string_hpath(), q->get_string_hpath());
  EXPECT_EQ(back->get_instance_name()->get_namespace(), r.design->netlist().get_namespace());
  EXPECT_NE(back->get_parent_netlist(), &r.design->netlist());
  // Saved again, the same bytes.
  EXPECT_EQ(nlx_design_to_image(*r.design), image);
}

// A block made with renaming gives each member (and each output with a name
// of its own) the name of the same levels in the block's namespace: the
// short path it had, units holding the path's special characters included.
TEST(NlxDesignFile, RenamedMembersKeepTheirPathsInTheBlocksNamespace)
{
  NLX_FIXTURE fx("ZX1S");
  const std::vector<std::string> paths{"a", "u|q", "u|w|r", "x\\:y|z", "p\\|r", "s\\\\t|k[3]"};
  std::vector<NLX_ATOM_NODE*> members;
  for (const std::string& path : paths) members.push_back(fx.add_ff(path));
  NLX_ATOM_NODE* driver = fx.add_lut("drv");
  for (NLX_ATOM_NODE* m : members) fx.connect(driver, m, NLX_IPORT::D);
  NLX_ATOM_NETLIST& top = fx.design().netlist();
  std::vector<std::string> before;
  for (NLX_ATOM_NODE* m : members) before.push_back(m->get_instance_name()->get_short_hpath());
  NLX_BLOCK_REQUEST request;
  request.instance = top.get_namespace()->create_instance_name("blk", "", "", top.get_namespace()->get_root());
  request.namespace_name = "blk";
  request.members = members;
  const NLX_BLOCK block = nlx_make_block(fx.design(), request);
  ASSERT_NE(block.netlist, nullptr);
  for (size_t i = 0; i < members.size(); ++i) {
    const ARX_INSTANCE_NAME* name = members[i]->get_instance_name();
    ASSERT_NE(name, nullptr) << paths[i];
    EXPECT_EQ(name->get_namespace(), block.names) << paths[i];
    EXPECT_EQ(name->get_short_hpath(), before[i]) << paths[i];
    EXPECT_EQ(block.names->get_instance_name(before[i]), name) << paths[i];
  }
  EXPECT_EQ(members[3]->get_instance_name()->get_parent()->get_unit_name(), "x:y");
  EXPECT_EQ(members[4]->get_instance_name()->get_unit_name(), "p|r");
  EXPECT_EQ(nlx_check_saveable(fx.design()), "");
}

// A design with a block keeps the block's share of the routing in a section
// of its own: the routes between the block's atoms, and of a route entering
// it the branch that serves only its sinks, keyed by the boundary port it
// enters through; the trunk that also serves the top stays with the top.
// Loading puts the sections together into exactly the forest that was saved;
// a file of the one-forest layout still loads, and shares that do not add up
// are refused.
struct BLOCK_ROUTES {
  NLX_FIXTURE fx{"ZX1S"};
  NLX_ATOM_NODE* port = nullptr;
  int32_t trunk = -1, branch = -1, inner_root = -1, top_sink = -1;

  BLOCK_ROUTES()
  {
    NLX_ATOM_NODE* a = fx.add_lut("a");
    NLX_ATOM_NODE* t = fx.add_ff("t");
    NLX_ATOM_NODE* box = fx.add_box("blk");
    port = fx.add_box_port(box, "i", true);
    NLX_ATOM_NODE* q = fx.add_ff("q", box->get_child_netlist());
    NLX_ATOM_NODE* l = fx.add_lut("l", 4, 0x6996966996696996ull, box->get_child_netlist());
    fx.connect(a, box, 20);
    NLX_ATOM_ITERM* td = fx.connect(a, t, NLX_IPORT::D);
    NLX_ATOM_ITERM* qd = fx.connect(port, q, NLX_IPORT::D);
    NLX_ATOM_ITERM* ld = fx.connect(q, l, NLX_IPORT::DATAA);
    NLX_RE_ROUTING& rt = fx.routing();
    // a -> 100 -> 101 -> t.D, and 101 -> 102 -> q.D inside the block.
    const int32_t root = rt.insert_source(a->get_preferred_oterm());
    trunk = rt.append_child(root, 100);
    const int32_t fork = rt.append_child(trunk, 101);
    top_sink = rt.insert_sink(fork, td);
    branch = rt.append_child(fork, 102);
    rt.insert_sink(branch, qd);
    // q -> 103 -> l.DATAA, wholly inside; a record freed on the way.
    inner_root = rt.insert_source(q->get_preferred_oterm());
    rt.erase_record(rt.append_child(inner_root, 104));
    rt.insert_sink(rt.append_child(inner_root, 103), ld);
  }
};

struct SHARE_RECORD {
  int32_t id;
  NLX_RE_ROUTING_RECORD words;
};

void expect_same_routing(const NLX_RE_ROUTING& a, const NLX_RE_ROUTING& b)
{
  EXPECT_EQ(a.records(), b.records());
  EXPECT_EQ(a.header(), b.header());
  EXPECT_EQ(a.port_info(), b.port_info());
  EXPECT_EQ(a.port_namespaces(), b.port_namespaces());
  EXPECT_EQ(a.flag_bytes(), b.flag_bytes());
  EXPECT_EQ(a.split_bits().words(), b.split_bits().words());
}

// The blocks' shares of the routing written on a thread of its own, beside
// the other sections, make the file and checksum written in turn.
TEST(NlxDesignFile, RoutingWrittenOnAThreadMakesTheSameFile)
{
  BLOCK_ROUTES b;
  ASSERT_TRUE(b.fx.ok()) << b.fx.error();
  auto image = [&](const char* aside_from, uint32_t* crc) {
    const CFG_SCOPED_VALUE aside("nlx_image_routing_aside_records", aside_from);
    NLX_IMAGE_SCOPE scope;
    scope.crc = crc;
    return nlx_design_to_image(b.fx.design(), scope);
  };
  uint32_t in_turn_crc = 0, aside_crc = 0;
  const std::string in_turn = image("1000000000", &in_turn_crc);
  const std::string aside = image("1", &aside_crc);
  EXPECT_EQ(aside, in_turn);
  EXPECT_EQ(aside_crc, in_turn_crc);
  EXPECT_EQ(aside_crc, ZTL::crc32_bytes(aside.data(), aside.size()));
  ZTL_SERIAL_READER r(aside, NLX_DESIGN_KIND, NLX_DESIGN_SCHEMA, "aside");
  EXPECT_TRUE(r.has_section("RTAB"));
  EXPECT_TRUE(r.has_section(nlx_routing_section_tag(1)));
  const NLX_LOAD_RESULT back = nlx_design_from_image(aside, "aside");
  ASSERT_TRUE(back) << back.error;
  expect_same_routing(back.design->routing(), b.fx.routing());
}

// A routing made while the image is written (in place of the routing given)
// makes the file and checksum of the routing given, whether the routing is
// split by block (made on the routing's thread) or not (made where the
// routing is written); made once however often it is asked for. A routing
// that could not be made gives an image without routing.
TEST(NlxDesignFile, RoutingMadeWhileTheImageIsWrittenMakesTheSameFile)
{
  BLOCK_ROUTES blocks;
  ASSERT_TRUE(blocks.fx.ok()) << blocks.fx.error();
  NLX_FIXTURE flat("ZX2M");
  ASSERT_TRUE(flat.ok()) << flat.error();
  NLX_GENERATE_OPTIONS opt;
  opt.atoms = 300;
  opt.lut_inputs = 3;
  ASSERT_EQ(nlx_generate_design(flat, opt).error, "");
  ASSERT_GT(flat.routing().roots().size(), 0u);
  for (NLX_FIXTURE* fx : {&blocks.fx, &flat}) {
    const bool split = nlx_routing_split_by_block(fx->design());
    NLX_IMAGE_SCOPE given;
    uint32_t given_crc = 0;
    given.crc = &given_crc;
    given.routing = &fx->routing();
    const std::string expected = nlx_design_to_image(fx->design(), given);
    for (const char* aside_from : {"1", "1000000000"}) {
      const CFG_SCOPED_VALUE aside("nlx_image_routing_aside_records", aside_from);
      std::once_flag once;
      int made = 0, asked = 0;
      NLX_IMAGE_SCOPE later;
      uint32_t later_crc = 0;
      later.crc = &later_crc;
      const auto later_routing = [&]() -> const NLX_RE_ROUTING* {
        std::call_once(once, [&] { ++made; });
        ++asked;
        return &fx->routing();
      };
      EXPECT_EQ(nlx_design_to_image(fx->design(), later, later_routing), expected) << split << " " << aside_from;
      EXPECT_EQ(later_crc, given_crc);
      EXPECT_EQ(made, 1);
      EXPECT_GE(asked, 1);
      const std::string without =
          nlx_design_to_image(fx->design(), NLX_IMAGE_SCOPE{}, []() -> const NLX_RE_ROUTING* { return nullptr; });
      ZTL_SERIAL_READER r(without, NLX_DESIGN_KIND, NLX_DESIGN_SCHEMA, "without");
      EXPECT_TRUE(r.has_section("NETL"));
      EXPECT_FALSE(r.has_section("RTAB") || r.has_section("ROUT")) << split;
    }
  }
}

// The names section of a design image, record by record, to damage and
// write again.
struct NAME_RECORD {
  uint32_t id, parent;
  std::string unit, comp;
  uint32_t flags, origin;
};
struct NAME_SPACE {
  std::string unit, comp;
  uint32_t flags;
  std::vector<NAME_RECORD> names;
  std::vector<std::pair<uint32_t, uint32_t>> foreign;
};

std::vector<NAME_SPACE> read_name_spaces(ZTL_SERIAL_CURSOR c)
{
  std::vector<NAME_SPACE> out(c.u32());
  for (NAME_SPACE& ns : out) {
    ns.unit = c.str();
    ns.comp = c.str();
    ns.flags = c.u32();
    ns.names.resize(c.u64());
    for (NAME_RECORD& n : ns.names) {
      n.id = c.u32();
      n.parent = c.u32();
      n.unit = c.str();
      n.comp = c.str();
      n.flags = c.u32();
      n.origin = c.u32();
      if (n.origin == 0xFFFFFFFEu) ns.foreign.emplace_back(0, 0);
    }
    for (auto& [index, id] : ns.foreign) index = c.u32(), id = c.u32();
  }
  return out;
}

// The image with its names section replaced (and `extra` bytes after it).
std::string with_names(const std::string& image, const std::vector<NAME_SPACE>& spaces, uint32_t extra = 0)
{
  ZTL_SERIAL_READER r(image, NLX_DESIGN_KIND, NLX_DESIGN_SCHEMA, "names");
  ZTL_SERIAL_WRITER w(NLX_DESIGN_KIND, r.schema_version());
  for (const std::string& tag : r.tags()) {
    w.begin_section(tag);
    if (tag == "NAMS") {
      w.u32(uint32_t(spaces.size()));
      for (const NAME_SPACE& ns : spaces) {
        w.str(ns.unit);
        w.str(ns.comp);
        w.u32(ns.flags);
        w.u64(ns.names.size());
        for (const NAME_RECORD& n : ns.names) {
          w.u32(n.id);
          w.u32(n.parent);
          w.str(n.unit);
          w.str(n.comp);
          w.u32(n.flags);
          w.u32(n.origin);
        }
        for (const auto& [index, id] : ns.foreign) w.u32(index), w.u32(id);
      }
      for (uint32_t k = 0; k < extra; ++k) w.u8(0);
    } else {
      ZTL_SERIAL_CURSOR c = r.section(tag);
      std::string bytes(c.remaining(), '\0');
      c.raw(bytes.data(), bytes.size());
      w.raw(bytes.data(), bytes.size());
    }
    w.end_section();
  }
  return w.finish();
}

// A design's namespaces read side by side (each on a thread of its own)
// make the design read in turn, and a damaged names section is refused with
// the refusal of the reading in turn, the first in the file's order.
TEST(NlxDesignFile, NamespacesReadSideBySideAsInTurn)
{
  NLX_FIXTURE fx("ZX1S");
  build_rich_design(fx);
  for (const char* root : {"blk_a", "blk_b"}) {
    ARX_NAMESPACE* ns = fx.design().create_namespace(root);
    for (int k = 0; k < 40; ++k) ns->create_instance_name_from_path(fmt::format("u{}|r[{}]", k % 5, k));
  }
  const std::string image = nlx_design_to_image(fx.design());
  ZTL_SERIAL_READER r(image, NLX_DESIGN_KIND, NLX_DESIGN_SCHEMA, "names");
  const std::vector<NAME_SPACE> as_saved = read_name_spaces(r.section("NAMS"));
  EXPECT_EQ(with_names(image, as_saved), image);
  // The design's own namespaces, then blk_a (a) and blk_b (b).
  ASSERT_GE(as_saved.size(), 3u);
  const size_t a = as_saved.size() - 2, b = as_saved.size() - 1;
  auto named = [](NAME_SPACE& ns, const char* unit) -> NAME_RECORD& {
    for (NAME_RECORD& n : ns.names)
      if (n.unit == unit) return n;
    throw std::runtime_error(unit);
  };
  // A name of blk_a whose origin another namespace holds (the index and id
  // follow blk_a's names).
  std::vector<NAME_SPACE> written = as_saved;
  named(written[a], "r[1]").origin = 0xFFFFFFFEu;
  written[a].foreign = {{0u, as_saved[0].names.front().id}};
  struct CASE {
    const char* name;
    std::function<void(std::vector<NAME_SPACE>&)> damage;
    uint32_t extra;
  };
  const std::vector<CASE> cases = {
      {"as written", [](std::vector<NAME_SPACE>&) {}, 0},
      {"a name before its parent", [&](std::vector<NAME_SPACE>& s) { named(s[b], "r[7]").parent = 9999; }, 0},
      {"an origin in a later namespace", [&](std::vector<NAME_SPACE>& s) { s[a].foreign[0].first = uint32_t(b); }, 0},
      {"both: the first namespace's refusal",
       [&](std::vector<NAME_SPACE>& s) {
         s[a].foreign[0].first = uint32_t(b);
         named(s[b], "r[7]").parent = 9999;
       },
       0},
      {"a name twice", [&](std::vector<NAME_SPACE>& s) { named(s[a], "r[3]").id = named(s[a], "r[8]").id; }, 0},
      {"a namespace without a name", [&](std::vector<NAME_SPACE>& s) { s[b].unit.clear(); }, 0},
      {"bytes after the names", [](std::vector<NAME_SPACE>&) {}, 3},
  };
  for (const CASE& c : cases) {
    std::vector<NAME_SPACE> damaged = written;
    c.damage(damaged);
    const std::string file = with_names(image, damaged, c.extra);
    auto load = [&](const char* on_thread) {
      const CFG_SCOPED_VALUE v("nlx_load_names_on_thread", on_thread);
      const NLX_LOAD_RESULT back = nlx_design_from_image(file, "names");
      return back ? nlx_design_to_image(*back.design) : "refused: " + back.error;
    };
    const std::string in_turn = load("1000000000");
    EXPECT_EQ(load("1"), in_turn) << c.name;
    EXPECT_EQ(in_turn.starts_with("refused: "), c.damage != nullptr && std::string(c.name) != "as written") << c.name;
  }
}

TEST(NlxDesignFile, EachBlockKeepsItsShareOfTheRoutingApart)
{
  BLOCK_ROUTES b;
  ASSERT_TRUE(b.fx.ok()) << b.fx.error();
  const NLX_RE_ROUTING& rt = b.fx.routing();
  ASSERT_EQ(rt.check_consistency(), "");
  const std::string image = nlx_design_to_image(b.fx.design());
  ZTL_SERIAL_READER r(image, NLX_DESIGN_KIND, NLX_DESIGN_SCHEMA, "blk");
  EXPECT_EQ(r.schema_version(), 2u);
  EXPECT_FALSE(r.has_section("ROUT"));
  ASSERT_TRUE(r.has_section("RTAB"));
  ASSERT_TRUE(r.has_section(nlx_routing_section_tag(1)));
  for (const auto& tag : r.tags()) EXPECT_EQ(nlx_is_routing_section(tag), tag[0] == 'R') << tag;

  // The block's share: the branch to q.D and the route inside; one entry, the
  // branch, keyed by the port it enters through.
  auto c = r.section(nlx_routing_section_tag(1));
  EXPECT_EQ(c.u32(), 1u);
  std::set<int32_t> share;
  for (const SHARE_RECORD& rec : c.pod_vector<SHARE_RECORD>()) {
    EXPECT_EQ(rec.words, rt.records()[size_t(rec.id)]) << rec.id;
    share.insert(rec.id);
  }
  std::set<int32_t> expected{b.branch, rt.get_first_child(b.branch), b.inner_root};
  for (int32_t x : rt.preorder_subtree(b.inner_root)) expected.insert(x);
  EXPECT_EQ(share, expected);
  const auto entries = c.pod_vector<std::pair<int32_t, uint32_t>>();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], std::make_pair(b.branch, uint32_t(b.port->get_id())));
  EXPECT_FALSE(share.contains(b.trunk));
  EXPECT_FALSE(share.contains(b.top_sink));

  NLX_LOAD_RESULT back = nlx_design_from_image(image, "blk");
  ASSERT_TRUE(back) << back.error;
  expect_same_routing(back.design->routing(), rt);
  EXPECT_EQ(nlx_compare_designs(*back.design, b.fx.design()), "");
  EXPECT_EQ(nlx_design_to_image(*back.design), image);

  // The same design written the old way, its forest in one section.
  ZTL_SERIAL_WRITER old_routing(NLX_DESIGN_KIND, 1);
  old_routing.begin_section("ROUT");
  old_routing.pod_vector(rt.records());
  for (int32_t v : {rt.header().first_root, rt.header().last_root, rt.header().free_head, rt.header().free_count})
    old_routing.i32(v);
  old_routing.pod_vector(rt.port_info());
  old_routing.pod_vector(rt.port_namespaces());
  old_routing.u64(rt.split_bits().size());
  old_routing.pod_vector(rt.split_bits().words());
  old_routing.pod_vector(rt.flag_bytes());
  old_routing.pod_vector(std::vector<std::pair<int32_t, int32_t>>{});
  old_routing.pod_vector(std::vector<std::pair<int32_t, uint32_t>>{});
  old_routing.end_section();
  const std::string routing_image = old_routing.finish();
  auto assemble = [&](const std::vector<ZTL_SERIAL_SECTION_VIEW>& views, uint32_t schema) {
    ZTL_SERIAL_ASSEMBLY a = ztl_serial_assemble(NLX_DESIGN_KIND, schema, views);
    std::string out = a.head;
    for (std::string_view s : a.sections) out += s;
    return out + a.tail;
  };
  std::vector<ZTL_SERIAL_SECTION_VIEW> views, without_share;
  // The routing graph's name stays: the element ids of this routing are made
  // up, not steps of the graph, which an image without the name is checked for.
  for (const ZTL_SERIAL_SECTION_VIEW& v : ztl_serial_sections(image)) {
    if (v.tag != nlx_routing_section_tag(1)) without_share.push_back(v);
    if (!nlx_is_routing_section(v.tag) || v.tag == NLX_ROUTING_GRAPH_SECTION) views.push_back(v);
  }
  views.push_back(ztl_serial_sections(routing_image).front());
  NLX_LOAD_RESULT old = nlx_design_from_image(assemble(views, 1), "old");
  ASSERT_TRUE(old) << old.error;
  expect_same_routing(old.design->routing(), rt);

  NLX_LOAD_RESULT missing = nlx_design_from_image(assemble(without_share, 2), "missing");
  EXPECT_FALSE(missing);
  EXPECT_NE(missing.error.find("(section 'R001') is missing"), std::string::npos) << missing.error;
}

// A part's device is built once per process: designs loaded later on the
// part share it, whatever device was current in between, while another part
// or speed grade gets its own. A design read onto the shared device is the
// same as one read onto a device built afresh.
TEST(NlxDesignDevice, DesignsOfOnePartShareItsDeviceAndReadAsOnAFreshOne)
{
  HWM_UTILITY::clear_current_device();
  HWM_UTILITY::clear_device_cache();
  std::string image;
  std::weak_ptr<DEV_DEVICE> kept;
  {
    NLX_FIXTURE fx("ZX1S");
    ASSERT_TRUE(fx.ok()) << fx.error();
    NLX_GENERATE_OPTIONS opt;
    opt.atoms = 300;
    opt.lut_inputs = 3;
    ASSERT_EQ(nlx_generate_design(fx, opt).error, "");
    image = nlx_design_to_image(fx.design());
    kept = fx.design().device_shared();
  }
  ASSERT_FALSE(kept.expired()) << "the device outlives the design";
  const DEV_DEVICE* first = kept.lock().get();
  // Another part is current while the first part's design is gone.
  NLX_DESIGN other("ZX2M");
  ASSERT_NE(other.device(), nullptr) << other.device_error();
  HWM_UTILITY::set_current_device(other.device_shared());
  EXPECT_NE(other.device(), first);
  NLX_DESIGN speed("ZX1S-C2");
  EXPECT_NE(speed.device(), first) << "another speed grade is another part";

  NLX_LOAD_RESULT shared = nlx_design_from_image(image, "shared.zdb");
  ASSERT_TRUE(shared) << shared.error;
  EXPECT_EQ(shared.design->device(), first) << "the part's device is built once";
  EXPECT_EQ(HWM_UTILITY::get_current_device(), other.device()) << "obtaining a device leaves the current one";

  HWM_UTILITY::clear_current_device();
  HWM_UTILITY::clear_device_cache();
  const std::string shared_dump = nlx_dump_design(*shared.design);
  shared.design.reset();
  NLX_LOAD_RESULT fresh = nlx_design_from_image(image, "fresh.zdb");
  ASSERT_TRUE(fresh) << fresh.error;
  EXPECT_EQ(nlx_dump_design(*fresh.design), shared_dump);
  EXPECT_EQ(fresh.design->device()->get_current_die_index(), 0);
  HWM_UTILITY::clear_device_cache();
}

class NlxDamagedFiles : public ::testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(fx.ok());
    build_rich_design(fx);
    image = nlx_design_to_image(fx.design());
  }
  NLX_FIXTURE fx{"ZX1S"};
  std::string image;
};

TEST_F(NlxDamagedFiles, EveryFlippedByteAndTruncationIsAClearError)
{
  ASSERT_TRUE(nlx_design_from_image(image, "ok"));
  std::mt19937 rng(3);
  for (size_t i = 0; i < image.size(); ++i) {
    std::string bad = image;
    bad[i] = char(bad[i] ^ (1 + rng() % 255));
    NLX_LOAD_RESULT r = nlx_design_from_image(bad, "bad.zdb");
    ASSERT_FALSE(r) << "byte " << i;
    ASSERT_NE(r.error.find("bad.zdb"), std::string::npos) << r.error;
  }
  for (size_t n = 0; n < image.size(); n += 7) {
    NLX_LOAD_RESULT r = nlx_design_from_image(image.substr(0, n), "cut.zdb");
    ASSERT_FALSE(r) << n;
    ASSERT_FALSE(r.error.empty());
  }
}

TEST_F(NlxDamagedFiles, ForeignFilesAndVersionsAreNamed)
{
  struct CASE {
    std::string image;
    std::string expect;
  } cases[] = {
      {"#!/bin/sh\necho hi\n", "not a zorvant-design file"},
      {[] {
         ZTL_SERIAL_WRITER w("settings", 1);
         return w.finish();
       }(),
       "holds 'settings' data"},
      {[] {
         ZTL_SERIAL_WRITER w(NLX_DESIGN_KIND, NLX_DESIGN_SCHEMA + 1);
         return w.finish();
       }(),
       "newer than this program supports"},
      {[] {
         ZTL_SERIAL_WRITER w(NLX_DESIGN_KIND, NLX_DESIGN_SCHEMA);
         return w.finish();
       }(),
       "section 'DEVC' is missing"},
  };
  for (const auto& c : cases) {
    NLX_LOAD_RESULT r = nlx_design_from_image(c.image, "f.zdb");
    EXPECT_FALSE(r);
    EXPECT_NE(r.error.find(c.expect), std::string::npos) << r.error;
  }
  NLX_LOAD_RESULT missing = nlx_load_design(temp_path("does-not-exist.zdb"));
  EXPECT_FALSE(missing);
  EXPECT_NE(missing.error.find("cannot open"), std::string::npos) << missing.error;
}

TEST(NlxDesignFile, WellFormedFilesWithWrongContentAreRefused)
{
  struct CASE {
    const char* what;
    std::function<void(NLX_DESIGN&)> spoil;
    const char* expect;
  } cases[] = {
      {"unknown device", [](NLX_DESIGN&) {}, "unknown device 'NOPE'"},
      {"location beyond the device",
       [](NLX_DESIGN& d) { d.netlist().raw_nodes()[0]->set_location(644, 0x7FFFFFF0u); },
       "is not a location of the device"},
      {"LUT at a register position",
       [](NLX_DESIGN& d) { d.netlist().raw_nodes()[0]->set_location(644, d.device()->get_die_info()->find_location("X2_Y3_N1")); },
       "cannot hold a LCELL_COMB"},
      {"routing element beyond the graph",
       [](NLX_DESIGN& d) {
         NLX_RE_ROUTING& rt = d.routing();
         rt.append_child(rt.get_first_root(), 0x7FFFFFF0u);
       },
       "which the device does not have"},
  };
  for (const auto& c : cases) {
    NLX_DESIGN d(std::string(c.what) == "unknown device" ? "NOPE" : "ZX1S");
    NLX_FIXTURE helper("ZX1S");
    NLX_ATOM_NODE* a = NLX_ATOM_FACTORY::create_node(29, NLX_ATOM_TYPE_LCELL_COMB);
    a->create_output_term(NLX_OPORT::COMBOUT);
    d.netlist().add_node(a);
    d.routing().insert_source(a->get_preferred_oterm());
    c.spoil(d);
    NLX_LOAD_RESULT r = nlx_design_from_image(nlx_design_to_image(d), "spoiled.zdb");
    EXPECT_FALSE(r) << c.what;
    EXPECT_NE(r.error.find(c.expect), std::string::npos) << c.what << ": " << r.error;
  }
}

// The image with the payload of section `tag` replaced (dropped when
// `payload` is null).
std::string with_section(const std::string& image, const std::string& tag, const std::string* payload)
{
  ZTL_SERIAL_READER r(image, NLX_DESIGN_KIND, NLX_DESIGN_SCHEMA, "image");
  ZTL_SERIAL_WRITER w(NLX_DESIGN_KIND, r.schema_version());
  for (const std::string& t : r.tags()) {
    auto c = r.section(t);
    std::string bytes(c.remaining(), '\0');
    c.raw(bytes.data(), bytes.size());
    if (t == tag && !payload) continue;
    w.begin_section(t);
    const std::string& out = t == tag ? *payload : bytes;
    w.raw(out.data(), out.size());
    w.end_section();
  }
  return w.finish();
}

// Every reader of design images (design files, partition databases,
// snapshots) checks the routing graph the image names: another graph is
// refused as such, with both identities; the graph's own name, or none on a
// routing that fits, loads; a damaged record under the right name stays a
// damaged file.
TEST(NlxDesignFile, RoutingOfAnotherRoutingGraphIsRefusedAsSuch)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok()) << fx.error();
  NLX_GENERATE_OPTIONS opt;
  opt.atoms = 100;
  ASSERT_EQ(nlx_generate_design(fx, opt).error, "");
  const std::string image = nlx_design_to_image(fx.design());
  const DEV_ROUTING_GRAPH_ID own = fx.design().device()->get_routing_graph_id();
  EXPECT_EQ(own.layout_version, RGV_GRAPH_LAYOUT_VERSION);
  auto id_payload = [](uint32_t layout, uint64_t hash) {
    std::string out(12, '\0');
    std::memcpy(out.data(), &layout, 4);
    std::memcpy(out.data() + 4, &hash, 8);
    return out;
  };
  const std::string other = id_payload(own.layout_version, own.hash ^ 1);
  const std::string newer = id_payload(own.layout_version + 1, own.hash);
  const std::string same = id_payload(own.layout_version, own.hash);
  struct CASE {
    const char* what;
    std::string image;
    bool loads;
    bool other_graph;
    std::string expect;
  } cases[] = {
      {"as written", image, true, false, ""},
      {"the graph's own name", with_section(image, NLX_ROUTING_GRAPH_SECTION, &same), true, false, ""},
      {"no name", with_section(image, NLX_ROUTING_GRAPH_SECTION, nullptr), true, false, ""},
      {"another hash", with_section(image, NLX_ROUTING_GRAPH_SECTION, &other), false, true,
       fmt::format("'f.nlxd': the routing was made for another routing graph of device ZX1S (it was made on routing "
                   "graph (layout {}, {:016x}), the device's is ({})); the design must be compiled again",
                   own.layout_version, own.hash ^ 1, own.to_string())},
      {"another layout", with_section(image, NLX_ROUTING_GRAPH_SECTION, &newer), false, true,
       "another routing graph of device ZX1S"},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    NLX_LOAD_RESULT r = nlx_design_from_image(c.image, "f.nlxd");
    EXPECT_EQ(bool(r), c.loads) << r.error;
    EXPECT_EQ(!r.other_routing_graph.empty(), c.other_graph);
    if (c.other_graph) {
      EXPECT_EQ("'f.nlxd': " + r.other_routing_graph, r.error);
    }
    if (!c.expect.empty()) {
      EXPECT_NE(r.error.find(c.expect), std::string::npos) << r.error;
    }
    if (r) {
      EXPECT_EQ(r.design->routing().records(), fx.routing().records());
    }
  }
}

}  // namespace
