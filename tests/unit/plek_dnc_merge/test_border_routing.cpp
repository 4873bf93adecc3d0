// The border routing of the merge: routes into a partition saved as path
// lists, erased and rebuilt by the restore, on the fixture project's design
// with a one-LUT split partition; a route whose element another net now
// holds, or whose driver is no longer where it starts, is left unrouted.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/unordered/unordered_flat_set.hpp>

#include "cfg/cfg.h"
#include "dev/rgv_route.h"
#include "dnc_merge_fixture.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "plek_dev_utils.h"
#include "plek_eco_dnc_merge.h"
#include "plek_eco_dnc_restore.h"
#include "plek_eco_lur.h"
#include "plek_eco_stamp.h"
#include "plek_eco_tcl.h"
#include "plek_eco_words.h"
#include "plek_fixture_session.h"
#include "plek_tcl_args_auto_gen.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

class border_routing : public dnc_merge_fixture {
protected:
  // Splits a routed top-level LUT off into partition dcp_1; its routed
  // inputs driven from the top are the border inputs of the test.
  void split_one_lut()
  {
    NLX_ATOM_NODE* lut = nullptr;
    for (NLX_ATOM_NODE* n : top().nodes(NLX_TRAVERSE_LOCAL)) {
      if (!n->is_lcell_comb() || !n->is_placed()) continue;
      size_t routed = 0;
      for (NLX_ATOM_ITERM* t : n->iterms())
        if (t->get_source(NLX_TRAVERSE_FLATTEN) && !t->is_global() && !routing().find_sink_records(t).empty()) ++routed;
      boost::unordered_flat_set<const NLX_ATOM_OTERM*> drivers;
      for (NLX_ATOM_ITERM* t : n->iterms())
        if (!t->is_global() && !routing().find_sink_records(t).empty())
          drivers.insert(t->get_source(NLX_TRAVERSE_FLATTEN));
      if (routed >= 2 && drivers.size() >= 2) {
        lut = n;
        break;
      }
    }
    ASSERT_NE(lut, nullptr);
    ASSERT_TRUE(run_word({"create_partition", "dcp_1", lut->get_instance_name()->get_short_hpath(0)}));
    ASSERT_TRUE(run_word({"finalize_partition", "dcp_1"}));
    // The boundary connections routed again.
    ASSERT_TRUE(run_word({"legalize"})) << Tcl_GetStringResult(m_session.interp);
    m_lut = lut;
    boost::unordered_flat_set<const NLX_ATOM_OTERM*> drivers;
    for (NLX_ATOM_ITERM* t : lut->iterms()) {
      const NLX_ATOM_OTERM* local = t->get_source(NLX_TRAVERSE_LOCAL);
      if (local && local->get_my_node()->is_port() && !t->is_global() && !routing().find_sink_records(t).empty() &&
          drivers.insert(t->get_source(NLX_TRAVERSE_FLATTEN)).second)
        m_inputs.push_back(t);
    }
    ASSERT_GE(m_inputs.size(), 2u);
  }

  // The saved paths of the border inputs, taken from the live routing.
  DNC_EXTRA_ROUTING save_inputs()
  {
    DNC_EXTRA_ROUTING maps;
    std::string why;
    for (NLX_ATOM_ITERM* t : m_inputs) EXPECT_TRUE(save_iterm_routing(routing(), t, maps.input_routing, false, &why));
    EXPECT_EQ(maps.input_routing.size(), m_inputs.size());
    return maps;
  }
  void erase_inputs()
  {
    NLX_RE_ROUTING_MODIFIER mod(routing(), "test_erase");
    for (NLX_ATOM_ITERM* t : m_inputs) mod.erase(t);
    for (NLX_ATOM_ITERM* t : m_inputs) ASSERT_TRUE(routing().find_sink_records(t).empty());
  }

  NLX_ATOM_NODE* m_lut = nullptr;
  std::vector<NLX_ATOM_ITERM*> m_inputs;
};

