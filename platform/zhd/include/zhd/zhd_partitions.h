// Design partitions from a revision's PARTITION assignments
// (docs/project-files.md, "Design partitions"):
//
//   set_instance_assignment -name PARTITION <partition name> -to <instance path>
//
// The instance path names a hierarchy instance ("u1", "cpu|alu"). The atoms
// whose names lie below it, that is whose names read "<instance path>|..."
// with the levels joined by '|' (as synthesis writes flattened hierarchical
// names), become the partition: they move into a block of the design (a
// black box named by the instance path, with a child netlist and a namespace
// named after the partition), and every connection that crosses the block's
// edge passes a boundary port. Placement and routing are kept as they are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zhd/zhd_project.h"
#include "zhd/zhd_snapshot_files.h"

class NLX_DESIGN;
class ZHD_ASSIGNMENT_STORE;
struct NLX_INSTANCE_PORT;

// The instance path of a PARTITION target in the form block paths have
// (levels escaped and joined by '|', no leading '|', no components); false
// when the text is no hierarchy path.
bool zhd_partition_instance_path(std::string_view target, std::string* path);

class ARX_INSTANCE_NAME;
// A name as synthesis writes it: the unit names from below the root down,
// joined by '|' and not escaped ("ub|n0" for the flat atom "ub|n0" as for the
// atom "n0" of block "ub").
std::string zhd_flat_name(const ARX_INSTANCE_NAME* name);
// What the flat names of the atoms under a hierarchy instance start with
// ("ub|" for "ub"); "" when the text is no hierarchy path.
std::string zhd_partition_name_prefix(std::string_view instance);

// Why a text cannot name a partition ("" when it can): the name is a folder
// of the partition database and a word of the partition commands.
std::string zhd_partition_name_problem(std::string_view name);

struct ZHD_ASSIGNED_PARTITION {
  std::string name;
  std::string instance;  // the block's hierarchy path
  size_t atoms = 0;
  int input_ports = 0;
  int output_ports = 0;
  // A partial-reconfiguration partition (zhd/zpr.h) and the wire LUTs put
  // at its boundary.
  bool pr = false;
  size_t input_wireluts = 0;
  size_t output_wireluts = 0;
};

// Makes the partitions of the store's PARTITION assignments in a design
// whose atoms all lie in its top netlist (an imported netlist), in the
// order of the assignments. Checks everything first: on failure the design
// is unchanged and the error names the assignment and says why (an empty or
// unusable name, a target that is no path, an instance no atom lies under,
// an instance that is an atom's own name, two partitions of one name or one
// instance, nested instances). `records` gets the partition list to store:
// the root partition, then one record per partition.
//
// The logic analyzer's block (the debug partition) names its boundary ports
// "<partition>_<formal>" after the formal ports of its instance that
// `instance_ports` lists (the import's record of the flattened instances):
// an input port after the formal whose net feeds it, an output port after
// the formal its output drives, the first formal where several share a
// net. A port no formal names is named after what it feeds, as without
// the list: "<partition>_<x>[<i>]" for the data input of a register
// "<x>_reg[<i>]", "<partition>_acq_clk" for a clock input; any other port,
// and a name that is taken already, gets a generated one.
ZHD_STATUS zhd_make_assigned_partitions(const ZHD_ASSIGNMENT_STORE& store, NLX_DESIGN& design,
                                        std::vector<ZHD_ASSIGNED_PARTITION>* made,
                                        std::vector<ZHD_PARTITION_RECORD>* records,
                                        const std::vector<NLX_INSTANCE_PORT>* instance_ports = nullptr);
