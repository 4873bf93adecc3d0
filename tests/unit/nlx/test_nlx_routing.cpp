// Routing records: navigation over a hand-built array, term lookups, edits,
// journal replay, split pairs, compaction and refused arrays.
#include "nlx_test_util.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "dev/dev_clock.h"
#include "dev/dev_device.h"
#include "msg/msg.h"
#include "nlx/cut_atom_io.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_fixture.h"
#include "nlx/nlx_routing.h"

namespace {

using REC = NLX_RE_ROUTING_RECORD;
// Bit 31 marks a record's element word as a routing element rather than an index into the port
// table. E(100) is 0x80000064, a negative number as int32_t, so the cast is needed to store it in
// the signed field.
constexpr int32_t E(uint32_t node) { return int32_t(node | 0x80000000u); }

// Writes each record as "id:element,first_child,back_link,next_sibling,parent" and then the
// header, so one string comparison covers the raw links. In "2:1,-1,3,3,1" record 2 holds port 1,
// has no child, links back and forward to 3, and lies below 1. Free records are printed too; their
// next_sibling is the next free record, so a change in the order of the free list also shows.
std::string words(const NLX_RE_ROUTING& rt)
{
  std::string s;
  for (int32_t r = 0; r < rt.record_count(); ++r) {
    const REC& x = rt.records()[size_t(r)];
    s += fmt::format("{}:{},{},{},{},{} ", r, x.element, x.first_child, x.back_link, x.next_sibling, x.parent);
  }
  s += fmt::format("| roots {} {} free {} {}", rt.get_first_root(), rt.get_last_root(), rt.free_head(), rt.free_count());
  return s;
}

// Joins the ids with commas and no spaces, and gives "" for an empty list. Order matters to the
// comparisons, because the navigation tests check the order of a walk and not just its members.
std::string list(const std::vector<int32_t>& v)
{
  std::string s;
  for (int32_t x : v) s += (s.empty() ? "" : ",") + std::to_string(x);
  return s;
}

// The hand-built forest (raw):
//   roots 0 (S), 4 (D1, split), 10 (T), 6 (D2, split); record 5 free
//   0 S: 1 (element), 7 (element)
//   1: 2 (sink X), 3 (U1 split, twin 4 by offset), 9 (virtual)
//   4 D1: 11 (sink Y), 12 (element)
//   7: 8 (U2 split, twin 6 through the overflow map)
//   6 D2: 13 (sink Z)
//   10 T: 14 (element)
class NlxRoutingView : public ::testing::Test {
protected:
  // The raw words are typed in by hand and loaded, not made by edits, so the ids, split pairs and
  // overflow entries are fixed and the tests below can name them. Changing a row here means
  // working out again the expected values of the tests on this fixture.
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    S = make_lut(nl, "S");
    T = make_lut(nl, "T");
    X = make_lut(nl, "X");
    Y = make_lut(nl, "Y");
    Z = make_lut(nl, "Z");
    for (auto** r : {&R1, &R2}) {
      *r = make_atom(nl, NLX_ATOM_TYPE_FF, *r == &*R1 ? "r1" : "r2");
      (*r)->create_input_term(NLX_IPORT::D);
      (*r)->create_output_term(NLX_OPORT::Q);
    }
    // Takes the atom id, port id and literal index from the term, so the table matches what a
    // lookup by term will compare. The twin value is given by hand, as it depends on record ids
    // and not on the term.
    auto port = [](NLX_ATOM_TERM* t, int16_t twin) {
      NLX_ATOM_LOGICAL_PORT lp(t);
      return NLX_RE_ROUTING_PORT_INFO{lp.atom_id, lp.port_id, int16_t(lp.literal_index), twin};
    };
    // A record's element indexes this table. The twin is an offset from the record to its other
    // half: port 3 belongs to record 3 with offset 1, giving 4, and port 4 to record 4 with offset
    // -1, giving 3. The value -32768 is no offset but sends the lookup to the overflow map.
    std::vector<NLX_RE_ROUTING_PORT_INFO> ports = {
        port(out0(S), 0), port(in0(X), 0), port(in0(Y), 0), port(in0(R1), 1), port(out0(R1), -1),
        port(in0(R2), -32768), port(out0(R2), -32768), port(out0(T), 0), port(in0(Z), 0)};
    // One entry per port, in the order of the table above: 9 for the output ports and 8 for the
    // input ports.
    std::vector<uint8_t> ns_of = {9, 8, 8, 8, 9, 8, 9, 9, 8};
    // Siblings form a chain whose first member links back to the last and whose last has next -1.
    // The roots run 0, 4, 10, 6, so record 0 has back link 6 and record 6 has next -1. A sibling
    // on its own, such as 8, links back to itself; back link -1 is found on the free record 5
    // alone.
    std::vector<REC> recs = {
        {0, 1, 6, 4, -1},       // 0 S
        {E(100), 2, 7, 7, 0},   // 1
        {1, -1, 9, 3, 1},       // 2 X
        {3, -1, 2, 9, 1},       // 3 U1
        {4, 11, 0, 10, -1},     // 4 D1
        {-1, -1, -1, -1, -1},   // 5 free
        {6, 13, 10, -1, -1},    // 6 D2
        {E(101), 8, 1, -1, 0},  // 7
        {5, -1, 8, -1, 7},      // 8 U2
        {-1, -1, 3, -1, 1},     // 9 virtual
        {7, 14, 4, 6, -1},      // 10 T
        {2, -1, 12, 12, 4},     // 11 Y
        {E(102), -1, 11, -1, 4},  // 12
        {8, -1, 13, -1, 6},     // 13 Z
        {E(103), -1, 14, -1, 10}, // 14
    };
    ZTL_BOOL_VECTOR split;
    // Both halves of each pair carry the split bit: the upstream sinks 3 and 8 and the downstream
    // roots 4 and 6.
    for (int r : {3, 4, 6, 8}) split.set(size_t(r));
    // The pair is entered in both directions, since the twin is looked up from either half.
    boost::unordered_flat_map<int32_t, int32_t> overflow{{8, 6}, {6, 8}};
    rt.attach_atom_netlist(&nl);
    // The header reads first root 0, last root 6, free head 5, free count 1. The load returns an
    // empty string when it accepts the arrays, and otherwise the reason for refusing them.
    std::string err = rt.load_raw(recs, NLX_RE_ROUTING_HEADER{0, 6, 5, 1}, ports, ns_of, split,
                                  std::vector<uint8_t>(8, 0), overflow, {});
    ASSERT_EQ(err, "");
  }
  ARX_NAMESPACE ns{"top"};
  NLX_ATOM_NETLIST nl{&ns};
  NLX_RE_ROUTING rt;
  NLX_ATOM_NODE *S, *T, *X, *Y, *Z, *R1 = nullptr, *R2 = nullptr;
};

