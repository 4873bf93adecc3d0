// LUT-mask edits of the edit words: complementing a LUT's function, taking
// one input inverted into the mask, and rotating the inputs of a LUT or a
// logic module with the mask rewritten so that the node's function stays the
// same. Also the 64-bit truth-table arithmetic behind the rotations, the
// port tables of LUTs and logic modules, and the test whether an input's
// connection may be changed.
//
// Truth tables: bit i is the output for input combination i, and variable v
// is bit v of i (v = 0..5).
#pragma once

#include <cstdint>
#include <string>

#include <tcl.h>

class NLX_ATOM_ITERM;
class NLX_ATOM_NODE;
class NLX_RE_ROUTING;
class OBIK_ARGS;
class PLEK_ECO_LUR;

// ---------------------------------------------------------- truth tables

// The positions where variable v is 1 (0xAAAA... for 0); 0 outside 0..5.
uint64_t truth_table_variable_mask(int v);
// The function with v fixed to 1 (0), repeated in both halves of v.
uint64_t truth_table_cofactor1(uint64_t t, int v);
uint64_t truth_table_cofactor0(uint64_t t, int v);
uint64_t truth_table_shift_up(uint64_t t, int v);
uint64_t truth_table_shift_down(uint64_t t, int v);
// Exchanges variables a and b (unchanged when a == b).
uint64_t truth_table_swap_variables(uint64_t t, int a, int b);

// ---------------------------------------------------------- port tables

// "DATAA".."DATAH" (exact) to the input port types 12..19; -1 otherwise.
int lut_port_type_by_name(const std::string& name);
// Port types 12..19 to the LUT variables 0..7; -1 otherwise.
int lut_port_variable(int port_type);

// Where a logic-module input sits in the mask: half 0 (C0, D0, E: the low 32
// bits), half 1 (C1, D1, F: the high 32 bits) or 2 (the shared A and B), and
// its variable inside a half (A 0, B 1, C 2, D 3, E or F 4).
struct LM_PORT_POSITION {
  int half = -1;
  int variable = -1;
  bool valid() const { return half >= 0 && variable >= 0; }
  bool operator==(const LM_PORT_POSITION&) const = default;
};
// "A", "B", "C0", "D0", "E", "C1", "D1", "F" (exact) to their port types; -1 otherwise.
int lm_port_type_by_name(const std::string& name);
// A logic-module port type's position; {-1, -1} for other types.
LM_PORT_POSITION lm_port_position(int port_type);
// The port type at a position (variables 0 and 1 are A and B in any half); -1 when none.
int lm_port_type_at(LM_PORT_POSITION position);

// ---------------------------------------------------------- rotation masks

// How a LUT's inputs are used when one of them is rotated.
enum class LUT_ROTATION_MODE { NORMAL, ARITHMETIC, EXTENDED };

// Whether the rotation of LUT variable g onto l is allowed in the mode
// (after the two have been ordered as the word orders them).
bool lut_rotation_allowed(LUT_ROTATION_MODE mode, int g, int l);
// The table after the connections of LUT variables g and l were exchanged,
// for a LUT in the given mode: NORMAL exchanges the two variables over the
// whole table; ARITHMETIC does so in the two 4-input quarters of the low half
// (the high half becomes 0); EXTENDED follows the extended LUT's pairs
// (0,1), (0,4), (1,4) over the whole table, (2,3) in the half with
// variable 5 = 0 and (5,6) as variables 2 and 3 of the half with variable 5 = 1.
uint64_t lut_rotation_mask(uint64_t t, int g, int l, LUT_ROTATION_MODE mode);
// The table of a logic module after the connections at positions p and q were
// exchanged: over the whole table when either is a shared position (F then
// counts as variable 5), otherwise inside q's half.
uint64_t lm_rotation_mask(uint64_t t, LM_PORT_POSITION p, LM_PORT_POSITION q);

// The table with the input of LUT variable v taken inverted (v = 0..5).
// False for other variables, leaving the table as it is.
bool absorb_input_inversion(uint64_t& table, int v);

// ---------------------------------------------------------- netlist tests

// Whether the connection into an input port may be changed: the port's node
// is modifiable, or the port's driver is (through hierarchy).
bool is_iterm_modifiable(const NLX_ATOM_ITERM* iterm);
// A logic module whose C0/C1 and D0/D1 pairs are connected to the same drivers.
bool is_6lut_logic_module(const NLX_ATOM_NODE* node);
// Whether the routing (the environment's chip routing when null) holds a
// sink record for the input port.
bool has_iterm_routing(const NLX_ATOM_ITERM* iterm, const NLX_RE_ROUTING* routing = nullptr);
// Number of LUT inputs the node's function uses (LUTs and logic modules).
uint32_t get_num_lut_inputs(const NLX_ATOM_NODE* node);

// ---------------------------------------------------------- the words

// invert_lutmask <node>: complements the function of a LUT or logic module.
bool parse_invert_lutmask(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS& args);
// invert_lutmask_input <port>: the LUT reads that input inverted from now on.
bool parse_invert_lutmask_input(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS& args);
// rotate_lut_input <port> <DATAA..DATAH>: moves (or swaps) a LUT input.
bool parse_rotate_lut_input(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS& args);
// rotate_lm_input <port> <A|B|C0|C1|D0|D1|E|F> [6lut]: the same on a logic module.
bool parse_rotate_lm_input(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS& args);
