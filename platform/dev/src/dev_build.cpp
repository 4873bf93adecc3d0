// Building a die: layout, placement grid, routing graph and clock regions.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "cfg/cfg.h"
#include "dev/dev_device.h"
#include "dev/rgv_graph_file.h"
#include "dev_internal.h"
#include "msg/msg.h"

namespace {

constexpr int kIoSublocs = 12;  // 4 pads x (pad, input buffer, output buffer)

}  // namespace

// Sub-location numbers are handed out by appending at each tile's nsub: first the tile's own IO,
// LAB, RAM or MAC block, then PLLs, clock control, configuration and clock pulse blocks.
// Reordering these steps renumbers the later blocks, and tile_blocks relies on the start numbers
// stored here.
DEV_LAYOUT dev_make_layout(const DEV_FAMILY_DESCRIPTION& family, const DEV_MEMBER_DESCRIPTION& m)
{
  DEV_LAYOUT L;
  L.width = m.width();
  L.height = m.rows;
  L.global_clocks = m.global_clocks;
  L.row_clocks = m.row_clocks;
  L.lab_clocks = m.lab_clocks;
  // Tiles are stored column by column at index x * height + y, so on a die 10 rows high tile (2,
  // 3) is entry 23. DEV_DIE_BUILDER::build uses the same formula.
  L.tiles.resize(size_t(L.width) * size_t(L.height));
  for (int x = 0; x < L.width; ++x)
    for (int y = 0; y < L.height; ++y) L.tiles[size_t(x) * size_t(L.height) + size_t(y)].col = m.columns[size_t(x)];
  L.sectors = DEV_SECTORS(L.width, L.height, m.sector_x, m.sector_y);
  // A family's wire list replaces the defaults as a whole, whereas its delays below are merged one
  // kind at a time: a known kind is overwritten, a new one appended.
  L.wires = family.wires.empty() ? dev_default_wires() : family.wires;
  L.delays = dev_default_delays();
  for (const DEV_DELAY_SPEC& d : family.delays) {
    auto it = std::find_if(L.delays.begin(), L.delays.end(), [&](const DEV_DELAY_SPEC& e) { return e.kind == d.kind; });
    if (it != L.delays.end()) *it = d;
    else L.delays.push_back(d);
  }
  L.plls = m.plls;
  L.clkctrl = m.clkctrl;
  // A negative x means the member gives no position; the block then goes to the first IO column at
  // half height, rounded down, so row 5 of 11.
  if (L.clkctrl.first < 0) {
    const int io = int(m.columns.find('I'));
    L.clkctrl = {io, L.height / 2};
  }
  auto tile_at = [&](int x, int y) -> DEV_TILE& { return L.tiles[size_t(x) * size_t(L.height) + size_t(y)]; };

  // Tile-wide sub-location numbers: the first block of a tile starts at 0.
  for (int x = 0; x < L.width; ++x) {
    for (int y = 0; y < L.height; ++y) {
      DEV_TILE& t = tile_at(x, y);
      // These counts must agree with those in tile_blocks, or the blocks appended below would
      // overlap the tile's own sub-locations.
      if (t.is_io()) t.nsub = kIoSublocs;
      else if (t.is_lab()) t.nsub = DEV_LAB::ALL_SUBLOCS;
      else if (t.is_ram()) t.nsub = 40;
      else if (t.is_mac()) t.nsub = 2;
    }
  }
  for (size_t i = 0; i < L.plls.size(); ++i) {
    DEV_TILE& t = tile_at(L.plls[i].first, L.plls[i].second);
    // On an IO tile the own block takes 0 to 11, so the PLL gets number 12 and nsub becomes 13.
    t.pll_n = t.nsub;
    t.pll_index = int16_t(i);
    t.nsub = uint8_t(t.nsub + 1);
  }
  {
    DEV_TILE& t = tile_at(L.clkctrl.first, L.clkctrl.second);
    // This block takes one number per global clock, so with 16 of them on a plain IO tile it
    // covers 12 to 27.
    t.clkctrl_n = t.nsub;
    t.nsub = uint8_t(t.nsub + L.global_clocks);
  }
  {
    // The configuration block sits on the first IO column, row 0.
    const int io = int(m.columns.find('I'));
    L.cfg = {io, 0};
    DEV_TILE& t = tile_at(io, 0);
    t.cfg_n = t.nsub;
    t.nsub = uint8_t(t.nsub + 1);
  }
  // One clock pulse block per sector, on the first LAB tile of its bottom row.
  const DEV_SECTORS& S = L.sectors;
  // A sector whose bottom row has no LAB tile keeps {-1, -1}, so users of pulse_tiles must expect
  // it.
  L.pulse_tiles.assign(size_t(S.count()), {-1, -1});
  for (int sy = 0; sy < S.num_rows(); ++sy) {
    for (int sx = 0; sx < S.num_columns(); ++sx) {
      const int y = S.y_boundaries()[size_t(sy)];
      for (int x = S.x_boundaries()[size_t(sx)]; x < S.x_boundaries()[size_t(sx) + 1]; ++x) {
        DEV_TILE& t = tile_at(x, y);
        if (!t.is_lab()) continue;
        // Sectors are numbered row by row from the bottom: with 4 sector columns, sx 2 of sy 1 is
        // sector 6.
        const int s = sy * S.num_columns() + sx;
        t.pulse_n = t.nsub;
        t.pulse_sector = int16_t(s);
        t.nsub = uint8_t(t.nsub + 1);
        L.pulse_tiles[size_t(s)] = {x, y};
        break;
      }
    }
  }
  return L;
}

