/*
 * Resolves port names and bit indexes to the 16-bit port types and literal indexes of the netlist,
 * and words the refusal when an input index does not fit. Names are looked up in two upper-cased
 * tables built on first use, so a lookup key must be upper-cased too. Output names are resolved
 * against a node: by its definition's port list when that is filled, by the table otherwise. The
 * remaining routines keep no state and serve integer arguments, carry chains, gradient colours and
 * slack minima.
 */
#include "plek_eco_ports.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

#include <QtGui/qrgb.h>

#include "nlx/cut_lcell.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"

namespace {

std::string upper(std::string text)
{
  // The cast matters: toupper is undefined for a negative char other than EOF.
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Names of every named port type of one direction, upper-cased, built once.
const std::map<std::string, uint16_t>& port_names(bool input)
{
  static const auto build = [](bool in) {
    std::map<std::string, uint16_t> names;
    // The counter is wider than the type it probes; a 16-bit one would wrap at 0xFFFF and never
    // end the loop.
    for (uint32_t t = 0; t <= 0xFFFF; ++t) {
      std::string name = in ? nlx_input_port_name(uint16_t(t)) : nlx_output_port_name(uint16_t(t));
      if (name == std::to_string(t)) continue;  // unnamed
      // emplace keeps the first entry, so of types sharing an upper-cased name the lowest number
      // wins.
      names.emplace(upper(name), uint16_t(t));
    }
    return names;
  };
  // The first call builds both tables, whichever direction it asks for.
  static const std::map<std::string, uint16_t> inputs = build(true);
  static const std::map<std::string, uint16_t> outputs = build(false);
  return input ? inputs : outputs;
}

std::optional<uint16_t> port_type_from_name(const std::string& name, bool input)
{
  std::string key = upper(name);
  const std::string prefix = input ? "DB_IPORT_" : "DB_OPORT_";
  // Only a prefix at the very start is cut: "DB_IPORT_DATAA" becomes "DATAA".
  if (key.rfind(prefix, 0) == 0) key.erase(0, prefix.size());
  const auto& names = port_names(input);
  auto it = names.find(key);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::optional<uint16_t> input_port_type_from_name(const std::string& name) { return port_type_from_name(name, true); }

std::optional<uint16_t> output_port_type_from_name(const std::string& name)
{
  return port_type_from_name(name, false);
}

uint32_t input_port_width(const NLX_ATOM_NODE* node, uint16_t type)
{
  // Stands for "no limit"; input_port_index_problem recognises it as a width above 0xFFFF.
  if (node->is_hierarchical()) return UINT32_MAX;
  // Pins per RAM slice (data), per RAM block (address) and per MAC slice.
  switch (type) {
  case NLX_IPORT::RAM_DATA: return node->is_ram_block() ? 2 : 1;
  case NLX_IPORT::RAM_ADDR: return node->is_ram_block() ? 32 : 1;
  case NLX_IPORT::MAC_DATA: return node->is_mac() ? 36 : 1;
  default: return 1;
  }
}

bool input_port_index_fits(const NLX_ATOM_NODE* node, uint16_t type, uint32_t index)
{
  // Must come before the cast below, which would turn 65536 into 0 and test the wrong terminal.
  if (index > 0xFFFF) return false;
  return index < input_port_width(node, type) || node->get_input_term_by_type(type, uint16_t(index));
}

std::string input_port_index_problem(const NLX_ATOM_NODE* node, uint16_t type, uint32_t index,
                                     const std::string& node_text)
{
  if (input_port_index_fits(node, type, index)) return {};
  const uint32_t width = input_port_width(node, type);
  // With an unlimited width, only the 16-bit bound can have refused the index.
  if (width > 0xFFFF)
    return safe_format("Port {} of node {} takes indexes up to 65535; index {} is beyond them.",
                       nlx_input_port_name(type), node_text, index);
  return safe_format("Port {} of node {} has {} bit{}; index {} is beyond it.", nlx_input_port_name(type), node_text,
                     width, width == 1 ? "" : "s", index);
}

std::optional<PLEK_OUTPUT_PORT_REF> parse_node_output_port_type(const NLX_ATOM_NODE* node, const std::string& name)
{
  BUS_NAME bus;
  try {
    bus = parse_bus_name(name);
  } catch (const std::exception&) {
    return std::nullopt;  // an index beyond 32 bits names no port
  }
  const std::string base = upper(bus.name);
  const NLX_ATOM_DEFINITION* def = node->get_definition();
  if (!def) PLEK_INTERNAL_ERROR("definition");
  if (!def->ordered_outputs.empty()) {
    // Ports of the definition are one bit wide.
    for (DB_OUTPUT_PORT_TYPE type : def->ordered_outputs)
      if (upper(nlx_output_port_name(type)) == base || "DB_OPORT_" + upper(nlx_output_port_name(type)) == base) {
        if (bus.index >= 1) return std::nullopt;
        return PLEK_OUTPUT_PORT_REF{type, 0};
      }
    return std::nullopt;
  }
  std::optional<uint16_t> type = output_port_type_from_name(base);
  // The bound on the index keeps the narrowing below lossless.
  if (!type || !node->has_output_of_type(*type) || bus.index > 0xFFFF) return std::nullopt;
  return PLEK_OUTPUT_PORT_REF{*type, uint16_t(bus.index)};
}

NLX_ATOM_OTERM* find_output_port_by_name(std::span<NLX_ATOM_OTERM* const> ports, const std::string& name,
                                         uint32_t index)
{
  // Unlike the lookups by type, this takes no "DB_OPORT_" prefix; null entries in the span are
  // skipped.
  const std::string wanted = upper(name);
  for (NLX_ATOM_OTERM* oterm : ports)
    if (oterm && upper(nlx_output_port_name(oterm->get_port_type())) == wanted && oterm->get_literal_index() == index)
      return oterm;
  return nullptr;
}

int read_int_or_minus_one(const std::string& text)
{
  try {
    // "12abc" gives 12; "abc" and "99999999999" throw and give -1, which a caller can't tell from
    // the text "-1".
    return std::stoi(text);
  } catch (const std::exception&) {
    return -1;
  }
}

int get_int_pos_option(const OBIK_ARGS& args, int index)
{
  // Index 1 is PLEK_ARG_arg1 itself, so the argument ids must be consecutive.
  return read_int_or_minus_one(args.get_one_arg_pos_option(PLEK_ARG_arg1 + index - 1));
}

bool any_atom_in_carry_chain(std::span<NLX_ATOM_NODE* const> nodes)
{
  return std::any_of(nodes.begin(), nodes.end(),
                     [](const NLX_ATOM_NODE* node) { return CUT_LCELL_UTIL::is_atom_part_of_chain(node); });
}

uint32_t value_to_gradient_rgb(double value, std::pair<double, double> value_range, std::pair<uint32_t, uint32_t> scale)
{
  // The strict order also keeps the divisor below from being zero.
  PLEK_ASSERT(value_range.first < value_range.second);
  const double v = std::clamp(value, value_range.first, value_range.second);
  const float t = float((v - value_range.first) / (value_range.second - value_range.first));
  // Signed channels let a scale fall: from 200 to 100 at t = 0.25 gives 175. Fractions are
  // truncated.
  auto mix = [t](int c0, int c1) { return uint32_t(int(float(c1 - c0) * t + float(c0))); };
  const QRgb c0 = scale.first;
  const QRgb c1 = scale.second;
  // Each channel stays within 0 to 255, so the shifted parts can't overlap; alpha is dropped.
  return mix(qRed(c0), qRed(c1)) << 16 | mix(qGreen(c0), qGreen(c1)) << 8 | mix(qBlue(c0), qBlue(c1));
}

int32_t min_failing_candidate_slack(std::span<const std::array<int32_t, 4>> candidates, int32_t bound)
{
  // With bound 50, {30, -5, 80, 90} fails through its -5 and lowers the result to 30, its first
  // slack; {10, 20, 30, 40} has no slack at or below 0 and is ignored. Without a failing candidate
  // the bound comes back.
  int32_t result = bound;
  for (const auto& slacks : candidates)
    if (*std::min_element(slacks.begin(), slacks.end()) <= 0) result = std::min(result, slacks[0]);
  return result;
}
