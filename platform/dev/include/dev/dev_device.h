// The device: dies, basic information, location names, and the current
// device of the process (HWM_UTILITY).
//
// A device is read-only once built. What is bound to it (placement, routing)
// lives in the design's records.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dev/dev_clock.h"
#include "dev/dev_enums.h"
#include "dev/dev_family.h"
#include "dev/dev_location.h"
#include "dev/rgv_place.h"
#include "dev/rgv_route.h"

class KORA_DB;
class WUX_DB;
class DEV_DEVICE;

struct DEV_LAYOUT;

// The views of one die: placement grid, routing graph, floorplan, clock regions.
//
// The routing graph and its queries are built on first use: a program that
// only imports or packs a netlist never pays for them. The first caller
// builds them (several threads asking at once get one build); the views
// stay read-only afterwards.
class RGV_DIE_INFO {
public:
  const RGV_PLACE_INFO* get_place_info() const { return m_place.get(); }
  const RGV_ROUTE_INFO* get_route_info() const
  {
    if (!m_route_ready.load(std::memory_order_acquire)) build_route();
    return m_route_info.get();
  }
  const RGV_ROUTE_GRAPH* get_route_graph() const
  {
    if (!m_route_ready.load(std::memory_order_acquire)) build_route();
    return m_graph.get();
  }
  const RGV_FLOORPLAN_INFO* get_floorplan_info() const { return &m_floorplan; }
  const RGV_CLOCK_REGION_INFO* get_clock_region_info() const { return m_regions.get(); }
  // Whether the routing graph has been built, and the seconds its build took
  // (0 before).
  bool is_route_graph_built() const { return m_route_ready.load(std::memory_order_acquire); }
  double get_route_graph_build_seconds() const { return is_route_graph_built() ? m_route_seconds : 0.0; }
  // The routing graph's delay estimates between tiles
  // (RGV_ROUTE_GRAPH::delay_estimates). While a build of the graph runs (on
  // another thread: the plan's process obtains the graph beside its load
  // and its split), they come as soon as the build knows them, before its
  // edges; otherwise as get_route_graph would give them (built first when
  // not yet).
  RGV_DELAY_ESTIMATES get_delay_estimates() const
  {
    if (m_route_ready.load(std::memory_order_acquire)) return m_graph->delay_estimates();
    return wait_delay_estimates();
  }
  // Whether a build of the graph is under way right now.
  bool is_route_graph_being_built() const
  {
    std::lock_guard<std::mutex> lock(m_estimates_mutex);
    return m_route_building;
  }

private:
  friend class DEV_DIE_BUILDER;
  void build_route() const;
  RGV_DELAY_ESTIMATES wait_delay_estimates() const;
  std::unique_ptr<RGV_PLACE_INFO> m_place;
  // What the routing graph's build needs: the die's layout, the area whose
  // edges it stores, and the die's sectors.
  std::shared_ptr<const DEV_LAYOUT> m_layout;
  RGV_GRAPH_AREA m_area;
  const DEV_SECTORS* m_sectors = nullptr;
  mutable std::mutex m_route_mutex;
  mutable std::atomic<bool> m_route_ready{false};
  mutable double m_route_seconds = 0.0;
  mutable std::unique_ptr<RGV_ROUTE_GRAPH> m_graph;
  mutable std::unique_ptr<RGV_ROUTE_INFO> m_route_info;
  // The estimates of a build under way, once it knows them (under
  // m_estimates_mutex, as is whether a build is under way).
  mutable std::mutex m_estimates_mutex;
  mutable std::condition_variable m_estimates_known;
  mutable bool m_route_building = false;
  mutable std::optional<RGV_DELAY_ESTIMATES> m_building_estimates;
  RGV_FLOORPLAN_INFO m_floorplan;
  std::unique_ptr<RGV_CLOCK_REGION_INFO> m_regions;
};

