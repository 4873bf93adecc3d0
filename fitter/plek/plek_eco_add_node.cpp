/*
 * Creates new atoms in the loaded netlist for the add_node word, either from a built-in kind or as
 * a copy of an existing node. parse_add_node checks the name, finds the netlist that is to own it
 * and branches on the kind; a word that is no known kind is taken as the name of a node to copy
 * and goes to create_eco_node. Atoms, connections and masks are made through lur.engine(), and
 * names are made unique in the owning netlist's namespace. Failure returns do not remove atoms
 * already made; the word is registered with PLEK_UNDO::CHECKPOINT.
 */
#include "plek_eco_add_node.h"

#include <cctype>

#include "arx/arx_names.h"
#include "legality/r7m.h"
#include "nlx/cut_lcell.h"
#include "nlx/nlx_lutmask.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_eco_basic.h"
#include "plek_eco_lur.h"
#include "plek_eco_names.h"
#include "plek_eco_ports.h"
#include "plek_eco_terms.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

// Truth tables of the single-input LUTs (variable 0 = DATAA).
constexpr uint64_t k_inverter_table = 0x5555555555555555ull;
// Used by arith_lut as a six-variable table when no readable mask is given. Bits 16 to 31 are set,
// so the output is 1 just for input indexes 16 to 31.
constexpr uint64_t k_arith_default_table = 0xffff0000ull;

// Addresses a port by node id, type and index, so an input can be named as a connection target
// before this code has created a term for it.
NLX_ATOM_LOGICAL_PORT port_of(const NLX_ATOM_NODE* node, uint16_t type, uint16_t literal = 0)
{
  return NLX_ATOM_LOGICAL_PORT(node->get_id(), type, literal);
}

// Always false, so callers can return it directly. It logs the engine's last error and posts no
// ECO error; call it before another engine call is made.
bool engine_refused(PLEK_ECO_LUR& lur, const char* what)
{
  PLEK_DEBUG("{}: {}", what, lur.engine().last_error());
  return false;
}

// Names the node's main output after the node, so that connection words find
// the new driver by the node's name.
void name_main_output(NLX_ATOM_NODE* node)
{
  // A node without a main output is left alone, and a name the output already has is kept.
  NLX_ATOM_OTERM* out = node->get_preferred_oterm();
  if (out && !out->get_instance_name()) out->set_instance_name(node->get_instance_name());
}

}  // namespace

// Input terms are numbered upwards from DATAA, and the table is read with that many variables.
// With 0 inputs the LUT is a constant: table 0 drives 0, all ones drives 1. Null means the engine
// refused the atom or its mask; in the second case the atom already exists. The main output is
// named here, but registering the node's names is left to the caller.
NLX_ATOM_NODE* create_lut(PLEK_ECO_LUR& lur, ARX_INSTANCE_NAME* iname, NLX_ATOM_NETLIST* netlist, uint32_t inputs,
                          uint64_t table)
{
  NLX_ATOM_NODE* node = lur.engine().create_atom(NLX_BASIC_COMB, NLX_OPORT::COMBOUT, iname, netlist, 0);
  if (!node) return nullptr;
  for (uint32_t v = 0; v < inputs; ++v) node->create_input_term(uint16_t(NLX_IPORT::DATAA + v), 0);
  if (!lur.engine().set_lutmask(node, NLX_LUTMASK(inputs, table))) return nullptr;
  name_main_output(node);
  return node;
}

namespace {

// An output term of `type` named "<name><suffix>" (numbered with `prefix`
// when taken) in the namespace of `netlist`.
void add_named_output(NLX_ATOM_NODE* node, uint16_t type, const std::string& name, const char* suffix,
                      const char* prefix, NLX_ATOM_NETLIST* netlist)
{
  // The term is reused if the atom already has it, and its name is then replaced, unlike in
  // name_main_output. The suffix is joined without a separator: "add1" with "cout" gives
  // "add1cout".
  NLX_ATOM_OTERM* oterm = node->get_output_term_by_type(type, 0);
  if (!oterm) oterm = node->create_output_term(type, 0);
  std::string port_name = name + suffix;
  oterm->set_instance_name(make_unique_instance_name(port_name, prefix, netlist->get_namespace(), false));
}

}  // namespace

