// The router's tunables: one table of keys, types and ranges drives the ini
// reader, set(), check() and the key listing.
#include <climits>
#include <string>

#include "skerry/skerry_config.h"

namespace {

using F = CFG_FIELDS<SKERRY_CONFIG>;
// Shared upper limit of the three present factor fields (first, initial and max).
constexpr double BIG = 1.0e12;

// The table is a function-local static, built on the first call and then shared. C++ makes that
// first build safe when threads race for it, and a caller running during static initialization
// still finds a finished table. Each row ties a key to a member and, for numbers, to its limits:
// skerry_bbox_margin runs from -1 to 100000. A tunable needs both its member and a row here, since
// the functions below know keys only through this table.
const F& fields()
{
  using C = SKERRY_CONFIG;
  // One key per line.
  // clang-format off
  static const F table({
      F::int_field("skerry_max_iterations", &C::max_iterations, 1, 100000),
      F::int_field("skerry_stall_iterations", &C::stall_iterations, 0, 100000),
      F::double_field("skerry_first_present_factor", &C::first_present_factor, 0, BIG),
      F::double_field("skerry_initial_present_factor", &C::initial_present_factor, 0, BIG),
      F::double_field("skerry_present_factor_growth", &C::present_factor_growth, 1, 1000),
      F::double_field("skerry_max_present_factor", &C::max_present_factor, 0, BIG),
      F::double_field("skerry_history_factor", &C::history_factor, 0, 1.0e6),
      F::bool_field("skerry_reroute_congested_only", &C::reroute_congested_only),
      F::bool_field("skerry_partial_rip_up", &C::partial_rip_up),
      F::double_field("skerry_base_cost", &C::base_cost, 0, 1.0e6, true),
      F::double_field("skerry_bend_cost", &C::bend_cost, 0, 1.0e6),
      F::double_field("skerry_delay_cost", &C::delay_cost, 0, 1.0e3),
      F::double_field("skerry_astar_factor", &C::astar_factor, 0, 100),
      F::bool_field("skerry_lookahead", &C::lookahead),
      F::bool_field("skerry_global_estimate", &C::global_estimate),
      F::double_field("skerry_criticality_exponent", &C::criticality_exponent, 0, 100, true),
      F::double_field("skerry_max_criticality", &C::max_criticality, 0, 1),
      F::int_field("skerry_timing_update_passes", &C::timing_update_passes, 0, 100000),
      F::double_field("skerry_budget_penalty", &C::budget_penalty, 0, 1.0e6),
      F::int_field("skerry_budget_retries", &C::budget_retries, 0, 100),
      F::int_field("skerry_bbox_margin", &C::bbox_margin, -1, 100000),
      F::int_field("skerry_bbox_widenings", &C::bbox_widenings, -1, 100000),
      F::int_field("skerry_max_heap_ops", &C::max_heap_ops, 0, double(INT_MAX)),
      F::bool_field("skerry_use_redundant_edges", &C::use_redundant_edges),
      F::int_field("skerry_alternatives_from_pass", &C::alternatives_from_pass, 1, 100000),
      F::bool_field("skerry_rip_up_kept_nets", &C::rip_up_kept_nets),
      F::double_field("skerry_rip_up_criticality_limit", &C::rip_up_criticality_limit, 0, 1),
      F::double_field("skerry_rip_up_cost", &C::rip_up_cost, 0, 1.0e6),
  }, "router");
  // clang-format on
  return table;
}

}  // namespace

// The limits tested are those of the rows in fields(), so changing a range there changes this
// check too.
std::vector<std::string> SKERRY_CONFIG::check() const { return fields().check(*this); }

bool SKERRY_CONFIG::set(std::string_view key, std::string_view value, std::string* error)
{
  // The table is const and shared by all configs; the value goes into the config passed as the
  // first argument, here *this.
  return fields().set(*this, key, value, error);
}

// Needs no existing config: the table makes the one returned, and problems is passed on as given.
SKERRY_CONFIG SKERRY_CONFIG::from_settings(std::vector<std::string>* problems) { return fields().from_settings(problems); }

const std::vector<SKERRY_CONFIG_KEY>& skerry_config_keys()
{
  // Kept in a static of its own so that the reference returned outlives the call. The fields()
  // table is completed while this list is being initialized, so it is also destroyed after it.
  static const std::vector<SKERRY_CONFIG_KEY> keys = fields().keys();
  return keys;
}

std::string skerry_config_value_text(const SKERRY_CONFIG& config, std::string_view key)
{
  // Looks the key up in the same table set() uses, so both work from one set of names.
  return fields().value_text(config, key);
}
