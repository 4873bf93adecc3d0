// The translation-unit self-tests.
#include "plek_eco_x3n3_selftest.h"

#include <memory>

#include "cfg/cfg.h"
#include "dev/dev.h"
#include "dev/dev_symbols.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "plek_symbols.h"
#include "plek_utils.h"
#include "x3n3/x3n3.h"
#include "x3n3/x3n3_units.h"
#include "zhd/zhd_env.h"

namespace {

// The director's arguments of the tests: the defaults without the port-map
// update and check (the tests look at the split, not at the port map).
X3N3_DIRECTOR_ARGS selftest_args()
{
  X3N3_DIRECTOR_ARGS args = X3N3_DIRECTOR_ARGS::get_default_args();
  args.update_port_map = false;
  args.check_port_map = false;
  return args;
}

// Returns the environment by reference so that callers need no null test of their own: a null one
// ends in the internal error first.
TREN_ENV& require_env()
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) PLEK_INTERNAL_ERROR("env");
  return *env;
}

// The director keeps the text of its failure, so this must run directly on the result of setup,
// while last_error still describes that call.
void require_setup(X3N3_DIRECTOR& director, bool ok)
{
  if (!ok) PLEK_INTERNAL_ERROR(safe_printf("x3n3 director setup: %s", director.last_error()).c_str());
}

// The format must hold exactly one %d. Ids are 64-bit at the callers, and the cast to int makes
// the argument match that conversion.
void internal_error_with_id(const char* format, int64_t id)
{
  PLEK_INTERNAL_ERROR(safe_printf(format, int(id)).c_str());
}

// Takes the unit's instance: it must not belong to another unit yet.
void claim_instance(X3N3_SELFTEST_SETS& sets, const X3N3_TRANSLATION_UNIT& unit)
{
  // insert reports false in .second when the id was already there, so the insertion is also the
  // duplicate test. Two units with instance id 7 would pass on the first claim and stop the
  // process on the second.
  if (!sets.instance_ids.insert(int32_t(unit.get_instance_id())).second)
    internal_error_with_id("instance_id: %d", unit.get_instance_id());
}

// Adds the units that the routing records lead to. Sets filled by an earlier pass over the atoms
// are respected, so only records still uncovered lead to a new unit. With empty sets, every unit
// comes from the routing.
void walk_routing(X3N3_SELFTEST_SETS& sets, const X3N3_DIRECTOR& director, std::vector<X3N3_TRANSLATION_UNIT>& units,
                  const NLX_RE_ROUTING& routing)
{
  // The current member is both the loop position and the record id handed on, so the end test
  // compares that member and not the iterators.
  for (auto it = routing.nodes_begin(); !(it.current == routing.nodes_end().current); it.advance())
    collect_unit_of_routing_record(sets, director, units, it.current);
}

// A null chip and an unknown id take the same path: both leave the optional empty and end in the
// internal error. The dereference below is reached only with an instance present.
HEVX_SETTINGS settings_of(const HEVX_CHIP* chip, int64_t id)
{
  const std::optional<HEVX_INSTANCE> instance = chip ? chip->get_top_level_instance(id) : std::nullopt;
  if (!instance) internal_error_with_id("Failed to initialized top level instance with ID %d", id);
  return instance->get_settings();
}

}  // namespace

void collect_unit_of_routing_record(X3N3_SELFTEST_SETS& sets, const X3N3_DIRECTOR& director,
                                    std::vector<X3N3_TRANSLATION_UNIT>& units, int32_t record)
{
  // A unit brings all its records into the set at once, so later records of the same unit stop
  // here and do not claim its instance a second time.
  if (sets.blc_re_ids.contains(record)) return;
  X3N3_TRANSLATION_UNIT unit = director.get_translation_unit_for_blc_re_id(record);
  // A record without a valid unit is passed over and stays out of the set; it is not an
  // inconsistency.
  if (!unit.is_valid()) return;
  // The record that led to the unit is marked on its own, so it counts as covered even if the
  // unit's own list does not name it.
  sets.blc_re_ids.insert(record);
  claim_instance(sets, unit);
  sets.blc_re_ids.insert(unit.begin_blc_re_ids(), unit.end_blc_re_ids());
  // The unit is moved from here, so everything read from it has to come before this line.
  units.push_back(std::move(unit));
}

