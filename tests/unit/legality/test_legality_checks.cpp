// The mapping store, the directive generator and the whole-netlist checkers.
#include <gtest/gtest.h>

#include <sstream>

#include "legality/legality_checks.h"
#include "legality/r7m.h"
#include "msg/msg.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_fixture.h"
#include "nlx/nlx_netlist.h"

namespace {

// Drives the mapping store, the directive generator and the legality checkers over small netlists
// built by hand in a ZX1S fixture. Each test has its own fixture, but the store, the generator's
// call log and the atom checker's overrides are reached through static functions, so they outlive
// a test unless something clears them. The generator test fills the generator's own interface and
// then runs it, to see which entries reach the shared store. The checker tests build atoms, ask
// for a verdict and compare it with the messages left behind.
class legalityChecks : public ::testing::Test {
protected:
  void SetUp() override
  {
    // The fixture member is already constructed when SetUp runs, so test mode covers only what
    // follows. A fixture that failed to build ends SetUp here, and gtest then skips the test body
    // but still calls TearDown.
    MSG_INTERNAL_ERROR::set_test_mode(true);
    ASSERT_TRUE(fx.ok()) << fx.error();
  }
  void TearDown() override
  {
    // Both calls clear state that is not owned by the fixture. The first test expects no store at
    // its start, and overrides are set for nodes that go away with the fixture.
    R7M_INTERFACE::destroy_instance();
    CUT_ATOM_LEGALITY::clear_node_overrides();
  }
  NLX_FIXTURE fx{"ZX1S"};
};

TEST_F(legalityChecks, MappingStoreKeepsOrderRefusesOtherNamespacesAndDumps)
{
  // Asking for the instance does not make one: it stays null until get_or_create_instance runs.
  EXPECT_EQ(R7M_INTERFACE::get_instance(), nullptr);
  R7M_INTERFACE* r7m = R7M_INTERFACE::get_or_create_instance();
  ASSERT_EQ(R7M_INTERFACE::get_instance(), r7m);
  NLX_ATOM_NODE* lut = fx.add_lut("l", 2);
  NLX_ATOM_OTERM* out = lut->get_preferred_oterm();
  // The overload taking one symbol appends, so the two calls leave a list of two in call order.
  // The refused symbol below must not lengthen it.
  ASSERT_TRUE(r7m->set_atom_mapping(out, R7M_SYMBOL{R7M_EVX_NAMESPACE, "b0leout[0]"}));
  ASSERT_TRUE(r7m->set_atom_mapping(out, R7M_SYMBOL{R7M_EVX_NAMESPACE, "b0leout[1]"}));
  EXPECT_FALSE(r7m->set_atom_mapping(out, R7M_SYMBOL{4, "x"})) << "another namespace";
  std::vector<R7M_SYMBOL> m = r7m->get_atom_mapping(out);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[1].name, "b0leout[1]");
  // The same list can be reached by logical port, where the flag picks the side: false for
  // outputs, true for inputs. An input and an output with equal numbers therefore do not share an
  // entry.
  EXPECT_EQ(r7m->get_atom_mapping(out->get_logical_port(), false), m);
  EXPECT_TRUE(r7m->get_atom_mapping(out->get_logical_port(), true).empty()) << "inputs are keyed apart";

  NLX_ATOM_ITERM* in = lut->get_input_term_by_type(NLX_IPORT::DATAA);
  ASSERT_TRUE(r7m->set_atom_mapping(in, {R7M_SYMBOL{R7M_EVX_NAMESPACE, "a"}}, true));
  // The saved list is held by value, so it survives the delete and can be put back unchanged.
  std::vector<R7M_SYMBOL> saved = r7m->save_iterm_mappings(in);
  EXPECT_TRUE(r7m->delete_atom_mapping(in));
  EXPECT_FALSE(r7m->has_atom_mapping(in));
  EXPECT_TRUE(r7m->reapply_iterm_mappings(in, saved));
  EXPECT_EQ(r7m->get_atom_mapping(in), saved);

  r7m->set_atom_metadata(nullptr, lut, "EXCLUSIVE_ALE_GROUP", "1");
  r7m->set_port_metadata(in, "WIRELUT_PORTS", "DATAA");
  EXPECT_EQ(r7m->get_atom_metadata(lut, "EXCLUSIVE_ALE_GROUP"), "1");
  EXPECT_EQ(r7m->get_port_metadata(in, "WIRELUT_PORTS"), "DATAA");
  std::ostringstream dump;
  r7m->debug_dump(&fx.netlist(), dump);
  EXPECT_NE(dump.str().find("b0leout[0] b0leout[1]"), std::string::npos) << dump.str();
  r7m->delete_atom_metadata(lut);
  // A deleted value reads back as an empty string, so a reader cannot tell a missing key from an
  // empty value.
  EXPECT_EQ(r7m->get_atom_metadata(lut, "EXCLUSIVE_ALE_GROUP"), "");

