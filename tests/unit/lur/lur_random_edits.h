// The random-edit machinery of the edit-engine property tests: a generated,
// placed and routed fixture design with a box, an engine with the test steps,
// and one random edit of any kind per call (edit_once).
#pragma once

#include <gtest/gtest.h>

#include <random>

#include "arx/arx_names.h"
#include "lur_test_util.h"
#include "msg/msg.h"
#include "nlx/nlx_routing.h"
#include "nlx/owlt.h"

// A checkpoint and the model saved with it.
struct LUR_SAVED_CHECKPOINT {
  LUR_CHECKPOINT_ID id;
  std::string snapshot;
};

// The test parameter is the seed both for the generated design and for the edits. Every choice
// comes from the one rng, so in the same build the same parameter and the same sequence of calls
// replay the same edits; adding or removing a draw anywhere changes everything after it. Most
// edits ignore the engine's answer, since a refused edit is a valid step too. Tests call
// edit_once() with a step number that should differ between calls, because new names are built
// from it.
class LUR_RANDOM_EDITS : public ::testing::TestWithParam<uint32_t> {
protected:
  void SetUp() override
  {
    MSG_INTERNAL_ERROR::set_test_mode(true);
    ASSERT_TRUE(fx.ok()) << fx.error();
    // atoms and with_box are read in this function, so a derived fixture has to change them before
    // SetUp runs.
    NLX_GENERATE_OPTIONS opt;
    opt.atoms = atoms;
    opt.seed = GetParam();
    opt.route_margin = 6;
    NLX_GENERATE_REPORT rep = nlx_generate_design(fx, opt);
    ASSERT_EQ(rep.error, "");
    // Ensures that the routing edits have existing trees to work on.
    ASSERT_GT(rep.routed, 10u);
    // A little hierarchy: a box with two ports and a LUT inside.
    if (with_box) {
      // Seen from inside the box, the input port is a driver and the output port a sink, hence the
      // output terminal of pin and the D input of pout. The inner LUT lives in the child netlist,
      // which cells() does not walk.
      NLX_ATOM_NODE* box = fx.add_box("sub");
      NLX_ATOM_NODE* pin = fx.add_box_port(box, "i", true);
      NLX_ATOM_NODE* pout = fx.add_box_port(box, "o", false);
      NLX_ATOM_NODE* inner = fx.add_lut("inner", 2, 0x6, box->get_child_netlist());
      nlx_connect(inner->get_input_term_by_type(NLX_IPORT::DATAA), pin->get_preferred_oterm());
      nlx_connect(pout->get_input_term_by_type(NLX_IPORT::D), inner->get_preferred_oterm());
    }
    // Made only once the design is complete, so the construction above is not among the edits the
    // engine has seen.
    eng = std::make_unique<LUR>(LUR_STATE_ROUTED, true, fx.design(), "eco");
    eng->set_implement_sta_option(LUR_STA_OFF);
    eng->set_router(std::make_shared<TEST_ROUTER>(fx));
    eng->set_placer(std::make_shared<TEST_PLACER>());
    eng->set_legality(std::make_shared<TEST_LEGALITY>());
    // Sets the edit stream apart from the generator, which takes the parameter itself as seed.
    // Parameter 3, for example, gives 3 * 7919 + 1 = 23758.
    rng.seed(GetParam() * 7919u + 1);
  }
  // Drops the engine while the design it was built on still exists. After a SetUp that stopped
  // early the pointer is null and this does nothing.
  void TearDown() override { eng.reset(); }

  // Gives 0 to n - 1. For n = 0 it returns 0 without drawing a number, so a caller must rule out
  // an empty list before using the result as an index.
  uint32_t pick(size_t n) { return n == 0 ? 0 : uint32_t(rng() % n); }
  // The draw is 0 to 99, so 0 percent never succeeds and 100 always does.
  bool chance(int percent) { return int(rng() % 100) < percent; }

