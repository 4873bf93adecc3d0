// The routing graph of a die: routing elements with fan-in and fan-out.
//
// Storage is compact: no record per element (an element's fields follow
// from its tile and its position among the tile's elements, and the graph
// keeps each distinct tile layout once), and the stored edge lists as tile
// patterns (RGV_TILE_LISTS). Node ids are dense 0..N-1 in creation order:
// tile by tile (x outer, y inner), within a tile by kind, then z, then index.
// A node's gid is its id with bit 31 set.
//
// Edge entries are u32: the low 31 bits name the node at the other end; bit 31
// marks a purely redundant edge (a shortcut beside an equivalent path). Each
// list holds its plain edges first, then its redundant ones.
//
// The edges into the LAB input multiplexers (most of a die's edges) are
// stored in neither direction. Their fan-in lists are derived from the same
// rule the builder used, when asked (RGV_FANIN_LIST holds one). Seen from
// the sources, every LAB tile's edges into its input multiplexers follow
// one of a few patterns (a source's role at the tile: which wire, local
// line, direct link or cell output it is, to which inputs): the graph keeps
// each distinct pattern once and a pattern number per tile, and fanout()
// merges a source's part of its end tile's pattern into its stored list
// (RGV_FANOUT_LIST holds the result).
//
// Where an element lies: (x, y) is the low end of every element; a wire spans
// `length` tiles from there to the right (H) or upwards (V). Its direction
// says which end drives it: RIGHT / UP wires are driven at the low end, LEFT /
// DOWN wires at the high end. Signals leave a wire at its far end (the "end
// tile"), where it drives other wires and the input lines of the block there.
#pragma once

#include <algorithm>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dev/dev_location.h"

class RGV_ROUTE_GRAPH;
class RGV_ROUTE_INFO;

// An edge list: a stored list, or a list derived on demand held in the
// object itself (so it lives as long as the object: iterate the returned
// value, do not keep iterators past it).
template <uint32_t CAP>
class RGV_EDGE_LIST {
public:
  static constexpr uint32_t CAPACITY = CAP;  // entries of a derived list at most
  class iterator {
  public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = uint32_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const uint32_t*;
    using reference = const uint32_t&;
    iterator() = default;
    explicit iterator(const uint32_t* p) : m_p(p) {}
    const uint32_t& operator*() const { return *m_p; }
    const uint32_t& operator[](difference_type i) const { return m_p[i]; }
    iterator& operator++()
    {
      ++m_p;
      return *this;
    }
    iterator operator++(int)
    {
      auto t = *this;
      ++m_p;
      return t;
    }
    iterator& operator--()
    {
      --m_p;
      return *this;
    }
    iterator operator--(int)
    {
      auto t = *this;
      --m_p;
      return t;
    }
    iterator& operator+=(difference_type d)
    {
      m_p += d;
      return *this;
    }
    iterator& operator-=(difference_type d)
    {
      m_p -= d;
      return *this;
    }
    friend iterator operator+(iterator a, difference_type d) { return iterator(a.m_p + d); }
    friend iterator operator+(difference_type d, iterator a) { return iterator(a.m_p + d); }
    friend iterator operator-(iterator a, difference_type d) { return iterator(a.m_p - d); }
    friend difference_type operator-(iterator a, iterator b) { return a.m_p - b.m_p; }
    bool operator==(const iterator&) const = default;
    auto operator<=>(const iterator&) const = default;

  private:
    const uint32_t* m_p = nullptr;
  };
  using const_iterator = iterator;
  using value_type = uint32_t;

  RGV_EDGE_LIST() = default;
  RGV_EDGE_LIST(const uint32_t* first, const uint32_t* last) : m_p(first), m_n(uint32_t(last - first)) {}
  explicit RGV_EDGE_LIST(std::span<const uint32_t> stored) : m_p(stored.data()), m_n(uint32_t(stored.size())) {}
  RGV_EDGE_LIST(const RGV_EDGE_LIST& o) { *this = o; }
  RGV_EDGE_LIST& operator=(const RGV_EDGE_LIST& o)
  {
    if (this == &o) return *this;
    m_n = o.m_n;
    m_own = o.m_own;
    if (m_own) std::copy(o.m_buf, o.m_buf + m_n, m_buf);
    m_p = m_own ? m_buf : o.m_p;
    return *this;
  }
  // Only of a list that has a name (or of the one a range-for holds): the
  // pointers of a temporary would outlive its entries.
  iterator begin() const& { return iterator(m_p); }
  iterator end() const& { return iterator(m_p + m_n); }
  const uint32_t* data() const& { return m_p; }
  iterator begin() const&& = delete;
  iterator end() const&& = delete;
  const uint32_t* data() const&& = delete;
  size_t size() const { return m_n; }
  bool empty() const { return m_n == 0; }
  uint32_t operator[](size_t i) const { return m_p[i]; }
  // True when the entries are held by the object (a derived list).
  bool owns_entries() const { return m_own; }

  // Filling a derived list: clear(), then push_back() up to CAPACITY entries
  // (false past that).
  void clear()
  {
    m_own = true;
    m_p = m_buf;
    m_n = 0;
  }
  bool push_back(uint32_t v)
  {
    if (m_n >= CAPACITY) return false;
    m_buf[m_n++] = v;
    return true;
  }
  // Room for n entries of a list being filled (null past CAPACITY); the
  // list then holds them.
  uint32_t* grow(uint32_t n)
  {
    if (n > CAPACITY - m_n) return nullptr;
    uint32_t* p = m_buf + m_n;
    m_n += n;
    return p;
  }

private:
  const uint32_t* m_p = nullptr;
  uint32_t m_n = 0;
  bool m_own = false;
  uint32_t m_buf[CAPACITY];
};

// A fan-in list (stored, or derived for the LAB input multiplexers).
using RGV_FANIN_LIST = RGV_EDGE_LIST<64>;
// A fan-out list (stored, or the stored part merged with the edges into
// LAB input multiplexers, which the graph derives).
using RGV_FANOUT_LIST = RGV_EDGE_LIST<256>;

// The rule behind the fan-in lists the graph does not store (kept by the
// graph, built with it).
class RGV_FANIN_RULE {
public:
  virtual ~RGV_FANIN_RULE() = default;
  // The fan-in list of a node whose list is derived.
  virtual void derive(uint32_t node, RGV_FANIN_LIST& out) const = 0;
  // Bytes held by the rule's tables.
  virtual size_t memory_bytes() const = 0;
};

