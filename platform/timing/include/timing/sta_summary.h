// The timing summary of a design: per capture clock its worst slack, total
// negative slack, failing endpoints and worst path, the way every reader of
// a design (the compile flow's report, the shell's create_timing_summary)
// gives it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "timing/sta.h"

// What one analysis says of one capture clock: its worst slack, the sum of
// its failing endpoints' slacks and how many fail (each endpoint counted
// once, with its worst slack over the clocks that launch into it), and its
// worst path (the first that sta_get_timing_paths gives for the clock).
struct STA_CLOCK_SUMMARY {
  int32_t clock_id = -1;
  std::string clock_name;
  int32_t worst_slack = STA_NO_SLACK;
  int64_t total_negative_slack = 0;
  int32_t failing_endpoints = 0;
  int32_t endpoints = 0;
  STA_PATH worst_path;
};

// The summary of every capture clock with a timed endpoint, by clock id, at
// the current corner; empty for an analysis that does not run.
std::vector<STA_CLOCK_SUMMARY> sta_get_clock_summaries(KEM_NETLIST& kem, int analysis_type = STA_ANALYSIS_SETUP);
