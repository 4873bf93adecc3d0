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
// A fifth field, when present, is the time from the launch edge to the
// capture edge (less the uncertainty) the split counted the record against:
// a compile that times the clock with another period shifts an output
// delay by the difference, so the pin is still to be reached by the same
// time after the launch edge.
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
  int32_t relationship_ps = 0;  // 0: not given
  bool operator==(const DNC_BORDER_BUDGET&) const = default;
};

// What the partition compile made of its budgets: statements given, and the
// records it could not place (a node it does not have, or a clock it names
// otherwise and that no single clock of its own stands for at the node).
struct DNC_BUDGETS_APPLIED {
  size_t applied = 0;
  size_t renamed_clock = 0;  // given on the compile's own clock at the node
  size_t missing_node = 0;
  size_t missing_clock = 0;
};

// The budget as the compile's timing can take it: the node by its name, or
// with the partition's prefix ("dcp_2|" + name) when the compile names its
// nodes so; the clock by its name, else the one clock of the compile that
// times the node (for an output delay the clock launching what arrives
// there, for an input delay the clock capturing what leaves it), with an
// output delay shifted to that clock's period. The timing must be up to
// date.
enum class DNC_BUDGET_FIT { AS_WRITTEN, RENAMED_CLOCK, NO_NODE, NO_CLOCK };
DNC_BUDGET_FIT dnc_resolve_border_budget(KEM_NETLIST& kem, const std::string& partition, DNC_BORDER_BUDGET* budget);

// The budgets of every pin of the timed design, by partition name ("dcp_2").
// Each pin's path (worst pair of clocks through it) has a slack S and
// delays a (launch to the pin's input), c (through the pin) and b (from the
// pin's output to capture, setup included); the side of the source gets
// a + S x a / (a + b) to reach the pin, the side of the sinks the rest.
//
// The split times the design before its atoms are placed: a connection
// takes the unplaced penalty (1000 ps), or, between placed atoms, the
// placement estimate. `model` gives the budgets a nearer delay (for them
// only: the timing is as before afterwards): an unplaced connection takes
// `unplaced_ps` (0: the penalty), an estimated one `ic_percent` / 100 of
// its estimate plus `ic_add_ps`. With `negative_whole`, a path estimated to
// fail (S < 0) gives each side, besides its own share of S, the other
// side's share up to `negative_cap_percent` of T: a path failing by less
// than that is seen whole on each side (source: reach the pin by T - c - b;
// sinks: the data arrives at a + c), so each compile sees the half it holds
// as critical as the path is whole, where a share made each half look
// better than the partitions' own failing paths and left it long. A path
// failing by many periods (the design far from its clock) keeps near its
// share: seen whole, its halves outweighed every path inside the
// partitions, which then grew longer than the border path gained.
struct DNC_BUDGET_MODEL {
  int32_t unplaced_ps = 0;
  int32_t ic_percent = 100;
  int32_t ic_add_ps = 0;
  bool negative_whole = false;
  int32_t negative_cap_percent = 100;
};
// One pin's times from its path's a, b (ps) and slack S: the source side is
// to reach the pin's input by `reach`; the sinks' side sees the data there at
// `arrives` (c, the pin's own delay, comes on top). `cap_ps` bounds what a
// side takes of the other's share of a negative S.
struct DNC_BUDGET_TIMES {
  int64_t reach = 0;
  int64_t arrives = 0;
  bool operator==(const DNC_BUDGET_TIMES&) const = default;
};
DNC_BUDGET_TIMES dnc_share_border_slack(int64_t a, int64_t b, int64_t slack, bool negative_whole, int64_t cap_ps);
// The model of the ini settings dnc_border_budget_unplaced_ps (400),
// dnc_border_budget_ic_percent (100), dnc_border_budget_ic_add_ps (0),
// dnc_border_budget_negative_whole (on) and
// dnc_border_budget_negative_cap_percent (100); 0, 100, 0 and off give the
// split's own timing shared in proportion.
DNC_BUDGET_MODEL dnc_budget_model_from_settings();
std::map<std::string, std::vector<DNC_BORDER_BUDGET>> dnc_border_budgets(KEM_NETLIST& kem,
                                                                         const DNC_BUDGET_MODEL& model = {});

// The file's text and the file read back; a record that does not read is
// refused with the file and line and nothing is returned.
std::string dnc_budget_text(const std::vector<DNC_BORDER_BUDGET>& budgets);
bool dnc_read_budget_file(const std::string& path, std::vector<DNC_BORDER_BUDGET>* out, std::string* why);

// The split's step (ini dnc_border_budgets, default on): the loaded design's
// budgets written to "<name>.budget.txt" for every partition name, each
// atomically. `written` counts the records.
DNC_STEP dnc_write_border_budgets(const std::vector<std::string>& partition_names, size_t* written);

// The same step in two halves. The first, on the thread that may change the
// design: the design's timing netlist and the model (refused when the design
// has no timing). The second works the budgets out and writes the files; it
// reads the design and changes only the timing netlist's delays and times,
// so it may run on a thread of its own beside readers of the design (the
// split's export) while nothing changes the design or reads its timing.
struct DNC_BORDER_BUDGET_RUN {
  KEM_NETLIST* kem = nullptr;
  DNC_BUDGET_MODEL model;
  std::vector<std::string> partition_names;
};
DNC_STEP dnc_prepare_border_budgets(const std::vector<std::string>& partition_names, DNC_BORDER_BUDGET_RUN* run);
DNC_STEP dnc_finish_border_budgets(const DNC_BORDER_BUDGET_RUN& run, size_t* written);

// The partition compile's step: the budgets of "<name>.budget.txt" become
// set_input_delay / set_output_delay statements of the design (a missing
// file gives none), each resolved against the compile's timing first (ini
// dnc_border_budgets_resolve, on; off gives the records as written).
DNC_STEP dnc_apply_border_budgets(const std::string& name, DNC_BUDGETS_APPLIED* applied);

}  // namespace PLEK_DNC
