// The atom netlist: nodes (atoms), their input and output terms, netlists with
// their node lists, hierarchy (black boxes and boundary ports), parameters.
//
// Ownership and life cycle
// - A node is created by NLX_ATOM_FACTORY and is in no netlist until
//   add_node; a netlist that owns its nodes (the default) frees them with it.
// - remove_node / remove_flagged_nodes detach a node from the lists; it keeps
//   its connections and belongs to the caller (who adds it elsewhere or frees
//   it with NLX_ATOM_FACTORY::destroy_node, which disconnects it).
// - delete_node tombstones a node: it leaves the lists and the id lookup but
//   stays allocated, with its terms, in the netlist's deleted set, until
//   undelete_node brings the same object back or purge_deleted_nodes frees it.
//   Terms likewise: delete_input_term / delete_output_term keep the object
//   (detached from its slot) until undelete or the node's destruction.
//
// Mutations pass one function per kind of change (NLX_CHANGE_LISTENER):
// node membership (attach/detach/delete), connections (connect/disconnect),
// term slots, node fields (set_field), term fields (set_field), parameters
// (set_parameter / remove_parameter) and ids (set_id).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "nlx/nlx_listener.h"
#include "nlx/nlx_lutmask.h"
#include "nlx/nlx_types.h"
#include "ztl/ztl_bbox.h"
#include "ztl/ztl_containers.h"
#include "ztl/ztl_hashing.h"

// ---------------------------------------------------------------- parameters

enum class NLX_PARAM_KIND : uint8_t { ENUM = 1, BOOL = 2, UINT = 3, INT = 4, FLAGS = 5, ARXID = 6, TEXT = 7 };

struct NLX_PARAM {
  NLX_PARAM_KIND kind = NLX_PARAM_KIND::INT;
  uint16_t id = 0;
  int64_t number = 0;    // ENUM, BOOL, UINT, INT, ARXID
  ZTL_BOOL_VECTOR bits;  // FLAGS
  std::string text;      // TEXT
  bool operator==(const NLX_PARAM&) const = default;
};

// Parameter ids with a fixed meaning.
enum : uint16_t {
  NLX_ENUM_PARAM_CURRENT_STRENGTH = 18,
  NLX_ENUM_PARAM_PHYS_IMPL = 72,  // reads and writes the node's mode
  NLX_ENUM_PARAM_PULSE_WIDTH = 73,
  NLX_BOOL_PARAM_REGISTER_BYPASS = 5,
  // Retiming bit of a register (LAB and routing registers): its clock edge
  // comes later by the device's borrow step, so the register borrows time
  // from the stage after it (set by the retiming-bit optimisation).
  NLX_BOOL_PARAM_TBFF = 6,
  NLX_INT_PARAM_SLEW_RATE = 284,  // output buffers
  // Delay-chain settings of I/O pads, in chain steps.
  NLX_UINT_PARAM_INPUT_DELAY_CHAIN = 446,
  NLX_UINT_PARAM_INPUT_REGISTER_DELAY_CHAIN = 429,  // follows the input delay chain
  NLX_UINT_PARAM_OUTPUT_DELAY_CHAIN = 430,
  NLX_UINT_PARAM_OE_DELAY_CHAIN = 431,
  NLX_UINT_PARAM_IO_12_LANE_DATA_DELAY_CHAIN = 448,
  NLX_UINT_PARAM_IO_12_LANE_STROBE_DELAY_CHAIN = 449,
  // Initial contents of RAM and LUT-RAM blocks: the memory-initialisation
  // file they come from (relative to the project folder), the word width and
  // depth, and the contents (word a in bits a * width .. a * width + width - 1).
  NLX_TEXT_PARAM_INIT_FILE = 520,
  NLX_UINT_PARAM_RAM_DATA_WIDTH = 521,
  NLX_UINT_PARAM_RAM_DEPTH = 522,
  NLX_FLAGS_PARAM_INIT_CONTENTS = 523,
  // The wire LUTs at the boundary of a partial-reconfiguration partition
  // (zhd/zpr.h): 1 on an input wire LUT, 2 on an output wire LUT.
  NLX_ENUM_PARAM_PR_WIRELUT = 560,
  NLX_ARXID_SLOT_OWN_NAME = 0,  // the node's own instance name
  NLX_ARXID_SLOT_COUNT = 9,
};

// ---------------------------------------------------------------- terms

class NLX_ATOM_TERM {
public:
  NLX_ATOM_TERM(const NLX_ATOM_TERM&) = delete;
  NLX_ATOM_TERM& operator=(const NLX_ATOM_TERM&) = delete;
  // Forgets the term's trait values.
  virtual ~NLX_ATOM_TERM();

  bool is_input() const { return m_is_input; }
  bool is_output() const { return !m_is_input; }
  NLX_ATOM_NODE* get_my_node() const { return m_node; }
  uint16_t get_port_type() const { return m_port_type; }
  uint16_t get_port_index() const { return m_port_index; }
  uint16_t get_literal_index() const { return m_literal; }
  // Whether a label prints the literal index ("q[0]" rather than "q"): the
  // port index is at or above the node's literal threshold for the direction.
  bool has_literal_index() const;
  uint8_t get_flag_byte() const { return m_flags; }
  // Usage: the type the term is used as (its port type unless set).
  uint16_t get_any_usage_as() const { return m_usage == NO_USAGE ? m_port_type : m_usage; }
  bool is_used_as(uint16_t type) const { return get_any_usage_as() == type; }
  void set_usage_as(uint16_t type) { set_field(NLX_TERM_FIELD::USAGE, type); }
  void clear_usage() { set_field(NLX_TERM_FIELD::USAGE, NO_USAGE); }
  void set_literal_index(uint16_t v) { set_field(NLX_TERM_FIELD::LITERAL_INDEX, v); }
  void set_port_type(uint16_t v) { set_field(NLX_TERM_FIELD::PORT_TYPE, v); }
  void set_flag_byte(uint8_t v) { set_field(NLX_TERM_FIELD::FLAG_BYTE, v); }
  // Deleted terms stay allocated but are in no slot of their node.
  bool is_deleted() const { return m_deleted; }
  NLX_ATOM_LOGICAL_PORT get_logical_port() const { return NLX_ATOM_LOGICAL_PORT(this); }
  void check_is_modifiable_or_die() const;

