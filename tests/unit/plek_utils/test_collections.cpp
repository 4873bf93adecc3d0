// Collections of nodes and ports handed to the Tcl layer.
#include <gtest/gtest.h>

#include "arx/arx_names.h"
#include "msg/msg.h"
#include "nlx/nlx_fixture.h"
#include "plek_iterators.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"

namespace {

// The rewind comes first, so an iterator that was already walked, or left midway, is still read
// from its start.
std::vector<unsigned> walk(OBIK_TCL_COLLECTION_ITER& it)
{
  std::vector<unsigned> ids;
  for (it.rewind(); !it.is_done(); it.next()) ids.push_back(it.current_id());
  return ids;
}

// An unknown handle records a failure and yields an empty list, so the calling test goes on
// instead of dereferencing null.
std::vector<unsigned> walk(const std::string& handle)
{
  OBIK_TCL_COLLECTION_ITER* it = obik_find_collection(handle);
  EXPECT_NE(it, nullptr) << handle;
  return it ? walk(*it) : std::vector<unsigned>{};
}

std::vector<unsigned> ids(std::initializer_list<const NLX_ATOM_NODE*> nodes)
{
  std::vector<unsigned> out;
  for (const NLX_ATOM_NODE* n : nodes) out.push_back(n->get_id());
  return out;
}

// top: a (LUT), "lib:blk|r" (register, component only in format 2), box B
// with inside (port p, d, port q), c (LUT), e (register), t (top-level port).
class plekutils_collections : public ::testing::Test {
protected:
  // The order of creation matters: the tests expect ids in this order, with d, which lives in the
  // child netlist of B, appearing where B stands.
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    msg_set_printing(false);
    ASSERT_TRUE(fx.ok()) << fx.error();
    a = fx.add_lut("ab", 2);
    r = fx.add_ff("lib:blk|r");
    B = fx.add_box("B");
    p = fx.add_box_port(B, "p", true);
    d = fx.add_lut("d", 1, 0x1, B->get_child_netlist());
    q = fx.add_box_port(B, "q", false);
    c = fx.add_lut("xab", 4);
    e = fx.add_ff("e");
    // This port comes straight from the factory and not from a fixture helper, so it has to be
    // named and added to the netlist by hand.
    t = NLX_ATOM_FACTORY::create_boundary_port(0, true);
    t->set_instance_name(fx.design().names().create_instance_name_from_path("t"));
    fx.netlist().add_node(t);
  }
  // The root may still refer to the netlist inside fx. TearDown runs before the fixture's members
  // are destroyed, so the root lets go of that netlist while it still exists.
  void TearDown() override { ZHD_ROOT::get().reset(); }

  // Makes the fixture's netlist the loaded design's.
  void load_into_root()
  {
    auto design = std::make_unique<ZHD_DESIGN>("rev", "db", 0);
    ZHD_PARTITION* root = design->add_partition("", "", ZDB_VLNV{}, nullptr);
    // The partition receives only the address of the netlist, which stays a part of fx. The design
    // must therefore be dropped before fx goes.
    root->get_state(0)->set_netlist(&fx.netlist());
    ZHD_ROOT::get().set_design(std::move(design), ZHD_SNAPSHOT());
  }

  // Besides returning the ids, this compares the size reported by the iterator with the number of
  // elements the walk delivers, so every filter case checks both.
  std::vector<unsigned> nodes(std::optional<NLX_ATOM_BASIC_TYPE> type, const std::string& pattern)
  {
    auto it = PLEK::make_node_collection_iter(fx.netlist(), type, pattern);
    std::vector<unsigned> got = walk(*it);
    EXPECT_EQ(it->size(), got.size()) << "size counted at creation";
    return got;
  }

  NLX_FIXTURE fx{"ZX1S"};
  NLX_ATOM_NODE *a, *r, *B, *p, *d, *q, *c, *e, *t;
};

