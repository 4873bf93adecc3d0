// The placement grid of a die: place blocks and their sub-locations.
//
// Place ids are dense per die, enumerated tile by tile (x outer, y inner);
// within a tile, each top-level block's id is followed by its sub-location
// ids. Every place id has one RGV_PLACE_BLOCK record (a block or a
// sub-location), stored in one array; pointers stay valid while the die lives.
//
// A tile may hold several top-level blocks (an IO tile also holding a PLL, a
// LAB tile also holding its sector's clock pulse block); they differ by z and
// number their sub-locations tile-wide: the sub-location n of a tile belongs to
// exactly one block, so "X{x}_Y{y}_N{n}" names it without ambiguity.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dev/dev_location.h"

class RGV_PLACE_INFO;

// Physical implementation of a block or sub-location kind (shared per kind).
struct RGV_SUB_BLOCK_INFO {
  std::string instance_name;
  uint16_t element = 0;
  uint16_t phys_impl = 0;
  std::string design_string;
};
struct RGV_PORT_INFO {
  std::string name;
  int kind = 0;   // 1 input, 2 output
};

class RGV_BLK_PHYSICAL_IMPLEMENTATION {
public:
  int get_x_extent() const { return x_extent; }
  int get_y_extent() const { return y_extent; }
  const std::string& get_associated_block_type_name() const { return block_type_name; }
  const std::string& get_ic_design_string() const { return ic_design_string; }
  uint16_t get_physical_implementation_enum() const { return phys_impl; }
  const std::vector<RGV_SUB_BLOCK_INFO>& get_sub_block_infos() const { return sub_blocks; }
  const std::vector<RGV_PORT_INFO>& get_port_infos() const { return ports; }
  bool is_blc_handled() const { return blc_handled; }
  int get_num_blc_re_types() const { return num_blc_re_types; }

  int x_extent = 1;
  int y_extent = 1;
  std::string block_type_name;
  std::string ic_design_string;
  uint16_t phys_impl = 1;
  std::vector<RGV_SUB_BLOCK_INFO> sub_blocks;
  std::vector<RGV_PORT_INFO> ports;
  bool blc_handled = false;
  int num_blc_re_types = 0;
};

class RGV_PLACE_BLOCK {
public:
  DEV_GID get_id() const { return m_id; }
  uint16_t get_element_enum() const { return m_kind; }
  int get_x() const { return m_x; }
  int get_y() const { return m_y; }
  // Top-level block: its z within the tile (0 for the first block).
  // Sub-location: its tile-wide sub-location number n.
  int get_z() const { return m_z; }
  // 0 for a top-level block, 1 for a sub-location.
  int get_level() const { return m_level; }
  bool is_top_level() const { return m_level == 0; }
  // The block holding a sub-location (itself for a top-level block).
  DEV_GID get_container_id() const { return m_container; }
  const RGV_PLACE_BLOCK* get_container() const;
  // Sub-locations of a top-level block: count and first id (ids are consecutive).
  int get_num_sublocations() const { return m_count; }
  DEV_GID get_first_sublocation_id() const { return m_id + 1; }
  // Sub-location number of the block's first sub-location within its tile.
  int get_first_sublocation_n() const { return m_nbase; }
  uint16_t get_phys_impl() const;
  const RGV_BLK_PHYSICAL_IMPLEMENTATION& get_physical_implementation() const;
  // "(x, y, z) extent (w x h)".
  std::string get_debug_coordinate_and_extent_string() const;

private:
  friend class RGV_PLACE_INFO;
  friend class DEV_DIE_BUILDER;
  const RGV_PLACE_INFO* m_info = nullptr;
  DEV_GID m_id = 0;
  DEV_GID m_container = 0;
  uint16_t m_kind = 0;
  uint16_t m_x = 0;
  uint16_t m_y = 0;
  uint16_t m_z = 0;
  uint16_t m_count = 0;
  uint8_t m_level = 0;
  uint8_t m_nbase = 0;
};

// List of IO column indexes of a die.
class RGV_FLOORPLAN_INFO {
public:
  const std::vector<int32_t>& get_io_columns() const { return m_io_columns; }
  std::vector<int32_t> m_io_columns;
};

