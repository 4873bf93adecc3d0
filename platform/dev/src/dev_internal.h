// Internal pieces shared by the device builders and queries.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dev/dev_clock.h"
#include "dev/dev_device.h"
#include "dev/dev_family.h"

// What stands on one tile, beyond its column letter.
struct DEV_TILE {
  char col = '.';
  int16_t pll_n = -1;        // tile-wide sub-location number of the PLL site
  int16_t pll_index = -1;    // index of the PLL in the member description
  int16_t clkctrl_n = -1;    // first sub-location number of the clock buffers
  int16_t cfg_n = -1;        // sub-location number of the configuration site
  int16_t pulse_n = -1;      // sub-location number of the clock pulse site
  int16_t pulse_sector = -1; // sector served by the clock pulse block
  uint8_t nsub = 0;          // tile-wide sub-location numbers in use

  bool is_lab() const { return col == 'L' || col == 'U'; }
  bool is_ram() const { return col == 'R'; }
  bool is_mac() const { return col == 'D'; }
  bool is_io() const { return col == 'I'; }
  bool is_core() const { return is_lab() || is_ram() || is_mac(); }
};

// The layout of one die, derived from its member description.
struct DEV_LAYOUT {
  int width = 0;
  int height = 0;
  int global_clocks = 0;
  int row_clocks = 0;
  int lab_clocks = 0;
  std::vector<DEV_TILE> tiles;                   // x * height + y
  DEV_SECTORS sectors;
  std::pair<int, int> clkctrl{-1, -1};
  std::pair<int, int> cfg{-1, -1};
  std::vector<std::pair<int, int>> plls;
  std::vector<std::pair<int, int>> pulse_tiles;  // per sector, (-1, -1) when none
  std::vector<DEV_WIRE_SPEC> wires;
  std::vector<DEV_DELAY_SPEC> delays;            // defaults with the family's overrides
  std::string device_name;                       // the member's (names the graph's file)

  const DEV_TILE& tile(int x, int y) const { return tiles[size_t(x) * size_t(height) + size_t(y)]; }
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

DEV_LAYOUT dev_make_layout(const DEV_FAMILY_DESCRIPTION& family, const DEV_MEMBER_DESCRIPTION& member);

// Told a graph's delay estimates once its build knows them (before its
// edges are built).
using RGV_ESTIMATES_KNOWN = std::function<void(const RGV_DELAY_ESTIMATES&)>;

class RGV_GRAPH_BUILDER {
public:
  static std::unique_ptr<RGV_ROUTE_GRAPH> build(const DEV_LAYOUT& layout,
                                                const RGV_GRAPH_AREA& area = RGV_GRAPH_AREA::whole_die(),
                                                const RGV_ESTIMATES_KNOWN& estimates = {});
  // Rebuilds the edges of a graph this builder made, for another area.
  static void set_edge_area(RGV_ROUTE_GRAPH& graph, const RGV_GRAPH_AREA& area);
  // The whole die's edges of a graph this builder made, built while others
  // may read the graph (RGV_ROUTE_GRAPH::grow_to_whole_die).
  static std::unique_ptr<RGV_EDGE_STORE> whole_die_edges(const RGV_ROUTE_GRAPH& graph);

