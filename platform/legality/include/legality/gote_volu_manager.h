// GOTE_VOLU_MANAGER: clock-resource and pipeline-register (VOLU) legality.
//
// Model
// - Clock regions are the sectors of the die (clock-region kind 7).
// - A global signal is the driver of an input term whose global type is
//   global or row-global (NLX_ATOM_ITERM::is_global). It reaches the sectors
//   its routed clock tree reaches: the sectors of the clock-network elements
//   in its routing. A global without clock-network routing (not routed yet)
//   reaches every sector: its tree will be built where its sinks are.
// - Each clock region accepts at most max_clocks_per_region() distinct global
//   signals (default: the member's row clocks per sector row). A global
//   signal uses a region when a live placed sink of it sits there.
// - Each LAB has a fixed number of LAB clock lines (the member's lab_clocks);
//   a distinct global signal into the LAB's registers' clock, enable or clear
//   takes one.
// - Pipeline-register sites (routing elements that can hold a register) take
//   one register each; a placed register must be clocked by a global signal
//   that reaches the site's region.
//
// The counts are read from the design itself, so whatever restores the
// design (the edit engine's checkpoints) restores the bookkeeping with it.
// Without a change source every check reads the whole design; with one (the
// edit engine, which hears every change) the manager keeps the use per node,
// region and LAB tile and reads again only the nodes the source names, with
// the same answers. use_signal / unuse_signal and place / unplace keep a
// record of the explicit claims on top (what the flows committed).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "dev/dev_clock.h"
#include "dev/dev_location.h"

class NLX_DESIGN;
class NLX_ATOM_NODE;
class NLX_ATOM_ITERM;
class NLX_ATOM_OTERM;
class DEV_DIE_INFO;

// Why a clock placement is refused (the conflict type of can_place and of
// the checks).
enum GOTE_CONFLICT : int {
  GOTE_CONFLICT_NONE = 0,
  GOTE_CONFLICT_OUTSIDE_REGION = 1,    // the clock is only available within its region(s)
  GOTE_CONFLICT_REGION_FULL = 2,       // the region has no clock left for another global
  GOTE_CONFLICT_NON_OVERLAPPING = 3,   // the clock's regions and the place's region do not overlap at all
  GOTE_CONFLICT_NOT_GLOBAL = 4,        // the clock does not come over the clock network
  GOTE_CONFLICT_SITE_TAKEN = 5,        // a pipeline-register site already holds a register
  GOTE_CONFLICT_LAB_CLOCKS = 6,        // the LAB has no LAB clock line left
};
const char* gote_conflict_name(int conflict);

struct GOTE_CLOCK_CHECK {
  int conflict = GOTE_CONFLICT_NONE;
  int region = -1;                      // sector index involved (-1 none)
  const NLX_ATOM_ITERM* sink = nullptr; // the input that fails (may be null)
  std::string text;                     // "" when legal
  bool ok() const { return conflict == GOTE_CONFLICT_NONE; }
};

class GOTE_VOLU_MANAGER {
public:
  explicit GOTE_VOLU_MANAGER(NLX_DESIGN& chip);

  // Appends the nodes whose global use may have changed since the last call
  // (placement, inputs, connections, global types, membership) and forgets
  // them; true when anything else may have changed (read everything again).
  using CHANGE_SOURCE = std::function<bool(std::vector<const NLX_ATOM_NODE*>&)>;
  // The source must hear every change of the design while it is set; an
  // empty source goes back to reading the whole design for every check.
  void set_change_source(CHANGE_SOURCE source);
  // Drops what the manager keeps about nodes about to be freed (by address
  // only: the nodes are not read).
  void forget_nodes(const std::vector<const NLX_ATOM_NODE*>& nodes);
  // Appends the routing records written since the last call and the drivers
  // whose source record was set, and forgets them; true when the routing may
  // have changed otherwise (read every clock tree again).
  using ROUTING_CHANGE_SOURCE =
      std::function<bool(std::vector<int32_t>& records, std::vector<const NLX_ATOM_OTERM*>& sources)>;
  // With a source (which must hear every write of the design's routing while
  // it is set) the sectors of each routed clock tree are kept and the tree is
  // read again only after a write inside it; without one every query reads
  // the tree.
  void set_routing_change_source(ROUTING_CHANGE_SOURCE source);
  // Clock trees read since the routing change source was set (for tests).
  size_t clock_tree_reads() const { return m_tree_reads; }

