#include "plek_eco_masks.h"

#include "zhd/zhd_env.h"
#include "zhd/zpr.h"

#include <array>

#include "gen/gen.h"
#include "nlx/nlx_lutmask.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "zhd/zhd_env.h"
#include "obik/obik.h"
#include "plek_eco_lur.h"
#include "plek_eco_terms.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"

// ---------------------------------------------------------- truth tables

uint64_t truth_table_variable_mask(int v)
{
  static constexpr uint64_t masks[6] = {0xAAAAAAAAAAAAAAAAull, 0xCCCCCCCCCCCCCCCCull, 0xF0F0F0F0F0F0F0F0ull,
                                        0xFF00FF00FF00FF00ull, 0xFFFF0000FFFF0000ull, 0xFFFFFFFF00000000ull};
  return v >= 0 && v < 6 ? masks[v] : 0;
}

uint64_t truth_table_cofactor1(uint64_t t, int v)
{
  const uint64_t m = truth_table_variable_mask(v);
  return (t & m) | ((t & m) >> (1u << v));
}

uint64_t truth_table_cofactor0(uint64_t t, int v)
{
  const uint64_t m = truth_table_variable_mask(v);
  return (t & ~m) | ((t & ~m) << (1u << v));
}

uint64_t truth_table_shift_up(uint64_t t, int v) { return t << (1u << v); }

uint64_t truth_table_shift_down(uint64_t t, int v) { return t >> (1u << v); }

uint64_t truth_table_swap_variables(uint64_t t, int a, int b)
{
  if (a == b) return t;
  const uint64_t ma = truth_table_variable_mask(a);
  const uint64_t mb = truth_table_variable_mask(b);
  const unsigned sa = 1u << a;
  const unsigned sb = 1u << b;
  const uint64_t p = (mb & ((t & ~ma) << sa)) >> sb;
  const uint64_t q = (~mb & ((ma & t) >> sa)) << sb;
  return (t & (~ma ^ mb)) | p | q;
}

// ---------------------------------------------------------- port tables

namespace {

constexpr std::array<const char*, 8> k_lut_port_names = {"DATAA", "DATAB", "DATAC", "DATAD",
                                                         "DATAE", "DATAF", "DATAG", "DATAH"};

struct LM_PORT_ROW {
  const char* name;
  int type;
  LM_PORT_POSITION position;
};
constexpr LM_PORT_ROW k_lm_ports[] = {
    {"A", NLX_IPORT::LM_A, {2, 0}},   {"B", NLX_IPORT::LM_B, {2, 1}},   {"C0", NLX_IPORT::LM_C0, {0, 2}},
    {"D0", NLX_IPORT::LM_D0, {0, 3}}, {"E", NLX_IPORT::LM_E, {0, 4}},   {"C1", NLX_IPORT::LM_C1, {1, 2}},
    {"D1", NLX_IPORT::LM_D1, {1, 3}}, {"F", NLX_IPORT::LM_F, {1, 4}},
};

uint64_t low32(uint64_t t) { return t & 0xFFFFFFFFull; }
uint64_t high32(uint64_t t) { return t & 0xFFFFFFFF00000000ull; }

}  // namespace

int lut_port_type_by_name(const std::string& name)
{
  for (size_t i = 0; i < k_lut_port_names.size(); ++i)
    if (name == k_lut_port_names[i]) return int(NLX_IPORT::DATAA + i);
  return -1;
}

int lut_port_variable(int port_type)
{
  return port_type >= NLX_IPORT::DATAA && port_type <= NLX_IPORT::DATAH ? port_type - NLX_IPORT::DATAA : -1;
}

int lm_port_type_by_name(const std::string& name)
{
  for (const LM_PORT_ROW& row : k_lm_ports)
    if (name == row.name) return row.type;
  return -1;
}

LM_PORT_POSITION lm_port_position(int port_type)
{
  for (const LM_PORT_ROW& row : k_lm_ports)
    if (port_type == row.type) return row.position;
  return {};
}

