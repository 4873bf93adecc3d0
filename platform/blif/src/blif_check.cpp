// Structural checks and statistics of a BLIF netlist.
#include <algorithm>
#include <fmt/format.h>
#include <utility>

#include "blif/blif.h"
#include "msg/msg.h"

namespace {

// Marks a net without a driving node. In lut_drivers it means that no LUT drives the net; in
// COMB_GRAPH, where nodes are LUTs and adders, that neither does.
constexpr uint32_t NO_LUT = UINT32_MAX;

// Gives the BLIF keyword that a double-driver message shows for each side. drive() in blif_check
// passes only real driver kinds, so "?" does not reach a message.
std::string_view statement_name(BLIF_DRIVER_KIND kind)
{
  switch (kind) {
    case BLIF_DRIVER_KIND::PRIMARY_INPUT: return ".inputs";
    case BLIF_DRIVER_KIND::LUT: return ".names";
    case BLIF_DRIVER_KIND::LATCH: return ".latch";
    case BLIF_DRIVER_KIND::BLOCK: return ".subckt";
    case BLIF_DRIVER_KIND::NONE: break;
  }
  return "?";
}

// For every net, the LUT that drives it (the first one when there are several).
std::vector<uint32_t> lut_drivers(const BLIF_NETLIST& netlist)
{
  std::vector<uint32_t> driver(netlist.nets().size(), NO_LUT);
  for (size_t i = 0; i < netlist.luts.size(); ++i) {
    const BLIF_NET_ID out = netlist.luts[i].output;
    // Keeping the first LUT gives each net a single source, so a doubly driven net still yields
    // one well-defined edge per input pin in the depth computation.
    if (out < driver.size() && driver[out] == NO_LUT) driver[out] = static_cast<uint32_t>(i);
  }
  return driver;
}

// Asserts that every net id indexes nets() and that no LUT has more than six inputs. blif_check,
// blif_stats and blif_undriven_nets call it first because they then index per-net vectors, and
// luts_by_inputs, without testing. Only a latch's clock may be BLIF_NO_NET, so each later use of a
// clock has to test for that.
void check_ids(const BLIF_NETLIST& netlist)
{
  const size_t n = netlist.nets().size();
  auto valid = [n](BLIF_NET_ID id) { return id < n; };
  for (const BLIF_PORT& port : netlist.inputs) MSG_ASSERT(valid(port.net), "BLIF");
  for (const BLIF_PORT& port : netlist.outputs) MSG_ASSERT(valid(port.net), "BLIF");
  for (const BLIF_LUT& lut : netlist.luts) {
    MSG_ASSERT(valid(lut.output) && lut.inputs.size() <= BLIF_TRUTH_TABLE::MAX_INPUTS, "BLIF");
    for (BLIF_NET_ID in : lut.inputs) MSG_ASSERT(valid(in), "BLIF");
  }
  for (const BLIF_LATCH& latch : netlist.latches)
    MSG_ASSERT(valid(latch.d) && valid(latch.q) && (latch.clock == BLIF_NO_NET || valid(latch.clock)), "BLIF");
  for (const BLIF_BLOCK& block : netlist.blocks)
    for (const BLIF_BLOCK_PIN& pin : block.pins) MSG_ASSERT(valid(pin.net), "BLIF");
}

// The combinational nodes of the loop check: the LUTs, then the adders.
struct COMB_GRAPH {
  // Node i is LUT i for i below luts.size(); adders follow in block order. Latches, PLLs and RAM
  // slices get no node, so a path through one of them ends there and does not close a loop. The
  // graph keeps a reference to the netlist, which must outlive it.
  explicit COMB_GRAPH(const BLIF_NETLIST& of) : netlist(of), driver(of.nets().size(), NO_LUT)
  {
    for (uint32_t i = 0; i < of.luts.size(); ++i) {
      inputs.push_back(of.luts[i].inputs);
      outputs.push_back({of.luts[i].output});
      lines.push_back(of.luts[i].line);
    }
    for (const BLIF_BLOCK& block : of.blocks) {
      if (block.model != BLIF_BLOCK_MODEL::ADDER) continue;
      std::vector<BLIF_NET_ID> in, out;
      // Pins are split by direction only, so every output of an adder is taken to depend on every
      // one of its inputs.
      for (const BLIF_BLOCK_PIN& pin : block.pins) (pin.output ? out : in).push_back(pin.net);
      inputs.push_back(std::move(in));
      outputs.push_back(std::move(out));
      lines.push_back(block.line);
    }
    // The first driver of each net.
    for (uint32_t i = 0; i < outputs.size(); ++i)
      for (BLIF_NET_ID net : outputs[i])
        if (net < driver.size() && driver[net] == NO_LUT) driver[net] = i;
  }
  size_t size() const { return inputs.size(); }

