// The delay estimator's callbacks of the virtual-pin flow placer: where the
// two ends of a connection sit (placed location, else early-placement
// position; the boundary port inside the sink partition stands for the
// source of a crossing), and a fixed delay per crossed partition border in
// place of the estimate. Called from several threads at once: every
// operation only reads the placer, the grid map and the netlist.
#pragma once

#include "cfg/cfg.h"
#include "nlx/nlx_netlist.h"
#include "plek_utils.h"
#include "plek_vpin_flow.h"
#include "timing/huo.h"

class VPIN_FLOW_PLACER::VPIN_FLOW_HUO_DEM_CALLBACKS : public HUO_DEM::CONNECTION_CALLBACKS {
public:
  VPIN_FLOW_HUO_DEM_CALLBACKS(const VPIN_FLOW_PLACER* placer, bool warn_missing_locations)
      : m_crossing_delay(cfg_get_int_value("dnc_vpins_flow_demcb_crossing", 500)),
        m_mindelay_derate(float(cfg_get_double_value("dnc_vpins_flow_mindelay_derate", 0.85))),
        m_placer(placer),
        m_warn_missing_locations(warn_missing_locations)
  {}

  bool get_connection_locations(int16_t& sx, int16_t& sy, int16_t& sz, int16_t& dx, int16_t& dy, int16_t& dz,
                                const NLX_ATOM_ITERM* sink, int) const override
  {
    NLX_ATOM_OTERM* src = m_placer->find_inner_oterm(sink);
    if (!src) src = sink->get_source(NLX_TRAVERSE_FLATTEN);
    if (!src) return false;
    auto [x1, y1] = vpin_flow_node_xy(m_placer->m_split.die, src->get_my_node());
    auto [x2, y2] = vpin_flow_node_xy(m_placer->m_split.die, sink->get_my_node());
    if (x1 < 0 || y1 < 0 || x2 < 0 || y2 < 0) return false;
    sx = int16_t(x1);
    sy = int16_t(y1);
    sz = 0;
    dx = int16_t(x2);
    dy = int16_t(y2);
    dz = 0;
    return true;
  }
  bool get_extra_hops(int& hops) const override
  {
    hops = 0;
    return true;
  }
  bool is_dedicated_link(bool& dedicated, const NLX_ATOM_ITERM*, int) const override
  {
    dedicated = false;
    return true;
  }
  // Compares source x with source y and sink x with sink y, in the order
  // get_connection_locations reports them; only get_crossing_delays reads
  // the answer (the estimator takes its positions from slot 2).
  bool is_same_position(bool& same, const NLX_ATOM_ITERM* sink, int n) const override
  {
    int16_t a[6];
    if (!get_connection_locations(a[0], a[1], a[2], a[3], a[4], a[5], sink, n)) return false;
    same = a[0] == a[1] && a[3] == a[4];
    return true;
  }
  bool get_rotated_lut_input(DB_INPUT_PORT_TYPE& port, const NLX_ATOM_ITERM* sink) const override
  {
    port = HUO_DEM_MISC::get_rotated_lut_input(sink);
    return true;
  }
  bool get_crossing_delays(float d[4], const NLX_ATOM_ITERM* sink, int n) const override
  {
    if (m_crossing_delay <= 0) return false;
    const int kind = sink->get_global();
    if (kind == 1 || kind == 2) return false;
    int16_t a[6];
    if (!get_connection_locations(a[0], a[1], a[2], a[3], a[4], a[5], sink, n)) {
      if (m_warn_missing_locations) PLEK_DEBUG("WARNING: Could not fetch atom locations");
      return false;
    }
    bool flag = false;
    if (is_dedicated_link(flag, sink, n) && flag) return false;
    if (is_same_position(flag, sink, n) && flag) return false;
    const int k = m_placer->count_crossed_borders(a[0], a[1], a[3], a[4]);
    if (k <= 0) return false;
    const float f = float(k * m_crossing_delay) * 1e-12f;
    d[2] = d[3] = f;
    d[0] = d[1] = f * m_mindelay_derate;
    return true;
  }

private:
  int m_crossing_delay;
  float m_mindelay_derate;
  const VPIN_FLOW_PLACER* m_placer;
  bool m_warn_missing_locations;
};