TEST_F(plekutils_collections, NodeFilterByTypeAndPattern)
{
  // The flattening walk: the box's inside in its place, inner ports left out.
  std::vector<unsigned> flat;
  for (NLX_ATOM_NODE* n : fx.netlist().nodes(NLX_TRAVERSE_FLATTEN)) flat.push_back(n->get_id());
  EXPECT_EQ(flat, ids({a, r, d, c, e, t}));

  struct CASE {
    const char* what;
    std::optional<NLX_ATOM_BASIC_TYPE> type;
    const char* pattern;
    std::vector<unsigned> expected;
  };
  // Each expected list follows the order of the flattening walk. "a*" finds "ab" but not "xab",
  // since the pattern must cover the whole name. "a[b]" finds nothing because brackets are no
  // character class here; as a class they would match "ab".
  const CASE cases[] = {
      {"everything", std::nullopt, "", flat},
      {"registers only", NLX_BASIC_REGISTER, "", ids({r, e})},
      {"a pattern matches the whole name", std::nullopt, "a*", ids({a})},
      {"? is one character", std::nullopt, "?ab", ids({c})},
      {"hierarchy separators are literal", std::nullopt, "blk|*", ids({r})},
      {"a name matching only in format 2", std::nullopt, "lib:*", ids({r})},
      {"type and pattern together", NLX_BASIC_COMB, "*ab", ids({a, c})},
      {"type without a match", NLX_BASIC_RAM, "", {}},
      {"brackets are literal", std::nullopt, "a[b]", {}},
  };
  for (const CASE& k : cases) EXPECT_EQ(nodes(k.type, k.pattern), k.expected) << k.what;
}

TEST_F(plekutils_collections, UnfilteredWalkEqualsTheFlatteningWalk)
{
  // More shapes: a box without a child, a box with an empty child, nested
  // boxes that end together, skip-marked atoms at both levels.
  fx.add_box("empty_child");
  NLX_ATOM_NODE* no_child = NLX_ATOM_FACTORY::create_node(0, NLX_ATOM_TYPE_BLACKBOX);
  fx.netlist().add_node(no_child);
  NLX_ATOM_NODE* outer = fx.add_box("outer");
  NLX_ATOM_NETLIST* outer_nl = outer->get_child_netlist();
  fx.add_lut("o1", 1, 0x1, outer_nl)->set_skip_mark(true);
  NLX_ATOM_NODE* inner = fx.add_box("inner", outer_nl);
  // The inner box is the last node of the outer one, so after i2 the walk has to climb two levels
  // at once before it reaches "last".
  fx.add_lut("i1", 1, 0x1, inner->get_child_netlist());
  fx.add_lut("i2", 1, 0x1, inner->get_child_netlist());
  fx.add_lut("last", 1)->set_skip_mark(true);
  fx.add_lut("after", 1);

  std::vector<unsigned> flat;
  for (NLX_ATOM_NODE* n : fx.netlist().nodes(NLX_TRAVERSE_FLATTEN)) flat.push_back(n->get_id());
  EXPECT_EQ(nodes(std::nullopt, ""), flat);
  // The fixed count keeps the comparison above from passing when both walks lose the same nodes.
  EXPECT_EQ(flat.size(), 11u);
}

