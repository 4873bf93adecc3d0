// The cut of the design into the partitions of a divide-and-conquer split:
// every grid cell becomes the black-box partition "dcp_<id>" holding the
// nodes whose early-placement location lies in its box; connections that
// leave a partition pass its boundary ports. And the crossings between the
// partitions that the virtual pins and the checks work on.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "plek_eco_dnc_eplace.h"
#include "plek_eco_dnc_grid.h"

class NLX_ATOM_ITERM;

namespace PLEK_DNC {

// Whether the loaded design can be cut into partitions: not when it is
// split already (it has partitions dcp_<n>).
DNC_STEP check_can_create_partitions();

// Cuts the loaded design into the partitions of `grid` (built from the
// current cuts): the user's own partitions are dissolved first (ini
// dnc_flatten_partitions), each cell's nodes become partition dcp_<id>,
// crossings get ports of their own (dnc_split_ports) and, with
// dnc_only_adjacent_connections (default: dnc_flow_km), pass through the
// partitions between their ends; every node of a partition records its
// membership (dnc_record_membership). Refused, with nothing changed, when
// the grid cannot be had or the design is split already. Afterwards the
// edit context is a fresh one. With `judge_shares`, refused (the user's
// partitions dissolved, no partition made) when a partition would hold more
// core atoms than its share by more than ini dnc_apl_max_imbalance percent
// (the rule of `check_early_placement_balance`, on the members).
DNC_STEP create_partitions_from_eplace_locations(PLEK_ECO_DNC::PARTITION_INFO* grid, bool judge_shares = false);

// The trait dnc_partition_id of every node of each partition dcp_<p>
// (boundary ports aside) set to p - 1.
void dnc_record_partition_membership();

// Whether a crossing touches a global network inside either partition.
bool crossing_feeds_global(const NLX_ATOM_ITERM* crossing);

// The cells a crossing from partition j to partition k passes between
// them, keyed "p<j>p<k>" (pairs that are neighbours in a row or column have
// none): first along the columns towards k's column, then along the rows,
// in a grid of `count` partitions numbered through the `rows` rows of each
// column. Nothing for fewer than three partitions.
std::map<std::string, std::vector<int>> route_through_paths(int count, int rows);
// Every crossing between two partitions that are not neighbours passes
// through the partitions of its path: each of them gets a new input and
// output port per crossing, joined inside (through a wire LUT with
// dnc_wlut_route_throughs). The number of crossings rerouted.
int create_route_throughs(const PLEK_ECO_DNC::PARTITION_INFO& grid);

// The inputs of partition black boxes of the top netlist driven by an
// output of a black box, each once, in netlist order.
std::vector<NLX_ATOM_ITERM*> collect_partition_crossings(const PLEK_ECO_DNC::PARTITION_INFO& grid);

// The developer report of the crossings of a split, counted by kind:
// `partition_crossings` counts the connections from partition s to
// partition d (0 the top; (s, s) counts the connections inside s between
// atoms, boundary ports aside), `kinds` the crossings between different
// partitions by "P<s>P<d>:<driver type>/<port>->GLOBAL|NON_GLOBAL/<port>/<sink
// type>" (the driver "DANGLING" when nothing drives the port inside).
struct DNC_CROSSING_REPORT {
  std::map<std::pair<int, int>, size_t> partition_crossings;
  std::map<std::string, size_t> kinds;
};
// Builds the report of the loaded split; with debug output on, the lines
// "CTDB-<tag>: <kind>=<count>" and "PARTITION_CROSSINGS=<tag> key=<s>,<d> count=<n>".
DNC_CROSSING_REPORT collect_partition_crossing_keys(const PLEK_ECO_DNC::PARTITION_INFO& grid, const std::string& tag);

// What a split left: atoms per partition id (index 0 the top), the
// crossings, and, with the debug output on only (else 0), the connections of
// partition atoms to atoms outside their partition that do not pass a
// boundary port and the atoms found twice (both 0 in a sound split).
struct DNC_SPLIT_CENSUS {
  std::vector<int> atoms;
  int crossings = 0;
  int unported = 0;
  int atoms_twice = 0;  // atoms found in more than one partition
};
DNC_SPLIT_CENSUS dnc_split_census(const PLEK_ECO_DNC::PARTITION_INFO& grid);

}  // namespace PLEK_DNC
