// Small device utilities the fitter calls by name: driver locations, the
// clock-region routing lookup, the port-map bridge to routing gids, the
// gid-to-RTL-path mapper and the VOLU (pipeline register) helper.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "dev/dev_location.h"

class DEV_DEVICE;
class DEV_DIE_INFO;
class RGV_PLACE_INFO;
class RGV_ROUTE_INFO;
class RGV_ROUTE_ELEMENT;
class RGV_ROUTE_ELEMENT_PTR;

class CUT_DEV_DRIVER_LOCATION_UTIL {
public:
  // (x, y) of the tile that drives the element.
  static std::pair<int, int> get_driver_location(const RGV_ROUTE_ELEMENT_PTR& element);
};

class CUT_DEV_CLOCK_REGION_LOOKUP {
public:
  // Marks the clock-network elements of the routing graph (kind 3 lists).
  bool load_clock_region_mapping_from_rgv(const RGV_PLACE_INFO* place, const RGV_ROUTE_INFO* route,
                                          int region_kind, int base_family);
  bool is_loaded() const { return m_route != nullptr; }
  // True for elements of the clock network (global kinds, row and LAB clocks).
  bool is_clock_region_routing_gid(DEV_GID gid, const RGV_ROUTE_INFO* route) const;
  // Sector index of a clock-network element; -1 for other elements.
  int get_clock_region_of_gid(DEV_GID gid) const;

private:
  const RGV_ROUTE_INFO* m_route = nullptr;
  const DEV_DIE_INFO* m_die = nullptr;
};

// Port ids (port-map entry >> 3) ↔ routing gids.
class CUT_DEV_RGV_HEVX_UTIL {
public:
  explicit CUT_DEV_RGV_HEVX_UTIL(const DEV_DIE_INFO* die) : m_die(die) {}
  // Routing gid of the port's canonical element, or -1.
  DEV_GID get_top_level_rgv_port_gid(uint64_t port_id) const;
  // Block instance (the block's place id) served by a pin element; -1 otherwise.
  int get_top_level_hevx_instance_id(DEV_GID gid) const;
private:
  const DEV_DIE_INFO* m_die;
};
CUT_DEV_RGV_HEVX_UTIL cut_dev_obtain_rgv_hevx_util(const DEV_DIE_INFO* die, const DEV_DEVICE* configuration_device);

// Process-wide gid → RTL path texts: "core/x{x}/y{y}/{kind}/z{z}/i{index}/{name}".
class MOJ_RE_GID_TO_RTL_MAPPER {
public:
  static MOJ_RE_GID_TO_RTL_MAPPER& get();
  bool is_initialized() const { return m_initialized; }
  void initialize(bool on) { m_initialized = on; }
  // Path of a routing gid of the current device's current die; "" when none.
  std::string get_core_rtl_path(DEV_GID gid) const;
private:
  bool m_initialized = false;
};

namespace VOLU {
class UTIL {
public:
  explicit UTIL(const DEV_DEVICE* device) : m_device(device) {}
  // Whether a pipeline register can sit on the routing element.
  bool is_volu(DEV_GID gid, const RGV_ROUTE_INFO* route, const RGV_PLACE_INFO* place) const;
  // 2 or 3 for a LAB-VOLU position, 0 for other locations.
  int get_lab_volu_type(DEV_GID location) const;
private:
  const DEV_DEVICE* m_device;
};
}  // namespace VOLU
