// The FIBs of the shell loader on small netlists: the border of the
// top-level logic found and cut the same way in two netlists built alike,
// FIB names, the pairing and what makes it fail, the fan-in cone, the id
// counter, and the undoing of the fitter's clock additions in a shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "msg/msg.h"
#include "nlx/nlx_fixture.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "plek_eco_dnc_shell_loader.h"
#include "ztl/ztl_hashing.h"

namespace {

using NODES = std::vector<NLX_ATOM_NODE*>;

std::string name_of(const NLX_ATOM_NODE* n) { return n->get_instance_name()->get_short_hpath(); }
std::set<std::string> names_of(const NODES& nodes)
{
  std::set<std::string> out;
  for (const NLX_ATOM_NODE* n : nodes) out.insert(name_of(n));
  return out;
}

// in (input buffer) feeds five inputs of the top-level logic; a drives the
// block's input p_in; the block's output p_out feeds b (DATAC), which drives
// the output buffer out; c reads a and drives nothing.
struct SMALL_DESIGN {
  NLX_FIXTURE fx{"ZX1S"};
  NLX_ATOM_NODE *in, *a, *b, *c, *d, *out, *box;

  explicit SMALL_DESIGN(bool extra_sink = false)
  {
    in = fx.add_atom(NLX_ATOM_TYPE_IBUF, "in");
    a = fx.add_lut("a");
    b = fx.add_lut("b");
    c = fx.add_lut("c");
    d = fx.add_lut("u|d");
    out = fx.add_atom(NLX_ATOM_TYPE_OBUF, "out");
    box = fx.add_box("blk");
    fx.add_box_port(box, "p_in", true);
    fx.add_box_port(box, "p_out", false);
    fx.connect(in, a, NLX_IPORT::DATAA);
    fx.connect(in, b, NLX_IPORT::DATAA);
    fx.connect(in, c, NLX_IPORT::DATAB);
    fx.connect(in, d, NLX_IPORT::DATAA);
    fx.connect(in, d, NLX_IPORT::DATAB);
    fx.connect(a, c, NLX_IPORT::DATAA);
    fx.connect(d, b, NLX_IPORT::DATAB);
    a->get_preferred_oterm()->insert_fanout(NLX_ATOM_BLACKBOX(box).get_iterm("p_in"));
    NLX_ATOM_BLACKBOX(box).get_oterm("p_out")->insert_fanout(b->get_input_term_by_type(NLX_IPORT::DATAC)
                                                                 ? b->get_input_term_by_type(NLX_IPORT::DATAC)
                                                                 : b->create_input_term(NLX_IPORT::DATAC));
    fx.connect(b, out, NLX_IPORT::OBUF_DATA);
    // One more block input fed by a, in one netlist only.
    if (extra_sink) {
      fx.add_box_port(box, "p_x", true);
      a->get_preferred_oterm()->insert_fanout(NLX_ATOM_BLACKBOX(box).get_iterm("p_x"));
    }
  }
};

class shell_fibs : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    cfg_clear();
  }
  void TearDown() override { cfg_clear(); }
};

TEST_F(shell_fibs, the_border_of_the_top_level_logic_gets_one_fib_per_crossing)
{
  SMALL_DESIGN live;
  ASSERT_TRUE(live.fx.ok()) << live.fx.error();
  DNC_SHELL_LOADER loader;
  const FIB_SET s = loader.insert_fibs("src", &live.fx.netlist());
  // One input FIB for the buffer's five loads, one for the block's output.
  ASSERT_EQ(s.inputs.size(), 2u);
  const NLX_ATOM_NODE* from_in = s.inputs.front();
  EXPECT_EQ(name_of(from_in),
            "in_IBUF_" + nlx_output_port_name(live.in->get_preferred_oterm()->get_port_type()) + "_in");
  size_t loads = 0;
  for (const NLX_ATOM_ITERM* t : from_in->oterms().front()->cfanout()) {
    (void)t;
    ++loads;
  }
  EXPECT_EQ(loads, 5u);
  EXPECT_EQ(from_in->iterms().front()->get_source(), live.in->get_preferred_oterm());
  EXPECT_EQ(name_of(s.inputs.back()), "in_BLACKBOX_p_out_blk");
  // Output FIBs: a -> block (named by the block's port), b -> output buffer,
  // and c's unused output.
  EXPECT_EQ(
      names_of(s.outputs),
      (std::set<std::string>{"out_BLACKBOX_p_in_blk", "out_OBUF_" + nlx_input_port_name(NLX_IPORT::OBUF_DATA) + "_out",
                             "out_LCELL_COMB_COMBOUT_c"}));
  for (const NLX_ATOM_NODE* f : s.outputs) {
    EXPECT_TRUE(f->is_port());
    EXPECT_TRUE(f->test_bit(NLX_ATOM_BITS_ECO_MODIFIED));
  }
  // The cone of the output FIBs is the top-level logic, with the FIBs when asked.
  EXPECT_EQ(names_of(loader.collect_fanin_cone(s.outputs, false)), (std::set<std::string>{"a", "b", "c", "u|d"}));
  EXPECT_EQ(loader.collect_fanin_cone(s.outputs, true).size(), 4u + 3u + 2u);
  EXPECT_TRUE(loader.collect_fanin_cone({}, true).empty());
}

