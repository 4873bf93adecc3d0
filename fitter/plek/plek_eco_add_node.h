// The edit word add_node: a new LUT, register, constant driver, wire or
// inverter LUT, arithmetic LUT, logic module, or a copy of an existing node,
// created unplaced in the netlist its hierarchical name belongs to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <tcl.h>

class ARX_INSTANCE_NAME;
class NLX_ATOM_NETLIST;
class NLX_ATOM_NODE;
class OBIK_ARGS;
class PLEK_ECO_LUR;

// add_node <name> <kind> [mask | reference] [port_maps]
//   kinds: lut, ff, ravel_ff, volu, vcc, gnd, wirelut, wirelut_no_dup,
//   inverter_lut, arith_lut, logic_module, clk_pulse, duplicate <reference>,
//   or the name of the node to copy.
bool parse_add_node(PLEK_ECO_LUR& lur, Tcl_Interp* interp, const OBIK_ARGS& args);

// A copy of `reference` named after `name` (made unique with the prefix
// "eco_duplicate"); false when the reference cannot be copied.
bool create_eco_node(PLEK_ECO_LUR& lur, const std::string& name, NLX_ATOM_NODE* reference, bool copy_port_maps);

// The netlist a node of the hierarchical name `name` is created in: the
// top netlist for a one-level name, else the netlist of the partition that
// holds the deepest existing instance of the name's parent path. Null
// without an environment or when the partition has no netlist.
NLX_ATOM_NETLIST* get_netlist_for_new_name(std::string name);

// A LUT mask text: "0b" with binary digits, "0x" with hex digits, or
// decimal digits; empty for an empty or malformed text (or one beyond 64 bits).
std::optional<uint64_t> parse_lut_mask_text(const std::string& text);

// The truth table of a wire LUT (the output follows DATAA).
inline constexpr uint64_t PLEK_WIRE_LUT_TABLE = 0xAAAAAAAAAAAAAAAAull;

// A LUT made through the engine with only its main output (named after the
// node), holding `table` over `inputs` variables, with unconnected data
// inputs DATAA.. for each variable. Null (the engine's reason in its
// last_error) when the engine refuses.
NLX_ATOM_NODE* create_lut(PLEK_ECO_LUR& lur, ARX_INSTANCE_NAME* iname, NLX_ATOM_NETLIST* netlist, uint32_t inputs,
                          uint64_t table);

// A clock-pulse generator (inputs DIRECT_INPUT and DELAY_INPUT, output
// PULSE named after the node) made through the engine in `netlist`, named
// after `name` (numbered with the prefix "eco_clk_pulse" when empty or
// taken; `name` becomes the name given), with its names registered. Null
// when the engine refuses (its reason in last_error).
NLX_ATOM_NODE* create_clk_pulse_atom(PLEK_ECO_LUR& lur, NLX_ATOM_NETLIST& netlist, std::string& name);
