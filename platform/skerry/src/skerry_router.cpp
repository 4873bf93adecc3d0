// Negotiated-congestion routing with A* searches.
//
// Per node the router keeps one 64-byte record (NODE), allocated once:
// occupancy between calls (owner: net id, SKERRY_NONE, SKERRY_BLOCKED); the
// state of one call (which net claims the node, how many nets of the call
// use it, the cost of entering it), reset through m_call_touched; the labels of one
// sink search, valid while the node carries that search's "labelled" stamp;
// stamps for "expanded", "drives the target" and "in the tree being
// extended"; and the node's fixed facts. Beside it, the fan-out lists without edges into input pins.
// No call clears anything in proportion to the graph.
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>

#include <sys/mman.h>

#include <fmt/format.h>
#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "msg/msg.h"
#include "skerry/skerry.h"
#include "skerry_graph.h"

using namespace skerry_detail;

// ------------------------------------------------------------------ trees

bool SKERRY_TREE::contains(uint32_t node) const
{
  return std::any_of(nodes.begin(), nodes.end(), [&](const SKERRY_TREE_NODE& n) { return n.node == node; });
}

uint32_t SKERRY_TREE::parent_of(uint32_t node) const
{
  for (const SKERRY_TREE_NODE& n : nodes)
    if (n.node == node) return n.parent;
  return SKERRY_NONE;
}

std::vector<uint32_t> SKERRY_TREE::path_to(uint32_t node) const
{
  std::vector<uint32_t> path;
  if (!contains(node)) return path;
  // Bounded by the tree size, so a broken tree cannot loop forever.
  for (uint32_t n = node; n != SKERRY_NONE && path.size() <= nodes.size(); n = parent_of(n)) path.push_back(n);
  if (path.size() > nodes.size()) return {};
  std::reverse(path.begin(), path.end());
  return path;
}

std::string SKERRY_RESULT::describe() const
{
  std::string out;
  for (const std::string& e : errors) out += fmt::format("error: {}\n", e);
  for (const SKERRY_UNROUTABLE& u : unroutable) {
    const uint32_t id = u.net < nets.size() ? nets[u.net].id : u.net;
    out += fmt::format("unroutable: net {} sink {} (node {}): {}\n", id, u.sink, u.node, u.reason);
  }
  for (const SKERRY_OVERUSE& o : overused) {
    std::string ids;
    for (uint32_t i : o.nets) ids += fmt::format("{}{}", ids.empty() ? "" : " ", i < nets.size() ? nets[i].id : i);
    out += fmt::format("overused: node {} by nets {}\n", o.node, ids);
  }
  if (!success && area_exits > 0)
    out += fmt::format(
        "area: the searches left the tiles whose edges the graph holds {} times; route on the whole "
        "die's graph\n",
        area_exits);
  return out;
}

RGV_GRAPH_AREA skerry_route_area(const RGV_ROUTE_GRAPH& graph, std::span<const SKERRY_NET> nets,
                                 const SKERRY_CONFIG& config, int widenings)
{
  if (config.bbox_margin < 0) return RGV_GRAPH_AREA::whole_die();
  // A search takes a node whose end lies in its box; the node's targets
  // are driven at that end and lie at most a wire's length from it (a wire
  // to the left or down has its low end there), or on the next tile.
  int step_x = 1, step_y = 1;
  for (const uint16_t k : graph.kinds()) {
    const DEV_ELEMENT_INFO* info = dev_element_info(k);
    if (!info || graph.count_of_kind(k) == 0) continue;
    if (info->cls == DEV_ELEMENT_CLASS_H_WIRE) step_x = std::max(step_x, int(info->length));
    if (info->cls == DEV_ELEMENT_CLASS_V_WIRE) step_y = std::max(step_y, int(info->length));
  }
  if (config.bbox_widenings >= 0) widenings = std::min(widenings, config.bbox_widenings);
  const int box = config.bbox_margin + std::max(0, widenings) * std::max(1, config.bbox_margin);
  const int mx = box + step_x + 1, my = box + step_y + 1;
  const int w = graph.width(), h = graph.height();
  // The boxes as a two-dimensional difference array, then its sums.
  std::vector<int32_t> diff(size_t(w + 1) * size_t(h + 1), 0);
  auto at = [&](int x, int y) -> int32_t& { return diff[size_t(x) * size_t(h + 1) + size_t(y)]; };
  for (const SKERRY_NET& net : nets) {
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    auto add = [&](uint32_t n) {
      if (n >= graph.size()) return;
      const auto [x, y] = graph.end_xy(n);
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    };
    add(net.source);
    for (const SKERRY_SINK& s : net.sinks) add(s.node);
    for (const SKERRY_TREE_NODE& t : net.tree.nodes) add(t.node);
    if (x1 < 0) continue;
    x0 = std::max(0, x0 - mx), y0 = std::max(0, y0 - my), x1 = std::min(w - 1, x1 + mx), y1 = std::min(h - 1, y1 + my);
    ++at(x0, y0);
    --at(x1 + 1, y0);
    --at(x0, y1 + 1);
    ++at(x1 + 1, y1 + 1);
  }
  RGV_GRAPH_AREA area = RGV_GRAPH_AREA::tiles(w, h);
  std::vector<int32_t> column(size_t(h), 0);  // sums over x so far, per y
  for (int x = 0; x < w; ++x) {
    int32_t run = 0;
    for (int y = 0; y < h; ++y) {
      column[size_t(y)] += at(x, y);
      run += column[size_t(y)];
      area.tile_mask[size_t(x) * size_t(h) + size_t(y)] = run > 0 ? 1 : 0;
    }
  }
  return area;
}

// ------------------------------------------------------------- the router

namespace {
// An array of n elements, allocated without construction. A large one sits
// on 2 MB pages where the kernel offers them: a search reads node records
// and fan-out lists all over the graph, and 4 kB pages would cost a page
// walk on most reads.
template <class T>
class HUGE_ARRAY {
public:
  HUGE_ARRAY() = default;
  explicit HUGE_ARRAY(size_t n) { allocate(n); }
  ~HUGE_ARRAY() { release(); }
  HUGE_ARRAY(const HUGE_ARRAY&) = delete;
  HUGE_ARRAY& operator=(const HUGE_ARRAY&) = delete;
  void allocate(size_t n)
  {
    release();
    m_n = n;
    m_align = n * sizeof(T) >= HUGE_PAGE ? HUGE_PAGE : alignof(T);
    m_p = static_cast<T*>(::operator new(bytes(), std::align_val_t(m_align)));
#ifdef MADV_HUGEPAGE
    if (m_align == HUGE_PAGE) madvise(m_p, bytes(), MADV_HUGEPAGE);
#endif
  }
  size_t size() const { return m_n; }
  T* get() const { return m_p; }
  T& operator[](size_t i) const { return m_p[i]; }
  T* begin() const { return m_p; }
  T* end() const { return m_p + m_n; }

private:
  static constexpr size_t HUGE_PAGE = size_t(2) << 20;
  // Whole huge pages, so that madvise covers the array exactly.
  size_t bytes() const
  {
    const size_t b = std::max<size_t>(1, m_n) * sizeof(T);
    return m_align == HUGE_PAGE ? (b + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE : b;
  }
  void release()
  {
    if (m_p) ::operator delete(m_p, std::align_val_t(m_align));
    m_p = nullptr;
  }
  T* m_p = nullptr;
  size_t m_n = 0;
  size_t m_align = alignof(T);
};

// An array of n elements by blocks of 2^SHIFT consecutive indexes, a block
// placed when it is first asked for: placed blocks lie one after another in
// an arena (a HUGE_ARRAY) in the order they were placed, so the memory a
// router touches follows the blocks it uses, not where their indexes fall.
// Node ids run tile by tile over the whole die; a design in the middle of a
// large die, plus the clock network's elements spread over it, would touch
// a block here and there in every 2 MB page of one flat array. The caller
// constructs a block's elements once place() returns them.
template <class T, uint32_t SHIFT>
class BLOCK_ARRAY {
public:
  static constexpr size_t BLOCK = size_t(1) << SHIFT;
  explicit BLOCK_ARRAY(size_t n) : m_n(n), m_block(blocks(n), NOT_PLACED), m_arena(blocks(n) * BLOCK) {}
  size_t size() const { return m_n; }
  T& operator[](size_t i) const { return *reinterpret_cast<T*>(m_block[i >> SHIFT] + i * sizeof(T)); }
  size_t block_count() const { return m_block.size(); }
  bool is_placed(size_t block) const { return m_block[block] != NOT_PLACED; }
  // Room for the elements of a block not placed yet, its indexes from
  // block << SHIFT on.
  T* place(size_t block)
  {
    T* p = m_arena.get() + m_placed * BLOCK;
    ++m_placed;
    m_block[block] = reinterpret_cast<uintptr_t>(p) - (block << SHIFT) * sizeof(T);
    return p;
  }
  // Blocks placed so far.
  size_t placed() const { return m_placed; }

private:
  static size_t blocks(size_t n) { return std::max<size_t>(1, (n + BLOCK - 1) >> SHIFT); }
  // Never a placed block's value: those are multiples of alignof(T) > 1
  // (modulo 2^64), this one is odd.
  static constexpr uintptr_t NOT_PLACED = ~uintptr_t(0);
  static_assert(alignof(T) > 1);
  size_t m_n = 0;
  // Per block: the address its elements would start at if the block's
  // first index were 0 (element i at m_block[i >> SHIFT] + i * sizeof(T),
  // one addition and no mask per access); NOT_PLACED until placed.
  std::vector<uintptr_t> m_block;
  HUGE_ARRAY<T> m_arena;
  size_t m_placed = 0;
};

// The fixed facts of every node of a graph of the whole die, worked out on
// the early lookahead's thread once the map is built (while the placement
// runs): a router's block build copies them instead of decoding the graph,
// and knows at once whether a node has live fan-out. 12 bytes a node. They
// are made for the nodes of a box of tiles (the whole die, or the part a
// design keeps to), column by column; the first router that takes them
// stops the build (the rest of the blocks it builds as before). Kept for
// the last graph (by serial) that had them.
struct NODE_FACT {
  int32_t delay = 0;
  uint16_t end_x = 0;
  uint16_t end_y = 0;
  uint16_t span = 0;
  uint8_t kind = 0;                      // NODE_INFO flags, and LIVE
  uint8_t look = 0;                      // its kind in the map
  static constexpr uint8_t LIVE = 0x80;  // has fan-out into a node with fan-out
};
struct NODE_FACTS {
  uint64_t serial = 0;
  std::shared_ptr<const SKERRY_LOOKAHEAD> look;  // the map whose kinds `look` holds
  HUGE_ARRAY<NODE_FACT> facts;                   // run by run
  // Runs of consecutive node ids [begin, end) (node ids run column by
  // column, row by row: a run per column of the box, one for the whole
  // die) and where their facts start; facts [0, ready) finished.
  std::vector<uint32_t> run_begin, run_end, run_at;
  std::atomic<uint32_t> ready{0};
  std::atomic<bool> stop{false};
  // The facts of nodes [begin, end) when they are finished, else null.
  const NODE_FACT* of(uint32_t begin, uint32_t end) const
  {
    const size_t r = size_t(std::upper_bound(run_begin.begin(), run_begin.end(), begin) - run_begin.begin());
    if (r == 0 || end > run_end[r - 1]) return nullptr;
    const uint32_t at = run_at[r - 1] + (begin - run_begin[r - 1]);
    if (at + (end - begin) > ready.load(std::memory_order_acquire)) return nullptr;
    return &facts[at];
  }
};
std::mutex g_facts_mutex;
std::shared_ptr<NODE_FACTS> g_facts;

// The facts of node v, as a router's block build works them out.
NODE_FACT node_fact(const RGV_VIEW& view, const SKERRY_LOOKAHEAD& look, uint32_t v)
{
  const auto node = view.node(v);
  const NODE_INFO i = view.info(node, !view.has_fanout(v));
  NODE_FACT f;
  f.delay = i.delay;
  f.end_x = i.end_x;
  f.end_y = i.end_y;
  f.span = i.span;
  f.kind = i.flags;
  f.look = view.lookahead_type(look, node);
  if (!(i.flags & NODE_INFO::F_DEAD_END))
    for (uint32_t raw : view.fanout_live_candidates(node))
      if (view.has_fanout(raw & RGV_EDGE_NODE_MASK)) {
        f.kind |= NODE_FACT::LIVE;
        break;
      }
  return f;
}

// Works out the facts of a graph's nodes (its map kept already), of every
// node or of those of the tiles given, until done or stopped.
void build_node_facts(const RGV_ROUTE_GRAPH& graph, SKERRY_FACT_TILES tiles, const std::atomic<bool>& stop)
{
  static_assert((NODE_FACT::LIVE & (NODE_INFO::F_CLOCK | NODE_INFO::F_H | NODE_INFO::F_V | NODE_INFO::F_DEAD_END |
                                    NODE_INFO::F_PARTIAL)) == 0);
  if (!graph.edge_area().whole || graph.width() <= 0 || graph.height() <= 0) return;
  // A whole die of more nodes (the large members: 3.6 M nodes, 43 MB of
  // facts) would hold the facts of far more nodes than most designs route
  // through; the part of the die a design keeps to may hold more.
  const bool whole = tiles.whole();
  tiles.x0 = std::max(0, tiles.x0);
  tiles.y0 = std::max(0, tiles.y0);
  tiles.x1 = std::min(graph.width() - 1, tiles.x1);
  tiles.y1 = std::min(graph.height() - 1, tiles.y1);
  auto f = std::make_shared<NODE_FACTS>();
  size_t count = 0;
  if (whole) {
    f->run_begin.push_back(0);
    f->run_end.push_back(graph.size());
    f->run_at.push_back(0);
    count = graph.size();
  }
  for (int x = tiles.x0; !whole && x <= tiles.x1 && tiles.y0 <= tiles.y1; ++x) {
    const uint32_t begin = graph.tile_nodes(x, tiles.y0).first, end = graph.tile_nodes(x, tiles.y1).second;
    if (!f->run_end.empty() && f->run_end.back() == begin) {
      f->run_end.back() = end;  // whole columns make one run
    } else {
      f->run_begin.push_back(begin);
      f->run_end.push_back(end);
      f->run_at.push_back(uint32_t(count));
    }
    count += end - begin;
  }
  if (count == 0 || count > (whole ? SKERRY_FACTS_WHOLE_DIE_NODES : SKERRY_FACTS_PART_NODES)) return;
  std::shared_ptr<const SKERRY_LOOKAHEAD> look = SKERRY_LOOKAHEAD::kept(graph);
  if (!look) return;
  const RGV_VIEW view(graph);
  f->serial = graph.serial();
  f->look = look;
  f->facts.allocate(count);
  {
    std::lock_guard<std::mutex> lock(g_facts_mutex);
    g_facts = f;
  }
  constexpr uint32_t CHUNK = 4096;
  for (size_t r = 0; r < f->run_begin.size(); ++r)
    for (uint32_t begin = f->run_begin[r], n = f->run_end[r]; begin < n; begin += CHUNK) {
      if (stop.load(std::memory_order_relaxed) || f->stop.load(std::memory_order_relaxed)) return;
      const uint32_t end = std::min(n, begin + CHUNK), at = f->run_at[r] + (begin - f->run_begin[r]);
      for (uint32_t v = begin; v < end; ++v) f->facts[at + (v - begin)] = node_fact(view, *look, v);
      f->ready.store(at + (end - begin), std::memory_order_release);
    }
}

// The facts of the graph's nodes when they were worked out for it and its
// map `look`, their build stopped; null otherwise.
std::shared_ptr<const NODE_FACTS> take_node_facts(const RGV_ROUTE_GRAPH& graph,
                                                  const std::shared_ptr<const SKERRY_LOOKAHEAD>& look)
{
  std::lock_guard<std::mutex> lock(g_facts_mutex);
  if (!g_facts || !look || g_facts->serial != graph.serial() || g_facts->look != look || !graph.edge_area().whole)
    return nullptr;
  g_facts->stop.store(true, std::memory_order_relaxed);
  return g_facts;
}
std::shared_ptr<const NODE_FACTS> take_node_facts(const SKERRY_EDGE_GRAPH&,
                                                  const std::shared_ptr<const SKERRY_LOOKAHEAD>&)
{
  return nullptr;
}
}  // namespace

class SKERRY_ROUTER::IMPL {
public:
  // The node records are constructed by the router core (see ROUTER_CORE).
  IMPL(uint32_t n, const SKERRY_CONFIG& config) : m_config(config), m_node(n), m_cong_base(float(config.base_cost)) {}
  virtual ~IMPL() = default;
  virtual SKERRY_RESULT route(std::span<const SKERRY_NET> nets) = 0;
  virtual std::vector<std::string> audit() const = 0;

