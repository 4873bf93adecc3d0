// Relocating one state of a partition to a new origin of the device: its
// placement moves cell for cell (mirrored in x when the move crosses the
// zipper column), its routing is rebuilt at the new origin from a
// route-match forest, and the registers that sat on its wires move with the
// routing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tcl.h>

#include "plek_core_grid.h"
#include "plek_eco_stamp_routing.h"

class LUR;
class OBIK_ARGS;
class ZHD_PARTITION;
class ZHD_STATE;
class NLX_RE_ROUTING;
class NLX_ATOM_NETLIST;
class NLX_ATOM_OTERM;
class DEV_DIE_INFO;

struct RELOCATION_ORIGIN {
  int direction = 1;  // -1: mirrored in x
  int16_t x = 0;      // where the box's min corner (mirrored: its max x column) goes
  int16_t y = 0;
  bool operator==(const RELOCATION_ORIGIN&) const = default;
};
RELOCATION_ORIGIN compute_relocation_origin(const std::optional<double>& zipper, int16_t x, int16_t y,
                                            const CORE_BOX& box);

// The box of the placed nodes of a netlist (its child netlists included);
// (1, 1, 0, 0) without placed nodes.
CORE_BOX placed_bbox_of_netlist(const DEV_DIE_INFO* die, const NLX_ATOM_NETLIST* netlist);

// Moves every placed node of the netlist to its translated location; nodes
// on routing elements are unplaced and returned keyed by their element.
// Nothing (after a posted error) when a destination has no location or, unless
// `force`, a destination cell of another block type.
std::optional<REGISTER_MAP> check_relocate_resources(const CORE_KINDS& grid, const DEV_DIE_INFO* die,
                                                     NLX_ATOM_NETLIST* netlist, const CORE_BOX& box,
                                                     const RELOCATION_ORIGIN& origin, LUR* lur, bool force,
                                                     bool debug);

// Why relocating the netlist's placement (its placed box `box`) to `origin`
// would break a carry chain: the first chain with a moving cell that would
// not end in consecutive chain positions, as "carry chain <head>: cell <c>
// would stay at <loc>, not at the chain position after <prev> (<want>)"; ""
// when every chain moves whole into chain positions.
std::string relocation_chain_problem(const DEV_DIE_INFO* die, const NLX_ATOM_NETLIST* netlist, const CORE_BOX& box,
                                     const RELOCATION_ORIGIN& origin);

// The routing a stored state carries; null without one.
NLX_RE_ROUTING* state_routing(const ZHD_STATE* state);

// Attaches the netlist to a routing that has none, for the scope.
class ATTACHED_NETLIST {
public:
  ATTACHED_NETLIST(NLX_RE_ROUTING* routing, NLX_ATOM_NETLIST* netlist);
  ~ATTACHED_NETLIST();
  ATTACHED_NETLIST(const ATTACHED_NETLIST&) = delete;
  ATTACHED_NETLIST& operator=(const ATTACHED_NETLIST&) = delete;

private:
  NLX_RE_ROUTING* m_routing = nullptr;
};

// The partition's share of the routing, split as the partition export splits
// it: the trees from its atoms, cut to the paths that end at inputs of its
// atoms. The pieces that cross its edge stay out and are left to the router:
// the branches to sinks outside, and the routes that enter it (from a driver
// outside, or in a stored state from an input boundary port), whose drivers
// do not move with it. Also the netlist's registers placed on routing wires.
struct PARTITION_ROUTES {
  std::vector<NLX_ATOM_OTERM*> sources;   // atoms of the partition with routing
  std::vector<NLX_ATOM_ITERM*> entering;  // inputs of its atoms routed from outside
  REGISTER_MAP on_wires;
};
PARTITION_ROUTES partition_routes(const NLX_RE_ROUTING* routing, NLX_ATOM_NETLIST* netlist);

// The invariant forest of the share, relative to the converter's origin;
// `outside`, when given, receives how many sinks outside the partition were
// cut off.
INV_RE_FOREST partition_forest(const NLX_RE_ROUTING& routing, NLX_ATOM_NETLIST* netlist,
                               const PARTITION_ROUTES& routes, const INV_RE_CONVERTER& conv,
                               size_t* outside = nullptr);

// Moves the state in `slot` of the partition to the origin (x, y). False
// after a posted error.
bool relocate_partition_routing(ZHD_PARTITION* partition, int x, int y, int slot, bool force);

// The options word of partition_relocate_origin, split at every comma: the
// item "force" sets the force flag, any other item (the empty one too) names
// the state, the last one winning, an empty name meaning "smart".
std::pair<std::string, bool> relocation_options(const std::string& word);

// The word partition_relocate_origin: partition, x, y, state (a list that
// may hold the word "force").
bool partition_relocate_origin(Tcl_Interp* interp, const OBIK_ARGS& args);
