// The placement grid: blocks, sub-locations, location ids and names.
#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "dev/dev_device.h"
#include "dev_internal.h"
#include "msg/msg.h"

// Answers lookups over the placement grid and ties block ports to routing elements. The tile
// queries rest on one id order: a tile owns a contiguous id range, and inside it a block is
// followed directly by its m_count sub-locations, so a walk can step by one or jump from block to
// block. The two port queries also need the routing side, which they reach through route_info(),
// and they come back empty or illegal when there is none. One lists port names and the other
// resolves them; both filter and count pins in the same order, so they must change together.
RGV_PLACE_INFO_SINGLETON_MANAGER& RGV_PLACE_INFO_SINGLETON_MANAGER::get_singleton()
{
  static RGV_PLACE_INFO_SINGLETON_MANAGER m;
  return m;
}

// ------------------------------------------------------------ RGV_PLACE_BLOCK

const RGV_PLACE_BLOCK* RGV_PLACE_BLOCK::get_container() const { return m_info->get_place_block(m_container); }

uint16_t RGV_PLACE_BLOCK::get_phys_impl() const
{
  // The kind alone does not settle the implementation here: z decides between the two variants,
  // and the result becomes the low half of the key in RGV_PLACE_INFO::get_physical_implementation.
  if (m_kind == DEV_ELEMENT_LAB_REG) return DEV_LAB::is_volu_z(m_z) ? DEV_PHYS_IMPL_VOLU : DEV_PHYS_IMPL_LAB_REG;
  return DEV_PHYS_IMPL_GENERIC;
}

const RGV_BLK_PHYSICAL_IMPLEMENTATION& RGV_PLACE_BLOCK::get_physical_implementation() const
{
  return m_info->get_physical_implementation(m_kind, get_phys_impl());
}

std::string RGV_PLACE_BLOCK::get_debug_coordinate_and_extent_string() const
{
  const auto& p = get_physical_implementation();
  return fmt::format("({}, {}, {}) extent ({} x {})", m_x, m_y, m_z, p.get_x_extent(), p.get_y_extent());
}

// ------------------------------------------------------------- RGV_PLACE_INFO

const RGV_ROUTE_INFO* RGV_PLACE_INFO::route_info() const { return m_rgv ? m_rgv->get_route_info() : nullptr; }

const RGV_PLACE_BLOCK* RGV_PLACE_INFO::get_place_block(DEV_GID gid) const
{
  return is_valid_placement_id(gid) ? &m_blocks[gid] : nullptr;
}

std::pair<DEV_GID, DEV_GID> RGV_PLACE_INFO::get_tile_id_range(int x, int y) const
{
  // An empty range, so the walks below run zero times for a tile off the grid and need no check of
  // their own.
  if (!is_inside(x, y)) return {0, 0};
  // Tiles are numbered column by column. With a height of 10, tile (2, 3) is number 23 and its ids
  // end where tile 24 begins, so m_tile_first needs one closing entry after the last tile.
  const size_t t = size_t(x) * size_t(m_height) + size_t(y);
  return {m_tile_first[t], m_tile_first[t + 1]};
}

std::vector<const RGV_PLACE_BLOCK*> RGV_PLACE_INFO::get_place_blocks(int x, int y) const
{
  std::vector<const RGV_PLACE_BLOCK*> out;
  auto [b, e] = get_tile_id_range(x, y);
  // The step jumps over the sub-locations: a block at id 100 with m_count 4 fills 100 to 104, and
  // the next block is at 105.
  for (DEV_GID id = b; id < e; id += DEV_GID(1 + m_blocks[id].m_count)) out.push_back(&m_blocks[id]);
  return out;
}

std::vector<const RGV_PLACE_BLOCK*> RGV_PLACE_INFO::get_all_place_blocks(int x, int y) const
{
  std::vector<const RGV_PLACE_BLOCK*> out;
  auto [b, e] = get_tile_id_range(x, y);
  for (DEV_GID id = b; id < e; ++id) out.push_back(&m_blocks[id]);
  return out;
}

std::vector<DEV_GID> RGV_PLACE_INFO::get_gids_at(int x, int y) const
{
  std::vector<DEV_GID> out;
  auto [b, e] = get_tile_id_range(x, y);
  for (DEV_GID id = b; id < e; ++id) out.push_back(id);
  return out;
}

DEV_GID RGV_PLACE_INFO::get_top_level_block_gid(DEV_GID gid) const
{
  const RGV_PLACE_BLOCK* b = get_place_block(gid);
  // Follows m_container one step. The port queries compare the result with a top-level block's id
  // even when the pin belongs to the block itself, so they count on such a block naming itself as
  // its container.
  return b ? b->m_container : DEV_ILLEGAL_GLOBAL_ID;
}

