// Small generated circuits and placement snapshots shared by the placement tests.
#pragma once

#include <map>
#include <random>
#include <string>

#include <fmt/format.h>

#include "arx/arx_names.h"
#include "blif/blif.h"
#include "nlx/nlx_design.h"

// A LUT circuit with locality: most LUT inputs come from nets made shortly
// before; every `latch_every`-th LUT feeds a register on clock "clk".
inline BLIF_NETLIST place_test_circuit(int luts, uint32_t seed, int inputs = 8, int outputs = 8, int latch_every = 4)
{
  BLIF_NETLIST b;
  b.file_name = "gen.blif";
  b.model = "gen";
  std::mt19937 rng(seed);
  std::vector<BLIF_NET_ID> sources;
  for (int i = 0; i < inputs; ++i) {
    const BLIF_NET_ID n = b.add_net(fmt::format("in[{}]", i));
    b.inputs.push_back({n, 0});
    sources.push_back(n);
  }
  const BLIF_NET_ID clk = b.add_net("clk");
  b.inputs.push_back({clk, 0});
  for (int i = 0; i < luts; ++i) {
    BLIF_LUT l;
    const int k = 2 + int(rng() % 5);
    for (int j = 0; j < k; ++j) {
      const size_t window = std::min<size_t>(sources.size(), 24);
      l.inputs.push_back(sources[rng() % 8 ? sources.size() - 1 - rng() % window : rng() % sources.size()]);
    }
    l.output = b.add_net(fmt::format("n{}", i));
    l.mask = (uint64_t(rng()) << 32 | rng()) & BLIF_TRUTH_TABLE::used_bits(k);
    b.luts.push_back(l);
    sources.push_back(l.output);
    if (latch_every > 0 && i % latch_every == 0) {
      BLIF_LATCH r;
      r.d = l.output;
      r.q = b.add_net(fmt::format("q{}", i));
      r.clock = clk;
      r.type = BLIF_LATCH_TYPE::RISING_EDGE;
      r.init = BLIF_LATCH_INIT::ZERO;
      b.latches.push_back(r);
      sources.push_back(r.q);
    }
  }
  for (int i = 0; i < outputs; ++i) b.outputs.push_back({sources[sources.size() - 1 - size_t(i) * 3], 0});
  return b;
}

// Location word of every atom by instance name.
inline std::map<std::string, uint32_t> place_test_locations(const NLX_DESIGN& d)
{
  std::map<std::string, uint32_t> out;
  for (const NLX_ATOM_NODE* n : d.netlist().raw_nodes()) out[n->get_string_hpath()] = n->get_location_index();
  return out;
}

// The atom of the design whose instance name's unit is `unit`; null when none.
inline NLX_ATOM_NODE* place_test_atom(NLX_DESIGN& d, const std::string& unit)
{
  for (NLX_ATOM_NODE* n : d.netlist().raw_nodes())
    if (n->get_instance_name()->get_unit_name() == unit) return n;
  return nullptr;
}
