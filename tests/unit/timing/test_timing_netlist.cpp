// The timing netlist's structure: paged node array, lookups, cell arcs per
// atom type, loops, and the debug copy / sort / dump.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "timing_test_util.h"

namespace {

// 52 unplaced registers: 5 nodes each (D, CLK, ENA, CLR, Q), ids 0..259 in
// netlist order, so register 51 owns slot 255 of page 0 and slots 0..3 of page 1.
TEST(timing_netlist, PagedNodeArrayFollowsTheLookupRules)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok());
  std::vector<NLX_ATOM_NODE*> regs;
  for (int i = 0; i < 52; ++i) regs.push_back(fx.add_ff("f" + std::to_string(i)));
  KEM_NETLIST kem(fx.design());
  // Each register gives five nodes, so 52 x 5 = 260. At 256 slots a page that takes two pages, the
  // second holding just ids 256 to 259.
  ASSERT_EQ(kem.get_node_count(), 260u);
  ASSERT_EQ(kem.get_num_pages(), 2u);
  struct CASE {
    uint32_t id;
    const char* name;  // null: no node
  };
  // Ids 255 and 256 sit on either side of the page border. The null cases differ in where the
  // lookup must stop: 260 is in a page that exists but past the last node, while 1 << 20 is page
  // 4096, far outside the table of two.
  const CASE before[] = {{0, "f0|D"}, {4, "f0|Q"}, {255, "f51|D"}, {256, "f51|CLK"}, {259, "f51|Q"},
                         {260, nullptr}, {0xFFFFFFFFu, nullptr}, {1u << 20, nullptr}};
  for (const CASE& k : before) {
    const KEM_NODE* n = kem.get_node(k.id);
    if (!k.name) {
      EXPECT_EQ(n, nullptr) << k.id;
      continue;
    }
    ASSERT_NE(n, nullptr) << k.id;
    EXPECT_EQ(n->get_id(), k.id);
    EXPECT_EQ(n->get_name(), k.name);
    // The raw layout the library reads: page id >> 8, slot id & 0xff.
    EXPECT_EQ(&kem.get_node_pages()[k.id >> 8][k.id & 0xff], n);
  }
  // Taken before the deletion, because afterwards the lookup gives null for this id. Id 257 is
  // slot 1 of page 1, the ENA input of register 51.
  const KEM_NODE* held = kem.get_node(257);
  // Register 51 goes: page 1 has no live slot left and leaves the table; slot
  // 255 of page 0 is free (first word all ones).
  ASSERT_TRUE(fx.netlist().delete_node(regs[51]));
  // Deleting the atom changes the design netlist; the taint names the atom whose nodes the next
  // update_timing has to derive again. The atom object is still read here for its id and is
  // brought back later in the test.
  kem.get_taint_manager()->taint_atom(regs[51]->get_id());
  kem.update_timing();
  EXPECT_EQ(kem.get_node_count(), 260u) << "ids are not reused";
  EXPECT_EQ(kem.get_num_pages(), 2u);
  EXPECT_EQ(kem.get_node_pages()[1], nullptr);
  EXPECT_EQ(kem.get_node(257), nullptr) << "missing page";
  // The slot is read raw because get_node gives null both for a missing page and for a free slot.
  // Page 0 stays in the table, since its other 255 slots are still live, so code that walks the
  // pages must test this word.
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(&kem.get_node_pages()[0][255]), 0xFFFFFFFFu);
  EXPECT_EQ(kem.get_node(255), nullptr) << "free slot";
  EXPECT_NE(kem.get_node(254), nullptr);
  EXPECT_TRUE(held->is_free()) << "a held pointer stays readable and reads as free";
  // It comes back with new ids at the end.
  ASSERT_TRUE(fx.netlist().undelete_node(regs[51]));
  kem.get_taint_manager()->taint_atom(regs[51]->get_id());
  kem.update_timing();
  // The five nodes are appended as ids 260 to 264 in the order D, CLK, ENA, CLR, Q, which makes
  // the count 265 and puts Q at 264. The old ids 255 to 259 stay empty, as the check of 257 below
  // confirms.
  EXPECT_EQ(kem.get_node_count(), 265u);
  EXPECT_EQ(kem.get_kem_node_from_oterm(out(regs[51]))->get_id(), 264u);
  EXPECT_EQ(kem.get_node(257), nullptr);
}

