// Direct edits, tombstones, term slots, LUT masks, parameters, ids, and the
// change hooks (a journal built on them undoes random edits exactly).
#include "nlx_test_util.h"

#include <algorithm>
#include <functional>
#include <random>

#include "msg/msg.h"
#include "nlx/nlx_iterators.h"

namespace {

// Builds small netlists of LUT, flip-flop and blackbox atoms, edits them through the public
// writers, and checks links, fanout lists, node lists, ids and parameters afterwards. The fixture
// gives its tests a fresh namespace and netlist; the other tests build what they need. The journal
// tests rely on the one listener set through nlx_set_change_listener: an edit calls its hooks, the
// listener stores an inverse for each change, and running the inverses last to first must bring
// back the text that signature() gave before.
class NlxEdits : public ::testing::Test {
protected:
  // Test mode goes on before the test body, because the id test expects internal errors as
  // exceptions it can catch.
  void SetUp() override { MSG_INTERNAL_ERROR::set_test_mode(true); }
  ARX_NAMESPACE ns{"top"};
  // Declared after ns, whose address it takes, so it is destroyed before the namespace.
  NLX_ATOM_NETLIST nl{&ns};
};

TEST_F(NlxEdits, DirectConnectionEditsKeepLinksAndListsInStep)
{
  NLX_ATOM_NODE* a = make_lut(nl, "a");
  NLX_ATOM_NODE* b = make_lut(nl, "b");
  std::vector<NLX_ATOM_NODE*> s;
  for (int i = 0; i < 4; ++i) s.push_back(make_lut(nl, "s" + std::to_string(i), 2));
  // The edits share two drivers and four sinks, and each starts from the lists the one before it
  // left, so the order of the table matters.
  struct STEP {
    const char* what;
    std::function<void()> edit;
  } steps[] = {
      {"insert_fanout", [&] { for (auto* n : s) out0(a)->insert_fanout(in0(n)); }},
      {"insert_fanin moves a sink", [&] { in0(s[1])->insert_fanin(out0(b)); }},
      {"disconnect_from_source", [&] { in0(s[2])->disconnect_from_source(2); }},
      {"adopt_fanouts", [&] { out0(b)->adopt_fanouts(out0(a)); }},
      {"second input of a sink", [&] { out0(b)->insert_fanout(s[0]->get_input_term_by_type(NLX_IPORT::DATAB)); }},
      {"insert before", [&] { nlx_connect(in0(s[2]), out0(b), in0(s[1])); }},
  };
  // The check runs after each step, so a broken link is reported under the step that made it and
  // not at the end.
  for (auto& st : steps) {
    st.edit();
    EXPECT_EQ(connectivity_error(nl), "") << st.what;
  }
  std::vector<std::string> order;
  for (NLX_ATOM_ITERM* t = out0(b)->get_first_fanout(); t; t = t->get_next_fanout())
    order.push_back(unit(t->get_my_node()) + std::to_string(t->get_port_type()));
  // Each entry is a sink's name and its port type, so s212 is s2 on port 12. At first a drives s0
  // to s3; s1 moves to b, s2 is cut off, and b takes over s0 and s3 behind s1. The DATAB input of
  // s0 (port 13) joins at the end, and s2 goes in before s1, which gives s2, s1, s0, s3, s0.
  EXPECT_EQ(order, (std::vector<std::string>{"s212", "s112", "s012", "s312", "s013"}));
  EXPECT_FALSE(out0(a)->has_fanout());
}

TEST_F(NlxEdits, RemovalByFlagDetachesAndReaddingKeepsTheMark)
{
  NLX_ATOM_NODE* a = make_lut(nl, "a");
  NLX_ATOM_NODE* b = make_lut(nl, "b");
  NLX_ATOM_NODE* c = make_lut(nl, "c");
  out0(a)->insert_fanout(in0(b));
  b->set_flags(NLX_NODE_FLAG_REMOVE);
  c->set_flags(NLX_NODE_FLAG_REMOVE);
  // Removal detaches the marked nodes without freeing them, so b and c can still be read and
  // handed to another netlist below.
  auto removed = nl.remove_flagged_nodes();
  EXPECT_EQ(removed, (std::vector<NLX_ATOM_NODE*>{b, c}));
  EXPECT_EQ(nl.atom_count(), 1u);
  EXPECT_EQ(nl.get_atom_by_id(b->get_id()), nullptr);
  EXPECT_EQ(in0(b)->get_source(), out0(a)) << "detached nodes keep their connections";
  ARX_NAMESPACE ns2;
  NLX_ATOM_NETLIST other(&ns2);
  other.set_own_all_nodes(true);
  ASSERT_TRUE(other.add_node(b));
  ASSERT_TRUE(other.add_node(c));
  EXPECT_FALSE(nl.add_node(b)) << "a node is in one netlist at a time";
  c->clear_flags(NLX_NODE_FLAG_REMOVE);
  // b still carries the mark set before it left nl, so it goes again at once, while c, whose mark
  // was cleared, stays in the second netlist.
  EXPECT_EQ(other.remove_flagged_nodes(), std::vector<NLX_ATOM_NODE*>{b}) << "add_node does not clear the mark";
  // Freeing a detached node disconnects it.
  NLX_ATOM_FACTORY::destroy_node(b);
  EXPECT_FALSE(out0(a)->has_fanout(3));
  EXPECT_EQ(connectivity_error(nl), "");
}

TEST_F(NlxEdits, TombstonedNodesAndTermsComeBackAsTheSameObjects)
{
  NLX_ATOM_NODE* a = make_lut(nl, "a");
  NLX_ATOM_NODE* b = make_atom(nl, NLX_ATOM_TYPE_FF, "b");
  NLX_ATOM_ITERM* d = b->create_input_term(NLX_IPORT::D);
  b->create_output_term(NLX_OPORT::Q);
  NLX_ATOM_NODE* c = make_lut(nl, "c");
  out0(a)->insert_fanout(d);
  NLX_ATOM_ID id = b->get_id();

  // delete_node takes b off the node list and out of the id look-up but keeps the object, so the
  // pointers b and d stay usable and undelete_node can bring the same node back.
  ASSERT_TRUE(nl.delete_node(b));
  EXPECT_TRUE(b->is_deleted());
  EXPECT_EQ(nl.get_atom_by_id(id), nullptr);
  std::string names;
  for (auto* n : nl.nodes(3)) names += unit(n);
  EXPECT_EQ(names, "ac");
  EXPECT_EQ(nl.deleted_nodes(), std::vector<NLX_ATOM_NODE*>{b});
  // Position 1 puts b back between a and c. The source of d was kept through the deletion.
  ASSERT_TRUE(nl.undelete_node(b, 1, 0));
  EXPECT_EQ(nl.get_atom_by_id(id), b);
  EXPECT_EQ(nl.position_of(b), 1u);
  EXPECT_EQ(d->get_source(), out0(a));

  // A term differs from a node here: deleting the term cuts its link to out0(a), while deleting
  // the whole node left that link in place.
  b->delete_input_term(d);
  EXPECT_TRUE(d->is_deleted());
  EXPECT_EQ(b->get_input_term_by_type(NLX_IPORT::D), nullptr);
  EXPECT_FALSE(out0(a)->has_fanout()) << "a tombstoned term is disconnected";
  ASSERT_TRUE(b->undelete_term(d, 0));
  EXPECT_EQ(b->get_input_term(0), d);
  EXPECT_EQ(connectivity_error(nl), "");
  (void)c;
  // c is deleted just to give the purge a tombstone to clear.
  nl.delete_node(c);
  nl.purge_deleted_nodes();
  EXPECT_TRUE(nl.deleted_nodes().empty());
}

TEST_F(NlxEdits, OrderedAndUnorderedSlotsAndLiteralLabels)
{
  NLX_ATOM_NODE* ff = make_atom(nl, NLX_ATOM_TYPE_FF, "r");
  // CLK is created first yet lands in slot 1, because the port type and not the order of creation
  // picks an ordered slot; D takes slot 0.
  NLX_ATOM_ITERM* clk = ff->create_input_term(NLX_IPORT::CLK);
  NLX_ATOM_ITERM* d0 = ff->create_input_term(NLX_IPORT::D);
  NLX_ATOM_ITERM* d1 = ff->create_input_term(NLX_IPORT::D, 1);
  EXPECT_EQ(ff->get_ordered_input_count(), 4u);
  // The four ordered slots count even when empty, and the second D adds an unordered one at index
  // 4, so the total is 5 with three terms present.
  EXPECT_EQ(ff->get_input_count(), 5u);
  EXPECT_EQ(ff->get_input_term(0), d0);
  EXPECT_EQ(ff->get_input_term(1), clk);
  EXPECT_EQ(ff->get_input_term(2), nullptr) << "empty ordered slot";
  EXPECT_EQ(ff->get_input_term(4), d1) << "a second D goes to the unordered list";
  EXPECT_EQ(ff->get_input_term(99), nullptr);
  // The list leaves out the empty slots 2 and 3, so an index into it is not a slot number.
  EXPECT_EQ(ff->iterms(), (std::vector<NLX_ATOM_ITERM*>{d0, clk, d1}));
  EXPECT_FALSE(d0->has_literal_index()) << "q, not q[0]";
  EXPECT_TRUE(d1->has_literal_index()) << "q[1]";
  EXPECT_EQ(ff->get_input_term_by_type(NLX_IPORT::D, 1), d1);
  EXPECT_EQ(ff->get_input_term_by_type(NLX_IPORT::D, 2), nullptr);

  NLX_ATOM_NODE* box = make_atom(nl, NLX_ATOM_TYPE_BLACKBOX, "box");
  NLX_ATOM_BLACKBOX bb(box);
  NLX_ATOM_ITERM* x = bb.create_port_iterm("x");
  NLX_ATOM_ITERM* y = bb.create_port_iterm("y");
  // Asking again for a known port gives the existing term, so x keeps index 0 and y has 1, by
  // order of creation.
  EXPECT_EQ(bb.create_port_iterm("x"), x);
  EXPECT_EQ(x->get_literal_index(), 0);
  EXPECT_EQ(y->get_literal_index(), 1);
  EXPECT_EQ(bb.get_index("y"), 1);
  EXPECT_EQ(bb.get_port_by_index(0), "x");
  EXPECT_EQ(bb.get_name(y), "y");
  // d0 belongs to the flip-flop, and a term that is in no port of this box has an empty name.
  EXPECT_EQ(bb.get_name(d0), "");
}

// A term's port name is its first port's, however the ports change between
// look-ups (names longer than a short string's room looked up as well).
TEST_F(NlxEdits, BoxPortNamesFollowTheirPortsThroughChanges)
{
  NLX_ATOM_NODE* box = make_atom(nl, NLX_ATOM_TYPE_BLACKBOX, "box");
  NLX_ATOM_BLACKBOX bb(box);
  const std::string long_name = "robot_2.module_2.Delay13_out1_flopped[6]";
  NLX_ATOM_ITERM* a = bb.create_port_iterm(long_name);
  // One port can hold an input and an output term, so both calls share the long name and port
  // index 0.
  NLX_ATOM_OTERM* q = bb.create_port_oterm(long_name);
  NLX_ATOM_ITERM* b = bb.create_port_iterm("b");
  EXPECT_EQ(bb.get_iterm(long_name), a);
  EXPECT_EQ(bb.get_oterm(long_name), q);
  EXPECT_EQ(bb.get_index(long_name), 0);
  EXPECT_EQ(bb.get_name(a), long_name);
  EXPECT_EQ(bb.get_name(q), long_name);
  EXPECT_EQ(bb.get_name(b), "b");
  // One call to set_port_by_name and the three names expected after it; a row builds on the ports
  // left by the rows before.
  struct STEP {
    std::string port;
    NLX_ATOM_ITERM* iterm;
    NLX_ATOM_OTERM* oterm;
    std::string name_of_a, name_of_q, name_of_b;
  };
  // The call replaces both terms of a port, and a null empties that side. A port not known yet,
  // such as z in the first row, is added behind the others. In the last row q is in both the
  // long-named port and z and keeps the long name, since that port comes first.
  const std::vector<STEP> steps = {
      {"z", a, nullptr, long_name, long_name, "b"},  // a in two ports: the first one's name
      {long_name, nullptr, q, "z", long_name, "b"},  // a leaves its first port
      {"b", nullptr, nullptr, "z", long_name, ""},   // b's port holds no term now
      {"z", b, q, "", long_name, "z"},               // a goes, b and q come
  };
  for (const STEP& s : steps) {
    bb.set_port_by_name(s.port, s.iterm, s.oterm);
    EXPECT_EQ(bb.get_name(a), s.name_of_a) << "after port " << s.port;
    EXPECT_EQ(bb.get_name(q), s.name_of_q) << "after port " << s.port;
    EXPECT_EQ(bb.get_name(b), s.name_of_b) << "after port " << s.port;
  }
  // The port is emptied before it is dropped; after that z is gone from the look-ups by name,
  // index and term.
  bb.set_port_by_name("z", nullptr, nullptr);
  ASSERT_TRUE(bb.restore_drop_port("z"));
  EXPECT_EQ(bb.get_name(b), "");
  EXPECT_EQ(bb.get_index("z"), -1);
  EXPECT_EQ(bb.get_iterm("z"), nullptr);
}

TEST_F(NlxEdits, ParametersReadBackAtOnce)
{
  NLX_ATOM_NODE* r = make_atom(nl, NLX_ATOM_TYPE_FF, "r");
  EXPECT_EQ(r->get_mode(), NLX_PHYS_LAB_REGISTER);
  // The mode follows the PHYS_IMPL enum parameter, so writing the parameter changes what
  // get_mode() returns.
  r->set_enum_parameter_value(NLX_ENUM_PARAM_PHYS_IMPL, NLX_PHYS_VOLU);
  EXPECT_EQ(r->get_mode(), NLX_PHYS_VOLU);
  EXPECT_EQ(r->get_enum_parameter_value(NLX_ENUM_PARAM_PHYS_IMPL), NLX_PHYS_VOLU);
  // An enum parameter that is not set reads as -1 unless the caller passes another default, as the
  // -7 further down does.
  EXPECT_EQ(r->get_enum_parameter_value(18), -1);
  r->set_enum_parameter_value(18, 4);
  r->set_uint_parameter_value(429, 7);
  r->set_int_parameter_value(NLX_INT_PARAM_SLEW_RATE, -2);
  r->set_bool_parameter_value(NLX_BOOL_PARAM_REGISTER_BYPASS, true);
  // Bit 35 of 40 lies past the first 32, so a vector cut to one 32-bit word on the way in or out
  // would fail here.
  ZTL_BOOL_VECTOR flags(40);
  flags.set(35);
  r->set_bitvec_parameter_value(3, flags);
  EXPECT_EQ(r->get_enum_parameter_value(18), 4);
  EXPECT_EQ(r->get_uint_parameter_value(429), 7u);
  EXPECT_EQ(r->get_int_parameter_value(NLX_INT_PARAM_SLEW_RATE), -2);
  EXPECT_TRUE(r->get_bool_parameter_value(NLX_BOOL_PARAM_REGISTER_BYPASS));
  ASSERT_NE(r->get_bitvec_parameter_value(3), nullptr);
  EXPECT_TRUE(r->get_bitvec_parameter_value(3)->test(35));
  EXPECT_EQ(r->get_bitvec_parameter_value(4), nullptr) << "no such flag vector";
  EXPECT_TRUE(r->remove_parameter(NLX_PARAM_KIND::ENUM, 18));
  EXPECT_EQ(r->get_enum_parameter_value(18, -7), -7);

  ARX_INSTANCE_NAME* other = ns.create_instance_name("other");
  // These writes can be refused, so a caller has to look at the result: slot 0 turns down 99999,
  // slot 3 takes 5, and slot 9 turns down 1.
  EXPECT_TRUE(r->set_arxid_parameter_value(0, other->get_name_id()));
  EXPECT_EQ(r->get_instance_name(), other) << "slot 0 is the node's own name";
  EXPECT_FALSE(r->set_arxid_parameter_value(0, 99999));
  EXPECT_TRUE(r->set_arxid_parameter_value(3, 5));
  EXPECT_EQ(r->get_arxid_parameter_value(3), 5u);
  EXPECT_FALSE(r->set_arxid_parameter_value(9, 1));
}

TEST_F(NlxEdits, IdCounterNeedsItsScopeAndReindexReportsPairs)
{
  NLX_ATOM_NODE* a = make_lut(nl, "a");
  NLX_ATOM_NODE* b = make_lut(nl, "b");
  // Both id writers throw unless an NLX_ATOM_ALLOW_ID_MANIPULATION object is alive; a counter set
  // to a low value could hand out an id already in use.
  EXPECT_THROW(NLX_ATOM_NODE::reset_next_id(5), MSG_INTERNAL_ERROR_EXCEPTION);
  EXPECT_THROW(a->reset_id(5), MSG_INTERNAL_ERROR_EXCEPTION);
  NLX_ATOM_ID saved = NLX_ATOM_NODE::get_next_id();
  {
    // The permission lasts as long as this object, hence the block of its own. With the counter at
    // saved + 1000, the next node created gets exactly that id.
    NLX_ATOM_ALLOW_ID_MANIPULATION scope;
    NLX_ATOM_NODE::reset_next_id(saved + 1000);
    NLX_ATOM_NODE* n = NLX_ATOM_FACTORY::create_node(29, NLX_ATOM_TYPE_FF);
    EXPECT_EQ(n->get_id(), saved + 1000);
    // n was never added to a netlist, so the test has to free it.
    NLX_ATOM_FACTORY::destroy_node(n);
  }
  std::vector<std::pair<NLX_ATOM_ID, NLX_ATOM_ID>> pairs;
  NLX_ATOM_ID old_a = a->get_id(), old_b = b->get_id();
  // Ids are dealt out in list order from 5000000, so a gets 5000000 and b 5000001, and the
  // callback hears each old and new pair. The counter must end above the last one, or a later node
  // could repeat an id.
  nl.reindex_ids(5000000, [&](NLX_ATOM_ID o, NLX_ATOM_ID n) { pairs.emplace_back(o, n); });
  EXPECT_EQ(pairs, (std::vector<std::pair<NLX_ATOM_ID, NLX_ATOM_ID>>{{old_a, 5000000}, {old_b, 5000001}}));
  EXPECT_EQ(nl.get_atom_by_id(5000001), b);
  EXPECT_EQ(nl.get_atom_by_id(old_a), nullptr);
  EXPECT_GT(NLX_ATOM_NODE::get_next_id(), 5000001u);
  // The largest 32-bit id must give null like other unknown ids, and not a read out of range.
  EXPECT_EQ(nl.get_atom_by_id(0xFFFFFFFFu), nullptr);
}

TEST(NlxTypes, TypeDescriptorsAndLogicalPortHash)
{
  const auto& node = ZTL::CTTI::type_info<NLX_ATOM_NODE>();
  // The descriptor is one object per type, so two requests for the same type give the same
  // address.
  EXPECT_EQ(&node, &ZTL::CTTI::type_info<NLX_ATOM_NODE>());
  EXPECT_STREQ(node.name, "NLX_ATOM_NODE");
  // The length counts the characters of the name without the terminator: NLX_ATOM_NODE has 13.
  EXPECT_EQ(node.length, 13u);
  EXPECT_EQ(node.crc, 0xc6f9b4e1u);
  EXPECT_EQ(ZTL::CTTI::type_info<NLX_ATOM_ITERM>().crc, 0x3cdd1bd5u);
  EXPECT_EQ(ZTL::CTTI::type_info<NLX_ATOM_OTERM>().crc, 0xb39dee75u);
  EXPECT_EQ(ZTL::CTTI::type_info<NLX_ATOM_OTERM>().length, 14u);
  const ZTL_ENUM_TRANSLATOR& types = ztl_get_translator<NLX_ATOM_TYPE>();
  // Each value's name must lead back to that value, which two values sharing one name would break.
  for (int v : types.values()) EXPECT_EQ(types.get_id(types.get_name(v)), v);
  EXPECT_EQ(types.get_id("IOPAD"), 205);
  EXPECT_EQ(ztl_get_translator<NLX_TRAVERSE>().get_name(2), "NESTING");
  NLX_ATOM_LOGICAL_PORT lp(3, 20, 1);
  // The sum is cut to 32 bits before it is widened to size_t, so the result does not depend on the
  // width of size_t. For (3, 20, 1) it is 7331439 + 190180 + 37 + 1033731285 = 1041252941.
  EXPECT_EQ(lp.hash(), size_t(uint32_t(2443813u * 3 + 9509u * 20 + 37u + 1033731285u)));
  // The first value outweighs the later ones: (3, 20, 0) < (3, 20, 1) < (4, 0, 0), although 20 is
  // more than 0.
  EXPECT_LT(NLX_ATOM_LOGICAL_PORT(3, 20, 0), lp);
  EXPECT_LT(lp, NLX_ATOM_LOGICAL_PORT(4, 0, 0));
}

// ------------------------------------------------------------- LUT masks

uint64_t brute_switch(uint64_t t, int a, int b)
{
  // Slow reference for switch_inputs, filled one truth table row at a time.
  uint64_t out = 0;
  for (int i = 0; i < 64; ++i) {
    int va = (i >> a) & 1, vb = (i >> b) & 1;
    // j is row i with bits a and b exchanged. For a = 0, b = 1 and i = 1, va is 1 and vb is 0, so
    // j is 2 and bit 1 of the result is bit 2 of t. With a equal to b, j equals i and the table
    // stays as it was.
    int j = (i & ~((1 << a) | (1 << b))) | (va << b) | (vb << a);
    if ((t >> j) & 1) out |= 1ull << i;
  }
  return out;
}

TEST(NlxLutmask, SwitchInputsAndInvertAgreeWithTruthTables)
{
  // The fixed seed gives the same random tables in each run. Ten tables are checked with all 36
  // input pairs, a equal to b included.
  std::mt19937_64 rng(7);
  std::vector<uint64_t> tables{0, ~0ull, NLX_LUTMASK::variable_mask(0), 0x6996966996696996ull};
  for (int i = 0; i < 6; ++i) tables.push_back(rng());
  for (uint64_t t : tables)
    for (int a = 0; a < 6; ++a)
      for (int b = 0; b < 6; ++b) {
        NLX_LUTMASK m(6, t);
        m.switch_inputs(uint32_t(a), uint32_t(b));
        ASSERT_EQ(m.get_value(), brute_switch(t, a, b)) << a << "," << b;
        // Swapping a variable's mask gives the other variable's mask.
        NLX_LUTMASK v = NLX_LUTMASK::imask(6, uint32_t(a));
        v.switch_inputs(uint32_t(a), uint32_t(b));
        ASSERT_EQ(v.get_value(), NLX_LUTMASK::variable_mask(uint32_t(b)));
      }
  // A mask of fewer than six inputs is repeated to fill 64 bits: 0x8000 becomes
  // 0x8000800080008000. This is why the inverse is compared over the full word and why input 4 has
  // no effect.
  NLX_LUTMASK m(4, 0x8000);  // AND of four inputs
  EXPECT_EQ((~m).get_value(), ~0x8000800080008000ull);
  EXPECT_TRUE(NLX_LUTMASK(3, 0).is_gnd());
  EXPECT_TRUE((~NLX_LUTMASK(3, 0)).is_vcc());
  EXPECT_TRUE(m.depends_on(3));
  EXPECT_FALSE(m.depends_on(4));
  // The first 4-input table takes the lowest 16 bits and the fourth the highest.
  EXPECT_EQ(NLX_LUTMASK::get_sub_lutmask_from_4luts(1, 2, 3, 4).get_value(), 0x0004000300020001ull);
}

TEST(NlxLutmask, EquationsFollowPrecedence)
{
  // With the inputs as 64-bit tables, one bit per row, the expected results can be written with
  // C++ operators.
  const uint64_t A = NLX_LUTMASK::variable_mask(0), B = NLX_LUTMASK::variable_mask(1),
                 C = NLX_LUTMASK::variable_mask(2), F = NLX_LUTMASK::variable_mask(5);
  // From tightest to loosest the operators bind as !, &, ^, |. The refused texts cover a letter
  // past F, lower case, a missing operand, operator or bracket, an empty text and the cut-off word
  // VC.
  struct CASE {
    const char* text;
    bool ok;
    uint64_t table;
  } cases[] = {
      {"A & B | C", true, (A & B) | C},    {"A | B & C", true, A | (B & C)},   {"A ^ B & C", true, A ^ (B & C)},
      {"A | B ^ C", true, A | (B ^ C)},    {"!A & B", true, ~A & B},           {"!(A & B)", true, ~(A & B)},
      {"F", true, F},                      {"1", true, ~0ull},                  {"0 | A", true, A},
      {"G", false, 0},                     {"A &", false, 0},                   {"(A", false, 0},
      {"a", false, 0},                     {"", false, 0},                      {"A B", false, 0},
      {"VCC", true, ~0ull},                {"GND | B", true, B},                {"VC", false, 0},
  };
  for (const auto& c : cases) {
    // The mask starts at a known value, so a refused text that had already changed it would show.
    NLX_LUTMASK m(2, 0x5);
    EXPECT_EQ(m.set_equation(c.text, true), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(m.get_value(), c.table) << c.text;
    } else {
      EXPECT_EQ(m, NLX_LUTMASK(2, 0x5)) << "a refused equation leaves the mask: " << c.text;
    }
  }
  NLX_LUTMASK m;
  // The count follows the highest input used: C is the third, so the result is 3 although B does
  // not occur.
  ASSERT_TRUE(m.set_equation("A & C", false));
  EXPECT_EQ(m.get_num_inputs(), 3u);
  std::string deep(5000, '!');
  EXPECT_FALSE(m.set_equation(deep + "A")) << "deep nesting is refused, not a stack overflow";
}

// ------------------------------------------------------------- journal

// Records every change through the hooks and undoes them in reverse through
// the same public writers.
class TEST_JOURNAL : public NLX_CHANGE_LISTENER {
public:
  // There is one listener at a time. The constructor makes this journal the current one, and the
  // destructor leaves none, without putting back an earlier listener.
  TEST_JOURNAL() { nlx_set_change_listener(this); }
  ~TEST_JOURNAL() override { nlx_set_change_listener(nullptr); }
  // Entries run last to first, since each holds positions and neighbours that are right only once
  // the later changes are undone. They call the normal writers, which fire these hooks again, so
  // m_replaying keeps the undo itself from being recorded.
  void undo_all()
  {
    m_replaying = true;
    while (!m_undo.empty()) {
      auto f = std::move(m_undo.back());
      m_undo.pop_back();
      f();
    }
    m_replaying = false;
  }
  size_t size() const { return m_undo.size(); }

