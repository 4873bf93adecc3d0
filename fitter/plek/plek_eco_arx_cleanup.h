// Clean-up of instance names that nothing needs any more.
#pragma once

class NLX_ATOM_NETLIST;

// Keeps every name the netlist's atoms, the namespace's root and the
// netlist's created-from records need, with their ancestors (and each kept
// name's hierarchy equivalent), and destroys and collects the others that
// carry schema flag 4. Returns how many names were destroyed; a netlist
// without a namespace, or a namespace without a root, is a broken invariant.
int arx_cleanup_partition(NLX_ATOM_NETLIST* netlist);
// The same for every partition of the current design that has a namespace
// other than the top partition's; the number of names destroyed.
int arx_cleanup_all_partitions();