// Goes from term to node and back, then from name to node. A node stands for exactly one term, so
// one of get_iterm and get_oterm is null, and the input port flag tells which side it is on.
TEST(timing_netlist, NodesStandForTermsAndAreFoundByName)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok());
  REG_LUT_REG c(fx);
  // Made through the factory instead of the fixture so that it has no instance name. Its nodes
  // must still have a usable name, built from the atom id as "atom<id>|Q".
  NLX_ATOM_NODE* unnamed = NLX_ATOM_FACTORY::create_node(fx.design().family(), NLX_ATOM_TYPE_FF);
  unnamed->create_input_term(NLX_IPORT::D);
  unnamed->create_output_term(NLX_OPORT::Q);
  fx.netlist().add_node(unnamed);
  KEM_NETLIST kem(fx.design());
  KEM_NODE* d = kem.get_kem_node_from_iterm(c.to_r2);
  KEM_NODE* q = kem.get_kem_node_from_oterm(out(c.r1));
  ASSERT_TRUE(d && q);
  EXPECT_EQ(d->get_flags() & KEM_NODE_FLAG_INPUT_PORT, KEM_NODE_FLAG_INPUT_PORT);
  EXPECT_EQ(d->get_iterm(), c.to_r2);
  EXPECT_EQ(d->get_oterm(), nullptr);
  EXPECT_EQ(q->get_flags() & KEM_NODE_FLAG_INPUT_PORT, 0u);
  EXPECT_EQ(q->get_oterm(), out(c.r1));
  EXPECT_EQ(q->get_iterm(), nullptr);
  EXPECT_EQ(q->get_atom_id(), c.r1->get_id());
  // The cast hands an input term to the output lookup on purpose. The lookup must notice the wrong
  // direction and give null, not the node of r2|D.
  EXPECT_EQ(kem.get_kem_node_from_oterm(reinterpret_cast<const NLX_ATOM_OTERM*>(c.to_r2)), nullptr)
      << "an input term is not found as an output";
  EXPECT_EQ(d->get_name(), "r2|D");
  EXPECT_EQ(q->get_debug_id_string(), fmt::format("KEM_NODE#{}(r1|Q)", q->get_id()));
  EXPECT_EQ(kem.find_node("r2|D", 0), d);
  // Names are matched with case, so "r2|d" is not "r2|D".
  EXPECT_EQ(kem.find_node("r2|d", 0), nullptr);
  EXPECT_EQ(kem.find_node("nothing", 0), nullptr);
  EXPECT_NE(kem.find_node(fmt::format("atom{}|Q", unnamed->get_id()), 0), nullptr) << "unnamed atoms";
  for (uint32_t id = 0; id < kem.get_node_count(); ++id) {
    if (KEM_NODE* n = kem.get_node(id)) {
      // A node can be expected back as itself only because the names in this design are all
      // different; the next test covers two atoms that share a name.
      EXPECT_EQ(kem.find_node(n->get_name()), n) << n->get_name();
    }
  }
  const KEM_NODE* clk_out = kem.get_kem_node_from_oterm(out(c.clk));
  ASSERT_NE(clk_out, nullptr) << "top-level ports are timed";
  EXPECT_TRUE(clk_out->is_clock_source());
  EXPECT_EQ(kem.get_nodes_of_atom(c.lut->get_id()).size(), 5u) << "four inputs and the output";
}

