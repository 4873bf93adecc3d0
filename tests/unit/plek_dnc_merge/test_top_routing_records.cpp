// The records of the top-level routing file that a compile of the test
// circuits does not write by itself (the clock-spine chains of OTERM, the
// fitter-inserted wire cells, clock-root traits, locked drivers), read into
// the fixture project's design and, where the writer has them, written back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/ranges.h>
#include <boost/unordered/unordered_flat_set.hpp>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "dev/rgv_route.h"
#include "dnc_merge_fixture.h"
#include "lur/lur.h"
#include "nlx/nlx_constraints.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "nlx/owlt.h"
#include "plek_dev_utils.h"
#include "plek_eco_dnc_merge.h"
#include "plek_eco_dnc_top_routing.h"
#include "plek_eco_glintrace_compile.h"
#include "plek_eco_lur.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_eco_words.h"
#include "plek_fixture_session.h"
#include "plek_tcl_args_auto_gen.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

using PLEK_DNC::DNC_TOP_ROUTING;

class top_routing_records : public dnc_merge_fixture {
protected:
  static void write(const std::string& file, const std::string& text) { std::ofstream(file) << text; }
  static PLEK_DNC::TOP_ROUTING_OUTCOME load(const std::string& file) { return PLEK_DNC::load_top_routing_file(file); }

  // A placed top-level LUT whose output is routed.
  static NLX_ATOM_NODE* routed_lut(const NLX_ATOM_NODE* other = nullptr)
  {
    for (NLX_ATOM_NODE* n : top().nodes(NLX_TRAVERSE_LOCAL))
      if (n != other && n->is_lcell_comb() && n->is_placed() && n->get_preferred_oterm() &&
          routing().find_source_record(n->get_preferred_oterm()) >= 0)
        return n;
    return nullptr;
  }
  // `count` element numbers (bit 31 set) that no record of the routing holds.
  static std::vector<uint32_t> free_elements(size_t count)
  {
    boost::unordered_flat_set<uint32_t> used;
    for (int32_t r : routing().unsplit_records())
      if (routing().is_routing_element(r)) used.insert(routing().element_gid(r));
    std::vector<uint32_t> out;
    const uint32_t size = dev_current_route_info()->get_route_graph().size();
    for (uint32_t node = size / 2; node < size && out.size() < count; ++node)
      if (!used.contains(node | NLX_RE_ROUTING::ELEMENT_BIT)) out.push_back(node | NLX_RE_ROUTING::ELEMENT_BIT);
    return out;
  }
  static int32_t record_of(uint32_t element)
  {
    for (int32_t r : routing().unsplit_records())
      if (routing().is_routing_element(r) && routing().element_gid(r) == element) return r;
    return -1;
  }
};

// An OTERM chain is applied after every other line: its spine (the first
// element) hangs under the driver's source, the rest of the chain above it;
// a spine already in use drops the line.
TEST_F(top_routing_records, OtermChainsHangUnderTheDriversSourceAfterEveryOtherLine)
{
  NLX_ATOM_NODE* lut = routed_lut();
  ASSERT_NE(lut, nullptr);
  NLX_ATOM_OTERM* driver = lut->get_preferred_oterm();
  const std::string key = DNC_TOP_ROUTING::get_oterm_key(driver);
  const std::vector<uint32_t> e = free_elements(3);
  ASSERT_EQ(e.size(), 3u);
  // The OTERM line comes first in the file but is applied last.
  write("a.rt", "OTERM," + key + "," + std::to_string(e[0]) + "," + std::to_string(e[1]) + "\nHELLO,1\n");
  PLEK_DNC::TOP_ROUTING_OUTCOME out = load("a.rt");
  ASSERT_TRUE(out.ok) << out.why;
  EXPECT_EQ(out.applied, 1u);
  const int32_t spine = record_of(e[0]);
  ASSERT_GE(spine, 0);
  const int32_t above = routing().get_parent(spine);
  ASSERT_GE(above, 0);
  EXPECT_EQ(routing().element_gid(above), e[1]);
  EXPECT_EQ(routing().get_parent(above), routing().find_source_record(driver));
  EXPECT_EQ(routing().check_consistency(), "");
  // The same spine again: the line is dropped, nothing is added.
  const int32_t used = routing().used_record_count();
  write("b.rt", "OTERM," + key + "," + std::to_string(e[0]) + "," + std::to_string(e[2]) + "\n");
  out = load("b.rt");
  ASSERT_TRUE(out.ok) << out.why;
  EXPECT_EQ(out.applied, 0u);
  EXPECT_EQ(routing().used_record_count(), used);
  EXPECT_EQ(record_of(e[2]), -1);
}

