// Wire LUTs: LUTs that pass one input through unchanged. The edit words
//   add_wirelut <port> [name] [X<x>Y<y> | search_chip] [driver output]
//   add_wirelut_tlp ... (also every port on the same top-level routing tree)
//   remove_wirelut <wire LUT>
// insert one in front of an input port and take one out again.
#pragma once

class NLX_ATOM_NODE;
class NLX_ATOM_ITERM;

// A LUT whose output equals one data input (not inverted) and that has no
// other connected input.
bool atom_is_wire_lut(const NLX_ATOM_NODE* node);
// The input a wire LUT passes through; null for a node that is no wire LUT.
NLX_ATOM_ITERM* wire_lut_input(const NLX_ATOM_NODE* node);
