// The top-routing file: writer and reader (plek_eco_dnc_top_routing.h).
#include "plek_eco_dnc_top_routing.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "dev/dev_enums.h"
#include "dev/rgv_place.h"
#include "dev/rgv_route.h"
#include "gen/gen.h"
#include "gen/gen_threads.h"
#include "legality/r7m.h"
#include "lur/lur.h"
#include "nlx/nlx_constraints.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_lutmask.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_port_symbols.h"
#include "nlx/nlx_routing.h"
#include "nlx/owlt.h"
#include "obik/obik.h"
#include "plek_dev_utils.h"
#include "plek_eco_lur.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zsym/zsym.h"
#include "ztl/ztl_serial.h"
#include "ztl/ztl_zstream.h"

using PLEK_DNC::DNC_TOP_ROUTING;
using PLEK_DNC::TOP_ROUTING_OUTCOME;

namespace {

constexpr uint32_t UNPLACED = 0xFFFFFFFFu;
constexpr const char* FITTER_INSERTED = "FITTER_INSERTED";

std::string port_name(const NLX_ATOM_ITERM* t)
{
  return nlx_input_port_symbol(DB_INPUT_PORT_TYPE(t->get_port_type())).name();
}
std::string port_name(const NLX_ATOM_OTERM* t)
{
  return nlx_output_port_symbol(DB_OUTPUT_PORT_TYPE(t->get_port_type())).name();
}

// "<location>:<port>:<literal>", the key of a port in the file (a load
// makes one for every global and clock input of the design).
std::string term_key(uint32_t location, const char* port, uint16_t literal)
{
  char digits[16];
  std::string key;
  key.reserve(40);
  auto number = [&](uint32_t v) {
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
    key.append(digits, end);
  };
  number(location);
  key += ':';
  key += port;
  key += ':';
  number(literal);
  return key;
}

std::string short_name(const NLX_ATOM_NODE* node)
{
  return node && node->get_instance_name() ? node->get_instance_name()->get_short_hpath(0) : std::string();
}
// The short hierarchical name of an output port's instance; for a port
// without a name of its own its node's name (the node's main output), or
// "<node>/<port>[<literal>]" for another output.
std::string oterm_instance_name(const NLX_ATOM_OTERM* o)
{
  if (o->get_instance_name()) return o->get_instance_name()->get_short_hpath(0);
  const NLX_ATOM_NODE* node = o->get_my_node();
  if (o == node->get_preferred_oterm()) return short_name(node);
  return get_oterm_name(o);
}

// The output port an instance name of the file names (oterm_instance_name).
NLX_ATOM_OTERM* find_driver(const std::string& name)
{
  if (NLX_ATOM_OTERM* o = find_oterm_by_name(name)) return o;
  NLX_ATOM_NODE* node = find_node_by_name(name);
  return node ? node->get_preferred_oterm() : nullptr;
}

// A clock input a core (non-global) clock can serve: register and memory clocks.
bool is_core_clock_input(const NLX_ATOM_ITERM* t)
{
  const uint16_t type = t->get_port_type();
  return type == NLX_IPORT::CLK || type == NLX_IPORT::LUTRAM_CLK || type == NLX_IPORT::RAM_CLK0 ||
         type == NLX_IPORT::RAM_CLK1;
}

const OWLT::DETAIL::DEFINITION* clk_tree_root_definition()
{
  return OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get().find_or_create_definition(
      OWLT::OBJECT_KIND::OTERM, OWLT::TYPE_TEXT, PIV_TRAIT_NAME(PLEK_DNC::CLK_TREE_ROOT_TRAIT, "clock"));
}

// A fitter-inserted wire cell: a LUT whose name was synthesized from another
// one and whose unit name, past the base's, holds FITTER_INSERTED. The tail
// from there on, or nothing.
std::optional<std::string> fitter_inserted_tail(const NLX_ATOM_NODE* node)
{
  if (!node->is_lcell_comb() || !node->get_instance_name()) return std::nullopt;
  const ARX_INSTANCE_NAME* name = node->get_instance_name();
  const ARX_INSTANCE_NAME* base = name->get_base_name();
  if (!base || base == name) return std::nullopt;
  const std::string nn = name->get_unit_name(), bn = base->get_unit_name();
  if (bn.size() >= nn.size()) return std::nullopt;
  const std::string rest = nn.substr(bn.size());
  const size_t at = rest.find(FITTER_INSERTED);
  if (at == std::string::npos) return std::nullopt;
  return rest.substr(at);
}

bool is_spine(const RGV_ROUTE_INFO* route, const NLX_RE_ROUTING& rt, int32_t r)
{
  if (!route || !rt.is_routing_element(r)) return false;
  const uint32_t node = rt.element_node_id(r);
  const RGV_ROUTE_GRAPH& graph = route->get_route_graph();
  return node < graph.size() && graph.element(node).get_element_enum() == DEV_ELEMENT_CLK_SPINE;
}

std::string symbol_full_name(const R7M_SYMBOL& s) { return ZSYM::use(int(s.ns), s.name).get_full_name(); }

// The writer's working state of one save.
struct WRITER {
  const NLX_RE_ROUTING& rt;
  const RGV_ROUTE_INFO* route;
  R7M_INTERFACE* r7m;
  std::vector<std::string> lines;
  boost::unordered_flat_set<uint32_t> written;
  boost::unordered_flat_set<const NLX_ATOM_OTERM*> port_mapped;