// A chain that meets another net's element is refused whole, and the
// elements it had hung leave the reader's map of elements in use: a later
// line of the same file may take them.
TEST_F(top_routing_records, ARefusedChainLeavesItsElementsFreeForTheNextLine)
{
  NLX_ATOM_NODE* a = routed_lut();
  ASSERT_NE(a, nullptr);
  NLX_ATOM_NODE* b = routed_lut(a);
  ASSERT_NE(b, nullptr);
  // An element of b's tree, in use by another net than a's.
  uint32_t taken = 0;
  for (int32_t r : routing().preorder_subtree(routing().find_source_record(b->get_preferred_oterm())))
    if (routing().is_routing_element(r)) {
      taken = routing().element_gid(r);
      break;
    }
  ASSERT_NE(taken, 0u);
  const std::vector<uint32_t> e = free_elements(3);
  ASSERT_EQ(e.size(), 3u);
  auto chain = [](const std::vector<uint32_t>& elements) {
    std::string text;
    for (uint32_t x : elements) text += "," + std::to_string(x);
    return text;
  };
  // a's chain hangs e[1] above its spine, then meets b's element; b's chain
  // then takes e[1] above a spine of its own.
  const std::string key_a = DNC_TOP_ROUTING::get_oterm_key(a->get_preferred_oterm());
  const std::string key_b = DNC_TOP_ROUTING::get_oterm_key(b->get_preferred_oterm());
  write("f.rt", "OTERM," + key_a + chain({e[0], e[1], taken}) + "\nOTERM," + key_b + chain({e[2], e[1]}) + "\n");
  const PLEK_DNC::TOP_ROUTING_OUTCOME out = load("f.rt");
  ASSERT_TRUE(out.ok) << out.why;
  EXPECT_EQ(out.skipped, 1u);
  EXPECT_EQ(record_of(e[0]), -1);
  const int32_t spine = record_of(e[2]);
  ASSERT_GE(spine, 0);
  const int32_t above = routing().get_parent(spine);
  ASSERT_GE(above, 0);
  EXPECT_EQ(routing().element_gid(above), e[1]);
  EXPECT_EQ(routing().get_parent(above), routing().find_source_record(b->get_preferred_oterm()));
  EXPECT_EQ(routing().check_consistency(), "");
}

// A fitter-inserted wire cell comes back between its driver and all the
// driver's sinks, placed and locked where the file says; the writer then
// writes the same record.
TEST_F(top_routing_records, FitterInsertedWireCellsAreMadeAgainAndWrittenBack)
{
  NLX_ATOM_NODE* lut = routed_lut();
  ASSERT_NE(lut, nullptr);
  NLX_ATOM_NODE* other = routed_lut(lut);
  ASSERT_NE(other, nullptr);
  NLX_ATOM_OTERM* driver = lut->get_preferred_oterm();
  std::vector<NLX_ATOM_ITERM*> sinks;
  for (NLX_ATOM_ITERM* s : driver->fanout(NLX_TRAVERSE_LOCAL)) sinks.push_back(s);
  ASSERT_FALSE(sinks.empty());
  // A free logic-cell place: where the other LUT was.
  const uint32_t place = other->get_location_index();
  ASSERT_TRUE(PLEK_ECO_LUR::get_instance()->engine().set_location(other, NLX_LOCATION_UNPLACED));
  const std::string key = DNC_TOP_ROUTING::get_oterm_key(driver);
  const std::string line = "FITTER_INSERTED," + key + "," + std::to_string(place) + ",FITTER_INSERTED_t";
  write("w.rt", line + "\n");
  const PLEK_DNC::TOP_ROUTING_OUTCOME out = load("w.rt");
  ASSERT_TRUE(out.ok) << out.why;
  EXPECT_EQ(out.applied, 1u);
  ASSERT_TRUE(driver->has_fanout_exactly(1, NLX_TRAVERSE_LOCAL));
  NLX_ATOM_NODE* wire = driver->get_first_fanout(NLX_TRAVERSE_LOCAL)->get_my_node();
  EXPECT_TRUE(wire->is_lcell_comb());
  EXPECT_TRUE(wire->get_instance_name()->get_unit_name().ends_with("~FITTER_INSERTED_t"));
  EXPECT_EQ(wire->get_location_index(), place);
  std::vector<NLX_ATOM_ITERM*> now;
  for (NLX_ATOM_ITERM* s : wire->get_preferred_oterm()->fanout(NLX_TRAVERSE_LOCAL)) now.push_back(s);
  EXPECT_EQ(now, sinks);
  const NLX_LOCATION_CONSTRAINT* c = TREN_ENV::get_env()->get_nlx_design().location_constraints().get(wire->get_id());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->exact, place);
  const std::vector<std::string> lines = DNC_TOP_ROUTING().make_top_routing_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end());
}