// Reads a whole string as an unsigned 64-bit number: "0x1F" gives 31, "0b101" gives 5, "12" gives
// 12. Empty text, signs, spaces and digits outside the base give nullopt. A bare "0x" is too short
// for the prefix test, is read as decimal and fails on the x.
std::optional<uint64_t> parse_lut_mask_text(const std::string& text)
{
  if (text.empty()) return std::nullopt;
  int base = 10;
  size_t start = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    start = 2;
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
    base = 2;
    start = 2;
  }
  // The wider type lets the limit be tested after each step. The value is at most 2^64-1 before a
  // step, so even times 16 plus 15 fits. 18446744073709551615 is accepted and 18446744073709551616
  // refused, while leading zeros do no harm.
  unsigned __int128 value = 0;
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * unsigned(base) + unsigned(digit);
    if (value > ~uint64_t(0)) return std::nullopt;
  }
  return uint64_t(value);
}

// Finds the netlist that is to own a node from the parent part of its path. Null means there is no
// environment or top netlist, or that the partition found has none; a name without '|' belongs to
// the top netlist.
NLX_ATOM_NETLIST* get_netlist_for_new_name(std::string name)
{
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* top = env ? env->get_atom_netlist() : nullptr;
  if (!top) return nullptr;
  const size_t bar = name.rfind('|');
  if (bar == std::string::npos) return top;
  const std::string parent_path = name.substr(0, bar);
  ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design || !top->get_namespace()) return top;
  // The deepest existing instance on the parent path.
  ARX_INSTANCE_NAME* deepest = top->get_namespace()->get_root();
  size_t start = 0;
  // Descends one path segment at a time and stops at the first that does not exist. For "a|b|n"
  // the parent path is "a|b"; if a exists but b does not, the walk ends at a, and the partition
  // search climbs from there towards the root.
  for (;;) {
    const size_t next = parent_path.find('|', start);
    const std::string segment = parent_path.substr(start, next == std::string::npos ? std::string::npos : next - start);
    ARX_INSTANCE_NAME* child = deepest->find_in_children(segment, 1);
    if (!child) break;
    deepest = child;
    if (next == std::string::npos) break;
    start = next + 1;
  }
  // The partition whose block holds that instance (the top partition for none).
  for (ARX_INSTANCE_NAME* at = deepest; at && !at->is_root(); at = at->get_parent())
    if (ZHD_PARTITION* partition = design->find_partition_of_instance(at->get_short_hpath(0)))
      return partition->is_top() ? top : partition->get_netlist();
  return top;
}

// Names and registers the node itself, so parse_add_node does not pass the result to `finish`.
// Both clock inputs are created with their own type as usage but are not connected here.
NLX_ATOM_NODE* create_clk_pulse_atom(PLEK_ECO_LUR& lur, NLX_ATOM_NETLIST& netlist, std::string& name)
{
  ARX_INSTANCE_NAME* iname = make_unique_instance_name(name, "eco_clk_pulse", netlist.get_namespace(), false);
  PLEK_ASSERT(iname);
  NLX_ATOM_NODE* pulse =
      lur.engine().create_atom_of_type(NLX_ATOM_TYPE_CLK_PULSE, NLX_OPORT::CLK_PULSE_OUT, iname, &netlist, 0);
  if (!pulse) return nullptr;
  for (DB_INPUT_PORT_TYPE type : {NLX_IPORT::CLK_PULSE_DIRECT, NLX_IPORT::CLK_PULSE_DELAY})
    pulse->create_input_term(type, 0)->set_usage_as(type);
  name_main_output(pulse);
  register_node_names(pulse);
  return pulse;
}

