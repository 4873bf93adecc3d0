// The legality step's use of the legality engines: the ALE engine on each
// six-slot group, and the engine's clock-resource manager on global inputs.
#include <fmt/format.h>

#include "dev/dev.h"
#include "legality/gote_volu_manager.h"
#include "legality/gova.h"
#include "legality/r7m.h"
#include "lur_impl.h"
#include "place/lab_rules.h"

// Feeds the clock-resource manager from the engine and runs the clock and ALE checks of the
// legality step. The manager pulls its news: the callbacks set here append the changed nodes,
// routing records and sources that the engine has gathered, then clear them, so each change is
// handed over once. Nodes about to go must pass through lur_volu_manager_forget, or their pointers
// stay queued. The clock checks accept everything when there is no manager, and the ALE check when
// it has no engine for the family.
std::shared_ptr<GOTE_VOLU_MANAGER> lur_make_volu_manager(LUR::IMPL& engine)
{
  auto m = std::make_shared<GOTE_VOLU_MANAGER>(engine.design);
  m->initialize(true, false, false, false, false);
  // The manager lives and dies with the engine, which hears every change.
  m->set_change_source([&engine](std::vector<const NLX_ATOM_NODE*>& out) {
    // Read before the reset below, because the callback returns the old value.
    const bool all = engine.clock_use_all;
    out.insert(out.end(), engine.clock_use_nodes.begin(), engine.clock_use_nodes.end());
    engine.clock_use_nodes.clear();
    engine.clock_use_all = false;
    return all;
  });
  m->set_routing_change_source([&engine](std::vector<int32_t>& records, std::vector<const NLX_ATOM_OTERM*>& sources) {
    records.insert(records.end(), engine.clock_routing_records.begin(), engine.clock_routing_records.end());
    sources.insert(sources.end(), engine.clock_routing_sources.begin(), engine.clock_routing_sources.end());
    engine.clock_routing_records.clear();
    engine.clock_routing_sources.clear();
    return false;
  });
  // A negative row clock answers -1 before the cast, which would turn -1 into 4294967295.
  m->set_rowclock_delay_source(
      [&engine](int rowclock) { return rowclock < 0 ? -1 : engine.design.get_rowclock_delay(uint32_t(rowclock)); });
  return m;
}

void lur_volu_manager_forget(LUR::IMPL& engine, const boost::unordered_flat_set<const NLX_ATOM_NODE*>& doomed)
{
  std::vector<const NLX_ATOM_NODE*> gone;
  // Nodes inside a doomed node are dropped too. The queue is cleaned even when no manager exists.
  for (const NLX_ATOM_NODE* n : doomed)
    lur_for_node_and_inside(n, [&](const NLX_ATOM_NODE* x) {
      engine.clock_use_nodes.erase(x);
      gone.push_back(x);
    });
  if (engine.volu_manager) engine.volu_manager->forget_nodes(gone);
}

// An empty string means legal or not judged (no device, no engine, no atom in the slot); any other
// text is the refusal.
std::string lur_ale_legal(LUR& engine, const std::vector<LAB_ATOM>& lab_atoms, int slot)
{
  const DEV_DEVICE* dev = engine.device();
  if (!dev) return "";
  const int family = dev->get_basic_info().get_base_family_enum();
  // A family without an ALE engine keeps to the LAB rules alone.
  if (!GOVA_ENGINE::is_family_supported(family)) return "";
  int device = DEV_PART_MANAGER::get_base_device_of(dev->get_basic_info().get_device_enum());
  if (device == 0) device = dev->get_basic_info().get_device_enum();
  std::unique_ptr<GOVA_ENGINE> gova = GOVA_ENGINE::create(family, device);
  GOVA_ND_ARGS args(6);
  args.set_check_inputs(true);
  args.set_check_registers(true);
  args.set_ignore_mapping(false);
  bool any = false;
  for (const LAB_ATOM& a : lab_atoms) {
    // Callers may pass the atoms of a whole LAB: other ALEs and positions outside the core are
    // skipped here.
    if (!DEV_LAB::is_core_z(a.z) || DEV_LAB::ale_slot(a.z) != slot) continue;
    any = true;
    switch (DEV_LAB::role(a.z)) {
      case DEV_LAB::LUT0: args.add_lut_node(0, a.atom); break;
      case DEV_LAB::FF0: args.add_ff_node(0, a.atom); break;
      case DEV_LAB::FF1: args.add_ff_node(1, a.atom); break;
      case DEV_LAB::LUT1: args.add_lut_node(1, a.atom); break;
      case DEV_LAB::FF2: args.add_ff_node(2, a.atom); break;
      case DEV_LAB::FF3: args.add_ff_node(3, a.atom); break;
    }
  }
  if (!any) return "";
  args.populate_from_r7m(R7M_INTERFACE::get_instance());
  GOVA_RESULT r = gova->check(args);
  if (r) return "";
  return fmt::format("{} ({})", r.text, gova_rule_name(r.rule));
}

// Signals are recorded only after the check has passed for the whole list, so a refused commit
// records none.
LUR_STEP_OUTCOME lur_check_clocks(LUR& engine, const std::vector<NLX_ATOM_NODE*>& nodes, bool commit)
{
  GOTE_VOLU_MANAGER* m = engine.get_volu_legality().get_volu_manager();
  if (!m) return LUR_STEP_OUTCOME::success();
  GOTE_CLOCK_CHECK c = m->check_nodes(nodes);
  if (!c.ok()) return LUR_STEP_OUTCOME::failure(LUR_IMPLEMENT_CLOCK_REGION, c.text);
  if (commit)
    for (NLX_ATOM_NODE* n : nodes)
      if (n && n->is_placed())
        for (NLX_ATOM_ITERM* t : n->iterms())
          if (t->is_global() && t->get_source()) m->use_signal(t);
  return LUR_STEP_OUTCOME::success();
}

// Judges the node as if it stood at `gid`, without moving it.
bool lur_site_clocks_ok(LUR& engine, const NLX_ATOM_NODE* node, uint32_t gid)
{
  GOTE_VOLU_MANAGER* m = engine.get_volu_legality().get_volu_manager();
  return !m || m->check_node_at(node, gid).ok();
}