// A clock-root trait comes back (';' read as line ends) and the driver's
// old routing goes; a GID line locks the driver where it is.
TEST_F(top_routing_records, ClockRootTraitsAndLockedDrivers)
{
  NLX_ATOM_NODE* lut = routed_lut();
  ASSERT_NE(lut, nullptr);
  NLX_ATOM_OTERM* driver = lut->get_preferred_oterm();
  const uint32_t at = lut->get_location_index();
  const std::string key = DNC_TOP_ROUTING::get_oterm_key(driver);
  const std::string name = driver->get_instance_name() ? driver->get_instance_name()->get_short_hpath(0)
                                                       : lut->get_instance_name()->get_short_hpath(0);
  write("c.rt", "OTERM_CLK_ROOT," + key + ",root a;root b\nGID," + name + "," + std::to_string(at) + "\n");
  const PLEK_DNC::TOP_ROUTING_OUTCOME out = load("c.rt");
  ASSERT_TRUE(out.ok) << out.why;
  EXPECT_EQ(out.applied, 2u) << "skipped " << out.skipped;
  const OWLT::DETAIL::DEFINITION* def =
      OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get().find_definition(OWLT::OBJECT_KIND::OTERM, PLEK_DNC::CLK_TREE_ROOT_TRAIT);
  ASSERT_NE(def, nullptr);
  const std::string* text = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get().get_value_impl<OWLT::TYPE_TEXT>(*def, driver);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(*text, "root a\nroot b");
  EXPECT_EQ(routing().find_source_record(driver), -1);
  EXPECT_EQ(lut->get_location_index(), at);
  const NLX_LOCATION_CONSTRAINT* c = TREN_ENV::get_env()->get_nlx_design().location_constraints().get(lut->get_id());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->exact, at);
  EXPECT_EQ(routing().check_consistency(), "");
}

// A key the file adds (OGID) never takes the place of an output the design
// already has under that key: the design's outputs are keyed first, as they
// stood when the load began, whenever the reader first needs the keys.
TEST_F(top_routing_records, OutputKeysOfTheDesignComeBeforeTheFilesOwn)
{
  NLX_ATOM_NODE* a = routed_lut();
  ASSERT_NE(a, nullptr);
  NLX_ATOM_NODE* b = routed_lut(a);
  ASSERT_NE(b, nullptr);
  NLX_ATOM_OTERM* a_out = a->get_preferred_oterm();
  NLX_ATOM_OTERM* b_out = b->get_preferred_oterm();
  const std::string b_name = b_out->get_instance_name() ? b_out->get_instance_name()->get_short_hpath(0)
                                                        : b->get_instance_name()->get_short_hpath(0);
  // B's output under A's key (OGID), then a record naming that key.
  write("e.rt", "ITERM,4294967295:DATAA:0\nOGID," + b_name + "," + std::to_string(a->get_location_index()) +
                    "\nOTERM_CLK_ROOT," + DNC_TOP_ROUTING::get_oterm_key(a_out) + ",root e\n");
  const PLEK_DNC::TOP_ROUTING_OUTCOME out = load("e.rt");
  ASSERT_TRUE(out.ok) << out.why;
  EXPECT_EQ(out.applied, 2u) << "skipped " << out.skipped;
  const OWLT::DETAIL::DEFINITION* def =
      OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get().find_definition(OWLT::OBJECT_KIND::OTERM, PLEK_DNC::CLK_TREE_ROOT_TRAIT);
  ASSERT_NE(def, nullptr);
  const std::string* text = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get().get_value_impl<OWLT::TYPE_TEXT>(*def, a_out);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(*text, "root e");
  EXPECT_EQ(OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get().get_value_impl<OWLT::TYPE_TEXT>(*def, b_out), nullptr);
}