  // ",e1,e2,..." from record r towards the source; the count of elements.
  size_t chain(int32_t r, std::string& line)
  {
    size_t count = 0;
    while (r != -1 && rt.is_routing_element(r)) {
      const uint32_t e = rt.element_gid(r);
      line += ',';
      line += std::to_string(e);
      ++count;
      if (!written.insert(e).second) break;
      r = rt.get_parent(r);
    }
    return count;
  }
  void oterm_portmap(const NLX_ATOM_OTERM* o)
  {
    if (!port_mapped.insert(o).second || !r7m) return;
    const std::string key = DNC_TOP_ROUTING::get_oterm_key(o);
    for (const R7M_SYMBOL& s : r7m->get_atom_mapping(o))
      lines.push_back("OTERM_PORTMAP," + key + "," + symbol_full_name(s));
  }
};

// Sources left without anything below them go; whether a routing element
// went with them.
bool erase_childless_roots(NLX_RE_ROUTING_MODIFIER& mod)
{
  const NLX_RE_ROUTING& rt = mod.routing();
  std::vector<int32_t> empty;
  bool elements = false;
  for (int32_t r : rt.roots())
    if (!rt.is_split_record(r) && rt.raw_first_child(r) == -1) {
      empty.push_back(r);
      elements = elements || rt.is_routing_element(r);
    }
  for (int32_t r : empty) mod.erase_record(r);
  return elements;
}

// ------------------------------------------------------------ reading

// One checked record of the file.
struct RECORD {
  size_t line = 0;
  std::vector<std::string> fields;
};

// A plain unsigned decimal (no sign, no leading zero, no blank) of at most
// `max`; the reason otherwise.
std::optional<uint64_t> read_unsigned(std::string_view text, uint64_t max, std::string* why)
{
  uint64_t v = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec == std::errc::invalid_argument || p != text.data() + text.size() ||
      (text.size() > 1 && text[0] == '0')) {
    *why = safe_format("\"{}\" is no unsigned decimal number", text);
    return std::nullopt;
  }
  if (ec == std::errc::result_out_of_range || v > max) {
    *why = safe_format("{} is out of range (at most {})", text, max);
    return std::nullopt;
  }
  return v;
}

std::optional<int64_t> read_signed(std::string_view text, std::string* why)
{
  int64_t v = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size() || v < INT32_MIN || v > INT32_MAX) {
    *why = safe_format("\"{}\" is no signed 32-bit decimal number", text);
    return std::nullopt;
  }
  return v;
}

// The checks of the whole file against the device.
struct CHECKER {
  const RGV_ROUTE_INFO* route;
  const RGV_PLACE_INFO* place;

  bool location(std::string_view text, bool must_be_placed, std::string* why) const
  {
    const std::optional<uint64_t> v = read_unsigned(text, UINT32_MAX, why);
    if (!v) return false;
    if (!must_be_placed) return true;
    if (!place || !place->is_valid_placement_id(DEV_GID(*v))) {
      *why = safe_format("location {} is no placement location of the device", *v);
      return false;
    }
    return true;
  }
  bool element(std::string_view text, std::string* why) const
  {
    const std::optional<uint64_t> v = read_unsigned(text, UINT32_MAX, why);
    if (!v) return false;
    if ((*v & NLX_RE_ROUTING::ELEMENT_BIT) == 0 || *v == UINT32_MAX) {
      *why = safe_format("element number {} is no routing element (those are 2147483648 and above)", *v);
      return false;
    }
    const uint64_t node = *v & ~uint64_t(NLX_RE_ROUTING::ELEMENT_BIT);
    if (!route || node >= route->get_route_graph().size()) {
      *why = safe_format("element number {} names no element of the device's routing graph", *v);
      return false;
    }
    return true;
  }
  // location:port:literal
  bool key(std::string_view text, std::string* why) const
  {
    const size_t a = text.find(':'), b = a == std::string_view::npos ? a : text.find(':', a + 1);
    if (a == std::string_view::npos || b == std::string_view::npos || text.find(':', b + 1) != std::string_view::npos) {
      *why = safe_format("\"{}\" is no port key (location:port:literal index)", text);
      return false;
    }
    if (!location(text.substr(0, a), false, why)) return false;
    if (b == a + 1) {
      *why = safe_format("port key \"{}\" has no port name", text);
      return false;
    }
    return read_unsigned(text.substr(b + 1), 0xFFFF, why).has_value();
  }
  static bool symbol(std::string_view text, std::string* why)
  {
    const size_t at = text.find("::");
    if (at == std::string_view::npos || at == 0 || at + 2 >= text.size()) {
      *why = safe_format("\"{}\" is no full symbol name (namespace::name)", text);
      return false;
    }
    return true;
  }

  // "" when the record is well formed (or one the reader skips).
  std::string check(const std::vector<std::string>& f) const
  {
    const std::string& tag = f[0];
    std::string why;
    auto need = [&](size_t n) {
      if (f.size() >= n) return true;
      why = safe_format("a {} record needs {} fields, this one has {}", tag, n, f.size());
      return false;
    };
    bool ok = true;
    if (tag == "OGID" || tag == "IGID" || tag == "GID")
      ok = need(3) && location(f[2], tag == "GID", &why);
    else if (tag == "FITTER_INSERTED")
      ok = need(3) && key(f[1], &why) && location(f[2], true, &why);
    else if (tag == "CLK_GATE")
      ok = need(3) && location(f[1], true, &why);
    else if (tag == "ITERM_GLOBAL")
      ok = need(3) && key(f[1], &why) && read_signed(f[2], &why).has_value();
    else if (tag == "OTERM_CLK_ROOT")
      ok = need(3) && key(f[1], &why);
    else if (tag == "ITERM_PORTMAP" || tag == "OTERM_PORTMAP")
      ok = need(3) && key(f[1], &why) && symbol(f[2], &why);
    else if (tag == "ITERM" || tag == "OTERM") {
      ok = need(tag == "OTERM" ? 4 : 2) && key(f[1], &why);
      for (size_t i = 2; ok && i < f.size(); ++i) ok = element(f[i], &why);
    }
    return ok ? std::string() : why;
  }
};

// The routing's elements and the record of each (its first, in the order
// they were added), by the element's node: a table as large as the routing
// graph's node ids in use, filled by one pass over the records (a hash map
// of every element cost a large share of a load).
class ELEMENT_RECORDS {
public:
  int32_t find(uint32_t element) const
  {
    const size_t i = index(element);
    return i < m_record.size() ? m_record[i] : -1;
  }
  bool contains(uint32_t element) const { return find(element) != -1; }
  // Adds the element's record unless it has one already.
  void emplace(uint32_t element, int32_t record)
  {
    const size_t i = index(element);
    if (i >= m_record.size()) m_record.resize(std::max(i + 1, m_record.size() * 2), -1);
    if (m_record[i] == -1) m_record[i] = record;
  }
  void erase(uint32_t element)
  {
    if (const size_t i = index(element); i < m_record.size()) m_record[i] = -1;
  }
  // Room for every element below `element` at once (the table doubled its
  // way there from nothing, copying itself each time).
  void reserve_below(uint32_t element)
  {
    if (index(element) > m_record.size()) m_record.resize(index(element), -1);
  }

private:
  static size_t index(uint32_t element) { return element & ~NLX_RE_ROUTING::ELEMENT_BIT; }
  std::vector<int32_t> m_record;
};

