// Register paths of the recompile on a small fixture: the paths that end at
// a register, walked backwards through combinational cells, and their order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nlx/nlx_fixture.h"
#include "nlx/nlx_netlist.h"
#include "place_db/place_db_fixture.h"
#include "plek_eco_recompile.h"
#include "plek_eco_recompile_paths.h"
#include "plek_eco_recompile_rotation.h"

namespace {

// A path as "node.port <- ..." by node name.
std::string text_of(const RR_REGISTER_PATH& path)
{
  std::string out;
  for (const NLX_ATOM_ITERM* t : path)
    out += (out.empty() ? "" : " <- ") + t->get_my_node()->get_instance_name()->get_short_hpath() + "." +
           nlx_input_port_name(DB_INPUT_PORT_TYPE(t->get_port_type()));
  return out;
}

std::vector<std::string> texts(const std::vector<RR_REGISTER_PATH>& paths)
{
  std::vector<std::string> out;
  for (const RR_REGISTER_PATH& p : paths) out.push_back(text_of(p));
  return out;
}

TEST(RapidRecompilePaths, PathsRunFromTheEndRegisterBackToEachStartRegister)
{
  NLX_FIXTURE f("ZX1S");
  ASSERT_TRUE(f.ok()) << f.error();
  // e <- a straight; q <- c(r1, r2, r3); s <- chain cell k (no path).
  NLX_ATOM_NODE* a = f.add_ff("a");
  NLX_ATOM_NODE* e = f.add_ff("e");
  f.connect(a, e, NLX_IPORT::D);
  NLX_ATOM_NODE* c = f.add_lut("c", 3);
  NLX_ATOM_NODE* q = f.add_ff("q");
  const char* starts[] = {"r1", "r2", "r3"};
  for (int i = 0; i < 3; ++i) f.connect(f.add_ff(starts[i]), c, uint16_t(NLX_IPORT::DATAA + i));
  f.connect(c, q, NLX_IPORT::D);
  NLX_ATOM_NODE* x = f.add_lut("x", 2);
  NLX_ATOM_NODE* k = f.add_lut("k", 2);
  f.connect(x, k, NLX_IPORT::ARITH);
  f.connect(a, k, NLX_IPORT::DATAA);
  NLX_ATOM_NODE* s = f.add_ff("s");
  f.connect(k, s, NLX_IPORT::D);

  std::vector<RR_REGISTER_PATH> paths;
  rr_walk_register_path(paths, e->get_input_term_by_type(NLX_IPORT::D), {});
  EXPECT_EQ(texts(paths), std::vector<std::string>{"e.D <- a.D"});
  paths.clear();
  rr_walk_register_path(paths, q->get_input_term_by_type(NLX_IPORT::D), {});
  EXPECT_EQ(texts(paths),
            (std::vector<std::string>{"q.D <- c.DATAA <- r1.D", "q.D <- c.DATAB <- r2.D", "q.D <- c.DATAC <- r3.D"}));
  paths.clear();
  rr_walk_register_path(paths, s->get_input_term_by_type(NLX_IPORT::D), {});
  EXPECT_TRUE(paths.empty());
  // Collected over the registers: the longest paths first (no slack, no cost).
  const std::vector<RR_REGISTER_PATH> all = rr_collect_register_paths({e, s, q, c}, false);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all.back().size(), 2u);
  for (size_t i = 0; i + 1 < all.size(); ++i) EXPECT_EQ(all[i].size(), 3u);
}

TEST(RapidRecompilePaths, ACostMapOrdersPathsByTheirCostWithoutTheStartInput)
{
  NLX_FIXTURE f("ZX1S");
  ASSERT_TRUE(f.ok()) << f.error();
  NLX_ATOM_NODE* a = f.add_ff("a");
  NLX_ATOM_NODE* b = f.add_ff("b");
  NLX_ATOM_NODE* c = f.add_lut("c", 2);
  NLX_ATOM_NODE* q = f.add_ff("q");
  NLX_ATOM_ITERM* ca = f.connect(a, c, NLX_IPORT::DATAA);
  NLX_ATOM_ITERM* cb = f.connect(b, c, NLX_IPORT::DATAB);
  f.connect(c, q, NLX_IPORT::D);
  // The start inputs' costs do not count: b's path wins by its cell input.
  RR_ITERM_VALUES costs{{ca, 5}, {cb, 7}, {a->get_input_term_by_type(NLX_IPORT::D), 100}};
  EXPECT_EQ(texts(rr_collect_register_paths({q}, false, &costs)),
            (std::vector<std::string>{"q.D <- c.DATAB <- b.D", "q.D <- c.DATAA <- a.D"}));
  costs[cb] = 3;
  EXPECT_EQ(texts(rr_collect_register_paths({q}, false, &costs)).front(), "q.D <- c.DATAA <- a.D");
}