// The merge reads the files of several compiles at once: what it does is
// what loading them one after another does, record for record, whether a
// file hands its lookups to the next (a file of inputs' routes) or the next
// builds them again (a file that moved a node), past a missing file and up
// to a refused one.
class top_routing_files : public top_routing_records {
protected:
  void reload()
  {
    reset_eco_lur();
    reset_eco_state();
    clear_name_lookup();
    zhd_delete_fitter_netlist();
    ASSERT_EQ(m_session.load(ZHD_SNAPSHOT_BASE::final, "finalize"), "");
    init_eco_state(snapshot_enum_from_name(ZHD_ROOT::get().get_current_snapshot_name()));
  }
  // Every used record (parent, element or port, split) and every atom's
  // place: the same edits in the same order give the same text.
  static std::string design_text()
  {
    std::string text;
    const NLX_RE_ROUTING& rt = routing();
    for (int32_t r = rt.next_used_record(-1); r != -1; r = rt.next_used_record(r))
      text += fmt::format("{} {} {} {}\n", r, rt.get_parent(r), rt.raw_element(r), rt.is_split_record(r));
    for (NLX_ATOM_NODE* n : top().nodes(NLX_TRAVERSE_FLATTEN))
      text += fmt::format("{}@{}\n", n->get_id(), n->get_location_index());
    return text;
  }
  static std::string outcome_text(const PLEK_DNC::TOP_ROUTING_OUTCOME& o)
  {
    return fmt::format("ok={} opened={} applied={} skipped={} why={}\n", o.ok, o.opened, o.applied, o.skipped, o.why);
  }
};

TEST_F(top_routing_files, SeveralFilesReadAsOneAfterAnotherWould)
{
  // The routed clock inputs' lines, and two registers: the first moves to
  // the second's place in one case.
  std::vector<std::string> lines;
  for (const std::string& l : DNC_TOP_ROUTING().make_top_routing_lines())
    if (l.starts_with("ITERM,")) lines.push_back(l);
  ASSERT_GE(lines.size(), 2u);
  std::vector<NLX_ATOM_ITERM*> clocks;
  for (NLX_ATOM_ITERM* t : PLEK_DNC::top_routing_inputs())
    if (!routing().find_sink_records(t).empty() && t->get_my_node()->is_ff()) clocks.push_back(t);
  ASSERT_GE(clocks.size(), 2u);
  const uint32_t moved = clocks[0]->get_my_node()->get_id(), freed = clocks[1]->get_my_node()->get_id();
  const uint32_t free_place = clocks[1]->get_my_node()->get_location_index();
  const std::string moved_name = clocks[0]->get_my_node()->get_instance_name()->get_short_hpath(0);
  std::string moved_line;  // the moved register's line, keyed at its new place
  for (const std::string& l : lines)
    if (l.starts_with("ITERM," + DNC_TOP_ROUTING::get_iterm_key(clocks[0]) + ","))
      moved_line = "ITERM," + std::to_string(free_place) + ":" + l.substr(l.find(':') + 1);
  ASSERT_FALSE(moved_line.empty());
  auto text = [](const std::vector<std::string>& some) {
    std::string t;
    for (const std::string& l : some) t += l + "\n";
    return t;
  };
  // The first file's lines; the last file's, all of them again (the later
  // lines' chains end on elements of the earlier ones).
  write("first.rt", text({lines.begin(), lines.end() - 1}));
  write("last.rt", text(lines));
  write("gid.rt", "GID," + moved_name + "," + std::to_string(free_place) + "\n");
  write("moved.rt", moved_line + "\n");
  write("bad.rt", "ITERM,1:CLK:0,7\n");
  std::filesystem::remove("missing.rt");
  struct CASE {
    const char* what;
    std::vector<std::string> files;
    bool move;  // the second register leaves its place first
  };
  const std::vector<CASE> cases = {
      {"inputs' routes, the second file repeating part of the first", {"first.rt", "last.rt"}, false},
      {"a missing file between", {"first.rt", "missing.rt", "last.rt"}, false},
      {"a refused file between", {"first.rt", "bad.rt", "last.rt"}, false},
      {"a node moved by the first file, keyed at its new place by the next", {"gid.rt", "moved.rt", "last.rt"}, true},
  };
  for (const CASE& c : cases) {
    SCOPED_TRACE(c.what);
    auto start = [&] {
      reload();
      PLEK_DNC::erase_top_routing();
      if (c.move) {
        NLX_ATOM_NODE* node = TREN_ENV::get_env()->get_design()->get_nlx_atom_node(freed);
        ASSERT_NE(node, nullptr);
        ASSERT_TRUE(PLEK_ECO_LUR::get_instance()->engine().set_location(node, NLX_LOCATION_UNPLACED));
      }
    };
    start();
    std::string alone;
    for (const std::string& f : c.files) {
      DNC_TOP_ROUTING one;
      one.m_file_name = f;
      one.m_join_routed = true;
      const PLEK_DNC::TOP_ROUTING_OUTCOME o = one.load_top_routing();
      alone += outcome_text(o);
      if (!o.ok && o.opened) break;
    }
    alone += design_text();
    if (c.move) {
      NLX_ATOM_NODE* node = TREN_ENV::get_env()->get_design()->get_nlx_atom_node(moved);
      ASSERT_NE(node, nullptr);
      EXPECT_EQ(node->get_location_index(), free_place);
    }
    EXPECT_EQ(routing().check_consistency(), "");
    start();
    std::string together;
    for (const PLEK_DNC::TOP_ROUTING_OUTCOME& o : PLEK_DNC::load_top_routing_files(c.files, true))
      together += outcome_text(o);
    together += design_text();
    EXPECT_EQ(together, alone);
  }
}

