// The LAB rules: a table of legal and illegal LAB assignments with the rule
// that refuses them, and the incremental LAB_USAGE against a from-scratch
// check over random edits.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "msg/msg.h"
#include "nlx/nlx_fixture.h"
#include "place/lab_rules.h"

namespace {

using namespace NLX_IPORT;

// Atoms for LAB assignments: sources outside the LAB, clocks, LUTs and registers.
class LAB_BUILDER {
public:
  // The 64 sources are LUTs without inputs, named s0 to s63. The tests hand them out as inputs,
  // clocks or enables but put none of them into a LAB list, so they count as signals from outside.
  LAB_BUILDER()
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    for (int i = 0; i < 64; ++i) src.push_back(fx.add_lut(fmt::format("s{}", i), 0, 0));
    clk = fx.add_atom(NLX_ATOM_TYPE_CLKBUF, "clk~clkbuf");
    clk2 = fx.add_atom(NLX_ATOM_TYPE_CLKBUF, "clk2~clkbuf");
  }
  // Connects inputs[k] to the data port numbered DATAA + k, so the order of the vector is the
  // order of the ports. The atom's name takes its number from the counter that reg() also uses.
  NLX_ATOM_NODE* lut(std::vector<NLX_ATOM_NODE*> inputs)
  {
    NLX_ATOM_NODE* n = fx.add_lut(fmt::format("l{}", count++), int(inputs.size()));
    for (size_t k = 0; k < inputs.size(); ++k) fx.connect(inputs[k], n, uint16_t(DATAA + k));
    return n;
  }
  // A LUT on sources [first, first + k).
  NLX_ATOM_NODE* lut_on(int first, int k)
  {
    // The callers keep first + k within the 64 entries of src, as the index is not checked here.
    // Two calls with overlapping ranges share signals: (0, 6) and (2, 6) have s2 to s5 in common.
    std::vector<NLX_ATOM_NODE*> in;
    for (int i = 0; i < k; ++i) in.push_back(src[size_t(first + i)]);
    return lut(in);
  }
  // A null clock or enable leaves that port unconnected. The inversion is set on this register's
  // own clock input, so other registers on the same clock atom keep their polarity.
  NLX_ATOM_NODE* reg(NLX_ATOM_NODE* d, NLX_ATOM_NODE* clock, NLX_ATOM_NODE* enable = nullptr, bool inverted = false)
  {
    NLX_ATOM_NODE* r = fx.add_ff(fmt::format("r{}", count++));
    fx.connect(d, r, D);
    if (clock) {
      NLX_ATOM_ITERM* c = fx.connect(clock, r, NLX_IPORT::CLK);
      if (inverted) c->invert();
    }
    if (enable) fx.connect(enable, r, SECONDARY_3);
    return r;
  }

  NLX_FIXTURE fx{"ZX1S"};
  std::vector<NLX_ATOM_NODE*> src;
  NLX_ATOM_NODE* clk = nullptr;
  NLX_ATOM_NODE* clk2 = nullptr;
  // LUTs and registers draw from one counter, so names depend on the order of creation: two LUTs
  // and then two registers are l0, l1, r2, r3. The message test relies on this.
  int count = 0;
};

// One row of the table. In a refused row the last atom has to be the one that breaks the rule,
// because the table test adds the others first and then asks why the last one is refused.
struct CASE {
  const char* name;
  // Makes its atoms in the builder it is given and returns them with their positions. The list
  // holds plain pointers, so the builder must stay alive while the list is in use.
  std::function<std::vector<LAB_ATOM>(LAB_BUILDER&)> build;
  std::optional<LAB_RULE> refused_by;  // nullopt: legal
};

