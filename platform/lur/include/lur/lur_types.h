// Value types of the edit engine: states, statuses and their texts, results,
// connections, implement arguments, find-location answers, the modification
// record and the LAB sub-location tables.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "nlx/nlx_types.h"
#include "ztl/ztl_containers.h"

// Netlist stage the engine works on.
enum LUR_STATE : int {
  LUR_STATE_SYNTHESIZED = 0,
  LUR_STATE_PLANNED = 1,
  LUR_STATE_PLACED = 2,
  LUR_STATE_ROUTED = 3,
};

// Names the design's state in the journal. Ids only grow; callers print them
// as 32-bit values and ids stay below 2^31 - 1.
using LUR_CHECKPOINT_ID = uint64_t;

struct LUR_RESTORE_RESULT {
  bool ok = false;
  std::string message;  // why a restore was refused ("" when ok)
  explicit operator bool() const { return ok; }
};

// STA mode of implement (one byte).
enum LUR_IMPLEMENT_STA_MODE : uint8_t {
  LUR_STA_OFF = 0,
  LUR_STA_INCR_ONLY = 1,
  LUR_STA_PERFORM_ANALYSIS = 2,
  LUR_STA_PERFORM_ANALYSIS_ONLY = 3,  // the default
  LUR_STA_INCREMENTAL = 4,
};

// Outcome of implement and of the placement-legality check (one byte, 13 = OK).
enum LUR_IMPLEMENT_STATUS : uint8_t {
  LUR_IMPLEMENT_CLOCK_REGION = 0,
  LUR_IMPLEMENT_ILLEGAL_LOCATION = 1,
  LUR_IMPLEMENT_ALP_LEGALITY = 2,
  LUR_IMPLEMENT_LAB_LEGALITY = 3,
  LUR_IMPLEMENT_UNSUPPORTED_ROUTE = 4,
  LUR_IMPLEMENT_NO_ROUTE = 5,
  LUR_IMPLEMENT_NON_GLOBAL_VOLU_CLOCK = 6,
  LUR_IMPLEMENT_GLOBAL_NOT_ON_CLOCK_NETWORK = 7,
  LUR_IMPLEMENT_VOLU_ON_EXISTING_ROUTING = 8,
  LUR_IMPLEMENT_DONT_TOUCH_NODE = 9,
  LUR_IMPLEMENT_DONT_TOUCH_ROUTING = 10,
  LUR_IMPLEMENT_PERIPHERY_CONNECTIONS_ONLY = 11,
  LUR_IMPLEMENT_INCOMPLETE_PLACEMENT = 12,
  LUR_IMPLEMENT_SUCCESS = 13,
};

// Outcome of a location search (9 = success; 8 = see the implement status).
enum LUR_FIND_LOC_STATUS : uint8_t {
  LUR_FIND_LOC_DEDICATED_WIRING = 0,
  LUR_FIND_LOC_CONSTRAINT_CONFLICT = 1,
  LUR_FIND_LOC_CLOCK_LEGALITY = 2,
  LUR_FIND_LOC_UNSUPPORTED_NODE = 3,
  LUR_FIND_LOC_NON_LAB_LOCATION = 4,
  LUR_FIND_LOC_PARTITION_MIXING = 5,
  LUR_FIND_LOC_NO_EMPTY_LOCATION = 6,
  LUR_FIND_LOC_ALP_LEGALITY = 7,
  LUR_FIND_LOC_ILLEGAL_OPERATION = 8,
  LUR_FIND_LOC_SUCCESS = 9,
};

// The 24 status texts: 0..13 the implement statuses, 14..23 the find-location
// statuses 0..9. "" for an index outside the table.
const char* lur_status_text(int index);
inline const char* lur_implement_status_text(int status) { return status >= 0 && status <= 13 ? lur_status_text(status) : ""; }
inline const char* lur_find_loc_status_text(int status) { return status >= 0 && status <= 9 ? lur_status_text(14 + status) : ""; }

