// The engines of the compile flow that live in libraries of their own: the
// router and static timing. The flow reaches them only through this table;
// an engine that is not part of the build is null, and the stage that needs
// it fails saying so (it never reports work it did not do).
#pragma once

#include <functional>
#include <string>
#include <vector>

class NLX_DESIGN;

struct FLOW_ROUTE_RESULT {
  std::vector<std::string> errors;  // the design could not be routed (nothing changed)
  std::vector<std::string> warnings;
  size_t routed_nets = 0;
  size_t wires_used = 0;   // routing elements in use
  size_t wires_total = 0;  // routing elements of the device
  size_t overused = 0;     // elements used by more than one net (0 for a legal routing)
  bool ok() const { return errors.empty() && overused == 0; }
};

struct FLOW_CLOCK_TIMING {
  std::string clock;
  double period_ps = 0;
  double wns_ps = 0;  // worst setup slack
  double tns_ps = 0;  // sum of negative setup slacks
};

struct FLOW_TIMING_RESULT {
  std::vector<std::string> errors;
  std::vector<FLOW_CLOCK_TIMING> clocks;
  double critical_path_ps = 0;
  bool ok() const { return errors.empty(); }
};

// Assignments of the revision the timing engine needs: clock port -> period (ps).
struct FLOW_CLOCK_PERIOD {
  std::string clock;
  double period_ps = 0;
};

struct FLOW_ENGINES {
  // Routes every unrouted connection of a placed design (its routing records).
  std::function<FLOW_ROUTE_RESULT(NLX_DESIGN& design)> route;
  // Static timing of a design with the given clock periods.
  std::function<FLOW_TIMING_RESULT(const NLX_DESIGN& design, const std::vector<FLOW_CLOCK_PERIOD>& clocks)> timing;
};

// The process's engines; adapters register themselves here.
FLOW_ENGINES& flow_engines();