TEST(RapidRecompilePaths, ACombinationalLoopEndsTheRouteThroughIt)
{
  NLX_FIXTURE f("ZX1S");
  ASSERT_TRUE(f.ok()) << f.error();
  // c1 reads c2 and register r; c2 reads c1: the walk must come back.
  NLX_ATOM_NODE* r = f.add_ff("r");
  NLX_ATOM_NODE* c1 = f.add_lut("c1", 2);
  NLX_ATOM_NODE* c2 = f.add_lut("c2", 2);
  NLX_ATOM_NODE* q = f.add_ff("q");
  f.connect(c2, c1, NLX_IPORT::DATAA);
  f.connect(r, c1, NLX_IPORT::DATAB);
  f.connect(c1, c2, NLX_IPORT::DATAA);
  f.connect(c1, q, NLX_IPORT::D);
  std::vector<RR_REGISTER_PATH> paths;
  rr_walk_register_path(paths, q->get_input_term_by_type(NLX_IPORT::D), {});
  EXPECT_EQ(texts(paths), std::vector<std::string>{"q.D <- c1.DATAB <- r.D"});
}

TEST(RapidRecompilePaths, ReconvergentLogicGivesOnePathPerRouteUpToTheLimit)
{
  NLX_FIXTURE f("ZX1S");
  ASSERT_TRUE(f.ok()) << f.error();
  // A ladder of cells each reading the one below twice: 2^n routes to r.
  NLX_ATOM_NODE* r = f.add_ff("r");
  NLX_ATOM_NODE* below = f.add_lut("l0", 2);
  f.connect(r, below, NLX_IPORT::DATAA);
  for (int i = 1; i <= 12; ++i) {
    NLX_ATOM_NODE* cell = f.add_lut("l" + std::to_string(i), 2);
    f.connect(below, cell, NLX_IPORT::DATAA);
    f.connect(below, cell, NLX_IPORT::DATAB);
    below = cell;
  }
  NLX_ATOM_NODE* q = f.add_ff("q");
  f.connect(below, q, NLX_IPORT::D);
  std::vector<RR_REGISTER_PATH> paths;
  rr_walk_register_path(paths, q->get_input_term_by_type(NLX_IPORT::D), {});
  EXPECT_EQ(paths.size(), 4096u);
  paths.clear();
  rr_walk_register_path(paths, q->get_input_term_by_type(NLX_IPORT::D), {}, 100);
  EXPECT_EQ(paths.size(), 100u);
}

TEST(RapidRecompilePaths, GroupsSelectAnalyzerNodesByTheirName)
{
  NLX_FIXTURE f("ZX1S");
  ASSERT_TRUE(f.ok()) << f.error();
  NLX_ATOM_NODE* plain = f.add_lut("core_trigger_gen_x", 2);
  NLX_ATOM_NODE* trig = f.add_lut("top_auto_glintrace_0_trigger_gen_t", 2);
  NLX_ATOM_NODE* buf = f.add_ff("top|auto_glintrace_0|mbx_buffer_manager_q");
  EXPECT_FALSE(rr_is_logic_analyzer_node(plain));
  EXPECT_TRUE(rr_is_logic_analyzer_node(trig));
  EXPECT_TRUE(rr_is_logic_analyzer_node(buf));
  const std::vector<NLX_ATOM_NODE*> analyzer = rr_logic_analyzer_nodes({plain});
  EXPECT_EQ(analyzer, (std::vector<NLX_ATOM_NODE*>{trig, buf}));
  EXPECT_EQ(rr_select_group("_trigger_gen", analyzer, {plain}), std::vector<NLX_ATOM_NODE*>{trig});
  EXPECT_EQ(rr_select_group("mbx_buffer_manager", analyzer, {plain}), std::vector<NLX_ATOM_NODE*>{buf});
  EXPECT_EQ(rr_select_group("", analyzer, {plain}), std::vector<NLX_ATOM_NODE*>{plain});
  const std::vector<RR_PLACE_GROUP> groups = rr_place_groups();
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(std::string(groups[0].pattern) + "," + groups[1].pattern + "," + groups[2].pattern,
            "mbx_buffer_manager,_trigger_gen,");
  EXPECT_FALSE(groups[0].remove_path_registers);
  EXPECT_TRUE(groups[1].remove_path_registers);
}

