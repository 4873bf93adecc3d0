// The I/O-setting edits behind the eco words __legacy_modify_io_*: the
// current strength and slew rate of an output pin's buffer and the delay
// chains of a pad. Each resolves the named pin to its pad, checks the kind of
// pad and the value against what the back end allows for it, writes through
// the edit engine, switches incremental timing off, legalises and records one
// row; a refused edit leaves the netlist as it was.
#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include "lur/lur.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_eco_basic.h"
#include "plek_eco_lur.h"
#include "plek_eco_reports.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_messages.h"
#include "plek_modifiable_attribute.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"

namespace PLEK_ECO_BASIC {

namespace {

// Turns a pin name and a requested value into a checked parameter write on a pad or on the output
// buffer that drives it. The three modify methods follow one sequence: note the current
// checkpoint, set up a restore guard, find the node, resolve it to its pad, validate the value,
// write, and test the changed atom. All of them end in finish_io_edit, which legalises the whole
// edit and only then disarms the guard. They share the PLEK_ECO_LUR instance, whose engine
// performs the writes and whose checkpoint list supplies the numbers in the report row.
struct DELAY_CHAIN_INFO {
  // Compared exactly with the caller's word, so "oe" matches and "OE" does not.
  const char* word;
  // Name shown to the user in the range error and in the report row.
  const char* setting;
  uint16_t parameter;
  bool output_side;  // output and oe chains need an output or bidirectional pad
  const char* debug_name;
};

const DELAY_CHAIN_INFO k_delay_chains[] = {
    {"input", "Input Delay Chain", NLX_UINT_PARAM_INPUT_DELAY_CHAIN, false, "INPUT"},
    {"output", "Output Delay Chain", NLX_UINT_PARAM_OUTPUT_DELAY_CHAIN, true, "OUTPUT"},
    {"oe", "OE Delay Chain", NLX_UINT_PARAM_OE_DELAY_CHAIN, true, "OE"},
    {"data", "IO_12_LANE Input Data Delay Chain", NLX_UINT_PARAM_IO_12_LANE_DATA_DELAY_CHAIN, false,
     "IO_12_LANE_INPUT_DATA"},
    {"strobe", "IO_12_LANE Input Strobe Delay Chain", NLX_UINT_PARAM_IO_12_LANE_STROBE_DELAY_CHAIN, false,
     "IO_12_LANE_INPUT_STROBE"},
};

// A design port resolves to its pad; any other node stays.
NLX_ATOM_NODE* resolve_pad(NLX_ATOM_NODE* node, bool output_only)
{
  // A port that leads to no pad-side node is returned unchanged, so callers must still test the
  // result with is_io_pad or look for its buffer.
  NLX_ATOM_NODE* pad = node;
  // An output port is followed backwards to the node that drives its D input, since the pad lies
  // upstream of the port.
  if (node->is_port() && node->is_output()) {
    const NLX_ATOM_ITERM* in = node->get_input_term_by_type(NLX_IPORT::D, 0);
    const NLX_ATOM_OTERM* src = in ? in->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
    // An input port is followed forwards to its first fan-out instead. With output_only set this
    // step is skipped and the input port comes back as it was.
    if (src) pad = src->get_my_node();
  } else if (!output_only && node->is_port() && node->is_input()) {
    const NLX_ATOM_OTERM* out = node->get_output_term_by_type(NLX_OPORT::BOUNDARY, 0);
    const NLX_ATOM_ITERM* sink = out ? out->get_first_fanout(NLX_TRAVERSE_FLATTEN) : nullptr;
    if (sink) pad = sink->get_my_node();
  }
  if (pad != node) PLEK_DEBUG("pad is {}", pad->get_string_hpath());
  return pad;
}

// The output buffer that drives a pad; null for an input-only pad.
NLX_ATOM_NODE* pad_output_buffer(const NLX_ATOM_NODE* pad)
{
  // Each step may come up empty: no such terminal, no source, or a source that is not an output
  // buffer. All three give null.
  const NLX_ATOM_ITERM* in = pad->get_input_term_by_type(NLX_IPORT::PAD_FROM_OBUF, 0);
  const NLX_ATOM_OTERM* src = in ? in->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
  return src && src->get_my_node()->is_io_obuf() ? src->get_my_node() : nullptr;
}

bool pad_is_output(const NLX_ATOM_NODE* pad) { return pad_output_buffer(pad) != nullptr; }

// A pad counts as an input when at least one of its output terminals has a fan-out. This is
// independent of pad_is_output, so a bidirectional pad can pass both tests.
bool pad_is_input(const NLX_ATOM_NODE* pad)
{
  for (const NLX_ATOM_OTERM* o : pad->oterms())
    if (o->get_first_fanout(NLX_TRAVERSE_FLATTEN)) return true;
  return false;
}

// Searches the definition of the node's atom type for the parameter id. Null means that the type
// has no definition or does not list the parameter, and callers must handle both.
const NLX_PARAM_DEFINITION* param_definition(const NLX_ATOM_NODE* node, uint16_t id)
{
  if (const NLX_ATOM_DEFINITION* d = nlx_find_atom_definition(node->get_atom_type()))
    for (const NLX_PARAM_DEFINITION& p : d->params)
      if (p.id == id) return &p;
  return nullptr;
}

bool is_virtual_pin(const NLX_ATOM_NODE* node)
{
  // The legality of the bit is asked first, so test_bit is not reached when the bit is not legal.
  return NLX_ATOM_NODE::bit_is_legal(NLX_ATOM_BITS_VPIN) && node->test_bit(NLX_ATOM_BITS_VPIN);
}

// Refuses a node of the wrong kind; a virtual pin is named as such, with the
// name the user gave.
bool refuse_kind(const std::string& setting, const std::string& kind, const NLX_ATOM_NODE* resolved,
                 const std::string& name)
{
  // The result is false in every case, so a caller can post the refusal and leave in one return
  // statement.
  post_msg_with_report_flag(msg_PLEK_ECO_INVALID_IO_TYPE(setting, kind), false);
  if (is_virtual_pin(resolved)) post_msg_with_report_flag(msg_PLEK_ECO_PIN_IS_VIRTUAL_PIN(name), false);
  return false;
}

// Gives the shared edit object as a reference; a missing instance is an internal error, so callers
// need no null check.
PLEK_ECO_LUR& edit_context()
{
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (!lur) PLEK_INTERNAL_ERROR("lur");
  return *lur;
}

// Steps after the write: incremental timing off, legalisation, the row.
bool finish_io_edit(restore_checkpoint_guard& guard, size_t position, const std::string& name, NLX_ATOM_NODE* node,
                    const std::string& setting, const std::string& old_text, const std::string& new_text)
{
  // Runs even when the setting already had the requested value, because the callers skip only the
  // write and not this method. The message is posted whether or not an interpreter was found.
  if (get_eco_state().run_idat) {
    if (Tcl_Interp* interp = obik_get_interpreter()) obik_tcl_eval_words(interp, {"eco", "disable_idat"});
    post_msg_with_report_flag(msg_PLEK_ECO_IO_TURN_INCREMENTAL_TIMING_OFF(), false);
  }
  // Returning here leaves the guard armed, unlike the successful path below.
  if (!legalize_eco_edit()) {
    PLEK_DEBUG("Legalization failed");
    return false;
  }
  // The checkpoint count is read after legalisation, while position was taken before the edit
  // began, so the row can relate the two.
  save_report_table(make_io_setting_changes_table({name, node->get_instance_name()}, setting, old_text, new_text,
                                                  int(edit_context().checkpoints().size()), int(position)),
                    obik_is_ipc_sh_mode());
  guard.disarm();
  return true;
}

std::string upper(std::string text)
{
  // The cast matters because toupper is undefined for a negative char other than EOF, which bytes
  // above 127 can be where char is signed.
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool modify_current_strength(const std::string& name, const std::string& value)
{
  PLEK_DEBUG("ECO: modify_current_strength - pin({}), val={}", name, value);
  PLEK_ECO_LUR& lur = edit_context();
  // The checkpoint and its position are taken before any lookup or write, so they describe the
  // state on entry. The guard built from them covers every return below.
  const LUR_CHECKPOINT_ID entry = lur.get_checkpoint_id();
  const size_t position = get_checkpoint_position(lur.checkpoints(), entry);
  restore_checkpoint_guard guard{int32_t(entry)};
  NLX_ATOM_NODE* node = find_atom_or_report(name);
  if (!node) return false;
  NLX_ATOM_NODE* pad = resolve_pad(node, false);
  if (!pad->is_io_pad()) return refuse_kind("Current Strength", "I/O", pad, name);
  // The strength is a setting of the pad's output buffer.
  NLX_ATOM_NODE* buffer = pad_output_buffer(pad);
  if (!buffer) return refuse_kind("Current Strength", "output or bidir", pad, name);
  const NLX_PARAM_DEFINITION* def = param_definition(buffer, NLX_ENUM_PARAM_CURRENT_STRENGTH);
  if (!def) return refuse_kind("Current Strength", "output or bidir", pad, name);
  // The engine stores the strength as an index into enum_values, not as text. The input is put in
  // upper case first, so with the values A, B, C the request "b" finds B and gives index 1.
  const auto it = std::find(def->enum_values.begin(), def->enum_values.end(), upper(value));
  if (it == def->enum_values.end()) {
    PLEK_DEBUG("ECO: invalid current strength value ({}), will need to promote this to an error", value);
    post_msg_with_report_flag(msg_PLEK_ECO_INVALID_CURRENT_STRENGTH_VALUE(), false);
    return false;
  }
  const int64_t now = int64_t(it - def->enum_values.begin());
  // A negative stored index is treated as 0, which keeps the conversion to size_t below from
  // becoming a huge number. An index past the end of the list gives an empty old text.
  const int64_t old = std::max<int64_t>(buffer->get_enum_parameter_value(NLX_ENUM_PARAM_CURRENT_STRENGTH, 0), 0);
  const std::string old_text = size_t(old) < def->enum_values.size() ? def->enum_values[size_t(old)] : "";
  if (now == old) {
    PLEK_DEBUG("ECO: Orig current strength value is the same as {}, doing nothing. ", value);
  } else {
    lur.engine().set_atom_parameter(buffer, LUR_ENUM_PARAM{NLX_ENUM_PARAM_CURRENT_STRENGTH}, now);
    // The test needs the new value in place, so the write comes first and the old index is written
    // back if the atom is refused.
    if (!check_atom_post_fit_legality(buffer)) {
      lur.engine().set_atom_parameter(buffer, LUR_ENUM_PARAM{NLX_ENUM_PARAM_CURRENT_STRENGTH}, old);
      return false;
    }
  }
  return finish_io_edit(guard, position, name, node, "Current Strength", old_text, *it);
}

bool modify_delay_chain(const std::string& name, int value, const std::string& kind_word)
{
  const DELAY_CHAIN_INFO* kind = nullptr;
  for (const DELAY_CHAIN_INFO& k : k_delay_chains)
    if (kind_word == k.word) kind = &k;
  PLEK_DEBUG("ECO: modify_delay_chain - pin({}), val={}, type=({})", name, value, kind ? kind->debug_name : "UNKNOWN");
  // The word is checked before the edit object is touched, so an unknown chain posts its error
  // without a checkpoint or guard.
  if (!kind) {
    post_eco_error("ECO: \"%s\" is not a delay chain; use input, output, oe, data or strobe.", kind_word);
    return false;
  }
  PLEK_ECO_LUR& lur = edit_context();
  const LUR_CHECKPOINT_ID entry = lur.get_checkpoint_id();
  const size_t position = get_checkpoint_position(lur.checkpoints(), entry);
  restore_checkpoint_guard guard{int32_t(entry)};
  NLX_ATOM_NODE* node = find_atom_or_report(name);
  if (!node) return false;
  NLX_ATOM_NODE* pad = resolve_pad(node, false);
  if (!pad->is_io_pad()) return refuse_kind("Delay Chain", "I/O", pad, name);
  // The test follows the direction of the chosen chain: "output" and "oe" need a driving buffer,
  // the other three need a fan-out from the pad.
  if (kind->output_side ? !pad_is_output(pad) : !pad_is_input(pad))
    return refuse_kind("Delay Chain", kind->output_side ? "output or bidir" : "input or bidir", pad, name);
  const NLX_PARAM_DEFINITION* def = param_definition(pad, kind->parameter);
  // Without a definition both limits are 0, so 0 is the one value accepted. With limits 0 and 63,
  // a request for 64 is refused and 63 passes.
  const int64_t min = def ? def->range_min : 0, max = def ? def->range_max : 0;
  if (value > max || value < min) {
    post_eco_error("ECO: The specified %s value %d is invalid. It must be an integer ranging from %d to %d.",
                   kind->setting, value, int(min), int(max));
    return false;
  }
  const uint64_t old = pad->get_uint_parameter_value(kind->parameter, 0);
  if (old == uint64_t(value)) {
    PLEK_DEBUG("Doing nothing. Values are the same");
  } else {
    lur.engine().set_atom_parameter(pad, LUR_UINT_PARAM{kind->parameter}, uint64_t(value));
    if (!check_atom_post_fit_legality(pad)) {
      lur.engine().set_atom_parameter(pad, LUR_UINT_PARAM{kind->parameter}, old);
      return false;
    }
    // The input chain has a companion register chain that receives the same value, so setting 5
    // writes 5 to both. This happens only after the pad has passed its own check, and not when the
    // value is unchanged.
    if (kind->parameter == NLX_UINT_PARAM_INPUT_DELAY_CHAIN)
      lur.engine().set_atom_parameter(pad, LUR_UINT_PARAM{NLX_UINT_PARAM_INPUT_REGISTER_DELAY_CHAIN}, uint64_t(value));
  }
  return finish_io_edit(guard, position, name, node, kind->setting, std::to_string(old), std::to_string(value));
}

bool modify_slew_rate(const std::string& name, int value)
{
  PLEK_DEBUG("ECO: modify_slew_rate - pin({}), val={}", name, value);
  PLEK_ECO_LUR& lur = edit_context();
  const LUR_CHECKPOINT_ID entry = lur.get_checkpoint_id();
  const size_t position = get_checkpoint_position(lur.checkpoints(), entry);
  restore_checkpoint_guard guard{int32_t(entry)};
  NLX_ATOM_NODE* node = find_atom_or_report(name);
  if (!node) return false;
  // Only the output direction is followed here, because the slew rate belongs to the output buffer
  // and an input port has none to offer.
  NLX_ATOM_NODE* pad = resolve_pad(node, true);
  NLX_ATOM_NODE* buffer = pad->is_io_pad() ? pad_output_buffer(pad) : nullptr;
  if (!buffer) return refuse_kind("Slew Rate", "output or bidir", pad, name);
  // The fallback of -1 is handed in for a buffer without a stored value, and it would then appear
  // as the old value in the row.
  const int64_t old = buffer->get_int_parameter_value(NLX_INT_PARAM_SLEW_RATE, -1);
  PLEK_DEBUG("ECO: obuf is {}, orig slew rate = {}", buffer->get_string_hpath(), old);
  // The values the output buffer takes.
  const NLX_PARAM_DEFINITION* def = param_definition(buffer, NLX_INT_PARAM_SLEW_RATE);
  // The range is enforced only when the definition says it has one; otherwise the value goes on to
  // the legality checks.
  if (def && def->range_is_set && (value < def->range_min || value > def->range_max)) {
    post_eco_error("ECO: The specified Slew Rate value %d is invalid. It must be an integer ranging from %d to %d.",
                   value, int(def->range_min), int(def->range_max));
    return false;
  }
  if (old == value) {
    PLEK_DEBUG("ECO: Orig slew rate value is the same as {}, doing nothing. ", value);
  } else {
    lur.engine().set_atom_parameter(buffer, LUR_INT_PARAM{NLX_INT_PARAM_SLEW_RATE}, value);
    // Both the buffer and the pad it drives must accept the new rate, though only the buffer is
    // written. If either refuses, the old rate is put back.
    if (!check_atom_post_fit_legality(buffer) || !check_atom_post_fit_legality(pad)) {
      lur.engine().set_atom_parameter(buffer, LUR_INT_PARAM{NLX_INT_PARAM_SLEW_RATE}, old);
      return false;
    }
  }
  return finish_io_edit(guard, position, name, node, "Slew Rate", std::to_string(old), std::to_string(value));
}

}  // namespace PLEK_ECO_BASIC