int lm_port_type_at(LM_PORT_POSITION position)
{
  switch (position.variable) {
    case 0: return NLX_IPORT::LM_A;
    case 1: return NLX_IPORT::LM_B;
    case 2:
      if (position.half == 0) return NLX_IPORT::LM_C0;
      return NLX_IPORT::LM_C1;
    case 3:
      if (position.half == 0) return NLX_IPORT::LM_D0;
      return NLX_IPORT::LM_D1;
    case 4:
      if (position.half == 0) return NLX_IPORT::LM_E;
      if (position.half == 1) return NLX_IPORT::LM_F;
      return -1;
    default: return -1;
  }
}

// ---------------------------------------------------------- rotation masks

bool lut_rotation_allowed(LUT_ROTATION_MODE mode, int g, int l)
{
  if (g < 0 || g > 7 || l < 0 || l > 7) return false;
  switch (mode) {
    case LUT_ROTATION_MODE::NORMAL: return g < 6 && l < 6;
    case LUT_ROTATION_MODE::ARITHMETIC: return g < 6 && l < 4;
    case LUT_ROTATION_MODE::EXTENDED: {
      static constexpr std::pair<int, int> pairs[] = {{0, 1}, {0, 4}, {1, 4}, {2, 3}, {5, 6}};
      for (auto [a, b] : pairs)
        if (g == a && l == b) return true;
      return false;
    }
  }
  return false;
}

uint64_t lut_rotation_mask(uint64_t t, int g, int l, LUT_ROTATION_MODE mode)
{
  switch (mode) {
    case LUT_ROTATION_MODE::EXTENDED:
      if (g == 0 || g == 1) return truth_table_swap_variables(t, g, l);
      if (g == 2)
        return low32(truth_table_swap_variables(truth_table_cofactor0(t, 5), 2, l)) |
               high32(truth_table_cofactor1(t, 5));
      if (g == 5)
        return low32(truth_table_cofactor0(t, 5)) |
               high32(truth_table_swap_variables(truth_table_cofactor1(t, 5), 2, l - 3));
      return t;
    case LUT_ROTATION_MODE::ARITHMETIC: {
      NLX_LUTMASK l0(4, t & 0xFFFF);
      NLX_LUTMASK l1(4, (t >> 16) & 0xFFFF);
      l0.switch_inputs(uint32_t(g), uint32_t(l));
      l1.switch_inputs(uint32_t(g), uint32_t(l));
      return ((l1.get_value() & 0xFFFF) << 16) | (l0.get_value() & 0xFFFF);
    }
    case LUT_ROTATION_MODE::NORMAL: {
      NLX_LUTMASK mask(6, t);
      mask.switch_inputs(uint32_t(g), uint32_t(l));
      return mask.get_value();
    }
  }
  return t;
}

uint64_t lm_rotation_mask(uint64_t t, LM_PORT_POSITION p, LM_PORT_POSITION q)
{
  if (p.half == 2 || q.half == 2) {
    auto table_variable = [](LM_PORT_POSITION x) { return x.half == 1 && x.variable == 4 ? 5 : x.variable; };
    return truth_table_swap_variables(t, table_variable(p), table_variable(q));
  }
  if (q.half == 0)
    return high32(truth_table_cofactor1(t, 5)) |
           low32(truth_table_swap_variables(truth_table_cofactor0(t, 5), p.variable, q.variable));
  return low32(truth_table_cofactor0(t, 5)) |
         high32(truth_table_swap_variables(truth_table_cofactor1(t, 5), p.variable, q.variable));
}

bool absorb_input_inversion(uint64_t& table, int v)
{
  if (v < 0 || v > 5) return false;
  // f'(x) = f(x with bit v flipped): the two halves of v trade places.
  const uint64_t m = truth_table_variable_mask(v);
  table = ((table & m) >> (1u << v)) | ((table & ~m) << (1u << v));
  return true;
}

