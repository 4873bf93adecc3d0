// Building the routing graph of a die.
//
// Phase 1 creates the elements tile by tile (x outer, y inner), each tile's
// elements ordered by (kind slot, z, index). Phase 2 computes every element's
// fan-in from rules that depend only on the element's kind, z, index and the
// block pattern around it, so the graph is translation invariant wherever the
// pattern repeats; columns are shared among threads, and per-tile tables
// (wires arriving at a tile, cell outputs, ranks of the wires driven there)
// replace searches in the inner loops; each column's fan-in lists are kept
// as tile patterns (RGV_TILE_LISTS) as soon as they are made. Phase 3
// transposes the fan-in lists into the fan-out lists column by column: each
// target column's edges are handed to the source columns within a wire's
// reach, and a source column's lists are put in order (target ids, plain
// edges first) and kept as tile patterns as soon as the last target column
// within its reach is done, so that only the columns near the workers hold
// edges with node ids at any time.
//
// All phases run on several threads without shared counters. The threads
// of a phase share its pattern table (looked up under a shared lock), and
// the patterns are numbered in the order of the groups that use them at the
// end of the phase, so that the numbers do not depend on the threads. The
// phases' large scratch lies on pages of its own (mmap), so that it goes
// back to the system when freed, whichever thread freed it.
//
// A graph of an area (RGV_GRAPH_AREA) runs phases 2 and 3 over the whole die
// as well, but keeps an element's fan-in list (and the fan-out side of its
// edges) only where stores() says so, marking the lists it leaves
// incomplete; set_edge_area runs them again over a graph built before.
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
//   output feeds the lower mux;
// - carry: each chain position of a LAB below the top row (z = 0, 3, ...,
//   57) has a carry output and a carry input; a carry input is driven by the
//   carry output of the position before it alone (z - 3, or z 57 of the LAB
//   at y + 1 for z 0), and a carry output drives nothing else.
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <numeric>
#include <shared_mutex>
#include <thread>
#include <type_traits>
#include <unordered_map>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "dev/dev_device.h"
#include "dev_internal.h"
#include "gen/gen_threads.h"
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

constexpr size_t PAGE_BYTES = 4096;

// Faults in the pages of [p, p + bytes) with one call where the kernel
// can (a page fault costs far more than its share of one call, notably in
// a virtual machine); elsewhere the first writes fault them in.
void populate(void* p, size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
  if (bytes > 0) madvise(p, bytes, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)bytes;
#endif
}

// A growing array of trivially copyable T on pages of its own (mmap): the
// build's large scratch, made and freed by its worker threads, goes back
// to the system when freed (what a worker thread frees stays in its malloc
// arena, where malloc_trim does not reach the arena's free top). New
// elements are left unset.
template <class T>
class PAGE_VECTOR {
  static_assert(std::is_trivially_copyable_v<T>);

public:
  PAGE_VECTOR() = default;
  PAGE_VECTOR(const PAGE_VECTOR&) = delete;
  PAGE_VECTOR& operator=(const PAGE_VECTOR&) = delete;
  ~PAGE_VECTOR() { release(); }
  T* data() { return m_data; }
  const T* data() const { return m_data; }
  size_t size() const { return m_size; }
  T* begin() { return m_data; }
  T* end() { return m_data + m_size; }
  T& operator[](size_t i) { return m_data[i]; }
  const T& operator[](size_t i) const { return m_data[i]; }
  void clear() { m_size = 0; }
  void resize(size_t n)
  {
    if (n > m_capacity) grow(n);
    m_size = n;
  }
  void push_back(const T& v)
  {
    if (m_size == m_capacity) grow(m_size + 1);
    m_data[m_size++] = v;
  }
  template <class IT>
  void append(IT first, IT last)
  {
    const size_t n = size_t(last - first);
    if (m_size + n > m_capacity) grow(m_size + n);
    std::copy(first, last, m_data + m_size);
    m_size += n;
  }
  void release()
  {
    if (m_data) munmap(m_data, bytes(m_capacity));
    m_data = nullptr;
    m_size = m_capacity = 0;
  }

private:
  static size_t bytes(size_t n) { return (n * sizeof(T) + PAGE_BYTES - 1) & ~(PAGE_BYTES - 1); }
  void grow(size_t want)
  {
    const size_t n = std::max(want, 2 * m_capacity);
    void* p = mmap(nullptr, bytes(n), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    populate(p, bytes(want));
    if (m_size > 0) std::memcpy(p, m_data, m_size * sizeof(T));
    const size_t size = m_size;
    release();
    m_data = static_cast<T*>(p);
    m_size = size;
    m_capacity = bytes(n) / sizeof(T);
  }
  T* m_data = nullptr;
  size_t m_size = 0;
  size_t m_capacity = 0;
};

}  // namespace

class RGV_GRAPH_BUILD final : public RGV_FANIN_RULE {
public:
  RGV_GRAPH_BUILD(const DEV_LAYOUT& layout, RGV_ROUTE_GRAPH& graph, const RGV_GRAPH_AREA& area)
      : L(layout), G(graph), m_area(area)
  {}
  // The whole build; `estimates`, when given, is told the graph's delay
  // estimates as soon as they are known (after the first phase: they read
  // the kinds of element alone), before the edges are built.
  void run(const std::function<void(const RGV_DELAY_ESTIMATES&)>& estimates = {});
  // The edges again, for this builder's area, over the elements of a graph
  // built before (same layout): phases 2 and 3 only. `concurrent`: others
  // may be reading the graph (its edges and counts are left alone).
  void rebuild_edges(bool concurrent = false);
  // The edges built (run, rebuild_edges), for the graph to hold.
  std::unique_ptr<RGV_EDGE_STORE> take_edges() { return std::move(m_new); }
  const DEV_LAYOUT& layout() const { return L; }
  // Drops what only the build needs; the graph then keeps the builder as
  // the rule of its derived fan-in lists.
  void keep_rule_only();
  // The rule alone, over a graph this builder's layout made (read from a
  // file): the tables the derived fan-in lists read. False when the graph's
  // kinds are not this layout's.
  bool make_rule_only();
  bool derives() const { return m_derive_slot != NO_SLOT; }
  bool fanout_derived() const { return m_fanout_derived; }
  uint8_t derived_slot() const { return m_derive_slot; }
  uint64_t derived_entries() const { return m_derived_entries; }
  void derive(uint32_t node, RGV_FANIN_LIST& out) const override;
  size_t memory_bytes() const override;

private:
  // ---- slots
  enum : int {
    S_CELL_OUT,
    S_LOCAL,
    S_DIRECT,
    S_LAB_RE,
    S_LAB_CTRL,
    S_LAB_CLK,
    S_BLOCK_RE,
    S_BLOCK_CTRL,
    S_CARRY_OUT,
    S_CARRY_IN,
    S_WIRE0
  };
  int s_gclk_in = 0, s_gclk = 0, s_spine = 0, s_sclkmux = 0, s_row_clk = 0, s_pulse_in = 0, s_pulse_out = 0, nslots = 0;
  int nwires = 0;
  std::vector<int> wire_len, wire_tracks;
  std::vector<bool> wire_h;
  std::vector<int> sector_col_of_start;  // x → sector column starting there, -1 otherwise
  std::vector<int> sector_row_of_start;

  // ---- per-tile tables (phase 2)
  // Wires arriving at a tile: entry wire_base[k] + z * T + t is the wire of
  // kind k, direction z and track t ending there, NONE when there is none.
  std::vector<int> wire_base;
  int narrive = 0;
  std::vector<uint32_t> m_arrive;        // tile * narrive + entry
  // Cell outputs of a tile by output number (the order the wire rules use),
  // their count and the multiplier of the output spread.
  int out_stride = 0;
  std::vector<uint32_t> m_out_nodes;     // tile * out_stride + output
  std::vector<int> m_out_count;
  std::vector<int> m_out_mult;
  // Wires driven at a tile: rank of the first track of (kind k, direction z)
  // in the order of the wire list (-1 when none is driven there), and count.
  std::vector<int> m_driven_base;        // tile * 2 * nwires + 2 * k + z
  std::vector<int> m_driven_count;
  // LAB input wires by ordinal u: arrival entries (wanted, other direction)
  // for every (kind, direction, pick).
  int labin_per_u = 0;
  int labin_ordinals = 0;
  std::vector<uint16_t> m_labin;         // (u * labin_per_u + i) * 2 + {0, 1}
  // Columns between an edge's target and most sources (the longest wire
  // and its driver tile), and the edges reaching further, per target column:
  // (source, fan-out entry).
  int m_reach = 1;
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> m_far;
  // Phase 3: a target column's near edges, (source, entry), by source
  // column c (slice c - t + reach), each slice a chain of blocks.
  struct NEAR_EDGE {
    uint32_t from = 0;
    uint32_t entry = 0;
  };
  struct SLICE {
    uint32_t head = NONE;
    uint32_t tail = NONE;
    uint32_t count = 0;
  };
  // The blocks: a page each, in one region reserved for the most the phase
  // could hold at once, reused once read (so that only as many pages are
  // touched as the edges waiting at once need) and given back as a whole at
  // the end of the phase.
  class EDGE_BLOCKS {
  public:
    static constexpr uint32_t PER_BLOCK = uint32_t(PAGE_BYTES / sizeof(NEAR_EDGE));
    explicit EDGE_BLOCKS(size_t most);
    ~EDGE_BLOCKS();
    EDGE_BLOCKS(const EDGE_BLOCKS&) = delete;
    EDGE_BLOCKS& operator=(const EDGE_BLOCKS&) = delete;
    NEAR_EDGE* block(uint32_t b) const { return m_base + size_t(b) * PER_BLOCK; }
    uint32_t next(uint32_t b) const { return m_next[b]; }
    // Blocks a worker takes at a time into its cache.
    static constexpr size_t REFILL = 16;
    // Adds an edge to a slice, with a block of the worker's cache when the
    // slice's last block is full.
    void add(SLICE& s, const NEAR_EDGE& e, std::vector<uint32_t>& cache)
    {
      const uint32_t at = s.count % PER_BLOCK;
      if (at == 0) chain(s, cache);
      block(s.tail)[at] = e;
      ++s.count;
    }
    // A slice's blocks back (the slice is left empty).
    void give_back(SLICE& s);
    // The blocks a worker's cache still holds.
    void give_back(std::vector<uint32_t>& cache);

