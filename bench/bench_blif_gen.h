// The generated LUT netlist the placement and routing benchmarks share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>
#include <random>
#include <vector>

#include "blif/blif.h"

// A LUT netlist with locality: each LUT takes its inputs from the nets made
// shortly before it, one in fifty from anywhere; a quarter of the LUTs feed a
// register; registers use one of two clocks. Deterministic for a seed.
inline BLIF_NETLIST generate_blif_design(int luts, uint32_t seed)
{
  BLIF_NETLIST b;
  b.file_name = fmt::format("gen{}", luts);
  b.model = b.file_name;
  std::mt19937 rng(seed);
  std::vector<BLIF_NET_ID> sources;
  for (int i = 0; i < 64; ++i) {
    BLIF_NET_ID n = b.add_net(fmt::format("in[{}]", i));
    b.inputs.push_back({n, 0});
    sources.push_back(n);
  }
  BLIF_NET_ID clk[2] = {b.add_net("clk_a"), b.add_net("clk_b")};
  for (BLIF_NET_ID c : clk) b.inputs.push_back({c, 0});
  for (int i = 0; i < luts; ++i) {
    BLIF_LUT l;
    const int k = 2 + int(rng() % 5);
    for (int j = 0; j < k; ++j) {
      const size_t window = std::min<size_t>(sources.size(), 150);
      const size_t pick = rng() % 50 ? sources.size() - 1 - rng() % window : rng() % sources.size();
      l.inputs.push_back(sources[pick]);
    }
    l.output = b.add_net(fmt::format("u{}/n{}", i / 500, i));
    l.mask = (uint64_t(rng()) << 32 | rng()) & BLIF_TRUTH_TABLE::used_bits(k);
    b.luts.push_back(l);
    sources.push_back(l.output);
    if (i % 4 == 0) {
      BLIF_LATCH r;
      r.d = l.output;
      r.q = b.add_net(fmt::format("u{}/q{}", i / 500, i));
      r.clock = clk[(i / 2000) % 2];
      r.type = BLIF_LATCH_TYPE::RISING_EDGE;
      r.init = BLIF_LATCH_INIT::ZERO;
      b.latches.push_back(r);
      sources.push_back(r.q);
    }
  }
  for (int i = 0; i < 64; ++i) b.outputs.push_back({sources[sources.size() - 1 - size_t(i) * 7], 0});
  return b;
}