// ---------------------------------------------------------- netlist tests

bool is_iterm_modifiable(const NLX_ATOM_ITERM* iterm)
{
  // A port is modifiable through its own node or through its driver's; at
  // the boundary of a partial-reconfiguration partition the input of an
  // input wire LUT belongs to the static side, and a connection from an
  // output wire LUT to it only when the design's top netlist may change.
  const bool pr_input = ZPR::WIRELUTS::is_pr_input_wirelut(iterm->get_my_node());
  if (iterm->get_my_node()->is_modifiable() && !pr_input) return true;
  const NLX_ATOM_OTERM* source = iterm->get_source(NLX_TRAVERSE_FLATTEN);
  if (!source || !source->get_my_node()->is_modifiable()) return false;
  if (!ZPR::WIRELUTS::is_pr_output_wirelut(source->get_my_node())) return true;
  if (!pr_input) return false;
  const TREN_ENV* env = TREN_ENV::get_env();
  return env && env->get_atom_netlist() && env->get_atom_netlist()->is_modifiable();
}

bool is_6lut_logic_module(const NLX_ATOM_NODE* node)
{
  auto same_driver = [node](DB_INPUT_PORT_TYPE a, DB_INPUT_PORT_TYPE b) {
    const NLX_ATOM_ITERM* ta = node->get_input_term_by_type(a, 0);
    const NLX_ATOM_ITERM* tb = node->get_input_term_by_type(b, 0);
    if (!ta || !tb) return false;
    const NLX_ATOM_OTERM* sa = ta->get_source(NLX_TRAVERSE_LOCAL);
    return sa && sa == tb->get_source(NLX_TRAVERSE_LOCAL);
  };
  if (!same_driver(NLX_IPORT::LM_C0, NLX_IPORT::LM_C1)) {
    PLEK_DEBUG("C0 port does not match C1 port, not a 6-lut LM");
    return false;
  }
  if (!same_driver(NLX_IPORT::LM_D0, NLX_IPORT::LM_D1)) {
    PLEK_DEBUG("D0 port does not match D1 port, not a 6-lut LM");
    return false;
  }
  return true;
}

bool has_iterm_routing(const NLX_ATOM_ITERM* iterm, const NLX_RE_ROUTING* routing)
{
  if (!routing) {
    TREN_ENV* env = TREN_ENV::get_env();
    routing = env ? env->get_routing() : nullptr;
    if (!routing) PLEK_INTERNAL_ERROR("chip_entry");
  }
  // Port maps of the incremental-update library would be asked next; this
  // build has none, so a port without a sink record has no routing.
  return routing->find_sink_record(iterm) != -1;
}

uint32_t get_num_lut_inputs(const NLX_ATOM_NODE* node)
{
  const uint32_t inputs = node->get_lutmask().get_num_inputs();
  // A logic module's table always spans its two halves.
  if (node->is_logic_module() && inputs == 0) return 6;
  return inputs;
}

// ---------------------------------------------------------- the words