// ------------------------------------------------------------------ die

namespace {

// One block of a tile: nbase is the tile-wide number of its first sub-location, and count is how
// many consecutive numbers it owns.
struct BLOCK_SPEC {
  uint16_t kind;
  int nbase;
  int count;
};

// Blocks come from the tile's type and from the start numbers set by dev_make_layout, where a
// negative one means the block is absent. The order here becomes the block's z in build, which
// calls this twice, once to count and once to fill, so both calls must give the same list.
std::vector<BLOCK_SPEC> tile_blocks(const DEV_LAYOUT& L, const DEV_TILE& t)
{
  std::vector<BLOCK_SPEC> b;
  if (t.is_io()) b.push_back({DEV_ELEMENT_IO, 0, kIoSublocs});
  if (t.is_lab()) b.push_back({DEV_ELEMENT_LAB, 0, DEV_LAB::ALL_SUBLOCS});
  if (t.is_ram()) b.push_back({DEV_ELEMENT_RAM, 0, 40});
  if (t.is_mac()) b.push_back({DEV_ELEMENT_MAC, 0, 2});
  if (t.pll_n >= 0) b.push_back({DEV_ELEMENT_PLL, t.pll_n, 1});
  if (t.clkctrl_n >= 0) b.push_back({DEV_ELEMENT_CLKCTRL, t.clkctrl_n, L.global_clocks});
  if (t.cfg_n >= 0) b.push_back({DEV_ELEMENT_CFG, t.cfg_n, 1});
  if (t.pulse_n >= 0) b.push_back({DEV_ELEMENT_CLK_PULSE_BLOCK, t.pulse_n, 1});
  return b;
}

// The argument local counts from the start of the block, not of the tile; build adds nbase
// separately for the tile-wide number.
uint16_t subloc_kind(uint16_t block, const DEV_TILE& t, int local)
{
  switch (block) {
    case DEV_ELEMENT_IO:
      // Each pad owns three consecutive numbers: local 6 is the third pad, 7 its input buffer and
      // 8 its output buffer.
      return local % 3 == 0 ? DEV_ELEMENT_IO_PAD : local % 3 == 1 ? DEV_ELEMENT_IO_IBUF : DEV_ELEMENT_IO_OBUF;
    case DEV_ELEMENT_LAB:
      if (DEV_LAB::is_lut_z(local)) return t.col == 'U' ? DEV_ELEMENT_RLAB_LUT : DEV_ELEMENT_LAB_LUT;
      return DEV_ELEMENT_LAB_REG;
    case DEV_ELEMENT_RAM: return DEV_ELEMENT_RAM_SLICE;
    case DEV_ELEMENT_MAC: return DEV_ELEMENT_MAC_SLICE;
    case DEV_ELEMENT_PLL: return DEV_ELEMENT_PLL_SITE;
    case DEV_ELEMENT_CLKCTRL: return DEV_ELEMENT_CLKBUF;
    case DEV_ELEMENT_CFG: return DEV_ELEMENT_CFG_SITE;
    case DEV_ELEMENT_CLK_PULSE_BLOCK: return DEV_ELEMENT_CLK_PULSE_SITE;
    default: return DEV_ELEMENT_NONE;
  }
}

// Names derive from the lowercased element name, with a suffix for the VOLU variant. Kinds without
// a case below keep the default ports, sub-blocks and extents.
RGV_BLK_PHYSICAL_IMPLEMENTATION make_impl(uint16_t kind, uint16_t phys, int base_family)
{
  RGV_BLK_PHYSICAL_IMPLEMENTATION p;
  p.phys_impl = phys;
  std::string name(dev_element_name(kind));
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  p.block_type_name = name;
  p.ic_design_string = fmt::format("zx_{}{}", name, phys == DEV_PHYS_IMPL_VOLU ? "_volu" : "");
  switch (kind) {
    case DEV_ELEMENT_LAB:
      p.sub_blocks = {{"lut", DEV_ELEMENT_LAB_LUT, DEV_PHYS_IMPL_GENERIC, "zx_lut6"},
                      {"ff", DEV_ELEMENT_LAB_REG, DEV_PHYS_IMPL_LAB_REG, "zx_ff"},
                      {"volu", DEV_ELEMENT_LAB_REG, DEV_PHYS_IMPL_VOLU, "zx_volu"}};
      // Ports are appended in a fixed order, all laboutt, then all laboutb, then the six input
      // groups, so a port's position in the list depends on the order of these loops.
      for (int k = 0; k < DEV_LAB::OUTPUT_TABLE_SIZE; ++k) p.ports.push_back({fmt::format("laboutt[{}]", k), 2});
      for (int k = 0; k < DEV_LAB::OUTPUT_TABLE_SIZE; ++k) p.ports.push_back({fmt::format("laboutb[{}]", k), 2});
      for (const char* pre : {"leima", "leimb", "leimc0", "leimd0", "leime", "leimf"})
        for (int k = 0; k < DEV_LAB::ALE_SLOTS; ++k) p.ports.push_back({fmt::format("{}[{}]", pre, k), 1});
      p.blc_handled = true;
      p.num_blc_re_types = 3;
      break;
    case DEV_ELEMENT_RAM:
      p.sub_blocks = {{"slice", DEV_ELEMENT_RAM_SLICE, DEV_PHYS_IMPL_GENERIC, "zx_ram_slice"}};
      break;
    case DEV_ELEMENT_MAC:
      // Base family 29 draws MAC blocks two columns wide.
      p.x_extent = base_family == 29 ? 2 : 1;
      p.sub_blocks = {{"mult", DEV_ELEMENT_MAC_SLICE, DEV_PHYS_IMPL_GENERIC, "zx_mult18"}};
      break;
    case DEV_ELEMENT_IO:
      p.sub_blocks = {{"pad", DEV_ELEMENT_IO_PAD, DEV_PHYS_IMPL_GENERIC, "zx_pad"},
                      {"ibuf", DEV_ELEMENT_IO_IBUF, DEV_PHYS_IMPL_GENERIC, "zx_ibuf"},
                      {"obuf", DEV_ELEMENT_IO_OBUF, DEV_PHYS_IMPL_GENERIC, "zx_obuf"}};
      break;
    case DEV_ELEMENT_CLK_PULSE_BLOCK:
      p.blc_handled = true;
      p.num_blc_re_types = 2;
      break;
    default: break;
  }
  return p;
}

}  // namespace