// The columns whose routing edges a die's graph stores (RGV_GRAPH_AREA).
// Rebuilds the graph's edge lists in place; node ids and element records
// stay. Only while nothing else reads the graph: no router or edge list of
// it alive, no other thread using the device. Meant for a process that
// routes one design on a large member; every other user keeps the whole die.
void dev_set_route_graph_area(const DEV_DIE_INFO* die, const RGV_GRAPH_AREA& area);
// The area the graphs of the dies built from now on in this process start
// with (the whole die unless set; devices already built keep theirs).
void dev_set_route_graph_area_on_build(const RGV_GRAPH_AREA& area);
// Reads an area of a width x height die: boxes "X<x1> Y<y1> X<x2> Y<y2>"
// (letters in either case or left out, bounds inclusive) joined by ";". A
// box of full height makes columns, boxes that cover the die or a blank
// text the whole die. False with `error` saying why.
bool dev_parse_device_area(std::string_view text, int width, int height, RGV_GRAPH_AREA* area, std::string* error);

// Routing graphs of dies built in this process so far (each die's graph is
// built once, on first use).
uint64_t dev_route_graph_builds();

enum DEV_DIE_INFO_TYPE : int { DEV_DIE_INFO_TYPE_PLACE = 1, DEV_DIE_INFO_TYPE_ROUTE = 2 };

// One die: its location space, names, and its RGV views.
class DEV_DIE_INFO {
public:
  ~DEV_DIE_INFO();
  int get_die_index() const { return m_die_index; }
  const DEV_DEVICE* get_device() const { return m_device; }
  const RGV_DIE_INFO* get_rgv_die_info() const { return &m_rgv; }
  const RGV_PLACE_INFO* get_place_info() const { return m_rgv.get_place_info(); }
  const RGV_ROUTE_INFO* get_route_info() const { return m_rgv.get_route_info(); }
  RGV_DELAY_ESTIMATES get_delay_estimates() const { return m_rgv.get_delay_estimates(); }
  const DEV_SECTORS& get_sectors() const { return m_sectors; }
  std::shared_ptr<const CLK::BLOCK_DB> get_clock_block_db() const { return m_clock_db; }
  int get_width() const;
  int get_height() const;

  // Location index → coordinates: a place id gives (x, y, n) with n = -1 for a
  // block; a routing gid gives the element's (x, y, z). False for -1 and
  // anything that names nothing.
  bool get_location(DEV_GID gid, DEV_LOCATION* out) const;
  DEV_LOCATION index_to_location(DEV_GID gid) const;  // all -1 when none
  // Canonical name of a location ("X1_Y2_N3", "X1_Y2", "R4_X10_Y20_N0_I3");
  // "" for -1 and anything that names nothing.
  std::string location_name(DEV_GID gid) const;
  std::string location_index_to_string(DEV_GID gid) const { return location_name(gid); }
  // Alternative name: the element kind followed by the canonical name
  // ("LAB_REG:X1_Y2_N4").
  std::string get_alternative_name(DEV_GID gid) const;

  // Location-name reader: text → coordinates and kind (DEV_LOCATION_KIND_NONE
  // when the text is not a name: the other outputs are then untouched).
  // Routing names also give the element kind and index; block names give the
  // block's z as index ("X1_Y2" → 0, "X1_Y2_B1" → 1). The text must name
  // something on this die.
  DEV_LOCATION_KIND parse_location_name(std::string_view text, DEV_LOCATION* loc,
                                        uint16_t* element = nullptr, int* index = nullptr) const;
  // (location, kind) → index, -1 when none. Kind 1 sub-location (x, y, n);
  // kind 2 block (x, y; index = block z); kind 3 routing element (x, y, n = z,
  // element kind, index).
  DEV_GID location_to_index(const DEV_LOCATION& loc, DEV_LOCATION_KIND kind, uint16_t element = 0,
                            int index = 0) const;
  // Name text → index (any of the three forms); -1 when none.
  DEV_GID find_location(std::string_view text) const;