  // The log is static and compared as a whole below, so entries from earlier generators have to go
  // first.
  R7M_DIRECTIVE_GENERATOR::clear_calls();
  {
    // The inner scope ends the generator's life before the log is read; without it the "destroy"
    // entry would be missing.
    auto gen = R7M_DIRECTIVE_GENERATOR::create(29, &fx.design(), nullptr);
    EXPECT_TRUE(gen->run());
  }
  EXPECT_EQ(R7M_DIRECTIVE_GENERATOR::calls(), (std::vector<std::string>{"create 29", "generate", "destroy"}));
}

TEST_F(legalityChecks, DirectiveGeneratorWritesItsMappingsForThePortsOfTheChip)
{
  NLX_ATOM_NODE* lut = fx.add_lut("g", 1);
  NLX_ATOM_OTERM* out = lut->get_preferred_oterm();
  NLX_ATOM_ITERM* in = lut->get_input_term_by_type(NLX_IPORT::DATAA);
  // Starting from an empty store makes the mapping count at the end exact.
  R7M_INTERFACE::destroy_instance();
  R7M_INTERFACE* service = R7M_INTERFACE::get_or_create_instance();
  ASSERT_TRUE(service->set_atom_mapping(out, {R7M_SYMBOL{R7M_EVX_NAMESPACE, "old"}}, true));
  ASSERT_TRUE(service->set_atom_mapping(in, {R7M_SYMBOL{R7M_EVX_NAMESPACE, "kept"}}, true));
  auto gen = R7M_DIRECTIVE_GENERATOR::create(29, &fx.design(), nullptr);
  // These symbols go to the generator's own interface. The shared store keeps "old" until run()
  // replaces that port's list.
  ASSERT_TRUE(gen->get_interface().set_atom_mapping(
      out, {R7M_SYMBOL{R7M_EVX_NAMESPACE, "lab_out[0]"}, R7M_SYMBOL{R7M_EVX_NAMESPACE, "lab_out[1]"}}, true));
  // A port of an atom the chip does not hold is left out.
  gen->get_interface().put_mapping({lut->get_id() + 1000, 1, 0, false}, {R7M_SYMBOL{R7M_EVX_NAMESPACE, "x"}});
  EXPECT_TRUE(service->get_atom_mapping(out)[0].name == "old") << "nothing changes before the run";
  size_t written = 0;
  EXPECT_TRUE(gen->run(&written));
  // The count is of ports, not symbols: the output with its two symbols counts once, and the port
  // with the unknown atom id is not counted.
  EXPECT_EQ(written, 1u);
  ASSERT_EQ(service->get_atom_mapping(out).size(), 2u);
  EXPECT_EQ(service->get_atom_mapping(out)[1].name, "lab_out[1]");
  EXPECT_EQ(service->get_atom_mapping(in)[0].name, "kept") << "ports the generator did not map keep theirs";
  // The two entries are the rewritten output and the untouched input; the unknown port added none.
  EXPECT_EQ(service->mapping_count(), 2u);
  auto orphan = R7M_DIRECTIVE_GENERATOR::create(29, nullptr, nullptr);
  EXPECT_FALSE(orphan->run()) << "no chip, nothing to generate";
  R7M_INTERFACE::destroy_instance();
}