// Keys and names that do not resolve skip their lines; the rest applies.
TEST_F(top_routing_records, UnresolvedKeysSkipTheirLines)
{
  write("d.rt", "ITERM,4294967295:DATAA:0\nOTERM_PORTMAP,1:COMBOUT:0,EVX::x\nGID,no|such|node,0\nCLK_GATE,0,nogate\n");
  const PLEK_DNC::TOP_ROUTING_OUTCOME out = load("d.rt");
  ASSERT_TRUE(out.ok) << out.why;
  EXPECT_EQ(out.applied, 0u);
  EXPECT_EQ(out.skipped, 4u);
}

// The dissolve records where each node came from.
TEST_F(top_routing_records, DissolveRecordsTheSplitPartitionOfEachNode)
{
  // A partition of one LUT under a split partition's name.
  NLX_ATOM_NODE* member = routed_lut();
  ASSERT_NE(member, nullptr);
  NLX_ATOM_NODE* outsider = routed_lut(member);
  ASSERT_NE(outsider, nullptr);
  ASSERT_TRUE(run_word({"create_partition", "dcp_3", member->get_instance_name()->get_short_hpath(0)}))
      << Tcl_GetStringResult(m_session.interp) << " " << member->get_instance_name()->get_short_hpath(0) << " "
      << (m_calls.empty() ? std::string() : fmt::format("{}", fmt::join(m_calls.back(), " ")));
  ASSERT_TRUE(run_word({"finalize_partition", "dcp_3"}));
  NLX_ATOM_NETLIST* netlist = ZHD_ROOT::get().get_design()->find_partition("dcp_3")->get_netlist();
  std::vector<NLX_ATOM_NODE*> members;
  for (NLX_ATOM_NODE* n : netlist->nodes(NLX_TRAVERSE_LOCAL))
    if (!n->is_port()) members.push_back(n);
  ASSERT_FALSE(members.empty());
  std::string why;
  ASSERT_TRUE(dnc_dissolve_partitions(&why)) << why;
  EXPECT_EQ(ZHD_ROOT::get().get_design()->find_partition("dcp_3"), nullptr);
  for (const NLX_ATOM_NODE* n : members) EXPECT_EQ(dnc_partition_id_of(n), 2);
  EXPECT_EQ(dnc_partition_id_of(outsider), -1);
}