  bool is_global_id_enabled(DEV_GID gid) const;
  bool is_data_loaded(int type) const { return true; }
  // Preparation calls and the part-information call: recorded only.
  void prepare(int kind) const;
  void set_part_information(int number, std::string_view name) const;
  const std::vector<std::string>& recorded_calls() const { return m_calls; }

private:
  friend class DEV_DIE_BUILDER;
  friend class DEV_DEVICE;
  const DEV_DEVICE* m_device = nullptr;
  int m_die_index = 0;
  RGV_DIE_INFO m_rgv;
  DEV_SECTORS m_sectors;
  std::shared_ptr<const CLK::BLOCK_DB> m_clock_db;
  mutable std::vector<std::string> m_calls;
};

// Description of an element kind (DEV_BASIC_INFO::get_element_by_enum).
class DEV_ELEMENT_DESC {
public:
  DEV_ELEMENT_DESC() = default;
  explicit DEV_ELEMENT_DESC(const DEV_ELEMENT_INFO* info) : m_info(info) {}
  bool valid() const { return m_info != nullptr; }
  // 20: class (4 horizontal wire, 5 vertical wire, ...); 21: nominal length.
  int get_int_data(int which) const;
  std::string_view get_name() const;
private:
  const DEV_ELEMENT_INFO* m_info = nullptr;
};

// Description of a coordinate (13 x, 14 y): int data 1 = its count.
class DEV_LOCATION_DESC {
public:
  DEV_LOCATION_DESC() = default;
  DEV_LOCATION_DESC(int element, int count) : m_element(element), m_count(count) {}
  bool valid() const { return m_element != 0; }
  int get_int_data(int which) const { return which == 1 ? m_count : 0; }
private:
  int m_element = 0;
  int m_count = 0;
};

class DEV_BASIC_INFO {
public:
  int get_part_enum() const { return m_part_enum; }
  int get_family_enum() const { return m_family_enum; }
  int get_base_family_enum() const { return m_base_family_enum; }
  int get_device_enum() const { return m_device_enum; }        // 0 = DEV_DEVICE_INVALID
  int get_base_device_enum() const { return m_device_enum; }
  int get_speed_grade() const { return m_speed; }
  const std::string& get_part_name() const { return m_part_name; }
  const std::string& get_device_name() const { return m_device_name; }
  const std::string& get_family_name() const { return m_family_name; }
  DEV_ELEMENT_DESC get_element_by_enum(int element) const;
  DEV_LOCATION_DESC get_location_by_enum(int element) const;  // 13, 14

private:
  friend class DEV_DEVICE;
  int m_part_enum = -1;
  int m_family_enum = 0;
  int m_base_family_enum = 0;
  int m_device_enum = 0;
  int m_speed = 0;
  int m_width = 0;
  int m_height = 0;
  std::string m_part_name;
  std::string m_device_name;
  std::string m_family_name;
};

constexpr int DEV_DEVICE_INVALID = 0;

// WUX: configuration instances of blocks. The unfolded instance of a place
// location is the place id of its top-level block.
class WUX_LEGACY_API {
public:
  explicit WUX_LEGACY_API(const DEV_DEVICE* device) : m_device(device) {}
  const RGV_PLACE_INFO* get_place_info() const;
private:
  const DEV_DEVICE* m_device;
};
class WUX_DB {
public:
  explicit WUX_DB(const DEV_DEVICE* device) : m_api(device) {}
  const WUX_LEGACY_API* get_legacy_api() const { return &m_api; }
private:
  WUX_LEGACY_API m_api;
};
using WUX_ID = uint32_t;
class WUX_LEGACY_PLACE_BLOCK {
public:
  explicit WUX_LEGACY_PLACE_BLOCK(int64_t instance) : m_instance(instance) {}
  int64_t get_unfolded_instance() const { return m_instance; }  // -1 none
private:
  int64_t m_instance;
};
class WUX_LEGACY_PLACE_BLOCK_ID {
public:
  WUX_LEGACY_PLACE_BLOCK_ID(DEV_GID location, const RGV_PLACE_INFO* place_info);
  bool valid() const { return m_block != DEV_ILLEGAL_GLOBAL_ID; }
  DEV_GID get_block_id() const { return m_block; }
  // Null when the location is not a place location.
  const WUX_LEGACY_PLACE_BLOCK* get() const { return valid() ? &m_wux : nullptr; }
private:
  DEV_GID m_block = DEV_ILLEGAL_GLOBAL_ID;
  WUX_LEGACY_PLACE_BLOCK m_wux{-1};
};