// The reader's working state of one load.
// What a load looks its records up in: the design's nodes by location and
// name, its ports by key, the routing's elements. Built from the design and
// routing when a file's load starts; the next file of the same load takes
// them over when the file before changed nothing but routes it added.
struct LOOKUPS {
  boost::unordered_flat_map<uint32_t, NLX_ATOM_NODE*> at_location;
  boost::unordered_flat_map<std::string, NLX_ATOM_NODE*> clock_gates;
  boost::unordered_flat_map<std::string, NLX_ATOM_ITERM*> iterms;
  // The outputs' keys are made when a record first names an output (the
  // files of the partition compiles hold inputs' routes only): until then
  // each output is held with its node's location as the maps were built.
  boost::unordered_flat_map<std::string, NLX_ATOM_OTERM*> oterms;
  std::vector<std::pair<NLX_ATOM_OTERM*, uint32_t>> unkeyed_oterms;
  bool oterms_keyed = false;
  ELEMENT_RECORDS elements;
  bool join = false;
};

struct READER : LOOKUPS {
  NLX_RE_ROUTING& rt;
  NLX_RE_ROUTING_MODIFIER mod;
  PLEK_ECO_LUR* lur;
  const RGV_PLACE_INFO* place;
  R7M_INTERFACE* r7m;
  boost::unordered_flat_set<const NLX_ATOM_ITERM*> rebuilt, kept;
  size_t applied = 0, skipped = 0;
  // Whether the lookups are still what build_maps would make of the design
  // and routing now: false once a record changed the netlist, a location, a
  // port's key or a record the element table holds, or the load replaced
  // routes instead of joining them.
  bool lookups_current = true;

  READER(NLX_RE_ROUTING& r, PLEK_ECO_LUR* l, const RGV_PLACE_INFO* p)
      : rt(r), mod(r, "dnc_load_top_routing"), lur(l), place(p), r7m(R7M_INTERFACE::get_or_create_instance())
  {}
  // A reader of the next file that takes the lookups of the last one over.
  READER(NLX_RE_ROUTING& r, PLEK_ECO_LUR* l, const RGV_PLACE_INFO* p, LOOKUPS&& kept_lookups)
      : LOOKUPS(std::move(kept_lookups)),
        rt(r),
        mod(r, "dnc_load_top_routing"),
        lur(l),
        place(p),
        r7m(R7M_INTERFACE::get_or_create_instance())
  {}

  void add_iterm(NLX_ATOM_ITERM* t) { iterms.emplace(DNC_TOP_ROUTING::get_iterm_key(t), t); }
  // The map of outputs by key, as build_maps would have made it, with the
  // outputs added since after those.
  boost::unordered_flat_map<std::string, NLX_ATOM_OTERM*>& keyed_oterms()
  {
    if (!oterms_keyed) {
      oterms_keyed = true;
      oterms.reserve(unkeyed_oterms.size());
      for (const auto& [o, location] : unkeyed_oterms)
        oterms.emplace(term_key(location, nlx_output_port_symbol(DB_OUTPUT_PORT_TYPE(o->get_port_type())).cname(),
                                o->get_literal_index()),
                       o);
      unkeyed_oterms = {};
    }
    return oterms;
  }
  void add_oterm(NLX_ATOM_OTERM* o) { keyed_oterms().emplace(DNC_TOP_ROUTING::get_oterm_key(o), o); }
  NLX_ATOM_ITERM* iterm(const std::string& key) const
  {
    auto it = iterms.find(key);
    return it == iterms.end() ? nullptr : it->second;
  }
  NLX_ATOM_OTERM* oterm(const std::string& key)
  {
    auto it = keyed_oterms().find(key);
    return it == oterms.end() ? nullptr : it->second;
  }
  void skip(const std::string& text)
  {
    PLEK_DEBUG("{}", text);
    ++skipped;
  }

  void build_maps(NLX_ATOM_NETLIST& netlist, bool join_routed)
  {
    // The routing there already: a route of the file joins its driver's
    // tree where it meets one of its elements.
    join = join_routed;
    auto element_table = [&] {
      uint32_t last = 0;
      for (int32_t r = rt.next_used_unsplit_record(-1); r != -1; r = rt.next_used_unsplit_record(r))
        if (rt.is_routing_element(r)) last = std::max(last, rt.element_gid(r) & ~NLX_RE_ROUTING::ELEMENT_BIT);
      elements.reserve_below(last + 1);
      for (int32_t r = rt.next_used_unsplit_record(-1); r != -1; r = rt.next_used_unsplit_record(r))
        if (rt.is_routing_element(r)) elements.emplace(rt.element_gid(r), r);
    };
    auto netlist_maps = [&] {
      for (NLX_ATOM_NODE* n : netlist.nodes(NLX_TRAVERSE_FLATTEN)) {
        if (n->get_location_index() != UNPLACED) at_location.emplace(n->get_location_index(), n);
        if (n->is_clock_gate()) {
          clock_gates.emplace(short_name(n), n);
          continue;
        }
        // The inputs the writer carries: global ones, and the clock inputs of
        // nodes at a placement location (a core clock is routed like data).
        const bool in_routing = (n->get_location_index() & NLX_RE_ROUTING::ELEMENT_BIT) != 0;
        for (NLX_ATOM_ITERM* t : n->iterms())
          if (t->is_global() || (!in_routing && is_core_clock_input(t))) add_iterm(t);
        for (NLX_ATOM_OTERM* o : n->oterms()) unkeyed_oterms.emplace_back(o, n->get_location_index());
      }
    };
    if (!join) return netlist_maps();
    // The routing's table and the netlist's maps read apart and write
    // members of their own: side by side.
    gen_run_jobs(
        2, [&](size_t job) { job == 0 ? netlist_maps() : element_table(); }, 2);
  }

