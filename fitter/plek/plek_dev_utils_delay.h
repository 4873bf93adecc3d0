// Delay inspection of the developer commands: the optimal-delay explorer over
// the routing graph (PLEK_OPTDLY), the connectivity listings, and the delay
// estimator wrapper with its comparison against the explorer (PLEK_DEM_WRAPPER,
// PLEK_DEM_COMPARE). Both process-wide objects are made on first use and made
// again when the design or device they were made for is no longer loaded.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <boost/regex.hpp>
#include <string>
#include <vector>

#include "dev/dev_device.h"

class HUO_DEM;
class HUO_ROUTING_ANNOTATOR;
class NLX_ATOM_ITERM;
class NLX_ATOM_NETLIST;

// ------------------------------------------------------------ explorer

class PLEK_OPTDLY {
public:
  struct PATH_ENTRY {
    float delay1 = 0.0f;
    float delay2 = 0.0f;
    uint32_t gid = 0;
  };

  // Without timing data (ntd) there is no annotator and a hop costs the
  // element's length + 1.
  PLEK_OPTDLY(const DEV_DIE_INFO* die, bool ntd);
  ~PLEK_OPTDLY();
  PLEK_OPTDLY(const PLEK_OPTDLY&) = delete;
  PLEK_OPTDLY& operator=(const PLEK_OPTDLY&) = delete;

  const DEV_DIE_INFO* die() const { return m_die; }
  const RGV_ROUTE_INFO& route() const { return *m_route; }
  bool has_annotator() const { return m_annotator != nullptr; }

  // Starts a new exploration; false (with a printed line) for a gid without element.
  bool start_from(uint32_t gid, int wx, int wy);
  // The next reached LAB input multiplexer in order of key; false when exhausted.
  bool next_reached(float* delay1, float* delay2, uint32_t* gid);
  // The kept route to a reached element, from it back to the start.
  bool get_path(uint32_t gid, std::vector<PATH_ENTRY>& out);
  // The kept route moved by (dx, dy) with delays computed again.
  bool xlate_path(uint32_t gid, int dx, int dy, std::vector<PATH_ENTRY>& out);
  void print_path(const std::vector<PATH_ENTRY>& path) const;
  // Level-by-level listing of fan-outs (downhill) or fan-ins; at most
  // CONNECTIVITY_LIMIT elements are listed.
  static constexpr size_t CONNECTIVITY_LIMIT = 100000;
  void report_connectivity(uint32_t gid, unsigned levels, bool with_delays, bool downhill) const;

  // The hop delays (first, second) from `from` to `to` with `prev` before it.
  std::pair<float, float> hop(uint32_t from, uint32_t to, uint32_t prev) const;

private:
  struct RECORD {
    float delay1;
    float delay2;
    uint32_t node;
    uint32_t parent;  // gid, PLEK_NO_GID for the start
    float key() const { return delay1 > delay2 ? delay1 : delay2; }
  };
  static constexpr size_t BLOCK = 2048;
  RECORD* new_record();
  void push(RECORD* r);
  RECORD* pop();

  const DEV_DIE_INFO* m_die;
  const RGV_ROUTE_INFO* m_route;
  std::unique_ptr<HUO_ROUTING_ANNOTATOR> m_annotator;
  uint32_t m_start = 0xFFFFFFFFu;
  int m_wx = 0, m_wy = 0;
  int m_xmin = 0, m_ymin = 0, m_xmax = -1, m_ymax = -1;
  bool m_explored = false;
  std::vector<std::unique_ptr<RECORD[]>> m_blocks;
  size_t m_fill = BLOCK;
  std::vector<RECORD*> m_free;
  std::vector<uintptr_t> m_table;  // per node: record pointer, bit 0 = popped
  std::vector<uint32_t> m_touched;  // nodes whose slot the exploration wrote
  std::vector<RECORD*> m_heap;
};

// The process-wide explorer over the current device (made on first use with
// the given ntd choice; null without a device).
PLEK_OPTDLY* get_optdly(bool ntd);

// ------------------------------------------------------------ estimator

class PLEK_DEM_WRAPPER {
public:
  explicit PLEK_DEM_WRAPPER(NLX_ATOM_NETLIST* netlist);
  NLX_ATOM_NETLIST* netlist() const { return m_netlist; }
  // The first atom of that name (dev_atoms_named) with an input term of
  // that port name; null when none.
  const NLX_ATOM_ITERM* find_iterm(const std::string& atom, const std::string& port) const;
  // (min 1, min 2, max 1, max 2) in seconds.
  bool estimate_delay(std::array<float, 4>& out, const NLX_ATOM_ITERM* iterm, unsigned sx, unsigned sy, unsigned sz,
                      unsigned dx, unsigned dy, unsigned dz, bool debug) const;
  void enable_p2p();
  void disable_p2p();
  void print_netlist_atoms() const;

private:
  NLX_ATOM_NETLIST* m_netlist;
  uint64_t m_serial;
  HUO_DEM* m_dem;
  friend PLEK_DEM_WRAPPER* get_dem_wrapper();
};

// The process-wide wrapper over the loaded atom netlist; null without one.
PLEK_DEM_WRAPPER* get_dem_wrapper();

// Ratio histogram of estimated against best routed delay over a window of LABs.
class PLEK_DEM_COMPARE {
public:
  static constexpr int BUCKETS = 201;
  // Null with `error` when the design or device lacks what the comparison needs.
  static std::unique_ptr<PLEK_DEM_COMPARE> make(std::string* error);
  void getCompBlkOuts(int x, int y, std::vector<uint32_t>& out) const;
  int getLaboutZ(uint32_t gid) const;
  const NLX_ATOM_ITERM* leim_target(uint32_t gid, int* z) const;
  void compare_window(int x1, int x2, int y1, int y2, int wx, int wy, bool debug);
  const std::array<unsigned, BUCKETS>& histogram() const { return m_histogram; }

private:
  PLEK_DEM_COMPARE() = default;
  const RGV_PLACE_INFO* m_place = nullptr;
  const RGV_ROUTE_INFO* m_route = nullptr;
  PLEK_DEM_WRAPPER* m_dem = nullptr;
  PLEK_OPTDLY* m_optdly = nullptr;
  uint16_t m_lab = 0;
  std::array<const NLX_ATOM_ITERM*, 6> m_terms{};
  boost::regex m_number{"[0-9]+"};
  std::array<unsigned, BUCKETS> m_histogram{};
};

// Bucket of a ratio (estimate / best in percent, truncated; 200 and above in 200).
int dem_ratio_bucket(float dem_worst, float opt_worst);