  // The single writer of term fields.
  void set_field(NLX_TERM_FIELD f, uint64_t value);
  uint64_t get_field(NLX_TERM_FIELD f) const;

  static constexpr uint16_t NO_USAGE = 0xFFFF;

protected:
  NLX_ATOM_TERM(NLX_ATOM_NODE* node, bool input, uint16_t type, uint16_t literal, uint16_t port_index)
      : m_node(node), m_port_type(type), m_port_index(port_index), m_literal(literal), m_is_input(input)
  {
  }
  friend class NLX_ATOM_NODE;

  NLX_ATOM_NODE* m_node;
  uint16_t m_port_type;
  uint16_t m_port_index;
  uint16_t m_literal;
  uint16_t m_usage = NO_USAGE;
  uint8_t m_flags = 0;
  bool m_is_input;
  bool m_deleted = false;
  bool m_excluded = false;  // input terms
  uint8_t m_constant = 0;   // input terms: 0 none, 1 GND, 2 VCC
  ARX_INSTANCE_NAME* m_name = nullptr;  // output terms
};

class NLX_ATOM_ITERM : public NLX_ATOM_TERM {
public:
  // Mode 0: the immediate source (may be a boundary-port or box term).
  // Mode 1: the real driver through any depth of hierarchy (null when the
  // chain ends unconnected at a boundary).
  NLX_ATOM_OTERM* get_source(int traverse = NLX_TRAVERSE_LOCAL) const;
  // With flag bit 6 set, connected only while the source link is set;
  // otherwise a term tied to a constant counts as connected too.
  bool is_connected(bool = false) const;
  // The sink after this one in its source's raw fan-out list (null = end).
  NLX_ATOM_ITERM* get_next_fanout(int mode = NLX_TRAVERSE_RAW) const { return m_next; }
  NLX_ATOM_ITERM* get_prev_fanout() const { return m_prev; }

  // Connection edits outside the edit engine.
  void disconnect_from_source(int connect_state = 2);
  // Makes `oterm` the source (appended to its fan-out list).
  void insert_fanin(NLX_ATOM_OTERM* oterm);

  // Global type: the signed five-bit field of the flag byte.
  int get_global() const;
  bool is_global() const { return get_global() == NLX_GLOBAL_CONNECT || get_global() == NLX_GLOBAL_ROW; }
  bool is_global(int type) const { return get_global() == type; }
  void set_global(int type);
  void clear_global() { set_global(NLX_GLOBAL_NONE); }

  bool is_inverted() const { return (m_flags >> 5) & 1u; }
  void invert() { set_flag_byte(uint8_t(m_flags ^ 0x20u)); }
  void clear_invert() { set_flag_byte(uint8_t(m_flags & ~0x20u)); }
  bool connected_only_by_link() const { return (m_flags >> 6) & 1u; }

  // Constants: a term tied to VCC or GND without a source link.
  bool is_vcc() const { return m_constant == 2; }
  bool is_gnd() const { return m_constant == 1; }
  bool is_vcc_or_gnd() const { return m_constant != 0; }
  // The level the atom sees (a tied constant through the term's inversion).
  bool is_logical_vcc() const { return m_constant != 0 && ((m_constant == 2) != is_inverted()); }
  bool is_logical_gnd() const { return m_constant != 0 && ((m_constant == 1) != is_inverted()); }
  void set_vcc() { set_field(NLX_TERM_FIELD::CONSTANT, 2); }
  void set_gnd() { set_field(NLX_TERM_FIELD::CONSTANT, 1); }
  void clear_constant() { set_field(NLX_TERM_FIELD::CONSTANT, 0); }

  // Excluded terms are skipped by fan-out walks unless the walk includes them.
  bool is_excluded() const { return m_excluded; }
  void set_excluded(bool on) { set_field(NLX_TERM_FIELD::EXCLUDED, on ? 1 : 0); }

private:
  friend class NLX_ATOM_NODE;
  friend class NLX_ATOM_OTERM;
  friend void nlx_connect(NLX_ATOM_ITERM*, NLX_ATOM_OTERM*, NLX_ATOM_ITERM*);
  friend void nlx_disconnect(NLX_ATOM_ITERM*);
  using NLX_ATOM_TERM::NLX_ATOM_TERM;
  NLX_ATOM_OTERM* m_source = nullptr;
  NLX_ATOM_ITERM* m_prev = nullptr;
  NLX_ATOM_ITERM* m_next = nullptr;
};

template <int IS_CONST>
class NLX_FANOUT_RANGE;

