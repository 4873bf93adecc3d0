// The recompile engine's comparison by name and function, and the value
// classes of its result.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "nlx/nlx_fixture.h"
#include "nlx/nlx_netlist.h"
#include "rapid_recompile/rapid_recompile.h"

namespace {

TEST(RapidRecompileValues, HintsStatsAndDirector)
{
  EXPECT_EQ(RAPID_RECOMPILE_PLACER_HINT::hint_strength_high(), 0.99f);
  char text[32];
  std::snprintf(text, sizeof text, "%.8f", double(RAPID_RECOMPILE_PLACER_HINT::hint_strength_high()));
  EXPECT_STREQ(text, "0.99000001");
  EXPECT_EQ(RAPID_RECOMPILE_PLACER_HINT::hint_strength_locked(), 1.0f);

  RAPID_RECOMPILE_PLACER_HINT h;
  h.set_gid(4106);
  h.set_strength(0.5f);
  h.set_from_pfit_netlist(true);
  const RAPID_RECOMPILE_PLACER_HINT copy = h;
  EXPECT_EQ(copy.gid(), 4106u);
  EXPECT_EQ(copy.strength(), 0.5f);
  EXPECT_TRUE(copy.from_pfit_netlist());

  const RAPID_RECOMPILE_ROUTING_PRESERVATION_STATS stats(-1, 5);
  EXPECT_EQ(stats.get_num_preserved_routing_elements(), 18446744073709551615ull);
  EXPECT_EQ(stats.get_num_total_routing_elements(), 5u);

  RAPID_RECOMPILE_DIRECTOR d;
  d.set_flag(12, true);  // the last operation flag
  d.set_flag(2, true);
  RAPID_RECOMPILE_DIRECTOR e;
  e = d;
  EXPECT_TRUE(e.is_optimization_enabled(RAPID_RECOMPILE_DIRECTOR::RAPID_RECOMPILE_OP_ENUM(6)));
  EXPECT_TRUE(e.get_recompile_trait(RAPID_RECOMPILE_DIRECTOR::RAPID_RECOMPILE_TRAIT_ENUM(2)));
  for (int op = 0; op < 7; ++op) {
    const auto o = RAPID_RECOMPILE_DIRECTOR::RAPID_RECOMPILE_OP_ENUM(op);
    EXPECT_EQ(e.get_recompile_needs_optimization(o), e.is_optimization_enabled(o));
  }
}

TEST(RapidRecompileValues, PostRouteFixupIsAnyOfTheThree)
{
  EXPECT_FALSE(RAPID_RECOMPILE_OP::is_post_route_fixup_flow());
  for (bool* flag : {&RAPID_RECOMPILE_OP::place_fixup_flow(), &RAPID_RECOMPILE_OP::place_fixup_bsyn(),
                     &RAPID_RECOMPILE_OP::hold_fixup_flow()}) {
    *flag = true;
    EXPECT_TRUE(RAPID_RECOMPILE_OP::is_post_route_fixup_flow());
    *flag = false;
  }
  EXPECT_FALSE(RAPID_RECOMPILE_OP::is_post_route_fixup_flow());
}

TEST(RapidRecompileArguments, SnapshotAndEcoScript)
{
  struct CASE {
    const char* text;
    const char* snapshot;  // null: refused
    const char* script_or_why;
  };
  const CASE cases[] = {
      {"final -eco a.tcl", "final", "a.tcl"},
      {"  routed\t-eco   a.tcl  ", "routed", "a.tcl"},
      {"final", "final", ""},
      {"final -eco {my dir/a b.tcl}", "final", "my dir/a b.tcl"},
      {"final -eco my\\ dir/x\\{.tcl", "final", "my dir/x{.tcl"},
      {"final -eco {a{b}c}", "final", "a{b}c"},
      {"", nullptr, "no snapshot is given"},
      {"nosuch -eco a.tcl", nullptr, "unknown snapshot \"nosuch\""},
      {"final -ecoo a.tcl", nullptr, "unknown option \"-ecoo\""},
      {"final a.tcl", nullptr, "unknown option \"a.tcl\""},
      {"final -eco", nullptr, "option -eco needs an ECO script file"},
      {"final -eco {}", nullptr, "option -eco needs an ECO script file"},
      {"final -eco a.tcl -eco b.tcl", nullptr, "option -eco is given twice"},
      {"final -eco {a.tcl", nullptr, "an open brace is not closed"},
      {"final -eco a.tcl\\", nullptr, "the argument text ends with a backslash"},
  };
  for (const CASE& c : cases) {
    std::string why;
    const auto args = RAPID_RECOMPILE_OP::parse_recompile_argument(c.text, &why);
    EXPECT_EQ(args.has_value(), c.snapshot != nullptr) << c.text;
    if (c.snapshot && args) {
      EXPECT_EQ(args->snapshot, c.snapshot) << c.text;
      EXPECT_EQ(args->eco_script, c.script_or_why) << c.text;
    } else if (!c.snapshot) {
      EXPECT_EQ(why, c.script_or_why) << c.text;
    }
  }
}

TEST(RapidRecompileArguments, AQuotedWordReadsBackAsOneWord)
{
  for (const std::string word : {"a.tcl", "a b.tcl", "{", "}", "x{y", "a\\", "\\{", "[exit 3]", "$x", "\"q", "t\tn\nr\r"}) {
    std::string why;
    const auto args =
        RAPID_RECOMPILE_OP::parse_recompile_argument("final -eco " + RAPID_RECOMPILE_OP::quote_recompile_word(word), &why);
    ASSERT_TRUE(args) << word << ": " << why;
    EXPECT_EQ(args->eco_script, word);
  }
}

// Two designs built by the same steps, then changed one way each.
struct PAIR {
  NLX_FIXTURE old_design{"ZX1S"}, new_design{"ZX1S"};
  void build(NLX_FIXTURE& f)
  {
    NLX_ATOM_NODE* a = f.add_lut("a", 2, 0x8);
    NLX_ATOM_NODE* b = f.add_lut("b", 2, 0x6);
    NLX_ATOM_NODE* c = f.add_lut("c", 2, 0xe);
    NLX_ATOM_NODE* q = f.add_ff("q");
    f.connect(a, c, NLX_IPORT::DATAA);
    f.connect(b, c, NLX_IPORT::DATAB);
    f.connect(c, q, NLX_IPORT::D);
  }
  PAIR()
  {
    build(old_design);
    build(new_design);
  }
  NLX_ATOM_NODE* in_new(const std::string& name)
  {
    for (NLX_ATOM_NODE* n : new_design.netlist().nodes())
      if (n->get_instance_name() && n->get_instance_name()->get_short_hpath() == name) return n;
    return nullptr;
  }
  RR_ATOM_DIFF diff() { return rr_compare_netlists(old_design.netlist(), new_design.netlist()); }
};

NLX_ATOM_NODE* named(NLX_FIXTURE& f, const std::string& name)
{
  for (NLX_ATOM_NODE* n : f.netlist().nodes())
    if (n->get_instance_name() && n->get_instance_name()->get_short_hpath() == name) return n;
  return nullptr;
}

TEST(RapidRecompileCompare, ALutWhoseInputsAnEditReorderedIsTheSameLogic)
{
  // c = a & !b in both; in the loaded design an edit moved a to DATAB and b
  // to DATAA and permuted the mask with them (0x2 -> 0x4).
  auto reorder = [](NLX_FIXTURE& f, uint64_t mask) {
    NLX_ATOM_NODE* c = named(f, "c");
    nlx_disconnect(c->get_input_term_by_type(NLX_IPORT::DATAA));
    nlx_disconnect(c->get_input_term_by_type(NLX_IPORT::DATAB));
    f.connect(named(f, "a"), c, NLX_IPORT::DATAB);
    f.connect(named(f, "b"), c, NLX_IPORT::DATAA);
    c->set_lutmask(NLX_LUTMASK(6, mask));
  };
  {
    PAIR p;
    p.in_new("c")->set_lutmask(NLX_LUTMASK(2, 0x2));
    ASSERT_EQ(p.in_new("c")->get_lutmask().get_value(), 0x2222222222222222ull);  // replicated over unused inputs
    reorder(p.old_design, 0x4444444444444444ull);
    EXPECT_EQ(rr_align_reordered_luts(p.old_design.netlist(), p.new_design.netlist()), 1u);
    const RR_ATOM_DIFF d = p.diff();
    EXPECT_EQ(d.unchanged, (std::vector<std::string>{"a", "b", "c", "q"}));
    // The new netlist's LUT now reads a on DATAB, as the loaded one does.
    const NLX_ATOM_ITERM* t = p.in_new("c")->get_input_term_by_type(NLX_IPORT::DATAB);
    ASSERT_TRUE(t && t->get_source());
    EXPECT_EQ(t->get_source()->get_my_node(), p.in_new("a"));
    // Once aligned, nothing more to do.
    EXPECT_EQ(rr_align_reordered_luts(p.old_design.netlist(), p.new_design.netlist()), 0u);
  }
  {  // the inputs moved but the mask did not: another function, changed
    PAIR p;
    p.in_new("c")->set_lutmask(NLX_LUTMASK(2, 0x2));
    reorder(p.old_design, 0x2222222222222222ull);
    EXPECT_EQ(rr_align_reordered_luts(p.old_design.netlist(), p.new_design.netlist()), 0u);
    EXPECT_EQ(p.diff().changed, std::vector<std::string>{"c"});
  }
  {  // the new netlist reads another source there: changed
    PAIR p;
    p.in_new("c")->set_lutmask(NLX_LUTMASK(2, 0x2));
    reorder(p.old_design, 0x4444444444444444ull);
    nlx_disconnect(p.in_new("c")->get_input_term_by_type(NLX_IPORT::DATAB));
    p.new_design.connect(p.in_new("q"), p.in_new("c"), NLX_IPORT::DATAB);
    EXPECT_EQ(rr_align_reordered_luts(p.old_design.netlist(), p.new_design.netlist()), 0u);
    EXPECT_EQ(p.diff().changed, std::vector<std::string>{"c"});
  }
}

TEST(RapidRecompileCompare, MatchesByNameAndFunction)
{
  {
    PAIR p;
    const RR_ATOM_DIFF d = p.diff();
    EXPECT_EQ(d.unchanged, (std::vector<std::string>{"a", "b", "c", "q"}));
    EXPECT_TRUE(d.changed.empty() && d.added.empty() && d.removed.empty());
  }
  {  // another mask
    PAIR p;
    p.in_new("b")->set_lutmask(NLX_LUTMASK(2, 0x9));
    EXPECT_EQ(p.diff().changed, std::vector<std::string>{"b"});
  }
  {  // another source of an input: the reading atom changed, the drivers did not
    PAIR p;
    p.new_design.connect(p.in_new("a"), p.in_new("c"), NLX_IPORT::DATAB);
    const RR_ATOM_DIFF d = p.diff();
    EXPECT_EQ(d.changed, std::vector<std::string>{"c"});
    EXPECT_EQ(d.unchanged, (std::vector<std::string>{"a", "b", "q"}));
  }
  {  // an added register and a removed LUT
    PAIR p;
    p.new_design.add_ff("q2");
    NLX_ATOM_NODE* b = p.in_new("b");
    nlx_disconnect(p.in_new("c")->get_input_term_by_type(NLX_IPORT::DATAB));
    p.new_design.netlist().remove_node(b);
    const RR_ATOM_DIFF d = p.diff();
    EXPECT_EQ(d.added, std::vector<std::string>{"q2"});
    EXPECT_EQ(d.removed, std::vector<std::string>{"b"});
    EXPECT_EQ(d.changed, std::vector<std::string>{"c"});  // its DATAB lost its driver
    NLX_ATOM_FACTORY::destroy_node(b);
  }
  {  // a cell that gains an output (the carry output a new chain cell reads): changed
    PAIR p;
    NLX_ATOM_NODE* a = p.in_new("a");
    NLX_ATOM_OTERM* cout = a->create_output_term(NLX_OPORT::COUT);
    NLX_ATOM_NODE* next = p.new_design.add_lut("next", 2);
    nlx_connect(next->create_input_term(NLX_IPORT::ARITH), cout);
    const RR_ATOM_DIFF d = p.diff();
    EXPECT_EQ(d.changed, std::vector<std::string>{"a"});
    EXPECT_EQ(d.added, std::vector<std::string>{"next"});
  }
  {  // the same name with another type: the old atom goes, the new one comes
    PAIR p;
    NLX_ATOM_NODE* a = p.in_new("a");
    p.new_design.netlist().remove_node(a);
    NLX_ATOM_FACTORY::destroy_node(a);
    NLX_ATOM_NODE* ff = p.new_design.add_ff("a");
    p.new_design.connect(ff, p.in_new("c"), NLX_IPORT::DATAA);
    const RR_ATOM_DIFF d = p.diff();
    EXPECT_EQ(d.removed, std::vector<std::string>{"a"});
    EXPECT_EQ(d.added, std::vector<std::string>{"a"});
  }
}

void rename(NLX_FIXTURE& f, NLX_ATOM_NODE* n, const std::string& name)
{
  n->set_instance_name(f.netlist().get_namespace()->create_instance_name_from_path(name));
}

using RENAMED = std::vector<std::pair<std::string, std::string>>;

TEST(RapidRecompileCompare, RenamedAtomsAreTheSameLogic)
{
  {  // a renamed LUT: its reader is unchanged
    PAIR p;
    rename(p.new_design, p.in_new("c"), "c2");
    const RR_ATOM_DIFF d = p.diff();
    EXPECT_EQ(d.renamed, (RENAMED{{"c", "c2"}}));
    EXPECT_EQ(d.unchanged, (std::vector<std::string>{"a", "b", "q"}));
    EXPECT_TRUE(d.changed.empty() && d.added.empty() && d.removed.empty());
  }
  {  // a chain of renamed atoms: c reads the renamed a
    PAIR p;
    rename(p.new_design, p.in_new("c"), "c2");
    rename(p.new_design, p.in_new("a"), "a2");
    EXPECT_EQ(p.diff().renamed, (RENAMED{{"a", "a2"}, {"c", "c2"}}));
  }
  {  // renamed with another function, or reading another source: removed and added
    PAIR p;
    p.in_new("c")->set_lutmask(NLX_LUTMASK(2, 0x8));
    rename(p.new_design, p.in_new("c"), "c2");
    const RR_ATOM_DIFF d = p.diff();
    EXPECT_TRUE(d.renamed.empty());
    EXPECT_EQ(d.removed, std::vector<std::string>{"c"});
    EXPECT_EQ(d.added, std::vector<std::string>{"c2"});
    EXPECT_EQ(d.changed, std::vector<std::string>{"q"});
    PAIR r;
    nlx_disconnect(r.in_new("c")->get_input_term_by_type(NLX_IPORT::DATAB));
    r.new_design.connect(r.in_new("a"), r.in_new("c"), NLX_IPORT::DATAB);
    rename(r.new_design, r.in_new("c"), "c2");
    EXPECT_TRUE(r.diff().renamed.empty());
  }
  {  // a loop whose every atom is renamed: register q feeds c back
    PAIR p;
    auto node = [](NLX_FIXTURE& f, const std::string& name) {
      for (NLX_ATOM_NODE* n : f.netlist().nodes())
        if (n->get_instance_name() && n->get_instance_name()->get_short_hpath() == name) return n;
      return static_cast<NLX_ATOM_NODE*>(nullptr);
    };
    for (NLX_FIXTURE* f : {&p.old_design, &p.new_design}) f->connect(node(*f, "q"), node(*f, "c"), NLX_IPORT::DATAC);
    rename(p.new_design, p.in_new("c"), "c2");
    rename(p.new_design, p.in_new("q"), "q2");
    const RR_ATOM_DIFF d = p.diff();
    EXPECT_EQ(d.renamed, (RENAMED{{"c", "c2"}, {"q", "q2"}}));
    EXPECT_TRUE(d.added.empty() && d.removed.empty() && d.changed.empty());
  }
  {  // two new atoms could be the one renamed atom: one of them is, the other is new
    PAIR p;
    rename(p.new_design, p.in_new("b"), "b2");
    NLX_ATOM_NODE* twin = p.new_design.add_lut("b3", 2, 0x6);
    (void)twin;
    const RR_ATOM_DIFF d = p.diff();
    EXPECT_EQ(d.renamed, (RENAMED{{"b", "b2"}}));
    EXPECT_EQ(d.added, std::vector<std::string>{"b3"});
  }
}

TEST(RapidRecompileCompare, PassThroughAtomsOfEditsAreKeptWhileTheirConnectionExists)
{
  // The loaded design has a wire LUT w between a and c's DATAA.
  auto with_wire_lut = [](PAIR& p) {
    NLX_ATOM_NODE* c = nullptr;
    for (NLX_ATOM_NODE* n : p.old_design.netlist().nodes())
      if (n->get_instance_name() && n->get_instance_name()->get_short_hpath() == "c") c = n;
    NLX_ATOM_ITERM* in = c->get_input_term_by_type(NLX_IPORT::DATAA);
    NLX_ATOM_NODE* a = in->get_source()->get_my_node();
    nlx_disconnect(in);
    NLX_ATOM_NODE* w = p.old_design.add_lut("w", 1, 0x2);
    p.old_design.connect(a, w, NLX_IPORT::DATAA);
    p.old_design.connect(w, c, NLX_IPORT::DATAA);
  };
  {  // the new netlist still reads a on c's DATAA: w stays, c is unchanged
    PAIR p;
    with_wire_lut(p);
    const RR_ATOM_DIFF d = p.diff();
    EXPECT_EQ(d.kept, std::vector<std::string>{"w"});
    EXPECT_EQ(d.unchanged, (std::vector<std::string>{"a", "b", "c", "q"}));
    EXPECT_TRUE(d.removed.empty() && d.changed.empty());
  }
  {  // c's DATAA reads b now: w goes, c changed
    PAIR p;
    with_wire_lut(p);
    nlx_disconnect(p.in_new("c")->get_input_term_by_type(NLX_IPORT::DATAA));
    p.new_design.connect(p.in_new("b"), p.in_new("c"), NLX_IPORT::DATAA);
    const RR_ATOM_DIFF d = p.diff();
    EXPECT_TRUE(d.kept.empty());
    EXPECT_EQ(d.removed, std::vector<std::string>{"w"});
    EXPECT_EQ(d.changed, std::vector<std::string>{"c"});
  }
  {  // a LUT that is no pass-through (it inverts) is an ordinary removed atom
    PAIR p;
    with_wire_lut(p);
    for (NLX_ATOM_NODE* n : p.old_design.netlist().nodes())
      if (n->get_instance_name() && n->get_instance_name()->get_short_hpath() == "w") n->set_lutmask(NLX_LUTMASK(1, 0x1));
    const RR_ATOM_DIFF d = p.diff();
    EXPECT_TRUE(d.kept.empty());
    EXPECT_EQ(d.removed, std::vector<std::string>{"w"});
  }
}

}  // namespace