// Identity of a device's routing graph: what a stored routing was made on.
// `hash` covers the device name, the layout version and, per die, the grid,
// the element and edge counts and the kind table with each kind's count;
// two devices with equal identities number their elements the same way.
struct DEV_ROUTING_GRAPH_ID {
  uint32_t layout_version = 0;
  uint64_t hash = 0;
  bool operator==(const DEV_ROUTING_GRAPH_ID&) const = default;
  std::string to_string() const;  // "layout 1, 0123456789abcdef"
};

class DEV_DEVICE {
public:
  // Builds every die of a member (the two dies of a multi-die member in
  // parallel). The description must have passed dev_check_family. `area`:
  // the tiles whose routing edges each die's graph stores (null: the one
  // dev_set_route_graph_area_on_build set, the whole die by default).
  static DEV_RESULT<std::shared_ptr<DEV_DEVICE>> build(const DEV_FAMILY_DESCRIPTION& family,
                                                       const DEV_MEMBER_DESCRIPTION& member, int speed,
                                                       const RGV_GRAPH_AREA* area = nullptr);
  // Builds a part by name ("ZX1S-C2" or "ZX1S").
  static DEV_RESULT<std::shared_ptr<DEV_DEVICE>> build(std::string_view part);
  ~DEV_DEVICE();
  DEV_DEVICE(const DEV_DEVICE&) = delete;
  DEV_DEVICE& operator=(const DEV_DEVICE&) = delete;

  // The die of the current device context (die 0 unless a KORA context is held).
  DEV_DIE_INFO* get_die_info() const;
  int get_num_dies() const { return int(m_dies.size()); }
  DEV_DIE_INFO* get_die(int index) const;
  int get_current_die_index() const { return m_current_die; }
  const DEV_BASIC_INFO& get_basic_info() const { return m_basic; }
  const WUX_DB* get_wux_db() const { return m_wux.get(); }
  const DEV_FAMILY_DESCRIPTION& get_family_description() const { return m_family; }
  const DEV_MEMBER_DESCRIPTION& get_member_description() const { return m_member; }
  const std::string& get_part_name() const { return m_basic.get_part_name(); }
  // Seconds the build took (without the routing graphs, which are built on
  // first use: get_route_graph_build_seconds).
  double get_build_seconds() const { return m_build_seconds; }
  // Seconds the routing graphs of the dies built so far took.
  double get_route_graph_build_seconds() const;
  // Multi-die context (KORA); shared database of this device.
  KORA_DB* get_kora() const { return m_kora.get(); }
  // Identity of the routing graph, computed on first use (which builds the
  // routing graphs of every die).
  const DEV_ROUTING_GRAPH_ID& get_routing_graph_id() const;

private:
  friend class KORA_DB;
  DEV_DEVICE();
  void set_current_die(int index) const { m_current_die = index; }

  DEV_FAMILY_DESCRIPTION m_family;
  DEV_MEMBER_DESCRIPTION m_member;
  DEV_BASIC_INFO m_basic;
  std::vector<std::unique_ptr<DEV_DIE_INFO>> m_dies;
  std::unique_ptr<WUX_DB> m_wux;
  std::unique_ptr<KORA_DB> m_kora;
  mutable int m_current_die = 0;
  double m_build_seconds = 0.0;
  mutable std::once_flag m_routing_graph_id_once;
  mutable DEV_ROUTING_GRAPH_ID m_routing_graph_id;
};

class DEV_PART_MANAGER {
public:
  // The base device of a device enum (0 = use the device itself).
  static int get_base_device_of(int device_enum) { return 0; }
  static int get_speed_of(int part_enum);  // -1 unknown
};

