// Row-clock delay settings in the timing analysis.
//
// A row clock (the ROW_CLK element of one row of a sector) can delay the
// clock it carries by a setting of 0 .. NLX_ROWCLOCK_DELAY_MAX steps
// (NLX_DESIGN::rowclock_delays, saved with the design). A clock input whose
// routing runs through a row clock sees its clock that many steps
// (TIMING_DELAY_MODEL::rowclock_delay_step_ps, scaled by the corner) later,
// ideal or propagated clocks alike: registers launch later and capture later,
// so setup and hold analysis both see the skew. The analysis notices a
// changed setting by the design's setting version and recomputes.
#pragma once

#include <cstdint>

class NLX_DESIGN;
class NLX_ATOM_ITERM;
struct TIMING_DELAY_MODEL;

// The route graph node of the ROW_CLK element above the input's sink record
// in the design's routing; -1 when the input is not routed over a row clock
// (or the design has no device).
int64_t timing_routed_rowclock(const NLX_DESIGN& design, const NLX_ATOM_ITERM* iterm);

// The clock offset (ps) the row-clock settings give the input at a corner of
// `percent`: its row clock's setting times the step; 0 without one.
int32_t timing_rowclock_offset_ps(const NLX_DESIGN& design, const NLX_ATOM_ITERM* iterm,
                                  const TIMING_DELAY_MODEL& model, int32_t percent);