// Navigation hides split pairs: the children of the downstream root appear in the place of the
// upstream sink. Below record 1 the raw children are 2, 3, 9, and 3 is replaced by the children 11
// and 12 of its twin 4, which gives 2, 11, 12, 9.
TEST_F(NlxRoutingView, MergedNavigationTable)
{
  EXPECT_EQ(rt.check_consistency(), "");
  // The links expected in the merged view. Record 13 has parent 7 although its raw parent is the
  // split root 6, and record 10 follows root 0 although raw root 4 lies between them. The free
  // record 5 and the id 99 beyond the array give -1 throughout, the depth included.
  struct CASE {
    int32_t r;
    int32_t parent, first_child, next, prev, root, depth;
  } cases[] = {
      {0, -1, 1, 10, -1, 0, 0},  {1, 0, 2, 7, -1, 0, 1},     {2, 1, -1, 11, -1, 0, 2},
      {11, 1, -1, 12, 2, 0, 2},  {12, 1, -1, 9, 11, 0, 2},   {9, 1, -1, -1, 12, 0, 2},
      {7, 0, 13, -1, 1, 0, 1},   {13, 7, -1, -1, -1, 0, 2},  {10, -1, 14, -1, 0, 10, 0},
      {14, 10, -1, -1, -1, 10, 1}, {5, -1, -1, -1, -1, -1, -1}, {99, -1, -1, -1, -1, -1, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rt.get_parent(c.r), c.parent) << "parent of " << c.r;
    EXPECT_EQ(rt.get_first_child(c.r), c.first_child) << "first child of " << c.r;
    EXPECT_EQ(rt.get_next_sibling(c.r), c.next) << "next of " << c.r;
    EXPECT_EQ(rt.get_prev_sibling(c.r), c.prev) << "prev of " << c.r;
    EXPECT_EQ(rt.get_root(c.r), c.root) << "root of " << c.r;
    EXPECT_EQ(rt.get_depth(c.r), c.depth) << "depth of " << c.r;
  }
  // Raw roots 4 and 6 are missing because they are downstream halves; their trees belong to root 0
  // in the merged view.
  EXPECT_EQ(list(rt.roots()), "0,10");
  EXPECT_EQ(list(rt.children(1)), "2,11,12,9");
  EXPECT_EQ(rt.get_last_child(1), 9);
  EXPECT_EQ(list(rt.leaves(0)), "2,11,12,9,13");
  EXPECT_EQ(list(rt.all_leaves()), "2,11,12,9,13,14");
  EXPECT_EQ(list(rt.preorder_subtree(0)), "0,1,2,11,12,9,7,13");
  EXPECT_EQ(list(rt.postorder_subtree(0)), "2,11,12,9,1,13,7,0");
  // The end is the first record after the subtree in preorder, not its last member: 7 follows the
  // subtree of 1, root 10 follows the tree of 0, and -1 says that nothing follows.
  EXPECT_EQ(rt.preorder_subtree_end(1), 7);
  EXPECT_EQ(rt.preorder_subtree_end(0), 10);
  EXPECT_EQ(rt.preorder_subtree_end(10), -1);
  std::vector<int32_t> forest;
  // Stepping from the first root crosses from one tree into the next, so after 13, the last record
  // of tree 0, comes root 10.
  for (int32_t r = rt.roots().front(); r != -1; r = rt.preorder_next(r)) forest.push_back(r);
  EXPECT_EQ(list(forest), "0,1,2,11,12,9,7,13,10,14");
  EXPECT_EQ(list(rt.unsplit_records()), "0,1,2,7,9,10,11,12,13,14");
  std::vector<int32_t> used;
  // This iterator works on the raw array in id order: it passes over the free record 5 but still
  // gives the split halves 3, 4, 6 and 8, which unsplit_records leaves out.
  for (auto it = rt.used_records_begin(); !it.at_end(); it.advance()) used.push_back(it.current);
  EXPECT_EQ(list(used), "0,1,2,3,4,6,7,8,9,10,11,12,13,14");
  EXPECT_EQ(list(rt.leaves(10)), "14");
  EXPECT_EQ(list(rt.leaves(14)), "14") << "a record without children is its own only leaf";
  EXPECT_EQ(list(rt.postorder_subtree(7)), "13,7");
  // Ancestors are found in the merged view. Records 11 and 13 lie in raw trees 4 and 6 and still
  // meet at 0, while 13 and 14 have different merged roots and give -1.
  EXPECT_EQ(rt.get_common_ancestor(11, 13), 0);
  EXPECT_EQ(rt.get_common_ancestor(11, 9), 1);
  EXPECT_EQ(rt.get_common_ancestor(13, 14), -1);
  EXPECT_EQ(rt.get_split_twin(3), 4);
  EXPECT_EQ(rt.get_split_twin(6), 8);
  EXPECT_EQ(rt.get_split_twin(2), -1);
  // Ids beyond the array are answered with false or -1 and raise nothing.
  EXPECT_FALSE(rt.is_split_record(1000));
  EXPECT_FALSE(rt.is_used_record(5));
  EXPECT_EQ(rt.raw_parent(5000), -1);
  // The node id comes back without bit 31: 102 is 0x66, and the stored word is 0x80000066.
  EXPECT_EQ(rt.element_node_id(12), 102u);
  EXPECT_EQ(uint32_t(rt.raw_element(12)), 0x80000066u) << "stored words carry bit 31";
  // Counts the records whose element has bit 31 without being virtual: 1, 7, 12 and 14.
  EXPECT_EQ(rt.routing_element_count(), 4u);
}

TEST_F(NlxRoutingView, OverflowTwinWithoutEntryRaisesKeyNotFound)
{
  auto over = rt.twin_overflow();
  // Takes away the entry for record 8 while its port still holds -32768, so the lookup goes to the
  // map and finds nothing there. The entry for 6 stays, which leaves the pair known from one side.
  rt.restore_twin_overflow(8, std::nullopt);
  try {
    rt.get_split_twin(8);
    FAIL();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Key not found");
  }
  EXPECT_NE(rt.check_consistency(), "");
}

TEST_F(NlxRoutingView, TermLookupsRefuseSplitAndStaleEntries)
{
  // The raw lookups return what the term map holds, whereas the find lookups also ask that the
  // record is not split and that the stored port still equals the term's present port. Output R1
  // therefore gives 4 raw and -1 when found.
  EXPECT_EQ(rt.find_source_record(out0(S)), 0);
  EXPECT_EQ(rt.find_source_record(out0(T)), 10);
  EXPECT_EQ(rt.raw_source_record(out0(R1)), 4);
  EXPECT_EQ(rt.find_source_record(out0(R1)), -1) << "split source";
  EXPECT_EQ(rt.find_sink_record(in0(X)), 2);
  EXPECT_TRUE(rt.find_sink_records(in0(R1)).empty()) << "split sink";
  EXPECT_EQ(rt.find_source_record(out0(X)), -1) << "absent";
  NLX_ATOM_LOGICAL_PORT lp;
  EXPECT_EQ(rt.find_sink_entry_for_port(in0(Y), lp).size(), 1u);
  EXPECT_EQ(lp, NLX_ATOM_LOGICAL_PORT(in0(Y)));
  // The port table keeps the literal index X had at load time. Once the term has another index the
  // stored port no longer equals it, so the find lookup gives nothing, while the raw map still
  // holds its one entry.
  in0(X)->set_literal_index(5);
  EXPECT_TRUE(rt.find_sink_records(in0(X)).empty()) << "stale entry: the port changed since";
  EXPECT_EQ(rt.raw_sink_records(in0(X)).size(), 1u);
  auto ref = rt.get_port_ref(0);
  EXPECT_TRUE(ref.is_output_atom_port());
  EXPECT_EQ(ref.get_oterm(), out0(S));
  EXPECT_EQ(rt.get_input_atom_port(rt.get_port_ref(11)), in0(Y));
  // Record 11 is a sink, so asking its port for an output term is an internal error and not a null
  // result.
  EXPECT_THROW(rt.get_port_ref(11).get_oterm(), MSG_INTERNAL_ERROR_EXCEPTION);
  EXPECT_FALSE(rt.get_port_ref(1).is_valid()) << "element records name no port";

  // A routing without an attached netlist cannot tie terms to ports, so the lookup raises an
  // internal error instead of answering -1.
  NLX_RE_ROUTING lonely;
  EXPECT_THROW(lonely.find_source_record(out0(S)), MSG_INTERNAL_ERROR_EXCEPTION);
}

TEST_F(NlxRoutingView, CompressKeepsTheMergedForest)
{
  std::string before = list(rt.all_leaves()) + "/" + list(rt.children(1));
  // The result maps old ids to new ones, with -1 for a record that was dropped. Of 15 records only
  // 5 was free, so 14 remain. Ids held from before the call must go through this map.
  auto map = rt.compress();
  EXPECT_EQ(map[5], -1);
  EXPECT_EQ(rt.record_count(), 14);
  EXPECT_EQ(rt.free_count(), 0);
  EXPECT_EQ(rt.check_consistency(), "");
  auto m = [&](const std::vector<int32_t>& v) {
    std::vector<int32_t> o;
    for (int32_t x : v) o.push_back(x);
    return o;
  };
  std::vector<int32_t> old_leaves{2, 11, 12, 9, 13, 14}, mapped;
  // The leaves must come out in the same merged order as before, each under its new id, so the old
  // list is mapped and compared as a sequence.
  for (int32_t x : old_leaves) mapped.push_back(map[size_t(x)]);
  EXPECT_EQ(m(rt.all_leaves()), mapped);
  // Twins are kept as offsets or as map keys, and both depend on ids, so they have to follow the
  // records as these move.
  EXPECT_EQ(rt.get_split_twin(map[8]), map[6]);
  EXPECT_EQ(rt.find_sink_record(in0(Z)), map[13]);
  (void)before;
}

// ----------------------------------------------------------------- edits

