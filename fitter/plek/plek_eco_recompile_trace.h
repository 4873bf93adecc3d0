// Trace lines of the recompile that take more than one line to build. They
// are written only while debug output is on for the library (nothing is
// computed otherwise) and never change the design.
#pragma once

#include <vector>

class NLX_ATOM_NODE;
class PLEK_ECO_LUR;

// Where the recompile's placer put the atoms of `nodes`: per LAB it filled
// "PLACEMENT: x,y N nodes, U unique inputs, T total inputs", per atom
// "\tPLACEMENT_AT: id x,y,z gid name" or "UNPLACED: id name".
void rr_trace_placement(PLEK_ECO_LUR& lur, const std::vector<NLX_ATOM_NODE*>& nodes);
