// Building the routing graph of a die.
//
// Phase 1 creates the elements tile by tile (x outer, y inner), each tile's
// elements ordered by (kind slot, z, index). Phase 2 computes every element's
// fan-in from rules that depend only on the element's kind, z, index and the
// block pattern around it, so the graph is translation invariant wherever the
// pattern repeats; tiles are shared among threads. Phase 3 transposes the
// fan-in lists into the fan-out lists.
//
// Rules (T = tracks of a wire kind, G = global clocks, R = row clocks):
// - a wire is driven by cell outputs at its driver tile (each output drives
//   about eight of the wires driven there, spread over kinds and directions)
//   and by the wires that end there: the same kind and direction on tracks t
//   and t+1, the other kinds of its orientation and direction on the matching
//   track(s), and the kinds of the other orientation arriving from either
//   side (turns, with a track rotation per side);
// - LAB input multiplexers (LAB_RE) take all twenty LAB-local lines (their
//   own half's first), a direct link from each neighbouring LAB and two
//   wires of every (kind, direction) pair ending at the tile; a register's D
//   also takes its half's LUT output (a hard wire, no local line); a local
//   line takes the outputs of its own half and of the next; the DATAA
//   multiplexer of a LUT also takes the register output of its half
//   directly (a purely redundant edge: the local line carries it too);
// - clock: clock buffer input → global clock → spine of each sector column →
//   upper sector mux → middle mux → lower mux → row clocks → LAB clocks;
//   the upper mux also feeds the sector's clock pulse inputs, whose block's
//   output feeds the lower mux.
#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>

#include "dev/dev_device.h"
#include "dev_internal.h"
#include "msg/msg.h"

namespace {

constexpr uint32_t NONE = DEV_NODE_ID_MASK;
// Wires each cell output drives (about; fewer where the die edge leaves fewer
// wires to drive).
constexpr int OUTPUT_WIRES = 8;
// Wires of every (kind, direction) pair ending at its tile that a LAB input takes.
constexpr int LAB_INPUT_TRACKS = 2;

struct SPEC {
  uint64_t key;  // slot << 40 | z << 20 | index
  uint16_t len;
  uint8_t dir;
  uint8_t flags;
};

}  // namespace

class RGV_GRAPH_BUILD {
public:
  RGV_GRAPH_BUILD(const DEV_LAYOUT& layout, RGV_ROUTE_GRAPH& graph) : L(layout), G(graph) {}
  void run();

private:
  // ---- slots
  enum : int { S_CELL_OUT, S_LOCAL, S_DIRECT, S_LAB_RE, S_LAB_CTRL, S_LAB_CLK, S_BLOCK_RE, S_BLOCK_CTRL, S_WIRE0 };
  int s_gclk_in = 0, s_gclk = 0, s_spine = 0, s_sclkmux = 0, s_row_clk = 0, s_pulse_in = 0, s_pulse_out = 0, nslots = 0;
  int nwires = 0;
  std::vector<int> wire_len, wire_tracks;
  std::vector<bool> wire_h;
  std::vector<int> sector_col_of_start;  // x → sector column starting there, -1 otherwise
  std::vector<int> sector_row_of_start;

  void setup_slots();
  void gen_tile(int x, int y, std::vector<SPEC>& out) const;
  void phase1();
  void phase2();
  void phase3();
  void finish();

  // ---- lookups
  uint32_t tile_index(int x, int y) const { return uint32_t(x) * uint32_t(L.height) + uint32_t(y); }
  uint32_t find(int slot, int x, int y, int z, int idx) const;
  uint32_t wire_ending(int k, int z, int x, int y, int t) const;
  void fanin(uint32_t node, std::vector<uint32_t>& out) const;
  void wire_fanin(const RGV_ROUTE_ELEMENT& e, int k, std::vector<uint32_t>& out) const;
  void pick_wires(int x, int y, int u, std::vector<uint32_t>& out) const;
  void lab_input_wires(int x, int y, int u, std::vector<uint32_t>& out) const;
  void arriving_tracks(int k, int z, int x, int y, int t, int T, std::vector<uint32_t>& out, size_t from) const;
  void cell_outputs_at(int x, int y, int rank, int count, std::vector<uint32_t>& out) const;
  int driven_rank(int k, int z, int t, int dx, int dy, int* count) const;

  const DEV_LAYOUT& L;
  RGV_ROUTE_GRAPH& G;
  std::vector<std::vector<uint32_t>> m_chunk_edges;
  std::vector<uint32_t> m_count;  // fan-in count per node
};

namespace {

unsigned thread_count() { return std::max(1u, std::min(8u, std::thread::hardware_concurrency())); }

// Runs `work` on the calling thread and on thread_count() - 1 more.
template <class F>
void run_parallel(F& work)
{
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < thread_count(); ++i) threads.emplace_back([&work] { work(); });
  work();
  for (auto& t : threads) t.join();
}

