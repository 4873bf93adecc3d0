// BLIF import: masks and input order, latches and clocks, constants, IO pads
// and virtual pins, names that need escaping, and errors that leave the
// design empty.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "arx/arx_names.h"
#include "arx/arx_net_alias.h"
#include "blif/blif.h"
#include "dev/dev_device.h"
#include "msg/msg.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_params.h"
#include "nlx/owlt.h"
#include "place/place_import.h"

namespace {

// The tests write small netlists as BLIF text, read and import them, then look up atoms by unit
// name and check their kind, sources, parameters and the messages. The data path is text to
// netlist to design: errors of the reader and of the import are held in separate results. gtest
// builds a new fixture, and with it a new empty design, per test. An import needs an empty design,
// so a test that wants a second successful import makes another design.
class place_import : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    HWM_UTILITY::create_device("ZX1S");
  }

  // The text is read under the file name t.blif, which is the prefix the messages carry. A read
  // error is reported with EXPECT because gtest's ASSERT macros return without a value and do not
  // compile in a function that returns one; the import still runs after it. The reader uses its
  // default options here, so tests that need its check switched off call the reader and the import
  // themselves.
  PLACE_IMPORT_RESULT import(const std::string& text, const PLACE_IMPORT_OPTIONS& options = {})
  {
    BLIF_READ_RESULT r = blif_read_text(text, "t.blif");
    EXPECT_TRUE(r.ok()) << r.error_text();
    return place_import_blif(r.netlist, design, options);
  }
  // Scans the raw nodes for the first match and gives null when there is none; tests also use that
  // null to show that a net got no atom. Nodes without an instance name are skipped before the
  // name is read.
  NLX_ATOM_NODE* atom(const std::string& unit) const
  {
    for (NLX_ATOM_NODE* n : design.netlist().raw_nodes())
      if (n->get_instance_name() && n->get_instance_name()->get_unit_name() == unit) return n;
    return nullptr;
  }
  // Gives the atom that drives the input terminal of this type. Null has two meanings: the atom
  // lacks such a terminal, or the terminal has no source, as when it is tied to a constant. Tests
  // of ties therefore look at the terminal itself.
  static NLX_ATOM_NODE* source_node(const NLX_ATOM_NODE* n, uint16_t type)
  {
    const NLX_ATOM_ITERM* t = n->get_input_term_by_type(type);
    return t && t->get_source() ? t->get_source()->get_my_node() : nullptr;
  }

  // A member is constructed before SetUp runs, so the design exists before the call that creates
  // the device.
  NLX_DESIGN design{"ZX1S"};
};

// The two rows of the table are ORed: "10-" is a & !b and "--1" is c. The names in the .names line
// map to DATAA, DATAB and DATAC in the order written, so a mask bit can be worked out from the
// file alone.
TEST_F(place_import, lut_masks_keep_the_input_order_and_ignore_unused_variables)
{
  // y = a & !b | c over inputs (a, b, c).
  PLACE_IMPORT_RESULT r = import(
      ".model m\n.inputs a b c\n.outputs y\n"
      ".names a b c y\n10- 1\n--1 1\n.end\n");
  ASSERT_TRUE(r.ok()) << r.error_text();
  NLX_ATOM_NODE* y = atom("y");
  ASSERT_NE(y, nullptr);
  ASSERT_TRUE(y->is_lcell_comb());
  EXPECT_EQ(source_node(y, NLX_IPORT::DATAA), atom("a~input"));
  EXPECT_EQ(source_node(y, NLX_IPORT::DATAB), atom("b~input"));
  EXPECT_EQ(source_node(y, NLX_IPORT::DATAC), atom("c~input"));
  // A LUT with three inputs has no fourth terminal at all, rather than one that is tied off.
  EXPECT_EQ(y->get_input_term_by_type(NLX_IPORT::DATAD), nullptr);
  const NLX_LUTMASK m = y->get_lutmask();
  EXPECT_EQ(m.get_num_inputs(), 3u);
  // Walks all values of six input bits, although three are in use. v = 1 (a alone) gives 1, v = 3
  // (a and b) gives 0 and v = 7 gives 1 through c; v = 9 must equal v = 1, as bit 3 belongs to no
  // input.
  for (uint32_t v = 0; v < 64; ++v) {
    const bool a = v & 1, b = v & 2, c = v & 4;
    EXPECT_EQ(m.evaluate(v), (a && !b) || c) << "combination " << v;  // bits 3..5 do not matter
  }
}

