/*
 * Feeds small BLIF texts to the reader and compares what comes back: LUT masks, nets and their
 * drivers, latches, hard blocks, flattened instances, statistics and the full wording of errors.
 * Most tests follow one path, from blif_read_text to result.ok() and then into result.netlist, so
 * a failed read ends the test before anything is looked up in it. Table-driven tests run a list of
 * cases through that path and name the current one with SCOPED_TRACE. Structural checks normally
 * run as part of reading; a few tests switch them off to get hold of a faulty netlist and call
 * blif_check or blif_stats on it themselves.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "blif/blif.h"

namespace {

// A model with inputs a..f and output y around `body`.
std::string around(const std::string& body)
{
  return ".model t\n.inputs a b c d e f\n.outputs y\n" + body + ".end\n";
}

const BLIF_LUT* lut_driving(const BLIF_NETLIST& netlist, std::string_view net)
{
  // The search goes through the output net id, not the name. The returned pointer points into
  // netlist.luts, so it holds only as long as that netlist lives and its LUT list is not changed.
  const BLIF_NET_ID id = netlist.find_net(net);
  for (const BLIF_LUT& lut : netlist.luts)
    if (lut.output == id) return &lut;
  return nullptr;
}

std::string first_error(const BLIF_READ_RESULT& result)
{
  // Gives a readable text also when there is no error, so a comparison that fails shows this
  // placeholder and front() is not called on an empty list.
  return result.errors.empty() ? std::string("(no error)") : result.errors.front().text();
}

struct MASK_CASE {
  const char* name;
  const char* names;  // the .names block driving y
  int inputs;
  uint64_t mask;
};

TEST(BlifReader, CoverMasks)
{
  // Worked example, the mux with inputs c, a, b as bits 0, 1, 2: "01-" matches assignments 2 and
  // 6, "1-1" matches 5 and 7, and bits 2, 5, 6, 7 make 0xE4. For "input 0 xor input 5" the low
  // half of the mask has input 5 at 0 and so repeats input 0 (0xAAAAAAAA), while the high half
  // holds its inverse (0x55555555).
  const MASK_CASE cases[] = {
      {"and2", ".names a b y\n11 1\n", 2, 0x8},
      {"or2 with don't-cares", ".names a b y\n1- 1\n-1 1\n", 2, 0xE},
      {"xor2", ".names a b y\n01 1\n10 1\n", 2, 0x6},
      {"off-set nand2", ".names a b y\n11 0\n", 2, 0x7},
      {"off-set xor2", ".names a b y\n00 0\n11 0\n", 2, 0x6},
      {"inverter", ".names a y\n0 1\n", 1, 0x1},
      {"buffer", ".names a y\n1 1\n", 1, 0x2},
      {"input 0 is the low bit", ".names a b c y\n100 1\n", 3, 0x02},
      {"last input is the high bit", ".names a b c y\n001 1\n", 3, 0x10},
      {"mux: s ? b : a", ".names c a b y\n01- 1\n1-1 1\n", 3, 0xE4},
      {"overlapping rows", ".names a b y\n1- 1\n11 1\n", 2, 0xA},
      {"all don't-cares", ".names a b y\n-- 1\n", 2, 0xF},
      {"no rows with inputs", ".names a b y\n", 2, 0x0},
      {"constant 1", ".names y\n1\n", 0, 0x1},
      {"constant 1, row with a leading space", ".names y\n 1\n", 0, 0x1},
      {"constant 0 without rows", ".names y\n", 0, 0x0},
      {"constant 0 as an off-set row", ".names y\n0\n", 0, 0x0},
      {"and6", ".names a b c d e f y\n111111 1\n", 6, 0x8000000000000000ull},
      {"or6 as an off-set", ".names a b c d e f y\n000000 0\n", 6, 0xFFFFFFFFFFFFFFFEull},
      {"input 5 alone", ".names a b c d e f y\n-----1 1\n", 6, 0xFFFFFFFF00000000ull},
      {"input 0 xor input 5", ".names a b c d e f y\n1----0 1\n0----1 1\n", 6, 0x55555555AAAAAAAAull},
      {"comment after a row", ".names a b y\n11 1 # and\n", 2, 0x8},
      {"CRLF line ends", ".names a b y\r\n11 1\r\n", 2, 0x8},
      {"tabs between fields", ".names\ta\tb\ty\n11\t1\n", 2, 0x8},
      {"same net twice", ".names a a y\n11 1\n", 2, 0x8},
  };
  for (const MASK_CASE& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = blif_read_text(around(c.names), "t.blif");
    ASSERT_TRUE(result.ok()) << result.error_text();
    // Looking the LUT up by its output net rather than by index also checks that the last name of
    // the .names line became the output.
    const BLIF_LUT* lut = lut_driving(result.netlist, "y");
    ASSERT_NE(lut, nullptr);
    // The count is that of the names as written: ".names a a y" keeps two inputs although both are
    // one net, and its mask stays that of a two-input AND.
    EXPECT_EQ(static_cast<int>(lut->inputs.size()), c.inputs);
    EXPECT_EQ(lut->mask, c.mask) << std::hex << lut->mask;
  }
}

TEST(BlifReader, NetlistStructure)
{
  // A small loop through a latch: q feeds the LUT of y and y is the latch's data input. Net q is
  // named in .outputs and read by a LUT before the .latch line that drives it, so the reader must
  // accept uses ahead of the driver.
  const auto result = blif_read_text(
      ".model top  # the model\n"
      ".inputs a b clk\n"
      ".outputs y q\n"
      ".names a b n1\n"
      "11 1\n"
      ".names n1 q y\n"
      "1- 1\n"
      ".latch y q re clk 0\n"
      ".end\n",
      "s.blif");
  ASSERT_TRUE(result.ok()) << result.error_text();
  const BLIF_NETLIST& nl = result.netlist;
  EXPECT_EQ(nl.model, "top");
  EXPECT_EQ(nl.file_name, "s.blif");
  // The sizes are asserted, not just expected, because the lines below index into these lists.
  ASSERT_EQ(nl.inputs.size(), 3u);
  ASSERT_EQ(nl.outputs.size(), 2u);
  EXPECT_EQ(nl.net_name(nl.inputs[2].net), "clk");
  EXPECT_EQ(nl.inputs[2].line, 2);
  EXPECT_EQ(nl.net_name(nl.outputs[1].net), "q");
  ASSERT_EQ(nl.luts.size(), 2u);
  EXPECT_EQ(nl.luts[1].line, 6);
  EXPECT_EQ(nl.net_name(nl.luts[1].inputs[0]), "n1");
  EXPECT_EQ(nl.net_name(nl.luts[1].inputs[1]), "q");
  // The six nets are a, b, clk, y, q and n1. A name used in several places is one net, so q counts
  // once although it is an output, a LUT input and a latch output.
  EXPECT_EQ(nl.nets().size(), 6u);
  EXPECT_EQ(nl.find_net("nope"), BLIF_NO_NET);
  EXPECT_EQ(nl.net(nl.find_net("n1")).line, 4);

  // Drivers point back at what drives each net.
  EXPECT_EQ(nl.net(nl.find_net("b")).driver, (BLIF_DRIVER{BLIF_DRIVER_KIND::PRIMARY_INPUT, 1}));
  // The number in a driver is an index into the list that belongs to its kind: y is driven by
  // luts[1], while q is driven by latches[0].
  EXPECT_EQ(nl.net(nl.find_net("y")).driver, (BLIF_DRIVER{BLIF_DRIVER_KIND::LUT, 1}));
  EXPECT_EQ(nl.net(nl.find_net("q")).driver, (BLIF_DRIVER{BLIF_DRIVER_KIND::LATCH, 0}));
}

TEST(BlifReader, ModelNameFallsBackToTheFileName)
{
  // Without a .model line the name comes from the path, with the folders and the extension
  // removed: "/x/y/counter.blif" gives "counter".
  const auto result = blif_read_text(".inputs a\n.outputs a\n.end\n", "/x/y/counter.blif");
  ASSERT_TRUE(result.ok()) << result.error_text();
  EXPECT_EQ(result.netlist.model, "counter");
}

// One way of writing a .latch and the fields it must give. The data and output nets are d and q in
// all the cases, so the test checks them without a column here.
struct LATCH_CASE {
  const char* line;
  BLIF_LATCH_TYPE type;
  const char* clock;  // null: no control net
  BLIF_LATCH_INIT init;
};

TEST(BlifReader, LatchForms)
{
  using T = BLIF_LATCH_TYPE;
  using I = BLIF_LATCH_INIT;
  // After the two nets comes an optional pair of type and control net, then an optional initial
  // value. A lone third field such as "0" is therefore the initial value and leaves the type
  // UNSPECIFIED. The control name NIL means no control net while the type is kept, and a left-out
  // initial value gives the same UNKNOWN as an explicit 3.
  const LATCH_CASE cases[] = {
      {".latch d q", T::UNSPECIFIED, nullptr, I::UNKNOWN},
      {".latch d q 0", T::UNSPECIFIED, nullptr, I::ZERO},
      {".latch d q 1", T::UNSPECIFIED, nullptr, I::ONE},
      {".latch d q re clk", T::RISING_EDGE, "clk", I::UNKNOWN},
      {".latch d q fe clk 1", T::FALLING_EDGE, "clk", I::ONE},
      {".latch d q ah clk 2", T::ACTIVE_HIGH, "clk", I::DONT_CARE},
      {".latch d q al clk 3", T::ACTIVE_LOW, "clk", I::UNKNOWN},
      {".latch d q as clk 0", T::ASYNCHRONOUS, "clk", I::ZERO},
      {".latch d q re NIL 0", T::RISING_EDGE, nullptr, I::ZERO},
      {".latch \\\n d q re \\\n clk 1", T::RISING_EDGE, "clk", I::ONE},
  };
  for (const LATCH_CASE& c : cases) {
    SCOPED_TRACE(c.line);
    const auto result =
        blif_read_text(std::string(".model m\n.inputs d clk\n.outputs q\n") + c.line + "\n.end\n", "l.blif");
    ASSERT_TRUE(result.ok()) << result.error_text();
    const BLIF_NETLIST& nl = result.netlist;
    ASSERT_EQ(nl.latches.size(), 1u);
    const BLIF_LATCH& latch = nl.latches[0];
    EXPECT_EQ(nl.net_name(latch.d), "d");
    EXPECT_EQ(nl.net_name(latch.q), "q");
    EXPECT_EQ(latch.type, c.type);
    EXPECT_EQ(latch.init, c.init);
    EXPECT_EQ(latch.line, 4);
    // A null clock in the table stands for BLIF_NO_NET, which is no valid net and so must not be
    // handed to net_name.
    if (c.clock == nullptr)
      EXPECT_EQ(latch.clock, BLIF_NO_NET);
    else
      EXPECT_EQ(nl.net_name(latch.clock), c.clock);
  }
}

TEST(BlifReader, ContinuationLinesAndComments)
{
  // The text mixes the awkward forms: a comment after a continued line, a comment after the
  // backslash itself, a blank line, and a .names whose output stands alone on its third line. The
  // backslash before a comment must still join the next line, otherwise "e" would be loose text
  // and not the fifth input.
  const auto result = blif_read_text(
      "# header comment\n"
      ".model m\n"
      ".inputs a b \\\n"
      "   c # after the continuation\n"
      ".inputs d \\ # a comment after the backslash\n"
      "e\n"
      "\n"
      ".outputs y\n"
      ".names a b c d \\\n"
      "e \\\n"
      "y\n"
      "11111 1\n"
      ".end\n"
      "# trailing comment\n",
      "c.blif");
  ASSERT_TRUE(result.ok()) << result.error_text();
  const BLIF_NETLIST& nl = result.netlist;
  ASSERT_EQ(nl.inputs.size(), 5u);
  EXPECT_EQ(nl.net_name(nl.inputs[2].net), "c");
  EXPECT_EQ(nl.inputs[2].line, 4);
  EXPECT_EQ(nl.net_name(nl.inputs[4].net), "e");
  ASSERT_EQ(nl.luts.size(), 1u);
  EXPECT_EQ(nl.luts[0].inputs.size(), 5u);
  EXPECT_EQ(nl.net_name(nl.luts[0].output), "y");
  // The row "11111" matches only the assignment with all five inputs at 1, which is number 31.
  EXPECT_EQ(nl.luts[0].mask, 1ull << 31);
  // A backslash ends a word: the next line starts a new one.
  const auto split = blif_read_text(".model m\n.inputs ab\\\ncd\n.outputs ab cd\n.end\n", "c.blif");
  ASSERT_TRUE(split.ok()) << split.error_text();
  EXPECT_NE(split.netlist.find_net("ab"), BLIF_NO_NET);
  EXPECT_NE(split.netlist.find_net("cd"), BLIF_NO_NET);
}

TEST(BlifReader, OddNetNamesAreData)
{
  // Brackets, dots, dollar signs and braces are ordinary characters of a net name. "[415]" and
  // "q[3]" are neither split nor read as an index, and they count as one input each in the
  // four-column row.
  const auto result = blif_read_text(
      ".model m\n.inputs [415] a.b q[3] x}\n.outputs $y\n.names [415] a.b q[3] x} $y\n1111 1\n.end\n", "n.blif");
  ASSERT_TRUE(result.ok()) << result.error_text();
  EXPECT_NE(result.netlist.find_net("x}"), BLIF_NO_NET);
  EXPECT_EQ(result.netlist.net_name(result.netlist.luts[0].output), "$y");
}

TEST(BlifReader, PrimaryOutputMayBeAPrimaryInput)
{
  const auto result = blif_read_text(".model m\n.inputs a b\n.outputs a z\n.names b z\n0 1\n.end\n", "p.blif");
  ASSERT_TRUE(result.ok()) << result.error_text();
  // The output refers to the same net id as the input. No LUT is needed between them, and the net
  // is not taken as driven twice.
  EXPECT_EQ(result.netlist.outputs[0].net, result.netlist.inputs[0].net);
}

TEST(BlifReader, HardBlocks)
{
  // The .param lines belong to the .subckt above them, so the first three go to the pll and the
  // next two to the ram. The two blocks are chained: the pll's c0 drives the net fast, which is
  // the clock of the ram, and its c2 drives slow, the clock of the latch.
  const auto result = blif_read_text(
      ".model m\n.inputs ref clk a0 a1\n.outputs q\n"
      ".subckt pll refclk=ref c0=fast c2=slow\n.param m 8\n.param c2 4\n.param c2_phase 250\n"
      ".subckt ram clk=fast addr[1]=a1 addr[0]=a0 q=q\n.param depth 4\n.param init 0110\n"
      ".latch a0 r re slow 0\n.end\n",
      "b.blif");
  ASSERT_TRUE(result.ok()) << result.error_text();
  const BLIF_NETLIST& n = result.netlist;
  ASSERT_EQ(n.blocks.size(), 2u);
  const BLIF_BLOCK& pll = n.blocks[0];
  EXPECT_EQ(pll.model, BLIF_BLOCK_MODEL::PLL);
  EXPECT_EQ(pll.line, 4);
  ASSERT_EQ(pll.pins.size(), 3u);
  // The file does not say which pins are outputs; the reader takes that from the pin name of the
  // known model, so refclk is an input and c2 an output.
  EXPECT_FALSE(pll.find_pin("refclk")->output);
  EXPECT_TRUE(pll.find_pin("c2")->output);
  // Only connected pins are kept. The name c1 is valid for a pll, yet looking it up gives null
  // because this instance leaves it open.
  EXPECT_EQ(pll.find_pin("c1"), nullptr);
  EXPECT_EQ(pll.find_param("c2_phase")->value, "250");
  EXPECT_EQ(pll.params.size(), 3u);
  EXPECT_EQ(n.net(n.find_net("fast")).driver, (BLIF_DRIVER{BLIF_DRIVER_KIND::BLOCK, 0}));
  EXPECT_EQ(n.net(n.find_net("q")).driver, (BLIF_DRIVER{BLIF_DRIVER_KIND::BLOCK, 1}));
  const BLIF_BLOCK& ram = n.blocks[1];
  EXPECT_EQ(ram.model, BLIF_BLOCK_MODEL::RAM);
  // Pins keep the order of the .subckt line, so addr[1] comes before addr[0] and the index in the
  // name says nothing about the position in the list.
  EXPECT_EQ(ram.pins[1].formal, "addr[1]");
  // Parameter values are kept as text, which preserves the leading zero of the contents.
  EXPECT_EQ(ram.find_param("init")->value, "0110");
  const BLIF_STATS stats = blif_stats(n);
  EXPECT_EQ(stats.blocks, 2);
  // The one clock is slow, from the latch; the ram's clock net is not counted. Net a0 has a
  // fan-out of 2, from the ram address and the latch input. With no LUTs the breakdown by input
  // count is left out.
  EXPECT_EQ(blif_format_stats(n, stats),
            "0 LUTs, 1 latches, 2 blocks, 1 clocks, 8 nets, 4 inputs, 1 outputs, max fan-out 2 (net a0), depth 0");
}

TEST(BlifReader, AddersDriveTheirSumAndCarry)
{
  // A two-bit ripple adder: the carry of the first block goes through c0 into cin of the second.
  // The first has no cin and the second no b, so adders with open inputs must be accepted.
  const auto result = blif_read_text(".model m\n.inputs a b\n.outputs s1 co\n"
                                     ".subckt adder a=a b=b cout=c0 sumout=s0\n"
                                     ".subckt adder a=s0 cin=c0 cout=co sumout=s1\n.end\n",
                                     "a.blif");
  ASSERT_TRUE(result.ok()) << result.error_text();
  const BLIF_NETLIST& n = result.netlist;
  ASSERT_EQ(n.blocks.size(), 2u);
  EXPECT_EQ(n.blocks[0].model, BLIF_BLOCK_MODEL::ADDER);
  EXPECT_EQ(blif_block_model_name(n.blocks[0].model), "adder");
  for (const char* out : {"cout", "sumout"}) EXPECT_TRUE(n.blocks[0].find_pin(out)->output) << out;
  for (const char* in : {"a", "b"}) EXPECT_FALSE(n.blocks[0].find_pin(in)->output) << in;
  EXPECT_FALSE(n.blocks[1].find_pin("cin")->output);
  // An open input is absent from the pin list, so code that walks an adder has to expect null for
  // it.
  EXPECT_EQ(n.blocks[1].find_pin("b"), nullptr);
  EXPECT_EQ(n.net(n.find_net("c0")).driver, (BLIF_DRIVER{BLIF_DRIVER_KIND::BLOCK, 0}));
  EXPECT_EQ(n.net(n.find_net("s1")).driver, (BLIF_DRIVER{BLIF_DRIVER_KIND::BLOCK, 1}));
}

TEST(BlifReader, LoopThroughALatchIsNotCombinational)
{
  // q goes through the inverter to n and through the latch back to q. The latch cuts the path, so
  // the check for combinational loops must not follow it from d to q.
  const auto result =
      blif_read_text(".model cnt\n.inputs clk\n.outputs q\n.names q n\n0 1\n.latch n q re clk 0\n.end\n", "cnt.blif");
  EXPECT_TRUE(result.ok()) << result.error_text();
}

// A faulty text and the message it must give. The comparison takes in file name, line number and
// wording, so a changed message in the reader has to be changed here too.
struct ERROR_CASE {
  const char* name;
  const char* text;
  const char* error;  // the first error, in full
};

TEST(BlifReader, Errors)
{
  const ERROR_CASE cases[] = {
      // Syntax.
      {"seven inputs", ".model m\n.inputs a b c d e f g\n.outputs y\n.names a b c d e f g y\n1111111 1\n.end\n",
       "e.blif:4: .names with 7 inputs (at most 6)"},
      {"names without output", ".model m\n.names\n.end\n", "e.blif:2: .names without an output net"},
      {"bad row character", ".model m\n.inputs a b\n.outputs y\n.names a b y\n1x 1\n.end\n",
       "e.blif:5: bad character 'x' in cover row (expected 0, 1 or -)"},
      {"non-ASCII row character", ".model m\n.inputs a b\n.outputs y\n.names a b y\n1\xc3 1\n.end\n",
       "e.blif:5: bad character '\\xc3' in cover row (expected 0, 1 or -)"},
      {"row too short", ".model m\n.inputs a b\n.outputs y\n.names a b y\n1 1\n.end\n",
       "e.blif:5: cover row '1' has 1 input column, expected 2"},
      {"row without output", ".model m\n.inputs a b\n.outputs y\n.names a b y\n11\n.end\n",
       "e.blif:5: cover row must be 2 input columns, a space and an output value"},
      {"bad output value", ".model m\n.inputs a b\n.outputs y\n.names a b y\n11 2\n.end\n",
       "e.blif:5: bad output value '2' in cover row (expected 0 or 1)"},
      {"mixed on- and off-set", ".model m\n.inputs a b\n.outputs y\n.names a b y\n11 1\n00 0\n.end\n",
       "e.blif:6: cover rows of one .names must all have the same output value (mixed 0 and 1)"},
      {"constant row with two fields", ".model m\n.outputs y\n.names y\n1 1\n.end\n",
       "e.blif:4: cover row of a constant .names must be a single 0 or 1"},
      {"row outside a cover", ".model m\n.inputs a\n11 1\n.end\n",
       "e.blif:3: unexpected text '11' outside a .names cover"},
      {"subckt of an unknown model", ".model m\n.inputs a\n.subckt mult a=a\n.end\n",
       "e.blif:3: .subckt of model 'mult', which the file does not define (known models: pll, ram, adder and the "
       "file's own .model's; flatten other models into .names and .latch first)"},
      {"subckt of a model of the file with an unknown port",
       ".model m\n.inputs a\n.subckt inv x=a\n.end\n.model inv\n.inputs i\n.outputs o\n.names i o\n0 1\n.end\n",
       "e.blif:3: model 'inv' has no port 'x' (.inputs and .outputs of its .model at line 5)"},
      {"model that instantiates itself",
       ".model m\n.inputs a\n.subckt r i=a\n.end\n.model r\n.inputs i\n.subckt s i=i\n.end\n"
       ".model s\n.inputs i\n.subckt r i=i\n.end\n",
       "e.blif:11: model 'r' instantiates itself (m -> r -> s -> r)"},
      {"model defined twice", ".model m\n.inputs a\n.outputs a\n.end\n.model n\n.end\n.model n\n.end\n",
       "e.blif:7: model 'n' is defined twice (first at line 5)"},
      {"second model without a name", ".model m\n.inputs a\n.outputs a\n.end\n.model\n.end\n",
       "e.blif:5: a second .model needs a name (the name .subckt uses)"},
      {"model without end", ".model m\n.inputs a\n.model n\n.end\n",
       "e.blif:3: a .model must follow the .end of the model before (.model at line 1 has no .end)"},
      {"param on a model instance",
       ".model m\n.inputs a\n.subckt inv i=a\n.param k 1\n.end\n.model inv\n.inputs i\n.end\n",
       "e.blif:4: .param is not supported on a .subckt of model 'inv' (a model of the file takes no parameters)"},
      {"yosys flip-flop cell", ".model m\n.inputs c d e r\n.subckt $_SDFFE_PP0P_ C=c D=d E=e Q=q R=r\n.end\n",
       "e.blif:3: .subckt of model '$_SDFFE_PP0P_' is not supported: it is a yosys flip-flop cell; write flip-flops as "
       ".latch (in yosys, run dffunmap before abc and write_blif)"},
      {"subckt without a model", ".model m\n.subckt\n.end\n", "e.blif:2: .subckt needs a model name (pll, ram or adder)"},
      {"adder unknown pin", ".model m\n.inputs a\n.subckt adder a=a s=b\n.end\n",
       "e.blif:3: model adder has no pin 's' (a, b, cin, cout, sumout)"},
      {"adder parameter", ".model m\n.inputs a\n.subckt adder a=a sumout=s\n.param width 8\n.end\n",
       "e.blif:4: model adder has no parameter 'width' (it has none)"},
      {"subckt unknown pin", ".model m\n.inputs a\n.subckt pll refclk=a c9=b\n.end\n",
       "e.blif:3: model pll has no pin 'c9' (refclk, c0 to c8)"},
      {"subckt ram address out of range", ".model m\n.inputs a\n.subckt ram addr[16]=a q=b\n.end\n",
       "e.blif:3: model ram has no pin 'addr[16]' (clk, we, d, addr[0] to addr[15], q)"},
      {"subckt connection without net", ".model m\n.inputs a\n.subckt pll refclk=\n.end\n",
       "e.blif:3: bad .subckt connection 'refclk=' (expected formal=net)"},
      {"subckt pin twice", ".model m\n.inputs a\n.subckt pll refclk=a refclk=a\n.end\n",
       "e.blif:3: pin 'refclk' is connected twice"},
      {"param without subckt", ".model m\n.inputs a\n.param m 4\n.end\n", "e.blif:3: .param must follow a .subckt"},
      {"param after another statement", ".model m\n.inputs a\n.subckt pll refclk=a\n.outputs a\n.param m 4\n.end\n",
       "e.blif:5: .param must follow a .subckt"},
      {"param without value", ".model m\n.inputs a\n.subckt pll refclk=a\n.param m\n.end\n",
       "e.blif:4: .param takes a name and one value"},
      {"counter out of range", ".model m\n.inputs a\n.subckt pll refclk=a\n.param c1 513\n.end\n",
       "e.blif:4: bad counter value of c1 '513' (expected a whole number from 1 to 512)"},
      {"counter zero", ".model m\n.inputs a\n.subckt pll refclk=a\n.param n 0\n.end\n",
       "e.blif:4: bad counter value of n '0' (expected a whole number from 1 to 512)"},
      {"negative phase", ".model m\n.inputs a\n.subckt pll refclk=a\n.param c0_phase -5\n.end\n",
       "e.blif:4: bad phase shift (ps) of c0 '-5' (expected a whole number from 0 to 1000000)"},
      {"bad bandwidth", ".model m\n.inputs a\n.subckt pll refclk=a\n.param bandwidth wide\n.end\n",
       "e.blif:4: bad bandwidth 'wide' (expected auto, low, medium or high)"},
      {"unknown pll parameter", ".model m\n.inputs a\n.subckt pll refclk=a\n.param k 2\n.end\n",
       "e.blif:4: model pll has no parameter 'k' (m, n, c0 to c8, c0_phase to c8_phase, bandwidth)"},
      {"param twice", ".model m\n.inputs a\n.subckt pll refclk=a\n.param m 2\n.param m 3\n.end\n",
       "e.blif:5: parameter 'm' is given twice"},
      {"bad init contents", ".model m\n.inputs a\n.subckt ram addr[0]=a q=b\n.param init 0120\n.end\n",
       "e.blif:4: bad character '2' in init contents (expected 0 or 1)"},
      {"bad memory depth", ".model m\n.inputs a\n.subckt ram addr[0]=a q=b\n.param depth 70000\n.end\n",
       "e.blif:4: bad memory depth '70000' (expected a whole number from 1 to 65536)"},
      {"unknown ram parameter", ".model m\n.inputs a\n.subckt ram addr[0]=a q=b\n.param width 8\n.end\n",
       "e.blif:4: model ram has no parameter 'width' (depth, init, init_file, mode)"},
      {"gate", ".model m\n.inputs a\n.gate and2 A=a\n.end\n",
       "e.blif:3: .gate is not supported (map the design to .names and .latch first)"},
      {"statement after .end", ".model m\n.inputs a\n.outputs a\n.end\n.inputs b\n", "e.blif:5: '.inputs' after .end"},
      {"unknown statement", ".model m\n.clock c\n.end\n", "e.blif:2: unknown statement '.clock'"},
      {"missing .end", ".model m\n.inputs a\n.outputs y\n.names a y\n1 1\n",
       "e.blif:5: missing .end (is the file cut short?)"},
      {"empty file", "", "e.blif:1: no model in the file"},
      {"only comments", "# nothing\n\n", "e.blif:2: no model in the file"},
      {"continuation at the end", ".model m\n.inputs a \\\n",
       "e.blif:2: line continuation '\\' at the end of the file"},
      {"control character", ".model m\n.inputs a\x01 b\n.end\n",
       "e.blif:2: unexpected control character 0x01 (is this a BLIF text file?)"},
      {"error line counts continued lines", ".model m\n.inputs a \\\nb\n.outputs y\n.names a b y\n1x 1\n.end\n",
       "e.blif:6: bad character 'x' in cover row (expected 0, 1 or -)"},
      {"latch too short", ".model m\n.inputs d\n.latch d\n.end\n", "e.blif:3: .latch needs an input and an output net"},
      {"latch unknown type", ".model m\n.inputs d c\n.latch d q rise c\n.end\n",
       "e.blif:3: unknown latch type 'rise' (expected re, fe, ah, al or as)"},
      {"latch type without control", ".model m\n.inputs d\n.latch d q re\n.end\n",
       "e.blif:3: latch type 're' needs a control net"},
      {"latch bad init", ".model m\n.inputs d c\n.latch d q re c 4\n.end\n",
       "e.blif:3: bad latch init value '4' (expected 0, 1, 2 or 3)"},
      {"latch bad third field", ".model m\n.inputs d\n.latch d q x\n.end\n",
       "e.blif:3: bad latch init value 'x' (expected 0, 1, 2 or 3, or a type and a control net)"},
      {"latch too long", ".model m\n.inputs d c\n.latch d q re c 0 0\n.end\n",
       "e.blif:3: unexpected text '0' in .latch (at most input, output, type, control, init)"},
      // Structure.
      {"input driven by a LUT", ".model m\n.inputs a b\n.outputs b\n.names a b\n1 1\n.end\n",
       "e.blif:4: net 'b' is driven twice (by .inputs at line 2 and by .names at line 4)"},
      {"LUT and latch on one net", ".model m\n.inputs a c\n.outputs q\n.names a q\n1 1\n.latch a q re c\n.end\n",
       "e.blif:6: net 'q' is driven twice (by .names at line 4 and by .latch at line 6)"},
      {"two LUTs on one net", ".model m\n.inputs a\n.outputs y\n.names a y\n1 1\n.names a y\n0 1\n.end\n",
       "e.blif:6: net 'y' is driven twice (by .names at line 4 and by .names at line 6)"},
      {"input listed twice", ".model m\n.inputs a\n.inputs a\n.outputs a\n.end\n",
       "e.blif:3: net 'a' is driven twice (by .inputs at line 2 and by .inputs at line 3)"},
      {"output listed twice", ".model m\n.inputs a\n.outputs a a\n.end\n",
       "e.blif:3: primary output 'a' is listed twice (first at line 3)"},
      {"undriven LUT input", ".model m\n.inputs a\n.outputs y\n.names a ghost y\n11 1\n.end\n",
       "e.blif:4: net 'ghost' is used but never driven"},
      {"undriven output", ".model m\n.inputs a\n.outputs y z\n.names a y\n1 1\n.end\n",
       "e.blif:3: net 'z' is used but never driven"},
      {"undriven clock", ".model m\n.inputs d\n.outputs q\n.latch d q re clk 0\n.end\n",
       "e.blif:4: net 'clk' is used but never driven"},
      {"block output and LUT on one net", ".model m\n.inputs a\n.outputs c\n.names a c\n1 1\n.subckt pll refclk=a c0=c\n.end\n",
       "e.blif:6: net 'c' is driven twice (by .names at line 4 and by .subckt at line 6)"},
      {"undriven block input", ".model m\n.inputs a\n.outputs q\n.subckt ram clk=a addr[0]=x q=q\n.end\n",
       "e.blif:4: net 'x' is used but never driven"},
      {"self loop", ".model m\n.inputs a\n.outputs y\n.names a y y\n11 1\n.end\n",
       "e.blif:4: combinational loop: y -> y"},
      {"loop of three", ".model m\n.inputs a\n.outputs y\n.names x a y\n11 1\n.names y w\n1 1\n.names w x\n0 1\n.end\n",
       "e.blif:4: combinational loop: y -> w -> x -> y"},
      // Adders are combinational: a loop may run through their sum or their carry.
      {"loop through a sum", ".model m\n.inputs a\n.outputs y\n.names s a y\n11 1\n.subckt adder a=y b=a sumout=s\n.end\n",
       "e.blif:4: combinational loop: y -> s -> y"},
      {"ring of carries", ".model m\n.inputs a\n.outputs s\n.subckt adder a=a cin=c1 cout=c0 sumout=s\n"
       ".subckt adder a=a cin=c0 cout=c1\n.end\n",
       "e.blif:4: combinational loop: c0 -> c1 -> c0"},
  };
  for (const ERROR_CASE& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = blif_read_text(c.text, "e.blif");
    // Asserted, because the comparison below makes sense only for a failed read.
    ASSERT_FALSE(result.ok());
    // Only the first error is compared; a case may give further ones, which are not looked at
    // here.
    EXPECT_EQ(first_error(result), c.error);
  }
}

// Three undriven nets and a net driven twice.
constexpr const char* k_problems_blif =
    ".model m\n"
    ".inputs a\n"
    ".outputs y z\n"         // 3: z undriven
    ".names a u1 y\n11 1\n"  // 4: u1 undriven
    ".names a y\n1 1\n"      // 6: second driver of y
    ".names u2 v\n1 1\n"     // 8: u2 undriven
    ".end\n";

TEST(BlifReader, ChecksReportEveryProblemInLineOrder)
{
  const auto result = blif_read_text(k_problems_blif, "m.blif");
  ASSERT_EQ(result.errors.size(), 4u) << result.error_text();
  EXPECT_EQ(result.error_text(),
            "m.blif:3: net 'z' is used but never driven\n"
            "m.blif:4: net 'u1' is used but never driven\n"
            "m.blif:6: net 'y' is driven twice (by .names at line 4 and by .names at line 6)\n"
            "m.blif:8: net 'u2' is used but never driven\n");
  // The argument limits how many problems are printed. Two of the four are shown and the last line
  // counts the remaining two.
  EXPECT_EQ(result.error_text(2),
            "m.blif:3: net 'z' is used but never driven\n"
            "m.blif:4: net 'u1' is used but never driven\n"
            "... and 2 more problems\n");
}

TEST(BlifCheck, UndrivenNetsCanBeLeftToTheCaller)
{
  BLIF_READ_OPTIONS options;
  // With the checks off, the reader accepts this text, since its faults lie in the structure and
  // not in the syntax. That gives the test a netlist to run blif_check on by itself.
  options.check = false;
  const auto result = blif_read_text(k_problems_blif, "m.blif", options);
  ASSERT_TRUE(result.ok());
  BLIF_CHECK_OPTIONS lenient;
  // Turns off one class of problem only: the net with two drivers is still reported.
  lenient.undriven_nets_are_errors = false;
  EXPECT_EQ(blif_format_diagnostics(blif_check(result.netlist, lenient)),
            "m.blif:6: net 'y' is driven twice (by .names at line 4 and by .names at line 6)\n");
  // The undriven nets are turned into pairs of name and line, so they can be compared without
  // knowing net ids. They come in line order, and the lines are the same as in the diagnostics of
  // the test above.
  std::vector<std::pair<std::string, int>> undriven;
  for (const BLIF_UNDRIVEN_NET& u : blif_undriven_nets(result.netlist))
    undriven.emplace_back(result.netlist.net_name(u.net), u.line);
  EXPECT_EQ(undriven, (std::vector<std::pair<std::string, int>>{{"z", 3}, {"u1", 4}, {"u2", 8}}));
}

TEST(BlifReader, LongLoopsAreShortenedInTheMessage)
{
  std::string text = ".model m\n.inputs a\n.outputs n0\n";
  for (int i = 0; i < 30; ++i) text += ".names n" + std::to_string((i + 1) % 30) + " n" + std::to_string(i) + "\n0 1\n";
  text += ".end\n";
  const auto result = blif_read_text(text, "loop.blif");
  // The ring of 30 nets must give one error, not one for each net on it.
  ASSERT_EQ(result.errors.size(), 1u);
  // The names follow the signal from driver to sink, which is why n29 comes after n0. Twelve nets
  // are written out, and the total stands in place of the rest.
  EXPECT_EQ(result.errors[0].text(),
            "loop.blif:4: combinational loop: n0 -> n29 -> n28 -> n27 -> n26 -> n25 -> n24 -> n23 -> n22 -> n21 -> "
            "n20 -> n19 -> ... (30 nets in all)");
}

TEST(BlifReader, ChecksCanBeLeftOut)
{
  // The net a is read by the LUT but is not listed in .inputs. Reading without checks succeeds,
  // and the problem shows up only when blif_check is called afterwards.
  BLIF_READ_OPTIONS options;
  options.check = false;
  const auto result = blif_read_text(".model m\n.outputs y\n.names a y\n1 1\n.end\n", "u.blif", options);
  EXPECT_TRUE(result.ok());
  EXPECT_FALSE(blif_check(result.netlist).empty());
}

TEST(BlifReader, FileErrors)
{
  // An error of the file as a whole has no line, so the message goes from the path straight to the
  // problem. The text in brackets is the system's own wording for the failure.
  const auto missing = blif_read_file("/nonexistent/dir/nope.blif");
  ASSERT_EQ(missing.errors.size(), 1u);
  EXPECT_EQ(missing.errors[0].text(), "/nonexistent/dir/nope.blif: cannot read the file (No such file or directory)");

  // The temporary folder exists but cannot be read as a file, which takes a different path from a
  // name that is missing.
  const std::string dir = std::filesystem::temp_directory_path().string();
  const auto directory = blif_read_file(dir);
  ASSERT_EQ(directory.errors.size(), 1u);
  EXPECT_EQ(directory.errors[0].text(), dir + ": cannot read the file (Is a directory)");
}

TEST(BlifCheck, NetlistBuiltInCode)
{
  // Builds a netlist by hand, without the reader. The caller then has to do what reading would do:
  // add nets, fill the lists and call resolve_drivers before looking at a net's driver.
  BLIF_NETLIST nl;
  nl.file_name = "built";
  const BLIF_NET_ID a = nl.add_net("a");
  const BLIF_NET_ID y = nl.add_net("y");
  // Adding a name that is already there returns the id it has, so calling add_net twice does not
  // make a second net.
  EXPECT_EQ(nl.add_net("a"), a);
  nl.inputs.push_back({a, 0});
  nl.outputs.push_back({y, 0});
  EXPECT_EQ(blif_format_diagnostics(blif_check(nl)), "built: net 'y' is used but never driven\n");
  // One input and mask 0x1, so the output is 1 when a is 0: an inverter. It gives y its driver and
  // removes the only problem.
  nl.luts.push_back(BLIF_LUT{{a}, y, 0x1, 0});
  // The check passes before the test has called resolve_drivers, so it does not need the caller to
  // do that first.
  EXPECT_TRUE(blif_check(nl).empty());
  nl.resolve_drivers();
  EXPECT_EQ(nl.net(y).driver, (BLIF_DRIVER{BLIF_DRIVER_KIND::LUT, 0}));
}

TEST(BlifStats, SmallSequentialDesign)
{
  // a, b -> n1 (level 1) -> n2 (level 2) -> y (level 3); a constant LUT;
  // two latches on clk, one on clk2; n1 feeds four sinks.
  const auto result = blif_read_text(
      ".model s\n"
      ".inputs a b clk clk2\n"
      ".outputs y n1\n"
      ".names a b n1\n11 1\n"
      ".names n1 q1 n2\n1- 1\n"
      ".names n2 n1 vcc y\n111 1\n"
      ".names vcc\n1\n"
      ".latch n1 q1 re clk 0\n"
      ".latch n2 q2 re clk 0\n"
      ".latch q2 q3 fe clk2 1\n"
      ".end\n",
      "s.blif");
  ASSERT_TRUE(result.ok()) << result.error_text();
  const BLIF_STATS stats = blif_stats(result.netlist);
  EXPECT_EQ(stats.luts, 4);
  // The array index is the number of inputs: y has three, n1 and n2 have two each, and the
  // constant vcc has none.
  EXPECT_EQ(stats.luts_by_inputs[3], 1);
  EXPECT_EQ(stats.luts_by_inputs[2], 2);
  EXPECT_EQ(stats.luts_by_inputs[0], 1);
  EXPECT_EQ(stats.latches, 3);
  // Clocks are counted as distinct nets: two latches share clk and one uses clk2.
  EXPECT_EQ(stats.clocks, 2);
  EXPECT_EQ(stats.inputs, 4);
  EXPECT_EQ(stats.outputs, 2);
  EXPECT_EQ(stats.nets, 11);
  // The four sinks of n1 are the LUTs of n2 and y, the latch of q1 and the primary output. A
  // primary output counts as a sink like any other.
  EXPECT_EQ(stats.max_fanout, 4);
  EXPECT_EQ(result.netlist.net_name(stats.max_fanout_net), "n1");
  // The longest path is n1, n2, y. Net q1 comes out of a latch and starts a new path, so the route
  // through it adds nothing to the depth.
  EXPECT_EQ(stats.logic_depth, 3);
  // The breakdown goes from the widest LUTs to the narrowest and leaves out sizes that do not
  // occur, here one input.
  EXPECT_EQ(blif_format_stats(result.netlist, stats),
            "4 LUTs (3:1 2:2 0:1), 3 latches, 2 clocks, 11 nets, 4 inputs, 2 outputs, max fan-out 4 (net n1), depth 3");
}

TEST(BlifStats, EmptyAndLoopyNetlists)
{
  const BLIF_NETLIST empty;
  const BLIF_STATS none = blif_stats(empty);
  // Without nets there is none with the greatest fan-out, so the id is BLIF_NO_NET and the text
  // gives the number 0 without a net name.
  EXPECT_EQ(none.max_fanout_net, BLIF_NO_NET);
  EXPECT_EQ(blif_format_stats(empty, none),
            "0 LUTs, 0 latches, 0 clocks, 0 nets, 0 inputs, 0 outputs, max fan-out 0, depth 0");

  // The loop and what hangs behind it stay out of the depth; the chain in front counts.
  BLIF_READ_OPTIONS options;
  // The checks must be off, because the reader would otherwise refuse the loop between x1 and x2.
  options.check = false;
  const auto loopy = blif_read_text(
      ".model l\n.inputs a\n.outputs y\n"
      ".names a p\n1 1\n.names p q\n1 1\n"         // depth 2
      ".names q x2 x1\n11 1\n.names x1 x2\n1 1\n"  // loop
      ".names x2 y\n1 1\n.end\n",
      "l.blif", options);
  ASSERT_TRUE(loopy.ok()) << loopy.error_text();
  // p is at level 1 and q at level 2. x1 and x2 wait for each other and y waits for x2, so none of
  // the three gets a level.
  EXPECT_EQ(blif_stats(loopy.netlist).logic_depth, 2);
}

}  // namespace

// A top model with two instances of `stage` (one named by .cname, the other
// with its pins in another order than the model's) and one of `pair`, which
// holds a third.
constexpr const char* k_hierarchy_blif =
    ".model top\n.inputs a b clk\n.outputs y z\n"
    ".subckt stage d=a c=clk q=m\n.cname s0\n"
    ".subckt stage q=y d=m c=clk\n"
    ".subckt pair x=b o=z\n"
    ".end\n"
    ".model stage\n.inputs d c\n.outputs q\n"
    ".names d n\n0 1\n.latch n q re c 0\n.end\n"
    ".model pair\n.inputs x\n.outputs o\n"
    ".subckt stage d=x c=x q=w\n.names w o\n1 1\n.end\n";

// Models of the file are flattened into the top model: nets of an instance
// are "<instance>|<net>", its ports the nets the .subckt connects, and
// nested instances nest their names; .cname names an instance, else it is
// "<model>_<k>".
TEST(BlifReader, HierarchicalModelsAreFlattened)
{
  const auto result = blif_read_text(k_hierarchy_blif, "h.blif");
  ASSERT_TRUE(result.ok()) << blif_format_diagnostics(result.errors);
  const BLIF_NETLIST& n = result.netlist;
  EXPECT_EQ(n.model, "top");
  EXPECT_EQ(n.inputs.size(), 3u);
  EXPECT_EQ(n.outputs.size(), 2u);
  // Three copies of stage bring one LUT and one latch each, and pair adds a LUT of its own.
  ASSERT_EQ(n.luts.size(), 4u);
  ASSERT_EQ(n.latches.size(), 3u);
  EXPECT_EQ(n.net_name(n.luts[0].inputs[0]), "a");
  // The inner net n takes the instance name as a prefix, while the port q is replaced by the net
  // connected to it, so the latch drives m directly and no net "s0|q" stands in between.
  EXPECT_EQ(n.net_name(n.luts[0].output), "s0|n");
  EXPECT_EQ(n.net_name(n.latches[0].q), "m");
  EXPECT_EQ(n.net_name(n.latches[0].clock), "clk");
  EXPECT_EQ(n.net_name(n.luts[1].inputs[0]), "m");
  // This is the second stage in the file but the first without a .cname, so its number is 0. Its
  // pins are written in another order, and the nets must still be matched by formal name.
  EXPECT_EQ(n.net_name(n.luts[1].output), "stage_0|n");
  EXPECT_EQ(n.net_name(n.latches[1].q), "y");
  // pair_0 holds a stage of its own: the nested names.
  EXPECT_EQ(n.net_name(n.luts[2].output), "z") << "pair's own LUT drives its output port, net z";
  // w is a net inside pair and not a port, so it gets the prefix of pair_0. In the LUT list pair's
  // own LUT comes before that of the stage nested in it.
  EXPECT_EQ(n.net_name(n.luts[2].inputs[0]), "pair_0|w");
  // The number of an unnamed instance starts again inside each model instance, so this stage is
  // number 0 although the top model already has a stage_0.
  EXPECT_EQ(n.net_name(n.luts[3].output), "pair_0|stage_0|n");
  EXPECT_EQ(n.net_name(n.latches[2].q), "pair_0|w");
  // The connection is followed through two levels: c of the stage is x of pair, and x is connected
  // to b in the top model.
  EXPECT_EQ(n.net_name(n.latches[2].clock), "b");
  EXPECT_TRUE(blif_check(n).empty());
}

// Each flattened instance is kept: its path (nested ones "<outer>|<inner>"),
// its model and the top-model net of each formal port, in .subckt order,
// outputs marked.
TEST(BlifReader, FlattenedInstancesKeepTheirFormalPorts)
{
  const auto result = blif_read_text(k_hierarchy_blif, "h.blif");
  ASSERT_TRUE(result.ok()) << blif_format_diagnostics(result.errors);
  const BLIF_NETLIST& n = result.netlist;
  struct PIN {
    const char* formal;
    const char* net;
    bool output;
  };
  // What the test expects of one flattened instance; the line is that of its .subckt statement.
  struct INSTANCE {
    const char* path;
    const char* model;
    int line;
    std::vector<PIN> pins;
  };
  const std::vector<INSTANCE> expected = {
      {"s0", "stage", 4, {{"d", "a", false}, {"c", "clk", false}, {"q", "m", true}}},
      {"stage_0", "stage", 6, {{"q", "y", true}, {"d", "m", false}, {"c", "clk", false}}},
      {"pair_0", "pair", 7, {{"x", "b", false}, {"o", "z", true}}},
      {"pair_0|stage_0", "stage", 19, {{"d", "b", false}, {"c", "b", false}, {"q", "pair_0|w", true}}},
  };
  // Asserted first, since the loop uses the same index for both lists; the pin counts are treated
  // alike below.
  ASSERT_EQ(n.instances.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const BLIF_INSTANCE& got = n.instances[i];
    SCOPED_TRACE(expected[i].path);
    EXPECT_EQ(got.path, expected[i].path);
    EXPECT_EQ(got.model, expected[i].model);
    EXPECT_EQ(got.line, expected[i].line);
    ASSERT_EQ(got.pins.size(), expected[i].pins.size());
    for (size_t k = 0; k < got.pins.size(); ++k) {
      EXPECT_EQ(got.pins[k].formal, expected[i].pins[k].formal);
      EXPECT_EQ(n.net_name(got.pins[k].net), expected[i].pins[k].net) << got.pins[k].formal;
      EXPECT_EQ(got.pins[k].output, expected[i].pins[k].output) << got.pins[k].formal;
    }
  }
}
