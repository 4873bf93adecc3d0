// Deletions held: nodes cut out one by one that leave their netlists' lists
// together.
#pragma once

#include <cstddef>

class LUR;

// Between lur_hold_deletions() and lur_release_deletions() the engine's
// delete_atom cuts the node out at once, as ever (its routing, its
// connections, the marks of the inputs it drove), and the node counts as
// gone (is_alive false, a second delete refused); it leaves its netlist's
// list at the release, with every node held, in their order and in one pass
// over each list (one by one searched and shifted the whole list for each):
// the same change events, a node's list events at the release. Holds nest
// (the outermost release releases). A checkpoint taken or restored
// meanwhile releases the nodes held so far first. The release gives the
// number of nodes that left their lists.
void lur_hold_deletions(LUR& engine);
size_t lur_release_deletions(LUR& engine);