// The process's current device, and the devices of the parts the process
// has used. A device is built once per process and part and then shared by
// every design on that part (read-only: designs keep placement and routing
// in their own records), across loads and drops of designs.
class HWM_UTILITY {
public:
  static DEV_DEVICE* get_current_device();
  // The shared device of a part ("ZX3L", "ZX1S-C2"): from the cache, or built
  // and cached. The current device is not changed. Builds are serialised, so
  // two threads asking for one part get one device. With ini `device_area`
  // (boxes, dev_parse_device_area) the device's routing graphs store the
  // edges of that area only; it is cached apart from the part's whole-die
  // device, and a bad value is refused with the reason.
  static DEV_RESULT<std::shared_ptr<DEV_DEVICE>> obtain_device(std::string_view part);
  // Builds (or takes from the cache) the part and makes it current. On
  // failure the current device stays as it was and `error` says why.
  static DEV_DEVICE* create_device(std::string_view part, std::string* error = nullptr);
  static void set_current_device(std::shared_ptr<DEV_DEVICE> device);
  static void clear_current_device();
  static std::shared_ptr<DEV_DEVICE> get_current_device_shared();
  // Drops cached devices other than the current one.
  static void clear_device_cache();
};

// --------------------------------------------------- fitter-side device view

// What an atom needs from a place location (the netlist maps its atom types
// onto these).
enum DEV_SITE_CLASS : int {
  DEV_SITE_LUT = 0,
  DEV_SITE_LUTRAM = 1,      // LUT used as memory: RLAB LUT positions only
  DEV_SITE_REGISTER = 2,    // LAB register positions (and VOLU-register positions with phys impl 403)
  DEV_SITE_RAM = 3,
  DEV_SITE_MAC = 4,
  DEV_SITE_IO_PAD = 5,
  DEV_SITE_IO_IBUF = 6,
  DEV_SITE_IO_OBUF = 7,
  DEV_SITE_PLL = 8,
  DEV_SITE_CLKBUF = 9,
  DEV_SITE_CLK_PULSE = 10,
  DEV_SITE_CFG = 11,
};

// Translator of location names (TREN_DEVICE::get_loc_device): the same names
// and kinds as the die info.
class DLOC_TRANSLATOR {
public:
  explicit DLOC_TRANSLATOR(const DEV_DIE_INFO* die) : m_die(die) {}
  DEV_LOCATION_KIND parse(std::string_view text, DEV_LOCATION* loc) const;
  std::string name(const DEV_LOCATION& loc, DEV_LOCATION_KIND kind) const;
  // The DEV_LOCATION element that holds the sub-location index.
  int get_sublocation_element() const { return DEV_ELEMENT_SUBLOC; }
private:
  const DEV_DIE_INFO* m_die;
};

class TREN_DEVICE {
public:
  explicit TREN_DEVICE(const DEV_DEVICE* device);
  const DEV_DEVICE* get_device() const { return m_device; }
  // Whether an atom of the site class and physical implementation fits at
  // sub-location `subloc` of tile (x, y).
  bool can_atom_type_and_mode_be_placed_at_location(int site_class, int phys_impl, int x, int y, int subloc) const;
  // Same for a place location.
  bool can_place_at(int site_class, int phys_impl, DEV_GID gid) const;
  const DLOC_TRANSLATOR* get_loc_device() const;
private:
  const DEV_DEVICE* m_device;
  mutable std::unique_ptr<DLOC_TRANSLATOR> m_translator;
  mutable int m_translator_die = -1;
};

struct CUT_LINES {
  std::vector<int> x_lines;
  std::vector<int> y_lines;
};
class TREN_DEVICE_QUERIES {
public:
  explicit TREN_DEVICE_QUERIES(const DEV_DEVICE* device) : m_device(device) {}
  // Tokens "X<n>", "Y<n>" (device coordinates) and "SX<i>", "SY<j>" (start of
  // sector column i / row j), separated by blanks or commas; other tokens are
  // ignored. Lines come back sorted and unique.
  CUT_LINES get_cut_lines_from_dnc_cut_command(std::string_view text) const;
  // The boxes the cut lines make over the die (row-major from the bottom).
  std::vector<DEV_BOX> get_regions_from_dnc_cut_command(std::string_view text) const;
private:
  const DEV_DEVICE* m_device;
};
