// The partition grid as the virtual-pin code reads it.
#include "plek_eco_dnc_partition_info.h"

#include <algorithm>
#include <set>

#include "arx/arx_names.h"
#include "nlx/nlx_netlist.h"
#include "plek_utils.h"

namespace PLEK_ECO_DNC {

// Lays out the cells of a split from two cut lists and answers id lookups on the result.
// partition_info_from_cuts fills names and boxes side by side, so that one index serves both, then
// derives the name table that the lookups read. The node lookup resolves the instance path and
// hands it to the string lookup; a null node, a missing name and an unknown name come out as -1.
int PARTITION_INFO::get_partition_id(const NLX_ATOM_NODE* node) const
{
  const ARX_INSTANCE_NAME* name = node ? node->get_instance_name() : nullptr;
  return name ? get_partition_id(name->get_short_hpath()) : -1;
}

int PARTITION_INFO::get_partition_id(const std::string& name) const
{
  auto it = pid_by_name.find(name);
  return it == pid_by_name.end() ? -1 : it->second;
}

std::pair<int, int> PARTITION_INFO::get_grid_size() const
{
  std::set<int> xs, ys;
  for (const DNC_BOX& b : regions) {
    if (b.is_empty()) continue;
    PLEK_DEBUG("DNC region {},{}-{},{}", b.xmin, b.ymin, b.xmax, b.ymax);
    xs.insert(b.xmin);
    ys.insert(b.ymin);
  }
  return {int(xs.size()), int(ys.size())};
}

std::string dnc_partition_name(int id) { return safe_format("dcp_{}", id); }

PARTITION_INFO partition_info_from_cuts(const std::vector<int>& x_cuts, const std::vector<int>& y_cuts, int width,
                                        int height)
{
  PARTITION_INFO info;
  const int nx = int(x_cuts.size()), ny = int(y_cuts.size());
  const int cells = (nx + 1) * (ny + 1);
  info.pnames.emplace_back();
  info.regions.emplace_back();
  for (int f = 1; f <= cells; ++f) {
    // With x_cuts {10}, y_cuts {5}, width 20 and height 8 there are four cells; id 3 gives xi 1,
    // yi 0 and the box 10,0-19,4.
    const int xi = (f - 1) / (ny + 1), yi = (f - 1) % (ny + 1);
    const int x0 = xi == 0 ? 0 : x_cuts[size_t(xi - 1)];
    const int x1 = xi < nx ? x_cuts[size_t(xi)] - 1 : width - 1;
    const int y0 = yi == 0 ? 0 : y_cuts[size_t(yi - 1)];
    const int y1 = yi < ny ? y_cuts[size_t(yi)] - 1 : height - 1;
    DNC_BOX b{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
    PLEK_DEBUG("Using region {},{} - {},{} for pid={} and num_partitions={}", b.xmin, b.ymin, b.xmax, b.ymax, f, cells);
    info.regions.push_back(b);
    info.pnames.push_back(dnc_partition_name(f));
  }
  // Starts at 1 so that the top's empty name stays out of the table and looks up as -1.
  for (size_t i = 1; i < info.pnames.size(); ++i) info.pid_by_name.emplace(info.pnames[i], int(i));
  return info;
}

}  // namespace PLEK_ECO_DNC