TEST_F(shell_fibs, fib_names)
{
  SMALL_DESIGN x;
  ASSERT_TRUE(x.fx.ok());
  NLX_ATOM_ITERM* datab = x.d->get_input_term_by_type(NLX_IPORT::DATAB);
  NLX_ATOM_ITERM* datac = x.b->get_input_term_by_type(NLX_IPORT::DATAC);
  NLX_ATOM_ITERM* literal = x.b->create_input_term(NLX_IPORT::DATAE, 3);
  ASSERT_TRUE(datab && datac && literal);
  ASSERT_EQ(x.fx.place(x.b, "X2_Y3_N0"), "");
  const std::string loc = std::to_string(x.b->get_location_index());
  struct CASE {
    const char* what;
    std::string name;
    std::string expected;
  };
  const CASE cases[] = {
      // Every LUT data input reads as DATAA; a name below a hierarchy level
      // ends with the digest of its parent's path when it is not placed.
      {"unplaced, below u", fib_name_for_term("in", datab, nullptr, true),
       "in_LCELL_COMB_DATAA_d_" + ZTL_MD5::hex_digest("u")},
      {"placed, location on", fib_name_for_term("out", datac, nullptr, true), "out_LCELL_COMB_DATAA_b_" + loc},
      {"placed, location off", fib_name_for_term("out", datac, nullptr, false), "out_LCELL_COMB_DATAA_b"},
      {"literal index", fib_name_for_term("out", literal, nullptr, false), "out_LCELL_COMB_DATAA_3_b"},
      {"output term", fib_name_for_term("in", nullptr, x.a->get_preferred_oterm(), true), "in_LCELL_COMB_COMBOUT_a"},
  };
  for (const CASE& c : cases) EXPECT_EQ(c.name, c.expected) << c.what;
}

TEST_F(shell_fibs, netlists_built_alike_pair_one_to_one_and_a_difference_fails_the_pairing)
{
  SMALL_DESIGN live, shell, other(true);
  DNC_SHELL_LOADER loader;
  const FIB_SET l = loader.insert_fibs("src", &live.fx.netlist());
  const NLX_ATOM_ID next = NLX_ATOM_NODE::get_next_id();
  const FIB_SET s = loader.insert_fibs("dst", &shell.fx.netlist());
  // The shell's FIBs take ids above the shell's own; the counter is back.
  EXPECT_EQ(NLX_ATOM_NODE::get_next_id(), next);
  NLX_ATOM_ID own = 0;
  for (const NLX_ATOM_NODE* n : shell.fx.netlist().cnodes())
    if (!n->is_port()) own = std::max(own, n->get_id());
  for (const NLX_ATOM_NODE* f : s.outputs) EXPECT_GT(f->get_id(), own);
  const FIB_MAPPING outs = loader.check_fib_mapping(l.outputs, s.outputs);
  const FIB_MAPPING ins = loader.check_fib_mapping(l.inputs, s.inputs);
  EXPECT_TRUE(outs.ok && ins.ok);
  EXPECT_EQ(outs.map.size(), 2 * l.outputs.size());
  EXPECT_EQ(outs.map.at(l.outputs.front()), s.outputs.front());
  EXPECT_EQ(outs.map.at(s.outputs.front()), l.outputs.front());

  // A shell with a crossing the design lacks (a also feeds the block's p_x):
  // the pairing fails and names it.
  const FIB_SET o = loader.insert_fibs("dst", &other.fx.netlist());
  const FIB_MAPPING bad = loader.check_fib_mapping(l.outputs, o.outputs);
  EXPECT_FALSE(bad.ok);
  ASSERT_EQ(bad.problems.size(), 1u);
  EXPECT_EQ(bad.problems.front(), "the shell's crossing out_BLACKBOX_p_x_blk is not in the design");
  EXPECT_TRUE(loader.check_fib_mapping(l.inputs, o.inputs).ok);

  struct CASE {
    const char* what;
    NODES alpha, beta;
    bool ok;
  };
  NODES dropped = s.outputs;
  dropped.pop_back();
  NODES twice = s.outputs;
  twice.push_back(s.outputs.front());
  const CASE cases[] = {
      {"equal", l.outputs, s.outputs, true},
      {"a design crossing the shell lacks", l.outputs, dropped, false},
      {"a shell crossing the design lacks", NODES(l.outputs.begin(), l.outputs.end() - 1), s.outputs, false},
      {"a shell crossing met twice", l.outputs, twice, false},
  };
  for (const CASE& c : cases) {
    const FIB_MAPPING m = loader.check_fib_mapping(c.alpha, c.beta);
    EXPECT_EQ(m.ok, c.ok) << c.what;
    EXPECT_EQ(m.problems.empty(), c.ok) << c.what;
  }
}

