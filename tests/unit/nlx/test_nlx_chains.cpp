// Carry chains: membership, the ordered chain of a cell, and the arithmetic
// a chain cell computes.
#include "nlx_test_util.h"

#include "msg/msg.h"
#include "nlx/cut_lcell.h"

namespace {

class NlxChains : public ::testing::Test {
protected:
  void SetUp() override { MSG_INTERNAL_ERROR::set_test_mode(true); }
  // A logic cell with two data inputs, a carry-in, SUMOUT and COUT.
  NLX_ATOM_NODE* cell(const std::string& name)
  {
    NLX_ATOM_NODE* n = make_lut(nl, name, 2);
    n->create_input_term(NLX_IPORT::ARITH);
    n->create_output_term(NLX_OPORT::COUT);
    n->create_output_term(NLX_OPORT::SUMOUT);
    return n;
  }
  static void link(NLX_ATOM_NODE* from, NLX_ATOM_NODE* to)
  {
    nlx_connect(CUT_LCELL_UTIL::get_carry_in(to), CUT_LCELL_UTIL::get_carry_out(from));
  }
  static std::string names(const std::vector<NLX_ATOM_NODE*>& nodes)
  {
    std::string out;
    for (NLX_ATOM_NODE* n : nodes) out += (out.empty() ? "" : " ") + unit(n);
    return out;
  }
  ARX_NAMESPACE ns{"top"};
  NLX_ATOM_NETLIST nl{&ns};
};

TEST_F(NlxChains, EveryCellGivesItsWholeChainHeadFirst)
{
  // Created out of order so that node order is not chain order.
  NLX_ATOM_NODE* c2 = cell("c2");
  NLX_ATOM_NODE* c0 = cell("c0");
  NLX_ATOM_NODE* c3 = cell("c3");
  NLX_ATOM_NODE* c1 = cell("c1");
  link(c0, c1);
  link(c1, c2);
  link(c2, c3);
  // The sum of the tail feeds a plain LUT: no chain link.
  NLX_ATOM_NODE* plain = make_lut(nl, "plain", 1);
  nlx_connect(in0(plain), c3->get_output_term_by_type(NLX_OPORT::SUMOUT));
  NLX_ATOM_NODE* lone = cell("lone");
  for (NLX_ATOM_NODE* n : {c0, c1, c2, c3}) {
    EXPECT_TRUE(CUT_LCELL_UTIL::is_atom_part_of_chain(n)) << unit(n);
    EXPECT_EQ(names(CUT_LCELL_UTIL::get_atoms_in_chain(n)), "c0 c1 c2 c3") << unit(n);
  }
  for (NLX_ATOM_NODE* n : {plain, lone}) {
    EXPECT_FALSE(CUT_LCELL_UTIL::is_atom_part_of_chain(n)) << unit(n);
    EXPECT_EQ(names(CUT_LCELL_UTIL::get_atoms_in_chain(n)), unit(n));
  }
  // The main output of a chain cell is its sum, not its carry; a carry alone is still the output.
  NLX_ATOM_NODE* bare = make_atom(nl, NLX_ATOM_TYPE_LCELL_COMB, "bare");
  NLX_ATOM_OTERM* carry = bare->create_output_term(NLX_OPORT::COUT);
  EXPECT_EQ(bare->get_preferred_oterm(), carry);
  NLX_ATOM_OTERM* sum = bare->create_output_term(NLX_OPORT::SUMOUT);
  EXPECT_EQ(bare->get_preferred_oterm(), sum);
  EXPECT_EQ(c1->get_preferred_oterm(), c1->get_output_term_by_type(NLX_OPORT::COMBOUT));
  EXPECT_EQ(CUT_LCELL_UTIL::get_chain_prev(c0), nullptr);
  EXPECT_EQ(CUT_LCELL_UTIL::get_chain_next(c3), nullptr);
  EXPECT_FALSE(CUT_LCELL_UTIL::is_atom_part_of_chain(nullptr));
  EXPECT_TRUE(CUT_LCELL_UTIL::get_atoms_in_chain(nullptr).empty());

  // Cutting the middle link makes two chains.
  CUT_LCELL_UTIL::get_carry_in(c2)->disconnect_from_source(0);
  EXPECT_EQ(names(CUT_LCELL_UTIL::get_atoms_in_chain(c1)), "c0 c1");
  EXPECT_EQ(names(CUT_LCELL_UTIL::get_atoms_in_chain(c2)), "c2 c3");
}

TEST_F(NlxChains, MalformedChainsEndAndListNoCellTwice)
{
  // A loop of three cells.
  NLX_ATOM_NODE* a = cell("a");
  NLX_ATOM_NODE* b = cell("b");
  NLX_ATOM_NODE* c = cell("c");
  link(a, b);
  link(b, c);
  link(c, a);
  for (NLX_ATOM_NODE* n : {a, b, c}) EXPECT_EQ(CUT_LCELL_UTIL::get_atoms_in_chain(n).size(), 3u) << unit(n);
  EXPECT_EQ(names(CUT_LCELL_UTIL::get_atoms_in_chain(a)), "b c a");

  // A carry-out with two carry-in sinks: the first is followed.
  NLX_ATOM_NODE* h = cell("h");
  NLX_ATOM_NODE* s1 = cell("s1");
  NLX_ATOM_NODE* s2 = cell("s2");
  link(h, s1);
  link(h, s2);
  EXPECT_EQ(names(CUT_LCELL_UTIL::get_atoms_in_chain(h)), "h s1");
  EXPECT_EQ(names(CUT_LCELL_UTIL::get_atoms_in_chain(s2)), "h s1");

  // A carry-in fed by a plain output starts its own chain.
  NLX_ATOM_NODE* p = make_lut(nl, "p", 1);
  NLX_ATOM_NODE* d = cell("d");
  nlx_connect(CUT_LCELL_UTIL::get_carry_in(d), out0(p));
  EXPECT_TRUE(CUT_LCELL_UTIL::is_atom_part_of_chain(d));
  EXPECT_EQ(names(CUT_LCELL_UTIL::get_atoms_in_chain(d)), "d");
}

TEST_F(NlxChains, LogicModulesAreInAChainWhenTheirChainOutputsHaveSinks)
{
  for (DB_OUTPUT_PORT_TYPE type : {NLX_OPORT::LM_4889, NLX_OPORT::LM_4893, NLX_OPORT::LM_LUT6}) {
    NLX_ATOM_NODE* lm = make_atom(nl, NLX_ATOM_TYPE_LOGIC_MODULE, "lm" + std::to_string(type));
    NLX_ATOM_OTERM* out = lm->create_output_term(type);
    EXPECT_FALSE(CUT_LCELL_UTIL::is_atom_part_of_chain(lm));
    nlx_connect(in0(make_lut(nl, "sink" + std::to_string(type))), out);
    const bool chain = type != NLX_OPORT::LM_LUT6;
    EXPECT_EQ(CUT_LCELL_UTIL::is_atom_part_of_chain(lm), chain) << type;
    EXPECT_EQ(CUT_LOGIC_MODULE_UTIL::is_atom_part_of_chain(lm), chain) << type;
  }
}

TEST(NlxChainArithmetic, OperandQuartersAddWithTheCarry)
{
  // Operand a from the low quarter, b from the second; the upper half and
  // DATAE/DATAF are ignored.
  struct CASE {
    uint16_t a, b;                // operand tables over DATAA..DATAD
    int (*op_a)(uint32_t), (*op_b)(uint32_t);
  } cases[] = {
      {0xAAAA, 0xCCCC, [](uint32_t d) { return int(d & 1); }, [](uint32_t d) { return int(d >> 1 & 1); }},
      {0x5555, 0xFF00, [](uint32_t d) { return int(!(d & 1)); }, [](uint32_t d) { return int(d >> 3 & 1); }},
      {0x0000, 0xFFFF, [](uint32_t) { return 0; }, [](uint32_t) { return 1; }},
  };
  for (const CASE& c : cases) {
    const uint64_t table = CUT_LCELL_UTIL::arithmetic_table(c.a, c.b) | 0xDEADBEEF00000000ull;
    for (uint32_t data = 0; data < 64; ++data)
      for (int cin = 0; cin < 2; ++cin) {
        const int total = c.op_a(data & 15) + c.op_b(data & 15) + cin;
        const CUT_CARRY_RESULT r = CUT_LCELL_UTIL::evaluate_arithmetic(table, data, cin);
        EXPECT_EQ(r.sum, bool(total & 1)) << std::hex << c.a << " " << data << " " << cin;
        EXPECT_EQ(r.cout, total >= 2) << std::hex << c.a << " " << data << " " << cin;
      }
  }
}

} // namespace