void push_unique(std::vector<uint32_t>& out, size_t from, uint32_t v)
{
  if (v == NONE) return;
  for (size_t i = from; i < out.size(); ++i)
    if ((out[i] & RGV_EDGE_NODE_MASK) == (v & RGV_EDGE_NODE_MASK)) return;
  out.push_back(v);
}

}  // namespace

void RGV_GRAPH_BUILD::setup_slots()
{
  nwires = int(L.wires.size());
  for (const DEV_WIRE_SPEC& w : L.wires) {
    const DEV_ELEMENT_INFO* info = dev_element_info(w.kind);
    wire_len.push_back(info->length);
    wire_tracks.push_back(w.tracks);
    wire_h.push_back(info->cls == DEV_ELEMENT_CLASS_H_WIRE);
  }
  s_gclk_in = S_WIRE0 + nwires;
  s_gclk = s_gclk_in + 1;
  s_spine = s_gclk + 1;
  s_sclkmux = s_spine + 1;
  s_row_clk = s_sclkmux + 1;
  s_pulse_in = s_row_clk + 1;
  s_pulse_out = s_pulse_in + 1;
  nslots = s_pulse_out + 1;

  G.m_kinds = {DEV_ELEMENT_CELL_OUT, DEV_ELEMENT_LOCAL_LINE, DEV_ELEMENT_DIRECT_LINK, DEV_ELEMENT_LAB_RE,
               DEV_ELEMENT_LAB_CTRL_RE, DEV_ELEMENT_LAB_CLK, DEV_ELEMENT_BLOCK_RE, DEV_ELEMENT_BLOCK_CTRL_RE};
  for (const DEV_WIRE_SPEC& w : L.wires) G.m_kinds.push_back(w.kind);
  for (uint16_t k : {DEV_ELEMENT_GCLK_IN, DEV_ELEMENT_GCLK, DEV_ELEMENT_CLK_SPINE, DEV_ELEMENT_SCLKMUX_RE,
                     DEV_ELEMENT_ROW_CLK, DEV_ELEMENT_CLK_PULSE_INPUT, DEV_ELEMENT_CLK_PULSE_OUTPUT})
    G.m_kinds.push_back(k);
  MSG_ASSERT(int(G.m_kinds.size()) == nslots && nslots < 256, "rgv_build");
  G.m_kind_to_slot.assign(DEV_ELEMENT_GENERIC, -1);
  for (int s = 0; s < nslots; ++s) G.m_kind_to_slot[G.m_kinds[size_t(s)]] = s;

  sector_col_of_start.assign(size_t(L.width), -1);
  sector_row_of_start.assign(size_t(L.height), -1);
  const auto& bx = L.sectors.x_boundaries();
  const auto& by = L.sectors.y_boundaries();
  for (size_t i = 0; i + 1 < bx.size(); ++i) sector_col_of_start[size_t(bx[i])] = int(i);
  for (size_t i = 0; i + 1 < by.size(); ++i) sector_row_of_start[size_t(by[i])] = int(i);

  // Delays per slot.
  G.m_delay_base.assign(size_t(nslots), RGV_DELAY{});
  G.m_delay_per_tile.assign(size_t(nslots), RGV_DELAY{});
  for (const DEV_DELAY_SPEC& d : L.delays) {
    const int s = d.kind < DEV_ELEMENT_GENERIC ? G.m_kind_to_slot[d.kind] : -1;
    if (s < 0) continue;
    G.m_delay_base[size_t(s)] = {d.min_ps, d.max_ps};
    G.m_delay_per_tile[size_t(s)] = {d.min_ps_per_tile, d.max_ps_per_tile};
  }
}