// Names with levels, escaped characters and indexes; two atoms of one name
// (the first node of a name is found); an atom whose name is the root (named
// by its id). Every node is found by its own name, and a name no node has,
// even one a node's name begins or ends with, finds none.
TEST(timing_netlist, EveryNodeIsFoundByItsNameAmongLevelsEscapesAndTwins)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok());
  // Levels are joined with "|", so a "|", ":" or "\" inside one level is escaped with a backslash
  // in the node's name, while brackets stay as they are. The single level "a|b" under blk thus
  // reads blk|a\|b and can't be taken for two levels a and b.
  ARX_NAMESPACE* ns = fx.netlist().get_namespace();
  ARX_INSTANCE_NAME* block = ns->create_instance_name("blk");
  ARX_INSTANCE_NAME* inner = ns->create_instance_name("in:ner", "", "", block);
  struct CASE {
    ARX_INSTANCE_NAME* name;
    const char* d;  // the name of its D input
  };
  // The last case gives a register the name blk itself, which is also the parent level of other
  // registers, so the search must accept a name that ends where longer ones go on.
  const CASE cases[] = {
      {ns->create_instance_name("q", "", "", inner), "blk|in\\:ner|q|D"},
      {ns->create_instance_name("a|b", "", "", block), "blk|a\\|b|D"},
      {ns->create_instance_name("back\\slash[3]"), "back\\\\slash[3]|D"},
      {block, "blk|D"},
  };
  std::vector<NLX_ATOM_NODE*> regs;
  for (const CASE& k : cases) {
    // add_ff is given a plain string, so the register first gets a throwaway name and then the
    // name object with its levels. All renaming is done before the timing netlist is built below.
    NLX_ATOM_NODE* r = fx.add_ff("unused");
    r->set_instance_name(k.name);
    regs.push_back(r);
  }
  // Twins: the second register of the name "blk|in:ner|q".
  NLX_ATOM_NODE* twin = fx.add_ff("twin");
  twin->set_instance_name(cases[0].name);
  NLX_ATOM_NODE* rooted = fx.add_ff("rooted");
  rooted->set_instance_name(ns->get_root());
  REG_LUT_REG c(fx);
  KEM_NETLIST kem(fx.design());
  for (size_t i = 0; i < regs.size(); ++i) {
    KEM_NODE* d = kem.get_kem_node_from_iterm(in(regs[i], NLX_IPORT::D));
    ASSERT_NE(d, nullptr) << cases[i].d;
    EXPECT_EQ(d->get_name(), cases[i].d);
    EXPECT_EQ(kem.find_node(cases[i].d), d) << cases[i].d;
  }
  KEM_NODE* first = kem.get_kem_node_from_iterm(in(regs[0], NLX_IPORT::D));
  KEM_NODE* second = kem.get_kem_node_from_iterm(in(twin, NLX_IPORT::D));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(second->get_name(), first->get_name());
  // The rule is that the lowest id wins. The test compares the two ids instead of assuming which
  // register got its nodes first.
  EXPECT_EQ(kem.find_node(first->get_name()), first->get_id() < second->get_id() ? first : second)
      << "the first of twins";
  EXPECT_EQ(kem.find_node(fmt::format("atom{}|D", rooted->get_id())),
            kem.get_kem_node_from_iterm(in(rooted, NLX_IPORT::D)));
  // Near misses of real names: an unescaped colon, a trailing blank, a missing port, a missing
  // first letter, nothing at all, a port with no atom, and an unescaped bar. A search that
  // compared only a prefix or a suffix would find some of them.
  for (const char* none : {"blk|in:ner|q|D", "blk|in\\:ner|q|D ", "blk|in\\:ner|q", "lk|D", "", "|D", "blk|a|b|D"})
    EXPECT_EQ(kem.find_node(none), nullptr) << "\"" << none << "\"";
  size_t named = 0;
  for (uint32_t id = 0; id < kem.get_node_count(); ++id)
    if (KEM_NODE* n = kem.get_node(id)) {
      KEM_NODE* found = kem.find_node(n->get_name());
      ASSERT_NE(found, nullptr) << n->get_name();
      EXPECT_EQ(found->get_name(), n->get_name());
      // With twins the node found may be another one of the same name, but never one with a higher
      // id.
      EXPECT_LE(found->get_id(), n->get_id()) << n->get_name();
      named += found == n ? 1 : 0;
    }
  // The twin's five nodes are each hidden behind the first register's node of the same name. The
  // sum also needs every id below the count to be live, which holds because nothing has been
  // deleted yet.
  EXPECT_EQ(named + 5, kem.get_node_count()) << "every node but the twin's five is found as itself";
  // A register renamed and the index made again from the new names.
  ASSERT_TRUE(fx.netlist().delete_node(regs[1]));
  // The name lookups above have already run, so this also checks that an index made before the
  // deletion is not used after the update: the deleted name must be gone and the others must still
  // lead to their nodes.
  kem.get_taint_manager()->taint_atom(regs[1]->get_id());
  kem.update_timing();
  EXPECT_EQ(kem.find_node(cases[1].d), nullptr) << "a deleted register's name";
  EXPECT_EQ(kem.find_node(cases[2].d), kem.get_kem_node_from_iterm(in(regs[2], NLX_IPORT::D)));
}

