// Placement regions of the open revision (GOWEN) and the router facade's
// reports (GLOM).
//
// A placement region confines the logic below one hierarchy instance to a
// set of device boxes. It comes from an instance assignment of the revision:
//   set_instance_assignment -name PLACE_REGION "X1 Y1 X4 Y6; X8 Y1 X9 Y2" -to <instance>
// (one or more boxes "X<x1> Y<y1> X<x2> Y<y2>", bounds inclusive, joined by
// ";"). The target "|" is the top of the hierarchy. An instance lies in the
// region of its nearest ancestor (itself included) that has one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class ARX_INSTANCE_NAME;
class NLX_ATOM_NODE;

inline constexpr const char* ZHD_PLACE_REGION = "PLACE_REGION";

namespace GOWEN {

struct BOX {
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  bool contains(int32_t x, int32_t y) const { return x1 <= x && x <= x2 && y1 <= y && y <= y2; }
  bool contains(const BOX& b) const { return contains(b.x1, b.y1) && contains(b.x2, b.y2); }
  bool operator==(const BOX&) const = default;
};

struct REGION {
  std::string name;  // the target instance path ("|" for the top)
  bool reserved = false;
  std::vector<BOX> boxes;
};

// Reads a region value; false with `error` saying what is wrong.
bool parse_region_boxes(std::string_view text, std::vector<BOX>* boxes, std::string* error);

class MANAGER {
public:
  using ITER = std::vector<REGION>::const_iterator;
  // The regions of the open project's current revision, read again from its
  // assignments on every call (none without a project).
  static MANAGER& get();
  // False when an assignment does not read; `problems` names each.
  bool ok() const { return m_problems.empty(); }
  const std::vector<std::string>& problems() const { return m_problems; }

  const std::vector<REGION>& regions() const { return m_regions; }
  ITER begin_regions() const { return m_regions.begin(); }
  ITER end_regions() const { return m_regions.end(); }
  // The region the instance lies in; end_regions() when none. A region's
  // target is matched against the instance's path as written (its levels'
  // names joined by "|", so "ua|q[3]", one level of a flattened netlist,
  // lies under ua) and against each ancestor's path; the nearest wins.
  ITER get_region_iter(const ARX_INSTANCE_NAME* instance) const;
  // The region an atom lies in: that of its own path, else that of the
  // instance of the block it lies in (a partition's atoms take the regions
  // of their block's instance and its ancestors), else the top's.
  ITER get_region_iter(const NLX_ATOM_NODE* node) const;

  // Replaces the regions by those of a list of (target, value) pairs.
  void load(const std::vector<std::pair<std::string, std::string>>& assignments);

private:
  // The nearest region below the top (end_regions() when none).
  ITER find_below_top(const ARX_INSTANCE_NAME* instance) const;
  ITER top_region() const;

  std::vector<REGION> m_regions;
  std::unordered_map<std::string, size_t> m_by_target;
  std::vector<std::string> m_problems;
};

}  // namespace GOWEN

// The router facade's reports over the loaded design.
class GLOM_VPR_FACADE {
public:
  // Writes the wire-maps report of the design's routing to the file `name`
  // (through a temporary file): per routing-element kind the elements the
  // routing records use against those of the device, and for each kind in
  // use a map of used elements per tile. Empty when written, else why not.
  std::string write_wire_maps_report(const std::string& name) const;
};

namespace GLOM_ENV {
// The facade of the loaded design; null without one.
const GLOM_VPR_FACADE* get_vpr_facade();
}  // namespace GLOM_ENV