  std::vector<NLX_ATOM_NODE*> live_nodes()
  {
    // Covers the child netlists of boxes as well, and every kind of atom, unlike cells(). The
    // pointers hold only until the next edit that removes an atom.
    std::vector<NLX_ATOM_NODE*> out;
    for (NLX_ATOM_NETLIST* nl : fx.design().all_netlists())
      for (NLX_ATOM_NODE* n : nl->raw_nodes()) out.push_back(n);
    return out;
  }
  std::vector<NLX_ATOM_NODE*> cells()
  {
    // Collected anew on each call because edits create and delete atoms between calls.
    std::vector<NLX_ATOM_NODE*> out;
    for (NLX_ATOM_NODE* n : fx.netlist().raw_nodes())
      if (n->is_lcell_comb() || n->is_ff()) out.push_back(n);
    return out;
  }
  NLX_ATOM_ITERM* random_iterm(bool connected_only)
  {
    auto nodes = cells();
    // Gives up after 20 draws, so it can return null even when a suitable input exists. Callers
    // have to check the result.
    for (int tries = 0; tries < 20 && !nodes.empty(); ++tries) {
      NLX_ATOM_NODE* n = nodes[pick(nodes.size())];
      auto ins = n->iterms();
      if (ins.empty()) continue;
      NLX_ATOM_ITERM* t = ins[pick(ins.size())];
      if (!connected_only || t->get_source()) return t;
    }
    return nullptr;
  }
  // A routing element; one in four from the clock network, so that routed
  // clock trees come and go whatever share of the graph the clock network is.
  uint32_t random_element()
  {
    // The graph is scanned once and the clock elements kept for later calls. With no clock
    // elements the list stays empty and the pick falls back to the whole graph.
    if (m_clock_elements.empty()) {
      const RGV_ROUTE_GRAPH& g = fx.die()->get_route_info()->get_route_graph();
      for (uint32_t n = 0; n < g.size(); ++n)
        if (dev_element_info(g.kind(n))->cls == DEV_ELEMENT_CLASS_CLOCK) m_clock_elements.push_back(n);
    }
    // The uniform pick below can also hit a clock element, so the real share is somewhat above one
    // in four.
    if (!m_clock_elements.empty() && chance(25)) return m_clock_elements[pick(m_clock_elements.size())];
    return pick(fx.die()->get_route_info()->get_node_count());
  }
  NLX_ATOM_OTERM* random_oterm()
  {
    auto nodes = cells();
    if (nodes.empty()) return nullptr;
    return nodes[pick(nodes.size())]->get_preferred_oterm();
  }
  uint16_t random_input_type(NLX_ATOM_NODE* n)
  {
    const auto& ordered = n->get_definition()->ordered_inputs;
    // Picks among at most the first six inputs in the definition's order, and falls back to D when
    // the definition lists none. The atom need not have a terminal of that type yet.
    return ordered.empty() ? NLX_IPORT::D : ordered[pick(std::min<size_t>(ordered.size(), 6))];
  }

  void edit_routing()
  {
    NLX_RE_ROUTING& rt = fx.routing();
    std::vector<int32_t> used;
    for (int32_t r = 0; r < rt.record_count(); ++r)
      if (rt.is_used_record(r)) used.push_back(r);
    // One modifier spans the whole loop, so the one to four changes below belong to a single
    // routing edit.
    NLX_RE_ROUTING_MODIFIER mod(rt, "eco_relocate_routing");
    for (int k = 0, n = 1 + int(pick(4)); k < n; ++k) {
      // -1 means there is no record to work on; the cases that need one test for it.
      int32_t r = used.empty() ? -1 : used[pick(used.size())];
      switch (pick(8)) {
        case 0:
          // The returned record joins the candidates, so a later round can build on it. It is
          // pushed unchecked; the sweep at the end of the round drops it if it names no record in
          // use.
          if (r >= 0) used.push_back(mod.append_child(r, random_element()));
          break;
        case 1:
          if (NLX_ATOM_ITERM* t = random_iterm(false); t && r >= 0) mod.insert_sink(r, t);
          break;
        case 2:
          if (NLX_ATOM_ITERM* t = random_iterm(false)) mod.erase(t);
          // After the erase no remembered record is trusted. With the list empty, r is -1 in later
          // rounds, so until case 6 adds a new source only sink erasures can still take effect.
          used.clear();
          break;
        case 3:
          if (r >= 0 && !used.empty()) mod.move_tree_under(used[pick(used.size())], r);
          break;
        case 4:
          if (r >= 0) mod.set_dorlet_id(r, pick(5));
          break;
        case 5:
          // A parent of -1 marks the root of a tree, which has no wire above it where another
          // could be inserted.
          if (r >= 0 && rt.raw_parent(r) != -1) used.push_back(mod.insert_wire_as_parent(r, random_element()));
          break;
        case 6:
          if (NLX_ATOM_OTERM* o = random_oterm()) used.push_back(mod.insert_source(o));
          break;
        case 7:
          // Roots are left alone here; only records below one are erased.
          if (r >= 0 && rt.raw_parent(r) != -1) mod.erase_record(r);
          used.clear();
          break;
      }
      // A change can free more records than the one it named, so the list is swept before the next
      // round picks from it.
      std::erase_if(used, [&](int32_t x) { return !rt.is_used_record(x); });
    }
  }