// Saved, erased and restored: every route comes back element for element,
// and a second save gives the same path lists; a second restore changes
// nothing.
TEST_F(border_routing, RoutesIntoAPartitionComeBackAsTheyWere)
{
  split_one_lut();
  const DNC_EXTRA_ROUTING saved = save_inputs();
  const int32_t before = routing().used_record_count();
  erase_inputs();
  ASSERT_LT(routing().used_record_count(), before);
  const DNC_RESTORE_OUTCOME out = dnc_restore_extra_routing(saved);
  EXPECT_TRUE(out.ok) << out.why;
  // Each block input driven from the top is one offer of its driver.
  EXPECT_GE(out.top_dnc_imported, m_inputs.size());
  EXPECT_EQ(out.top_dnc_missing, 0u);
  EXPECT_EQ(out.paths_restored, saved.path_count());
  EXPECT_EQ(out.paths_moved, 0u);
  EXPECT_EQ(routing().used_record_count(), before);
  EXPECT_EQ(routing().check_consistency(), "");
  const DNC_EXTRA_ROUTING again = save_inputs();
  for (NLX_ATOM_ITERM* t : m_inputs) EXPECT_EQ(again.input_routing.at(t), saved.input_routing.at(t));
  // Already routed: nothing more is added.
  const DNC_RESTORE_OUTCOME twice = dnc_restore_extra_routing(saved);
  EXPECT_EQ(twice.paths_restored, 0u);
  EXPECT_EQ(routing().used_record_count(), before);
}

// An element of a saved route held by another net: that driver's routes
// stay unrouted (counted missing) and the other net keeps its element; a
// route whose driver end is not the driver's output is not built either.
TEST_F(border_routing, ConflictsAndMovedEndsAreLeftToTheLegalisation)
{
  split_one_lut();
  DNC_EXTRA_ROUTING saved = save_inputs();
  erase_inputs();
  NLX_ATOM_ITERM* blocked = m_inputs[0];
  NLX_ATOM_ITERM* moved = m_inputs[1];
  // Another net takes the element next to the blocked input's sink.
  const DNC_PATH_LIST& words = saved.input_routing.at(blocked);
  ASSERT_GE(words.size(), 3u);
  const int32_t taken = words[1];
  NLX_ATOM_OTERM* other = nullptr;
  for (NLX_ATOM_NODE* n : top().nodes(NLX_TRAVERSE_LOCAL))
    if (NLX_ATOM_OTERM* o = n->get_preferred_oterm(); o && routing().find_source_record(o) >= 0 &&
                                                      o != blocked->get_source(NLX_TRAVERSE_FLATTEN) &&
                                                      o != moved->get_source(NLX_TRAVERSE_FLATTEN)) {
      other = o;
      break;
    }
  ASSERT_NE(other, nullptr);
  int32_t holder = -1;
  {
    NLX_RE_ROUTING_MODIFIER mod(routing(), "test_take");
    holder = mod.append_child(routing().find_source_record(other), uint32_t(taken));
  }
  // The moved input's saved route runs elsewhere above its first element:
  // it no longer starts at its driver's output.
  DNC_PATH_LIST& shifted = saved.input_routing.at(moved);
  boost::unordered_flat_set<uint32_t> used;
  for (int32_t r : routing().unsplit_records())
    if (routing().is_routing_element(r)) used.insert(routing().element_gid(r));
  ASSERT_GE(shifted.size(), 3u);
  ASSERT_FALSE(used.contains(uint32_t(shifted.at(1)))) << "the input's own element is shared";
  for (int32_t w : shifted) used.insert(uint32_t(w));
  const uint32_t size = dev_current_route_info()->get_route_graph().size();
  uint32_t node = size / 2;
  for (size_t k = 2; k < shifted.size(); ++k) {
    if (!NLX_RE_ROUTING::is_routing_element_value(shifted[k])) continue;
    while (used.contains(node | NLX_RE_ROUTING::ELEMENT_BIT)) ++node;
    shifted[k] = int32_t(node++ | NLX_RE_ROUTING::ELEMENT_BIT);
  }
  const int32_t before = routing().used_record_count();
  const DNC_RESTORE_OUTCOME out = dnc_restore_extra_routing(saved);
  EXPECT_TRUE(out.ok) << out.why;
  EXPECT_TRUE(routing().find_sink_records(blocked).empty());
  EXPECT_TRUE(routing().find_sink_records(moved).empty());
  EXPECT_EQ(out.paths_moved, 1u);
  EXPECT_EQ(out.top_dnc_missing, out.top_dnc_total - out.top_dnc_imported);
  EXPECT_GE(out.top_dnc_missing, 2u);
  EXPECT_EQ(routing().element_gid(holder), uint32_t(taken));
  EXPECT_EQ(routing().get_root(holder), routing().find_source_record(other));
  EXPECT_EQ(routing().used_record_count(), before);
  EXPECT_EQ(routing().check_consistency(), "");
}