// The tiles whose edges a graph stores (RGV_ROUTE_GRAPH::edge_area): the
// whole die (every graph, unless asked otherwise), the columns x0..x1, or
// the tiles of a mask. A graph of an area stores the fan-in lists of the
// elements on those tiles (an element lies on the tile of its low end), of
// the clock network's elements and the elements they drive, and of every
// element driven from further than a wire's reach, and the fan-out side of
// those edges; node ids are those of the whole die. The graph knows which
// lists are complete.
struct RGV_GRAPH_AREA {
  bool whole = true;
  int x0 = 0;
  int x1 = -1;                     // inclusive; x1 < x0: no column
  int height = 0;                  // of the mask; 0: the columns x0..x1
  std::vector<uint8_t> tile_mask;  // x * height + y, when height > 0
  static RGV_GRAPH_AREA whole_die() { return {}; }
  static RGV_GRAPH_AREA columns(int first, int last) { return {false, first, last, 0, {}}; }
  static RGV_GRAPH_AREA no_columns() { return {false, 0, -1, 0, {}}; }
  // No tile yet of a width x height die; add_box adds some.
  static RGV_GRAPH_AREA tiles(int width, int height)
  {
    return {false, 0, width - 1, height,
            std::vector<uint8_t>(size_t(std::max(0, width)) * size_t(std::max(0, height)), 0)};
  }
  // Tiles [xa, xb] x [ya, yb], clipped to the die (a mask only).
  void add_box(int xa, int ya, int xb, int yb)
  {
    xa = std::max(xa, 0), ya = std::max(ya, 0), xb = std::min(xb, x1), yb = std::min(yb, height - 1);
    for (int x = xa; x <= xb; ++x)
      for (int y = ya; y <= yb; ++y) tile_mask[size_t(x) * size_t(height) + size_t(y)] = 1;
  }
  bool has_tile(int x, int y) const
  {
    if (whole) return true;
    if (height == 0) return x >= x0 && x <= x1;
    return x >= 0 && y >= 0 && x <= x1 && y < height && tile_mask[size_t(x) * size_t(height) + size_t(y)] != 0;
  }
  size_t tile_count() const
  {
    size_t n = 0;
    for (const uint8_t t : tile_mask) n += t;
    return n;
  }
  bool operator==(const RGV_GRAPH_AREA&) const = default;
};

// Where a graph's bytes go (RGV_ROUTE_GRAPH::memory_breakdown).
struct RGV_GRAPH_MEMORY {
  size_t elements = 0;         // element records
  size_t fanout = 0;           // fan-out entries and their offsets
  size_t fanin = 0;            // stored fan-in entries and their offsets
  size_t index = 0;            // tile / kind index
  size_t rule = 0;             // tables of the derived fan-in lists
  size_t fanout_rule = 0;      // patterns of the derived fan-out entries
  size_t area = 0;             // which lists are complete (a graph of an area)
  size_t retired = 0;          // an area's lists kept after the graph grew to the whole die
  uint64_t fanin_derived = 0;  // fan-in entries derived on demand (not stored)
  uint64_t fanout_derived = 0;  // fan-out entries derived on demand (not stored)
  size_t total() const { return elements + fanout + fanin + index + rule + fanout_rule + area + retired; }
};

// The stored edge lists of one direction. The elements of one kind at one
// tile form a group (their node ids are consecutive); a group's lists are a
// pattern, kept once for every group that has the same lists relative to
// its tile: an entry names its target by the target's tile as a shift of
// the tile index (dx * height + dy) and its position among that tile's
// elements, so groups of tiles whose neighbourhood repeats (the interior of
// a die) share one pattern. A group whose lists do not fit that form (a
// shift or position too large, or a list longer than a list object holds)
// keeps its lists with node ids, in a pattern of its own.
struct RGV_TILE_LISTS {
  static constexpr uint32_t NODE_IDS = 0x80000000u;  // in group_pattern: the pattern's entries are node ids
  static constexpr uint32_t POS_BITS = 14;
  static constexpr uint32_t POS_MASK = (1u << POS_BITS) - 1;
  static constexpr uint32_t SHIFT_BITS = 17;
  static constexpr int32_t SHIFT_BIAS = 1 << (SHIFT_BITS - 1);
  static constexpr uint32_t SHIFT_MASK = (1u << SHIFT_BITS) - 1;
  std::vector<uint32_t> group_pattern;  // per (tile, kind slot); NODE_IDS marks a pattern of node ids
  std::vector<uint32_t> pattern_first;  // per pattern: its first list bound in `bound`
  std::vector<uint32_t> bound;          // pattern p's list i: entries[bound[first + i], bound[first + i + 1])
  std::vector<uint32_t> entries;        // relative entries (see above), bit 31 = redundant
  // A relative entry for the edge to `pos` of the tile `shift` tiles on.
  static bool encode(int64_t shift, uint32_t pos, uint32_t redundant, uint32_t* out)
  {
    if (shift <= -SHIFT_BIAS || shift >= SHIFT_BIAS || pos > POS_MASK) return false;
    *out = redundant | (uint32_t(shift + SHIFT_BIAS) << POS_BITS) | pos;
    return true;
  }
  static int32_t shift_of(uint32_t entry) { return int32_t((entry >> POS_BITS) & SHIFT_MASK) - SHIFT_BIAS; }
  size_t bytes() const
  {
    return (group_pattern.capacity() + pattern_first.capacity() + bound.capacity() + entries.capacity()) *
           sizeof(uint32_t);
  }
  size_t patterns() const { return pattern_first.empty() ? 0 : pattern_first.size() - 1; }
};

// The stored edge lists of a graph: of the whole die, or of an area
// (RGV_GRAPH_AREA) with a bit per node whose list in that direction lacks
// edges (both bit sets empty for the whole die).
struct RGV_EDGE_STORE {
  RGV_GRAPH_AREA area;
  RGV_TILE_LISTS fanout_lists;
  RGV_TILE_LISTS fanin_lists;
  std::vector<uint64_t> fanout_elsewhere;
  std::vector<uint64_t> fanin_elsewhere;
  static bool bit(const std::vector<uint64_t>& bits, uint32_t node)
  {
    return !bits.empty() && ((bits[node >> 6] >> (node & 63)) & 1) != 0;
  }
  size_t bytes() const
  {
    return fanout_lists.bytes() + fanin_lists.bytes() +
           (fanout_elsewhere.capacity() + fanin_elsewhere.capacity()) * sizeof(uint64_t);
  }
};

