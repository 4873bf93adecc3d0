// Translation units: the split of a design by configured block, the dense
// and per-unit builds of the blocks' derived settings.
#include "x3n3/x3n3_units.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "arx/arx_names.h"
#include "dev/dev.h"
#include "dev/dev_symbols.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_params.h"
#include "nlx/nlx_routing.h"
#include "x3n3/x3n3.h"

// Which configured block each resource of a device belongs to.
class X3N3_SITE_MAP {
public:
  explicit X3N3_SITE_MAP(const DEV_DEVICE* device) : m_device(device)
  {
    const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
    m_place = die ? die->get_place_info() : nullptr;
    m_route = die ? die->get_route_info() : nullptr;
    if (!m_place) return;
    m_width = m_place->get_width();
    m_height = m_place->get_height();
    // One cell per tile, starting as "no block". Within a tile the first placed block whose
    // element type has a block definition claims the cell, and the rest of that tile's blocks are
    // ignored.
    m_tile.assign(size_t(m_width) * size_t(m_height), -1);
    for (int x = 0; x < m_width; ++x)
      for (int y = 0; y < m_height; ++y)
        for (const RGV_PLACE_BLOCK* b : m_place->get_place_blocks(x, y))
          if (hevx_block_definition(b->get_element_enum())) {
            // Columns are stored one after another: with a height of 10, tile x = 2, y = 3 is cell
            // 2 * 10 + 3 = 23. instance_of_element() must use the same formula.
            m_tile[size_t(x) * size_t(m_height) + size_t(y)] = b->get_id();
            break;
          }
  }
  bool ok() const { return m_place && m_route; }
  const RGV_PLACE_INFO* place() const { return m_place; }
  const RGV_ROUTE_INFO* route() const { return m_route; }

  int64_t instance_of_element(DEV_GID gid) const
  {
    const RGV_ROUTE_ELEMENT_PTR e = m_route->get_route_element(gid);
    if (!e) return -1;
    // A routing element can span several tiles; it is counted to the block at its driver's tile,
    // so it belongs to one block at most. Coordinates outside the grid give -1.
    const auto [x, y] = e->get_driver_xy();
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return -1;
    return m_tile[size_t(x) * size_t(m_height) + size_t(y)];
  }
  int64_t instance_of_location(uint32_t location) const
  {
    // The unplaced value is ruled out before the location is decoded. What remains is either a
    // routing element, resolved through its tile, or a placement id, resolved through the
    // top-level block that contains it.
    if (location == NLX_LOCATION_UNPLACED) return -1;
    if (!dev_gid_is_place(location)) return instance_of_element(location);
    if (!m_place->is_valid_placement_id(location)) return -1;
    return hevx_instance_index(m_device, int64_t(m_place->get_top_level_block_gid(location)));
  }
  std::string location_name(uint32_t location) const
  {
    return dev_gid_is_place(location) ? m_place->get_location_name(location) : m_route->get_name(location);
  }

private:
  const DEV_DEVICE* m_device;
  const RGV_PLACE_INFO* m_place = nullptr;
  const RGV_ROUTE_INFO* m_route = nullptr;
  int m_width = 0;
  int m_height = 0;
  std::vector<int64_t> m_tile;  // x * height + y -> configured block, -1 none
};

