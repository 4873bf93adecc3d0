// The fixture builder, routes along paths, and the design file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include "arx/arx_assignments.h"
#include "dev/dev.h"
#include "msg/msg.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_fixture.h"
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

}  // namespace