DEV_GID RGV_PLACE_INFO::get_location_id(int kind, int x, int y, int index) const
{
  auto [b, e] = get_tile_id_range(x, y);
  if (b == e) return DEV_ILLEGAL_GLOBAL_ID;
  // A block lookup accepts index 0 alone and gives the first block of the tile, even where the
  // tile holds several.
  if (kind == RGV_PLACE_ID_BLOCK) return index == 0 ? b : DEV_ILLEGAL_GLOBAL_ID;
  if (kind != RGV_PLACE_ID_SUBLOC || index < 0) return DEV_ILLEGAL_GLOBAL_ID;
  for (DEV_GID id = b; id < e; id += DEV_GID(1 + m_blocks[id].m_count)) {
    const RGV_PLACE_BLOCK& blk = m_blocks[id];
    // Sub-locations are numbered across the whole tile, and m_nbase is where this block's share
    // begins. With m_nbase 60 and m_count 4, index 62 is local 2 and yields id + 3, because the
    // block itself takes the first id.
    const int local = index - blk.m_nbase;
    if (local >= 0 && local < blk.m_count) return id + 1 + DEV_GID(local);
  }
  return DEV_ILLEGAL_GLOBAL_ID;
}

DEV_GID RGV_PLACE_INFO::get_location_id_by_element(uint16_t element, int x, int y, int z) const
{
  auto [b, e] = get_tile_id_range(x, y);
  for (DEV_GID id = b; id < e; id += DEV_GID(1 + m_blocks[id].m_count)) {
    const RGV_PLACE_BLOCK& blk = m_blocks[id];
    if (blk.m_kind == element && blk.m_z == z) return id;
  }
  // No top-level block matched, so z is now read as a sub-location number. That number says
  // nothing about the kind, hence the extra test before the id is returned.
  const DEV_GID sub = get_location_id(RGV_PLACE_ID_SUBLOC, x, y, z);
  if (sub != DEV_ILLEGAL_GLOBAL_ID && m_blocks[sub].m_kind == element) return sub;
  return DEV_ILLEGAL_GLOBAL_ID;
}

std::string RGV_PLACE_INFO::get_location_name(DEV_GID gid) const
{
  const RGV_PLACE_BLOCK* b = get_place_block(gid);
  if (!b) return {};
  // Examples of the three forms: X3_Y5_N12 at level 1, X3_Y5 for a block with z 0, X3_Y5_B1 for a
  // further block on the tile.
  if (b->m_level == 1) return fmt::format("X{}_Y{}_N{}", b->m_x, b->m_y, b->m_z);
  if (b->m_z == 0) return fmt::format("X{}_Y{}", b->m_x, b->m_y);
  return fmt::format("X{}_Y{}_B{}", b->m_x, b->m_y, b->m_z);
}

const RGV_BLK_PHYSICAL_IMPLEMENTATION& RGV_PLACE_INFO::get_physical_implementation(uint16_t kind, uint16_t phys) const
{
  const uint32_t key = (uint32_t(kind) << 16) | phys;
  // Needs m_impl_index sorted by key. The -1 sorts before a real index, so the search stops at the
  // first entry of the key; kind 5 with phys 2 has the key 0x50002.
  auto it = std::lower_bound(m_impl_index.begin(), m_impl_index.end(), std::make_pair(key, -1));
  if (it != m_impl_index.end() && it->first == key) return m_impls[size_t(it->second)];
  // A (kind, implementation) pair no block of this die has.
  static const RGV_BLK_PHYSICAL_IMPLEMENTATION none;
  return none;
}

// ------------------------------------------------------------ block ICD ports

namespace {

// "name[k]" → (name, k); false when not of that form.
bool split_indexed(std::string_view text, std::string_view* name, int* k)
{
  const size_t open = text.find('[');
  // The shortest accepted tail is a bracket, one digit and a bracket: "a[7]" has size 4 and open
  // 1, while "a[]" is one character short.
  if (open == std::string_view::npos || text.size() < open + 3 || text.back() != ']') return false;
  std::string_view digits = text.substr(open + 1, text.size() - open - 2);
  int v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The parse must use up the digits, so "a[3x]" fails, as do a negative or overflowing number.
  // The outputs are left untouched on failure.
  if (ec != std::errc() || ptr != digits.data() + digits.size() || v < 0) return false;
  *name = text.substr(0, open);
  *k = v;
  return true;
}

// The position in this array is the element index that get_block_icd_port_gid passes to find_gid,
// so the order matters and the length must match the 6 in its loop.
constexpr const char* kLabInputs[] = {"leima", "leimb", "leimc0", "leimd0", "leime", "leimf"};

}  // namespace

