// The small two-clock design as a project of its own, for tests that run
// the compile flow on it.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

// A fresh folder <temp>/<leaf>_<pid> holding project "p" (revision "p") on
// ZX1S with the design (or another of tests/designs), LABs of at most 10
// LUTs (room for the router on this small device), and the given extra
// assignment lines. Returns the folder.
inline std::filesystem::path make_small_flow_project(const std::string& leaf, const std::string& extra_assignments,
                                                     const std::string& design = "small_two_clocks.blif")
{
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / (leaf + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(fs::path(ZORVANT_SOURCE_DIR) / "tests/designs" / design, dir / "small.blif");
  std::ofstream(dir / "p.zpf") << "version 1\nproject p\nrevision p\ncurrent p\n";
  std::ofstream(dir / "p.zsf") << "set_global_assignment -name NETLIST_FILE small.blif\n"
                                  "set_global_assignment -name DEVICE ZX1S\n"
                                  "set_global_assignment -name INI_VARS place_pack_max_luts=10\n"
                               << extra_assignments;
  return dir;
}