  // The graph of a die of the layout's device for the area: read from the
  // device's file in the folder of dev_set_route_graph_folder when the area
  // is the whole die and a file there fits, else built (and then written
  // there, saying in one line why no file was taken; rgv_graph_file.cpp).
  static std::unique_ptr<RGV_ROUTE_GRAPH> obtain(const DEV_LAYOUT& layout, const RGV_GRAPH_AREA& area);
  // The same with the file taken or not as `use_file` says (ini
  // route_graph_file, read by the caller), the line a build says going to
  // `note` instead of the message log (a thread of its own posts nothing).
  // With `write_later`, a graph built anew is not written here: the write
  // (and the line saying it) is handed back in it, for the caller to run
  // once it has given the graph to its readers (the graph is read-only
  // from then on); it stays empty when there is nothing to write.
  // A graph built is told of its estimates early (`estimates`, when given);
  // a graph read from its file is not.
  static std::unique_ptr<RGV_ROUTE_GRAPH> obtain(const DEV_LAYOUT& layout, const RGV_GRAPH_AREA& area, bool use_file,
                                                 std::string* note, std::function<void()>* write_later = nullptr,
                                                 const RGV_ESTIMATES_KNOWN& estimates = {});
  // Whether a folder to hand graphs over in is set (dev_set_route_graph_folder).
  static bool has_folder();
  // The file name of a device's graph ("ZX3L.rgv"); empty when the device's
  // name is not a plain name.
  static std::string file_name(std::string_view device);
  // Writes a graph of the whole die built from `layout` (a temporary
  // renamed over `path`); false with `error` saying why not.
  static bool write_file(const RGV_ROUTE_GRAPH& graph, const DEV_LAYOUT& layout, std::string_view device,
                         const std::string& path, std::string* error);
  // The graph of the file at `path`, or null with `why` saying why the file
  // does not fit (missing, not a graph file, damaged, cut short, of other
  // programs, another device or layout).
  static std::unique_ptr<RGV_ROUTE_GRAPH> read_file(const DEV_LAYOUT& layout, std::string_view device,
                                                    const std::string& path, std::string* why);
  // A graph going: no longer one read from a file (dev_route_graph_was_read).
  static void forget(const RGV_ROUTE_GRAPH* graph);
  // Gives a graph read from a file the rule of its derived fan-in lists,
  // made from the layout as the build makes it; false when the graph's
  // kinds are not those the builder makes for the layout.
  static bool attach_rule(RGV_ROUTE_GRAPH& graph, const DEV_LAYOUT& layout);
};

// A hash of everything of a die's layout that its routing graph is built from.
uint64_t dev_layout_hash(const DEV_LAYOUT& layout);

class DEV_DIE_BUILDER {
public:
  static std::unique_ptr<DEV_DIE_INFO> build(const DEV_DEVICE* device, const std::shared_ptr<const DEV_LAYOUT>& layout,
                                             int die_index, const RGV_GRAPH_AREA* area);
  static void set_route_graph_area(const DEV_DIE_INFO* die, const RGV_GRAPH_AREA& area);
  // Builds the routing graph of a die and its queries (the caller holds the
  // die's route mutex and the graph is not built yet).
  static void build_route(const RGV_DIE_INFO& rgv);
  // The same on a thread of its own (DEV_ROUTE_GRAPH_AHEAD): takes the die's
  // route mutex itself and builds unless built already. A graph built anew
  // is given to the die's readers before its file is written (the mutex of
  // the graphs' writes held meanwhile, so that no in-place change of the graph's
  // area meets the write).
  static void build_route_ahead(const RGV_DIE_INFO& rgv, bool use_file, std::string* note);

private:
  static void build_route(const RGV_DIE_INFO& rgv, bool use_file, std::string* note,
                          std::function<void()>* write_later = nullptr);
};

// Wires: the low end of a wire of length `len` and direction z (0 = RIGHT/UP,
// 1 = LEFT/DOWN) ending at / driven at coordinate c along its axis; whether a
// wire with low end `low` exists on an axis of `size` tiles.
constexpr int dev_wire_low_ending_at(int c, int len, int z) { return z == 0 ? c - len + 1 : c; }
constexpr int dev_wire_low_driven_at(int c, int len, int z) { return z == 0 ? c + 1 : c - len; }
constexpr bool dev_wire_exists(int low, int len, int z, int size)
{
  return z == 0 ? (low - 1 >= 0 && low + len - 1 <= size - 1) : (low >= 0 && low + len <= size - 1);
}
constexpr int dev_wire_exit(int low, int len, int z) { return z == 0 ? low + len - 1 : low; }
constexpr int dev_wire_driver(int low, int len, int z) { return z == 0 ? low - 1 : low + len; }

// Name helpers shared by the die info and the route info.
std::string dev_route_name(uint16_t kind, int x, int y, int z, int index);
// Parses "{K}_X{x}_Y{y}_N{z}_I{index}"; false when the text is not of that form.
bool dev_parse_route_name(std::string_view text, uint16_t* kind, int* x, int* y, int* z, int* index);
// Parses "X{x}_Y{y}_N{n}" (kind 1), "X{x}_Y{y}" (kind 2) and "X{x}_Y{y}_B{z}"
// (kind 2, block z); 0 when none of those.
int dev_parse_place_name(std::string_view text, int* x, int* y, int* n, int* block_z);
