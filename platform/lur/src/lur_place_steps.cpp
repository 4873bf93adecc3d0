// The placer step (platform/place's incremental placer) and the legality step
// on the LAB rules of platform/place.
//
// The LAB rules are the one definition of LAB legality: capacity and sites,
// the input limit of a six-slot group (the ALP group), the sharing of control
// signals inside a half and across the LAB, the LAB's clock and input
// limits. Each ALE of a checked LAB also goes through the ALE engine of
// platform/legality (status 2) and the global inputs of what changed through
// the clock-resource manager (status 0).
#include <algorithm>
#include <map>
#include <memory>

#include <fmt/format.h>

#include "dev/dev.h"
#include "legality/gote_volu_manager.h"
#include "lur_impl.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_device.h"
#include "place/lab_rules.h"
#include "place/place_check.h"
#include "place/placer.h"

namespace {

std::string label(const NLX_ATOM_NODE* n)
{
  std::string path = n->get_string_hpath();
  return path.empty() ? fmt::format("atom {}", n->get_id()) : fmt::format("'{}'", path);
}

// ------------------------------------------------------------- the placer

// New nodes go only where the clocks of their global inputs are routed (the
// clock-resource manager's routed regions); the design's location
// constraints are obeyed by the placer itself.
PLACE_ALLOWED clock_region_rule(LUR& engine)
{
  const GOTE_VOLU_MANAGER* vm = engine.get_volu_legality().get_volu_manager();
  if (!vm) return {};
  auto cache = std::make_shared<std::map<const NLX_ATOM_OTERM*, std::vector<DEV_BOX>>>();
  return [vm, cache](const NLX_ATOM_NODE* a, int x, int y) {
    for (NLX_ATOM_ITERM* t : a->iterms()) {
      if (!t->is_global()) continue;
      const NLX_ATOM_OTERM* src = t->get_source(NLX_TRAVERSE_FLATTEN);
      if (!src || src->get_my_node()->is_hierarchical()) continue;
      auto it = cache->find(src);
      if (it == cache->end()) it = cache->emplace(src, vm->get_routed_clock_region(src)).first;
      if (it->second.empty()) continue;  // not routed yet: anywhere
      if (std::none_of(it->second.begin(), it->second.end(), [&](const DEV_BOX& b) { return b.contains(x, y); }))
        return false;
    }
    return true;
  };
}

class LUR_PLACE_PLACER final : public LUR_PLACER {
public:
  const char* name() const override { return "place"; }
  LUR_STEP_OUTCOME place(LUR& engine, const std::vector<NLX_ATOM_NODE*>& nodes, const LUR_IMPLEMENT_ARGS&) override
  {
    if (nodes.empty()) return LUR_STEP_OUTCOME::success();
    // Registers in the routing go on wires, after the rest (their ends placed).
    std::vector<NLX_ATOM_NODE*> cells, registers;
    for (NLX_ATOM_NODE* n : nodes) (n->is_volu_register() ? registers : cells).push_back(n);
    if (!cells.empty()) {
      PLACE_CONFIG config = PLACE_CONFIG::from_settings();
      PLACE_RESULT r = place_atoms(engine.design(), cells, clock_region_rule(engine), config);
      if (!r.ok())
        return LUR_STEP_OUTCOME::failure(LUR_IMPLEMENT_INCOMPLETE_PLACEMENT,
                                         fmt::format("the placer could not place every node: {}", r.error_text()));
    }
    if (!registers.empty())
      if (LUR_STEP_OUTCOME o = lur_place_routing_registers(engine, registers); !o.ok()) return o;
    // The placed nodes' connections are routed next.
    LUR::IMPL& m = engine.internals();
    for (NLX_ATOM_NODE* n : nodes) m.mark_node_connections(n);
    return LUR_STEP_OUTCOME::success();
  }
};

// ------------------------------------------------------------ the legality

uint8_t implement_status_of(LAB_RULE rule)
{
  switch (rule) {
    case LAB_RULE::SITE:
    case LAB_RULE::OCCUPIED: return LUR_IMPLEMENT_ILLEGAL_LOCATION;
    case LAB_RULE::ALE_INPUTS: return LUR_IMPLEMENT_ALP_LEGALITY;
    case LAB_RULE::HALF_CONTROL:
    case LAB_RULE::LAB_INPUTS:
    case LAB_RULE::CLOCKS:
    case LAB_RULE::CONTROL_SIGNALS: return LUR_IMPLEMENT_LAB_LEGALITY;
  }
  return LUR_IMPLEMENT_ILLEGAL_LOCATION;
}

LUR_FIND_LOC_RESULT find_result_of(LAB_RULE rule)
{
  LUR_FIND_LOC_RESULT r;
  switch (rule) {
    case LAB_RULE::SITE: r.status = LUR_FIND_LOC_NON_LAB_LOCATION; break;
    case LAB_RULE::OCCUPIED: r.status = LUR_FIND_LOC_NO_EMPTY_LOCATION; break;
    case LAB_RULE::ALE_INPUTS: r.status = LUR_FIND_LOC_ALP_LEGALITY; break;
    case LAB_RULE::CLOCKS: r.status = LUR_FIND_LOC_CLOCK_LEGALITY; break;
    default:
      r.status = LUR_FIND_LOC_ILLEGAL_OPERATION;
      r.implement_status = implement_status_of(rule);
      break;
  }
  return r;
}

// An input that comes over the clock network.
bool has_global_input(const NLX_ATOM_NODE* n)
{
  for (NLX_ATOM_ITERM* t : n->iterms())
    if (t->get_source() && t->is_global()) return true;
  return false;
}

// The rule a LAB violation breaks, in words, for the messages of the
// legality step (the implement status alone cannot tell the LAB rules apart).
const char* lab_rule_words(LAB_RULE rule)
{
  switch (rule) {
    case LAB_RULE::SITE: return "site";
    case LAB_RULE::OCCUPIED: return "one atom per position";
    case LAB_RULE::ALE_INPUTS: return "ALE input limit";
    case LAB_RULE::HALF_CONTROL: return "shared control signals of a half";
    case LAB_RULE::LAB_INPUTS: return "LAB input limit";
    case LAB_RULE::CLOCKS: return "LAB clock limit";
    case LAB_RULE::CONTROL_SIGNALS: return "LAB control-signal limit";
  }
  return "LAB rule";
}

// The legality step. The clock-region rules come from the engine's
// clock-resource manager and every ALE of a checked LAB also goes through the
// ALE engine.
class LUR_LAB_LEGALITY final : public LUR_LEGALITY {
public:
  const char* name() const override { return "legality"; }

