// The delay model and the clock constraints of the timing analysis.
//
// Every number is an int32 in picoseconds. Cell delays are given as the
// maximum at the slow corner; the minimum is `min_percent` of it, and a corner
// scales both by its percentage. Routing-element delays come from the device
// (their own (min, max) pair), scaled by the corner alike.
//
// Every tunable is an ini key (docs/timing.md lists them); from_ini() reads
// them, falling back to the defaults below for keys that are not set.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

struct TIMING_DELAY_MODEL {
  // LUT input -> output: base + step * input position (DATAA 0 ... DATAH 7).
  int32_t lut_base_ps = 50;
  int32_t lut_step_ps = 10;
  // Other LUT inputs (carry, arithmetic) -> outputs.
  int32_t lut_carry_ps = 30;
  // Registers (LAB and routing registers alike).
  int32_t reg_clk_to_q_ps = 80;
  int32_t reg_setup_ps = 40;
  int32_t reg_hold_ps = 20;
  // A register with its retiming bit set borrows this much: its clock -> Q
  // and hold grow by it, its setup shrinks by it.
  int32_t reg_tbff_borrow_ps = 100;
  // IO buffers (input and output buffers; pads and hierarchy ports pass with 0).
  int32_t io_buffer_ps = 200;
  // One step of a pad's delay chain: the input chain delays the input buffer
  // the pad feeds, the output chain the pad's input from its output buffer.
  int32_t io_delay_chain_step_ps = 25;
  // Clock buffers, clock gates and clock pulse blocks.
  int32_t clock_buffer_ps = 100;
  // One step of a row clock's delay setting: the clock arrives that much
  // later, per step, at every clock input below the row clock (min and max).
  int32_t rowclock_delay_step_ps = 50;
  // RAM and MAC blocks are registered: clock -> output, setup and hold at inputs.
  int32_t ram_clk_to_out_ps = 300;
  int32_t ram_setup_ps = 60;
  int32_t ram_hold_ps = 20;
  int32_t mac_clk_to_out_ps = 400;
  int32_t mac_setup_ps = 80;
  int32_t mac_hold_ps = 20;
  // Minimum cell delay (and minimum estimate) as a percentage of the maximum.
  int32_t min_percent = 80;
  // Interconnect delay (max) when either end is a placeable atom without a location.
  int32_t unplaced_penalty_ps = 1000;
  // Period of clocks without a constraint.
  int32_t default_period_ps = 1000;
  // Corner scale factors in percent.
  int32_t slow_corner_percent = 100;
  int32_t fast_corner_percent = 60;

  // Reads every key (unset keys keep the defaults). `error` names the first
  // key whose value is out of range; the model is then the defaults.
  static TIMING_DELAY_MODEL from_ini(std::string* error = nullptr);
  // "" when every value is in range, else which one is not.
  std::string check() const;
  bool operator==(const TIMING_DELAY_MODEL&) const = default;
};

// Names of the ini keys, in the order of the fields above.
struct TIMING_INI_KEY {
  const char* key;
  int32_t TIMING_DELAY_MODEL::*field;
  int32_t min_value;
  int32_t max_value;
};
const TIMING_INI_KEY* timing_ini_keys(int* count);

// One clock: its period and optional uncertainty (subtracted from setup
// slack, added to the hold requirement).
struct TIMING_CLOCK_CONSTRAINT {
  int32_t period_ps = 0;
  std::optional<int32_t> uncertainty_ps;
  bool operator==(const TIMING_CLOCK_CONSTRAINT&) const = default;
};

// A fixed delay of a LUT's arcs from its data inputs to its output (an edge-
// delay constraint): -1 leaves that bound to the delay model.
struct TIMING_EDGE_DELAY {
  int32_t max_ps = -1;
  int32_t min_ps = -1;
  bool operator==(const TIMING_EDGE_DELAY&) const = default;
};

// Reads one SDC statement "set_edge_delay [-max|-min] <n>ps -from {<node>|data*}
// -to {<node>|combout} [-maintain_existing_unateness]" (options in any
// order; without -max or -min the value is both bounds) into `delays` keyed
// by the node's path. Other commands are no edge delays: false with `why`
// empty. A set_edge_delay that does not read: false with `why` saying so.
bool timing_parse_edge_delay(const std::string& statement, std::map<std::string, TIMING_EDGE_DELAY>* delays,
                             std::string* why);

// A time outside the design at one of its timing nodes, on a clock (a domain
// name, as report_clocks shows it), the way a port of a block is budgeted:
// - an input delay: data launched by the clock arrives at the node's output
//   delay_ps after the launch edge (besides what arrives through its inputs);
// - an output delay: the node is an endpoint of paths captured by the clock,
//   the data needed delay_ps before the capture edge (setup only).
// A node or clock that the design does not have leaves the delay unused.
struct TIMING_NODE_DELAY {
  std::string clock;
  int32_t delay_ps = 0;
  bool operator==(const TIMING_NODE_DELAY&) const = default;
};

struct TIMING_CONSTRAINTS;
// Reads one SDC statement "set_input_delay -clock {<clock>} <n>ps {<node>}"
// or "set_output_delay ..." (n may be negative; the node a timing-node name,
// "<atom path>|<PORT>") into the constraints. Other commands: false with
// `why` empty; one of these that does not read: false with `why` saying so.
bool timing_parse_node_delay(const std::string& statement, TIMING_CONSTRAINTS* constraints, std::string* why);

// What the caller knows about the clocks. A key names a clock by its source:
// the source atom's name ("clk", "pll1"), the source port's timing-node name
// ("pll1|PLL_CLK[1]"), or the name of an input buffer, pad or top-level port
// in front of the source.
struct TIMING_CONSTRAINTS {
  std::map<std::string, TIMING_CLOCK_CONSTRAINT> clocks;
  // Clock arrival at register clock pins: false = ideal (0), true = the delay
  // of the clock network from the source (interconnect and clock buffers).
  bool propagated_clocks = false;
  // Overrides the ini default period for unconstrained clocks.
  std::optional<int32_t> default_period_ps;
  // Edge delays of LUTs by the LUT's path ("dcp_1|vpin_dnc1E_X3_Y4_N0").
  std::map<std::string, TIMING_EDGE_DELAY> edge_delays;
  // Input and output delays by timing-node name ("dcp_2|vpin_dnc2W_X21_Y4_N0|COMBOUT").
  std::map<std::string, TIMING_NODE_DELAY> input_delays;
  std::map<std::string, TIMING_NODE_DELAY> output_delays;
  bool operator==(const TIMING_CONSTRAINTS&) const = default;
};

// "" when every period is positive and every uncertainty is non-negative and
// below its period; otherwise a message naming the clock.
std::string timing_check_constraints(const TIMING_CONSTRAINTS& constraints);

// Corner scaling: value * percent / 100, rounded half up (monotone).
int32_t timing_scale(int32_t value_ps, int32_t percent);
