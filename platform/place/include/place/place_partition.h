// The fitter's partitioner: a min-cut partitioning of the atoms of a design
// into the cells of a cut grid, each cell taking a share of the atoms in
// proportion to the core sites it holds (METIS k-way partitioning of the
// atoms' connection graph).
//
// The cut grid: x cuts and y cuts in device columns / rows; a cut is the
// first column (row) of the cell beyond it. nx x cuts and ny y cuts make
// (nx + 1) x (ny + 1) cells, numbered through the rows of column 0 in
// increasing y, then those of column 1, and so on (cell c lies in column
// c / (ny + 1), row c % (ny + 1)).
//
// The partitioned atoms are the core atoms (LUTs, registers, LUT-RAMs, RAM
// and MAC slices). A periphery atom (pad, IO buffer, PLL, clock block) stays
// with the cell of its location when it is placed, else it joins the cell
// most of its connections go to; so every atom of the design ends in exactly
// one cell.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dev/dev_clock.h"

class DEV_DIE_INFO;
class NLX_DESIGN;
class NLX_ATOM_ITERM;
class NLX_ATOM_NODE;

struct PLACE_CUT_GRID {
  int width = 0;
  int height = 0;
  std::vector<int> x_cuts;  // ascending, each inside 1..width-1
  std::vector<int> y_cuts;  // ascending, each inside 1..height-1

  int columns() const { return int(x_cuts.size()) + 1; }
  int rows() const { return int(y_cuts.size()) + 1; }
  int cells() const { return columns() * rows(); }
  // Inclusive device box of a cell; the invalid box for a cell outside the grid.
  DEV_BOX cell_box(int cell) const;
  // The cell holding the tile; -1 outside the die.
  int cell_of(int x, int y) const;
};

// A grid from cut lists: sorted, duplicates and cuts outside 1..size-1 are
// refused with the reason in `problem`.
bool place_make_cut_grid(int width, int height, std::vector<int> x_cuts, std::vector<int> y_cuts,
                         PLACE_CUT_GRID* grid, std::string* problem);
// The grid whose cells are the clock sectors of a die.
PLACE_CUT_GRID place_sector_cut_grid(const DEV_SECTORS& sectors);
// Reads a partitioner cut file: one cut per line, "X <cut> <priority> <flag>"
// or "Y <cut> <priority> <flag>" (decimal integers; the two trailing fields
// are read and checked as numbers but not used). Blank lines are skipped. A
// file that cannot be read, a line of another form or a cut outside the die
// is refused with "<file>:<line>: <reason>" in `problem`.
bool place_read_cut_file(const std::string& path, int width, int height, PLACE_CUT_GRID* grid, std::string* problem);

// The floorplan scaling of early placement: each line stretches the step
// from a column (row) to the next, the cut after it, to `factor` tiles, so
// that a connection across the cut costs that much more, and the early
// placer gives every cell of the lines' grid its share of the logic (see
// place_analytic.h).
struct PLACE_FLOORPLAN_SCALING {
  struct LINE {
    int after = 0;  // the last column (row) before the cut
    double factor = 1;
  };
  std::vector<LINE> x, y;  // ascending by `after`
  bool empty() const { return x.empty() && y.empty(); }
  // The stretched coordinate of a device coordinate, and back.
  double stretch(bool x_axis, double c) const;
  double unstretch(bool x_axis, double s) const;
};
// Reads a floorplan scaling file: one line per cut, "X <after> <factor>
// <flag>" or "Y <after> <factor> <flag>" (decimal integers; `after` the last
// column (row) before the cut, the factor 1..10000, the flag read as a
// number but not used). Blank lines are skipped. A file that cannot be
// read, a line of another form, a line outside the die or given twice is
// refused with "<file>:<line>: <reason>" in `problem`.
bool place_read_floorplan_scaling(const std::string& path, int width, int height, PLACE_FLOORPLAN_SCALING* scaling,
                                  std::string* problem);

