// Translation units: the split of a placed and routed design by the block
// instances it configures.
//
// Every configured top-level block (HEVX: a block kind with a definition) is
// configured by
// - the atoms placed in it (an atom on a sub-location belongs to the
//   sub-location's top-level block; a pipeline register on a routing element
//   belongs where the element does), and
// - the routing records whose element it drives: a routing element belongs to
//   the first configured block (lowest z) of the tile where the element is
//   driven (the end of a wire that drives it); tiles without one configure
//   nothing, and neither do port and virtual records.
// A translation unit is one such block: its instance id (the block's place
// id), its kind as a symbol, its atoms and its routing records ("blc re ids",
// record indexes of the routing the director was set up with).
//
// Settings derived from the design (HEVX_CHIP's derived settings), one per
// resource:
//   "<location>.<atom type>"  per atom: its LUT mask and mode for a LUT
//                             ("lut:<inputs>:<mask hex>:<LUT6|FRAC>"), the
//                             control inputs in use for a register
//                             ("ff:clk,ena,clr"), the physical mode otherwise;
//   "re.<element name>"       per routing record: the multiplexer selection,
//                             "in<k>" for the k-th fan-in of the element
//                             driving it, "src" under a source port, "open"
//                             under a virtual record or at a root, and
//                             "from:<name>" when the driver is no fan-in of it;
//   "ram_block.<setting>"     per RAM block holding slices: the block's mode,
//                             bits and slice count, derived from its slices
//                             (x3n3_ram_block_settings), never stored.
// The dense build walks the whole netlist and routing once; working a unit
// rebuilds one block from the unit's own atoms and records. A complete,
// exclusive split makes the two agree for every block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "x3n3/hevx.h"
#include "zsym/zsym.h"

class NLX_DESIGN;
class NLX_ATOM_NETLIST;
class NLX_RE_ROUTING;
class RGV_ROUTE_INFO;
class RGV_PLACE_INFO;
class X3N3_SITE_MAP;

class NLX_ATOM_NODE;

// "LUT6" for a LUT using more than five inputs, "FRAC" for a smaller LUT,
// "" for anything else.
std::string x3n3_lut_mode(const NLX_ATOM_NODE* node);

// The settings of a RAM block, derived from the slices placed in it: the
// memory mode they share ("single_port", "rom", ...), the bits they take on
// the block's port (depth times width of each) and their count. `error` says
// why the slices cannot share one block (modes that differ, more bits than a
// port holds), empty when they can; an empty block has mode "".
struct X3N3_RAM_BLOCK_SETTINGS {
  static constexpr uint64_t k_port_bits = 20480;
  std::string mode;
  uint64_t bits = 0;
  uint32_t slices = 0;
  std::string error;
  bool operator==(const X3N3_RAM_BLOCK_SETTINGS&) const = default;
};
X3N3_RAM_BLOCK_SETTINGS x3n3_ram_block_settings(const std::vector<const NLX_ATOM_NODE*>& slices);

class X3N3_TRANSLATION_UNIT {
public:
  X3N3_TRANSLATION_UNIT() = default;
  bool is_valid() const { return m_instance_id >= 0; }
  int64_t get_instance_id() const { return m_instance_id; }
  // The block kind as a symbol of the device-element namespace ("LAB").
  ZSYM get_type_symbol() const { return m_type; }
  // Atom ids and routing-record indexes, ascending.
  const std::vector<uint32_t>& atoms() const { return m_atoms; }
  const std::vector<int32_t>& blc_re_ids() const { return m_re_ids; }
  std::vector<uint32_t>::const_iterator begin_atoms() const { return m_atoms.begin(); }
  std::vector<uint32_t>::const_iterator end_atoms() const { return m_atoms.end(); }
  std::vector<int32_t>::const_iterator begin_blc_re_ids() const { return m_re_ids.begin(); }
  std::vector<int32_t>::const_iterator end_blc_re_ids() const { return m_re_ids.end(); }

private:
  friend class X3N3_DIRECTOR;
  int64_t m_instance_id = -1;
  ZSYM m_type;
  std::vector<uint32_t> m_atoms;
  std::vector<int32_t> m_re_ids;
};