  void edit_once(int step)
  {
    ARX_NAMESPACE& ns = fx.design().names();
    // The atom is picked before the kind of edit, whether or not that edit uses it. It is null
    // when no LUT or register is left, hence the tests on n below.
    auto nodes = cells();
    NLX_ATOM_NODE* n = nodes.empty() ? nullptr : nodes[pick(nodes.size())];
    // Twenty equally likely draws. Placement and routing edits own two numbers each and so come up
    // in one step out of ten.
    switch (pick(20)) {
      case 0:
        // The atom type and the output port are drawn separately, so pairs that do not belong
        // together are tried as well.
        eng->create_atom(chance(50) ? NLX_BASIC_COMB : NLX_BASIC_REGISTER, chance(50) ? NLX_OPORT::COMBOUT : NLX_OPORT::Q,
                         ns.create_instance_name_from_path(fmt::format("new{}|n", step)), nullptr, 0);
        break;
      case 1:
        if (n) eng->create_atom(NLX_BASIC_REGISTER, NLX_OPORT::Q, n, fmt::format("pipe{}", step), NLX_PHYS_VOLU);
        break;
      case 2:
        if (n) eng->duplicate_atom(n, nullptr, chance(50) ? 1 : 0);
        break;
      case 3:
        // Deletes only while more than 40 cells remain, so a long run does not use up the design.
        if (n && nodes.size() > 40) eng->delete_atom(n);
        break;
      case 4: {
        NLX_ATOM_OTERM* o = random_oterm();
        // Source and target are drawn independently, so an atom may be asked to feed itself, and
        // the input index may name a terminal the atom does not have.
        if (o && n)
          eng->connect({o->get_logical_port(), {n->get_id(), random_input_type(n), uint16_t(pick(2))}, chance(20),
                        chance(10) ? 2 : 0});
        break;
      }
      case 5:
        if (NLX_ATOM_ITERM* t = random_iterm(true)) eng->disconnect(t, chance(50));
        break;
      case 6:
        if (n) eng->connect_to_constant({n->get_id(), random_input_type(n), uint16_t(pick(2))}, chance(50));
        break;
      case 7:
        // The width of 1 to 6 inputs is drawn without regard to the atom, which may have another
        // number of inputs or be a register. Two 32-bit draws fill the 64 mask bits.
        if (n) eng->set_lutmask(n, NLX_LUTMASK(1 + pick(6), (uint64_t(rng()) << 32) | rng()));
        break;
      case 8:
        if (!n) break;
        // One branch for each parameter type, since the type of the tag selects which kind of
        // value is written.
        switch (pick(5)) {
          case 0: eng->set_atom_parameter(n, LUR_ENUM_PARAM{uint16_t(pick(3) == 0 ? 72 : 73)}, chance(50) ? 403 : 1); break;
          case 1: eng->set_atom_parameter(n, LUR_BOOL_PARAM{uint16_t(pick(6))}, chance(50)); break;
          // Values run from -50 to 49, so negative numbers are covered.
          case 2: eng->set_atom_parameter(n, LUR_INT_PARAM{uint16_t(pick(4))}, int64_t(pick(100)) - 50); break;
          case 3: eng->set_atom_parameter(n, LUR_UINT_PARAM{uint16_t(pick(4))}, uint64_t(pick(100))); break;
          case 4: {
            ZTL_BOOL_VECTOR v;
            // The length is at least 1, which keeps the index of the one set bit on the next line
            // valid.
            v.resize(1 + pick(40));
            v.set(pick(v.size()), true);
            eng->set_atom_parameter(n, LUR_FLAG_PARAM{uint16_t(pick(3))}, v);
            break;
          }
        }
        break;
      case 9:
      case 10:
        if (!n) break;
        // One time in four the atom is unplaced. Otherwise a random grid point is tried, and a
        // location the engine finds there must also be accepted by set_location().
        if (chance(25)) {
          eng->set_location(n, NLX_LOCATION_UNPLACED);
        } else {
          const RGV_PLACE_INFO* pi = fx.die()->get_place_info();
          LUR_FIND_LOC_RESULT r =
              eng->find_location_at_xy(n, {pick(size_t(pi->get_width())), pick(size_t(pi->get_height()))});
          if (r.success()) {
            EXPECT_TRUE(eng->set_location(n, r.gid)) << eng->last_error();
          } else {
            // With no location found, any place id is tried. It may be accepted, but if it is
            // refused the journal must have the same length as before.
            const size_t before = eng->journal_size();
            if (!eng->set_location(n, pick(pi->get_num_place_ids()))) {
              EXPECT_EQ(eng->journal_size(), before) << "a refused location changes nothing";
            }
          }
        }
        break;
      case 11:
        // The first part of the path is one of ren0 to ren3, so renamed atoms gather under shared
        // parents, while the step number keeps the full paths apart.
        if (n) n->set_instance_name(ns.create_instance_name_from_path(fmt::format("ren{}|x{}", pick(4), step)));
        break;
      case 12:
      case 13: edit_routing(); break;
      case 14:
        if (!n) break;
        // These writes go straight to the model instead of through the engine's own edit
        // functions.
        switch (pick(5)) {
          case 4:
            // An origin is cleared three times in ten; otherwise it is the name of a random atom,
            // which can be this one.
            if (ARX_INSTANCE_NAME* name = n->get_instance_name())
              name->set_origin(chance(30) ? nullptr : nodes[pick(nodes.size())]->get_instance_name());
            break;
          case 0:
            if (NLX_ATOM_ITERM* t = random_iterm(false))
              if (NLX_ATOM_OTERM* o = random_oterm()) nlx_connect(t, o, chance(50) ? o->get_first_fanout() : nullptr);
            break;
          case 1: n->set_bit(int(pick(64)), chance(50)); break;
          case 2:
            if (NLX_ATOM_ITERM* t = random_iterm(false)) t->set_flag_byte(uint8_t(rng()));
            break;
          case 3:
            // In a design without the box there is no name "sub", so an atom-style name is looked
            // up instead. It may not exist, hence the test.
            if (ARX_INSTANCE_NAME* sub = ns.get_instance_name(with_box ? "sub" : "n0"))
              sub->set_flag(chance(50) ? ARX_INAME_FLAG_KEEP : ARX_INAME_FLAG_TAPPABLE);
            break;
        }
        break;
      case 15:
        if (chance(50)) {
          if (NLX_ATOM_ITERM* t = random_iterm(true)) eng->reroute(t);
        } else if (NLX_ATOM_OTERM* o = random_oterm()) {
          eng->taint_oterm(o);
        }
        break;
      case 16: {
        // Runs the test router, placer and legality objects installed in SetUp on whatever edits
        // have piled up, with placement in half of the calls.
        LUR_IMPLEMENT_ARGS args;
        args.do_placement = chance(50);
        eng->implement(args);
        break;
      }
      case 17:
        if (NLX_ATOM_ITERM* t = random_iterm(false)) {
          // The row clock numbers are drawn separately, so the input may move to one that this
          // step did not assign.
          eng->assign_rowclock_to_delay(int(pick(4)), int(pick(4)));
          eng->move_iterm_to_rowclock(t, int(pick(4)));
        }
        break;
      case 18:
        if (chance(50)) {
          // Both draws may give the same terminal, so a move onto itself is covered too.
          NLX_ATOM_OTERM* a = random_oterm();
          NLX_ATOM_OTERM* b = random_oterm();
          if (a && b) eng->move_port_map_and_routing(a, b);
        } else {
          // The first input must have a source, so that there is a connection to move; the second
          // may be unconnected.
          NLX_ATOM_ITERM* a = random_iterm(true);
          NLX_ATOM_ITERM* b = random_iterm(false);
          if (a && b) eng->move_port_map_and_routing(a, b);
        }
        break;
      case 19:
        if (!n) break;
        if (chance(50))
          eng->set_powers_up(n, chance(50));
        else
          eng->set_eplace_location(n, float(pick(20)), float(pick(20)));
        break;
    }
  }