// Version of the way the graph builder numbers elements and lays out their
// edges. Bump it with every change that renumbers elements or changes which
// edges exist without changing the element counts (a routing stored with the
// old numbering must then be refused, see DEV_ROUTING_GRAPH_ID).
constexpr uint32_t RGV_GRAPH_LAYOUT_VERSION = 1;
class RGV_PLACE_INFO;

constexpr uint32_t RGV_EDGE_REDUNDANT_BIT = 0x80000000u;
constexpr uint32_t RGV_EDGE_NODE_MASK = 0x7FFFFFFFu;

// (min, max) delay in picoseconds.
struct RGV_DELAY {
  int32_t min = 0;
  int32_t max = 0;
  bool operator==(const RGV_DELAY&) const = default;
};

// The per-tile delay rates of a routing graph's estimates between tiles
// (RGV_ROUTE_GRAPH::estimate_delay_xy, lower_bound_delay_xy). They are known
// early in the graph's build, from its kinds of element alone
// (RGV_DIE_INFO::get_delay_estimates hands them out then).
struct RGV_DELAY_ESTIMATES {
  int32_t min_ps_per_tile_h = 1;
  int32_t min_ps_per_tile_v = 1;
  int32_t typ_ps_per_tile_h = 1;
  int32_t typ_ps_per_tile_v = 1;
  int32_t typ_entry_exit_ps = 0;
  int32_t lower_bound_delay_xy(int x0, int y0, int x1, int y1) const
  {
    return std::abs(x1 - x0) * min_ps_per_tile_h + std::abs(y1 - y0) * min_ps_per_tile_v;
  }
  int32_t estimate_delay_xy(int x0, int y0, int x1, int y1) const
  {
    return std::abs(x1 - x0) * typ_ps_per_tile_h + std::abs(y1 - y0) * typ_ps_per_tile_v + typ_entry_exit_ps;
  }
  bool operator==(const RGV_DELAY_ESTIMATES&) const = default;
};

// Element flags (RGV_ROUTE_ELEMENT::get_flags).
enum RGV_ELEMENT_FLAG : uint8_t {
  RGV_FLAG_VOLU = 1,          // a pipeline register can sit on this element (H4 / V4 wires)
  RGV_FLAG_MUX_TEST = 2,      // SCLKMUX_RE on the lower side of a clock tree (middle and lower muxes)
  RGV_FLAG_SINK = 4,          // LAB input multiplexer (LAB_RE, LAB_CTRL_RE, LAB_CLK)
  RGV_FLAG_GLOBAL_CLOCK = 8,  // part of the global clock network
  RGV_FLAG_PIN = 16,          // output pin or input multiplexer of a cell
};

// Direction code and flag for the virtual-pin stub search.
struct RGV_ROUTE_NODE {
  uint16_t element = 0;      // DEV_ELEMENT_ENUM
  uint8_t stub_direction = 0;  // 1 right, 2 left, 3 below, 4 above, 0 none
  uint8_t stub_flag = 0;       // 1 for wires
};

// What the graph keeps of an element beside its tile: the same for the
// element at the same position of every tile with the same layout, so the
// graph keeps each distinct tile layout's list once (RGV_ROUTE_GRAPH).
struct RGV_ELEMENT_SHAPE {
  uint16_t kind = 0;
  uint16_t z = 0;
  uint16_t index = 0;
  uint16_t length = 0;
  uint8_t direction = 0;
  uint8_t flags = 0;
  uint8_t kslot = 0;  // dense kind slot of the graph
  uint8_t cls = 0;    // DEV_ELEMENT_CLASS of the kind
  bool operator==(const RGV_ELEMENT_SHAPE&) const = default;
};
static_assert(sizeof(RGV_ELEMENT_SHAPE) == 12, "element shapes must stay compact");

// One routing element: a value made from the graph's tile layouts when asked
// for (RGV_ROUTE_GRAPH::element); the graph stores no record per element.
class RGV_ROUTE_ELEMENT {
public:
  RGV_ROUTE_ELEMENT() = default;
  RGV_ROUTE_ELEMENT(const RGV_ROUTE_GRAPH* graph, uint32_t node, uint16_t x, uint16_t y, const RGV_ELEMENT_SHAPE& s)
      : m_graph(graph),
        m_node(node),
        m_kind(s.kind),
        m_x(x),
        m_y(y),
        m_z(s.z),
        m_index(s.index),
        m_length(s.length),
        m_direction(s.direction),
        m_flags(s.flags),
        m_kslot(s.kslot),
        m_class(s.cls)
  {}
  uint32_t get_node_id() const { return m_node; }
  DEV_GID get_gid() const { return dev_gid_from_node(get_node_id()); }
  int get_x() const { return m_x; }
  int get_y() const { return m_y; }
  int get_z() const { return m_z; }
  int get_index() const { return m_index; }
  int get_length() const { return m_length; }
  int get_direction() const { return m_direction; }  // DEV_DIRECTION_ENUM
  uint16_t get_element_enum() const { return m_kind; }
  uint8_t get_flags() const { return m_flags; }
  int get_element_class() const { return m_class; }  // DEV_ELEMENT_CLASS
  bool is_wire() const { return m_class == DEV_ELEMENT_CLASS_H_WIRE || m_class == DEV_ELEMENT_CLASS_V_WIRE; }
  bool is_volu_capable() const { return (m_flags & RGV_FLAG_VOLU) != 0; }
  // Tile where the element is driven, and the tile where its signal leaves.
  std::pair<int, int> get_driver_xy() const;
  std::pair<int, int> get_end_xy() const;

  // Fan-out without purely redundant edges: node ids.
  uint32_t get_fanout_size() const;
  uint32_t get_fanout(uint32_t i) const;
  // Fan-out including purely redundant edges: entries with bit 31 marking them.
  uint32_t get_fanout_size_incl_purely_redundant_edges() const;
  uint32_t get_fanout_incl_purely_redundant_edges(uint32_t i) const;
  // Fan-in including redundant edges, bit 31 marking them (< 65535 entries).
  uint32_t get_fanin_size() const;
  uint32_t get_fanin(uint32_t i) const;

