// Invariant routing: routing written independently of where it lies on the
// device. Every route tree starts at an atom output port and ends at atom
// input ports or open ends; every device routing element on the way is given
// by its type and its position relative to an origin. The same form is kept in
// memory (PLEK::INV_RE in a ZGL::FOREST), stored in the invariant-routing file
// (an 8-byte schema hash, then the forest and the node-name map), and matched
// back onto the device at another origin (a route-match forest).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "nlx/nlx_types.h"
#include "plek_tie.h"
#include "plek_zgl_forest.h"

class NLX_ATOM_NETLIST;
class NLX_ATOM_NODE;
class NLX_ATOM_ITERM;
class NLX_ATOM_OTERM;
class NLX_RE_ROUTING;
class PLACE_DB;
class RGV_ROUTE_INFO;
class MOJ_RE_GID_TO_RTL_MAPPER;

namespace PLEK {

// A port of an atom: in the live form (port type, port index, atom id); in a
// saved file (port type, position among the node's ports of that type, the
// atom's location index).
struct IN_PORT {
  int32_t port_type = 0;
  int32_t port_index = 0;
  int32_t atom = 0;
  bool operator==(const IN_PORT&) const = default;
};
struct OUT_PORT {
  int32_t port_type = 0;
  int32_t port_index = 0;
  int32_t atom = 0;
  bool operator==(const OUT_PORT&) const = default;
};
// A device routing element relative to an origin.
struct DEV_RELATIVE_ELEMENT {
  std::optional<std::string> name;  // trimmed core RTL path
  uint16_t element_type = 0;
  int16_t dx = 0;
  int16_t dy = 0;
  int16_t z = 0;
  int16_t index = 0;
  std::optional<int32_t> register_atom;
  bool operator==(const DEV_RELATIVE_ELEMENT&) const = default;
};

using INV_RE = std::variant<IN_PORT, OUT_PORT, DEV_RELATIVE_ELEMENT>;

}  // namespace PLEK

using INV_RE_FOREST = ZGL::FOREST<int32_t, PLEK::INV_RE>;
// Forest node id -> the R7M mapping names of the port held by the node.
using NODE_NAME_MAP = boost::unordered_flat_map<int32_t, std::vector<std::string>>;

namespace PLEK {
// Elements of a route matched at a new origin: a gid is a routing-element
// word (top bit set); -1 means no match.
struct ROUTE_REGISTER {
  int32_t gid = -1;
  int32_t atom = 0;
  bool operator==(const ROUTE_REGISTER&) const = default;
};
struct DEV_GLOBAL_ID {
  int32_t gid = -1;
  bool operator==(const DEV_GLOBAL_ID&) const = default;
};
}  // namespace PLEK
using ROUTE_MATCH_ELEMENT = std::variant<PLEK::IN_PORT, PLEK::OUT_PORT, PLEK::ROUTE_REGISTER, PLEK::DEV_GLOBAL_ID>;
using ROUTE_MATCH_FOREST = ZGL::FOREST<int32_t, ROUTE_MATCH_ELEMENT>;

using LOGICAL_PORT_SET = boost::unordered_flat_set<NLX_ATOM_LOGICAL_PORT, std::hash<NLX_ATOM_LOGICAL_PORT>>;

// ------------------------------------------------------------ conversion

// The text from the path's sixth "/" (inclusive) to its end; "" with fewer.
std::string trim_core_rtl_path(std::string path);

// Routing-element word -> the register node that sits on that element.
using REGISTER_MAP = boost::unordered_flat_map<int32_t, NLX_ATOM_NODE*>;

struct INV_RE_CONVERTER {
  const RGV_ROUTE_INFO* route_info = nullptr;
  const MOJ_RE_GID_TO_RTL_MAPPER* mapper = nullptr;
  const REGISTER_MAP* registers = nullptr;
  int16_t origin_x = 0;
  int16_t origin_y = 0;
};

// The element of routing record `record`: an output port, a device element
// relative to the origin, or an input port. Anything else is an internal error.
PLEK::INV_RE make_invariant_routing_element(const INV_RE_CONVERTER& conv, const NLX_RE_ROUTING& routing,
                                            int32_t record);

// Adds a node for each child record of `record` (sibling order, virtual
// records left out with everything below them) under `node`, recursively.
void copy_routing_subtree_to_invariant_forest(const NLX_RE_ROUTING& routing, int32_t record, INV_RE_FOREST& forest,
                                              int32_t node, const INV_RE_CONVERTER& conv);

// One tree per source (its source record and everything below), in list
// order; sources without a source record contribute nothing.
INV_RE_FOREST build_invariant_forest(const NLX_RE_ROUTING& routing, const std::vector<NLX_ATOM_OTERM*>& sources,
                                     const INV_RE_CONVERTER& conv);

