// The ALE engine: its rules on one six-slot group, the settings, the mapping
// data and the supported families.
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "legality/gova.h"
#include "legality/r7m.h"
#include "msg/msg.h"
#include "nlx/nlx_fixture.h"
#include "nlx/nlx_netlist.h"

namespace {

// Checks the ALE engine by filling a group of six slots, two LUTs and four registers, and
// comparing the rule it reports with the expected one. SetUp makes a pool of LUTs without inputs
// that serve as distinct signals, and the helpers wire LUTs and registers to them, so each case
// controls how many different inputs and clocks the group sees. Verdicts also depend on two things
// outside the arguments: the mapping service and the engine's node overrides. Both are reached
// through static functions and are cleared in TearDown.
class legalityGova : public ::testing::Test {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    ASSERT_TRUE(fx.ok()) << fx.error();
    // lut() indexes this pool without a check, so first + count must not exceed 10.
    for (int k = 0; k < 10; ++k) src.push_back(fx.add_lut(fmt::format("s{}", k), 0));
    clk0 = fx.add_lut("clk0", 0);
    clk1 = fx.add_lut("clk1", 0);
    en0 = fx.add_lut("en0", 0);
  }
  void TearDown() override
  {
    GOVA_ENGINE::clear_node_overrides();
    R7M_INTERFACE::destroy_instance();
  }
  // A LUT reading sources first..first+count-1 on DATAA...
  NLX_ATOM_NODE* lut(const std::string& name, int first, int count)
  {
    NLX_ATOM_NODE* n = fx.add_lut(name, 0);
    // Inputs are filled from DATAA upwards by adding k, which relies on the data input types
    // having consecutive numbers.
    for (int k = 0; k < count; ++k) fx.connect(src[size_t(first + k)], n, uint16_t(NLX_IPORT::DATAA + k));
    return n;
  }
  // A register with data from `d` and clock `clk`.
  NLX_ATOM_NODE* ff(const std::string& name, NLX_ATOM_NODE* d, NLX_ATOM_NODE* clk, NLX_ATOM_NODE* enable = nullptr)
  {
    NLX_ATOM_NODE* n = fx.add_ff(name);
    // A null source leaves that input unconnected; enable is left out this way by default.
    if (d) fx.connect(d, n, NLX_IPORT::D);
    if (clk) fx.connect(clk, n, NLX_IPORT::CLK);
    if (enable) fx.connect(enable, n, NLX_IPORT::SECONDARY_3);
    return n;
  }

  NLX_FIXTURE fx{"ZX1S"};
  std::vector<NLX_ATOM_NODE*> src;
  NLX_ATOM_NODE *clk0 = nullptr, *clk1 = nullptr, *en0 = nullptr;
};

