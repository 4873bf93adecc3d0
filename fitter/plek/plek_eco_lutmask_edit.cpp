// The LUT-mask edit behind the eco word __legacy_modify_lutmask: a new truth
// table for one LUT cell or logic module, given as a binary or hexadecimal
// mask or as an equation, written through the edit engine, refused when it
// uses an input that has no connection, legalised and recorded.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "lur/lur.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_lutmask.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_eco_basic.h"
#include "plek_eco_lur.h"
#include "plek_eco_masks.h"
#include "plek_eco_reports.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_messages.h"
#include "plek_place_node.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"

namespace PLEK_ECO_BASIC {

namespace {

constexpr int k_lutmask_max_num_inputs = 6;

// The value of `digits` in `base` (2 or 16); empty when a character is no
// digit of the base or the value needs more than 64 bits. No digits give 0.
std::optional<uint64_t> digits_value(const std::string& digits, int base)
{
  uint64_t value = 0;
  const int bits = base == 2 ? 1 : 4;
  for (char ch : digits) {
    int d = -1;
    if (ch >= '0' && ch <= '9') d = ch - '0';
    else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
    if (d < 0 || d >= base) return std::nullopt;
    if (value >> (64 - bits)) return std::nullopt;
    value = (value << bits) | uint64_t(d);
  }
  return value;
}

// The leading decimal part of a text as int (blanks and a sign allowed,
// the rest ignored); 0 when there is none, out of range when it overflows.
long leading_decimal(const std::string& text)
{
  errno = 0;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  return errno == ERANGE ? -1 : value;
}

// Whether an input port of the node has a driver or a constant tie.
bool input_connected(const NLX_ATOM_NODE* node, uint16_t type)
{
  const NLX_ATOM_ITERM* port = node->get_input_term_by_type(type, 0);
  return port && (port->get_source(NLX_TRAVERSE_LOCAL) || port->is_vcc_or_gnd());
}

// The first input port a table uses that has no connection; -1 when none.
int first_unconnected_used_input(const NLX_ATOM_NODE* node, const NLX_LUTMASK& mask)
{
  if (node->is_logic_module()) {
    // Each half of the table is a 5-input function of the shared A and B and
    // of its own C, D and E (or F).
    for (int half = 0; half < 2; ++half) {
      const uint64_t part = (mask.get_value() >> (32 * half)) & 0xFFFFFFFFull;
      const NLX_LUTMASK half_mask(5, part);
      for (int v = 0; v < 5; ++v) {
        if (!half_mask.depends_on(uint32_t(v))) continue;
        const int type = lm_port_type_at({v < 2 ? 2 : half, v});
        if (type >= 0 && !input_connected(node, uint16_t(type))) return type;
      }
    }
    return -1;
  }
  if (CUT_LCELL_UTIL::is_arithmetic_cell(node)) {
    // A chain cell's operands are the table's two low quarters over DATAA..DATAD.
    for (uint64_t quarter : {mask.get_value() & 0xFFFF, mask.get_value() >> 16 & 0xFFFF})
      for (int v = 0; v < 4; ++v)
        if (NLX_LUTMASK(4, quarter).depends_on(uint32_t(v)) && !input_connected(node, uint16_t(NLX_IPORT::DATAA + v)))
          return NLX_IPORT::DATAA + v;
    return -1;
  }
  for (int v = 0; v < k_lutmask_max_num_inputs; ++v)
    if (mask.depends_on(uint32_t(v)) && !input_connected(node, uint16_t(NLX_IPORT::DATAA + v)))
      return NLX_IPORT::DATAA + v;
  return -1;
}

}  // namespace

std::optional<uint64_t> parse_mask_value(const std::string& text)
{
  if (text.size() < 2 || text[0] != '0') return std::nullopt;
  if (text[1] == 'b') return digits_value(text.substr(2), 2);
  if (text[1] == 'x') return digits_value(text.substr(2), 16);
  return std::nullopt;
}

bool parse_modify_lutmask(Tcl_Interp*, const OBIK_ARGS& args)
{
  std::string mask_text = args.get_one_arg_pos_option(PLEK_ARG_arg1);
  const std::string count_text = args.get_one_arg_pos_option(PLEK_ARG_arg2);
  const std::string node_name = args.get_one_arg_pos_option(PLEK_ARG_arg3);
  PLEK_DEBUG("parse_modify_lutmask: {} {} {}", mask_text, count_text, node_name);
  std::string equation;
  if (mask_text.rfind("EQ:", 0) == 0) {
    equation = mask_text.substr(3);
    mask_text.clear();
  }
  const long count = leading_decimal(count_text);
  if (count < 1 || count > k_lutmask_max_num_inputs) {
    post_eco_error("ECO: Invalid number of LUT inputs \"%s\": it must be from 1 to 6.", count_text);
    return false;
  }
  NLX_LUTMASK function;
  if (!mask_text.empty()) {
    for (char& ch : mask_text) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    const std::optional<uint64_t> value = parse_mask_value(mask_text);
    // A value with bits beyond the table of `count` inputs is refused rather
    // than cut short.
    const bool fits = value && (count == 6 || (*value >> (1u << count)) == 0);
    if (!fits) {
      PLEK_DEBUG("Lutmask value invalid format");
      post_eco_message(msg_PLEK_ECO_INVALID_MASK_VALUE(mask_text));
      return false;
    }
    function.set_value(uint32_t(count), *value);
  } else {
    PLEK_DEBUG("modify_lutmask: equation is {}", equation);
    if (!function.set_equation(equation, true)) {
      PLEK_DEBUG("Invalid lutmask equation");
      post_eco_message(msg_PLEK_ECO_INVALID_MASK_VALUE(equation));
      return false;
    }
  }
  return modify_lutmask(node_name, function, equation);
}

bool modify_lutmask(const std::string& name, const NLX_LUTMASK& function, const std::string& equation)
{
  PLEK_DEBUG("ECO: modify_lutmask - atom({}), num={}, mask={}, eqn=({})", name, function.get_num_inputs(),
             function.get_value(), equation);
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (!lur) PLEK_INTERNAL_ERROR("lur");
  const LUR_CHECKPOINT_ID entry = lur->get_checkpoint_id();
  const size_t position = get_checkpoint_position(lur->checkpoints(), entry);
  restore_checkpoint_guard guard{int32_t(entry)};

  NLX_ATOM_NODE* node = find_atom_or_report(name);
  if (!node) return false;
  const std::string short_name = node_short_name(node);
  if (!node->is_lcell_comb() && !node->is_logic_module()) {
    PLEK_DEBUG("{} is not an lcell atom.", name);
    post_eco_message(msg_PLEK_ECO_NOT_LCELL(short_name));
    return false;
  }
  const NLX_LUTMASK old(get_num_lut_inputs(node), node->get_lutmask().get_value());
  if (!lur->engine().set_lutmask(node, function)) {
    post_eco_error("ECO: Unable to modify lutmask on node %s: %s", short_name, lur->engine().last_error());
    return false;
  }
  if (const int unconnected = first_unconnected_used_input(node, function); unconnected >= 0) {
    if (!get_eco_state().suppress_errors)
      post_eco_error("ECO: The LUT mask of node %s uses input %s, which is not connected.", short_name,
                     nlx_input_port_name(uint16_t(unconnected)));
    lur->engine().set_lutmask(node, old);
    post_eco_message(msg_PLEK_ECO_LUTMASK_MOD_FAIL(short_name));
    return false;
  }
  if (!is_unplaced_lut_or_ff(node) && !legalize_eco_edit()) {
    PLEK_DEBUG("Legalization failed");
    return false;
  }
  save_report_table(make_lutmask_changes_table("Modify LUT-mask", {short_name, node->get_instance_name()},
                                               old.get_value(), node->get_lutmask().get_value(), equation,
                                               int(lur->checkpoints().size()), int(position)),
                    obik_is_ipc_sh_mode());
  guard.disarm();
  return true;
}

}  // namespace PLEK_ECO_BASIC