  const BLIF_NETLIST& netlist;
  std::vector<std::vector<BLIF_NET_ID>> inputs, outputs;
  // The file line of each node, used to choose where a loop starts and which line its diagnostic
  // carries.
  std::vector<int> lines;
  std::vector<uint32_t> driver;  // by net
};

// The loop's nets in signal order, "a -> b -> c -> a"; long loops are shortened.
std::string loop_text(const COMB_GRAPH& g, const std::vector<uint32_t>& loop)
{
  // A loop of 15 nodes prints its first 12 nets and then " -> ... (15 nets in all)"; one of up to
  // 12 closes by repeating its first net.
  constexpr size_t MAX_SHOWN = 12;
  // The net of node k that feeds node k + 1.
  auto net_of = [&](size_t k) {
    // The modulo makes the last node feed the first. A LUT that reads its own output is a loop of
    // one, where next is the node itself, and prints as "a -> a".
    const uint32_t next = loop[(k + 1) % loop.size()];
    // An adder has several outputs, so the net to show is the one the next node really reads. For
    // a loop from find_loop there is such a net, since each step there followed a driver entry.
    for (BLIF_NET_ID out : g.outputs[loop[k]])
      for (BLIF_NET_ID in : g.inputs[next])
        if (in == out) return out;
    return g.outputs[loop[k]].front();
  };
  std::string text;
  for (size_t i = 0; i < loop.size() && i < MAX_SHOWN; ++i) {
    if (i > 0) text += " -> ";
    text += g.netlist.net_name(net_of(i));
  }
  if (loop.size() > MAX_SHOWN)
    text += fmt::format(" -> ... ({} nets in all)", loop.size());
  else
    text += " -> " + g.netlist.net_name(net_of(0));
  return text;
}

// One combinational loop as node indices in signal order (each drives an
// input of the next, the last one of the first); empty when there is none.
std::vector<uint32_t> find_loop(const COMB_GRAPH& g)
{
  // NEW nodes are unvisited, OPEN ones are on the stack, and DONE ones have had all their inputs
  // followed without meeting a loop. Reaching an OPEN node therefore closes a loop. The explicit
  // stack keeps long LUT chains from exhausting the call stack.
  enum : uint8_t { NEW, OPEN, DONE };
  std::vector<uint8_t> state(g.size(), NEW);
  // Depth-first along inputs; the stack holds nodes and the next input to follow.
  std::vector<std::pair<uint32_t, uint32_t>> stack;
  for (uint32_t root = 0; root < g.size(); ++root) {
    if (state[root] != NEW) continue;
    state[root] = OPEN;
    stack.emplace_back(root, 0);
    while (!stack.empty()) {
      // These references point into the stack and are invalid after a push or pop, which is why
      // both are followed at once by continue.
      auto& [node, next] = stack.back();
      const auto& inputs = g.inputs[node];
      if (next == inputs.size()) {
        state[node] = DONE;
        stack.pop_back();
        continue;
      }
      // The input position is advanced before any push, so that the node resumes with its next
      // input once the source above it is finished.
      const uint32_t source = g.driver[inputs[next++]];
      // Skipping DONE sources means each node is expanded once, which keeps the search linear in
      // the number of input pins.
      if (source == NO_LUT || state[source] == DONE) continue;
      if (state[source] == NEW) {
        state[source] = OPEN;
        stack.emplace_back(source, 0);
        continue;
      }
      // `source` is open: it is on the stack, and the nodes above it each
      // drive the one below; `source` drives the top one.
      std::vector<uint32_t> loop;
      // Walks from the top of the stack down to source, which already is signal order. With A, B,
      // C on the stack and C reading a net of B, source is B and the loop becomes C, B; A only
      // leads into the loop and is left out.
      for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        loop.push_back(it->first);
        if (it->first == source) break;
      }
      // Start the loop at the node that comes first in the file.
      auto first = std::min_element(loop.begin(), loop.end(),
                                    [&](uint32_t a, uint32_t b) { return g.lines[a] < g.lines[b]; });
      // Rotating keeps the cyclic order, so each node still drives the next; sorting by line would
      // break that.
      std::rotate(loop.begin(), first, loop.end());
      return loop;
    }
  }
  return {};
}

