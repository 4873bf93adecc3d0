// Partial reconfiguration: partitions whose logic is exchanged while the
// rest of the device keeps running.
//
// A partition is a partial-reconfiguration (PR) partition when the project
// says so:
//
//   set_instance_assignment -name PARTIAL_RECONFIGURATION_PARTITION ON -to <partition instance>
//
// beside its PARTITION assignment. The import (zorvant_syn) then puts PR
// wire LUTs at the block's boundary, inside the block: one per boundary
// signal, a one-input LUT that passes the signal through. All routing enters
// and leaves the region through them: the routing outside ends at the input
// wire LUTs and starts at the output wire LUTs. The compile flow places them
// before anything else (place_atoms, by netlist only, so that every compile
// of the same netlist puts them at the same locations), and every load fixes
// them where they are with an exact location constraint. They are ordinary
// atoms of the partition's netlist marked by node parameter
// NLX_ENUM_PARAM_PR_WIRELUT, so snapshots and partition database files keep
// them.
//
// A revision is a PR implementation revision with
//
//   set_global_assignment -name REVISION_TYPE PR_IMPL
//
// Its static region is read-only: loading makes the top netlist
// non-modifiable, and the design options of the loaded design hold option
// ZPR_REVISION_TYPE_OPTION with value ZPR_REVISION_TYPE_PR_IMPL
// (ZHD_DESIGN::get_design_options).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class NLX_ATOM_NODE;
class NLX_ATOM_OTERM;
class NLX_DESIGN;
class ZHD_ASSIGNMENT_STORE;

inline constexpr const char* ZHD_PR_PARTITION_ASSIGNMENT = "PARTIAL_RECONFIGURATION_PARTITION";
inline constexpr const char* ZHD_REVISION_TYPE = "REVISION_TYPE";
// The design option that holds the revision type, and its value for a PR
// implementation revision (PR_BASE is 4).
inline constexpr int ZPR_REVISION_TYPE_OPTION = 185;
inline constexpr int ZPR_REVISION_TYPE_PR_BASE = 4;
inline constexpr int ZPR_REVISION_TYPE_PR_IMPL = 5;

// The revision-type option value of an assignment value ("PR_BASE",
// "PR_IMPL", any case); nothing for another value.
std::optional<int> zpr_revision_type_value(std::string_view value);

// Whether the store makes the partition of `instance` (a block path as
// PARTITION targets give it) a PR partition: an assignment with value ON
// (any case) whose target is that instance, written in any form the
// PARTITION target may take.
bool zpr_is_assigned_pr_instance(const ZHD_ASSIGNMENT_STORE& store, std::string_view instance);

// Why the store's partial-reconfiguration assignments cannot be used (""
// when they can): a PARTIAL_RECONFIGURATION_PARTITION value other than ON or
// OFF, or a target that is not one of `partition_instances` (block paths of
// the PARTITION assignments); a REVISION_TYPE other than PR_BASE or PR_IMPL.
std::string zpr_assignment_problem(const ZHD_ASSIGNMENT_STORE& store,
                                   const std::vector<std::string>& partition_instances);

namespace ZPR {

struct WIRELUTS {
  static bool is_pr_input_wirelut(const NLX_ATOM_NODE* node);
  static bool is_pr_output_wirelut(const NLX_ATOM_NODE* node);

  struct INSERTED {
    size_t inputs = 0;
    size_t outputs = 0;
  };
  // Puts the PR wire LUTs at the boundary of the block `box` (a black box
  // with a child netlist): one behind every input port that drives
  // something inside (not when a sink takes it as a global signal: the clock
  // network does not pass a LUT), one in front of every output port that
  // something inside drives. Each is named "<port>~pr_wirelut" in the
  // block's namespace. Ports that have one already are passed over.
  static INSERTED insert(NLX_DESIGN& design, NLX_ATOM_NODE* box);
  // Fixes a placed PR wire LUT where it is with an exact location constraint
  // (a region it lies in still holds for it); false, changing nothing, for
  // any other atom, an unplaced one or a design without a device.
  static bool fix_in_place(NLX_DESIGN& design, const NLX_ATOM_NODE* node);
};

struct UTILS {
  // Whether an output term feeds the clock network (a sink takes it as a
  // global signal): such a boundary signal has no wire LUT.
  static bool has_global_source(const NLX_ATOM_OTERM* oterm);
};

}  // namespace ZPR