  private:
    // A new last block for the slice.
    void chain(SLICE& s, std::vector<uint32_t>& cache);
    NEAR_EDGE* m_base = nullptr;
    size_t m_most = 0;
    std::vector<uint32_t> m_next;
    std::mutex m_mutex;
    uint32_t m_free = NONE;  // chain of free blocks
    uint32_t m_used = 0;     // blocks of the region handed out so far
  };
  // Kind slot whose fan-in lists are derived on demand instead of stored
  // (the LAB input multiplexers, when their lists fit RGV_FANIN_LIST), or
  // NO_SLOT; the number of their entries.
  static constexpr uint8_t NO_SLOT = 0xFF;
  uint8_t m_derive_slot = NO_SLOT;
  uint64_t m_derived_entries = 0;
  // True when the fan-out side of those edges is derived as well (the
  // graph's fan-out patterns, see fanout_patterns()): phases 2 and 3 then
  // leave them out.
  bool m_fanout_derived = false;
  uint64_t m_stored_fanin = 0;  // fan-in entries phase 2 stored

  // Scratch of one phase-2 worker.
  struct WORK {
    std::vector<uint32_t> edges;
    std::vector<uint32_t> stamp;  // per arrival entry: last wire list that took it
    uint32_t list = 0;
    uint32_t local_tile = NONE;
    uint32_t local[DEV_LAB::LOCAL_LINES];
  };

  void setup_slots(bool set_graph);
  // Whether the edges into `node` are stored (its fan-in list and the
  // fan-out side), given its fan-in list and its near sources.
  bool stores(uint32_t node, const std::vector<uint32_t>& edges, uint32_t near_lo, uint32_t near_hi) const;
  static void set_bit(std::vector<uint64_t>& bits, uint32_t node);
  void gen_tile(int x, int y, std::vector<SPEC>& out) const;
  void phase1();
  void tables();
  void phase2();
  void phase3();
  // One direction's lists being kept as patterns (RGV_TILE_LISTS): a
  // group's (a tile's elements of one kind slot) list lengths and relative
  // entries are its key, and a group whose key was seen before takes that
  // pattern. A group with a list longer than `most` (what a list object
  // holds) or an entry that does not fit the relative form keeps node ids.
  // The threads share the patterns: a lookup reads them under a shared
  // lock, a new pattern is added under an exclusive one, and end_patterns
  // numbers them in the order of the groups that use them first, so that
  // the numbers do not depend on the threads.
  struct PATTERNS {
    RGV_TILE_LISTS* out = nullptr;
    uint32_t most = 0;
    std::shared_mutex mutex;
    std::unordered_multimap<uint64_t, uint32_t> seen;  // hash of a key → relative pattern
    // The patterns as they come (RGV_TILE_LISTS's arrays; out's once
    // numbered), on pages of their own: they grow on the workers.
    PAGE_VECTOR<uint32_t> pattern_first, bound, entries;
  };
  void begin_patterns(PATTERNS& p, RGV_TILE_LISTS& out, uint32_t most) const;
  // The pattern of a group of n lists (key: their lengths, then their
  // entries); NODE_IDS set when the entries are node ids (never shared).
  uint32_t add_pattern(PATTERNS& p, const std::vector<uint32_t>& key, uint32_t n, bool relative) const;
  // Group g's lists: the list of its i-th node is entries[offset[i],
  // offset[i + 1]), node ids. Any thread; `key` is the caller's scratch.
  void add_group(PATTERNS& p, size_t g, const uint32_t* offset, const uint32_t* entries,
                 std::vector<uint32_t>& key) const;
  // The same with entries relative to the group's tile already (fitting the
  // relative form).
  void add_relative_group(PATTERNS& p, size_t g, const uint32_t* offset, const uint32_t* entries,
                          std::vector<uint32_t>& key) const;
  void end_patterns(PATTERNS& p) const;
  void finish();
  void fanout_roles();
  int64_t role_of(uint32_t node) const;
  bool fanout_patterns();

  // ---- lookups
  uint32_t tile_index(int x, int y) const { return uint32_t(x) * uint32_t(L.height) + uint32_t(y); }
  // The node id of a relative entry of tile `tile`'s lists (redundant bit kept).
  uint32_t node_of(uint32_t entry, uint32_t tile) const
  {
    return (G.m_tiles[tile + uint32_t(RGV_TILE_LISTS::shift_of(entry))].first + (entry & RGV_TILE_LISTS::POS_MASK)) |
           (entry & RGV_EDGE_REDUNDANT_BIT);
  }
  // The shape of node `node` of tile (x, y).
  const RGV_ELEMENT_SHAPE& tile_shape(int x, int y, uint32_t node) const
  {
    const RGV_ROUTE_GRAPH::TILE& t = G.m_tiles[tile_index(x, y)];
    return G.m_shapes[t.shapes + (node - t.first)];
  }
  uint32_t find(int slot, int x, int y, int z, int idx) const;
  uint32_t find_at(int slot, int x, int y, int z, int idx, uint32_t pos) const;
  uint32_t direct_link(int x, int y, int j) const;
  uint32_t wire_ending(int k, int z, int x, int y, int t) const;
  std::pair<uint32_t, uint32_t> column_nodes(int x) const;
  std::pair<uint32_t, uint32_t> near_sources(int x) const;
  void fanin(uint32_t node, std::vector<uint32_t>& out, WORK& w) const;
  void wire_fanin(const RGV_ROUTE_ELEMENT& e, int k, std::vector<uint32_t>& out) const;
  void pick_wires(int x, int y, int u, std::vector<uint32_t>& out) const;
  void lab_input_wires(uint32_t ti, int u, std::vector<uint32_t>& out, WORK& w) const;
  void arriving_tracks(const uint32_t* arrive, int k, int z, int t, int T, std::vector<uint32_t>& out) const;
  void cell_outputs_at(uint32_t ti, int rank, int count, std::vector<uint32_t>& out) const;
  const uint32_t* local_lines(uint32_t ti, int x, int y, WORK& w) const;

  const DEV_LAYOUT L;  // a copy: the builder outlives the build as the graph's fan-in rule
  RGV_ROUTE_GRAPH& G;
  const RGV_GRAPH_AREA m_area;
  std::unique_ptr<RGV_EDGE_STORE> m_new = std::make_unique<RGV_EDGE_STORE>();
  RGV_EDGE_STORE& E = *m_new;  // the edges being built
  bool m_rebuilding = false;
  bool m_concurrent = false;
  unsigned m_threads = 1;  // threads of the parallel steps (one for small dies)
};

namespace {

unsigned thread_count() { return gen_worker_thread_count(); }

// Gives back the free memory the build's workers leave in their threads'
// malloc arenas (their column lists, the growing pattern tables): nothing
// else would reuse it, and it would stay resident beside the graph.
void give_back_scratch()
{
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

// Runs work(thread number) on the calling thread (number 0) and on
// threads - 1 more (at most thread_count() in all).
template <class F>
void run_parallel(F&& work, unsigned threads)
{
  threads = std::max(1u, std::min(threads, thread_count()));
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&work, i] { work(i); });
  work(0u);
  for (auto& t : pool) t.join();
}

// Runs body(i) for every i in [0, count) on up to `threads` threads,
// handing the indexes out in order.
template <class F>
void parallel_for(size_t count, unsigned threads, F&& body)
{
  std::atomic<size_t> next{0};
  run_parallel([&](unsigned) {
    for (size_t i = next++; i < count; i = next++) body(i);
  }, unsigned(std::min<size_t>(count, threads)));
}

void push_unique(std::vector<uint32_t>& out, size_t from, uint32_t v)
{
  if (v == NONE) return;
  for (size_t i = from; i < out.size(); ++i)
    if ((out[i] & RGV_EDGE_NODE_MASK) == (v & RGV_EDGE_NODE_MASK)) return;
  out.push_back(v);
}

// Adds an element known to differ from every element already in the list.
void push_new(std::vector<uint32_t>& out, uint32_t v)
{
  if (v != NONE) out.push_back(v);
}

}  // namespace