// Used but undriven nets, each once, at the line where the file first names
// it (the using statement's line for nets built in code), in order of use.
template <typename DRIVEN_TEST>
std::vector<BLIF_UNDRIVEN_NET> undriven_nets(const BLIF_NETLIST& netlist, DRIVEN_TEST is_driven)
{
  const auto& nets = netlist.nets();
  std::vector<BLIF_UNDRIVEN_NET> found;
  std::vector<bool> seen(nets.size(), false);
  // The seen flag is set only for nets that get reported, so a net with many sinks appears once.
  // Nets that nothing uses are never passed here and so are not listed, driven or not.
  auto use = [&](BLIF_NET_ID net, int line) {
    if (seen[net] || is_driven(net)) return;
    seen[net] = true;
    found.push_back({net, nets[net].line > 0 ? nets[net].line : line});
  };
  for (const BLIF_PORT& port : netlist.outputs) use(port.net, port.line);
  for (const BLIF_LUT& lut : netlist.luts)
    for (BLIF_NET_ID in : lut.inputs) use(in, lut.line);
  for (const BLIF_LATCH& latch : netlist.latches) {
    use(latch.d, latch.line);
    // A latch without a control net holds BLIF_NO_NET here, which would index far outside the
    // per-net vectors.
    if (latch.clock != BLIF_NO_NET) use(latch.clock, latch.line);
  }
  for (const BLIF_BLOCK& block : netlist.blocks)
    for (const BLIF_BLOCK_PIN& pin : block.pins)
      if (!pin.output) use(pin.net, pin.line);
  return found;
}

}  // namespace

// Collects problems from four passes (double drivers, repeated outputs, undriven nets, loops) and
// sorts them by line at the end. No pass stops another, so one call returns everything found,
// though at most one loop.
std::vector<BLIF_DIAGNOSTIC> blif_check(const BLIF_NETLIST& netlist, const BLIF_CHECK_OPTIONS& options)
{
  check_ids(netlist);
  std::vector<BLIF_DIAGNOSTIC> problems;
  auto report = [&](int line, std::string problem) {
    problems.push_back(BLIF_DIAGNOSTIC{netlist.file_name, line, std::move(problem)});
  };
  const auto& nets = netlist.nets();

  // Drivers, in file order of their lines.
  struct DRIVEN {
    BLIF_DRIVER_KIND kind = BLIF_DRIVER_KIND::NONE;
    int line = 0;
  };
  std::vector<DRIVEN> driven(nets.size());
  auto drive = [&](BLIF_NET_ID net, BLIF_DRIVER_KIND kind, int line) {
    DRIVEN& first = driven[net];
    if (first.kind == BLIF_DRIVER_KIND::NONE) {
      first = {kind, line};
      return;
    }
    DRIVEN second{kind, line};
    if (second.line < first.line) std::swap(first, second);
    report(second.line, fmt::format("net '{}' is driven twice (by {} at line {} and by {} at line {})", nets[net].name,
                                    statement_name(first.kind), first.line, statement_name(second.kind), second.line));
  };
  for (const BLIF_PORT& port : netlist.inputs) drive(port.net, BLIF_DRIVER_KIND::PRIMARY_INPUT, port.line);
  for (const BLIF_LUT& lut : netlist.luts) drive(lut.output, BLIF_DRIVER_KIND::LUT, lut.line);
  for (const BLIF_LATCH& latch : netlist.latches) drive(latch.q, BLIF_DRIVER_KIND::LATCH, latch.line);
  for (const BLIF_BLOCK& block : netlist.blocks)
    for (const BLIF_BLOCK_PIN& pin : block.pins)
      if (pin.output) drive(pin.net, BLIF_DRIVER_KIND::BLOCK, pin.line);

  std::vector<int> output_line(nets.size(), 0);
  for (const BLIF_PORT& port : netlist.outputs) {
    if (output_line[port.net] != 0)
      report(port.line, fmt::format("primary output '{}' is listed twice (first at line {})", nets[port.net].name,
                                    output_line[port.net]));
    else
      output_line[port.net] = std::max(port.line, 1);
  }

  if (options.undriven_nets_are_errors)
    for (const BLIF_UNDRIVEN_NET& u : undriven_nets(netlist, [&](BLIF_NET_ID net) { return driven[net].kind != BLIF_DRIVER_KIND::NONE; }))
      report(u.line, fmt::format("net '{}' is used but never driven", nets[u.net].name));

  const COMB_GRAPH graph(netlist);
  const std::vector<uint32_t> loop = find_loop(graph);
  if (!loop.empty()) report(graph.lines[loop.front()], fmt::format("combinational loop: {}", loop_text(graph, loop)));

  // Stable, so problems on the same line keep the order of the passes above.
  std::stable_sort(problems.begin(), problems.end(),
                   [](const BLIF_DIAGNOSTIC& a, const BLIF_DIAGNOSTIC& b) { return a.line < b.line; });
  return problems;
}

