// Placing and balancing the pipeline registers in the routing (VOLU
// registers on wires) in front of an input.
#pragma once

#include <string>
#include <vector>

class NLX_ATOM_ITERM;
class NLX_ATOM_NODE;
class PLEK_ECO_LUR;

// The VOLU registers in front of `term`: walking back from it through the
// data inputs of VOLU registers, the one nearest the source first.
std::vector<NLX_ATOM_NODE*> volu_chain_in_front_of(NLX_ATOM_ITERM* term);

// Wires that can take a register on the present routing into `term`,
// nearest the term first: walking back from the term while the routing does
// not branch, through the VOLU registers in front of it (their own wires
// count), free or held by one of those registers.
std::vector<uint32_t> register_sites_on_route(NLX_ATOM_ITERM* term);

// Places the VOLU registers in front of `term` on those wires, spread evenly
// along the path, the one nearest the source first. False (the reason in
// `why`) when the path holds too few of them and a register waits for a
// place; nothing is changed then. Registers that all hold wires already
// (their routing not made yet) stay where they are.
bool place_volus_on_existing_routing_strict(PLEK_ECO_LUR& lur, NLX_ATOM_ITERM* term, std::string* why);

// Balances the segments of the connections into `terms`: the VOLU register
// next to the segment with the worst setup slack moves to the wire of its
// two segments' routing that gives them the best worse slack, until the
// slacks of a connection's segments lie within `threshold` ps of each other
// or no move helps. The design is legalised first. False (the reason in
// `why`) when it cannot be legalised or has no timing; the design is then
// as before.
bool balance_volu_delays(PLEK_ECO_LUR& lur, const std::vector<NLX_ATOM_ITERM*>& terms, int threshold, std::string* why);
