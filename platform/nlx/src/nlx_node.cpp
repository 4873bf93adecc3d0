// Nodes, terms, connections, parameters, definitions and the node factory.
#include <algorithm>
#include <bit>
#include <cstring>
#include <fmt/format.h>

#include "arx/arx_names.h"
#include "msg/msg.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_params.h"
#include "nlx/owlt.h"
#include "nlx_internal.h"

// ------------------------------------------------------------ process state

namespace {
// One instance serves the process and no lock guards it. The listener getter, the placement
// functions and nlx_raise_next_id_past step aside while NLX_ASIDE_READ is active.
struct NLX_PROCESS_STATE {
  NLX_ATOM_ID next_id = 1;
  // Counts the open NLX_ATOM_ALLOW_ID_MANIPULATION objects, so nested scopes work and the
  // permission ends with the last.
  int id_scopes = 0;
  NLX_CHANGE_LISTENER* listener = nullptr;
  // Goes up by one with each logged move and each wholesale change, so equal numbers mean that
  // nothing has been recorded in between.
  uint64_t placement_generation = 1;
  // The moves since placement_log_start, each told by its atom.
  std::vector<NLX_PLACEMENT_CHANGE> placement_log;
  // The oldest generation the log can still answer for. A reader that last looked before it has to
  // start afresh.
  uint64_t placement_log_start = 1;
};
constexpr size_t k_placement_log_size = size_t(1) << 15;
NLX_PROCESS_STATE& process_state()
{
  static NLX_PROCESS_STATE s;
  return s;
}
}  // namespace

// A thread reading a design aside (NLX_ASIDE_READ) hears and touches none of
// the process's state.
NLX_CHANGE_LISTENER* nlx_change_listener() { return NLX_ASIDE_READ::active() ? nullptr : process_state().listener; }
void nlx_set_change_listener(NLX_CHANGE_LISTENER* l) { process_state().listener = l; }

uint64_t nlx_placement_generation() { return process_state().placement_generation; }
// Declares that anything may have moved. With the generation going from 7 to 8, the start becomes
// 8 too, so a reader still at 7 gets false from nlx_placement_changes_since and must rebuild.
void nlx_placement_changed()
{
  if (NLX_ASIDE_READ::active()) return;
  auto& s = process_state();
  ++s.placement_generation;
  s.placement_log.clear();
  s.placement_log_start = s.placement_generation;
}

void nlx_placement_moved(const NLX_ATOM_NODE* n, const NLX_ATOM_NETLIST* was_in, uint32_t was_location,
                         NLX_ATOM_ID was_id)
{
  if (NLX_ASIDE_READ::active()) return;
  auto& s = process_state();
  // A full log is given up as one wholesale change, which bounds its memory at the price of a
  // rebuild for its readers.
  if (s.placement_log.size() >= k_placement_log_size) {
    nlx_placement_changed();
    return;
  }
  // Call this after the change: the new netlist, location and id are read from the node, and only
  // the old ones come from the caller. The entry carries the generation reached by the move.
  ++s.placement_generation;
  s.placement_log.push_back(NLX_PLACEMENT_CHANGE{s.placement_generation, n, was_in, nlx_listed_in(n), was_location,
                                                 n->get_location_index(), was_id, n->get_id()});
}

bool nlx_placement_changes_since(uint64_t generation, std::vector<NLX_PLACEMENT_CHANGE>& out)
{
  const auto& s = process_state();
  out.clear();
  // False means the log cannot tell, either because the moves were dropped or because the
  // generation lies ahead of the present one. It does not mean "no changes", which is true with an
  // empty list.
  if (generation < s.placement_log_start || generation > s.placement_generation) return false;
  // Generations rise along the log, so a binary search works. With entries 2, 3 and 4, a reader at
  // 3 gets entry 4 alone.
  auto first = std::upper_bound(s.placement_log.begin(), s.placement_log.end(), generation,
                                [](uint64_t g, const NLX_PLACEMENT_CHANGE& c) { return g < c.generation; });
  out.assign(first, s.placement_log.end());
  return true;
}

void nlx_raise_next_id_past(NLX_ATOM_ID id)
{
  if (NLX_ASIDE_READ::active()) return;
  auto& s = process_state();
  // Moves the counter up and not down: id 12 makes the next id 13 unless it is higher already.
  if (id != NLX_INVALID_ATOM_ID && id >= s.next_id) s.next_id = id + 1;
}

NLX_ATOM_ALLOW_ID_MANIPULATION::NLX_ATOM_ALLOW_ID_MANIPULATION() { ++process_state().id_scopes; }
NLX_ATOM_ALLOW_ID_MANIPULATION::~NLX_ATOM_ALLOW_ID_MANIPULATION() { --process_state().id_scopes; }
bool NLX_ATOM_ALLOW_ID_MANIPULATION::active() { return process_state().id_scopes > 0; }

NLX_ATOM_ID NLX_ATOM_NODE::get_next_id() { return process_state().next_id; }

// Sets the counter to exactly v, lower values included, unlike nlx_raise_next_id_past. After
// lowering it, new nodes can repeat ids in use, and a netlist refuses to attach such a duplicate.
void NLX_ATOM_NODE::reset_next_id(NLX_ATOM_ID v)
{
  if (!NLX_ATOM_ALLOW_ID_MANIPULATION::active())
    MSG_INTERNAL_ERROR::report("NLX_ATOM_ALLOW_ID_MANIPULATION::active()", "nlx_atom_node", __FILE__, __LINE__);
  process_state().next_id = v;
}

ZTL_DEFINE_ENUM_TRANSLATOR(NLX_TRAVERSE, {0, "LOCAL"}, {1, "FLATTEN"}, {2, "NESTING"}, {3, "RAW"})

template <>
const ZTL_ENUM_TRANSLATOR& ztl_get_translator<NLX_ATOM_TYPE>()
{
  static const ZTL_ENUM_TRANSLATOR t = [] {
    ZTL_ENUM_TRANSLATOR x("NLX_ATOM_TYPE", {});
    // Names come straight from the definitions, so a type added there is translated without a
    // second table.
    for (const NLX_ATOM_DEFINITION* d : nlx_atom_definitions()) x.add(d->atom_type, d->name);
    return x;
  }();
  return t;
}

// ---------------------------------------------------------------- definitions

