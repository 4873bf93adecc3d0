// The device description, the base document, the partition and
// global-signal layers and the timing-path groups on the small fixture device.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "../timing/timing_test_util.h"
#include "dev/dev.h"
#include "cfg/cfg.h"
#include "msg/msg.h"
#include "obik/obik.h"
#include "nlx/nlx_fixture.h"
#include "plek_gui_report.h"
#include "timing/kem.h"
#include "timing/sta.h"
#include "zhd/zhd_design.h"

namespace {

using namespace PLEK;

// Runs the layer builders against a freshly built ZX1S fixture for each test, so atoms and
// placements made in one test do not reach the next.
class plekgui_layers : public ::testing::Test {
protected:
  // A fatal failure in SetUp makes gtest skip the test body, so the tests may use the die without
  // checking it again.
  void SetUp() override { ASSERT_TRUE(fx.ok()) << fx.error(); }
  const RGV_PLACE_INFO& place() const { return *fx.die()->get_place_info(); }
  JIV::SECTOR_SPACE_TRANSFORM sectors() const
  {
    return JIV::QI::create_sector_space_transform(
        *fx.die()->get_clock_block_db(), fx.die()->get_rgv_die_info()->get_clock_region_info()->get_clock_region_list(7));
  }
  NLX_FIXTURE fx{"ZX1S"};
};

TEST_F(plekgui_layers, DeviceCellsFollowTheColumns)
{
  const DEVICE_DESCRIPTION d = collect_device_cells(place(), *fx.die());
  // Cells are stored by column and then by row: the outer size is the width, and cells[10][3] is
  // column 10, row 3.
  ASSERT_EQ(d.width, 12);
  ASSERT_EQ(d.height, 8);
  ASSERT_EQ(d.cells.size(), 12u);
  EXPECT_TRUE(d.region.is_empty());
  EXPECT_FALSE(d.io_columns.empty());
  // Columns IULLRLLULLDI: IO, RLAB, LAB, LAB, RAM, ..., MAC, IO.
  const uint16_t middle[] = {162, 226, 226, 226, 262, 226, 226, 226, 226, 226, 1336, 162};
  for (size_t x = 0; x < 12; ++x) EXPECT_EQ(d.cells[x][3].element, middle[x]) << "column " << x;
  const DEVICE_CELL& lab = d.cells[2][3];
  // A cell's far corner is exclusive: the tile at (2, 3) spans 2 to 3 in x and 3 to 4 in y.
  EXPECT_EQ(std::tuple(lab.x0, lab.y0, lab.x1, lab.y1), std::tuple(2.f, 3.f, 3.f, 4.f));
  const DEVICE_CELL& mac = d.cells[10][3];
  EXPECT_EQ(std::tuple(mac.x0, mac.x1), std::tuple(10.f, 12.f)) << "a MAC of base family 29 is drawn two columns wide";
  EXPECT_EQ(place_block_at(place(), 2, 3)->get_element_enum(), 226);
  EXPECT_EQ(place_block_at(place(), 0, 0)->get_z(), 0) << "the lowest z of a shared tile";
  // Coordinates outside the 12 x 8 device give a null pointer, so callers must test the result
  // before using it.
  EXPECT_EQ(place_block_at(place(), 40, 40), nullptr);
}

TEST_F(plekgui_layers, BaseDocumentKeysPrefixesAndCells)
{
  DEVICE_DESCRIPTION d;
  d.width = 2;
  d.height = 1;
  // Two columns of one cell each. Element 226 has a known name, while element 0 has none and takes
  // the "Invalid Element" path for both text and colour.
  d.cells = {{{3, 5, 4, 7, 226}}, {{1, 0, 2, 1, 0}}};
  d.io_columns = {0, 11};
  BASE_LAYERS layers;
  layers.placement.push_back(make_locations_group({}, "Placement/Partition ", {4, qRgb(0, 255, 255), false, true}));
  // A clock signal is a fixed triple of groups. Just the first is named here; the count of 3 below
  // shows that the triple is flattened into the "clocks" list with its empty groups kept.
  std::array<UI_GROUP, 3> signal;
  signal[0].name = "x/Region";
  layers.clocks.push_back(signal);
  layers.unavailable.emplace_back("pinfold", "no region manager");

  nlohmann::json doc;
  const std::string prefix = normalize_group_prefix("my run 1");
  // Spaces become underscores and a slash is added, so the result can be put straight in front of
  // layer keys and group names.
  EXPECT_EQ(prefix, "my_run_1/");
  write_base_document(doc, d, sectors(), layers, prefix);
  EXPECT_EQ(doc["device"]["dimension"], nlohmann::json({{"x", 2}, {"y", 1}}));
  // The box is packed into one 64-bit number, 16 bits per coordinate, from x0 in the top bits down
  // to y1 in the lowest. For (3, 5, 4, 7) that is 3 at bit 48, 5 at bit 32, 4 at bit 16 and 7 at
  // bit 0. It has to be read as uint64_t, since a narrower type would lose x0 and y0.
  EXPECT_EQ(doc["device"]["core"][0]["box"].get<uint64_t>(), (3ull << 48) + (5ull << 32) + (4ull << 16) + 7);
  EXPECT_EQ(doc["device"]["core"][0]["info"], "LAB");
  EXPECT_EQ(doc["device"]["core"][1]["info"], "Invalid Element");
  EXPECT_EQ(doc["device"]["color"]["LAB"].get<uint32_t>(), qRgb(184, 209, 234));
  EXPECT_EQ(doc["device"]["color"]["Invalid Element"].get<uint32_t>(), qRgb(120, 120, 120));
  EXPECT_EQ(doc["device"]["io_columns"], nlohmann::json({0, 11}));
  ASSERT_TRUE(doc["groups"].contains("my_run_1/placement"));
  // The prefix goes on the group's name as well as on the key, and the name's trailing space is
  // kept.
  EXPECT_EQ(doc["groups"]["my_run_1/placement"][0]["name"], "my_run_1/Placement/Partition ");
  EXPECT_EQ(doc["groups"]["my_run_1/clocks"].size(), 3u);
  EXPECT_FALSE(doc["groups"].contains("my_run_1/pinfold")) << "a layer without groups has no key";
  EXPECT_EQ(doc["unavailable"]["my_run_1/pinfold"], "no region manager");

  // ZX1S has 2 x 2 sectors over 12 x 8 tiles.
  const nlohmann::json& s = doc["device"]["sectors"];
  ASSERT_EQ(s.size(), 4u);
  const auto t = sectors();
  // Boundaries are where the next sector starts, while the document stores inclusive corners,
  // hence the minus one. The last sector ends one below the final boundary.
  EXPECT_EQ(s[0], nlohmann::json({{"xmin", 0}, {"ymin", 0}, {"xmax", t.m_boundaries[0][1] - 1}, {"ymax", t.m_boundaries[1][1] - 1}}));
  EXPECT_EQ(s[3]["xmax"], t.m_boundaries[0].back() - 1);

  nlohmann::json bare;
  JIV::SECTOR_SPACE_TRANSFORM single;
  // Sectors are the gaps between neighbouring boundaries. The x axis has one boundary and so no
  // gap, which leaves nothing to pair with the one gap of the y axis.
  single.m_boundaries = {{0}, {0, 8}};
  write_base_document(bare, d, single, {}, normalize_group_prefix(""));
  EXPECT_FALSE(bare["device"].contains("sectors")) << "one boundary on an axis gives no sectors";
  EXPECT_FALSE(bare.contains("groups"));
}

TEST_F(plekgui_layers, CellBoxesPartitionsAndGlobalSignals)
{
  // The netlist is a clock port feeding a buffer that clocks two registers. The LUT and r share
  // tile (2, 3) at different N positions, and loose stays unplaced, so the counts below can tell
  // tiles from nodes.
  NLX_ATOM_NODE* clk = add_port(fx, "clk");
  NLX_ATOM_NODE* buf = fx.add_atom(NLX_ATOM_TYPE_CLKBUF, "gbuf");
  fx.connect(clk, buf, NLX_IPORT::CLKBUF_IN);
  NLX_ATOM_NODE* a = fx.add_lut("a");
  NLX_ATOM_NODE* r = fx.add_ff("r");
  NLX_ATOM_NODE* loose = fx.add_ff("loose");
  ASSERT_EQ(fx.place(a, "X2_Y3_N0"), "");
  ASSERT_EQ(fx.place(r, "X2_Y3_N1"), "");
  fx.connect(a, r, NLX_IPORT::D);
  fx.connect(buf, r, NLX_IPORT::CLK)->set_global(NLX_GLOBAL_CONNECT);
  fx.connect(buf, loose, NLX_IPORT::CLK)->set_global(NLX_GLOBAL_CONNECT);

  const std::vector<UI_BOX> boxes = cell_boxes_of_nodes({a, r, loose}, place());
  ASSERT_EQ(boxes.size(), 1u) << "two nodes at one location give one box; the unplaced one none";
  // A node's box is its tile drawn in by 0.05 on each side: tile (2, 3) becomes 2.05 to 2.95 and
  // 3.05 to 3.95.
  EXPECT_EQ(boxes[0], UI_BOX(2.05f, 3.05f, 2.95f, 3.95f));
  EXPECT_FALSE(cell_box_of_node(loose, place()));

  ZHD_DESIGN design("rev", "zdb/rev", 29);
  // The root partition's name is empty, so its group name ends in the space after "Partition".
  ZHD_PARTITION* root = design.add_partition("", "", {}, nullptr);
  ZHD_PARTITION* empty = design.add_partition("empty", "e", {}, root);
  // The netlist is attached to the root's state alone. The child has none and must still yield a
  // group, with a count of 0.
  root->get_state(0)->set_netlist(&fx.netlist());
  const auto groups = get_partition_placement_groups(place(), design);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].name, "Placement/Partition ");
  EXPECT_EQ(groups[0].property, (UI_PROPERTY{4, qRgb(0, 255, 255), false, true}));
  EXPECT_EQ(groups[0].items[0].name, "1 unique (x, y) locations");
  EXPECT_EQ(groups[1].name, "Placement/Partition empty");
  EXPECT_EQ(groups[1].items[0].name, "0 unique (x, y) locations");
  // The callback may choose a colour per partition; std::nullopt leaves the default, as the root's
  // unchanged colour shows.
  const auto colored = get_partition_placement_groups(place(), design, [&](const ZHD_PARTITION& p) {
    return &p == empty ? std::optional<int32_t>(0x12345678) : std::nullopt;
  });
  EXPECT_EQ(colored[1].property.color, 0x12345678u);
  EXPECT_EQ(colored[0].property.color, qRgb(0, 255, 255));

  // uint32_t(-1) stands for "not found yet". The loop ends at the first place whose element is
  // 1605, and the assertion below stops the test if the device has none.
  uint32_t site = uint32_t(-1);
  for (uint32_t id = 0; id < place().get_num_place_ids() && site == uint32_t(-1); ++id)
    if (place().get_place_block(id)->get_element_enum() == 1605) site = id;
  ASSERT_NE(site, uint32_t(-1));
  ASSERT_EQ(fx.place(buf, site), "") << "the clock buffer needs a place for the source layer";
  const NLX_ATOM_OTERM* source = buf->oterms().front();
  // The map ties a signal's source terminal to the boxes of its region. Each signal yields three
  // groups in a fixed order: the region, the placed loads, then the source.
  const auto signals = make_global_signal_groups(fx.netlist(), {{source, {ZTL::BBOX<2, int>(0, 0, 5, 3)}}}, place(), "p/");
  ASSERT_EQ(signals.size(), 1u);
  EXPECT_EQ(signals[0][0].name.rfind("p/Global Signals/", 0), 0u);
  EXPECT_EQ(signals[0][0].property, (UI_PROPERTY{0, 0, true, true}));
  EXPECT_EQ(signals[0][0].items[0].color, qRgb(0, 155, 0));
  // The region's corners are printed as given, both inclusive.
  EXPECT_EQ(signals[0][0].items[0].name, "Region X0 Y0 X5 Y3");
  EXPECT_EQ(signals[0][1].property, (UI_PROPERTY{4, 13, false, true}));
  EXPECT_EQ(signals[0][1].items[0].name, "1 unique (x, y) locations") << "the placed register only";
  EXPECT_EQ(signals[0][2].property, (UI_PROPERTY{1, qRgb(0, 32, 128), false, true}));
  // The source group is filled because buf was placed above; its single item is named after the
  // terminal's path and holds one shape.
  ASSERT_EQ(signals[0][2].items.size(), 1u);
  EXPECT_EQ(signals[0][2].items[0].name, source->get_string_hpath());
  EXPECT_EQ(signals[0][2].items[0].data.size(), 1u);
}

