// The change hooks of the netlist: every mutation passes one of these calls
// (one per kind of change), so an edit journal can record old and new values
// and undo by writing the old value back through the same setter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nlx/nlx_types.h"

// Node fields written through NLX_ATOM_NODE::set_field.
enum class NLX_NODE_FIELD : uint8_t {
  LOCATION_INDEX,
  LOCATION_ELEMENT,
  BITS,
  FLAGS,
  SKIP_MARK,
  MODE,
  DORLET,
  EPLACE_X,  // float bits
  EPLACE_Y,
  INSTANCE_NAME,  // ARX_INSTANCE_NAME* as integer
  LUT_TABLE,
  LUT_INPUTS,
  ENCRYPTED,
  ATOM_TYPE,
  BASIC_TYPE,
  WYSIWYG_TYPE,
  FAMILY,
};

// Term fields written through NLX_ATOM_TERM::set_field.
enum class NLX_TERM_FIELD : uint8_t {
  PORT_TYPE,
  LITERAL_INDEX,
  PORT_INDEX,
  FLAG_BYTE,
  USAGE,
  CONSTANT,       // input terms: 0 none, 1 GND, 2 VCC (tied without a source link)
  EXCLUDED,       // input terms: skipped by fan-out walks unless included
  INSTANCE_NAME,  // output terms
};

struct NLX_PARAM;

class NLX_CHANGE_LISTENER {
public:
  virtual ~NLX_CHANGE_LISTENER() = default;
  // A node entered a netlist's lists at these positions (bb_pos -1 when the
  // node is not in the black-box list).
  virtual void on_node_attached(NLX_ATOM_NETLIST*, NLX_ATOM_NODE*, size_t /*pos*/, long /*bb_pos*/) {}
  virtual void on_node_detached(NLX_ATOM_NETLIST*, NLX_ATOM_NODE*, size_t /*pos*/, long /*bb_pos*/) {}
  // A node was tombstoned (stays allocated, invisible) or brought back.
  virtual void on_node_deleted(NLX_ATOM_NETLIST*, NLX_ATOM_NODE*) {}
  virtual void on_node_undeleted(NLX_ATOM_NETLIST*, NLX_ATOM_NODE*) {}
  // `next` is the sink that follows the term in the fan-out list (null = last).
  virtual void on_connected(NLX_ATOM_ITERM*, NLX_ATOM_OTERM*, NLX_ATOM_ITERM* /*next*/) {}
  virtual void on_disconnected(NLX_ATOM_ITERM*, NLX_ATOM_OTERM*, NLX_ATOM_ITERM* /*next*/) {}
  // A term entered / left a slot of its node (slot index in slot order).
  virtual void on_term_attached(NLX_ATOM_TERM*, size_t /*slot*/) {}
  virtual void on_term_detached(NLX_ATOM_TERM*, size_t /*slot*/) {}
  virtual void on_node_field(NLX_ATOM_NODE*, NLX_NODE_FIELD, uint64_t /*old*/, uint64_t /*now*/) {}
  virtual void on_term_field(NLX_ATOM_TERM*, NLX_TERM_FIELD, uint64_t /*old*/, uint64_t /*now*/) {}
  // old / now null when the parameter was absent / is removed.
  virtual void on_parameter(NLX_ATOM_NODE*, const NLX_PARAM* /*old*/, const NLX_PARAM* /*now*/) {}
  virtual void on_id_changed(NLX_ATOM_NODE*, NLX_ATOM_ID /*old*/, NLX_ATOM_ID /*now*/) {}
  // A box port name was paired with other terms (null = none).
  virtual void on_box_port(NLX_ATOM_NODE* /*box*/, const std::string& /*name*/, NLX_ATOM_ITERM* /*old_i*/,
                           NLX_ATOM_OTERM* /*old_o*/, NLX_ATOM_ITERM* /*new_i*/, NLX_ATOM_OTERM* /*new_o*/) {}
};

// The process-wide listener (null when none).
NLX_CHANGE_LISTENER* nlx_change_listener();
void nlx_set_change_listener(NLX_CHANGE_LISTENER* l);

// A number that moves whenever the placement of any atom of any netlist may
// have changed: a location word written, a node joining or leaving a
// netlist's lists (attached, detached, deleted, brought back), an atom id
// changed, a black box given another child netlist. It moves with or without
// a listener, on undo as on edit (both write through the same calls), so an
// index over atom locations is up to date exactly when the number it was
// built at is still current. Never 0.
uint64_t nlx_placement_generation();

// One move of the placement generation told by the atom it concerns: where
// the atom stood before and after (the netlist whose list held it, null
// when none or when it was deleted; its location word; its id).
struct NLX_PLACEMENT_CHANGE {
  uint64_t generation = 0;              // the generation it moved to
  const NLX_ATOM_NODE* node = nullptr;  // may be freed since: compare, never read
  const NLX_ATOM_NETLIST* was_in = nullptr;
  const NLX_ATOM_NETLIST* now_in = nullptr;
  uint32_t was_location = 0;
  uint32_t now_location = 0;
  NLX_ATOM_ID was_id = 0;
  NLX_ATOM_ID now_id = 0;
};
// The changes that moved the generation on since `generation`, oldest first,
// into `out`; false when they are not all known: a move no single atom tells
// (a black box given another child netlist, a netlist destroyed with its
// atoms) or more moves than are kept (a few ten thousand) came since, so
// an index over atom locations must be built anew. A netlist's atoms are
// freed only after they left its lists or with it, so an atom a change
// leaves in a netlist's list is alive while that netlist exists.
bool nlx_placement_changes_since(uint64_t generation, std::vector<NLX_PLACEMENT_CHANGE>& out);
