// The router's A* lookahead on a device graph: per kind of node (element
// kind and direction: an H4 wire driven to the right, a cell output, ...)
// and per offset (dx, dy) from the tile where its signal leaves to a
// sink's tile, the least congestion-free cost and the least delay of the
// rest of a path into an input pin there.
//
// The graph is the same around every tile of a kind of block, so these
// least values depend on the kind of node and the offset alone: the table
// is the graph folded by translation (a state is a kind of node at an
// offset from the sink; an edge of the graph from a node of kind A to one
// of kind B, d tiles further, becomes the edge (A, o) -> (B, o - d)),
// with the edges and input pins read at sampled tiles (the row and the
// column across the die's middle, so every column and row layout is seen),
// and the least values worked out by one Dijkstra search per
// measure backwards from the input pins over every offset of the die.
// Folding keeps every edge and merges tracks, so a value is the least over
// the tracks of the node's kind at its tile and over the layouts sampled:
// a lower bound for a node of a sampled layout, not for a node near a
// layout the samples missed (the table is then raised to the distance
// bounds of the graph, never lowered below them).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class RGV_ROUTE_GRAPH;
class RGV_ROUTE_ELEMENT;

class SKERRY_LOOKAHEAD {
public:
  static constexpr uint8_t NO_TYPE = 0xFF;  // clock network (no table)
  // What the rest of a path costs: congestion units (1 + tiles spanned per
  // node) and delay (ps), both without the input pin at its end.
  struct ENTRY {
    uint16_t units = 0;
    uint16_t delay = 0;
  };
  // The distance bounds of the graph per offset along each axis (as the
  // router's distance estimate has them): the table is raised to
  // steps_tiles_x[|dx|] + steps_tiles_y[|dy|] units and min_x[|dx|] +
  // min_y[|dy|] ps, which the estimate without the table gives (less the
  // input pin).
  struct FLOOR {
    const std::vector<int32_t>& steps_tiles_x;
    const std::vector<int32_t>& steps_tiles_y;
    const std::vector<int32_t>& min_x;
    const std::vector<int32_t>& min_y;
  };

  // `stop`, when given, is read now and then: once it is set the build
  // gives up (throws).
  SKERRY_LOOKAHEAD(const RGV_ROUTE_GRAPH& g, const FLOOR& floor, const std::atomic<bool>* stop = nullptr);
  // The table of a graph, built on the first call for it in the process
  // and kept for later routers of the same graph (keyed by its serial).
  // Calls may come from several threads: one builds, the others wait for
  // its table (or its error).
  static std::shared_ptr<const SKERRY_LOOKAHEAD> of(const RGV_ROUTE_GRAPH& g, const FLOOR& floor);
  // Builds the table of a graph for a later of(), unless it is kept or
  // being built already (then it returns at once). Once `stop` is set the
  // build gives up and keeps nothing (of() then builds again); an error
  // of the build is kept for the callers of of() waiting for it (and the
  // next one builds again).
  static void build_ahead(const RGV_ROUTE_GRAPH& g, const FLOOR& floor, const std::atomic<bool>& stop);
  // The table of a graph when it is kept and finished; null otherwise
  // (never waits, never builds).
  static std::shared_ptr<const SKERRY_LOOKAHEAD> kept(const RGV_ROUTE_GRAPH& g);

  // The kind of node of an element (NO_TYPE on the clock network).
  uint8_t type_of(const RGV_ROUTE_ELEMENT& e) const;
  // A node of kind `type`, whose signal leaves (dx, dy) tiles from the
  // sink's tile (sink tile - end tile); |dx| < width, |dy| < height.
  ENTRY at(uint8_t type, int dx, int dy) const
  {
    return m_entries[size_t(type) * m_plane + size_t(dy + m_height - 1) * m_row + size_t(dx + m_width - 1)];
  }
  // A node of kind `type` at the sink's tile that does not drive the sink:
  // the path leaves it through one more node.
  ENTRY away(uint8_t type) const { return m_away[type]; }
  // The table's addresses, for a search that reads it in its inner loop
  // and keeps them in registers: at(type, dx, dy) is
  // origin[type x plane + dy x row + dx], away(type) is away[type].
  struct FLAT {
    const ENTRY* origin;
    const ENTRY* away;
    ptrdiff_t plane;
    ptrdiff_t row;
  };
  FLAT flat() const
  {
    return {m_entries.data() + size_t(m_height - 1) * m_row + size_t(m_width - 1), m_away.data(), ptrdiff_t(m_plane),
            ptrdiff_t(m_row)};
  }
  int width() const { return m_width; }
  int height() const { return m_height; }
  size_t types() const { return m_away.size(); }
  size_t memory_bytes() const
  {
    return m_entries.size() * sizeof(ENTRY) + m_away.size() * sizeof(ENTRY) + m_type.size();
  }
  double build_seconds() const { return m_build_seconds; }
  // Tables built to the end in the process so far (a build given up is
  // not counted).
  static uint64_t builds();

private:
  int m_width = 0;
  int m_height = 0;
  size_t m_row = 0;             // 2 x width - 1
  size_t m_plane = 0;           // row x (2 x height - 1)
  std::vector<uint8_t> m_type;  // per (element kind x 8 + direction)
  std::vector<ENTRY> m_entries;
  std::vector<ENTRY> m_away;
  double m_build_seconds = 0.0;
};