namespace {

// Accepts null, so the result of a lookup can be passed in directly. Hierarchical nodes are left
// out; the flattened walks reach the atoms inside them.
bool is_configuring_atom(const NLX_ATOM_NODE* n) { return n && !n->is_deleted() && !n->is_hierarchical(); }

std::string atom_value(const NLX_ATOM_NODE* n)
{
  if (n->is_lcell_comb()) {
    const NLX_LUTMASK mask = n->get_lutmask();
    // The mask value is written in hex: a 4-input mask of 0x8000 with four connected data inputs
    // gives "lut:4:8000:FRAC".
    return fmt::format("lut:{}:{:x}:{}", mask.get_num_inputs(), mask.get_value(), x3n3_lut_mode(n));
  }
  if (n->is_ff()) {
    std::vector<std::string> used;
    // The table fixes the order of the names, so the text does not depend on the order of the
    // input terms, and each name appears once at most. A flip-flop with only clock and clear
    // connected gives "ff:clk,clr". An input tied to a constant counts as connected.
    const std::pair<DB_INPUT_PORT_TYPE, const char*> controls[] = {
        {NLX_IPORT::CLK, "clk"}, {NLX_IPORT::SECONDARY_3, "ena"}, {NLX_IPORT::SECONDARY_2, "clr"}};
    for (const auto& [type, name] : controls)
      for (NLX_ATOM_ITERM* t : n->iterms())
        if (t->get_port_type() == type && (t->get_source(NLX_TRAVERSE_LOCAL) || t->is_vcc_or_gnd())) {
          used.push_back(name);
          break;
        }
    return fmt::format("ff:{}", fmt::join(used, ","));
  }
  return fmt::format("mode:{}", n->get_mode());
}

void add_atom_settings(HEVX_SETTINGS& settings, const X3N3_SITE_MAP& sites, const NLX_ATOM_NODE* n)
{
  hevx_add_setting(settings, sites.location_name(n->get_location_index()) + "." + nlx_atom_type_name(n->get_atom_type()),
                   atom_value(n));
}

// The derived settings of the RAM block that holds `slices` (RAM atoms of
// one block), added to the block's settings.
void add_ram_block_settings(HEVX_SETTINGS& settings, const std::vector<const NLX_ATOM_NODE*>& slices)
{
  // A block without RAM atoms gets no ram_block settings at all, rather than settings with zero
  // counts.
  if (slices.empty()) return;
  const X3N3_RAM_BLOCK_SETTINGS ram = x3n3_ram_block_settings(slices);
  hevx_add_setting(settings, "ram_block.mode", ram.mode);
  hevx_add_setting(settings, "ram_block.bits", std::to_string(ram.bits));
  hevx_add_setting(settings, "ram_block.slices", std::to_string(ram.slices));
}

// The multiplexer selection of an element record: which of its fan-ins
// drives it in the routing.
std::string selection(const NLX_RE_ROUTING& routing, const X3N3_SITE_MAP& sites, int32_t r)
{
  const int32_t p = routing.get_parent(r);
  // A record with no parent, or with a virtual one, has no real driver. A parent that is not a
  // routing element is the signal's source, so there is no fan-in position to report.
  if (p < 0 || routing.is_virtual(p)) return "open";
  if (!routing.is_routing_element(p)) return "src";
  const uint32_t driver = routing.element_node_id(p);
  const auto fanin = sites.route()->get_route_graph().fanin(routing.element_node_id(r));
  // The fan-in words are masked down to the node id before the comparison. A driver found third in
  // the list gives "in2"; one that is not in the list is reported by name below.
  for (size_t k = 0; k < fanin.size(); ++k)
    if ((fanin[k] & RGV_EDGE_NODE_MASK) == driver) return fmt::format("in{}", k);
  return "from:" + sites.route()->get_name(routing.element_gid(p));
}

void add_record_settings(HEVX_SETTINGS& settings, const X3N3_SITE_MAP& sites, const NLX_RE_ROUTING& routing, int32_t r)
{
  hevx_add_setting(settings, "re." + sites.route()->get_name(routing.element_gid(r)), selection(routing, sites, r));
}

// The split and both builds apply this same test, so they agree on which records carry a setting.
bool is_element_record(const NLX_RE_ROUTING& routing, int32_t r)
{
  return routing.is_routing_element(r) && !routing.is_split_record(r);
}

}  // namespace

std::string x3n3_lut_mode(const NLX_ATOM_NODE* node)
{
  if (!node || node->get_atom_type() != NLX_ATOM_TYPE_LCELL_COMB) return "";
  int used = 0;
  // The data ports are tested as a range, which relies on DATAA to DATAH being consecutive in the
  // port enum. Inputs tied to a constant count as used. Five used inputs give "FRAC", six give
  // "LUT6".
  for (NLX_ATOM_ITERM* t : node->iterms())
    if (t->get_port_type() >= NLX_IPORT::DATAA && t->get_port_type() <= NLX_IPORT::DATAH &&
        (t->get_source(NLX_TRAVERSE_LOCAL) || t->is_vcc_or_gnd()))
      ++used;
  return used > 5 ? "LUT6" : "FRAC";
}