TEST_F(legalityGova, RulesOfOneAle)
{
  // One engine serves all the cases, so a verdict must depend on the arguments alone and not on
  // the cases before it.
  std::unique_ptr<GOVA_ENGINE> engine = GOVA_ENGINE::create(29, 1);
  struct CASE {
    const char* what;
    std::function<void(GOVA_ND_ARGS&)> fill;
    GOVA_RULE rule;  // NONE = legal
  } cases[] = {
      {"empty ALE", [](GOVA_ND_ARGS&) {}, GOVA_RULE::NONE},
      {"two LUTs with their registers", [&](GOVA_ND_ARGS& a) {
         // l0 reads s0 to s3 and l1 reads s2 to s5, six distinct signals. Each register takes its
         // data from the LUT of its own half and so adds no input.
         NLX_ATOM_NODE* l0 = lut("l0", 0, 4);
         NLX_ATOM_NODE* l1 = lut("l1", 2, 4);  // shares two inputs: 6 in all
         a.add_lut_node(0, l0);
         a.add_ff_node(0, ff("r0", l0, clk0));
         a.add_lut_node(1, l1);
         a.add_ff_node(2, ff("r2", l1, clk0));
       }, GOVA_RULE::NONE},
      {"six-input LUT with two more inputs beside it", [&](GOVA_ND_ARGS& a) {
         a.add_lut_node(0, lut("l0", 0, 6));
         a.add_lut_node(1, lut("l1", 5, 3));  // s5 shared, s6 and s7 its own: 8 in all
       }, GOVA_RULE::NONE},
      {"six-input LUT with three more inputs beside it", [&](GOVA_ND_ARGS& a) {
         // s0 to s5 and s6 to s8 make nine distinct inputs, one more than the eight accepted in
         // the case above.
         a.add_lut_node(0, lut("l0", 0, 6));
         a.add_lut_node(1, lut("l1", 6, 3));
       }, GOVA_RULE::ALE_INPUTS},
      {"an unpaired register's data counts as an input", [&](GOVA_ND_ARGS& a) {
         // The LUTs alone use s0 to s7, which is eight and still fits; s8 feeding the register
         // directly is the ninth.
         a.add_lut_node(0, lut("l0", 0, 4));
         a.add_lut_node(1, lut("l1", 4, 4));
         a.add_ff_node(0, ff("r0", src[8], clk0));
       }, GOVA_RULE::ALE_INPUTS},
      {"a seven-input LUT alone", [&](GOVA_ND_ARGS& a) { a.add_lut_node(1, lut("l1", 0, 7)); }, GOVA_RULE::NONE},
      {"a seven-input LUT takes both LUTs", [&](GOVA_ND_ARGS& a) {
         // l1 reads s0, which l0 reads too, so only seven distinct inputs are used. The refusal
         // comes from the LUT width and not from the input total.
         a.add_lut_node(0, lut("l0", 0, 7));
         a.add_lut_node(1, lut("l1", 0, 1));
       }, GOVA_RULE::LUT_INPUTS},
      {"registers of a half on different clocks", [&](GOVA_ND_ARGS& a) {
         // Registers 0 and 1 form one half, 2 and 3 the other.
         a.add_ff_node(0, ff("r0", src[0], clk0));
         a.add_ff_node(1, ff("r1", src[1], clk1));
       }, GOVA_RULE::HALF_CONTROL},
      {"registers of a half with different enables", [&](GOVA_ND_ARGS& a) {
         // A register with an enable and one without count as having different enables, although
         // the clock is the same.
         a.add_ff_node(2, ff("r2", src[0], clk0, en0));
         a.add_ff_node(3, ff("r3", src[1], clk0));
       }, GOVA_RULE::HALF_CONTROL},
      {"registers of the two halves on different clocks", [&](GOVA_ND_ARGS& a) {
         // The clock is also shared across the halves, and a mismatch between them has a rule of
         // its own.
         a.add_ff_node(0, ff("r0", src[0], clk0));
         a.add_ff_node(2, ff("r2", src[1], clk1));
       }, GOVA_RULE::ALE_CLOCK},
      {"a register on a LUT slot's role", [&](GOVA_ND_ARGS& a) { a.add_lut_node(0, ff("r0", src[0], clk0)); },
       GOVA_RULE::SLOT},
      {"two nodes for one slot", [&](GOVA_ND_ARGS& a) {
         // The refused add returns false and is remembered in the arguments: check() reports SLOT
         // even though a single LUT would be legal.
         a.add_lut_node(0, lut("l0", 0, 1));
         EXPECT_FALSE(a.add_lut_node(0, lut("l0b", 1, 1)));
       }, GOVA_RULE::SLOT},
      {"a register index out of range", [&](GOVA_ND_ARGS& a) { EXPECT_FALSE(a.add_ff_node(4, ff("r", src[0], clk0))); },
       GOVA_RULE::SLOT},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.what);
    // Fresh arguments for every case, since a refused add stays with them.
    GOVA_ND_ARGS args(6);
    k.fill(args);
    GOVA_RESULT r = engine->check(args);
    EXPECT_EQ(r.rule, k.rule) << r.text;
    // The legal flag, the rule and the text must agree: a text is present exactly when a rule is
    // broken.
    EXPECT_EQ(r.legal != 0, k.rule == GOVA_RULE::NONE) << r.text;
    EXPECT_EQ(r.text.empty(), k.rule == GOVA_RULE::NONE);
  }
}