class NLX_ATOM_OTERM : public NLX_ATOM_TERM {
public:
  // Raw fan-out list in insertion order; the end position is null.
  NLX_ATOM_ITERM* get_first_fanout(int mode = NLX_TRAVERSE_RAW) const;
  NLX_ATOM_ITERM* get_last_fanout() const { return m_last; }
  NLX_ATOM_ITERM* end_raw_iterm_fanout() const { return nullptr; }
  size_t get_raw_fanout_count() const { return m_count; }
  bool has_fanout(int traverse = NLX_TRAVERSE_LOCAL) const;
  bool has_fanout_exactly(size_t n, int traverse = NLX_TRAVERSE_LOCAL) const;
  bool has_fanout_greater_than(size_t n, int traverse = NLX_TRAVERSE_LOCAL) const;
  // Walk of the sinks (nlx_iterators.h).
  NLX_FANOUT_RANGE<0> fanout(int traverse = NLX_TRAVERSE_LOCAL, bool include_excluded = false) const;
  NLX_FANOUT_RANGE<1> cfanout(int traverse = NLX_TRAVERSE_LOCAL, bool include_excluded = false) const;
  // Sinks reached through hierarchy (mode 1 walk); stops counting past `limit`.
  size_t get_hier_fanout_count(size_t limit = SIZE_MAX) const;

  // Makes this port the source of `iterm` (appended).
  void insert_fanout(NLX_ATOM_ITERM* iterm);
  // Moves every sink of `other` onto this port, appended in other's order.
  void adopt_fanouts(NLX_ATOM_OTERM* other, bool = false);

  ARX_INSTANCE_NAME* get_instance_name() const { return m_name; }
  void set_instance_name(ARX_INSTANCE_NAME* n);
  std::string get_string_hpath() const;

  // Flag byte: bit 3 row global; inverted when exactly one of bits 0 and 4 is set.
  bool is_row_global() const { return (m_flags >> 3) & 1u; }
  bool is_inverted() const { return ((m_flags & 1u) != 0) != ((m_flags & 0x10u) != 0); }
  // Bit 1: the fitter, not the user, put the signal on a global network.
  bool is_auto_global() const { return (m_flags >> 1) & 1u; }
  void set_auto_global(bool on) { set_flag_byte(uint8_t(on ? (m_flags | 2u) : (m_flags & ~2u))); }
  // Whether the port is a register output.
  bool is_registered() const;
  // Whether any sink uses the port as a global.
  bool is_global() const;

private:
  friend class NLX_ATOM_NODE;
  friend void nlx_connect(NLX_ATOM_ITERM*, NLX_ATOM_OTERM*, NLX_ATOM_ITERM*);
  friend void nlx_disconnect(NLX_ATOM_ITERM*);
  using NLX_ATOM_TERM::NLX_ATOM_TERM;
  NLX_ATOM_ITERM* m_first = nullptr;
  NLX_ATOM_ITERM* m_last = nullptr;
  uint32_t m_count = 0;
};

// The connection writers: `iterm` takes `oterm` as its source, inserted in the
// fan-out list before `before` (null = appended); a term that had a source is
// disconnected first. nlx_disconnect clears the source link and the list entry.
void nlx_connect(NLX_ATOM_ITERM* iterm, NLX_ATOM_OTERM* oterm, NLX_ATOM_ITERM* before = nullptr);
void nlx_disconnect(NLX_ATOM_ITERM* iterm);

// ---------------------------------------------------------------- definitions

// A parameter an atom type defines: its lower-case name, kind and id (the
// NLX_PARAM a node holds), whether a user may change it after the fit, its
// allowed values (enumeration value names, the stored number being the
// index; or a list of integers; or a range) and the value a node without the
// parameter has.
struct NLX_PARAM_DEFINITION {
  const char* name = "";
  NLX_PARAM_KIND kind = NLX_PARAM_KIND::UINT;
  uint16_t id = 0;
  bool user_modifiable = false;
  std::vector<std::string> enum_values;
  std::vector<int64_t> valid_values;
  bool range_is_set = false;
  int64_t range_min = 0;
  int64_t range_max = 0;
  int64_t default_value = 0;
  uint32_t flag_bits = 0;  // FLAGS: the length of the flag vector
};

// Per atom type: basic type, default mode, and the port types that have an
// ordered slot per direction (others go to the unordered list).
struct NLX_ATOM_DEFINITION {
  NLX_ATOM_TYPE atom_type = NLX_ATOM_TYPE_NONE;
  NLX_ATOM_BASIC_TYPE basic_type = NLX_BASIC_NONE;
  uint16_t default_mode = NLX_PHYS_NONE;
  const char* name = "";
  std::vector<DB_INPUT_PORT_TYPE> ordered_inputs;
  std::vector<DB_OUTPUT_PORT_TYPE> ordered_outputs;
  // The parameters of the type, in definition order.
  std::vector<NLX_PARAM_DEFINITION> params = {};

  // The parameter of that (lower-case) name; null when there is none.
  const NLX_PARAM_DEFINITION* find_param(std::string_view name) const;
  // Slot of a type, or a value >= the ordered count when the type has none.
  size_t ordered_input_slot(DB_INPUT_PORT_TYPE t) const;
  size_t ordered_output_slot(DB_OUTPUT_PORT_TYPE t) const;
};
// Null for an unknown atom type.
const NLX_ATOM_DEFINITION* nlx_find_atom_definition(uint16_t atom_type);
// Every known atom type, in number order.
const std::vector<const NLX_ATOM_DEFINITION*>& nlx_atom_definitions();
// Name of an atom type ("LCELL_COMB"); "" for unknown ones.
const char* nlx_atom_type_name(uint16_t atom_type);
// Names of port types ("DATAA", "Q"); the number as text when unnamed.
std::string nlx_input_port_name(DB_INPUT_PORT_TYPE t);
std::string nlx_output_port_name(DB_OUTPUT_PORT_TYPE t);