void RGV_GRAPH_BUILD::gen_tile(int x, int y, std::vector<SPEC>& out) const
{
  out.clear();
  auto add = [&](int slot, int z, int idx, int len = 1, int dir = DEV_DIRECTION_NODIR, int flags = 0) {
    out.push_back({(uint64_t(slot) << 40) | (uint64_t(z) << 20) | uint64_t(idx), uint16_t(len), uint8_t(dir), uint8_t(flags)});
  };
  const DEV_TILE& t = L.tile(x, y);
  constexpr int PIN = RGV_FLAG_PIN;
  constexpr int SINK = RGV_FLAG_SINK | RGV_FLAG_PIN;
  if (t.is_lab()) {
    for (int z = 0; z < DEV_LAB::SUBLOCS; ++z) add(S_CELL_OUT, z, 0, 1, 0, PIN);
    for (int j = 0; j < DEV_LAB::LOCAL_LINES; ++j) add(S_LOCAL, j, 0);
    for (int j = 0; j < DEV_LAB::DIRECT_LINKS; ++j) {
      const int nx = (j % 2 == 0) ? x - 1 : x + 1;
      if (L.inside(nx, y) && L.tile(nx, y).is_core())
        add(S_DIRECT, j, 0, 1, j % 2 == 0 ? DEV_DIRECTION_LEFT : DEV_DIRECTION_RIGHT);
    }
    for (int z = 0; z < DEV_LAB::SUBLOCS; ++z) {
      const int n = DEV_LAB::is_lut_z(z) ? DEV_LAB::LUT_INPUTS : 1;
      for (int i = 0; i < n; ++i) add(S_LAB_RE, z, i, 1, 0, SINK);
    }
    for (int k = 0; k < DEV_LAB::CTRL_LINES; ++k) add(S_LAB_CTRL, 0, k, 1, 0, SINK);
    for (int k = 0; k < L.lab_clocks; ++k) add(S_LAB_CLK, 0, k, 1, 0, SINK);
  }
  if (t.is_ram()) {
    for (int z = 0; z < 40; ++z) add(S_CELL_OUT, z, 0, 1, 0, PIN);
    for (int z = 0; z < 40; ++z)
      for (int i = 0; i < 2; ++i) add(S_BLOCK_RE, z, i, 1, 0, PIN);
    for (int i = 0; i < 32; ++i) add(S_BLOCK_RE, 40, i, 1, 0, PIN);
    for (int k = 0; k < 4; ++k) add(S_BLOCK_CTRL, 0, k, 1, 0, PIN);
  }
  if (t.is_mac()) {
    for (int z = 0; z < 2; ++z)
      for (int i = 0; i < 36; ++i) add(S_CELL_OUT, z, i, 1, 0, PIN);
    for (int z = 0; z < 2; ++z)
      for (int i = 0; i < 36; ++i) add(S_BLOCK_RE, z, i, 1, 0, PIN);
    for (int i = 0; i < 8; ++i) add(S_BLOCK_RE, 2, i, 1, 0, PIN);
    for (int k = 0; k < 4; ++k) add(S_BLOCK_CTRL, 0, k, 1, 0, PIN);
  }
  if (t.is_io()) {
    for (int p = 0; p < 4; ++p) add(S_CELL_OUT, 3 * p + 1, 0, 1, 0, PIN);
    for (int p = 0; p < 4; ++p)
      for (int i = 0; i < 2; ++i) add(S_BLOCK_RE, 3 * p + 2, i, 1, 0, PIN);
  }
  if (t.pll_n >= 0) {
    for (int k = 0; k < 4; ++k) add(S_CELL_OUT, t.pll_n, k, 1, 0, PIN);
    add(S_BLOCK_RE, t.pll_n, 0, 1, 0, PIN);
  }
  if (t.clkctrl_n >= 0) {
    for (int c = 0; c < L.global_clocks; ++c) add(s_gclk_in, 0, c, 1, 0, PIN | RGV_FLAG_GLOBAL_CLOCK);
    for (int c = 0; c < L.global_clocks; ++c) add(s_gclk, 0, c, 1, 0, PIN | RGV_FLAG_GLOBAL_CLOCK);
  }
  if (t.pulse_n >= 0) {
    add(s_pulse_in, 0, 0, 1, 0, PIN);
    add(s_pulse_in, 0, 1, 1, 0, PIN);
    add(s_pulse_out, 0, 0, 1, 0, PIN);
  }
  // Wires with their low end on this tile.
  for (int k = 0; k < nwires; ++k) {
    const int len = wire_len[size_t(k)];
    const bool h = wire_h[size_t(k)];
    const uint16_t kind = L.wires[size_t(k)].kind;
    const bool volu_kind = kind == DEV_ELEMENT_H4 || kind == DEV_ELEMENT_V4;
    for (int z = 0; z < 2; ++z) {
      if (!dev_wire_exists(h ? x : y, len, z, h ? L.width : L.height)) continue;
      const int dir = h ? (z == 0 ? DEV_DIRECTION_RIGHT : DEV_DIRECTION_LEFT) : (z == 0 ? DEV_DIRECTION_UP : DEV_DIRECTION_DOWN);
      for (int tr = 0; tr < wire_tracks[size_t(k)]; ++tr)
        add(S_WIRE0 + k, z, tr, len, dir, volu_kind && tr % 2 == 0 ? RGV_FLAG_VOLU : 0);
    }
  }
  // Clock network.
  const int sx = sector_col_of_start[size_t(x)];
  const int sy = sector_row_of_start[size_t(y)];
  if (sx >= 0) {
    if (y == 0)
      for (int c = 0; c < L.global_clocks; ++c) add(s_spine, 0, c, L.height, DEV_DIRECTION_UP, RGV_FLAG_GLOBAL_CLOCK);
    if (sy >= 0) {
      for (int level = 0; level < 3; ++level)
        for (int c = 0; c < L.global_clocks; ++c)
          add(s_sclkmux, level, c, 1, 0, RGV_FLAG_GLOBAL_CLOCK | (level > 0 ? RGV_FLAG_MUX_TEST : 0));
    }
    const int w = L.sectors.x_boundaries()[size_t(sx) + 1] - x;
    for (int r = 0; r < L.row_clocks; ++r) add(s_row_clk, 0, r, w, DEV_DIRECTION_RIGHT);
  }
  std::sort(out.begin(), out.end(), [](const SPEC& a, const SPEC& b) { return a.key < b.key; });
}