// Records every routing write and replays them backwards.
class ROUTING_JOURNAL : public NLX_RE_ROUTING_LISTENER {
public:
  // The listener is set for the whole program and not for one routing, which is why each callback
  // is handed the routing it concerns. The destructor sets null and not an earlier listener, so
  // two of these objects must not overlap in life.
  ROUTING_JOURNAL() { nlx_set_re_routing_listener(this); }
  ~ROUTING_JOURNAL() override { nlx_set_re_routing_listener(nullptr); }
  // Undoes the newest write first, because an older restore expects the state its write left: an
  // appended record can be popped only after later writes that rely on it are gone.
  void undo_all()
  {
    // Restores may report writes of their own; while this flag is set they are not added to the
    // list being emptied.
    m_replaying = true;
    while (!m_undo.empty()) {
      // The step is moved out and removed before it runs, so the vector holds no half-used entry
      // during the call.
      auto f = std::move(m_undo.back());
      m_undo.pop_back();
      f();
    }
    m_replaying = false;
  }
  // Records written since the last clear, with the parents they left and
  // joined (what a check of the written records is given).
  std::vector<int32_t> written;
  void on_record_written(NLX_RE_ROUTING* rt, int32_t id, const REC& old, const REC& now) override
  {
    // Both parents go in because a move changes the child lists of the one left and the one
    // joined. For a root the value is -1 and is passed on as it is.
    written.insert(written.end(), {id, old.parent, now.parent});
    // The lambda copies the old record, as the reference handed to the callback need not outlive
    // it. It keeps a plain pointer to the routing, which must still exist when the journal is
    // replayed.
    add([=] { rt->restore_record(id, old); });
  }
  void on_record_appended(NLX_RE_ROUTING* rt, int32_t id) override
  {
    written.push_back(id);
    add([=] { rt->restore_pop_record(id); });
  }
  void on_header_written(NLX_RE_ROUTING* rt, const NLX_RE_ROUTING_HEADER& old, const NLX_RE_ROUTING_HEADER&) override
  {
    add([=] { rt->restore_header(old); });
  }
  void on_port_appended(NLX_RE_ROUTING* rt, int32_t pid) override { add([=] { rt->restore_pop_port(pid); }); }
  void on_port_written(NLX_RE_ROUTING* rt, int32_t pid, const NLX_RE_ROUTING_PORT_INFO& old,
                       const NLX_RE_ROUTING_PORT_INFO&) override
  {
    add([=] { rt->restore_port_info(pid, old); });
  }
  void on_split_written(NLX_RE_ROUTING* rt, int32_t id, bool old, bool) override { add([=] { rt->restore_split(id, old); }); }
  void on_flags_written(NLX_RE_ROUTING* rt, int32_t id, uint8_t old, uint8_t) override
  {
    add([=] { rt->restore_flags(id, old); });
  }
  void on_twin_overflow_written(NLX_RE_ROUTING* rt, int32_t id, std::optional<int32_t> old, std::optional<int32_t>) override
  {
    add([=] { rt->restore_twin_overflow(id, old); });
  }
  void on_dorlet_written(NLX_RE_ROUTING* rt, int32_t id, uint32_t old, uint32_t) override
  {
    add([=] { rt->restore_dorlet(id, old); });
  }
  void on_source_map_written(NLX_RE_ROUTING* rt, const NLX_ATOM_OTERM* o, int32_t old, int32_t) override
  {
    add([=] { rt->restore_source_map(o, old); });
  }
  void on_sink_map_inserted(NLX_RE_ROUTING* rt, const NLX_ATOM_ITERM* i, size_t pos, int32_t id) override
  {
    // The position is kept along with the id, so that replay restores the order of a term's
    // records and not just the set of them. The erase callback below is the mirror of this one.
    add([=] { rt->restore_sink_map_erase(i, pos, id); });
  }
  void on_sink_map_erased(NLX_RE_ROUTING* rt, const NLX_ATOM_ITERM* i, size_t pos, int32_t id) override
  {
    add([=] { rt->restore_sink_map_insert(i, pos, id); });
  }

private:
  // The one way into the undo list, so the replay flag is tested here once for every kind of
  // write.
  void add(std::function<void()> f)
  {
    if (!m_replaying) m_undo.push_back(std::move(f));
  }
  std::vector<std::function<void()>> m_undo;
  bool m_replaying = false;
};

// A text of the routing for comparing two states: the raw words, split bits, number of ports, port
// flags and the raw term maps of the given atoms. Dorlets, overflow entries and the contents of
// the port table are not in it, so a test that depends on them must compare them itself.
std::string full_state(const NLX_RE_ROUTING& rt, const std::vector<NLX_ATOM_NODE*>& nodes)
{
  std::string s = words(rt) + " split:" + rt.split_bits().to_string() + " ports:" + std::to_string(rt.port_info().size());
  for (int32_t r = 0; r < rt.record_count(); ++r) s += std::to_string(rt.get_port_flags(r));
  for (NLX_ATOM_NODE* n : nodes) {
    for (auto* o : n->oterms()) s += fmt::format(" src{}={}", unit(n), rt.raw_source_record(o));
    // Uses the raw lookups, so entries that the find calls would hide, being split or stale, still
    // count as a difference.
    for (auto* i : n->iterms()) s += fmt::format(" snk{}={}", unit(n), list(std::vector<int32_t>(rt.raw_sink_records(i).begin(), rt.raw_sink_records(i).end())));
  }
  return s;
}

class NlxRoutingEdits : public ::testing::Test {
protected:
  void SetUp() override
  {
    S = make_lut(nl, "S");
    S2 = make_lut(nl, "S2");
    X = make_lut(nl, "X");
    Y = make_lut(nl, "Y");
    rt.attach_atom_netlist(&nl);
  }
  ARX_NAMESPACE ns{"top"};
  NLX_ATOM_NETLIST nl{&ns};
  NLX_RE_ROUTING rt;
  NLX_ATOM_NODE *S, *S2, *X, *Y;
};

// Each step starts from what the one before left, so steps cannot be reordered or dropped without
// new expected words. As an example, insert_wire_as_parent(3) makes record 4 take the place of 3
// among the children of 1: record 2 now links to 4 both ways, and 3 becomes an only child that
// links back to itself.
TEST_F(NlxRoutingEdits, EachEditGivesTheExpectedWords)
{
  // The element words as they appear in the text. One step passes 100 without bit 31 and another
  // passes 200 as 0x800000C8 with it; both are stored with the bit set.
  const int32_t e100 = E(100), e200 = E(200);
  struct STEP {
    const char* what;
    std::function<void()> edit;
    std::string expected;
  } steps[] = {
      {"insert_source", [&] { EXPECT_EQ(rt.insert_source(out0(S)), 0); }, "0:0,-1,0,-1,-1 | roots 0 0 free -1 0"},
      {"append_child (no bit 31 given)", [&] { EXPECT_EQ(rt.append_child(0, 100), 1); },
       fmt::format("0:0,1,0,-1,-1 1:{},-1,1,-1,0 | roots 0 0 free -1 0", e100)},
      {"insert_sink", [&] { EXPECT_EQ(rt.insert_sink(1, in0(X)), 2); },
       fmt::format("0:0,1,0,-1,-1 1:{},2,1,-1,0 2:1,-1,2,-1,1 | roots 0 0 free -1 0", e100)},
      {"second sink", [&] { EXPECT_EQ(rt.insert_sink(in0(Y), 1), 3); },
       fmt::format("0:0,1,0,-1,-1 1:{},2,1,-1,0 2:1,-1,3,3,1 3:2,-1,2,-1,1 | roots 0 0 free -1 0", e100)},
      {"insert_wire_as_parent (bit 31 given)", [&] { EXPECT_EQ(rt.insert_wire_as_parent(3, 0x800000C8u), 4); },
       fmt::format("0:0,1,0,-1,-1 1:{},2,1,-1,0 2:1,-1,4,4,1 3:2,-1,3,-1,4 4:{},3,2,-1,1 | roots 0 0 free -1 0", e100, e200)},
      {"erase(iterm) prunes the lone branch", [&] { rt.erase(in0(Y)); },
       fmt::format("0:0,1,0,-1,-1 1:{},2,1,-1,0 2:1,-1,2,-1,1 3:-1,-1,-1,4,-1 4:-1,-1,-1,-1,-1 | roots 0 0 free 3 2", e100)},
      {"insert_virtual_sink reuses the free head", [&] { EXPECT_EQ(rt.insert_virtual_sink(1), 3); },
       fmt::format("0:0,1,0,-1,-1 1:{},2,1,-1,0 2:1,-1,3,3,1 3:-1,-1,2,-1,1 4:-1,-1,-1,-1,-1 | roots 0 0 free 4 1", e100)},
      {"insert_virtual_connection_as_parent of the first child", [&] { EXPECT_EQ(rt.insert_virtual_connection_as_parent(2), 4); },
       fmt::format("0:0,1,0,-1,-1 1:{},4,1,-1,0 2:1,-1,2,-1,4 3:-1,-1,4,-1,1 4:-1,2,3,3,1 | roots 0 0 free -1 0", e100)},
      {"second source", [&] { EXPECT_EQ(rt.insert_source(out0(S2)), 5); },
       fmt::format("0:0,1,5,5,-1 1:{},4,1,-1,0 2:1,-1,2,-1,4 3:-1,-1,4,-1,1 4:-1,2,3,3,1 5:3,-1,0,-1,-1 | roots 0 5 free -1 0", e100)},
      {"move_tree_under across trees", [&] { EXPECT_TRUE(rt.move_tree_under(5, 4)); },
       fmt::format("0:0,1,5,5,-1 1:{},3,1,-1,0 2:1,-1,2,-1,4 3:-1,-1,3,-1,1 4:-1,2,4,-1,5 5:3,4,0,-1,-1 | roots 0 5 free -1 0", e100)},
      {"erase the first root", [&] { rt.erase(out0(S)); },
       "0:-1,-1,-1,-1,-1 1:-1,-1,-1,0,-1 2:1,-1,2,-1,4 3:-1,-1,-1,1,-1 4:-1,2,4,-1,5 5:3,4,5,-1,-1 | roots 5 5 free 3 3"},
  };
  // Freed records go onto the head of the free list and are taken from there again. After the lone
  // branch is erased the list runs 3, 4, so the next two inserts get 3 and then 4. In the last
  // step records 2 and 4 survive because they were moved under root 5 before root 0 was erased.
  for (auto& st : steps) {
    st.edit();
    EXPECT_EQ(words(rt), st.expected) << st.what;
    EXPECT_EQ(rt.check_consistency(), "") << st.what;
  }
  // Erasing the sink on Y did not shorten the port table: S, X and Y hold ports 0 to 2 and S2 gets
  // 3.
  EXPECT_EQ(rt.port_info()[3].atom_id, S2->get_id()) << "ports are added in order of first use";
}