  // Places the node at `loc` through the edit engine (already there: kept)
  // and, with `lock`, fixes it there with an exact location constraint.
  bool place_at(NLX_ATOM_NODE* node, uint32_t loc, bool lock)
  {
    if (node->get_location_index() != loc && !lur->engine().set_location(node, loc)) {
      skip(safe_format("BAD: cannot place {} at {}: {}", short_name(node), loc, lur->engine().last_error()));
      return false;
    }
    at_location.emplace(loc, node);
    if (!lock) return true;
    const RGV_PLACE_BLOCK* block = place ? place->get_place_block(DEV_GID(loc)) : nullptr;
    if (!block) return true;
    NLX_LOCATION_CONSTRAINTS& table = lur->env()->get_nlx_design().location_constraints();
    std::optional<NLX_LOCATION_CONSTRAINT> old;
    if (const NLX_LOCATION_CONSTRAINT* c = table.get(node->get_id())) old = *c;
    NLX_LOCATION_CONSTRAINT c;
    c.locked = NLX_TILE_BOX{block->get_x(), block->get_y(), block->get_x(), block->get_y()};
    c.exact = loc;
    c.source_text = "top-level routing file";
    table.set(node->get_id(), c);
    lur->engine().journal_undo_action([&table, id = node->get_id(), old]() {
      if (old)
        table.set(id, *old);
      else
        table.clear(id);
    });
    return true;
  }

  // The chain of element numbers from fields[first] on, hung above `current`
  // (a record under the source of `driver`). A chain that meets an element
  // of another net's tree joins nothing: what it inserted goes again and
  // the line is skipped (the files of several compiles may route two nets
  // on one element).
  void insert_chain(int32_t current, const std::vector<std::string>& f, size_t first, const NLX_ATOM_OTERM* driver)
  {
    std::vector<uint32_t> inserted;
    for (size_t i = first; i < f.size(); ++i) {
      const uint32_t e = uint32_t(std::stoul(f[i]));  // checked before
      if (const int32_t at = elements.find(e); at != -1) {
        const NLX_RE_ROUTING_PORT_REF owner = rt.get_port_ref(rt.get_root(at));
        if (!owner.is_output_atom_port() || owner.get_oterm() != driver) {
          for (uint32_t x : inserted) elements.erase(x);
          mod.erase_record(current);
          return skip(safe_format("BAD: element {} of {} is in another net's routing", e, f[1]));
        }
        mod.move_tree_under(at, current);
        return;
      }
      const int32_t w = mod.insert_wire_as_parent(current, e & ~NLX_RE_ROUTING::ELEMENT_BIT);
      elements.emplace(e, w);
      inserted.push_back(e);
      current = w;
    }
    // Read into routed design, a route that joined nothing must start at
    // its driver's output: one that ends at a junction of a line the load
    // left out (its input kept its own route) would hang in the air.
    if (join && !inserted.empty() && !drives(driver, inserted.back())) {
      for (uint32_t x : inserted) elements.erase(x);
      mod.erase_record(current);
      skip(safe_format("BAD: the route of {} joins nothing and does not start at its driver", f[1]));
    }
  }

  // Whether `element` (an element word) is the element the driver's output drives.
  bool drives(const NLX_ATOM_OTERM* driver, uint32_t element) const
  {
    const DEV_DEVICE* device = lur->env() ? lur->env()->get_dev_device() : nullptr;
    const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
    if (!die) return true;
    const DEV_PIN_ELEMENTS pins = nlx_term_pin_elements(die, driver);
    if (pins.empty()) return true;
    return std::find(pins.begin(), pins.end(), element & ~NLX_RE_ROUTING::ELEMENT_BIT) != pins.end();
  }

  // The input of a LUT whose key names another of its inputs: the one
  // connected input rotated onto the named one.
  bool rotate_lut_input(const std::string& key)
  {
    const std::vector<std::string> parts = PLEK_DNC::split_at(key, ':');
    if (parts.size() != 3) return false;
    auto it = at_location.find(uint32_t(std::stoul(parts[0])));
    if (it == at_location.end() || !it->second->is_lcell_comb()) return false;
    NLX_ATOM_NODE* node = it->second;
    NLX_ATOM_ITERM* connected = nullptr;
    int count = 0;
    for (NLX_ATOM_ITERM* t : node->iterms())
      if (t->get_source(NLX_TRAVERSE_LOCAL)) {
        connected = t;
        ++count;
      }
    if (count != 1) return false;
    std::string target = parts[1];
    if (target.starts_with("DB_IPORT_")) target.erase(0, 9);
    if (const size_t u = target.find('_'); u != std::string::npos) target.erase(u, 1);
    const std::string from = get_iterm_name(connected);
    PLEK_DEBUG("SHELL_ROT: eco rotate_lut_input {} {}", from, target);
    lookups_current = false;
    obik_tcl_eval_words(obik_get_interpreter(), {"eco", "rotate_lut_input", from, target});
    for (NLX_ATOM_ITERM* t : node->iterms()) add_iterm(t);
    return true;
  }

  void apply_iterm(const std::vector<std::string>& f)
  {
    NLX_ATOM_ITERM* t = iterm(f[1]);
    if (!t && rotate_lut_input(f[1])) t = iterm(f[1]);
    if (!t) return skip(safe_format("BAD: missing iterm while loading shell routing {}", f[1]));
    NLX_ATOM_OTERM* driver = t->get_source(NLX_TRAVERSE_FLATTEN);
    if (!driver) driver = t->get_source(NLX_TRAVERSE_LOCAL);
    if (!driver) return;
    // The file's route takes the place of the port's routing; read into
    // routing that holds routes, a routed input keeps its own.
    if (kept.contains(t)) return;
    if (rebuilt.insert(t).second) {
      if (join && !rt.find_sink_records(t).empty()) {
        kept.insert(t);
        return;
      }
      mod.erase(t);
    }
    const int32_t source = mod.insert_source(driver);
    // Most routes join their driver's tree at once, at its first element (a
    // file writes each element once; the other lines repeat it): the sink
    // goes there at once, where hanging it under the driver and moving it
    // below that element ends the same, in two edits of the tree more.
    if (f.size() > 2)
      if (const int32_t at = elements.find(uint32_t(std::stoul(f[2]))); at != -1 && rt.get_root(at) == source)
        if (mod.insert_sink(at, t, false) >= 0) {
          ++applied;
          return;
        }
    const int32_t sink = mod.insert_sink(source, t, false);
    if (sink < 0) return skip(safe_format("BAD: cannot hang {} under its driver", f[1]));
    insert_chain(sink, f, 2, driver);
    ++applied;
  }

  void apply_oterm(const std::vector<std::string>& f)
  {
    NLX_ATOM_OTERM* driver = oterm(f[1]);
    if (!driver) return skip(safe_format("BAD: missing oterm while loading shell routing {}", f[1]));
    const int32_t source = mod.insert_source(driver);
    const uint32_t first = uint32_t(std::stoul(f[2]));
    if (elements.contains(first)) return;  // that element is in use
    const int32_t c = mod.append_child(source, first & ~NLX_RE_ROUTING::ELEMENT_BIT);
    insert_chain(c, f, 3, driver);
    ++applied;
  }