// ---------------------------------------------------------------- nodes

struct NLX_BOX_DATA;

class NLX_ATOM_NODE {
public:
  ~NLX_ATOM_NODE();
  NLX_ATOM_NODE(const NLX_ATOM_NODE&) = delete;
  NLX_ATOM_NODE& operator=(const NLX_ATOM_NODE&) = delete;

  // ---- identity
  NLX_ATOM_ID get_id() const { return m_id; }
  NLX_ATOM_ID get_nid() const { return m_id; }
  // Id writes need an NLX_ATOM_ALLOW_ID_MANIPULATION scope.
  void reset_id(NLX_ATOM_ID v);
  static NLX_ATOM_ID get_next_id();
  static void reset_next_id(NLX_ATOM_ID v);

  ARX_INSTANCE_NAME* get_instance_name() const { return m_name; }
  void set_instance_name(ARX_INSTANCE_NAME* n);
  // The name's id, or NLX_INVALID_ATOM_ID when unnamed.
  uint32_t get_instance_name_id() const;
  // Full short path of the name ("a|b|q"); "" when unnamed.
  std::string get_string_hpath() const;
  NLX_ATOM_NETLIST* get_parent_netlist() const { return m_netlist; }
  int get_device_family() const { return m_family; }
  uint32_t get_dorlet_id() const { return m_dorlet; }
  void set_dorlet_id(uint32_t d) { set_field(NLX_NODE_FIELD::DORLET, d); }
  // Tombstoned by delete_node (kept allocated, invisible to walks and lookups).
  bool is_deleted() const { return m_deleted; }

  // ---- types
  uint16_t get_atom_type() const { return m_atom_type; }
  NLX_ATOM_BASIC_TYPE get_basic_type() const { return m_basic_type; }
  uint16_t get_wysiwyg_type() const { return m_wysiwyg_type; }
  // Physical mode (also the node's "type code" / "atom class").
  uint16_t get_mode() const { return m_mode; }
  void set_mode(uint16_t m) { set_field(NLX_NODE_FIELD::MODE, m); }
  const NLX_ATOM_DEFINITION* get_definition() const { return m_def; }

  bool is_box() const { return m_atom_type == NLX_ATOM_TYPE_BLACKBOX; }
  bool is_port() const { return m_atom_type == NLX_ATOM_TYPE_BOUNDARY_PORT; }
  bool is_input() const { return is_port() && test_bit(NLX_ATOM_BITS_INPUT_PORT); }
  bool is_output() const { return is_port() && test_bit(NLX_ATOM_BITS_OUTPUT_PORT); }
  bool is_bidir() const { return is_port() && test_bit(NLX_ATOM_BITS_BIDIR_PORT); }
  bool is_hierarchical() const { return is_box() || is_port(); }
  // A box with a child netlist.
  bool is_partition_box() const;
  // The child netlist of a box (null for other nodes and empty boxes).
  NLX_ATOM_NETLIST* get_child_netlist() const;
  bool is_ff() const { return m_basic_type == NLX_BASIC_REGISTER; }
  bool is_lcell_comb() const { return m_atom_type == NLX_ATOM_TYPE_LCELL_COMB; }
  bool is_logic_module() const { return m_atom_type == NLX_ATOM_TYPE_LOGIC_MODULE; }
  bool is_lutram() const { return m_atom_type == NLX_ATOM_TYPE_LUTRAM; }
  bool is_ram() const { return m_atom_type == NLX_ATOM_TYPE_RAM || is_lutram(); }
  bool is_ram_block() const { return m_atom_type == NLX_ATOM_TYPE_RAM; }
  bool is_mac() const { return m_atom_type == NLX_ATOM_TYPE_MAC; }
  bool is_pll() const { return m_atom_type == NLX_ATOM_TYPE_PLL; }
  bool is_clock_gate() const
  {
    return m_atom_type == NLX_ATOM_TYPE_CLK_GATE || m_atom_type == NLX_ATOM_TYPE_SECTOR_CLK_GATE;
  }
  bool is_clkbuf() const { return m_atom_type == NLX_ATOM_TYPE_CLKBUF; }
  bool is_jtag() const { return m_atom_type == NLX_ATOM_TYPE_JTAG; }
  bool is_io_pad() const { return m_atom_type == NLX_ATOM_TYPE_IOPAD; }
  bool is_io_ibuf() const { return m_atom_type == NLX_ATOM_TYPE_IBUF; }
  bool is_io_obuf() const { return m_atom_type == NLX_ATOM_TYPE_OBUF; }
  bool is_io() const { return is_io_pad() || is_io_ibuf() || is_io_obuf(); }
  // A register placed in the routing fabric.
  bool is_volu_register() const { return is_ff() && m_mode == NLX_PHYS_VOLU; }

  bool is_modifiable() const;
  // Internal error on a node of a read-only netlist.
  void check_is_modifiable_or_die() const;
  bool is_from_encrypted_file() const { return m_encrypted; }
  void set_from_encrypted_file(bool on) { set_field(NLX_NODE_FIELD::ENCRYPTED, on ? 1 : 0); }

