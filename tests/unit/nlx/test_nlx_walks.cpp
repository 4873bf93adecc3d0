// Atom and sink walks through hierarchy.
#include "nlx_test_util.h"

#include "nlx/nlx_iterators.h"

namespace {

// Joins the unit names in the order the walk yields them. As the tests below show, mode 0 stays in
// the netlist's own list, 1 puts a box's contents in its place, 2 yields the contents and then the
// box, and 3 takes the own list with marks ignored.
std::string walk(NLX_ATOM_NETLIST& nl, int mode, bool use_bb = false, bool keep_marked = false)
{
  std::string s;
  for (NLX_ATOM_NODE* n : nl.nodes(mode, use_bb, keep_marked)) s += (s.empty() ? "" : ",") + unit(n);
  return s;
}

// A sink on a box is written with its port name, because two inputs of one box, such as B.p and
// B.z, would otherwise read alike. Passing include lets excluded sinks through.
std::string sinks(const NLX_ATOM_OTERM* o, int mode, bool include = false)
{
  std::string s;
  for (NLX_ATOM_ITERM* t : o->fanout(mode, include)) {
    std::string name = unit(t->get_my_node());
    if (t->get_my_node()->is_box()) name += "." + NLX_ATOM_BLACKBOX(t->get_my_node()).get_name(t);
    s += (s.empty() ? "" : ",") + name;
  }
  return s;
}

// T = (a, B, c); B's child = (p, d, q) with input port p and output port q;
// a -> B.p -> d -> B.q -> c.
class NlxHier : public ::testing::Test {
protected:
  void SetUp() override
  {
    a = make_lut(top, "a");
    B = make_atom(top, NLX_ATOM_TYPE_BLACKBOX, "B");
    c = make_lut(top, "c");
    child = top.create_child_netlist(B, &child_ns);
    p = make_port(*child, "p", true);
    d = make_lut(*child, "d");
    q = make_port(*child, "q", false);
    // The box terms carry the names of the child's port atoms. An input port drives the inside
    // through its output term, and an output port collects through its input term.
    NLX_ATOM_BLACKBOX box(B);
    out0(a)->insert_fanout(box.create_port_iterm("p"));
    out0(p)->insert_fanout(in0(d));
    out0(d)->insert_fanout(in0(q));
    in0(c)->insert_fanin(box.create_port_oterm("q"));
  }
  // top takes the address of ns, and members are destroyed in reverse order, so the namespaces
  // must stay declared before it to outlive it.
  ARX_NAMESPACE ns{"top"}, child_ns{"B"};
  NLX_ATOM_NETLIST top{&ns};
  NLX_ATOM_NETLIST* child = nullptr;
  NLX_ATOM_NODE *a, *B, *c, *p, *d, *q;
};

TEST_F(NlxHier, WalkOrderPerMode)
{
  EXPECT_EQ(walk(top, 0), "a,B,c");
  // Flattening drops the box and also the child's ports p and q, leaving d alone for B.
  EXPECT_EQ(walk(top, 1), "a,d,c");
  // The box comes after its contents, so B follows q.
  EXPECT_EQ(walk(top, 2), "a,p,d,q,B,c");
  EXPECT_EQ(walk(top, 3), "a,B,c");
  EXPECT_EQ(top.size(1), 3u);
  EXPECT_EQ(top.size(2), 6u);
}

TEST_F(NlxHier, MarkedAtomsAreSkippedExceptInRawModeOrWhenKept)
{
  d->set_skip_mark(true);
  c->set_skip_mark(true);
  EXPECT_EQ(walk(top, 0), "a,B");
  // c is marked, and d was the one atom B had to offer besides its ports, so B adds nothing.
  EXPECT_EQ(walk(top, 1), "a");
  EXPECT_EQ(walk(top, 2), "a,p,q,B");
  EXPECT_EQ(walk(top, 3), "a,B,c");
  EXPECT_EQ(walk(top, 1, false, true), "a,d,c");
  B->set_skip_mark(true);
  EXPECT_EQ(walk(top, 2), "a,p,q") << "a marked box is entered; only the box itself is left out";
  EXPECT_EQ(walk(top, 1), "a");
  d->set_skip_mark(false);
  EXPECT_EQ(walk(top, 1), "a,d") << "the inside of a marked box stands in its place";
  EXPECT_EQ(walk(top, 2, false, true), "a,p,d,q,B,c");
}

TEST_F(NlxHier, BoxesWithoutOrWithEmptyChildrenAreOrdinaryAtoms)
{
  NLX_ATOM_NODE* e = make_atom(top, NLX_ATOM_TYPE_BLACKBOX, "E");
  NLX_ATOM_NODE* f = make_atom(top, NLX_ATOM_TYPE_BLACKBOX, "F");
  ARX_NAMESPACE ens("E");
  top.create_child_netlist(e, &ens);
  // E has an empty child and F has none. Neither has contents to stand in for it, so even the
  // flattening walk yields the box itself.
  EXPECT_EQ(walk(top, 1), "a,d,c,E,F");
  EXPECT_EQ(walk(top, 2), "a,p,d,q,B,c,E,F");
  (void)f;
}

TEST_F(NlxHier, NestedBoxesEndingTogether)
{
  // B's child becomes (p, d, q, B2) and B2's child (z): both lists end at once.
  NLX_ATOM_NODE* B2 = make_atom(*child, NLX_ATOM_TYPE_BLACKBOX, "B2");
  ARX_NAMESPACE ns2("B2");
  NLX_ATOM_NETLIST* inner = child->create_child_netlist(B2, &ns2);
  make_lut(*inner, "z");
  // After z both the inner list and B's list are used up, so a single step has to climb two levels
  // to reach c.
  EXPECT_EQ(walk(top, 1), "a,d,z,c");
  EXPECT_EQ(walk(top, 2), "a,p,d,q,z,B2,B,c");
  // Copies taken inside the child walk on independently.
  auto it = NLX_ATOM_ITERATOR<0>::begin(&top, NLX_TRAVERSE_NESTING);
  // Four steps from a pass p, d and q and arrive at z, two levels down.
  for (int i = 0; i < 4; ++i) ++it;
  ASSERT_EQ(unit(*it), "z");
  // The stack holds one entry for each list still to be resumed, here top's and B's child's. Back
  // at B in the top list it is empty.
  EXPECT_EQ(it.m_stack.size(), 2u);
  auto copy = it;
  ++it;
  EXPECT_EQ(unit(*it), "B2");
  EXPECT_EQ(unit(*copy), "z");
  ++copy;
  ++copy;
  EXPECT_EQ(unit(*copy), "B");
  EXPECT_EQ(copy.m_stack.size(), 0u);
}

TEST_F(NlxHier, BlackBoxListModeWalksOnlyBoxesOfReadOnlyNetlists)
{
  top.set_modifiable(false);
  // The black-box list is used only where the netlist is read-only. top now qualifies, so a and c
  // disappear; its child does not, so the next walk still finds d inside B.
  EXPECT_EQ(walk(top, 0, true), "B");
  EXPECT_EQ(walk(top, 1, true), "d") << "the modifiable child is walked by its raw list";
  EXPECT_EQ(walk(top, 0, false), "a,B,c");
  auto begin = NLX_ATOM_ITERATOR<1>::begin(&top, NLX_TRAVERSE_LOCAL, true);
  EXPECT_TRUE(begin.m_use_blackbox_list);
}

TEST_F(NlxHier, TopLevelBoundaryPortsAreYieldedInEveryMode)
{
  // Flattening leaves out a child's ports, but a port of the walked netlist itself has no box
  // around it and must stay.
  NLX_ATOM_NODE* tp = make_port(top, "pin", true);
  for (int mode = 0; mode < 4; ++mode) EXPECT_NE(walk(top, mode).find("pin"), std::string::npos) << mode;
  (void)tp;
}

TEST_F(NlxHier, SourcesAndEquivalentTermsCrossBoundariesBothWays)
{
  NLX_ATOM_BLACKBOX box(B);
  EXPECT_EQ(in0(d)->get_source(0), out0(p));
  // Mode 0 stops at the port atom p. Mode 1 goes on from p to the box input B.p and from there to
  // its driver a.
  EXPECT_EQ(in0(d)->get_source(1), out0(a));
  EXPECT_EQ(in0(c)->get_source(0), box.get_oterm("q"));
  EXPECT_EQ(in0(c)->get_source(1), out0(d));
  // Crossing the boundary swaps the direction of the term: the box input pairs with the port's
  // output term, and the box output with the port's input term. d is no port, so its input has no
  // counterpart.
  EXPECT_EQ(nlx_hier_get_equivalent_oterm(box.get_iterm("p")), out0(p));
  EXPECT_EQ(nlx_hier_get_equivalent_iterm(out0(p)), box.get_iterm("p"));
  EXPECT_EQ(nlx_hier_get_equivalent_iterm(box.get_oterm("q")), in0(q));
  EXPECT_EQ(nlx_hier_get_equivalent_oterm(in0(q)), box.get_oterm("q"));
  EXPECT_EQ(nlx_hier_get_equivalent_oterm(in0(d)), nullptr);
  EXPECT_EQ(sinks(out0(d), 1), "c");
  EXPECT_EQ(sinks(out0(d), 0), "q");
  // An unconnected box input ends the driver search.
  nlx_disconnect(box.get_iterm("p"));
  // The search returns null here, not the port p where it got stuck.
  EXPECT_EQ(in0(d)->get_source(1), nullptr);
}

TEST_F(NlxHier, FanoutOrderPerMode)
{
  // Inside B: p -> d, p -> B2.y (B2's child: y -> d2), p -> e (excluded); an
  // extra box input z whose inner port has no sinks.
  NLX_ATOM_NODE* B2 = make_atom(*child, NLX_ATOM_TYPE_BLACKBOX, "B2");
  ARX_NAMESPACE ns2("B2");
  NLX_ATOM_NETLIST* inner = child->create_child_netlist(B2, &ns2);
  NLX_ATOM_NODE* y = make_port(*inner, "y", true);
  NLX_ATOM_NODE* d2 = make_lut(*inner, "d2");
  out0(y)->insert_fanout(in0(d2));
  out0(p)->insert_fanout(NLX_ATOM_BLACKBOX(B2).create_port_iterm("y"));
  NLX_ATOM_NODE* e = make_lut(*child, "e");
  out0(p)->insert_fanout(in0(e));
  in0(e)->set_excluded(true);
  make_port(*child, "z", true);
  out0(a)->insert_fanout(NLX_ATOM_BLACKBOX(B).create_port_iterm("z"));

  EXPECT_EQ(sinks(out0(a), 0), "B.p,B.z");
  // B.p opens into d and, through B2.y, into d2; e is excluded, and B.z leads to a port without
  // sinks.
  EXPECT_EQ(sinks(out0(a), 1), "d,d2");
  // Each box input follows the sinks behind it, so B2.y comes after d2 and B.p after B2.y. B.z is
  // yielded although nothing lies behind it.
  EXPECT_EQ(sinks(out0(a), 2), "d,d2,B2.y,B.p,B.z");
  EXPECT_EQ(sinks(out0(a), 3), "B.p,B.z");
  EXPECT_EQ(sinks(out0(a), 1, true), "d,d2,e");
  EXPECT_EQ(sinks(out0(p), 0), "d,B2.y");
  EXPECT_EQ(sinks(out0(p), 3), "d,B2.y,e");
  EXPECT_TRUE(out0(a)->has_fanout_exactly(2, 1));
  // Mode 2 yields the five sinks listed above, just over the limit of 4.
  EXPECT_TRUE(out0(a)->has_fanout_greater_than(4, 2));
  EXPECT_EQ(out0(a)->get_hier_fanout_count(), 2u);
  // Raw stepping has a stable end.
  NLX_ATOM_ITERM* t = out0(p)->get_first_fanout();
  int steps = 0;
  while (t != out0(p)->end_raw_iterm_fanout()) {
    t = t->get_next_fanout(3);
    ++steps;
  }
  // The steps go from d to B2.y, to e, and to the end marker; raw stepping does not pass over the
  // excluded e.
  EXPECT_EQ(steps, 3);
}

}  // namespace