// The last field of .latch is the initial value: 1 powers up high, 0 low, and q2, which leaves it
// out, is marked unknown rather than given a default level.
TEST_F(place_import, latches_become_registers_with_clock_buffers_and_power_up)
{
  PLACE_IMPORT_RESULT r = import(
      ".model m\n.inputs d clk\n.outputs q0 q1\n"
      ".latch d q0 re clk 1\n.latch q0 q1 fe clk 0\n.latch d q2 re clk\n.names q2 q1 unused\n11 1\n.end\n");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.stats.registers, 3);
  // Three registers name the same clock net, so it counts once and gets one buffer, clk~clkbuf.
  EXPECT_EQ(r.stats.clocks, 1);
  EXPECT_EQ(r.clocks, std::vector<std::string>{"clk"});
  NLX_ATOM_NODE* q0 = atom("q0");
  NLX_ATOM_NODE* q1 = atom("q1");
  NLX_ATOM_NODE* buf = atom("clk~clkbuf");
  ASSERT_TRUE(q0 && q1 && buf);
  EXPECT_TRUE(q0->is_ff());
  EXPECT_TRUE(buf->is_clkbuf());
  EXPECT_EQ(source_node(buf, NLX_IPORT::CLKBUF_IN), atom("clk~input"));
  EXPECT_EQ(source_node(q0, NLX_IPORT::D), atom("d~input"));
  EXPECT_EQ(source_node(q1, NLX_IPORT::D), q0);
  const NLX_ATOM_ITERM* c0 = q0->get_input_term_by_type(NLX_IPORT::CLK);
  const NLX_ATOM_ITERM* c1 = q1->get_input_term_by_type(NLX_IPORT::CLK);
  EXPECT_EQ(c0->get_source()->get_my_node(), buf);
  // The edge is a property of the register's clock terminal, not of the net: q0 and q1 use
  // opposite edges of the same buffer output, and the inversion is noted at q1 alone.
  EXPECT_TRUE(c0->is_global());
  EXPECT_FALSE(c0->is_inverted());
  EXPECT_TRUE(c1->is_inverted());  // falling edge
  EXPECT_EQ(q0->get_enum_parameter_value(PLACE_ENUM_PARAM_POWER_UP), PLACE_POWER_UP_HIGH);
  EXPECT_EQ(q1->get_enum_parameter_value(PLACE_ENUM_PARAM_POWER_UP), PLACE_POWER_UP_LOW);
  EXPECT_EQ(atom("q2")->get_enum_parameter_value(PLACE_ENUM_PARAM_POWER_UP), PLACE_POWER_UP_UNKNOWN);
}

// With clock buffers switched off the register's clock terminal reads the input buffer of the port
// directly. It must then not be flagged global, since that flag goes with a clock that comes
// through a clock buffer.
TEST_F(place_import, clocks_beyond_the_clock_buffers_stay_on_core_routing)
{
  PLACE_IMPORT_OPTIONS no_buffers;
  no_buffers.clock_buffers = false;
  PLACE_IMPORT_RESULT r = import(".model m\n.inputs d clk\n.outputs q\n.latch d q re clk 0\n.end\n", no_buffers);
  ASSERT_TRUE(r.ok()) << r.error_text();
  const NLX_ATOM_ITERM* c = atom("q")->get_input_term_by_type(NLX_IPORT::CLK);
  EXPECT_EQ(c->get_source()->get_my_node(), atom("clk~input"));
  EXPECT_FALSE(c->is_global());
  EXPECT_EQ(atom("clk~clkbuf"), nullptr);
}

// A .names without inputs is a constant: "one" has a row and is 1, "zero" has no row and is 0.
// Both are counted as constants but become no atoms; what remains of them is a tie at each
// terminal that read them.
TEST_F(place_import, constants_tie_their_sinks)
{
  PLACE_IMPORT_RESULT r = import(
      ".model m\n.inputs a\n.outputs y z\n"
      ".names one\n1\n.names zero\n.names a one y\n11 1\n.names zero z\n1 1\n.end\n");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(atom("one"), nullptr);
  EXPECT_EQ(atom("zero"), nullptr);
  EXPECT_EQ(r.stats.constants, 2);
  // A tied terminal still exists and carries the level as a flag, with a null source. Code that
  // follows sources must test for the tie first.
  const NLX_ATOM_ITERM* b = atom("y")->get_input_term_by_type(NLX_IPORT::DATAB);
  EXPECT_TRUE(b->is_vcc());
  EXPECT_EQ(b->get_source(), nullptr);
  // z buffers a constant: swept, so the output buffer of port z is tied.
  EXPECT_EQ(atom("z"), nullptr);
  EXPECT_TRUE(atom("z~output")->get_input_term_by_type(NLX_IPORT::OBUF_DATA)->is_gnd());
}

// The names contain characters that hierarchical paths or bus notation may use. The second table
// is an inverter because a plain buffer would be swept and c:d would then have no atom.
TEST_F(place_import, names_survive_as_written)
{
  PLACE_IMPORT_RESULT r = import(
      ".model m\n.inputs a[3] x/y\n.outputs p|q c:d\n"
      ".names a[3] x/y p|q\n11 1\n.names p|q c:d\n0 1\n.end\n");
  ASSERT_TRUE(r.ok()) << r.error_text();
  ARX_NAMESPACE& ns = design.names();
  for (const char* unit : {"p|q", "c:d", "a[3]~pad", "x/y~input"}) {
    SCOPED_TRACE(unit);
    NLX_ATOM_NODE* n = atom(unit);
    ASSERT_NE(n, nullptr);
    // One level below the root; the path escapes what the path syntax uses.
    EXPECT_EQ(n->get_instance_name()->get_parent(), ns.get_root());
    // The round trip: the short path built from the name must lead back to the very same name
    // object, which fails if a special character is left unescaped.
    EXPECT_EQ(ns.find_instance_name(n->get_instance_name()->get_short_hpath()), n->get_instance_name());
  }
  // The path of p|q has one backslash before the bar (two in the C++ literal), while the brackets
  // of a[3] need no escape.
  EXPECT_EQ(atom("p|q")->get_string_hpath(), "p\\|q");
  EXPECT_EQ(atom("a[3]~pad")->get_string_hpath(), "a[3]~pad");
}

