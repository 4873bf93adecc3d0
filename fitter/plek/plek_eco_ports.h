// Small port and node routines shared by edit and query words: port types
// from names, output ports by name, integer positional arguments, carry
// chains, and the colour scale of the slack reports.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

class NLX_ATOM_NODE;
class NLX_ATOM_OTERM;
class OBIK_ARGS;

// Port types by name, without regard to case, with or without the symbol
// prefix "DB_IPORT_" / "DB_OPORT_" ("dataa", "DB_IPORT_DATAA"); empty for a
// name no port type has.
std::optional<uint16_t> input_port_type_from_name(const std::string& name);
std::optional<uint16_t> output_port_type_from_name(const std::string& name);

// The number of bits of input port `type` on `node`: one for single-bit
// ports; the data and address buses of RAM and MAC blocks have as many bits
// as the device has pins for them. Ports of hierarchy nodes (boxes,
// boundary ports) take any index.
uint32_t input_port_width(const NLX_ATOM_NODE* node, uint16_t type);
// Whether `index` names a bit of input port `type` of `node`, or a port the
// node already has (and fits the 16-bit literal index).
bool input_port_index_fits(const NLX_ATOM_NODE* node, uint16_t type, uint32_t index);
// Empty when the index fits; otherwise why not, with the node shown as
// `node_text` ("Port DATAA of node n has 1 bit; index 2 is beyond it.").
std::string input_port_index_problem(const NLX_ATOM_NODE* node, uint16_t type, uint32_t index,
                                     const std::string& node_text);

struct PLEK_OUTPUT_PORT_REF {
  uint16_t type = 0;
  uint16_t literal_index = 0;
  bool operator==(const PLEK_OUTPUT_PORT_REF&) const = default;
};
// The output port type and index a name such as "combout", "Q" or "q[0]"
// stands for on `node`; empty when the node has no such output port (an
// index beyond the port's width included).
std::optional<PLEK_OUTPUT_PORT_REF> parse_node_output_port_type(const NLX_ATOM_NODE* node, const std::string& name);

// The first output port of `ports` whose port name equals `name` without
// regard to case and whose literal index is `index`; null when none.
NLX_ATOM_OTERM* find_output_port_by_name(std::span<NLX_ATOM_OTERM* const> ports, const std::string& name,
                                         uint32_t index);

// Positional argument `index` (1..9) read as a decimal int (a leading
// number is enough); -1 when it is no number or out of range.
int get_int_pos_option(const OBIK_ARGS& args, int index);
// The same rule on a text.
int read_int_or_minus_one(const std::string& text);

// Whether some node of the range is a LUT or logic module that is part of a
// carry chain.
bool any_atom_in_carry_chain(std::span<NLX_ATOM_NODE* const> nodes);

// The colour of `value` on the scale (c0 at range.first, c1 at range.second),
// as 0xRRGGBB; values outside the range are clamped. An empty range
// (first not below second) is an internal error.
uint32_t value_to_gradient_rgb(double value, std::pair<double, double> range, std::pair<uint32_t, uint32_t> scale);

// Over candidates given by their four slacks, those whose smallest slack is
// 0 or less: the smaller of `bound` and their smallest first slack.
int32_t min_failing_candidate_slack(std::span<const std::array<int32_t, 4>> candidates, int32_t bound);
