// Cycle simulation of a design's logic (bsyn/bsyn_sim.h).
#include "bsyn/bsyn_sim.h"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_params.h"
#include "nlx/nlx_types.h"

namespace {

// Every step can be undone, so distinct inputs give distinct results. The shifts bring high bits
// down, since random_bit() keeps only the lowest bit.
uint64_t mix(uint64_t h)
{
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 33);
}

// Hashes byte by byte with fixed constants, so a name gives the same value in every build, which
// std::hash does not promise.
uint64_t text_hash(const std::string& text)
{
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

// Evaluates on demand: run() asks for the output buffers and register data inputs, and value()
// recurses back through their drivers to registers or random sources. It keeps pointers to the
// design's nodes, so the design must outlive it and stay unchanged.
class SIMULATOR {
public:
  SIMULATOR(const NLX_DESIGN& design, uint64_t seed) : m_seed(seed)
  {
    for (const NLX_ATOM_NODE* node : design.netlist().cnodes(NLX_TRAVERSE_FLATTEN)) {
      if (node->is_hierarchical()) continue;
      // A bypassed register gets no state; value() passes its data input straight through.
      if (node->is_ff() && !bypassed(node)) {
        const bool high = nlx_get_enum_param(node, NLX_ENUM_PARAM_POWER_UP).value_or(NLX_POWER_UP_LOW) == NLX_POWER_UP_HIGH;
        m_state[node] = high ? 1 : 0;
      }
      if (node->is_io_obuf()) m_outputs.push_back({node->get_string_hpath(), node});
    }
    // Traces are compared by position, so the order must not depend on how the netlist lists its
    // nodes.
    std::sort(m_outputs.begin(), m_outputs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  BSYN_SIM_TRACE run(int cycles)
  {
    BSYN_SIM_TRACE trace;
    for (const auto& [name, node] : m_outputs) trace.outputs.push_back(name);
    for (m_cycle = 0; m_cycle < cycles; ++m_cycle) {
      // Memoised values hold for one cycle only, as register states and random bits change with
      // the next.
      m_memo.clear();
      std::vector<uint8_t> seen;
      seen.reserve(m_outputs.size());
      // Outputs are sampled before the registers step, so cycle 0 shows the start values.
      for (const auto& [name, node] : m_outputs) seen.push_back(first_input(node));
      trace.cycles.push_back(std::move(seen));
      // The new states are collected apart so that all registers read the old ones. With a = 1
      // feeding b, and a itself loading 0, b must get 1; updating a in place could give it 0.
      std::unordered_map<const NLX_ATOM_NODE*, uint8_t> next;
      for (const auto& [reg, bit] : m_state) {
        const NLX_ATOM_ITERM* d = reg->get_input_term_by_type(NLX_IPORT::D, 0);
        next[reg] = d ? input_bit(d) : 0;
      }
      m_state = std::move(next);
    }
    trace.loop = m_loop;
    return trace;
  }

private:
  static bool bypassed(const NLX_ATOM_NODE* node)
  {
    return nlx_get_bool_param(node, NLX_BOOL_PARAM_REGISTER_BYPASS).value_or(false);
  }

  // The inversion applies to undriven inputs too: an inverted input with no source that is not
  // tied to VCC reads 1.
  uint8_t input_bit(const NLX_ATOM_ITERM* in)
  {
    const NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_FLATTEN);
    const uint8_t x = src ? value(src) : in->is_vcc() ? 1 : 0;
    return in->is_inverted() ? x ^ 1 : x;
  }

  uint8_t first_input(const NLX_ATOM_NODE* node)
  {
    for (const NLX_ATOM_ITERM* in : node->iterms())
      if (in->get_source(NLX_TRAVERSE_FLATTEN)) return input_bit(in);
    return 0;
  }

  // The bit depends only on path, port type, cycle and seed, not on evaluation order, so equally
  // named sources in two designs get the same stimulus.
  uint8_t random_bit(const NLX_ATOM_OTERM* out)
  {
    const uint64_t h = text_hash(fmt::format("{}/{}", out->get_my_node()->get_string_hpath(), out->get_port_type()));
    return uint8_t(mix(h ^ mix(uint64_t(m_cycle) * 0x9e3779b97f4a7c15ull ^ m_seed)) & 1);
  }

  // A chain cell's sum or carry: the mask's low quarter a and second quarter
  // b over DATAA..DATAD, SUMOUT = a ^ b ^ cin, COUT = majority(a, b, cin).
  uint8_t arith(const NLX_ATOM_NODE* node, bool sum)
  {
    uint32_t index = 0;
    uint8_t cin = 0;
    for (const NLX_ATOM_ITERM* in : node->iterms()) {
      const uint16_t port = in->get_port_type();
      if (port >= NLX_IPORT::DATAA && port <= NLX_IPORT::DATAD) index |= uint32_t(input_bit(in)) << (port - NLX_IPORT::DATAA);
      else if (port == NLX_IPORT::ARITH) cin = input_bit(in);
    }
    const uint64_t lut = node->get_lutmask().get_value();
    // Four inputs give an index of 0 to 15. With only DATAA and DATAC high it is 5, so a is mask
    // bit 5 and b is bit 21.
    const uint8_t a = (lut >> index) & 1, b = (lut >> (16 + index)) & 1;
    return sum ? a ^ b ^ cin : (a & b) | (a & cin) | (b & cin);
  }

  uint8_t lut(const NLX_ATOM_NODE* node)
  {
    uint32_t index = 0;
    for (const NLX_ATOM_ITERM* in : node->iterms()) {
      const uint16_t port = in->get_port_type();
      if (port >= NLX_IPORT::DATAA && port <= NLX_IPORT::DATAF) index |= uint32_t(input_bit(in)) << (port - NLX_IPORT::DATAA);
    }
    return (node->get_lutmask().get_value() >> index) & 1;
  }

  uint8_t value(const NLX_ATOM_OTERM* out)
  {
    if (auto it = m_memo.find(out); it != m_memo.end()) {
      // Meeting the mark 2 again means the output depends on itself within the cycle. Reading 0
      // ends the recursion, and the loop flag then stays set for the whole run.
      if (it->second > 1) {
        m_loop = true;
        return 0;
      }
      return it->second;
    }
    m_memo[out] = 2;  // being evaluated
    const NLX_ATOM_NODE* node = out->get_my_node();
    uint8_t x = 0;
    if (node->is_ff()) {
      const NLX_ATOM_ITERM* d = node->get_input_term_by_type(NLX_IPORT::D, 0);
      // Returning the stored bit without following the data input ends the recursion here, so
      // feedback through a register is no loop.
      x = bypassed(node) ? (d ? input_bit(d) : 0) : m_state[node];
    } else if (node->is_lcell_comb() && (out->get_port_type() == NLX_OPORT::SUMOUT || out->get_port_type() == NLX_OPORT::COUT)) {
      x = arith(node, out->get_port_type() == NLX_OPORT::SUMOUT);
    } else if (node->is_lcell_comb()) {
      x = lut(node);
    } else if (node->is_io_ibuf() || node->is_io_obuf() || node->is_clkbuf()) {
      bool driven = false;
      for (const NLX_ATOM_ITERM* in : node->iterms()) driven = driven || in->get_source(NLX_TRAVERSE_FLATTEN);
      // A buffer that nothing drives acts as a source of random stimulus.
      x = driven ? first_input(node) : random_bit(out);
    } else {
      x = random_bit(out);
    }
    m_memo[out] = x;
    return x;
  }

  uint64_t m_seed;
  int m_cycle = 0;
  bool m_loop = false;
  // Needs an entry for each register that is not bypassed before run() starts: value() looks it up
  // with operator[], and an insertion would disturb run()'s iteration over this map.
  std::unordered_map<const NLX_ATOM_NODE*, uint8_t> m_state;
  std::unordered_map<const NLX_ATOM_OTERM*, uint8_t> m_memo;
  std::vector<std::pair<std::string, const NLX_ATOM_NODE*>> m_outputs;
};

}  // namespace

BSYN_SIM_TRACE bsyn_simulate(const NLX_DESIGN& design, int cycles, uint64_t seed)
{
  return SIMULATOR(design, seed).run(cycles);
}

// Takes `a` as the reference and reports the earliest differing cycle, then the first output in
// it. The loop flags are not compared.
std::string bsyn_trace_difference(const BSYN_SIM_TRACE& a, const BSYN_SIM_TRACE& b)
{
  if (a.outputs != b.outputs) return "the outputs differ";
  if (a.cycles.size() != b.cycles.size()) return "the cycle counts differ";
  for (size_t c = 0; c < a.cycles.size(); ++c)
    for (size_t k = 0; k < a.outputs.size(); ++k)
      if (a.cycles[c][k] != b.cycles[c][k])
        return fmt::format("cycle {}: output {} reads {} instead of {}", c, a.outputs[k], int(b.cycles[c][k]), int(a.cycles[c][k]));
  return "";
}