class RGV_PLACE_INFO {
public:
  int16_t get_width() const { return int16_t(m_width); }
  int16_t get_height() const { return int16_t(m_height); }
  int16_t get_num_columns() const { return int16_t(m_width); }
  int16_t get_num_rows() const { return int16_t(m_height); }
  bool is_inside(int x, int y) const { return x >= 0 && y >= 0 && x < m_width && y < m_height; }

  // Number of place ids (0..count-1).
  uint32_t get_num_place_ids() const { return uint32_t(m_blocks.size()); }
  // Block or sub-location of a place id; null for anything else.
  const RGV_PLACE_BLOCK* get_place_block(DEV_GID gid) const;
  bool is_valid_placement_id(DEV_GID gid) const { return dev_gid_is_place(gid) && gid < m_blocks.size(); }

  // Place ids of tile (x, y): [first, end). Empty outside the grid.
  std::pair<DEV_GID, DEV_GID> get_tile_id_range(int x, int y) const;
  // First listing: the tile's top-level blocks, ascending z.
  std::vector<const RGV_PLACE_BLOCK*> get_place_blocks(int x, int y) const;
  // Second listing: every place block at the tile, sub-locations included.
  std::vector<const RGV_PLACE_BLOCK*> get_all_place_blocks(int x, int y) const;
  // Every place id at the tile (the suite's "gids at (x, y)").
  std::vector<DEV_GID> get_gids_at(int x, int y) const;
  // Top-level block of a place id (itself for a block); -1 for anything else.
  DEV_GID get_top_level_block_gid(DEV_GID gid) const;

  // Location id of (kind, x, y, index): kind 0 = sub-location `index` of the
  // tile, kind 1 with index 0 = the tile's first (lowest z) block. -1 when none.
  DEV_GID get_location_id(int kind, int x, int y, int index) const;
  // Location id of (element kind, x, y, z): a top-level block of that kind at
  // z, or the tile's sub-location z when its kind matches. -1 when none.
  DEV_GID get_location_id_by_element(uint16_t element, int x, int y, int z) const;

  // Names: "X{x}_Y{y}_N{n}" for sub-locations, "X{x}_Y{y}" for the tile's first
  // block, "X{x}_Y{y}_B{z}" for further blocks of a tile; "" when not a place id.
  std::string get_location_name(DEV_GID gid) const;

  // Block ICD ports (developer inspection): names by kind (1 input, 2 output)
  // and their routing gids.
  std::vector<std::string> get_block_icd_port_names(const RGV_PLACE_BLOCK* block, int kind) const;
  DEV_GID get_block_icd_port_gid(const RGV_PLACE_BLOCK* block, int kind, std::string_view name) const;

  // Shared description of a kind.
  const RGV_BLK_PHYSICAL_IMPLEMENTATION& get_physical_implementation(uint16_t kind, uint16_t phys_impl) const;

  // The die's routing view (built on first use), needed for the ICD ports.
  const class RGV_ROUTE_INFO* route_info() const;

private:
  friend class DEV_DIE_BUILDER;
  friend class RGV_PLACE_BLOCK;
  int m_width = 0;
  int m_height = 0;
  std::vector<RGV_PLACE_BLOCK> m_blocks;      // indexed by place id
  std::vector<DEV_GID> m_tile_first;          // tile index (x*H+y) → first id; one extra at the end
  std::vector<uint8_t> m_tile_nsub;           // tile → number of tile-wide sub-location numbers
  std::vector<RGV_BLK_PHYSICAL_IMPLEMENTATION> m_impls;
  std::vector<std::pair<uint32_t, int>> m_impl_index;  // (kind << 16 | phys impl) → m_impls index
  const class RGV_DIE_INFO* m_rgv = nullptr;           // set by the die builder
};

// Place-info mode: always 0.
class RGV_PLACE_INFO_SINGLETON_MANAGER {
public:
  static RGV_PLACE_INFO_SINGLETON_MANAGER& get_singleton();
  int get_mode() const { return 0; }
};