  // The five switches of the flows; recorded. Always succeeds.
  bool initialize(bool a = true, bool b = false, bool c = false, bool d = false, bool e = false);
  const std::vector<bool>& initialize_flags() const { return m_init; }

  // ---- limits
  int max_clocks_per_region() const { return m_region_limit; }
  void set_max_clocks_per_region(int n) { m_region_limit = n; }
  int lab_clocks_per_lab() const { return m_lab_clocks; }
  int num_regions() const;

  // ---- regions
  // Sector index of a location (place id or routing gid); -1 when none.
  int region_of_location(uint32_t location) const;
  // Boxes (inclusive) of the sectors reached by the routed clock tree of the
  // source; empty when it has no clock-network routing.
  std::vector<DEV_BOX> get_routed_clock_region(const NLX_ATOM_OTERM* clk) const;
  // Sectors the source reaches (see the model); empty for a null source.
  std::set<int> reachable_regions(const NLX_ATOM_OTERM* clk) const;
  // Distinct global signals whose live placed sinks sit in the region.
  std::set<const NLX_ATOM_OTERM*> globals_in_region(int region) const;

  // ---- signals
  bool can_use_signal(const NLX_ATOM_ITERM* iterm, int x, int y) const;
  // Checks the input's use of its global at its node's present location
  // (reach, region capacity, LAB clocks) and records it; false when illegal.
  bool use_signal(const NLX_ATOM_ITERM* iterm);
  void unuse_signal(const NLX_ATOM_ITERM* iterm);
  bool is_signal_used(const NLX_ATOM_ITERM* iterm) const { return m_used.count(iterm) != 0; }
  // Whether a core (non-global) clock can serve the input: any register or
  // block clock input can take its clock from the core routing.
  bool supports_core_atom_clock(const NLX_ATOM_ITERM* iterm) const;
  // LAB clock lines left in the LAB at tile (x, y); -1 outside the grid or
  // where no LAB is.
  int get_num_unused_labclks(int x, int y) const;

  // ---- pipeline registers
  // (usable, conflict type) for a register clocked by `clk` on the site.
  std::pair<bool, int> can_place(uint32_t gid, const NLX_ATOM_OTERM* clk, bool inverted, bool = true) const;
  bool place(uint32_t element, const NLX_ATOM_OTERM* clk, bool inverted, bool = true);
  void unplace(uint32_t element);
  size_t placed_count() const { return m_sites.size(); }

  // ---- row clocks, read from the routing. A row clock is named by the node
  // id of its ROW_CLK element (one per row of a sector and row-clock index).
  // The delay (skew) setting of a row clock is kept by the edit engine, which
  // tells it through a source: the setting of a row clock, -1 when none was
  // assigned (the row clock then runs at setting 0).
  using ROWCLOCK_DELAY_SOURCE = std::function<int(int rowclock)>;
  void set_rowclock_delay_source(ROWCLOCK_DELAY_SOURCE source) { m_rowclock_delays = std::move(source); }
  // The delay setting of the row clock the input's routing passes (0..3);
  // -1 when it runs over no row clock, or when no source tells the settings.
  int get_routed_rowclock_delay(const NLX_ATOM_ITERM* iterm) const;
  // (row clock, its index in its row) the input's routing passes; (-1, -1)
  // when it runs over no row clock.
  std::pair<int, int> get_routed_rowclock(const NLX_ATOM_ITERM* iterm) const;
  // The other row clocks of the same sector row that no routing uses,
  // ascending index; empty for a number that names no row clock.
  std::vector<int> get_unused_rowclocks(int rowclock) const;
  // The inputs whose routing passes the same row clock record as the
  // input's (the input itself included); empty when it runs over none.
  void get_same_rowclock_shared_iterms(const NLX_ATOM_ITERM* iterm, std::vector<NLX_ATOM_ITERM*>& out) const;

  // ---- commits (recorded; the routing itself is the router's)
  bool incremental_commit_core_atom_clock_routing(const NLX_ATOM_ITERM* iterm);
  bool incremental_commit_clock_routing(const std::vector<NLX_ATOM_ITERM*>& iterms, bool);
  size_t commit_count() const { return m_commits; }