TEST_F(plekutils_collections, EmptyCollectionsAndWalkingPastTheEnd)
{
  auto none = PLEK::make_node_collection_iter(fx.netlist(), NLX_BASIC_PLL, "");
  EXPECT_EQ(none->size(), 0u);
  EXPECT_FALSE(none->has_elements());
  EXPECT_TRUE(none->is_done());
  EXPECT_THROW(none->next(), MSG_INTERNAL_ERROR_EXCEPTION);

  // A LUT made without ports: its ordered input slots are all empty.
  NLX_ATOM_NODE* bare = NLX_ATOM_FACTORY::create_node(0, NLX_ATOM_TYPE_LCELL_COMB);
  fx.netlist().add_node(bare);
  // An empty collection still gets a handle that can be looked up; only the iterator behind it
  // reports that there is nothing to read.
  OBIK_TCL_COLLECTION_ITER* ports = obik_find_collection(PLEK::create_iport_iterator(*bare));
  ASSERT_NE(ports, nullptr);
  EXPECT_EQ(ports->size(), 0u);
  EXPECT_FALSE(ports->has_elements());
  EXPECT_TRUE(ports->is_done());
  // Reading the current element of a finished iterator raises an internal error, just as stepping
  // past the end does above.
  EXPECT_THROW(ports->current_id(), MSG_INTERNAL_ERROR_EXCEPTION);
}

TEST_F(plekutils_collections, PortCollectionsAreCachedPerNodeAndSkipEmptySlots)
{
  // A register's ordered slots D, CLK, ENA, CLR; take CLK away: its slot stays empty.
  e->delete_input_term(e->get_input_term_by_type(NLX_IPORT::CLK));
  // The counter is shared by the whole process, so only the difference from this value says
  // something about the requests below.
  const size_t before = PLEK::collections_built();
  const std::string in1 = PLEK::create_iport_iterator(*e);
  const std::string in2 = PLEK::create_iport_iterator(*e);
  const std::string out = PLEK::create_oport_iterator(*e);
  EXPECT_EQ(in1, in2) << "the same node asked twice";
  EXPECT_NE(in1, out);
  // Three requests add two: one collection for the inputs, reused by the second request, and one
  // for the outputs.
  EXPECT_EQ(PLEK::collections_built(), before + 2) << "the second request made no collection";
  // The ids in a port collection are port indexes, not node ids. They are compared in the order of
  // iterms(), and three of the four slots remain once CLK is gone.
  std::vector<unsigned> expected;
  for (NLX_ATOM_ITERM* i : e->iterms()) expected.push_back(i->get_port_index());
  EXPECT_EQ(expected.size(), 3u);
  EXPECT_EQ(walk(in1), expected);
  EXPECT_EQ(obik_find_collection(in1)->size(), 3u);
  EXPECT_EQ(walk(out), std::vector<unsigned>{e->get_preferred_oterm()->get_port_index()});
}

TEST_F(plekutils_collections, EditsDuringAWalkNeverLeaveDanglingPositions)
{
  auto all = PLEK::make_node_collection_iter(fx.netlist(), std::nullopt, "");
  all->rewind();
  all->next();  // on r
  // Enough new nodes to move the node list's storage.
  for (int i = 0; i < 200; ++i) fx.add_lut("n" + std::to_string(i), 1);
  std::vector<unsigned> rest;
  for (; !all->is_done(); all->next()) rest.push_back(all->current_id());
  // Node a was passed before the additions, which leaves 5 old nodes. The 200 new ones, appended
  // behind them, are reached by the same walk: 5 + 200 = 205.
  EXPECT_EQ(rest.size(), 205u) << "r, d, c, e, t and the new nodes";

  // A port collection whose node is deleted becomes empty.
  const std::string ports = PLEK::create_iport_iterator(*c);
  OBIK_TCL_COLLECTION_ITER* it = obik_find_collection(ports);
  it->rewind();
  ASSERT_FALSE(it->is_done());
  // The iterator stands on a port of c at this moment. It must notice the deletion by itself, as
  // no rewind follows before it is asked again.
  ASSERT_TRUE(fx.netlist().delete_node(c));
  EXPECT_TRUE(it->is_done());
  EXPECT_FALSE(it->has_elements());
}

