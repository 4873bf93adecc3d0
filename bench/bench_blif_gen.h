// The generated LUT netlist the placement and routing benchmarks share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>
#include <random>
#include <string>
#include <vector>

#include "blif/blif.h"

// Arithmetic in the generated design: `percent` of its logic cells are
// adder bits, in chains of `min_width` .. `max_width` bits (uniform). Every
// second chain is a registered accumulator (operand a its own registers,
// operand b recent logic, the sums into those registers); the others add two
// recent nets, each sum feeding a register and the logic after it. Every
// third chain's carry-out feeds the logic too. `as_luts` builds each bit as
// two LUTs (sum = a ^ b ^ cin, carry = majority) instead of an adder, the
// same design without carry chains. Off (percent 0) by default: the design
// is then the plain LUT netlist.
struct BENCH_GEN_ADDERS {
  int percent = 0;
  int min_width = 8;
  int max_width = 64;
  bool as_luts = false;
};

namespace bench_gen_detail {

inline void add_register(BLIF_NETLIST& b, BLIF_NET_ID d, BLIF_NET_ID q, BLIF_NET_ID clock)
{
  BLIF_LATCH r;
  r.d = d;
  r.q = q;
  r.clock = clock;
  r.type = BLIF_LATCH_TYPE::RISING_EDGE;
  r.init = BLIF_LATCH_INIT::ZERO;
  b.latches.push_back(r);
}

inline void add_lut(BLIF_NETLIST& b, std::vector<BLIF_NET_ID> inputs, BLIF_NET_ID output, uint64_t mask)
{
  BLIF_LUT l;
  l.inputs = std::move(inputs);
  l.output = output;
  l.mask = mask;
  b.luts.push_back(l);
}

// One chain of `width` bits under instance c<k>; the nets the logic after it
// may read go onto `sources`.
inline void add_chain(BLIF_NETLIST& b, int k, int width, bool accumulator, bool carry_out_read, BLIF_NET_ID clock,
                      const BENCH_GEN_ADDERS& options, std::mt19937& rng, std::vector<BLIF_NET_ID>& sources)
{
  const std::string u = fmt::format("c{}", k);
  auto recent = [&] {
    const size_t window = std::min<size_t>(sources.size(), 150);
    return sources[sources.size() - 1 - rng() % window];
  };
  const size_t n = static_cast<size_t>(width);
  std::vector<BLIF_NET_ID> a(n), bb(n), q(n);
  for (int i = 0; i < width; ++i) {
    q[size_t(i)] = b.add_net(fmt::format("{}/acc[{}]", u, i));
    a[size_t(i)] = accumulator ? q[size_t(i)] : recent();
    bb[size_t(i)] = recent();
  }
  BLIF_NET_ID carry = BLIF_NO_NET;
  std::vector<BLIF_NET_ID> sums;
  for (int i = 0; i < width; ++i) {
    const BLIF_NET_ID sum = b.add_net(fmt::format("{}/s[{}]", u, i));
    const bool last = i + 1 == width;
    const BLIF_NET_ID cout = last && !carry_out_read ? BLIF_NO_NET : b.add_net(fmt::format("{}/c[{}]", u, i));
    if (options.as_luts) {
      std::vector<BLIF_NET_ID> in{a[size_t(i)], bb[size_t(i)]};
      if (carry != BLIF_NO_NET) in.push_back(carry);
      add_lut(b, in, sum, in.size() == 3 ? 0x96 : 0x6);
      if (cout != BLIF_NO_NET) add_lut(b, in, cout, in.size() == 3 ? 0xE8 : 0x8);
    } else {
      BLIF_BLOCK adder;
      adder.model = BLIF_BLOCK_MODEL::ADDER;
      adder.pins.push_back({"a", a[size_t(i)], false, 0});
      adder.pins.push_back({"b", bb[size_t(i)], false, 0});
      if (carry != BLIF_NO_NET) adder.pins.push_back({"cin", carry, false, 0});
      if (cout != BLIF_NO_NET) adder.pins.push_back({"cout", cout, true, 0});
      adder.pins.push_back({"sumout", sum, true, 0});
      b.blocks.push_back(adder);
    }
    carry = cout;
    add_register(b, sum, q[size_t(i)], clock);
    sums.push_back(sum);
  }
  for (int i = 0; i < width; ++i) {
    sources.push_back(q[size_t(i)]);
    if (!accumulator) sources.push_back(sums[size_t(i)]);
  }
  if (carry_out_read) sources.push_back(carry);
}

}  // namespace bench_gen_detail

