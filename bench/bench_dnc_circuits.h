// A large design made of public circuits side by side: copies of the BLIF
// circuits of a folder, each under a prefix of its own, until the design
// holds the asked number of atoms.
#pragma once

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "blif/blif.h"

struct BENCH_SIDE_BY_SIDE {
  BLIF_NETLIST netlist;
  size_t atoms = 0;   // LUTs, registers, inputs and outputs
  size_t copies = 0;  // circuits taken (a circuit may be taken more than once)
  std::string error;  // why there is no design (netlist empty)
};

namespace bench_side_by_side_detail {

// Adds `c` to `into`, every net named "<prefix><name>"; the nets clocking
// registers become `clock` (one shared clock input) and are no inputs of
// their own.
inline size_t add_circuit(BLIF_NETLIST& into, const BLIF_NETLIST& c, const std::string& prefix, BLIF_NET_ID clock)
{
  std::vector<bool> is_clock(c.nets().size(), false);
  for (const BLIF_LATCH& r : c.latches)
    if (r.clock != BLIF_NO_NET) is_clock[r.clock] = true;
  std::vector<BLIF_NET_ID> map(c.nets().size(), BLIF_NO_NET);
  auto net = [&](BLIF_NET_ID n) {
    if (n == BLIF_NO_NET) return n;
    if (is_clock[n]) return clock;
    if (map[n] == BLIF_NO_NET) map[n] = into.add_net(prefix + c.net_name(n));
    return map[n];
  };
  size_t atoms = 0;
  for (const BLIF_PORT& p : c.inputs) {
    if (is_clock[p.net]) continue;
    into.inputs.push_back({net(p.net), 0});
    ++atoms;
  }
  for (const BLIF_PORT& p : c.outputs) {
    into.outputs.push_back({net(p.net), 0});
    ++atoms;
  }
  blif_append_luts_and_latches(into, c, net, false);
  return atoms + c.luts.size() + c.latches.size();
}

}  // namespace bench_side_by_side_detail

// The circuits (`*.blif`, in name order) of `folder` side by side, taken in
// turn (again from the first when all are in) until `atoms` atoms; the
// registers of all share one clock input `clock`. Circuits with blocks
// (`.subckt`) are left out.
inline BENCH_SIDE_BY_SIDE bench_side_by_side(const std::filesystem::path& folder, size_t atoms,
                                             const std::string& clock)
{
  BENCH_SIDE_BY_SIDE out;
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.path().extension() == ".blif") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<BLIF_NETLIST> circuits;
  for (const std::filesystem::path& f : files) {
    BLIF_READ_RESULT r = blif_read_file(f.string());
    if (!r.ok()) {
      out.error = fmt::format("{} cannot be read: {}", f.string(), r.error_text(3));
      return out;
    }
    if (r.netlist.blocks.empty()) circuits.push_back(std::move(r.netlist));
  }
  if (circuits.empty()) {
    out.error = fmt::format("{} holds no BLIF circuit of LUTs and registers", folder.string());
    return out;
  }
  out.netlist.model = "side_by_side";
  const BLIF_NET_ID shared_clock = out.netlist.add_net(clock);
  bool clocked = false;
  while (out.atoms < atoms) {
    const BLIF_NETLIST& c = circuits[out.copies % circuits.size()];
    clocked = clocked || !c.latches.empty();
    out.atoms += bench_side_by_side_detail::add_circuit(out.netlist, c, fmt::format("u{}_", out.copies), shared_clock);
    ++out.copies;
  }
  if (clocked) {
    out.netlist.inputs.insert(out.netlist.inputs.begin(), BLIF_PORT{shared_clock, 0});
    ++out.atoms;
  }
  out.netlist.resolve_drivers();
  return out;
}