  uint32_t size() const { return uint32_t(m_node.size()); }
  // The occupancy of node n: in its record once its block is built, else in
  // a side array, so that marking the nodes of the routes a design keeps
  // builds no block (an edit's router over a routed design would otherwise
  // build the records of nearly every node of the die). The side array holds
  // ~owner, so that its zero pages read as no owner; it is made at the first
  // such mark and its entries move into a block's records when it is built.
  uint32_t owner_of(uint32_t n) const
  {
    if (is_built(n)) return m_node[n].owner;
    return m_spare_owner ? ~m_spare_owner[n] : SKERRY_NONE;
  }
  void set_owner_of(uint32_t n, uint32_t id)
  {
    if (is_built(n)) {
      m_node[n].owner = id;
      return;
    }
    if (!m_spare_owner) m_spare_owner.reset(static_cast<uint32_t*>(std::calloc(size(), sizeof(uint32_t))));
    if (!m_spare_owner) {
      ensure(n);
      m_node[n].owner = id;
      return;
    }
    m_spare_owner[n] = ~id;
  }
  void clear_spare_owners() { m_spare_owner.reset(); }

  // Node records (and their live fan-out lists) are built by blocks of
  // consecutive node ids when a node of the block is first needed: a design
  // that uses a corner of the die touches the records of that corner only
  // (node ids run tile by tile, and the records of the blocks built lie
  // together, see BLOCK_ARRAY), and a router on a small design costs no
  // pass over the whole graph.
  static constexpr uint32_t BLOCK_SHIFT = 6;
  bool is_built(uint32_t n) const { return m_node.is_placed(n >> BLOCK_SHIFT); }
  void ensure(uint32_t n)
  {
    if (!is_built(n)) [[unlikely]]
      build_block(n >> BLOCK_SHIFT);
  }
  virtual void build_block(uint32_t block) = 0;
  // Makes the device's map of least costs when the settings ask for it and
  // the router has none yet (it costs a search of the device: only then).
  virtual void take_lookahead() {}
  // Bytes of the records and live fan-out lists built so far.
  virtual size_t state_bytes() const = 0;
  // Blocks whose records came from the nodes' facts worked out ahead.
  size_t m_blocks_from_facts = 0;
  template <class F>
  void for_each_built(F&& f)
  {
    for (uint32_t n = 0; n < size(); n += 1u << BLOCK_SHIFT)
      if (is_built(n))
        for (uint32_t v = n; v < size() && v < n + (1u << BLOCK_SHIFT); ++v) f(m_node[v]);
  }