TEST_F(plekgui_layers, TimingPathGroupsNameTheirEndsAndDrawEachArc)
{
  REG_LUT_REG d(fx);
  TIMING_CONSTRAINTS constraints;
  constraints.clocks["clk"] = {1000, std::nullopt};
  KEM_NETLIST kem(fx.design(), constraints);
  STA_GET_TIMING_PATHS_PARAMS params;
  auto paths = sta_get_timing_paths(kem, params);
  ASSERT_TRUE(paths && !paths->empty());
  const STA_PATH& path = paths->front();
  // The 77 passed here is the drawing colour. It must show up in the group's property and on each
  // arc's item.
  const auto groups = make_timing_path_groups({&path}, fx.die(), fx.netlist(), kem, 77, "Group Timing Paths setup");
  ASSERT_EQ(groups.size(), 1u);
  const UI_GROUP& g = groups[0];
  // Slack is held in thousandths of a nanosecond, so it is divided by 1000 and printed with three
  // decimals; the same text appears in the group name and the Slack row.
  const std::string slack = fmt::format("{:.3f} ns", float(path.slack) / 1000.0f);
  EXPECT_EQ(g.name, "Group Timing Paths setup/(" + slack + "): r1 -> r2") << "atom names only, no ports";
  EXPECT_EQ(g.property, (UI_PROPERTY{3, 77, true, true}));
  EXPECT_EQ(g.info, (std::vector<UI_INFO>{{"Path", "r1 -> r2"}, {"Slack", slack}, {"From clock", "clk"}, {"To clock", "clk"}}));
  ASSERT_EQ(g.items.size(), path.arcs.size());
  for (const UI_ITEM& item : g.items) {
    ASSERT_EQ(item.data.size(), 1u);
    // Index 2 of the geometry variant is the line; std::get below would throw for another kind.
    EXPECT_EQ(item.data[0].index(), 2u);
    EXPECT_EQ(std::get<UI_LINE>(item.data[0]).arrow, 4);
    // The eight rows have fixed positions, which readers index directly: the delay at 4, a blank
    // row at 5 and the source location at 6.
    ASSERT_EQ(item.info.size(), 8u);
    EXPECT_EQ(item.info[4].first, "Delay");
    EXPECT_EQ(item.info[5], (UI_INFO{"", ""}));
    EXPECT_EQ(item.color, 77u);
  }
  // The arc from the LUT output into r2's D runs from (5, 3) to (5, 6).
  auto found = std::find_if(g.items.begin(), g.items.end(),
                            [](const UI_ITEM& i) { return i.name.rfind("lut|", 0) == 0 && i.name.find("-> r2|") != std::string::npos; });
  ASSERT_NE(found, g.items.end());
  const UI_LINE& line = std::get<UI_LINE>(found->data[0]);
  EXPECT_EQ(line.from, (UI_POINT{5, 3}));
  EXPECT_EQ(line.to, (UI_POINT{5, 6}));
  EXPECT_EQ(found->info[6], (UI_INFO{"Source Location", "X5_Y3_N0"}));

  // An unplaced end draws at (-1, -1); a name without a port has no "|".
  fx.place(d.r2, NLX_LOCATION_UNPLACED);
  KEM_NETLIST after(fx.design(), constraints);
  const KEM_NODE* d_in = nullptr;
  // An atom can own several timing nodes, so the loop picks the one whose input terminal is r2's D
  // connection. The null test comes first because a node need not have an input terminal.
  for (KEM_NODE* n : after.get_nodes_of_atom(d.r2->get_id()))
    if (n->get_iterm() && n->get_iterm() == d.to_r2) d_in = n;
  ASSERT_NE(d_in, nullptr);
  EXPECT_EQ(timing_node_text({"r2", std::nullopt}), "r2");
  EXPECT_EQ(timing_node_text(describe_timing_node(*d_in, fx.netlist())).rfind("r2|", 0), 0u);
  // Using one node for both ends is enough here, since just the delay and the source location are
  // checked. The delay keeps its sign: -1234 becomes "-1.234 ns".
  const auto rows = connection_info_rows(*d_in, *d_in, -1234, fx.die(), fx.netlist());
  EXPECT_EQ(rows[4], (UI_INFO{"Delay", "-1.234 ns"}));
  EXPECT_EQ(rows[6], (UI_INFO{"Source Location", "Unplaced"}));

  EXPECT_EQ(boundary_port_driver(d.r1), d.r1) << "an ordinary node drives itself";
  EXPECT_EQ(boundary_port_driver(d.clk), d.clk) << "a top-level input port has no driver";
}