TEST_F(NlxRoutingEdits, MoveAndReplaceEdgeCases)
{
  int32_t r = rt.insert_source(out0(S));
  int32_t w = rt.append_child(r, 1);
  int32_t x = rt.insert_sink(w, in0(X));
  // The first argument is the new parent. Hanging w below its own descendant x would cut the loop
  // of both off from the roots, so the move is refused with false.
  EXPECT_FALSE(rt.move_tree_under(x, w)) << "into its own subtree";
  EXPECT_TRUE(rt.move_tree_under(w, x)) << "already a child: no-op";
  std::string before = words(rt);
  EXPECT_TRUE(rt.move_tree_under(w, x));
  EXPECT_EQ(words(rt), before);
  EXPECT_EQ(rt.insert_sink(99, in0(Y)), -1) << "no such parent";
  // With no tree on the new port the root keeps its id and only changes its port, so the tree
  // below stays as it is and ids held by callers remain good.
  int32_t root = rt.replace_source(out0(S), out0(S2));
  EXPECT_EQ(root, r);
  EXPECT_EQ(rt.find_source_record(out0(S2)), r);
  EXPECT_EQ(rt.find_source_record(out0(S)), -1);
  // Replacing onto a port that has its own tree merges the children.
  int32_t other = rt.insert_source(out0(S));
  // S now has a second tree and S2 already has one. The replacement hangs the children of the S
  // tree after those of r and returns r, so the leaves are x first and then the sink on Y.
  rt.insert_sink(other, in0(Y));
  EXPECT_EQ(rt.replace_source(out0(S), out0(S2)), r);
  EXPECT_EQ(list(rt.leaves(r)), fmt::format("{},{}", x, rt.find_sink_record(in0(Y))));
  EXPECT_EQ(rt.check_consistency(), "");
  int32_t made = rt.replace_source(nullptr, out0(S));
  EXPECT_EQ(made, rt.find_source_record(out0(S))) << "a missing old source makes a root";
  EXPECT_NE(made, -1);
}

TEST_F(NlxRoutingEdits, ModifierEditsAreUndoneExactlyByReplay)
{
  // A routed starting state.
  int32_t r = rt.insert_source(out0(S));
  int32_t w = rt.append_child(r, 7);
  rt.insert_sink(w, in0(X));
  rt.insert_sink(w, in0(Y));
  rt.set_port_flags(w, 5);
  std::vector<NLX_ATOM_NODE*> nodes{S, S2, X, Y};
  const std::string before = full_state(rt, nodes);
  {
    // The journal starts after the routed state is built, so its replay stops at that state. It is
    // declared outside the modifier's block and so also hears whatever the modifier writes as it
    // closes.
    ROUTING_JOURNAL journal;
    {
      // The edits are chosen to reach many kinds of write: appended records and ports, freed and
      // reused records, a move between trees, dorlets, flags and both term maps.
      NLX_RE_ROUTING_MODIFIER mod(rt, "eco_replicate_routing");
      int32_t r2 = mod.insert_source(out0(S2));
      int32_t w2 = mod.append_child(r2, 8);
      mod.insert_wire_as_parent(w2, 9);
      mod.erase(in0(Y));
      mod.insert_sink(w2, in0(Y));
      // Moves w with its sink on X out of the tree of S, so that erasing S below leaves them in
      // place under S2.
      mod.move_tree_under(w2, w);
      mod.set_dorlet_id(w2, 3);
      rt.set_port_flags(w, 2);  // direct calls while a modifier is open are recorded alike
      mod.erase(out0(S));
      EXPECT_TRUE(mod.has_inserted_wires_or_sinks());
      EXPECT_GT(mod.change_count(), 0);
      EXPECT_EQ(rt.check_consistency(), "");
    }
    // The name appears once the modifier has gone out of scope, as the newest entry.
    EXPECT_EQ(rt.committed_changes().back(), "eco_replicate_routing");
    EXPECT_NE(full_state(rt, nodes), before);
    journal.undo_all();
  }
  EXPECT_EQ(full_state(rt, nodes), before);
  EXPECT_EQ(rt.check_consistency(), "");
}

// The free list from its head, last first: each record's place.
std::vector<int32_t> free_list_back_to_front(const NLX_RE_ROUTING& rt)
{
  std::vector<int32_t> chain;
  // The size limit ends the walk on a list that loops. The links are used as indices without a
  // range test, so a routing passed here must have links within the array.
  for (int32_t f = rt.free_head(); f != -1 && chain.size() <= size_t(rt.record_count());
       f = rt.records()[size_t(f)].next_sibling)
    chain.push_back(f);
  return {chain.rbegin(), chain.rend()};
}

// Every free record's mark is its place from the end of the free list.
std::string misplaced(const NLX_RE_ROUTING& rt)
{
  const std::vector<int32_t> chain = free_list_back_to_front(rt);
  // Counting from the end gives the last free record place 0 and the head the highest. Taking from
  // the head or freeing onto it then leaves the marks of the other records right, which counting
  // from the head would not.
  for (size_t i = 0; i < chain.size(); ++i)
    if (rt.free_list_place(chain[i]) != int32_t(i))
      return fmt::format("record {} at {} marked {}", chain[i], i, rt.free_list_place(chain[i]));
  return "";
}

// Frees, takes and their replay keep every free record marked with its place
// on the free list, and the check of the written records judges the list by
// those marks as the whole check judges it by a walk: sound lists pass,
// broken ones fail.
TEST_F(NlxRoutingEdits, TheFreeListIsJudgedAtTheWrittenRecordsByItsMarks)
{
  // Builds a chain of four wires with the sink on X below r, and a second sink on Y directly below
  // r. Erasing X prunes the chain upwards until r, which still has a child; the four wires and the
  // sink make the five free records.
  const int32_t r = rt.insert_source(out0(S));
  int32_t w = r;
  for (uint32_t e = 1; e <= 4; ++e) w = rt.append_child(w, e);
  rt.insert_sink(w, in0(X));
  rt.insert_sink(r, in0(Y));
  rt.erase(in0(X));  // frees the branch: five records
  ASSERT_EQ(rt.check_consistency(), "");
  ASSERT_EQ(misplaced(rt), "");
  std::vector<int32_t> f = free_list_back_to_front(rt);
  ASSERT_EQ(f.size(), 5u);
  // From here f[0] names f[1], f[1] names f[2] and so on, with f[4] naming -1. The cases below are
  // written against this order.
  std::reverse(f.begin(), f.end());  // f[0] the head

  ROUTING_JOURNAL journal;
  // Judges just the records the journal collected, to be compared with the whole check.
  auto of_written = [&] { return rt.check_consistency_of(journal.written, {}, true); };
  // Takes from the head and frees onto it, then the replay of them all.
  int32_t v = rt.insert_virtual_sink(r);
  // Two records are taken, both are freed with v, and one is taken again, all from the list of
  // five, so marks are made and dropped without the array growing.
  rt.append_child(v, 9);
  rt.erase_record(v);
  rt.append_child(r, 10);
  EXPECT_EQ(rt.check_consistency(), "");
  EXPECT_EQ(of_written(), "");
  EXPECT_EQ(misplaced(rt), "");
  // Replay puts five records back on the list through restores and not through the ordinary frees,
  // and the marks must come out right by that way too.
  journal.undo_all();
  EXPECT_EQ(misplaced(rt), "");
  EXPECT_EQ(of_written(), "");

  const NLX_RE_ROUTING_HEADER h = rt.header();
  // A free record has -1 in every field but next_sibling, which names the next free one.
  auto free_naming = [](int32_t next) { return REC{-1, -1, -1, next, -1}; };
  struct CASE {
    const char* what;
    std::function<void()> write;
    bool sound;
  } cases[] = {
      {"two free records trade places",
       [&] {
         // The list becomes f[0], f[2], f[1], f[3], f[4]: still five records ending in -1, so it
         // is sound although the order changed.
         rt.restore_record(f[1], free_naming(f[3]));
         rt.restore_record(f[2], free_naming(f[1]));
         rt.restore_record(f[0], free_naming(f[2]));
       },
       true},
      {"a free record skips the next one", [&] { rt.restore_record(f[1], free_naming(f[3])); }, false},
      {"the head skips the next one", [&] { rt.restore_record(f[0], free_naming(f[2])); }, false},
      {"the last free record names the head", [&] { rt.restore_record(f[4], free_naming(f[0])); }, false},
      {"the last free record names one before it", [&] { rt.restore_record(f[4], free_naming(f[2])); }, false},
      {"the list ends early", [&] { rt.restore_record(f[2], free_naming(-1)); }, false},
      {"two free records name one", [&] { rt.restore_record(f[3], free_naming(f[2])); }, false},
      {"the free count says one more",
       [&] {
         // The header takes first root, last root, free head and free count. A walk finds five
         // records while the header now claims six.
         rt.restore_header({h.first_root, h.last_root, h.free_head, h.free_count + 1});
       },
       false},
      {"the head is the second",
       [&] {
         // The shortened list and its count agree at four, but f[0] still looks free and is on no
         // list, so comparing count and length is not enough to find this.
         rt.restore_header({h.first_root, h.last_root, f[1], h.free_count - 1});
       },
       false},
      {"the head is a used record",
       [&] {
         // The root r has a back link, which a free record does not, so the list would begin with
         // a record in use.
         rt.restore_header({h.first_root, h.last_root, r, h.free_count});
       },
       false},
  };
  // Each case from the sound routing loaded again (a load makes the marks
  // from the records).
  const std::vector<REC> records = rt.records();
  const std::vector<NLX_RE_ROUTING_PORT_INFO> ports = rt.port_info();
  const std::vector<uint8_t> namespaces = rt.port_namespaces();
  for (const CASE& c : cases) {
    // The broken links of the previous case are overwritten here, and the list of written records
    // is cleared after the load, so the partial check is given this case's writes and nothing
    // older.
    ASSERT_EQ(rt.load_raw(records, h, ports, namespaces, {}, rt.flag_bytes(), {}, {}), "") << c.what;
    ASSERT_EQ(misplaced(rt), "") << c.what;
    journal.written.clear();
    c.write();
    // The streamed text is evaluated when the expectation fails and not otherwise, so the extra
    // checks in the messages do not run on a pass.
    EXPECT_EQ(rt.check_consistency().empty(), c.sound) << c.what << ": " << rt.check_consistency();
    EXPECT_EQ(of_written().empty(), c.sound) << c.what << ": " << of_written();
  }
}