  // ---- placement
  // All ones = unplaced; top bit set = a routing-element id.
  uint32_t get_location_index() const { return m_location; }
  DEV_ELEMENT_ENUM_VALUE get_location_element() const { return m_location_element; }
  // (0, all ones) unplaces.
  void set_location(DEV_ELEMENT_ENUM_VALUE element, uint32_t index);
  bool is_placed() const { return m_location != NLX_LOCATION_UNPLACED; }
  // False when there is none ((-1, -1) clears).
  bool get_eplace_location(float& x, float& y) const;
  void set_eplace_location(float x, float y);

  // ---- bits, flags, marks
  static bool bit_is_legal(int n) { return n >= 0 && n < NLX_ATOM_BITS_COUNT; }
  bool test_bit(int n) const { return bit_is_legal(n) && ((m_bits >> n) & 1u); }
  // Illegal bit numbers are an internal error.
  void set_bit(int n, bool on = true);
  void clear_bit(int n) { set_bit(n, false); }
  uint64_t get_bits() const { return m_bits; }
  uint32_t get_flags() const { return m_flags; }
  // Sets the given flag bits (others unchanged).
  void set_flags(uint32_t mask) { set_field(NLX_NODE_FIELD::FLAGS, m_flags | mask); }
  void clear_flags(uint32_t mask) { set_field(NLX_NODE_FIELD::FLAGS, m_flags & ~mask); }
  bool test_flags(uint32_t mask) const { return (m_flags & mask) == mask; }
  bool is_skip_marked() const { return m_skip; }
  void set_skip_mark(bool on) { set_field(NLX_NODE_FIELD::SKIP_MARK, on ? 1 : 0); }

  // ---- terms
  // Slot order: ordered slots (one per type of the definition, may be
  // empty), then the unordered terms in insertion order.
  size_t get_input_count() const { return m_iterms.size(); }
  size_t get_output_count() const { return m_oterms.size(); }
  size_t get_ordered_input_count() const { return m_ordered_in; }
  size_t get_ordered_output_count() const { return m_ordered_out; }
  // Null for an empty slot or an index out of range.
  NLX_ATOM_ITERM* get_input_term(size_t i) const { return i < m_iterms.size() ? m_iterms[i] : nullptr; }
  NLX_ATOM_OTERM* get_output_term(size_t i) const { return i < m_oterms.size() ? m_oterms[i] : nullptr; }
  const std::vector<NLX_ATOM_ITERM*>& input_slots() const { return m_iterms; }
  const std::vector<NLX_ATOM_OTERM*>& output_slots() const { return m_oterms; }
  // Valid terms only (empty slots skipped), slot order.
  std::vector<NLX_ATOM_ITERM*> iterms() const;
  std::vector<NLX_ATOM_OTERM*> oterms() const;
  NLX_ATOM_ITERM* get_input_term_by_type(DB_INPUT_PORT_TYPE type, uint16_t literal = 0) const;
  NLX_ATOM_OTERM* get_output_term_by_type(DB_OUTPUT_PORT_TYPE type, uint16_t literal = 0) const;
  bool has_input_of_type(DB_INPUT_PORT_TYPE type) const;
  bool has_output_of_type(DB_OUTPUT_PORT_TYPE type) const;

  // New terms go to the type's ordered slot when it has one and it is free,
  // otherwise to the end of the unordered list. The port index is the slot.
  NLX_ATOM_ITERM* create_input_term(DB_INPUT_PORT_TYPE type, uint16_t literal = 0);
  NLX_ATOM_OTERM* create_output_term(DB_OUTPUT_PORT_TYPE type, uint16_t literal = 0);
  NLX_ATOM_ITERM* insert_unordered_fanin_term(DB_INPUT_PORT_TYPE type, uint16_t literal = 0);
  NLX_ATOM_OTERM* insert_unordered_fanout_term(DB_OUTPUT_PORT_TYPE type, uint16_t literal = 0);
  // Puts an existing detached term of this node into the type's ordered slot
  // (replacing nothing: the slot must be empty) or at unordered position `pos`.
  bool set_input_term_by_type(DB_INPUT_PORT_TYPE type, NLX_ATOM_ITERM* t);
  bool set_output_term_by_type(DB_OUTPUT_PORT_TYPE type, NLX_ATOM_OTERM* t);
  // Tombstones a term: disconnected, out of its slot, still allocated.
  void delete_input_term(NLX_ATOM_ITERM* t);
  void delete_output_term(NLX_ATOM_OTERM* t);
  // Brings a deleted term back to slot `slot` (slot order) of its direction.
  bool undelete_term(NLX_ATOM_TERM* t, size_t slot);
  // The slot of a live term (npos when deleted).
  size_t get_slot(const NLX_ATOM_TERM* t) const;
  static constexpr size_t npos = size_t(-1);

  // Whether an output of this type can be observed on the device's routing:
  // not a carry-chain output, a pad's output or a hierarchy port's output.
  bool is_observable_output(DB_OUTPUT_PORT_TYPE type) const;
  // Main output: the first valid output term (Q for registers, COMBOUT for LUTs).
  NLX_ATOM_OTERM* get_preferred_oterm() const;
  // Literal threshold per direction: port indexes below it print no literal.
  uint16_t get_literal_threshold(bool input) const { return input ? m_lit_threshold_in : m_lit_threshold_out; }
  void set_literal_threshold(bool input, uint16_t v)
  {
    (input ? m_lit_threshold_in : m_lit_threshold_out) = v;
  }

  // ---- LUT function
  NLX_LUTMASK get_lutmask() const { return NLX_LUTMASK(m_lut_inputs, m_lut_table); }
  void set_lutmask(const NLX_LUTMASK& m);