// A pin's saved routes to the inputs it feeds, one element of them held by
// another net: sink by sink (the default) only the inputs whose paths need
// that element are left to the legalisation and the pin's other inputs get
// their routes back as they were; with dnc_restore_vpin_routes_by_sink off
// the whole pin is left out. The element is the first one above an input
// (that input's own) or the last one below the driver (the trunk most of
// the pin's inputs share).
TEST_F(border_routing, APinsInputsComeBackSinkBySink)
{
  // A placed LUT whose output, routed, also feeds a free input of another
  // placed LUT (connected and routed here), stands for a pin (the merge's
  // mark of a pin it made).
  NLX_ATOM_OTERM* pin = nullptr;
  NLX_ATOM_ITERM* free_input = nullptr;
  for (NLX_ATOM_NODE* n : top().nodes(NLX_TRAVERSE_LOCAL)) {
    NLX_ATOM_OTERM* o = n->is_lcell_comb() && n->is_placed() ? n->get_preferred_oterm() : nullptr;
    if (!o || routing().find_source_record(o) < 0) continue;
    for (NLX_ATOM_NODE* m : top().nodes(NLX_TRAVERSE_LOCAL)) {
      if (m == n || !m->is_lcell_comb() || !m->is_placed()) continue;
      for (NLX_ATOM_ITERM* t : m->iterms())
        if (!t->get_source(NLX_TRAVERSE_LOCAL) && !t->is_global() && !free_input) free_input = t;
    }
    if (free_input) {
      pin = o;
      break;
    }
  }
  ASSERT_NE(pin, nullptr);
  nlx_connect(free_input, pin);
  PLEK_ECO_LUR::get_instance()->engine().reroute(free_input, false, false);
  ASSERT_TRUE(run_word({"legalize"})) << Tcl_GetStringResult(m_session.interp);
  std::vector<NLX_ATOM_ITERM*> sinks;
  for (NLX_ATOM_ITERM* t : pin->fanout(NLX_TRAVERSE_FLATTEN))
    if (!t->is_global() && !routing().find_sink_records(t).empty()) sinks.push_back(t);
  ASSERT_GE(sinks.size(), 2u);
  pin->get_my_node()->set_bit(NLX_ATOM_BITS_ECO_MODIFIED);
  DNC_EXTRA_ROUTING saved;
  std::string why;
  for (NLX_ATOM_ITERM* t : sinks) ASSERT_TRUE(save_iterm_routing(routing(), t, saved.input_routing, false, &why));
  NLX_ATOM_ITERM* first = sinks.front();
  const DNC_PATH_LIST& words = saved.input_routing.at(first);
  int32_t trunk = -1;
  for (int32_t w : words)
    if (NLX_RE_ROUTING::is_routing_element_value(w)) trunk = w;
  ASSERT_GE(words.size(), 3u);
  NLX_ATOM_OTERM* other = nullptr;
  for (NLX_ATOM_NODE* n : top().nodes(NLX_TRAVERSE_LOCAL))
    if (NLX_ATOM_OTERM* o = n->get_preferred_oterm(); o && o != pin && routing().find_source_record(o) >= 0) {
      other = o;
      break;
    }
  ASSERT_NE(other, nullptr);
  struct CASE {
    const char* what;
    int32_t taken;
    bool by_sink;
  };
  const CASE cases[] = {
      {"an input's own element, sink by sink", words[1], true},
      {"an input's own element, whole pins", words[1], false},
      {"the trunk, sink by sink", trunk, true},
      {"the trunk, whole pins", trunk, false},
  };
  for (const CASE& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.by_sink)
      cfg_set_on("dnc_restore_vpin_routes_by_sink");
    else
      cfg_set_off("dnc_restore_vpin_routes_by_sink");
    {
      NLX_RE_ROUTING_MODIFIER mod(routing(), "test_erase");
      for (NLX_ATOM_ITERM* t : sinks) mod.erase(t);
    }
    int32_t holder = -1;
    {
      NLX_RE_ROUTING_MODIFIER mod(routing(), "test_take");
      holder = mod.append_child(routing().find_source_record(other), uint32_t(k.taken));
    }
    std::vector<NLX_ATOM_ITERM*> left, back;
    for (NLX_ATOM_ITERM* t : sinks) {
      const DNC_PATH_LIST& p = saved.input_routing.at(t);
      (k.by_sink && std::find(p.begin(), p.end(), k.taken) == p.end() ? back : left).push_back(t);
    }
    ASSERT_FALSE(left.empty());
    if (k.by_sink && k.taken == words[1]) {
      ASSERT_EQ(left.size(), 1u);
      ASSERT_FALSE(back.empty());
    }
    const DNC_RESTORE_OUTCOME out = dnc_restore_extra_routing(saved);
    EXPECT_TRUE(out.ok) << out.why;
    EXPECT_EQ(out.iterms_left, k.by_sink ? left.size() : 0u);
    EXPECT_EQ(out.iterms_imported, back.size());
    for (NLX_ATOM_ITERM* t : left) EXPECT_TRUE(routing().find_sink_records(t).empty());
    // The inputs that came back have their saved routes, element for element.
    DNC_EXTRA_ROUTING again;
    for (NLX_ATOM_ITERM* t : back) {
      ASSERT_FALSE(routing().find_sink_records(t).empty());
      ASSERT_TRUE(save_iterm_routing(routing(), t, again.input_routing, false, &why));
      EXPECT_EQ(again.input_routing.at(t), saved.input_routing.at(t));
    }
    EXPECT_EQ(routing().element_gid(holder), uint32_t(k.taken));
    EXPECT_EQ(routing().get_root(holder), routing().find_source_record(other));
    EXPECT_EQ(routing().check_consistency(), "");
    NLX_RE_ROUTING_MODIFIER mod(routing(), "test_give_back");
    mod.erase_record(holder);
  }
}