// The judgement on threads agrees with the walk on one: sound trees pass,
// broken links below the roots fail, however the records and roots are cut
// into runs and however many threads take them.
TEST_F(NlxRoutingEdits, TheJudgementOnThreadsAgreesWithTheWalk)
{
  // Gives the forest four roots of unlike shape: a deep chain beside a sink, a chain beside a bare
  // wire, a root with no children, and a single chain. Cutting it into small runs then separates
  // parents from children.
  NLX_ATOM_NODE* Z = make_lut(nl, "Z");
  NLX_ATOM_NODE* W = make_lut(nl, "W");
  const int32_t s = rt.insert_source(out0(S));
  const int32_t w1 = rt.append_child(s, 1);
  const int32_t w2 = rt.append_child(w1, 2);
  const int32_t sx = rt.insert_sink(w2, in0(X));
  const int32_t sy = rt.insert_sink(s, in0(Y));
  const int32_t s2 = rt.insert_source(out0(S2));
  const int32_t v = rt.append_child(s2, 3);
  const int32_t sz = rt.insert_sink(v, in0(Z));
  rt.insert_source(out0(X));
  rt.insert_sink(rt.append_child(rt.insert_source(out0(Y)), 4), in0(W));
  rt.append_child(s2, 5);
  // Leaves one record on the free list, so the free count is not zero and a case below can point a
  // used record at a free one.
  rt.erase_record(rt.append_child(s2, 6));  // one free record
  ASSERT_EQ(rt.check_consistency(), "");
  ASSERT_EQ(rt.header().free_count, 1);
  // Changes a copy and writes it back whole, so a case can break one field while the others stay
  // consistent with the neighbours.
  auto with = [&](int32_t r, auto change) {
    REC x = rt.records()[size_t(r)];
    change(x);
    rt.restore_record(r, x);
  };
  struct CASE {
    const char* what;
    std::function<void()> write;
    bool sound;
  } cases[] = {
      {"as built", [] {}, true},
      {"a wire names another parent", [&] { with(w2, [&](REC& x) { x.parent = s; }); }, false},
      {"a wire's child is its parent", [&] { with(w2, [&](REC& x) { x.first_child = w1; }); }, false},
      {"a sink's next one is itself", [&] { with(sx, [&](REC& x) { x.next_sibling = sx; }); }, false},
      {"a tree hangs below no root", [&] { with(s2, [&](REC& x) { x.first_child = -1; }); }, false},
      {"a sibling links back to a wrong one", [&] { with(sy, [&](REC& x) { x.back_link = sy; }); }, false},
      {"a used record is counted free",
       [&] {
         // Takes the header at the time of the call and raises the count to two while one record
         // is on the list.
         const NLX_RE_ROUTING_HEADER h = rt.header();
         rt.restore_header({h.first_root, h.last_root, h.free_head, h.free_count + 1});
       },
       false},
      {"a sink names a free record as its child",
       [&] { with(sz, [&](REC& x) { x.first_child = rt.header().free_head; }); }, false},
      {"a root names another root as its parent", [&] { with(s2, [&](REC& x) { x.parent = s; }); }, false},
      {"a wire names a port beyond the port table",
       [&] { with(v, [&](REC& x) { x.element = int32_t(rt.port_info().size()); }); }, false},
  };
  const NLX_RE_ROUTING_HEADER h = rt.header();
  const std::vector<REC> records = rt.records();
  const std::vector<NLX_RE_ROUTING_PORT_INFO> ports = rt.port_info();
  const std::vector<uint8_t> namespaces = rt.port_namespaces();
  for (const CASE& c : cases) {
    // Every case starts from the same sound arrays, so a break is judged alone.
    ASSERT_EQ(rt.load_raw(records, h, ports, namespaces, {}, rt.flag_bytes(), {}, {}), "") << c.what;
    c.write();
    EXPECT_EQ(rt.check_consistency().empty(), c.sound) << c.what << ": " << rt.check_consistency();
    // A run of 1 or 2 cuts the 14 records into many pieces, and 16384 puts them into a single one.
    // The answer must not depend on this or on the number of threads.
    for (unsigned threads : {1u, 3u})
      for (int32_t per_job : {1, 2, 16384})
        EXPECT_EQ(rt.consistent_on_threads(threads, per_job), c.sound)
            << c.what << ", " << threads << " threads, " << per_job << " a run";
  }
}

// The root chain judged at the written records once a walk has marked it:
// runs of roots no write touched are passed over, and the check of the
// written records finds what the whole check finds, sound chains and broken
// ones, whether the broken link lies before or after such a run.
TEST_F(NlxRoutingEdits, TheRootChainIsJudgedPastTheRunsNoWriteTouched)
{
  // Six roots with no children, so the chain of roots is all there is to judge. The ids are in
  // chain order, a[0] to a[5].
  std::vector<int32_t> roots;
  for (NLX_ATOM_NODE* n : {S, S2, X, Y}) roots.push_back(rt.insert_source(out0(n)));
  for (const char* name : {"R4", "R5"}) roots.push_back(rt.insert_source(out0(make_lut(nl, name))));
  ASSERT_EQ(rt.check_consistency(), "");
  ROUTING_JOURNAL journal;
  auto of_written = [&] { return rt.check_consistency_of(journal.written, {}, true); };
  // Rewrites just the two sibling links of a root. The header is left alone, so a case that is
  // meant to be sound must keep a[0] first and a[5] last.
  auto link = [&](int32_t r, int32_t back, int32_t next) {
    REC x = rt.records()[size_t(r)];
    x.back_link = back;
    x.next_sibling = next;
    rt.restore_record(r, x);
  };
  const std::vector<int32_t>& a = roots;  // a[0] first, a[5] last
  struct CASE {
    const char* what;
    std::function<void()> write;
    bool sound;
  } cases[] = {
      {"two roots trade places",
       [&] {
         // The new order is a[0], a[3], a[2], a[1], a[4], a[5]. Both directions are rewritten for
         // the five roots concerned; a[5] already links back to a[4] and needs no write.
         link(a[1], a[2], a[4]);
         link(a[3], a[0], a[2]);
         link(a[2], a[3], a[1]);
         link(a[0], a[5], a[3]);
         link(a[4], a[1], a[5]);
       },
       true},
      {"a root skips the next one", [&] { link(a[1], a[0], a[3]); }, false},
      {"the last root names the second", [&] { link(a[5], a[4], a[1]); }, false},
      {"the last root names the first", [&] { link(a[5], a[4], a[0]); }, false},
      {"a root names a wrong one before it", [&] { link(a[4], a[2], a[5]); }, false},
      {"a root after an untouched run names a wrong one before it", [&] { link(a[5], a[1], -1); }, false},
      {"two roots in the middle make a ring of their own",
       [&] {
         // The two name each other both ways and agree among themselves, but a[0] still leads into
         // them and a[3] still links back to a[2], so a walk from the first root never reaches the
         // end.
         link(a[1], a[2], a[2]);
         link(a[2], a[1], a[1]);
       },
       false},
  };
  const NLX_RE_ROUTING_HEADER h = rt.header();
  const std::vector<REC> records = rt.records();
  const std::vector<NLX_RE_ROUTING_PORT_INFO> ports = rt.port_info();
  const std::vector<uint8_t> namespaces = rt.port_namespaces();
  for (const CASE& c : cases) {
    ASSERT_EQ(rt.load_raw(records, h, ports, namespaces, {}, rt.flag_bytes(), {}, {}), "") << c.what;
    // A first walk marks the chain; the writes since are judged past it.
    ASSERT_EQ(rt.check_consistency_of({}, {}, true), "") << c.what;
    journal.written.clear();
    // The mark made above describes the chain before these writes, so it may be relied on for the
    // untouched roots alone. The order is load, mark, clear, write; marking after the write would
    // test nothing.
    c.write();
    EXPECT_EQ(rt.check_consistency().empty(), c.sound) << c.what << ": " << rt.check_consistency();
    EXPECT_EQ(of_written().empty(), c.sound) << c.what << ": " << of_written();
    // Judged again: the marks stay as they were.
    EXPECT_EQ(of_written().empty(), c.sound) << c.what << ": " << of_written();
  }
}