  // ---- parameters
  const std::vector<NLX_PARAM>& parameters() const { return m_params; }
  const NLX_PARAM* find_parameter(NLX_PARAM_KIND kind, uint16_t id) const;
  void set_parameter(const NLX_PARAM& p);
  bool remove_parameter(NLX_PARAM_KIND kind, uint16_t id);
  // Typed forms; getters return `fallback` when the parameter is absent.
  int64_t get_enum_parameter_value(uint16_t id, int64_t fallback = -1) const;
  void set_enum_parameter_value(uint16_t id, int64_t v);
  uint64_t get_uint_parameter_value(uint16_t id, uint64_t fallback = 0) const;
  void set_uint_parameter_value(uint16_t id, uint64_t v);
  int64_t get_int_parameter_value(uint16_t id, int64_t fallback = 0) const;
  void set_int_parameter_value(uint16_t id, int64_t v);
  bool get_bool_parameter_value(uint16_t id, bool fallback = false) const;
  void set_bool_parameter_value(uint16_t id, bool v);
  // Null when the node has no such flag vector.
  const ZTL_BOOL_VECTOR* get_bitvec_parameter_value(uint16_t id) const;
  void set_bitvec_parameter_value(uint16_t id, const ZTL_BOOL_VECTOR& v);
  // Instance-name id slots 0..8; slot 0 is the node's own name.
  uint32_t get_arxid_parameter_value(uint16_t slot) const;
  bool set_arxid_parameter_value(uint16_t slot, uint32_t name_id);

  // ---- single writers
  void set_field(NLX_NODE_FIELD f, uint64_t value);
  uint64_t get_field(NLX_NODE_FIELD f) const;

private:
  friend class NLX_ATOM_NETLIST;
  friend class NLX_ATOM_FACTORY;
  friend class NLX_ATOM_BLACKBOX;
  friend class NLX_ATOM_TERM;
  friend struct NLX_ATOM_NODE_ACCESS;
  NLX_ATOM_NODE(int family, const NLX_ATOM_DEFINITION* def, NLX_ATOM_ID id);
  void attach_term(NLX_ATOM_TERM* t, size_t slot);
  size_t detach_term(NLX_ATOM_TERM* t);
  template <class T>
  T* make_term(bool input, uint16_t type, uint16_t literal);

  NLX_ATOM_ID m_id;
  NLX_ATOM_NETLIST* m_netlist = nullptr;
  ARX_INSTANCE_NAME* m_name = nullptr;
  const NLX_ATOM_DEFINITION* m_def;
  uint16_t m_atom_type;
  uint16_t m_basic_type;
  uint16_t m_wysiwyg_type;
  uint16_t m_mode;
  int m_family;
  uint32_t m_location = NLX_LOCATION_UNPLACED;
  uint16_t m_location_element = 0;
  uint16_t m_ordered_in = 0;
  uint16_t m_ordered_out = 0;
  uint16_t m_lit_threshold_in = 0;
  uint16_t m_lit_threshold_out = 0;
  uint8_t m_lut_inputs = 0;
  bool m_skip = false;
  bool m_encrypted = false;
  bool m_deleted = false;
  uint32_t m_dorlet = 0;
  uint32_t m_flags = 0;
  float m_eplace_x = -1.0f;
  float m_eplace_y = -1.0f;
  uint64_t m_bits = 0;
  uint64_t m_lut_table = 0;
  std::vector<NLX_ATOM_ITERM*> m_iterms;
  std::vector<NLX_ATOM_OTERM*> m_oterms;
  std::vector<NLX_ATOM_TERM*> m_deleted_terms;
  std::vector<NLX_PARAM> m_params;
  std::unique_ptr<NLX_BOX_DATA> m_box;
};

// Id counter scope: reset_next_id and reset_id are allowed only while one is alive.
class NLX_ATOM_ALLOW_ID_MANIPULATION {
public:
  NLX_ATOM_ALLOW_ID_MANIPULATION();
  ~NLX_ATOM_ALLOW_ID_MANIPULATION();
  NLX_ATOM_ALLOW_ID_MANIPULATION(const NLX_ATOM_ALLOW_ID_MANIPULATION&) = delete;
  NLX_ATOM_ALLOW_ID_MANIPULATION& operator=(const NLX_ATOM_ALLOW_ID_MANIPULATION&) = delete;
  static bool active();
};

class NLX_ATOM_FACTORY {
public:
  // A new node of the atom type with the next process-wide id; in no netlist.
  // Null for an unknown atom type.
  static NLX_ATOM_NODE* create_node(int family, uint16_t atom_type);
  // Same with a given id (loading); the id counter is raised above it.
  static NLX_ATOM_NODE* create_node_with_id(int family, uint16_t atom_type, NLX_ATOM_ID id);
  // A boundary port with its input (type 20) and output (type 3) terms and
  // bit 4 (input) or 5 (output).
  static NLX_ATOM_NODE* create_boundary_port(int family, bool input_kind);
  // Frees a node that is in no netlist list, disconnecting it first.
  static void destroy_node(NLX_ATOM_NODE* node);
};

// Connection walks of hierarchy pairs (null for any other term):
// - equivalent oterm of an iterm: a box input gives the inner input-kind
//   boundary port's output; an output-kind boundary port's input gives the box output.
// - equivalent iterm of an oterm: an input-kind boundary port's output gives
//   the box input; a box output gives the inner output-kind port's input.
NLX_ATOM_OTERM* nlx_hier_get_equivalent_oterm(const NLX_ATOM_ITERM* iterm);
NLX_ATOM_ITERM* nlx_hier_get_equivalent_iterm(const NLX_ATOM_OTERM* oterm);
bool nlx_is_hierarchical(const NLX_ATOM_NODE* node);