struct LUR_FIND_LOC_RESULT {
  uint32_t gid = 0xFFFFFFFFu;  // -1: none
  LUR_FIND_LOC_STATUS status = LUR_FIND_LOC_ILLEGAL_OPERATION;
  uint8_t implement_status = LUR_IMPLEMENT_SUCCESS;
  bool success() const { return status == LUR_FIND_LOC_SUCCESS && gid != 0xFFFFFFFFu; }
};

// Cost of a site nobody should take.
inline constexpr int32_t LUR_SITE_COST_SENTINEL = 1000000;

// A candidate site: lowest cost wins, the first on ties; costs below the
// sentinel are usable. `rank` is the site's position in the tile's listing.
struct LUR_FOUND_GID {
  uint32_t gid = 0xFFFFFFFFu;
  int32_t cost = LUR_SITE_COST_SENTINEL;
  int rank = 0;
  bool usable() const { return cost < LUR_SITE_COST_SENTINEL; }
};

struct LUR_FIND_ALL_RESULT {
  std::vector<LUR_FOUND_GID> sites;
  LUR_FIND_LOC_STATUS status = LUR_FIND_LOC_ILLEGAL_OPERATION;
  uint8_t implement_status = LUR_IMPLEMENT_SUCCESS;
};

// Mode of the placement-legality check.
enum LUR_PLACEMENT_LEGALITY_MODE : int {
  LUR_PLACEMENT_LEGALITY_MODE_0 = 0,
  LUR_PLACEMENT_LEGALITY_MODE_DEFAULT = 1,
  LUR_PLACEMENT_LEGALITY_MODE_PLACER = 2,
  LUR_PLACEMENT_LEGALITY_MODE_RECOMPILE = 3,
};

// Allowed delay of one routing segment (ps); INT_MAX = unbounded above.
struct LUR_DELAY_BUDGET {
  int32_t min = 0;
  int32_t max = INT_MAX;
  bool operator==(const LUR_DELAY_BUDGET&) const = default;
};

struct LUR_IMPLEMENT_ARGS {
  bool aggressive_routability = false;
  bool report_no_routes = false;
  bool do_placement = false;
  bool check_fully_placed = false;
  // One budget per segment between pipeline registers, driver first.
  boost::unordered_flat_map<NLX_ATOM_ITERM*, std::vector<LUR_DELAY_BUDGET>> delay_budgets;
  // [0.01, 0.99]; -1 = none.
  boost::unordered_flat_map<NLX_ATOM_ITERM*, float> criticalities;
};

// What implement learnt about the routes it made: per routed connection the
// (min, max) delay of each hop, driver first.
class LUR_IR_RESULT {
public:
  bool routing_succeeded() const { return m_ok; }
  // One (min, max) per hop; empty when the connection was not routed by
  // that implement.
  std::vector<std::pair<int32_t, int32_t>> get_delay_estimate(const NLX_ATOM_OTERM* driver,
                                                               const NLX_ATOM_ITERM* sink) const;
  void set_succeeded(bool ok) { m_ok = ok; }
  void add(const NLX_ATOM_OTERM* driver, const NLX_ATOM_ITERM* sink, std::vector<std::pair<int32_t, int32_t>> hops);
  size_t size() const { return m_hops.size(); }

private:
  bool m_ok = false;
  std::map<std::pair<const NLX_ATOM_OTERM*, const NLX_ATOM_ITERM*>, std::vector<std::pair<int32_t, int32_t>>> m_hops;
};

struct LUR_RESULT {
  uint8_t status = LUR_IMPLEMENT_SUCCESS;
  uint8_t second_status = LUR_IMPLEMENT_SUCCESS;  // the status of the step that failed first
  std::unique_ptr<LUR_IR_RESULT> ir_result;        // may be null
  std::vector<NLX_ATOM_LOGICAL_PORT> rerouted;     // connections routed again
  std::vector<NLX_ATOM_LOGICAL_PORT> failed;       // connections that could not be routed
  std::vector<NLX_ATOM_ITERM*> ir_iterms;          // sinks routed by this call
  std::vector<uint32_t> created_atoms;             // ids of atoms the call added
  bool placement_changed = false;
  std::string message;  // what failed and why ("" on success)
  bool ok() const { return status == LUR_IMPLEMENT_SUCCESS; }
};