TEST_F(shell_fibs, the_fitters_clock_cells_leave_the_shell)
{
  // ck -> w (a wire cell the fitter put in: "ck~FITTER_INSERTED") -> r.CLK;
  // w2 ("ck~FITTER_INSERTED_2", two driven inputs) stays; so does v
  // ("ck~other", no marker) and a cell whose name is its own base.
  NLX_FIXTURE fx{"ZX1S"};
  ASSERT_TRUE(fx.ok());
  NLX_ATOM_NODE* ck = fx.add_atom(NLX_ATOM_TYPE_CLKBUF, "ck");
  ARX_NAMESPACE& names = *fx.netlist().get_namespace();
  auto derived = [&](const char* text, int inputs) {
    NLX_ATOM_NODE* n = fx.add_lut(std::string("tmp_") + text, inputs, inputs == 1 ? 0x2 : 0x8);
    n->set_instance_name(names.create_synthesized_name(ck->get_instance_name(), text));
    return n;
  };
  NLX_ATOM_NODE* w = derived("FITTER_INSERTED", 1);
  NLX_ATOM_NODE* w2 = derived("FITTER_INSERTED_2", 2);
  NLX_ATOM_NODE* v = derived("other", 1);
  NLX_ATOM_NODE* own = fx.add_lut("own", 1, 0x2);
  NLX_ATOM_NODE* r = fx.add_ff("r");
  NLX_ATOM_NODE* r2 = fx.add_ff("r2");
  fx.connect(ck, w, NLX_IPORT::DATAA);
  fx.connect(ck, w2, NLX_IPORT::DATAA);
  fx.connect(ck, w2, NLX_IPORT::DATAB);
  fx.connect(ck, v, NLX_IPORT::DATAA);
  fx.connect(ck, own, NLX_IPORT::DATAA);
  fx.connect(w, r, NLX_IPORT::CLK)->set_global(NLX_GLOBAL_CONNECT);
  fx.connect(w2, r2, NLX_IPORT::CLK);
  ASSERT_EQ(w->get_instance_name()->get_unit_name(), "ck~FITTER_INSERTED");

  DNC_SHELL_LOADER loader;
  EXPECT_TRUE(loader.dnc_shell_undo_clocks(&fx.netlist(), fx.routing()));
  std::set<std::string> left;
  for (const NLX_ATOM_NODE* n : fx.netlist().cnodes()) left.insert(name_of(n));
  EXPECT_EQ(left, (std::set<std::string>{"ck", "ck~FITTER_INSERTED_2", "ck~other", "own", "r", "r2"}));
  const NLX_ATOM_ITERM* clk = r->get_input_term_by_type(NLX_IPORT::CLK);
  ASSERT_NE(clk, nullptr);
  EXPECT_EQ(clk->get_source(), ck->get_preferred_oterm());
  EXPECT_TRUE(clk->is_global());
  EXPECT_EQ(r2->get_input_term_by_type(NLX_IPORT::CLK)->get_source(), w2->get_preferred_oterm());

  // With the switch off the wire cells stay.
  NLX_FIXTURE again{"ZX1S"};
  NLX_ATOM_NODE* ck2 = again.add_atom(NLX_ATOM_TYPE_CLKBUF, "ck");
  NLX_ATOM_NODE* w3 = again.add_lut("tmp", 1, 0x2);
  w3->set_instance_name(
      again.netlist().get_namespace()->create_synthesized_name(ck2->get_instance_name(), "FITTER_INSERTED"));
  again.connect(ck2, w3, NLX_IPORT::DATAA);
  cfg_set_off("dnc_shell_undo_clk_lcell");
  EXPECT_TRUE(DNC_SHELL_LOADER().dnc_shell_undo_clocks(&again.netlist(), again.routing()));
  EXPECT_EQ(again.netlist().size(), 2u);
}

}  // namespace