TEST(RapidRecompilePaths, OnlyPipelineRegistersWithoutALoadAreDangling)
{
  NLX_FIXTURE f("ZX1S");
  ASSERT_TRUE(f.ok()) << f.error();
  // v1 -> v2 -> l (a LUT); v3 reads v2 and drives nothing; r is an ordinary register with no load.
  NLX_ATOM_NODE* v1 = f.add_ff("v1");
  NLX_ATOM_NODE* v2 = f.add_ff("v2");
  NLX_ATOM_NODE* v3 = f.add_ff("v3");
  NLX_ATOM_NODE* r = f.add_ff("r");
  NLX_ATOM_NODE* l = f.add_lut("l", 2);
  for (NLX_ATOM_NODE* v : {v1, v2, v3}) v->set_mode(NLX_PHYS_VOLU);
  f.connect(v1, v2, NLX_IPORT::D);
  f.connect(v2, v3, NLX_IPORT::D);
  f.connect(v2, l, NLX_IPORT::DATAA);
  EXPECT_EQ(rr_collect_dangling_volu_registers(f.netlist()), std::vector<NLX_ATOM_NODE*>{v3});
  // Without v3 and the LUT's input, v2 has no load; v1 follows only once v2 is gone.
  nlx_disconnect(v3->get_input_term_by_type(NLX_IPORT::D));
  nlx_disconnect(l->get_input_term_by_type(NLX_IPORT::DATAA));
  EXPECT_EQ(rr_collect_dangling_volu_registers(f.netlist()), (std::vector<NLX_ATOM_NODE*>{v2, v3}));
  nlx_disconnect(v2->get_input_term_by_type(NLX_IPORT::D));
  EXPECT_EQ(rr_collect_dangling_volu_registers(f.netlist()), (std::vector<NLX_ATOM_NODE*>{v1, v2, v3}));
  (void)r;
}

}  // namespace

namespace {

// The process's placement database over a fixture, detached at the end.
struct ATTACHED_PLACE_DB {
  PLACE_DB_FIXTURE_SOURCE source;
  ATTACHED_PLACE_DB(NLX_FIXTURE& f) : source(f) { PLACE_DB::attach(&source, f.die()); }
  ~ATTACHED_PLACE_DB() { PLACE_DB::detach(); }
};

}  // namespace

TEST(RapidRecompilePaths, DumpLinesGiveEachWrittenPathItsCoordinatesAndDelaysAtMostNine)
{
  NLX_FIXTURE f("ZX1S");
  ASSERT_TRUE(f.ok()) << f.error();
  ATTACHED_PLACE_DB db(f);
  // A LUT placed at (x, y), sub-location n (x < 0: unplaced).
  auto lut = [&](const std::string& name, int x, int y, int n) {
    NLX_ATOM_NODE* l = f.add_lut(name, 2);
    if (x >= 0) {
      EXPECT_EQ(f.place(l, "X" + std::to_string(x) + "_Y" + std::to_string(y) + "_N" + std::to_string(n)), "");
    }
    return l;
  };
  NLX_ATOM_NODE* q = lut("q", 6, 4, 0);
  NLX_ATOM_NODE* c = lut("c", 5, 3, 0);
  NLX_ATOM_NODE* a = lut("a", 2, 2, 0);
  NLX_ATOM_NODE* b = lut("b", 3, 2, 0);
  NLX_ATOM_ITERM* q_in = f.connect(c, q, NLX_IPORT::DATAA);
  NLX_ATOM_ITERM* c_a = f.connect(a, c, NLX_IPORT::DATAA);
  NLX_ATOM_ITERM* c_b = f.connect(b, c, NLX_IPORT::DATAB);
  NLX_ATOM_ITERM* a_in = f.connect(lut("sa", 2, 3, 0), a, NLX_IPORT::DATAA);
  NLX_ATOM_ITERM* b_in = f.connect(lut("sb", 2, 3, 6), b, NLX_IPORT::DATAA);
  RR_DELAY_SOURCE delays;
  delays.cache = {{q_in, 100}, {c_a, 50}, {c_b, 70}, {a_in, 999}};
  // q <- c <- a; then q <- c <- b (the same end input: passed over); a path
  // through an unplaced atom (left out); then single inputs, more than fit.
  std::vector<RR_REGISTER_PATH> paths{{q_in, c_a, a_in}, {q_in, c_b, b_in}};
  NLX_ATOM_NODE* loose = lut("loose", -1, 0, 0);
  paths.push_back({f.connect(a, loose, NLX_IPORT::DATAA), b_in});
  for (int k = 0; k < 10; ++k) {
    NLX_ATOM_NODE* r = lut("r" + std::to_string(k), 8 + k % 2, 2 + k / 2, 0);
    paths.push_back({f.connect(a, r, NLX_IPORT::DATAB)});
  }
  std::vector<std::string> coordinates, delay_lines;
  rr_write_path_dump_lines(coordinates, delay_lines, paths, delays, false, "SPATH-");
  ASSERT_EQ(coordinates.size(), 9u);
  ASSERT_EQ(delay_lines.size(), 9u);
  // The end input first; no delay for the start input.
  EXPECT_EQ(coordinates[0], "SPATH-1 0 6 4 5 3 2 2");
  EXPECT_EQ(delay_lines[0], "150 100 50");
  // A path of one input: its coordinates, and a delay line of the total 0.
  EXPECT_EQ(coordinates[1], "SPATH-2 0 8 2");
  EXPECT_EQ(delay_lines[1], "0");
  EXPECT_EQ(coordinates[8], "SPATH-9 0 9 5");
}