namespace {
std::mutex g_area_mutex;
RGV_GRAPH_AREA g_area_on_build;
RGV_GRAPH_AREA route_graph_area_on_build()
{
  // The area is returned by value under the lock, so a caller never reads it while another thread
  // replaces it.
  std::lock_guard<std::mutex> lock(g_area_mutex);
  return g_area_on_build;
}
}  // namespace

// Only dies built afterwards without an area of their own pick this up; build copies it into the
// die, so existing dies keep theirs.
void dev_set_route_graph_area_on_build(const RGV_GRAPH_AREA& area)
{
  std::lock_guard<std::mutex> lock(g_area_mutex);
  g_area_on_build = area;
}

// Boxes are separated by semicolons and include both corners. Text without a box means the whole
// die. The first bad box ends the parse with false and a message, and the area may then already
// hold earlier boxes, so callers must not use it.
bool dev_parse_device_area(std::string_view text, int width, int height, RGV_GRAPH_AREA* area, std::string* error)
{
  *area = RGV_GRAPH_AREA::tiles(width, height);
  bool any = false, full_height = true;
  int xa = width, xb = -1;
  // The bound is inclusive so that an empty text or a trailing semicolon yields one last empty
  // part, which is skipped; start then moves past the end and the loop stops.
  for (size_t start = 0; start <= text.size();) {
    size_t end = std::min(text.find(';', start), text.size());
    std::string part(text.substr(start, end - start));
    start = end + 1;
    // For an all-blank part the search returns npos; the minimum turns that into erasing the whole
    // string, and in the next line npos + 1 wraps to 0, which is harmless on an empty string.
    part.erase(0, std::min(part.size(), part.find_first_not_of(" \t")));
    part.erase(part.find_last_not_of(" \t") + 1);
    // "X1 Y2 X3 Y4" or "1 2 3 4": the letters go, four numbers stay.
    std::string plain;
    for (const char c : part) plain += (c == 'X' || c == 'x' || c == 'Y' || c == 'y') ? ' ' : c;
    if (plain.find_first_not_of(" \t") == std::string::npos) continue;
    int b[4] = {0, 0, 0, 0}, used = 0;
    // The %n stores how many characters were consumed without counting as a converted field.
    // Comparing it with the length rejects trailing text: "1 2 3 4 5" reads four numbers but stops
    // before the 5.
    if (std::sscanf(plain.c_str(), " %d %d %d %d %n", &b[0], &b[1], &b[2], &b[3], &used) != 4 ||
        size_t(used) != plain.size()) {
      *error = fmt::format("\"{}\" is not a box \"X<x1> Y<y1> X<x2> Y<y2>\"", part);
      return false;
    }
    if (b[0] > b[2] || b[1] > b[3]) {
      *error = fmt::format("the box \"{}\" has its first corner above or right of its second", part);
      return false;
    }
    if (b[0] < 0 || b[1] < 0 || b[2] >= width || b[3] >= height) {
      *error = fmt::format("the box \"{}\" reaches outside the die (X0 Y0 to X{} Y{})", part, width - 1, height - 1);
      return false;
    }
    area->add_box(b[0], b[1], b[2], b[3]);
    any = true;
    // One box short of the full height rules out the column form for the whole area.
    full_height = full_height && b[1] == 0 && b[3] == height - 1;
    xa = std::min(xa, b[0]), xb = std::max(xb, b[2]);
  }
  // The area is reduced to its simplest form. On a die 10 wide and 8 high, "X2 Y0 X4 Y7; X5 Y0 X6
  // Y7" has 40 tiles, equal to 5 columns times 8 rows, and becomes columns 2 to 6. With a gap
  // between the boxes the count falls short and the boxes stay.
  if (!any || area->tile_count() == size_t(width) * size_t(height))
    *area = RGV_GRAPH_AREA::whole_die();
  else if (full_height && area->tile_count() == size_t(xb - xa + 1) * size_t(height))
    *area = RGV_GRAPH_AREA::columns(xa, xb);
  return true;
}