TEST_F(legalityGova, SettingsSwitchRuleGroupsOff)
{
  std::unique_ptr<GOVA_ENGINE> engine = GOVA_ENGINE::create(43, 1);
  GOVA_ND_ARGS inputs(6);
  // s0 to s4 and s5 to s8 make nine inputs, one too many.
  inputs.add_lut_node(0, lut("l0", 0, 5));
  inputs.add_lut_node(1, lut("l1", 5, 4));
  EXPECT_EQ(engine->check(inputs).rule, GOVA_RULE::ALE_INPUTS);
  // The switch acts on arguments that are already filled, and the same object passes on the next
  // check.
  inputs.set_check_inputs(false);
  EXPECT_TRUE(engine->check(inputs));

  GOVA_ND_ARGS regs(6);
  regs.add_ff_node(0, ff("r0", src[0], clk0));
  regs.add_ff_node(1, ff("r1", src[1], clk1));
  EXPECT_EQ(engine->check(regs).rule, GOVA_RULE::HALF_CONTROL);
  regs.set_check_registers(false);
  EXPECT_TRUE(engine->check(regs));
}

TEST_F(legalityGova, MappingDataAndOverrides)
{
  std::unique_ptr<GOVA_ENGINE> engine = GOVA_ENGINE::create(52, 7);
  NLX_ATOM_NODE* l0 = lut("l0", 0, 2);
  NLX_ATOM_NODE* own = ff("own", l0, clk0);
  NLX_ATOM_NODE* other = lut("other", 2, 2);
  // Built anew for each check because the mapping data is read into the arguments while they are
  // filled. The service pointer may be null, as in the first check and after destroy_instance().
  auto args_with = [&](bool with_other) {
    auto a = std::make_unique<GOVA_ND_ARGS>(6);
    a->add_lut_node(0, l0);
    a->add_ff_node(0, own);
    if (with_other) a->add_lut_node(1, other);
    a->populate_from_r7m(R7M_INTERFACE::get_instance());
    return a;
  };
  // Without a mapping service nothing is exclusive.
  ASSERT_EQ(R7M_INTERFACE::get_instance(), nullptr);
  EXPECT_TRUE(engine->check(*args_with(true)));

  // Marks only l0. Its own register may stay, while a second LUT makes the group illegal.
  R7M_INTERFACE::get_or_create_instance()->set_atom_metadata(nullptr, l0, "EXCLUSIVE_ALE_GROUP", "1");
  EXPECT_TRUE(engine->check(*args_with(false))) << "its own register may share";
  std::unique_ptr<GOVA_ND_ARGS> shared = args_with(true);
  GOVA_RESULT r = engine->check(*shared);
  EXPECT_EQ(r.rule, GOVA_RULE::EXCLUSIVE) << r.text;
  // Set after the mapping data was read in, and still enough to make check() disregard it.
  shared->set_ignore_mapping(true);
  EXPECT_TRUE(engine->check(*shared));

  // With the service gone, exclusivity plays no part in the override checks below.
  R7M_INTERFACE::destroy_instance();
  // An override on one member, here the register, refuses the whole group.
  GOVA_ENGINE::set_node_override(own, false);
  EXPECT_EQ(engine->check(*args_with(false)).rule, GOVA_RULE::OVERRIDE);
  GOVA_ENGINE::set_node_override(own, true);
  EXPECT_TRUE(engine->check(*args_with(false)));
}

TEST_F(legalityGova, SupportedFamilies)
{
  struct CASE {
    int family;
    bool supported;
  } cases[] = {{29, true}, {43, true}, {44, true}, {52, true}, {0, false}, {30, false}, {-1, false}};
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.family);
    EXPECT_EQ(GOVA_ENGINE::is_family_supported(k.family), k.supported);
    if (k.supported) {
      EXPECT_NE(GOVA_ENGINE::create(k.family, 1), nullptr);
    } else {
      try {
        // Creation must throw for these families, so the failure on the next line is reached only
        // if it returns. The exception's condition text is compared exactly.
        GOVA_ENGINE::create(k.family, 1);
        ADD_FAILURE() << "an unsupported family made an engine";
      } catch (const MSG_INTERNAL_ERROR_EXCEPTION& e) {
        EXPECT_EQ(e.condition, "Family not supported");
      }
    }
  }
}

}  // namespace