  struct FREE {
    void operator()(uint32_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint32_t[], FREE> m_spare_owner;

  SKERRY_CONFIG m_config;
  std::function<void(const SKERRY_PASS&)> m_pass_listener;
  SKERRY_ROUTER::CRITICALITY_UPDATE m_criticality_update;

protected:
  friend class SKERRY_ROUTER;

  static constexpr uint32_t CLAIM_NONE = 0xFFFFFFFFu;
  static constexpr uint32_t CLAIM_RELEASED = 0xFFFFFFFEu;
  static constexpr uint8_t F_TOUCHED = 1;   // listed in m_call_touched
  static constexpr uint8_t F_TERMINAL = 2;  // source or sink of the claiming net
  static constexpr uint8_t F_LISTED = 4;    // scratch: already counted as overused

  // Everything a search reads of a node, in one cache line: the occupancy
  // between calls (owner), the state of one call (claim, occ, flags, cong),
  // the labels of one sink search and of the tree being extended, and the
  // node's fixed facts from the graph.
  struct alignas(64) NODE {
    // Search scratch.
    float label = std::numeric_limits<float>::infinity();  // cost used to compare paths (while labelled)
    float cost = 0.0f;                                     // accumulated cost (label without the budget term)
    int32_t delay = 0;                                     // path delay from the source, node included
    uint32_t prev = SKERRY_NONE;                           // predecessor; SKERRY_NONE for tree nodes
    uint32_t closed = 0;                                   // search stamp: labelled (even) or expanded (odd)
    uint32_t goal = 0;                                     // stamp of the search whose target the node drives
    uint32_t tree = 0;                                     // stamp of the tree pass that holds the node
    uint32_t pos = 0;                                      // its position in that tree
    // Occupancy and the call's state.
    uint32_t owner = SKERRY_NONE;
    uint32_t claim = CLAIM_NONE;  // net of the call that keeps the node (index), or released
    float cong = 0.0f;            // congestion cost of entering it (see node_cong())
    uint16_t occ = 0;             // nets of the call using the node now
    uint8_t flags = 0;
    uint8_t look = 0;  // its kind in the lookahead's map (SKERRY_LOOKAHEAD::type_of)
    // Fixed facts.
    int32_t ndelay = 0;           // the node's own delay
    uint16_t end_x = 0;
    uint16_t end_y = 0;
    uint16_t span = 0;
    uint8_t kind = 0;             // NODE_INFO flags
    uint8_t nadj = 0;             // live fan-out: nadj edges at m_live[adj] (adj 0: not made yet, 0 or not)
    uint32_t adj = 0;
  };
  static_assert(sizeof(NODE) == 64);

  // The congestion cost of entering node n, whose record is c:
  // base x (1 + span) x (1 + present x occ) x hist, with the call's base
  // cost and the pass's present factor. Each record keeps it (NODE::cong),
  // worked out again whenever a factor changes (occupancy, history, the
  // present factor), so a search reads it instead of working it out for
  // every edge; the same float operations give the same value.
  float node_cong(const NODE& c, uint32_t n) const
  {
    return m_cong_base * float(1 + c.span) * (1.0f + m_cong_present * float(c.occ)) * hist_of(n);
  }
  void update_cong(uint32_t n)
  {
    NODE& c = m_node[n];
    c.cong = node_cong(c, n);
  }
  // History costs, beside the records (only the searches' nodes' costs are
  // read on the hot path). The array holds the bits of hist ^ the bits of
  // 1.0f, so that its zero pages read as 1; it is made at the first
  // history cost above 1.
  static constexpr uint32_t ONE_BITS = 0x3F800000u;
  float hist_of(uint32_t n) const
  {
    if (!m_hist) return 1.0f;
    const uint32_t bits = m_hist[n] ^ ONE_BITS;
    float h;
    std::memcpy(&h, &bits, sizeof h);
    return h;
  }
  void set_hist(uint32_t n, float h)
  {
    uint32_t bits;
    std::memcpy(&bits, &h, sizeof bits);
    if (!m_hist) {
      if (bits == ONE_BITS) return;
      m_hist.reset(static_cast<uint32_t*>(std::calloc(size(), sizeof(uint32_t))));
      MSG_ASSERT(m_hist != nullptr, "skerry_history_costs");
    }
    m_hist[n] = bits ^ ONE_BITS;
  }

  NODE& call_state(uint32_t n)
  {
    NODE& c = m_node[n];
    if (!(c.flags & F_TOUCHED)) {
      c.flags |= F_TOUCHED;
      m_call_touched.push_back(n);
    }
    return c;
  }
  // Nodes used by more than one net of the call (occ > 1): a bit per node,
  // so that the passes' questions about overuse (is a net's tree on an
  // overused node, which nodes are overused) read a compact array instead
  // of the records of every tree node. The bits are set and cleared with
  // the occupancy (add_use(), drop_use()); every node whose bit was set
  // since the last collect_overuse() is listed in m_over_nodes (a node
  // may be listed twice, or no longer be overused), so that the bits are
  // cleared without a pass over the array. Made at the first overuse.
  bool overused(uint32_t n) const { return m_over_bits && ((m_over_bits[n >> 6] >> (n & 63)) & 1u); }
  void add_use(NODE& c, uint32_t n)
  {
    if (++c.occ == 2) {
      if (!m_over_bits) {
        m_over_bits.reset(static_cast<uint64_t*>(std::calloc((size_t(size()) + 63) / 64, sizeof(uint64_t))));
        MSG_ASSERT(m_over_bits != nullptr, "skerry_overuse_bits");
      }
      m_over_bits[n >> 6] |= uint64_t(1) << (n & 63);
      m_over_nodes.push_back(n);
    }
  }
  void drop_use(NODE& c, uint32_t n)
  {
    if (c.occ-- == 2) m_over_bits[n >> 6] &= ~(uint64_t(1) << (n & 63));
  }
  void clear_over_bits()
  {
    for (uint32_t n : m_over_nodes) m_over_bits[n >> 6] &= ~(uint64_t(1) << (n & 63));
    m_over_nodes.clear();
  }
  struct FREE64 {
    void operator()(uint64_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint64_t[], FREE64> m_over_bits;
  std::vector<uint32_t> m_over_nodes;

  void reset_call_state()
  {
    clear_over_bits();
    for (uint32_t n : m_call_touched) {
      NODE& c = m_node[n];
      c.claim = CLAIM_NONE;
      if (m_hist && m_hist[n] != 0) m_hist[n] = 0;
      c.occ = 0;
      c.flags = 0;
      c.cong = node_cong(c, n);
    }
    m_call_touched.clear();
  }
  // An even stamp s for a new search: its nodes are labelled at s and
  // expanded at s + 1, so labels of earlier searches need no clearing.
  uint32_t next_search_stamp()
  {
    m_search_stamp += 2;
    if (m_search_stamp < 2) {
      for_each_built([](NODE& x) { x.closed = x.goal = 0; });
      m_search_stamp = 2;
    }
    return m_search_stamp;
  }
  uint32_t next_stamp()
  {
    if (++m_stamp == 0) {
      for_each_built([](NODE& x) { x.tree = 0; });
      m_stamp = 1;
    }
    return m_stamp;
  }
  void mark(uint32_t n, uint32_t stamp, uint32_t pos)
  {
    m_node[n].tree = stamp;
    m_node[n].pos = pos;
  }

  // Node records, allocated without construction: the router core places
  // and constructs a block of them when one is first needed (ensure()).
  BLOCK_ARRAY<NODE, BLOCK_SHIFT> m_node;
  std::unique_ptr<uint32_t[], FREE> m_hist;
  // The base cost and present factor the records' congestion costs are
  // worked out with (float, as the searches take them).
  float m_cong_base = 1.0f;
  float m_cong_present = 0.0f;
  std::vector<uint32_t> m_call_touched;
  uint32_t m_stamp = 0;
  uint32_t m_search_stamp = 0;
};

namespace {
// A node of a tree under construction: positions index the net's tree vector.
// It carries what a search that starts from it reads of the node.
struct TNODE {
  uint32_t node;
  uint32_t parent;  // position, SKERRY_NONE for the source
  int32_t delay;    // from the source, node included
  uint16_t end_x = 0, end_y = 0;
  uint8_t kind = 0;
  bool live = false;  // has fan-out besides input pins
  uint8_t look = 0;   // its kind in the lookahead's map (NODE::look)
};

enum SINK_STATE : uint8_t { SINK_KEPT, SINK_TODO, SINK_ROUTED, SINK_FAILED };

// A run of consecutive tree positions, summed up for the search's seeds:
// the box of the nodes' end tiles and their least delay from the source.
// Every search works out each chunk's bound, and the seeds of the chunks
// whose bound comes out: longer runs cost fewer bounds and more seeds (8,
// 32 and 64 positions: 32 took the fewest instructions on the MCNC
// circuits, the pops and routes being the same).
struct TREE_CHUNK {
  static constexpr uint32_t SIZE = 32;
  uint16_t x0 = 0xFFFF, y0 = 0xFFFF, x1 = 0, y1 = 0;
  int32_t delay = std::numeric_limits<int32_t>::max();
  bool live = false;  // holds a node with live fan-out
};

struct NET_WORK {
  uint32_t index = 0;
  bool routed = false;      // negotiating in this call
  bool rippable = false;    // fixed, but may be ripped up
  std::vector<TNODE> tree;
  uint32_t kept = 0;        // tree[0, kept) stays as it is during the call
  std::vector<uint8_t> state;
  std::vector<int32_t> delay;
  std::vector<uint32_t> pin;  // per routed sink, the node its path ends at (the sink or an alternative)
  std::vector<float> crit;  // effective criticality per sink
  std::vector<uint32_t> order;
  // Per sink, the delay bound from the source (order_sinks(); made on the
  // first ordering, empty before).
  std::vector<int32_t> distance;
  // Searches stay inside the tiles of the net's terminals and given routing,
  // widened by the margin (x0 > x1: no limit).
  int x0 = 1, y0 = 1, x1 = 0, y1 = 0;
  int congested_passes = 0;  // passes that rerouted the net for overuse
  bool reorder = false;      // its sinks' criticalities changed: order them again before it is routed
  // Per sink, where its fan-in list lies in the call's copy of the lists
  // searched for (ROUTER_CORE::m_sink_fanin; count NOT_COPIED: not there).
  static constexpr uint32_t NOT_COPIED = 0xFFFFFFFFu;
  mutable std::vector<std::pair<uint32_t, uint32_t>> fanin;
  // Summaries of tree[0, summed) by runs of TREE_CHUNK::SIZE positions; every
  // change other than appending to the tree sets summed to 0.
  mutable std::vector<TREE_CHUNK> chunks;
  mutable uint32_t summed = 0;
  // Brings the summaries up to the tree's end.
  void sum_chunks() const
  {
    if (summed > tree.size()) summed = 0;
    if (summed == 0) chunks.clear();
    chunks.resize((tree.size() + TREE_CHUNK::SIZE - 1) / TREE_CHUNK::SIZE);
    for (uint32_t p = summed; p < tree.size(); ++p) {
      if (p % TREE_CHUNK::SIZE == 0) chunks[p / TREE_CHUNK::SIZE] = TREE_CHUNK{};
      TREE_CHUNK& c = chunks[p / TREE_CHUNK::SIZE];
      const TNODE& tn = tree[p];
      if (!tn.live) continue;
      c.live = true;
      c.x0 = std::min(c.x0, tn.end_x);
      c.y0 = std::min(c.y0, tn.end_y);
      c.x1 = std::max(c.x1, tn.end_x);
      c.y1 = std::max(c.y1, tn.end_y);
      c.delay = std::min(c.delay, tn.delay);
    }
    summed = uint32_t(tree.size());
  }
};

// Trees at least this large seed a search by chunks (see search()).
constexpr size_t CHUNKED_SEEDS = 64;

// The nodes a backward walk from a sink may reach before it gives up (see
// sink_cut_off()): inside the net's box before a search under a delay
// budget, anywhere after a search inside the box failed.
constexpr size_t SHORT_WALK = 64;
constexpr size_t LONG_WALK = 4096;

// A net still on overused nodes after this many passes searches a wider box
// (by the box margin) every further pass.
constexpr int BOX_GROW_PASSES = 2;

// The search frontier: a 4-ary min-heap of (estimate, node). Ties go to the
// lower node id, so the order depends on nothing but the input. A node may
// sit in it several times; only its first pop counts (see search()).
class NODE_HEAP {
public:
  // The estimate's bits above the node id: estimates are never negative, so
  // one integer comparison orders by estimate, then node.
  struct ENTRY {
    uint64_t key = 0;
    ENTRY() = default;
    ENTRY(float f, uint32_t node)
    {
      f += 0.0f;  // no negative zero
      uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      key = (uint64_t(bits) << 32) | node;
    }
    uint32_t node() const { return uint32_t(key); }
    float f() const
    {
      const uint32_t bits = uint32_t(key >> 32);
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return f;
    }
  };
  void clear() { m_n = 0; }
  bool empty() const { return m_n == 0; }
  __attribute__((always_inline)) void push(float f, uint32_t node) { push(ENTRY{f, node}); }
  // Adds an entry out of order; heapify() restores the heap.
  void append(const ENTRY& x)
  {
    if (m_n == m_cap) grow();
    m_v[m_n++] = x;
  }
  // Orders the entries as a heap, in linear time.
  void heapify()
  {
    for (size_t i = m_n >= 2 ? (m_n - 2) / 4 + 1 : 0; i-- > 0;) sift_down(i, m_v[i]);
  }
  __attribute__((always_inline)) void push(const ENTRY& x)
  {
    if (m_n == m_cap) grow();
    sift_up(m_n++, x);
  }
  // Room for n more entries: that many push_reserved() calls need no test.
  __attribute__((always_inline)) void reserve_more(size_t n)
  {
    while (m_cap - m_n < n) grow();
  }
  __attribute__((always_inline)) void push_reserved(float f, uint32_t node) { sift_up(m_n++, ENTRY{f, node}); }
  __attribute__((always_inline)) void push_entry_reserved(const ENTRY& x) { sift_up(m_n++, x); }
  // The least entry out. The last entry takes its place the bottom-up
  // way: the hole at the top walks down along the least children to a
  // leaf, then the last entry climbs from there (it came from the bottom,
  // so it seldom climbs far): one comparison fewer per level than sifting
  // it down. Keys are unique but for copies of one entry, so the entries
  // come out in the same order either way.
  ENTRY pop()
  {
    ENTRY* v = m_v.get();
    const ENTRY top = v[0];
    const size_t n = --m_n;
    if (n == 0) return top;
    const ENTRY x = v[n];
    size_t i = 0;
    for (size_t c = 1; c < n; c = 4 * i + 1) {
      const size_t best = least_child(c, n);
      v[i] = v[best];
      i = best;
    }
    sift_up(i, x);
    return top;
  }

  const ENTRY& top() const { return m_v[0]; }
  static bool before(const ENTRY& a, const ENTRY& b) { return a.key < b.key; }

private:
  // The least of the children from position c on (c < n, the heap's size).
  __attribute__((always_inline)) size_t least_child(size_t c, size_t n) const
  {
    const ENTRY* v = m_v.get();
    if (c + 4 <= n) {  // four children: the least of two pairs
      const size_t a = before(v[c + 1], v[c]) ? c + 1 : c;
      const size_t b = before(v[c + 3], v[c + 2]) ? c + 3 : c + 2;
      return before(v[b], v[a]) ? b : a;
    }
    size_t best = c;
    for (size_t k = c + 1; k < n; ++k)
      if (before(v[k], v[best])) best = k;
    return best;
  }
  // Puts x at position i or below, moving smaller children up.
  void sift_down(size_t i, const ENTRY x)
  {
    ENTRY* v = m_v.get();
    const size_t n = m_n;
    for (size_t c = 4 * i + 1; c < n; c = 4 * i + 1) {
      const size_t best = least_child(c, n);
      if (!before(v[best], x)) break;
      v[i] = v[best];
      i = best;
    }
    v[i] = x;
  }
  // Puts x at position i or above, moving larger parents down.
  __attribute__((always_inline)) void sift_up(size_t i, const ENTRY x)
  {
    ENTRY* v = m_v.get();
    while (i > 0) {
      const size_t p = (i - 1) / 4;
      if (!before(x, v[p])) break;
      v[i] = v[p];
      i = p;
    }
    v[i] = x;
  }
  __attribute__((noinline)) void grow()
  {
    const size_t cap = std::max<size_t>(64, 2 * m_cap);
    std::unique_ptr<ENTRY[]> v(new ENTRY[cap]);
    std::copy(m_v.get(), m_v.get() + m_n, v.get());
    m_v = std::move(v);
    m_cap = cap;
  }
  std::unique_ptr<ENTRY[]> m_v;  // m_v[0, m_n) is the heap; the rest, up to m_cap, is room to grow
  size_t m_n = 0;
  size_t m_cap = 0;
};

}  // namespace

template <class VIEW>
class ROUTER_CORE final : public SKERRY_ROUTER::IMPL {
public:
  template <class GRAPH>
  ROUTER_CORE(const GRAPH& g, const SKERRY_CONFIG& config)
      : IMPL(g.size(), config), m_view(g), m_look(config.lookahead ? m_view.lookahead() : nullptr)
  {
    m_facts = take_node_facts(g, m_look);
    // Room for every live fan-out list: each node takes at most its edges
    // and a length entry (a long list holds its length in front), and the
    // last list's write may land one entry past its end. Entry 0 stays
    // unused so that no list starts at 0 (adj 0: the list is not made yet).
    // Pages are touched only as lists are made.
    const size_t room = 2 + size_t(m_view.size()) + size_t(m_view.edges());
    MSG_ASSERT(room < 0xFFFFFFFFu, "skerry_live_edges");
    m_live.allocate(room);
    m_live[0] = 0;
    m_live_end = 1;
  }

  // The records of a block. A record tells whether its node has live
  // fan-out (edges not into dead ends) once a search may read it (counted():
  // the nodes of a live fan-out list when the list is made, a search's
  // target and the nodes that drive it, a tree's nodes); the list itself is
  // made when a search first expands the node (live_fanout()): a search
  // labels every node its expansions reach, and builds their blocks, but
  // expands few of them (on a small design on a large die about one node in
  // fourteen built), so the lists of the nodes only looked at would cost
  // more than their records, and looking at the fan-out of the other nodes
  // of their blocks (a decoded list each) about as much again.
  void take_lookahead() override
  {
    if (m_look || !m_config.lookahead) return;
    m_look = m_view.lookahead();
    if (!m_look) return;
    // Blocks built before take their nodes' kinds now; later ones in build_block.
    for (uint32_t v = 0; v < m_view.size(); ++v)
      if (is_built(v)) m_node[v].look = m_view.lookahead_type(*m_look, m_view.node(v));
  }
  void build_block(uint32_t block) override
  {
    const uint32_t begin = block << BLOCK_SHIFT;
    const uint32_t end = uint32_t(std::min<uint64_t>(m_view.size(), uint64_t(begin) + (1u << BLOCK_SHIFT)));
    NODE* const records = m_node.place(block);
    const NODE_FACT* facts = m_facts && m_look == m_facts->look ? m_facts->of(begin, end) : nullptr;
    if (facts) {
      // From the facts worked out ahead: the records as built below, their
      // live fan-out counted.
      ++m_blocks_from_facts;
      for (uint32_t v = begin; v < end; ++v) {
        const NODE_FACT& f = facts[v - begin];
        NODE& x = *new (records + (v - begin)) NODE{};
        x.ndelay = f.delay;
        x.end_x = f.end_x;
        x.end_y = f.end_y;
        x.span = f.span;
        x.kind = uint8_t(f.kind & ~NODE_FACT::LIVE);
        x.look = f.look;
        x.cong = node_cong(x, v);
        if (!(f.kind & NODE_INFO::F_DEAD_END)) x.nadj = (f.kind & NODE_FACT::LIVE) ? LONG_LIST : 0;
      }
    } else {
      for (uint32_t v = begin; v < end; ++v) {
        const auto node = m_view.node(v);
        const NODE_INFO i = m_view.info(node, !m_view.has_fanout(v));
        NODE& x = *new (records + (v - begin)) NODE{};
        x.ndelay = i.delay;
        x.end_x = i.end_x;
        x.end_y = i.end_y;
        x.span = i.span;
        x.kind = i.flags;
        if (m_look) x.look = m_view.lookahead_type(*m_look, node);
        x.cong = node_cong(x, v);
        // A dead end has no fan-out at all; whether any other node has live
        // fan-out is looked up when a search may first read it (counted()).
        if (!(i.flags & NODE_INFO::F_DEAD_END)) {
          x.kind |= K_UNCOUNTED;
          x.nadj = LONG_LIST;
        }
      }
    }
    // Occupancy marked before the block was built.
    if (m_spare_owner)
      for (uint32_t v = begin; v < end; ++v)
        if (uint32_t& o = m_spare_owner[v]; o != 0) {
          records[v - begin].owner = ~o;
          o = 0;
        }
  }

  // Makes the live fan-out list of node v (built, with live fan-out),
  // appended to the lists made so far (lists already read by a search stay
  // where they are), and returns where it starts. Every edge is written and
  // the position moves on past the live ones only (no branch to
  // mispredict); the spare room takes the write past the list's end. The
  // entry in front holds the length of a long list. The count is the list's
  // (a graph of an area that grew since the block was built holds more).
  __attribute__((noinline)) uint32_t make_live_fanout(uint32_t v)
  {
    NODE& x = m_node[v];
    const size_t start = m_live_end + 1;
    uint32_t* const list = m_live.get() + start;
    uint32_t* at = list;
    for (uint32_t raw : m_view.fanout_live_candidates(m_view.node(v))) {
      *at = raw;
      const uint32_t to = raw & RGV_EDGE_NODE_MASK;
      at += uint32_t(m_view.has_fanout(to));  // not into a dead end
    }
    const uint32_t k = uint32_t(at - list);
    MSG_ASSERT(start + k < m_live.size(), "skerry_live_edge_room");
    list[-1] = k;
    m_live_end = start + k;
    x.nadj = uint8_t(std::min<uint32_t>(k, LONG_LIST));
    x.kind &= uint8_t(~K_UNCOUNTED);
    x.adj = uint32_t(start);
    // The records of the list's nodes: an expansion reads them all, so
    // their blocks are built and their live fan-out counted with the list,
    // once, instead of tested on every expansion.
    for (uint32_t j = 0; j < k; ++j) counted(list[j] & RGV_EDGE_NODE_MASK);
    return x.adj;
  }

  // The record of node n (built), told whether it has live fan-out
  // (NODE::nadj 0 when it leads only into dead ends; until its list is made,
  // any other value only says that it has some).
  NODE& counted(uint32_t n)
  {
    ensure(n);
    NODE& x = m_node[n];
    if (x.kind & K_UNCOUNTED) [[unlikely]]
      look_for_live_fanout(n, x);
    return x;
  }
  __attribute__((noinline)) void look_for_live_fanout(uint32_t n, NODE& x)
  {
    x.nadj = 0;
    for (uint32_t raw : m_view.fanout_live_candidates(m_view.node(n))) {
      const uint32_t to = raw & RGV_EDGE_NODE_MASK;
      if (m_view.has_fanout(to)) {  // not into a dead end
        x.nadj = LONG_LIST;
        break;
      }
    }
    x.kind &= uint8_t(~K_UNCOUNTED);
  }

  size_t state_bytes() const override
  {
    return m_node.placed() * m_node.BLOCK * sizeof(NODE) + m_live_end * sizeof(uint32_t);
  }

  SKERRY_RESULT route(std::span<const SKERRY_NET> nets) override;
  std::vector<std::string> audit() const override;

private:
  using TARGET = typename VIEW::TARGET;

  struct SEARCH_RESULT {
    bool found = false;
    bool budget_exhausted = false;
    int32_t delay = 0;  // of the path found
  };

  bool setup(std::span<const SKERRY_NET> nets, SKERRY_RESULT& result);
  // Marks sink s's open alternatives and the nodes that drive them or the
  // sink for the search of stamp `labelled`, with their pin bits; the
  // drivers that are tree nodes without live fan-out (seeds) are listed in
  // m_alt_seeds. False when no alternative is open (nothing marked but
  // alternatives left out).
  bool mark_alternatives(const NET_WORK& w, uint32_t s, uint32_t stamp, uint32_t labelled);
  void add_error(SKERRY_RESULT& result, std::string text);
  bool prepare_tree(const SKERRY_NET& net, uint32_t i, SKERRY_RESULT& result);
  bool select_kept(uint32_t i, SKERRY_RESULT& result);
  void order_sinks(NET_WORK& w);
  void set_box(NET_WORK& w, const SKERRY_NET& net);
  void route_net(NET_WORK& w, SKERRY_RESULT& result);
  SEARCH_RESULT search(const NET_WORK& w, uint32_t sink, int32_t aim_shift, SKERRY_RESULT& result);
  template <bool PLAIN, bool CONG_ONLY, bool LOOK>
  SEARCH_RESULT search_as(const NET_WORK& w, uint32_t sink, int32_t aim_shift, SKERRY_RESULT& result);
  // Whether a search of sink s of the net estimates with the device's map
  // of least costs (SKERRY_LOOKAHEAD): for a target that is an input pin
  // (the map's paths end at one), on an ordinary net.
  bool looks_ahead(const NET_WORK& w, uint32_t s)
  {
    if (!VIEW::HAS_TILES || !m_config.lookahead || !m_look || m_nets[w.index].global) return false;
    const uint32_t sink = m_nets[w.index].sinks[s].node;
    ensure(sink);
    return (m_node[sink].kind & NODE_INFO::F_DEAD_END) != 0;
  }
  SEARCH_RESULT search_within_budget(const NET_WORK& w, uint32_t sink, SKERRY_RESULT& result);
  uint32_t rip_up(NET_WORK& w, bool partial);
  void order_for_negotiation();
  bool sink_cut_off(const NET_WORK& w, uint32_t sink, size_t limit, bool in_box);
  void rip_up_kept(NET_WORK& w);
  bool has_overuse(const NET_WORK& w) const;
  bool update_criticalities();
  // A sink's criticality as the costs use it: raised to the exponent, capped.
  // Exponent 2 (the default) multiplies: a float's square is exact in
  // double, so it is the value pow() gives, for a fraction of its cost
  // (every sink's criticality goes through here after each pass).
  float effective_criticality(float c) const
  {
    const double e = m_config.criticality_exponent;
    const double p = e == 2.0 ? double(c) * double(c) : std::pow(double(c), e);
    return float(std::min(p, m_config.max_criticality));
  }
  size_t collect_overuse(std::vector<uint32_t>* nodes);
  // Whether the next pass prices sharing a node, for the most critical sink
  // of a net on an overused node, at least as high as a free node:
  // (1 - c) x present >= 1. Before that a critical sink keeps its fast,
  // shared path whatever the others do, so passes that leave the overuse as
  // it was are no stall: the prices are still rising.
  bool sharing_outweighs_delay() const;
  // The records' congestion costs brought up to the call's base cost and
  // the pass's present factor (and history costs): every record when the
  // base cost changed, else the nodes in use, those of the trees past their
  // kept part. No other node's cost depends on the present factor (an
  // occupancy of 0 makes its term exactly 1), and only nodes in use take
  // a new history cost (an overused one).
  void set_cong_factors()
  {
    const float base = float(m_config.base_cost), present = float(m_present);
    const bool every = base != m_cong_base;
    m_cong_base = base;
    m_cong_present = present;
    if (every)
      for (uint32_t b = 0; b < m_node.block_count(); ++b) {
        if (!m_node.is_placed(b)) continue;
        const uint32_t end = std::min<uint32_t>(size(), (b + 1) << BLOCK_SHIFT);
        for (uint32_t n = b << BLOCK_SHIFT; n < end; ++n) update_cong(n);
      }
    else
      for (uint32_t i : m_order) {
        const NET_WORK& w = m_work[i];
        const TNODE* const tree = w.tree.data();
        const size_t count = w.tree.size();
        // The records lie apart: asked for a few nodes ahead.
        constexpr size_t AHEAD = 8;
        for (size_t p = w.kept; p < count; ++p) {
          if (p + AHEAD < count) __builtin_prefetch(&m_node[tree[p + AHEAD].node]);
          update_cong(tree[p].node);
        }
      }
  }
  void finish(SKERRY_RESULT& result);
  // Every node of the net's tree marked with the stamp and its position.
  // The records lie apart: asked for a few nodes ahead.
  void mark_tree(const NET_WORK& w, uint32_t stamp)
  {
    constexpr size_t AHEAD = 8;
    const TNODE* const tree = w.tree.data();
    const uint32_t count = uint32_t(w.tree.size());
    for (uint32_t p = 0; p < count; ++p) {
      if (p + AHEAD < count) __builtin_prefetch(&m_node[tree[p + AHEAD].node]);
      mark(tree[p].node, stamp, p);
    }
  }
  float budget_term(int32_t delay, uint32_t node, const TARGET& t, const SKERRY_DELAY_BUDGET& b, int32_t aim_shift) const;
  // The budget term of a node other than the target, given the lower bound
  // and the typical delay of the rest of the path from it.
  float budget_term_of_rest(int32_t delay, int32_t least_rest, int32_t typical_rest, const SKERRY_DELAY_BUDGET& b,
                            int32_t aim_shift) const
  {
    // On the way, late: the path can only get slower than delay + the lower
    // bound. Early: judged by the typical delay of the rest, since a detour
    // can add any amount; `aim_shift` corrects that guess when a search is
    // repeated.
    double miss = 0.0;
    if (b.max != std::numeric_limits<int32_t>::max()) {
      const int64_t least = int64_t(delay) + least_rest;
      const int64_t aim = int64_t(b.max) + std::min<int64_t>(aim_shift, 0);
      if (least > aim) miss += double(least - aim);
    }
    if (b.min > 0) {
      const int64_t typical = int64_t(delay) + typical_rest;
      const int64_t aim = int64_t(b.min) + aim_shift;
      if (typical < aim) miss += double(aim - typical);
    }
    return float(m_config.budget_penalty * miss);
  }

  bool is_clock(uint32_t n) const { return (m_node[n].kind & NODE_INFO::F_CLOCK) != 0; }
  // Whether an element of the clock network drives sink s of the net (the
  // nodes the search takes as the target's drivers).
  bool clock_fed(const NET_WORK& w, uint32_t s)
  {
    for (uint32_t raw : sink_fanin(w, s)) {
      if ((raw & RGV_EDGE_REDUNDANT_BIT) && !m_config.use_redundant_edges) break;
      if (counted(raw & RGV_EDGE_NODE_MASK).kind & NODE_INFO::F_CLOCK) return true;
    }
    return false;
  }
  TNODE tnode(uint32_t n, uint32_t parent, int32_t delay)
  {
    const NODE& x = counted(n);
    return TNODE{n, parent, delay, x.end_x, x.end_y, x.kind, x.nadj != 0, x.look};
  }
  BOUNDS bounds_of(uint32_t n, const TARGET& t) const { return m_view.bounds(m_node[n].end_x, m_node[n].end_y, n, t); }
  int32_t estimate_of(uint32_t n, const TARGET& t) const { return m_view.estimate_delay(m_node[n].end_x, m_node[n].end_y, n, t); }
  // BOUNDS::nodes + BOUNDS::tiles and the delay of the rest (typical or
  // bound) of node n (not the target), from the view's own answers.
  __attribute__((noinline)) std::pair<int32_t, int32_t> slow_estimate_terms(uint32_t n, int x, int y, const TARGET& t,
                                                                           bool typical) const
  {
    const BOUNDS b = m_view.bounds(x, y, n, t);
    return {b.nodes + b.tiles, typical ? m_view.estimate_delay(x, y, n, t) : b.delay};
  }
  // 1 horizontal wire, 2 vertical wire, 0 anything else.
  int orientation(uint32_t n) const
  {
    const uint8_t k = m_node[n].kind;
    return (k & NODE_INFO::F_H) ? 1 : (k & NODE_INFO::F_V) ? 2 : 0;
  }
  static constexpr uint8_t LONG_LIST = 0xFF;
  // In NODE::kind beside the NODE_INFO flags: whether the node has live
  // fan-out is not known yet (NODE::nadj holds LONG_LIST meanwhile; see
  // counted()).
  static constexpr uint8_t K_UNCOUNTED = 0x80;
  static_assert((K_UNCOUNTED & (NODE_INFO::F_CLOCK | NODE_INFO::F_H | NODE_INFO::F_V | NODE_INFO::F_DEAD_END |
                                NODE_INFO::F_PARTIAL)) == 0);
  // The live fan-out of node n, whose record is x; made on the first call.
  std::span<const uint32_t> live_fanout(uint32_t n, const NODE& x)
  {
    if (x.adj == 0 && x.nadj != 0) [[unlikely]] {
      const uint32_t adj = make_live_fanout(n);
      return {m_live.get() + adj, m_live[adj - 1]};
    }
    return {m_live.get() + x.adj, x.nadj == LONG_LIST ? m_live[x.adj - 1] : x.nadj};
  }

  VIEW m_view;
  std::shared_ptr<const SKERRY_LOOKAHEAD> m_look;  // the device's map of least costs (null: none)
  std::shared_ptr<const NODE_FACTS> m_facts;       // the nodes' facts worked out ahead (null: none)
  // The current search's estimate per tile (see search()).
  struct TILE_ESTIMATE {
    uint32_t stamp = 0;  // search stamp it was worked out for
    float h = 0.0f;
  };
  std::vector<TILE_ESTIMATE> m_tile_estimate;
  // The current search's rests of a path per tile, for the budget term (see
  // search()): the lower bound and the typical delay from a node that ends
  // there to the target.
  struct TILE_REST {
    uint32_t stamp = 0;  // search stamp they were worked out for
    int32_t least = 0;
    int32_t typical = 0;
  };
  std::vector<TILE_REST> m_tile_rest;
  uint32_t m_tile_stamp = 0;  // the last search's stamp
  // Fan-out without the edges into dead ends (input pins), each node's at
  // NODE::adj: a search reaches its own target through the target's fan-in
  // (NODE::goal) instead.
  HUGE_ARRAY<uint32_t> m_live;
  size_t m_live_end = 1;  // lists made so far: m_live[1, m_live_end)
  std::span<const SKERRY_NET> m_nets;
  std::vector<NET_WORK> m_work;
  std::vector<uint32_t> m_order;   // nets routed in this call, in routing order
  std::vector<std::pair<uint32_t, uint32_t>> m_order_key;  // scratch of order_for_negotiation
  NODE_HEAP m_heap;
  NODE_HEAP m_seeds;  // the tree nodes a search starts from, a heap of their own
  std::vector<uint32_t> m_path;
  // The current search's alternatives to its target (those it may enter),
  // ascending, and per node that drives the target or one of them (marked
  // NODE::goal by the search) a bit per pin it drives: bit k for
  // m_alt_sorted[k], the top bit for the target. The bits of a node are
  // written whenever a search with alternatives marks it, and read only
  // while the mark is that search's: they are never cleared. A node id
  // each, made at the first call with alternatives (its pages are touched
  // where the pins' drivers lie only).
  std::vector<uint32_t> m_alt_sorted;
  std::unique_ptr<uint32_t[], FREE> m_goal_bits;
  std::vector<uint32_t> m_alt_seeds;  // scratch of mark_alternatives()
  static constexpr size_t k_max_alternatives = 31;
  static constexpr uint32_t k_target_bit = 1u << 31;
  uint32_t m_found_at = SKERRY_NONE;  // the pin the current search ended at: its target or an alternative
  // The fan-in lists of the sinks searched for in this call, copied on the
  // first search of each (the graph derives them from tile patterns, and a
  // sink is searched for again in every pass that reroutes it), up to
  // SINK_FANIN_ROOM entries; beyond, a search reads a scratch copy.
  static constexpr size_t SINK_FANIN_ROOM = size_t(1) << 20;
  std::vector<uint32_t> m_sink_fanin;
  std::vector<uint32_t> m_fanin_scratch;
  std::span<const uint32_t> sink_fanin(const NET_WORK& w, uint32_t s)
  {
    std::pair<uint32_t, uint32_t>& at = w.fanin[s];
    if (at.second == NET_WORK::NOT_COPIED) [[unlikely]] {
      const bool keep = m_sink_fanin.size() < SINK_FANIN_ROOM;
      std::vector<uint32_t>& out = keep ? m_sink_fanin : m_fanin_scratch;
      if (!keep) out.clear();
      const size_t start = out.size();
      const auto fanin = m_view.fanin(m_nets[w.index].sinks[s].node);
      // Copied at once, up to the redundant edges (they come last) unless
      // the call takes them.
      size_t k = 0;
      if (m_config.use_redundant_edges)
        k = fanin.size();
      else
        while (k < fanin.size() && !(fanin[k] & RGV_EDGE_REDUNDANT_BIT)) ++k;
      out.insert(out.end(), fanin.data(), fanin.data() + k);
      if (!keep) return {out.data(), out.size()};
      at = {uint32_t(start), uint32_t(out.size() - start)};
    }
    return {m_sink_fanin.data() + at.first, at.second};
  }
  // The drivers of the sinks' alternatives, copied on a search's first
  // look at each (as m_sink_fanin, up to PIN_FANIN_ROOM entries): node ids
  // without the edge bits, the redundant edges left out unless the call
  // takes them, each node's record built and its live fan-out counted.
  static constexpr size_t PIN_FANIN_ROOM = size_t(1) << 22;
  boost::unordered_flat_map<uint32_t, std::pair<uint32_t, uint32_t>> m_pin_fanin_at;
  std::vector<uint32_t> m_pin_fanin;
  std::vector<uint32_t> m_pin_fanin_scratch;
  std::span<const uint32_t> pin_drivers(uint32_t pin)
  {
    if (auto it = m_pin_fanin_at.find(pin); it != m_pin_fanin_at.end())
      return {m_pin_fanin.data() + it->second.first, it->second.second};
    const bool keep = m_pin_fanin.size() < PIN_FANIN_ROOM;
    std::vector<uint32_t>& out = keep ? m_pin_fanin : m_pin_fanin_scratch;
    if (!keep) out.clear();
    const size_t start = out.size();
    for (uint32_t raw : m_view.fanin(pin)) {
      if ((raw & RGV_EDGE_REDUNDANT_BIT) && !m_config.use_redundant_edges) break;  // they come last
      const uint32_t u = raw & RGV_EDGE_NODE_MASK;
      counted(u);
      out.push_back(u);
    }
    if (!keep) return {out.data(), out.size()};
    m_pin_fanin_at.emplace(pin, std::pair<uint32_t, uint32_t>{uint32_t(start), uint32_t(out.size() - start)});
    return {m_pin_fanin.data() + start, out.size() - start};
  }
  std::vector<NODE*> m_fan_records;  // scratch of search(): the records of an expanded node's fan-out
  std::vector<uint8_t> m_keep;     // scratch of rip_up
  std::vector<uint32_t> m_newpos;
  std::vector<std::vector<int32_t>> m_update_delay;   // scratch of update_criticalities
  std::vector<std::vector<float>> m_update_crit;      // the sinks' criticalities as last given
  std::vector<std::vector<float>> m_update_scratch;   // the update's copy of them
  double m_present = 0.0;          // present-overuse factor of the current pass
  bool m_unboxed = false;          // the current search ignores the net's box
  bool m_take_alternatives = true;  // the current pass's searches may end at a sink's alternatives
  size_t m_error_count = 0;
};

template <class VIEW>
void ROUTER_CORE<VIEW>::add_error(SKERRY_RESULT& result, std::string text)
{
  ++m_error_count;
  if (result.errors.size() < 20) result.errors.push_back(std::move(text));
}

// How far a path misses a budget (ps).
static int64_t budget_miss(int64_t delay, const SKERRY_DELAY_BUDGET& b)
{
  if (delay > b.max) return delay - b.max;
  if (delay < b.min) return b.min - delay;
  return 0;
}

template <class VIEW>
float ROUTER_CORE<VIEW>::budget_term(int32_t delay, uint32_t node, const TARGET& t, const SKERRY_DELAY_BUDGET& b,
                                     int32_t aim_shift) const
{
  if (node == t.node) return float(m_config.budget_penalty * double(budget_miss(delay, b)));
  const bool late = b.max != std::numeric_limits<int32_t>::max();
  return budget_term_of_rest(delay, late ? bounds_of(node, t).delay : 0, b.min > 0 ? estimate_of(node, t) : 0, b,
                             aim_shift);
}

// Validates the call and builds the per-net work: kept routing, claims on
// the nodes. False when the input is bad (errors in the result).
template <class VIEW>
bool ROUTER_CORE<VIEW>::setup(std::span<const SKERRY_NET> nets, SKERRY_RESULT& result)
{
  for (const std::string& p : m_config.check()) add_error(result, p);
  if (nets.size() >= CLAIM_RELEASED) {
    add_error(result, fmt::format("{} nets are more than one call can route", nets.size()));
    return false;
  }
  const uint32_t n_nodes = size();
  // The records of every node the nets name.
  for (const SKERRY_NET& net : nets) {
    if (net.source < n_nodes) ensure(net.source);
    for (const SKERRY_SINK& sk : net.sinks) {
      if (sk.node < n_nodes) ensure(sk.node);
      for (uint32_t a : sk.alternatives)
        if (a < n_nodes) counted(a);
    }
    for (const SKERRY_TREE_NODE& tn : net.tree.nodes) {
      if (tn.node < n_nodes) ensure(tn.node);
      if (tn.parent < n_nodes) ensure(tn.parent);
    }
  }
  // Net ids: unique and in range.
  {
    std::vector<std::pair<uint32_t, uint32_t>> ids;
    ids.reserve(nets.size());
    for (uint32_t i = 0; i < nets.size(); ++i) ids.emplace_back(nets[i].id, i);
    std::sort(ids.begin(), ids.end());
    for (size_t k = 0; k < ids.size(); ++k) {
      if (ids[k].first > SKERRY_MAX_NET_ID) add_error(result, fmt::format("net id {} is above the largest id {}", ids[k].first, SKERRY_MAX_NET_ID));
      if (k > 0 && ids[k].first == ids[k - 1].first)
        add_error(result, fmt::format("nets {} and {} of the call share the id {}", ids[k - 1].second, ids[k].second, ids[k].first));
    }
  }
  auto name = [&](uint32_t i) { return fmt::format("net {}", nets[i].id); };
  // Terminals: sources and sinks, claimed by their net.
  for (uint32_t i = 0; i < nets.size(); ++i) {
    const SKERRY_NET& net = nets[i];
    if (net.sinks.empty()) add_error(result, fmt::format("{} has no sinks", name(i)));
    // `what` names the terminal in a message (made only for one).
    auto claim_terminal = [&](uint32_t node, auto&& what) {
      if (node >= n_nodes) {
        add_error(result, fmt::format("{} of {} is node {}, outside the graph (0..{})", what(), name(i), node,
                                      int64_t(n_nodes) - 1));
        return;
      }
      if (m_node[node].owner == SKERRY_BLOCKED) {
        add_error(result, fmt::format("{} of {} is {}, a blocked node", what(), name(i), m_view.describe(node)));
        return;
      }
      if (m_node[node].owner != SKERRY_NONE && m_node[node].owner != net.id) {
        add_error(result, fmt::format("{} of {} is {}, used by net {}", what(), name(i), m_view.describe(node),
                                      m_node[node].owner));
        return;
      }
      if (!net.global && is_clock(node)) {
        add_error(result, fmt::format("{} of {} is {} on the clock network; only global nets may use it", what(),
                                      name(i), m_view.describe(node)));
        return;
      }
      NODE& c = call_state(node);
      if (c.claim == i) {
        add_error(result,
                  fmt::format("{} of {} is {}, which the net names twice", what(), name(i), m_view.describe(node)));
        return;
      }
      if (c.claim != CLAIM_NONE) {
        add_error(result, fmt::format("{} of {} is {}, also a terminal of {}", what(), name(i), m_view.describe(node),
                                      name(c.claim)));
        return;
      }
      c.claim = i;
      c.flags |= F_TERMINAL;
    };
    if (!net.register_source) {
      claim_terminal(net.source, [] { return std::string("the source"); });
    } else if (net.source >= n_nodes) {
      add_error(result, fmt::format("the source of {} is node {}, outside the graph (0..{})", name(i), net.source,
                                    int64_t(n_nodes) - 1));
    } else if (m_node[net.source].owner == SKERRY_BLOCKED) {
      add_error(result, fmt::format("the source of {} is {}, a blocked node", name(i), m_view.describe(net.source)));
    } else if (!net.global && is_clock(net.source)) {
      add_error(result, fmt::format("the source of {} is {} on the clock network; only global nets may use it", name(i),
                                    m_view.describe(net.source)));
    }
    for (size_t s = 0; s < net.sinks.size(); ++s) {
      const SKERRY_SINK& sink = net.sinks[s];
      claim_terminal(sink.node, [s] { return fmt::format("sink {}", s); });
      if (sink.node < n_nodes && !m_view.fanin_complete(sink.node))
        add_error(result, fmt::format("sink {} of {} is {}, outside the tiles whose edges the graph holds", s, name(i),
                                      m_view.describe(sink.node)));
      if (!(sink.criticality >= 0.0f && sink.criticality <= 1.0f))
        add_error(result, fmt::format("sink {} of {} has criticality {}, outside [0, 1]", s, name(i), sink.criticality));
      if (sink.budget.min > sink.budget.max)
        add_error(result, fmt::format("sink {} of {} has a delay budget with min {} ps above max {} ps", s, name(i),
                                      sink.budget.min, sink.budget.max));
      if (net.global && !sink.alternatives.empty())
        add_error(result,
                  fmt::format("sink {} of {} has alternatives, which a global net's sinks cannot take", s, name(i)));
      for (uint32_t a : sink.alternatives) {
        if (a >= n_nodes) {
          add_error(result, fmt::format("an alternative of sink {} of {} is node {}, outside the graph (0..{})", s,
                                        name(i), a, int64_t(n_nodes) - 1));
        } else if (a == sink.node || !(m_node[a].kind & NODE_INFO::F_DEAD_END) || is_clock(a) ||
                   !m_view.fanin_complete(a)) {
          add_error(result, fmt::format("an alternative of sink {} of {} is {}, not another input pin the graph "
                                        "holds the fan-in of",
                                        s, name(i), m_view.describe(a)));
        }
      }
    }
  }
  if (m_error_count > 0) return false;

  m_work.assign(nets.size(), NET_WORK{});
  for (uint32_t i = 0; i < nets.size(); ++i)
    if (!prepare_tree(nets[i], i, result)) return false;
  for (uint32_t i = 0; i < nets.size(); ++i)
    if (m_work[i].routed && !select_kept(i, result)) return false;
  return m_error_count == 0;
}

// Checks a net's given tree and claims its nodes for the net.
template <class VIEW>
bool ROUTER_CORE<VIEW>::prepare_tree(const SKERRY_NET& net, uint32_t i, SKERRY_RESULT& result)
{
  NET_WORK& w = m_work[i];
  w.index = i;
  const size_t ns = net.sinks.size();
  w.state.assign(ns, SINK_TODO);
  w.delay.assign(ns, -1);
  w.pin.assign(ns, SKERRY_NONE);
  w.crit.assign(ns, 0.0f);
  w.fanin.assign(ns, {0u, NET_WORK::NOT_COPIED});
  float max_crit = 0.0f;
  for (size_t s = 0; s < ns; ++s) {
    w.crit[s] = effective_criticality(net.sinks[s].criticality);
    max_crit = std::max(max_crit, net.sinks[s].criticality);
  }
  w.routed = !net.fixed;
  w.rippable = net.fixed && m_config.rip_up_kept_nets && max_crit < m_config.rip_up_criticality_limit;

  const std::string name = fmt::format("net {}", net.id);
  const auto& given = net.tree.nodes;
  const uint32_t stamp = next_stamp();
  w.tree.clear();
  w.tree.reserve(given.size());
  for (size_t k = 0; k < given.size(); ++k) {
    const SKERRY_TREE_NODE& tn = given[k];
    if (tn.node >= size()) {
      add_error(result, fmt::format("the tree of {} holds node {}, outside the graph", name, tn.node));
      return false;
    }
    if (m_node[tn.node].tree == stamp) {
      add_error(result, fmt::format("the tree of {} holds {} twice", name, m_view.describe(tn.node)));
      return false;
    }
    uint32_t parent = SKERRY_NONE;
    if (k == 0) {
      if (tn.node != net.source || tn.parent != SKERRY_NONE) {
        add_error(result, fmt::format("the tree of {} does not start at its source {}", name, m_view.describe(net.source)));
        return false;
      }
    } else {
      if (tn.parent >= size() || m_node[tn.parent].tree != stamp) {
        add_error(result, fmt::format("in the tree of {}, the parent {} of {} is not listed before it", name, tn.parent,
                                      m_view.describe(tn.node)));
        return false;
      }
      if (!net.tree_edges_checked && !m_view.has_edge(tn.parent, tn.node)) {
        add_error(result, fmt::format("in the tree of {}, {} does not drive {}", name, m_view.describe(tn.parent),
                                      m_view.describe(tn.node)));
        return false;
      }
      parent = m_node[tn.parent].pos;
    }
    if (k == 0 && net.register_source) {
      // The register's wire belongs to the net ending at its data input.
      mark(tn.node, stamp, 0);
      w.tree.push_back(tnode(tn.node, SKERRY_NONE, m_node[tn.node].ndelay));
      continue;
    }
    const uint32_t owner = m_node[tn.node].owner;
    // A blocked node may stand on a path the call rips up (select_kept checks).
    if (owner == SKERRY_BLOCKED && net.fixed) {
      add_error(result, fmt::format("the tree of {} uses {}, a blocked node", name, m_view.describe(tn.node)));
      return false;
    }
    if (owner != SKERRY_NONE && owner != SKERRY_BLOCKED && owner != net.id) {
      add_error(result, fmt::format("the tree of {} uses {}, owned by net {}", name, m_view.describe(tn.node), owner));
      return false;
    }
    if (!net.global && is_clock(tn.node)) {
      add_error(result, fmt::format("the tree of {} uses {} on the clock network", name, m_view.describe(tn.node)));
      return false;
    }
    NODE& c = call_state(tn.node);
    if (c.claim != CLAIM_NONE && c.claim != i) {
      add_error(result, fmt::format("the tree of {} uses {}, which belongs to net {}", name, m_view.describe(tn.node),
                                    m_nets[c.claim].id));
      return false;
    }
    c.claim = i;
    mark(tn.node, stamp, uint32_t(k));
    const int32_t d = m_node[tn.node].ndelay + (parent == SKERRY_NONE ? 0 : w.tree[parent].delay);
    w.tree.push_back(tnode(tn.node, parent, d));
  }
  set_box(w, net);
  if (net.fixed) {
    w.kept = uint32_t(w.tree.size());
    for (size_t s = 0; s < ns; ++s) {
      const uint32_t t = net.sinks[s].node;
      if (m_node[t].tree == stamp) {
        w.state[s] = SINK_KEPT;
        w.delay[s] = w.tree[m_node[t].pos].delay;
      }
    }
  }
  return true;
}

template <class VIEW>
void ROUTER_CORE<VIEW>::set_box(NET_WORK& w, const SKERRY_NET& net)
{
  w.x0 = 1, w.y0 = 1, w.x1 = 0, w.y1 = 0;
  if (!VIEW::HAS_TILES || m_config.bbox_margin < 0) return;
  int x0 = int(m_node[net.source].end_x), x1 = x0, y0 = int(m_node[net.source].end_y), y1 = y0;
  auto add = [&](uint32_t n) {
    x0 = std::min(x0, int(m_node[n].end_x));
    x1 = std::max(x1, int(m_node[n].end_x));
    y0 = std::min(y0, int(m_node[n].end_y));
    y1 = std::max(y1, int(m_node[n].end_y));
  };
  for (const SKERRY_SINK& s : net.sinks) add(s.node);
  for (const TNODE& tn : w.tree) add(tn.node);
  const int m = m_config.bbox_margin;
  w.x0 = x0 - m, w.y0 = y0 - m, w.x1 = x1 + m, w.y1 = y1 + m;
}

// A routed net keeps the paths to its sinks that are reached and not marked
// for rerouting; the rest of its given tree is released for the call.
template <class VIEW>
bool ROUTER_CORE<VIEW>::select_kept(uint32_t i, SKERRY_RESULT& result)
{
  const SKERRY_NET& net = m_nets[i];
  NET_WORK& w = m_work[i];
  const size_t ns = net.sinks.size();
  std::vector<TNODE> tree = std::move(w.tree);
  uint32_t stamp = next_stamp();
  for (uint32_t p = 0; p < tree.size(); ++p) mark(tree[p].node, stamp, p);
  std::vector<uint8_t> keep(tree.size(), 0);
  if (!tree.empty()) keep[0] = 1;
  for (size_t s = 0; s < ns; ++s) {
    const uint32_t t = net.sinks[s].node;
    if (net.sinks[s].reroute || m_node[t].tree != stamp) continue;
    for (uint32_t p = m_node[t].pos; p != SKERRY_NONE && !keep[p]; p = tree[p].parent) keep[p] = 1;
  }
  std::vector<uint32_t> newpos(tree.size(), SKERRY_NONE);
  w.tree.clear();
  for (size_t k = 0; k < tree.size(); ++k) {
    const uint32_t node = tree[k].node;
    if (!keep[k]) {
      NODE& c = call_state(node);
      if (!(c.flags & F_TERMINAL)) c.claim = m_node[node].owner == SKERRY_BLOCKED ? CLAIM_NONE : CLAIM_RELEASED;
      continue;
    }
    if (m_node[node].owner == SKERRY_BLOCKED) {
      add_error(result, fmt::format("the kept routing of net {} uses {}, a blocked node; reroute the sinks behind it",
                                    net.id, m_view.describe(node)));
      return false;
    }
    newpos[k] = uint32_t(w.tree.size());
    TNODE kept = tree[k];
    if (kept.parent != SKERRY_NONE) kept.parent = newpos[kept.parent];
    w.tree.push_back(kept);
  }
  if (w.tree.empty()) w.tree.push_back(tnode(net.source, SKERRY_NONE, m_node[net.source].ndelay));
  w.kept = uint32_t(w.tree.size());
  stamp = next_stamp();
  mark_tree(w, stamp);
  for (size_t s = 0; s < ns; ++s) {
    const uint32_t t = net.sinks[s].node;
    if (!net.sinks[s].reroute && m_node[t].tree == stamp) {
      w.state[s] = SINK_KEPT;
      w.delay[s] = w.tree[m_node[t].pos].delay;
    }
  }
  order_sinks(w);
  return true;
}

// Sinks in order of criticality, then nearest to the source first, then as given.
// Kept sinks are never searched for (a sink becomes kept or stops being so
// only where the order is made again): they follow the others as given, and
// a net that gains one sink next to hundreds it keeps sorts that one alone.
template <class VIEW>
void ROUTER_CORE<VIEW>::order_sinks(NET_WORK& w)
{
  const SKERRY_NET& net = m_nets[w.index];
  const size_t ns = net.sinks.size();
  // The source and the sinks stay where they are: their bounds are worked
  // out once per call.
  std::vector<int32_t>& distance = w.distance;
  if (distance.size() != ns) {
    distance.resize(ns);
    for (uint32_t s = 0; s < ns; ++s) distance[s] = bounds_of(net.source, m_view.target(net.sinks[s].node)).delay;
  }
  w.order.clear();
  w.order.reserve(ns);
  for (uint32_t s = 0; s < ns; ++s)
    if (w.state[s] != SINK_KEPT) w.order.push_back(s);
  std::stable_sort(w.order.begin(), w.order.end(), [&](uint32_t a, uint32_t b) {
    if (w.crit[a] != w.crit[b]) return w.crit[a] > w.crit[b];
    return distance[a] < distance[b];
  });
  for (uint32_t s = 0; s < ns; ++s)
    if (w.state[s] == SINK_KEPT) w.order.push_back(s);
}

// One search, compiled apart for the plain cases (no delay budget, no bend
// cost, no kept net to rip up; and of those, a sink of criticality 0) so
// that the relaxation carries no code for what they leave out. The costs
// are the same in every variant.
template <class VIEW>
typename ROUTER_CORE<VIEW>::SEARCH_RESULT ROUTER_CORE<VIEW>::search(const NET_WORK& w, uint32_t s, int32_t aim_shift, SKERRY_RESULT& result)
{
  // Each kind of search compiled apart: the tests that tell them apart
  // leave the relaxation, which runs for every edge.
  const bool look = looks_ahead(w, s);
  if (m_nets[w.index].sinks[s].budget.is_bounded() || m_config.bend_cost != 0.0 || m_config.rip_up_kept_nets)
    return look ? search_as<false, false, true>(w, s, aim_shift, result)
                : search_as<false, false, false>(w, s, aim_shift, result);
  if (w.crit[s] == 0.0f)
    return look ? search_as<true, true, true>(w, s, aim_shift, result)
                : search_as<true, true, false>(w, s, aim_shift, result);
  return look ? search_as<true, false, true>(w, s, aim_shift, result)
              : search_as<true, false, false>(w, s, aim_shift, result);
}

template <class VIEW>
template <bool PLAIN, bool CONG_ONLY, bool LOOK>
typename ROUTER_CORE<VIEW>::SEARCH_RESULT ROUTER_CORE<VIEW>::search_as(const NET_WORK& w, uint32_t s, int32_t aim_shift,
                                                                       SKERRY_RESULT& result)
{
  const SKERRY_NET& net = m_nets[w.index];
  const SKERRY_SINK& sink = net.sinks[s];
  const uint32_t net_index = w.index;
  const TARGET t = m_view.target(sink.node);
  counted(sink.node);  // relaxed from the nodes that drive it
  const float crit = CONG_ONLY ? 0.0f : w.crit[s];
  const float cong_w = 1.0f - crit;
  const float delay_w = CONG_ONLY ? 0.0f : float(crit * m_config.delay_cost);
  const float base = float(m_config.base_cost);
  const float bend = PLAIN ? 0.0f : float(m_config.bend_cost);
  const float rip = float(m_config.rip_up_cost);
  // The A* estimate. The congestion part is a lower bound (a node costs at
  // least base x (1 + its span), and the spans must cover the distance)
  // weighted by the A* factor. The delay part is a lower bound with an A*
  // factor of 1 or less (optimal paths) and the typical delay of the rest
  // above it (the bound is about half the typical delay, and critical
  // searches would flood). Global nets run on the clock network, where the
  // bounds do not hold: Dijkstra there. But an input that no element of the
  // clock network drives (a clock buffer's input, reached over the general
  // routing from a pin or a cell) is reached over nodes where they hold:
  // with SKERRY_CONFIG::global_estimate such a search takes the estimate,
  // weighted 1 at most, so that it still finds a path of least cost, and
  // walks towards the input instead of through every node of the net's box.
  const bool estimated = !net.global || (m_config.global_estimate && !clock_fed(w, s));
  const double factor = net.global ? std::min(1.0, m_config.astar_factor) : m_config.astar_factor;
  const float h_nodes = estimated ? float(cong_w * factor) : 0.0f;
  const float h_delay = estimated ? delay_w : 0.0f;
  const bool typical_delay = factor > 1.0;
  const bool budgeted = !PLAIN && sink.budget.is_bounded();
  const bool redundant = m_config.use_redundant_edges;
  const uint64_t limit = m_config.max_heap_ops > 0 ? uint64_t(m_config.max_heap_ops) : std::numeric_limits<uint64_t>::max();
  const uint32_t stamp = m_stamp;
  const uint32_t labelled = next_search_stamp();
  const uint32_t closed = labelled + 1;
  const bool boxed = VIEW::HAS_TILES && w.x0 <= w.x1 && !m_unboxed;
  // The box as offsets: a node lies inside when (x - box_x) and (y - box_y),
  // taken unsigned, are at most the box's width and height.
  const int box_x = boxed ? w.x0 : 0, box_y = boxed ? w.y0 : 0;
  const uint32_t box_w = boxed ? uint32_t(w.x1 - w.x0) : UINT32_MAX, box_h = boxed ? uint32_t(w.y1 - w.y0) : UINT32_MAX;
  const uint8_t off_kind = net.global ? 0 : NODE_INFO::F_CLOCK;  // never entered

  // Of node n, whose signal leaves at (x, y). Where the view has tables of
  // its terms per distance, the estimate depends on the tile alone (but for
  // a wire at the target's tile): each tile's is worked out once per search
  // and kept in m_tile_estimate under the search's stamp. Else the view's
  // own answers.
  const bool no_estimate = h_nodes == 0.0f && h_delay == 0.0f;
  const float h_cong = h_nodes * base;
  const auto* tables = m_view.estimate_tables();
  const int32_t* st_x = tables ? tables->steps_tiles_x.data() : nullptr;
  const int32_t* st_y = tables ? tables->steps_tiles_y.data() : nullptr;
  const int32_t* rest_x = tables ? (typical_delay ? tables->typ_x : tables->min_x).data() : nullptr;
  const int32_t* rest_y = tables ? (typical_delay ? tables->typ_y : tables->min_y).data() : nullptr;
  const uint32_t table_w = tables ? uint32_t(tables->steps_tiles_x.size()) : 0;
  const uint32_t table_h = tables ? uint32_t(tables->steps_tiles_y.size()) : 0;
  // Search stamps only grow until they wrap around (a walk may take the
  // stamp that wraps): then the kept estimates go.
  if (m_tile_estimate.size() != size_t(table_w) * table_h || labelled <= m_tile_stamp) {
    m_tile_estimate.assign(size_t(table_w) * table_h, TILE_ESTIMATE{});
    m_tile_rest.assign(size_t(table_w) * table_h, TILE_REST{});
  }
  m_tile_stamp = labelled;
  TILE_ESTIMATE* const tile_estimate = m_tile_estimate.data();
  TILE_REST* const tile_rest = m_tile_rest.data();
  auto terms_at = [&](uint32_t n, int x, int y, uint32_t dx, uint32_t dy) __attribute__((always_inline)) {
    if (dx < table_w && dy < table_h)
      return std::pair<int32_t, int32_t>{1 + st_x[dx] + st_y[dy], rest_x[dx] + rest_y[dy] + t.delay};
    return slow_estimate_terms(n, x, y, t, typical_delay);
  };
  // Without a delay part the estimate is the congestion part alone.
  auto combine = [&](int32_t steps, int32_t rest) __attribute__((always_inline)) {
    return CONG_ONLY ? h_cong * float(steps) : h_cong * float(steps) + h_delay * float(rest);
  };
  // The target's own tile and the tile its signal ends at are never kept:
  // the target's estimate is 0, and a wire that ends at the target's tile
  // may or may not drive it. So a tile kept under the search's stamp is
  // the whole answer.
  const uint32_t target_end_x = VIEW::HAS_TILES ? m_node[t.node].end_x : 0;
  const uint32_t target_end_y = VIEW::HAS_TILES ? m_node[t.node].end_y : 0;
  auto estimate_first = [&](uint32_t n, int x, int y, uint8_t kind) __attribute__((noinline))->float
  {
    if (no_estimate || n == t.node) return 0.0f;
    if constexpr (VIEW::HAS_TILES) {
      const bool target_tile = x == t.x && y == t.y;
      if (target_tile && (kind & (NODE_INFO::F_H | NODE_INFO::F_V)) && m_node[n].goal != labelled) {
        // A wire that ends at the target's tile without driving the target:
        // the path must leave the tile on one more wire and come back on
        // another (two more nodes, two more tiles).
        const auto [steps, rest] = terms_at(n, x, y, 0, 0);
        return combine(steps + 4, rest);
      }
      const auto [steps, rest] = terms_at(n, x, y, uint32_t(std::abs(t.x - x)), uint32_t(std::abs(t.y - y)));
      const float h = combine(steps, rest);
      if (uint32_t(x) < table_w && uint32_t(y) < table_h && !target_tile &&
          !(uint32_t(x) == target_end_x && uint32_t(y) == target_end_y)) {
        TILE_ESTIMATE& e = tile_estimate[size_t(y) * table_w + uint32_t(x)];
        e.stamp = labelled;
        e.h = h;
      }
      return h;
    } else {
      const auto [steps, rest] = slow_estimate_terms(n, x, y, t, typical_delay);
      return combine(steps, rest);
    }
  };
  // With the device's map of least costs (SKERRY_LOOKAHEAD), for a target
  // that is an input pin (the map's paths end at one): the least
  // congestion-free cost and the least delay of the rest from the node's
  // kind and its offset to the target's tile, the pin added, the whole
  // weighted by the A* factor.
  const SKERRY_LOOKAHEAD* const look = LOOK ? m_look.get() : nullptr;
  const float look_cong = float(m_config.astar_factor) * cong_w * base;
  const float look_delay = float(m_config.astar_factor) * delay_w;
  const float look_pin = look_cong + look_delay * float(t.delay);
  // The map's entries of kind 0 at offset (0, 0) from the target: a node
  // of kind k ending at (x, y) reads look_here[k x plane - (y x row + x)].
  SKERRY_LOOKAHEAD::FLAT look_flat{};
  const SKERRY_LOOKAHEAD::ENTRY* look_here = nullptr;
  if constexpr (VIEW::HAS_TILES && LOOK) {
    look_flat = look->flat();
    look_here = look_flat.origin + (ptrdiff_t(t.y) * look_flat.row + t.x);
  }
  auto look_estimate = [&](uint32_t n, int x, int y, uint8_t type) __attribute__((always_inline))->float
  {
    if constexpr (VIEW::HAS_TILES) {
      if (n == t.node) return 0.0f;
      const int dx = t.x - x, dy = t.y - y;
      // At the target's tile without driving it: through one more node.
      const SKERRY_LOOKAHEAD::ENTRY e =
          (dx | dy) == 0 && m_node[n].goal != labelled ? look->away(type) : look->at(type, dx, dy);
      return look_cong * float(e.units) + look_delay * float(e.delay) + look_pin;
    } else {
      return 0.0f;
    }
  };
  const bool direct = CONG_ONLY && tables && !no_estimate;
  // A global net's search with an estimate may still go through the clock
  // network: its nodes, whose spans and places the tables do not describe,
  // are estimated 0.
  const bool clock_unestimated = net.global && estimated;
  auto estimate_at = [&](uint32_t n, int x, int y, uint8_t kind, uint8_t type) __attribute__((always_inline))->float
  {
    if constexpr (LOOK) return look_estimate(n, x, y, type);
    if (clock_unestimated && (kind & NODE_INFO::F_CLOCK)) [[unlikely]]
      return 0.0f;
    if constexpr (VIEW::HAS_TILES && CONG_ONLY) {
      // Without a delay part the estimate is one product: cheaper to work
      // out than to keep.
      const uint32_t dx = uint32_t(std::abs(t.x - x)), dy = uint32_t(std::abs(t.y - y));
      if (direct && (dx | dy) != 0 && dx < table_w && dy < table_h && n != t.node) [[likely]]
        return h_cong * float(1 + st_x[dx] + st_y[dy]);
    } else if constexpr (VIEW::HAS_TILES) {
      if (uint32_t(x) < table_w && uint32_t(y) < table_h) {
        const TILE_ESTIMATE& e = tile_estimate[size_t(y) * table_w + uint32_t(x)];
        if (e.stamp == labelled) [[likely]]
          return e.h;
      }
    }
    return estimate_first(n, x, y, kind);
  };

  // The budget term of a label. Where the view has tables, the rests of a
  // path from a node other than the target depend on its tile alone: each
  // tile's are worked out once per search, like the estimate.
  auto budget_at = [&](int32_t delay, uint32_t n, int x, int y) __attribute__((always_inline))
  {
    if (tables && n != t.node && uint32_t(x) < table_w && uint32_t(y) < table_h) {
      TILE_REST& r = tile_rest[size_t(y) * table_w + uint32_t(x)];
      if (r.stamp != labelled) {
        r.stamp = labelled;
        r.least = bounds_of(n, t).delay;
        r.typical = estimate_of(n, t);
      }
      return budget_term_of_rest(delay, r.least, r.typical, sink.budget, aim_shift);
    }
    return budget_term(delay, n, t, sink.budget, aim_shift);
  };

  // The search starts from every node of the net's tree. A large net's tree
  // holds hundreds of nodes, of which a search expands a few: they wait in
  // a heap of their own (built in linear time) and are taken from it when
  // they come before the frontier's best, which pops them in the same order
  // as one common heap would. Nodes without fan-out (input pins) lead
  // nowhere unless they drive the target.
  //
  // A large tree enters that heap by chunks of consecutive positions, each
  // under a bound of its nodes' keys (its least delay, the distance from its
  // box to the target); a chunk whose bound comes first (before any node of
  // equal key) hands its nodes over with their own keys. Nodes still in a
  // chunk cannot come before its bound, so the pops are the same, without
  // an estimate for every node of the tree in every search. The bound holds
  // where the estimate grows with the distance only and no budget term
  // enters the keys.
  constexpr uint32_t SEED = 0x80000000u;  // a node (node ids stay below it); else a chunk
  m_heap.clear();
  m_seeds.clear();
  auto seed = [&](const TNODE& tn) __attribute__((always_inline))->NODE_HEAP::ENTRY
  {
    const float label =
        CONG_ONLY ? 0.0f
                  : delay_w * float(tn.delay) + (budgeted ? budget_at(tn.delay, tn.node, tn.end_x, tn.end_y) : 0.0f);
    float h;
    if constexpr (VIEW::HAS_TILES && LOOK) {
      // look_estimate() from the table's addresses, as a relaxation reads it.
      if (tn.node == t.node) {
        h = 0.0f;
      } else {
        const SKERRY_LOOKAHEAD::ENTRY le =
            int(tn.end_x) == t.x && int(tn.end_y) == t.y && m_node[tn.node].goal != labelled
                ? look_flat.away[tn.look]
                : look_here[ptrdiff_t(tn.look) * look_flat.plane - (ptrdiff_t(tn.end_y) * look_flat.row + tn.end_x)];
        h = look_cong * float(le.units) + look_delay * float(le.delay) + look_pin;
      }
    } else {
      h = estimate_at(tn.node, tn.end_x, tn.end_y, tn.kind, tn.look);
    }
    return {label + h, tn.node | SEED};
  };
  // Other pins that may end the connection (SKERRY_SINK::alternatives) are
  // marked like the target, and so are the nodes that drive them (see
  // mark_alternatives()).
  bool alternatives = false;
  if (!sink.alternatives.empty() && m_take_alternatives) [[unlikely]] {
    alternatives = mark_alternatives(w, s, stamp, labelled);
    for (uint32_t u : m_alt_seeds) m_seeds.append(seed(w.tree[m_node[u].pos]));
  }
  // The nodes that drive the target lead the search into it. Their records
  // lie apart: all of them are asked for before any is read (as the
  // fan-out of an expanded node), so that the cache misses overlap.
  if (!alternatives) {
    const std::span<const uint32_t> fanin = sink_fanin(w, s);
    size_t drivers = 0;
    while (drivers < fanin.size() && (redundant || !(fanin[drivers] & RGV_EDGE_REDUNDANT_BIT))) {
      const uint32_t u = fanin[drivers++] & RGV_EDGE_NODE_MASK;
      if (is_built(u)) [[likely]]
        __builtin_prefetch(&m_node[u]);
    }
    for (size_t k = 0; k < drivers; ++k) {
      NODE& d = counted(fanin[k] & RGV_EDGE_NODE_MASK);
      if (d.goal == labelled) continue;
      d.goal = labelled;
      if (d.tree == stamp && d.nadj == 0) m_seeds.append(seed(w.tree[d.pos]));
    }
  }
  if constexpr (PLAIN && CONG_ONLY) {
    // A global net's search has no estimate: every node of its tree is a
    // seed at cost 0, and all of them come out before anything else (the
    // whole clock tree expanded for every sink). When a node of the tree
    // drives the target, no path is cheaper than that edge (it costs the
    // target's congestion alone), and the seed that comes out first of
    // those that do, the lowest node id, is the one the search would take.
    if (net.global && limit == std::numeric_limits<uint64_t>::max()) {
      uint32_t from = SKERRY_NONE;
      for (uint32_t raw : sink_fanin(w, s)) {
        if ((raw & RGV_EDGE_REDUNDANT_BIT) && !redundant) break;
        const uint32_t u = raw & RGV_EDGE_NODE_MASK;
        if (m_node[u].tree == stamp && m_node[u].goal == labelled) from = std::min(from, u);
      }
      NODE& c = m_node[t.node];
      const bool open =
          c.claim == CLAIM_NONE ? c.owner == SKERRY_NONE : c.claim == CLAIM_RELEASED || c.claim == net_index;
      if (from != SKERRY_NONE && open && c.tree != stamp && uint32_t(int(c.end_x) - box_x) <= box_w &&
          uint32_t(int(c.end_y) - box_y) <= box_h) {
        c.closed = closed;
        c.cost = c.cong;
        c.label = c.cong;
        c.delay = w.tree[m_node[from].pos].delay + c.ndelay;
        c.prev = from;
        ++result.searches;
        m_path.assign({t.node, from});
        return {true, false, c.delay};
      }
    }
  }
  if (VIEW::HAS_TILES && !budgeted && !clock_unestimated && w.tree.size() >= CHUNKED_SEEDS &&
      m_view.monotone_in_distance()) {
    w.sum_chunks();
    for (uint32_t k = 0; k < w.chunks.size(); ++k) {
      const TREE_CHUNK& c = w.chunks[k];
      if (!c.live) continue;
      float bound = delay_w * float(c.delay);
      if constexpr (VIEW::HAS_TILES) {
        if constexpr (LOOK) {
          // The map is raised to the distance bounds, which grow with the
          // distance: the bound at the box's nearest point is below every
          // node's estimate (the same float operations).
          const int dx = t.x < c.x0 ? c.x0 - t.x : t.x > c.x1 ? t.x - c.x1 : 0;
          const int dy = t.y < c.y0 ? c.y0 - t.y : t.y > c.y1 ? t.y - c.y1 : 0;
          // The distance bounds' terms: the view's tables (the same values
          // as distance_terms()), which hold every distance on the die.
          int32_t steps = 0, rest = 0;
          if (uint32_t(dx) < table_w && uint32_t(dy) < table_h) [[likely]] {
            steps = st_x[dx] + st_y[dy];
            rest = tables->min_x[size_t(dx)] + tables->min_y[size_t(dy)];
          } else {
            const auto [all_steps, all_rest] = m_view.distance_terms(dx, dy, t, false);
            steps = all_steps - 1;
            rest = all_rest - t.delay;
          }
          bound = bound + (look_cong * float(steps) + look_delay * float(rest) + look_pin);
        } else if (h_nodes != 0.0f || h_delay != 0.0f) {
          const int dx = t.x < c.x0 ? c.x0 - t.x : t.x > c.x1 ? t.x - c.x1 : 0;
          const int dy = t.y < c.y0 ? c.y0 - t.y : t.y > c.y1 ? t.y - c.y1 : 0;
          const auto [steps, rest] = m_view.distance_terms(dx, dy, t, typical_delay);
          bound = bound + (h_nodes * base * float(steps) + h_delay * float(h_delay == 0.0f ? 0 : rest));
        }
      }
      m_seeds.append({bound, k});
    }
  } else {
    for (const TNODE& tn : w.tree)
      if (tn.live) m_seeds.append(seed(tn));
  }
  m_seeds.heapify();

  const uint32_t* const live = m_live.get();  // lists made later never move it
  SEARCH_RESULT out;
  m_found_at = t.node;
  uint64_t pops = 0;
  for (;;) {
    NODE_HEAP::ENTRY e;
    const NODE_HEAP::ENTRY first = m_seeds.empty() ? NODE_HEAP::ENTRY{} : m_seeds.top();
    if (!m_seeds.empty() && !(first.node() & SEED) && (m_heap.empty() || first.f() <= m_heap.top().f())) {
      m_seeds.pop();
      const size_t begin = size_t(first.node()) * TREE_CHUNK::SIZE;
      const size_t end = std::min<size_t>(w.tree.size(), begin + TREE_CHUNK::SIZE);
      m_seeds.reserve_more(end - begin);
      for (size_t p = begin; p < end; ++p)
        if (w.tree[p].live) m_seeds.push_entry_reserved(seed(w.tree[p]));
      continue;
    }
    if (!m_seeds.empty() && (first.node() & SEED) &&
        (m_heap.empty() || NODE_HEAP::before({first.f(), first.node() & ~SEED}, m_heap.top()))) {
      m_seeds.pop();
      e = {first.f(), first.node() & ~SEED};
      // A tree node's labels are set when it is taken: the path from the
      // source along the tree (its predecessor is never followed).
      NODE& st = m_node[e.node()];
      const int32_t d = w.tree[st.pos].delay;
      st.cost = CONG_ONLY ? 0.0f : delay_w * float(d);
      st.delay = d;
    } else if (!m_heap.empty()) {
      e = m_heap.pop();
    } else {
      break;
    }
    const NODE su = m_node[e.node()];
    // A node's estimate is fixed within a search, so its first pop carries its
    // best label; later pops are stale. Each node is expanded once: with the
    // budget term or an A* factor above 1 a later, better label is possible,
    // but reopening could cascade.
    if (su.closed == closed) continue;
    m_node[e.node()].closed = closed;
    if (e.node() == t.node) {
      out.found = true;
      break;
    }
    if (su.kind & NODE_INFO::F_DEAD_END) [[unlikely]] {
      // A pin other than the target: only alternatives are ever entered.
      out.found = true;
      m_found_at = e.node();
      break;
    }
    if (++pops > limit) {
      out.budget_exhausted = true;
      break;
    }
    // A node whose fan-out the graph holds only in part (a graph of an
    // area): the search may differ from the whole die's. It goes no further
    // there, so the searches stay inside the area; a node of the net's tree
    // (taken as a seed: never a node of the heap) is expanded by what the
    // area holds of its list.
    if (su.kind & NODE_INFO::F_PARTIAL) [[unlikely]] {
      ++result.area_exits;
      if (su.tree != stamp) continue;
    }
    const int orient_u = bend > 0.0f ? orientation(e.node()) : 0;
    // The relaxation takes the values it reads on every edge by value:
    // taken by reference, they are loaded again after each store into a
    // record, which may alias them for all the compiler knows.
    const float su_cost = su.cost;
    const int32_t su_delay = su.delay;
    const uint32_t from = e.node();
    auto relax = [&, su_cost, su_delay, from, box_x, box_y, box_w, box_h, stamp, closed, labelled, net_index, cong_w, delay_w,
                  look_flat, look_here, look_cong, look_delay, look_pin, live](uint32_t v, NODE & c, bool is_target) __attribute__((always_inline))
    {
      if (c.tree == stamp || c.closed == closed) return;  // in the net's tree, or expanded
      if (c.nadj == 0 && c.goal != labelled && v != t.node) return;  // leads only into other input pins
      float extra = 0.0f;
      if (c.claim == CLAIM_NONE) {
        if (c.owner != SKERRY_NONE) return;  // blocked, or a net outside the call
      } else if (c.claim != CLAIM_RELEASED && c.claim != net_index) {
        if (PLAIN || (c.flags & F_TERMINAL) || !m_work[c.claim].rippable) return;
        extra = rip;
      }
      if (c.kind & off_kind) return;
      const int32_t dv = su_delay + c.ndelay;
      float cong = c.cong;
      if (!PLAIN) cong += extra;
      if (orient_u != 0) {
        const int orient_v = orientation(v);
        if (orient_v != 0 && orient_v != orient_u) cong += bend;
      }
      const float cost = CONG_ONLY ? su_cost + cong : su_cost + cong_w * cong + delay_w * float(c.ndelay);
      // At an alternative the path is whole: the exact miss, as at the target.
      const float label =
          cost +
          (budgeted ? (is_target && v != t.node ? float(m_config.budget_penalty * double(budget_miss(dv, sink.budget)))
                                                : budget_at(dv, v, c.end_x, c.end_y))
                    : 0.0f);
      if (c.closed != labelled || label < c.label) {
        // A node outside the box is never labelled, so a node labelled in
        // this search lies inside it.
        if (uint32_t(int(c.end_x) - box_x) > box_w || uint32_t(int(c.end_y) - box_y) > box_h) return;
        float h;
        if constexpr (VIEW::HAS_TILES && LOOK) {
          // The map's estimate (look_estimate()), from the table's addresses
          // and the record at hand. With the map the target is an input pin,
          // in no live list: it comes here only as is_target.
          bool at_target_tile = false;
          if constexpr (VIEW::HAS_TILES) at_target_tile = int(c.end_x) == t.x && int(c.end_y) == t.y;
          const SKERRY_LOOKAHEAD::ENTRY le =
              at_target_tile && c.goal != labelled
                  ? look_flat.away[c.look]
                  : look_here[ptrdiff_t(c.look) * look_flat.plane - (ptrdiff_t(c.end_y) * look_flat.row + c.end_x)];
          h = is_target ? 0.0f : look_cong * float(le.units) + look_delay * float(le.delay) + look_pin;
        } else {
          // The target and its alternatives end the path: nothing is left.
          h = is_target ? 0.0f : estimate_at(v, c.end_x, c.end_y, c.kind, c.look);
        }
        c.closed = labelled;
        c.label = label;
        c.cost = cost;
        c.delay = dv;
        c.prev = from;
        m_heap.push_reserved(label + h, v);
        __builtin_prefetch(live + c.adj);
      }
    };
    const std::span<const uint32_t> fanout = live_fanout(e.node(), su);
    m_heap.reserve_more(fanout.size() + 1 +
                        m_alt_sorted.size());  // a push per neighbour, the target's and the alternatives'
    if (su.goal == labelled) {
      if (!alternatives) {
        relax(t.node, m_node[t.node], true);
      } else [[unlikely]] {
        const uint32_t bits = m_goal_bits[e.node()];
        if (bits & k_target_bit) relax(t.node, m_node[t.node], true);
        for (uint32_t k = 0; k < m_alt_sorted.size(); ++k)
          if ((bits >> k) & 1u) relax(m_alt_sorted[k], m_node[m_alt_sorted[k]], true);
      }
    }
    // The neighbours' records lie anywhere in memory: ask for all of them
    // before reading any, so the cache misses overlap (their blocks were
    // built when the list was made). Their addresses are kept for the
    // relaxations.
    if (m_fan_records.size() < fanout.size()) [[unlikely]]
      m_fan_records.resize(std::max<size_t>(fanout.size(), 2 * m_fan_records.size()));
    NODE** const records = m_fan_records.data();
    for (size_t k = 0; k < fanout.size(); ++k) {
      NODE* const r = &m_node[fanout[k] & RGV_EDGE_NODE_MASK];
      __builtin_prefetch(r);
      records[k] = r;
    }
    for (size_t k = 0; k < fanout.size(); ++k) {
      const uint32_t raw = fanout[k];
      if ((raw & RGV_EDGE_REDUNDANT_BIT) && !redundant) break;  // redundant edges come last
      relax(raw & RGV_EDGE_NODE_MASK, *records[k], false);
    }
    // The frontier's best is most often the node expanded next: the records
    // of its fan-out (when its list is made) asked for one expansion ahead.
    if (!m_heap.empty()) {
      const NODE& next = m_node[m_heap.top().node()];
      if (next.adj != 0) {
        const uint32_t* const list = live + next.adj;
        const uint32_t length = next.nadj == LONG_LIST ? list[-1] : next.nadj;
        for (uint32_t k = 0; k < length; ++k) __builtin_prefetch(&m_node[list[k] & RGV_EDGE_NODE_MASK]);
      }
    }
  }
  result.heap_pops += pops;
  ++result.searches;
  if (out.found) {
    const uint32_t found_at = m_found_at;
    out.delay = m_node[found_at].delay;
    m_path.clear();
    uint32_t v = found_at;
    while (m_node[v].tree != stamp) {
      m_path.push_back(v);
      v = m_node[v].prev;
      MSG_ASSERT(v != SKERRY_NONE, "skerry_search_path");
    }
    m_path.push_back(v);
  }
  return out;
}

// Other pins that may end the connection (SKERRY_SINK::alternatives) are
// marked like the target, and so are the nodes that drive them; a node so
// marked relaxes the edges into the target and the pins it drives (its
// bits in m_goal_bits). At most 31 pins are taken. Out of the search's
// body, which the sinks without alternatives run.
template <class VIEW>
__attribute__((noinline)) bool ROUTER_CORE<VIEW>::mark_alternatives(const NET_WORK& w, uint32_t s, uint32_t stamp,
                                                                    uint32_t labelled)
{
  const SKERRY_SINK& sink = m_nets[w.index].sinks[s];
  m_alt_seeds.clear();
  if (!m_goal_bits) {
    m_goal_bits.reset(static_cast<uint32_t*>(std::calloc(size(), sizeof(uint32_t))));
    if (!m_goal_bits) return false;  // no room: the sink's own pin only
  }
  m_alt_sorted.clear();
  for (uint32_t a : sink.alternatives) {
    NODE& an = m_node[a];  // built at the set-up
    if (an.owner != SKERRY_NONE || (an.claim != CLAIM_NONE && an.claim != CLAIM_RELEASED) || an.tree == stamp ||
        an.goal == labelled || m_alt_sorted.size() == k_max_alternatives)
      continue;  // a terminal, owned, blocked, on the net's tree or named twice
    an.goal = labelled;
    m_alt_sorted.push_back(a);
  }
  if (m_alt_sorted.empty()) return false;
  std::sort(m_alt_sorted.begin(), m_alt_sorted.end());
  uint32_t* const bits = m_goal_bits.get();
  // A node's bits start at its first mark in this search.
  auto mark = [&](uint32_t u, uint32_t bit) {
    NODE& d = m_node[u];
    if (d.goal != labelled) {
      d.goal = labelled;
      bits[u] = 0;
      if (d.tree == stamp && d.nadj == 0) m_alt_seeds.push_back(u);
    }
    bits[u] |= bit;
  };
  for (uint32_t k = 0; k < m_alt_sorted.size(); ++k)
    for (uint32_t u : pin_drivers(m_alt_sorted[k])) mark(u, 1u << k);
  for (uint32_t raw : sink_fanin(w, s)) {
    const uint32_t u = raw & RGV_EDGE_NODE_MASK;
    counted(u);
    mark(u, k_target_bit);
  }
  return true;
}

// A search; when the path misses the sink's budget, a few more that aim
// earlier or later by the miss. The path that misses least wins (m_path).
template <class VIEW>
typename ROUTER_CORE<VIEW>::SEARCH_RESULT ROUTER_CORE<VIEW>::search_within_budget(const NET_WORK& w, uint32_t s,
                                                                                    SKERRY_RESULT& result)
{
  const SKERRY_DELAY_BUDGET& b = m_nets[w.index].sinks[s].budget;
  SEARCH_RESULT best = search(w, s, 0, result);
  if (!best.found || !b.is_bounded() || budget_miss(best.delay, b) == 0) return best;
  std::vector<uint32_t> best_path = m_path;
  int64_t last = best.delay;
  int64_t shift = 0;
  for (int k = 0; k < m_config.budget_retries; ++k) {
    if (last < b.min) shift += int64_t(b.min) - last;
    else if (last > b.max) shift -= last - int64_t(b.max);
    else break;
    shift = std::clamp<int64_t>(shift, -1000000, 1000000);
    const SEARCH_RESULT r = search(w, s, int32_t(shift), result);
    if (!r.found) break;
    last = r.delay;
    if (budget_miss(r.delay, b) < budget_miss(best.delay, b)) {
      best = r;
      best_path = m_path;
      if (budget_miss(r.delay, b) == 0) break;
    }
  }
  m_path = std::move(best_path);
  return best;
}

// True when a short backward walk from the sink (at most `limit` nodes)
// shows that nothing outside its small fan-in cone can reach it, the net's
// routing included: a search would only prove the same, slowly. With
// `in_box`, over the nodes a search inside the net's box may enter (it
// starts from the net's routing wherever that lies). A node whose fan-in
// the graph holds only in part (a graph of an area) ends the walk undecided.
template <class VIEW>
bool ROUTER_CORE<VIEW>::sink_cut_off(const NET_WORK& w, uint32_t sink, size_t limit, bool in_box)
{
  const uint32_t box_w = uint32_t(w.x1 - w.x0), box_h = uint32_t(w.y1 - w.y0);
  const SKERRY_NET& net = m_nets[w.index];
  const uint32_t stamp = m_stamp;
  const uint32_t seen = next_search_stamp();
  const bool redundant = m_config.use_redundant_edges;
  m_path.clear();  // the walk's queue
  m_path.push_back(sink);
  m_node[sink].closed = seen;
  for (size_t h = 0; h < m_path.size(); ++h) {
    if (m_path.size() > limit || !m_view.fanin_complete(m_path[h])) return false;
    for (uint32_t raw : m_view.fanin(m_path[h])) {
      if ((raw & RGV_EDGE_REDUNDANT_BIT) && !redundant) break;
      const uint32_t u = raw & RGV_EDGE_NODE_MASK;
      ensure(u);
      NODE& su = m_node[u];
      if (su.tree == stamp) return false;  // the net's routing reaches it
      if (su.closed == seen) continue;
      const NODE& c = m_node[u];
      if (c.claim == CLAIM_NONE ? c.owner != SKERRY_NONE
                                : (c.claim != CLAIM_RELEASED && c.claim != w.index && ((c.flags & F_TERMINAL) || !m_work[c.claim].rippable)))
        continue;
      if (!net.global && is_clock(u)) continue;
      if (in_box && (uint32_t(int(c.end_x) - w.x0) > box_w || uint32_t(int(c.end_y) - w.y0) > box_h)) continue;
      su.closed = seen;
      m_path.push_back(u);
    }
  }
  return true;
}

template <class VIEW>
void ROUTER_CORE<VIEW>::route_net(NET_WORK& w, SKERRY_RESULT& result)
{
  const SKERRY_NET& net = m_nets[w.index];
  if (w.reorder) {
    order_sinks(w);
    w.reorder = false;
  }
  const uint32_t stamp = next_stamp();
  mark_tree(w, stamp);
  for (uint32_t s : w.order) {
    if (w.state[s] != SINK_TODO) continue;
    const uint32_t t = net.sinks[s].node;
    if (m_node[t].tree == stamp) {  // on a path to another sink already
      w.state[s] = SINK_ROUTED;
      w.delay[s] = w.tree[m_node[t].pos].delay;
      w.pin[s] = t;
      continue;
    }
    // A search under a delay budget that finds no way to its sink inside
    // the net's box wanders through every node of the box it can reach
    // before it gives in (the wires into the sink's LAB that end inside the
    // box are taken): a backward walk of a few nodes inside the box tells
    // first when that search would fail, and it is left out.
    const bool boxed = w.x0 <= w.x1;
    // The walks look at the sink alone: not for a sink with alternatives.
    const bool walks = net.sinks[s].alternatives.empty() || !m_take_alternatives;
    SEARCH_RESULT r;
    if (!boxed || m_config.max_heap_ops > 0 || !net.sinks[s].budget.is_bounded() || !walks ||
        !sink_cut_off(w, t, SHORT_WALK, true))
      r = search_within_budget(w, s, result);
    if (!r.found && !r.budget_exhausted && boxed && (!walks || !sink_cut_off(w, t, LONG_WALK, false))) {
      // Not inside the net's box: once more without it.
      m_unboxed = true;
      r = search_within_budget(w, s, result);
      m_unboxed = false;
    }
    if (!r.found) {
      w.state[s] = SINK_FAILED;
      SKERRY_UNROUTABLE u;
      u.net = w.index;
      u.sink = uint32_t(s);
      u.node = t;
      u.reason = r.budget_exhausted
                     ? fmt::format("the search stopped after {} heap operations (skerry_max_heap_ops)", m_config.max_heap_ops)
                     : std::string("no path from the net's routing reaches the sink without blocked nodes, "
                                   "nodes of kept nets or the clock network");
      result.unroutable.push_back(std::move(u));
      continue;
    }
    // m_path: sink ... first new node, then the tree node it branches from.
    uint32_t parent = m_node[m_path.back()].pos;
    for (size_t k = m_path.size() - 1; k-- > 0;) {
      const uint32_t v = m_path[k];
      const uint32_t pos = uint32_t(w.tree.size());
      w.tree.push_back(tnode(v, parent, w.tree[parent].delay + m_node[v].ndelay));
      mark(v, stamp, pos);
      NODE& c = call_state(v);
      add_use(c, v);
      c.cong = node_cong(c, v);
      parent = pos;
    }
    w.state[s] = SINK_ROUTED;
    w.delay[s] = w.tree.back().delay;
    w.pin[s] = w.tree.back().node;  // the sink, or the alternative the search ended at
  }
}

// Returns the connections ripped up for crossing an overused node (partial
// rip-up only).
template <class VIEW>
uint32_t ROUTER_CORE<VIEW>::rip_up(NET_WORK& w, bool partial)
{
  if (!partial) {
    for (size_t p = w.kept; p < w.tree.size(); ++p) {
      const uint32_t n = w.tree[p].node;
      drop_use(m_node[n], n);
      update_cong(n);
    }
    w.tree.resize(w.kept);
    w.summed = 0;
    for (size_t s = 0; s < w.state.size(); ++s)
      if (w.state[s] == SINK_ROUTED) {
        w.state[s] = SINK_TODO;
        w.delay[s] = -1;
      }
    return 0;
  }
  // Only the connections through overused nodes: a sink keeps its path when
  // no node of it is overused, and so do the nodes that path shares.
  const uint32_t stamp = next_stamp();
  mark_tree(w, stamp);
  m_keep.assign(w.tree.size(), 0);
  std::fill(m_keep.begin(), m_keep.begin() + w.kept, uint8_t(1));
  uint32_t ripped = 0;
  for (size_t s = 0; s < w.state.size(); ++s) {
    if (w.state[s] != SINK_ROUTED) continue;
    const uint32_t at = m_node[w.pin[s]].pos;
    bool congested = false;
    for (uint32_t p = at; p != SKERRY_NONE && p >= w.kept && !congested; p = w.tree[p].parent)
      congested = overused(w.tree[p].node);
    if (congested) {
      w.state[s] = SINK_TODO;
      w.delay[s] = -1;
      ++ripped;
      continue;
    }
    for (uint32_t p = at; p != SKERRY_NONE && !m_keep[p]; p = w.tree[p].parent) m_keep[p] = 1;
  }
  m_newpos.assign(w.tree.size(), SKERRY_NONE);
  size_t out = 0;
  for (size_t p = 0; p < w.tree.size(); ++p) {
    if (!m_keep[p]) {
      const uint32_t n = w.tree[p].node;
      drop_use(m_node[n], n);
      update_cong(n);
      continue;
    }
    TNODE tn = w.tree[p];
    if (tn.parent != SKERRY_NONE) tn.parent = m_newpos[tn.parent];
    m_newpos[p] = uint32_t(out);
    w.tree[out++] = tn;
  }
  w.tree.resize(out);
  w.summed = 0;
  return ripped;
}

// The order of the passes that negotiate (from the second) when the
// criticalities are renewed between passes: the nets whose sinks are least
// critical first (by tenths of the most critical sink's
// effective criticality), and of equal criticality those with fewer sinks
// first, then as before. A node shared by a net with a few uncritical sinks
// and a large or critical net is then most often given up by the small,
// uncritical one, at its turn: the large net finds it no longer overused
// and keeps every connection through it, instead of rerouting them all
// while the small net stays (the first pass routes the nets with most sinks
// first, so they come first in a pass where nothing is shared yet). With
// the criticalities of the placement alone the order saves as many pops but
// lengthens some critical paths; renewed, they are as short or shorter.
template <class VIEW>
void ROUTER_CORE<VIEW>::order_for_negotiation()
{
  m_order_key.resize(m_nets.size());
  for (uint32_t i : m_order) {
    float most = 0.0f;
    for (float c : m_work[i].crit) most = std::max(most, c);
    m_order_key[i] = {uint32_t(std::floor(most * 10.0f)), uint32_t(m_nets[i].sinks.size())};
  }
  std::stable_sort(m_order.begin(), m_order.end(),
                   [&](uint32_t a, uint32_t b) { return m_order_key[a] < m_order_key[b]; });
}

// A fixed net whose node another net took: all of it is rerouted.
template <class VIEW>
void ROUTER_CORE<VIEW>::rip_up_kept(NET_WORK& w)
{
  for (size_t p = 1; p < w.tree.size(); ++p) {
    NODE& c = call_state(w.tree[p].node);
    if (!(c.flags & F_TERMINAL)) c.claim = CLAIM_RELEASED;
  }
  w.tree.resize(1);
  w.summed = 0;
  w.kept = 1;
  w.routed = true;
  w.rippable = false;
  for (size_t s = 0; s < w.state.size(); ++s) {
    w.state[s] = SINK_TODO;
    w.delay[s] = -1;
  }
  order_sinks(w);
}

template <class VIEW>
bool ROUTER_CORE<VIEW>::has_overuse(const NET_WORK& w) const
{
  if (m_over_nodes.empty()) return false;  // no node was overused since the last collect_overuse()
  for (size_t p = w.kept; p < w.tree.size(); ++p)
    if (overused(w.tree[p].node)) return true;
  return false;
}

template <class VIEW>
bool ROUTER_CORE<VIEW>::sharing_outweighs_delay() const
{
  float most = 0.0f;
  for (uint32_t i : m_order) {
    const NET_WORK& w = m_work[i];
    if (!has_overuse(w)) continue;
    for (float c : w.crit) most = std::max(most, c);
  }
  return (1.0 - double(most)) * m_present >= 1.0;
}

// Hands the routed delays to the caller's update and takes its new
// criticalities: the costs of later searches and the order of each net's
// sinks follow them.
template <class VIEW>
bool ROUTER_CORE<VIEW>::update_criticalities()
{
  const size_t n = m_nets.size();
  if (m_update_crit.size() != n) {
    m_update_crit.assign(n, {});
    for (size_t i = 0; i < n; ++i)
      for (const SKERRY_SINK& sk : m_nets[i].sinks) m_update_crit[i].push_back(sk.criticality);
  }
  m_update_delay.resize(n);
  for (size_t i = 0; i < n; ++i) m_update_delay[i] = m_work[i].delay;
  // The update writes into a copy (kept from call to call, so that its
  // lists are not allocated again): the values stay as they were when it
  // fails.
  std::vector<std::vector<float>>& crit = m_update_scratch;
  crit.resize(n);
  for (size_t i = 0; i < n; ++i) crit[i].assign(m_update_crit[i].begin(), m_update_crit[i].end());
  if (!m_criticality_update(m_update_delay, crit) || crit.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    NET_WORK& w = m_work[i];
    if (crit[i].size() != w.crit.size()) return false;
    for (float c : crit[i])
      if (!(c >= 0.0f && c <= 1.0f)) return false;
  }
  std::swap(m_update_crit, crit);
  for (size_t i = 0; i < n; ++i) {
    NET_WORK& w = m_work[i];
    for (size_t s = 0; s < w.crit.size(); ++s) w.crit[s] = effective_criticality(m_update_crit[i][s]);
    w.reorder = w.routed;  // when it is routed again (most nets never are)
  }
  return true;
}

template <class VIEW>
size_t ROUTER_CORE<VIEW>::collect_overuse(std::vector<uint32_t>* nodes)
{
  // A node used more than once is on the trees of the nets that use it,
  // past their kept part (the only nodes the occupancy counts): the nodes
  // listed since the last collection that are still overused are those of
  // the trees, without a walk over them. The list keeps them alone, once.
  size_t count = 0;
  size_t kept = 0;
  for (uint32_t n : m_over_nodes) {
    NODE& c = m_node[n];
    if (c.occ > 1 && !(c.flags & F_LISTED)) {
      c.flags |= F_LISTED;
      ++count;
      if (nodes) nodes->push_back(n);
      m_over_nodes[kept++] = n;
    }
  }
  m_over_nodes.resize(kept);
  return count;
}

template <class VIEW>
SKERRY_RESULT ROUTER_CORE<VIEW>::route(std::span<const SKERRY_NET> nets)
{
  SKERRY_RESULT result;
  m_nets = nets;
  m_error_count = 0;
  m_work.clear();
  m_order.clear();
  m_sink_fanin.clear();
  m_pin_fanin.clear();
  m_pin_fanin_at.clear();
  if (!setup(nets, result)) {
    if (m_error_count > result.errors.size())
      result.errors.push_back(fmt::format("... and {} more problems", m_error_count - result.errors.size()));
    reset_call_state();
    m_work.clear();
    return result;
  }

  // Routing order: nets with the most sinks to route first, then as given.
  for (uint32_t i = 0; i < nets.size(); ++i)
    if (m_work[i].routed) m_order.push_back(i);
  auto todo = [&](uint32_t i) { return std::count(m_work[i].state.begin(), m_work[i].state.end(), uint8_t(SINK_TODO)); };
  std::stable_sort(m_order.begin(), m_order.end(), [&](uint32_t a, uint32_t b) { return todo(a) > todo(b); });

  m_present = m_config.first_present_factor;
  set_cong_factors();
  size_t best = std::numeric_limits<size_t>::max();
  int stalled = 0;
  std::vector<uint32_t> overused;
  bool any_todo = false;
  for (uint32_t i : m_order) any_todo |= todo(i) > 0;
  // With criticalities renewed between passes, the negotiating passes take
  // the least critical nets first (see order_for_negotiation()).
  const bool renewed = m_criticality_update && m_config.timing_update_passes > 0;
  for (int it = 1; any_todo && it <= m_config.max_iterations; ++it) {
    result.iterations = it;
    SKERRY_PASS pass;
    pass.present_factor = m_present;
    const uint64_t searches0 = result.searches, pops0 = result.heap_pops;
    const auto pass_start = std::chrono::steady_clock::now();
    if (it > 1 && renewed) order_for_negotiation();
    m_take_alternatives = it >= m_config.alternatives_from_pass;
    for (size_t k = 0; k < m_order.size(); ++k) {  // m_order may grow by ripped fixed nets
      NET_WORK& w = m_work[m_order[k]];
      const bool pending = std::find(w.state.begin(), w.state.end(), uint8_t(SINK_TODO)) != w.state.end();
      const bool congested = it > 1 && has_overuse(w);
      if (it > 1 && !pending && m_config.reroute_congested_only && !congested) continue;
      if (congested && ++w.congested_passes >= BOX_GROW_PASSES && w.x0 <= w.x1 &&
          (m_config.bbox_widenings < 0 || w.congested_passes < BOX_GROW_PASSES + m_config.bbox_widenings)) {
        // A net that stays congested searches a wider box each pass (up to
        // skerry_bbox_widenings times).
        const int m = std::max(1, m_config.bbox_margin);
        w.x0 -= m, w.y0 -= m, w.x1 += m, w.y1 += m;
      }
      pass.ripped += rip_up(w, it > 1 && m_config.partial_rip_up);
      route_net(w, result);
      ++pass.nets;
      // Fixed nets whose nodes the new routing took are ripped up and rerouted.
      for (size_t p = w.kept; p < w.tree.size(); ++p) {
        const uint32_t c = m_node[w.tree[p].node].claim;
        if (c == CLAIM_NONE || c == CLAIM_RELEASED || c == w.index) continue;
        NET_WORK& kept = m_work[c];
        if (!kept.rippable) continue;
        rip_up_kept(kept);
        m_order.push_back(c);
        result.ripped_kept.push_back(c);
      }
    }
    overused.clear();
    const size_t count = collect_overuse(&overused);
    for (uint32_t n : overused) m_node[n].flags &= uint16_t(~F_LISTED);
    if (count > 0 && it < m_config.max_iterations && m_criticality_update && m_config.timing_update_passes > 0 &&
        it % m_config.timing_update_passes == 0) {
      const auto update_start = std::chrono::steady_clock::now();
      pass.criticalities_updated = update_criticalities();
      pass.criticality_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - update_start).count();
    }
    pass.searches = result.searches - searches0;
    pass.heap_pops = result.heap_pops - pops0;
    pass.overused = uint32_t(count);
    pass.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - pass_start).count();
    result.passes.push_back(pass);
    if (m_pass_listener) m_pass_listener(pass);
    if (count == 0) break;
    for (uint32_t n : overused) set_hist(n, hist_of(n) + float(m_config.history_factor * double(m_node[n].occ - 1)));
    m_present = it == 1 ? m_config.initial_present_factor : m_present * m_config.present_factor_growth;
    m_present = std::min(m_present, m_config.max_present_factor);
    set_cong_factors();
    if (count < best) {
      best = count;
      stalled = 0;
    } else if (m_config.stall_iterations > 0 && sharing_outweighs_delay() && ++stalled >= m_config.stall_iterations) {
      break;
    }
  }
  m_update_crit.clear();
  m_update_scratch.clear();
  finish(result);
  reset_call_state();
  m_work.clear();
  m_order.clear();
  return result;
}

template <class VIEW>
std::vector<std::string> ROUTER_CORE<VIEW>::audit() const
{
  std::vector<std::string> problems;
  auto problem = [&](std::string text) {
    if (problems.size() < 20) problems.push_back(std::move(text));
  };
  // The nets using each node: the trees of the call's nets past their kept
  // part (none between calls).
  boost::unordered_flat_map<uint32_t, uint32_t> users;
  for (uint32_t i : m_order)
    for (size_t p = m_work[i].kept; p < m_work[i].tree.size(); ++p) ++users[m_work[i].tree[p].node];
  const boost::unordered_flat_set<uint32_t> listed(m_over_nodes.begin(), m_over_nodes.end());
  for (uint32_t n = 0; n < size(); ++n) {
    if (!is_built(n)) {
      if (users.contains(n)) problem(fmt::format("node {} is on a tree but has no record", n));
      continue;
    }
    const NODE& c = m_node[n];
    const auto it = users.find(n);
    const uint32_t used = it == users.end() ? 0 : it->second;
    if (c.occ != used) problem(fmt::format("node {}: used by {} nets, counted {}", n, used, c.occ));
    if (overused(n) != (c.occ > 1))
      problem(fmt::format("node {}: counted {}, marked overused {}", n, c.occ, overused(n)));
    if (c.occ > 1 && !listed.contains(n)) problem(fmt::format("node {}: overused but not listed", n));
    const float cong = node_cong(c, n);
    if (std::memcmp(&cong, &c.cong, sizeof cong) != 0)
      problem(fmt::format("node {}: congestion cost {} where its factors give {}", n, c.cong, cong));
  }
  return problems;
}

// Result trees, delays, released nodes, and the overuse that is left.
template <class VIEW>
void ROUTER_CORE<VIEW>::finish(SKERRY_RESULT& result)
{
  std::vector<uint32_t> overused;
  collect_overuse(&overused);
  std::sort(overused.begin(), overused.end());
  for (uint32_t n : overused) result.overused.push_back({n, {}});
  for (uint32_t i : m_order) {
    const NET_WORK& w = m_work[i];
    for (size_t p = w.kept; p < w.tree.size(); ++p) {
      const uint32_t n = w.tree[p].node;
      if (!(m_node[n].flags & F_LISTED)) continue;
      auto it = std::lower_bound(result.overused.begin(), result.overused.end(), n,
                                 [](const SKERRY_OVERUSE& o, uint32_t v) { return o.node < v; });
      it->nets.push_back(i);
    }
  }
  for (SKERRY_OVERUSE& o : result.overused) std::sort(o.nets.begin(), o.nets.end());
  for (uint32_t n : overused) m_node[n].flags &= uint16_t(~F_LISTED);
  std::sort(result.ripped_kept.begin(), result.ripped_kept.end());
  std::sort(result.unroutable.begin(), result.unroutable.end(), [](const SKERRY_UNROUTABLE& a, const SKERRY_UNROUTABLE& b) {
    return a.net != b.net ? a.net < b.net : a.sink < b.sink;
  });

  result.nets.resize(m_nets.size());
  for (uint32_t i = 0; i < m_nets.size(); ++i) {
    const SKERRY_NET& net = m_nets[i];
    const NET_WORK& w = m_work[i];
    SKERRY_NET_RESULT& r = result.nets[i];
    r.id = net.id;
    r.register_source = net.register_source;
    r.routed = w.routed;
    r.sink_delay = w.delay;
    r.sink_node.assign(net.sinks.size(), SKERRY_NONE);
    for (size_t s = 0; s < net.sinks.size(); ++s)
      if (w.state[s] == SINK_KEPT)
        r.sink_node[s] = net.sinks[s].node;
      else if (w.state[s] == SINK_ROUTED)
        r.sink_node[s] = w.pin[s];
    r.tree.nodes.reserve(w.tree.size());
    for (const TNODE& tn : w.tree)
      r.tree.nodes.push_back({tn.node, tn.parent == SKERRY_NONE ? SKERRY_NONE : w.tree[tn.parent].node});
    const uint32_t stamp = next_stamp();
    for (const TNODE& tn : w.tree) m_node[tn.node].tree = stamp;
    for (const SKERRY_TREE_NODE& tn : net.tree.nodes)
      if (m_node[tn.node].tree != stamp) r.released.push_back(tn.node);
    r.changed = !r.released.empty() || r.tree.nodes.size() != net.tree.nodes.size();
  }
  result.success = result.errors.empty() && result.unroutable.empty() && result.overused.empty();
}

// ------------------------------------------------------------ public face

SKERRY_ROUTER::SKERRY_ROUTER(const RGV_ROUTE_GRAPH& graph, const SKERRY_CONFIG& config)
    : m_impl(std::make_unique<ROUTER_CORE<RGV_VIEW>>(graph, config))
{
}

SKERRY_ROUTER::SKERRY_ROUTER(const SKERRY_EDGE_GRAPH& graph, const SKERRY_CONFIG& config)
    : m_impl(std::make_unique<ROUTER_CORE<EDGE_VIEW>>(graph, config))
{
}

SKERRY_ROUTER::~SKERRY_ROUTER() = default;

SKERRY_EARLY_LOOKAHEAD::SKERRY_EARLY_LOOKAHEAD(const RGV_ROUTE_GRAPH& graph, const SKERRY_CONFIG& config,
                                               SKERRY_FACT_TILES tiles)
{
  if (!config.lookahead) return;
  try {
    m_thread = std::thread([this, &graph, tiles] {
      // An error of the build is kept for the router; one before it (the
      // view's set-up) is met again by the router's own set-up.
      try {
        RGV_VIEW(graph).build_lookahead_ahead(m_stop);
        build_node_facts(graph, tiles, m_stop);
      } catch (...) {}
    });
  } catch (const std::system_error&) {
    // No thread to be had: the router builds the table itself.
  }
}

void skerry_drop_node_facts()
{
  std::lock_guard<std::mutex> lock(g_facts_mutex);
  if (g_facts) g_facts->stop.store(true, std::memory_order_relaxed);
  g_facts.reset();
}

SKERRY_EARLY_LOOKAHEAD::~SKERRY_EARLY_LOOKAHEAD()
{
  m_stop.store(true, std::memory_order_relaxed);
  wait();
}

void SKERRY_EARLY_LOOKAHEAD::wait()
{
  if (m_thread.joinable()) m_thread.join();
}

const SKERRY_CONFIG& SKERRY_ROUTER::config() const { return m_impl->m_config; }
void SKERRY_ROUTER::set_config(const SKERRY_CONFIG& config)
{
  m_impl->m_config = config;
  m_impl->take_lookahead();
}
void SKERRY_ROUTER::set_pass_listener(std::function<void(const SKERRY_PASS&)> listener)
{
  m_impl->m_pass_listener = std::move(listener);
}
std::vector<std::string> SKERRY_ROUTER::audit() const { return m_impl->audit(); }
void SKERRY_ROUTER::set_criticality_update(CRITICALITY_UPDATE update) { m_impl->m_criticality_update = std::move(update); }
uint32_t SKERRY_ROUTER::num_nodes() const { return m_impl->size(); }
size_t SKERRY_ROUTER::state_bytes() const { return m_impl->state_bytes(); }
size_t SKERRY_ROUTER::blocks_built_ahead() const { return m_impl->m_blocks_from_facts; }

bool SKERRY_ROUTER::set_owner(uint32_t node, uint32_t id)
{
  if (node >= m_impl->size() || id > SKERRY_MAX_NET_ID || m_impl->owner_of(node) == SKERRY_BLOCKED) return false;
  m_impl->set_owner_of(node, id);
  return true;
}

bool SKERRY_ROUTER::clear_owner(uint32_t node)
{
  if (node >= m_impl->size() || m_impl->owner_of(node) == SKERRY_BLOCKED) return false;
  m_impl->set_owner_of(node, SKERRY_NONE);
  return true;
}

uint32_t SKERRY_ROUTER::owner(uint32_t node) const
{
  return node < m_impl->size() ? m_impl->owner_of(node) : SKERRY_NONE;
}

bool SKERRY_ROUTER::set_blocked(uint32_t node, bool blocked)
{
  if (node >= m_impl->size()) return false;
  const uint32_t o = m_impl->owner_of(node);
  if (blocked)
    m_impl->set_owner_of(node, SKERRY_BLOCKED);
  else if (o == SKERRY_BLOCKED)
    m_impl->set_owner_of(node, SKERRY_NONE);
  return true;
}

bool SKERRY_ROUTER::is_blocked(uint32_t node) const { return owner(node) == SKERRY_BLOCKED; }

void SKERRY_ROUTER::clear_occupancy()
{
  m_impl->for_each_built([](auto& x) { x.owner = SKERRY_NONE; });
  m_impl->clear_spare_owners();
}

SKERRY_RESULT SKERRY_ROUTER::route(std::span<const SKERRY_NET> nets) { return m_impl->route(nets); }

bool SKERRY_ROUTER::commit(const SKERRY_RESULT& result)
{
  if (!result.success) return false;
  const uint32_t n = m_impl->size();
  SKERRY_ROUTER::IMPL& impl = *m_impl;
  for (const SKERRY_NET_RESULT& r : result.nets) {
    if (r.id > SKERRY_MAX_NET_ID) return false;
    for (uint32_t v : r.released)
      if (v >= n) return false;
    for (const SKERRY_TREE_NODE& tn : r.tree.nodes)
      if (tn.node >= n || impl.owner_of(tn.node) == SKERRY_BLOCKED) return false;
  }
  for (const SKERRY_NET_RESULT& r : result.nets)
    for (uint32_t v : r.released)
      if (impl.owner_of(v) == r.id) impl.set_owner_of(v, SKERRY_NONE);
  for (const SKERRY_NET_RESULT& r : result.nets)
    for (size_t k = r.register_source ? 1 : 0; k < r.tree.nodes.size(); ++k)
      impl.set_owner_of(r.tree.nodes[k].node, r.id);
  return true;
}

SKERRY_RESULT skerry_route(const RGV_ROUTE_GRAPH& graph, std::span<const SKERRY_NET> nets, const SKERRY_CONFIG& config)
{
  SKERRY_ROUTER router(graph, config);
  return router.route(nets);
}

SKERRY_RESULT skerry_route(const SKERRY_EDGE_GRAPH& graph, std::span<const SKERRY_NET> nets, const SKERRY_CONFIG& config)
{
  SKERRY_ROUTER router(graph, config);
  return router.route(nets);
}
