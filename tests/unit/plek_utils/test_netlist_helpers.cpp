// Netlist construction helpers and read-only netlist queries.
#include <gtest/gtest.h>

#include "arx/arx_assignments.h"
#include "arx/arx_names.h"
#include "msg/msg.h"
#include "nlx/cut_atom_io.h"
#include "nlx/nlx_fixture.h"
#include "nlx/nlx_routing.h"
#include "plek_eco_tcl.h"
#include "plek_netlist_queries.h"
#include "plek_eco_arx_cleanup.h"
#include "plek_netlist_utils.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"

namespace {

// Shared ground for the tests below: each builds a small netlist in fx by hand, calls the helpers
// on it and checks the nodes, terms or names that come back. gtest makes a new fixture object for
// every test, so ids, names and placements do not carry over from one test to the next. SetUp has
// to succeed first, because the bodies use fx without checking it again.
class plekutils_netlist : public ::testing::Test {
protected:
  void SetUp() override
  {
    // Switched on before any helper is called: the EXPECT_THROW checks in these tests need an
    // internal error to arrive as a MSG_INTERNAL_ERROR_EXCEPTION that can be caught.
    MSG_INTERNAL_ERROR::set_test_mode(true);
    msg_set_printing(false);
    // A fatal failure in SetUp makes gtest skip the test body, so a fixture that could not be
    // built reports its own error.
    ASSERT_TRUE(fx.ok()) << fx.error();
  }
  // Makes the name in the design's namespace. The black box test gives that same namespace to its
  // child netlist, so names from here serve both levels.
  ARX_INSTANCE_NAME* name(const std::string& path) { return fx.design().names().create_instance_name_from_path(path); }
  NLX_FIXTURE fx{"ZX1S"};
};

// A port's direction shows in its two bits and not in its terms: input and output ports alike
// carry one D input and one BOUNDARY output. Code that must tell them apart has to test the bits.
TEST_F(plekutils_netlist, BoundaryPortNodesOfBothDirections)
{
  NLX_ATOM_NODE* in = create_boundary_port_node(&fx.netlist(), name("pin"), true);
  NLX_ATOM_NODE* out = create_boundary_port_node(&fx.netlist(), name("pout"), false);
  NLX_ATOM_NODE* loose = create_boundary_port_node(nullptr, name("loose"), true);
  for (NLX_ATOM_NODE* n : {in, out, loose}) {
    EXPECT_TRUE(n->is_port());
    // Fatal, because the lines below index element 0 of both lists.
    ASSERT_EQ(n->iterms().size(), 1u);
    ASSERT_EQ(n->oterms().size(), 1u);
    EXPECT_EQ(n->iterms()[0]->get_port_type(), NLX_IPORT::D);
    EXPECT_EQ(n->oterms()[0]->get_port_type(), NLX_OPORT::BOUNDARY);
  }
  EXPECT_TRUE(in->test_bit(NLX_ATOM_BITS_INPUT_PORT) && !in->test_bit(NLX_ATOM_BITS_OUTPUT_PORT));
  EXPECT_TRUE(out->test_bit(NLX_ATOM_BITS_OUTPUT_PORT) && !out->test_bit(NLX_ATOM_BITS_INPUT_PORT));
  EXPECT_EQ(in->get_parent_netlist(), &fx.netlist());
  EXPECT_EQ(loose->get_parent_netlist(), nullptr);
  EXPECT_EQ(loose->get_string_hpath(), "loose");
  // This node was made without a netlist, so no netlist owns it and the test has to destroy it.
  // The other two have the fixture's netlist as their parent.
  NLX_ATOM_FACTORY::destroy_node(loose);
}

// Each add call makes two things at once: a term on the box, which lives in the parent netlist,
// and a boundary port node in the child netlist. The returned pair is what ties them together.
TEST_F(plekutils_netlist, BlackBoxPortsPairWithTheirBoundaryPorts)
{
  NLX_ATOM_NODE* box = create_blackbox_node(fx.netlist(), name("part"));
  EXPECT_TRUE(box->is_box());
  EXPECT_EQ(box->get_parent_netlist(), &fx.netlist());
  NLX_ATOM_NETLIST* child = fx.netlist().create_child_netlist(box, &fx.design().names());
  std::vector<NLX_ATOM_ITERM*> ins;
  for (const char* port : {"a", "b", "c"}) {
    auto pair = add_blackbox_input_port(*child, box, port, name(port));
    // Literal indexes of box ports count from one. The new port is already included when the count
    // is read, so the first output below gets 1 and not 0, and inputs and outputs are counted
    // apart.
    EXPECT_EQ(pair.port->get_literal_index(), box->get_input_count()) << "count read after the port is made";
    EXPECT_EQ(pair.boundary_port->get_parent_netlist(), child);
    EXPECT_TRUE(pair.boundary_port->is_input());
    ins.push_back(pair.port);
  }
  // Of the two names passed here, the box's own term carries the last one, as the path check below
  // shows.
  auto outp = add_blackbox_output_port(*child, box, "y", name("y"), name("part~y"));
  EXPECT_EQ(outp.port->get_literal_index(), 1u);
  EXPECT_EQ(outp.port->get_string_hpath(), "part~y");
  EXPECT_TRUE(outp.boundary_port->is_output());
  // Three inputs and one output give four boundary nodes. The box is not among them, since its
  // parent is the outer netlist.
  EXPECT_EQ(child->raw_nodes().size(), 4u);
  NLX_ATOM_BLACKBOX view(box);
  EXPECT_EQ(view.port_count(), 4u);
  EXPECT_EQ(view.get_iterm("b"), ins[1]);
  EXPECT_EQ(view.get_oterm("y"), outp.port);
  EXPECT_EQ(get_iterm_display_name(ins[2]), "c (Partition Port)");
}

// Input slots come in two ranges: those below get_ordered_input_count() belong to fixed port types
// such as DATAA, those from there on take the remaining ports. A slot number therefore has to be
// compared with that count before it is read as a port type.
TEST_F(plekutils_netlist, SinglePortsGoToTheirSlots)
{
  NLX_ATOM_NODE* lut = NLX_ATOM_FACTORY::create_node(0, NLX_ATOM_TYPE_LCELL_COMB);
  fx.netlist().add_node(lut);
  NLX_ATOM_ITERM* a = create_input_term(lut, NLX_IPORT::DATAA, 0);
  EXPECT_LT(lut->get_slot(a), lut->get_ordered_input_count()) << "ordered slot";
  EXPECT_TRUE(a->is_used_as(NLX_IPORT::DATAA));
  NLX_ATOM_ITERM* extra = create_input_term(lut, NLX_IPORT::RAM_DATA, 3);
  EXPECT_GE(lut->get_slot(extra), lut->get_ordered_input_count()) << "unordered";
  EXPECT_EQ(extra->get_literal_index(), 3u);
  // The same type and index a second time is an internal error for an input, while the two COMBOUT
  // calls below both succeed and return different terms. A caller that may ask twice for an output
  // has to look for an existing one itself.
  EXPECT_THROW(create_input_term(lut, NLX_IPORT::DATAA, 0), MSG_INTERNAL_ERROR_EXCEPTION);
  NLX_ATOM_OTERM* o1 = create_output_term(lut, NLX_OPORT::COMBOUT, 0);
  NLX_ATOM_OTERM* o2 = create_output_term(lut, NLX_OPORT::COMBOUT, 0);
  EXPECT_NE(o1, o2) << "outputs are not checked for a twin";
}

// Two routes lead from the placed drv to sink: drv, r1, r2, DATAA through registers, and drv, mid,
// DATAB through a LUT. The search steps backwards from an input over unplaced registers until it
// meets a placed node, so the first route yields drv and the second ends at mid with null.
TEST_F(plekutils_netlist, PlacedSourcesThroughUnplacedRegisters)
{
  NLX_ATOM_NODE* drv = fx.add_lut("drv", 1);
  NLX_ATOM_NODE* r1 = fx.add_ff("r1");
  NLX_ATOM_NODE* r2 = fx.add_ff("r2");
  NLX_ATOM_NODE* lut = fx.add_lut("mid", 1);
  NLX_ATOM_NODE* sink = fx.add_lut("sink", 2);
  ASSERT_EQ(fx.place(drv, "X2_Y3_N0"), "");
  fx.connect(drv, r1, NLX_IPORT::D);
  fx.connect(r1, r2, NLX_IPORT::D);
  NLX_ATOM_ITERM* through_regs = fx.connect(r2, sink, NLX_IPORT::DATAA);
  NLX_ATOM_ITERM* through_lut = fx.connect(lut, sink, NLX_IPORT::DATAB);
  fx.connect(drv, lut, NLX_IPORT::DATAA);
  EXPECT_EQ(get_placed_source(through_regs), drv->get_preferred_oterm());
  EXPECT_EQ(get_placed_source(through_lut), nullptr) << "an unplaced LUT stops the search";
  EXPECT_EQ(get_placed_source(drv->get_input_term_by_type(NLX_IPORT::DATAA)), nullptr) << "no source";
  EXPECT_THROW(get_placed_source(nullptr), MSG_INTERNAL_ERROR_EXCEPTION);
  // A loop of unplaced registers ends without a driver.
  NLX_ATOM_NODE* l1 = fx.add_ff("l1");
  NLX_ATOM_NODE* l2 = fx.add_ff("l2");
  fx.connect(l1, l2, NLX_IPORT::D);
  // Going back from this input leads to l2, l1, l2 and so on without a placed node. A search that
  // did not notice the repetition would hang here.
  NLX_ATOM_ITERM* back = fx.connect(l2, l1, NLX_IPORT::D);
  EXPECT_EQ(get_placed_source(back), nullptr);
  EXPECT_TRUE(is_node_placed(drv));
  EXPECT_FALSE(is_node_placed(r1));
}

// The three drivers differ in one condition each: clk is placed and has global fan-outs, plain is
// placed without any, and unplaced has one but no location.
TEST_F(plekutils_netlist, GlobalFanoutsAndGlobalSignalDrivers)
{
  NLX_ATOM_NODE* clk = fx.add_lut("clkgen", 1);
  NLX_ATOM_NODE* plain = fx.add_lut("plain", 1);
  NLX_ATOM_NODE* unplaced = fx.add_lut("unplaced", 1);
  NLX_ATOM_NODE* f1 = fx.add_lut("f1", 4);
  NLX_ATOM_NODE* f2 = fx.add_ff("f2");
  ASSERT_EQ(fx.place(clk, "X2_Y3_N0"), "");
  ASSERT_EQ(fx.place(plain, "X2_Y4_N0"), "");
  NLX_ATOM_ITERM* g1 = fx.connect(clk, f1, NLX_IPORT::DATAA);
  NLX_ATOM_ITERM* g2 = fx.connect(clk, f1, NLX_IPORT::DATAB);
  fx.connect(clk, f2, NLX_IPORT::D);  // not global
  NLX_ATOM_ITERM* g3 = fx.connect(clk, f2, NLX_IPORT::CLK);
  // The D connection of f2 is left out, so f2 has one global and one ordinary input from the same
  // driver.
  for (NLX_ATOM_ITERM* g : {g1, g2, g3}) g->set_global(NLX_GLOBAL_CONNECT);
  fx.connect(plain, f1, NLX_IPORT::DATAC);
  fx.connect(unplaced, f1, NLX_IPORT::DATAD)->set_global(NLX_GLOBAL_ROW);

  // One id per global fan-out, not per node: f1 appears twice for DATAA and DATAB, and f2 once,
  // for CLK but not for D. A caller that needs distinct nodes must remove the duplicates.
  EXPECT_EQ(get_fanout_ids(clk->get_preferred_oterm()), (std::vector<uint32_t>{f1->get_id(), f1->get_id(), f2->get_id()}));
  EXPECT_TRUE(get_fanout_ids(plain->get_preferred_oterm()).empty());

  const ZTL::BBOX<2, int> region(0, 0, 9, 9);
  std::vector<const NLX_ATOM_OTERM*> asked;
  // The callback supplies the regions of a driver and notes who was asked about. One entry in
  // asked at the end shows that unsuitable drivers are dropped before the callback runs, so it
  // need not cope with unplaced ones.
  auto entries = collect_global_signal_drivers(fx.netlist(), [&](const NLX_ATOM_OTERM* o) {
    asked.push_back(o);
    return std::vector<ZTL::BBOX<2, int>>{region};
  });
  ASSERT_EQ(entries.size(), 1u) << "only the placed driver with a global fan-out";
  EXPECT_EQ(entries[0].oterm, clk->get_preferred_oterm());
  EXPECT_EQ(entries[0].region, (std::vector<ZTL::BBOX<2, int>>{region}));
  EXPECT_EQ(asked.size(), 1u);
}

TEST_F(plekutils_netlist, ModifiableEquivalentInputPorts)
{
  // top: drv -> box input "i"; inside a read-only child: port i -> inner LUT.
  NLX_ATOM_NODE* drv = fx.add_lut("drv", 1);
  NLX_ATOM_NODE* box = fx.add_box("ro");
  NLX_ATOM_NODE* port = fx.add_box_port(box, "i", true);
  NLX_ATOM_NODE* inner = fx.add_lut("inner", 1, 0x2, box->get_child_netlist());
  NLX_ATOM_NODE* local = fx.add_lut("local", 1, 0x2, box->get_child_netlist());
  NLX_ATOM_ITERM* box_in = fx.connect(drv, box, NLX_IPORT::D);
  NLX_ATOM_ITERM* inner_in = fx.connect(port, inner, NLX_IPORT::DATAA);
  NLX_ATOM_ITERM* local_in = fx.connect(inner, local, NLX_IPORT::DATAA);
  NLX_ATOM_ITERM* top_in = drv->get_input_term_by_type(NLX_IPORT::DATAA);
  // From here the two levels differ: drv and the box can be changed, inner and local cannot.
  box->get_child_netlist()->set_modifiable(false);

  EXPECT_EQ(get_modifiable_equivalent_iterm(top_in), top_in) << "a modifiable node's own port";
  // The driver of inner_in is the boundary port i, so the walk leaves the child and lands on the
  // box input that feeds the same signal from the modifiable netlist.
  EXPECT_EQ(get_modifiable_equivalent_iterm(inner_in), box_in) << "out through the input boundary port";
  // The port comes back although its netlist is read-only. A result equal to the argument is thus
  // no proof that it may be modified, and callers must check that themselves.
  EXPECT_EQ(get_modifiable_equivalent_iterm(local_in), local_in) << "an ordinary driver stops the walk";
}

TEST_F(plekutils_netlist, BoundaryPortComparison)
{
  // Two namespaces make the x of one netlist and the x of the other different name objects, so the
  // comparison has to go by text and not by pointer.
  ARX_NAMESPACE n1{"one"}, n2{"two"};
  // Declared after the namespaces they point to, so they are destroyed before them.
  NLX_ATOM_NETLIST a{&n1}, b{&n2};
  auto add = [](NLX_ATOM_NETLIST& nl, ARX_NAMESPACE& ns, const char* unit, bool input) {
    create_boundary_port_node(&nl, ns.create_instance_name_from_path(unit), input);
  };
  add(a, n1, "x", true);
  add(a, n1, "y", true);
  add(a, n1, "z", false);
  add(b, n2, "z", false);
  add(b, n2, "y", true);
  add(b, n2, "x", true);
  EXPECT_TRUE(same_boundary_ports(a, b)) << "order does not matter";
  add(b, n2, "w", false);
  EXPECT_FALSE(same_boundary_ports(a, b)) << "an extra output port";
}

// The pad lies on opposite sides of the two buffers: it drives the input buffer and is driven by
// the output buffer. The lookup therefore has to choose its direction from the buffer's type.
TEST_F(plekutils_netlist, PadsBehindIoBuffers)
{
  NLX_ATOM_NODE* pad_in = fx.add_atom(NLX_ATOM_TYPE_IOPAD, "din");
  NLX_ATOM_NODE* ibuf = fx.add_atom(NLX_ATOM_TYPE_IBUF, "din~ibuf");
  NLX_ATOM_NODE* obuf = fx.add_atom(NLX_ATOM_TYPE_OBUF, "dout~obuf");
  NLX_ATOM_NODE* pad_out = fx.add_atom(NLX_ATOM_TYPE_IOPAD, "dout");
  NLX_ATOM_NODE* lonely = fx.add_atom(NLX_ATOM_TYPE_IBUF, "lonely~ibuf");
  NLX_ATOM_NODE* lut = fx.add_lut("logic", 1);
  fx.connect(pad_in, ibuf, NLX_IPORT::IBUF_PAD);
  fx.connect(obuf, pad_out, NLX_IPORT::PAD_FROM_OBUF);
  EXPECT_EQ(CUT_ATOM_IO::get_pad_from_buffer(ibuf, true), pad_in);
  EXPECT_EQ(CUT_ATOM_IO::get_pad_from_buffer(obuf, true), pad_out);
  EXPECT_EQ(CUT_ATOM_IO::get_pad_from_buffer(lut, true), nullptr);
  EXPECT_EQ(CUT_ATOM_IO::get_user_pin_name(pad_in), "din");
  EXPECT_EQ(get_pad_node(ibuf->get_preferred_oterm()), pad_in);
  EXPECT_EQ(get_pad_node(obuf->get_preferred_oterm()), pad_out);
  EXPECT_EQ(get_pad_node(lut->get_preferred_oterm()), lut) << "a plain logic output";
  // A buffer without a pad is an internal error here, whereas get_oterm_user_name below answers
  // the same output with an empty text.
  EXPECT_THROW(get_pad_node(lonely->get_preferred_oterm()), MSG_INTERNAL_ERROR_EXCEPTION);
  // Users know a buffer's output by the pad's pin, other outputs by name.
  EXPECT_EQ(get_oterm_user_name(ibuf->get_preferred_oterm()), "din");
  EXPECT_EQ(get_oterm_user_name(obuf->get_preferred_oterm()), "dout");
  EXPECT_EQ(get_oterm_user_name(lonely->get_preferred_oterm()), "") << "a buffer without a pad";
  EXPECT_EQ(get_oterm_user_name(lut->get_preferred_oterm()), "logic") << "an output without a name of its own";
}

// A name is removed if it has schema flag 4 and nothing holds it: no atom uses it or a name
// beneath it, and no created-from record mentions it. The names below each break or meet one of
// these conditions.
TEST_F(plekutils_netlist, NameCleanUpKeepsWhatAtomsNeedAndTheirAncestry)
{
  ARX_NAMESPACE& ns = *fx.netlist().get_namespace();
  fx.add_lut("blk|sub|used", 1);
  // Nobody created this name directly; it came into being as an ancestor of the LUT's path.
  ARX_INSTANCE_NAME* sub = ns.get_instance_name("blk|sub");
  ASSERT_NE(sub, nullptr);
  // Names no atom needs: a leaf with schema flag 4, its sibling without it,
  // a subtree of flagged names, and a flagged name that a created-from
  // record names.
  ARX_INSTANCE_NAME* stale = ns.create_instance_name_from_path("blk|sub|stale");
  ns.create_instance_name_from_path("blk|sub|plain");
  ARX_INSTANCE_NAME* old_top = ns.create_instance_name_from_path("old");
  ARX_INSTANCE_NAME* old_leaf = ns.create_instance_name_from_path("old|leaf");
  ARX_INSTANCE_NAME* recorded = ns.create_instance_name_from_path("rec");
  // The flag is set on sub and recorded as well, so that their survival is due to the atom below
  // and the record, not to a missing flag.
  for (ARX_INSTANCE_NAME* n : {stale, old_top, old_leaf, recorded, sub}) n->set_flag(ARX_INAME_FLAG_SCHEMA_4);
  fx.netlist().set_created_from("rec", "blk|sub|used");
  const size_t before = ns.live_name_count();
  // Five names are flagged; sub and rec are held, which leaves three to remove.
  EXPECT_EQ(arx_cleanup_partition(&fx.netlist()), 3) << "stale, old and old|leaf";
  EXPECT_EQ(ns.live_name_count(), before - 3);
  EXPECT_EQ(ns.get_instance_name("blk|sub|stale"), nullptr);
  EXPECT_EQ(ns.get_instance_name("old"), nullptr);
  EXPECT_NE(ns.get_instance_name("blk|sub|plain"), nullptr) << "without schema flag 4";
  EXPECT_NE(ns.get_instance_name("blk|sub"), nullptr) << "the ancestor of a used name";
  EXPECT_NE(ns.get_instance_name("rec"), nullptr) << "named by a created-from record";
  const auto& children = ns.get_instance_name("blk|sub")->children();
  // Just the address is compared. The name behind stale has been removed, so the pointer must not
  // be followed.
  EXPECT_EQ(std::count(children.begin(), children.end(), stale), 0) << "unlinked from its parent";
  EXPECT_EQ(arx_cleanup_partition(&fx.netlist()), 0) << "a second run finds nothing";
}

TEST_F(plekutils_netlist, IntegerOptionsAndPartitionKinds)
{
  ARX_SECTION options(0, "", nullptr);
  EXPECT_EQ(get_int_option(options, 185), std::nullopt);
  ARX_CREATE_ASGN_INFO bad;
  bad.type = 185;
  bad.value = "5x";
  options.create_assignment(bad);
  // Text after the digits makes the whole value unusable; it is not cut down to 5.
  EXPECT_EQ(get_int_option(options, 185), std::nullopt) << "not a whole integer";
  ARX_CREATE_ASGN_INFO good = bad;
  good.value = "-5";
  options.create_assignment(good);
  // The later assignment of the same type is the one answered, so the unusable value before it
  // does no harm.
  EXPECT_EQ(get_int_option(options, 185), std::optional<int32_t>(-5));
  EXPECT_EQ(get_int_option(options, 186), std::nullopt);

  ZHD_DESIGN design("rev", "db", 0);
  ZHD_PARTITION* root = design.add_partition("", "", ZDB_VLNV{}, nullptr);
  EXPECT_FALSE(is_pr_impl_partition(*root, fx.netlist(), &options)) << "not a partial-reconfiguration partition";
  EXPECT_FALSE(is_pr_impl_partition(*root, fx.netlist(), nullptr));
}

}  // namespace