// Collects units in two passes, atoms first and routing records second, then works each unit in a
// split of its own and compares the block with the dense chip. The passes share one
// X3N3_SELFTEST_SETS, which is what lets claim_instance catch a block that both passes, or two
// atoms, would hand out.
void test_x3n3_work_translation_units()
{
  TREN_ENV& env = require_env();
  NLX_DESIGN* chip_db_entry = &env.get_nlx_design();
  NLX_ATOM_NETLIST* netlist = env.get_atom_netlist();
  if (!netlist) PLEK_INTERNAL_ERROR("atom_netlist");
  NLX_RE_ROUTING* routing = env.get_routing();
  if (!routing) PLEK_INTERNAL_ERROR("routing");

  X3N3_DIRECTOR director;
  require_setup(director, director.setup(chip_db_entry, selftest_args()));
  // Developer switch: check that the test notices a unit that lost a record.
  director.set_test_drop_last_record(cfg_is_on("plek_x3n3_test_drop_unit_record", false));
  const HEVX_CHIP* dense = HEVX_BUNDLE_SINGLETON::get_bundle()->get_configuration();
  PLEK_DEBUG("entering eco flow");

  X3N3_SELFTEST_SETS sets;
  std::vector<X3N3_TRANSLATION_UNIT> units;
  for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_FLATTEN)) {
    const int32_t atom = int32_t(node->get_id());
    // Atoms of a unit already collected are skipped. If atoms 3, 4 and 5 share a unit, atom 3
    // collects it and the other two end here.
    if (sets.atoms.contains(atom)) continue;
    X3N3_TRANSLATION_UNIT unit = director.get_translation_unit_for_atom_id(node->get_id());
    // Atoms that belong to no unit are left out of the set, so the atom count logged below covers
    // only atoms in units.
    if (!unit.is_valid()) continue;
    sets.atoms.insert(atom);
    claim_instance(sets, unit);
    for (auto it = unit.begin_atoms(); it != unit.end_atoms(); ++it) sets.atoms.insert(int32_t(*it));
    // Marking the records here keeps walk_routing from finding the same unit again through its
    // routing.
    sets.blc_re_ids.insert(unit.begin_blc_re_ids(), unit.end_blc_re_ids());
    PLEK_DEBUG("finished one atom");
    PLEK_DEBUG("top-level name: {}, instance id: {}", unit.get_type_symbol().cname(), unit.get_instance_id());
    units.push_back(std::move(unit));
  }
  PLEK_DEBUG("# blc re ids after atoms run: {}", sets.blc_re_ids.size());
  walk_routing(sets, director, units, *routing);
  PLEK_DEBUG("# translation units: {}", units.size());
  PLEK_DEBUG("# atoms in set: {}", sets.atoms.size());

  for (const X3N3_TRANSLATION_UNIT& unit : units) {
    std::unique_ptr<X3N3_SPLIT_RESULT> split = director.create_x3n3_split_result(unit);
    director.work_translation_unit(*split, unit);
    // Both sides are looked up with the same instance id, one in the full configuration and one in
    // the chip of this split, so the comparison covers exactly the block that was worked.
    const HEVX_SETTINGS dense_settings = settings_of(dense, unit.get_instance_id());
    const HEVX_SETTINGS sparse_settings = settings_of(split->get_chip(), unit.get_instance_id());
    if (!(dense_settings == sparse_settings)) PLEK_INTERNAL_ERROR("dense_settings == sparse_settings");
  }
  director.cleanup(chip_db_entry);
}

// Has no dense chip to compare with; it takes the settings of the same block before and after the
// work and demands a difference. A unit whose work leaves its block as it was is therefore an
// error.
void test_x3n3_work_translation_units_no_netlist()
{
  TREN_ENV& env = require_env();
  NLX_DESIGN* chip_db_entry = &env.get_nlx_design();
  NLX_RE_ROUTING* routing = env.get_routing();
  if (!routing) PLEK_INTERNAL_ERROR("routing");

  X3N3_DIRECTOR director;
  // The routing is given explicitly and must be the one that is walked below, since its record ids
  // are what the director is asked about.
  require_setup(director, director.setup(chip_db_entry, selftest_args(), nullptr, routing));
  PLEK_DEBUG("entering eco flow");
  X3N3_SELFTEST_SETS sets;
  std::vector<X3N3_TRANSLATION_UNIT> units;
  walk_routing(sets, director, units, *routing);
  PLEK_DEBUG("# translation units: {}", units.size());
  PLEK_DEBUG("# blcs in set: {}", sets.blc_re_ids.size());

  for (const X3N3_TRANSLATION_UNIT& unit : units) {
    std::unique_ptr<X3N3_SPLIT_RESULT> split = director.create_x3n3_split_result(unit);
    // Must be read before work_translation_unit, which changes the block in this same split.
    const HEVX_SETTINGS settings_before = settings_of(split->get_chip(), unit.get_instance_id());
    director.work_translation_unit(*split, unit);
    const HEVX_SETTINGS settings_after = settings_of(split->get_chip(), unit.get_instance_id());
    if (!(settings_before != settings_after)) PLEK_INTERNAL_ERROR("settings_before != settings_after");
  }
  director.cleanup(chip_db_entry);
}

