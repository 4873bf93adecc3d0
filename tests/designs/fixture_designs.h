// Fixture designs and projects for the database tests, built with the
// netlist's fixture builder. Deterministic: atom ids are renumbered from 1,
// so equal calls give equal files in any process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nlx/nlx_fixture.h"

// The small design on ZX1S: an input and a clock input (pads and buffers),
// two LUT/register pairs, an output (buffer and pad), and a block "u_core"
// (a black box with a LUT inside) between the pairs. Everything is placed.
// At `routed` the LUT-to-register connection of the first pair is routed; at
// `final` every connection the fixture can route is. Returns "" or the
// problem.
std::string fixture_build_small_design(NLX_FIXTURE& fx, bool final_stage);

// The name of the fixture project and its revision.
inline constexpr const char* FIXTURE_PROJECT = "fixture";
// The instance of the fixture's partition block and the partition's name.
inline constexpr const char* FIXTURE_PARTITION_INSTANCE = "u_core";
inline constexpr const char* FIXTURE_PARTITION = "core";

// Writes the fixture project into `dir` (created when missing; existing
// project files are replaced): fixture.zpf, fixture.zsf (DEVICE ZX1S, a
// clock, the partition) and the snapshots routed and final of the small
// design. With `design_files` also the designs as saved design files
// "<dir>/fixture_routed.nlxd" and "<dir>/fixture_final.nlxd". Returns "" or
// the problem.
std::string fixture_write_project(const std::string& dir, bool design_files = false);

// How fixture_rewrite_state_routing changes a stored state's routing.
enum class FIXTURE_ROUTING_REWRITE {
  GRAPH_ID,     // the stored routing-graph identity becomes `value`
  NO_GRAPH_ID,  // the identity is dropped, as in states written before it existed
  SHIFT,        // the identity is dropped and every element id of the routing grows by `value`
};
// Rewrites the three files of the state in `folder` (a root snapshot
// iteration folder) with its routing changed as `how` says, everything else
// byte for byte; the state then has the right sizes and checksums. SHIFT
// takes a routing without partition blocks (one "ROUT" section). Returns ""
// or the problem.
std::string fixture_rewrite_state_routing(const std::string& folder, FIXTURE_ROUTING_REWRITE how, uint64_t value);