// It is the made-up name that gives way, so a net's own name stays as the file wrote it. The
// number starts at 2.
TEST_F(place_import, a_taken_name_gets_a_number)
{
  // The LUT (an inverter: a buffer would be swept) is named after its net
  // "a~pad"; the pad of input a takes the next name.
  PLACE_IMPORT_RESULT r = import(".model m\n.inputs a\n.outputs a~pad\n.names a a~pad\n0 1\n.end\n");
  ASSERT_TRUE(r.ok()) << r.error_text();
  ASSERT_TRUE(atom("a~pad") && atom("a~pad~2") && atom("a~pad~pad"));
  EXPECT_TRUE(atom("a~pad")->is_lcell_comb());
  EXPECT_TRUE(atom("a~pad~2")->is_io_pad());
  EXPECT_TRUE(atom("a~pad~pad")->is_io_pad());  // the pad of output a~pad
}

// The signal passes a~pad, a~input, the LUT y, y~output and y~pad in that order; the checks below
// follow this path backwards from sink to source.
TEST_F(place_import, pads_and_buffers)
{
  PLACE_IMPORT_RESULT r = import(".model m\n.inputs a\n.outputs y\n.names a y\n0 1\n.end\n");
  ASSERT_TRUE(r.ok()) << r.error_text();
  // The options leave the mode at its default; two ports fit on the device, so the import settles
  // on pads and reports the mode it used.
  EXPECT_EQ(r.io_mode, PLACE_IO_MODE::PADS);
  EXPECT_EQ(r.stats.pads, 2);
  EXPECT_EQ(source_node(atom("a~input"), NLX_IPORT::IBUF_PAD), atom("a~pad"));
  EXPECT_EQ(source_node(atom("y~output"), NLX_IPORT::OBUF_DATA), atom("y"));
  EXPECT_EQ(source_node(atom("y~pad"), NLX_IPORT::PAD_FROM_OBUF), atom("y~output"));
}

TEST_F(place_import, virtual_pins_when_the_ports_do_not_fit)
{
  // ZX1S has 64 pads; 70 ports become virtual pins in auto mode and are refused with pads.
  std::string text = ".model m\n.inputs";
  // i0 to i68 are 69 inputs, and y makes 70 ports. The LUT reads two of them, but unread inputs
  // count towards the pads as well.
  for (int i = 0; i < 69; ++i) text += fmt::format(" i{}", i);
  text += "\n.outputs y\n.names i0 i68 y\n11 1\n.end\n";
  PLACE_IMPORT_RESULT r = import(text);
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.io_mode, PLACE_IO_MODE::VIRTUAL);
  EXPECT_EQ(r.stats.virtual_pins, 70);
  EXPECT_EQ(r.stats.pads, 0);
  // The switch to virtual pins is a decision of the import, not of the caller, so it is reported
  // as a warning.
  ASSERT_EQ(r.warnings.size(), 1u);
  NLX_ATOM_NODE* in = atom("i0~vpin");
  NLX_ATOM_NODE* out = atom("y~vpin");
  ASSERT_TRUE(in && out);
  EXPECT_TRUE(place_is_virtual_pin(in));
  EXPECT_TRUE(in->iterms().empty());  // a source: nothing drives it
  EXPECT_EQ(source_node(atom("y"), NLX_IPORT::DATAA), in);
  EXPECT_EQ(source_node(out, NLX_IPORT::DATAA), atom("y"));
  // The virtual pin of an output is a LUT that passes DATAA on: 1 for input 1 and 0 for input 0.
  EXPECT_TRUE(out->get_lutmask().evaluate(1));
  EXPECT_FALSE(out->get_lutmask().evaluate(0));

  // The first design is now filled and would be refused for that reason, so the case with forced
  // pads gets a new one.
  NLX_DESIGN other("ZX1S");
  PLACE_IMPORT_OPTIONS pads;
  pads.io_mode = PLACE_IO_MODE::PADS;
  BLIF_READ_RESULT b = blif_read_text(text, "t.blif");
  PLACE_IMPORT_RESULT refused = place_import_blif(b.netlist, other, pads);
  ASSERT_EQ(refused.errors.size(), 1u);
  EXPECT_EQ(refused.errors[0],
            "t.blif: 70 primary inputs and outputs need 70 pads; ZX1S has 64 (set place_import_io=virtual to make them virtual pins)");
  EXPECT_EQ(other.netlist().atom_count(), 0u);
}