struct X3N3_DIRECTOR_ARGS {
  // Setup brings the process's port map (HEVX_BUNDLE) in step with placement.
  bool update_port_map = true;
  // Setup checks the port map against placement and refuses when it is out
  // of step.
  bool check_port_map = true;
  // Setup refuses a routing that breaks its own structural rules.
  bool check_routing = true;
  // Setup with a netlist builds the bundle's dense configuration.
  bool build_dense_configuration = true;
  static X3N3_DIRECTOR_ARGS get_default_args() { return {}; }
};

// A split result: a sparse configuration chip holding one block.
class X3N3_SPLIT_RESULT {
public:
  explicit X3N3_SPLIT_RESULT(std::unique_ptr<HEVX_CHIP> chip) : m_chip(std::move(chip)) {}
  HEVX_CHIP* get_chip() const { return m_chip.get(); }

private:
  std::unique_ptr<HEVX_CHIP> m_chip;
};

class X3N3_DIRECTOR {
public:
  X3N3_DIRECTOR();
  ~X3N3_DIRECTOR();

  // Sets the director up on a chip: its netlist and routing (the first
  // form), or the given ones (the netlist may be null: units then hold
  // routing records only). False, with the reason in last_error(), when the
  // chip has no device, a check of the arguments fails, or the routing is
  // inconsistent.
  bool setup(NLX_DESIGN* chip, const X3N3_DIRECTOR_ARGS& args);
  bool setup(NLX_DESIGN* chip, const X3N3_DIRECTOR_ARGS& args, NLX_ATOM_NETLIST* netlist, NLX_RE_ROUTING* routing);
  // Forgets the split (the chip's bundle keeps its dense configuration).
  void cleanup(NLX_DESIGN* chip);
  bool is_set_up() const { return m_chip != nullptr; }
  const std::string& last_error() const { return m_error; }

  // The unit of an atom / of a routing record; an invalid unit when it
  // configures no block (or the director is not set up).
  X3N3_TRANSLATION_UNIT get_translation_unit_for_atom_id(uint32_t atom_id) const;
  X3N3_TRANSLATION_UNIT get_translation_unit_for_blc_re_id(int32_t record) const;
  // Every unit, by instance id.
  std::vector<X3N3_TRANSLATION_UNIT> all_translation_units() const;

  // A split result holding the unit's block with no derived settings.
  std::unique_ptr<X3N3_SPLIT_RESULT> create_x3n3_split_result(const X3N3_TRANSLATION_UNIT& unit) const;
  // Rebuilds the derived settings of the unit's block in the split result
  // from the unit's atoms and records alone. False when the split result
  // does not hold the block.
  bool work_translation_unit(X3N3_SPLIT_RESULT& result, const X3N3_TRANSLATION_UNIT& unit) const;

  // Builds the derived settings of every block of `chip` in one walk over
  // the whole netlist (when given) and routing.
  static void build_dense_configuration(HEVX_CHIP& config, NLX_ATOM_NETLIST* netlist, const NLX_RE_ROUTING* routing);

  // Test hook: working a unit leaves out the unit's last routing record, as
  // a split that lost a record would (the self-tests must notice).
  void set_test_drop_last_record(bool on) { m_drop_last_record = on; }

private:
  NLX_DESIGN* m_chip = nullptr;
  NLX_ATOM_NETLIST* m_netlist = nullptr;
  NLX_RE_ROUTING* m_routing = nullptr;
  std::unique_ptr<X3N3_SITE_MAP> m_sites;  // the chip's device, made once per setup
  std::unordered_map<int64_t, X3N3_TRANSLATION_UNIT> m_units;
  std::unordered_map<uint32_t, int64_t> m_atom_instance;
  std::vector<int64_t> m_record_instance;
  std::string m_error;
  bool m_drop_last_record = false;
};