void RGV_GRAPH_BUILD::phase1()
{
  const size_t ntiles = L.tiles.size();
  G.m_tile_kind_offset.assign(ntiles * size_t(nslots) + 1, 0);
  std::vector<int> slot_class(static_cast<size_t>(nslots));
  for (int s = 0; s < nslots; ++s) slot_class[size_t(s)] = dev_element_info(G.m_kinds[size_t(s)])->cls;
  // Count first so the records are allocated once.
  std::vector<SPEC> specs;
  size_t total = 0;
  std::vector<uint32_t> tile_count(ntiles);
  for (int x = 0; x < L.width; ++x)
    for (int y = 0; y < L.height; ++y) {
      gen_tile(x, y, specs);
      tile_count[tile_index(x, y)] = uint32_t(specs.size());
      total += specs.size();
    }
  MSG_ASSERT(total <= size_t(DEV_MAX_NODE_ID), "rgv_build");
  G.m_elements.resize(total);
  uint32_t next = 0;
  for (int x = 0; x < L.width; ++x) {
    for (int y = 0; y < L.height; ++y) {
      gen_tile(x, y, specs);
      const size_t ti = tile_index(x, y);
      size_t si = 0;
      for (int s = 0; s < nslots; ++s) {
        G.m_tile_kind_offset[ti * size_t(nslots) + size_t(s)] = next + uint32_t(si);
        while (si < specs.size() && int(specs[si].key >> 40) == s) {
          const SPEC& sp = specs[si];
          RGV_ROUTE_ELEMENT& e = G.m_elements[next + si];
          e.m_graph = &G;
          e.m_kslot = uint8_t(s);
          e.m_kind = G.m_kinds[size_t(s)];
          e.m_class = uint8_t(slot_class[size_t(s)]);
          e.m_x = uint16_t(x);
          e.m_y = uint16_t(y);
          e.m_z = uint16_t((sp.key >> 20) & 0xFFFFF);
          e.m_index = uint16_t(sp.key & 0xFFFFF);
          e.m_length = sp.len;
          e.m_direction = sp.dir;
          e.m_flags = sp.flags;
          ++si;
        }
      }
      next += uint32_t(specs.size());
    }
  }
  G.m_tile_kind_offset[ntiles * size_t(nslots)] = next;
  G.m_kind_count.assign(size_t(nslots), 0);
  for (const RGV_ROUTE_ELEMENT& e : G.m_elements) ++G.m_kind_count[e.m_kslot];
}

uint32_t RGV_GRAPH_BUILD::find(int slot, int x, int y, int z, int idx) const
{
  if (!L.inside(x, y)) return NONE;
  const size_t base = size_t(tile_index(x, y)) * size_t(nslots) + size_t(slot);
  uint32_t lo = G.m_tile_kind_offset[base];
  uint32_t hi = G.m_tile_kind_offset[base + 1];
  const uint32_t key = (uint32_t(z) << 16) | uint32_t(idx);
  while (lo < hi) {
    const uint32_t mid = (lo + hi) / 2;
    const RGV_ROUTE_ELEMENT& e = G.m_elements[mid];
    const uint32_t k = (uint32_t(e.m_z) << 16) | e.m_index;
    if (k < key) lo = mid + 1;
    else hi = mid;
  }
  if (lo < G.m_tile_kind_offset[base + 1]) {
    const RGV_ROUTE_ELEMENT& e = G.m_elements[lo];
    if (e.m_z == z && e.m_index == idx) return lo;
  }
  return NONE;
}

uint32_t RGV_GRAPH_BUILD::wire_ending(int k, int z, int x, int y, int t) const
{
  const int len = wire_len[size_t(k)];
  int wx = x, wy = y;
  if (wire_h[size_t(k)]) {
    wx = dev_wire_low_ending_at(x, len, z);
    if (!dev_wire_exists(wx, len, z, L.width)) return NONE;
  } else {
    wy = dev_wire_low_ending_at(y, len, z);
    if (!dev_wire_exists(wy, len, z, L.height)) return NONE;
  }
  // A tile's wires of one kind are its tracks in direction 0, then in
  // direction 1, each direction present or not as a whole.
  const int T = wire_tracks[size_t(k)];
  if (t < 0 || t >= T) return NONE;
  const size_t base = size_t(tile_index(wx, wy)) * size_t(nslots) + size_t(S_WIRE0 + k);
  const uint32_t lo = G.m_tile_kind_offset[base];
  const uint32_t n = G.m_tile_kind_offset[base + 1] - lo;
  if (n == uint32_t(2 * T)) return lo + uint32_t(z * T + t);
  if (n == uint32_t(T) && G.m_elements[lo].m_z == z) return lo + uint32_t(t);
  return NONE;
}