TEST_F(place_import, errors_leave_the_design_untouched)
{
  // The name goes into the failure trace; the expected text is compared with the whole first
  // error, so line number and wording both count.
  struct ERROR_CASE {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::vector<ERROR_CASE> table = {
      {"level_sensitive_latch", ".model m\n.inputs d g\n.outputs q\n.latch d q ah g 0\n.end\n",
       "t.blif:4: latch 'q' of type 'ah' is not supported: the device's registers are edge-triggered (re or fe)"},
      {"net_driven_twice", ".model m\n.inputs a b\n.outputs y\n.names a y\n1 1\n.names b y\n0 1\n.end\n",
       "t.blif:6: net 'y' is driven twice (by .names at line 4 and by .names at line 6)"},
      {"input_driven_again", ".model m\n.inputs a b\n.outputs b\n.names a b\n1 1\n.end\n",
       "t.blif:4: net 'b' is driven twice (by .inputs at line 2 and by .names at line 4)"},
      {"pll_output_the_device_lacks", ".model m\n.inputs r\n.outputs c\n.subckt pll refclk=r c4=c\n.end\n",
       "t.blif:4: the device's PLLs drive c0 to c3 only, not c4"},
      {"pll_without_reference", ".model m\n.outputs c\n.subckt pll c0=c\n.end\n",
       "t.blif:3: the pll has no reference clock (connect refclk)"},
      {"three_plls_on_two_sites",
       ".model m\n.inputs r\n.outputs a b c\n.subckt pll refclk=r c0=a\n.subckt pll refclk=r c0=b\n"
       ".subckt pll refclk=r c0=c\n.end\n",
       "t.blif: 3 PLLs but ZX1S has 2 PLL sites"},
      {"ram_without_clock", ".model m\n.inputs a\n.outputs q\n.subckt ram addr[0]=a q=q\n.end\n",
       "t.blif:4: the ram has no clock (connect clk)"},
      {"ram_without_output", ".model m\n.inputs a k\n.subckt ram clk=k addr[0]=a\n.end\n",
       "t.blif:3: the ram has no data output (connect q)"},
      {"ram_deeper_than_its_address", ".model m\n.inputs a k\n.outputs q\n.subckt ram clk=k addr[0]=a q=q\n.param depth 4\n.end\n",
       "t.blif:5: a depth of 4 words needs more than the 1 address bits connected"},
      {"ram_init_of_the_wrong_size", ".model m\n.inputs a k\n.outputs q\n.subckt ram clk=k addr[1]=a q=q\n.param init 101\n.end\n",
       "t.blif:5: init holds 3 bits; the ram has 4 words of 1 bit"},
      {"rom_with_write_enable",
       ".model m\n.inputs a k w\n.outputs q\n.subckt ram clk=k addr[0]=a we=w d=a q=q\n.param mode rom\n.end\n",
       "t.blif:5: a rom has no write enable (leave we unconnected)"},
      {"branching_carry",
       ".model m\n.inputs a\n.outputs s t\n.subckt adder a=a cout=c\n.subckt adder a=a cin=c sumout=s\n"
       ".subckt adder a=a cin=c sumout=t\n.end\n",
       "t.blif:4: carry-out 'c' feeds the carry-in of 2 adders; a carry chain does not branch"},
      {"carry_into_a_chain_and_elsewhere",
       ".model m\n.inputs a\n.outputs s c\n.subckt adder a=a cout=c\n.subckt adder a=a cin=c sumout=s\n.end\n",
       "t.blif:4: carry-out 'c' feeds the carry-in of the next adder and other logic too; a carry goes only to the "
       "next adder of its chain (take it out through an adder of its own)"},
      {"write_enable_without_data", ".model m\n.inputs a k w\n.outputs q\n.subckt ram clk=k addr[0]=a we=w q=q\n.end\n",
       "t.blif:4: the ram has a write enable but no data input (connect d)"},
  };
  for (const ERROR_CASE& c : table) {
    SCOPED_TRACE(c.name);
    // A new design per case, so that the atom count of 0 below speaks for this case alone.
    NLX_DESIGN d("ZX1S");
    BLIF_READ_OPTIONS unchecked;
    // With the reader's own check off, faulty netlists get as far as the import, whose messages
    // are the ones under test; the read itself must therefore succeed.
    unchecked.check = false;  // the import checks by itself
    BLIF_READ_RESULT b = blif_read_text(c.text, "t.blif", unchecked);
    ASSERT_TRUE(b.ok()) << b.error_text();
    PLACE_IMPORT_RESULT r = place_import_blif(b.netlist, d);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.errors.front(), c.expected);
    EXPECT_EQ(d.netlist().atom_count(), 0u);
  }
}