namespace {
// Held while a graph built ahead is written to its file (taken under the
// die's route mutex, which the write no longer holds: the graph's readers do
// not wait for the file); an in-place change of a graph's area takes it.
std::mutex& graph_file_mutex()
{
  // One mutex serves all dies, so graph files of different dies are written one after another.
  static std::mutex m;
  return m;
}
}  // namespace

void DEV_DIE_BUILDER::set_route_graph_area(const DEV_DIE_INFO* die, const RGV_GRAPH_AREA& area)
{
  // The die is shared read-only; its graph is rebuilt in place under the
  // caller's promise that nothing reads it meanwhile. A graph not built yet
  // is built for the area at once.
  RGV_DIE_INFO& rgv = const_cast<DEV_DIE_INFO*>(die)->m_rgv;
  // The route mutex comes before the file mutex, as in build_route_ahead; taking them in the
  // opposite order could deadlock the two.
  std::lock_guard<std::mutex> lock(rgv.m_route_mutex);
  if (!rgv.m_route_ready.load(std::memory_order_acquire)) {
    // The area must be stored before the build, which reads it from here.
    rgv.m_area = area;
    build_route(rgv);
    return;
  }
  // Not while a graph built ahead is written to its file.
  std::lock_guard<std::mutex> file(graph_file_mutex());
  RGV_GRAPH_BUILDER::set_edge_area(*rgv.m_graph, area);
}