// Removes every IN_PORT node whose input is excluded, then each ancestor left
// without children (a root included).
void prune_excluded_input_ports(INV_RE_FOREST& forest, const NLX_ATOM_NETLIST* netlist,
                                const LOGICAL_PORT_SET& excluded);
// The same for every IN_PORT leaf that `drop` picks; returns how many went.
size_t prune_input_ports(INV_RE_FOREST& forest, const std::function<bool(const PLEK::IN_PORT&)>& drop);

// Copies into the empty `to` exactly the nodes on a path from a root to a
// leaf of `leaves`, roots and children in order, numbered in pre-order.
// `origin`, when given, receives the source node of every copied node.
void copy_forest_leaf_paths(const ROUTE_MATCH_FOREST& from, const boost::unordered_flat_set<int32_t>& leaves,
                            ROUTE_MATCH_FOREST& to, std::vector<int32_t>* origin = nullptr);

// (child gids, element) -> the gid at the new origin, when one matches.
using ROUTE_MATCH_FUNCTION =
    std::function<std::optional<uint32_t>(const std::vector<uint32_t>&, const PLEK::DEV_RELATIVE_ELEMENT&)>;

// A route-match forest of the same shape and numbering.
ROUTE_MATCH_FOREST rebuild_invariant_forest(const ROUTE_MATCH_FUNCTION& match, const INV_RE_FOREST& forest);
// True when two live DEV_GLOBAL_ID nodes carry the same gid other than -1.
bool scan_forest_resource_ids(const ROUTE_MATCH_FOREST& forest);

// The element matcher at a new origin (a negative x mirrors the x offsets).
ROUTE_MATCH_FUNCTION create_common_parent_routing_match_functor(const RGV_ROUTE_INFO* route_info,
                                                               const MOJ_RE_GID_TO_RTL_MAPPER* mapper, int16_t x,
                                                               int16_t y, bool match_by_name);
// Element pass: matches with names first when the ini switch
// plek_stamp_translate_routing_match_name is on and no gid is then used
// twice, else by position only.
ROUTE_MATCH_FOREST match_invariant_forest(const INV_RE_FOREST& forest, const RGV_ROUTE_INFO* route_info,
                                          const MOJ_RE_GID_TO_RTL_MAPPER* mapper, int16_t x, int16_t y);

// The whole routing as an invariant forest, node i standing for record i.
INV_RE_FOREST routing_to_invariant_forest(const NLX_RE_ROUTING& routing, const INV_RE_CONVERTER& conv);
ROUTE_MATCH_FOREST build_route_match_forest(const RGV_ROUTE_INFO* route_info, const MOJ_RE_GID_TO_RTL_MAPPER* mapper,
                                            const NLX_RE_ROUTING& routing, const REGISTER_MAP& registers,
                                            int16_t old_x, int16_t old_y, int16_t new_x, int16_t new_y);

// ------------------------------------------------------------ file

TIE_SCHEMA_NODE invariant_routing_file_schema();
uint64_t invariant_routing_file_hash();
void write_invariant_forest(std::string& out, const INV_RE_FOREST& forest);
void write_node_name_map(std::string& out, const NODE_NAME_MAP& names);
// The whole file: hash, forest, names.
std::string invariant_routing_file_bytes(const INV_RE_FOREST& forest, const NODE_NAME_MAP& names);
// Throws ZTL::TIE_DESERIALIZE_FAILURE on a premature end or a bad index.
INV_RE_FOREST read_invariant_forest(TIE_READER& in);
NODE_NAME_MAP read_node_name_map(TIE_READER& in);
// Nothing when the bytes are not one payload of this format (wrong hash with
// the check, early end, bad alternative index, trailing bytes).
std::optional<std::pair<NODE_NAME_MAP, INV_RE_FOREST>> parse_invariant_routing_bytes(const std::string& bytes,
                                                                                       bool check_hash);
std::optional<std::pair<NODE_NAME_MAP, INV_RE_FOREST>> read_invariant_routing_file(const std::string& path,
                                                                                     bool check_hash);

// ------------------------------------------------------------ sources

struct ROUTING_SOURCES {
  std::vector<NLX_ATOM_OTERM*> sources;
  LOGICAL_PORT_SET excluded;
};
// "X<x>Y<y>" (every output of the atoms placed there), an output-port name or
// a decimal atom id; an optional second piece after a comma (a tile or box
// "X<x>Y<y>[X<x>Y<y>]", an input-port name or an atom id) keeps the sources
// whose routing reaches a sink it selects and excludes their other sinks.
ROUTING_SOURCES parse_routing_sources_and_exclude_iterms(PLACE_DB* db, const std::string& text);
