// Fixture designs and projects for the database tests, built with the
// netlist's fixture builder. Deterministic: atom ids are renumbered from 1,
// so equal calls give equal files in any process.
#pragma once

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