TEST(timing_netlist, CellArcsFollowTheAtomType)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok());
  NLX_ATOM_NODE* lut = fx.add_lut("lut", 6);
  NLX_ATOM_NODE* ff = fx.add_ff("ff");
  NLX_ATOM_NODE* ibuf = fx.add_atom(NLX_ATOM_TYPE_IBUF, "ibuf");
  NLX_ATOM_NODE* buf = fx.add_atom(NLX_ATOM_TYPE_CLKBUF, "buf");
  NLX_ATOM_NODE* ram = fx.add_atom(NLX_ATOM_TYPE_RAM, "ram");
  // The RAM's clock, address and data terms are created by hand, before the timing netlist is
  // built, so that its launch and check arcs have terms to join.
  ram->create_input_term(NLX_IPORT::RAM_CLK0);
  ram->create_input_term(NLX_IPORT::RAM_ADDR);
  ram->create_output_term(NLX_OPORT::RAM_DATA);
  KEM_NETLIST kem(fx.design());
  // (from node, to node) -> kind and max delay.
  auto arc = [&](NLX_ATOM_TERM* from, NLX_ATOM_TERM* to) -> std::pair<int, int32_t> {
    KEM_NODE* a = kem.get_kem_node_from_term(from);
    KEM_NODE* b = kem.get_kem_node_from_term(to);
    if (!a || !b) return {-1, 0};
    for (KEM_EDGE* e : kem.fanout(a))
      if (e->get_to_node() == b) return {int(e->get_kind()), e->get_max_delay()};
    return {-1, 0};
  };
  using K = KEM_EDGE_KIND;
  struct CASE {
    const char* what;
    NLX_ATOM_TERM* from;
    NLX_ATOM_TERM* to;
    K kind;
    int32_t delay;
  };
  // A check arc runs from the clock pin to the data pin it guards and carries the setup time as
  // its delay; a launch arc runs from the clock pin to the output. A LUT's delay depends on the
  // input used, 50 through DATAA and 100 through DATAF.
  const CASE cases[] = {
      {"LUT DATAA", in(lut, NLX_IPORT::DATAA), out(lut), K::CELL, 50},
      {"LUT DATAF", in(lut, NLX_IPORT::DATAF), out(lut), K::CELL, 100},
      {"register clock to Q", in(ff, NLX_IPORT::CLK), out(ff), K::LAUNCH, 80},
      {"register setup at D", in(ff, NLX_IPORT::CLK), in(ff, NLX_IPORT::D), K::CHECK, 40},
      {"register setup at enable", in(ff, NLX_IPORT::CLK), in(ff, NLX_IPORT::SECONDARY_3), K::CHECK, 40},
      {"input buffer", in(ibuf, NLX_IPORT::IBUF_PAD), out(ibuf), K::CELL, 200},
      {"clock buffer", in(buf, NLX_IPORT::CLKBUF_IN), out(buf), K::CELL, 100},
      {"RAM clock to out", in(ram, NLX_IPORT::RAM_CLK0), ram->get_output_term_by_type(NLX_OPORT::RAM_DATA), K::LAUNCH, 300},
      {"RAM address setup", in(ram, NLX_IPORT::RAM_CLK0), in(ram, NLX_IPORT::RAM_ADDR), K::CHECK, 60},
  };
  for (const CASE& k : cases) EXPECT_EQ(arc(k.from, k.to), std::make_pair(int(k.kind), k.delay)) << k.what;
  // A data path ends at D, and the next one starts at the clock pin through the launch arc. An arc
  // from D to Q would join the two into one path.
  EXPECT_EQ(arc(in(ff, NLX_IPORT::D), out(ff)).first, -1) << "no arc through a register";
  const KEM_NODE* clr = kem.get_kem_node_from_iterm(in(ff, NLX_IPORT::SECONDARY_2));
  ASSERT_NE(clr, nullptr);
  // Nothing drives the clear pin in this design, so its fanin can hold only the register's own
  // check arcs, and every edge met here must carry the flags.
  for (KEM_EDGE* e : kem.fanin(clr)) {
    EXPECT_EQ(e->get_kind(), K::CHECK);
    EXPECT_TRUE(e->get_flags() & KEM_EDGE_FLAG_ASYNC) << "clear is checked as recovery / removal";
    EXPECT_TRUE(e->get_flags() & KEM_EDGE_FLAG_NOT_INTERCONNECT);
  }
  EXPECT_TRUE(kem.get_kem_node_from_iterm(in(ff, NLX_IPORT::D))->is_timing_endpoint());
  EXPECT_FALSE(kem.get_kem_node_from_iterm(in(lut, NLX_IPORT::DATAA))->is_timing_endpoint());
}

