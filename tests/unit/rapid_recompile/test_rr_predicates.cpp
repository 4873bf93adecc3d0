// The recompile's selection predicates on a small fixture: RAM locations in
// boxes, the route-preservation input filters, partitions, the order of a
// LAB's inputs by use, and the input-port symbol check.
#include <gtest/gtest.h>

#include <algorithm>

#include "dev/dev.h"
#include "dev/dev_device.h"
#include "dev/dev_enums.h"
#include "dev/rgv_place.h"
#include "legality/gote_volu_manager.h"
#include "msg/msg.h"
#include "nlx/nlx_fixture.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_recompile_predicates.h"
#include "zhd/zhd_design.h"

namespace {

bool is_ram_at(const RGV_PLACE_INFO& place, int x, int y)
{
  const DEV_GID gid = place.get_location_id(1, x, y, 0);
  const RGV_PLACE_BLOCK* b = gid == DEV_GID(-1) ? nullptr : place.get_place_block(gid);
  return b && b->get_element_enum() == DEV_ELEMENT_RAM;
}

TEST(RapidRecompilePredicates, RamLocationsInsideTheDeviceWithoutItsLastColumnAndRowAndInsideTheBoxes)
{
  NLX_FIXTURE f("ZX1S");
  ASSERT_TRUE(f.ok()) << f.error();
  const RGV_PLACE_INFO& place = *f.die()->get_place_info();
  int width = place.get_width(), height = place.get_height();
  std::vector<RR_REGION_BOX> boxes;
  const RR_LOCATION_TEST test = ram_block_location_in_boxes(width, height, place, boxes);
  std::vector<ZTL::POINT<int>> rams;
  for (int x = -1; x <= width; ++x)
    for (int y = -1; y <= height; ++y) {
      const bool want = x >= 0 && y >= 0 && x < width - 1 && y < height - 1 && is_ram_at(place, x, y);
      EXPECT_EQ(test({x, y}), want) << x << "," << y;
      if (want) rams.push_back({x, y});
    }
  ASSERT_GE(rams.size(), 2u);
  // The captured sizes are read at each call: a device one column narrower
  // loses the RAMs of its new last column.
  const int last_x = std::max_element(rams.begin(), rams.end(), [](auto a, auto b) { return a.x < b.x; })->x;
  width = last_x + 1;
  for (const auto& p : rams) EXPECT_EQ(test(p), p.x < last_x) << p.x << "," << p.y;
  width = place.get_width();
  // With boxes: inside one of them, edges and corners included.
  const ZTL::POINT<int> p = rams.front();
  boxes.push_back({p.x + 1, p.y + 1, p.x + 5, p.y + 5});
  EXPECT_FALSE(test(p));
  boxes.push_back({p.x - 3, p.y, p.x, p.y + 2});  // p on the right edge, bottom corner
  EXPECT_TRUE(test(p));
  EXPECT_FALSE(test({p.x - 1, p.y}));  // inside the box, but no RAM stands there
}

TEST(RapidRecompilePredicates, InputFiltersForPreservedRoutes)
{
  NLX_FIXTURE f("ZX1S");
  ASSERT_TRUE(f.ok()) << f.error();
  NLX_ATOM_NODE* lut = f.add_lut("l", 2);
  NLX_ATOM_NODE* reg = f.add_ff("q");
  NLX_ATOM_NODE* clk = f.add_lut("clk", 2);
  NLX_ATOM_ITERM* d = f.connect(lut, reg, NLX_IPORT::D);
  NLX_ATOM_ITERM* c = f.connect(clk, reg, NLX_IPORT::CLK);
  NLX_ATOM_ITERM* other = f.connect(clk, lut, NLX_IPORT::DATAA);
  NLX_ATOM_ITERM* open = lut->get_input_term_by_type(NLX_IPORT::DATAB, 0);
  c->set_global(NLX_GLOBAL_CONNECT);

  // A register clock can be served by a core clock; a global input that no
  // core clock serves is selected, a non-global one never.
  GOTE_VOLU_MANAGER volu(f.design());
  const RR_ITERM_TEST no_core = global_iterm_without_core_clock(volu);
  EXPECT_FALSE(no_core(c));
  EXPECT_FALSE(no_core(d));
  other->set_global(NLX_GLOBAL_CONNECT);
  EXPECT_TRUE(no_core(other));
  other->set_global(NLX_GLOBAL_NONE);

  // Global switched off: only on a periphery atom.
  const RR_ITERM_TEST off = iterm_usage_kind_3();
  d->set_global(NLX_GLOBAL_OFF);
  EXPECT_FALSE(off(d));
  d->set_global(NLX_GLOBAL_NONE);
  NLX_ATOM_NODE* ibuf = f.add_atom(NLX_ATOM_TYPE_OBUF, "o", nullptr, 1);
  NLX_ATOM_ITERM* od = f.connect(lut, ibuf, NLX_IPORT::OBUF_DATA);
  EXPECT_FALSE(off(od));
  od->set_global(NLX_GLOBAL_OFF);
  EXPECT_TRUE(off(od));

  // Fed from the set: non-global inputs with a source in the set.
  std::unordered_set<const NLX_ATOM_OTERM*> sources;
  const RR_ITERM_TEST fed = local_iterm_fed_from_set(sources);
  EXPECT_FALSE(fed(other));
  sources.insert(c->get_source(NLX_TRAVERSE_FLATTEN));
  EXPECT_TRUE(fed(other));
  EXPECT_FALSE(fed(c));  // global
  EXPECT_FALSE(fed(d));  // another source
  if (open) {
    EXPECT_FALSE(fed(open));  // no source
  }
}

TEST(RapidRecompilePredicates, PartitionsAndTheOrderOfInputsByUse)
{
  ZHD_PARTITION top("top", "", 0, {}, nullptr);
  ZHD_PARTITION debug("auto_glintrace", "", 1, {}, nullptr);
  debug.set_mbx(true);
  const RR_PARTITION_TEST test = not_mbx_partition();
  EXPECT_TRUE(test(top));
  EXPECT_FALSE(test(debug));

  NLX_FIXTURE f("ZX1S");
  ASSERT_TRUE(f.ok()) << f.error();
  NLX_ATOM_NODE* s = f.add_lut("s", 2);
  NLX_ATOM_NODE* l = f.add_lut("l", 4);
  std::vector<const NLX_ATOM_ITERM*> inputs = {f.connect(s, l, NLX_IPORT::DATAA), f.connect(s, l, NLX_IPORT::DATAB),
                                                f.connect(s, l, NLX_IPORT::DATAC), f.connect(s, l, NLX_IPORT::DATAD)};
  RR_ITERM_COUNTS counts;
  const RR_ITERM_ORDER order = fewer_uses_first(counts);
  // No counts: no input comes before another, a stable sort keeps the order.
  std::vector<const NLX_ATOM_ITERM*> sorted = inputs;
  std::stable_sort(sorted.begin(), sorted.end(), order);
  EXPECT_EQ(sorted, inputs);
  counts[inputs[0]] = 2;
  counts[inputs[1]] = 1;
  counts[inputs[3]] = 1;  // inputs[2] has none: 0 uses
  std::stable_sort(sorted.begin(), sorted.end(), order);
  EXPECT_EQ(sorted, (std::vector<const NLX_ATOM_ITERM*>{inputs[2], inputs[1], inputs[3], inputs[0]}));
}

TEST(RapidRecompilePredicates, OnlyInputPortSymbolsPassTheNamespaceCheck)
{
  EXPECT_TRUE(check_symbol_namespace(ZSYM()).is_null());
  const ZSYM port = ZSYM::use(ZSYM_NS_INPUT_PORT, "DATAA");
  EXPECT_EQ(check_symbol_namespace(port).symbol(), port);
  const ZSYM output = ZSYM::use(ZSYM_NS_OUTPUT_PORT, "COMBOUT");
  MSG_INTERNAL_ERROR::set_test_mode(true);
  try {
    check_symbol_namespace(output);
    FAIL() << "an output-port symbol passed";
  } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
    EXPECT_EQ(e.condition, "Symbol " + output.get_full_name() + " does not belong to namespace " +
                               ZSYM::get_namespace_symbol(ZSYM_NS_INPUT_PORT).name());
    EXPECT_EQ(e.tag, "PLEK");
  }
  MSG_INTERNAL_ERROR::set_test_mode(false);
}

}  // namespace

