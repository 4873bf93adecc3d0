// GOVA: legality of one six-slot group (ALE: adaptive logic element).
//
// An ALE has six slots, numbered like sub-locations s mod 6 of a LAB:
//   0 LUT0   1 FF0   2 FF1   3 LUT1   4 FF2   5 FF3
// Half 0 is slots 0-2 (LUT0 with FF0, FF1), half 1 is slots 3-5 (LUT1 with
// FF2, FF3). Nodes are handed in by role (add_lut_node 0|1, add_ff_node
// 0..3) and the engine answers whether the group is legal, and if not which
// rule it breaks first.
//
// The rules, checked in this order (GOVA_RULE):
//   SLOT         a slot holds at most one node, and the node suits it (LUT-kind
//                atoms on LUT slots, LAB registers on register slots).
//   OVERRIDE     a node marked illegal with GOVA_ENGINE::set_node_override.
//   EXCLUSIVE    a node whose atom metadata "EXCLUSIVE_ALE_GROUP" is "1" (read
//                by populate_from_r7m) shares the ALE only with nodes it
//                drives directly or that drive it.
//   LUT_INPUTS   a LUT uses at most 8 distinct input signals, and a LUT with
//                more than the LUT size (6) - an extended LUT on DATAG/DATAH -
//                takes both LUTs of the ALE: the other LUT slot stays empty.
//   ALE_INPUTS   the two LUTs together, with every register whose D does not
//                come from the LUT of its own half, use at most 8 distinct
//                input signals. (So with a six-input LUT the other LUT may
//                add at most two signals of its own.)
//   HALF_CONTROL the registers of one half share clock, enable and clear
//                (driver, constant and inversion).
//   ALE_CLOCK    every register of the ALE uses the same clock (the LAB has
//                one clock for all its registers).
// Signals are counted by their real driver through hierarchy; constants and
// unconnected inputs are not signals. LUT_INPUTS and ALE_INPUTS are checked
// when set_check_inputs is on, HALF_CONTROL and ALE_CLOCK when
// set_check_registers is on; EXCLUSIVE is skipped when set_ignore_mapping is
// on. The input, half and clock rules are those of the LAB rules
// (place/lab_rules.h) restricted to one ALE, so the placer's packing and
// this engine agree; LUT_INPUTS, EXCLUSIVE and OVERRIDE are this engine's own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nlx/nlx_types.h"

class NLX_ATOM_NODE;
class R7M_INTERFACE;

inline constexpr int GOVA_ALE_SLOTS = 6;
inline constexpr int GOVA_MAX_ALE_INPUTS = 8;

enum class GOVA_RULE : uint8_t { NONE, SLOT, OVERRIDE, EXCLUSIVE, LUT_INPUTS, ALE_INPUTS, HALF_CONTROL, ALE_CLOCK };
// "none", "slot", "override", "exclusive", "lut_inputs", "ale_inputs", "half_control", "ale_clock".
const char* gova_rule_name(GOVA_RULE rule);

struct GOVA_RESULT {
  uint8_t legal = 1;  // first byte: non-zero = legal
  GOVA_RULE rule = GOVA_RULE::NONE;
  std::vector<int> slots;  // slots involved in the violation
  std::string text;        // what is wrong ("" when legal)
  explicit operator bool() const { return legal != 0; }
};

// The argument object: the ALE's nodes by slot, the check settings and the
// mapping data.
class GOVA_ARGS {
public:
  virtual ~GOVA_ARGS() = default;

  // The three settings (the library sets true, true, false).
  void set_check_inputs(bool on) { m_check_inputs = on; }
  void set_check_registers(bool on) { m_check_registers = on; }
  void set_ignore_mapping(bool on) { m_ignore_mapping = on; }
  bool check_inputs() const { return m_check_inputs; }
  bool check_registers() const { return m_check_registers; }
  bool ignore_mapping() const { return m_ignore_mapping; }

  // Takes the mapping data of the nodes (today: which of them must have the
  // ALE to themselves). Null is accepted and changes nothing.
  void populate_from_r7m(const R7M_INTERFACE* r7m);

  int lut_inputs() const { return m_lut_inputs; }
  const NLX_ATOM_NODE* node_at(int slot) const
  {
    return slot >= 0 && slot < GOVA_ALE_SLOTS ? m_slots[size_t(slot)] : nullptr;
  }
  bool is_exclusive(const NLX_ATOM_NODE* node) const;
  // Nodes given for a slot already taken or an index out of range.
  const std::vector<std::pair<int, const NLX_ATOM_NODE*>>& rejected() const { return m_rejected; }

protected:
  explicit GOVA_ARGS(int lut_inputs) : m_lut_inputs(lut_inputs) {}
  bool put(int slot, const NLX_ATOM_NODE* node);

  int m_lut_inputs;
  std::array<const NLX_ATOM_NODE*, GOVA_ALE_SLOTS> m_slots{};
  std::vector<std::pair<int, const NLX_ATOM_NODE*>> m_rejected;
  std::vector<const NLX_ATOM_NODE*> m_exclusive;
  bool m_check_inputs = true;
  bool m_check_registers = true;
  bool m_ignore_mapping = false;
};

// Arguments by node role.
class GOVA_ND_ARGS : public GOVA_ARGS {
public:
  explicit GOVA_ND_ARGS(int lut_inputs = 6) : GOVA_ARGS(lut_inputs) {}
  // LUT 0 or 1 (slots 0, 3); false when the index is out of range or the
  // slot is taken (the node is then reported by the check).
  bool add_lut_node(int index, const NLX_ATOM_NODE* node);
  // Register 0..3 (slots 1, 2, 4, 5).
  bool add_ff_node(int index, const NLX_ATOM_NODE* node);

  static constexpr int lut_slot(int index) { return index == 0 ? 0 : 3; }
  static constexpr int ff_slot(int index) { return index < 2 ? 1 + index : 2 + index; }
};

class GOVA_ENGINE {
public:
  // Base families with an ALE engine: 29, 43, 44, 52.
  static bool is_family_supported(int base_family);
  // An engine for the family; any other family is the internal error
  // "Family not supported" (callers ask is_family_supported first).
  static std::unique_ptr<GOVA_ENGINE> create(int base_family, int device);

  int family() const { return m_family; }
  int device() const { return m_device; }
  GOVA_RESULT check(const GOVA_ARGS& args) const;

  // Per-node verdicts for fixtures: a node marked illegal makes every ALE
  // holding it illegal (rule OVERRIDE).
  static void set_node_override(const NLX_ATOM_NODE* node, bool legal);
  static void clear_node_overrides();

private:
  GOVA_ENGINE(int family, int device) : m_family(family), m_device(device) {}
  int m_family;
  int m_device;
};