namespace {
using namespace NLX_IPORT;

NLX_PARAM_DEFINITION enum_param(const char* name, uint16_t id, bool modifiable, std::vector<std::string> values)
{
  NLX_PARAM_DEFINITION p;
  p.name = name;
  p.kind = NLX_PARAM_KIND::ENUM;
  p.id = id;
  p.user_modifiable = modifiable;
  p.enum_values = std::move(values);
  return p;
}
// The list must not be empty, as its extremes and its first value are read. The first value is the
// default, whether or not it is the smallest: {32, 64, 128} gives range 32 to 128 and default 32.
NLX_PARAM_DEFINITION uint_list_param(const char* name, uint16_t id, bool modifiable, std::vector<int64_t> values)
{
  NLX_PARAM_DEFINITION p;
  p.name = name;
  p.kind = NLX_PARAM_KIND::UINT;
  p.id = id;
  p.user_modifiable = modifiable;
  p.range_is_set = true;
  p.range_min = *std::min_element(values.begin(), values.end());
  p.range_max = *std::max_element(values.begin(), values.end());
  p.default_value = values.front();
  // The move empties `values`, so it has to follow the reads above.
  p.valid_values = std::move(values);
  return p;
}
// A number in [min, max] of that kind.
NLX_PARAM_DEFINITION range_param(NLX_PARAM_KIND kind, const char* name, uint16_t id, bool modifiable, int64_t min,
                                 int64_t max)
{
  NLX_PARAM_DEFINITION p;
  p.name = name;
  p.kind = kind;
  p.id = id;
  p.user_modifiable = modifiable;
  p.range_is_set = true;
  p.range_min = min;
  p.range_max = max;
  return p;
}
NLX_PARAM_DEFINITION int_param(const char* name, uint16_t id, int64_t min, int64_t max)
{
  return range_param(NLX_PARAM_KIND::INT, name, id, true, min, max);
}
// A delay chain of an I/O pad: 0 (none) to 63 steps.
NLX_PARAM_DEFINITION delay_chain_param(const char* name, uint16_t id)
{
  return range_param(NLX_PARAM_KIND::UINT, name, id, false, 0, 63);
}
// Slew rate of an output buffer: 0 (slowest) to 3 (fastest).
NLX_PARAM_DEFINITION slew_rate_param()
{
  NLX_PARAM_DEFINITION p = int_param("slew_rate", NLX_INT_PARAM_SLEW_RATE, 0, 3);
  // int_param marks its result as user modifiable, which is taken back here.
  p.user_modifiable = false;
  p.default_value = 3;
  return p;
}
NLX_PARAM_DEFINITION bool_param(const char* name, uint16_t id)
{
  NLX_PARAM_DEFINITION p;
  p.name = name;
  p.kind = NLX_PARAM_KIND::BOOL;
  p.id = id;
  return p;
}
NLX_PARAM_DEFINITION flag_param(const char* name, uint16_t id, uint32_t bits)
{
  NLX_PARAM_DEFINITION p;
  p.name = name;
  p.kind = NLX_PARAM_KIND::FLAGS;
  p.id = id;
  p.flag_bits = bits;
  return p;
}
// Works on a copy and returns it, so it can wrap another maker inside the definition table.
NLX_PARAM_DEFINITION with_default(NLX_PARAM_DEFINITION p, int64_t value)
{
  p.default_value = value;
  return p;
}
NLX_PARAM_DEFINITION pulse_width()
{
  return enum_param("pulse_width", NLX_ENUM_PARAM_PULSE_WIDTH, false, {"0", "1", "2", "3", "4", "5", "6", "7"});
}

// The counters and phase shifts of a PLL (nlx_params.h).
std::vector<NLX_PARAM_DEFINITION> pll_params()
{
  static const char* const counters[] = {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8"};
  static const char* const phases[] = {"c0_phase", "c1_phase", "c2_phase", "c3_phase", "c4_phase",
                                       "c5_phase", "c6_phase", "c7_phase", "c8_phase"};
  auto counter = [](const char* name, uint16_t id) {
    return with_default(range_param(NLX_PARAM_KIND::UINT, name, id, false, 1, NLX_PLL_COUNTER_MAX), 1);
  };
  std::vector<NLX_PARAM_DEFINITION> out{
      enum_param("bandwidth_type", NLX_ENUM_PARAM_PLL_BANDWIDTH, false, {"auto", "low", "medium", "high"}),
      counter("m", NLX_UINT_PARAM_PLL_M), counter("n", NLX_UINT_PARAM_PLL_N)};
  // Counter k gets the id k past that of C0, so these ids must run on without gaps, as must the
  // phase ids below. The name tables hold nine entries, which NLX_PLL_OUTPUT_COUNTERS must not
  // exceed.
  for (int k = 0; k < NLX_PLL_OUTPUT_COUNTERS; ++k) out.push_back(counter(counters[k], uint16_t(NLX_UINT_PARAM_PLL_C0 + k)));
  for (int k = 0; k < NLX_PLL_OUTPUT_COUNTERS; ++k) {
    NLX_PARAM_DEFINITION p = int_param(phases[k], uint16_t(NLX_INT_PARAM_PLL_PHASE_C0 + k), 0, NLX_PLL_PHASE_MAX_PS);
    p.user_modifiable = false;
    out.push_back(p);
  }
  return out;
}

NLX_PARAM_DEFINITION noc_qos_priority()
{
  NLX_PARAM_DEFINITION p;
  p.name = "qos_priority";
  p.id = 400;
  p.user_modifiable = true;
  p.range_is_set = true;
  p.range_max = 7;
  return p;
}

// One row per atom type: its types and name, the ordered inputs, the ordered outputs and then the
// parameters. A port's place in its list is its fixed slot in the node, so for LCELL_COMB DATAA is
// slot 0 and ARITH slot 8. Reordering a list renumbers slots. A type with an empty list has no
// reserved slots and its terms are appended.
std::vector<NLX_ATOM_DEFINITION> make_definitions()
{
  namespace O = NLX_OPORT;
  return {
      {NLX_ATOM_TYPE_BLACKBOX, NLX_BASIC_HIER, NLX_PHYS_NONE, "BLACKBOX", {}, {}},
      {NLX_ATOM_TYPE_BOUNDARY_PORT, NLX_BASIC_HIER, NLX_PHYS_NONE, "BOUNDARY_PORT", {}, {}},
      {NLX_ATOM_TYPE_LCELL_COMB, NLX_BASIC_COMB, NLX_PHYS_NONE, "LCELL_COMB",
       {DATAA, DATAB, DATAC, DATAD, DATAE, DATAF, DATAG, DATAH, ARITH}, {O::COMBOUT, O::COUT, O::SUMOUT}},
      {NLX_ATOM_TYPE_FF, NLX_BASIC_REGISTER, NLX_PHYS_LAB_REGISTER, "FF", {D, CLK, SECONDARY_3, SECONDARY_2}, {O::Q},
       {bool_param("register_bypass", NLX_BOOL_PARAM_REGISTER_BYPASS), bool_param("retiming_bit", NLX_BOOL_PARAM_TBFF),
        with_default(enum_param("power_up", NLX_ENUM_PARAM_POWER_UP, false, {"low", "high", "dont_care", "unknown"}),
                     NLX_POWER_UP_UNKNOWN),
        pulse_width()}},
      {NLX_ATOM_TYPE_LUTRAM, NLX_BASIC_LUTRAM, NLX_PHYS_NONE, "LUTRAM",
       {LUTRAM_CLK, LUTRAM_DATA, DATAA, DATAB, DATAC, DATAD, DATAE, DATAF}, {O::COMBOUT}},
      {NLX_ATOM_TYPE_RAM, NLX_BASIC_RAM, NLX_PHYS_NONE, "RAM", {RAM_CLK0, RAM_CLK1, RAM_ENA0, RAM_ENA1}, {},
       {enum_param("ram_mode", NLX_ENUM_PARAM_RAM_MODE, false,
                   {"single_port", "simple_dual_port", "true_dual_port", "rom"}),
        flag_param("ram_flags", NLX_FLAG_PARAM_RAM_FLAGS, NLX_RAM_FLAG_COUNT)}},
      {NLX_ATOM_TYPE_MAC, NLX_BASIC_DSP, NLX_PHYS_NONE, "MAC", {CLK}, {},
       {enum_param("dsp_mode", NLX_ENUM_PARAM_DSP_MODE, false, {"m18x18", "m27x27", "m9x9", "m18x19_sum"}),
        bool_param("signed_a", NLX_BOOL_PARAM_DSP_SIGNED_A), bool_param("signed_b", NLX_BOOL_PARAM_DSP_SIGNED_B),
        bool_param("accumulate", NLX_BOOL_PARAM_DSP_ACCUMULATE),
        flag_param("dsp_registers", NLX_FLAG_PARAM_DSP_REGISTERS, 4)}},
      {NLX_ATOM_TYPE_PLL, NLX_BASIC_PLL, NLX_PHYS_NONE, "PLL", {PLL_REFCLK}, {}, pll_params()},
      {NLX_ATOM_TYPE_CLKBUF, NLX_BASIC_CLOCK, NLX_PHYS_NONE, "CLKBUF", {CLKBUF_IN}, {O::CLKBUF_OUT}},
      {NLX_ATOM_TYPE_LOGIC_MODULE, NLX_BASIC_LOGIC_MODULE, NLX_PHYS_NONE, "LOGIC_MODULE",
       {LM_A, LM_B, LM_C0, LM_C1, LM_D0, LM_D1, LM_E, LM_F}, {O::LM_4889, O::LM_LUT5BOT, O::LM_LUT6, O::LM_4893}},
      {NLX_ATOM_TYPE_JTAG, NLX_BASIC_OTHER, NLX_PHYS_NONE, "JTAG", {}, {}},
      {NLX_ATOM_TYPE_CLK_PULSE, NLX_BASIC_CLOCK, NLX_PHYS_NONE, "CLK_PULSE", {CLK_PULSE_DIRECT, CLK_PULSE_DELAY},
       {O::CLK_PULSE_OUT}, {pulse_width()}},
      {NLX_ATOM_TYPE_CLK_GATE, NLX_BASIC_CLOCK, NLX_PHYS_NONE, "CLK_GATE", {CLKBUF_IN, CLK_GATE_ENA}, {O::CLKBUF_OUT}},
      {NLX_ATOM_TYPE_NOC_INITIATOR, NLX_BASIC_OTHER, NLX_PHYS_NONE, "OKTAN_NOC_INITIATOR", {}, {},
       {noc_qos_priority(), enum_param("burst_type", 401, true, {"INCR", "WRAP", "FIXED"}),
        int_param("address_offset", 402, -1024, 1023), uint_list_param("port_width", 403, false, {32, 64, 128})}},
      {NLX_ATOM_TYPE_NOC_TARGET, NLX_BASIC_OTHER, NLX_PHYS_NONE, "OKTAN_NOC_TARGET", {}, {},
       {noc_qos_priority(), enum_param("response_order", 404, true, {"IN_ORDER", "OUT_OF_ORDER"}),
        uint_list_param("read_latency", 405, true, {1, 2, 4})}},
      {NLX_ATOM_TYPE_IBUF, NLX_BASIC_IO, NLX_PHYS_NONE, "IBUF", {IBUF_PAD}, {O::IO_BUF}},
      {NLX_ATOM_TYPE_OBUF, NLX_BASIC_IO, NLX_PHYS_NONE, "OBUF", {OBUF_DATA}, {O::IO_BUF},
       {enum_param("current_strength", NLX_ENUM_PARAM_CURRENT_STRENGTH, true,
                   {"DEFAULT", "2MA", "4MA", "8MA", "12MA", "16MA"}),
        slew_rate_param()}},
      {NLX_ATOM_TYPE_IOPAD, NLX_BASIC_IO, NLX_PHYS_NONE, "IOPAD", {PAD_FROM_OBUF, PAD_FROM_PORT}, {O::PAD},
       {delay_chain_param("input_delay_chain", NLX_UINT_PARAM_INPUT_DELAY_CHAIN),
        delay_chain_param("input_register_delay_chain", NLX_UINT_PARAM_INPUT_REGISTER_DELAY_CHAIN),
        delay_chain_param("output_delay_chain", NLX_UINT_PARAM_OUTPUT_DELAY_CHAIN),
        delay_chain_param("oe_delay_chain", NLX_UINT_PARAM_OE_DELAY_CHAIN),
        delay_chain_param("io_12_lane_input_data_delay_chain", NLX_UINT_PARAM_IO_12_LANE_DATA_DELAY_CHAIN),
        delay_chain_param("io_12_lane_input_strobe_delay_chain", NLX_UINT_PARAM_IO_12_LANE_STROBE_DELAY_CHAIN)}},
      {NLX_ATOM_TYPE_SECTOR_CLK_GATE, NLX_BASIC_CLOCK, NLX_PHYS_NONE, "SECTOR_CLK_GATE",
       {CLKBUF_IN, CLK_GATE_ENA}, {O::CLKBUF_OUT}},
  };
}
// Nodes keep pointers into this vector for their whole life, so it must not change once built.
const std::vector<NLX_ATOM_DEFINITION>& definitions()
{
  static const std::vector<NLX_ATOM_DEFINITION> d = make_definitions();
  return d;
}
}  // namespace

const NLX_PARAM_DEFINITION* NLX_ATOM_DEFINITION::find_param(std::string_view param_name) const
{
  for (const NLX_PARAM_DEFINITION& p : params)
    if (param_name == p.name) return &p;
  return nullptr;
}

// For a port without a reserved slot this gives the length of the list, which create_input_term
// takes as "append". In LCELL_COMB, DATAC gives 2 and an unlisted type gives 9.
size_t NLX_ATOM_DEFINITION::ordered_input_slot(DB_INPUT_PORT_TYPE t) const
{
  auto it = std::find(ordered_inputs.begin(), ordered_inputs.end(), t);
  return size_t(it - ordered_inputs.begin());
}

size_t NLX_ATOM_DEFINITION::ordered_output_slot(DB_OUTPUT_PORT_TYPE t) const
{
  auto it = std::find(ordered_outputs.begin(), ordered_outputs.end(), t);
  return size_t(it - ordered_outputs.begin());
}

// Null for an unknown type; the factory turns that into a failed creation.
const NLX_ATOM_DEFINITION* nlx_find_atom_definition(uint16_t atom_type)
{
  for (const auto& d : definitions())
    if (d.atom_type == atom_type) return &d;
  return nullptr;
}

const std::vector<const NLX_ATOM_DEFINITION*>& nlx_atom_definitions()
{
  static const std::vector<const NLX_ATOM_DEFINITION*> all = [] {
    std::vector<const NLX_ATOM_DEFINITION*> v;
    for (const auto& d : definitions()) v.push_back(&d);
    // Sorted by type number, so the result does not depend on the order of rows in the table.
    std::sort(v.begin(), v.end(), [](auto a, auto b) { return a->atom_type < b->atom_type; });
    return v;
  }();
  return all;
}

const char* nlx_atom_type_name(uint16_t atom_type)
{
  const NLX_ATOM_DEFINITION* d = nlx_find_atom_definition(atom_type);
  return d ? d->name : "";
}

std::string nlx_input_port_name(DB_INPUT_PORT_TYPE t)
{
  switch (t) {
    case 2: return "CIN";
    case 3: return "IN";
    case 7: return "CLK";
    case 8: return "ENA";
    case 9: return "DATAIN";
    case 10: return "PADIN";
    case 12: return "DATAA";
    case 13: return "DATAB";
    case 14: return "DATAC";
    case 15: return "DATAD";
    case 16: return "DATAE";
    case 17: return "DATAF";
    case 18: return "DATAG";
    case 19: return "DATAH";
    case 20: return "D";
    case 25: return "OBUF_IN";
    case 30: return "CLR";
    case 35: return "LUTRAM_CLK";
    case 83: return "LUTRAM_DATAIN";
    case 90: return "CLK0";
    case 91: return "CLK1";
    case 102: return "ENA0";
    case 103: return "ENA1";
    case 120: return "PORTADATAIN";
    case 121: return "PORTAADDR";
    case 122: return "PORTAWE";
    case 130: return "MAC_DATA";
    case 131: return "REFCLK";
    case 132: return "INCLK";
    case 179: return "CLK_ENA";
    case 184: return "DIRECT_INPUT";
    case 185: return "DELAY_INPUT";
    case 3657: return "PORT_IN";
    case 3687: return "F";
    case 3689: return "C1";
    case 3690: return "A";
    case 3691: return "E";
    case 3693: return "B";
    case 3694: return "D0";
    case 3696: return "C0";
    case 3697: return "D1";
    // A type without a name is shown as its number, so the result is not empty.
    default: return std::to_string(t);
  }
}

std::string nlx_output_port_name(DB_OUTPUT_PORT_TYPE t)
{
  switch (t) {
    case 0: return "COUT";
    case 1: return "COMBOUT";
    case 3: return "OUT";
    case 8: return "SUMOUT";
    case 10: return "Q";
    case 41: return "PORTADATAOUT";
    case 42: return "RESULT";
    case 43: return "CLKOUT";
    case 44: return "OUTCLK";
    case 45: return "PULSE";
    case 114: return "O";
    case 116: return "PADOUT";
    case 4830: return "SIMOUT";
    case 4890: return "LUT5BOT";
    case 4891: return "LUT6";
    default: return std::to_string(t);
  }
}

// ------------------------------------------------------------------ terms

NLX_ATOM_LOGICAL_PORT::NLX_ATOM_LOGICAL_PORT(const NLX_ATOM_TERM* term)
    : atom_id(term ? term->get_my_node()->get_id() : NLX_INVALID_ATOM_ID),
      port_id(term ? term->get_port_type() : 0),
      literal_index(term ? term->get_literal_index() : 0)
{
}

// Compares the index given at creation with the node's threshold, which starts as the number of
// ordered slots.
bool NLX_ATOM_TERM::has_literal_index() const { return m_port_index >= m_node->get_literal_threshold(m_is_input); }

void NLX_ATOM_TERM::check_is_modifiable_or_die() const { m_node->check_is_modifiable_or_die(); }

// Widens each field to 64 bits, pointers included, so that set_field can compare and report them
// all in one form.
uint64_t NLX_ATOM_TERM::get_field(NLX_TERM_FIELD f) const
{
  switch (f) {
    case NLX_TERM_FIELD::PORT_TYPE: return m_port_type;
    case NLX_TERM_FIELD::LITERAL_INDEX: return m_literal;
    case NLX_TERM_FIELD::PORT_INDEX: return m_port_index;
    case NLX_TERM_FIELD::FLAG_BYTE: return m_flags;
    case NLX_TERM_FIELD::USAGE: return m_usage;
    case NLX_TERM_FIELD::CONSTANT: return m_constant;
    case NLX_TERM_FIELD::EXCLUDED: return m_excluded ? 1 : 0;
    case NLX_TERM_FIELD::INSTANCE_NAME: return reinterpret_cast<uint64_t>(m_name);
  }
  return 0;
}

void NLX_ATOM_TERM::set_field(NLX_TERM_FIELD f, uint64_t v)
{
  uint64_t old = get_field(f);
  // Writing the present value is no change, and the listener hears nothing.
  if (old == v) return;
  switch (f) {
    case NLX_TERM_FIELD::PORT_TYPE: m_port_type = uint16_t(v); break;
    case NLX_TERM_FIELD::LITERAL_INDEX: m_literal = uint16_t(v); break;
    case NLX_TERM_FIELD::PORT_INDEX: m_port_index = uint16_t(v); break;
    case NLX_TERM_FIELD::FLAG_BYTE: m_flags = uint8_t(v); break;
    case NLX_TERM_FIELD::USAGE: m_usage = uint16_t(v); break;
    case NLX_TERM_FIELD::CONSTANT: m_constant = uint8_t(v); break;
    case NLX_TERM_FIELD::EXCLUDED: m_excluded = v != 0; break;
    case NLX_TERM_FIELD::INSTANCE_NAME: m_name = reinterpret_cast<ARX_INSTANCE_NAME*>(v); break;
  }
  if (auto* l = nlx_change_listener()) l->on_term_field(this, f, old, v);
}

NLX_ATOM_OTERM* NLX_ATOM_ITERM::get_source(int traverse) const
{
  if (traverse != NLX_TRAVERSE_FLATTEN) return m_source;
  // Each round crosses one boundary toward the driver. For a box output fed by a flip-flop inside
  // the child, the box output leads to the child's output port, whose input's source is the
  // flip-flop's Q. That term has no equivalent, so it is the answer. A boundary that nothing
  // drives ends in null.
  NLX_ATOM_OTERM* src = m_source;
  while (src) {
    NLX_ATOM_ITERM* eq = nlx_hier_get_equivalent_iterm(src);
    if (!eq) return src;
    src = eq->m_source;
  }
  return nullptr;
}

bool NLX_ATOM_ITERM::is_connected(bool) const
{
  if (m_source) return true;
  // A constant counts as a connection, except on an input that can be connected by a link alone.
  return !connected_only_by_link() && m_constant != 0;
}

void NLX_ATOM_ITERM::disconnect_from_source(int) { nlx_disconnect(this); }

void NLX_ATOM_ITERM::insert_fanin(NLX_ATOM_OTERM* oterm)
{
  if (oterm)
    nlx_connect(this, oterm, nullptr);
  else
    nlx_disconnect(this);
}

int NLX_ATOM_ITERM::get_global() const
{
  // The low five bits hold a signed number from -16 to 15: 0x1F reads as 31 and becomes -1.
  int v = m_flags & 0x1F;
  return v >= 16 ? v - 32 : v;
}

// Replaces the low five bits and keeps the upper three. For -1 it stores 0x1F, which get_global
// turns back into -1.
void NLX_ATOM_ITERM::set_global(int type) { set_flag_byte(uint8_t((m_flags & ~0x1Fu) | (unsigned(type) & 0x1Fu))); }

NLX_ATOM_ITERM* NLX_ATOM_OTERM::get_first_fanout(int) const { return m_first; }

void NLX_ATOM_OTERM::insert_fanout(NLX_ATOM_ITERM* iterm)
{
  if (iterm) nlx_connect(iterm, this, nullptr);
}

void NLX_ATOM_OTERM::adopt_fanouts(NLX_ATOM_OTERM* other, bool)
{
  // nlx_connect takes each input off the other list before appending it here, which is what
  // empties the loop below. With `other` the same term the list would not run empty and the loop
  // would not end.
  if (!other || other == this) return;
  while (NLX_ATOM_ITERM* t = other->m_first) nlx_connect(t, this, nullptr);
}

void NLX_ATOM_OTERM::set_instance_name(ARX_INSTANCE_NAME* n)
{
  set_field(NLX_TERM_FIELD::INSTANCE_NAME, reinterpret_cast<uint64_t>(n));
}

std::string NLX_ATOM_OTERM::get_string_hpath() const
{
  if (m_name) return m_name->get_short_hpath(0);
  return m_node->get_string_hpath();
}

bool NLX_ATOM_OTERM::is_registered() const { return m_node->is_ff() && m_port_type == NLX_OPORT::Q; }

// True through the term's own row-global mark or through a single fanout marked global, so the
// whole fanout list may be walked.
bool NLX_ATOM_OTERM::is_global() const
{
  if (is_row_global()) return true;
  for (NLX_ATOM_ITERM* t = m_first; t; t = t->get_next_fanout())
    if (t->is_global()) return true;
  return false;
}

// ------------------------------------------------------------ connections

void nlx_connect(NLX_ATOM_ITERM* i, NLX_ATOM_OTERM* o, NLX_ATOM_ITERM* before)
{
  // The inputs driven by an output form a doubly linked list running through the inputs
  // themselves, with first, last and count kept in the output. nlx_connect and nlx_disconnect must
  // keep these in step.
  MSG_ASSERT(i && o, "nlx_atom_iterm");
  // An input has one source at most. The old link is undone first and reported as a separate
  // event.
  if (i->m_source) nlx_disconnect(i);
  // `before` counts only if it is already a fanout of this output; otherwise the input goes to the
  // end.
  if (before && before->m_source == o) {
    i->m_next = before;
    i->m_prev = before->m_prev;
    if (before->m_prev)
      before->m_prev->m_next = i;
    else
      o->m_first = i;
    before->m_prev = i;
  } else {
    i->m_prev = o->m_last;
    i->m_next = nullptr;
    if (o->m_last)
      o->m_last->m_next = i;
    else
      o->m_first = i;
    o->m_last = i;
  }
  i->m_source = o;
  ++o->m_count;
  // The successor is reported along with the pair, so the input's place in the fanout order is
  // known and not just its source.
  if (auto* l = nlx_change_listener()) l->on_connected(i, o, i->m_next);
}

void nlx_disconnect(NLX_ATOM_ITERM* i)
{
  NLX_ATOM_OTERM* o = i->m_source;
  if (!o) return;
  // Kept before the links are cleared. Passing it to nlx_connect as `before` puts the input back
  // in its old place.
  NLX_ATOM_ITERM* next = i->m_next;
  if (i->m_prev)
    i->m_prev->m_next = i->m_next;
  else
    o->m_first = i->m_next;
  if (i->m_next)
    i->m_next->m_prev = i->m_prev;
  else
    o->m_last = i->m_prev;
  i->m_prev = i->m_next = nullptr;
  i->m_source = nullptr;
  --o->m_count;
  if (auto* l = nlx_change_listener()) l->on_disconnected(i, o, next);
}

// ------------------------------------------------------------------ nodes

NLX_ATOM_NODE::NLX_ATOM_NODE(int family, const NLX_ATOM_DEFINITION* def, NLX_ATOM_ID id)
    : m_id(id),
      m_def(def),
      m_atom_type(def->atom_type),
      m_basic_type(def->basic_type),
      m_wysiwyg_type(def->atom_type),
      m_mode(def->default_mode),
      m_family(family)
{
  // The ordered slots exist as nulls from the start and other terms follow them, so neither vector
  // is shorter than its ordered part. The definition is read without a test, so it must not be
  // null.
  m_ordered_in = uint16_t(def->ordered_inputs.size());
  m_ordered_out = uint16_t(def->ordered_outputs.size());
  m_lit_threshold_in = m_ordered_in;
  m_lit_threshold_out = m_ordered_out;
  m_iterms.assign(m_ordered_in, nullptr);
  m_oterms.assign(m_ordered_out, nullptr);
}

NLX_ATOM_NODE::~NLX_ATOM_NODE()
{
  // The child netlist is not destroyed with its box, so its link back has to be cut.
  if (m_box && m_box->child && m_box->child->get_parent_blackbox() == this)
    NLX_ATOM_NODE_ACCESS::set_parent_box(m_box->child, nullptr);
  auto release = [](NLX_ATOM_TERM* t) {
    if (!t) return;
    if (t->is_input()) {
      nlx_disconnect(static_cast<NLX_ATOM_ITERM*>(t));
    } else {
      auto* o = static_cast<NLX_ATOM_OTERM*>(t);
      while (NLX_ATOM_ITERM* s = o->get_first_fanout()) nlx_disconnect(s);
    }
  };
  // All terms are unlinked before the first is deleted. A node can drive its own inputs, and
  // deleting one still in a fanout list would leave that list pointing at freed memory.
  for (auto* t : m_iterms) release(t);
  for (auto* t : m_oterms) release(t);
  for (auto* t : m_deleted_terms) release(t);
  for (auto* t : m_iterms) delete t;
  for (auto* t : m_oterms) delete t;
  for (auto* t : m_deleted_terms) delete t;
  // An object read aside holds no trait value: its traits wait to be applied.
  if (!NLX_ASIDE_READ::active()) OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get().forget_object(this);
}

NLX_ATOM_TERM::~NLX_ATOM_TERM()
{
  if (!NLX_ASIDE_READ::active()) OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get().forget_object(this);
}

void NLX_ATOM_NODE::reset_id(NLX_ATOM_ID v)
{
  // Ids may be reset only inside a manipulation scope; nlx_set_node_id does the work and makes no
  // such check itself.
  if (!NLX_ATOM_ALLOW_ID_MANIPULATION::active())
    MSG_INTERNAL_ERROR::report("NLX_ATOM_ALLOW_ID_MANIPULATION::active()", "nlx_atom_node", __FILE__, __LINE__);
  nlx_set_node_id(this, v);
}

// Changes the id in the node first, since the placement log and the netlist's index both read the
// new one from it. Whether another node has the same id is not checked, and the next-id counter is
// not raised.
void nlx_set_node_id(NLX_ATOM_NODE* n, NLX_ATOM_ID v)
{
  NLX_ATOM_ID old = n->get_id();
  if (old == v) return;
  NLX_ATOM_NODE_ACCESS::set_id(n, v);
  nlx_placement_moved(n, nlx_listed_in(n), n->get_location_index(), old);
  if (NLX_ATOM_NETLIST* nl = n->get_parent_netlist()) NLX_ATOM_NODE_ACCESS::id_changed(nl, n, old);
  if (auto* l = nlx_change_listener()) l->on_id_changed(n, old, v);
}

void NLX_ATOM_NODE::set_instance_name(ARX_INSTANCE_NAME* n)
{
  set_field(NLX_NODE_FIELD::INSTANCE_NAME, reinterpret_cast<uint64_t>(n));
}

uint32_t NLX_ATOM_NODE::get_instance_name_id() const { return m_name ? m_name->get_name_id() : NLX_INVALID_ATOM_ID; }

std::string NLX_ATOM_NODE::get_string_hpath() const { return m_name ? m_name->get_short_hpath(0) : std::string(); }

bool NLX_ATOM_NODE::is_partition_box() const { return is_box() && nlx_box_child(this); }

NLX_ATOM_NETLIST* NLX_ATOM_NODE::get_child_netlist() const { return is_box() ? nlx_box_child(this) : nullptr; }

// A node in no netlist can be modified; otherwise the netlist decides.
bool NLX_ATOM_NODE::is_modifiable() const { return !m_netlist || m_netlist->is_modifiable(); }

void NLX_ATOM_NODE::check_is_modifiable_or_die() const
{
  if (!is_modifiable()) MSG_INTERNAL_ERROR::report("is_modifiable()", "nlx_atom_node", __FILE__, __LINE__);
}

void NLX_ATOM_NODE::set_location(DEV_ELEMENT_ENUM_VALUE element, uint32_t index)
{
  // Index and element are two fields, so a move that changes both yields two log entries and two
  // listener calls, the index first.
  set_field(NLX_NODE_FIELD::LOCATION_INDEX, index);
  set_field(NLX_NODE_FIELD::LOCATION_ELEMENT, element);
}

bool NLX_ATOM_NODE::get_eplace_location(float& x, float& y) const
{
  // Both coordinates at -1 mean that no location is set. With just one at -1 the location counts.
  if (m_eplace_x == -1.0f && m_eplace_y == -1.0f) return false;
  x = m_eplace_x;
  y = m_eplace_y;
  return true;
}

void NLX_ATOM_NODE::set_eplace_location(float x, float y)
{
  // Floats travel as bit patterns, so they come back exactly. It also means that set_field
  // compares bits: 0.0 and -0.0 count as different values.
  set_field(NLX_NODE_FIELD::EPLACE_X, std::bit_cast<uint32_t>(x));
  set_field(NLX_NODE_FIELD::EPLACE_Y, std::bit_cast<uint32_t>(y));
}

void NLX_ATOM_NODE::set_bit(int n, bool on)
{
  if (!bit_is_legal(n)) MSG_INTERNAL_ERROR::report("bit_is_legal(n)", "nlx_atom_node", __FILE__, __LINE__);
  // Builds the whole new word and stores it through set_field, so a change of one bit is reported
  // with the old and the new set.
  uint64_t b = on ? (m_bits | (1ull << n)) : (m_bits & ~(1ull << n));
  set_field(NLX_NODE_FIELD::BITS, b);
}

uint64_t NLX_ATOM_NODE::get_field(NLX_NODE_FIELD f) const
{
  switch (f) {
    case NLX_NODE_FIELD::LOCATION_INDEX: return m_location;
    case NLX_NODE_FIELD::LOCATION_ELEMENT: return m_location_element;
    case NLX_NODE_FIELD::BITS: return m_bits;
    case NLX_NODE_FIELD::FLAGS: return m_flags;
    case NLX_NODE_FIELD::SKIP_MARK: return m_skip ? 1 : 0;
    case NLX_NODE_FIELD::MODE: return m_mode;
    case NLX_NODE_FIELD::DORLET: return m_dorlet;
    case NLX_NODE_FIELD::EPLACE_X: return std::bit_cast<uint32_t>(m_eplace_x);
    case NLX_NODE_FIELD::EPLACE_Y: return std::bit_cast<uint32_t>(m_eplace_y);
    case NLX_NODE_FIELD::INSTANCE_NAME: return reinterpret_cast<uint64_t>(m_name);
    case NLX_NODE_FIELD::LUT_TABLE: return m_lut_table;
    case NLX_NODE_FIELD::LUT_INPUTS: return m_lut_inputs;
    case NLX_NODE_FIELD::ENCRYPTED: return m_encrypted ? 1 : 0;
    case NLX_NODE_FIELD::ATOM_TYPE: return m_atom_type;
    case NLX_NODE_FIELD::BASIC_TYPE: return m_basic_type;
    case NLX_NODE_FIELD::WYSIWYG_TYPE: return m_wysiwyg_type;
    // Going through 32 bits gives -1 as 0xFFFFFFFF rather than 64 set bits; set_field narrows it
    // back to -1.
    case NLX_NODE_FIELD::FAMILY: return uint64_t(uint32_t(m_family));
  }
  return 0;
}

// Stores one field and then tells the listener its old and new value. Location and name have side
// effects of their own, so writing those members directly would leave the placement log or the
// port map stale.
void NLX_ATOM_NODE::set_field(NLX_NODE_FIELD f, uint64_t v)
{
  uint64_t old = get_field(f);
  if (old == v) return;
  switch (f) {
    case NLX_NODE_FIELD::LOCATION_INDEX:
      m_location = uint32_t(v);
      // The new location must be stored first, because the log reads it from the node; the old one
      // is passed in.
      nlx_placement_moved(this, nlx_listed_in(this), uint32_t(old), get_id());
      break;
    case NLX_NODE_FIELD::LOCATION_ELEMENT:
      m_location_element = uint16_t(v);
      // The index is the same before and after, but the entry still moves the generation on, so
      // readers learn of the new element.
      nlx_placement_moved(this, nlx_listed_in(this), get_location_index(), get_id());
      break;
    case NLX_NODE_FIELD::BITS: m_bits = v; break;
    case NLX_NODE_FIELD::FLAGS: m_flags = uint32_t(v); break;
    case NLX_NODE_FIELD::SKIP_MARK: m_skip = v != 0; break;
    case NLX_NODE_FIELD::MODE: m_mode = uint16_t(v); break;
    case NLX_NODE_FIELD::DORLET: m_dorlet = uint32_t(v); break;
    case NLX_NODE_FIELD::EPLACE_X: m_eplace_x = std::bit_cast<float>(uint32_t(v)); break;
    case NLX_NODE_FIELD::EPLACE_Y: m_eplace_y = std::bit_cast<float>(uint32_t(v)); break;
    case NLX_NODE_FIELD::INSTANCE_NAME:
      m_name = reinterpret_cast<ARX_INSTANCE_NAME*>(v);
      // Boundary ports are looked up by name, so renaming one makes the netlist's map out of date.
      if (m_netlist && is_port()) m_netlist->invalidate_name_maps();
      break;
    case NLX_NODE_FIELD::LUT_TABLE: m_lut_table = v; break;
    case NLX_NODE_FIELD::LUT_INPUTS: m_lut_inputs = uint8_t(v); break;
    case NLX_NODE_FIELD::ENCRYPTED: m_encrypted = v != 0; break;
    case NLX_NODE_FIELD::ATOM_TYPE: m_atom_type = uint16_t(v); break;
    case NLX_NODE_FIELD::BASIC_TYPE: m_basic_type = uint16_t(v); break;
    case NLX_NODE_FIELD::WYSIWYG_TYPE: m_wysiwyg_type = uint16_t(v); break;
    case NLX_NODE_FIELD::FAMILY: m_family = int(uint32_t(v)); break;
  }
  if (auto* l = nlx_change_listener()) l->on_node_field(this, f, old, v);
}

void NLX_ATOM_NODE::set_lutmask(const NLX_LUTMASK& m)
{
  // Two separate field changes: a listener called for the input count still sees the old table.
  set_field(NLX_NODE_FIELD::LUT_INPUTS, m.get_num_inputs());
  set_field(NLX_NODE_FIELD::LUT_TABLE, m.get_value());
}

// ---- term slots

std::vector<NLX_ATOM_ITERM*> NLX_ATOM_NODE::iterms() const
{
  // Empty slots are left out, so a position in the result is not a slot number. Use get_slot for
  // that.
  std::vector<NLX_ATOM_ITERM*> out;
  out.reserve(m_iterms.size());
  for (auto* t : m_iterms)
    if (t) out.push_back(t);
  return out;
}

std::vector<NLX_ATOM_OTERM*> NLX_ATOM_NODE::oterms() const
{
  std::vector<NLX_ATOM_OTERM*> out;
  out.reserve(m_oterms.size());
  for (auto* t : m_oterms)
    if (t) out.push_back(t);
  return out;
}

NLX_ATOM_ITERM* NLX_ATOM_NODE::get_input_term_by_type(DB_INPUT_PORT_TYPE type, uint16_t literal) const
{
  // Empty ordered slots are null and have to be skipped. Type and literal must both match, and the
  // first match wins.
  for (auto* t : m_iterms)
    if (t && t->m_port_type == type && t->m_literal == literal) return t;
  return nullptr;
}

NLX_ATOM_OTERM* NLX_ATOM_NODE::get_output_term_by_type(DB_OUTPUT_PORT_TYPE type, uint16_t literal) const
{
  for (auto* t : m_oterms)
    if (t && t->m_port_type == type && t->m_literal == literal) return t;
  return nullptr;
}

bool NLX_ATOM_NODE::has_input_of_type(DB_INPUT_PORT_TYPE type) const
{
  return std::any_of(m_iterms.begin(), m_iterms.end(), [&](auto* t) { return t && t->m_port_type == type; });
}

bool NLX_ATOM_NODE::has_output_of_type(DB_OUTPUT_PORT_TYPE type) const
{
  return std::any_of(m_oterms.begin(), m_oterms.end(), [&](auto* t) { return t && t->m_port_type == type; });
}

// Searches for the term's present position. It can differ from the port index given at creation,
// since removing an unordered term moves up those behind it. Null, foreign and deleted terms give
// npos.
size_t NLX_ATOM_NODE::get_slot(const NLX_ATOM_TERM* t) const
{
  if (!t || t->m_node != this || t->m_deleted) return npos;
  if (t->is_input()) {
    auto it = std::find(m_iterms.begin(), m_iterms.end(), t);
    return it == m_iterms.end() ? npos : size_t(it - m_iterms.begin());
  }
  auto it = std::find(m_oterms.begin(), m_oterms.end(), t);
  return it == m_oterms.end() ? npos : size_t(it - m_oterms.begin());
}

void NLX_ATOM_NODE::attach_term(NLX_ATOM_TERM* t, size_t slot)
{
  auto put = [&](auto& slots, size_t ordered, auto* term) {
    // An ordered slot is a fixed place that must be empty. Further back the term is inserted, and
    // those from that position on shift by one.
    if (slot < ordered) {
      MSG_ASSERT(slots[slot] == nullptr, "nlx_atom_node");
      slots[slot] = term;
    } else {
      // `slot` is captured by reference, so the listener below is told the clamped position where
      // the term really went.
      slot = std::min(slot, slots.size());
      slots.insert(slots.begin() + long(slot), term);
    }
  };
  if (t->is_input())
    put(m_iterms, m_ordered_in, static_cast<NLX_ATOM_ITERM*>(t));
  else
    put(m_oterms, m_ordered_out, static_cast<NLX_ATOM_OTERM*>(t));
  if (auto* l = nlx_change_listener()) l->on_term_attached(t, slot);
}

size_t NLX_ATOM_NODE::detach_term(NLX_ATOM_TERM* t)
{
  size_t slot = get_slot(t);
  MSG_ASSERT(slot != npos, "nlx_atom_node");
  auto take = [&](auto& slots, size_t ordered) {
    // An ordered slot is emptied but stays, so the other ordered terms keep their numbers; an
    // unordered one is closed up.
    if (slot < ordered)
      slots[slot] = nullptr;
    else
      slots.erase(slots.begin() + long(slot));
  };
  if (t->is_input())
    take(m_iterms, m_ordered_in);
  else
    take(m_oterms, m_ordered_out);
  if (auto* l = nlx_change_listener()) l->on_term_detached(t, slot);
  return slot;
}

template <class T>
T* NLX_ATOM_NODE::make_term(bool input, uint16_t type, uint16_t literal)
{
  return new T(this, input, type, literal, 0);
}

NLX_ATOM_ITERM* NLX_ATOM_NODE::create_input_term(DB_INPUT_PORT_TYPE type, uint16_t literal)
{
  // A free reserved slot is used if the type has one, otherwise the term is appended. On a fresh
  // LCELL_COMB the first DATAB goes to slot 1 and a second one to slot 9, behind the nine ordered
  // slots.
  size_t slot = m_def->ordered_input_slot(type);
  if (slot >= m_ordered_in || m_iterms[slot]) slot = m_iterms.size();
  auto* t = make_term<NLX_ATOM_ITERM>(true, type, literal);
  // Set before attaching, so the listener already sees the term with its index.
  t->m_port_index = uint16_t(slot);
  attach_term(t, slot);
  return t;
}

NLX_ATOM_OTERM* NLX_ATOM_NODE::create_output_term(DB_OUTPUT_PORT_TYPE type, uint16_t literal)
{
  size_t slot = m_def->ordered_output_slot(type);
  // As for inputs: a type without a reserved slot, or one whose slot is taken, goes to the end.
  if (slot >= m_ordered_out || m_oterms[slot]) slot = m_oterms.size();
  auto* t = make_term<NLX_ATOM_OTERM>(false, type, literal);
  t->m_port_index = uint16_t(slot);
  attach_term(t, slot);
  return t;
}

// Appends even if the type has a free reserved slot. Black boxes create their named ports this way
// and tell them apart by literal index.
NLX_ATOM_ITERM* NLX_ATOM_NODE::insert_unordered_fanin_term(DB_INPUT_PORT_TYPE type, uint16_t literal)
{
  auto* t = make_term<NLX_ATOM_ITERM>(true, type, literal);
  t->m_port_index = uint16_t(m_iterms.size());
  attach_term(t, m_iterms.size());
  return t;
}

NLX_ATOM_OTERM* NLX_ATOM_NODE::insert_unordered_fanout_term(DB_OUTPUT_PORT_TYPE type, uint16_t literal)
{
  auto* t = make_term<NLX_ATOM_OTERM>(false, type, literal);
  t->m_port_index = uint16_t(m_oterms.size());
  attach_term(t, m_oterms.size());
  return t;
}

// Brings back a deleted term of this node; it cannot take a live or foreign one. The type merely
// chooses the slot, and the term's own port type stays as it is.
bool NLX_ATOM_NODE::set_input_term_by_type(DB_INPUT_PORT_TYPE type, NLX_ATOM_ITERM* t)
{
  size_t slot = m_def->ordered_input_slot(type);
  if (!t || t->m_node != this || !t->m_deleted) return false;
  // A live term in the reserved slot is not displaced, so the call fails before changing anything.
  if (slot < m_ordered_in && m_iterms[slot]) return false;
  if (slot >= m_ordered_in) slot = m_iterms.size();
  return undelete_term(t, slot);
}

bool NLX_ATOM_NODE::set_output_term_by_type(DB_OUTPUT_PORT_TYPE type, NLX_ATOM_OTERM* t)
{
  size_t slot = m_def->ordered_output_slot(type);
  if (!t || t->m_node != this || !t->m_deleted) return false;
  if (slot < m_ordered_out && m_oterms[slot]) return false;
  if (slot >= m_ordered_out) slot = m_oterms.size();
  return undelete_term(t, slot);
}

// The term is set aside in m_deleted_terms, not freed, so the same object can return through
// undelete_term. Its connection is not remembered here.
void NLX_ATOM_NODE::delete_input_term(NLX_ATOM_ITERM* t)
{
  if (!t || t->m_node != this || t->m_deleted) return;
  nlx_disconnect(t);
  detach_term(t);
  // Must follow detach_term, because get_slot answers npos for a deleted term and the assertion
  // there would fail.
  t->m_deleted = true;
  m_deleted_terms.push_back(t);
}

// All fanouts are cut one by one from the front before the term leaves its slot, so no input keeps
// a deleted source.
void NLX_ATOM_NODE::delete_output_term(NLX_ATOM_OTERM* t)
{
  if (!t || t->m_node != this || t->m_deleted) return;
  while (NLX_ATOM_ITERM* s = t->get_first_fanout()) nlx_disconnect(s);
  detach_term(t);
  t->m_deleted = true;
  m_deleted_terms.push_back(t);
}

bool NLX_ATOM_NODE::undelete_term(NLX_ATOM_TERM* t, size_t slot)
{
  if (!t || t->m_node != this || !t->m_deleted) return false;
  size_t ordered = t->is_input() ? m_ordered_in : m_ordered_out;
  size_t count = t->is_input() ? m_iterms.size() : m_oterms.size();
  // Refusing a filled slot here, ahead of any change, also keeps the assertion in attach_term from
  // failing. Unordered slots past the end are pulled back to it.
  if (slot < ordered) {
    if (t->is_input() ? m_iterms[slot] != nullptr : m_oterms[slot] != nullptr) return false;
  } else if (slot > count) {
    slot = count;
  }
  std::erase(m_deleted_terms, t);
  t->m_deleted = false;
  attach_term(t, slot);
  return true;
}

NLX_ATOM_OTERM* NLX_ATOM_NODE::get_preferred_oterm() const
{
  // A logic cell's carry-out is its dedicated carry, never its main output
  // while it has another (the sum of a chain cell).
  NLX_ATOM_OTERM* carry = nullptr;
  for (auto* t : m_oterms) {
    if (!t) continue;
    // The first carry-out is only remembered while the search goes on; any other term found is
    // returned at once.
    if (is_lcell_comb() && t->get_port_type() == NLX_OPORT::COUT && !carry) {
      carry = t;
      continue;
    }
    return t;
  }
  // Reached when the carry-out is the sole output, or with null when there are no outputs.
  return carry;
}

// ---- parameters

const NLX_PARAM* NLX_ATOM_NODE::find_parameter(NLX_PARAM_KIND kind, uint16_t id) const
{
  for (const auto& p : m_params)
    if (p.kind == kind && p.id == id) return &p;
  return nullptr;
}

// Kind and id together identify a parameter, so an ENUM and a UINT may share an id. Setting an
// equal value again is not reported.
void NLX_ATOM_NODE::set_parameter(const NLX_PARAM& p)
{
  auto it = std::find_if(m_params.begin(), m_params.end(), [&](const NLX_PARAM& q) {
    return q.kind == p.kind && q.id == p.id;
  });
  // Holds a copy, as the stored value is overwritten before the listener is told. It stays empty
  // for a new parameter, and the listener then gets null.
  std::optional<NLX_PARAM> old;
  if (it != m_params.end()) {
    if (*it == p) return;
    old = *it;
    *it = p;
  } else {
    // Keeps the list sorted by kind and then id, so its order does not depend on the order of the
    // calls.
    auto pos = std::lower_bound(m_params.begin(), m_params.end(), p, [](const NLX_PARAM& a, const NLX_PARAM& b) {
      return std::pair(a.kind, a.id) < std::pair(b.kind, b.id);
    });
    m_params.insert(pos, p);
  }
  if (auto* l = nlx_change_listener()) l->on_parameter(this, old ? &*old : nullptr, &p);
}

bool NLX_ATOM_NODE::remove_parameter(NLX_PARAM_KIND kind, uint16_t id)
{
  auto it = std::find_if(m_params.begin(), m_params.end(), [&](const NLX_PARAM& q) {
    return q.kind == kind && q.id == id;
  });
  if (it == m_params.end()) return false;
  // Copied because the erase destroys the entry the listener is to be told about.
  NLX_PARAM old = *it;
  m_params.erase(it);
  if (auto* l = nlx_change_listener()) l->on_parameter(this, &old, nullptr);
  return true;
}

namespace {
NLX_PARAM number_param(NLX_PARAM_KIND k, uint16_t id, int64_t v)
{
  NLX_PARAM p;
  p.kind = k;
  p.id = id;
  p.number = v;
  return p;
}
}  // namespace

int64_t NLX_ATOM_NODE::get_enum_parameter_value(uint16_t id, int64_t fallback) const
{
  // This id has no entry in the parameter list: it is another name for the node's mode, so the
  // fallback is not used for it.
  if (id == NLX_ENUM_PARAM_PHYS_IMPL) return m_mode;
  const NLX_PARAM* p = find_parameter(NLX_PARAM_KIND::ENUM, id);
  return p ? p->number : fallback;
}

void NLX_ATOM_NODE::set_enum_parameter_value(uint16_t id, int64_t v)
{
  // The value goes to the mode, cut to 16 bits, and does not appear among the parameters.
  if (id == NLX_ENUM_PARAM_PHYS_IMPL) {
    set_mode(uint16_t(v));
    return;
  }
  set_parameter(number_param(NLX_PARAM_KIND::ENUM, id, v));
}

uint64_t NLX_ATOM_NODE::get_uint_parameter_value(uint16_t id, uint64_t fallback) const
{
  const NLX_PARAM* p = find_parameter(NLX_PARAM_KIND::UINT, id);
  // Numbers are stored as signed 64-bit values; the casts here and in the setter undo each other,
  // so large unsigned values survive.
  return p ? uint64_t(p->number) : fallback;
}

void NLX_ATOM_NODE::set_uint_parameter_value(uint16_t id, uint64_t v)
{
  set_parameter(number_param(NLX_PARAM_KIND::UINT, id, int64_t(v)));
}

int64_t NLX_ATOM_NODE::get_int_parameter_value(uint16_t id, int64_t fallback) const
{
  const NLX_PARAM* p = find_parameter(NLX_PARAM_KIND::INT, id);
  return p ? p->number : fallback;
}

void NLX_ATOM_NODE::set_int_parameter_value(uint16_t id, int64_t v)
{
  set_parameter(number_param(NLX_PARAM_KIND::INT, id, v));
}

bool NLX_ATOM_NODE::get_bool_parameter_value(uint16_t id, bool fallback) const
{
  const NLX_PARAM* p = find_parameter(NLX_PARAM_KIND::BOOL, id);
  return p ? p->number != 0 : fallback;
}

void NLX_ATOM_NODE::set_bool_parameter_value(uint16_t id, bool v)
{
  set_parameter(number_param(NLX_PARAM_KIND::BOOL, id, v ? 1 : 0));
}

// Null if the parameter is not set. The pointer leads into the parameter list, so do not keep it
// across setting or removing parameters.
const ZTL_BOOL_VECTOR* NLX_ATOM_NODE::get_bitvec_parameter_value(uint16_t id) const
{
  const NLX_PARAM* p = find_parameter(NLX_PARAM_KIND::FLAGS, id);
  return p ? &p->bits : nullptr;
}

void NLX_ATOM_NODE::set_bitvec_parameter_value(uint16_t id, const ZTL_BOOL_VECTOR& v)
{
  NLX_PARAM p;
  p.kind = NLX_PARAM_KIND::FLAGS;
  p.id = id;
  p.bits = v;
  set_parameter(p);
}

uint32_t NLX_ATOM_NODE::get_arxid_parameter_value(uint16_t slot) const
{
  // The node's own name is not stored as a parameter; this slot is answered from the instance
  // name.
  if (slot == NLX_ARXID_SLOT_OWN_NAME) return get_instance_name_id();
  const NLX_PARAM* p = find_parameter(NLX_PARAM_KIND::ARXID, slot);
  return p ? uint32_t(p->number) : NLX_INVALID_ATOM_ID;
}

bool NLX_ATOM_NODE::set_arxid_parameter_value(uint16_t slot, uint32_t name_id)
{
  if (slot >= NLX_ARXID_SLOT_COUNT) return false;
  if (slot == NLX_ARXID_SLOT_OWN_NAME) {
    // A name id can be resolved only through the netlist's namespace, so this slot fails for a
    // node in no netlist and for an unknown id.
    ARX_NAMESPACE* ns = m_netlist ? m_netlist->get_namespace() : nullptr;
    ARX_INSTANCE_NAME* n = ns ? ns->get_instance_name(name_id) : nullptr;
    if (!n) return false;
    set_instance_name(n);
    return true;
  }
  set_parameter(number_param(NLX_PARAM_KIND::ARXID, slot, name_id));
  return true;
}

// ---------------------------------------------------------------- factory

NLX_ATOM_NODE* NLX_ATOM_FACTORY::create_node(int family, uint16_t atom_type)
{
  const NLX_ATOM_DEFINITION* def = nlx_find_atom_definition(atom_type);
  if (!def) return nullptr;
  auto& s = process_state();
  // The id is used up only once the type is known to exist. The new node belongs to no netlist
  // until it is attached.
  return new NLX_ATOM_NODE(family, def, s.next_id++);
}

NLX_ATOM_NODE* NLX_ATOM_FACTORY::create_node_with_id(int family, uint16_t atom_type, NLX_ATOM_ID id)
{
  const NLX_ATOM_DEFINITION* def = nlx_find_atom_definition(atom_type);
  if (!def || id == NLX_INVALID_ATOM_ID) return nullptr;
  // Moves the counter past the given id, so that create_node does not hand it out again.
  nlx_raise_next_id_past(id);
  return new NLX_ATOM_NODE(family, def, id);
}

NLX_ATOM_NODE* NLX_ATOM_FACTORY::create_boundary_port(int family, bool input_kind)
{
  NLX_ATOM_NODE* n = create_node(family, NLX_ATOM_TYPE_BOUNDARY_PORT);
  // Both kinds get an input and an output term, since the signal passes through the port. The bit
  // alone tells the direction, and the hierarchy functions go by it when pairing the port with its
  // box.
  n->create_input_term(NLX_IPORT::D);
  n->create_output_term(NLX_OPORT::BOUNDARY);
  n->set_bit(input_kind ? NLX_ATOM_BITS_INPUT_PORT : NLX_ATOM_BITS_OUTPUT_PORT);
  return n;
}

void NLX_ATOM_FACTORY::destroy_node(NLX_ATOM_NODE* node)
{
  if (!node) return;
  // A node still listed must be removed first, or its netlist would keep a pointer to freed
  // memory.
  MSG_ASSERT(node->get_parent_netlist() == nullptr, "nlx_atom_factory");
  delete node;
}

// Black boxes and boundary ports have no observable outputs. On other nodes the listed types, such
// as the dedicated carry and the pad, are left out.
bool NLX_ATOM_NODE::is_observable_output(DB_OUTPUT_PORT_TYPE type) const
{
  if (is_hierarchical()) return false;
  return type != NLX_OPORT::COUT && type != NLX_OPORT::PAD && type != NLX_OPORT::BOUNDARY && type != NLX_OPORT::SIMOUT;
}