// One wire of every kind ending at (x, y), chosen by the ordinal u: the
// direction and the track vary independently with u, so that consecutive
// ordinals reach every arriving wire.
void RGV_GRAPH_BUILD::pick_wires(int x, int y, int u, std::vector<uint32_t>& out) const
{
  const size_t from = out.size();
  for (int k = 0; k < nwires; ++k) {
    const int T = wire_tracks[size_t(k)];
    const int z0 = ((u >> 1) + k) & 1;
    const int t = (u * 5 + k * 3) % T;
    uint32_t n = wire_ending(k, z0, x, y, t);
    if (n == NONE) n = wire_ending(k, 1 - z0, x, y, t);
    push_unique(out, from, n);
  }
}

// The wires a LAB input multiplexer takes: one track of every (kind,
// direction) pair of wires arriving at the tile. Over the eight inputs of a
// LUT (consecutive ordinals) the tracks of a kind are all different, and over
// the LAB every arriving wire feeds about the same number of inputs.
void RGV_GRAPH_BUILD::lab_input_wires(int x, int y, int u, std::vector<uint32_t>& out) const
{
  const size_t from = out.size();
  for (int k = 0; k < nwires; ++k) {
    const int T = wire_tracks[size_t(k)];
    for (int z = 0; z < 2; ++z) {
      for (int j = 0; j < LAB_INPUT_TRACKS; ++j) {
        const int t = (u * 5 + k * 3 + z * (T / 2 + 1) + j * (T / 2)) % T;
        uint32_t n = wire_ending(k, z, x, y, t);
        if (n == NONE) n = wire_ending(k, 1 - z, x, y, t);
        push_unique(out, from, n);
      }
    }
  }
}

// Rank of wire (k, z, t) among the wires driven at tile (dx, dy), in the
// order of the wire list, and their count. In the interior every wire
// exists, so the rank depends only on (k, z, t).
int RGV_GRAPH_BUILD::driven_rank(int k, int z, int t, int dx, int dy, int* count) const
{
  int rank = -1, n = 0;
  for (int k2 = 0; k2 < nwires; ++k2) {
    const int len = wire_len[size_t(k2)];
    const bool h = wire_h[size_t(k2)];
    for (int z2 = 0; z2 < 2; ++z2) {
      const int c = h ? dx : dy;
      if (!dev_wire_exists(dev_wire_low_driven_at(c, len, z2), len, z2, h ? L.width : L.height)) continue;
      if (k2 == k && z2 == z) rank = n + t;
      n += wire_tracks[size_t(k2)];
    }
  }
  *count = n;
  return rank;
}

// Cell outputs at tile (x, y) driving the wire of the given rank. Each
// output drives about OUTPUT_WIRES of the wires driven there: wire r takes
// outputs r * A + j * B (mod outputs), A prime to the output count, so the
// wires of one output lie far apart in the wire order (kinds, directions,
// tracks) and every output drives wires in every direction.
void RGV_GRAPH_BUILD::cell_outputs_at(int x, int y, int rank, int count, std::vector<uint32_t>& out) const
{
  const size_t from = out.size();
  const DEV_TILE& t = L.tile(x, y);
  int outputs = 0;
  if (t.is_lab()) outputs = DEV_LAB::SUBLOCS;
  else if (t.is_ram()) outputs = 40;
  else if (t.is_mac()) outputs = 72;
  else if (t.is_io()) outputs = 4 + (t.pll_n >= 0 ? 4 : 0);
  if (outputs == 0 || count == 0) return;
  const int picks = std::min(outputs, std::max(2, (outputs * OUTPUT_WIRES + count - 1) / count));
  const int step = (outputs + picks - 1) / picks;
  int a = 7;
  while (std::gcd(a, outputs) != 1) a += 2;
  for (int j = 0; j < picks; ++j) {
    const int o = int((int64_t(rank) * a + int64_t(j) * step) % outputs);
    uint32_t n = NONE;
    if (t.is_lab() || t.is_ram()) n = find(S_CELL_OUT, x, y, o, 0);
    else if (t.is_mac()) n = find(S_CELL_OUT, x, y, o / 36, o % 36);
    else if (o < 4) n = find(S_CELL_OUT, x, y, 3 * o + 1, 0);
    else n = find(S_CELL_OUT, x, y, t.pll_n, o - 4);
    push_unique(out, from, n);
  }
}

