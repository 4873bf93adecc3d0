// The virtual-pin record, the device cache, the usage bookkeeping and the
// vpin atom: its creation at a bank slot and its splice into a crossing.
#include "plek_eco_dnc_vpin_info.h"

#include <charconv>

#include "arx/arx_names.h"
#include "dev/dev_device.h"
#include "dev/rgv_place.h"
#include "nlx/nlx_constraints.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_lutmask.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_add_node.h"
#include "plek_eco_dnc_grid.h"
#include "plek_eco_dnc_vpins.h"
#include "plek_eco_lur.h"
#include "plek_eco_names.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"

namespace PLEK_ECO_DNC {

namespace {

// One record for the process. Its pointers are borrowed from the current device, so it has to be
// filled again when that device changes.
VPIN_DEVICE_CACHE& cache()
{
  static VPIN_DEVICE_CACHE c;
  return c;
}

// The partition id of a bank text "dnc<p><side>": the digits between the
// three letters and the side.
int bank_partition_id(const std::string& bank)
{
  // "dnc12E" has six characters, so two are taken from position 3: "12". The constructor of
  // VPIN_INFO lets no bank text shorter than five characters get here.
  const std::string digits = bank.substr(3, bank.size() - 4);
  int p = 0;
  // The whole text must be digits. "1x" stops early and an overflowing number sets the error code;
  // both are reported.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), p);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    PLEK_INTERNAL_ERROR("vpin bank partition id");
  return p;
}

// The side decides which cap applies: N and S pins count against xlimit, E and W pins against
// ylimit.
bool is_ns(const std::string& d) { return d == "N" || d == "S"; }
bool is_ew(const std::string& d) { return d == "E" || d == "W"; }

}  // namespace

const VPIN_DEVICE_CACHE& vpin_device_cache() { return cache(); }

// Overwrites all fields on each call, so it follows a change of device. Only a missing device
// returns false; a device without its die data is an internal error.
bool fill_vpin_device_cache()
{
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  if (!device) return false;
  const DEV_DIE_INFO* die = device->get_die_info();
  if (!die) PLEK_INTERNAL_ERROR("die_info");
  VPIN_DEVICE_CACHE& c = cache();
  c.die_info = die;
  c.rgv_die_info = die->get_rgv_die_info();
  c.place_info = die->get_place_info();
  c.route_info = die->get_route_info();
  if (!c.rgv_die_info || !c.place_info || !c.route_info) PLEK_INTERNAL_ERROR("rgv_die_info");
  c.width = c.place_info->get_width();
  c.height = c.place_info->get_height();
  return true;
}

// A gid of -1 or without a place block gives the default record, which callers recognise by an x
// or y of -1.
VPIN_COORDINATES vpin_location_coordinates(uint32_t gid)
{
  const VPIN_DEVICE_CACHE& c = cache();
  // Filled on first use when no caller did.
  if (!c.place_info && !fill_vpin_device_cache()) PLEK_INTERNAL_ERROR("die_info");
  VPIN_COORDINATES out;
  if (gid == uint32_t(-1)) return out;
  const RGV_PLACE_BLOCK* block = c.place_info->get_place_block(gid);
  if (!block) return out;
  out.x = block->get_x();
  out.y = block->get_y();
  // A top-level block has no slot number of its own to report, so it gets 0.
  out.n = block->is_top_level() ? 0 : block->get_z();
  return out;
}

// Derives bank, side and use key from the unit name. "vpin_dnc3N_7" loses its first five
// characters, and the text up to the next underscore gives bank "dnc3N", side "N" and partition 3.
// At x 40 the key is "dnc3N4S/40", and a pin of bank "dnc4S" at x 40 gets the same key, so both
// sides of a border share one count. Sideways the neighbour is "rows" ids away: with two rows,
// "dnc1E" and "dnc3W" share "dnc1E3W/" plus y.
VPIN_INFO::VPIN_INFO(std::string unit_name, std::string name, int gid, NLX_ATOM_NETLIST* netlist, int rows)
    : m_unit_name(std::move(unit_name)), m_name(std::move(name)), m_gid(gid), m_netlist(netlist)
{
  if (m_unit_name.size() < 5) PLEK_INTERNAL_ERROR("st != std::string::npos");
  const std::string rest = m_unit_name.substr(5);
  const size_t st = rest.find('_');
  // A bank needs at least "dnc", one digit and the side, which is five characters.
  if (st == std::string::npos || st < 5) PLEK_INTERNAL_ERROR("st != std::string::npos");
  m_bank = rest.substr(0, st);
  m_direction = m_bank.substr(m_bank.size() - 1);
  const int p = bank_partition_id(m_bank);
  const VPIN_COORDINATES at = vpin_location_coordinates(uint32_t(gid));
  if (m_direction == "N")
    m_key = safe_format("dnc{}{}{}{}/{}", p, "N", p + 1, "S", at.x);
  else if (m_direction == "S")
    m_key = safe_format("dnc{}{}{}{}/{}", p - 1, "N", p, "S", at.x);
  else if (m_direction == "E")
    m_key = safe_format("dnc{}{}{}{}/{}", p, "E", p + rows, "W", at.y);
  else if (m_direction == "W")
    m_key = safe_format("dnc{}{}{}{}/{}", p - rows, "E", p, "W", at.y);
  else
    PLEK_INTERNAL_ERROR("vpin direction");
}

// The pin owns its partner. A partner must therefore not be listed in a bank itself, or
// release_vpin_banks would delete it twice.
VPIN_INFO::~VPIN_INFO() { delete m_partner; }

std::unique_ptr<VPIN_INFO> make_vpin_info(NLX_ATOM_NETLIST* netlist, int gid, const std::string& unit_name, int rows)
{
  NLX_ATOM_NODE* box = netlist ? netlist->get_parent_blackbox() : nullptr;
  if (!box) PLEK_INTERNAL_ERROR("bbox");
  const NLX_ATOM_NETLIST* top = box->get_parent_netlist();
  std::string name = unit_name;
  // In a namespace shared with the parent netlist the bare name could clash between partitions, so
  // the box path goes in front. The unit name stays bare, because the constructor reads it at
  // fixed positions.
  if (top && netlist->get_namespace() == top->get_namespace())
    name = box->get_instance_name()->get_short_hpath() + "|" + unit_name;
  return std::make_unique<VPIN_INFO>(unit_name, name, gid, netlist, rows);
}

namespace {

// The atom's location constraint becomes `c`; a restore puts the old one back.
void lock_journaled(LUR& engine, const NLX_ATOM_NODE* node, NLX_LOCATION_CONSTRAINT c)
{
  NLX_LOCATION_CONSTRAINTS& table = engine.design().location_constraints();
  const uint32_t id = node->get_id();
  // The old constraint is copied before the table entry is overwritten. An empty value records
  // that there was none, and the undo then clears the entry instead of setting it.
  std::optional<NLX_LOCATION_CONSTRAINT> old;
  if (const NLX_LOCATION_CONSTRAINT* had = table.get(id)) old = *had;
  table.set(id, std::move(c));
  engine.journal_undo_action([&table, id, old]() {
    if (old)
      table.set(id, *old);
    else
      (void)table.clear(id);
  });
}

}  // namespace

// Locks to one tile and to the exact slot, with a text such as "X12_Y30_N4". Unlike
// lock_node_in_box, it does not carry over the region of an earlier constraint.
void lock_node_at(LUR& engine, const NLX_ATOM_NODE* node, uint32_t gid)
{
  const VPIN_COORDINATES at = vpin_location_coordinates(gid);
  NLX_LOCATION_CONSTRAINT c;
  c.locked = NLX_TILE_BOX{at.x, at.y, at.x, at.y};
  c.exact = gid;
  c.location_text = safe_format("X{}_Y{}_N{}", at.x, at.y, at.n);
  c.source_text = "dnc";
  lock_journaled(engine, node, std::move(c));
}

void lock_node_in_box(LUR& engine, const NLX_ATOM_NODE* node, int xmin, int ymin, int xmax, int ymax)
{
  NLX_LOCATION_CONSTRAINT c;
  if (const NLX_LOCATION_CONSTRAINT* had = engine.design().location_constraints().get(node->get_id()))
    c.region = had->region;  // the attribute carried over
  // The corners are inclusive. No exact slot is set, so the node is held to the box and not to one
  // location.
  c.locked = NLX_TILE_BOX{xmin, ymin, xmax, ymax};
  c.location_text = safe_format("X{} Y{} X{} Y{}", xmin, ymin, xmax, ymax);
  c.source_text = "dnc";
  lock_journaled(engine, node, std::move(c));
}

// Makes the atom in m_netlist, marks it, places it at m_gid and locks it there. A null result
// means that the slot was refused and the atom deleted again.
NLX_ATOM_NODE* VPIN_INFO::create_vpin_atom() const
{
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (!lur || !m_netlist) PLEK_INTERNAL_ERROR("eco_lur");
  std::string name = m_name;
  ARX_INSTANCE_NAME* iname = make_unique_instance_name(name, "", m_netlist->get_namespace(), false);
  if (!iname) PLEK_INTERNAL_ERROR("vpin");
  // A ground cell: no input until a crossing passes through it.
  NLX_ATOM_NODE* vpin = create_lut(*lur, iname, m_netlist, 0, 0);
  if (!vpin) PLEK_INTERNAL_ERROR("vpin");
  // These two bits together are what has_dnc_vpin_bits tests, so both are needed for later steps
  // to recognise the pin.
  vpin->set_bit(NLX_ATOM_BITS_VPIN);
  vpin->set_bit(NLX_ATOM_BITS_WIRELUT);
  // Made by the flow: the emptying of the partitions keeps it.
  vpin->set_bit(NLX_ATOM_BITS_ECO_MODIFIED);
  register_node_names(vpin);
  if (!vpin_device_cache().place_info) PLEK_INTERNAL_ERROR("pi");
  if (m_gid < 0) PLEK_INTERNAL_ERROR("rgv_is_placer_id( m_gid )");
  // The bank builder offers free, enabled LUT slots; a slot the engine
  // still refuses (logic placed there since the banks were built) gives no
  // pin, and the caller counts the crossing as unserved.
  if (!lur->engine().set_location(vpin, uint32_t(m_gid))) {
    PLEK_DEBUG("vpin {}: the slot {} is refused by the placement", m_name, m_gid);
    (void)lur->engine().delete_atom(vpin);
    return nullptr;
  }
  // Locked only once the placement has taken the slot, so a refused pin leaves no constraint
  // behind.
  lock_node_at(lur->engine(), vpin, uint32_t(m_gid));
  return vpin;
}

// The first call turns the ground cell into a wire: it adds one input and sets the pass-through
// table. Later calls return that same input.
NLX_ATOM_ITERM* get_vpin_input_term(NLX_ATOM_NODE* vpin)
{
  if (vpin->iterms().empty()) {
    PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
    if (!lur) PLEK_INTERNAL_ERROR("eco_lur");
    if (!vpin->create_input_term(NLX_IPORT::DATAA, 0)) PLEK_INTERNAL_ERROR("iterm");
    if (!lur->engine().set_lutmask(vpin, NLX_LUTMASK(1, PLEK_WIRE_LUT_TABLE))) PLEK_INTERNAL_ERROR("vpin lutmask");
  }
  const std::vector<NLX_ATOM_ITERM*> ins = vpin->iterms();
  if (ins.empty()) PLEK_INTERNAL_ERROR("vpin_iterm");
  return ins.front();
}

// Splices the pin into the crossing on the side where m_netlist lies. If the crossing enters that
// partition's box, the pin goes behind the input port; otherwise it goes before the output port of
// the source, and a partner, if there is one, goes behind the input port at the destination.
NLX_ATOM_NODE* VPIN_INFO::connect(NLX_ATOM_ITERM* crossing, const INNER_OTERM_FN& inner_oterm,
                                  const INNER_ITERM_FN& inner_iterm, bool verbose) const
{
  NLX_ATOM_OTERM* src = crossing->get_source(NLX_TRAVERSE_LOCAL);
  if (!src) PLEK_INTERNAL_ERROR("src_oterm");
  if (verbose)
    PLEK_DEBUG("Using vpin {} for bbox connection {}:{} -> {}:{}", m_name, src->get_my_node()->get_id(),
               src->get_port_type(), crossing->get_my_node()->get_id(), crossing->get_port_type());
  // Comes before any connection is changed, so a refused slot returns null with the crossing as it
  // was.
  NLX_ATOM_NODE* v = create_vpin_atom();
  if (!v) return nullptr;
  NLX_ATOM_OTERM* v_out = v->get_preferred_oterm();
  LUR& lur = PLEK_ECO_LUR::get_instance()->engine();
  // Every change through the edit engine: the moved connections are routed
  // again by the next legalisation, and a restore undoes them.
  auto join = [&lur](NLX_ATOM_ITERM* sink, NLX_ATOM_OTERM* driver, bool invert) {
    if (!lur.connect_to_driver(driver, sink, invert, NLX_GLOBAL_NONE)) PLEK_INTERNAL_ERROR("vpin connect");
  };
  auto redrive = [&](NLX_ATOM_ITERM* sink, NLX_ATOM_OTERM* driver, bool invert) {
    lur.disconnect(sink, true);
    join(sink, driver, invert);
  };
  // Boundary port, then the pin, then the port's former loads.
  auto splice_after = [&](NLX_ATOM_NODE* pin, NLX_ATOM_OTERM* port, NLX_ATOM_OTERM* pin_out) {
    if (!pin_out) PLEK_INTERNAL_ERROR("dst_vpin_oterm");
    std::vector<NLX_ATOM_ITERM*> loads;
    // The loads are copied first, since moving them changes the fan-out being walked.
    for (NLX_ATOM_ITERM* t : port->fanout(NLX_TRAVERSE_LOCAL)) loads.push_back(t);
    // The inversion is evaluated as an argument, before redrive cuts the connection that carries
    // it.
    for (NLX_ATOM_ITERM* t : loads) redrive(t, pin_out, t->is_inverted());
    // Joined last: an input connected earlier would be among the port's loads, and the pin would
    // end up driving itself.
    join(get_vpin_input_term(pin), port, false);
  };
  // The real sinks beyond the block ports see a new driver: they are routed
  // again by the next legalisation.
  auto route_again = [&lur](NLX_ATOM_NODE* pin) {
    for (NLX_ATOM_ITERM* in : pin->iterms()) lur.reroute(in);
    if (NLX_ATOM_OTERM* out = pin->get_preferred_oterm())
      for (NLX_ATOM_ITERM* t : out->fanout(NLX_TRAVERSE_FLATTEN)) lur.reroute(t);
  };
  if (crossing->get_my_node() == m_netlist->get_parent_blackbox()) {
    NLX_ATOM_OTERM* b = inner_oterm(crossing);
    if (!b) PLEK_INTERNAL_ERROR("dst_bp_oterm");
    splice_after(v, b, v_out);
    route_again(v);
    return v;
  }
  // Inner driver, then the pin, then the output boundary port; an inversion
  // at the port moves onto the pin's input.
  NLX_ATOM_ITERM* i = inner_iterm(src);
  if (!i) PLEK_INTERNAL_ERROR("src_bp_iterm");
  NLX_ATOM_OTERM* d = i->get_source(NLX_TRAVERSE_LOCAL);
  if (!d) PLEK_INTERNAL_ERROR("inner_driver");
  if (!v_out) PLEK_INTERNAL_ERROR("src_vpin_oterm");
  // Read together with the driver before the port input is cut below. An inverted port input
  // becomes an inverted pin input followed by a plain connection to the port.
  const bool inverted = i->is_inverted();
  join(get_vpin_input_term(v), d, inverted);
  redrive(i, v_out, false);
  if (m_partner) {
    NLX_ATOM_NODE* w = m_partner->create_vpin_atom();
    // By now the source side has been changed, so a refused slot is an internal error here and not
    // a null result as for the first pin.
    if (!w) PLEK_INTERNAL_ERROR("dst_vpin");
    NLX_ATOM_OTERM* b = inner_oterm(crossing);
    if (!b) PLEK_INTERNAL_ERROR("dst_bp_oterm");
    if (b->get_my_node()->get_parent_netlist() != w->get_parent_netlist())
      PLEK_INTERNAL_ERROR("dst_bp_oterm->get_my_node()->get_parent_netlist() == dst_vpin->get_parent_netlist()");
    splice_after(w, b, w->get_preferred_oterm());
    route_again(w);
  }
  route_again(v);
  return v;
}

// The order matters: source 3 and destination 4 give "p3p4", while the opposite direction has its
// own bank "p4p3".
std::string make_bank_key(int src, int dst) { return safe_format("p{}p{}", src, dst); }

// Deletes each pin, and with it its partner, then empties the map so that no dead pointer can be
// looked up.
void release_vpin_banks(VPIN_BANK_MAP& banks)
{
  for (auto& entry : banks)
    for (VPIN_INFO* vpin : entry.second) delete vpin;
  banks.clear();
}

// A cap of zero or less means no limit. With xlimit 80, an N or S pin is refused once its key has
// been used 80 times. A slot is given out once, whatever the caps say.
bool is_vpin_available(const VPIN_USAGE& usage, const VPIN_INFO* vpin)
{
  auto count = [&](const std::string& key) {
    const int32_t* n = usage.key_use_counts.lookup(key);
    return n ? *n : 0;
  };
  if (usage.xlimit > 0 && is_ns(vpin->m_direction) && count(vpin->m_key) >= usage.xlimit) return false;
  if (usage.ylimit > 0 && is_ew(vpin->m_direction) && count(vpin->m_key) >= usage.ylimit) return false;
  return !usage.used_gids.contains(uint32_t(vpin->m_gid));
}

void mark_vpin_used(VPIN_USAGE& usage, const VPIN_INFO* vpin)
{
  // Counts under the same condition that is_vpin_available tests, so the two have to be changed
  // together. The slot is recorded even when no cap applies.
  if ((usage.xlimit >= 1 && is_ns(vpin->m_direction)) || (usage.ylimit >= 1 && is_ew(vpin->m_direction))) {
    ++usage.key_use_counts[vpin->m_key];
    if (!usage.key_use_counts.lookup(vpin->m_key)) PLEK_INTERNAL_ERROR("find_it != vpin_limit.end()");
  }
  usage.used_gids.insert(uint32_t(vpin->m_gid));
}

bool has_dnc_vpin_bits(const NLX_ATOM_NODE* node)
{
  return node->test_bit(NLX_ATOM_BITS_VPIN) && node->test_bit(NLX_ATOM_BITS_WIRELUT);
}

// Accepts the bits or, failing them, the name prefix, so a pin that no longer carries its bits is
// still found. Callers that need the bits themselves use has_dnc_vpin_bits.
bool is_dnc_vpin_node(const NLX_ATOM_NODE* node)
{
  if (!node || !node->is_lcell_comb()) return false;
  if (has_dnc_vpin_bits(node)) return true;
  const ARX_INSTANCE_NAME* name = node->get_instance_name();
  return name && name->get_unit_name().starts_with("vpin_dnc");
}

}  // namespace PLEK_ECO_DNC