TEST_F(plekutils_collections, CachedNodeCollectionsFollowTheLoadedNetlist)
{
  load_into_root();
  ASSERT_EQ(get_loaded_atom_netlist(), &fx.netlist());
  const std::string h1 = get_cached_node_collection(fx.netlist(), std::nullopt, "_", "");
  const size_t built = PLEK::collections_built();
  // The same netlist and the same arguments give back the same handle, and the unchanged counter
  // shows that nothing was rebuilt.
  EXPECT_EQ(get_cached_node_collection(fx.netlist(), std::nullopt, "_", ""), h1);
  EXPECT_EQ(PLEK::collections_built(), built);
  const std::string ports = PLEK::create_iport_iterator(*d);  // a node inside the box
  EXPECT_EQ(walk(ports).size(), 1u);
  EXPECT_EQ(obik_find_collection(h1)->size(), 6u);

  // The design goes away: the collections are empty, never walked.
  ZHD_ROOT::get().reset();
  for (const std::string& h : {h1, ports}) {
    OBIK_TCL_COLLECTION_ITER* it = obik_find_collection(h);
    it->rewind();
    EXPECT_TRUE(it->is_done()) << h;
    EXPECT_FALSE(it->has_elements()) << h;
    // The size drops from 6 to 0, so it cannot be a number merely remembered from creation.
    EXPECT_EQ(it->size(), 0u) << h;
  }

  // Another netlist loaded later gets its own collection under the same key.
  NLX_FIXTURE other{"ZX1S"};
  other.add_lut("only", 1);
  auto design = std::make_unique<ZHD_DESIGN>("rev", "db", 0);
  design->add_partition("", "", ZDB_VLNV{}, nullptr)->get_state(0)->set_netlist(&other.netlist());
  ZHD_ROOT::get().set_design(std::move(design), ZHD_SNAPSHOT());
  const std::string h2 = get_cached_node_collection(other.netlist(), std::nullopt, "_", "");
  // The arguments match those behind h1 except for the netlist, so a cache that looked at the type
  // and the texts alone would return the old handle.
  EXPECT_NE(h2, h1);
  EXPECT_EQ(obik_find_collection(h2)->size(), 1u);
  // The local fixture is destroyed when this body ends, which is before TearDown runs. The root
  // has to release its netlist here.
  ZHD_ROOT::get().reset();
}

TEST(plekutils_basic_types, NamesAndLookups)
{
  // Two names, REGISTER and FF, lead to the same type. The lookup is case sensitive and answers an
  // unknown name with nullopt, whereas the reverse lookup answers an unknown number with
  // "UNKNOWN".
  EXPECT_EQ(PLEK::basic_type_from_name("REGISTER"), std::optional<NLX_ATOM_BASIC_TYPE>(NLX_BASIC_REGISTER));
  EXPECT_EQ(PLEK::basic_type_from_name("FF"), std::optional<NLX_ATOM_BASIC_TYPE>(NLX_BASIC_REGISTER));
  EXPECT_EQ(PLEK::basic_type_from_name("register"), std::nullopt) << "callers upper-case first";
  EXPECT_EQ(PLEK::basic_type_name(NLX_BASIC_COMB), "COMB");
  EXPECT_EQ(PLEK::basic_type_name(999), "UNKNOWN");
}

}  // namespace

namespace {

TEST(plekutils_snapshot, CurrentSnapshotOfTheDesignRoot)
{
  ZHD_ROOT& root = ZHD_ROOT::get();
  // The root is shared by all tests in the process, so it is emptied before the "none" case and
  // again at the end.
  root.reset();
  EXPECT_EQ(get_current_snapshot_enum(root), 0) << "none";
  root.set_current_snapshot(ZHD_SNAPSHOT(ZHD_SNAPSHOT_BASE::routed));
  // The expected values are plain integers, so renumbering the snapshot enumeration makes this
  // test fail.
  EXPECT_EQ(get_current_snapshot_enum(root), 9);
  root.set_current_snapshot(ZHD_SNAPSHOT(ZHD_SNAPSHOT_BASE::final));
  EXPECT_EQ(get_current_snapshot_enum(root), 12);
  root.reset();
}

}  // namespace
