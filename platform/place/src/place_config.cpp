// The placer's tunables: one table of keys, types and ranges drives the ini
// reader, set(), check() and the key listing.
#include "place/place_config.h"

#include <climits>

namespace {

using F = CFG_FIELDS<PLACE_CONFIG>;

// The table is a function-local static, so it is built on the first call, whichever caller comes
// first, and lives until the program ends. The other functions here hold no key list of their own.
const F& fields()
{
  using C = PLACE_CONFIG;
  // Each row ties a key to a member of PLACE_CONFIG with its lowest and highest value, so a new
  // tunable needs its member and one row. Seeds start at 0, which lets place_design cast the seed
  // to uint64_t without wrapping. Cooling stops at 0.999, below 1, and the two LUT counts are
  // bounded by the LUTs of one LAB.
  static const F table(
      {
          F::int_field("place_seed", &C::seed, 0, double(INT_MAX)),
          F::double_field("place_effort", &C::effort, 0, 1000, true),
          F::double_field("place_initial_temperature", &C::initial_temperature, 0, 1.0e12),
          F::double_field("place_start_rate", &C::start_rate, 0, 1),
          F::int_field("place_analytic_start", &C::analytic_start, 0, 1),
          F::double_field("place_start_window", &C::start_window, 0, 100000),
          F::int_field("place_early_start", &C::early_start, 0, 1),
          F::double_field("place_cooling", &C::cooling, 0, 0.999),
          F::double_field("place_exit_temperature", &C::exit_temperature, 0, 1, true),
          F::int_field("place_max_temperatures", &C::max_temperatures, 1, 100000),
          F::double_field("place_exit_gain", &C::exit_gain, 0, 1),
          F::double_field("place_timing_tradeoff", &C::timing_tradeoff, 0, 1),
          F::double_field("place_criticality_exponent", &C::criticality_exponent, 0, 20),
          F::double_field("place_congestion_weight", &C::congestion_weight, 0, 100),
          F::double_field("place_congestion_supply", &C::congestion_supply, 0, 1.0e6),
          F::double_field("place_congestion_usable", &C::congestion_usable, 0, 10, true),
          F::double_field("place_congestion_start_rate", &C::congestion_start_rate, 0, 1),
          F::int_field("place_pack_max_luts", &C::pack_max_luts, 1, DEV_LAB::LUTS),
          F::int_field("place_pack_max_net_pins", &C::pack_max_net_pins, 2, 1000000),
          F::int_field("place_pack_unrelated_luts", &C::pack_unrelated_luts, 0, DEV_LAB::LUTS),
          F::int_field("place_incremental_radius", &C::incremental_radius, 0, 100000),
      },
      "placer");
  return table;
}

}  // namespace

// build_design_model treats an empty list as valid and otherwise stops before it touches the
// design.
std::vector<std::string> PLACE_CONFIG::check() const { return fields().check(*this); }

bool PLACE_CONFIG::set(std::string_view key, std::string_view value, std::string* error)
{
  return fields().set(*this, key, value, error);
}

PLACE_CONFIG PLACE_CONFIG::from_settings(std::vector<std::string>* problems) { return fields().from_settings(problems); }

const std::vector<PLACE_CONFIG_KEY>& place_config_keys()
{
  // Copied out of the table once, so the returned reference stays valid and later calls cost
  // nothing.
  static const std::vector<PLACE_CONFIG_KEY> keys = fields().keys();
  return keys;
}

std::string place_config_value_text(const PLACE_CONFIG& config, std::string_view key)
{
  return fields().value_text(config, key);
}