// Arriving wires of kind k and direction z at (x, y) for a driven track t of
// a kind with T tracks: track t mod T2 when the kind has no more tracks than
// T, else t, t + T, t + 2T, ... so that every arriving track feeds some
// driven track.
void RGV_GRAPH_BUILD::arriving_tracks(int k, int z, int x, int y, int t, int T, std::vector<uint32_t>& out,
                                      size_t from) const
{
  // Wires of different (kind, direction) pairs or tracks are different
  // elements: no duplicate check needed.
  (void)from;
  auto push = [&](uint32_t n) {
    if (n != NONE) out.push_back(n);
  };
  const int T2 = wire_tracks[size_t(k)];
  if (T2 <= T) {
    push(wire_ending(k, z, x, y, t % T2));
    return;
  }
  for (int s = t; s < T2; s += T) push(wire_ending(k, z, x, y, s));
}

void RGV_GRAPH_BUILD::wire_fanin(const RGV_ROUTE_ELEMENT& e, int k, std::vector<uint32_t>& out) const
{
  const int len = wire_len[size_t(k)];
  const bool h = wire_h[size_t(k)];
  const int z = e.m_z;
  const int t = e.m_index;
  const int T = wire_tracks[size_t(k)];
  const int dx = h ? dev_wire_driver(e.m_x, len, z) : e.m_x;
  const int dy = h ? e.m_y : dev_wire_driver(e.m_y, len, z);
  int count = 0;
  const int rank = driven_rank(k, z, t, dx, dy, &count);
  cell_outputs_at(dx, dy, rank, count, out);
  const size_t from = out.size();
  // Straight on: the same kind and direction, tracks t and t + 1.
  push_unique(out, from, wire_ending(k, z, dx, dy, t));
  if (T > 1) push_unique(out, from, wire_ending(k, z, dx, dy, (t + 1) % T));
  for (int k2 = 0; k2 < nwires; ++k2) {
    if (k2 == k) continue;
    if (wire_h[size_t(k2)] == h) {
      // Other kinds of the same orientation, same direction.
      arriving_tracks(k2, z, dx, dy, t, T, out, from);
    } else {
      // Turns: wires of the other orientation arriving from either side,
      // each turn with its own track rotation.
      for (int z2 = 0; z2 < 2; ++z2) arriving_tracks(k2, z2, dx, dy, (t + 1 + z2) % T, T, out, from);
    }
  }
}