// Taking the dissolve back gives each node the membership it had before:
// its own earlier value, or none (it reads the default again).
TEST_F(top_routing_records, TakingTheDissolveBackRestoresEachNodesMembership)
{
  std::vector<NLX_ATOM_NODE*> atoms;
  for (NLX_ATOM_NODE* n : top().nodes(NLX_TRAVERSE_LOCAL))
    if ((n->is_lcell_comb() || n->is_ff()) && n->is_placed() && n->get_instance_name() && atoms.size() < 4)
      atoms.push_back(n);
  ASSERT_EQ(atoms.size(), 4u);
  // Per atom: its value before the split (none: -1 stands for no own value).
  const std::vector<int32_t> before = {7, -1, 0, -1};
  OWLT::TRAIT_TABLE& table = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get();
  const OWLT::DETAIL::DEFINITION* def = dnc_partition_id_trait();
  ASSERT_NE(def, nullptr);
  for (size_t i = 0; i < atoms.size(); ++i)
    if (before[i] >= 0) table.set_value(*def, atoms[i], before[i]);
  for (const NLX_ATOM_NODE* n : atoms)
    ASSERT_TRUE(run_word({"create_partition", "dcp_2", n->get_instance_name()->get_short_hpath(0)}));
  ASSERT_TRUE(run_word({"finalize_partition", "dcp_2"}));
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  const LUR_CHECKPOINT_ID mark = lur->get_checkpoint_id();
  std::string why;
  ASSERT_TRUE(dnc_dissolve_partitions(&why)) << why;
  for (const NLX_ATOM_NODE* n : atoms) EXPECT_EQ(dnc_partition_id_of(n), 1);
  lur->restore_checkpoint(mark);
  ASSERT_NE(ZHD_ROOT::get().get_design()->find_partition("dcp_2"), nullptr);
  for (size_t i = 0; i < atoms.size(); ++i) {
    const int32_t* own = table.get_value_impl<OWLT::TYPE_INT32>(*def, atoms[i]);
    if (before[i] < 0) {
      EXPECT_EQ(own, nullptr) << i;
    } else {
      ASSERT_NE(own, nullptr) << i;
      EXPECT_EQ(*own, before[i]) << i;
    }
  }
}

// The atoms of a dissolved partition join the top in their block's order,
// and taking the dissolve back puts each where it stood, in the block and
// in the top.
TEST_F(top_routing_records, DissolvedAtomsKeepTheirOrderAndComeBackInIt)
{
  std::vector<NLX_ATOM_NODE*> atoms;
  for (NLX_ATOM_NODE* n : top().nodes(NLX_TRAVERSE_LOCAL))
    if ((n->is_lcell_comb() || n->is_ff()) && n->is_placed() && n->get_instance_name() && atoms.size() < 6)
      atoms.push_back(n);
  ASSERT_GE(atoms.size(), 3u);
  for (const NLX_ATOM_NODE* n : atoms)
    ASSERT_TRUE(run_word({"create_partition", "dcp_2", n->get_instance_name()->get_short_hpath(0)}));
  ASSERT_TRUE(run_word({"finalize_partition", "dcp_2"}));
  auto order = [](NLX_ATOM_NETLIST& netlist, bool ports) {
    std::vector<NLX_ATOM_ID> ids;
    for (const NLX_ATOM_NODE* n : netlist.nodes(NLX_TRAVERSE_LOCAL))
      if (ports || !n->is_port()) ids.push_back(n->get_id());
    return ids;
  };
  NLX_ATOM_NETLIST* block = ZHD_ROOT::get().get_design()->find_partition("dcp_2")->get_netlist();
  const std::vector<NLX_ATOM_ID> block_before = order(*block, true), members = order(*block, false);
  const std::vector<NLX_ATOM_ID> top_before = order(top(), true);
  ASSERT_GE(members.size(), 3u);
  ASSERT_TRUE(run_word({"dissolve_partition", "dcp_2"}));
  EXPECT_EQ(ZHD_ROOT::get().get_design()->find_partition("dcp_2"), nullptr);
  const std::vector<NLX_ATOM_ID> top_after = order(top(), true);
  ASSERT_GE(top_after.size(), members.size());
  EXPECT_EQ(std::vector<NLX_ATOM_ID>(top_after.end() - long(members.size()), top_after.end()), members);
  ASSERT_TRUE(run_word({"undo"}));
  ASSERT_NE(ZHD_ROOT::get().get_design()->find_partition("dcp_2"), nullptr);
  EXPECT_EQ(order(*block, true), block_before);
  EXPECT_EQ(order(top(), true), top_before);
}

