// Tunables of the packer and the placer, with their defaults, in one place.
//
// Every field has an ini key "place_<field>" (see place_config_keys()).
// PLACE_CONFIG::from_settings() reads the keys that are set; a value that is
// not a number or lies outside the field's range is reported and the default
// is kept.
#pragma once

#include "cfg/cfg_fields.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "place/lab_rules.h"

struct PLACE_CONFIG {
  // Annealing.
  int seed = 1;                         // random seed: the same seed gives the same placement
  double effort = 1.0;                  // moves per temperature = effort x objects^(4/3)
  double initial_temperature = 0.0;     // 0: 20 x the spread of the costs of random moves
  double start_rate = 0.0;              // initial_temperature 0: no hotter than accepting this share of probes (0: off)
  int analytic_start = 0;               // 1: anneal from the analytic placer's placement instead of a random one
  double start_window = 0.0;            // the move window at the first temperature in tiles (0: the whole die)
  int early_start = 0;  // 1: LAB clusters start at the free LAB nearest their atoms' early-placement locations
  double cooling = 0.0;                 // 0: adaptive (by the acceptance rate); else a fixed factor
  double exit_temperature = 0.005;      // stop when T < this x the average cost of a net
  int max_temperatures = 2000;          // stop after this many temperatures in any case
  double exit_gain = 0.0;               // also stop after a cold temperature (< 15 % accepted) gaining less (0: off)
  double timing_tradeoff = 0.5;         // weight of the timing cost when criticalities are given (0..1)
  double criticality_exponent = 2.0;    // a connection's criticality c enters the timing cost as c^exponent
  double congestion_weight = 4.0;       // weight of the routing demand above the supply per tile in the late stages (0: off)
  double congestion_supply = 100.0;     // routing demand a tile carries (tiles of wire, both orientations); 0: per orientation from the device's channels
  double congestion_usable = 0.16;      // share of a tile's channel wire (per orientation) the demand may take before it costs
  double congestion_start_rate = 0.5;   // the demand term starts at the first temperature accepting fewer moves than this

  // Packing.
  int pack_max_luts = DEV_LAB::LUTS;    // LUTs per LAB at most (fewer spreads the logic)
  int pack_max_net_pins = 64;           // nets with more pins do not attract atoms into a LAB
  int pack_unrelated_luts = 10;         // a LAB with fewer LUTs also takes unconnected atoms (up to pack_max_luts when needed to fit)

  // Incremental placement.
  int incremental_radius = 0;           // search at most this many tiles around the neighbours (0: the whole die)

  // Problems with the values (empty when every value lies in its range).
  std::vector<std::string> check() const;
  // Sets a field from its ini key and a text. False, with the reason in
  // `error`, for an unknown key or a bad value; the field is then unchanged.
  bool set(std::string_view key, std::string_view value, std::string* error = nullptr);
  // Defaults overridden by the ini settings that are set. Bad values are
  // listed in `problems` and leave the default in place.
  static PLACE_CONFIG from_settings(std::vector<std::string>* problems = nullptr);
};

// One ini key of the config.
using PLACE_CONFIG_KEY = CFG_FIELD_KEY;
// Every key, in the order of the struct's fields.
const std::vector<PLACE_CONFIG_KEY>& place_config_keys();
// The value of a field by its key, as text ("" for an unknown key).
std::string place_config_value_text(const PLACE_CONFIG& config, std::string_view key);