  // One random write of names or traits, which the edit engine does not
  // journal: a name made, flagged, given an origin, destroyed and collected;
  // a trait defined, or a value of an atom or term set or dropped.
  void edit_names_or_traits(int step)
  {
    ARX_NAMESPACE& ns = fx.design().names();
    OWLT::TRAIT_TABLE& traits = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get();
    auto nodes = cells();
    NLX_ATOM_NODE* n = nodes.empty() ? nullptr : nodes[pick(nodes.size())];
    ARX_INSTANCE_NAME* name = n ? n->get_instance_name() : nullptr;
    // All three definitions are looked up on every call, whichever case is drawn, so the first
    // call creates them and the cases below can use them without a test. They cover three kinds of
    // object with three types of value.
    const auto* weight = traits.find_or_create_definition(OWLT::OBJECT_KIND::NODE, OWLT::TYPE_INT32,
                                                          PIV_TRAIT_NAME("weight", "random_edits"));
    const auto* note = traits.find_or_create_definition(OWLT::OBJECT_KIND::ITERM, OWLT::TYPE_TEXT,
                                                        PIV_TRAIT_NAME("note", "random_edits"));
    const auto* mark = traits.find_or_create_definition(OWLT::OBJECT_KIND::OTERM, OWLT::TYPE_FLAG,
                                                        PIV_TRAIT_NAME("mark", "random_edits"));
    switch (pick(9)) {
      case 0: ns.create_instance_name_from_path(fmt::format("extra{}|x{}", pick(3), step)); break;
      case 1:
        if (name) chance(50) ? name->set_flag(ARX_INAME_FLAG_KEEP) : name->clear_flag(ARX_INAME_FLAG_KEEP);
        break;
      case 2:
        if (name && !nodes.empty()) name->set_origin(nodes[pick(nodes.size())]->get_instance_name());
        break;
      case 3: {
        // A name no atom holds, destroyed and collected (with what it was the
        // origin of cleared), unheard by the journal, which must not name it.
        ARX_NAME_LISTENER* journal = arx_name_listener();
        // Nothing between here and the matching call below may leave the function, or the journal
        // would stay deaf to all later name changes.
        arx_set_name_listener(nullptr);
        if (ARX_INSTANCE_NAME* extra = ns.create_instance_name_from_path(fmt::format("gone{}", step))) {
          // Gives the doomed name a reference, so that collecting it has an origin to clear.
          if (name) name->set_origin(extra);
          extra->set_flag(ARX_INAME_FLAG_DESTROYED);
          ns.garbage_collect_names();
        }
        arx_set_name_listener(journal);
        break;
      }
      case 4:
        if (n) traits.set_value(*weight, n, OWLT::VALUE(int32_t(pick(1000))));
        break;
      case 5:
        if (NLX_ATOM_ITERM* t = random_iterm(false))
          traits.set_value(*note, t, OWLT::VALUE(std::in_place_index<OWLT::TYPE_TEXT>, fmt::format("s{}", step)));
        break;
      case 6:
        if (n) traits.set_value(*mark, n->get_preferred_oterm(), OWLT::VALUE(chance(50)));
        break;
      case 7:
        // The atom or input may never have had a value, so resetting an absent one is tried as
        // well.
        if (n) traits.reset_value(*weight, n);
        if (NLX_ATOM_ITERM* t = random_iterm(false)) traits.reset_value(*note, t);
        break;
      case 8:
        // Each definition has a new name and stays in the table, so they are made only on steps
        // divisible by 7 to limit its growth.
        if (step % 7 == 0)
          traits.find_or_create_definition(OWLT::OBJECT_KIND::NODE, OWLT::TYPE_INT64,
                                           PIV_TRAIT_NAME(fmt::format("defined{}", step), "random_edits"),
                                           OWLT::VALUE(int64_t(step)));
        break;
    }
  }

  // Whether the design has the box (a design without blocks otherwise).
  bool with_box = true;
  // The generated design's size (set before SetUp).
  size_t atoms = 90;
  // Declared before eng, so that the engine is destroyed first even if TearDown has not reset it.
  NLX_FIXTURE fx{"ZX1S"};
  std::unique_ptr<LUR> eng;
  std::mt19937 rng;
  std::vector<uint32_t> m_clock_elements;  // the clock network's elements, for random_element()
};
