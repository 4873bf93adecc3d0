// The fast timing flow (NOY_): one analysis of the current timing netlist
// with the delays annotated on its edges, returning per edge its setup
// slack, its slack ratio and (on request) its criticality.
//
// The result's netlist is in the direct form: a NOY edge id is the timing
// netlist's edge id. Per edge id:
//   slack        the worst setup slack of the paths through the edge over
//                every pair of launch and capture domains (ps); an edge on no
//                timed path, or a cell-check edge, has STA_SAFE_TIME's
//                "unchanged" value
//   slack ratio  slack / setup relationship of that worst pair (NaN: none)
//   criticality  1 - slack ratio, within [0, 1] (NaN: none)
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "timing/sta.h"

class KEM_NETLIST;

template <typename TAG>
struct NOY_GENERIC_FRACTION {
  float value = std::numeric_limits<float>::quiet_NaN();
};
struct NOY_SLACK_RATIO_TAG {};
struct NOY_CRITICALITY_TAG {};

// Guardband parameters of a flow run (the guardband added to every slack, ps).
class NOY_SLACK_GUARDBAND_PARAMS_SYS {
public:
  static std::shared_ptr<NOY_SLACK_GUARDBAND_PARAMS_SYS> make_instance();
  void set_guardband(int32_t ps) { m_guardband = ps; }
  int32_t get_guardband() const { return m_guardband; }

private:
  int32_t m_guardband = 0;
};

// The NOY netlist of a result: direct (edge ids are the timing netlist's).
template <bool MAPPED>
class NOY_NETLIST {
public:
  NOY_NETLIST() = default;
  explicit NOY_NETLIST(KEM_NETLIST* kem) : m_kem(kem) {}
  KEM_NETLIST* get_kem_netlist() const { return m_kem; }

private:
  KEM_NETLIST* m_kem = nullptr;
};

namespace NOY_NETLIST_INTERNAL {
// The lifetime mode of NOY netlists built by flows (0: freed with the result).
class NOY_NETLIST_LIFETIME_MANAGER_BASE {
public:
  static NOY_NETLIST_LIFETIME_MANAGER_BASE* get_inst();
  // Sets the mode; returns the previous one.
  int exchange_mode(int mode);

private:
  int m_mode = 1;
};
}  // namespace NOY_NETLIST_INTERNAL

struct NOY_SYS {
  struct FLOW_OPTIONS {
    bool report_progress = true;
    bool incremental = true;
    bool hold_analysis = true;
    bool compute_criticalities = false;
    std::shared_ptr<NOY_SLACK_GUARDBAND_PARAMS_SYS> guardband;
  };
  struct FLOW_RESULT {
    NOY_NETLIST<false> netlist;
    std::vector<STA_SAFE_TIME> slacks;  // empty: no timing netlist
    std::vector<NOY_GENERIC_FRACTION<NOY_SLACK_RATIO_TAG>> slack_ratios;
    std::vector<NOY_GENERIC_FRACTION<NOY_CRITICALITY_TAG>> criticalities;  // only when asked
  };
  // Runs the analysis on the current timing netlist.
  static FLOW_RESULT run_flow(const FLOW_OPTIONS& options);
};