  // ---- the checks of the legality step
  // Every global input of the nodes: reach and region capacity, and the LAB
  // clock lines of the nodes' LABs. The first failure, in node order.
  GOTE_CLOCK_CHECK check_nodes(const std::vector<NLX_ATOM_NODE*>& nodes) const;
  // Whether `node` could sit at `location` as far as its global inputs are
  // concerned (the node's present location is ignored).
  GOTE_CLOCK_CHECK check_node_at(const NLX_ATOM_NODE* node, uint32_t location) const;

private:
  const DEV_DIE_INFO* die() const;
  std::pair<int, int> xy_of(uint32_t location) const;
  // Live placed nodes of the design.
  std::vector<const NLX_ATOM_NODE*> placed_nodes() const;
  std::set<int> routed_regions(const NLX_ATOM_OTERM* clk) const;
  // The ROW_CLK record above the input's first sink record; -1 when none.
  int32_t rowclock_record(const NLX_ATOM_ITERM* iterm) const;
  // The global use of the design, brought up to date once per check (see
  // refresh_use); the reach of each global asked is read once per check.
  struct USE {
    std::map<const NLX_ATOM_OTERM*, std::set<int>> reach;
  };
  USE read_use() const;
  // What one live placed node adds to the use: a global per global input
  // (in its region), one per global LAB-control input (in its LAB tile).
  struct NODE_USE {
    int region = -1;
    std::pair<int, int> xy{-1, -1};
    uint32_t location = 0;
    bool volu = false;
    std::vector<const NLX_ATOM_OTERM*> globals;
    std::vector<const NLX_ATOM_OTERM*> lab_globals;
  };
  // Brings the use up to date: every node without a change source or when
  // the source asks for it, else the nodes it names.
  void refresh_use() const;
  void index_node(const NLX_ATOM_NODE* n) const;
  void unindex_node(const NLX_ATOM_NODE* n) const;
  bool in_design(const NLX_ATOM_NODE* n) const;
  // Distinct globals with a live placed sink in the region.
  std::set<const NLX_ATOM_OTERM*> region_globals(int region) const;
  const std::set<int>& reach_of(USE& use, const NLX_ATOM_OTERM* clk) const;
  GOTE_CLOCK_CHECK check_global(const NLX_ATOM_ITERM* t, uint32_t location, const NLX_ATOM_NODE* moving, USE& use) const;
  int lab_clock_use(const USE& use, int x, int y, const NLX_ATOM_NODE* extra, const NLX_ATOM_NODE* skip) const;

  NLX_DESIGN& m_chip;
  std::vector<bool> m_init;
  int m_region_limit = 4;
  int m_lab_clocks = 3;
  int m_row_clocks = 4;
  std::set<const NLX_ATOM_ITERM*> m_used;
  std::map<uint32_t, std::pair<const NLX_ATOM_OTERM*, bool>> m_sites;
  size_t m_commits = 0;
  // The use, kept per node (nodes that add nothing are left out) and summed
  // per region (sinks per global), per LAB tile and per pipeline-register
  // location.
  CHANGE_SOURCE m_changes;
  mutable bool m_use_valid = false;
  mutable boost::unordered_flat_map<const NLX_ATOM_NODE*, NODE_USE> m_node_use;
  mutable std::map<int, std::map<const NLX_ATOM_OTERM*, int>> m_region_use;
  mutable std::map<std::pair<int, int>, std::vector<std::pair<const NLX_ATOM_NODE*, const NLX_ATOM_OTERM*>>> m_lab_use;
  mutable boost::unordered_flat_map<uint32_t, int> m_volu_at;
  // Sectors of the routed clock trees read, per driver, with the tree's
  // source record; the driver of each kept tree by that record.
  struct ROUTED {
    int32_t root = -1;
    std::set<int> regions;
  };
  ROUTING_CHANGE_SOURCE m_routing_changes;
  ROWCLOCK_DELAY_SOURCE m_rowclock_delays;
  mutable boost::unordered_flat_map<const NLX_ATOM_OTERM*, ROUTED> m_routed;
  mutable boost::unordered_flat_map<int32_t, const NLX_ATOM_OTERM*> m_routed_by_root;
  mutable size_t m_tree_reads = 0;
  // Drops the kept trees the routing changes since the last call touched.
  void refresh_routed() const;
  void drop_routed(const NLX_ATOM_OTERM* clk) const;
};