  // The location's LAB (or the atoms at a location outside LABs) judged
  // exactly as implement would judge it after the next routing: together
  // with the other ends of the connections it would route.
  LUR_STEP_OUTCOME check_location(LUR& engine, uint32_t gid, int, bool commit) override
  {
    const DEV_GID block = lab_block(engine.die(), gid);
    std::vector<NLX_ATOM_NODE*> atoms =
        block == DEV_ILLEGAL_GLOBAL_ID ? engine.get_atoms_at(gid) : atoms_of_lab(engine, block);
    LUR_STEP_OUTCOME o = check_nodes(engine, with_pending_neighbours(engine, atoms));
    // A commit records the global inputs of the location's own atoms.
    if (o.ok() && commit) return lur_check_clocks(engine, atoms, true);
    return o;
  }

  LUR_FIND_LOC_RESULT check_site(LUR& engine, NLX_ATOM_NODE* node, uint32_t gid) override
  {
    LUR_FIND_LOC_RESULT ok;
    ok.gid = gid;
    ok.status = LUR_FIND_LOC_SUCCESS;
    if (has_global_input(node)) {
      if (!lur_site_clocks_ok(engine, node, gid)) {
        LUR_FIND_LOC_RESULT r;
        r.status = LUR_FIND_LOC_CLOCK_LEGALITY;
        r.implement_status = LUR_IMPLEMENT_CLOCK_REGION;
        return r;
      }
    }
    const DEV_DIE_INFO* die = engine.die();
    DEV_GID block = lab_block(die, gid);
    if (block == DEV_ILLEGAL_GLOBAL_ID) return ok;
    LAB_USAGE usage;
    const int base = die->get_place_info()->get_place_block(block)->get_first_sublocation_n();
    std::vector<LAB_ATOM> placed;
    for (NLX_ATOM_NODE* n : atoms_of_lab(engine, block))
      if (n != node) {
        const int z = die->get_place_info()->get_place_block(n->get_location_index())->get_z() - base;
        usage.add(n, z);
        placed.push_back({z, n});
      }
    const int z = die->get_place_info()->get_place_block(gid)->get_z() - base;
    if (std::optional<LAB_VIOLATION> why = usage.why_not(node, z)) {
      engine.internals().fail(lab_refusal(engine, block, *why));
      return find_result_of(why->rule);
    }
    if (DEV_LAB::is_core_z(z)) {
      placed.push_back({z, node});
      if (std::string why = lur_ale_legal(engine, placed, DEV_LAB::ale_slot(z)); !why.empty()) {
        engine.internals().fail(fmt::format("LAB {}, ALE {}: {}", die->location_name(block), DEV_LAB::ale_slot(z), why));
        LUR_FIND_LOC_RESULT r;
        r.status = LUR_FIND_LOC_ALP_LEGALITY;
        return r;
      }
    }
    // The LAB the node leaves: taking an atom out can break it too (a
    // register whose output fed LUTs of its LAB through the local lines
    // makes that signal enter from outside once it has gone).
    if (std::optional<LAB_VIOLATION> why = breaks_when_left(engine, node, block)) {
      const DEV_GID source = lab_block(die, node->get_location_index());
      engine.internals().fail(fmt::format("moving {} out of LAB {} breaks that LAB's {}: {}", label(node),
                                          die->location_name(source), lab_rule_words(why->rule), why->text));
      return find_result_of(why->rule);
    }
    return ok;
  }

