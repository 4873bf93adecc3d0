// Multi-die device context (KORA): dorlets (the package, its dies and the
// die-to-die interface), nodes across dies, and the current device context.
//
// Dorlet ids: 0 the top (package), 1 + d die d, 1 + dies the interface
// between dies (multi-die devices only). A single-die device is not a mega
// device: it has the top and one die.
//
// Mega coordinates place die d at x offset d * (width + 1): the column between
// two dies holds the interface's bridge nodes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dev/dev_location.h"
#include "dev/rgv_route.h"

class DEV_DEVICE;
class DEV_DIE_INFO;
class KORA_DB;
class KORA_DORLET;

enum KORA_DORLET_TYPE : int { KORA_DORLET_TOP = 0, KORA_DORLET_INTERFACE = 1, KORA_DORLET_DIE = 2 };

struct KORA_GLOBAL_ID {
  uint32_t dorlet = 0xFFFFFFFFu;
  uint32_t node = 0xFFFFFFFFu;
  bool valid() const { return dorlet != 0xFFFFFFFFu; }
  bool operator==(const KORA_GLOBAL_ID&) const = default;
  auto operator<=>(const KORA_GLOBAL_ID&) const = default;
  std::string to_string() const;  // "DLID:{dorlet}, GID:{node}"
};

struct KORA_WXYZI {
  int w = -1;  // die index (-1 for interface nodes)
  int x = -1;
  int y = -1;
  int z = -1;
  int i = -1;
  bool operator==(const KORA_WXYZI&) const = default;
};

enum KORA_INTERDIE_REDUNDANT_T : int { KORA_INTERDIE_REDUNDANT_OFF = 0, KORA_INTERDIE_REDUNDANT_ON = 1 };

class KORA_NODE {
public:
  KORA_NODE() = default;
  KORA_NODE(const KORA_DB* db, KORA_GLOBAL_ID id) : m_db(db), m_id(id) {}
  bool valid() const;
  KORA_GLOBAL_ID get_kora_gid() const { return m_id; }
  uint16_t get_element_enum() const;
  // Fan-outs in order: the die graph's fan-out (redundant edges only when
  // asked), then die-to-die edges.
  std::vector<KORA_NODE> get_fanouts(KORA_INTERDIE_REDUNDANT_T redundant = KORA_INTERDIE_REDUNDANT_ON) const;
  std::vector<KORA_NODE> get_fanins() const;
  // The node's delay: a die node's as its die's routing graph gives it, a
  // bridge's from the family's delay table (DIE_BRIDGE); {0, 0} when invalid.
  RGV_DELAY get_delay() const;
  KORA_WXYZI get_mega_wxyzi() const;
  // "D{w}:{K}_X{mx}_Y{my}_N{z}_I{i}" / "{K}_X{x}_Y{y}_N{z}_I{i}" (die
  // coordinates) / "{K}_X{mx}_Y{my}_N{z}_I{i}" (mega coordinates).
  std::string get_mega_wxyzi_name() const;
  std::string get_per_die_xyzi_name() const;
  std::string get_mega_xyzi_name() const;
  bool operator==(const KORA_NODE& o) const { return m_id == o.m_id; }

private:
  const KORA_DB* m_db = nullptr;
  KORA_GLOBAL_ID m_id;
};

struct KORA_PLACE {
  bool m_valid = false;
  KORA_GLOBAL_ID m_gid;
  KORA_WXYZI m_mega;
  bool valid() const { return m_valid; }
  KORA_GLOBAL_ID get_kora_gid() const { return m_gid; }
  KORA_WXYZI get_mega_xyz() const { return m_mega; }
};

class KORA_DORLET {
public:
  uint32_t get_id() const { return m_id; }
  int get_type() const { return m_type; }
  int get_die_index() const { return m_die; }  // -1 for the top and the interface
  std::string get_name() const;
  const DEV_DIE_INFO* get_die_info() const;
  uint32_t get_num_nodes() const;
  KORA_NODE get_node(uint32_t node) const;  // invalid node when out of range
  KORA_PLACE get_placement(DEV_GID location) const;
  KORA_PLACE get_placement(uint16_t element, int x, int y, int z) const;

private:
  friend class KORA_DB;
  const KORA_DB* m_db = nullptr;
  uint32_t m_id = 0;
  int m_type = 0;
  int m_die = -1;
};