TEST_F(legalityChecks, AtomCheckerRules)
{
  NLX_ATOM_NODE* a = fx.add_lut("a", 0);
  NLX_ATOM_NODE* clk = fx.add_lut("clk", 0);
  struct CASE {
    const char* what;
    // Built only when the loop reaches the case, so a failure while building is reported under
    // that case's trace.
    std::function<NLX_ATOM_NODE*()> make;
    bool ok;
  } cases[] = {
      {"a LUT reading what its mask uses", [&] {
         // Mask 0x6 is the XOR of two inputs, so both matter. DATAB tied to VCC counts as having a
         // source.
         NLX_ATOM_NODE* n = fx.add_lut("l1", 2, 0x6);
         fx.connect(a, n, NLX_IPORT::DATAA);
         n->get_input_term_by_type(NLX_IPORT::DATAB)->set_vcc();
         return n;
       }, true},
      {"an input without a source", [&] { return fx.add_lut("l2", 1, 0x2); }, false},
      {"a register without a clock", [&] {
         NLX_ATOM_NODE* r = fx.add_ff("r1");
         // Grounding every other input leaves the missing clock as the only thing to refuse.
         for (NLX_ATOM_ITERM* t : r->iterms())
           if (t->get_port_type() != NLX_IPORT::CLK) t->set_gnd();
         return r;
       }, false},
      // A chain cell's mask is two operand quarters over DATAA..DATAD: the
      // second quarter is no use of DATAE.
      {"a chain cell adding A and B", [&] {
         NLX_ATOM_NODE* n = fx.add_lut("c1", 2);
         // Over four inputs 0xAAAA is the truth table of DATAA (bits 1, 3, 5 and so on are set)
         // and 0xCCCC that of DATAB, so the operands read just the two connected inputs.
         n->set_lutmask(NLX_LUTMASK(6, CUT_LCELL_UTIL::arithmetic_table(0xAAAA, 0xCCCC)));
         n->create_output_term(NLX_OPORT::SUMOUT);
         n->create_input_term(NLX_IPORT::ARITH)->set_gnd();
         fx.connect(a, n, NLX_IPORT::DATAA);
         fx.connect(a, n, NLX_IPORT::DATAB);
         return n;
       }, true},
      {"a chain cell whose operand reads an unconnected DATAC", [&] {
         NLX_ATOM_NODE* n = fx.add_lut("c2", 2);
         // 0xF0F0 has bits 4 to 7 and 12 to 15 set, which makes it the table of DATAC, an input
         // this case never connects.
         n->set_lutmask(NLX_LUTMASK(6, CUT_LCELL_UTIL::arithmetic_table(0xAAAA, 0xF0F0)));
         n->create_output_term(NLX_OPORT::COUT);
         n->create_input_term(NLX_IPORT::ARITH)->set_gnd();
         fx.connect(a, n, NLX_IPORT::DATAA);
         fx.connect(a, n, NLX_IPORT::DATAB);
         return n;
       }, false},
      {"a clocked register", [&] {
         NLX_ATOM_NODE* r = fx.add_ff("r2");
         for (NLX_ATOM_ITERM* t : r->iterms())
           if (t->get_port_type() != NLX_IPORT::CLK) t->set_gnd();
         fx.connect(clk, r, NLX_IPORT::CLK);
         return r;
       }, true},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.what);
    // A new checker for each case starts with no messages, so the messages can be compared with
    // this one verdict.
    CUT_ATOM_LEGALITY check(29, 10);
    NLX_ATOM_NODE* n = k.make();
    EXPECT_EQ(check.check_atom(n), k.ok);
    EXPECT_EQ(check.messages().empty(), k.ok);
    // The override is the opposite of the expected verdict, so the cases show both a legal atom
    // refused and an illegal one accepted. It takes effect on a checker that already exists.
    CUT_ATOM_LEGALITY::set_node_override(n, !k.ok);
    EXPECT_EQ(check.check_atom(n), !k.ok) << "the override decides";
  }
}

TEST_F(legalityChecks, NetlistAndLutramChecks)
{
  NLX_ATOM_NODE* a = fx.add_lut("a", 0);
  NLX_ATOM_NODE* b = fx.add_lut("b", 1);
  fx.connect(a, b, NLX_IPORT::DATAA);
  VORB_NETLIST_CHECK_OP vorb(fx.design());
  EXPECT_TRUE(vorb.netlist_is_ok());

  // A design without any LUTRAM passes.
  EXPECT_TRUE(TREN_CHECK_LUTRAM_LEGALITY_OP(fx.design()).check());
  NLX_ATOM_NODE* ram = fx.add_atom(NLX_ATOM_TYPE_LUTRAM, "ram");
  ASSERT_NE(ram, nullptr);
  TREN_CHECK_LUTRAM_LEGALITY_OP lutram(fx.design());
  EXPECT_FALSE(lutram.check());
  EXPECT_NE(lutram.messages().front().find("write clock"), std::string::npos);
  // The clock input only needs a source here; an ordinary LUT output is enough.
  fx.connect(a, ram, NLX_IPORT::LUTRAM_CLK);
  EXPECT_TRUE(TREN_CHECK_LUTRAM_LEGALITY_OP(fx.design()).check());
}

}  // namespace