namespace {

bool has_driver(const NLX_ATOM_ITERM* iterm) { return iterm && iterm->get_source(NLX_TRAVERSE_LOCAL) != nullptr; }

bool write_mask(PLEK_ECO_LUR& lur, NLX_ATOM_NODE* node, uint32_t inputs, uint64_t table)
{
  if (lur.engine().set_lutmask(node, NLX_LUTMASK(inputs, table))) return true;
  PLEK_DEBUG("Failed to set the LUT mask of {}: {}", node->get_string_hpath(), lur.engine().last_error());
  return false;
}

// Joins the driver of a connection that was just cut to the input of type
// `to_type` of the same node (created when missing); inversion and global
// type travel with the connection.
bool move_connection(PLEK_ECO_LUR& lur, LUR_CONNECTION& connection, uint16_t to_type)
{
  connection.sink.port_id = to_type;
  connection.sink.literal_index = 0;
  if (lur.engine().connect(connection)) return true;
  PLEK_DEBUG("Failed to connect: {}", lur.engine().last_error());
  return false;
}

// Connects the driver of `connection` also to the input `type` of its node.
bool copy_connection(PLEK_ECO_LUR& lur, const LUR_CONNECTION& connection, uint16_t type)
{
  LUR_CONNECTION copy = connection;
  return move_connection(lur, copy, type);
}

bool rotate_lm_ports(PLEK_ECO_LUR& lur, NLX_ATOM_NODE* node, LM_PORT_POSITION p, LM_PORT_POSITION q)
{
  NLX_ATOM_ITERM* ps = node->get_input_term_by_type(uint16_t(lm_port_type_at(p)), 0);
  NLX_ATOM_ITERM* pt = node->get_input_term_by_type(uint16_t(lm_port_type_at(q)), 0);
  if (!has_driver(ps)) {
    PLEK_DEBUG("Failed to find connected iterm: {}", nlx_input_port_name(uint16_t(lm_port_type_at(p))));
    return false;
  }
  const uint16_t ps_type = ps->get_port_type();
  const uint16_t pt_type = uint16_t(lm_port_type_at(q));
  // The shared C and D of a 6-LUT drive the C0 / D0 twin as well.
  auto twin_of = [](LM_PORT_POSITION x) -> int {
    if (x.half != 2) return -1;
    if (x.variable == 2) return NLX_IPORT::LM_C0;
    if (x.variable == 3) return NLX_IPORT::LM_D0;
    return -1;
  };
  if (has_driver(pt)) {
    if (!is_iterm_modifiable(pt)) {
      PLEK_DEBUG("Routing is read-only");
      return false;
    }
    LUR_CONNECTION c1 = lur.engine().disconnect(ps, true);
    LUR_CONNECTION c2 = lur.engine().disconnect(pt, true);
    if (!move_connection(lur, c1, pt_type) || !move_connection(lur, c2, ps_type)) return false;
    if (int twin = twin_of(q); twin >= 0) {
      if (NLX_ATOM_ITERM* t = node->get_input_term_by_type(uint16_t(twin), 0)) lur.engine().disconnect(t, true);
      if (!copy_connection(lur, c1, uint16_t(twin))) return false;
    }
    if (int twin = twin_of(p); twin >= 0) {
      if (NLX_ATOM_ITERM* t = node->get_input_term_by_type(uint16_t(twin), 0)) lur.engine().disconnect(t, true);
      if (!copy_connection(lur, c2, uint16_t(twin))) return false;
    }
  } else {
    LUR_CONNECTION c = lur.engine().disconnect(ps, true);
    if (!move_connection(lur, c, pt_type)) return false;
    if (int twin = twin_of(q); twin >= 0 && !copy_connection(lur, c, uint16_t(twin))) return false;
  }
  const uint64_t table = lm_rotation_mask(node->get_lutmask().get_value(), p, q);
  return write_mask(lur, node, get_num_lut_inputs(node), table);
}

}  // namespace

bool parse_invert_lutmask(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string name = eco_word_arg(args, 1);
  PLEK_DEBUG("invert_lutmask( {} )", name);
  NLX_ATOM_NODE* node = find_atom_logged(name, false);
  if (!node) {
    PLEK_DEBUG("Failed to find node: {}", name);
    return false;
  }
  if (!node->is_modifiable()) {
    PLEK_DEBUG("Node {} is read-only", name);
    return false;
  }
  if (!node->is_lcell_comb() && !node->is_logic_module()) {
    PLEK_DEBUG("Node {} is not a LUT or logic module", name);
    return false;
  }
  NLX_LUTMASK mask(get_num_lut_inputs(node), node->get_lutmask().get_value());
  mask.invert();
  return write_mask(lur, node, mask.get_num_inputs(), mask.get_value());
}