// A connection as disconnect returns it; any field may be changed before it
// is given to connect.
struct LUR_CONNECTION {
  NLX_ATOM_LOGICAL_PORT driver;
  NLX_ATOM_LOGICAL_PORT sink;
  bool invert = false;
  int global_type = NLX_GLOBAL_NONE;
  bool operator==(const LUR_CONNECTION&) const = default;
};

// Nodes changed since the engine was made, and the pending routing work.
struct LUR_MODIFICATION_INFO {
  std::vector<NLX_ATOM_NODE*> changed;  // every node created or changed, in order
  std::vector<NLX_ATOM_NODE*> created;  // nodes the engine or its callers added
  std::vector<NLX_ATOM_NODE*> moved;    // nodes whose location changed
  std::vector<NLX_ATOM_ITERM*> candidate_iterms_to_route;
};

// Called by the host after every delay annotation: created nodes, changed
// nodes, changed outputs, changed inputs.
using LUR_POST_DAT_CALLBACK = std::function<bool(std::vector<NLX_ATOM_NODE*>, std::vector<NLX_ATOM_NODE*>,
                                                 std::vector<NLX_ATOM_OTERM*>, std::vector<NLX_ATOM_ITERM*>)>;

class LUR_IMPLEMENT_CALLBACKS {
public:
  // A second registration replaces the first.
  void register_post_dat_callback(LUR_POST_DAT_CALLBACK cb) { m_post_dat = std::move(cb); }
  const LUR_POST_DAT_CALLBACK& post_dat_callback() const { return m_post_dat; }

private:
  LUR_POST_DAT_CALLBACK m_post_dat;
};

// ---------------------------------------------------------- LAB geometry

namespace LAB {
enum class ALE_HALF : uint8_t { HALF_0 = 0, HALF_1 = 1 };
// Location type of a LAB-VOLU position: 2 (on input 30) or 3 (on input 8).
enum LAB_LOCATION_TYPE : int { LAB_LOCATION_TYPE_2 = 2, LAB_LOCATION_TYPE_3 = 3 };
struct LAB_SUBLOCATION_INFO {
  ALE_HALF half = ALE_HALF::HALF_0;
  int index = 0;  // six-slot group
  bool operator==(const LAB_SUBLOCATION_INFO&) const = default;
};
struct LAB_VOLU_KEY {
  int index = 0;
  ALE_HALF half = ALE_HALF::HALF_0;
  LAB_LOCATION_TYPE type = LAB_LOCATION_TYPE_2;
  bool operator==(const LAB_VOLU_KEY&) const = default;
};
struct LAB_VOLU_KEY_HASH {
  size_t operator()(const LAB_VOLU_KEY& k) const
  {
    return size_t(k.index) * 31u + size_t(k.half) * 7u + size_t(k.type);
  }
};
}  // namespace LAB

using LUR_LAB_SUBLOCATION_TABLE = std::map<int, LAB::LAB_SUBLOCATION_INFO>;
using LUR_LAB_VOLU_TABLE = ZTL::DENSE_HASH<LAB::LAB_VOLU_KEY, int, LAB::LAB_VOLU_KEY_HASH>;

// Register positions z (0..59, z mod 3 != 0) → (half, index = z div 6).
LUR_LAB_SUBLOCATION_TABLE lur_make_lab_sublocation_table();
// (index, half, type) → LAB-VOLU z; with `omit_half1_type3` the type-3
// entries of half 1 are left out (fixtures of the other-half fallback).
LUR_LAB_VOLU_TABLE lur_make_lab_volu_table(bool omit_half1_type3 = false);