namespace {

// Routes one of two connections between the same nodes, which gives the smallest tree with one
// root and one leaf, and walks it in both directions.
TEST_F(plekutils_netlist, RoutingRecordWalksAndGlobalFanoutCounts)
{
  NLX_ATOM_NODE* src = fx.add_ff("src");
  NLX_ATOM_NODE* dst = fx.add_lut("dst", 2);
  ASSERT_EQ(fx.place(src, "X2_Y3_N1"), "");
  ASSERT_EQ(fx.place(dst, "X5_Y3_N0"), "");
  NLX_ATOM_ITERM* sink = fx.connect(src, dst, NLX_IPORT::DATAA);
  fx.connect(src, dst, NLX_IPORT::DATAB)->set_global(NLX_GLOBAL_ROW);
  // The source has two fan-outs, but DATAB alone is marked global.
  EXPECT_EQ(count_global_fanouts(src->get_preferred_oterm()), 1u);
  ASSERT_EQ(fx.route_connection(sink), "");

  const NLX_RE_ROUTING& routing = fx.routing();
  ASSERT_EQ(routing.roots().size(), 1u);
  const int32_t root = routing.roots()[0];
  const std::vector<int32_t> leaves = routing.leaves(root);
  ASSERT_EQ(leaves.size(), 1u);
  const int32_t leaf = leaves[0];

  std::vector<int32_t> children;
  for (int32_t r : routing_children_range(routing, root)) children.push_back(r);
  // With a single sink the tree has no branch, so the root's first child is its one child.
  EXPECT_EQ(children, std::vector<int32_t>{routing.raw_first_child(root)});
  auto none = routing_children_range(routing, leaf);
  EXPECT_TRUE(none.begin() == none.end()) << "a record without children";

  // The chain from the leaf up: every record once, ending at the root.
  std::vector<int32_t> chain;
  for (auto it = routing_parent_chain_iterator(routing, leaf, true); !it.done(); ++it) chain.push_back(*it);
  // At least two records means that root and leaf differ and that chain[1] below exists.
  ASSERT_GE(chain.size(), 2u);
  EXPECT_EQ(chain.front(), leaf);
  EXPECT_EQ(chain.back(), root);
  // The last argument decides whether the walk starts at the record itself or at its parent.
  auto above = routing_parent_chain_iterator(routing, leaf, false);
  EXPECT_EQ(*above, chain[1]);
  // A root has no parent, so this iterator is finished at once; done() must be asked before it is
  // dereferenced.
  EXPECT_TRUE(routing_parent_chain_iterator(routing, root, false).done()) << "a root started at its parent";
}

}  // namespace