// The table is built once and shared by the tests that walk it. It holds functions rather than
// atoms, so each run of a case makes its own netlist.
const std::vector<CASE>& cases()
{
  static const std::vector<CASE> table = {
      {"lut_register_pair",
       [](LAB_BUILDER& b) {
         NLX_ATOM_NODE* l = b.lut_on(0, 6);
         return std::vector<LAB_ATOM>{{0, l}, {1, b.reg(l, b.clk)}, {2, b.reg(l, b.clk)}};
       },
       std::nullopt},
      {"lut_on_register_position", [](LAB_BUILDER& b) { return std::vector<LAB_ATOM>{{1, b.lut_on(0, 2)}}; }, LAB_RULE::SITE},
      {"register_on_lut_position", [](LAB_BUILDER& b) { return std::vector<LAB_ATOM>{{3, b.reg(b.src[0], b.clk)}}; },
       LAB_RULE::SITE},
      {"register_on_volu_position", [](LAB_BUILDER& b) { return std::vector<LAB_ATOM>{{60, b.reg(b.src[0], b.clk)}}; },
       LAB_RULE::SITE},
      {"two_atoms_one_position",
       [](LAB_BUILDER& b) { return std::vector<LAB_ATOM>{{0, b.lut_on(0, 2)}, {0, b.lut_on(2, 2)}}; }, LAB_RULE::OCCUPIED},
      // Six-slot groups: 8 distinct inputs over the LUTs and unpaired registers.
      {"ale_two_luts_eight_inputs",
       [](LAB_BUILDER& b) { return std::vector<LAB_ATOM>{{0, b.lut_on(0, 6)}, {3, b.lut_on(6, 2)}}; }, std::nullopt},
      {"ale_two_luts_nine_inputs",
       [](LAB_BUILDER& b) { return std::vector<LAB_ATOM>{{0, b.lut_on(0, 6)}, {3, b.lut_on(6, 3)}}; },
       LAB_RULE::ALE_INPUTS},
      {"ale_shared_inputs_count_once",
       [](LAB_BUILDER& b) { return std::vector<LAB_ATOM>{{0, b.lut_on(0, 6)}, {3, b.lut_on(2, 6)}}; }, std::nullopt},
      {"ale_same_luts_in_two_groups",
       [](LAB_BUILDER& b) { return std::vector<LAB_ATOM>{{0, b.lut_on(0, 6)}, {6, b.lut_on(6, 6)}}; }, std::nullopt},
      {"ale_unpaired_register_takes_a_group_input",
       [](LAB_BUILDER& b) {
         // The two LUTs already use 6 + 2 = 8 distinct inputs. The register's data comes from s20
         // and not from the LUT at z 0, so it needs a ninth.
         return std::vector<LAB_ATOM>{{0, b.lut_on(0, 6)}, {3, b.lut_on(6, 2)}, {1, b.reg(b.src[20], b.clk)}};
       },
       LAB_RULE::ALE_INPUTS},
      {"ale_paired_register_is_free",
       [](LAB_BUILDER& b) {
         // The register at z 1 takes its data from the LUT at z 0 of the same half. That
         // connection uses no group input, and the count stays at 8.
         NLX_ATOM_NODE* l = b.lut_on(0, 6);
         return std::vector<LAB_ATOM>{{0, l}, {3, b.lut_on(6, 2)}, {1, b.reg(l, b.clk)}};
       },
       std::nullopt},
      {"ale_register_fed_by_the_other_half_lut",
       [](LAB_BUILDER& b) {
         // Position 1 belongs to the half of the LUT at z 0, but the register is fed by the LUT at
         // z 3. The pair does not match, so the data signal counts as an input: 6 + 2 + 1 = 9.
         NLX_ATOM_NODE* other = b.lut_on(6, 2);
         return std::vector<LAB_ATOM>{{0, b.lut_on(0, 6)}, {3, other}, {1, b.reg(other, b.clk)}};
       },
       LAB_RULE::ALE_INPUTS},
      // Registers of a half share clock, enable and clear.
      {"half_same_control",
       [](LAB_BUILDER& b) {
         return std::vector<LAB_ATOM>{{1, b.reg(b.src[0], b.clk, b.src[9])}, {2, b.reg(b.src[1], b.clk, b.src[9])}};
       },
       std::nullopt},
      {"half_different_enables",
       [](LAB_BUILDER& b) {
         return std::vector<LAB_ATOM>{{1, b.reg(b.src[0], b.clk, b.src[9])}, {2, b.reg(b.src[1], b.clk, b.src[10])}};
       },
       LAB_RULE::HALF_CONTROL},
      {"half_enable_and_none",
       [](LAB_BUILDER& b) {
         // Having no enable is a control setting of its own: it does not go together with a
         // neighbour in the same half that has one.
         return std::vector<LAB_ATOM>{{1, b.reg(b.src[0], b.clk, b.src[9])}, {2, b.reg(b.src[1], b.clk)}};
       },
       LAB_RULE::HALF_CONTROL},
      // LAB inputs: distinct signals from outside, at most 42.
      {"lab_inputs_42",
       [](LAB_BUILDER& b) {
         // Seven LUTs at z 0, 6, ..., 36 read s0 to s41 without overlap, which is exactly the
         // limit of 42. One LUT per six-slot group keeps each group at 6 inputs, so only the LAB
         // limit is tested.
         std::vector<LAB_ATOM> v;
         for (int k = 0; k < 7; ++k) v.push_back({6 * k, b.lut_on(6 * k, 6)});
         return v;
       },
       std::nullopt},
      {"lab_inputs_48",
       [](LAB_BUILDER& b) {
         // The first seven LUTs reach 42 inputs and are still legal; the eighth, on s42 to s47,
         // brings the count to 48.
         std::vector<LAB_ATOM> v;
         for (int k = 0; k < 8; ++k) v.push_back({6 * k, b.lut_on(6 * k, 6)});
         return v;
       },
       LAB_RULE::LAB_INPUTS},
      {"lab_inputs_driven_inside_do_not_count",
       [](LAB_BUILDER& b) {
         // 48 input pins, but seven of them come from LUTs of the LAB: 41 from outside.
         std::vector<LAB_ATOM> v;
         NLX_ATOM_NODE* prev = b.lut_on(0, 6);
         v.push_back({0, prev});
         // Each further LUT reads the one before it and five new sources: s6 to s10 for k = 1, up
         // to s36 to s40 for k = 7.
         for (int k = 1; k < 8; ++k) {
           std::vector<NLX_ATOM_NODE*> in{prev};
           for (int i = 0; i < 5; ++i) in.push_back(b.src[size_t(6 + 5 * (k - 1) + i)]);
           prev = b.lut(in);
           v.push_back({6 * k, prev});
         }
         return v;
       },
       std::nullopt},
      // Clocks and control lines.
      {"two_clocks",
       [](LAB_BUILDER& b) { return std::vector<LAB_ATOM>{{1, b.reg(b.src[0], b.clk)}, {4, b.reg(b.src[1], b.clk2)}}; },
       LAB_RULE::CLOCKS},
      {"clock_and_its_inversion",
       [](LAB_BUILDER& b) {
         // The two uses of the clock sit in different halves (z 1 and z 4), so HALF_CONTROL is not
         // involved. An inverted use counts as a second clock.
         return std::vector<LAB_ATOM>{{1, b.reg(b.src[0], b.clk)}, {4, b.reg(b.src[1], b.clk, nullptr, true)}};
       },
       LAB_RULE::CLOCKS},
      {"four_enables",
       [](LAB_BUILDER& b) {
         // Positions 1, 4, 7 and 10 put one register in each half, so the different enables do not
         // clash within a half and only the count for the LAB matters.
         std::vector<LAB_ATOM> v;
         for (int k = 0; k < 4; ++k) v.push_back({3 * k + 1, b.reg(b.src[size_t(k)], b.clk, b.src[size_t(40 + k)])});
         return v;
       },
       std::nullopt},
      {"five_enables",
       [](LAB_BUILDER& b) {
         std::vector<LAB_ATOM> v;
         for (int k = 0; k < 5; ++k) v.push_back({3 * k + 1, b.reg(b.src[size_t(k)], b.clk, b.src[size_t(40 + k)])});
         return v;
       },
       LAB_RULE::CONTROL_SIGNALS},
      {"core_clock_takes_a_control_line",
       [](LAB_BUILDER& b) {
         // A clock from a LUT (not the clock network) plus four enables: five lines.
         std::vector<LAB_ATOM> v;
         // After three registers the lines are s60 and three enables, four in all. The fourth
         // register brings the fifth line.
         for (int k = 0; k < 4; ++k) v.push_back({3 * k + 1, b.reg(b.src[size_t(k)], b.src[60], b.src[size_t(40 + k)])});
         return v;
       },
       LAB_RULE::CONTROL_SIGNALS},
  };
  return table;
}