// What a listener that follows the writes holds at the end, per routing:
// the records in the order they were first written, those whose element,
// parent or use changed (what a timing follower marks) in that order, the
// records appended, dorlets and sink map insertions.
class WRITE_FOLLOWER : public NLX_RE_ROUTING_LISTENER {
public:
  // The vectors are compared in order by the defaulted operator, so two routings match when the
  // listener saw the same things in the same sequence.
  struct SEEN {
    std::vector<int32_t> written, moved, appended;
    std::vector<std::pair<int32_t, uint32_t>> dorlets;
    std::vector<std::pair<const NLX_ATOM_ITERM*, int32_t>> sinks;
    bool operator==(const SEEN&) const = default;
  };
  // Takes the single listener slot of the program, as the journal does, so a test must end one
  // before it starts the other.
  WRITE_FOLLOWER() { nlx_set_re_routing_listener(this); }
  ~WRITE_FOLLOWER() override { nlx_set_re_routing_listener(nullptr); }
  // Keyed by routing because one follower hears both the routing built step by step and the one
  // edited at once.
  std::map<const NLX_RE_ROUTING*, SEEN> seen;
  void on_record_written(NLX_RE_ROUTING* rt, int32_t id, const REC& old, const REC& now) override
  {
    first(seen[rt].written, id);
    // Changes to first_child or to the sibling links do not count as a move. Back link -1 means
    // the record is free, so comparing that test before and after catches a record being taken or
    // freed even when its element and parent stay the same.
    if (old.element != now.element || old.parent != now.parent || (old.back_link == -1) != (now.back_link == -1))
      first(seen[rt].moved, id);
  }
  void on_record_appended(NLX_RE_ROUTING* rt, int32_t id) override { seen[rt].appended.push_back(id); }
  void on_dorlet_written(NLX_RE_ROUTING* rt, int32_t id, uint32_t, uint32_t now) override
  {
    seen[rt].dorlets.emplace_back(id, now);
  }
  void on_sink_map_inserted(NLX_RE_ROUTING* rt, const NLX_ATOM_ITERM* i, size_t, int32_t id) override
  {
    seen[rt].sinks.emplace_back(i, id);
  }

private:
  // Keeps the first occurrence of an id. Building step by step writes a parent's or sibling's
  // links several times where the single edit may write them once, and the two lists still agree.
  static void first(std::vector<int32_t>& v, int32_t id)
  {
    if (std::find(v.begin(), v.end(), id) == v.end()) v.push_back(id);
  }
};

// A route hung in one edit leaves the routing, its free list's marks and a
// listener's record of the writes as the same route built record by record
// does, wherever its records come from; the journal of it undoes it.
TEST_F(NlxRoutingEdits, ARouteHungInOneEditEndsAsOneBuiltRecordByRecord)
{
  // Starting states: each returns the record the route hangs below.
  auto fresh_source = [&](NLX_RE_ROUTING& r) { return r.insert_source(out0(S)); };
  // The route joins after existing children, so the links of the last sink and the back link of
  // the first one have to change too.
  auto wire_with_sinks = [&](NLX_RE_ROUTING& r) {
    const int32_t w = r.append_child(r.insert_source(out0(S)), 5);
    r.insert_sink(w, in0(X));
    r.insert_sink(w, in0(S2));
    return w;
  };
  // The sink on S2 keeps the source with a child when the branch to X is erased. Two records are
  // free afterwards, fewer than the route needs, so it takes both and then appends.
  auto two_free = [&](NLX_RE_ROUTING& r) {
    const int32_t s = r.insert_source(out0(S));
    r.insert_sink(r.append_child(s, 5), in0(X));
    r.insert_sink(s, in0(S2));
    r.erase(in0(X));  // frees the wire and the sink
    return s;
  };
  // Frees five wires and a sink. A route of two elements and a sink takes three of the six, so the
  // other three must keep their marks.
  auto six_free = [&](NLX_RE_ROUTING& r) {
    const int32_t s = r.insert_source(out0(S));
    int32_t w = s;
    for (uint32_t e = 1; e <= 5; ++e) w = r.append_child(w, e);
    r.insert_sink(w, in0(X));
    r.insert_sink(s, in0(S2));
    r.erase(in0(X));
    return s;
  };
  struct CASE {
    const char* what;
    std::function<int32_t(NLX_RE_ROUTING&)> start;
    // Dorlets go by the position of the element; the list may be shorter than the elements, and 0
    // means that none is set.
    std::vector<uint32_t> elements, dorlets;
    bool sink;
  } cases[] = {
      {"below a source without children, at the array's end", fresh_source, {11, 12, 13}, {}, true},
      {"below a wire with two sinks", wire_with_sinks, {11, 12}, {}, true},
      {"two records from the free list, then new ones", two_free, {11, 12, 13}, {}, true},
      {"all from the free list, some left on it", six_free, {11, 12}, {}, true},
      {"with dorlets on some elements", two_free, {11, 12, 13}, {0, 2, 3}, true},
      {"elements without a sink", wire_with_sinks, {11, 12}, {}, false},
      {"a sink alone", wire_with_sinks, {}, {}, true},
  };
  const std::vector<NLX_ATOM_NODE*> nodes{S, S2, X, Y};
  for (const CASE& c : cases) {
    NLX_RE_ROUTING one, bulk;
    for (NLX_RE_ROUTING* r : {&one, &bulk}) r->attach_atom_netlist(&nl);
    const int32_t at_one = c.start(one), at_bulk = c.start(bulk);
    // Both routings must start with the same ids and free list, or the records compared later
    // would not correspond.
    ASSERT_EQ(full_state(one, nodes), full_state(bulk, nodes)) << c.what;
    const std::string before = full_state(bulk, nodes);
    int32_t last_one = -1, last_bulk = -1;
    // Made after the starting states, so it sees the writes of the route and nothing of the
    // set-up.
    WRITE_FOLLOWER follower;
    {
      int32_t at = at_one;
      for (size_t k = 0; k < c.elements.size(); ++k) {
        at = one.append_child(at, c.elements[k]);
        // Skips zeros and missing entries, so the follower should see no dorlet write for them
        // from the single edit either.
        if (k < c.dorlets.size() && c.dorlets[k]) one.set_dorlet_id(at, c.dorlets[k]);
      }
      last_one = c.sink ? one.insert_sink(at, in0(Y)) : at;
      // Returns the last record made: the sink when an input term is given, and otherwise the last
      // element.
      last_bulk = bulk.append_route(at_bulk, c.elements, c.dorlets, c.sink ? in0(Y) : nullptr);
    }
    EXPECT_EQ(last_bulk, last_one) << c.what;
    EXPECT_EQ(full_state(bulk, nodes), full_state(one, nodes)) << c.what;
    EXPECT_NE(full_state(bulk, nodes), before) << c.what;
    EXPECT_EQ(bulk.check_consistency(), "") << c.what;
    EXPECT_EQ(misplaced(bulk), "") << c.what;
    for (int32_t r = 0; r < one.record_count(); ++r) {
      // Dorlets are compared here record by record because the state text does not contain them.
      EXPECT_EQ(bulk.free_list_place(r), one.free_list_place(r)) << c.what << ": record " << r;
      EXPECT_EQ(bulk.get_dorlet_id(r), one.get_dorlet_id(r)) << c.what << ": record " << r;
    }
    const WRITE_FOLLOWER::SEEN& a = follower.seen[&one];
    const WRITE_FOLLOWER::SEEN& b = follower.seen[&bulk];
    EXPECT_EQ(b.written, a.written) << c.what;
    EXPECT_EQ(b.moved, a.moved) << c.what;
    EXPECT_EQ(b.appended, a.appended) << c.what;
    EXPECT_EQ(b.dorlets, a.dorlets) << c.what;
    EXPECT_EQ(b.sinks, a.sinks) << c.what;
  }
  // Refused: below a record not in use, or nothing to hang; nothing changes.
  NLX_RE_ROUTING r;
  r.attach_atom_netlist(&nl);
  const int32_t s = two_free(r);
  const std::string before = full_state(r, nodes);
  const std::vector<uint32_t> two{1, 2};
  // The first parent is a free record and the second lies beyond the array. The third call has a
  // good parent but neither elements nor a sink.
  EXPECT_EQ(r.append_route(r.free_head(), two, {}, in0(Y)), -1);
  EXPECT_EQ(r.append_route(99, two, {}, in0(Y)), -1);
  EXPECT_EQ(r.append_route(s, {}, {}, nullptr), -1);
  EXPECT_EQ(full_state(r, nodes), before);
  // The journal of a hung route gives the routing back exactly.
  {
    // The routing has two free records at this point, so the four records of the route are part
    // reused and part appended, and replay has to undo both ways as well as the dorlet on the
    // second element.
    ROUTING_JOURNAL journal;
    const std::vector<uint32_t> three{1, 2, 3}, dorlets{0, 4, 0};
    EXPECT_GE(r.append_route(s, three, dorlets, in0(Y)), 0);
    EXPECT_NE(full_state(r, nodes), before);
    journal.undo_all();
  }
  EXPECT_EQ(full_state(r, nodes), before);
  EXPECT_EQ(r.check_consistency(), "");
  EXPECT_EQ(misplaced(r), "");
}