void test_x3n3_work_translation_units_new_routing()
{
  TREN_ENV& env = require_env();
  NLX_DESIGN* chip_db_entry = &env.get_nlx_design();
  if (!env.get_atom_netlist()) PLEK_INTERNAL_ERROR("atom_netlist");
  const DEV_DEVICE* device = env.get_dev_device();
  if (!device) PLEK_INTERNAL_ERROR("device");
  // A device without die information gives a null route_info, so one test below covers both cases.
  const RGV_ROUTE_INFO* route_info = device->get_die_info() ? device->get_die_info()->get_route_info() : nullptr;
  if (!route_info) PLEK_INTERNAL_ERROR("route_info");

  // Declared before the director, which receives its address: locals are destroyed in reverse
  // order, so the routing outlives the director.
  NLX_RE_ROUTING new_routing;
  // The routing is filled before setup, so the director starts from the finished chains.
  build_new_routing(&new_routing, route_info);
  X3N3_DIRECTOR director;
  require_setup(director, director.setup(chip_db_entry, selftest_args(), nullptr, &new_routing));
  PLEK_DEBUG("entering eco flow");
  X3N3_SELFTEST_SETS sets;
  std::vector<X3N3_TRANSLATION_UNIT> units;
  walk_routing(sets, director, units, new_routing);
  PLEK_DEBUG("# translation units: {}", units.size());
  PLEK_DEBUG("# blcs in set: {}", sets.blc_re_ids.size());

  for (const X3N3_TRANSLATION_UNIT& unit : units) {
    std::unique_ptr<X3N3_SPLIT_RESULT> split = director.create_x3n3_split_result(unit);
    const HEVX_CHIP* chip = split->get_chip();
    // A split made for one unit must hold that unit's block and no other; the lookup below then
    // confirms that the one block has the unit's id.
    if (chip->num_top_level_instance_ids() != 1) PLEK_INTERNAL_ERROR("1 == chip->num_top_level_instance_ids()");
    // The instance is kept, and not only its settings, because the error text further down needs
    // its name.
    const std::optional<HEVX_INSTANCE> instance = chip->get_top_level_instance(unit.get_instance_id());
    if (!instance) internal_error_with_id("Failed to initialized top level instance with ID %d", unit.get_instance_id());
    const HEVX_SETTINGS settings_before = instance->get_settings();
    director.work_translation_unit(*split, unit);
    const HEVX_SETTINGS settings_after = settings_of(chip, unit.get_instance_id());
    if (settings_before == settings_after)
      PLEK_INTERNAL_ERROR(safe_printf("Work on new routing failed at instance name: %s", instance->get_name()).c_str());
  }
  director.cleanup(chip_db_entry);
}

// Looks for the head of each chain first and then follows it forward. Starting only at heads makes
// the routes independent of the order of gids(): for a chain A, B, C, meeting B first adds
// nothing, and A later yields all three. A closed ring has no head and gives no route.
void build_new_routing(NLX_RE_ROUTING* routing, const RGV_ROUTE_INFO* route)
{
  NLX_RE_ROUTING_MODIFIER modifier(*routing, "new_routing");
  // The element kind of the symbol, so that each id costs a number compare.
  const uint16_t clock_mux =
      pvy_symbol_to_enum(plek_typed_symbol<ZSYM_NS_DEV_ELEMENT>(ZSYM::use(ZSYM_NS_DEV_ELEMENT, "SCLKMUX_RE")));
  // Shared by all chains, so an element ends up in one route at most. It also ends the walk when a
  // chain leads back to an element already taken.
  std::unordered_set<uint32_t> visited;
  auto is_clock_mux_edge = [&](uint32_t from, uint32_t to) {
    return route->get_top_level_graph_from_edge(RGV_ROUTE_INFO::get_node_id(from), RGV_ROUTE_INFO::get_node_id(to)) ==
           RGV_GRAPH_CLOCK_MUX;
  };
  for (const DEV_GID gid : route->gids()) {
    if (visited.contains(gid) || !route->is_valid_route_gid(gid)) continue;
    if (route->get_dev_element_from_gid(gid) != clock_mux) continue;
    bool fed_by_chain = false;
    // A single incoming clock-mux edge is enough to show that the element is not a head, so the
    // loop stops at the first one found.
    for (auto f = route->begin_fanin_gids(gid); f != route->end_fanin_gids(gid) && !fed_by_chain; ++f)
      fed_by_chain = is_clock_mux_edge(RGV_ROUTE_INFO::get_global_id(*f), gid);
    if (fed_by_chain) continue;
    std::vector<uint32_t> chain;
    for (uint32_t current = gid; current != DEV_ILLEGAL_GLOBAL_ID;) {
      visited.insert(current);
      chain.push_back(current);
      uint32_t next = DEV_ILLEGAL_GLOBAL_ID;
      for (auto t = route->begin_fanout_gids(current); t != route->end_fanout_gids(current); ++t) {
        const uint32_t target = RGV_ROUTE_INFO::get_global_id(*t);
        // The scan runs through the whole fanout, so if several targets qualify the last one is
        // followed. If none does, next keeps the illegal id and the outer loop ends.
        if (is_clock_mux_edge(current, target) && !visited.contains(target)) next = target;
      }
      current = next;
    }
    if (chain.size() < 2) continue;
    const int32_t source = modifier.insert_virtual_source();
    const int32_t sink = modifier.insert_virtual_sink(source);
    // Each wire goes in directly before the sink, as its new parent, so inserting in chain order
    // keeps that order. For A, B the route grows from source, sink to source, A, sink and then
    // source, A, B, sink.
    for (uint32_t id : chain) modifier.insert_wire_as_parent(sink, RGV_ROUTE_INFO::get_node_id(id));
  }
}
