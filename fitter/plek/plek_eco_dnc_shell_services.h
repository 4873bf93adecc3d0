// What the divide-and-conquer shell needs of the split's partition model:
// which partitions are the split's, a node's location box and the grounding
// of an edited cell. Kept in one small file so that the split's own
// versions can take their place.
#pragma once

#include <string>
#include <vector>

#include "nlx/nlx_constraints.h"

class LUR;
class NLX_ATOM_NODE;
class ZHD_PARTITION;

namespace PLEK_DNC_SERVICES {

// A partition of the split: its name begins with "dcp_" (case significant).
bool is_dnc_partition(const ZHD_PARTITION& partition);
// "dcp_" followed by the id in signed decimal.
std::string dnc_partition_name(int id);
// The split's partitions of the loaded design, in the design's order (the
// top never among them).
std::vector<ZHD_PARTITION*> dnc_partitions();

// The node's location box from its location constraint: an exact location
// x, y gives x, y, x, y; a locked box gives that box; a region the box
// around its boxes (with a locked box as well, their common part). No
// constraint gives the empty box 1, 1, 0, 0.
NLX_TILE_BOX get_node_location_box(const NLX_ATOM_NODE* node);
// The area of a box as the global-port collection compares them: (xmax -
// xmin) * (ymax - ymin), so that a single tile has area 0 and the empty
// box area 1.
double box_area(const NLX_TILE_BOX& box);

// Makes an edited logic cell a constant-0 driver with its first input free:
// the first input loses its source and the LUT mask becomes constant 0. A
// node without inputs is left alone. Through the edit engine, so that undo
// brings the cell back.
void tie_off_lcell_to_gnd(LUR& lur, NLX_ATOM_NODE* node);

// A node the device keeps in its periphery (pads, IO buffers, PLLs, clock
// blocks, registers placed in an IO cell).
bool is_periphery_node(const NLX_ATOM_NODE* node);

}  // namespace PLEK_DNC_SERVICES
