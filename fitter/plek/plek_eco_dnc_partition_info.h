// The partition grid of a divide-and-conquer split as the virtual-pin step
// reads it: names, boxes and the table from a partition name (or a partition
// block's instance path) to its id.
//
// The split builds the grid from its cuts; until that builder is part of
// this library, `partition_info_from_cuts` makes the same grid from cut
// lists (the partitions of the design are the blocks named "dcp_<id>").
// Replace this file by the split's own type when it lands: the fields and the three
// queries below are the interface the virtual-pin code uses.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class NLX_ATOM_NODE;

namespace PLEK_ECO_DNC {

// An inclusive box {xmin, ymin, xmax, ymax}; empty when a max is below its min.
struct DNC_BOX {
  int xmin = 1, ymin = 1, xmax = 0, ymax = 0;
  bool is_empty() const { return xmax < xmin || ymax < ymin; }
  bool contains(int x, int y) const { return x >= xmin && x <= xmax && y >= ymin && y <= ymax; }
  bool operator==(const DNC_BOX&) const = default;
};

struct PARTITION_INFO {
  // Index 0 is the top (empty name, empty box); then one per partition id.
  std::vector<std::string> pnames;
  std::vector<DNC_BOX> regions;
  // Partition name or block instance path to id (the first insert wins).
  std::unordered_map<std::string, int> pid_by_name;

  // The id of a node's instance path, -1 when it names no partition.
  int get_partition_id(const NLX_ATOM_NODE* node) const;
  int get_partition_id(const std::string& name) const;
  // (columns, rows): distinct xmin and ymin values over the non-empty boxes.
  std::pair<int, int> get_grid_size() const;
};

// "dcp_<id>".
std::string dnc_partition_name(int id);

// The grid of x cuts and y cuts on a width x height device: ids run up the
// rows of column 0, then column 1, ...; a cut is the first column (row) of
// the next cell.
PARTITION_INFO partition_info_from_cuts(const std::vector<int>& x_cuts, const std::vector<int>& y_cuts, int width,
                                        int height);

}  // namespace PLEK_ECO_DNC