  bool has_only_virtual_edge() const { return false; }
  RGV_ROUTE_NODE get_route_node() const;
  int get_metal_layer_slow_method() const;
  RGV_DELAY get_delay() const;
  const RGV_ROUTE_GRAPH& graph() const { return *m_graph; }

private:
  friend class RGV_ROUTE_GRAPH;
  friend class RGV_GRAPH_BUILDER;
  friend class RGV_GRAPH_BUILD;
  const RGV_ROUTE_GRAPH* m_graph = nullptr;
  uint32_t m_node = 0;
  uint16_t m_kind = 0;
  uint16_t m_x = 0;
  uint16_t m_y = 0;
  uint16_t m_z = 0;
  uint16_t m_index = 0;
  uint16_t m_length = 0;
  uint8_t m_direction = 0;
  uint8_t m_flags = 0;
  uint8_t m_kslot = 0;
  uint8_t m_class = 0;
};

// The element of an id, or none: reads like a pointer to it (null when
// none), holding the element itself.
class RGV_ROUTE_ELEMENT_PTR {
public:
  RGV_ROUTE_ELEMENT_PTR() = default;
  RGV_ROUTE_ELEMENT_PTR(std::nullptr_t) {}
  explicit RGV_ROUTE_ELEMENT_PTR(const RGV_ROUTE_ELEMENT& e) : m_e(e), m_valid(true) {}
  const RGV_ROUTE_ELEMENT* operator->() const { return &m_e; }
  const RGV_ROUTE_ELEMENT& operator*() const { return m_e; }
  explicit operator bool() const { return m_valid; }
  bool operator==(std::nullptr_t) const { return !m_valid; }
  bool operator==(const RGV_ROUTE_ELEMENT_PTR& o) const
  {
    return m_valid == o.m_valid &&
           (!m_valid || (&m_e.graph() == &o.m_e.graph() && m_e.get_node_id() == o.m_e.get_node_id()));
  }

private:
  RGV_ROUTE_ELEMENT m_e;
  bool m_valid = false;
};

// Same record; the suite names the fan-in side "internal".
using RGV_ROUTE_ELEMENT_INTERNAL = RGV_ROUTE_ELEMENT;

// The graph itself: what a router walks.
class RGV_ROUTE_GRAPH {
public:
  RGV_ROUTE_GRAPH();
  ~RGV_ROUTE_GRAPH();
  RGV_ROUTE_GRAPH(const RGV_ROUTE_GRAPH&) = delete;
  RGV_ROUTE_GRAPH& operator=(const RGV_ROUTE_GRAPH&) = delete;

  // Element count (node ids are 0..size()-1).
  uint32_t size() const { return m_size; }
  uint32_t get_num_elements() const { return size(); }
  // Edges of the whole die's graph (also where the graph stores an area only).
  uint64_t get_num_edges() const { return m_whole_fanout_entries + m_fanout_derived_entries; }
  // Null when out of range.
  RGV_ROUTE_ELEMENT_PTR get_rgv_route_element(uint32_t node) const;
  // The element of a node below size(), made from its tile's layout.
  RGV_ROUTE_ELEMENT element(uint32_t node) const
  {
    const TILE& t = m_tiles[tile_of(node)];
    return RGV_ROUTE_ELEMENT(this, node, t.x, t.y, m_shapes[t.shapes + (node - t.first)]);
  }
  // Non-zero when some edge is purely redundant.
  uint8_t get_redundant_edge_flag() const { return m_has_redundant ? 1 : 0; }

  // Fan-out list (bit 31 = redundant), in ascending order of its raw
  // entries (plain edges, then redundant ones): stored, or stored and
  // derived (see RGV_FANOUT_LIST). The node must be below size(). Always
  // the whole die's list: on a graph of an area, a node whose list lacks
  // edges first grows the graph to the whole die (grow_to_whole_die).
  RGV_FANOUT_LIST fanout(uint32_t node) const
  {
    const RGV_EDGE_STORE* e = &edges();
    if (RGV_EDGE_STORE::bit(e->fanout_elsewhere, node)) e = &grown_store(node);
    return fanout_of(stored_list(e->fanout_lists, node), node);
  }
  // The list the graph holds, whole or not (fanout_complete says), never
  // growing the graph: for routers that keep to the area.
  RGV_FANOUT_LIST area_fanout(uint32_t node) const { return fanout_of(stored_list(edges().fanout_lists, node), node); }
  // Entries of fanout(node), without building the list (grows as fanout does).
  uint32_t fanout_size(uint32_t node) const;
  // True when fanout(from) holds `to`, plain or redundant (grows as fanout
  // does): the stored entries are compared as they are kept, so no list is
  // decoded or merged. Both nodes must be below size().
  bool has_edge(uint32_t from, uint32_t to) const;
  // fanout_size(node) > 0, cheaper.
  // Of the whole die's graph, also where the graph stores an area only.
  bool has_fanout(uint32_t node) const { return ((m_has_fanout[node >> 6] >> (node & 63)) & 1) != 0; }