// ---------------------------------------------------------------- black boxes

// View of a box node. Box terms: inputs of type 20, outputs of type 3, literal
// index = the box's port count when made; each is named by the unit name of
// the boundary port it pairs with in the child netlist.
class NLX_ATOM_BLACKBOX {
public:
  // `box` must be a box node (internal error otherwise).
  explicit NLX_ATOM_BLACKBOX(NLX_ATOM_NODE* box);
  NLX_ATOM_NODE* node() const { return m_node; }

  NLX_ATOM_NETLIST* get_child_netlist() const;
  void set_child_netlist(NLX_ATOM_NETLIST* child);

  // Creates a box input / output term paired with `port_name` (an existing
  // term of that name and direction is returned as it is).
  NLX_ATOM_ITERM* create_port_iterm(std::string_view port_name);
  NLX_ATOM_OTERM* create_port_oterm(std::string_view port_name);
  // Pairs a name with terms of this box (null clears that side).
  void set_port_by_name(std::string_view port_name, NLX_ATOM_ITERM* iterm, NLX_ATOM_OTERM* oterm);
  // Journal replay: drops the newest port name once it pairs nothing (undo
  // of its creation). False, with nothing changed, for any other name.
  bool restore_drop_port(std::string_view port_name);
  NLX_ATOM_ITERM* get_iterm(std::string_view port_name) const;
  NLX_ATOM_OTERM* get_oterm(std::string_view port_name) const;
  // The port name of a box term ("" when the term is not a named box port).
  const std::string& get_name(const NLX_ATOM_TERM* term) const;
  // Port names by index in creation order.
  size_t port_count() const;
  const std::string& get_port_by_index(size_t i) const;
  long get_index(std::string_view port_name) const;

private:
  NLX_ATOM_NODE* m_node;
};

// ---------------------------------------------------------------- netlists

struct NLX_COMPILER_PLACED_REGION {
  uint32_t root_instance_id = 0;
  ZTL::BBOX<2, int> box;
  int type = 2;
  bool operator==(const NLX_COMPILER_PLACED_REGION&) const = default;
};

template <int IS_CONST>
class NLX_ATOM_RANGE;

class NLX_ATOM_NETLIST {
public:
  using NODE_LIST = std::vector<NLX_ATOM_NODE*>;

  explicit NLX_ATOM_NETLIST(ARX_NAMESPACE* ns = nullptr, bool modifiable = true);
  ~NLX_ATOM_NETLIST();
  NLX_ATOM_NETLIST(const NLX_ATOM_NETLIST&) = delete;
  NLX_ATOM_NETLIST& operator=(const NLX_ATOM_NETLIST&) = delete;

  // ---- lists (insertion order)
  const NODE_LIST& raw_nodes() const { return m_nodes; }
  const NODE_LIST& blackboxes() const { return m_boxes; }
  NLX_ATOM_NODE* const* begin_raw_node_list() const { return m_nodes.data(); }
  NLX_ATOM_NODE* const* end_raw_node_list() const { return m_nodes.data() + m_nodes.size(); }
  NLX_ATOM_NODE* const* begin_blackboxes() const { return m_boxes.data(); }
  NLX_ATOM_NODE* const* end_blackboxes() const { return m_boxes.data() + m_boxes.size(); }
  // Atoms a walk in this mode yields (mode 0: the raw list's size).
  size_t size(int traverse = NLX_TRAVERSE_LOCAL) const;
  size_t atom_count() const { return m_nodes.size(); }

  // Live nodes only; never throws.
  NLX_ATOM_NODE* get_atom_by_id(NLX_ATOM_ID id) const;
  NLX_ATOM_ID get_max_atom_id() const;

  // ---- membership (the node writers)
  // Appends (raw list; black-box list too for boxes); refused for a node in
  // another netlist or a deleted node. Does not clear the removal flag.
  bool add_node(NLX_ATOM_NODE* node, bool = false);
  // Inserts at list positions (bb_pos ignored for non-boxes).
  bool add_node_at(NLX_ATOM_NODE* node, size_t pos, size_t bb_pos);
  // Detaches; the node keeps its connections and belongs to the caller.
  bool remove_node(NLX_ATOM_NODE* node);
  // Detaches the nodes as remove_node would one after another, in their
  // order (the same change events, each with the node's position at that
  // moment), in one pass over the lists: removing many nodes one by one
  // searched and shifted the whole list for each. Nodes remove_node would
  // refuse (another netlist's, deleted, given twice) are left out; the
  // number detached.
  size_t remove_nodes(const std::vector<NLX_ATOM_NODE*>& nodes);
  // Detaches every node whose flags have 0x400; returns them in list order.
  std::vector<NLX_ATOM_NODE*> remove_flagged_nodes();
  // Tombstones a node of this netlist (see the file comment).
  bool delete_node(NLX_ATOM_NODE* node);
  // Tombstones the nodes as delete_node would one after another, in their
  // order (the same change events, each with the node's position at that
  // moment), in one pass over the lists. Nodes delete_node would refuse are
  // left out; the number tombstoned.
  size_t delete_nodes(const std::vector<NLX_ATOM_NODE*>& nodes);
  // Brings a tombstoned node back at list positions (end when out of range).
  bool undelete_node(NLX_ATOM_NODE* node, size_t pos = SIZE_MAX, size_t bb_pos = SIZE_MAX);
  const std::vector<NLX_ATOM_NODE*>& deleted_nodes() const { return m_deleted; }
  // Frees every tombstoned node (disconnecting it).
  void purge_deleted_nodes();
  void set_own_all_nodes(bool own) { m_own = own; }
  bool owns_nodes() const { return m_own; }
  // Position of a node in the raw list (npos when absent).
  size_t position_of(const NLX_ATOM_NODE* node) const;
  static constexpr size_t npos = size_t(-1);

