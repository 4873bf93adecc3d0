// What one LAB (logic array block) may hold: the LAB rules.
//
// These rules are the one definition of LAB legality. The packer and the
// placer keep to them, and every legality check of a LAB (placement checks,
// the edit engine's location search and legaliser) asks this file, so that a
// LAB the placer fills is a LAB the checks accept and the other way round.
//
// A LAB has positions z = 0..59 in ten six-slot groups ("ALE slots", z
// 6i..6i+5), each split into two halves of three (z 6i+3h..6i+3h+2): the LUT
// position first, then two register positions. Positions 60..99 are the
// LAB-VOLU positions (pipeline registers on the LAB inputs). See DEV_LAB::.
//
// The rules, each with its own LAB_RULE value in a violation:
//   SITE            an atom suits its position: LUT-kind atoms (LUTs, logic
//                   modules, LUT-RAMs) on LUT positions, registers on register
//                   positions, registers in the routing mode (403) on LAB-VOLU
//                   positions; nothing else sits in a LAB.
//   OCCUPIED        one atom per position.
//   ALE_INPUTS      the LUTs of a six-slot group and its unpaired registers use
//                   at most max_ale_inputs distinct input signals. A register
//                   is paired when its D is driven by the LUT of its own half
//                   (the LUT-register pair sharing the half); an unpaired
//                   register takes its D through the group's inputs.
//   HALF_CONTROL    the two registers of a half share clock, enable and clear
//                   (the same driver, or the same constant or none, and the
//                   same inversion).
//   LAB_INPUTS      at most max_lab_inputs distinct data signals (LUT inputs
//                   and register D inputs) enter the LAB from outside it; a
//                   signal driven by an atom of the LAB does not count.
//   CLOCKS          at most max_clocks distinct clocks (driver and inversion)
//                   over the LAB's registers.
//   CONTROL_SIGNALS at most max_control_signals distinct signals on the LAB's
//                   control lines: enables and clears (driver and inversion),
//                   and clocks that do not come over the clock network.
//
// Signals are identified by their real driver (through hierarchy). Inputs
// tied to a constant, unconnected inputs and arithmetic inputs are not
// signals. A clock comes over the clock network when its input term is
// global or its driver is a clock buffer, clock gate or PLL.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "dev/dev_location.h"

class NLX_ATOM_NODE;
class NLX_ATOM_OTERM;
class DEV_DIE_INFO;

enum class LAB_RULE : uint8_t { SITE, OCCUPIED, ALE_INPUTS, HALF_CONTROL, LAB_INPUTS, CLOCKS, CONTROL_SIGNALS };

// "site", "occupied", "ale_inputs", "half_control", "lab_inputs", "clocks", "control_signals".
const char* lab_rule_name(LAB_RULE rule);

// The limits of the rules. The defaults are the device's (DEV_LAB::); every
// caller that checks legality uses the defaults unless it states otherwise.
struct LAB_RULES {
  int max_lab_inputs = DEV_LAB::INPUT_LIMIT;       // 42
  int max_ale_inputs = 8;                          // per six-slot group
  int max_clocks = 1;                              // per LAB
  int max_control_signals = DEV_LAB::CTRL_LINES;   // 4 control lines per LAB
  bool operator==(const LAB_RULES&) const = default;
};

// Whether an atom suits position z by kind (rule SITE only).
bool lab_site_fits(const NLX_ATOM_NODE* atom, int z);
// Whether an atom belongs in a LAB at all (LUT-kind atoms and registers).
bool lab_is_lab_atom(const NLX_ATOM_NODE* atom);
// Whether two registers may share a half (rule HALF_CONTROL): the same
// clock, enable and clear.
bool lab_registers_share_control(const NLX_ATOM_NODE* a, const NLX_ATOM_NODE* b);

// One atom of a LAB assignment.
struct LAB_ATOM {
  int z = -1;
  const NLX_ATOM_NODE* atom = nullptr;
};

struct LAB_VIOLATION {
  LAB_RULE rule = LAB_RULE::SITE;
  std::vector<int> z;  // positions involved (may be empty for LAB-wide rules)
  std::string text;    // "ALE 3 (z 18-23): 9 distinct input signals (at most 8): a, b, ..."
};

struct LAB_CHECK_RESULT {
  std::vector<LAB_VIOLATION> violations;
  bool legal() const { return violations.empty(); }
  // Whether a violation of that rule is among them.
  bool has(LAB_RULE rule) const;
  // One line per violation; "" when legal.
  std::string describe() const;
};

// Checks a whole LAB assignment (any positions, duplicates allowed: they are
// reported). Atoms that break SITE or OCCUPIED are reported and left out of
// the other rules.
LAB_CHECK_RESULT lab_check(std::span<const LAB_ATOM> atoms, const LAB_RULES& rules = {});

// The LAB assignment of placed atoms: those of `atoms` that sit on LUT,
// register or LAB-VOLU positions of LAB blocks, grouped by LAB block
// (ascending block id), each with its position z. Atoms elsewhere are left out.
struct LAB_PLACED {
  DEV_GID block = DEV_ILLEGAL_GLOBAL_ID;  // the LAB block
  std::vector<LAB_ATOM> atoms;
};
std::vector<LAB_PLACED> lab_group_placed_atoms(const DEV_DIE_INFO* die, std::span<NLX_ATOM_NODE* const> atoms);