  // The tiles whose edges the graph stores (whole die unless the device was
  // built for an area or a caller of dev_set_route_graph_area asked for
  // less).
  const RGV_GRAPH_AREA& edge_area() const { return edges().area; }
  // True when fanout(node) / fanin(node) hold every edge of the whole die's
  // graph without growing it (always, on a graph of the whole die).
  bool fanout_complete(uint32_t node) const { return !RGV_EDGE_STORE::bit(edges().fanout_elsewhere, node); }
  bool fanin_complete(uint32_t node) const { return !RGV_EDGE_STORE::bit(edges().fanin_elsewhere, node); }
  // Makes a graph of an area hold the whole die's edges, once, while
  // others may read it: the lists of the area stay alive for the views
  // still held, and one warning says why the graph grew (`reader`: who
  // read outside the area). Nothing on a graph of the whole die. True when
  // it grew.
  bool grow_to_whole_die(std::string_view reader) const;
  // Distinct per graph of the process and renewed when its edges change:
  // the key of caches built from a graph.
  uint64_t serial() const { return m_serial; }
  // Times the graph grew (0 or 1).
  int growths() const { return m_growths.load(std::memory_order_acquire); }
  // True when the graph derives some fan-out entries instead of storing them.
  bool has_derived_fanout() const { return m_fanout_derived; }
  // fanout(node) without the entries into elements that have no fan-out of
  // their own (dead ends) that the graph derives: every derived entry when
  // all of them end at dead ends (the LAB input multiplexers), else none.
  // A view of the graph's own array when nothing is left out. For routers
  // that drop edges into dead ends anyway.
  // Like area_fanout, it never grows the graph.
  RGV_FANOUT_LIST fanout_beyond_derived_dead_ends(uint32_t node) const
  {
    const STORED s = stored_list(edges().fanout_lists, node);
    return m_derived_targets_dead ? list_of<RGV_FANOUT_LIST>(s) : fanout_of(s, node);
  }
  // The same for an element made by element() (its tile is not looked up
  // again).
  RGV_FANOUT_LIST fanout_beyond_derived_dead_ends(const RGV_ROUTE_ELEMENT& el) const
  {
    const STORED s = stored_list(edges().fanout_lists, el.m_node, tile_index(el), el.m_kslot);
    return m_derived_targets_dead ? list_of<RGV_FANOUT_LIST>(s) : fanout_of(s, el.m_node);
  }
  // Fan-in list (bit 31 = redundant), stored or derived (see
  // RGV_FANIN_LIST); the whole die's, growing the graph as fanout() does.
  RGV_FANIN_LIST fanin(uint32_t node) const
  {
    const uint32_t t = tile_of(node);
    const uint8_t kslot = m_shapes[m_tiles[t].shapes + (node - m_tiles[t].first)].kslot;
    if (kslot == m_derived_kslot) return derived_fanin(node);
    const RGV_EDGE_STORE* e = &edges();
    if (RGV_EDGE_STORE::bit(e->fanin_elsewhere, node)) e = &grown_store(node);
    return list_of<RGV_FANIN_LIST>(stored_list(e->fanin_lists, node, t, kslot));
  }
  // The fan-in list the graph holds, whole or not (fanin_complete says),
  // never growing the graph.
  RGV_FANIN_LIST area_fanin(uint32_t node) const
  {
    const uint32_t t = tile_of(node);
    const uint8_t kslot = m_shapes[m_tiles[t].shapes + (node - m_tiles[t].first)].kslot;
    if (kslot == m_derived_kslot) return derived_fanin(node);
    return list_of<RGV_FANIN_LIST>(stored_list(edges().fanin_lists, node, t, kslot));
  }
  // True when the node's fan-in list is derived on demand, not stored.
  bool is_fanin_derived(uint32_t node) const { return shape(node).kslot == m_derived_kslot; }

  // Coordinates, delays and estimates.
  uint16_t kind(uint32_t node) const { return shape(node).kind; }
  int x(uint32_t node) const { return m_tiles[tile_of(node)].x; }
  int y(uint32_t node) const { return m_tiles[tile_of(node)].y; }
  std::pair<int, int> end_xy(uint32_t node) const { return element(node).get_end_xy(); }
  RGV_DELAY delay(uint32_t node) const;
  // The delay of an element made by element().
  RGV_DELAY delay(const RGV_ROUTE_ELEMENT& el) const
  {
    const RGV_DELAY b = m_delay_base[el.m_kslot];
    const RGV_DELAY t = m_delay_per_tile[el.m_kslot];
    return {b.min + t.min * el.m_length, b.max + t.max * el.m_length};
  }
  // Manhattan distance in tiles from the end tile of `from` to the tile of `to`.
  int distance(uint32_t from, uint32_t to) const;
  // Lower bound of the max delay of any path from the end of `from` to
  // `to`, `to` included and `from` excluded (admissible for A*).
  int32_t lower_bound_delay(uint32_t from, uint32_t to) const;
  // Typical max delay of such a path (not a bound; for estimates and costs).
  int32_t estimate_delay(uint32_t from, uint32_t to) const;
  // Same estimates between two tiles.
  int32_t lower_bound_delay_xy(int x0, int y0, int x1, int y1) const;
  int32_t estimate_delay_xy(int x0, int y0, int x1, int y1) const;
  // The rates of those estimates.
  RGV_DELAY_ESTIMATES delay_estimates() const
  {
    return {m_min_ps_per_tile_h, m_min_ps_per_tile_v, m_typ_ps_per_tile_h, m_typ_ps_per_tile_v, m_typ_entry_exit_ps};
  }

  // How far the signals of the elements move, the clock network's aside:
  // the longest step from an element's driver tile to its end tile along
  // each axis, and the largest coordinate of either tile (0 when none is
  // larger). Made on first use, once per graph, from each distinct tile
  // layout's elements (a router's estimate tables read it at every set-up).
  struct REACH {
    int step_x = 0;
    int step_y = 0;
    int max_x = 0;
    int max_y = 0;
    bool operator==(const REACH&) const = default;
  };
  const REACH& reach() const;