bool parse_invert_lutmask_input(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string name = eco_word_arg(args, 1);
  PLEK_DEBUG("invert_lutmask_input( {} )", name);
  NLX_ATOM_ITERM* iterm = find_iterm_or_last(name, false);
  if (!iterm) {
    PLEK_DEBUG("Failed to find iterm: {}", name);
    return false;
  }
  NLX_ATOM_NODE* node = iterm->get_my_node();
  if (!node->is_modifiable()) {
    PLEK_DEBUG("Node is read-only");
    return false;
  }
  if (!node->is_lcell_comb()) {
    PLEK_DEBUG("Node is not a LUT");
    return false;
  }
  if (node->test_bit(NLX_ATOM_BITS_EXTENDED_LUT) && iterm->is_used_as(NLX_IPORT::DATAH)) {
    PLEK_DEBUG("Cannot invert data-h of an extended LUT");
    return false;
  }
  uint64_t table = node->get_lutmask().get_value();
  if (!absorb_input_inversion(table, lut_port_variable(iterm->get_any_usage_as()))) {
    PLEK_DEBUG("Port not supported");
    return false;
  }
  return write_mask(lur, node, get_num_lut_inputs(node), table);
}

bool parse_rotate_lut_input(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  GEN_PROFILER profile(PLEK_TAG, "rotate_lut_input");
  const std::string source_name = eco_word_arg(args, 1);
  const std::string target_name = eco_word_arg(args, 2);
  PLEK_DEBUG("rotate_lut_input( {}, {} )", source_name, target_name);
  NLX_ATOM_ITERM* s = find_iterm_or_last(source_name, false);
  if (!has_driver(s)) {
    PLEK_DEBUG("Failed to find connected iterm: {}", source_name);
    return false;
  }
  NLX_ATOM_NODE* node = s->get_my_node();
  if (!node->is_lcell_comb()) {
    PLEK_DEBUG("Not a LUT iterm");
    return false;
  }
  if (!node->is_modifiable()) {
    PLEK_DEBUG("Node is read-only");
    return false;
  }
  bool arithmetic = false;
  for (DB_INPUT_PORT_TYPE type : {DB_INPUT_PORT_TYPE(273), NLX_IPORT::ARITH})
    if (NLX_ATOM_ITERM* t = node->get_input_term_by_type(type, 0); t && t->is_connected()) arithmetic = true;
  for (DB_OUTPUT_PORT_TYPE type : {NLX_OPORT::SUMOUT, NLX_OPORT::ARITH_256, NLX_OPORT::COUT})
    if (NLX_ATOM_OTERM* t = node->get_output_term_by_type(type, 0); t && t->has_fanout(NLX_TRAVERSE_FLATTEN))
      arithmetic = true;
  const bool extended = has_driver(node->get_input_term_by_type(NLX_IPORT::DATAG, 0)) ||
                        has_driver(node->get_input_term_by_type(NLX_IPORT::DATAH, 0));

  if (!is_iterm_modifiable(s)) {
    PLEK_DEBUG("Routing is read-only");
    return false;
  }
  int g = lut_port_variable(s->get_port_type());
  const int target_type = lut_port_type_by_name(target_name);
  int l = lut_port_variable(target_type);
  if (g < 0 || l < 0) {
    PLEK_DEBUG("Port not supported");
    return false;
  }
  if ((l == 4 || l == 5 || ((l == 6 || l == 7) && extended)) && arithmetic) {
    PLEK_DEBUG("Port not supported in arithmetic mode");
    return false;
  }
  if ((l == 6 || l == 7) && !extended) {
    PLEK_DEBUG("Rotating into extended port is not supported");
    return false;
  }
  if (target_type == s->get_port_type()) return true;

  NLX_ATOM_ITERM* d = node->get_input_term_by_type(uint16_t(target_type), 0);
  NLX_ATOM_ITERM* named_target = d;
  if (extended) {
    if (has_driver(d) && l < g) {
      std::swap(s, d);
      std::swap(g, l);
    }
    if (!lut_rotation_allowed(LUT_ROTATION_MODE::EXTENDED, g, l)) {
      PLEK_DEBUG("This extended LUT rotation is not supported");
      return false;
    }
  }

  if (!has_driver(d)) {
    LUR_CONNECTION c = lur.engine().disconnect(s, true);
    if (!move_connection(lur, c, uint16_t(NLX_IPORT::DATAA + l))) return false;
  } else {
    if (!is_iterm_modifiable(named_target)) {
      PLEK_DEBUG("Routing is read-only");
      return false;
    }
    const uint16_t s_type = s->get_port_type();
    const uint16_t d_type = d->get_port_type();
    LUR_CONNECTION c1 = lur.engine().disconnect(s, true);
    LUR_CONNECTION c2 = lur.engine().disconnect(d, true);
    if (!move_connection(lur, c1, d_type) || !move_connection(lur, c2, s_type)) return false;
  }

  const uint64_t t = node->get_lutmask().get_value();
  if (extended) return write_mask(lur, node, get_num_lut_inputs(node), lut_rotation_mask(t, g, l, LUT_ROTATION_MODE::EXTENDED));
  if (arithmetic) return write_mask(lur, node, 6, lut_rotation_mask(t, g, l, LUT_ROTATION_MODE::ARITHMETIC));
  return write_mask(lur, node, 6, lut_rotation_mask(t, g, l, LUT_ROTATION_MODE::NORMAL));
}