X3N3_RAM_BLOCK_SETTINGS x3n3_ram_block_settings(const std::vector<const NLX_ATOM_NODE*>& slices)
{
  X3N3_RAM_BLOCK_SETTINGS out;
  for (const NLX_ATOM_NODE* n : slices) {
    if (!n || !n->is_ram()) continue;
    const std::string mode =
        nlx_enum_value_text(NLX_ENUM_PARAM_RAM_MODE, n->get_enum_parameter_value(NLX_ENUM_PARAM_RAM_MODE, 0));
    // The first RAM slice sets the block's mode, and only the first slice that differs is
    // reported. The loop still goes on, so bits and slices cover all RAM atoms in the list.
    if (out.slices == 0)
      out.mode = mode;
    else if (mode != out.mode && out.error.empty())
      out.error = fmt::format(
          "slice {} is {}, the block's other slices {}",
          n->get_instance_name() ? n->get_instance_name()->get_short_hpath() : "#" + std::to_string(n->get_id()), mode,
          out.mode);
    // A slice takes depth times width, with a width of 1 when none is set: 512 words of 20 bits
    // count as 10240 bits.
    out.bits += n->get_uint_parameter_value(NLX_UINT_PARAM_RAM_DEPTH) *
                n->get_uint_parameter_value(NLX_UINT_PARAM_RAM_DATA_WIDTH, 1);
    ++out.slices;
  }
  // A mode conflict takes precedence over this message. A total of exactly k_port_bits still fits.
  if (out.error.empty() && out.bits > X3N3_RAM_BLOCK_SETTINGS::k_port_bits)
    out.error = fmt::format("its slices take {} bits, a port holds {}", out.bits, X3N3_RAM_BLOCK_SETTINGS::k_port_bits);
  return out;
}

X3N3_DIRECTOR::X3N3_DIRECTOR() = default;
// m_sites owns an X3N3_SITE_MAP, whose definition exists only in this source file, so the
// destructor is defined here, where the type is complete.
X3N3_DIRECTOR::~X3N3_DIRECTOR() = default;

bool X3N3_DIRECTOR::setup(NLX_DESIGN* chip, const X3N3_DIRECTOR_ARGS& args)
{
  return setup(chip, args, chip ? &chip->netlist() : nullptr, chip ? &chip->routing() : nullptr);
}