// The carry chain runs from cell to cell, so a carry that comes from or goes to ordinary logic
// needs an extra cell at that end. The counter bit has a constant carry-in and no carry-out, so it
// needs neither.
TEST_F(place_import, adders_become_one_carry_chain_per_run_of_carries)
{
  // s = x + y over two bits with a carry-in from logic, the carry-out to a pin,
  // and a counter bit whose carry-in is the constant 1.
  PLACE_IMPORT_RESULT r = import(
      ".model m\n.inputs x0 x1 y0 y1 ci k\n.outputs s0 s1 co q1\n"
      ".names one\n1\n.names ci k cl\n11 1\n"
      ".subckt adder a=x0 b=y0 cin=cl cout=c0 sumout=s0\n"
      ".subckt adder a=x1 b=y1 cin=c0 cout=co sumout=s1\n"
      ".subckt adder a=q cin=one sumout=qn\n.latch qn q re k 0\n.names q q1\n1 1\n.end\n");
  ASSERT_TRUE(r.ok()) << r.error_text();
  // The two adders, a carry-in cell in front and a carry-out cell behind; the counter bit alone.
  EXPECT_EQ(r.stats.chain_cells, 5);
  NLX_ATOM_NODE* s0 = atom("s0");
  ASSERT_NE(s0, nullptr);
  std::vector<std::string> chain;
  // The walk starts at s0, the second cell, and still has to give the whole chain from its head.
  for (NLX_ATOM_NODE* n : CUT_LCELL_UTIL::get_atoms_in_chain(s0)) chain.push_back(n->get_instance_name()->get_unit_name_str());
  EXPECT_EQ(chain, (std::vector<std::string>{"cl~carry_in", "s0", "s1", "co"}));
  // Both operands of the carry-in cell are cl: cl + cl produces a carry exactly when cl is 1,
  // which puts the logic value on the chain.
  EXPECT_EQ(source_node(atom("cl~carry_in"), NLX_IPORT::DATAA), atom("cl"));
  EXPECT_EQ(source_node(atom("cl~carry_in"), NLX_IPORT::DATAB), atom("cl"));
  EXPECT_EQ(source_node(atom("s1"), NLX_IPORT::DATAA), atom("x1~input"));
  EXPECT_EQ(source_node(atom("co~output"), NLX_IPORT::OBUF_DATA), atom("co"));
  // The adder's sum does not leave through COMBOUT, the output that plain LUTs use, so code
  // looking for a cell's driver must not assume that terminal.
  EXPECT_EQ(atom("s0")->get_output_term_by_type(NLX_OPORT::COMBOUT), nullptr);
  // The counter bit: carry-in tied to 1, missing operand b tied to 0, in no chain.
  NLX_ATOM_NODE* qn = atom("qn");
  ASSERT_NE(qn, nullptr);
  // A constant carry-in is tied at the cell itself, so no cell is put in front of it. Without a
  // carry neighbour on either side the atom does not count as part of a chain.
  EXPECT_TRUE(CUT_LCELL_UTIL::get_carry_in(qn)->is_vcc());
  EXPECT_TRUE(qn->get_input_term_by_type(NLX_IPORT::DATAB)->is_gnd());
  EXPECT_FALSE(CUT_LCELL_UTIL::is_atom_part_of_chain(qn));
  EXPECT_EQ(source_node(atom("q"), NLX_IPORT::D), qn);

  // The cells add: evaluate the chain for every input combination.
  const uint64_t table = s0->get_lutmask().get_value();
  // Five bits cover all cases: x in bits 0 and 1, y in bits 2 and 3, ci in bit 4. For v = 23 that
  // is x = 3, y = 1 and ci = 1, so the chain has to give 5.
  for (uint32_t v = 0; v < 32; ++v) {
    const int x = v & 3, y = v >> 2 & 3, ci = v >> 4 & 1;
    // The value 3 sets both operands, as cl drives both. For v = 23 this cell carries 1; bit 0
    // adds 1 + 1 + 1, sum 1 and carry 1; bit 1 adds 1 + 0 + 1, sum 0 and carry 1.
    const CUT_CARRY_RESULT in = CUT_LCELL_UTIL::evaluate_arithmetic(atom("cl~carry_in")->get_lutmask().get_value(), ci ? 3 : 0, false);
    const CUT_CARRY_RESULT b0 = CUT_LCELL_UTIL::evaluate_arithmetic(table, uint32_t(x & 1) | uint32_t(y & 1) << 1, in.cout);
    const CUT_CARRY_RESULT b1 = CUT_LCELL_UTIL::evaluate_arithmetic(atom("s1")->get_lutmask().get_value(),
                                                                    uint32_t(x >> 1) | uint32_t(y >> 1) << 1, b0.cout);
    // The carry-out cell adds 0 + 0 and the carry, so its sum is the carry itself and becomes bit
    // 2 of the result. For v = 23 the bits 1, 0 and 1 make 1 + 4 = 5.
    const CUT_CARRY_RESULT out = CUT_LCELL_UTIL::evaluate_arithmetic(atom("co")->get_lutmask().get_value(), 0, b1.cout);
    EXPECT_EQ(int(b0.sum) | int(b1.sum) << 1 | int(out.sum) << 2, x + y + ci) << v;
  }
}