namespace {

// The names of a group's atoms in order.
std::vector<std::string> names_of(const std::vector<NLX_ATOM_NODE*>& nodes)
{
  std::vector<std::string> out;
  for (const NLX_ATOM_NODE* n : nodes) out.push_back(n->get_instance_name()->get_short_hpath());
  return out;
}

}  // namespace

TEST(RapidRecompilePaths, ARegisterGroupHoldsItsOwnFanInAndTheRegistersInALoopWithIt)
{
  NLX_FIXTURE f("ZX1S");
  ASSERT_TRUE(f.ok()) << f.error();
  // p and q in a loop: lp(p, q, dec, ip) -> p, ip(start) -> lp, lq(p, q, dec) -> q;
  // dec(cnt), a decoder that z's lz(p, dec) -> z reads too; start and cnt read by the group only from outside.
  NLX_ATOM_NODE* p = f.add_ff("p");
  NLX_ATOM_NODE* q = f.add_ff("q");
  NLX_ATOM_NODE* z = f.add_ff("z");
  NLX_ATOM_NODE* start = f.add_ff("start");
  NLX_ATOM_NODE* cnt = f.add_ff("cnt");
  NLX_ATOM_NODE* dec = f.add_lut("dec", 1);
  NLX_ATOM_NODE* ip = f.add_lut("ip", 1);
  NLX_ATOM_NODE* lp = f.add_lut("lp", 4);
  NLX_ATOM_NODE* lq = f.add_lut("lq", 3);
  NLX_ATOM_NODE* lz = f.add_lut("lz", 2);
  f.connect(cnt, dec, NLX_IPORT::DATAA);
  f.connect(start, ip, NLX_IPORT::DATAA);
  f.connect(p, lp, NLX_IPORT::DATAA);
  f.connect(q, lp, NLX_IPORT::DATAB);
  f.connect(dec, lp, NLX_IPORT::DATAC);
  f.connect(ip, lp, NLX_IPORT::DATAD);
  f.connect(lp, p, NLX_IPORT::D);
  f.connect(p, lq, NLX_IPORT::DATAA);
  f.connect(q, lq, NLX_IPORT::DATAB);
  f.connect(dec, lq, NLX_IPORT::DATAC);
  f.connect(lq, q, NLX_IPORT::D);
  f.connect(p, lz, NLX_IPORT::DATAA);
  f.connect(dec, lz, NLX_IPORT::DATAB);
  f.connect(lz, z, NLX_IPORT::D);

  EXPECT_EQ(names_of(rr_register_group(p, 3, 16)), (std::vector<std::string>{"p", "lp", "ip", "q", "lq"}));
  EXPECT_EQ(names_of(rr_register_group(q, 3, 16)), (std::vector<std::string>{"q", "lq", "p", "lp", "ip"}));
  // z reads p but p does not read z: no loop, p's group stays out.
  EXPECT_EQ(names_of(rr_register_group(z, 3, 16)), (std::vector<std::string>{"z", "lz"}));
  // One level deep ip stays out; a loop register whose fan-in does not fit stays out whole.
  EXPECT_EQ(names_of(rr_register_group(p, 1, 16)), (std::vector<std::string>{"p", "lp", "q", "lq"}));
  EXPECT_EQ(names_of(rr_register_group(p, 3, 4)), (std::vector<std::string>{"p", "lp", "ip"}));
  EXPECT_TRUE(rr_register_group(lp, 3, 16).empty());
}