void RGV_GRAPH_BUILD::fanin(uint32_t node, std::vector<uint32_t>& out) const
{
  const RGV_ROUTE_ELEMENT& e = G.m_elements[node];
  const int s = e.m_kslot;
  const int x = e.m_x, y = e.m_y, z = e.m_z, idx = e.m_index;
  const size_t from = out.size();
  if (s >= S_WIRE0 && s < S_WIRE0 + nwires) {
    wire_fanin(e, s - S_WIRE0, out);
    return;
  }
  const int G_ = L.global_clocks;
  const auto& bx = L.sectors.x_boundaries();
  const auto& by = L.sectors.y_boundaries();
  switch (s) {
    case S_CELL_OUT: return;
    case S_LOCAL:
      // The outputs of its own half and of the next one, so that two outputs
      // of one half can both reach the LAB's inputs.
      for (int h = 0; h < 2; ++h)
        for (int i = 0; i < 3; ++i) push_unique(out, from, find(S_CELL_OUT, x, y, 3 * ((z + h) % DEV_LAB::LOCAL_LINES) + i, 0));
      return;
    case S_DIRECT:
      for (int i = 0; i < 3; ++i) push_unique(out, from, find(S_CELL_OUT, x, y, 3 * z + i, 0));
      return;
    case S_LAB_RE: {
      const int u = int(node - G.m_tile_kind_offset[size_t(tile_index(x, y)) * size_t(nslots) + S_LAB_RE]);
      // Every local line of the LAB, its own half's first.
      const int a = DEV_LAB::half_index(z);
      push_unique(out, from, find(S_LOCAL, x, y, a, 0));
      for (int i = 1; i < DEV_LAB::LOCAL_LINES; ++i) push_unique(out, from, find(S_LOCAL, x, y, (a + i) % DEV_LAB::LOCAL_LINES, 0));
      if (L.inside(x - 1, y) && L.tile(x - 1, y).is_lab()) push_unique(out, from, find(S_DIRECT, x - 1, y, 2 * (u % 10) + 1, 0));
      if (L.inside(x + 1, y) && L.tile(x + 1, y).is_lab()) push_unique(out, from, find(S_DIRECT, x + 1, y, 2 * ((u + 3) % 10), 0));
      lab_input_wires(x, y, u, out);
      // A register's D also takes its half's LUT output directly.
      if (DEV_LAB::is_register_z(z)) push_unique(out, from, find(S_CELL_OUT, x, y, z - z % 3, 0));
      if (DEV_LAB::is_lut_z(z) && idx == 0) {
        const uint32_t r = find(S_CELL_OUT, x, y, z + 1, 0);
        if (r != NONE) out.push_back(r | RGV_EDGE_REDUNDANT_BIT);
      }
      return;
    }
    case S_LAB_CTRL:
      push_unique(out, from, find(S_LOCAL, x, y, (idx * 5) % DEV_LAB::LOCAL_LINES, 0));
      push_unique(out, from, find(S_LOCAL, x, y, (idx * 5 + 2) % DEV_LAB::LOCAL_LINES, 0));
      pick_wires(x, y, 211 + idx, out);
      return;
    case S_LAB_CLK:
    case S_BLOCK_CTRL: {
      const int sx = L.sectors.column_of(x);
      for (int r = 0; r < L.row_clocks; ++r) push_unique(out, from, find(s_row_clk, bx[size_t(sx)], y, 0, r));
      if (s == S_BLOCK_CTRL) pick_wires(x, y, 223 + idx, out);
      return;
    }
    case S_BLOCK_RE: {
      const DEV_TILE& t = L.tile(x, y);
      const int u = int(node - G.m_tile_kind_offset[size_t(tile_index(x, y)) * size_t(nslots) + S_BLOCK_RE]);
      if (t.pll_n >= 0 && z == t.pll_n) {
        // PLL reference clock: hard wire from the input buffer of pad 1.
        push_unique(out, from, find(S_CELL_OUT, x, y, 4, 0));
      }
      if (t.is_core()) {
        if (L.inside(x - 1, y) && L.tile(x - 1, y).is_lab()) push_unique(out, from, find(S_DIRECT, x - 1, y, 2 * (u % 10) + 1, 0));
        if (L.inside(x + 1, y) && L.tile(x + 1, y).is_lab()) push_unique(out, from, find(S_DIRECT, x + 1, y, 2 * ((u + 3) % 10), 0));
      }
      pick_wires(x, y, u, out);
      return;
    }
    default: break;
  }
  if (s == s_gclk_in) {
    // Dedicated clock pins (pad 0 of the IO tiles around the clock control
    // block) and PLL outputs, then core routing.
    if (idx < 4) {
      const int py = y - 2 + idx;
      if (L.inside(x, py) && L.tile(x, py).is_io()) push_unique(out, from, find(S_CELL_OUT, x, py, 1, 0));
    }
    for (size_t p = 0; p < L.plls.size(); ++p) {
      const auto [px, py] = L.plls[p];
      for (int k = 0; k < 4; ++k)
        if ((4 + 4 * int(p) + k) % G_ == idx) push_unique(out, from, find(S_CELL_OUT, px, py, L.tile(px, py).pll_n, k));
    }
    pick_wires(x, y, 239 + idx, out);
  } else if (s == s_gclk) {
    push_unique(out, from, find(s_gclk_in, x, y, 0, idx));
  } else if (s == s_spine) {
    push_unique(out, from, find(s_gclk, L.clkctrl.first, L.clkctrl.second, 0, idx));
  } else if (s == s_sclkmux) {
    if (z == 0) {
      push_unique(out, from, find(s_spine, x, 0, 0, idx));
      push_unique(out, from, find(s_spine, x, 0, 0, (idx + G_ / 2) % G_));
    } else if (z == 1) {
      push_unique(out, from, find(s_sclkmux, x, y, 0, idx));
    } else {
      push_unique(out, from, find(s_sclkmux, x, y, 1, idx));
      const int sector = L.sectors.sector_of(x, y);
      const auto [px, py] = L.pulse_tiles[size_t(sector)];
      if (px >= 0) push_unique(out, from, find(s_pulse_out, px, py, 0, 0));
    }
  } else if (s == s_pulse_in) {
    const int sector = L.tile(x, y).pulse_sector;
    const int sx = sector % L.sectors.num_columns();
    const int sy = sector / L.sectors.num_columns();
    for (int c = 0; c < G_; ++c) push_unique(out, from, find(s_sclkmux, bx[size_t(sx)], by[size_t(sy)], 0, c));
  } else if (s == s_row_clk) {
    const int sy = L.sectors.row_of(y);
    for (int c = 0; c < G_; ++c) push_unique(out, from, find(s_sclkmux, x, by[size_t(sy)], 2, c));
  }
}