// A LUT netlist with locality: each LUT takes its inputs from the nets made
// shortly before it, one in fifty from anywhere; a quarter of the LUTs feed a
// register; registers use one of two clocks. With adders, the chains stand
// in for LUTs of the same count, spread through the design. Deterministic for
// a seed.
inline BLIF_NETLIST generate_blif_design(int luts, uint32_t seed, const BENCH_GEN_ADDERS& adders = {})
{
  BLIF_NETLIST b;
  b.file_name = fmt::format("gen{}", luts);
  b.model = b.file_name;
  std::mt19937 rng(seed);
  // The adders draw from a stream of their own.
  std::mt19937 arith(seed ^ 0x5eed0add);
  const int width_span = std::max(1, adders.max_width - adders.min_width + 1);
  int chains = 0;
  long adder_cells = 0;
  std::vector<BLIF_NET_ID> sources;
  for (int i = 0; i < 64; ++i) {
    BLIF_NET_ID n = b.add_net(fmt::format("in[{}]", i));
    b.inputs.push_back({n, 0});
    sources.push_back(n);
  }
  BLIF_NET_ID clk[2] = {b.add_net("clk_a"), b.add_net("clk_b")};
  for (BLIF_NET_ID c : clk) b.inputs.push_back({c, 0});
  for (int i = 0; i < luts; ++i) {
    if (adders.percent > 0 && adder_cells * 100 < long(i) * adders.percent && sources.size() > 150) {
      const int width = std::min(adders.min_width + int(arith() % unsigned(width_span)), luts - i);
      bench_gen_detail::add_chain(b, chains, width, chains % 2 == 0, chains % 3 == 2, clk[(i / 2000) % 2], adders,
                                  arith, sources);
      ++chains;
      adder_cells += width;
      i += width - 1;
      continue;
    }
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
  // The outputs: every seventh of the last nets made; a small design, whose
  // nets do not reach that far back, takes them closer together (the inputs
  // alone are 64 nets, so the 64 outputs are always distinct nets).
  const size_t stride = std::min<size_t>(7, (sources.size() - 1) / 63);
  for (int i = 0; i < 64; ++i) b.outputs.push_back({sources[sources.size() - 1 - size_t(i) * stride], 0});
  return b;
}

// The netlist as BLIF text (LUTs as their on-set cubes, adders as
// `.subckt adder`), for compiling a generated design through the flow.
inline std::string blif_text(const BLIF_NETLIST& b)
{
  std::string t = fmt::format(".model {}\n.inputs", b.model);
  for (const BLIF_PORT& p : b.inputs) t += " " + b.net_name(p.net);
  t += "\n.outputs";
  for (const BLIF_PORT& p : b.outputs) t += " " + b.net_name(p.net);
  t += "\n";
  for (const BLIF_LUT& l : b.luts) {
    t += ".names";
    for (BLIF_NET_ID n : l.inputs) t += " " + b.net_name(n);
    t += " " + b.net_name(l.output) + "\n";
    const size_t k = l.inputs.size();
    for (uint64_t m = 0; m < (uint64_t(1) << k); ++m) {
      if (!(l.mask >> m & 1)) continue;
      for (size_t j = 0; j < k; ++j) t += (m >> j & 1) ? '1' : '0';
      t += k ? " 1\n" : "1\n";
    }
  }
  for (const BLIF_LATCH& r : b.latches)
    t += fmt::format(".latch {} {} re {} 0\n", b.net_name(r.d), b.net_name(r.q), b.net_name(r.clock));
  for (const BLIF_BLOCK& a : b.blocks) {
    t += fmt::format(".subckt {}", blif_block_model_name(a.model));
    for (const BLIF_BLOCK_PIN& p : a.pins) t += fmt::format(" {}={}", p.formal, b.net_name(p.net));
    t += "\n";
  }
  return t + ".end\n";
}