// Holds a device context: while it lives (and no later context was set), the
// device's current die is the dorlet's die. Moving transfers the hold.
class KORA_DEVICE_CONTEXT {
public:
  KORA_DEVICE_CONTEXT() = default;
  KORA_DEVICE_CONTEXT(KORA_DEVICE_CONTEXT&& o) noexcept;
  KORA_DEVICE_CONTEXT& operator=(KORA_DEVICE_CONTEXT&& o) noexcept;
  ~KORA_DEVICE_CONTEXT();
  bool active() const;
  void clear();

private:
  friend class KORA_DB;
  KORA_DEVICE_CONTEXT(const KORA_DB* db, uint64_t token) : m_db(db), m_token(token) {}
  const KORA_DB* m_db = nullptr;
  uint64_t m_token = 0;
};

class KORA_DB {
public:
  explicit KORA_DB(const DEV_DEVICE* device);
  ~KORA_DB();
  bool is_mega_device() const;
  const DEV_DEVICE* get_device() const { return m_device; }
  // The dorlet of the context in force: the top while no context is held,
  // else the held dorlet (for a die, the die in force).
  const KORA_DORLET* get_device_context() const;
  const KORA_DORLET* get_top_dorlet() const { return &m_dorlets[0]; }
  std::vector<const KORA_DORLET*> get_dorlets_of_type(int type) const;
  std::vector<const KORA_DORLET*> get_all_dorlets() const;
  const KORA_DORLET* get_dorlet_by_id(uint32_t id) const;  // null unknown
  const KORA_DORLET* get_die_dorlet(int die) const;
  // Makes the dorlet's die current (the top and the interface select die 0).
  [[nodiscard]] KORA_DEVICE_CONTEXT set_device_context(const KORA_DORLET* dorlet) const;

  // Interface (bridge) nodes and die-to-die edges.
  uint32_t num_bridge_nodes() const { return uint32_t(m_bridges.size()); }
  KORA_NODE node(KORA_GLOBAL_ID id) const { return KORA_NODE(this, id); }

private:
  friend class KORA_NODE;
  friend class KORA_DORLET;
  friend class KORA_DEVICE_CONTEXT;
  struct BRIDGE {
    int y = 0;
    int track = 0;
    int from_die = 0;       // signal goes from_die → to_die
    int to_die = 0;
    uint32_t from_node = 0; // die node driving the bridge
    uint32_t to_node = 0;   // die node the bridge drives
  };
  void release(uint64_t token) const;
  void activate(uint64_t token, int die) const;
  // Interdie fan-out / fan-in of a die node (bridge ids).
  std::vector<uint32_t> bridges_from(int die, uint32_t node) const;
  std::vector<uint32_t> bridges_to(int die, uint32_t node) const;

  const DEV_DEVICE* m_device;
  std::vector<KORA_DORLET> m_dorlets;
  std::vector<BRIDGE> m_bridges;
  mutable uint64_t m_next_token = 1;
  mutable uint64_t m_active_token = 0;
  mutable const KORA_DORLET* m_active_dorlet = nullptr;
};

// The quickest path (by maximum delay) from `from` to `to` over the dies'
// routing graphs and the bridges between them, both ends included, avoiding
// the nodes `blocked` names and the global clock network; empty when there is
// none. `from` is never blocked.
std::vector<KORA_GLOBAL_ID> kora_find_path(const KORA_DB& db, KORA_GLOBAL_ID from, KORA_GLOBAL_ID to,
                                           const std::function<bool(const KORA_GLOBAL_ID&)>& blocked);
// Whether `to` is a fan-out of `from`.
bool kora_is_edge(const KORA_DB& db, KORA_GLOBAL_ID from, KORA_GLOBAL_ID to);

namespace KORA {
// The shared database of the current device; null without a device.
KORA_DB* obtain_kora(int which = 0);
}  // namespace KORA
