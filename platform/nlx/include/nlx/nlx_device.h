// What the netlist needs from the device: the site class of an atom and the
// cell pin of a term, so that placement can be checked and routes can start
// and end at the right routing elements.
#pragma once

#include <optional>
#include <string>

#include "dev/dev.h"
#include "nlx/nlx_types.h"

// Site class (DEV_SITE_CLASS) of an atom; -1 for atoms that are not placed
// on the device (boxes, boundary ports).
int nlx_node_site_class(const NLX_ATOM_NODE* node);
// The cell pin of a term; nullopt for terms without one (arithmetic inputs,
// hierarchy terms).
std::optional<DEV_PIN> nlx_term_device_pin(const NLX_ATOM_TERM* term);
// "" when `location` suits the atom on `die`; otherwise why not. Unplaced is
// always fine. A register in mode 403 takes the gid of a routing element that
// can hold a pipeline register; every other atom takes a place location of
// its site class.
std::string nlx_check_location(const DEV_DEVICE* device, const DEV_DIE_INFO* die, const NLX_ATOM_NODE* node,
                               uint32_t location);
// Whether nlx_check_location would say "" (without wording why not).
bool nlx_location_fits(const DEV_DEVICE* device, const DEV_DIE_INFO* die, const NLX_ATOM_NODE* node, uint32_t location);
// Routing node ids of the elements a term's pin uses (output: the element it
// drives; input: the elements that can drive it). Empty when the atom is not
// placed at a place location or the term has no pin. A pipeline register on
// a wire (mode 403 at a routing gid) has the wire as the element of its data
// input and of its output, and none for its other inputs.
DEV_PIN_ELEMENTS nlx_term_pin_elements(const DEV_DIE_INFO* die, const NLX_ATOM_TERM* term);

class NLX_RE_ROUTING;

namespace CLK {
class BLOCK_DB;
}

namespace JIV {

// How far and how long a routed net runs from its source to its sinks, over
// the clock grid: `length` is the longest way to a sink measured in sectors
// (the route from the driver through the anchor of each routing element to
// the sink's location, each step's distance along x and along y counted in
// the widths and heights of the sectors it crosses); `delay` is the largest
// element delay summed from the source to a sink (ps, (min, max) of that
// sink). Zero for a source without sinks.
struct INSERTION_PATH_USAGE {
  float length = 0.0f;
  RGV_DELAY delay;
};

// The insertion path of the tree under `source` (a source record of the
// routing) on the current device's die.
INSERTION_PATH_USAGE insertion_path_usage(const NLX_RE_ROUTING& routing, const CLK::BLOCK_DB& db, int32_t source);

}  // namespace JIV