TEST(place_lab_rules, table_of_assignments)
{
  for (const CASE& c : cases()) {
    SCOPED_TRACE(c.name);
    LAB_BUILDER b;
    const std::vector<LAB_ATOM> atoms = c.build(b);
    const LAB_CHECK_RESULT r = lab_check(atoms);
    if (!c.refused_by) {
      EXPECT_TRUE(r.legal()) << r.describe();
      // The incremental form agrees, atom by atom, and so does it with
      // the atoms' facts worked out beforehand (one by one, all at once).
      LAB_USAGE u;
      for (const LAB_ATOM& a : atoms) EXPECT_TRUE(u.try_add(a.atom, a.z)) << a.z;
      LAB_USAGE by_facts, at_once;
      std::vector<LAB_USAGE::ATOM_FACTS> facts;
      // The facts are complete before a pointer to one is taken. Taking pointers while the vector
      // still grows would leave earlier ones dangling when it reallocates.
      for (const LAB_ATOM& a : atoms) facts.push_back(LAB_USAGE::facts_of(a.atom));
      std::vector<const LAB_USAGE::ATOM_FACTS*> known;
      for (size_t i = 0; i < atoms.size(); ++i) {
        EXPECT_TRUE(by_facts.try_add(facts[i], atoms[i].z)) << atoms[i].z;
        known.push_back(&facts[i]);
      }
      // The list form pairs atoms[i] with known[i], so both vectors must keep the same order.
      EXPECT_TRUE(at_once.try_add(atoms, known));
      for (const LAB_USAGE* other : {&by_facts, &at_once}) {
        EXPECT_EQ(other->atoms().size(), u.atoms().size());
        EXPECT_EQ(other->lab_inputs(), u.lab_inputs());
        EXPECT_EQ(other->clocks(), u.clocks());
        EXPECT_EQ(other->control_signals(), u.control_signals());
        for (int s = 0; s < DEV_LAB::ALE_SLOTS; ++s) EXPECT_EQ(other->ale_inputs(s), u.ale_inputs(s)) << s;
      }
      continue;
    }
    ASSERT_FALSE(r.legal());
    EXPECT_TRUE(r.has(*c.refused_by)) << r.describe();
    EXPECT_FALSE(r.violations.front().text.empty());
    // The last atom cannot be added on top of the others, and why_not names the rule.
    LAB_USAGE u;
    for (size_t i = 0; i + 1 < atoms.size(); ++i) u.add(atoms[i].atom, atoms[i].z);
    std::optional<LAB_VIOLATION> v = u.why_not(atoms.back().atom, atoms.back().z);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->rule, *c.refused_by) << v->text;
    EXPECT_FALSE(u.try_add(atoms.back().atom, atoms.back().z));
    // In the two_atoms_one_position case the position is rightly occupied by the first atom. The
    // check therefore asks that the refused atom is not there, not that the position is empty.
    EXPECT_EQ(u.atom_at(atoms.back().z) == atoms.back().atom, false);
    // With the facts at hand: refused the same, nothing left of the try.
    EXPECT_FALSE(u.try_add(LAB_USAGE::facts_of(atoms.back().atom), atoms.back().z));
    EXPECT_EQ(u.size(), int(atoms.size()) - 1);
    std::vector<LAB_USAGE::ATOM_FACTS> facts;
    for (const LAB_ATOM& a : atoms) facts.push_back(LAB_USAGE::facts_of(a.atom));
    std::vector<const LAB_USAGE::ATOM_FACTS*> known;
    for (const LAB_USAGE::ATOM_FACTS& f : facts) known.push_back(&f);
    LAB_USAGE empty;
    // A list is taken as a whole or not at all: although the atoms before the last would fit, the
    // usage stays empty.
    EXPECT_FALSE(empty.try_add(atoms, known));
    EXPECT_EQ(empty.size(), 0);
  }
}