  void apply_fitter_inserted(const std::vector<std::string>& f)
  {
    NLX_ATOM_OTERM* driver = oterm(f[1]);
    if (!driver) return skip(safe_format("BAD: missing oterm while loading shell routing {}", f[1]));
    NLX_ATOM_NODE* dnode = driver->get_my_node();
    NLX_ATOM_NETLIST* netlist = dnode->get_parent_netlist();
    if (!netlist) return skip(safe_format("BAD: the driver {} of a fitter-inserted cell is in no netlist", f[1]));
    const std::string tail = f.size() > 3 ? f[3] : std::string(FITTER_INSERTED);
    ARX_NAMESPACE* ns = netlist->get_namespace();
    ARX_INSTANCE_NAME* iname = ns && dnode->get_instance_name()
                                   ? ns->create_synthesized_name(dnode->get_instance_name(), tail, false, true, nullptr)
                                   : nullptr;
    if (!iname) return skip(safe_format("BAD: no name can be made for the fitter-inserted cell of {}", f[1]));
    LUR& engine = lur->engine();
    NLX_ATOM_NODE* wire = engine.create_atom_of_type(NLX_ATOM_TYPE_LCELL_COMB, NLX_OPORT::COMBOUT, iname, netlist, 0);
    NLX_ATOM_OTERM* wire_out = wire ? wire->get_output_term_by_type(NLX_OPORT::COMBOUT) : nullptr;
    if (!wire_out)
      return skip(safe_format("BAD: the fitter-inserted cell of {} cannot be made: {}", f[1], engine.last_error()));
    std::vector<NLX_ATOM_ITERM*> sinks;
    for (NLX_ATOM_ITERM* s : driver->fanout(NLX_TRAVERSE_LOCAL)) sinks.push_back(s);
    NLX_ATOM_ITERM* wire_in = engine.connect_to_driver(
        driver->get_logical_port(), NLX_ATOM_LOGICAL_PORT{wire->get_id(), NLX_IPORT::DATAA, 0}, false, NLX_GLOBAL_NONE);
    if (!wire_in) {
      engine.delete_atom(wire);
      return skip(
          safe_format("BAD: the fitter-inserted cell of {} cannot be connected: {}", f[1], engine.last_error()));
    }
    engine.set_lutmask(wire, NLX_LUTMASK(1, NLX_LUTMASK::variable_mask(0)));
    for (NLX_ATOM_ITERM* s : sinks) {
      LUR_CONNECTION c = engine.disconnect(s, false);
      c.driver = wire_out->get_logical_port();
      engine.connect(c);
    }
    register_node_names(wire);
    place_at(wire, uint32_t(std::stoul(f[2])), true);
    add_oterm(wire_out);
    add_iterm(wire_in);
    ++applied;
  }

  void apply(const std::vector<std::string>& f, std::vector<std::vector<std::string>>& deferred)
  {
    const std::string& tag = f[0];
    // Only an input's route and the ports' mappings leave the netlist,
    // the locations and the element table as the lookups hold them.
    if (tag != "ITERM" && tag != "ITERM_PORTMAP" && tag != "OTERM_PORTMAP") lookups_current = false;
    if (tag == "GID") {
      NLX_ATOM_OTERM* o = find_driver(f[1]);
      if (!o) return skip(safe_format("BAD: GID couldn't find oterm={}", f[1]));
      if (place_at(o->get_my_node(), uint32_t(std::stoul(f[2])), true)) add_oterm(o);
      ++applied;
    } else if (tag == "OGID") {
      NLX_ATOM_OTERM* o = find_driver(f[1]);
      if (!o) return skip(safe_format("BAD: OGID couldn't find oterm={}", f[1]));
      keyed_oterms().emplace(f[2] + ":" + port_name(o) + ":" + std::to_string(o->get_literal_index()), o);
      ++applied;
    } else if (tag == "IGID") {
      NLX_ATOM_ITERM* t = get_iterm_by_name(f[1], false);
      if (!t) return skip(safe_format("BAD: IGID couldn't find iterm={}", f[1]));
      iterms.emplace(f[2] + ":" + port_name(t) + ":" + std::to_string(t->get_literal_index()), t);
      ++applied;
    } else if (tag == "ITERM") {
      apply_iterm(f);
    } else if (tag == "ITERM_PORTMAP") {
      NLX_ATOM_ITERM* t = iterm(f[1]);
      if (!t) return;
      const size_t at = f[2].find("::");
      r7m->set_atom_mapping(t, R7M_SYMBOL{R7M_EVX_NAMESPACE, f[2].substr(at + 2)}, false);
      ++applied;
    } else if (tag == "OTERM_PORTMAP") {
      NLX_ATOM_OTERM* o = oterm(f[1]);
      if (!o) return skip(safe_format("BAD: missing oterm while loading shell portmap {}", f[1]));
      const size_t at = f[2].find("::");
      r7m->set_atom_mapping(o, R7M_SYMBOL{R7M_EVX_NAMESPACE, f[2].substr(at + 2)}, false);
      ++applied;
    } else if (tag == "OTERM") {
      deferred.push_back(f);
    } else if (tag == "CLK_GATE") {
      auto it = clock_gates.find(f[2]);
      if (it == clock_gates.end()) return skip(safe_format("BAD: missing clk_gate={}", f[2]));
      NLX_ATOM_NODE* gate = it->second;
      if (!place_at(gate, uint32_t(std::stoul(f[1])), false)) return;
      for (NLX_ATOM_ITERM* t : gate->iterms())
        if (t->is_global()) add_iterm(t);
      for (NLX_ATOM_OTERM* o : gate->oterms()) add_oterm(o);
      ++applied;
    } else if (tag == "OTERM_CLK_ROOT") {
      NLX_ATOM_OTERM* o = oterm(f[1]);
      if (!o) return skip(safe_format("BAD: missing oterm for OTERM_CLK_ROOT oterm={} val={}", f[1], f[2]));
      std::string text = f[2];
      for (char& c : text)
        if (c == ';') c = '\n';
      OWLT::TRAIT_TABLE& table = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get();
      const OWLT::DETAIL::DEFINITION* def = clk_tree_root_definition();
      std::optional<OWLT::VALUE> old;
      if (const OWLT::VALUE* v = table.find_value(*def, o)) old = *v;
      table.set_value(*def, o, text);
      lur->engine().journal_undo_action([&table, def, o, old]() {
        if (old)
          table.set_value(*def, o, *old);
        else
          table.reset_value(*def, o);
      });
      mod.erase(o);
      ++applied;
    } else if (tag == "FITTER_INSERTED") {
      apply_fitter_inserted(f);
    }
  }