bool X3N3_DIRECTOR::setup(NLX_DESIGN* chip, const X3N3_DIRECTOR_ARGS& args, NLX_ATOM_NETLIST* netlist,
                          NLX_RE_ROUTING* routing)
{
  // The old split is dropped first, and every refusal below comes before the units are filled. A
  // failed setup therefore leaves the director empty, with only the error text set.
  cleanup(m_chip);
  m_error.clear();
  auto site_map = std::make_unique<X3N3_SITE_MAP>(chip ? chip->device() : nullptr);
  const X3N3_SITE_MAP& sites = *site_map;
  if (!chip || !sites.ok()) {
    m_error = "the chip has no device";
    return false;
  }
  if (!routing) {
    m_error = "no routing to split";
    return false;
  }
  if (args.check_routing)
    if (const std::string why = routing->check_consistency(); !why.empty()) {
      m_error = "the routing is inconsistent: " + why;
      return false;
    }
  HEVX_BUNDLE* bundle = nullptr;
  if (args.update_port_map || args.check_port_map || (netlist && args.build_dense_configuration)) {
    bundle = HEVX_BUNDLE_SINGLETON::get_bundle();
    // A bundle that belongs to another chip cannot be used, so a new one for this chip takes its
    // place.
    if (!bundle || bundle->get_port_map_db()->chip() != chip)
      bundle = HEVX_BUNDLE_SINGLETON::create_instance(std::make_unique<HEVX_BUNDLE>(chip));
    // The update runs before the check, so with both options set the check sees the refreshed port
    // map.
    if (args.update_port_map) x3n3_incremental_update(*bundle, {});
    if (args.check_port_map) {
      X3N3_CHECK_OP check(*bundle);
      if (!check.work(chip)) {
        m_error = fmt::format("the port map does not agree with the design: {}", fmt::join(check.messages(), "; "));
        return false;
      }
    }
  }

  auto unit_of = [&](int64_t instance) -> X3N3_TRANSLATION_UNIT& {
    // The lookup creates a missing unit, which is not valid yet; that is the sign to fill in its
    // id and type. The instance must be a real block id, so callers drop negative ones first.
    X3N3_TRANSLATION_UNIT& u = m_units[instance];
    if (!u.is_valid()) {
      u.m_instance_id = instance;
      u.m_type = pvy_enum_to_symbol(sites.place()->get_place_block(DEV_GID(instance))->get_element_enum());
    }
    return u;
  };
  if (netlist)
    for (NLX_ATOM_NODE* n : netlist->nodes(NLX_TRAVERSE_FLATTEN)) {
      if (!is_configuring_atom(n)) continue;
      const int64_t instance = sites.instance_of_location(n->get_location_index());
      if (instance < 0) continue;
      m_atom_instance[n->get_id()] = instance;
      unit_of(instance).m_atoms.push_back(n->get_id());
    }
  // Indexed by record id, with -1 for records that belong to no unit;
  // get_translation_unit_for_blc_re_id() relies on that mark.
  m_record_instance.assign(size_t(routing->record_count()), -1);
  for (auto it = routing->nodes_begin(); !it.at_end(); it.advance()) {
    if (!is_element_record(*routing, it.current)) continue;
    const int64_t instance = sites.instance_of_element(routing->element_gid(it.current));
    if (instance < 0) continue;
    m_record_instance[size_t(it.current)] = instance;
    unit_of(instance).m_re_ids.push_back(it.current);
  }
  // Sorting by atom id makes a unit's atom order independent of how the netlist was walked. The
  // routing records keep the order of the routing walk.
  for (auto& [instance, unit] : m_units) std::sort(unit.m_atoms.begin(), unit.m_atoms.end());

  m_chip = chip;
  m_netlist = netlist;
  m_routing = routing;
  m_sites = std::move(site_map);
  if (netlist && args.build_dense_configuration) {
    std::unique_ptr<HEVX_CHIP> dense = HEVX_CHIP::create_dense(chip);
    build_dense_configuration(*dense, netlist, routing);
    // The bundle is set here because the condition that leads to this point is also one of those
    // that fetched it above. It takes over ownership of the dense configuration.
    bundle->set_configuration(std::move(dense));
  }
  return true;
}

void X3N3_DIRECTOR::cleanup(NLX_DESIGN*)
{
  m_chip = nullptr;
  m_netlist = nullptr;
  m_routing = nullptr;
  m_sites.reset();
  m_units.clear();
  m_atom_instance.clear();
  m_record_instance.clear();
}

X3N3_TRANSLATION_UNIT X3N3_DIRECTOR::get_translation_unit_for_atom_id(uint32_t atom_id) const
{
  const auto it = m_atom_instance.find(atom_id);
  // The unit is returned as a copy. An atom outside every unit, such as an unplaced one, gives a
  // default unit that is not valid.
  return it == m_atom_instance.end() ? X3N3_TRANSLATION_UNIT() : m_units.at(it->second);
}

X3N3_TRANSLATION_UNIT X3N3_DIRECTOR::get_translation_unit_for_blc_re_id(int32_t record) const
{
  if (record < 0 || size_t(record) >= m_record_instance.size() || m_record_instance[size_t(record)] < 0) return {};
  return m_units.at(m_record_instance[size_t(record)]);
}

