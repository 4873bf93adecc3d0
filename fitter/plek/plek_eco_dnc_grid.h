// The partition grid of a divide-and-conquer split: the partitions "dcp_<i>"
// with their placement boxes, built afresh from the current cuts by every
// user (the split, the makefile writer, the region steps, the stage driver,
// the merge and the virtual pins), so that all of them number the
// partitions alike as long as the cuts stay the same.
//
// Id 0 is the top (the rest of the design, the empty name and the empty box
// {1, 1, 0, 0}); ids 1..n are the grid cells. With x cuts X[0..nx-1] and y
// cuts Y[0..ny-1] there are (nx + 1) * (ny + 1) cells; id f lies in column
// (f - 1) / (ny + 1) and row (f - 1) % (ny + 1): the ids run through the
// rows of column 0 in increasing y first. A cut is the first column (row) of
// the cell beyond it.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dev/dev_clock.h"

class NLX_ATOM_NODE;
class ZHD_PARTITION;

namespace PLEK_DNC {

// The cuts of the grid, ascending, each inside the device: the x cut columns
// and the y cut rows. `error` says why there are none (a cut command that
// cannot be read, a cut outside the device, no device).
struct DNC_PARTITION_CUTS {
  std::vector<int> x_cuts;
  std::vector<int> y_cuts;
  std::string error;
  bool ok() const { return error.empty(); }
};

// The cuts of the current design: from the project's cut command (X/Y
// tokens, else the device's cut-line query for sector tokens), else from the
// partition count dnc_np (default 3) on clock-sector boundaries
// (dnc_use_sector_cuts, default on). Applies the cut command's ini settings.
DNC_PARTITION_CUTS get_sector_partition_cuts();
// The cuts of the partition count `n` (the empty cut command): one x cut
// at the middle sector column (else the zipper, else the middle) when n is
// even; 3 rows for n = 3, else n / 2, cut on the sector-row starts `ys` that
// come closest to equal rows, or into equal rows when `sector` is off or
// the die has fewer sector rows than that. `xs` and `ys` are the starts of
// the sector columns and rows (the first one 0, the die's edge).
DNC_PARTITION_CUTS cuts_from_partition_count(int n, bool sector, std::vector<int> xs, std::vector<int> ys, int width,
                                             int height, std::optional<double> zipper);
// The y cuts of `rows` rows chosen among the sector-row starts `ys` so that
// the rows come closest to the equal height (least sum of squared
// deviations; the first best selection in lexicographic order wins); empty
// when there are fewer starts than cuts.
std::vector<int> sector_aligned_row_cuts(const std::vector<int>& ys, int rows, int height);

}  // namespace PLEK_DNC

namespace PLEK_ECO_DNC {

using DNC_BOX = DEV_BOX;  // inclusive device box xmin, ymin, xmax, ymax

class PARTITION_INFO {
public:
  // The grid of the current cuts and device, with the DNC_PARTITION
  // assignments of the netlist's blackbox instances. When the cuts cannot
  // be had the grid holds the top only and `error` says why.
  PARTITION_INFO();
  // The grid of the given cuts over a width x height device (no
  // assignments). The cuts must be ascending and inside the device; else the
  // grid holds the top only and `error` says why.
  PARTITION_INFO(const std::vector<int>& x_cuts, const std::vector<int>& y_cuts, int width, int height);

  std::vector<std::string> pnames;  // per id; [0] is "" (the top)
  std::vector<DNC_BOX> regions;     // per id; [0] is the empty box
  // "dcp_<i>" -> i, and the short path of a blackbox instance with a
  // DNC_PARTITION assignment -> its number; the first value of a key stays.
  std::unordered_map<std::string, int> pid_by_name;
  std::string error;  // why the grid has no cells ("" when it has)
  int route_throughs = 0;  // crossings the split passed through a neighbour

  bool ok() const { return error.empty(); }
  // The number of partitions (ids 1..count()).
  int count() const { return int(pnames.size()) - 1; }

  // The id of a blackbox node (by its instance's short path) or of a name;
  // -1 when it is no key.
  int get_partition_id(const NLX_ATOM_NODE* node) const;
  int get_partition_id(const std::string& name) const;
  // (columns, rows): distinct xmin and ymin values of the non-empty boxes.
  std::pair<int, int> get_grid_size() const;
  // The id whose box holds the tile, 0 (the top) when none does.
  int partition_at(int x, int y) const;
  // Logs (debug) the nodes of the "dcp_" partitions of the design placed
  // outside their partition's box, at most 99; the number found. -1 when a
  // partition has no cell in this grid (the cut changed since the split),
  // its name in `outside`.
  int dnc_check_placement(std::string* outside = nullptr) const;

  // A DNC_PARTITION assignment of an instance: the value is lower-cased,
  // "dcp_" then "dnc_" dropped and the leading decimal number read (blanks
  // and a sign accepted, what follows ignored). An unreadable value is
  // logged and skipped; a number of 0 or less is skipped. False when the
  // value gave no entry.
  bool add_partition_assignment(const std::string& short_path, const std::string& value);

private:
  void build(const std::vector<int>& x_cuts, const std::vector<int>& y_cuts, int width, int height);
};

// "dcp_" followed by the id in decimal.
std::string dnc_partition_name(int id);
// Whether the name begins with "dcp_".
bool is_dnc_partition_name(const std::string& name);
bool is_dnc_partition(const ZHD_PARTITION* partition);

}  // namespace PLEK_ECO_DNC