  void finish(const std::vector<std::vector<std::string>>& deferred)
  {
    // The deferred chains may also join the elements of split records.
    if (!deferred.empty()) {
      lookups_current = false;
      for (int32_t r = rt.next_used_record(-1); r != -1; r = rt.next_used_record(r))
        if (rt.is_routing_element(r)) elements.emplace(rt.element_gid(r), r);
    }
    for (const std::vector<std::string>& f : deferred) apply_oterm(f);
    // Sources that gained nothing go again.
    if (erase_childless_roots(mod)) lookups_current = false;
  }
};

}  // namespace

// ------------------------------------------------------------ keys

std::string DNC_TOP_ROUTING::get_iterm_key(const NLX_ATOM_ITERM* t)
{
  return term_key(t->get_my_node()->get_location_index(),
                  nlx_input_port_symbol(DB_INPUT_PORT_TYPE(t->get_port_type())).cname(), t->get_literal_index());
}

std::string DNC_TOP_ROUTING::get_oterm_key(const NLX_ATOM_OTERM* o)
{
  return term_key(o->get_my_node()->get_location_index(),
                  nlx_output_port_symbol(DB_OUTPUT_PORT_TYPE(o->get_port_type())).cname(), o->get_literal_index());
}

// ------------------------------------------------------------ save

std::vector<std::string> DNC_TOP_ROUTING::make_top_routing_lines() const
{
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  TREN_ENV* env = TREN_ENV::get_env();
  const NLX_RE_ROUTING* rt = env ? env->get_routing() : nullptr;
  if (!design || !design->get_top_partition() || !rt) return {};
  NLX_ATOM_NETLIST* top = design->get_top_partition()->get_netlist();
  if (!top) return {};
  WRITER w{*rt, dev_current_route_info(), R7M_INTERFACE::get_instance(), {}, {}, {}};

  // 1. The global and clock inputs of every placed node of every partition.
  std::vector<NLX_ATOM_ITERM*> inputs = PLEK_DNC::top_routing_inputs();

  // 2. Clock-root pairs of the top netlist: a driver and the clock spine its
  // route ends on (directly, or above a virtual connection).
  std::vector<std::pair<NLX_ATOM_OTERM*, int32_t>> pairs;
  boost::unordered_flat_set<int32_t> paired;
  for (NLX_ATOM_NODE* n : top->nodes(NLX_TRAVERSE_LOCAL))
    for (NLX_ATOM_OTERM* o : n->oterms()) {
      const int32_t root = rt->find_source_record(o);
      if (root < 0) continue;
      for (int32_t leaf : rt->leaves(root)) {
        if (leaf == root) continue;
        int32_t candidate = leaf;
        if (!rt->is_routing_element(leaf)) {
          const int32_t parent = rt->get_parent(leaf);
          if (parent == -1) PLEK_INTERNAL_ERROR("leaf_id != ZGL::INVALID_ID");
          if (!rt->is_virtual(parent)) continue;
          candidate = rt->get_parent(parent);
          if (candidate == -1) PLEK_INTERNAL_ERROR("leaf_id != ZGL::INVALID_ID");
        }
        if (is_spine(w.route, *rt, candidate) && paired.insert(candidate).second) pairs.emplace_back(o, candidate);
      }
    }

  // 3-4. Fitter-inserted wire cells and clock gates of the top partition.
  for (NLX_ATOM_NODE* n : top->nodes(NLX_TRAVERSE_LOCAL)) {
    if (const std::optional<std::string> tail = fitter_inserted_tail(n)) {
      // A cell of that name without a driven input and an output is no wire cell.
      NLX_ATOM_ITERM* wire_in = n->get_input_term(0);
      if (!wire_in) wire_in = n->iterms().empty() ? nullptr : n->iterms().front();
      NLX_ATOM_OTERM* wire_out = n->get_preferred_oterm();
      NLX_ATOM_OTERM* driver = wire_in ? wire_in->get_source(NLX_TRAVERSE_LOCAL) : nullptr;
      if (!wire_out || !driver) {
        PLEK_DEBUG("dnc_save_top_routing: {} is named as fitter-inserted but is no wire cell", short_name(n));
        continue;
      }
      PLEK_DEBUG("dnc_save_top_routing: fitter-inserted cell {}", short_name(n));
      const std::string dloc = std::to_string(driver->get_my_node()->get_location_index());
      if (m_cross_compile) {
        const std::string dname = oterm_instance_name(driver);
        const size_t tie = dname.find("~dprio_tieoff");
        if (tie == std::string::npos)
          w.lines.push_back("OGID," + dname + "," + dloc);
        else
          for (NLX_ATOM_ITERM* s : wire_out->fanout(NLX_TRAVERSE_FLATTEN))
            if (s->get_my_node()->is_lcell_comb() || s->get_my_node()->is_ff())
              w.lines.push_back("OGID," + short_name(s->get_my_node()) + dname.substr(tie) + "," + dloc);
      }
      w.lines.push_back("FITTER_INSERTED," + get_oterm_key(driver) + "," + std::to_string(n->get_location_index()) +
                        "," + *tail);
      w.oterm_portmap(wire_out);
      inputs.push_back(wire_in);
    } else if (n->is_clock_gate()) {
      w.lines.push_back("CLK_GATE," + std::to_string(n->get_location_index()) + "," + short_name(n));
    }
  }

  // 5. Records that let another compile find the drivers by name.
  if (m_cross_compile) {
    const bool global_level = cfg_is_on("dnc_top_routing_include_global_level", false);
    const bool lock = cfg_is_on("dnc_top_routing_lock_clk_drivers", true);
    for (NLX_ATOM_ITERM* t : inputs) {
      const NLX_RE_ROUTING::SINK_LIST& sinks = rt->find_sink_records(t);
      for (int32_t s : sinks)
        for (int32_t r = rt->get_parent(s); r != -1 && rt->is_routing_element(r); r = rt->get_parent(r))
          if (is_spine(w.route, *rt, r)) {
            if (paired.insert(r).second) {
              NLX_ATOM_OTERM* driver = t->get_source(NLX_TRAVERSE_FLATTEN);
              if (driver) pairs.emplace_back(driver, r);
            }
            break;
          }
      if (!sinks.empty() && global_level) {
        w.lines.push_back("IGID," + get_iterm_name(t) + "," + std::to_string(t->get_my_node()->get_location_index()));
        w.lines.push_back("ITERM_GLOBAL," + get_iterm_key(t) + "," + std::to_string(t->get_global()));
      }
    }
    boost::unordered_flat_set<const NLX_ATOM_OTERM*> seen;
    const OWLT::DETAIL::DEFINITION* def = clk_tree_root_definition();
    for (const auto& [driver, record] : pairs) {
      if (!seen.insert(driver).second) continue;
      const NLX_ATOM_NETLIST* nl = driver->get_my_node()->get_parent_netlist();
      const NLX_ATOM_NODE* box = nl ? nl->get_parent_blackbox() : nullptr;
      const ZHD_PARTITION* partition =
          box && box->get_instance_name()
              ? design->find_partition_of_instance(box->get_instance_name()->get_short_hpath(0))
              : nullptr;
      if (partition && partition->is_mbx()) continue;
      if (lock)
        w.lines.push_back("GID," + oterm_instance_name(driver) + "," +
                          std::to_string(driver->get_my_node()->get_location_index()));
      PLEK_DEBUG("Check for CLK_TREE_ROOT trait on oterm={} opt={}", get_oterm_key(driver), def != nullptr);
      const std::string* text =
          def ? OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get().get_value_impl<OWLT::TYPE_TEXT>(*def, driver) : nullptr;
      if (!text) continue;
      if (text->find(';') != std::string::npos) PLEK_INTERNAL_ERROR("rs.find(\";\") == std::string::npos");
      std::string flat = *text;
      for (char& c : flat)
        if (c == '\n') c = ';';
      if (!flat.empty()) w.lines.push_back("OTERM_CLK_ROOT," + get_oterm_key(driver) + "," + flat);
    }
  }

  // 6. The routes to the collected inputs.
  for (NLX_ATOM_ITERM* t : inputs) {
    bool any = false;
    const std::string key = get_iterm_key(t);
    for (int32_t s : rt->find_sink_records(t)) {
      const int32_t parent = rt->get_parent(s);
      if (parent == -1 || rt->is_virtual(parent)) continue;
      std::string line = "ITERM," + key;
      w.chain(parent, line);
      w.lines.push_back(std::move(line));
      any = true;
    }
    if (any && w.r7m)
      for (const R7M_SYMBOL& s : w.r7m->get_atom_mapping(t))
        w.lines.push_back("ITERM_PORTMAP," + key + "," + symbol_full_name(s));
  }

  // 7. The clock drivers' routes down to their spines.
  for (const auto& [driver, record] : pairs) {
    std::string line = "OTERM," + get_oterm_key(driver);
    if (w.chain(record, line) < 2) continue;
    w.lines.push_back(std::move(line));
    w.oterm_portmap(driver);
  }
  return std::move(w.lines);
}

