// Timing budgets of the border pins: the split, which still times the whole
// design, gives each partition compile the times its border paths must meet
// on its side of the border, so that a path crossing partitions is timed
// in both compiles (as a hierarchical flow budgets a block's ports).
//
// "<partition>.budget.txt" (one per partition, beside its planned database),
// one record per line, fields separated by tabs, the node last:
//   input   <clock>  <ps>  <timing node>   data of the clock arrives at the
//                                          node (a pin's output whose source
//                                          is in another partition) ps after
//                                          the launch edge
//   output  <clock>  <ps>  <timing node>   the node (a pin's input whose
//                                          sinks are in another partition)
//                                          must be reached ps before the
//                                          capture edge
// Lines that begin with '#' and blank lines are skipped.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "plek_eco_dnc_eplace.h"

class KEM_NETLIST;

namespace PLEK_DNC {

struct DNC_BORDER_BUDGET {
  bool input = true;  // input delay, else output delay
  std::string clock;
  int32_t delay_ps = 0;
  std::string node;
  bool operator==(const DNC_BORDER_BUDGET&) const = default;
};

// The budgets of every pin of the timed design, by partition name ("dcp_2").
// Each pin's path (worst pair of clocks through it) has a slack S and
// delays a (launch to the pin's input), c (through the pin) and b (from the
// pin's output to capture, setup included); the side of the source gets
// a + S x a / (a + b) to reach the pin, the side of the sinks the rest.
std::map<std::string, std::vector<DNC_BORDER_BUDGET>> dnc_border_budgets(KEM_NETLIST& kem);

// The file's text and the file read back; a record that does not read is
// refused with the file and line and nothing is returned.
std::string dnc_budget_text(const std::vector<DNC_BORDER_BUDGET>& budgets);
bool dnc_read_budget_file(const std::string& path, std::vector<DNC_BORDER_BUDGET>* out, std::string* why);

// The split's step (ini dnc_border_budgets, default on): the loaded design's
// budgets written to "<name>.budget.txt" for every partition name, each
// atomically. `written` counts the records.
DNC_STEP dnc_write_border_budgets(const std::vector<std::string>& partition_names, size_t* written);

// The partition compile's step: the budgets of "<name>.budget.txt" become
// set_input_delay / set_output_delay statements of the design (a missing
// file gives none). `applied` counts them.
DNC_STEP dnc_apply_border_budgets(const std::string& name, size_t* applied);

}  // namespace PLEK_DNC