// Two pins whose saved routes need one element (free, no net holds it)
// cannot both have it: whole pins, both pins are left to the legalisation;
// sink by sink, only the two inputs whose routes need it, and the first
// pin's other input gets its route back.
TEST_F(border_routing, PinsWhoseSavedRoutesShareAnElementAreLeftOut)
{
  // Placed LUTs whose outputs are routed stand for the pins; the first one
  // also feeds a free input of another placed LUT (connected and routed here).
  std::vector<NLX_ATOM_OTERM*> pins;
  for (NLX_ATOM_NODE* n : top().nodes(NLX_TRAVERSE_LOCAL)) {
    NLX_ATOM_OTERM* o = n->is_lcell_comb() && n->is_placed() ? n->get_preferred_oterm() : nullptr;
    if (o && routing().find_source_record(o) >= 0) pins.push_back(o);
  }
  ASSERT_GE(pins.size(), 2u);
  NLX_ATOM_ITERM* free_input = nullptr;
  for (size_t p = 0; p < pins.size() && !free_input; ++p)
    for (NLX_ATOM_NODE* m : top().nodes(NLX_TRAVERSE_LOCAL)) {
      if (m == pins[p]->get_my_node() || !m->is_lcell_comb() || !m->is_placed()) continue;
      for (NLX_ATOM_ITERM* t : m->iterms())
        if (!t->get_source(NLX_TRAVERSE_LOCAL) && !t->is_global() && !free_input) {
          free_input = t;
          std::swap(pins[0], pins[p]);
        }
    }
  ASSERT_NE(free_input, nullptr);
  pins.resize(2);
  nlx_connect(free_input, pins[0]);
  PLEK_ECO_LUR::get_instance()->engine().reroute(free_input, false, false);
  ASSERT_TRUE(run_word({"legalize"})) << Tcl_GetStringResult(m_session.interp);
  std::vector<std::vector<NLX_ATOM_ITERM*>> sinks;
  for (NLX_ATOM_OTERM* o : pins) {
    std::vector<NLX_ATOM_ITERM*> routed;
    for (NLX_ATOM_ITERM* t : o->fanout(NLX_TRAVERSE_FLATTEN))
      if (!t->is_global() && !routing().find_sink_records(t).empty()) routed.push_back(t);
    ASSERT_FALSE(routed.empty());
    sinks.push_back(routed);
  }
  ASSERT_GE(sinks[0].size(), 2u);
  for (NLX_ATOM_OTERM* o : pins) o->get_my_node()->set_bit(NLX_ATOM_BITS_ECO_MODIFIED);
  DNC_EXTRA_ROUTING saved;
  std::string why;
  for (const auto& list : sinks)
    for (NLX_ATOM_ITERM* t : list) ASSERT_TRUE(save_iterm_routing(routing(), t, saved.input_routing, false, &why));
  // The first input of the second pin needs the element above the first
  // input of the first pin too (its list names it once more at its end).
  NLX_ATOM_ITERM* a = sinks[0].front();
  NLX_ATOM_ITERM* b = sinks[1].front();
  const int32_t shared = saved.input_routing.at(a)[1];
  ASSERT_TRUE(NLX_RE_ROUTING::is_routing_element_value(shared));
  saved.input_routing.at(b).push_back(shared);
  for (const bool by_sink : {false, true}) {
    SCOPED_TRACE(by_sink ? "sink by sink" : "whole pins");
    if (by_sink)
      cfg_set_on("dnc_restore_vpin_routes_by_sink");
    else
      cfg_set_off("dnc_restore_vpin_routes_by_sink");
    {
      NLX_RE_ROUTING_MODIFIER mod(routing(), "test_erase");
      for (const auto& list : sinks)
        for (NLX_ATOM_ITERM* t : list) mod.erase(t);
    }
    const DNC_RESTORE_OUTCOME out = dnc_restore_extra_routing(saved);
    EXPECT_TRUE(out.ok) << out.why;
    EXPECT_EQ(out.iterms_left, by_sink ? 2u : 0u);
    for (size_t p = 0; p < pins.size(); ++p)
      for (NLX_ATOM_ITERM* t : sinks[p]) {
        const bool left = !by_sink || t == a || t == b;
        EXPECT_EQ(routing().find_sink_records(t).empty(), left) << "pin " << p;
      }
    EXPECT_EQ(routing().check_consistency(), "");
  }
  cfg_set_off("dnc_restore_vpin_routes_by_sink");
}