TOP_ROUTING_OUTCOME DNC_TOP_ROUTING::save_top_routing() const
{
  GEN_PROFILER profile(PLEK_TAG, "dnc_save_top_routing", "DNC");
  if (!ZHD_ROOT::get().get_design() || !TREN_ENV::get_env() || !TREN_ENV::get_env()->get_routing())
    return TOP_ROUTING_OUTCOME::fail("no design with routing is loaded", false);
  std::string bytes;
  for (const std::string& line : make_top_routing_lines()) {
    bytes += line;
    bytes += '\n';
  }
  std::string error;
  if (!ztl_write_file_atomically(m_file_name, bytes, cfg_is_on("dnc_compress_rt", false), &error))
    return TOP_ROUTING_OUTCOME::fail(safe_format("cannot write the top-level routing file {}: {}", m_file_name, error),
                                     false);
  return TOP_ROUTING_OUTCOME::done();
}

// ------------------------------------------------------------ load

namespace {

// One file read and its records checked, before anything changes.
struct READ_FILE {
  // Not ok when the file could not be read (missing, no file, damaged).
  TOP_ROUTING_OUTCOME read;
  // Empty when every record is well formed; else "<file>:<line>: ...".
  std::string refused;
  std::vector<RECORD> records;
};

READ_FILE read_top_routing_file(const std::string& file_name, const CHECKER& checker)
{
  READ_FILE out;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file_name, ec)) {
    out.read = TOP_ROUTING_OUTCOME::fail(
        safe_format(std::filesystem::exists(file_name, ec) ? "the top-level routing file {} is no file"
                                                           : "the top-level routing file {} does not exist",
                    file_name),
        false);
    return out;
  }
  ZTL_ZIFSTREAM in;
  std::string text;
  if (!in.open(file_name, ZTL_ZSTREAM_READ, nullptr, 16)) {
    out.read = TOP_ROUTING_OUTCOME::fail(
        safe_format("cannot open the top-level routing file {}: {}", file_name, in.error()), false);
    return out;
  }
  if (!in.read_all(text)) {
    out.read = TOP_ROUTING_OUTCOME::fail(safe_format("{}: the file is damaged or cut off: {}", file_name, in.error()));
    return out;
  }
  in.close();
  out.read = TOP_ROUTING_OUTCOME::done();
  size_t line_no = 0;
  for (size_t start = 0; start < text.size();) {
    ++line_no;
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      out.refused =
          safe_format("{}:{}: the record is cut off (the line has no end): the file is truncated", file_name, line_no);
      out.records.clear();
      return out;
    }
    std::vector<std::string> fields = PLEK_DNC::split_at(text.substr(start, end - start), ',');
    start = end + 1;
    if (fields.size() < 2) continue;
    if (const std::string why = checker.check(fields); !why.empty()) {
      out.refused = safe_format("{}:{}: {} record refused: {}", file_name, line_no, fields[0], why);
      out.records.clear();
      return out;
    }
    out.records.push_back({line_no, std::move(fields)});
  }
  return out;
}

}  // namespace

TOP_ROUTING_OUTCOME DNC_TOP_ROUTING::load_top_routing() const
{
  return load_top_routing_files({m_file_name}, m_join_routed).front();
}