void RGV_GRAPH_BUILD::setup_slots(bool set_graph)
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
  if (!set_graph) {
    // The graph's kinds and delays are those of this layout already.
    MSG_ASSERT(int(G.m_kinds.size()) == nslots, "rgv_build");
  } else {
    G.m_kinds = {DEV_ELEMENT_CELL_OUT,    DEV_ELEMENT_LOCAL_LINE, DEV_ELEMENT_DIRECT_LINK, DEV_ELEMENT_LAB_RE,
                 DEV_ELEMENT_LAB_CTRL_RE, DEV_ELEMENT_LAB_CLK,    DEV_ELEMENT_BLOCK_RE,    DEV_ELEMENT_BLOCK_CTRL_RE,
                 DEV_ELEMENT_CARRY_OUT,   DEV_ELEMENT_CARRY_IN};
    for (const DEV_WIRE_SPEC& w : L.wires) G.m_kinds.push_back(w.kind);
    for (uint16_t k : {DEV_ELEMENT_GCLK_IN, DEV_ELEMENT_GCLK, DEV_ELEMENT_CLK_SPINE, DEV_ELEMENT_SCLKMUX_RE,
                       DEV_ELEMENT_ROW_CLK, DEV_ELEMENT_CLK_PULSE_INPUT, DEV_ELEMENT_CLK_PULSE_OUTPUT})
      G.m_kinds.push_back(k);
    MSG_ASSERT(int(G.m_kinds.size()) == nslots && nslots < 256, "rgv_build");
    G.m_kind_to_slot.assign(DEV_ELEMENT_GENERIC, -1);
    for (int s = 0; s < nslots; ++s) G.m_kind_to_slot[G.m_kinds[size_t(s)]] = s;
  }

  sector_col_of_start.assign(size_t(L.width), -1);
  sector_row_of_start.assign(size_t(L.height), -1);
  const auto& bx = L.sectors.x_boundaries();
  const auto& by = L.sectors.y_boundaries();
  for (size_t i = 0; i + 1 < bx.size(); ++i) sector_col_of_start[size_t(bx[i])] = int(i);
  for (size_t i = 0; i + 1 < by.size(); ++i) sector_row_of_start[size_t(by[i])] = int(i);

  if (!set_graph) return;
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
    if (y < L.height - 1)
      for (int z = 0; z <= DEV_LAB::LAST_CARRY_Z; z += 3) {
        add(S_CARRY_OUT, z, 0, 1, 0, PIN);
        add(S_CARRY_IN, z, 0, 1, 0, PIN);
      }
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
  MSG_ASSERT(L.width <= 0xFFFF && L.height <= 0xFFFF, "rgv_build");
  G.m_tile_kind_offset.assign(ntiles * size_t(nslots) + 1, 0);
  std::vector<uint8_t> slot_class(static_cast<size_t>(nslots));
  for (int s = 0; s < nslots; ++s) slot_class[size_t(s)] = uint8_t(dev_element_info(G.m_kinds[size_t(s)])->cls);
  // Each tile's elements, in node order, as shapes; a layout seen before
  // (tiles in the interior, whole columns alike) is kept once.
  std::vector<uint32_t> tile_count(ntiles, 0);
  std::vector<uint32_t> tile_shapes(ntiles, 0);
  std::mutex layouts_mutex;
  std::unordered_multimap<uint64_t, std::pair<uint32_t, uint32_t>> layouts;  // hash → (first shape, count)
  G.m_shapes.clear();
  parallel_for(size_t(L.width), m_threads, [&](size_t x) {
    std::vector<SPEC> specs;
    std::vector<RGV_ELEMENT_SHAPE> shapes;
    for (int y = 0; y < L.height; ++y) {
      gen_tile(int(x), y, specs);
      shapes.clear();
      uint64_t h = 1469598103934665603ull;
      for (const SPEC& sp : specs) {
        RGV_ELEMENT_SHAPE e;
        const int slot = int(sp.key >> 40);
        e.kslot = uint8_t(slot);
        e.kind = G.m_kinds[size_t(slot)];
        e.cls = slot_class[size_t(slot)];
        e.z = uint16_t((sp.key >> 20) & 0xFFFFF);
        e.index = uint16_t(sp.key & 0xFFFFF);
        e.length = sp.len;
        e.direction = sp.dir;
        e.flags = sp.flags;
        shapes.push_back(e);
        h = (h ^ sp.key) * 1099511628211ull;
        h = (h ^ (uint64_t(sp.len) << 16 | uint64_t(sp.dir) << 8 | sp.flags)) * 1099511628211ull;
      }
      const size_t ti = tile_index(int(x), y);
      tile_count[ti] = uint32_t(shapes.size());
      std::lock_guard<std::mutex> lock(layouts_mutex);
      uint32_t at = NONE;
      for (auto [it, end] = layouts.equal_range(h); it != end && at == NONE; ++it)
        if (it->second.second == shapes.size() &&
            std::equal(shapes.begin(), shapes.end(), G.m_shapes.begin() + it->second.first))
          at = it->second.first;
      if (at == NONE) {
        MSG_ASSERT(G.m_shapes.size() + shapes.size() < size_t(NONE), "rgv_build");
        at = uint32_t(G.m_shapes.size());
        G.m_shapes.insert(G.m_shapes.end(), shapes.begin(), shapes.end());
        layouts.emplace(h, std::make_pair(at, uint32_t(shapes.size())));
      }
      tile_shapes[ti] = at;
    }
  });
  G.m_shapes.shrink_to_fit();
  size_t total = 0;
  G.m_tiles.assign(ntiles + 1, RGV_ROUTE_GRAPH::TILE{});
  for (size_t ti = 0; ti < ntiles; ++ti) {
    RGV_ROUTE_GRAPH::TILE& t = G.m_tiles[ti];
    t.first = uint32_t(std::min<size_t>(total, DEV_MAX_NODE_ID));
    t.shapes = tile_shapes[ti];
    t.x = uint16_t(ti / size_t(L.height));
    t.y = uint16_t(ti % size_t(L.height));
    total += tile_count[ti];
  }
  MSG_ASSERT(total <= size_t(DEV_MAX_NODE_ID), "rgv_build");
  G.m_tiles[ntiles].first = uint32_t(total);
  G.m_size = uint32_t(total);
  // The tile of each block's first node, marked where the block's last
  // node lies beyond the next tile.
  MSG_ASSERT(ntiles < RGV_ROUTE_GRAPH::MANY_TILES, "rgv_build");
  G.m_block_tile.assign((total >> RGV_ROUTE_GRAPH::BLOCK_SHIFT) + 1, 0);
  {
    uint32_t t = 0;
    for (size_t blk = 0; blk < G.m_block_tile.size(); ++blk) {
      const size_t node = blk << RGV_ROUTE_GRAPH::BLOCK_SHIFT;
      while (t < ntiles && G.m_tiles[t + 1].first <= node) ++t;
      const size_t last = node + (size_t(1) << RGV_ROUTE_GRAPH::BLOCK_SHIFT) - 1;
      const bool many = t + 2 <= ntiles && G.m_tiles[t + 2].first <= last;
      G.m_block_tile[blk] = t | (many ? RGV_ROUTE_GRAPH::MANY_TILES : 0u);
    }
  }
  // The node range of every (tile, kind slot).
  parallel_for(ntiles, m_threads, [&](size_t ti) {
    const RGV_ROUTE_GRAPH::TILE& t = G.m_tiles[ti];
    const RGV_ELEMENT_SHAPE* shapes = G.m_shapes.data() + t.shapes;
    const uint32_t n = tile_count[ti];
    uint32_t si = 0;
    for (int s = 0; s < nslots; ++s) {
      G.m_tile_kind_offset[ti * size_t(nslots) + size_t(s)] = t.first + si;
      while (si < n && shapes[si].kslot == s) ++si;
    }
  });
  G.m_tile_kind_offset[ntiles * size_t(nslots)] = uint32_t(total);
  G.m_kind_count.assign(size_t(nslots), 0);
  for (size_t ti = 0; ti < ntiles; ++ti)
    for (int s = 0; s < nslots; ++s) {
      const size_t i = ti * size_t(nslots) + size_t(s);
      G.m_kind_count[size_t(s)] += G.m_tile_kind_offset[i + 1] - G.m_tile_kind_offset[i];
    }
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
    const RGV_ELEMENT_SHAPE& e = tile_shape(x, y, mid);
    const uint32_t k = (uint32_t(e.z) << 16) | e.index;
    if (k < key) lo = mid + 1;
    else hi = mid;
  }
  if (lo < G.m_tile_kind_offset[base + 1]) {
    const RGV_ELEMENT_SHAPE& e = tile_shape(x, y, lo);
    if (e.z == z && e.index == idx) return lo;
  }
  return NONE;
}

// find() for an element expected at position `pos` of its tile's kind range
// (the dense layouts gen_tile makes): one record read when it is there, the
// search otherwise.
uint32_t RGV_GRAPH_BUILD::find_at(int slot, int x, int y, int z, int idx, uint32_t pos) const
{
  if (!L.inside(x, y)) return NONE;
  const size_t base = size_t(tile_index(x, y)) * size_t(nslots) + size_t(slot);
  const uint32_t lo = G.m_tile_kind_offset[base];
  if (pos < G.m_tile_kind_offset[base + 1] - lo) {
    const RGV_ELEMENT_SHAPE& e = tile_shape(x, y, lo + pos);
    if (e.z == z && e.index == idx) return lo + pos;
  }
  return find(slot, x, y, z, idx);
}

// Direct link j of the LAB at (x, y): all twenty links, or only the ones
// towards the side that has a neighbour.
uint32_t RGV_GRAPH_BUILD::direct_link(int x, int y, int j) const
{
  if (!L.inside(x, y)) return NONE;
  const size_t base = size_t(tile_index(x, y)) * size_t(nslots) + size_t(S_DIRECT);
  const uint32_t n = G.m_tile_kind_offset[base + 1] - G.m_tile_kind_offset[base];
  return find_at(S_DIRECT, x, y, j, 0, n == uint32_t(DEV_LAB::DIRECT_LINKS) ? uint32_t(j) : uint32_t(j / 2));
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
  if (n == uint32_t(T) && tile_shape(wx, wy, lo).z == z) return lo + uint32_t(t);
  return NONE;
}

// Node range of the tiles of column x.
std::pair<uint32_t, uint32_t> RGV_GRAPH_BUILD::column_nodes(int x) const
{
  const uint32_t b = G.m_tile_kind_offset[size_t(tile_index(x, 0)) * size_t(nslots)];
  const uint32_t e = x + 1 >= L.width ? G.size() : G.m_tile_kind_offset[size_t(tile_index(x + 1, 0)) * size_t(nslots)];
  return {b, e};
}

// Node range of the columns within `reach` of column x (the sources of most
// of its edges).
std::pair<uint32_t, uint32_t> RGV_GRAPH_BUILD::near_sources(int x) const
{
  return {column_nodes(std::max(0, x - m_reach)).first, column_nodes(std::min(L.width - 1, x + m_reach)).second};
}