// An ordinary node is duplicated by the engine. A virtual pin or a LUT in a chain is instead
// rebuilt as a fresh LUT, whose connections and mask are then copied by hand. Either way the
// outputs are completed and named before the names are registered, and the change row is recorded
// only after everything has succeeded.
bool create_eco_node(PLEK_ECO_LUR& lur, const std::string& name, NLX_ATOM_NODE* reference, bool copy_port_maps)
{
  PLEK_ASSERT(reference);
  if (!reference->is_modifiable()) {
    PLEK_DEBUG("Node {} is read-only", reference->get_string_hpath());
    post_eco_error("ECO: Node %s is in a read-only partition and cannot be copied.", reference->get_string_hpath());
    return false;
  }
  if (reference->is_hierarchical()) {
    post_eco_error("ECO: Node %s is a hierarchy node and cannot be duplicated.", reference->get_string_hpath());
    return false;
  }
  // Where the change row's revert goes back to: the checkpoint in force now.
  const size_t position = PLEK_ECO_BASIC::get_checkpoint_position(lur.checkpoints(), lur.get_checkpoint_id());
  NLX_ATOM_NETLIST* netlist = reference->get_parent_netlist();
  PLEK_ASSERT(netlist);
  std::string new_name = name;
  ARX_INSTANCE_NAME* new_iname = make_unique_instance_name(new_name, "eco_duplicate", netlist->get_namespace(), false);
  PLEK_ASSERT(new_iname);

  const bool vpin = reference->test_bit(NLX_ATOM_BITS_VPIN);
  const bool chained_lut = reference->is_lcell_comb() && CUT_LCELL_UTIL::is_atom_part_of_chain(reference);
  NLX_ATOM_NODE* copy = nullptr;
  if (vpin || chained_lut) {
    // A chained LUT passes this test by definition of chained_lut, so the refusal concerns virtual
    // pins alone.
    if (!reference->is_lcell_comb()) {
      PLEK_DEBUG("Cannot duplicate non-LUT virtual pin");
      post_eco_error("ECO: Cannot copy %s: it is a virtual pin that is not a LUT.", reference->get_string_hpath());
      return false;
    }
    // No inputs and a zero mask are placeholders; the later branch on the same condition makes the
    // connections and writes the reference's mask.
    copy = create_lut(lur, new_iname, netlist, 0, 0);
  } else {
    copy = lur.engine().duplicate_atom(reference, new_iname, 0);
  }
  if (!copy) return engine_refused(lur, "duplicate");

  // Every output port of the reference, named after the copy's main output
  // or derived from the reference port's name.
  for (NLX_ATOM_OTERM* ref_out : reference->oterms()) {
    NLX_ATOM_OTERM* out = copy->get_output_term_by_type(ref_out->get_port_type(), ref_out->get_literal_index());
    if (!out) out = copy->create_output_term(ref_out->get_port_type(), ref_out->get_literal_index());
    if (out->get_instance_name()) continue;
    if (out == copy->get_preferred_oterm()) {
      out->set_instance_name(new_iname);
    } else if (ref_out->get_instance_name() && ref_out->get_instance_name() != reference->get_instance_name()) {
      // A secondary output gets a name only if the reference's port has one distinct from its
      // node's: "sum" becomes "sum~eco_dup". Otherwise it stays unnamed.
      std::string port_name = ref_out->get_instance_name()->get_short_hpath(0) + "~eco_dup";
      out->set_instance_name(make_unique_instance_name(port_name, "eco_dup", netlist->get_namespace(), false));
    }
  }
  // The device-port mappings of the reference's ports (none while no mapping
  // service exists).
  R7M_INTERFACE* r7m = copy_port_maps ? R7M_INTERFACE::get_instance() : nullptr;
  if (r7m) {
    for (NLX_ATOM_OTERM* ref_out : reference->oterms()) {
      // The loop above found or created an output for each port of the reference, so this lookup
      // must succeed.
      NLX_ATOM_OTERM* dup_oterm = copy->get_output_term_by_type(ref_out->get_port_type(), ref_out->get_literal_index());
      PLEK_ASSERT(dup_oterm);
      for (const R7M_SYMBOL& symbol : r7m->get_atom_mapping(ref_out)) r7m->set_atom_mapping(dup_oterm, symbol, false);
    }
  }
  register_node_names(copy);

  if (vpin || chained_lut) {
    // Inversion and the global setting travel with each connection. A constant input is tied to
    // the same constant, and an input with neither a local source nor a constant is left
    // unconnected.
    for (NLX_ATOM_ITERM* ref_in : reference->iterms()) {
      const NLX_ATOM_LOGICAL_PORT sink = port_of(copy, ref_in->get_port_type(), ref_in->get_literal_index());
      if (NLX_ATOM_OTERM* source = ref_in->get_source(NLX_TRAVERSE_LOCAL)) {
        LUR_CONNECTION c{source->get_logical_port(), sink, ref_in->is_inverted(), ref_in->get_global()};
        if (!lur.engine().connect(c)) return engine_refused(lur, "duplicate");
      } else if (ref_in->is_vcc_or_gnd()) {
        if (!lur.engine().connect_to_constant(sink, ref_in->is_gnd())) return engine_refused(lur, "duplicate");
      }
    }
    if (!lur.engine().set_lutmask(copy, NLX_LUTMASK(6, reference->get_lutmask().get_value())))
      return engine_refused(lur, "duplicate");
  }
  // Input mappings wait until now because a rebuilt LUT starts without input terms. Inputs the
  // copy does not have are skipped.
  if (r7m)
    for (NLX_ATOM_ITERM* ref_in : reference->iterms())
      if (NLX_ATOM_ITERM* in = copy->get_input_term_by_type(ref_in->get_port_type(), ref_in->get_literal_index()))
        for (const R7M_SYMBOL& symbol : r7m->get_atom_mapping(ref_in)) r7m->set_atom_mapping(in, symbol, false);
  PLEK_DEBUG("Created {} as a copy of {}", copy->get_string_hpath(), reference->get_string_hpath());
  // `position` was read before the first edit, while the checkpoint count is taken now, after the
  // last. Of the add_node kinds, only copies write a row in this code.
  PLEK_ECO_BASIC::record_node_change("Create", {new_name, new_iname}, copy->is_ff() ? "FF" : "LUT",
                                     lur.checkpoints().size(), position);
  return true;
}