// The .cname and .param lines belong to the .subckt before them. The PLL takes its name from
// .cname; the RAM has none and is found under the name of its model.
TEST_F(place_import, plls_and_rams_become_atoms_with_their_settings)
{
  PLACE_IMPORT_RESULT r = import(
      ".model m\n.inputs ref a0 a1 d w\n.outputs q y\n"
      ".subckt pll refclk=ref c2=slow c0=fast\n.cname my_pll\n.param m 6\n.param c2 3\n.param c2_phase 125\n"
      ".param bandwidth low\n"
      ".subckt ram clk=fast addr[0]=a0 addr[1]=a1 d=d we=w q=q\n.param init 1000\n.param init_file m.mif\n"
      ".latch q y re slow 0\n.end\n");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.stats.plls, 1);
  EXPECT_EQ(r.stats.rams, 1);
  NLX_ATOM_NODE* pll = atom("my_pll");
  ASSERT_NE(pll, nullptr);
  ASSERT_TRUE(pll->is_pll());
  EXPECT_EQ(source_node(pll, NLX_IPORT::PLL_REFCLK), atom("ref~input"));
  // Only the connected outputs, each with its counter number.
  ASSERT_EQ(pll->oterms().size(), 2u);
  EXPECT_EQ(pll->oterms()[0]->get_literal_index(), 0);
  EXPECT_EQ(pll->oterms()[1]->get_literal_index(), 2);
  EXPECT_EQ(nlx_get_number_param(pll, NLX_UINT_PARAM_PLL_M), 6);
  // The file sets no n, so this is the value the import fills in.
  EXPECT_EQ(nlx_get_number_param(pll, NLX_UINT_PARAM_PLL_N), 1);
  // Parameters of the counters are numbered in a row from that of c0, so adding 2 reaches those of
  // c2; divider and phase have separate rows.
  EXPECT_EQ(nlx_get_number_param(pll, NLX_UINT_PARAM_PLL_C0 + 2), 3);
  EXPECT_EQ(nlx_get_number_param(pll, NLX_INT_PARAM_PLL_PHASE_C0 + 2), 125);
  EXPECT_EQ(nlx_enum_value_text(NLX_ENUM_PARAM_PLL_BANDWIDTH, *nlx_get_enum_param(pll, NLX_ENUM_PARAM_PLL_BANDWIDTH)), "low");
  // The register on c2 goes through a clock buffer; the RAM reads c0 directly.
  EXPECT_EQ(source_node(atom("slow~clkbuf"), NLX_IPORT::CLKBUF_IN), pll);
  NLX_ATOM_NODE* ram = atom("ram");
  ASSERT_NE(ram, nullptr);
  ASSERT_TRUE(ram->is_ram());
  EXPECT_EQ(source_node(ram, NLX_IPORT::RAM_CLK0), pll);
  // The second argument picks the bit of the address bus; bit 1 must come from the net connected
  // to addr[1].
  EXPECT_EQ(ram->get_input_term_by_type(NLX_IPORT::RAM_ADDR, 1)->get_source()->get_my_node(), atom("a1~input"));
  EXPECT_EQ(source_node(ram, NLX_IPORT::RAM_WE), atom("w~input"));
  EXPECT_EQ(source_node(ram, NLX_IPORT::RAM_DATA), atom("d~input"));
  EXPECT_EQ(nlx_enum_value_text(NLX_ENUM_PARAM_RAM_MODE, *nlx_get_enum_param(ram, NLX_ENUM_PARAM_RAM_MODE)), "single_port");
  // No depth is given, so it follows from the address: two bits make 2 * 2 = 4 words, and one data
  // bit makes the width 1.
  EXPECT_EQ(ram->get_uint_parameter_value(NLX_UINT_PARAM_RAM_DEPTH), 4u);
  EXPECT_EQ(ram->get_uint_parameter_value(NLX_UINT_PARAM_RAM_DATA_WIDTH), 1u);
  EXPECT_EQ(ram->find_parameter(NLX_PARAM_KIND::TEXT, NLX_TEXT_PARAM_INIT_FILE)->text, "m.mif");
  // init is written most significant word first: "1000" sets word 3.
  const ZTL_BOOL_VECTOR* contents = ram->get_bitvec_parameter_value(NLX_FLAGS_PARAM_INIT_CONTENTS);
  ASSERT_NE(contents, nullptr);
  ASSERT_EQ(contents->size(), 4u);
  EXPECT_FALSE(contents->test(0));
  EXPECT_TRUE(contents->test(3));
}

// Two preconditions of the import are tested: the design must have a device, and it must be empty.
TEST_F(place_import, refuses_a_design_it_cannot_fill)
{
  BLIF_READ_RESULT b = blif_read_text(".model m\n.inputs a\n.outputs y\n.names a y\n1 1\n.end\n", "t.blif");
  NLX_DESIGN no_device("");
  PLACE_IMPORT_RESULT r = place_import_blif(b.netlist, no_device);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0], "t.blif: the design has no device (the design names no device)");

  ASSERT_TRUE(place_import_blif(b.netlist, design).ok());
  // The count is taken after the first import, so the test depends on no fixed number; the refused
  // second import must leave it as it was.
  const size_t atoms = design.netlist().atom_count();
  r = place_import_blif(b.netlist, design);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0], fmt::format("t.blif: the design already holds {} atoms; import needs an empty design", atoms));
  EXPECT_EQ(design.netlist().atom_count(), atoms);
}

// An unreadable file comes back as an error in the result, like a fault in the netlist, and the
// design stays empty.
TEST_F(place_import, file_errors_name_the_file)
{
  PLACE_IMPORT_RESULT r = place_import_blif_file("/nonexistent/x.blif", design);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.errors[0].find("/nonexistent/x.blif"), std::string::npos) << r.errors[0];
  EXPECT_EQ(design.netlist().atom_count(), 0u);
}