// The per-tile tables the fan-in rules read.
void RGV_GRAPH_BUILD::tables()
{
  const size_t ntiles = L.tiles.size();
  wire_base.assign(size_t(nwires) + 1, 0);
  for (int k = 0; k < nwires; ++k) wire_base[size_t(k) + 1] = wire_base[size_t(k)] + 2 * wire_tracks[size_t(k)];
  narrive = wire_base[size_t(nwires)];
  m_reach = 1;
  for (int k = 0; k < nwires; ++k) m_reach = std::max(m_reach, wire_len[size_t(k)] + 1);
  MSG_ASSERT(narrive < 65536, "rgv_build");

  // Cell outputs per tile.
  m_out_count.assign(ntiles, 0);
  m_out_mult.assign(ntiles, 7);
  for (size_t ti = 0; ti < ntiles; ++ti) {
    const DEV_TILE& t = L.tiles[ti];
    int outputs = 0;
    if (t.is_lab()) outputs = DEV_LAB::SUBLOCS;
    else if (t.is_ram()) outputs = 40;
    else if (t.is_mac()) outputs = 72;
    else if (t.is_io()) outputs = 4 + (t.pll_n >= 0 ? 4 : 0);
    m_out_count[ti] = outputs;
    int a = 7;
    while (outputs > 0 && std::gcd(a, outputs) != 1) a += 2;
    m_out_mult[ti] = a;
    out_stride = std::max(out_stride, outputs);
  }
  m_out_nodes.assign(ntiles * size_t(out_stride), NONE);
  m_arrive.assign(ntiles * size_t(narrive), NONE);
  m_driven_base.assign(ntiles * size_t(2 * nwires), -1);
  m_driven_count.assign(ntiles, 0);
  parallel_for(size_t(L.width), m_threads, [&](size_t xs) {
    const int x = int(xs);
    for (int y = 0; y < L.height; ++y) {
      const size_t ti = tile_index(x, y);
      const DEV_TILE& t = L.tiles[ti];
      uint32_t* out = m_out_nodes.data() + ti * size_t(out_stride);
      for (int o = 0; o < m_out_count[ti]; ++o) {
        if (t.is_lab() || t.is_ram()) out[o] = find(S_CELL_OUT, x, y, o, 0);
        else if (t.is_mac()) out[o] = find(S_CELL_OUT, x, y, o / 36, o % 36);
        else if (o < 4) out[o] = find(S_CELL_OUT, x, y, 3 * o + 1, 0);
        else out[o] = find(S_CELL_OUT, x, y, t.pll_n, o - 4);
      }
      uint32_t* arrive = m_arrive.data() + ti * size_t(narrive);
      for (int k = 0; k < nwires; ++k) {
        const int T = wire_tracks[size_t(k)];
        for (int z = 0; z < 2; ++z)
          for (int tr = 0; tr < T; ++tr) arrive[wire_base[size_t(k)] + z * T + tr] = wire_ending(k, z, x, y, tr);
      }
      int* driven = m_driven_base.data() + ti * size_t(2 * nwires);
      int n = 0;
      for (int k = 0; k < nwires; ++k) {
        const int len = wire_len[size_t(k)];
        const bool h = wire_h[size_t(k)];
        for (int z = 0; z < 2; ++z) {
          const int c = h ? x : y;
          if (!dev_wire_exists(dev_wire_low_driven_at(c, len, z), len, z, h ? L.width : L.height)) continue;
          driven[2 * k + z] = n;
          n += wire_tracks[size_t(k)];
        }
      }
      m_driven_count[ti] = n;
    }
  });

  // LAB input wires by ordinal: one track of every (kind, direction) pair,
  // LAB_INPUT_TRACKS picks half a track count apart; over the eight inputs of
  // a LUT (consecutive ordinals) the tracks of a kind are all different, and
  // over the LAB every arriving wire feeds about the same number of inputs.
  labin_ordinals = 0;
  for (size_t ti = 0; ti < ntiles; ++ti) {
    const size_t base = ti * size_t(nslots) + size_t(S_LAB_RE);
    labin_ordinals = std::max(labin_ordinals, int(G.m_tile_kind_offset[base + 1] - G.m_tile_kind_offset[base]));
  }
  labin_per_u = nwires * 2 * LAB_INPUT_TRACKS;
  // A LAB input's list: the local lines, two direct links, its wires, its
  // half's LUT output and one redundant edge at most.
  if (DEV_LAB::LOCAL_LINES + 2 + labin_per_u + 2 <= int(RGV_FANIN_LIST::CAPACITY)) m_derive_slot = uint8_t(S_LAB_RE);
  m_labin.assign(size_t(labin_ordinals) * size_t(labin_per_u) * 2, 0);
  for (int u = 0; u < labin_ordinals; ++u) {
    uint16_t* p = m_labin.data() + size_t(u) * size_t(labin_per_u) * 2;
    for (int k = 0; k < nwires; ++k) {
      const int T = wire_tracks[size_t(k)];
      for (int z = 0; z < 2; ++z)
        for (int j = 0; j < LAB_INPUT_TRACKS; ++j) {
          const int t = (u * 5 + k * 3 + z * (T / 2 + 1) + j * (T / 2)) % T;
          *p++ = uint16_t(wire_base[size_t(k)] + z * T + t);
          *p++ = uint16_t(wire_base[size_t(k)] + (1 - z) * T + t);
        }
    }
  }
}

// The local lines of the LAB at tile ti (kept for the LAB's consecutive inputs).
const uint32_t* RGV_GRAPH_BUILD::local_lines(uint32_t ti, int x, int y, WORK& w) const
{
  if (w.local_tile != ti) {
    // find_at() for each line, the tile's kind range and shapes read once.
    const size_t base = size_t(ti) * size_t(nslots) + size_t(S_LOCAL);
    const uint32_t lo = G.m_tile_kind_offset[base];
    const uint32_t count = G.m_tile_kind_offset[base + 1] - lo;
    const RGV_ELEMENT_SHAPE* shapes =
        count == 0 ? nullptr : G.m_shapes.data() + G.m_tiles[ti].shapes + (lo - G.m_tiles[ti].first);
    for (int j = 0; j < DEV_LAB::LOCAL_LINES; ++j)
      w.local[j] = uint32_t(j) < count && shapes[j].z == j && shapes[j].index == 0 ? lo + uint32_t(j)
                                                                                   : find(S_LOCAL, x, y, j, 0);
    w.local_tile = ti;
  }
  return w.local;
}

// One wire of every kind ending at (x, y), chosen by the ordinal u: the
// direction and the track vary independently with u, so that consecutive
// ordinals reach every arriving wire.
void RGV_GRAPH_BUILD::pick_wires(int x, int y, int u, std::vector<uint32_t>& out) const
{
  const size_t from = out.size();
  const uint32_t* arrive = m_arrive.data() + size_t(tile_index(x, y)) * size_t(narrive);
  for (int k = 0; k < nwires; ++k) {
    const int T = wire_tracks[size_t(k)];
    const int z0 = ((u >> 1) + k) & 1;
    const int t = (u * 5 + k * 3) % T;
    const int b = wire_base[size_t(k)];
    uint32_t n = arrive[b + z0 * T + t];
    if (n == NONE) n = arrive[b + (1 - z0) * T + t];
    push_unique(out, from, n);
  }
}

// The wires a LAB input multiplexer takes (see tables()); where a wanted
// wire does not exist (die edge), the track of the other direction, each
// wire once.
void RGV_GRAPH_BUILD::lab_input_wires(uint32_t ti, int u, std::vector<uint32_t>& out, WORK& w) const
{
  const uint32_t* arrive = m_arrive.data() + size_t(ti) * size_t(narrive);
  const uint16_t* p = m_labin.data() + size_t(u) * size_t(labin_per_u) * 2;
  // Different arrival entries are different wires, so an entry stamp is a
  // duplicate test.
  if (++w.list == 0) {
    std::fill(w.stamp.begin(), w.stamp.end(), 0);
    w.list = 1;
  }
  for (int i = 0; i < labin_per_u; ++i, p += 2) {
    uint16_t a = p[0];
    uint32_t n = arrive[a];
    if (n == NONE) {
      a = p[1];
      n = arrive[a];
      if (n == NONE) continue;
    }
    if (w.stamp[a] == w.list) continue;
    w.stamp[a] = w.list;
    out.push_back(n);
  }
}

// Cell outputs at tile ti driving the wire of the given rank. Each output
// drives about OUTPUT_WIRES of the wires driven there: wire r takes outputs
// r * A + j * B (mod outputs), A prime to the output count, so the wires of
// one output lie far apart in the wire order (kinds, directions, tracks) and
// every output drives wires in every direction.
void RGV_GRAPH_BUILD::cell_outputs_at(uint32_t ti, int rank, int count, std::vector<uint32_t>& out) const
{
  const size_t from = out.size();
  const int outputs = m_out_count[ti];
  if (outputs == 0 || count == 0) return;
  const int picks = std::min(outputs, std::max(2, (outputs * OUTPUT_WIRES + count - 1) / count));
  const int step = (outputs + picks - 1) / picks;
  const int a = m_out_mult[ti];
  const uint32_t* nodes = m_out_nodes.data() + size_t(ti) * size_t(out_stride);
  for (int j = 0; j < picks; ++j) {
    const int o = int((int64_t(rank) * a + int64_t(j) * step) % outputs);
    if (o >= 0) push_unique(out, from, nodes[o]);
  }
}

// Arriving wires of kind k and direction z (from the tile's arrival table)
// for a driven track t of a kind with T tracks: track t mod T2 when the kind
// has no more tracks than T, else t, t + T, t + 2T, ... so that every
// arriving track feeds some driven track. Wires of different (kind,
// direction) pairs or tracks are different elements: no duplicate check.
void RGV_GRAPH_BUILD::arriving_tracks(const uint32_t* arrive, int k, int z, int t, int T, std::vector<uint32_t>& out) const
{
  const int T2 = wire_tracks[size_t(k)];
  const uint32_t* a = arrive + wire_base[size_t(k)] + z * T2;
  if (T2 <= T) {
    push_new(out, a[t % T2]);
    return;
  }
  for (int s = t; s < T2; s += T) push_new(out, a[s]);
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
  const uint32_t dti = tile_index(dx, dy);
  // Rank among the wires driven at the driver tile (in the interior every
  // wire exists, so the rank depends only on (k, z, t)).
  const int first = m_driven_base[size_t(dti) * size_t(2 * nwires) + size_t(2 * k + z)];
  cell_outputs_at(dti, first < 0 ? -1 : first + t, m_driven_count[dti], out);
  const uint32_t* arrive = m_arrive.data() + size_t(dti) * size_t(narrive);
  // Straight on: the same kind and direction, tracks t and t + 1.
  const uint32_t* same = arrive + wire_base[size_t(k)] + z * T;
  push_new(out, same[t]);
  if (T > 1) push_new(out, same[(t + 1) % T]);
  for (int k2 = 0; k2 < nwires; ++k2) {
    if (k2 == k) continue;
    if (wire_h[size_t(k2)] == h) {
      // Other kinds of the same orientation, same direction.
      arriving_tracks(arrive, k2, z, t, T, out);
    } else {
      // Turns: wires of the other orientation arriving from either side,
      // each turn with its own track rotation.
      for (int z2 = 0; z2 < 2; ++z2) arriving_tracks(arrive, k2, z2, (t + 1 + z2) % T, T, out);
    }
  }
}