// Word 1 is the name and word 2 the kind. Word 3 depends on the kind: a mask, a node to sit
// beside, or the node to copy; word 4 matters only for copies. Names and the target netlist are
// checked before anything is created. Kind words win over node names, so a node called "lut" can
// be copied only with "duplicate lut".
bool parse_add_node(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string written = eco_word_arg(args, 1);
  const std::string kind = eco_word_arg(args, 2);
  const std::string arg3 = eco_word_arg(args, 3);
  PLEK_DEBUG("add_node( {}, {} )", written, kind);
  if (kind.empty()) {
    post_eco_error("ECO: Cannot create node %s: no node kind given (lut, ff, wirelut, ... or a node to copy).",
                   written);
    return false;
  }
  // The name is taken whole, as written: ':' and backslashes are part of it.
  if (!written.empty()) {
    if (const std::string problem = new_node_name_problem(written); !problem.empty()) {
      post_eco_error("ECO: Illegal name format: %s.", problem);
      return false;
    }
    if (find_node_by_written_name(written)) {
      post_eco_error("ECO: Node name %s already exists in the netlist.", written);
      return false;
    }
  }
  std::string name = written_name_to_path(written);
  NLX_ATOM_NETLIST* netlist = is_creatable_instance_path(name) ? get_netlist_for_new_name(written) : nullptr;
  if (!netlist) {
    post_eco_error("ECO: Unable to create name \"%s\" under any name hierarchy.", written);
    return false;
  }
  if (!netlist->is_modifiable()) {
    post_eco_error("ECO: Node \"%s\" cannot be created inside a read-only partition.", written);
    return false;
  }
  // The netlist is a parameter because vcc and gnd may be created in a different one from the
  // name's own, and uniqueness must be checked where the node will live.
  auto make_name = [&](const char* prefix, NLX_ATOM_NETLIST* in) {
    return make_unique_instance_name(name, prefix, in->get_namespace(), false);
  };
  auto finish = [&](NLX_ATOM_NODE* node, const char* what) {
    if (!node) return engine_refused(lur, what);
    register_node_names(node);
    PLEK_DEBUG("Created {} {}", what, node->get_string_hpath());
    return true;
  };

  if (kind == "lut") return finish(create_lut(lur, make_name(nullptr, netlist), netlist, 0, 0), "lut");

  if (kind == "ff" || kind == "ravel_ff" || kind == "volu") {
    const uint16_t mode = kind == "ff" ? NLX_PHYS_LAB_REGISTER : NLX_PHYS_VOLU;
    NLX_ATOM_NODE* ff = lur.engine().create_atom(NLX_BASIC_REGISTER, NLX_OPORT::Q, make_name(nullptr, netlist),
                                                 netlist, mode);
    if (!ff) return engine_refused(lur, "new_ff");
    // The data input starts tied to a constant.
    NLX_ATOM_ITERM* d = lur.engine().connect_to_constant(port_of(ff, NLX_IPORT::D), true);
    if (!d) return engine_refused(lur, "new_ff");
    d->set_usage_as(NLX_IPORT::D);
    // Needed here because the atom comes straight from the engine; create_lut does this for the
    // LUT kinds.
    name_main_output(ff);
    return finish(ff, "register");
  }

  if (kind == "vcc" || kind == "gnd") {
    NLX_ATOM_NETLIST* in = netlist;
    // Word 3 may name a node whose netlist is to hold the driver. A name that is not found is not
    // an error: the netlist chosen from the new name is used.
    if (!arg3.empty())
      if (NLX_ATOM_NODE* beside = find_node_by_name(arg3); beside && beside->get_parent_netlist())
        in = beside->get_parent_netlist();
    const uint64_t table = kind == "vcc" ? ~uint64_t(0) : 0;
    return finish(create_lut(lur, make_name(nullptr, in), in, 0, table), "constant_driver");
  }

  if (kind == "wirelut" || kind == "wirelut_no_dup")
    return finish(create_lut(lur, make_name(kind == "wirelut" ? "eco_wirelut" : nullptr, netlist), netlist, 1,
                             PLEK_WIRE_LUT_TABLE),
                  "wirelut");
  // With one input only the lowest two bits of the table count. They are 01, so input 0 gives 1
  // and input 1 gives 0.
  if (kind == "inverter_lut")
    return finish(create_lut(lur, make_name("eco_inverter_lut", netlist), netlist, 1, k_inverter_table),
                  "inverter_lut");

  if (kind == "arith_lut") {
    // The all-ones table without inputs is temporary; the six-variable mask replaces it once the
    // ARITH input and both extra outputs are in place.
    NLX_ATOM_NODE* lut = create_lut(lur, make_name("eco_arith_lut", netlist), netlist, 0, ~uint64_t(0));
    if (!lut) return engine_refused(lur, "arith_lut");
    register_node_names(lut);
    if (!lur.engine().connect_to_constant(port_of(lut, NLX_IPORT::ARITH), true))
      return engine_refused(lur, "arith_lut");
    add_named_output(lut, NLX_OPORT::COUT, name, "cout", "eco_arith_lut_cout", netlist);
    add_named_output(lut, NLX_OPORT::SUMOUT, name, "sumout", "eco_arith_lut_sumout", netlist);
    // Missing and unreadable mask text are treated alike: both give the default table, with no
    // error posted.
    const uint64_t table = parse_lut_mask_text(arg3).value_or(k_arith_default_table);
    if (!lur.engine().set_lutmask(lut, NLX_LUTMASK(6, table))) return engine_refused(lur, "arith_lut");
    return true;
  }

  if (kind == "logic_module") {
    NLX_ATOM_NODE* lm = lur.engine().create_atom(NLX_BASIC_LOGIC_MODULE, NLX_OPORT::LM_LUT5BOT,
                                                 make_name("eco_logic_module", netlist), netlist, 0);
    if (!lm) return engine_refused(lur, "logic_module");
    // Names the main output as well, so name_main_output is not called. For a node "m1" the two
    // outputs are asked for as "m1lut5bot" and "m1lut6".
    add_named_output(lm, NLX_OPORT::LM_LUT5BOT, name, "lut5bot", "eco_logic_module_lut5bot", netlist);
    add_named_output(lm, NLX_OPORT::LM_LUT6, name, "lut6", "eco_logic_module_lut6", netlist);
    register_node_names(lm);
    // Unlike arith_lut there is no default: without a readable mask the atom keeps the one it was
    // created with.
    if (std::optional<uint64_t> table = parse_lut_mask_text(arg3))
      if (!lur.engine().set_lutmask(lm, NLX_LUTMASK(6, *table))) return engine_refused(lur, "logic_module");
    return true;
  }

  if (kind == "clk_pulse") {
    NLX_ATOM_NODE* pulse = create_clk_pulse_atom(lur, *netlist, name);
    if (!pulse) return engine_refused(lur, "clk_pulse");
    PLEK_DEBUG("Created clk_pulse {}", pulse->get_string_hpath());
    return true;
  }

  // Everything left is a copy: "duplicate" takes the node from word 3, while the short form uses
  // the kind word itself as the node's name.
  const std::string reference_name = kind == "duplicate" ? arg3 : kind;
  if (kind == "duplicate") PLEK_DEBUG("add_node( {}, duplicate, {} )", name, reference_name);
  NLX_ATOM_NODE* reference = find_node_by_name(reference_name);
  if (!reference) {
    PLEK_DEBUG("Failed to find ref_node: {}", reference_name);
    post_eco_error("ECO: Cannot create node %s: \"%s\" is neither a node kind nor a node to copy.", written,
                   reference_name);
    return false;
  }
  // Port mappings are copied only when word 4 is exactly "port_maps". It stays the fourth word in
  // the short form too, where word 3 is not used.
  return create_eco_node(lur, name, reference, eco_word_arg(args, 4) == "port_maps");
}

namespace {
const PLEK_ECO_WORD k_add_node_words[] = {
    {"add_node", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_add_node},
};
PLEK_REGISTER_ECO_WORDS(k_add_node_words);
}  // namespace