struct PLACE_PARTITION_OPTIONS {
  // Allowed excess of a cell's atoms over its share (0.05 = 5%), METIS's
  // load-imbalance tolerance. Ini part_imbalance (a percentage).
  double imbalance = 0.05;
  int seed = 1;  // ini part_seed
  // Nets with more atoms than this are left out of the graph (clocks,
  // resets): every cell has them anyway. Ini part_max_net_atoms.
  int max_net_atoms = 64;
  // Each cell's share of the atoms: equal, where every cell's core sites
  // hold an equal share with the tolerance to spare (so that compiles of
  // the cells take about as long), else in proportion to its core sites.
  // Ini part_equal_shares (off: always by the core sites).
  bool equal_shares = false;
  // With equal shares, each cell's share follows its core sites to this
  // power instead (0: equal; 1: by the sites): a denser cell takes longer
  // to place and route per atom. Ini part_share_exponent.
  double share_exponent = 0;
  // Timing: a net's edges weigh (1 + timing_weight x c^criticality_exponent)
  // times more, c the largest criticality (0..1) of its sinks, so that the
  // cut keeps off the critical paths (a path cut between cells is timed in
  // no compile of a cell but through its budgets). Ini part_timing_weight
  // (0: the cut counts nets only) and part_criticality_exponent.
  double timing_weight = 20;
  double criticality_exponent = 4;
  // After the cut, small pieces of critical paths go whole to the cell
  // that holds the rest of their paths (place_partition_keep_pieces): a
  // piece is a group of core atoms of one cell joined by nets at least
  // `piece_criticality` critical, of at most `piece_max_atoms` atoms. Ini
  // part_piece_max_atoms (0: no such refinement) and part_piece_criticality.
  // Only with criticalities and a timing weight.
  int piece_max_atoms = 64;
  double piece_criticality = 0.5;
  // With the pieces, an atom of no piece that a net METIS's graph leaves
  // out ties to another cell goes on its own to the cell where its nets
  // cross fewest borders (an input pin in one cell whose hundreds of sinks
  // lie in another). Ini part_lone_atoms.
  bool lone_atoms = true;
  // A sink's criticality; none (or a null function) counts as 0.
  std::function<float(const NLX_ATOM_ITERM*)> criticality;
  static PLACE_PARTITION_OPTIONS from_settings(std::vector<std::string>* problems);
};

struct PLACE_PARTITION_RESULT {
  std::string error;  // why there is no partitioning ("" when there is)
  std::vector<NLX_ATOM_NODE*> atoms;  // every atom of the design (device atoms, no hierarchy)
  std::vector<int> cell;              // per atom, its cell
  std::vector<bool> core;             // per atom, whether it was partitioned (else a periphery atom)
  std::vector<int64_t> capacity;      // per cell, its core sites
  std::vector<int64_t> load;          // per cell, its core atoms
  int64_t cut_nets = 0;               // nets whose atoms lie in more than one cell
  int64_t nets = 0;                   // nets of at least two atoms
  int64_t pieces_moved = 0;           // pieces of critical paths moved after the cut
  int64_t piece_atoms_moved = 0;      // the core atoms of those pieces
  int64_t lone_atoms_moved = 0;       // atoms of no piece moved on their own
  bool ok() const { return error.empty(); }
};

// Partitions the atoms of the design over the grid's cells. Cells without
// core sites get no core atoms. Fails (with the reason) when the design has
// no device or the core atoms do not fit the grid's core sites.
PLACE_PARTITION_RESULT place_partition(const NLX_DESIGN& design, const PLACE_CUT_GRID& grid,
                                       const PLACE_PARTITION_OPTIONS& options);
// The refinement after a cut that keeps pieces of critical paths whole: a
// path cut from one cell into a few atoms of another and back crosses the
// border twice, and no single atom's move makes the cut smaller (the first
// atom moved back cuts the net to the next one), so a min-cut partitioner
// leaves such pieces where they are. Here the vertices of one cell joined
// by critical nets form a piece; a piece of at most `max_piece` vertices
// that a critical net ties to another cell moves whole to the other cell
// where that makes the weighted crossings fewest (a net of weight w across
// k cells costs w x (k - 1)), when that cell has room (its load plus the
// piece within `max_load`). Pieces are taken in order of their gain, each
// judged again on the cells as they are then, in rounds until none moves;
// every move lowers the cost, so it ends.
struct PLACE_PIECE_NET {
  std::vector<int> vertices;  // each vertex once
  double weight = 1;
  bool critical = false;  // joins the vertices of a cell into a piece
  bool wide = false;      // left out of the partitioner's graph (too many atoms)
};
struct PLACE_PIECE_MOVES {
  int64_t pieces = 0;  // pieces moved
  int64_t atoms = 0;   // their vertices
  int64_t lone = 0;    // vertices of no piece moved on their own
};
// `cell` per vertex (0 .. load.size() - 1), updated with `load` per cell.
// With `lone_atoms` a vertex of no piece (no critical net joins it to
// another of its cell) that a wide net ties to another cell is a candidate
// too, moved on its own by the same gain (the nets the partitioner saw,
// it weighed already).
PLACE_PIECE_MOVES place_partition_keep_pieces(const std::vector<PLACE_PIECE_NET>& nets, int max_piece,
                                              const std::vector<int64_t>& max_load, std::vector<int>* cell,
                                              std::vector<int64_t>* load, bool lone_atoms = false);
// The nets (of at least two atoms, hierarchy followed to the real driver)
// whose atoms lie in more than one cell, for any assignment of the atoms
// (`cell` per atom of `atoms`; atoms not in the list count as their own cell).
int64_t place_partition_cut_nets(const std::vector<NLX_ATOM_NODE*>& atoms, const std::vector<int>& cell);
// The core sites of each cell of the grid on the die (LAB, RAM and MAC
// positions).
std::vector<int64_t> place_cell_capacities(const DEV_DIE_INFO& die, const PLACE_CUT_GRID& grid);
// Whether the atom is one the partitioner places (a core atom).
bool place_is_partitioned_atom(const NLX_ATOM_NODE* atom);