// A dissolved partition's atoms and their outputs take the names
// "<block>|<their path in the block>" in the top's namespace: levels shared
// by several atoms, a unit name holding a '|' and a name one level deep.
TEST_F(top_routing_records, DissolvedNamesHangBelowTheBlocksPath)
{
  std::vector<NLX_ATOM_NODE*> atoms;
  for (NLX_ATOM_NODE* n : top().nodes(NLX_TRAVERSE_LOCAL))
    if ((n->is_lcell_comb() || n->is_ff()) && n->is_placed() && n->get_instance_name() && atoms.size() < 3)
      atoms.push_back(n);
  ASSERT_EQ(atoms.size(), 3u);
  ARX_NAMESPACE* ns = top().get_namespace();
  const std::vector<std::string> paths = {"grp|a\\|b|n0", "grp|a\\|b|n1", "n2"};
  for (size_t i = 0; i < atoms.size(); ++i) {
    unregister_node_names(atoms[i]);
    atoms[i]->set_instance_name(ns->create_instance_name_from_path(paths[i]));
    register_node_names(atoms[i]);
  }
  mark_name_lookup_stale();
  for (const std::string& path : paths) ASSERT_TRUE(run_word({"create_partition", "dcp_2", path})) << path;
  ASSERT_TRUE(run_word({"finalize_partition", "dcp_2"}));
  NLX_ATOM_NETLIST* block = ZHD_ROOT::get().get_design()->find_partition("dcp_2")->get_netlist();
  const std::string box = block->get_parent_blackbox()->get_instance_name()->get_short_hpath(0);
  ASSERT_NE(block->get_namespace(), ns);
  std::vector<std::string> inside, outputs;
  for (const NLX_ATOM_NODE* n : atoms) {
    ASSERT_EQ(n->get_parent_netlist(), block);
    inside.push_back(n->get_instance_name()->get_short_hpath(0));
    for (const NLX_ATOM_OTERM* o : n->oterms())
      if (o->get_instance_name()) outputs.push_back(box + "|" + o->get_instance_name()->get_short_hpath(0));
  }
  ASSERT_EQ(inside[1], "grp|a\\|b|n1");
  ASSERT_TRUE(run_word({"dissolve_partition", "dcp_2"}));
  std::vector<std::string> after_outputs;
  for (size_t i = 0; i < atoms.size(); ++i) {
    const ARX_INSTANCE_NAME* name = atoms[i]->get_instance_name();
    EXPECT_EQ(name->get_namespace(), ns);
    EXPECT_EQ(name->get_short_hpath(0), box + "|" + inside[i]);
    EXPECT_EQ(ns->get_instance_name(box + "|" + inside[i]), name);
    for (const NLX_ATOM_OTERM* o : atoms[i]->oterms())
      if (o->get_instance_name()) after_outputs.push_back(o->get_instance_name()->get_short_hpath(0));
  }
  EXPECT_EQ(atoms[0]->get_instance_name()->get_parent(), atoms[1]->get_instance_name()->get_parent());
  EXPECT_EQ(atoms[1]->get_instance_name()->get_parent()->get_unit_name(), "a|b");
  EXPECT_EQ(after_outputs, outputs);
}