// ---------------------------------------------------------------- sweeping

// The name `unit` below the root of the design's names (null when absent).
#define NAME(unit) design.names().find_child(design.names().get_root(), unit)

TEST_F(place_import, buffers_are_swept_and_their_names_stay_names_of_the_net)
{
  // t2 and t3 are aliases of t (a chain), y an alias of the inverter u and a
  // primary output; the register reads t3.
  PLACE_IMPORT_RESULT r = import(
      ".model m\n.inputs a b clk\n.outputs y q\n"
      ".names a b t\n11 1\n.names t t2\n1 1\n.names t2 t3\n1 1\n.names t3 u\n0 1\n"
      ".latch t3 q re clk 0\n.names u y\n1 1\n.end\n");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.stats.luts, 2);  // t and the inverter u
  // Swept are t2, t3 and y. Their readers connect to the nearest driver that stays: the register
  // and u, which named t3, now both read t.
  EXPECT_EQ(r.stats.swept_buffers, 3);
  EXPECT_EQ(r.stats.aliases, 3);
  EXPECT_EQ(atom("t2"), nullptr);
  EXPECT_EQ(atom("t3"), nullptr);
  EXPECT_EQ(atom("y"), nullptr);
  EXPECT_EQ(source_node(atom("q"), NLX_IPORT::D), atom("t"));
  EXPECT_EQ(source_node(atom("u"), NLX_IPORT::DATAA), atom("t"));
  EXPECT_EQ(source_node(atom("y~output"), NLX_IPORT::OBUF_DATA), atom("u"));
  // The port keeps its own buffer and pad, named after the port.
  ASSERT_NE(atom("y~pad"), nullptr);
  // Each alias is a flagged name whose origin names the output driving the net.
  const NLX_ATOM_OTERM* t_out = atom("t")->get_output_term_by_type(NLX_OPORT::COMBOUT);
  const NLX_ATOM_OTERM* u_out = atom("u")->get_output_term_by_type(NLX_OPORT::COMBOUT);
  ASSERT_NE(t_out->get_instance_name(), nullptr);
  // An output terminal shares the name object of its atom, so the origin of an alias below can be
  // compared by pointer.
  EXPECT_EQ(t_out->get_instance_name(), atom("t")->get_instance_name());
  // t3 was a buffer of t2, but its origin must be t's output: the chain is resolved to its end, as
  // t2 has no atom to point to.
  for (auto [alias, driver] : {std::pair{"t2", t_out}, std::pair{"t3", t_out}, std::pair{"y", u_out}}) {
    SCOPED_TRACE(alias);
    ARX_INSTANCE_NAME* name = NAME(alias);
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(arx_is_net_alias(name));
    EXPECT_EQ(name->get_origin(), driver->get_instance_name());
  }
  // The register's data input still says which net the file named.
  const NLX_ATOM_ITERM* d = atom("q")->get_input_term_by_type(NLX_IPORT::D);
  OWLT::TRAIT_TABLE& traits = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get();
  const auto* net_trait = traits.find_definition(OWLT::OBJECT_KIND::ITERM, PLACE_TRAIT_BLIF_NET);
  ASSERT_NE(net_trait, nullptr);
  const auto* net = traits.get_value_impl<OWLT::TYPE_TEXT>(*net_trait, d);
  ASSERT_NE(net, nullptr);
  EXPECT_EQ(*net, "t3");
}

// The table from pin to clk is a buffer too, but its output clocks a register. Sweeping it would
// turn the clock's name into pin, so it is counted as kept, while y, a buffer of n on a data path,
// goes.
TEST_F(place_import, buffers_on_clocks_and_inverters_stay_and_the_sweep_can_be_switched_off)
{
  const std::string text =
      ".model m\n.inputs d pin\n.outputs q y\n"
      ".names pin clk\n1 1\n.latch d q re clk 0\n.names d n\n0 1\n.names n y\n1 1\n.end\n";
  PLACE_IMPORT_RESULT r = import(text);
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.stats.kept_buffers, 1);
  EXPECT_EQ(r.stats.swept_buffers, 1);
  ASSERT_NE(atom("clk"), nullptr);  // the clock keeps its name and its LUT
  EXPECT_TRUE(atom("clk")->is_lcell_comb());
  EXPECT_EQ(r.clocks, std::vector<std::string>{"clk"});
  ASSERT_NE(atom("clk~clkbuf"), nullptr);
  EXPECT_EQ(source_node(atom("clk~clkbuf"), NLX_IPORT::CLKBUF_IN), atom("clk"));
  ASSERT_NE(atom("n"), nullptr);  // an inverter is no buffer
  EXPECT_EQ(atom("y"), nullptr);

  NLX_DESIGN kept("ZX1S");
  PLACE_IMPORT_OPTIONS off;
  off.sweep_buffers = false;
  BLIF_READ_RESULT b = blif_read_text(text, "t.blif");
  ASSERT_TRUE(b.ok());
  PLACE_IMPORT_RESULT all = place_import_blif(b.netlist, kept, off);
  ASSERT_TRUE(all.ok()) << all.error_text();
  // With the sweep off, clk, n and y each remain a LUT, and without swept nets there are no
  // aliases.
  EXPECT_EQ(all.stats.luts, 3);
  EXPECT_EQ(all.stats.swept_buffers, 0);
  EXPECT_EQ(all.stats.aliases, 0);
}