  // An undelete also ends in an attach, but its undo must tombstone the node again and not just
  // remove it. The flag left by on_node_undeleted picks that inverse and is used up here, so that
  // hook has to be reported first.
  void on_node_attached(NLX_ATOM_NETLIST* nl, NLX_ATOM_NODE* n, size_t, long) override
  {
    if (m_undeleting) {
      m_undeleting = false;
      add([=] { nl->delete_node(n); });
      return;
    }
    add([=] { nl->remove_node(n); });
  }
  // Sets the flag for the attach that follows; it stays false while undoing, when nothing is
  // recorded.
  void on_node_undeleted(NLX_ATOM_NETLIST*, NLX_ATOM_NODE*) override { m_undeleting = !m_replaying; }
  // The undo puts the node back where it stood. A negative bb is passed on as 0, because as a
  // size_t it would be a huge index. The place is also kept for on_node_deleted, which gets no
  // position.
  void on_node_detached(NLX_ATOM_NETLIST* nl, NLX_ATOM_NODE* n, size_t pos, long bb) override
  {
    m_last_detach = {pos, bb};
    add([=] { nl->add_node_at(n, pos, size_t(bb < 0 ? 0 : bb)); });
  }
  // A deletion is reported as a detach and then this call, so the newest entry is that detach, and
  // an undelete with the saved place takes over from it. While undoing, no detach has been
  // recorded, and popping would lose an entry that is still to run.
  void on_node_deleted(NLX_ATOM_NETLIST* nl, NLX_ATOM_NODE* n) override
  {
    if (m_replaying) return;
    m_undo.pop_back();  // replaces the detach just recorded
    auto [pos, bb] = m_last_detach;
    add([=] { nl->undelete_node(n, pos, size_t(bb < 0 ? 0 : bb)); });
  }
  // An input has one source, so i alone is enough to cut the link. If i had another source before,
  // that link needs its own on_disconnected entry ahead of this one.
  void on_connected(NLX_ATOM_ITERM* i, NLX_ATOM_OTERM*, NLX_ATOM_ITERM*) override
  {
    add([=] { nlx_disconnect(i); });
  }
  // next is the sink that followed i in the fanout list. Connecting before it restores the order;
  // null puts i at the end.
  void on_disconnected(NLX_ATOM_ITERM* i, NLX_ATOM_OTERM* o, NLX_ATOM_ITERM* next) override
  {
    add([=] { nlx_connect(i, o, next); });
  }
  // The undo tombstones the term and keeps the object, so older entries that hold t can still use
  // it.
  void on_term_attached(NLX_ATOM_TERM* t, size_t) override
  {
    add([=] {
      if (t->is_input())
        t->get_my_node()->delete_input_term(static_cast<NLX_ATOM_ITERM*>(t));
      else
        t->get_my_node()->delete_output_term(static_cast<NLX_ATOM_OTERM*>(t));
    });
  }
  // The slot number brings t back to the same place among its node's terms.
  void on_term_detached(NLX_ATOM_TERM* t, size_t slot) override
  {
    add([=] { t->get_my_node()->undelete_term(t, slot); });
  }
  void on_node_field(NLX_ATOM_NODE* n, NLX_NODE_FIELD f, uint64_t old, uint64_t) override
  {
    add([=] { n->set_field(f, old); });
  }
  void on_term_field(NLX_ATOM_TERM* t, NLX_TERM_FIELD f, uint64_t old, uint64_t) override
  {
    add([=] { t->set_field(f, old); });
  }
  // A null old means the parameter did not exist, so the undo removes it, and only then is now
  // read. The closure runs long after this call, so it holds copies of the values and not the two
  // pointers.
  void on_parameter(NLX_ATOM_NODE* n, const NLX_PARAM* old, const NLX_PARAM* now) override
  {
    if (old) {
      NLX_PARAM p = *old;
      add([=] { n->set_parameter(p); });
    } else {
      auto kind = now->kind;
      auto id = now->id;
      add([=] { n->remove_parameter(kind, id); });
    }
  }

private:
  // The one gate for recording: entries offered while undo_all() runs are dropped.
  void add(std::function<void()> f)
  {
    if (!m_replaying) m_undo.push_back(std::move(f));
  }
  std::vector<std::function<void()>> m_undo;
  // Carries the place from on_node_detached to the on_node_deleted that follows it.
  std::pair<size_t, long> m_last_detach{0, -1};
  bool m_replaying = false;
  bool m_undeleting = false;
};

// Writes the netlist as text, one line per node in list order, so that two states compare as
// strings. Empty input slots appear as _ and fanouts in list order, so a term in the wrong slot or
// a reordered list shows too. An input on port 12 with flag byte 5, fed by n0, reads i12/5<-n0.
// Deleted nodes are not part of it, so callers check deleted_nodes() apart.
std::string signature(const NLX_ATOM_NETLIST& nl)
{
  std::string s;
  for (NLX_ATOM_NODE* n : nl.raw_nodes()) {
    s += fmt::format("{}:{} loc={} bits={} flags={} lut={} mode={} |", unit(n), n->get_id(), n->get_location_index(),
                     n->get_bits(), n->get_flags(), n->get_lutmask().get_value(), n->get_mode());
    for (const auto& p : n->parameters()) s += fmt::format("p{}/{}={} ", int(p.kind), p.id, p.number);
    for (NLX_ATOM_ITERM* i : n->input_slots()) {
      if (!i) {
        s += " _";
        continue;
      }
      s += fmt::format(" i{}/{}<-{}", i->get_port_type(), i->get_flag_byte(),
                       i->get_source() ? unit(i->get_source()->get_my_node()) : "-");
    }
    for (NLX_ATOM_OTERM* o : n->output_slots()) {
      if (!o) continue;
      s += " o:";
      for (NLX_ATOM_ITERM* t = o->get_first_fanout(); t; t = t->get_next_fanout()) s += unit(t->get_my_node()) + ",";
    }
    s += "\n";
  }
  return s;
}

// Removing many nodes at once detaches them as removing them one after
// another would: the same lists after, the same change events in the same
// order with the same positions (so a journal undoes it alike); nodes
// remove_node refuses (null, another netlist's, given twice) are left out.
TEST(NlxJournal, RemoveNodesDetachesAsOneByOne)
{
  // Keeps each detach as text in the form name@position/bb, so that two runs compare as lists of
  // strings.
  struct EVENTS : NLX_CHANGE_LISTENER {
    EVENTS() { nlx_set_change_listener(this); }
    ~EVENTS() override { nlx_set_change_listener(nullptr); }
    void on_node_detached(NLX_ATOM_NETLIST*, NLX_ATOM_NODE* n, size_t pos, long bb) override
    {
      seen.push_back(fmt::format("{}@{}/{}", unit(n), pos, bb));
    }
    std::vector<std::string> seen;
  };
  ARX_NAMESPACE ns("top");
  ARX_NAMESPACE other_ns("other");
  NLX_ATOM_NETLIST other(&other_ns);
  NLX_ATOM_NODE* foreign = make_lut(other, "foreign");
  std::mt19937 rng(99);
  for (int round = 0; round < 20; ++round) {
    NLX_ATOM_NETLIST nl(&ns);
    std::vector<NLX_ATOM_NODE*> nodes;
    // The rounds share ns, so the round number keeps their names apart.
    for (int i = 0; i < 40; ++i) nodes.push_back(make_lut(nl, fmt::format("r{}n{}", round, i), 2));
    std::vector<NLX_ATOM_NODE*> doomed;
    for (NLX_ATOM_NODE* n : nodes)
      if (rng() % 3 == 0) doomed.push_back(n);
    std::shuffle(doomed.begin(), doomed.end(), rng);
    if (!doomed.empty()) doomed.push_back(doomed.front());  // given twice
    doomed.insert(doomed.begin() + long(rng() % (doomed.size() + 1)), foreign);
    doomed.push_back(nullptr);
    // Takes off the repeat, the foreign node and the null. Five chosen nodes make a list of 8, and
    // 8 - 3 = 5; with none chosen there is no repeat, so the list has 2 and 2 - 2 = 0.
    const size_t distinct = doomed.size() - (doomed.size() > 2 ? 3 : 2);

    // Declared after nl, so it unregisters itself before the netlist is destroyed.
    EVENTS one;
    for (NLX_ATOM_NODE* n : doomed) nl.remove_node(n);
    const NLX_ATOM_NETLIST::NODE_LIST left = nl.raw_nodes();
    const std::vector<std::string> one_events = one.seen;
    // Back as they were, through the positions the events gave.
    for (size_t k = one_events.size(); k-- > 0;) {
      const std::string& e = one_events[k];
      // For r0n5@7/0 the name is the part before the @, and stoul stops at the slash and gives 7.
      const size_t at = e.find('@');
      NLX_ATOM_NODE* n = nullptr;
      for (NLX_ATOM_NODE* c : nodes)
        if (unit(c) == e.substr(0, at)) n = c;
      ASSERT_NE(n, nullptr);
      ASSERT_TRUE(nl.add_node_at(n, std::stoul(e.substr(at + 1)), 0));
    }
    ASSERT_EQ(nl.raw_nodes(), NLX_ATOM_NETLIST::NODE_LIST(nodes.begin(), nodes.end())) << "round " << round;
    // The same listener records the bulk run, so its list has to start empty.
    one.seen.clear();

    EXPECT_EQ(nl.remove_nodes(doomed), distinct) << "round " << round;
    EXPECT_EQ(nl.raw_nodes(), left) << "round " << round;
    EXPECT_EQ(one.seen, one_events) << "round " << round;
    EXPECT_EQ(foreign->get_parent_netlist(), &other);
    // A node given twice has a parent again after its first add, so it is not added a second time.
    for (NLX_ATOM_NODE* n : doomed)
      if (n && n != foreign && !n->get_parent_netlist()) nl.add_node(n);  // the netlist owns them again
    EXPECT_EQ(nl.atom_count(), nodes.size());
  }
}

TEST(NlxJournal, RandomEditsUndoneThroughTheHooksRestoreEverything)
{
  ARX_NAMESPACE ns("top");
  NLX_ATOM_NETLIST nl(&ns);
  std::vector<NLX_ATOM_NODE*> nodes;
  for (int i = 0; i < 12; ++i) nodes.push_back(make_lut(nl, "n" + std::to_string(i), 3));
  // Makes a chain from n0 to n11 through the first inputs; the other two inputs start unconnected.
  for (int i = 1; i < 12; ++i) out0(nodes[size_t(i - 1)])->insert_fanout(in0(nodes[size_t(i)]));
  const std::string before = signature(nl);

  std::mt19937 rng(1234);
  auto pick = [&] { return nodes[rng() % nodes.size()]; };
  auto live = [&](NLX_ATOM_NODE* n) { return n->get_parent_netlist() == &nl && !n->is_deleted(); };
  {
    TEST_JOURNAL journal;
    for (int step = 0; step < 400; ++step) {
      NLX_ATOM_NODE* n = pick();
      NLX_ATOM_NODE* m = pick();
      // Cases 0 to 4, 7 and 8 also hit tombstoned nodes, whose changes the journal has to undo as
      // well.
      switch (rng() % 9) {
        case 0: n->set_location(644, rng() % 1000); break;
        case 1: n->set_bit(int(rng() % 64), rng() % 2); break;
        case 2: n->set_lutmask(NLX_LUTMASK(3, rng())); break;
        // The term may already have a source, so this covers moving a link as well as making one.
        case 3:
          if (auto* t = n->get_input_term(rng() % 3)) nlx_connect(t, out0(m), nullptr);
          break;
        case 4:
          if (auto* t = n->get_input_term(rng() % 3)) nlx_disconnect(t);
          break;
        case 5:
          if (live(n) && nl.atom_count() > 3) nl.delete_node(n);
          break;
        case 6:
          // Positions run from 0 up to and including atom_count(), which is the end of the list.
          if (n->is_deleted()) nl.undelete_node(n, rng() % (nl.atom_count() + 1), 0);
          break;
        case 7: n->set_int_parameter_value(uint16_t(rng() % 3), int64_t(rng() % 5)); break;
        case 8:
          if (auto* t = n->get_input_term(rng() % 3)) t->set_flag_byte(uint8_t(rng()));
          break;
      }
      ASSERT_EQ(connectivity_error(nl), "") << "step " << step;
    }
    // If the edits had changed nothing, the comparison after the undo would prove nothing.
    EXPECT_NE(signature(nl), before);
    journal.undo_all();
  }
  EXPECT_EQ(signature(nl), before);
  EXPECT_TRUE(nl.deleted_nodes().empty());
}

// Records the node detachments a netlist reports.
class DETACH_RECORDER : public NLX_CHANGE_LISTENER {
public:
  // The recorder does not register itself; the caller does. Placed in front of another listener,
  // it hands on the two hooks it overrides, and next gets no other hook through it.
  explicit DETACH_RECORDER(NLX_CHANGE_LISTENER* next) : m_next(next) {}
  void on_node_detached(NLX_ATOM_NETLIST* nl, NLX_ATOM_NODE* n, size_t pos, long bb) override
  {
    events.push_back(fmt::format("{}@{}/{}", unit(n), pos, bb));
    if (m_next) m_next->on_node_detached(nl, n, pos, bb);
  }
  void on_node_deleted(NLX_ATOM_NETLIST* nl, NLX_ATOM_NODE* n) override
  {
    events.push_back(fmt::format("{} deleted", unit(n)));
    if (m_next) m_next->on_node_deleted(nl, n);
  }
  std::vector<std::string> events;

private:
  NLX_CHANGE_LISTENER* m_next;
};

// Gives names and not pointers, since the two netlists compared hold different objects. Each name
// is followed by a space, so a list of just n5 gives "n5 ".
std::string order_of(const std::vector<NLX_ATOM_NODE*>& list)
{
  std::string s;
  for (const NLX_ATOM_NODE* n : list) s += unit(n) + " ";
  return s;
}

// Removing (or tombstoning) many nodes at once is removing (tombstoning)
// them one after another: the same nodes left in the same order, the same
// detachments and deletions reported (each with the node's position at that
// moment), the same tombstones in the same order, refused nodes left out,
// and a journal of those reports undoes it exactly.
TEST(NlxJournal, BulkRemovalIsRemovalOneAfterAnother)
{
  for (const bool tombstone : {false, true})
    for (unsigned seed = 1; seed <= 20; ++seed) {
      SCOPED_TRACE(fmt::format("{} seed {}", tombstone ? "delete" : "remove", seed));
      std::mt19937 rng(seed);
      // Two netlists built alike: one for each way of removing.
      auto build = [](NLX_ATOM_NETLIST& nl, std::vector<NLX_ATOM_NODE*>* nodes) {
        for (int i = 0; i < 40; ++i) {
          const std::string name = "n" + std::to_string(i);
          // Nodes 3, 10, 17, 24, 31 and 38 are blackboxes, so removals also have to keep the
          // blackbox list in order.
          nodes->push_back(i % 7 == 3 ? make_atom(nl, NLX_ATOM_TYPE_BLACKBOX, name) : make_lut(nl, name, 2));
        }
        // The chain breaks wherever a node has no first input or the one before it no output.
        for (int i = 1; i < 40; ++i)
          if (auto* in = (*nodes)[size_t(i)]->get_input_term(0); in && out0((*nodes)[size_t(i - 1)]))
            out0((*nodes)[size_t(i - 1)])->insert_fanout(in);
        nl.delete_node((*nodes)[5]);  // a deleted node is refused
      };
      // Separate namespaces let both netlists use the same names, so their events compare as text.
      // Node ids can differ, so signature() is later compared with the earlier text of bulk and
      // not with that of one.
      ARX_NAMESPACE ns_one("top"), ns_bulk("top"), ns_other("other");
      NLX_ATOM_NETLIST one(&ns_one), bulk(&ns_bulk), other(&ns_other);
      std::vector<NLX_ATOM_NODE*> a, b;
      build(one, &a);
      build(bulk, &b);
      NLX_ATOM_NODE* foreign = make_lut(other, "foreign");
      // A random choice in a random order, some given twice, a deleted node
      // and another netlist's node among them.
      std::vector<size_t> picks;
      for (size_t i = 0; i < a.size(); ++i)
        if (rng() % 3 != 0) picks.push_back(i);
      std::shuffle(picks.begin(), picks.end(), rng);
      picks.push_back(picks.front());
      picks.push_back(5);
      std::vector<NLX_ATOM_NODE*> take_a, take_b;
      // Both netlists give up the same indices, so the two ways get matching nodes in the same
      // order, repeats included.
      for (size_t i : picks) {
        take_a.push_back(a[i]);
        take_b.push_back(b[i]);
      }
      take_a.insert(take_a.begin() + long(take_a.size() / 2), foreign);
      take_b.insert(take_b.begin() + long(take_b.size() / 2), foreign);

      const std::string before = signature(bulk);
      size_t removed_one = 0;
      DETACH_RECORDER single(nullptr);
      nlx_set_change_listener(&single);
      for (NLX_ATOM_NODE* n : take_a) removed_one += (tombstone ? one.delete_node(n) : one.remove_node(n)) ? 1 : 0;
      nlx_set_change_listener(nullptr);

      size_t removed_bulk = 0;
      {
        TEST_JOURNAL journal;
        DETACH_RECORDER together(&journal);
        // The journal registered itself when built, so the recorder has to be set after it; events
        // then reach the recorder first and the journal through it.
        nlx_set_change_listener(&together);
        removed_bulk = tombstone ? bulk.delete_nodes(take_b) : bulk.remove_nodes(take_b);
        // With the journal listening directly again, the undo adds nothing to the recorder, and
        // the current listener is not the recorder when that is destroyed.
        nlx_set_change_listener(&journal);
        EXPECT_EQ(removed_bulk, removed_one);
        EXPECT_EQ(together.events, single.events);
        EXPECT_EQ(order_of(bulk.raw_nodes()), order_of(one.raw_nodes()));
        EXPECT_EQ(order_of(bulk.blackboxes()), order_of(one.blackboxes()));
        EXPECT_EQ(order_of(bulk.deleted_nodes()), order_of(one.deleted_nodes()));
        for (size_t i : picks) {
          // n5 was deleted before either run, so it stays a tombstone even when the others are
          // removed.
          if (i == 5) continue;
          EXPECT_EQ(b[i]->get_parent_netlist(), tombstone ? &bulk : nullptr);
          EXPECT_EQ(b[i]->is_deleted(), tombstone);
          EXPECT_EQ(bulk.get_atom_by_id(b[i]->get_id()), nullptr);
        }
        EXPECT_EQ(foreign->get_parent_netlist(), &other);
        journal.undo_all();
      }
      EXPECT_EQ(signature(bulk), before);
      EXPECT_EQ(connectivity_error(bulk), "");
      // The undo brings back what the run took and must not revive n5, which was deleted before
      // the journal began.
      EXPECT_EQ(order_of(bulk.deleted_nodes()), "n5 ");
      // The removed nodes belong to the caller.
      for (NLX_ATOM_NODE* n : take_a)
        if (!n->get_parent_netlist()) one.add_node(n);
    }
}

}  // namespace