TEST(place_lab_rules, messages_name_atoms_and_limits)
{
  LAB_BUILDER b;
  std::vector<LAB_ATOM> v{{0, b.lut_on(0, 6)}, {3, b.lut_on(6, 3)}};
  // The second LUT adds s6 to s8 to s0 to s5, which gives the 9 signals listed. The whole text is
  // compared, so the order of the names is part of what is tested.
  EXPECT_EQ(lab_check(v).describe(), "ALE 0 (z 0-5): 9 distinct input signals (at most 8): s0, s1, s2, s3, s4, s5, s6, s7, s8");
  v = {{1, b.reg(b.src[0], b.clk)}, {4, b.reg(b.src[1], b.clk2)}};
  // The clk register comes first in the list, yet clk2 is named first. This agrees with sorting by
  // name, where '2' comes before '~'.
  EXPECT_EQ(lab_check(v).describe(), "2 clocks (at most 1): clk2~clkbuf, clk~clkbuf");
  v = {{2, b.lut_on(0, 1)}};
  EXPECT_EQ(lab_check(v).describe(), "l4: a LCELL_COMB cannot sit on z 2 (a register position)");
}

TEST(place_lab_rules, limits_follow_the_rules_given)
{
  LAB_BUILDER b;
  std::vector<LAB_ATOM> v{{1, b.reg(b.src[0], b.clk)}, {4, b.reg(b.src[1], b.clk2)}};
  LAB_RULES two_clocks;
  two_clocks.max_clocks = 2;
  EXPECT_FALSE(lab_check(v).legal());
  EXPECT_TRUE(lab_check(v, two_clocks).legal());
}