// $false and $undef both have no row and are thus constant 0. The three tables without inputs
// count as constants; "one" and z are buffers of constants and count as swept instead.
TEST_F(place_import, constants_and_buffers_of_constants_tie_their_sinks)
{
  // yosys writes its constants as $false, $true and $undef.
  PLACE_IMPORT_RESULT r = import(
      ".model m\n.inputs a\n.outputs y z w\n"
      ".names $false\n.names $true\n1\n.names $undef\n.names $true one\n1 1\n"
      ".names a one y\n11 1\n.names $false z\n1 1\n.names a $undef w\n1- 1\n.end\n");
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.stats.constants, 3);
  EXPECT_EQ(r.stats.swept_buffers, 2);
  EXPECT_EQ(r.stats.luts, 2);  // y and w
  EXPECT_EQ(atom("one"), nullptr);
  EXPECT_EQ(atom("z"), nullptr);
  EXPECT_TRUE(atom("y")->get_input_term_by_type(NLX_IPORT::DATAB)->is_vcc());
  EXPECT_TRUE(atom("z~output")->get_input_term_by_type(NLX_IPORT::OBUF_DATA)->is_gnd());
  // The row "1-" does not depend on $undef, but the terminal remains on the LUT and must be tied
  // like any other.
  EXPECT_TRUE(atom("w")->get_input_term_by_type(NLX_IPORT::DATAB)->is_gnd());
  EXPECT_EQ(NAME("one"), nullptr);  // an alias of a constant names nothing
  // These constants have tables that define them, so nothing counts as undriven and no warning is
  // due.
  EXPECT_TRUE(r.warnings.empty());
}

TEST_F(place_import, undriven_nets_are_tied_to_ground_with_a_warning)
{
  // Written as yosys leaves them: $true and $false undriven (write_blif
  // -impltf), ghost never driven.
  BLIF_READ_OPTIONS unchecked;
  // The reader's check is off so that the undriven nets reach the import, which ties them and goes
  // on rather than failing.
  unchecked.check = false;
  BLIF_READ_RESULT b = blif_read_text(
      ".model m\n.inputs a clk\n.outputs y q z\n"
      ".names a ghost y\n11 1\n.latch $false q re clk 0\n.names a $true z\n11 1\n.end\n",
      "t.blif", unchecked);
  ASSERT_TRUE(b.ok()) << b.error_text();
  PLACE_IMPORT_RESULT r = place_import_blif(b.netlist, design);
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.stats.undriven, 3);
  // The level follows from the name: $true goes to VCC, the other two to ground. The warnings come
  // in file order and give the line where the net is used, as there is no line that drives it.
  EXPECT_EQ(r.warnings, (std::vector<std::string>{"t.blif:4: net 'ghost' is used but never driven; tied to ground",
                                                  "t.blif:6: net '$false' is used but never driven; tied to ground",
                                                  "t.blif:7: net '$true' is used but never driven; tied to VCC"}));
  EXPECT_TRUE(atom("y")->get_input_term_by_type(NLX_IPORT::DATAB)->is_gnd());
  EXPECT_TRUE(atom("q")->get_input_term_by_type(NLX_IPORT::D)->is_gnd());
  EXPECT_TRUE(atom("z")->get_input_term_by_type(NLX_IPORT::DATAB)->is_vcc());
}

TEST_F(place_import, many_undriven_nets_are_named_up_to_a_limit)
{
  std::string text = ".model m\n.outputs";
  for (int k = 0; k < 25; ++k) text += fmt::format(" o{}", k);
  text += "\n";
  for (int k = 0; k < 25; ++k) text += fmt::format(".names u{} o{}\n0 1\n", k, k);
  text += ".end\n";
  BLIF_READ_OPTIONS unchecked;
  unchecked.check = false;
  BLIF_READ_RESULT b = blif_read_text(text, "t.blif", unchecked);
  ASSERT_TRUE(b.ok()) << b.error_text();
  PLACE_IMPORT_RESULT r = place_import_blif(b.netlist, design);
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(r.stats.undriven, 25);
  // One warning per net up to the limit, then one that sums up the rest: u0 to u19 are named and
  // the last 5 of the 25 are only counted. The statistics above still hold all 25.
  ASSERT_EQ(r.warnings.size(), PLACE_UNDRIVEN_NAMED + 1);
  EXPECT_EQ(r.warnings.front(), "t.blif:3: net 'u0' is used but never driven; tied to ground");
  EXPECT_EQ(r.warnings[PLACE_UNDRIVEN_NAMED - 1], "t.blif:41: net 'u19' is used but never driven; tied to ground");
  EXPECT_EQ(r.warnings.back(), "t.blif: and 5 more used but never driven nets, tied to ground");
}

}  // namespace