  // Tile index: node ids of tile (x, y) form the range [first, end).
  int width() const { return m_width; }
  int height() const { return m_height; }
  std::pair<uint32_t, uint32_t> tile_nodes(int x, int y) const;
  // (kind, x, y, z, index) → node id, or DEV_NODE_ID_MASK when none.
  uint32_t find(uint16_t kind, int x, int y, int z, int index) const;
  // Node ids of one kind at one tile.
  std::pair<uint32_t, uint32_t> tile_kind_nodes(uint16_t kind, int x, int y) const;
  // Kinds of the graph's slots, in creation order within a tile (a kind may
  // have no element on a small die: see count_of_kind).
  const std::vector<uint16_t>& kinds() const { return m_kinds; }
  // Number of elements of a kind.
  uint32_t count_of_kind(uint16_t kind) const;
  // The stored lists of one direction as the graph keeps them: the
  // patterns and each group's pattern number.
  const RGV_TILE_LISTS& stored_lists(bool fanout) const { return fanout ? edges().fanout_lists : edges().fanin_lists; }
  // Bytes held by the graph (records, edges, indexes, rule tables).
  size_t memory_bytes() const;
  RGV_GRAPH_MEMORY memory_breakdown() const;

private:
  friend class RGV_ROUTE_ELEMENT;
  friend class RGV_GRAPH_BUILDER;
  friend class RGV_GRAPH_BUILD;
  int kslot_of(uint16_t kind) const;
  void renew_serial();
  const RGV_EDGE_STORE& edges() const { return *m_edges.load(std::memory_order_acquire); }
  // Installs the store of the edges (the graph's only store from then on).
  void set_edges(std::unique_ptr<RGV_EDGE_STORE> store);
  // grow_to_whole_die for a reader of this node's list; the store to read.
  const RGV_EDGE_STORE& grown_store(uint32_t node) const;
  // A node's stored list in one direction: [first, last), relative to
  // `tile` (RGV_TILE_LISTS) or node ids.
  struct STORED {
    const uint32_t* first = nullptr;
    const uint32_t* last = nullptr;
    uint32_t tile = 0;
    bool relative = false;
    uint32_t size() const { return uint32_t(last - first); }
  };
  uint32_t tile_index(const RGV_ROUTE_ELEMENT& el) const { return uint32_t(el.m_x) * uint32_t(m_height) + el.m_y; }
  STORED stored_list(const RGV_TILE_LISTS& l, uint32_t node, uint32_t tile, uint8_t kslot) const
  {
    const size_t g = size_t(tile) * m_kinds.size() + kslot;
    const uint32_t p = l.group_pattern[g];
    const uint32_t* b =
        l.bound.data() + l.pattern_first[p & ~RGV_TILE_LISTS::NODE_IDS] + (node - m_tile_kind_offset[g]);
    return {l.entries.data() + b[0], l.entries.data() + b[1], tile, (p & RGV_TILE_LISTS::NODE_IDS) == 0};
  }
  STORED stored_list(const RGV_TILE_LISTS& l, uint32_t node) const
  {
    const uint32_t t = tile_of(node);
    return stored_list(l, node, t, m_shapes[m_tiles[t].shapes + (node - m_tiles[t].first)].kslot);
  }
  // The node ids of a relative list, into `out`.
  void decode(const STORED& s, uint32_t* out) const
  {
    const TILE* const tiles = m_tiles.data() + s.tile;
    for (const uint32_t* p = s.first; p != s.last; ++p) {
      const uint32_t v = *p;
      *out++ =
          (tiles[RGV_TILE_LISTS::shift_of(v)].first + (v & RGV_TILE_LISTS::POS_MASK)) | (v & RGV_EDGE_REDUNDANT_BIT);
    }
  }
  // A stored list as a list object: a view of node ids, or decoded (a
  // relative list fits the object, checked when the graph is built).
  template <class LIST>
  LIST list_of(const STORED& s) const
  {
    if (!s.relative) return LIST(s.first, s.last);
    LIST out;
    out.clear();
    decode(s, out.grow(s.size()));
    return out;
  }
  RGV_FANOUT_LIST fanout_of(const STORED& s, uint32_t node) const
  {
    if (!m_fanout_derived) return list_of<RGV_FANOUT_LIST>(s);
    const DERIVED_FANOUT d = derived_fanout(node);
    if (d.first == d.last) return list_of<RGV_FANOUT_LIST>(s);
    RGV_FANOUT_LIST out;
    merge_derived_fanout(s, d, out);
    return out;
  }
  // has_fanout(node) from the lists (the graph keeps the answers as bits).
  bool lists_have_fanout(uint32_t node) const;
  RGV_FANIN_LIST derived_fanin(uint32_t node) const;
  // fanout_size(node) of the lists held, never growing the graph.
  uint32_t held_fanout_size(uint32_t node) const;
  // The derived part of a node's fan-out: [first, last) of the pattern
  // entries and the first LAB input of the end tile, or an empty range.
  struct DERIVED_FANOUT {
    const uint16_t* first = nullptr;
    const uint16_t* last = nullptr;
    uint32_t base = 0;
  };
  DERIVED_FANOUT derived_fanout(uint32_t node) const;
  // A node's role and its end tile (false when the node has no role).
  bool fanout_role(uint32_t node, uint32_t* role, size_t* tile) const;
  // The stored list and the derived entries, merged into `out`.
  void merge_derived_fanout(const STORED& s, const DERIVED_FANOUT& d, RGV_FANOUT_LIST& out) const;

