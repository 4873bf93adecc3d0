// Routing dead zones of the tap fabric: free locations whose routing inputs
// (LAB lines and block input multiplexers) could take many wires the rest of
// the design already uses but have almost no free fan-out left. The tap
// revision keeps its fabric off them.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dev/dev_location.h"

using GLT_ZONE_BOX = std::array<int, 4>;  // x1, y1, x2, y2
using GLT_XY = std::pair<int, int>;

// The queries of the routing graph the detection makes.
class GLT_DEADZONE_GRAPH {
public:
  virtual ~GLT_DEADZONE_GRAPH() = default;
  virtual uint16_t kind(DEV_GID gid) const = 0;
  virtual std::vector<DEV_GID> fanin(DEV_GID gid) const = 0;
  // Fan-outs including purely redundant edges.
  virtual std::vector<DEV_GID> fanout(DEV_GID gid) const = 0;
  virtual GLT_XY location(DEV_GID gid) const = 0;
  virtual std::string name(DEV_GID gid) const = 0;
};

// What the rest of the design occupies: placed locations (of every
// partition), the used routing elements and the used records' elements (of
// the partitions that are not debug partitions).
struct GLT_DEADZONE_USE {
  std::set<GLT_XY> occupied;
  std::unordered_set<DEV_GID> used;
  std::vector<DEV_GID> used_records;
};

struct GLT_DEADZONE_SETTINGS {
  int threshold = 1;     // ini deadzone_threshold
  int effort = 4;        // ini deadzone_effort
  bool verbose = false;  // ini deadzone_verbose
};

// Appends each dead zone that is not in `reserved` yet to `reserved` and,
// as the box (x, y, x, y), to `boxes`. Answers the number of candidates
// examined for a dead zone.
size_t glt_find_routing_deadzones(const GLT_DEADZONE_GRAPH& graph, const GLT_DEADZONE_USE& use,
                                  const GLT_DEADZONE_SETTINGS& settings, std::vector<GLT_ZONE_BOX>& boxes,
                                  std::set<GLT_XY>& reserved);

// The same on the loaded design and its device (ini
// glt_detect_routing_deadzones, on: off leaves both unchanged). False with
// `why` when no design or no routing graph is loaded.
bool glt_detect_routing_deadzones(std::vector<GLT_ZONE_BOX>& boxes, std::set<GLT_XY>& reserved, std::string* why);