// A check of one LAB must not see the LAB checked before it, however full
// that one was or whatever its limits (the check keeps its usage between
// calls): each case of the table, checked right after a crowded, broken LAB
// under other limits, is judged as a usage made afresh judges it. The same
// for a usage cleared by hand.
TEST(place_lab_rules, a_check_forgets_the_lab_checked_before)
{
  for (const CASE& c : cases()) {
    SCOPED_TRACE(c.name);
    LAB_BUILDER b;
    const std::vector<LAB_ATOM> atoms = c.build(b);
    std::vector<LAB_ATOM> crowd;
    for (int s = 0; s < DEV_LAB::ALE_SLOTS; ++s)
      for (int h = 0; h < 2; ++h) {
        NLX_ATOM_NODE* l = b.lut_on((s * 7 + h * 3) % 50, 6);
        crowd.push_back({DEV_LAB::lut_z(s, h), l});
        crowd.push_back({DEV_LAB::register_z(s, h, 0), b.reg(b.src[size_t(s + h)], b.clk)});
        // This register differs from its neighbour in the same half by clock and by enable, so the
        // crowd breaks HALF_CONTROL even under the raised clock and input limits below.
        crowd.push_back(
            {DEV_LAB::register_z(s, h, 1), b.reg(l, h ? b.clk2 : b.src[60], b.src[41 + s % 4], s % 2 == 0)});
      }
    // Limits that stayed behind would show: two_clocks (2 of 3) and lab_inputs_48 (48 of 50) would
    // then pass as legal.
    LAB_RULES other;
    other.max_clocks = 3;
    other.max_lab_inputs = 50;
    LAB_USAGE fresh;
    bool placed = true;
    // The call to add stands left of && so that it still runs after an earlier atom was turned
    // away. The other way round, the remaining atoms would be skipped and fresh would hold too
    // few.
    for (const LAB_ATOM& a : atoms) placed = fresh.add(a.atom, a.z) && placed;
    LAB_USAGE cleared(other);
    for (const LAB_ATOM& a : crowd) cleared.add(a.atom, a.z);
    ASSERT_FALSE(cleared.legal());
    // This check must come directly before the one of the case's atoms, since it is what fills the
    // usage that lab_check keeps between calls.
    ASSERT_FALSE(lab_check(crowd, other).legal());
    const LAB_CHECK_RESULT r = lab_check(atoms);
    // Clearing must replace the limits as well as drop the atoms, because the usage was made with
    // the raised ones.
    cleared.clear(LAB_RULES{});
    for (const LAB_ATOM& a : atoms) cleared.add(a.atom, a.z);
    EXPECT_EQ(cleared.atoms().size(), fresh.atoms().size());
    EXPECT_EQ(cleared.lab_inputs(), fresh.lab_inputs());
    EXPECT_EQ(cleared.clocks(), fresh.clocks());
    EXPECT_EQ(cleared.control_signals(), fresh.control_signals());
    for (int s = 0; s < DEV_LAB::ALE_SLOTS; ++s) EXPECT_EQ(cleared.ale_inputs(s), fresh.ale_inputs(s)) << s;
    EXPECT_EQ(cleared.legal(), fresh.legal());
    LAB_CHECK_RESULT by_hand, from_fresh;
    by_hand.violations = cleared.violations();
    from_fresh.violations = fresh.violations();
    EXPECT_EQ(by_hand.describe(), from_fresh.describe());
    // Atoms off their positions are reported by the check alone.
    if (placed) {
      EXPECT_EQ(r.describe(), from_fresh.describe());
    }
    EXPECT_EQ(r.legal(), !c.refused_by.has_value()) << r.describe();
  }
}