  // The elements: no record per element. Node ids are dense by tile; each
  // tile has its first node, its (x, y) and the first of its elements'
  // shapes, kept once per distinct layout of a tile (tiles in the interior
  // share one). Per block of 2^BLOCK_SHIFT node ids, the tile of the
  // block's first node: the block's nodes lie on it or on the next tile,
  // unless MANY_TILES marks the block (tiles of fewer elements than a
  // block, rare), whose nodes' tile is searched for.
  struct TILE {
    uint32_t first = 0;   // first node id (the next tile's: end)
    uint32_t shapes = 0;  // first shape of the tile's layout in m_shapes
    uint16_t x = 0;
    uint16_t y = 0;
  };
  static constexpr uint32_t BLOCK_SHIFT = 6;
  static constexpr uint32_t MANY_TILES = 0x80000000u;
  uint32_t tile_of(uint32_t node) const
  {
    const uint32_t b = m_block_tile[node >> BLOCK_SHIFT];
    uint32_t t = b & ~MANY_TILES;
    if (b & MANY_TILES) [[unlikely]] {
      while (m_tiles[t + 1].first <= node) ++t;
      return t;
    }
    return t + uint32_t(m_tiles[t + 1].first <= node);
  }
  const RGV_ELEMENT_SHAPE& shape(uint32_t node) const
  {
    const TILE& t = m_tiles[tile_of(node)];
    return m_shapes[t.shapes + (node - t.first)];
  }
  int m_width = 0;
  int m_height = 0;
  uint32_t m_size = 0;
  std::vector<TILE> m_tiles;           // per tile (x outer, y inner), and one past the last (first = size())
  std::vector<uint32_t> m_block_tile;  // per block of node ids
  std::vector<RGV_ELEMENT_SHAPE> m_shapes;
  std::vector<uint16_t> m_kinds;          // kind per slot
  std::vector<int> m_kind_to_slot;        // kind number → slot, -1 none
  std::vector<uint32_t> m_tile_kind_offset;  // (tile * slots + slot) → first node; one extra at the end
  std::vector<uint32_t> m_kind_count;     // per slot
  std::vector<RGV_DELAY> m_delay_base;     // per slot: fixed part
  std::vector<RGV_DELAY> m_delay_per_tile; // per slot: part per tile of length
  int32_t m_min_ps_per_tile_h = 1;
  int32_t m_min_ps_per_tile_v = 1;
  int32_t m_typ_ps_per_tile_h = 1;
  int32_t m_typ_ps_per_tile_v = 1;
  int32_t m_typ_entry_exit_ps = 0;
  bool m_has_redundant = false;
  // Kind slot whose fan-in lists are derived (none: 0xFF), and their rule.
  uint8_t m_derived_kslot = 0xFF;
  uint64_t m_fanin_derived_entries = 0;
  std::unique_ptr<const RGV_FANIN_RULE> m_fanin_rule;
  // Derived fan-out entries (the edges into the derived fan-in kind slot).
  // A source's role at its end tile: role_base[slot] + z * role_stride[slot]
  // + index, for z < role_z[slot] and index < role_stride[slot] (base -1: the
  // slot has no role). Pattern c lists, per role r, the entries
  // class_entries[class_offset[c * (roles + 1) + r] ...
  // class_offset[c * (roles + 1) + r + 1]): the input's position among the
  // tile's inputs, bit 15 marking a redundant edge.
  bool m_fanout_derived = false;
  bool m_derived_targets_dead = false;  // no element of the derived slot has fan-out
  uint64_t m_fanout_derived_entries = 0;
  std::vector<int32_t> m_role_base;
  std::vector<uint16_t> m_role_z;
  std::vector<uint16_t> m_role_stride;
  uint32_t m_roles = 0;
  std::vector<uint32_t> m_tile_fanout_class;  // per tile; NO_FANOUT_CLASS when none
  std::vector<uint32_t> m_class_offset;
  std::vector<uint16_t> m_class_entries;
  static constexpr uint32_t NO_FANOUT_CLASS = 0xFFFFFFFFu;
  std::vector<uint64_t> m_has_fanout;  // per node: has_fanout()
  uint64_t m_serial = 0;  // distinct per graph of the process (keys per-thread caches)
  uint64_t m_whole_fanout_entries = 0;  // stored fan-out entries of the whole die's graph
  // The stored edges: m_edges is what readers read. A graph of an area that
  // grows publishes the whole die's store and keeps the area's (views of it
  // may still be held) until the graph goes.
  mutable std::atomic<const RGV_EDGE_STORE*> m_edges{nullptr};
  mutable std::unique_ptr<RGV_EDGE_STORE> m_store;
  mutable std::vector<std::unique_ptr<RGV_EDGE_STORE>> m_retired;
  mutable std::mutex m_grow_mutex;
  mutable std::atomic<int> m_growths{0};
  mutable std::once_flag m_reach_once;
  mutable REACH m_reach;
};

// Elements that drive an input pin or are driven by an output pin.
struct DEV_PIN_ELEMENTS {
  static constexpr int CAPACITY = 8;
  uint32_t nodes[CAPACITY] = {};
  int count = 0;
  bool empty() const { return count == 0; }
  const uint32_t* begin() const { return nodes; }
  const uint32_t* end() const { return nodes + count; }
};

// Iterates an edge list, yielding node ids (redundant edges included, flag
// removed). Iterators of one node's list compare by position, so a begin and
// an end taken by separate calls match; a derived list is kept alive by the
// iterators that read it.
class RGV_NODE_ITERATOR {
public:
  using value_type = uint32_t;
  using difference_type = std::ptrdiff_t;
  RGV_NODE_ITERATOR() = default;
  RGV_NODE_ITERATOR(uint32_t node, const uint32_t* list, uint32_t i, std::shared_ptr<const void> keep = {})
      : m_list(list), m_keep(std::move(keep)), m_node(node), m_i(i)
  {}
  uint32_t operator*() const { return m_list[m_i] & RGV_EDGE_NODE_MASK; }
  RGV_NODE_ITERATOR& operator++()
  {
    ++m_i;
    return *this;
  }
  RGV_NODE_ITERATOR operator++(int)
  {
    auto t = *this;
    ++m_i;
    return t;
  }
  bool operator==(const RGV_NODE_ITERATOR& o) const { return m_node == o.m_node && m_i == o.m_i; }
  // True when the current edge is purely redundant.
  bool is_redundant() const { return (m_list[m_i] & RGV_EDGE_REDUNDANT_BIT) != 0; }

private:
  const uint32_t* m_list = nullptr;
  std::shared_ptr<const void> m_keep;
  uint32_t m_node = 0xFFFFFFFFu;
  uint32_t m_i = 0;
};

// All routing gids of a die, ascending.
class RGV_GID_RANGE {
public:
  class iterator {
  public:
    using value_type = DEV_GID;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(uint32_t n) : m_n(n) {}
    DEV_GID operator*() const { return dev_gid_from_node(m_n); }
    iterator& operator++() { ++m_n; return *this; }
    iterator operator++(int) { auto t = *this; ++m_n; return t; }
    bool operator==(const iterator&) const = default;
  private:
    uint32_t m_n = 0;
  };
  explicit RGV_GID_RANGE(uint32_t count) : m_count(count) {}
  iterator begin() const { return iterator(0); }
  iterator end() const { return iterator(m_count); }
  uint32_t size() const { return m_count; }
private:
  uint32_t m_count = 0;
};

// Answer of the top-level port lookups.
struct RGV_TOP_LEVEL_PORT {
  bool found = false;
  uint32_t number = 0;      // routing node id of the port's element
  int direction = 0;        // 2 output, 1 input
  std::string name;         // "X1_Y2_N3:OUT0"
};
struct RGV_TOP_LEVEL_PORT_BLOCK {
  bool found = false;
  int kind = 0;             // element kind of the block (226 = LAB)
  std::string text1;        // block name "X1_Y2"
  std::string text2;        // pin name "DATA0"
};

// Top-level graph type of an edge (get_top_level_graph_from_edge).
enum RGV_GRAPH_TYPE : int {
  RGV_GRAPH_NONE = 0,       // no such edge
  RGV_GRAPH_CLOCK_MUX = 1,  // SCLKMUX_RE → SCLKMUX_RE
  RGV_GRAPH_GENERAL = 2,    // every other edge
  RGV_GRAPH_DEDICATED = 3,  // cell output pin → another cell's input (hard wire)
};