BLIF_STATS blif_stats(const BLIF_NETLIST& netlist)
{
  check_ids(netlist);
  BLIF_STATS stats;
  const auto& nets = netlist.nets();
  stats.luts = static_cast<int>(netlist.luts.size());
  stats.latches = static_cast<int>(netlist.latches.size());
  stats.nets = static_cast<int>(nets.size());
  stats.inputs = static_cast<int>(netlist.inputs.size());
  stats.outputs = static_cast<int>(netlist.outputs.size());
  stats.blocks = static_cast<int>(netlist.blocks.size());

  std::vector<int> fanout(nets.size(), 0);
  // Fan-out counts pins, not distinct users: a LUT that reads one net on two inputs adds 2.
  for (const BLIF_PORT& port : netlist.outputs) ++fanout[port.net];
  for (const BLIF_LUT& lut : netlist.luts) {
    ++stats.luts_by_inputs[lut.inputs.size()];
    for (BLIF_NET_ID in : lut.inputs) ++fanout[in];
  }
  std::vector<bool> is_clock(nets.size(), false);
  for (const BLIF_LATCH& latch : netlist.latches) {
    ++fanout[latch.d];
    if (latch.clock == BLIF_NO_NET) continue;
    ++fanout[latch.clock];
    if (!is_clock[latch.clock]) {
      is_clock[latch.clock] = true;
      ++stats.clocks;
    }
  }
  for (const BLIF_BLOCK& block : netlist.blocks)
    for (const BLIF_BLOCK_PIN& pin : block.pins)
      if (!pin.output) ++fanout[pin.net];
  for (size_t i = 0; i < fanout.size(); ++i) {
    // The strict comparison keeps the lowest net id among equals, and leaves max_fanout_net at
    // BLIF_NO_NET when no net has a sink.
    if (fanout[i] > stats.max_fanout) {
      stats.max_fanout = fanout[i];
      stats.max_fanout_net = static_cast<BLIF_NET_ID>(i);
    }
  }

  // Levels in topological order (Kahn); LUTs on or behind a loop never get
  // all their inputs levelled and stay out.
  const std::vector<uint32_t> lut_driver = lut_drivers(netlist);
  const size_t count = netlist.luts.size();
  std::vector<uint32_t> pending(count, 0);
  // Sinks are stored in one flat array: those of LUT i lie at first_edge[i] up to first_edge[i +
  // 1]. Counting one slot higher lets the running sum turn counts into starts. If LUT 0 feeds LUTs
  // 1 and 2, and LUT 1 feeds LUT 2, the counts 0 2 1 0 become 0 2 3 3 and sinks is 1 2 2.
  std::vector<uint32_t> first_edge(count + 1, 0);
  for (const BLIF_LUT& lut : netlist.luts)
    for (BLIF_NET_ID in : lut.inputs)
      if (lut_driver[in] != NO_LUT) ++first_edge[lut_driver[in] + 1];
  for (size_t i = 0; i < count; ++i) first_edge[i + 1] += first_edge[i];
  std::vector<uint32_t> sinks(first_edge[count]);
  // The next free slot per LUT, a copy because first_edge is still needed unchanged for the walk
  // below.
  std::vector<uint32_t> fill(first_edge.begin(), first_edge.end() - 1);
  for (uint32_t i = 0; i < count; ++i) {
    for (BLIF_NET_ID in : netlist.luts[i].inputs) {
      const uint32_t source = lut_driver[in];
      if (source == NO_LUT) continue;
      sinks[fill[source]++] = i;
      // Counted per pin, as the edges are: a LUT reading the same source twice has two entries in
      // sinks and gets two decrements, so it still reaches zero.
      ++pending[i];
    }
  }
  std::vector<int> level(count, 0);
  std::vector<uint32_t> ready;
  for (uint32_t i = 0; i < count; ++i) {
    // A constant LUT has level 0, so a LUT fed only by constants stays at 1, as does one fed by
    // ports, latches or blocks, which add no edges.
    level[i] = netlist.luts[i].inputs.empty() ? 0 : 1;
    if (pending[i] == 0) ready.push_back(i);
  }
  while (!ready.empty()) {
    // Taking the newest entry first is fine: a LUT enters ready only when all its LUT sources are
    // levelled, so its level is final in whatever order they are popped.
    const uint32_t lut = ready.back();
    ready.pop_back();
    stats.logic_depth = std::max(stats.logic_depth, level[lut]);
    for (uint32_t e = first_edge[lut]; e < first_edge[lut + 1]; ++e) {
      const uint32_t sink = sinks[e];
      level[sink] = std::max(level[sink], level[lut] + 1);
      if (--pending[sink] == 0) ready.push_back(sink);
    }
  }
  return stats;
}