// LAB_USAGE kept up to date through random adds and removes must answer as a
// usage built afresh from the same atoms.
TEST(place_lab_rules, incremental_usage_matches_a_fresh_count)
{
  LAB_BUILDER b;
  // The fixed seed repeats the same edits on each run, so a step number in a failure message can
  // be reproduced.
  std::mt19937 rng(7);
  std::vector<NLX_ATOM_NODE*> luts, regs;
  for (int i = 0; i < 24; ++i) {
    std::vector<NLX_ATOM_NODE*> in;
    const int k = 1 + int(rng() % 6);
    // An input is an earlier LUT about one time in three, otherwise one of 30 sources. The test
    // for an empty list also guards the modulo by its size. The same signal may land on several
    // pins, which exercises the counting of distinct signals.
    for (int j = 0; j < k; ++j)
      in.push_back(!luts.empty() && rng() % 3 == 0 ? luts[rng() % luts.size()] : b.src[rng() % 30]);
    luts.push_back(b.lut(in));
  }
  for (int i = 0; i < 30; ++i) {
    NLX_ATOM_NODE* d = rng() % 2 ? luts[rng() % luts.size()] : b.src[rng() % 30];
    // About a quarter of the registers use clk2, 3/4 x 1/5 = 15 percent a clock from a source LUT,
    // and the remaining 60 percent clk.
    NLX_ATOM_NODE* c = rng() % 4 == 0 ? b.clk2 : rng() % 5 == 0 ? b.src[61] : b.clk;
    NLX_ATOM_NODE* e = rng() % 3 == 0 ? b.src[40 + rng() % 6] : nullptr;
    regs.push_back(b.reg(d, c, e, rng() % 7 == 0));
  }
  LAB_RULES loose;  // generous limits, so that states stay reachable on both sides of each rule
  loose.max_lab_inputs = 20;
  LAB_USAGE u(loose);
  for (int step = 0; step < 600; ++step) {
    const int z = int(rng() % DEV_LAB::SUBLOCS);
    // An occupied position is emptied one time in three and otherwise left alone; a free one gets
    // an atom that suits it.
    if (!u.is_free(z) && rng() % 3 == 0) {
      u.remove(z);
    } else if (u.is_free(z)) {
      NLX_ATOM_NODE* a = DEV_LAB::is_lut_z(z) ? luts[rng() % luts.size()] : regs[rng() % regs.size()];
      bool used = false;
      for (const LAB_ATOM& x : u.atoms()) used = used || x.atom == a;
      if (!used) {
        // Unlike try_add, add does not hold an atom back for breaking a limit. The usage can
        // therefore pass through illegal states, and legal() and the violations are compared there
        // too.
        EXPECT_TRUE(u.add(a, z));
      }
    }
    // The fresh usage needs the same limits as u, or legal() and the violations could differ
    // though the counts agree.
    LAB_USAGE fresh(loose);
    for (const LAB_ATOM& a : u.atoms()) fresh.add(a.atom, a.z);
    ASSERT_EQ(u.lab_inputs(), fresh.lab_inputs()) << "step " << step;
    ASSERT_EQ(u.clocks(), fresh.clocks()) << "step " << step;
    ASSERT_EQ(u.control_signals(), fresh.control_signals()) << "step " << step;
    for (int s = 0; s < DEV_LAB::ALE_SLOTS; ++s) ASSERT_EQ(u.ale_inputs(s), fresh.ale_inputs(s)) << "step " << step;
    ASSERT_EQ(u.legal(), fresh.legal()) << "step " << step;
    // Multisets compare how often each rule is broken, without depending on the order in which the
    // two sides report violations or on their texts.
    std::multiset<int> a, c;
    for (const LAB_VIOLATION& v : u.violations()) a.insert(int(v.rule));
    for (const LAB_VIOLATION& v : lab_check(u.atoms(), loose).violations) c.insert(int(v.rule));
    ASSERT_EQ(a, c) << "step " << step;
  }
}

}  // namespace