std::vector<X3N3_TRANSLATION_UNIT> X3N3_DIRECTOR::all_translation_units() const
{
  std::vector<X3N3_TRANSLATION_UNIT> out;
  for (const auto& [instance, unit] : m_units) out.push_back(unit);
  // Sorted by block id, so the order callers see does not depend on the container that holds the
  // units.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.get_instance_id() < b.get_instance_id(); });
  return out;
}

std::unique_ptr<X3N3_SPLIT_RESULT> X3N3_DIRECTOR::create_x3n3_split_result(const X3N3_TRANSLATION_UNIT& unit) const
{
  return std::make_unique<X3N3_SPLIT_RESULT>(HEVX_CHIP::create_sparse(m_chip, {unit.get_instance_id()}));
}

bool X3N3_DIRECTOR::work_translation_unit(X3N3_SPLIT_RESULT& result, const X3N3_TRANSLATION_UNIT& unit) const
{
  HEVX_CHIP* chip = result.get_chip();
  if (!m_chip || !chip || !unit.is_valid()) return false;
  // Clearing the block's settings first lets the same result be worked again without leftovers
  // from the earlier run. The director itself is not changed; only the result's chip is written.
  chip->clear_derived_settings(unit.get_instance_id());
  HEVX_SETTINGS* settings = chip->derived_settings(unit.get_instance_id());
  if (!settings) return false;
  const X3N3_SITE_MAP& sites = *m_sites;
  std::vector<const NLX_ATOM_NODE*> slices;
  if (m_netlist)
    for (uint32_t id : unit.atoms())
      if (const NLX_ATOM_NODE* n = nlx_find_atom_below(m_netlist, id); is_configuring_atom(n)) {
        add_atom_settings(*settings, sites, n);
        if (n->is_ram()) slices.push_back(n);
      }
  add_ram_block_settings(*settings, slices);
  // With m_drop_last_record set, the unit's last routing record is left out, so five records
  // become four. The test for an empty list keeps the unsigned subtraction from wrapping around.
  const size_t records = unit.blc_re_ids().size() - (m_drop_last_record && !unit.blc_re_ids().empty() ? 1 : 0);
  for (size_t k = 0; k < records; ++k)
    if (const int32_t r = unit.blc_re_ids()[k]; is_element_record(*m_routing, r))
      add_record_settings(*settings, sites, *m_routing, r);
  return true;
}

void X3N3_DIRECTOR::build_dense_configuration(HEVX_CHIP& config, NLX_ATOM_NETLIST* netlist, const NLX_RE_ROUTING* routing)
{
  NLX_DESIGN* chip = config.get_design();
  if (!chip) return;
  // This build makes its own site map from the configuration's design and uses none of the members
  // that setup() fills. It goes through the same setting helpers as work_translation_unit(), but
  // covers all blocks in one pass.
  const X3N3_SITE_MAP sites(chip->device());
  if (!sites.ok()) return;
  std::map<int64_t, std::vector<const NLX_ATOM_NODE*>> slices;  // by RAM block
  if (netlist)
    for (NLX_ATOM_NODE* n : netlist->nodes(NLX_TRAVERSE_FLATTEN))
      if (is_configuring_atom(n)) {
        const int64_t instance = sites.instance_of_location(n->get_location_index());
        if (HEVX_SETTINGS* s = config.derived_settings(instance)) {
          add_atom_settings(*s, sites, n);
          if (n->is_ram()) slices[instance].push_back(n);
        }
      }
  // RAM settings need the complete slice list of a block, so they wait until all atoms have been
  // seen. A block is in this map only if its settings were found above, which is why the pointer
  // is used without a test.
  for (const auto& [instance, block] : slices) add_ram_block_settings(*config.derived_settings(instance), block);
  if (routing)
    for (auto it = routing->nodes_begin(); !it.at_end(); it.advance())
      if (is_element_record(*routing, it.current))
        if (HEVX_SETTINGS* s = config.derived_settings(sites.instance_of_element(routing->element_gid(it.current))))
          add_record_settings(*s, sites, *routing, it.current);
}