// r1 -> a -> r2 with a loop a -> b -> a: the loop is cut, the rest is timed,
// and the result does not depend on the order the netlist was built in.
TEST(timing_netlist, CombinationalLoopsAreCut)
{
  // Builds one circuit in two ways: only the order in which the loop's two connections are made
  // differs. It returns r2's D term, the endpoint whose slacks are compared.
  auto build = [](NLX_FIXTURE& fx, bool reversed) {
    NLX_ATOM_NODE* clk = add_port(fx, "clk");
    NLX_ATOM_NODE* r1 = fx.add_ff("r1");
    NLX_ATOM_NODE* a = fx.add_lut("a", 2);
    NLX_ATOM_NODE* b = fx.add_lut("b", 2);
    NLX_ATOM_NODE* r2 = fx.add_ff("r2");
    fx.place(r1, "X2_Y1_N1");
    fx.place(a, "X2_Y2_N0");
    fx.place(b, "X3_Y2_N0");
    fx.place(r2, "X3_Y4_N1");
    fx.connect(clk, r1, NLX_IPORT::CLK);
    fx.connect(clk, r2, NLX_IPORT::CLK);
    if (reversed) {
      fx.connect(b, a, NLX_IPORT::DATAB);
      fx.connect(a, b, NLX_IPORT::DATAA);
    } else {
      fx.connect(a, b, NLX_IPORT::DATAA);
      fx.connect(b, a, NLX_IPORT::DATAB);
    }
    fx.connect(r1, a, NLX_IPORT::DATAA);
    return fx.connect(a, r2, NLX_IPORT::D);
  };
  NLX_FIXTURE f1("ZX1S"), f2("ZX1S");
  NLX_ATOM_ITERM* d1 = build(f1, false);
  NLX_ATOM_ITERM* d2 = build(f2, true);
  KEM_NETLIST k1(f1.design()), k2(f2.design());
  EXPECT_TRUE(k1.get_last_update_stats().relevelled);
  // The slacks are kept per clock. Comparing the whole maps also catches a clock that appears in
  // only one of the two builds.
  const auto s1 = node_slacks(k1, d1);
  EXPECT_EQ(s1, node_slacks(k2, d2));
  ASSERT_EQ(s1.size(), 1u) << "r1 still reaches r2";
  size_t cut = 0;
  // Counts the live edges that is_for_wiv leaves out. The four are the connection a to b, b's arc
  // from DATAA, the connection b to a, and a's arc from DATAB. The arc from a's DATAA is not on
  // the loop, which is why r1 still reaches r2.
  for (uint32_t id = 0; id < k1.get_edge_count(); ++id)
    if (KEM_EDGE* e = k1.get_edge(id); e && !e->is_for_wiv()) ++cut;
  EXPECT_EQ(cut, 4u) << "both LUT arcs on the loop and both connections";
}

