// Device utilities: driver locations, clock-region lookup, port bridge,
// RTL path mapper, VOLU helper.
#include "dev/dev_utils.h"

#include <fmt/format.h>

#include "dev/dev_device.h"

// Answers small questions about a die's routing and placement views: where a driver sits, which
// clock sector an element lies in, which block owns a pin, what an element's RTL path is. The
// clock-region lookup is loaded first and keeps the route view and its die for later queries; the
// others work from a die or device they hold or from the current device. Missing data mostly comes
// back as a sentinel such as -1, 0, an illegal id or an empty string, so callers must test for it.
std::pair<int, int> CUT_DEV_DRIVER_LOCATION_UTIL::get_driver_location(const RGV_ROUTE_ELEMENT_PTR& element)
{
  return element ? element->get_driver_xy() : std::make_pair(-1, -1);
}

// ------------------------------------------------------ clock-region lookup

bool CUT_DEV_CLOCK_REGION_LOOKUP::load_clock_region_mapping_from_rgv(const RGV_PLACE_INFO* place, const RGV_ROUTE_INFO* route,
                                                                     int region_kind, int)
{
  // Cleared before the checks, so that a refused load does not leave the previous die's views in
  // use.
  m_route = nullptr;
  m_die = nullptr;
  if (!place || !route || region_kind != 3) return false;
  m_route = route;
  // The die owning these views (of the current device), for sector lookups.
  if (DEV_DEVICE* dev = HWM_UTILITY::get_current_device())
    for (int d = 0; d < dev->get_num_dies(); ++d)
      if (dev->get_die(d)->get_route_info() == route) m_die = dev->get_die(d);
  // True even when no die of the current device owns the route view; sector queries then give -1,
  // while the clock test still works.
  return true;
}

bool CUT_DEV_CLOCK_REGION_LOOKUP::is_clock_region_routing_gid(DEV_GID gid, const RGV_ROUTE_INFO* route) const
{
  // A route view passed in wins over the loaded one.
  const RGV_ROUTE_INFO* r = route ? route : m_route;
  const RGV_ROUTE_ELEMENT_PTR e = r ? r->get_route_element(gid) : nullptr;
  if (!e) return false;
  const DEV_ELEMENT_INFO* info = dev_element_info(e->get_element_enum());
  return info && info->cls == DEV_ELEMENT_CLASS_CLOCK;
}

int CUT_DEV_CLOCK_REGION_LOOKUP::get_clock_region_of_gid(DEV_GID gid) const
{
  // Passing this test proves that m_route and the element exist, so both are used below without
  // null checks.
  if (!m_die || !is_clock_region_routing_gid(gid, m_route)) return -1;
  const RGV_ROUTE_ELEMENT_PTR e = m_route->get_route_element(gid);
  return m_die->get_sectors().sector_of(e->get_x(), e->get_y());
}

// ------------------------------------------------------------ port bridge

DEV_GID CUT_DEV_RGV_HEVX_UTIL::get_top_level_rgv_port_gid(uint64_t port_id) const
{
  return m_die ? m_die->get_route_info()->get_port_gid(port_id) : DEV_ILLEGAL_GLOBAL_ID;
}

int CUT_DEV_RGV_HEVX_UTIL::get_top_level_hevx_instance_id(DEV_GID gid) const
{
  if (!m_die) return -1;
  DEV_GID place = DEV_ILLEGAL_GLOBAL_ID;
  // Goes from the routing element to the placement location of its pin, then to the top-level
  // block around it.
  if (!m_die->get_route_info()->get_pin_of_element(gid, &place, nullptr)) return -1;
  const DEV_GID block = m_die->get_place_info()->get_top_level_block_gid(place);
  return block == DEV_ILLEGAL_GLOBAL_ID ? -1 : int(block);
}

CUT_DEV_RGV_HEVX_UTIL cut_dev_obtain_rgv_hevx_util(const DEV_DIE_INFO* die, const DEV_DEVICE*)
{
  return CUT_DEV_RGV_HEVX_UTIL(die);
}

// ------------------------------------------------------------ RTL mapper

MOJ_RE_GID_TO_RTL_MAPPER& MOJ_RE_GID_TO_RTL_MAPPER::get()
{
  static MOJ_RE_GID_TO_RTL_MAPPER m;
  return m;
}

std::string MOJ_RE_GID_TO_RTL_MAPPER::get_core_rtl_path(DEV_GID gid) const
{
  DEV_DEVICE* dev = HWM_UTILITY::get_current_device();
  if (!dev) return {};
  const RGV_ROUTE_INFO* r = dev->get_die_info()->get_route_info();
  const RGV_ROUTE_ELEMENT_PTR e = r->get_route_element(gid);
  if (!e || r->has_no_core_rtl_path(gid)) return {};
  // An element at x 3, y 5, z 1 with index 7 gives "core/x3/y5/<kind>/z1/i7/<name>".
  return fmt::format("core/x{}/y{}/{}/z{}/i{}/{}", e->get_x(), e->get_y(), dev_element_name(e->get_element_enum()),
                     e->get_z(), e->get_index(), r->get_name(gid));
}

// ------------------------------------------------------------------ VOLU

bool VOLU::UTIL::is_volu(DEV_GID gid, const RGV_ROUTE_INFO* route, const RGV_PLACE_INFO*) const
{
  const RGV_ROUTE_INFO* r = route ? route : (m_device ? m_device->get_die_info()->get_route_info() : nullptr);
  return r && r->get_volu_register_gid(gid) != DEV_ILLEGAL_GLOBAL_ID;
}

int VOLU::UTIL::get_lab_volu_type(DEV_GID location) const
{
  if (!m_device) return 0;
  const RGV_PLACE_BLOCK* b = m_device->get_die_info()->get_place_info()->get_place_block(location);
  // 0 stands for "no such type", so the z test has to come before volu_type is asked.
  if (!b || b->get_element_enum() != DEV_ELEMENT_LAB_REG || !DEV_LAB::is_volu_z(b->get_z())) return 0;
  return DEV_LAB::volu_type(b->get_z());
}