// A sink and the chain above it hung in one edit leave the routing, its
// free list's marks and the records a listener sees move as the same chain
// built from the sink up under the driver's source does, then moved below
// the record it joins (or left there); the journal of it undoes it.
TEST_F(NlxRoutingEdits, AChainHungAboveASinkEndsAsOneBuiltFromTheSinkUp)
{
  using NLX_RE = NLX_RE_ROUTING;
  // Hides the function E inside this test. Here E is the bare bit, so E | 11 is the element word
  // for node 11.
  const int32_t E = int32_t(NLX_RE::ELEMENT_BIT);
  // Starting states: each returns the source, and the record to hang below.
  auto fresh_source = [&](NLX_RE& r) {
    const int32_t s = r.insert_source(out0(S));
    return std::pair(s, s);
  };
  auto wire_with_sinks = [&](NLX_RE& r) {
    const int32_t s = r.insert_source(out0(S));
    const int32_t w = r.append_child(s, 5);
    r.insert_sink(w, in0(X));
    r.insert_sink(w, in0(S2));
    return std::pair(s, w);
  };
  // The sink on S2 keeps the wire w in use when the branch to X is erased, so w is still there to
  // be joined while two records are free.
  auto two_free = [&](NLX_RE& r) {
    const int32_t s = r.insert_source(out0(S));
    const int32_t w = r.append_child(s, 6);
    r.insert_sink(r.append_child(w, 5), in0(X));
    r.insert_sink(w, in0(S2));
    r.erase(in0(X));  // frees the wire and the sink
    return std::pair(s, w);
  };
  auto sink_beside = [&](NLX_RE& r) {
    const int32_t s = r.insert_source(out0(S));
    r.insert_sink(s, in0(S2));
    return std::pair(s, s);
  };
  struct CASE {
    const char* what;
    std::function<std::pair<int32_t, int32_t>(NLX_RE&)> start;
    std::vector<int32_t> records;  // from the sink up; -1 virtual
  } cases[] = {
      {"below a source without children, at the array's end", fresh_source, {E | 11, E | 12, E | 13}},
      {"below a source with a sink", sink_beside, {E | 11, E | 12}},
      {"joining a wire with two sinks", wire_with_sinks, {E | 11, E | 12}},
      {"records from the free list, then a new one, joining a wire", two_free, {E | 11, -1, E | 13}},
      {"a sink alone, joining a wire", wire_with_sinks, {}},
      {"a virtual record on top", fresh_source, {E | 11, -1}},
  };
  const std::vector<NLX_ATOM_NODE*> nodes{S, S2, X, Y};
  for (const CASE& c : cases) {
    NLX_RE one, bulk;
    for (NLX_RE* r : {&one, &bulk}) r->attach_atom_netlist(&nl);
    const auto [source_one, at_one] = c.start(one);
    const auto at_bulk = c.start(bulk).second;
    ASSERT_EQ(full_state(one, nodes), full_state(bulk, nodes)) << c.what;
    const std::string before = full_state(bulk, nodes);
    int32_t sink_one = -1, sink_bulk = -1;
    std::vector<int32_t> made_one, made_bulk;
    WRITE_FOLLOWER follower;
    {
      // The step-by-step way starts with the sink below the source and puts one record at a time
      // above it, so the ids run from the sink up. The single edit must hand out its ids in that
      // same order.
      int32_t top = sink_one = one.insert_sink(source_one, in0(Y));
      made_one.push_back(top);
      for (int32_t x : c.records) {
        // The value -1 has bit 31 set like an element word, so it has to be told apart first; it
        // asks for a virtual record.
        top = x == -1 ? one.insert_virtual_connection_as_parent(top) : one.insert_wire_as_parent(top, uint32_t(x));
        made_one.push_back(top);
      }
      // Moves the finished chain to the record it joins. Where that is the source itself the chain
      // already hangs there.
      if (at_one != source_one) EXPECT_TRUE(one.move_tree_under(at_one, top)) << c.what;
      sink_bulk = bulk.insert_chain_above_sink(at_bulk, in0(Y), c.records, &made_bulk);
    }
    EXPECT_EQ(sink_bulk, sink_one) << c.what;
    EXPECT_EQ(made_bulk, made_one) << c.what;
    EXPECT_EQ(full_state(bulk, nodes), full_state(one, nodes)) << c.what;
    EXPECT_NE(full_state(bulk, nodes), before) << c.what;
    EXPECT_EQ(bulk.check_consistency(), "") << c.what;
    EXPECT_EQ(misplaced(bulk), "") << c.what;
    for (int32_t r = 0; r < one.record_count(); ++r)
      EXPECT_EQ(bulk.free_list_place(r), one.free_list_place(r)) << c.what << ": record " << r;
    // The order of first writes is left out of this comparison: the step-by-step way hangs the
    // chain below the source before moving it, and so may touch records the single edit has no
    // need to write.
    const WRITE_FOLLOWER::SEEN& a = follower.seen[&one];
    const WRITE_FOLLOWER::SEEN& b = follower.seen[&bulk];
    EXPECT_EQ(b.moved, a.moved) << c.what;
    EXPECT_EQ(b.appended, a.appended) << c.what;
    EXPECT_EQ(b.sinks, a.sinks) << c.what;
  }
  // Refused: below a record not in use, or no input; nothing changes.
  NLX_RE r;
  r.attach_atom_netlist(&nl);
  const int32_t s = two_free(r).first;
  const std::string before = full_state(r, nodes);
  const std::vector<int32_t> two{E | 1, E | 2};
  // The parent is a free record, then an id beyond the array, then a good one without an input
  // term. Each gives -1 before anything is written, as the state comparison below requires.
  EXPECT_EQ(r.insert_chain_above_sink(r.free_head(), in0(Y), two), -1);
  EXPECT_EQ(r.insert_chain_above_sink(99, in0(Y), two), -1);
  EXPECT_EQ(r.insert_chain_above_sink(s, nullptr, two), -1);
  EXPECT_EQ(full_state(r, nodes), before);
  // The journal of a hung chain gives the routing back exactly.
  {
    ROUTING_JOURNAL journal;
    EXPECT_GE(r.insert_chain_above_sink(s, in0(Y), two), 0);
    EXPECT_NE(full_state(r, nodes), before);
    journal.undo_all();
  }
  EXPECT_EQ(full_state(r, nodes), before);
  EXPECT_EQ(r.check_consistency(), "");
  EXPECT_EQ(misplaced(r), "");
}

TEST_F(NlxRoutingEdits, SplitAtRoutingRegistersKeepsTheMergedTree)
{
  NLX_ATOM_NODE* reg = make_atom(nl, NLX_ATOM_TYPE_FF, "pipe");
  reg->create_input_term(NLX_IPORT::D);
  reg->create_output_term(NLX_OPORT::Q);
  reg->set_mode(NLX_PHYS_VOLU);
  // The location carries the element word of node 42, the wire added below. That is how the
  // register and the wire are matched for the split.
  reg->set_location(273, 0x80000000u | 42);
  int32_t r = rt.insert_source(out0(S));
  int32_t w = rt.append_child(r, 42);
  int32_t x = rt.insert_sink(w, in0(X));
  int32_t y = rt.insert_sink(w, in0(Y));
  // Returns the number of splits made. The second call finds the wire already leading into the
  // register and adds nothing.
  EXPECT_EQ(rt.split_at_all_routing_registers(), 1u);
  EXPECT_EQ(rt.split_at_all_routing_registers(), 0u) << "already split";
  EXPECT_EQ(rt.check_consistency(), "");
  // The wire's raw child is now the upstream half, which ends at the register's D input. Its twin
  // is a raw root on the Q output and carries the former children of the wire.
  int32_t up = rt.raw_first_child(w);
  ASSERT_TRUE(rt.is_split_record(up));
  int32_t down = rt.get_split_twin(up);
  EXPECT_EQ(rt.raw_parent(down), -1);
  EXPECT_EQ(rt.get_port_term(rt.raw_element(up)), reg->get_input_term_by_type(NLX_IPORT::D));
  // In the merged view the wire still has its two sinks and there is one root, so code that walks
  // this view sees no change from the split.
  EXPECT_EQ(list(rt.children(w)), fmt::format("{},{}", x, y));
  EXPECT_EQ(rt.get_parent(x), w);
  EXPECT_EQ(list(rt.roots()), std::to_string(r));
  EXPECT_EQ(rt.raw_source_record(out0(reg)), down);
  EXPECT_EQ(rt.find_source_record(out0(reg)), -1);
  // Erasing the upstream record leaves the register's output tree as an ordinary root.
  rt.erase_record(up);
  // Without its other half the record loses the split bit, so the find lookup that gave -1 above
  // now returns it.
  EXPECT_FALSE(rt.is_split_record(down));
  EXPECT_EQ(rt.find_source_record(out0(reg)), down);
  EXPECT_EQ(rt.check_consistency(), "");
}