TEST(timing_netlist, CopySortAndDumpKeepTheResults)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok());
  REG_LUT_REG c(fx);
  KEM_NETLIST kem(fx.design());
  // Make the ids non-canonical: the LUT is rebuilt with new node ids.
  fx.netlist().delete_node(c.lut);
  // The update between the deletion and the return matters: it frees the LUT's old ids, so that
  // the returning atom gets new ones at the end and the array keeps holes. The copy and the sort
  // are then tested on an array with gaps.
  kem.get_taint_manager()->taint_atom(c.lut->get_id());
  kem.update_timing();
  fx.netlist().undelete_node(c.lut);
  kem.get_taint_manager()->taint_atom(c.lut->get_id());
  const int32_t slack = node_slacks(kem, c.to_r2)["clk"];

  std::unique_ptr<KEM_NETLIST> copy = kem.copy();
  EXPECT_EQ(copy->get_node_count(), kem.get_node_count());
  EXPECT_EQ(copy->get_edge_count(), kem.get_edge_count());
  for (uint32_t id = 0; id < kem.get_node_count(); ++id) {
    // The copy keeps the ids, holes included, so an id means the same node in both netlists.
    ASSERT_EQ(copy->get_node(id) != nullptr, kem.get_node(id) != nullptr) << id;
    if (KEM_NODE* n = copy->get_node(id)) {
      // A copied node that still pointed at the source netlist would lead callers back into kem.
      EXPECT_EQ(n->get_netlist(), copy.get());
    }
  }
  EXPECT_EQ(node_slacks(*copy, c.to_r2)["clk"], slack);

  // Kept from before the sort, which renumbers the nodes; the dump must differ afterwards although
  // the slack does not.
  const std::string before = kem.dump_text();
  kem.sort();
  // Sorting drops the free ids, so the count of ids falls to the count of live nodes. The loop
  // below relies on this, as it passes each id's node on without a null test.
  EXPECT_EQ(kem.get_node_count(), kem.get_live_node_count()) << "dense after sorting";
  for (uint32_t id = 1; id < kem.get_node_count(); ++id)
    EXPECT_TRUE(kem_canonical_less(kem.get_node(id - 1), kem.get_node(id)));
  EXPECT_EQ(node_slacks(kem, c.to_r2)["clk"], slack);
  EXPECT_NE(kem.dump_text(), before);

  // The process id in the name keeps test runs going on at the same time from writing to one file.
  const std::string path = (std::filesystem::temp_directory_path() / fmt::format("timing_dump_{}.txt", ::getpid())).string();
  std::string err;
  ASSERT_TRUE(kem.dump_netlist(path, &err)) << err;
  std::ifstream f(path);
  std::stringstream text;
  text << f.rdbuf();
  EXPECT_EQ(text.str(), kem.dump_text());
  std::filesystem::remove(path);
  // The directory does not exist, so the dump must return false and name the path in its message.
  EXPECT_FALSE(kem.dump_netlist("/nonexistent-dir/x/dnc_sta_ilm.timing", &err));
  EXPECT_NE(err.find("/nonexistent-dir/x/dnc_sta_ilm.timing"), std::string::npos) << err;
}

