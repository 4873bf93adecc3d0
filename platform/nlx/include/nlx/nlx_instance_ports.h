// The formal ports of a hierarchy instance that an importer flattened into
// the top netlist: which output of the netlist carries the net connected to
// each port. The compile's partition builder names the boundary ports of the
// instance's block after them.
#pragma once

#include <string>
#include <vector>

class NLX_ATOM_OTERM;

struct NLX_INSTANCE_PORT {
  std::string instance;  // the instance's path, levels joined by '|' and not escaped
  std::string model;
  std::string formal;   // the model's name of the port
  bool output = false;  // an output of the model
  // The outputs that carry the connected net: its driver and, for a clock,
  // the clock buffer that feeds the registers. Empty for a constant or an
  // undriven net.
  std::vector<NLX_ATOM_OTERM*> carriers;
};