void RGV_GRAPH_BUILD::fanin(uint32_t node, std::vector<uint32_t>& out, WORK& w) const
{
  const RGV_ROUTE_ELEMENT e = G.element(node);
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
    case S_LOCAL: {
      // The outputs of its own half and of the next one, so that two outputs
      // of one half can both reach the LAB's inputs (cell outputs of a LAB
      // are numbered by sub-location).
      const uint32_t* outputs = m_out_nodes.data() + size_t(tile_index(x, y)) * size_t(out_stride);
      for (int h = 0; h < 2; ++h)
        for (int i = 0; i < 3; ++i) push_unique(out, from, outputs[3 * ((z + h) % DEV_LAB::LOCAL_LINES) + i]);
      return;
    }
    case S_DIRECT: {
      const uint32_t* outputs = m_out_nodes.data() + size_t(tile_index(x, y)) * size_t(out_stride);
      for (int i = 0; i < 3; ++i) push_unique(out, from, outputs[3 * z + i]);
      return;
    }
    case S_LAB_RE: {
      // The hot path (most edges of a die end here). Every element below is
      // a different one (local lines, links of two other tiles, wires, a
      // cell output), so the list needs no duplicate checks beyond the
      // wires' own.
      const uint32_t ti = tile_index(x, y);
      const int u = int(node - G.m_tile_kind_offset[size_t(ti) * size_t(nslots) + S_LAB_RE]);
      // Every local line of the LAB, its own half's first.
      const uint32_t* local = local_lines(ti, x, y, w);
      const int a = DEV_LAB::half_index(z);
      for (int i = 0; i < DEV_LAB::LOCAL_LINES; ++i) push_new(out, local[(a + i) % DEV_LAB::LOCAL_LINES]);
      if (L.inside(x - 1, y) && L.tile(x - 1, y).is_lab()) push_new(out, direct_link(x - 1, y, 2 * (u % 10) + 1));
      if (L.inside(x + 1, y) && L.tile(x + 1, y).is_lab()) push_new(out, direct_link(x + 1, y, 2 * ((u + 3) % 10)));
      lab_input_wires(ti, u, out, w);
      const uint32_t* outputs = m_out_nodes.data() + size_t(ti) * size_t(out_stride);
      // A register's D also takes its half's LUT output directly.
      if (DEV_LAB::is_register_z(z)) push_new(out, outputs[z - z % 3]);
      if (DEV_LAB::is_lut_z(z) && idx == 0) {
        const uint32_t r = outputs[z + 1];
        if (r != NONE) out.push_back(r | RGV_EDGE_REDUNDANT_BIT);
      }
      return;
    }
    case S_CARRY_OUT: return;
    case S_CARRY_IN:
      // The carry output of the position before: z - 3, or the last
      // position of the LAB above (none above the top chain row).
      if (z > 0) push_new(out, find_at(S_CARRY_OUT, x, y, z - 3, 0, uint32_t(z / 3 - 1)));
      else if (L.inside(x, y + 1) && L.tile(x, y + 1).is_lab())
        push_new(out, find_at(S_CARRY_OUT, x, y + 1, DEV_LAB::LAST_CARRY_Z, 0, uint32_t(DEV_LAB::LAST_CARRY_Z / 3)));
      return;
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

// Roles of the elements that drive LAB inputs, per kind slot (see
// RGV_ROUTE_GRAPH::fanout_role): cell outputs, local lines and direct links
// by z, wires by direction and track.
void RGV_GRAPH_BUILD::fanout_roles()
{
  G.m_role_base.assign(size_t(nslots), -1);
  G.m_role_z.assign(size_t(nslots), 0);
  G.m_role_stride.assign(size_t(nslots), 0);
  uint32_t roles = 0;
  auto add = [&](int slot, int zs, int stride) {
    G.m_role_base[size_t(slot)] = int32_t(roles);
    G.m_role_z[size_t(slot)] = uint16_t(zs);
    G.m_role_stride[size_t(slot)] = uint16_t(stride);
    roles += uint32_t(zs * stride);
  };
  add(S_CELL_OUT, DEV_LAB::SUBLOCS, 1);
  add(S_LOCAL, DEV_LAB::LOCAL_LINES, 1);
  add(S_DIRECT, DEV_LAB::DIRECT_LINKS, 1);
  for (int k = 0; k < nwires; ++k) add(S_WIRE0 + k, 2, wire_tracks[size_t(k)]);
  G.m_roles = roles;
}

// The fan-out side of the edges into LAB inputs as patterns: per LAB tile,
// for each role, the inputs of the tile that the element of that role at
// the tile drives (their positions among the tile's inputs). Tiles with the
// same pattern share it. False (and nothing kept) when some edge into a LAB
// input does not fit the scheme: its source has no role, does not end at
// the input's tile, or shares its role there with another element; the
// fan-out lists then store these edges as well.
bool RGV_GRAPH_BUILD::fanout_patterns()
{
  fanout_roles();
  const uint32_t roles = G.m_roles;
  auto give_up = [&] {
    std::vector<int32_t>().swap(G.m_role_base);
    std::vector<uint16_t>().swap(G.m_role_z);
    std::vector<uint16_t>().swap(G.m_role_stride);
    std::vector<uint32_t>().swap(G.m_tile_fanout_class);
    std::vector<uint32_t>().swap(G.m_class_offset);
    std::vector<uint16_t>().swap(G.m_class_entries);
    G.m_roles = 0;
    return false;
  };
  const size_t ntiles = L.tiles.size();
  auto inputs_of = [&](size_t ti) {
    const size_t base = ti * size_t(nslots) + m_derive_slot;
    return std::make_pair(G.m_tile_kind_offset[base], G.m_tile_kind_offset[base + 1]);
  };
  // Tiles with LAB inputs, and the element of each (tile, role).
  std::vector<uint32_t> lab_of(ntiles, NONE);
  uint32_t labs = 0;
  for (size_t ti = 0; ti < ntiles; ++ti) {
    const auto [b, e] = inputs_of(ti);
    if (e > b) {
      if (e - b > 0x8000u) return give_up();
      lab_of[ti] = labs++;
    }
  }
  if (roles >= 0xFFFFu) return give_up();
  // The element of each (tile, role), and each element's role: an edge's
  // source fits when it is the element of its role at the target's tile.
  std::vector<uint32_t> owner(size_t(labs) * roles, NONE);
  std::vector<uint16_t> role_of(G.size(), 0xFFFF);
  for (uint32_t v = 0; v < G.size(); ++v) {
    uint32_t role = 0;
    size_t tile = 0;
    if (!G.fanout_role(v, &role, &tile) || lab_of[tile] == NONE) continue;
    uint32_t& o = owner[size_t(lab_of[tile]) * roles + role];
    if (o != NONE) return give_up();
    o = v;
    role_of[v] = uint16_t(role);
  }

  G.m_tile_fanout_class.assign(ntiles, RGV_ROUTE_GRAPH::NO_FANOUT_CLASS);
  G.m_class_offset.clear();
  G.m_class_entries.clear();
  std::atomic<bool> fits{true};
  std::atomic<bool> redundant{false};
  std::atomic<uint64_t> entries{0};
  std::mutex classes_mutex;
  std::unordered_multimap<uint64_t, uint32_t> classes;  // hash → pattern
  parallel_for(size_t(L.width), m_threads, [&](size_t xs) {
    WORK w;
    w.stamp.assign(size_t(narrive), 0);
    std::vector<uint32_t> keyed;  // role << 16 | entry, in input order
    std::vector<uint32_t> offset(size_t(roles) + 1);
    std::vector<uint16_t> list;
    bool red = false;
    for (int y = 0; y < L.height; ++y) {
      const size_t ti = tile_index(int(xs), y);
      const auto [b, e] = inputs_of(ti);
      if (b == e) continue;
      keyed.clear();
      const uint32_t* own = owner.data() + size_t(lab_of[ti]) * roles;
      for (uint32_t node = b; node < e; ++node) {
        w.edges.clear();
        fanin(node, w.edges, w);
        if (w.edges.size() > RGV_FANIN_LIST::CAPACITY) fits = false;
        for (const uint32_t raw : w.edges) {
          const uint32_t from = raw & RGV_EDGE_NODE_MASK;
          const uint32_t role = role_of[from];
          if (role == 0xFFFF || own[role] != from) {
            fits = false;
            continue;
          }
          const bool r = (raw & RGV_EDGE_REDUNDANT_BIT) != 0;
          red |= r;
          keyed.push_back((role << 16) | (node - b) | (r ? 0x8000u : 0u));
        }
      }
      // Per role: plain edges, then redundant ones, each in input order.
      std::fill(offset.begin(), offset.end(), 0);
      for (const uint32_t k : keyed) ++offset[(k >> 16) + 1];
      for (uint32_t r = 0; r < roles; ++r) offset[r + 1] += offset[r];
      list.resize(keyed.size());
      {
        std::vector<uint32_t> at(offset.begin(), offset.end() - 1);
        for (const uint32_t k : keyed)
          if (!(k & 0x8000u)) list[at[k >> 16]++] = uint16_t(k);
        for (const uint32_t k : keyed)
          if (k & 0x8000u) list[at[k >> 16]++] = uint16_t(k);
      }
      uint64_t h = 1469598103934665603ull;
      for (const uint32_t o : offset) h = (h ^ o) * 1099511628211ull;
      for (const uint16_t v : list) h = (h ^ v) * 1099511628211ull;
      std::lock_guard<std::mutex> lock(classes_mutex);
      uint32_t id = RGV_ROUTE_GRAPH::NO_FANOUT_CLASS;
      for (auto [it, end] = classes.equal_range(h); it != end && id == RGV_ROUTE_GRAPH::NO_FANOUT_CLASS; ++it) {
        const uint32_t* co = G.m_class_offset.data() + size_t(it->second) * (roles + 1);
        bool same = co[roles] - co[0] == list.size();
        for (uint32_t r = 0; same && r <= roles; ++r) same = co[r] - co[0] == offset[r];
        same = same && std::equal(list.begin(), list.end(), G.m_class_entries.begin() + co[0]);
        if (same) id = it->second;
      }
      if (id == RGV_ROUTE_GRAPH::NO_FANOUT_CLASS) {
        id = uint32_t(G.m_class_offset.size() / (roles + 1));
        const uint32_t at = uint32_t(G.m_class_entries.size());
        for (const uint32_t o : offset) G.m_class_offset.push_back(at + o);
        G.m_class_entries.insert(G.m_class_entries.end(), list.begin(), list.end());
        classes.emplace(h, id);
      }
      G.m_tile_fanout_class[ti] = id;
      entries += keyed.size();
    }
    if (red) redundant = true;
  });
  if (!fits) return give_up();
  G.m_class_offset.shrink_to_fit();
  G.m_class_entries.shrink_to_fit();
  G.m_has_redundant = G.m_has_redundant || redundant;
  m_derived_entries = entries;
  return true;
}

void RGV_GRAPH_BUILD::phase2()
{
  const uint32_t n = G.size();
  if (m_rebuilding && !m_concurrent) {
    // The old edges go first (nothing reads them meanwhile), so that a
    // rebuild holds no more than a build: the new lists beside the fan-in
    // lists of this phase, not beside the old ones as well.
    RGV_EDGE_STORE& old = *G.m_store;
    old.fanout_lists = {};
    old.fanin_lists = {};
  }
  tables();
  if (m_rebuilding)
    m_fanout_derived = G.m_fanout_derived;  // the patterns stay
  else if (m_derive_slot != NO_SLOT)
    m_fanout_derived = fanout_patterns();
  E.area = m_area;
  std::vector<uint64_t>().swap(E.fanout_elsewhere);
  std::vector<uint64_t>().swap(E.fanin_elsewhere);
  if (!m_area.whole) {
    E.fanout_elsewhere.assign((size_t(n) + 63) / 64, 0);
    E.fanin_elsewhere.assign((size_t(n) + 63) / 64, 0);
  }
  std::atomic<uint64_t> whole_entries{0};
  // One column at a time per worker; each worker makes a column's lists
  // and keeps them as patterns. Edges whose source lies more than `reach`
  // columns from the target are listed apart for phase 3.
  const size_t columns = size_t(L.width);
  m_far.assign(columns, {});
  const unsigned threads = std::max(1u, std::min(m_threads, thread_count()));
  PATTERNS patterns;
  begin_patterns(patterns, E.fanin_lists, RGV_FANIN_LIST::CAPACITY);
  const size_t slots = size_t(nslots);
  std::atomic<size_t> next{0};
  std::atomic<bool> redundant{false};
  std::atomic<uint64_t> derived{0};
  std::atomic<uint64_t> stored_entries{0};
  run_parallel(
      [&](unsigned) {
        WORK w;
        w.stamp.assign(size_t(narrive), 0);
        w.edges.reserve(256);
        bool red = false;
        uint64_t my_derived = 0;
        uint64_t my_entries = 0;
        uint64_t my_stored = 0;
        std::vector<uint32_t> offset;   // of the column's nodes' lists in `entries`
        PAGE_VECTOR<uint32_t> entries;  // the column's stored fan-in lists
        std::vector<uint32_t> key;
        for (size_t c = next++; c < columns; c = next++) {
          auto [b, e] = column_nodes(int(c));
          auto [near_lo, near_hi] = near_sources(int(c));
          std::vector<std::pair<uint32_t, uint32_t>>& far = m_far[c];
          offset.assign(size_t(e - b) + 1, 0);
          entries.clear();
          for (uint32_t node = b; node < e; ++node) {
            offset[node - b] = uint32_t(entries.size());
            const bool derive = G.shape(node).kslot == m_derive_slot;
            if (derive && m_fanout_derived) continue;  // derived in both directions
            w.edges.clear();
            fanin(node, w.edges, w);  // plain edges first, redundant ones last
            const size_t m = w.edges.size();
            my_entries += m;
            for (const uint32_t v : w.edges) red |= (v & RGV_EDGE_REDUNDANT_BIT) != 0;
            if (!stores(node, w.edges, near_lo, near_hi)) {
              // Left out: its sources' fan-out lists and its own fan-in list
              // miss these edges (a derived fan-in list stays whole).
              if (m > 0 && !derive) set_bit(E.fanin_elsewhere, node);
              for (uint32_t v : w.edges) set_bit(E.fanout_elsewhere, v & RGV_EDGE_NODE_MASK);
              continue;
            }
            if (m == 0) continue;
            for (uint32_t v : w.edges) {
              const uint32_t from = v & RGV_EDGE_NODE_MASK;
              if (from - near_lo >= near_hi - near_lo) far.push_back({from, node | (v & RGV_EDGE_REDUNDANT_BIT)});
            }
            if (derive) {
              // Counted for the fan-out lists, derived again when asked for.
              MSG_ASSERT(m <= RGV_FANIN_LIST::CAPACITY, "rgv_build");
              my_derived += m;
              continue;
            }
            MSG_ASSERT(m < 65535, "rgv_build");
            entries.append(w.edges.begin(), w.edges.end());
            my_stored += m;
          }
          offset[e - b] = uint32_t(entries.size());
          for (int y = 0; y < L.height; ++y)
            for (size_t sl = 0; sl < slots; ++sl) {
              const size_t g = size_t(tile_index(int(c), y)) * slots + sl;
              add_group(patterns, g, offset.data() + (G.m_tile_kind_offset[g] - b), entries.data(), key);
            }
        }
        if (red) redundant = true;
        derived += my_derived;
        whole_entries += my_entries;
        stored_entries += my_stored;
      },
      threads);
  end_patterns(patterns);
  m_stored_fanin = stored_entries;
  if (!m_concurrent) {  // the same for every area; readers may be reading them
    G.m_whole_fanout_entries = whole_entries;
    G.m_has_redundant = G.m_has_redundant || redundant;
  }
  if (!m_fanout_derived) m_derived_entries = derived;
}

// The fan-out lists are the transpose of the fan-in lists, each ordered by
// target id, plain edges first (which is the order of the entries' values:
// the redundant bit is the top bit).
//
// Workers take the target columns in order. A target column's near edges
// (those whose source lies within `reach` columns, all but a few clock
// lines) are handed out by source column, written relative to the source's
// tile where every near edge fits that form (an entry's order is then that
// of its target id). A source column's lists are complete once every
// target column within its reach is done: the worker that finishes the last
// of them puts the column's lists together with its far edges, sorts them
// and keeps them as patterns, and the edges handed out for it are freed.
void RGV_GRAPH_BUILD::phase3()
{
  const int width = L.width;
  const int height = L.height;
  const int reach = m_reach;
  const size_t span = size_t(2 * reach + 1);
  // Near edges fit the relative form when a shift over `reach` columns
  // and a position in the largest tile do.
  uint32_t most_elements = 0;
  for (size_t t = 0; t + 1 < G.m_tiles.size(); ++t)
    most_elements = std::max(most_elements, G.m_tiles[t + 1].first - G.m_tiles[t].first);
  const bool relative =
      int64_t(reach + 1) * height < RGV_TILE_LISTS::SHIFT_BIAS && most_elements <= RGV_TILE_LISTS::POS_MASK + 1;
  // The far edges by source column.
  std::vector<uint32_t> far_first(size_t(width) + 1, 0);
  std::vector<std::pair<uint32_t, uint32_t>> far;
  {
    for (const auto& list : m_far)
      for (auto [from, entry] : list) ++far_first[G.tile_of(from) / uint32_t(height) + 1];
    for (int c = 0; c < width; ++c) far_first[size_t(c) + 1] += far_first[size_t(c)];
    far.resize(far_first[size_t(width)]);
    std::vector<uint32_t> at(far_first.begin(), far_first.end() - 1);
    for (const auto& list : m_far)
      for (const auto& edge : list) far[at[G.tile_of(edge.first) / uint32_t(height)]++] = edge;
    m_far.clear();
  }
  // Each target column's near edges, (source, entry), by source column c:
  // slice t * span + c - t + reach, given back when taken.
  std::vector<SLICE> slices(size_t(width) * span);
  const unsigned threads = std::max(1u, std::min(m_threads, thread_count()));
  const uint64_t near_most = m_stored_fanin + (m_fanout_derived ? 0 : m_derived_entries);
  EDGE_BLOCKS blocks(size_t(near_most / EDGE_BLOCKS::PER_BLOCK) + slices.size() + threads * EDGE_BLOCKS::REFILL);
  // The workers' shared state: the next target column, the first one not
  // done, per source column the target columns within its reach not done
  // yet, and the source columns whose lists can be put together. A worker
  // starts a target column at most `ahead` columns past the first one not
  // done and puts ready columns together first, so that a slow worker does
  // not leave the others handing out edges that no column can take yet.
  std::mutex mutex;
  std::condition_variable changed;
  int next = 0;
  int first_open = 0;
  std::vector<uint8_t> done(size_t(width), 0);
  std::vector<int> pending(static_cast<size_t>(width));
  for (int c = 0; c < width; ++c) pending[size_t(c)] = std::min(width - 1, c + reach) - std::max(0, c - reach) + 1;
  std::vector<int> ready;
  const int ahead = int(threads);
  PATTERNS patterns;
  begin_patterns(patterns, E.fanout_lists, RGV_FANOUT_LIST::CAPACITY);
  const size_t slots = size_t(nslots);
  std::atomic<uint64_t> written{0};
  run_parallel(
      [&](unsigned) {
        WORK w;  // derives the lists that are not stored
        if (m_derive_slot != NO_SLOT && !m_fanout_derived) w.stamp.assign(size_t(narrive), 0);
        std::vector<uint32_t> cache;   // free blocks of this worker
        std::vector<uint32_t> offset;  // a source column's lists in `lists`
        PAGE_VECTOR<uint32_t> lists;
        std::vector<uint32_t> key;
        uint64_t my_written = 0;
        auto hand = [&](uint32_t from, uint32_t from_tile, uint32_t to, uint32_t to_tile, uint32_t red, int t) {
          uint32_t entry = to | red;
          if (relative) {
            const bool fits = RGV_TILE_LISTS::encode(int64_t(to_tile) - int64_t(from_tile),
                                                     to - G.m_tiles[to_tile].first, red, &entry);
            MSG_ASSERT(fits, "rgv_build");
          }
          const size_t slice = size_t(t) * span + size_t(int(from_tile / uint32_t(height)) - t + reach);
          blocks.add(slices[slice], {from, entry}, cache);
        };
        // Target column t's near edges, handed to their source columns.
        auto scatter = [&](int t) {
          const auto [near_lo, near_hi] = near_sources(t);
          const uint32_t near = near_hi - near_lo;
          const RGV_TILE_LISTS& in = E.fanin_lists;
          for (int y = 0; y < height; ++y) {
            const uint32_t tt = tile_index(t, y);
            for (size_t sl = 0; sl < slots; ++sl) {
              const size_t g = size_t(tt) * slots + sl;
              const uint32_t gb = G.m_tile_kind_offset[g], ge = G.m_tile_kind_offset[g + 1];
              if (gb == ge) continue;
              if (sl == m_derive_slot) {
                if (m_fanout_derived) continue;  // nothing stored either way
                for (uint32_t to = gb; to < ge; ++to) {
                  w.edges.clear();
                  this->fanin(to, w.edges, w);
                  if (!stores(to, w.edges, near_lo, near_hi)) continue;
                  for (const uint32_t raw : w.edges) {
                    const uint32_t from = raw & RGV_EDGE_NODE_MASK;
                    if (from - near_lo < near) hand(from, G.tile_of(from), to, tt, raw & RGV_EDGE_REDUNDANT_BIT, t);
                  }
                }
                continue;
              }
              // The fan-in lists as phase 2 kept them.
              const uint32_t p = in.group_pattern[g];
              const uint32_t* bd = in.bound.data() + in.pattern_first[p & ~RGV_TILE_LISTS::NODE_IDS];
              const bool rel_in = (p & RGV_TILE_LISTS::NODE_IDS) == 0;
              for (uint32_t to = gb; to < ge; ++to, ++bd)
                for (uint32_t i = bd[0]; i < bd[1]; ++i) {
                  const uint32_t v = in.entries[i];
                  const uint32_t from = (rel_in ? node_of(v, tt) : v) & RGV_EDGE_NODE_MASK;
                  if (from - near_lo >= near) continue;  // a far edge, listed by phase 2
                  const uint32_t from_tile = rel_in ? tt + uint32_t(RGV_TILE_LISTS::shift_of(v)) : G.tile_of(from);
                  hand(from, from_tile, to, tt, v & RGV_EDGE_REDUNDANT_BIT, t);
                }
            }
          }
        };
        // Source column c's lists, once every target column within its reach is done.
        auto finish_column = [&](int c) {
          const auto [b, e] = column_nodes(c);
          // Whether the column's far edges fit the relative form as well.
          bool rel = relative;
          for (uint32_t i = far_first[size_t(c)]; i < far_first[size_t(c) + 1] && rel; ++i) {
            const uint32_t to = far[i].second & RGV_EDGE_NODE_MASK;
            const uint32_t tt = G.tile_of(to);
            uint32_t r = 0;
            rel =
                RGV_TILE_LISTS::encode(int64_t(tt) - int64_t(G.tile_of(far[i].first)), to - G.m_tiles[tt].first, 0, &r);
          }
          offset.assign(size_t(e - b) + 1, 0);
          const int t0 = std::max(0, c - reach), t1 = std::min(width - 1, c + reach);
          // Each near edge handed to this column: body(edge).
          auto near = [&](auto&& body) {
            for (int t = t0; t <= t1; ++t) {
              const SLICE& sl = slices[size_t(t) * span + size_t(c - t + reach)];
              uint32_t left = sl.count;
              for (uint32_t blk = sl.head; left > 0; blk = blocks.next(blk)) {
                const NEAR_EDGE* edge = blocks.block(blk);
                const uint32_t k = std::min(left, EDGE_BLOCKS::PER_BLOCK);
                for (uint32_t i = 0; i < k; ++i) body(edge[i]);
                left -= k;
              }
            }
          };
          near([&](const NEAR_EDGE& edge) { ++offset[edge.from - b + 1]; });
          for (uint32_t i = far_first[size_t(c)]; i < far_first[size_t(c) + 1]; ++i) ++offset[far[i].first - b + 1];
          for (uint32_t v = b; v < e; ++v) offset[v - b + 1] += offset[v - b];
          lists.clear();
          lists.resize(offset[e - b]);
          my_written += offset[e - b];
          near([&](const NEAR_EDGE& edge) {
            lists[offset[edge.from - b]++] = rel || !relative ? edge.entry : node_of(edge.entry, G.tile_of(edge.from));
          });
          for (int t = t0; t <= t1; ++t) blocks.give_back(slices[size_t(t) * span + size_t(c - t + reach)]);
          for (uint32_t i = far_first[size_t(c)]; i < far_first[size_t(c) + 1]; ++i) {
            const auto [from, entry] = far[i];
            uint32_t v = entry;
            if (rel) {
              const uint32_t to = entry & RGV_EDGE_NODE_MASK;
              const uint32_t tt = G.tile_of(to);
              RGV_TILE_LISTS::encode(int64_t(tt) - int64_t(G.tile_of(from)), to - G.m_tiles[tt].first,
                                     entry & RGV_EDGE_REDUNDANT_BIT, &v);
            }
            lists[offset[from - b]++] = v;
          }
          // The starts back, and each list in order (far edges and plain /
          // redundant pairs may leave it out of order).
          for (uint32_t v = e; v > b; --v) offset[v - b] = offset[v - b - 1];
          offset[0] = 0;
          for (uint32_t v = b; v < e; ++v) {
            uint32_t* first = lists.data() + offset[v - b];
            uint32_t* last = lists.data() + offset[v - b + 1];
            if (!std::is_sorted(first, last)) std::sort(first, last);
          }
          for (int y = 0; y < height; ++y)
            for (size_t sl = 0; sl < slots; ++sl) {
              const size_t g = size_t(tile_index(c, y)) * slots + sl;
              const uint32_t* o = offset.data() + (G.m_tile_kind_offset[g] - b);
              if (rel)
                add_relative_group(patterns, g, o, lists.data(), key);
              else
                add_group(patterns, g, o, lists.data(), key);
            }
        };
        for (;;) {
          int c = -1, t = -1;
          {
            std::unique_lock lock(mutex);
            auto may_start = [&] { return next < width && next <= first_open + ahead; };
            changed.wait(lock, [&] { return !ready.empty() || may_start() || first_open >= width; });
            if (!ready.empty()) {
              c = ready.back();
              ready.pop_back();
            } else if (may_start()) {
              t = next++;
            } else {
              break;  // every target column done, every ready column taken
            }
          }
          if (c >= 0) {
            finish_column(c);
            continue;
          }
          scatter(t);
          {
            std::lock_guard lock(mutex);
            done[size_t(t)] = 1;
            while (first_open < width && done[size_t(first_open)]) ++first_open;
            for (int s = std::max(0, t - reach); s <= std::min(width - 1, t + reach); ++s)
              if (--pending[size_t(s)] == 0) ready.push_back(s);
          }
          changed.notify_all();
        }
        blocks.give_back(cache);
        written += my_written;
      },
      threads);
  MSG_ASSERT(written == m_stored_fanin + (m_fanout_derived ? 0 : m_derived_entries), "rgv_build");
  end_patterns(patterns);
}

void RGV_GRAPH_BUILD::begin_patterns(PATTERNS& p, RGV_TILE_LISTS& out, uint32_t most) const
{
  out = {};
  out.group_pattern.assign(L.tiles.size() * G.m_kinds.size(), 0);
  p.pattern_first.clear();
  p.pattern_first.push_back(0);
  p.bound.clear();
  p.entries.clear();
  p.out = &out;
  p.most = most;
  p.seen.clear();
}

uint32_t RGV_GRAPH_BUILD::add_pattern(PATTERNS& p, const std::vector<uint32_t>& key, uint32_t n, bool relative) const
{
  uint64_t h = n;
  if (relative)
    for (const uint32_t w : key) {
      h = (h ^ w) * 0x9E3779B97F4A7C15ull;
      h ^= h >> 29;
    }
  auto find = [&] {
    for (auto [it, end] = p.seen.equal_range(h); it != end; ++it) {
      const uint32_t q = it->second;
      const uint32_t* bd = p.bound.data() + p.pattern_first[q];
      if (p.pattern_first[q + 1] - p.pattern_first[q] != n + 1) continue;
      bool same = true;
      for (uint32_t i = 0; i < n && same; ++i) same = bd[i + 1] - bd[i] == key[i];
      if (same && std::equal(key.begin() + n, key.end(), p.entries.begin() + bd[0])) return q;
    }
    return NONE;
  };
  if (relative) {
    std::shared_lock lock(p.mutex);
    const uint32_t q = find();
    if (q != NONE) return q;
  }
  std::unique_lock lock(p.mutex);
  if (relative) {
    const uint32_t q = find();  // another thread may have added it meanwhile
    if (q != NONE) return q;
  }
  // A new pattern: the bounds of its lists, then its entries.
  const uint32_t q = uint32_t(p.pattern_first.size() - 1);
  MSG_ASSERT(q < RGV_TILE_LISTS::NODE_IDS && p.entries.size() + key.size() < size_t(NONE), "rgv_build");
  uint32_t at = uint32_t(p.entries.size());
  for (uint32_t i = 0; i < n; ++i) {
    p.bound.push_back(at);
    at += key[i];
  }
  p.bound.push_back(at);
  p.pattern_first.push_back(uint32_t(p.bound.size()));
  p.entries.append(key.begin() + n, key.end());
  if (!relative) return q | RGV_TILE_LISTS::NODE_IDS;
  p.seen.emplace(h, q);
  return q;
}

void RGV_GRAPH_BUILD::add_group(PATTERNS& p, size_t g, const uint32_t* offset, const uint32_t* entries,
                                std::vector<uint32_t>& key) const
{
  const uint32_t tile = uint32_t(g / G.m_kinds.size());
  const uint32_t n = G.m_tile_kind_offset[g + 1] - G.m_tile_kind_offset[g];
  key.clear();
  bool relative = true;
  for (uint32_t i = 0; i < n; ++i) {
    key.push_back(offset[i + 1] - offset[i]);
    relative = relative && key.back() <= p.most;
  }
  for (uint32_t i = offset[0]; i < offset[n] && relative; ++i) {
    const uint32_t to = entries[i] & RGV_EDGE_NODE_MASK;
    const uint32_t tt = G.tile_of(to);
    uint32_t r = 0;
    relative = RGV_TILE_LISTS::encode(int64_t(tt) - int64_t(tile), to - G.m_tiles[tt].first,
                                      entries[i] & RGV_EDGE_REDUNDANT_BIT, &r);
    key.push_back(r);
  }
  if (!relative) {
    key.resize(n);
    key.insert(key.end(), entries + offset[0], entries + offset[n]);
  }
  p.out->group_pattern[g] = add_pattern(p, key, n, relative);
}

void RGV_GRAPH_BUILD::add_relative_group(PATTERNS& p, size_t g, const uint32_t* offset, const uint32_t* entries,
                                         std::vector<uint32_t>& key) const
{
  const uint32_t n = G.m_tile_kind_offset[g + 1] - G.m_tile_kind_offset[g];
  key.clear();
  bool fits = true;
  for (uint32_t i = 0; i < n; ++i) {
    key.push_back(offset[i + 1] - offset[i]);
    fits = fits && key.back() <= p.most;
  }
  if (fits) {
    key.insert(key.end(), entries + offset[0], entries + offset[n]);
  } else {
    // A list longer than a list object holds: node ids.
    const uint32_t tile = uint32_t(g / G.m_kinds.size());
    for (uint32_t i = offset[0]; i < offset[n]; ++i) key.push_back(node_of(entries[i], tile));
  }
  p.out->group_pattern[g] = add_pattern(p, key, n, fits);
}

// The patterns renumbered in the order of the groups that use them first.
void RGV_GRAPH_BUILD::end_patterns(PATTERNS& p) const
{
  p.seen.clear();
  RGV_TILE_LISTS& out = *p.out;
  std::vector<uint32_t> number(p.pattern_first.size() - 1, NONE);
  out.pattern_first.reserve(p.pattern_first.size());
  out.pattern_first.push_back(0);
  out.bound.reserve(p.bound.size());
  out.entries.reserve(p.entries.size());
  for (uint32_t& gp : out.group_pattern) {
    const uint32_t q = gp & ~RGV_TILE_LISTS::NODE_IDS;
    if (number[q] == NONE) {
      number[q] = uint32_t(out.pattern_first.size() - 1);
      const uint32_t* bd = p.bound.data() + p.pattern_first[q];
      const uint32_t n = p.pattern_first[q + 1] - p.pattern_first[q] - 1;
      const uint32_t at = uint32_t(out.entries.size());
      for (uint32_t i = 0; i <= n; ++i) out.bound.push_back(at + (bd[i] - bd[0]));
      out.pattern_first.push_back(uint32_t(out.bound.size()));
      out.entries.insert(out.entries.end(), p.entries.data() + bd[0], p.entries.data() + bd[n]);
    }
    gp = number[q] | (gp & RGV_TILE_LISTS::NODE_IDS);
  }
  p.pattern_first.release();
  p.bound.release();
  p.entries.release();
}

RGV_GRAPH_BUILD::EDGE_BLOCKS::EDGE_BLOCKS(size_t most) : m_most(most), m_next(most, NONE)
{
  MSG_ASSERT(most < size_t(NONE), "rgv_build");
  if (most == 0) return;
  // Reserved, not touched: a block's page is faulted in when first written.
  void* p =
      mmap(nullptr, most * PAGE_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  m_base = static_cast<NEAR_EDGE*>(p);
}

RGV_GRAPH_BUILD::EDGE_BLOCKS::~EDGE_BLOCKS()
{
  if (m_base) munmap(m_base, m_most * PAGE_BYTES);
}

void RGV_GRAPH_BUILD::EDGE_BLOCKS::chain(SLICE& s, std::vector<uint32_t>& cache)
{
  if (cache.empty()) {
    // A few blocks at a time: the free ones first, then fresh ones.
    std::lock_guard lock(m_mutex);
    while (cache.size() < REFILL && m_free != NONE) {
      cache.push_back(m_free);
      m_free = m_next[m_free];
    }
    const uint32_t fresh = m_used;
    while (cache.size() < REFILL && m_used < m_most) cache.push_back(m_used++);
    populate(block(fresh), size_t(m_used - fresh) * PAGE_BYTES);
    MSG_ASSERT(!cache.empty(), "rgv_build");
  }
  const uint32_t b = cache.back();
  cache.pop_back();
  m_next[b] = NONE;
  if (s.tail == NONE)
    s.head = b;
  else
    m_next[s.tail] = b;
  s.tail = b;
}

void RGV_GRAPH_BUILD::EDGE_BLOCKS::give_back(SLICE& s)
{
  if (s.head != NONE) {
    std::lock_guard lock(m_mutex);
    m_next[s.tail] = m_free;
    m_free = s.head;
  }
  s = SLICE{};
}

void RGV_GRAPH_BUILD::EDGE_BLOCKS::give_back(std::vector<uint32_t>& cache)
{
  std::lock_guard lock(m_mutex);
  for (const uint32_t b : cache) {
    m_next[b] = m_free;
    m_free = b;
  }
  cache.clear();
}

bool RGV_GRAPH_BUILD::stores(uint32_t node, const std::vector<uint32_t>& edges, uint32_t near_lo,
                             uint32_t near_hi) const
{
  if (m_area.whole) return true;
  const RGV_ROUTE_ELEMENT e = G.element(node);
  if (m_area.has_tile(e.m_x, e.m_y) || e.m_class == DEV_ELEMENT_CLASS_CLOCK) return true;
  // Driven from further than a wire's reach, or by the clock network (the
  // row clocks' LAB clocks and control lines): kept wherever it lies, so
  // that the clock network's lists and every far source's are whole.
  for (const uint32_t v : edges) {
    const uint32_t from = v & RGV_EDGE_NODE_MASK;
    if (from - near_lo >= near_hi - near_lo || G.shape(from).cls == DEV_ELEMENT_CLASS_CLOCK) return true;
  }
  return false;
}

void RGV_GRAPH_BUILD::set_bit(std::vector<uint64_t>& bits, uint32_t node)
{
  std::atomic_ref<uint64_t>(bits[node >> 6]).fetch_or(uint64_t(1) << (node & 63), std::memory_order_relaxed);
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

void RGV_GRAPH_BUILD::run(const std::function<void(const RGV_DELAY_ESTIMATES&)>& estimates)
{
  G.m_width = L.width;
  G.m_height = L.height;
  m_threads = unsigned(std::clamp<size_t>(L.tiles.size() / 100, 1, thread_count()));
  setup_slots(true);
  phase1();
  // The estimates' rates read the slots' delays and counts, which the
  // edges' phases leave alone.
  finish();
  if (estimates) estimates(G.delay_estimates());
  phase2();
  phase3();
}

void RGV_GRAPH_BUILD::rebuild_edges(bool concurrent)
{
  m_concurrent = concurrent;
  m_threads = unsigned(std::clamp<size_t>(L.tiles.size() / 100, 1, thread_count()));
  m_rebuilding = true;
  setup_slots(false);
  phase2();
  phase3();
}

bool RGV_GRAPH_BUILD::make_rule_only()
{
  if (G.m_kinds.size() != size_t(S_WIRE0) + L.wires.size() + 7) return false;
  m_threads = unsigned(std::clamp<size_t>(L.tiles.size() / 100, 1, thread_count()));
  setup_slots(false);
  tables();
  if (m_derive_slot != G.m_derived_kslot) return false;
  keep_rule_only();
  return true;
}

void RGV_GRAPH_BUILD::keep_rule_only()
{
  // The LAB input rule reads the layout, the arriving wires, the cell
  // outputs and the LAB input picks; the rest served the other kinds.
  std::vector<int>().swap(m_out_count);
  std::vector<int>().swap(m_out_mult);
  std::vector<int>().swap(m_driven_base);
  std::vector<int>().swap(m_driven_count);
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>>().swap(m_far);
}

void RGV_GRAPH_BUILD::derive(uint32_t node, RGV_FANIN_LIST& out) const
{
  thread_local WORK w;
  if (w.stamp.size() < size_t(narrive)) {
    w.stamp.assign(size_t(narrive), 0);
    w.list = 0;
  }
  w.local_tile = NONE;  // the cache may hold another graph's tile
  w.edges.clear();
  fanin(node, w.edges, w);
  out.clear();
  uint32_t* to = out.grow(uint32_t(std::min<size_t>(w.edges.size(), RGV_FANIN_LIST::CAPACITY + 1)));
  MSG_ASSERT(to, "rgv_fanin_rule");
  std::copy(w.edges.begin(), w.edges.end(), to);
}

size_t RGV_GRAPH_BUILD::memory_bytes() const
{
  auto bytes = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
  return sizeof(*this) + bytes(L.tiles) + bytes(m_arrive) + bytes(m_out_nodes) + bytes(m_labin) + bytes(wire_base) +
         bytes(wire_len) + bytes(wire_tracks) + bytes(sector_col_of_start) + bytes(sector_row_of_start);
}

std::unique_ptr<RGV_ROUTE_GRAPH> RGV_GRAPH_BUILDER::build(const DEV_LAYOUT& layout, const RGV_GRAPH_AREA& area,
                                                          const RGV_ESTIMATES_KNOWN& estimates)
{
  auto g = std::make_unique<RGV_ROUTE_GRAPH>();
  auto b = std::make_unique<RGV_GRAPH_BUILD>(layout, *g, area);
  b->run(estimates);
  g->set_edges(b->take_edges());
  if (b->derives()) {
    g->m_derived_kslot = b->derived_slot();
    g->m_fanin_derived_entries = b->derived_entries();
    if (b->fanout_derived()) {
      g->m_fanout_derived = true;
      g->m_fanout_derived_entries = b->derived_entries();
    }
  }
  // Whether each node has fan-out (of the whole die, whatever the area).
  g->m_has_fanout.assign((size_t(g->size()) + 63) / 64, 0);
  for (uint32_t v = 0; v < g->size(); ++v)
    if (g->lists_have_fanout(v)) g->m_has_fanout[v >> 6] |= uint64_t(1) << (v & 63);
  if (b->derives()) {
    if (b->fanout_derived()) {
      // Every merged list fits the list object; the derived slot's elements
      // (no role, nothing stored) may have no fan-out at all.
      uint32_t most = 0;
      bool dead = true;
      for (uint32_t v = 0; v < g->size(); ++v) {
        const uint8_t slot = g->shape(v).kslot;
        if (g->m_role_base[slot] >= 0) most = std::max(most, g->held_fanout_size(v));
        if (slot == g->m_derived_kslot) dead = dead && !g->has_fanout(v);
      }
      MSG_ASSERT(most <= RGV_FANOUT_LIST::CAPACITY, "rgv_build");
      g->m_derived_targets_dead = dead;
    }
  }
  // The builder stays as the rule of the derived fan-in lists, and holds
  // the layout the edges of another area are built from.
  b->keep_rule_only();
  g->m_fanin_rule = std::move(b);
  give_back_scratch();
  return g;
}

void RGV_GRAPH_BUILDER::set_edge_area(RGV_ROUTE_GRAPH& g, const RGV_GRAPH_AREA& area)
{
  if (g.edge_area() == area) return;
  const auto* old = dynamic_cast<const RGV_GRAPH_BUILD*>(g.m_fanin_rule.get());
  MSG_ASSERT(old, "rgv_edge_area");
  auto b = std::make_unique<RGV_GRAPH_BUILD>(old->layout(), g, area);
  b->rebuild_edges();
  g.set_edges(b->take_edges());
  b->keep_rule_only();
  g.m_fanin_rule = std::move(b);
  g.renew_serial();  // lists a thread keeps of the old edges are stale
  give_back_scratch();
}

bool RGV_GRAPH_BUILDER::attach_rule(RGV_ROUTE_GRAPH& g, const DEV_LAYOUT& layout)
{
  auto b = std::make_unique<RGV_GRAPH_BUILD>(layout, g, g.edge_area());
  if (!b->make_rule_only()) return false;
  g.m_fanin_rule = std::move(b);
  give_back_scratch();
  return true;
}

std::unique_ptr<RGV_EDGE_STORE> RGV_GRAPH_BUILDER::whole_die_edges(const RGV_ROUTE_GRAPH& g)
{
  // Readers may be reading the graph: the build writes only its own store,
  // and the graph keeps its rule (the derived lists do not depend on the
  // area).
  const auto* rule = dynamic_cast<const RGV_GRAPH_BUILD*>(g.m_fanin_rule.get());
  MSG_ASSERT(rule, "rgv_edge_area");
  RGV_GRAPH_BUILD b(rule->layout(), const_cast<RGV_ROUTE_GRAPH&>(g), RGV_GRAPH_AREA::whole_die());
  b.rebuild_edges(true);
  return b.take_edges();
}