TEST(timing_netlist, AnnotatedDelaysHoldUntilTheEdgeIsDerivedAgain)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok());
  REG_LUT_REG c(fx);
  KEM_NETLIST kem(fx.design());
  KEM_EDGE* e = kem.get_ic_edge_to_iterm(c.to_r2);
  ASSERT_NE(e, nullptr);
  EXPECT_FALSE(e->has_annotated_delay());
  EXPECT_EQ(e->get_iterm(), c.to_r2);
  // The edge's maximum is the larger of the two max values, 340 over 330, and its minimum the
  // smaller of the two min values, 290 under 300. Rise and fall each supply one, so mixing up the
  // arguments would show.
  e->set_4_delays(340, 300, 330, 290);  // (max rise, min rise, max fall, min fall)
  EXPECT_TRUE(e->has_annotated_delay());
  EXPECT_EQ(e->get_max_delay(), 340);
  EXPECT_EQ(e->get_min_delay(), 290);
  // The estimate for this connection is 140 ps, so 340 adds 200 to the path and takes the setup
  // slack from 550 to 350.
  EXPECT_EQ(node_slacks(kem, c.to_r2)["clk"], 550 - 200);
  // Hold slack grows with the minimum delay: 290 is 178 above the estimate's minimum of 112, and
  // 308 is the hold slack without the annotation.
  EXPECT_EQ(sta_get_node_worst_hold_slack(kem.get_kem_node_from_iterm(c.to_r2)), 308 + 178);
  // A full update derives every edge again, which drops the annotation and restores the 550.
  // Callers who want to keep their own delays must set them again afterwards.
  kem.full_update_timing();
  EXPECT_FALSE(e->has_annotated_delay());
  EXPECT_EQ(node_slacks(kem, c.to_r2)["clk"], 550);
}

}  // namespace

// A pad's input delay chain lengthens the input buffer it feeds, its output
// delay chain the pad's input from the output buffer; a change of either is
// picked up by the next update.
TEST(timing_netlist, PadDelayChainsDelayTheirSide)
{
  NLX_FIXTURE fx("ZX1S");
  ASSERT_TRUE(fx.ok());
  NLX_ATOM_NODE* in_pad = fx.add_atom(NLX_ATOM_TYPE_IOPAD, "in_pad");
  in_pad->create_output_term(NLX_OPORT::PAD);
  NLX_ATOM_NODE* ibuf = fx.add_atom(NLX_ATOM_TYPE_IBUF, "ibuf");
  fx.connect(in_pad, ibuf, NLX_IPORT::IBUF_PAD);
  NLX_ATOM_NODE* obuf = fx.add_atom(NLX_ATOM_TYPE_OBUF, "obuf");
  NLX_ATOM_NODE* out_pad = fx.add_atom(NLX_ATOM_TYPE_IOPAD, "out_pad");
  fx.connect(obuf, out_pad, NLX_IPORT::PAD_FROM_OBUF);
  KEM_NETLIST kem(fx.design());
  // This test taints no atom by hand, unlike those that delete atoms. The tracker is attached to
  // kem before the parameters change, and update_timing is the only call that follows them.
  WIV_CHANGE_TRACKER tracker(&kem);
  // Gives the maximum delay of the first cell arc leaving an input, or -1 if the input has no node
  // or no such arc, a value no expected delay here equals.
  auto cell = [&](NLX_ATOM_NODE* node, uint16_t type) -> int32_t {
    KEM_NODE* a = kem.get_kem_node_from_iterm(in(node, type));
    if (!a) return -1;
    for (KEM_EDGE* e : kem.fanout(a))
      if (e->get_kind() == KEM_EDGE_KIND::CELL) return e->get_max_delay();
    return -1;
  };
  kem.update_timing();
  EXPECT_EQ(cell(ibuf, NLX_IPORT::IBUF_PAD), 200);
  in_pad->set_uint_parameter_value(NLX_UINT_PARAM_INPUT_DELAY_CHAIN, 4);
  out_pad->set_uint_parameter_value(NLX_UINT_PARAM_OUTPUT_DELAY_CHAIN, 3);
  kem.update_timing();
  // Each step of the delay chain adds 25 ps, so a setting of 4 turns the buffer's 200 into 300.
  EXPECT_EQ(cell(ibuf, NLX_IPORT::IBUF_PAD), 200 + 4 * 25);
  const KEM_NODE* pad_in = kem.get_kem_node_from_iterm(in(out_pad, NLX_IPORT::PAD_FROM_OBUF));
  ASSERT_NE(pad_in, nullptr);
  // Starts at -1 so that a pad input with no outgoing arc fails the check below. The arc has no
  // delay of its own, so the 3 steps give exactly 75.
  int32_t pad_delay = -1;
  for (KEM_EDGE* e : kem.fanout(pad_in)) pad_delay = e->get_max_delay();
  EXPECT_EQ(pad_delay, 3 * 25);
  // The output chain is charged once, on the pad's side; if the buffer took it as well, the path
  // would count it twice.
  EXPECT_EQ(cell(obuf, NLX_IPORT::OBUF_DATA), 200) << "the output buffer itself keeps its delay";
}