// Uses the process-wide drawing state, configuration, shell mode and report sink instead of the
// fixture. It therefore resets them before and after, and the order of the steps matters: later
// expectations build on the switches set earlier.
TEST(plekgui_display, PublishingFollowsTheSwitchesAndCleansTheDrawingState)
{
  std::string error;
  ASSERT_NE(HWM_UTILITY::create_device("ZX1S", &error), nullptr) << error;
  reset_draw_state();
  ASSERT_NE(ensure_draw_state(), nullptr);
  std::vector<std::pair<nlohmann::json, std::string>> shown;
  // The sink captures the local vector by reference, so it must be replaced by an empty one before
  // this test returns.
  set_gui_report_sink({[&](const nlohmann::json& doc, const std::string& name) { shown.emplace_back(doc, name); }, {}});
  auto cell = [](QRgb color) { return make_cell_group({{1, 1}}, color, "Highlights/Cells"); };

  cfg_clear();
  obik_set_ipc_sh_mode(false);
  // Merging leaves the two equal cells side by side. That gives display_in_gui something to
  // combine, and makes it visible whether it ran.
  get_draw_state().groups = merge_ui_groups({}, {cell(5), cell(5)}, false);
  display_in_gui("canvas");
  EXPECT_TRUE(shown.empty()) << "outside the IPC shell nothing is shown";
  EXPECT_EQ(get_draw_state().groups[0].items.size(), 2u) << "and the drawing state is not touched";

  // The force switch stands in for the IPC shell, which is still off at this point.
  cfg_set_on("plek_force_display_in_gui");
  display_in_gui("canvas");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].second, "WYN Interactive Report");
  const nlohmann::json& doc = shown[0].first;
  EXPECT_EQ(doc["device"]["dimension"], nlohmann::json({{"x", 12}, {"y", 8}}));
  ASSERT_EQ(doc["groups"]["other"].size(), 1u);
  EXPECT_EQ(doc["groups"]["other"][0]["items"].size(), 1u) << "cell items of one name are combined";
  EXPECT_EQ(get_draw_state().groups[0].items.size(), 1u) << "in the drawing state too";

  get_draw_state().groups.clear();
  // The force switch is still on, so the unchanged count shows that switching off
  // plek_show_wyn_interactive wins over it.
  cfg_set_off("plek_show_wyn_interactive");
  display_in_gui("canvas");
  EXPECT_EQ(shown.size(), 1u);
  // Clearing the configuration drops both switches; from here on the IPC shell mode alone is what
  // allows the display.
  cfg_clear();
  obik_set_ipc_sh_mode(true);
  display_in_gui("canvas");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_FALSE(shown[1].first["groups"].contains("other")) << "no groups, no key";
  obik_set_ipc_sh_mode(false);
  set_gui_report_sink({});

  // A name that is not UTF-8 cannot be written as JSON: a clear refusal, no file.
  const std::string path = ::testing::TempDir() + "plekgui_bad_name.json";
  // Remove a file left from an earlier run, or the check that a refusal writes nothing could fail
  // for the wrong reason.
  std::remove(path.c_str());
  // The byte 0xff cannot occur in UTF-8 text. The space after it also ends the hex escape in the
  // literal.
  get_draw_state().groups = {make_annotation_group("bad \xff name", 1)};
  // The function answers with an error text, and an empty string means success.
  const std::string refusal = write_draw_json_file(path, "");
  EXPECT_NE(refusal.find("not valid UTF-8"), std::string::npos) << refusal;
  EXPECT_FALSE(std::ifstream(path).good());
  get_draw_state().groups = {make_annotation_group("good", 1)};
  EXPECT_EQ(write_draw_json_file(path, "p q"), "");
  std::ifstream written(path);
  const nlohmann::json doc2 = nlohmann::json::parse(written);
  // The name is put in front with a slash but keeps its space, unlike the result of
  // normalize_group_prefix.
  EXPECT_EQ(doc2["groups"]["other"][0]["name"], "p q/Annotations");
  EXPECT_EQ(get_draw_state().groups[0].name, "p q/Annotations") << "the new name stays in the drawing state";
  std::remove(path.c_str());
  reset_draw_state();
}

}  // namespace