namespace {
std::atomic<uint64_t> g_route_graph_builds{0};
}  // namespace

// Relaxed order is enough because the counter publishes no other data. It is raised at the end of
// a build, so failed builds do not count.
uint64_t dev_route_graph_builds() { return g_route_graph_builds.load(std::memory_order_relaxed); }

// Under the die's route mutex, the graph not built yet.
void DEV_DIE_BUILDER::build_route(const RGV_DIE_INFO& rgv)
{
  build_route(rgv, cfg_is_on("route_graph_file", true), nullptr);
}

// Builds the graph under the route mutex but postpones the file write until that mutex is
// released. If another thread built the graph first, there is nothing to do and no note is set.
void DEV_DIE_BUILDER::build_route_ahead(const RGV_DIE_INFO& rgv, bool use_file, std::string* note)
{
  std::unique_lock<std::mutex> lock(rgv.m_route_mutex);
  if (rgv.m_route_ready.load(std::memory_order_acquire)) return;
  std::function<void()> write;
  build_route(rgv, use_file, note, &write);
  // The graph is the readers' now (those waiting for the route mutex go on
  // at once); its file for the next process after, under the file mutex,
  // taken before the route mutex goes so that no change of the graph's
  // area comes between.
  std::lock_guard<std::mutex> file(graph_file_mutex());
  lock.unlock();
  // The function stays empty when the builder left nothing to write.
  if (write) write();
}

// The caller holds the route mutex and has checked that the graph is not ready. If obtaining the
// graph throws, the die's graph members are untouched and a later call can try again.
void DEV_DIE_BUILDER::build_route(const RGV_DIE_INFO& rgv, bool use_file, std::string* note,
                                  std::function<void()>* write_later)
{
  const auto start = std::chrono::steady_clock::now();
  const DEV_LAYOUT& L = *rgv.m_layout;
  // Readers of the estimates alone wait for the build's first phase, not
  // for the whole graph; when the build ends (or fails) they are told too.
  struct BUILDING {
    const RGV_DIE_INFO& rgv;
    explicit BUILDING(const RGV_DIE_INFO& r) : rgv(r)
    {
      std::lock_guard<std::mutex> lock(rgv.m_estimates_mutex);
      rgv.m_route_building = true;
    }
    // This runs on exceptions as well, so waiting threads are never left behind by a failed build.
    // On success it runs after the ready flag is set, so they find the finished graph.
    ~BUILDING()
    {
      {
        std::lock_guard<std::mutex> lock(rgv.m_estimates_mutex);
        rgv.m_route_building = false;
        rgv.m_building_estimates.reset();
      }
      rgv.m_estimates_known.notify_all();
    }
  } building(rgv);
  // The graph builder gets this callback to publish estimates before the graph is complete, which
  // wakes threads in wait_delay_estimates early.
  auto known = [&rgv](const RGV_DELAY_ESTIMATES& e) {
    {
      std::lock_guard<std::mutex> lock(rgv.m_estimates_mutex);
      rgv.m_building_estimates = e;
    }
    rgv.m_estimates_known.notify_all();
  };
  auto graph = RGV_GRAPH_BUILDER::obtain(L, rgv.m_area, use_file, note, write_later, known);
  // The route info keeps plain pointers to the graph and the placement. Moving the graph's
  // unique_ptr into the die below does not move the graph itself, so the pointer stays valid.
  auto route = std::make_unique<RGV_ROUTE_INFO>(graph.get(), rgv.m_place.get());
  route->m_sectors = rgv.m_sectors;
  route->m_clkctrl = L.clkctrl;
  route->m_lab_clocks = L.lab_clocks;
  rgv.m_graph = std::move(graph);
  rgv.m_route_info = std::move(route);
  rgv.m_route_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // This store comes after the members are filled, and its release order pairs with the acquire
  // loads: whoever sees true also sees the complete graph and route info.
  rgv.m_route_ready.store(true, std::memory_order_release);
  g_route_graph_builds.fetch_add(1, std::memory_order_relaxed);
}

