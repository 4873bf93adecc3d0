// Packing: LUTs and registers into LAB-sized clusters that keep the LAB rules.
//
// 1. Molecules: a LUT with up to two registers whose D it drives (sharing
//    clock, enable and clear) form one LAB half; every other register is a
//    molecule of its own.
// 2. Clusters are filled greedily: a seed molecule (most connections first),
//    then the unclustered molecule most attracted to the cluster (shared nets,
//    each net weighing 1 / (pins - 1), nets above pack_max_net_pins left
//    out), at the first positions where LAB_USAGE accepts it, until nothing
//    connected fits or pack_max_luts LUTs are in.
// 3. When the clusters would outnumber the LAB sites, packing runs again and
//    also fills clusters with unconnected molecules.
// Carry chains come first: a chain fills the LUT positions z 0, 3, ..., 57 of
// as many LABs as it needs (cell i at position i: LAB i / 20, z 3 (i mod 20)),
// the register a cell's SUMOUT drives (when it fits) at z + 1; packing then
// fills their free positions like any other cluster. A chain cell not in
// `atoms`, or a chain cell that does not fit its position, is an error
// naming the chain.
// Every cluster is a legal LAB assignment (lab_check passes), and the result
// depends only on the atoms' order and connections.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "place/lab_rules.h"
#include "place/place_config.h"

struct PLACE_CLUSTER {
  std::vector<LAB_ATOM> atoms;  // ascending z
  int luts = 0;
  int registers = 0;
  // A LAB of a carry chain: the chain's number (clusters of one chain are
  // consecutive, head LAB first) and the LAB's place in it (0 = the head's
  // LAB; LAB k sits k rows below it); -1 for other clusters.
  int chain = -1;
  int chain_lab = 0;
};

struct PLACE_PACK_RESULT {
  std::vector<PLACE_CLUSTER> clusters;  // carry-chain LABs first
  int chains = 0;
  std::vector<std::string> errors;
  int molecules = 0;
  int pairs = 0;             // registers packed with the LUT that drives them
  bool unrelated = false;    // packed again, filling every cluster, to fit the LAB sites
  bool ok() const { return errors.empty(); }
};

// Packs `atoms` (LUT-kind atoms and registers; anything else is an error).
// `max_clusters`: the LAB sites there are; more clusters are an error.
PLACE_PACK_RESULT place_pack(std::span<NLX_ATOM_NODE* const> atoms, const PLACE_CONFIG& config = {},
                             const LAB_RULES& rules = {}, size_t max_clusters = SIZE_MAX);

// The chains of a packing that need more LABs one below the other than a
// column of `part` has chain rows (`chain_rows`: the device's height - 1):
// one line per such chain.
std::vector<std::string> place_pack_long_chains(const PLACE_PACK_RESULT& pack, int chain_rows, const std::string& part);
// The refusal of a chain of `cells` cells (head `head`) longer than a column
// of `part` with `chain_rows` chain rows.
std::string place_chain_too_long(const std::string& head, size_t cells, int chain_rows, const std::string& part);
