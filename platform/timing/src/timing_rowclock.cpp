// Row-clock delay settings: the clock offset of a clock input.
#include "timing/timing_rowclock.h"

#include "dev/dev.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_routing.h"
#include "timing/timing_model.h"

// Climbs from the parent of the sink's record towards the root and returns the node id of the
// first row clock met, or -1 if there is none. The 64-bit result holds any uint32_t id beside -1.
int64_t timing_routed_rowclock(const NLX_DESIGN& design, const NLX_ATOM_ITERM* iterm)
{
  const DEV_DEVICE* device = iterm && !design.part_name().empty() ? design.device() : nullptr;
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  if (!die || !die->get_route_info()) return -1;
  const RGV_ROUTE_GRAPH& graph = die->get_route_info()->get_route_graph();
  const NLX_RE_ROUTING& rt = design.routing();
  const int32_t sink = rt.find_sink_record(iterm);
  int32_t steps = 0;
  for (int32_t r = sink == -1 ? -1 : rt.get_parent(sink); r != -1; r = rt.get_parent(r)) {
    // A path longer than the number of records must contain a loop.
    if (++steps > rt.record_count()) return -1;
    if (!rt.is_routing_element(r)) continue;
    const uint32_t node = rt.element_node_id(r);
    if (node < graph.size() && graph.kind(node) == DEV_ELEMENT_ROW_CLK) return node;
  }
  return -1;
}

int32_t timing_rowclock_offset_ps(const NLX_DESIGN& design, const NLX_ATOM_ITERM* iterm,
                                  const TIMING_DELAY_MODEL& model, int32_t percent)
{
  // Without settings the routing walk is skipped.
  if (design.rowclock_delays().empty()) return 0;
  const int64_t rowclock = timing_routed_rowclock(design, iterm);
  const int setting = rowclock < 0 ? -1 : design.get_rowclock_delay(uint32_t(rowclock));
  if (setting <= 0) return 0;
  // With a step of 100 ps, setting 3 and 90 percent, the offset is 270 ps.
  return timing_scale(model.rowclock_delay_step_ps * setting, percent);
}