// A stored state of the partition: the save takes the routes that enter it
// out of the stored routing (the same paths as the live design has), and
// the stored routing keeps nothing of them.
TEST_F(border_routing, TheSaveTakesTheEnteringRoutesOutOfAStoredState)
{
  split_one_lut();
  const DNC_EXTRA_ROUTING live = save_inputs();
  ASSERT_TRUE(run_word({"export_partition", "dcp_1", "dcp_1.zdb"})) << Tcl_GetStringResult(m_session.interp);
  ASSERT_TRUE(run_word({"load_state", "dcp_1", "dcp_1.zdb", "scratch"})) << Tcl_GetStringResult(m_session.interp);
  const auto [slot, partition] = find_partition_and_state("dcp_1", "scratch");
  ASSERT_NE(partition, nullptr);
  ZHD_STATE* state = partition->get_state(slot);
  ASSERT_NE(state, nullptr);
  NLX_RE_ROUTING& stored = state->get_design()->routing();
  DNC_EXTRA_ROUTING maps;
  const DNC_BORDER_SAVE out = dnc_save_border_routing(*state->get_netlist(), stored, true, false, maps);
  EXPECT_TRUE(out.ok) << out.why;
  EXPECT_EQ(out.inputs, m_inputs.size());
  ASSERT_EQ(maps.input_routing.size(), m_inputs.size());
  // Keyed by the stored terms: same port, same paths as in the live design.
  for (const auto& [t, paths] : maps.input_routing) {
    EXPECT_TRUE(stored.find_sink_records(t).empty());
    bool same = false;
    for (NLX_ATOM_ITERM* l : m_inputs)
      if (l->get_port_type() == t->get_port_type() && l->get_literal_index() == t->get_literal_index())
        same = live.input_routing.at(l) == paths;
    EXPECT_TRUE(same);
  }
  // The LUT's output tree reaches the boundary port beyond it: its branch
  // there is saved from the element that drives the port's sink, and the
  // tree leaves the stored routing.
  EXPECT_EQ(out.outputs, 1u);
  ASSERT_EQ(maps.output_routing.size(), 1u);
  const auto& [driver, paths] = *maps.output_routing.begin();
  EXPECT_FALSE(driver->get_my_node()->is_port());
  EXPECT_GE(dnc_path_count(paths), 1u);
  EXPECT_EQ(stored.find_source_record(driver), -1);
  EXPECT_EQ(stored.check_consistency(), "");
}

}  // namespace