// The rule state of one LAB, kept up to date as atoms come and go, so that a
// packer or a location search can ask "may this atom go here?" quickly.
// Positions hold at most one atom and only atoms that suit them (SITE and
// OCCUPIED are kept by add); the other rules are counted and may be broken
// (legal() says whether they hold).
class LAB_USAGE {
public:
  explicit LAB_USAGE(const LAB_RULES& rules = {});

  const LAB_RULES& rules() const { return m_rules; }

  // Puts an atom at z when z is a free position that suits it; false (and
  // no change) otherwise. The atom's connections are read now: change them
  // only while the atom is out of the usage.
  bool add(const NLX_ATOM_NODE* atom, int z);
  // Takes out the atom at z (no effect on a free position).
  void remove(int z);
  // Empties the usage (its positions and counts; the room it grew stays).
  void clear();
  // The same, with other limits.
  void clear(const LAB_RULES& rules);
  // add() when the counted rules still hold afterwards (and held before);
  // false and no change otherwise.
  bool try_add(const NLX_ATOM_NODE* atom, int z);
  // The same for several atoms at once (all or none).
  bool try_add(std::span<const LAB_ATOM> atoms);

  // What the rules read of an atom (its signals, its outputs, its controls),
  // worked out once for a caller that tries the same atom in many places (a
  // packer). It holds while the atom's connections stay as they were.
  class ATOM_FACTS;
  static ATOM_FACTS facts_of(const NLX_ATOM_NODE* atom);
  // add() and try_add() of atoms whose facts are at hand (facts[i] those of
  // atoms[i].atom): the same outcome as reading the atoms anew.
  bool add(const ATOM_FACTS& facts, int z);
  bool try_add(const ATOM_FACTS& facts, int z);
  bool try_add(std::span<const LAB_ATOM> atoms, std::span<const ATOM_FACTS* const> facts);
  // What adding the atom at z would break: nullopt when it may go there.
  std::optional<LAB_VIOLATION> why_not(const NLX_ATOM_NODE* atom, int z);

  bool legal() const;
  std::vector<LAB_VIOLATION> violations() const;

  const NLX_ATOM_NODE* atom_at(int z) const;
  bool is_free(int z) const { return atom_at(z) == nullptr; }
  int size() const { return m_atoms; }
  int luts() const { return m_luts; }
  int registers() const { return m_registers; }
  int lab_inputs() const { return m_outside_inputs; }
  int clocks() const { return int(m_clocks.size()); }
  int control_signals() const { return int(m_control.size()); }
  int ale_inputs(int slot) const;
  // Every atom with its position, ascending z.
  std::vector<LAB_ATOM> atoms() const;

  // A control signal: its driver, or the constant it is tied to, and whether
  // the input inverts it. `none` when the input is absent or unconnected.
  struct CONTROL_KEY {
    const NLX_ATOM_OTERM* driver = nullptr;
    uint8_t constant = 0;  // 1 GND, 2 VCC (driver null)
    bool inverted = false;
    bool present = false;
    bool operator==(const CONTROL_KEY&) const = default;
  };

private:
  using SIGNALS = boost::container::small_vector<const NLX_ATOM_OTERM*, 8>;
  struct ENTRY {
    const NLX_ATOM_NODE* atom = nullptr;
    bool is_register = false;
    SIGNALS data;                // drivers of data inputs (LUT inputs, register D)
    SIGNALS outputs;             // the atom's output terms
    CONTROL_KEY clock, enable, clear;
    bool clock_global = false;
  };
  struct KEY_HASH {
    size_t operator()(const CONTROL_KEY& k) const;
  };

  static void fill_entry(ENTRY& e, const NLX_ATOM_NODE* atom);
  // Puts a filled entry at z (add() once the entry is had).
  bool place_entry(const ENTRY& filled, int z);
  void count_in(const ENTRY& e);
  void count_out(const ENTRY& e);
  int group_inputs(int slot) const;
  bool half_ok(int slot, int h) const;
  bool counted_rules_hold() const;
  std::string signal_list(const std::vector<const NLX_ATOM_OTERM*>& signals) const;

  LAB_RULES m_rules;
  std::vector<ENTRY> m_entries;  // by z (DEV_LAB::ALL_SUBLOCS)
  int m_atoms = 0, m_luts = 0, m_registers = 0;
  boost::unordered_flat_set<const NLX_ATOM_NODE*> m_members;
  boost::unordered_flat_map<const NLX_ATOM_OTERM*, int> m_data_uses;
  int m_outside_inputs = 0;
  boost::unordered_flat_map<CONTROL_KEY, int, KEY_HASH> m_clocks;
  boost::unordered_flat_map<CONTROL_KEY, int, KEY_HASH> m_control;
  // Per six-slot group: distinct inputs (-1: to be counted again) and whether
  // both halves keep HALF_CONTROL (-1: to be checked again).
  mutable std::array<int8_t, DEV_LAB::ALE_SLOTS> m_group_inputs;
  mutable std::array<int8_t, DEV_LAB::ALE_SLOTS> m_group_halves_ok;
};

class LAB_USAGE::ATOM_FACTS {
public:
  const NLX_ATOM_NODE* atom() const { return m_entry.atom; }

private:
  friend class LAB_USAGE;
  ENTRY m_entry;
};