// Pipeline registers of the routing fabric on an element no route uses are
// floating: taken off and, when their element is still free, put back;
// when routing now uses it they stay off, or (dnc_displace_p2c_volu off) go
// back and the routing through the element is ripped up.
TEST_F(top_routing_records, FloatingPipelineRegistersAreTakenOffAndSettled)
{
  std::vector<NLX_ATOM_NODE*> regs;
  for (NLX_ATOM_NODE* n : top().nodes(NLX_TRAVERSE_LOCAL))
    if (n->is_ff() && n->is_placed()) regs.push_back(n);
  ASSERT_GE(regs.size(), 2u);
  const uint32_t free_element = free_elements(1).at(0);
  int32_t used_record = -1;
  for (int32_t r : routing().unsplit_records())
    if (routing().is_routing_element(r) && !routing().leaves(r).empty() &&
        routing().is_port_record(routing().leaves(r)[0])) {
      used_record = r;
      break;
    }
  ASSERT_GE(used_record, 0);
  const uint32_t used_element = routing().element_gid(used_record);
  NLX_ATOM_NODE* floating = regs[0];
  NLX_ATOM_NODE* on_route = regs[1];
  for (NLX_ATOM_NODE* r : {floating, on_route}) r->set_mode(NLX_PHYS_VOLU);
  dnc_set_node_location(floating, free_element, true);
  dnc_set_node_location(on_route, used_element, true);
  std::vector<FLOATING_VOLU> found = collect_floating_volu();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].node, floating);
  EXPECT_EQ(found[0].location, free_element);
  found = unplace_floating_volu(false);
  EXPECT_FALSE(floating->is_placed());
  EXPECT_EQ(on_route->get_location_index(), used_element);
  // Its element still free: back where it was.
  dnc_displace_floating_p2c_volu(found);
  EXPECT_EQ(floating->get_location_index(), free_element);
  // An element routing uses now: it stays off (the default) ...
  dnc_set_node_location(floating, NLX_LOCATION_UNPLACED, true);
  dnc_displace_floating_p2c_volu({{floating, used_element}});
  EXPECT_FALSE(floating->is_placed());
  // ... or goes back, and the routing through the element goes.
  std::vector<NLX_ATOM_ITERM*> cut;
  for (int32_t leaf : routing().leaves(used_record))
    if (routing().is_port_record(leaf)) cut.push_back(routing().get_input_atom_port(routing().get_port_ref(leaf)));
  ASSERT_FALSE(cut.empty());
  cfg_set_off("dnc_displace_p2c_volu");
  dnc_displace_floating_p2c_volu({{floating, used_element}});
  EXPECT_EQ(floating->get_location_index(), used_element);
  for (NLX_ATOM_ITERM* t : cut) EXPECT_TRUE(routing().find_sink_records(t).empty());
  // A register the rip-up left on an element no route uses is taken off.
  if (record_of(used_element) == -1) {
    EXPECT_FALSE(on_route->is_placed());
  }
  EXPECT_EQ(routing().check_consistency(), "");
}

// The tap revision's compile reads the routing file the base compile saved
// ("<revision>.fit.rt"), the routes of clock inputs on the core routing
// included (the fixture's clock is no global signal); a damaged one is refused with a warning naming file
// and line, and the compile goes on without it.
TEST_F(top_routing_records, TheTapRevisionsCompileReadsTheSavedRouting)
{
  const std::string file = ZHD_ROOT::get().get_revision() + ".fit.rt";
  std::vector<NLX_ATOM_ITERM*> inputs;
  for (NLX_ATOM_ITERM* t : PLEK_DNC::top_routing_inputs())
    if (!routing().find_sink_records(t).empty()) inputs.push_back(t);
  ASSERT_FALSE(inputs.empty());
  ASSERT_TRUE(PLEK_DNC::save_top_routing_file(file).ok);
  EXPECT_EQ(PLEK_DNC::erase_top_routing(), inputs.size());
  cfg_set_off("glt_load_gids_prune_netlist");
  ASSERT_TRUE(glt_init_compile("begin"));
  for (NLX_ATOM_ITERM* t : inputs) EXPECT_FALSE(routing().find_sink_records(t).empty());
  EXPECT_EQ(routing().check_consistency(), "");
  // Damaged: a warning, nothing loaded.
  EXPECT_EQ(PLEK_DNC::erase_top_routing(), inputs.size());
  write(file, "ITERM,1:CLK:0,7\n");
  m_calls.clear();
  ASSERT_TRUE(glt_init_compile("begin"));
  for (NLX_ATOM_ITERM* t : inputs) EXPECT_TRUE(routing().find_sink_records(t).empty());
  bool warned = false;
  for (const PLEK_FIXTURE_SESSION::WORDS& w : m_calls)
    for (const std::string& word : w)
      warned = warned || word.find(file + ":1: ITERM record refused") != std::string::npos;
  EXPECT_TRUE(warned);
}

}  // namespace