TEST(NlxRoutingLoad, DamagedArraysAreRefused)
{
  auto base = [] {
    // The smallest forest with a link of each sort: a virtual root 0 and element 5 as its only
    // child, each linking back to itself as an only sibling.
    return std::vector<REC>{{-1, 1, 0, -1, -1}, {E(5), -1, 1, -1, 0}};
  };
  struct CASE {
    const char* what;
    std::function<void(std::vector<REC>&, NLX_RE_ROUTING_HEADER&)> damage;
  } cases[] = {
      {"link beyond the array", [](auto& r, auto&) { r[1].parent = 7; }},
      {"wrong parent", [](auto& r, auto&) { r[1].parent = 1; }},
      {"sibling cycle", [](auto& r, auto&) { r[1].next_sibling = 1; }},
      {"child of itself", [](auto& r, auto&) { r[0].first_child = 0; }},
      {"port beyond the table", [](auto& r, auto&) { r[1].element = 3; }},
      {"free count", [](auto&, auto& h) { h.free_count = 1; }},
      {"root chain end", [](auto&, auto& h) { h.last_root = 1; }},
      {"unreachable record", [](auto& r, auto&) { r.push_back({-1, -1, 2, -1, -1}); }},
  };
  for (const auto& c : cases) {
    auto recs = base();
    // First and last root are 0, there is no free head and the count is 0. A damage may change
    // this header as well as the records.
    NLX_RE_ROUTING_HEADER h{0, 0, -1, 0};
    c.damage(recs, h);
    NLX_RE_ROUTING rt;
    // The port table is passed empty, so any element without bit 31, such as 3, lies beyond it. A
    // refused load must leave the routing with no records and not with part of the array.
    EXPECT_NE(rt.load_raw(recs, h, {}, {}, {}, {}, {}, {}), "") << c.what;
    EXPECT_EQ(rt.record_count(), 0) << c.what;
  }
  NLX_RE_ROUTING rt;
  // The undamaged arrays load, which shows that the refusals above come from the damage and not
  // from the base.
  EXPECT_EQ(rt.load_raw(base(), NLX_RE_ROUTING_HEADER{0, 0, -1, 0}, {}, {}, {}, {}, {}, {}), "");
}

// The names of the closed edits: the last 256, oldest first, however many
// edits came before.
TEST(NlxRoutingEditNames, TheLast256OldestFirst)
{
  // The counts lie around 256 and its multiples, where a store that wraps round would go wrong
  // first.
  for (int edits : {0, 1, 255, 256, 257, 511, 512, 513, 1000, 1300}) {
    NLX_RE_ROUTING rt;
    // Makes a temporary that is destroyed at the end of the statement, so each edit is opened and
    // closed before the next begins.
    for (int k = 0; k < edits; ++k) NLX_RE_ROUTING_MODIFIER(rt, "edit " + std::to_string(k));
    const auto names = rt.committed_changes();
    const int kept = std::min(edits, 256);
    ASSERT_EQ(int(names.size()), kept) << edits << " edits";
    // With 257 edits 256 are kept and the oldest is "edit 1"; with 1300 it is "edit 1044".
    for (int k = 0; k < kept; ++k) EXPECT_EQ(names[size_t(k)], "edit " + std::to_string(edits - kept + k)) << edits;
  }
}

}  // namespace

// ------------------------------------------------------------ IO chain and insertion paths

TEST(NlxIoChain, TheInputBufferBehindATopLevelPort)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok());
  NLX_ATOM_NODE* port = NLX_ATOM_FACTORY::create_boundary_port(fx.design().family(), true);
  port->set_instance_name(fx.netlist().get_namespace()->create_instance_name_from_path("din"));
  fx.netlist().add_node(port);
  NLX_ATOM_NODE* pad = fx.add_atom(NLX_ATOM_TYPE_IOPAD, "din~pad");
  NLX_ATOM_NODE* ibuf = fx.add_atom(NLX_ATOM_TYPE_IBUF, "din~ibuf");
  NLX_ATOM_NODE* lut = fx.add_lut("lut", 2);
  // The chain is built one connection at a time, and each lookup is first tried while its link is
  // missing, where it must give null.
  EXPECT_EQ(CUT_ATOM_IO::get_input_pad_from_bp(port), nullptr) << "a port that drives no pad";
  fx.connect(port, pad, NLX_IPORT::PAD_FROM_PORT);
  EXPECT_EQ(CUT_ATOM_IO::get_input_buffer(pad), nullptr) << "a pad that drives no buffer";
  fx.connect(pad, ibuf, NLX_IPORT::IBUF_PAD);
  fx.connect(ibuf, lut, NLX_IPORT::DATAA);
  EXPECT_EQ(CUT_ATOM_IO::get_input_pad_from_bp(port), pad);
  EXPECT_EQ(CUT_ATOM_IO::get_input_buffer(pad), ibuf);
  EXPECT_EQ(CUT_ATOM_IO::get_input_pad_from_bp(pad), nullptr) << "not a port";
  EXPECT_EQ(CUT_ATOM_IO::get_input_buffer(ibuf), nullptr) << "not a pad";
  EXPECT_EQ(CUT_ATOM_IO::get_input_buffer(nullptr), nullptr);
}

// The insertion path runs at least the distance between its ends, in
// sectors; a connection inside one tile runs none; the delay is the sum of
// the route's elements.
TEST(NlxInsertionPath, TheLongestRouteInSectorsAndItsDelay)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok());
  auto device = HWM_UTILITY::obtain_device("ZX1S");
  ASSERT_TRUE(device) << device.error;
  HWM_UTILITY::set_current_device(*device);
  NLX_ATOM_NODE* lut = fx.add_lut("lut", 2);
  NLX_ATOM_NODE* near = fx.add_ff("near");
  NLX_ATOM_NODE* far = fx.add_ff("far");
  ASSERT_EQ(fx.place(lut, "X2_Y3_N0"), "");
  ASSERT_EQ(fx.place(near, "X2_Y3_N1"), "");
  // Both ends are in the tile X2_Y3 and differ in the N position alone, so the path has no length
  // while the route still has a delay.
  NLX_ATOM_ITERM* to_near = fx.connect(lut, near, NLX_IPORT::D);
  ASSERT_EQ(fx.route_connection(to_near), "");
  const auto db = CLK::obtain_block_db(fx.device(), false);
  ASSERT_TRUE(db);
  // Looked up after the first route, which makes the record. The same id is used again after the
  // second route, which starts from the same output.
  const int32_t source = fx.routing().find_source_record(lut->get_preferred_oterm());
  const JIV::INSERTION_PATH_USAGE alone = JIV::insertion_path_usage(fx.routing(), *db, source);
  EXPECT_EQ(alone.length, 0.0f);
  EXPECT_GT(alone.delay.max, 0);

  const DEV_SECTORS& s = db->sectors();
  // One tile past the second boundary in both directions, so the far register lies in another
  // sector column and row than the start.
  const int fx_far = s.x_boundaries()[1] + 1, fy_far = s.y_boundaries()[1] + 1;
  ASSERT_EQ(fx.place(far, fmt::format("X{}_Y{}_N1", fx_far, fy_far)), "");
  NLX_ATOM_ITERM* to_far = fx.connect(lut, far, NLX_IPORT::D);
  ASSERT_EQ(fx.route_connection(to_far), "");
  const JIV::INSERTION_PATH_USAGE both = JIV::insertion_path_usage(fx.routing(), *db, source);
  // Turns a tile coordinate into sectors: the index of the sector plus the fraction covered within
  // it. With boundaries 0, 10, 20 the tile 2 gives 0.2 and the tile 11 gives 1.1. A tile at or
  // past the last boundary gives the index of that boundary.
  auto sector = [](const std::vector<int>& b, int v) {
    for (size_t i = 0; i + 1 < b.size(); ++i)
      if (v < b[i + 1]) return float(i) + float(v - b[i]) / float(b[i + 1] - b[i]);
    return float(b.size() - 1);
  };
  // The distance is taken along x and y separately and added, because sectors need not be of equal
  // size and a plain difference of tiles would not give sectors.
  const float least = std::abs(sector(s.x_boundaries(), fx_far) - sector(s.x_boundaries(), 2)) +
                      std::abs(sector(s.y_boundaries(), fy_far) - sector(s.y_boundaries(), 3));
  // A lower bound and not an equality, as a route may make detours; the small term allows for
  // rounding in the float sums.
  EXPECT_GE(both.length + 1e-4f, least);
  EXPECT_GT(both.delay.max, alone.delay.max);
  // Ends the use of the device set above, so that code run after this test does not find it as the
  // current one.
  HWM_UTILITY::set_current_device(nullptr);
}
