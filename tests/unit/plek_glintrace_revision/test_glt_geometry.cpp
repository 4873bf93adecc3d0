// Geometry and naming routines of the tap revision and import.
#include <gtest/gtest.h>

#include <unordered_map>
#include <vector>

#include "arx/arx_names.h"
#include "nlx/nlx_netlist.h"
#include "nlx/owlt.h"
#include "plek_eco_glintrace_geometry.h"
#include "plek_eco_glintrace_random.h"
#include "plek_utils.h"

namespace {

using BOXES = std::vector<GLT_BOX>;

// Returns the pieces by value so that a test can compare them in one expression. The comparison is
// ordered, so the order in which subtract_boxes() emits pieces is part of what is checked.
BOXES subtract(const BOXES& boxes, const BOXES& cutters)
{
  BOXES out;
  subtract_boxes(boxes, cutters, out);
  return out;
}

// Whether every cell of `box` is covered exactly once by `pieces` or by a cutter.
bool tiles_exactly(const GLT_BOX& box, const BOXES& pieces, const BOXES& cutters)
{
  // Box bounds are inclusive on both ends, hence <= in both loops.
  for (int x = box.xmin; x <= box.xmax; ++x)
    for (int y = box.ymin; y <= box.ymax; ++y) {
      // Counts pieces instead of stopping at the first hit, so a cell covered by two overlapping
      // pieces fails just as an uncovered one does.
      int in_pieces = 0;
      for (const GLT_BOX& p : pieces) in_pieces += x >= p.xmin && x <= p.xmax && y >= p.ymin && y <= p.ymax;
      bool cut = false;
      for (const GLT_BOX& c : cutters) cut = cut || (x >= c.xmin && x <= c.xmax && y >= c.ymin && y <= c.ymax);
      // A cell under a cutter must be in no piece, any other cell in exactly one.
      if (in_pieces != (cut ? 0 : 1)) return false;
    }
  return true;
}

TEST(glt_geometry, BoxSubtraction)
{
  // The left and right strips take the full height, and the lower and upper pieces only the
  // cutter's columns, so nothing overlaps: 12 + 12 + 4 + 4 cells are the 36 of the box less the 4
  // cut out.
  EXPECT_EQ(subtract({{0, 0, 5, 5}}, {{2, 2, 3, 3}}),
            (BOXES{{0, 0, 1, 5}, {4, 0, 5, 5}, {2, 0, 3, 1}, {2, 4, 3, 5}}));
  EXPECT_EQ(subtract({{0, 0, 5, 5}}, {{-1, -1, 9, 9}}), BOXES{}) << "a covering cutter leaves nothing";
  EXPECT_EQ(subtract({{0, 0, 5, 5}}, {{7, 7, 9, 9}}), (BOXES{{0, 0, 5, 5}})) << "a missing cutter leaves the box";
  EXPECT_EQ(subtract({}, {{0, 0, 1, 1}}), BOXES{});
  // Without cutters the input is passed on as it is, even a box whose maximum lies below its
  // minimum.
  EXPECT_EQ(subtract({{0, 0, 1, 1}, {1, 1, 0, 0}}, {}), (BOXES{{0, 0, 1, 1}, {1, 1, 0, 0}}));
  EXPECT_EQ(subtract({{1, 1, 0, 0}}, {{0, 0, 3, 3}}), (BOXES{{1, 1, 0, 0}})) << "an empty box passes unchanged";
  // The second cutter spans the box from side to side and the third reaches past its edge to x =
  // 7, so clipping is exercised as well as the cut from the middle.
  const BOXES cutters = {{2, 2, 3, 3}, {0, 4, 5, 4}, {5, 0, 7, 1}};
  const BOXES pieces = subtract({{0, 0, 5, 5}}, cutters);
  EXPECT_TRUE(tiles_exactly({0, 0, 5, 5}, pieces, cutters));
  // The second cutter works on the pieces the first left.
  EXPECT_EQ(subtract({{0, 0, 3, 0}}, {{1, 0, 1, 0}, {3, 0, 3, 0}}), (BOXES{{0, 0, 0, 0}, {2, 0, 2, 0}}));
}

TEST(glt_geometry, BoxGrowsFromEmpty)
{
  // An empty box is held as 1, 1, 0, 0. The first point has to replace these bounds: a plain
  // minimum of 1 and 4 would leave xmin at 1 and not give 4.
  GLT_BOX b;
  EXPECT_TRUE(b.empty());
  b.add_point(4, 7);
  EXPECT_EQ(b, (GLT_BOX{4, 7, 4, 7}));
  // Each bound moves on its own: x = 2 lowers xmin and y = 9 raises ymax, while the other two
  // stay.
  b.add_point(2, 9);
  EXPECT_EQ(b, (GLT_BOX{2, 7, 4, 9}));
}

TEST(glt_geometry, SectorRegionText)
{
  // The four numbers are found by their SX and SY prefixes, and the words around them are ignored.
  // The same numbers without the S give the empty box, as empty text does.
  EXPECT_EQ(parse_sector_region("region SX3 SY4 SX10 SY12 rest"), (GLT_BOX{3, 4, 10, 12}));
  EXPECT_EQ(parse_sector_region("X3 Y4 X10 Y12"), GLT_BOX{});
  EXPECT_EQ(parse_sector_region(""), (GLT_BOX{1, 1, 0, 0}));
  // A number too large for an int is not turned into an empty box: the exception reaches the
  // caller.
  EXPECT_THROW(parse_sector_region("SX3 SY4 SX99999999999 SY1"), std::out_of_range);
}

TEST(glt_geometry, Md5Digest)
{
  // The digests of empty text and of abc are the well-known MD5 test vectors. The line between
  // them fixes no value and only shows that a literal and a std::string hash alike.
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex("External Memory Interfaces (EMIF) IP"), md5_hex(std::string("External Memory Interfaces (EMIF) IP")));
  EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(glt_geometry, FitterInsertedSuffixes)
{
  // The table is asked for the full name before anything is stripped: x~FITTER_INSERTED gives
  // kept, where stripping would give x.
  const std::unordered_map<std::string, std::string> renames = {{"x~FITTER_INSERTED", "kept"}};
  struct CASE {
    const char* in;
    const char* out;
  };
  // The marker and what follows it are cut, together with a tilde in front of it. That tilde stays
  // when nothing else would remain, and ~input is left whole for the same reason. An underscore
  // before the marker is not removed.
  const CASE cases[] = {
      {"a|b~FITTER_INSERTED_1", "a|b"}, {"a|b_FITTER_INSERTED", "a|b_"}, {"pin~input", "pin"},
      {"~FITTER_INSERTED", "~"},        {"x~FITTER_INSERTED", "kept"},   {"~input", "~input"},
      {"plain", "plain"},               {"", ""},
  };
  for (const CASE& c : cases) EXPECT_EQ(strip_fitter_inserted_suffix(renames, c.in), c.out) << c.in;
}

TEST(glt_geometry, SignedNumbersOfArguments)
{
  struct CASE {
    const char* text;
    std::optional<int32_t> value;
  };
  // A leading blank and a sign are accepted and text after the digits is ignored. Both 32-bit
  // limits are read, one step beyond either gives no value, and so does a sign separated from its
  // digits.
  const CASE cases[] = {{" 12", 12},          {"-5x", -5},          {"+7", 7},
                        {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN}, {"2147483648", std::nullopt},
                        {"-2147483649", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt}, {"- 1", std::nullopt}};
  for (const CASE& c : cases) EXPECT_EQ(read_signed(c.text), c.value) << c.text;
}

TEST(glt_geometry, RandomTapArguments)
{
  struct CASE {
    std::vector<std::string> words;
    const char* file;
    int num;
    const char* clock;
    std::vector<std::string> targets;
    bool write_only;
  };
  // glt_only counts only as the first word, in any case, and may be followed by a file name. In a
  // comma list the first name is the clock and the rest are targets, empty ones included. Once
  // CLK= has named the clock, the whole list is targets. A leading comma is skipped when the clock
  // is looked for.
  const CASE cases[] = {
      {{}, "glt1.glt", 40, "", {}, false},
      {{"glt_only", "mine.GLT"}, "mine.GLT", 40, "", {}, true},
      {{"GLT_ONLY", "num=3"}, "glt1.glt", 3, "", {}, true},
      {{"clkA,t1,,t2"}, "glt1.glt", 40, "clkA", {"t1", "", "t2"}, false},
      {{"CLK=clkB", "clkA,t1,t2"}, "glt1.glt", 40, "clkB", {"clkA", "t1", "t2"}, false},
      {{"NUM=2", "", "glt_only"}, "glt1.glt", 2, "", {}, false},
      {{",a"}, "glt1.glt", 40, "a", {}, false},
  };
  for (const CASE& c : cases) {
    // A new object for each case, so that the expected glt1.glt and 40 come from the defaults and
    // not from an earlier case.
    GLT_RANDOM_TAP_ARGS a;
    std::string why;
    ASSERT_TRUE(parse_random_tap_args(c.words, &a, &why)) << why;
    EXPECT_EQ(a.tap_file, c.file);
    EXPECT_EQ(a.num_taps, c.num);
    EXPECT_EQ(a.clock, c.clock);
    EXPECT_EQ(a.targets, c.targets);
    EXPECT_EQ(a.write_only, c.write_only);
  }
  GLT_RANDOM_TAP_ARGS a;
  std::string why;
  EXPECT_FALSE(parse_random_tap_args({"NUM=x"}, &a, &why));
  EXPECT_EQ(why, "\"NUM=x\" gives no number of taps (NUM=<n>, a 32-bit integer)");
}

// A small netlist of free atoms with names: a clock source, an enable
// source and a register.
class glt_geometry_netlist : public ::testing::Test {
protected:
  // The netlist is built on the namespace, and both nodes and terms take their names from it. The
  // three nodes start without terms, so each test creates just the connections it needs.
  void SetUp() override
  {
    netlist = std::make_unique<NLX_ATOM_NETLIST>(&names);
    clk = add(NLX_ATOM_TYPE_LCELL_COMB, "clk");
    ena = add(NLX_ATOM_TYPE_LCELL_COMB, "ena");
    reg = add(NLX_ATOM_TYPE_FF, "reg");
  }
  NLX_ATOM_NODE* add(uint16_t type, const char* name)
  {
    NLX_ATOM_NODE* n = NLX_ATOM_FACTORY::create_node(0, type);
    n->set_instance_name(names.create_instance_name(name));
    netlist->add_node(n);
    return n;
  }
  // The term needs an instance name because the signature is made of the ids of these names.
  NLX_ATOM_OTERM* out(NLX_ATOM_NODE* n, const char* name)
  {
    NLX_ATOM_OTERM* o = n->create_output_term(NLX_OPORT::COMBOUT);
    o->set_instance_name(names.create_instance_name(name));
    return o;
  }
  // Declared before the netlist, which holds a pointer to it, so that it is destroyed after the
  // netlist.
  ARX_NAMESPACE names;
  std::unique_ptr<NLX_ATOM_NETLIST> netlist;
  NLX_ATOM_NODE* clk = nullptr;
  NLX_ATOM_NODE* ena = nullptr;
  NLX_ATOM_NODE* reg = nullptr;
};

TEST_F(glt_geometry_netlist, SignatureOfGlobalInputsAndEnables)
{
  EXPECT_EQ(global_inputs_signature(*reg), "") << "no inputs";
  NLX_ATOM_OTERM* c = out(clk, "clk_out");
  NLX_ATOM_OTERM* e = out(ena, "ena_out");
  NLX_ATOM_ITERM* clk_in = reg->create_input_term(NLX_IPORT::CLK);
  NLX_ATOM_ITERM* ena_in = reg->create_input_term(NLX_IPORT::SECONDARY_3);
  NLX_ATOM_ITERM* d_in = reg->create_input_term(NLX_IPORT::D);
  c->insert_fanout(clk_in);
  e->insert_fanout(ena_in);
  // The same source also drives the data input. Neither expected signature has an entry for it, so
  // a data input must not count.
  e->insert_fanout(d_in);
  // The clock is connected but not yet global, so it adds nothing, whereas the enable counts even
  // when it is local.
  EXPECT_EQ(global_inputs_signature(*reg), std::to_string(e->get_instance_name()->get_id()) + "/")
      << "a local enable counts once";
  clk_in->set_global(NLX_GLOBAL_CONNECT);
  ena_in->set_global(NLX_GLOBAL_CONNECT);
  const std::string c_id = std::to_string(c->get_instance_name()->get_id()) + "/";
  const std::string e_id = std::to_string(e->get_instance_name()->get_id()) + "/";
  // The enable is listed once among the global inputs, after the clock, and once more as an
  // enable.
  EXPECT_EQ(global_inputs_signature(*reg), c_id + e_id + e_id) << "a global enable counts twice";
}

TEST_F(glt_geometry_netlist, TapBoundaryPortsAndClockSourceOfPipelineRegisters)
{
  NLX_ATOM_NODE* in = create_tap_boundary_port("jtag_tck", true, *netlist);
  NLX_ATOM_NODE* o = create_tap_boundary_port("jtag_tdo", false, *netlist);
  EXPECT_TRUE(in->is_input());
  EXPECT_TRUE(o->is_output());
  EXPECT_EQ(in->get_parent_netlist(), netlist.get());
  EXPECT_EQ(in->get_string_hpath(), "jtag_tck");
  ASSERT_NE(in->get_output_term_by_type(3, 0), nullptr);
  // The input port's output term shares the name object of its node, so a lookup by either reaches
  // the same name.
  EXPECT_EQ(in->get_output_term_by_type(3, 0)->get_instance_name(), in->get_instance_name());
  EXPECT_NE(o->get_input_term_by_type(20, 0), nullptr);

  NLX_ATOM_OTERM* c = out(clk, "clk_out");
  NLX_ATOM_ITERM* clk_in = reg->create_input_term(NLX_IPORT::CLK);
  c->insert_fanout(clk_in);
  clk_in->set_global(NLX_GLOBAL_CONNECT);
  // The clock is global and has a source, but the register has not been given the mode
  // NLX_PHYS_VOLU. Setting that mode is all that changes before the next check succeeds.
  EXPECT_EQ(volu_reg_global_clock_source(*reg), nullptr) << "not in the routing";
  reg->set_mode(NLX_PHYS_VOLU);
  EXPECT_EQ(volu_reg_global_clock_source(*reg), c);
  EXPECT_EQ(volu_reg_global_clock_source(*clk), nullptr);
}

TEST_F(glt_geometry_netlist, LogicalPortOrderAndTraits)
{
  NLX_ATOM_ITERM* a = reg->create_input_term(NLX_IPORT::D);
  NLX_ATOM_ITERM* b = reg->create_input_term(NLX_IPORT::CLK);
  NLX_ATOM_ITERM* other = clk->create_input_term(NLX_IPORT::D);
  // For two different inputs of one node exactly one direction may be true. With the irreflexive
  // check below, this is what a comparison used for sorting must provide.
  EXPECT_NE(iterm_logical_port_less(a, b), iterm_logical_port_less(b, a));
  EXPECT_FALSE(iterm_logical_port_less(a, a));
  // Inputs of different nodes are ordered by node id, whatever their port types.
  EXPECT_EQ(iterm_logical_port_less(other, a), clk->get_id() < reg->get_id());

  // This table is global and not part of the fixture, so the definitions outlive the test. The
  // trait names are therefore particular to it.
  OWLT::TRAIT_TABLE& table = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get();
  const auto* with_default = table.find_or_create_definition(OWLT::OBJECT_KIND::OTERM, OWLT::TYPE_TEXT,
                                                             PIV_TRAIT_NAME("glt_t_default"), OWLT::VALUE(std::string("d")));
  const auto* plain = table.find_or_create_definition(OWLT::OBJECT_KIND::OTERM, OWLT::TYPE_TEXT,
                                                      PIV_TRAIT_NAME("glt_t_plain", "fitter"));
  NLX_ATOM_OTERM* q = out(reg, "q");
  // Values are looked up by the address of the term, so the key is the pointer itself.
  const uint64_t key = reinterpret_cast<uint64_t>(q);
  EXPECT_EQ(trait_value_or_default(key, *with_default), std::optional<std::string_view>("d"));
  EXPECT_EQ(trait_value_or_default(key, *plain), std::nullopt);
  table.set_value(*plain, q, std::string("own"));
  EXPECT_EQ(trait_value_or_default(key, *plain), std::optional<std::string_view>("own"));
  netlist->set_modifiable(false);
  reset_oterm_trait(q, *plain);  // the fitter's category: allowed on a read-only term
  EXPECT_EQ(trait_value_or_default(key, *plain), std::nullopt);
  // The second trait is not in the fitter's category, so the netlist is made modifiable again
  // before its value is set and reset.
  netlist->set_modifiable(true);
  table.set_value(*with_default, q, std::string("mine"));
  reset_oterm_trait(q, *with_default);
  // A reset removes the term's own value, after which the default shows again. The trait without a
  // default gave no value at the same point.
  EXPECT_EQ(trait_value_or_default(key, *with_default), std::optional<std::string_view>("d"));
}

}  // namespace