  LUR_STEP_OUTCOME legalize(LUR& engine, const LUR_LEGALITY_REQUEST& request) override
  {
    return check_nodes(engine, request.nodes);
  }

private:
  static std::string lab_refusal(LUR& engine, DEV_GID block, const LAB_VIOLATION& v)
  {
    return fmt::format("LAB {}: {}", engine.die()->location_name(block), v.text);
  }
  // The violation that the LAB holding `node` gets when the node leaves it
  // for a LAB other than `target`, where the LAB keeps the rules with the
  // node; none otherwise (a LAB already broken is not this move's doing).
  static std::optional<LAB_VIOLATION> breaks_when_left(LUR& engine, NLX_ATOM_NODE* node, DEV_GID target)
  {
    if (!node->is_placed()) return std::nullopt;
    const DEV_GID source = lab_block(engine.die(), node->get_location_index());
    if (source == DEV_ILLEGAL_GLOBAL_ID || source == target) return std::nullopt;
    std::vector<NLX_ATOM_NODE*> with = atoms_of_lab(engine, source);
    std::vector<NLX_ATOM_NODE*> without;
    for (NLX_ATOM_NODE* n : with)
      if (n != node) without.push_back(n);
    auto violation = [&](const std::vector<NLX_ATOM_NODE*>& atoms) -> std::optional<LAB_VIOLATION> {
      for (const LAB_PLACED& lab : lab_group_placed_atoms(engine.die(), atoms))
        if (LAB_CHECK_RESULT r = lab_check(lab.atoms); !r.legal()) return r.violations.front();
      return std::nullopt;
    };
    if (violation(with)) return std::nullopt;
    return violation(without);
  }