void RGV_GRAPH_BUILD::phase2()
{
  const uint32_t n = G.size();
  m_count.assign(n, 0);
  // Chunks of whole columns.
  const int chunks = std::max(1, std::min(L.width, 64));
  m_chunk_edges.assign(size_t(chunks), {});
  auto chunk_nodes = [&](int c) {
    const int x0 = int(int64_t(L.width) * c / chunks);
    const int x1 = int(int64_t(L.width) * (c + 1) / chunks);
    const uint32_t b = G.m_tile_kind_offset[size_t(tile_index(x0, 0)) * size_t(nslots)];
    const uint32_t e = x1 >= L.width ? n : G.m_tile_kind_offset[size_t(tile_index(x1, 0)) * size_t(nslots)];
    return std::make_pair(b, e);
  };
  std::atomic<int> next{0};
  auto worker = [&] {
    for (int c = next++; c < chunks; c = next++) {
      auto [b, e] = chunk_nodes(c);
      std::vector<uint32_t>& edges = m_chunk_edges[size_t(c)];
      edges.reserve(size_t(e - b) * 20);
      for (uint32_t node = b; node < e; ++node) {
        const size_t before = edges.size();
        fanin(node, edges);  // plain edges first, redundant ones last
        m_count[node] = uint32_t(edges.size() - before);
      }
    }
  };
  run_parallel(worker);

  G.m_fanin_offset.resize(size_t(n) + 1);
  uint64_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    G.m_fanin_offset[i] = uint32_t(sum);
    MSG_ASSERT(m_count[i] < 65535, "rgv_build");
    sum += m_count[i];
  }
  MSG_ASSERT(sum < 0xFFFFFFFFull, "rgv_build");
  G.m_fanin_offset[n] = uint32_t(sum);
  G.m_fanin.resize(size_t(sum));
  size_t pos = 0;
  for (auto& edges : m_chunk_edges) {
    std::copy(edges.begin(), edges.end(), G.m_fanin.begin() + long(pos));
    pos += edges.size();
    std::vector<uint32_t>().swap(edges);
  }
  MSG_ASSERT(pos == sum, "rgv_build");
}

// The fan-out lists are the transpose of the fan-in lists, each ordered by
// target id, plain edges first.
void RGV_GRAPH_BUILD::phase3()
{
  const uint32_t n = G.size();
  std::vector<uint32_t> plain(n, 0), red(n, 0);
  for (uint32_t v : G.m_fanin) {
    if (v & RGV_EDGE_REDUNDANT_BIT) ++red[v & RGV_EDGE_NODE_MASK];
    else ++plain[v];
  }
  G.m_fanout_offset.resize(size_t(n) + 1);
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    G.m_fanout_offset[i] = sum;
    const uint32_t p = plain[i], r = red[i];
    plain[i] = sum;      // cursor of the plain edges
    red[i] = sum + p;    // cursor of the redundant edges, after the plain ones
    sum += p + r;
  }
  G.m_fanout_offset[n] = sum;
  G.m_fanout.resize(G.m_fanin.size());
  for (uint32_t to = 0; to < n; ++to) {
    for (uint32_t k = G.m_fanin_offset[to]; k < G.m_fanin_offset[to + 1]; ++k) {
      const uint32_t v = G.m_fanin[k];
      if (v & RGV_EDGE_REDUNDANT_BIT) {
        G.m_fanout[red[v & RGV_EDGE_NODE_MASK]++] = to | RGV_EDGE_REDUNDANT_BIT;
        G.m_has_redundant = true;
      } else {
        G.m_fanout[plain[v]++] = to;
      }
    }
  }
}

void RGV_GRAPH_BUILD::finish()
{
  // Per-tile delay rates for the estimates: the cheapest and a typical wire
  // per axis (max delays).
  int32_t min_h = 0, min_v = 0, typ_h = 0, typ_v = 0;
  for (int k = 0; k < nwires; ++k) {
    const int s = S_WIRE0 + k;
    if (G.m_kind_count[size_t(s)] == 0) continue;
    const int len = wire_len[size_t(k)];
    const int32_t d = G.m_delay_base[size_t(s)].max + G.m_delay_per_tile[size_t(s)].max * len;
    const int32_t per_tile = std::max<int32_t>(0, d / std::max(1, len));
    int32_t& mn = wire_h[size_t(k)] ? min_h : min_v;
    if (mn == 0 || per_tile < mn) mn = per_tile;
    int32_t& ty = wire_h[size_t(k)] ? typ_h : typ_v;
    if (len == 4 || ty == 0) ty = per_tile;
  }
  G.m_min_ps_per_tile_h = min_h;
  G.m_min_ps_per_tile_v = min_v;
  G.m_typ_ps_per_tile_h = typ_h;
  G.m_typ_ps_per_tile_v = typ_v;
  G.m_typ_entry_exit_ps = G.m_delay_base[S_CELL_OUT].max + G.m_delay_base[S_LAB_RE].max;
}

void RGV_GRAPH_BUILD::run()
{
  G.m_width = L.width;
  G.m_height = L.height;
  setup_slots();
  phase1();
  phase2();
  phase3();
  finish();
}

std::unique_ptr<RGV_ROUTE_GRAPH> RGV_GRAPH_BUILDER::build(const DEV_LAYOUT& layout)
{
  auto g = std::make_unique<RGV_ROUTE_GRAPH>();
  RGV_GRAPH_BUILD(layout, *g).run();
  return g;
}