TEST(NlxSerial, EveryNetlistObjectHasItsOwnSerial)
{
  ARX_NAMESPACE ns{"s"};
  uint64_t first = 0;
  {
    NLX_ATOM_NETLIST a{&ns};
    first = a.get_serial();
    EXPECT_NE(first, 0u);
  }
  // A netlist made after another is gone (possibly at the same address) is told apart.
  NLX_ATOM_NETLIST b{&ns};
  // Serials grow and are not handed out again, so a serial can tell netlists apart where an
  // address cannot.
  EXPECT_GT(b.get_serial(), first);
  // The child shares the namespace of b and still gets a serial of its own.
  NLX_ATOM_NETLIST* child = b.create_child_netlist(make_atom(b, NLX_ATOM_TYPE_BLACKBOX, "B"), &ns);
  EXPECT_NE(child->get_serial(), b.get_serial());
}

namespace {

TEST_F(NlxHier, ABoxWhoseWalkedListIsEmptyIsSkippedFlatAndYieldedNested)
{
  // A read-only child walked by its black-box list, which is empty: the
  // child has atoms, so the flattening walk drops the box without entering.
  child->set_modifiable(false);
  // This differs from a box with an empty child, which is yielded as an ordinary atom: here the
  // child has atoms, only none in the list being walked.
  EXPECT_EQ(walk(top, 1, true), "a,c");
  EXPECT_EQ(walk(top, 2, true), "a,B,c");
  EXPECT_EQ(walk(top, 1, false), "a,d,c") << "the raw list of the same child is walked";
}

TEST_F(NlxHier, EmptyTopAndABoxLastInTheList)
{
  ARX_NAMESPACE ens("empty");
  NLX_ATOM_NETLIST empty(&ens);
  for (int mode = 0; mode < 4; ++mode) {
    auto range = empty.nodes(mode);
    // With no atoms, begin must already equal end; a first dereference would have nothing to
    // return.
    EXPECT_TRUE(range.begin() == range.end()) << mode;
  }
  // With c gone, B is last in top, so leaving its child finds no further atom to land on.
  top.remove_node(c);
  EXPECT_EQ(walk(top, 1), "a,d") << "the walk climbs out of the last box and ends";
  EXPECT_EQ(walk(top, 2), "a,p,d,q,B");
  top.add_node(c);
}

}  // namespace