// The wait ends when a running build has published estimates, when no build is running, or when
// the graph is ready. Only the first case returns at once; the others go through the graph, which
// may start a build on this thread.
RGV_DELAY_ESTIMATES RGV_DIE_INFO::wait_delay_estimates() const
{
  {
    std::unique_lock<std::mutex> lock(m_estimates_mutex);
    m_estimates_known.wait(lock, [this] {
      return m_building_estimates || !m_route_building || m_route_ready.load(std::memory_order_acquire);
    });
    // The copy is made under the lock because the end of the build clears the published value.
    if (m_building_estimates) return *m_building_estimates;
  }
  // No build under way (or it ended): the graph's own, built here if need be.
  const RGV_ROUTE_GRAPH* graph = get_route_graph();
  return graph ? graph->delay_estimates() : RGV_DELAY_ESTIMATES{};
}

void RGV_DIE_INFO::build_route() const
{
  std::lock_guard<std::mutex> lock(m_route_mutex);
  // The flag is tested again under the mutex, since another thread may have finished the build
  // while this one waited.
  if (!m_route_ready.load(std::memory_order_acquire)) DEV_DIE_BUILDER::build_route(*this);
}

void dev_set_route_graph_area(const DEV_DIE_INFO* die, const RGV_GRAPH_AREA& area)
{
  if (die) DEV_DIE_BUILDER::set_route_graph_area(die, area);
}