namespace {

TEST(RapidRecompilePredicates, UnusedTieOffsAtAnalyzerPortsOnlyBesideOtherLoads)
{
  NLX_FIXTURE f("ZX1S");
  ASSERT_TRUE(f.ok()) << f.error();
  NLX_ATOM_NODE* box = f.add_box("glt");
  NLX_ATOM_NETLIST* inside = box->get_child_netlist();
  NLX_ATOM_NODE* shared = f.add_box_port(box, "shared", true);
  NLX_ATOM_NODE* alone = f.add_box_port(box, "alone", true);
  NLX_ATOM_NODE* used = f.add_box_port(box, "used", true);
  // `shared` drives two dangling LUTs (one by two inputs), a register and
  // a LUT that drives that register.
  NLX_ATOM_NODE* t0 = f.add_lut("glt|t0", 2, 0x6, inside);
  NLX_ATOM_NODE* t1 = f.add_lut("glt|t1", 2, 0x6, inside);
  NLX_ATOM_NODE* reg = f.add_ff("glt|reg", inside);
  NLX_ATOM_NODE* feeds = f.add_lut("glt|feeds", 2, 0x6, inside);
  f.connect(shared, t0, NLX_IPORT::DATAA);
  f.connect(shared, t0, NLX_IPORT::DATAB);
  f.connect(shared, reg, NLX_IPORT::D);
  f.connect(shared, t1, NLX_IPORT::DATAA);
  f.connect(shared, feeds, NLX_IPORT::DATAA);
  f.connect(feeds, reg, NLX_IPORT::SECONDARY_3);
  // `alone` drives dangling LUTs only: they stay.
  NLX_ATOM_NODE* t2 = f.add_lut("glt|t2", 2, 0x6, inside);
  f.connect(alone, t2, NLX_IPORT::DATAA);
  // `used` drives a LUT that has a load: nothing goes.
  NLX_ATOM_NODE* t3 = f.add_lut("glt|t3", 2, 0x6, inside);
  f.connect(used, t3, NLX_IPORT::DATAA);
  f.connect(t3, reg, NLX_IPORT::SECONDARY_2);
  EXPECT_EQ(rr_unused_port_tieoffs(*inside), (std::vector<NLX_ATOM_NODE*>{t0, t1}));
  (void)t2;
}

}  // namespace