  // The one judgement of both the location check and implement: the LAB
  // rules (and the ALE engine) on every LAB holding one of the nodes, then
  // the clock resources of the nodes.
  LUR_STEP_OUTCOME check_nodes(LUR& engine, const std::vector<NLX_ATOM_NODE*>& nodes) const
  {
    std::vector<DEV_GID> blocks;
    std::vector<NLX_ATOM_NODE*> live;
    for (NLX_ATOM_NODE* n : nodes)
      if (engine.is_alive(n) && n->is_placed()) {
        live.push_back(n);
        DEV_GID b = lab_block(engine.die(), n->get_location_index());
        if (b != DEV_ILLEGAL_GLOBAL_ID) blocks.push_back(b);
      }
    std::sort(blocks.begin(), blocks.end());
    blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
    for (DEV_GID b : blocks) {
      LUR_STEP_OUTCOME o = check_lab(engine, b);
      if (!o.ok()) return o;
    }
    // The carry chains of the nodes, once wholly placed, in their positions.
    std::vector<NLX_ATOM_NODE*> chained;
    for (NLX_ATOM_NODE* n : live)
      if (n->is_lcell_comb() && CUT_LCELL_UTIL::is_atom_part_of_chain(n)) {
        const std::vector<NLX_ATOM_NODE*> chain = CUT_LCELL_UTIL::get_atoms_in_chain(n);
        if (std::all_of(chain.begin(), chain.end(), [](const NLX_ATOM_NODE* c) { return c->is_placed(); }))
          chained.push_back(n);
      }
    if (const std::vector<std::string> chains = place_chain_check(engine.die(), chained); !chains.empty())
      return LUR_STEP_OUTCOME::failure(LUR_IMPLEMENT_ILLEGAL_LOCATION, chains.front());
    return lur_check_clocks(engine, live, false);
  }
  // The atoms with the other ends of their connections that the next
  // implement routes (marked sinks, sinks of tainted nets), placed ones
  // only, each once, in id order.
  static std::vector<NLX_ATOM_NODE*> with_pending_neighbours(LUR& engine, const std::vector<NLX_ATOM_NODE*>& atoms)
  {
    const LUR::IMPL& m = engine.internals();
    const LUR_ORDERED_SET& pending = m.sets[LUR_SET_PENDING];
    const LUR_ORDERED_SET& tainted = m.sets[LUR_SET_TAINTED];
    std::vector<NLX_ATOM_NODE*> out = atoms;
    for (NLX_ATOM_NODE* a : atoms) {
      for (NLX_ATOM_ITERM* t : a->iterms()) {
        NLX_ATOM_OTERM* src = t->get_source();
        if (src && src->get_my_node()->is_placed() && (pending.contains(t) || tainted.contains(src)))
          out.push_back(src->get_my_node());
      }
      for (NLX_ATOM_OTERM* o : a->oterms())
        for (NLX_ATOM_ITERM* t = o->get_first_fanout(); t; t = t->get_next_fanout())
          if (t->get_my_node()->is_placed() && (pending.contains(t) || tainted.contains(o)))
            out.push_back(t->get_my_node());
    }
    std::sort(out.begin(), out.end(), [](auto* x, auto* y) { return x->get_id() < y->get_id(); });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }
  // The LAB block holding a place location, or -1.
  static DEV_GID lab_block(const DEV_DIE_INFO* die, uint32_t gid)
  {
    if (!die || !dev_gid_is_place(gid)) return DEV_ILLEGAL_GLOBAL_ID;
    const RGV_PLACE_INFO* pi = die->get_place_info();
    const RGV_PLACE_BLOCK* b = pi->get_place_block(gid);
    if (!b) return DEV_ILLEGAL_GLOBAL_ID;
    const RGV_PLACE_BLOCK* top = b->get_container();
    return top && top->get_element_enum() == DEV_ELEMENT_LAB ? top->get_id() : DEV_ILLEGAL_GLOBAL_ID;
  }
  static std::vector<NLX_ATOM_NODE*> atoms_of_lab(LUR& engine, DEV_GID block)
  {
    std::vector<NLX_ATOM_NODE*> out;
    const RGV_PLACE_BLOCK* b = engine.die()->get_place_info()->get_place_block(block);
    for (int k = 0; k < b->get_num_sublocations(); ++k)
      for (NLX_ATOM_NODE* n : engine.get_atoms_at(b->get_first_sublocation_id() + DEV_GID(k))) out.push_back(n);
    return out;
  }
  LUR_STEP_OUTCOME check_lab(LUR& engine, DEV_GID block) const
  {
    std::vector<NLX_ATOM_NODE*> atoms = atoms_of_lab(engine, block);
    std::vector<LAB_PLACED> placed = lab_group_placed_atoms(engine.die(), atoms);
    for (const LAB_PLACED& lab : placed) {
      LAB_CHECK_RESULT r = lab_check(lab.atoms);
      if (!r.legal()) {
        const LAB_VIOLATION& v = r.violations.front();
        engine.internals().failed_rule = lab_rule_words(v.rule);
        return LUR_STEP_OUTCOME::failure(implement_status_of(v.rule), lab_refusal(engine, lab.block, v));
      }
      // Every ALE of the LAB through the ALE engine.
      std::vector<int> slots;
      for (const LAB_ATOM& a : lab.atoms)
        if (DEV_LAB::is_core_z(a.z)) slots.push_back(DEV_LAB::ale_slot(a.z));
      std::sort(slots.begin(), slots.end());
      slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
      for (int slot : slots) {
        std::string why = lur_ale_legal(engine, lab.atoms, slot);
        if (!why.empty())
          return LUR_STEP_OUTCOME::failure(
              LUR_IMPLEMENT_ALP_LEGALITY,
              fmt::format("LAB {}, ALE {}: {}", engine.die()->location_name(lab.block), slot, why));
      }
    }
    return LUR_STEP_OUTCOME::success();
  }
};

}  // namespace

std::shared_ptr<LUR_PLACER> lur_place_placer() { return std::make_shared<LUR_PLACE_PLACER>(); }
std::shared_ptr<LUR_LEGALITY> lur_engine_legality() { return std::make_shared<LUR_LAB_LEGALITY>(); }