// A chain path: a carry connection between consecutive chain positions takes
// the carry hop's delay (CARRY_OUT 10 + CARRY_IN 5, min 8 + 4) whether it is
// routed yet or not; between other positions it is an ordinary estimate; the
// carry-in reaches both outputs of its cell at the LUT's carry delay.
TEST(timing_netlist, CarryConnectionsTakeTheCarryHopDelay)
{
  // Chain positions step from N0 to N3 within a tile and go on from N57 to N0 of the tile one row
  // down, Y3 to Y2. The last case also goes one row down but starts at N0, so it is no carry hop
  // and gets 50 + 30 = 80.
  struct CASE {
    const char* from;
    const char* to;
    bool route;
    int32_t max, min;
    uint32_t flag;
  } cases[] = {
      {"X2_Y3_N0", "X2_Y3_N3", false, 15, 12, KEM_EDGE_FLAG_ESTIMATED},
      {"X2_Y3_N57", "X2_Y2_N0", false, 15, 12, KEM_EDGE_FLAG_ESTIMATED},
      {"X2_Y3_N57", "X2_Y2_N0", true, 15, 12, KEM_EDGE_FLAG_ROUTED},
      // Not the next position: the estimate of an ordinary connection (50 + 30 per row).
      {"X2_Y3_N0", "X2_Y2_N0", false, 80, 64, KEM_EDGE_FLAG_ESTIMATED},
  };
  // Every case builds its own design, so the same locations can be used again.
  for (const CASE& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to + (c.route ? " routed" : ""));
    NLX_FIXTURE fx("ZX1S");
    ASSERT_TRUE(fx.ok());
    NLX_ATOM_NODE* a = fx.add_lut("a", 2);
    NLX_ATOM_NODE* b = fx.add_lut("b", 2);
    for (NLX_ATOM_NODE* n : {a, b}) {
      n->create_input_term(NLX_IPORT::ARITH);
      n->create_output_term(NLX_OPORT::COUT);
    }
    ASSERT_EQ(fx.place(a, c.from), "");
    ASSERT_EQ(fx.place(b, c.to), "");
    // The last argument picks the driver's output by its slot. The LUT has both COMBOUT and COUT,
    // and only the connection from COUT is a carry.
    NLX_ATOM_ITERM* cin = fx.connect(a, b, NLX_IPORT::ARITH, 0, a->get_slot(a->get_output_term_by_type(NLX_OPORT::COUT)));
    if (c.route) {
      const std::string to = c.to;
      ASSERT_EQ(fx.route(cin, std::vector<std::string>{std::string("CARRY_OUT_") + c.from + "_I0", "CARRY_IN_" + to + "_I0"}),
                "");
    }
    KEM_NETLIST kem(fx.design());
    kem.update_timing();
    KEM_EDGE* e = kem.get_ic_edge_to_iterm(cin);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->get_max_delay(), c.max);
    EXPECT_EQ(e->get_min_delay(), c.min);
    // The routed and unrouted hops have the same delays, so the flag is what tells whether the
    // route was used.
    EXPECT_NE(e->get_flags() & c.flag, 0u);
    const KEM_NODE* carry_in = kem.get_kem_node_from_iterm(cin);
    ASSERT_NE(carry_in, nullptr);
    int arcs = 0;
    for (KEM_EDGE* arc : kem.fanout(carry_in)) {
      EXPECT_EQ(arc->get_max_delay(), 30);
      ++arcs;
    }
    // The loop above would pass with no arcs at all, so the count is checked too.
    EXPECT_EQ(arcs, 2) << "COMBOUT and COUT";
  }
}
