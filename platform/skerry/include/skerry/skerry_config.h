// Tunables of the router, with their defaults, in one place.
//
// Every field has an ini key "skerry_<field>" (see skerry_config_keys()).
// SKERRY_CONFIG::from_settings() reads the keys that are set; a value that is
// not a number or lies outside the field's range is reported and the default
// is kept.
#pragma once

#include "cfg/cfg_fields.h"

#include <string>
#include <string_view>
#include <vector>

struct SKERRY_CONFIG {
  // Negotiation.
  int max_iterations = 50;              // routing passes before giving up on overuse
  int stall_iterations = 12;            // stop early when overuse has not improved for this many passes (0: never)
  double first_present_factor = 0.5;    // present-overuse penalty factor of the first pass (0: every net takes its best path)
  double initial_present_factor = 1.0;  // ... of the second pass
  double present_factor_growth = 1.5;   // ... multiplied by this after every later pass
  double max_present_factor = 1.0e5;    // ... up to this value
  double history_factor = 0.5;          // history cost added per pass and unit of overuse
  bool reroute_congested_only = true;   // after the first pass, reroute only nets on overused nodes ...
  bool partial_rip_up = true;           // ... and of those only the connections through overused nodes

  // Costs of entering a node.
  double base_cost = 1.0;               // congestion cost of a free node, per (1 + tiles it spans)
  double bend_cost = 0.0;               // extra cost of a turn between a horizontal and a vertical wire
  double delay_cost = 0.03;             // cost per ps of node delay (the timing term; ~30 ps per tile of wire)
  double astar_factor = 1.2;            // weight of the A* estimate (see docs/router.md; 1: admissible)
  bool lookahead = true;                // the estimate from the map of least costs per kind of node and offset
  bool global_estimate = false;         // a global net's search for an input no clock element drives takes the
                                        // estimate (weighted 1 at most) instead of searching without one
  double criticality_exponent = 2.0;    // a sink's criticality c enters the costs as c^exponent ...
  double max_criticality = 0.99;        // ... capped at this value
  int timing_update_passes = 1;         // new criticalities from the routed delays every this many passes (0: never)
  double budget_penalty = 0.3;          // cost per ps by which a path misses its sink's delay budget
  int budget_retries = 3;               // searches again, aiming earlier or later, when a path misses its budget

  // Search.
  int bbox_margin = 3;                  // searches stay within the net's bounding box widened by this many tiles (-1: anywhere);
                                        // a sink not found inside is searched for once more without the box, and a
                                        // net still on overused nodes after two passes drops its box
  int bbox_widenings = -1;              // ... at most this many times (-1: every pass)
  int max_heap_ops = 0;                 // heap pops per sink search before the sink counts as unroutable (0: no limit)
  bool use_redundant_edges = false;     // also follow purely redundant edges
  int alternatives_from_pass = 1;       // sinks' alternative pins are taken from this pass on (before: their own pin)

  // Incremental routing.
  bool rip_up_kept_nets = false;        // kept (fixed) nets may be ripped up and rerouted ...
  double rip_up_criticality_limit = 0.5;  // ... when all their sinks are less critical than this
  double rip_up_cost = 4.0;             // extra cost of entering a node of such a net

  // Problems with the values (empty when every value lies in its range).
  std::vector<std::string> check() const;
  // Sets a field from its ini key and a text. False, with the reason in
  // `error`, for an unknown key or a bad value; the field is then unchanged.
  bool set(std::string_view key, std::string_view value, std::string* error = nullptr);
  // Defaults overridden by the ini settings that are set. Bad values are
  // listed in `problems` and leave the default in place.
  static SKERRY_CONFIG from_settings(std::vector<std::string>* problems = nullptr);
};

// One ini key of the config.
using SKERRY_CONFIG_KEY = CFG_FIELD_KEY;
// Every key, in the order of the struct's fields.
const std::vector<SKERRY_CONFIG_KEY>& skerry_config_keys();
// The value of a field by its key, as text ("" for an unknown key).
std::string skerry_config_value_text(const SKERRY_CONFIG& config, std::string_view key);