std::vector<std::string> RGV_PLACE_INFO::get_block_icd_port_names(const RGV_PLACE_BLOCK* block, int kind) const
{
  std::vector<std::string> out;
  const RGV_ROUTE_INFO* route = route_info();
  if (!block || !block->is_top_level() || !route) return out;
  if (block->get_element_enum() == DEV_ELEMENT_LAB) {
    // Kind 2 asks for outputs and kind 1 for inputs. A LAB gives an empty list for other values,
    // whereas the blocks further down treat whatever is not 2 as input.
    if (kind == 2) {
      for (const char* pre : {"laboutt", "laboutb"})
        for (int k = 0; k < DEV_LAB::OUTPUT_TABLE_SIZE; ++k) out.push_back(fmt::format("{}[{}]", pre, k));
    } else if (kind == 1) {
      for (const char* pre : kLabInputs)
        for (int k = 0; k < DEV_LAB::ALE_SLOTS; ++k) out.push_back(fmt::format("{}[{}]", pre, k));
    }
    return out;
  }
  // Other blocks: their pin elements in id order.
  const RGV_ROUTE_GRAPH& g = route->get_route_graph();
  auto [b, e] = g.tile_nodes(block->get_x(), block->get_y());
  int count = 0;
  for (uint32_t n = b; n < e; ++n) {
    DEV_GID place = DEV_ILLEGAL_GLOBAL_ID;
    DEV_PIN pin;
    if (!route->get_pin_of_element(dev_gid_from_node(n), &place, &pin)) continue;
    // A tile can hold several blocks, so pins whose top-level block is another one are passed
    // over.
    if (get_top_level_block_gid(place) != block->get_id()) continue;
    if ((kind == 2) != (pin.cls == DEV_PIN_OUT)) continue;
    if (pin.cls == DEV_PIN_CLK || pin.cls == DEV_PIN_CTRL) continue;
    // The count moves for accepted pins alone, which keeps the numbers dense and makes them match
    // the count in get_block_icd_port_gid.
    out.push_back(fmt::format("{}[{}]", kind == 2 ? "dataout" : "datain", count++));
  }
  return out;
}

DEV_GID RGV_PLACE_INFO::get_block_icd_port_gid(const RGV_PLACE_BLOCK* block, int kind, std::string_view name) const
{
  const RGV_ROUTE_INFO* route = route_info();
  if (!block || !block->is_top_level() || !route) return DEV_ILLEGAL_GLOBAL_ID;
  std::string_view base;
  int k = 0;
  if (!split_indexed(name, &base, &k)) return DEV_ILLEGAL_GLOBAL_ID;
  const int x = block->get_x(), y = block->get_y();
  if (block->get_element_enum() == DEV_ELEMENT_LAB) {
    if (kind == 2 && (base == "laboutt" || base == "laboutb") && k < DEV_LAB::OUTPUT_TABLE_SIZE)
      return route->find_gid(DEV_ELEMENT_CELL_OUT, x, y, DEV_LAB::labout_z(k, base == "laboutb"), 0);
    // The bracketed number picks the slot and the base name picks the input: leimc0[2] is looked
    // up at z = 2 * SLOT_SIZE with index 2.
    if (kind == 1 && k < DEV_LAB::ALE_SLOTS)
      for (int i = 0; i < 6; ++i)
        if (base == kLabInputs[i]) return route->find_gid(DEV_ELEMENT_LAB_RE, x, y, DEV_LAB::SLOT_SIZE * k, i);
    return DEV_ILLEGAL_GLOBAL_ID;
  }
  if (base != (kind == 2 ? "dataout" : "datain")) return DEV_ILLEGAL_GLOBAL_ID;
  const RGV_ROUTE_GRAPH& g = route->get_route_graph();
  auto [b, e] = g.tile_nodes(x, y);
  int count = 0;
  for (uint32_t n = b; n < e; ++n) {
    DEV_GID place = DEV_ILLEGAL_GLOBAL_ID;
    DEV_PIN pin;
    if (!route->get_pin_of_element(dev_gid_from_node(n), &place, &pin)) continue;
    if (get_top_level_block_gid(place) != block->get_id()) continue;
    if ((kind == 2) != (pin.cls == DEV_PIN_OUT)) continue;
    if (pin.cls == DEV_PIN_CLK || pin.cls == DEV_PIN_CTRL) continue;
    // The filters above must stay equal to those in get_block_icd_port_names, or name k would
    // resolve to a different pin than the one listed.
    if (count++ == k) return dev_gid_from_node(n);
  }
  return DEV_ILLEGAL_GLOBAL_ID;
}