// Queries over the routing graph of a die: ids, names, lookups, element tests.
class RGV_ROUTE_INFO {
public:
  RGV_ROUTE_INFO(const RGV_ROUTE_GRAPH* graph, const RGV_PLACE_INFO* place);

  static uint32_t get_node_id(DEV_GID gid) { return dev_node_from_gid(gid); }
  static DEV_GID get_global_id(uint32_t node) { return dev_gid_from_node(node); }

  const RGV_ROUTE_GRAPH& get_route_graph(int which = 0) const { return *m_graph; }

  // Ids and counts.
  RGV_GID_RANGE gids() const { return RGV_GID_RANGE(m_graph->size()); }
  std::vector<DEV_GID> gids(uint16_t kind) const;
  // The elements of a kind (values).
  std::vector<RGV_ROUTE_ELEMENT> route_element_ptrs(uint16_t kind) const;
  uint32_t get_node_count() const { return m_graph->size(); }
  uint32_t get_num_elements() const { return m_graph->size(); }
  uint32_t get_num_elements(uint16_t kind) const { return m_graph->count_of_kind(kind); }
  int get_num_columns() const { return m_graph->width(); }
  int get_num_rows() const { return m_graph->height(); }
  int get_width() const { return m_graph->width(); }
  int get_height() const { return m_graph->height(); }
  int get_min_x() const { return 0; }
  int get_min_y() const { return 0; }
  int get_max_x() const { return m_graph->width() - 1; }
  int get_max_y() const { return m_graph->height() - 1; }

  // Elements of gids; null / 0 / "" for anything but a routing gid of this die.
  bool is_valid_route_gid(DEV_GID gid) const;
  RGV_ROUTE_ELEMENT_PTR get_route_element(DEV_GID gid) const;
  uint16_t get_dev_element_from_gid(DEV_GID gid) const;
  std::string_view get_element_type_name(DEV_GID gid) const;  // "SCLKMUX_RE", "H4", ...
  // (kind, x, y, z, index) → gid, or DEV_ILLEGAL_GLOBAL_ID.
  DEV_GID find_gid(uint16_t kind, int x, int y, int z, int index) const;
  // "R4_X10_Y20_N0_I3" and back (DEV_ILLEGAL_GLOBAL_ID when no such element).
  std::string get_name(DEV_GID gid) const;
  DEV_GID find_gid_by_name(std::string_view name) const;
  std::pair<int, int> get_xy(DEV_GID gid) const;  // (-1, -1) when none

  // Edges (node ids; redundant edges included).
  RGV_NODE_ITERATOR begin_fanin_gids(DEV_GID gid) const;
  RGV_NODE_ITERATOR end_fanin_gids(DEV_GID gid) const;
  RGV_NODE_ITERATOR begin_fanout_gids(DEV_GID gid) const;
  RGV_NODE_ITERATOR end_fanout_gids(DEV_GID gid) const;
  bool has_edge(uint32_t from_node, uint32_t to_node) const;
  int get_top_level_graph_from_edge(uint32_t from_node, uint32_t to_node, int which = 0) const;

  // Element tests.
  bool is_sink(DEV_GID gid) const;                  // LAB input multiplexers
  bool routes_element_type(uint16_t kind) const;    // the graph holds elements of the kind
  // Gid of the pipeline-register site on the element (itself for VOLU-capable
  // wires), or DEV_ILLEGAL_GLOBAL_ID.
  DEV_GID get_volu_register_gid(DEV_GID gid) const;
  // The mux test of SCLKMUX_RE: true for the middle and lower muxes of a
  // clock tree, false for the upper ones and for everything else.
  bool is_sclkmux_lower(DEV_GID gid) const;
  bool has_no_core_rtl_path(DEV_GID gid) const;     // true for global clock elements
  bool is_global_clock(DEV_GID gid) const;
  // The clock pulse block served by a CLK_PULSE_INPUT / CLK_PULSE_OUTPUT element.
  DEV_GID get_blc_place_block_gid(DEV_GID gid) const;
  RGV_DELAY get_delay(DEV_GID gid) const;

  // Cell pins. For an input pin, the elements that can drive it (the first is
  // its canonical port element); for an output pin, the element it drives.
  DEV_PIN_ELEMENTS get_pin_elements(DEV_GID place_gid, DEV_PIN pin) const;
  // Routing gid of a port id's canonical element, or DEV_ILLEGAL_GLOBAL_ID.
  DEV_GID get_port_gid(uint64_t port_id) const;
  // The pins and place location an element serves (reverse of get_pin_elements
  // for pin elements); false for other elements.
  bool get_pin_of_element(DEV_GID gid, DEV_GID* place_gid, DEV_PIN* pin) const;
  RGV_TOP_LEVEL_PORT get_top_level_port(uint64_t port_id) const;
  RGV_TOP_LEVEL_PORT_BLOCK get_top_level_port_block(uint64_t port_id) const;

  // Sector clock muxes of sector (sx, sy) and clock c (level 0 upper, 1 middle, 2 lower).
  DEV_GID get_sclkmux_gid(int sx, int sy, int level, int clock) const;

private:
  friend class DEV_DIE_BUILDER;
  const RGV_ROUTE_GRAPH* m_graph;
  const RGV_PLACE_INFO* m_place;
  const class DEV_SECTORS* m_sectors = nullptr;
  std::pair<int, int> m_clkctrl{-1, -1};
  int m_lab_clocks = 0;
};

// Routing-graph mode: 0 plain; 1 template graph (never selected).
namespace RGV {
enum MODE : int { MODE_PLAIN = 0, MODE_TEMPLATE = 1 };
struct WUX_OFFSET_ARRAY_AND_TOP_PATH_ID {
  std::vector<int32_t> offsets;
  int32_t top_path_id = -1;
};
}  // namespace RGV

template <class T>
class RGV_SINGLETON_MANAGER {
public:
  RGV::MODE get_mode() const { return RGV::MODE_PLAIN; }
};
class RGV_ROUTE_INFO_SINGLETON_MANAGER : public RGV_SINGLETON_MANAGER<RGV_ROUTE_INFO> {
public:
  static RGV_ROUTE_INFO_SINGLETON_MANAGER& get_singleton();
};