// Fills one flat block array, tile by tile, each block followed directly by its sub-locations; an
// id is simply the index in that array. The routing graph is left unbuilt.
std::unique_ptr<DEV_DIE_INFO> DEV_DIE_BUILDER::build(const DEV_DEVICE* device,
                                                     const std::shared_ptr<const DEV_LAYOUT>& layout, int die_index,
                                                     const RGV_GRAPH_AREA* area)
{
  const DEV_LAYOUT& L = *layout;
  auto die = std::make_unique<DEV_DIE_INFO>();
  die->m_device = device;
  die->m_die_index = die_index;
  die->m_sectors = L.sectors;
  die->m_clock_db = std::make_shared<const CLK::BLOCK_DB>(L.sectors);

  // Placement grid.
  auto place = std::make_unique<RGV_PLACE_INFO>();
  RGV_PLACE_INFO& P = *place;
  P.m_width = L.width;
  P.m_height = L.height;
  const size_t ntiles = L.tiles.size();
  // The extra entry marks the end, so the blocks of tile i run from entry i up to, but not
  // including, entry i + 1, even for the last tile.
  P.m_tile_first.resize(ntiles + 1);
  P.m_tile_nsub.resize(ntiles);
  size_t total = 0;
  for (const DEV_TILE& t : L.tiles) {
    // Each block needs one entry for itself plus one per sub-location, so a plain IO tile takes
    // 13.
    for (const BLOCK_SPEC& b : tile_blocks(L, t)) total += size_t(1 + b.count);
  }
  // Placement ids must stay below the route bit.
  MSG_ASSERT(total < size_t(DEV_GID_ROUTE_BIT), "dev_build");
  P.m_blocks.reserve(total);
  // Without a device the family falls back to 29, which also gives MAC blocks their two-column
  // width in make_impl.
  const int base_family = device ? device->get_basic_info().get_base_family_enum() : 29;
  for (int x = 0; x < L.width; ++x) {
    for (int y = 0; y < L.height; ++y) {
      const size_t ti = size_t(x) * size_t(L.height) + size_t(y);
      const DEV_TILE& t = L.tiles[ti];
      P.m_tile_first[ti] = DEV_GID(P.m_blocks.size());
      P.m_tile_nsub[ti] = t.nsub;
      int z = 0;
      for (const BLOCK_SPEC& b : tile_blocks(L, t)) {
        RGV_PLACE_BLOCK blk;
        blk.m_info = &P;
        blk.m_id = DEV_GID(P.m_blocks.size());
        // A top-level block is its own container, while a sub-location points to its block.
        blk.m_container = blk.m_id;
        blk.m_kind = b.kind;
        blk.m_x = uint16_t(x);
        blk.m_y = uint16_t(y);
        // At block level z counts the blocks of the tile; at sub-location level it is the
        // tile-wide sub-location number.
        blk.m_z = uint16_t(z++);
        blk.m_count = uint16_t(b.count);
        blk.m_level = 0;
        blk.m_nbase = uint8_t(b.nbase);
        const DEV_GID block_id = blk.m_id;
        P.m_blocks.push_back(blk);
        for (int local = 0; local < b.count; ++local) {
          RGV_PLACE_BLOCK sub;
          sub.m_info = &P;
          sub.m_id = DEV_GID(P.m_blocks.size());
          sub.m_container = block_id;
          sub.m_kind = subloc_kind(b.kind, t, local);
          sub.m_x = uint16_t(x);
          sub.m_y = uint16_t(y);
          sub.m_z = uint16_t(b.nbase + local);
          sub.m_count = 0;
          sub.m_level = 1;
          sub.m_nbase = 0;
          P.m_blocks.push_back(sub);
        }
      }
    }
  }
  P.m_tile_first[ntiles] = DEV_GID(P.m_blocks.size());

  // Shared physical implementations: one per (kind, phys impl) in use.
  for (const RGV_PLACE_BLOCK& b : P.m_blocks) {
    // The kind fills the upper 16 bits and the physical implementation the lower: kind 3 with
    // implementation 2 gives 196610.
    const uint32_t key = (uint32_t(b.m_kind) << 16) | b.get_phys_impl();
    // The index is kept sorted by key. Searching with -1, below any stored position, lands on the
    // entry for the key if there is one, or on the place to insert it.
    auto it = std::lower_bound(P.m_impl_index.begin(), P.m_impl_index.end(), std::make_pair(key, -1));
    if (it != P.m_impl_index.end() && it->first == key) continue;
    // The stored position is the size before the append below, so these two steps must keep their
    // order.
    P.m_impl_index.insert(it, {key, int(P.m_impls.size())});
    P.m_impls.push_back(make_impl(b.m_kind, b.get_phys_impl(), base_family));
  }

  // The routing graph and its queries are built on first use, for the area
  // in force now.
  P.m_rgv = &die->m_rgv;
  die->m_rgv.m_layout = layout;
  die->m_rgv.m_area = area ? *area : route_graph_area_on_build();
  // This points into the die, which lives on the heap, so it survives handing the unique_ptr to
  // the caller.
  die->m_rgv.m_sectors = &die->m_sectors;

  // Only ownership moves here; the placement keeps its address, so the m_info pointers in its
  // blocks stay valid.
  die->m_rgv.m_place = std::move(place);
  for (int x = 0; x < L.width; ++x)
    if (L.tile(x, 0).is_io()) die->m_rgv.m_floorplan.m_io_columns.push_back(x);
  die->m_rgv.m_regions = std::make_unique<RGV_CLOCK_REGION_INFO>(die->m_sectors);
  return die;
}

DEV_ROUTE_GRAPH_AHEAD::DEV_ROUTE_GRAPH_AHEAD(const DEV_DIE_INFO* die)
{
  const RGV_DIE_INFO* rgv = die ? die->get_rgv_die_info() : nullptr;
  const bool use_file = cfg_is_on("route_graph_file", true);
  // No thread starts without a die, with the graph already built, with the graph file switched off
  // or without a folder for it. The die must outlive the thread, which works on it by reference.
  if (!rgv || rgv->is_route_graph_built() || !use_file || !RGV_GRAPH_BUILDER::has_folder()) return;
  // A build that fails here leaves the graph unbuilt: the next process of
  // the project builds it and says why; this thread must not end the process.
  m_thread = std::thread([this, rgv] {
    try {
      DEV_DIE_BUILDER::build_route_ahead(*rgv, true, &m_note);
    } catch (const std::exception& e) {
      m_note = fmt::format("routing graph: not built ahead ({})", e.what());
    }
  });
}

// Joining is required, as destroying a std::thread that is still joinable ends the process.
DEV_ROUTE_GRAPH_AHEAD::~DEV_ROUTE_GRAPH_AHEAD() { wait(); }

// The thread writes m_note, so it is read only after the join. The note is handed over once; a
// second call returns an empty string.
std::string DEV_ROUTE_GRAPH_AHEAD::wait()
{
  if (m_thread.joinable()) m_thread.join();
  return std::exchange(m_note, std::string());
}