std::vector<TOP_ROUTING_OUTCOME> PLEK_DNC::load_top_routing_files(const std::vector<std::string>& files,
                                                                  bool join_routed)
{
  GEN_PROFILER profile(PLEK_TAG, "dnc_load_top_routing", "DNC");
  std::vector<TOP_ROUTING_OUTCOME> outcomes;
  if (files.empty()) return outcomes;
  // Every file is read and checked against the device side by side; none
  // of that looks at the design.
  const CHECKER checker{dev_current_route_info(), dev_current_place_info()};
  std::vector<READ_FILE> read(files.size());
  gen_run_jobs(
      files.size(), [&](size_t i) { read[i] = read_top_routing_file(files[i], checker); },
      unsigned(std::min<size_t>(files.size(), gen_worker_thread_count())));

  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* netlist = env ? env->get_atom_netlist() : nullptr;
  NLX_RE_ROUTING* routing = env ? env->get_routing() : nullptr;
  // The files are applied one after another, each as a load of its own: the
  // lookups of the file before are taken over while they are current.
  std::optional<LOOKUPS> kept;
  bool names_built = false;
  for (size_t i = 0; i < files.size(); ++i) {
    READ_FILE& file = read[i];
    if (!file.read.ok) {
      outcomes.push_back(std::move(file.read));
      if (outcomes.back().opened) break;
      continue;
    }
    if (!netlist || !routing) {
      outcomes.push_back(TOP_ROUTING_OUTCOME::fail("no design with routing is loaded"));
      break;
    }
    if (!file.refused.empty()) {
      outcomes.push_back(TOP_ROUTING_OUTCOME::fail(std::move(file.refused)));
      break;
    }
    PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
    if (!lur) PLEK_INTERNAL_ERROR("lur");
    const bool delete_spines = cfg_is_on("dnc_load_top_routing_delete_spines", false);
    std::optional<READER> reader;
    if (kept) {
      reader.emplace(*routing, lur, dev_current_place_info(), std::move(*kept));
      kept.reset();
    } else {
      reader.emplace(*routing, lur, dev_current_place_info());
      reader->build_maps(*netlist, join_routed);
      names_built = false;
    }
    if (delete_spines) {
      reader->lookups_current = false;
      std::vector<int32_t> tops;
      boost::unordered_flat_set<int32_t> seen;
      for (int32_t r = routing->next_used_unsplit_record(-1); r != -1; r = routing->next_used_unsplit_record(r)) {
        if (!is_spine(dev_current_route_info(), *routing, r) || routing->get_parent(r) == -1) continue;
        int32_t x = r;
        for (int32_t p = routing->get_parent(x);
             p != -1 && routing->get_parent(p) != -1 && routing->is_routing_element(p); p = routing->get_parent(x))
          x = p;
        if (seen.insert(x).second) tops.push_back(x);
      }
      for (int32_t r : tops)
        if (routing->is_used_record(r)) reader->mod.erase_record(r);
    }
    // The name lookup of the netlist as this file finds it (the same as the
    // file before left it when that changed no netlist).
    if (!names_built) build_name_lookup(netlist);
    names_built = true;
    std::vector<std::vector<std::string>> deferred;
    for (const RECORD& r : file.records) reader->apply(r.fields, deferred);
    reader->finish(deferred);
    TOP_ROUTING_OUTCOME out = TOP_ROUTING_OUTCOME::done();
    out.applied = reader->applied;
    out.skipped = reader->skipped;
    outcomes.push_back(std::move(out));
    if (join_routed && reader->lookups_current) kept.emplace(std::move(static_cast<LOOKUPS&>(*reader)));
    if (!kept) mark_name_lookup_stale();
    // The file's edit closes here, before the next file's opens.
    reader.reset();
  }
  if (kept) mark_name_lookup_stale();
  return outcomes;
}

std::vector<NLX_ATOM_ITERM*> PLEK_DNC::top_routing_inputs()
{
  std::vector<NLX_ATOM_ITERM*> inputs;
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design) return inputs;
  for (const auto& p : design->partitions()) {
    NLX_ATOM_NETLIST* nl = p ? p->get_netlist() : nullptr;
    if (!nl) continue;
    for (NLX_ATOM_NODE* n : nl->nodes(NLX_TRAVERSE_LOCAL)) {
      const uint32_t loc = n->get_location_index();
      if (loc == UNPLACED) continue;
      const bool in_routing = (loc & NLX_RE_ROUTING::ELEMENT_BIT) != 0;
      for (NLX_ATOM_ITERM* t : n->iterms())
        if (t->is_global() || (!in_routing && is_core_clock_input(t))) inputs.push_back(t);
    }
  }
  return inputs;
}

size_t PLEK_DNC::erase_top_routing()
{
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_RE_ROUTING* rt = env ? env->get_routing() : nullptr;
  if (!rt) return 0;
  NLX_RE_ROUTING_MODIFIER mod(*rt, "dnc_erase_top_routing");
  size_t erased = 0;
  for (NLX_ATOM_ITERM* t : top_routing_inputs())
    if (!rt->find_sink_records(t).empty()) {
      mod.erase(t);
      ++erased;
    }
  erase_childless_roots(mod);
  return erased;
}

std::vector<std::string> PLEK_DNC::split_at(const std::string& text, char separator)
{
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

std::string PLEK_DNC::partition_top_routing_file_name(const std::string& partition)
{
  return "shell." + partition + ".rt.zdb";
}

std::vector<std::string> PLEK_DNC::merge_top_routing_file_names(const std::vector<std::string>& partitions)
{
  std::error_code ec;
  std::vector<std::string> names;
  for (const std::string& p : partitions)
    if (std::string name = partition_top_routing_file_name(p); std::filesystem::exists(name, ec))
      names.push_back(std::move(name));
  if (names.empty()) names.push_back(DNC_TOP_ROUTING().m_file_name);
  return names;
}

TOP_ROUTING_OUTCOME PLEK_DNC::save_top_routing_file(const std::string& path)
{
  DNC_TOP_ROUTING t;
  t.m_file_name = path;
  t.m_cross_compile = true;
  return t.save_top_routing();
}

TOP_ROUTING_OUTCOME PLEK_DNC::load_top_routing_file(const std::string& path)
{
  DNC_TOP_ROUTING t;
  t.m_file_name = path;
  return t.load_top_routing();
}