bool parse_rotate_lm_input(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  GEN_PROFILER profile(PLEK_TAG, "rotate_lm_input");
  const std::string source_name = eco_word_arg(args, 1);
  const std::string target_name = eco_word_arg(args, 2);
  const std::string mode = eco_word_arg(args, 3);
  PLEK_DEBUG("rotate_lm_input( {}, {} )", source_name, target_name);
  NLX_ATOM_ITERM* s = find_iterm_or_last(source_name, false);
  if (!has_driver(s)) {
    PLEK_DEBUG("Failed to find connected iterm: {}", source_name);
    return false;
  }
  NLX_ATOM_NODE* node = s->get_my_node();
  if (!node->is_logic_module()) {
    PLEK_DEBUG("Not an LM iterm");
    return false;
  }
  if (!node->is_modifiable()) {
    PLEK_DEBUG("Node is read-only");
    return false;
  }
  if (!is_iterm_modifiable(s)) {
    PLEK_DEBUG("Routing is read-only");
    return false;
  }
  LM_PORT_POSITION p = lm_port_position(s->get_port_type());
  const int target_type = lm_port_type_by_name(target_name);
  LM_PORT_POSITION q = lm_port_position(target_type);
  if (!p.valid() || !q.valid()) {
    PLEK_DEBUG("Port not supported");
    return false;
  }
  if (target_type == s->get_port_type()) return true;
  if (mode == "6lut") {
    if (!is_6lut_logic_module(node)) return false;
    for (LM_PORT_POSITION* x : {&p, &q})
      if (x->variable == 2 || x->variable == 3) x->half = 2;
    return rotate_lm_ports(lur, node, p, q);
  }
  if (p.half != q.half) {
    PLEK_DEBUG("Rotating between different 4-luts or between shared and non-shared inputs is not supported");
    return false;
  }
  return rotate_lm_ports(lur, node, p, q);
}

namespace {
const PLEK_ECO_WORD k_mask_words[] = {
    {"rotate_lut_input", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_rotate_lut_input},
    {"rotate_lm_input", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_rotate_lm_input},
    {"invert_lutmask", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_invert_lutmask},
    {"invert_lutmask_input", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_invert_lutmask_input},
};
PLEK_REGISTER_ECO_WORDS(k_mask_words);
}  // namespace