// Input counts run from 6 down to 0, leaving out those without LUTs, and the blocks part appears
// only when there are blocks. The fan-out net is tested against the netlist because the statistics
// arrive separately from it.
std::string blif_format_stats(const BLIF_NETLIST& netlist, const BLIF_STATS& stats)
{
  std::string by_inputs;
  for (int n = BLIF_TRUTH_TABLE::MAX_INPUTS; n >= 0; --n) {
    const int luts = stats.luts_by_inputs[static_cast<size_t>(n)];
    if (luts == 0) continue;
    if (!by_inputs.empty()) by_inputs += ' ';
    by_inputs += fmt::format("{}:{}", n, luts);
  }
  std::string fanout = fmt::format("max fan-out {}", stats.max_fanout);
  if (stats.max_fanout_net != BLIF_NO_NET && stats.max_fanout_net < netlist.nets().size())
    fanout += fmt::format(" (net {})", netlist.net_name(stats.max_fanout_net));
  if (!by_inputs.empty()) by_inputs = fmt::format(" ({})", by_inputs);
  const std::string blocks = stats.blocks > 0 ? fmt::format(", {} blocks", stats.blocks) : std::string();
  return fmt::format("{} LUTs{}, {} latches{}, {} clocks, {} nets, {} inputs, {} outputs, {}, depth {}", stats.luts,
                     by_inputs, stats.latches, blocks, stats.clocks, stats.nets, stats.inputs, stats.outputs, fanout,
                     stats.logic_depth);
}

std::vector<BLIF_UNDRIVEN_NET> blif_undriven_nets(const BLIF_NETLIST& netlist)
{
  check_ids(netlist);
  // Only whether a net is driven matters here, so a flag per net is enough and several drivers
  // count as one.
  std::vector<bool> driven(netlist.nets().size(), false);
  for (const BLIF_PORT& port : netlist.inputs) driven[port.net] = true;
  for (const BLIF_LUT& lut : netlist.luts) driven[lut.output] = true;
  for (const BLIF_LATCH& latch : netlist.latches) driven[latch.q] = true;
  for (const BLIF_BLOCK& block : netlist.blocks)
    for (const BLIF_BLOCK_PIN& pin : block.pins)
      if (pin.output) driven[pin.net] = true;
  std::vector<BLIF_UNDRIVEN_NET> found = undriven_nets(netlist, [&](BLIF_NET_ID net) { return bool(driven[net]); });
  // Needed because undriven_nets returns nets in order of use, outputs first; nets with the same
  // line keep that order.
  std::stable_sort(found.begin(), found.end(), [](const BLIF_UNDRIVEN_NET& a, const BLIF_UNDRIVEN_NET& b) { return a.line < b.line; });
  return found;
}