  // A number unique to this netlist object in the process (never reused), so
  // that holders of a netlist pointer can tell a netlist from a later one at
  // the same address.
  uint64_t get_serial() const { return m_serial; }

  // ---- modifiability, hierarchy
  bool is_modifiable() const { return m_modifiable; }
  void set_modifiable(bool on) { m_modifiable = on; }
  NLX_ATOM_NODE* get_parent_blackbox() const { return m_parent_box; }
  bool is_top() const { return m_parent_box == nullptr; }
  // The netlist at the top of this one's hierarchy (this one when it is a
  // top; null when a box on the way up is in no netlist).
  const NLX_ATOM_NETLIST* top_netlist() const;
  // A child netlist owned by this netlist and attached to `box` (a box node
  // of this netlist).
  NLX_ATOM_NETLIST* create_child_netlist(NLX_ATOM_NODE* box, ARX_NAMESPACE* ns, bool modifiable = true);
  const std::vector<std::unique_ptr<NLX_ATOM_NETLIST>>& owned_children() const { return m_children; }
  // The boundary port whose instance name has this unit name (null when none).
  NLX_ATOM_NODE* get_boundary_port(std::string_view unit_name) const;

  // ---- names
  ARX_NAMESPACE* get_namespace() const { return m_ns; }
  void set_namespace(ARX_NAMESPACE* ns) { m_ns = ns; invalidate_name_maps(); }
  void invalidate_name_maps() const { m_ports_valid = false; }
  void invalidate_namespace_cache() const { m_ports_valid = false; }

  // ---- misc state
  NLX_ATOM_OTERM* get_gnd_oterm() const { return m_gnd; }
  void set_gnd_oterm(NLX_ATOM_OTERM* t) { m_gnd = t; }
  void clear_gnd_oterm() { m_gnd = nullptr; }
  const std::map<std::string, std::string>& get_created_from_map() const { return m_created_from; }
  // Keeps an existing value.
  bool set_created_from(std::string_view key, std::string_view value);
  void set_created_from_map(std::map<std::string, std::string> m) { m_created_from = std::move(m); }
  void clear_all_flags(uint32_t mask);
  void clear_compiler_placed_regions(int type);
  void append_compiler_placed_region(const NLX_COMPILER_PLACED_REGION& r) { m_regions.push_back(r); }
  const std::vector<NLX_COMPILER_PLACED_REGION>& compiler_placed_regions() const { return m_regions; }

  // Walks (nlx_iterators.h): the first position is already settled.
  NLX_ATOM_RANGE<0> nodes(int traverse = NLX_TRAVERSE_LOCAL, bool use_blackbox_list = false,
                          bool keep_marked = false);
  NLX_ATOM_RANGE<1> cnodes(int traverse = NLX_TRAVERSE_LOCAL, bool use_blackbox_list = false,
                           bool keep_marked = false) const;

  // Renumbers this netlist's atoms from `first` in raw-list order, reporting
  // each (old, new) pair; needs no id scope (the counter is raised past them).
  void reindex_ids(NLX_ATOM_ID first, const std::function<void(NLX_ATOM_ID, NLX_ATOM_ID)>& cb = {});

private:
  friend class NLX_ATOM_NODE;
  friend struct NLX_ATOM_NODE_ACCESS;
  void id_changed(NLX_ATOM_NODE* n, NLX_ATOM_ID old_id);
  bool attach(NLX_ATOM_NODE* node, size_t pos, size_t bb_pos);
  bool detach(NLX_ATOM_NODE* node);
  size_t take_nodes(const std::vector<NLX_ATOM_NODE*>& nodes, bool tombstone);

  uint64_t m_serial;
  NODE_LIST m_nodes;
  NODE_LIST m_boxes;
  std::vector<NLX_ATOM_NODE*> m_deleted;
  boost::unordered_flat_map<NLX_ATOM_ID, NLX_ATOM_NODE*> m_by_id;
  ARX_NAMESPACE* m_ns;
  bool m_modifiable;
  bool m_own = true;
  NLX_ATOM_NODE* m_parent_box = nullptr;
  NLX_ATOM_OTERM* m_gnd = nullptr;
  std::vector<std::unique_ptr<NLX_ATOM_NETLIST>> m_children;
  std::map<std::string, std::string> m_created_from;
  std::vector<NLX_COMPILER_PLACED_REGION> m_regions;
  mutable std::atomic<bool> m_ports_valid = false;
  mutable std::mutex m_ports_mutex;
  mutable boost::unordered_flat_map<std::string, NLX_ATOM_NODE*> m_ports;
};

namespace ZTL::CTTI {
template <>
struct NAME<NLX_ATOM_NODE> {
  static constexpr const char* value = "NLX_ATOM_NODE";
};
template <>
struct NAME<NLX_ATOM_ITERM> {
  static constexpr const char* value = "NLX_ATOM_ITERM";
};
template <>
struct NAME<NLX_ATOM_OTERM> {
  static constexpr const char* value = "NLX_ATOM_OTERM";
};
}  // namespace ZTL::CTTI

#include "nlx/nlx_iterators.h"
