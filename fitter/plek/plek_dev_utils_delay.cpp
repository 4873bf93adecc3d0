// The optimal-delay explorer, the connectivity listings and the delay
// estimator commands' wrapper and comparison.
#include "plek_dev_utils_delay.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "nlx/nlx_netlist.h"
#include "plek_dev_utils.h"
#include "plek_iterators.h"
#include "timing/huo.h"

namespace {

// v × 10^12 in single precision, rounded half away from zero; the missing
// value -3e38 reads -2147483647.
int ps(float v)
{
  // The sentinel is tested before scaling because -3e38 times 1e12 leaves the range of float.
  if (v == -3e38f) return -2147483647;
  // The product is formed in float and widened afterwards, so the result carries single-precision
  // rounding. A delay of 1.5e-10 prints as 150.
  const float p = v * 1e12f;
  const double r = std::round(double(p));
  // Converting an out-of-range double to int is undefined, so both ends are clamped first. The
  // lower clamp gives the same number as the missing value.
  if (r > 2147483647.0) return 2147483647;
  if (r < -2147483647.0) return -2147483647;
  return int(r);
}

}  // namespace

// ------------------------------------------------------------ explorer

PLEK_OPTDLY::PLEK_OPTDLY(const DEV_DIE_INFO* die, bool ntd) : m_die(die), m_route(die->get_route_info())
{
  // One slot per graph node, indexed by node number and not by gid. Zero means that the current
  // exploration has not written the slot.
  m_table.assign(m_route->get_node_count(), 0);
  if (ntd) {
    dev_line("Skipping HUO_ROUTING_ANNOTATOR. NTD mode");
  } else {
    const DEV_BASIC_INFO& basic = die->get_device()->get_basic_info();
    std::vector<KEM_TIMING_MODEL> models{KEM_TIMING_MODEL(
        basic.get_family_enum(), DEV_PART_MANAGER::get_speed_of(basic.get_part_enum()), 0, timing_loaded_corner())};
    dev_line("Building HUO_ROUTING_ANNOTATOR...");
    m_annotator = std::make_unique<HUO_ROUTING_ANNOTATOR>(m_route, models);
  }
  dev_line("PLEK_OPTDLY ready");
}

PLEK_OPTDLY::~PLEK_OPTDLY() { dev_line("PLEK_OPTDLY DTor"); }

std::pair<float, float> PLEK_OPTDLY::hop(uint32_t from, uint32_t to, uint32_t prev) const
{
  // Without an annotator the cost depends on the target alone: an element of length 4 costs 5 in
  // both delays. The added 1 gives an element of length zero a cost too. A target without an
  // element costs 0.
  if (!m_annotator) {
    const RGV_ROUTE_ELEMENT_PTR e = m_route->get_route_element(to);
    const float d = e ? float(e->get_length()) + 1.0f : 0.0f;
    return {d, d};
  }
  KEM_RE_HOP wire, child;
  m_annotator->get_gid_to_gid_delay(wire, child, from, to, prev);
  // The wire part and the child part are added for entries 0 and 1. Entries 2 and 3 of the hop
  // play no part in the exploration.
  return {wire.delays[0] + child.delays[0], wire.delays[1] + child.delays[1]};
}

PLEK_OPTDLY::RECORD* PLEK_OPTDLY::new_record()
{
  // Recycled records go first. Otherwise the newest block is filled in order, and m_fill starting
  // at BLOCK makes the very first call allocate. A block never moves once made, so the raw
  // pointers in the heap and the table stay valid while m_blocks grows.
  if (!m_free.empty()) {
    RECORD* r = m_free.back();
    m_free.pop_back();
    return r;
  }
  if (m_fill == BLOCK) {
    m_blocks.push_back(std::make_unique<RECORD[]>(BLOCK));
    m_fill = 0;
  }
  return &m_blocks.back()[m_fill++];
}

namespace {
struct HEAP_LESS {
  template <class R>
  bool operator()(const R* a, const R* b) const
  {
    // The comparison is reversed because the standard heap functions keep the greatest element in
    // front. With keys 3 and 5 the 5 counts as less, so the record with key 3 is popped first.
    return a->key() > b->key();
  }
};
}  // namespace

void PLEK_OPTDLY::push(RECORD* r)
{
  m_heap.push_back(r);
  std::push_heap(m_heap.begin(), m_heap.end(), HEAP_LESS{});
}

PLEK_OPTDLY::RECORD* PLEK_OPTDLY::pop()
{
  std::pop_heap(m_heap.begin(), m_heap.end(), HEAP_LESS{});
  RECORD* r = m_heap.back();
  m_heap.pop_back();
  return r;
}

bool PLEK_OPTDLY::start_from(uint32_t gid, int wx, int wy)
{
  // This check comes before any member changes, so a refused gid leaves the previous exploration
  // and its stored paths usable.
  const RGV_ROUTE_ELEMENT_PTR e = m_route->get_route_element(gid);
  if (!e) {
    dev_linef("ERROR: Gid {} names no routing element", gid);
    return false;
  }
  m_start = gid;
  m_wx = wx;
  m_wy = wy;
  const int x = e->get_x(), y = e->get_y();
  // The box is cut to the device. With x = 3 and wx = 5 the columns run from 0 to 8, or to the
  // last column if that is smaller.
  m_xmin = std::max(0, x - wx);
  m_xmax = std::min(x + wx, m_route->get_max_x());
  m_ymin = std::max(0, y - wy);
  m_ymax = std::min(y + wy, m_route->get_max_y());
  dev_linef("Start from {} ({},{}) Bbox ({},{} -> ({},{})", m_route->get_name(gid), x, y, m_xmin, m_ymin, m_xmax,
            m_ymax);
  // Dropping the blocks frees the records that the free list, the heap and the table point to, so
  // all of them must be emptied together. Setting m_fill to BLOCK makes the next new_record
  // allocate again.
  m_blocks.clear();
  m_fill = BLOCK;
  m_free.clear();
  m_heap.clear();
  // Only the slots the last exploration wrote are cleared: a start costs
  // what the exploration before it reached, not the size of the graph.
  for (uint32_t n : m_touched) m_table[n] = 0;
  m_touched.clear();
  KEM_RE_HOP wire, child;
  // The start has no predecessor, so PLEK_NO_GID stands in for it. The wire part is printed below
  // but does not enter the start record, which begins with the child delays.
  if (m_annotator) {
    m_annotator->get_gid_to_gid_delay(wire, child, PLEK_NO_GID, gid, PLEK_NO_GID);
  } else {
    const auto [d1, d2] = hop(PLEK_NO_GID, gid, PLEK_NO_GID);
    child.delays[0] = d1;
    child.delays[1] = d2;
  }
  dev_linef("startDly wiredly: {:g},{:g} childdly: {:g},{:g}", wire.delays[0], wire.delays[1], child.delays[0],
            child.delays[1]);
  RECORD* r = new_record();
  *r = RECORD{child.delays[0], child.delays[1], dev_node_from_gid(gid), PLEK_NO_GID};
  // Stored without bit 0, so the start counts as written but not yet popped. The bit is free for
  // this use because a record is aligned to more than one byte. Listing the node in m_touched here
  // matches the test in next_reached, which adds a node only while its slot is still 0.
  m_table[r->node] = reinterpret_cast<uintptr_t>(r);
  m_touched.push_back(r->node);
  push(r);
  m_explored = true;
  return true;
}

bool PLEK_OPTDLY::next_reached(float* delay1, float* delay2, uint32_t* gid)
{
  // This is a best-first search that pauses at each sink and resumes from the same heap on the
  // next call. A node can sit in the heap several times with different delays, and the first of
  // its records to be popped is the one kept.
  while (!m_heap.empty()) {
    RECORD* r = pop();
    uintptr_t& slot = m_table[r->node];
    // The node was already settled by a record with a key no greater than this one. Only such
    // losing records are recycled: a kept record must survive, since get_path follows it later.
    if (slot & 1u) {
      m_free.push_back(r);
      continue;
    }
    if (slot == 0) m_touched.push_back(r->node);
    // The pointer and the popped mark share one word. From here on the node's delays and parent
    // are fixed for this exploration.
    slot = reinterpret_cast<uintptr_t>(r) | 1u;
    const uint32_t g = dev_gid_from_node(r->node);
    // A sink is handed out and its fan-outs are not followed. The start is exempt, so an
    // exploration can begin at an element that is itself a sink.
    if (g != m_start && m_route->is_sink(g)) {
      *delay1 = r->delay1;
      *delay2 = r->delay2;
      *gid = g;
      return true;
    }
    for (auto it = m_route->begin_fanout_gids(g); it != m_route->end_fanout_gids(g); ++it) {
      const uint32_t fg = dev_gid_from_node(*it);
      const RGV_ROUTE_ELEMENT_PTR fe = m_route->get_route_element(fg);
      if (!fe) continue;
      const auto [ox, oy] = route_element_origin(*fe);
      // The test uses the element's origin, so a long wire that starts outside the box is skipped
      // even if it reaches into it.
      if (ox < m_xmin || ox > m_xmax || oy < m_ymin || oy > m_ymax) continue;
      // Nodes that are merely waiting in the heap are pushed again with the new cost. This
      // replaces lowering a key in place, which the standard heap does not offer.
      if (m_table[*it] & 1u) continue;
      // The hop delay may depend on the element before g, so the parent of the current record is
      // passed along. It is PLEK_NO_GID when g is the start.
      const auto [h1, h2] = hop(g, fg, r->parent);
      RECORD* n = new_record();
      *n = RECORD{r->delay1 + h1, r->delay2 + h2, *it, g};
      push(n);
    }
  }
  return false;
}

bool PLEK_OPTDLY::get_path(uint32_t gid, std::vector<PATH_ENTRY>& out)
{
  out.clear();
  if (!m_explored) {
    dev_line("ERROR: No expdata. Run rpt_opt_dly first");
    return false;
  }
  uint32_t node = dev_node_from_gid(gid);
  // Both tests precede the table access, as the gid comes straight from a command and could index
  // past the end.
  if (!is_route_gid(gid) || node >= m_table.size()) {
    dev_linef("ERROR: Route-graph node {} for node {} not in expdata", node, gid);
    return false;
  }
  // An element still waiting in the heap has no final delay and is refused. Any popped element is
  // accepted, not just a sink.
  if (!(m_table[node] & 1u)) {
    dev_linef("ERROR: Route-graph node {} for node {} not popped", node, gid);
    return false;
  }
  for (;;) {
    // Bit 0 must be masked off before the word is used as a pointer. Parents were popped before
    // their children were pushed, so each step lands on a kept record and the walk ends at the
    // start. The entry at the front therefore holds the accumulated delay of the whole path.
    const RECORD* r = reinterpret_cast<const RECORD*>(m_table[node] & ~uintptr_t(1));
    out.push_back(PATH_ENTRY{r->delay1, r->delay2, dev_gid_from_node(node)});
    if (r->parent == PLEK_NO_GID) return true;
    node = dev_node_from_gid(r->parent);
  }
}

bool PLEK_OPTDLY::xlate_path(uint32_t gid, int dx, int dy, std::vector<PATH_ENTRY>& out)
{
  std::vector<PATH_ENTRY> path;
  out.clear();
  if (!get_path(gid, path)) {
    dev_linef("xlatePath: Failed to find stored path to {}", gid);
    return false;
  }
  float sum1 = 0.0f, sum2 = 0.0f;
  uint32_t prev = PLEK_NO_GID, before = PLEK_NO_GID;
  // The stored path runs from end to start, but a hop needs its two predecessors, so it is walked
  // backwards from the start.
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    const RGV_ROUTE_ELEMENT_PTR e = m_route->get_route_element(it->gid);
    // The counterpart must have the same element type, z and index at the shifted position. The
    // first element without one ends the translation, and out then holds a partial path in
    // start-first order.
    const DEV_GID x = e ? m_route->find_gid(e->get_element_enum(), e->get_x() + dx, e->get_y() + dy, e->get_z(),
                                            e->get_index())
                        : PLEK_NO_GID;
    if (x == PLEK_NO_GID) {
      dev_linef("xlatePath: Failed to find xgid for {}", it->gid);
      return false;
    }
    if (!m_route->get_route_element(x)) {
      dev_linef("Xlate failed for {} offset ({},{})", it->gid, dx, dy);
      return false;
    }
    // The moved start has no hop before it and enters with delays of 0, while get_path begins with
    // the start's own child delays. The totals of the two can differ for that reason alone, even
    // with an offset of (0,0).
    if (prev != PLEK_NO_GID) {
      const auto [h1, h2] = hop(prev, x, before);
      sum1 += h1;
      sum2 += h2;
    }
    out.push_back(PATH_ENTRY{sum1, sum2, x});
    before = prev;
    prev = x;
  }
  // Back to the end-first order of get_path, so that print_path and readers of front() can treat
  // both kinds of path alike.
  std::reverse(out.begin(), out.end());
  return true;
}

void PLEK_OPTDLY::print_path(const std::vector<PATH_ENTRY>& path) const
{
  for (auto it = path.rbegin(); it != path.rend(); ++it)
    dev_linef(" [{:g},{:g}]  {} {}", it->delay1, it->delay2, it->gid, describe_route_element(*m_route, it->gid));
}

void PLEK_OPTDLY::report_connectivity(uint32_t gid, unsigned levels, bool with_delays, bool downhill) const
{
  std::deque<std::pair<uint32_t, unsigned>> queue{{gid, 0u}};
  size_t listed = 0;
  while (!queue.empty()) {
    const auto [g, level] = queue.front();
    queue.pop_front();
    // With levels = 2 the root prints as Level 1 and its neighbours as Level 2. The neighbours of
    // those are printed beneath them and queued, then dropped here. With levels = 0 nothing is
    // listed.
    if (level >= levels) continue;
    // Without a visited set the listing grows with the fan-out to the power
    // of the levels: it stops at a bound rather than exhaust the memory.
    if (++listed > CONNECTIVITY_LIMIT) {
      dev_linef("ERROR: connectivity listing stopped after {} elements. Please ask for fewer -levels", CONNECTIVITY_LIMIT);
      return;
    }
    dev_linef("Level {} {}", level + 1, describe_route_element(*m_route, g));
    // Without an annotator the class stays -1. The cls test below then takes the illegal branch,
    // which also keeps the null annotator from being used.
    const int cls = m_annotator ? m_annotator->get_wire_class(g, -1) : -1;
    auto begin = downhill ? m_route->begin_fanout_gids(g) : m_route->begin_fanin_gids(g);
    auto end = downhill ? m_route->end_fanout_gids(g) : m_route->end_fanin_gids(g);
    for (auto it = begin; it != end; ++it) {
      const uint32_t n = dev_gid_from_node(*it);
      // An element that feeds itself is printed but not queued, or it would come back on each
      // further level.
      if (n != g) queue.emplace_back(n, level + 1);
      std::string line = fmt::format("  {} {}", n, describe_route_element(*m_route, n));
      if (with_delays) {
        if (cls < 0) {
          line += " Parent wireclass is illegal";
        } else if (m_annotator->get_wire_class(n, -1) < 0) {
          line += " Child wireclass is illegal";
        } else {
          // Signal direction is kept in both modes: downhill goes from g to n, uphill from n to g.
          // Entries 0 and 2 are printed as they are, 1 and 3 as whole picoseconds.
          KEM_RE_HOP wire, child;
          if (downhill)
            m_annotator->get_gid_to_gid_delay(wire, child, g, n, PLEK_NO_GID);
          else
            m_annotator->get_gid_to_gid_delay(wire, child, n, g, PLEK_NO_GID);
          line += fmt::format(" WireDly ({:g},{},{:g},{})  CdDly ({:g},{},{:g},{}) ", wire.delays[0], ps(wire.delays[1]),
                              wire.delays[2], ps(wire.delays[3]), child.delays[0], ps(child.delays[1]),
                              child.delays[2], ps(child.delays[3]));
        }
      }
      dev_line(line);
    }
  }
}

namespace {
std::mutex g_delay_objects_mutex;
std::unique_ptr<PLEK_OPTDLY> g_optdly;
std::unique_ptr<PLEK_DEM_WRAPPER> g_dem;
}  // namespace

PLEK_OPTDLY* get_optdly(bool ntd)
{
  std::lock_guard<std::mutex> lock(g_delay_objects_mutex);
  const DEV_DIE_INFO* die = dev_current_die();
  if (!die || !die->get_route_info()) return nullptr;
  // Made again for another device: the old one's graph may be gone.
  if (g_optdly && g_optdly->die() != die) g_optdly.reset();
  if (!g_optdly) g_optdly = std::make_unique<PLEK_OPTDLY>(die, ntd);
  return g_optdly.get();
}

// ------------------------------------------------------------ estimator

PLEK_DEM_WRAPPER::PLEK_DEM_WRAPPER(NLX_ATOM_NETLIST* netlist)
    : m_netlist(netlist), m_serial(netlist->get_serial()), m_dem(nullptr)
{
  dev_line("Getting netlist...");
  dev_line("Getting DEM...");
  m_dem = HUO_DEM::get_instance(nullptr, 0);
  dev_linef("PLEK_DEM_WRAPPER ready. _dem {}", static_cast<const void*>(m_dem));
  if (cfg_is_on("huo_dem_optdly")) {
    dev_line("PLEK_DEM_WRAPPER enabling p2p mode from ini");
    enable_p2p();
  }
}

PLEK_DEM_WRAPPER* get_dem_wrapper()
{
  std::lock_guard<std::mutex> lock(g_delay_objects_mutex);
  NLX_ATOM_NETLIST* netlist = get_loaded_atom_netlist();
  if (!netlist) return nullptr;
  // The serial is compared besides the address, because a newly loaded netlist can be allocated
  // where the old one was.
  if (g_dem && (g_dem->m_netlist != netlist || g_dem->m_serial != netlist->get_serial())) g_dem.reset();
  if (!g_dem) g_dem = std::make_unique<PLEK_DEM_WRAPPER>(netlist);
  return g_dem.get();
}

const NLX_ATOM_ITERM* PLEK_DEM_WRAPPER::find_iterm(const std::string& atom, const std::string& port) const
{
  // Several atoms can share the name. One without a matching input term does not end the search,
  // and the next is tried.
  for (const NLX_ATOM_NODE* node : dev_atoms_named(*m_netlist, atom))
    for (const NLX_ATOM_ITERM* t : node->iterms())
      if (nlx_input_port_name(t->get_port_type()) == port) return t;
  return nullptr;
}

bool PLEK_DEM_WRAPPER::estimate_delay(std::array<float, 4>& out, const NLX_ATOM_ITERM* iterm, unsigned sx,
                                      unsigned sy, unsigned sz, unsigned dx, unsigned dy, unsigned dz,
                                      bool debug) const
{
  // The result is the estimator's own success flag, and callers read out only when it is true.
  return m_dem->getEstDly(out.data(), iterm, 0, int(sx), int(sy), int(sx), int(sy), int(sz), int(dx), int(dy),
                          int(dx), int(dy), int(dz), 0, debug);
}

void PLEK_DEM_WRAPPER::enable_p2p()
{
  m_dem->set_mode(-2, true);
  dev_line("Error: This p2p support in dem is WIP.");
}

void PLEK_DEM_WRAPPER::disable_p2p() { m_dem->set_mode(-3, true); }

void PLEK_DEM_WRAPPER::print_netlist_atoms() const { ::print_netlist_atoms(*m_netlist); }

// ------------------------------------------------------------ comparison

int dem_ratio_bucket(float dem_worst, float opt_worst)
{
  // Written as a negation so that a NaN lands in the top bucket together with zero and negative
  // values, and the division below is never by zero.
  if (!(opt_worst > 0.0f)) return PLEK_DEM_COMPARE::BUCKETS - 1;
  const double r = std::trunc(double(dem_worst) * 100.0 / double(opt_worst));
  // The bounds are applied before the conversion to int. An estimate of 1 against a best of 3 goes
  // to bucket 33, 3 against 2 to bucket 150, and 5 against 2 to bucket 200.
  return r >= 200.0 ? 200 : r < 0.0 ? 0 : int(r);
}

std::unique_ptr<PLEK_DEM_COMPARE> PLEK_DEM_COMPARE::make(std::string* error)
{
  std::unique_ptr<PLEK_DEM_COMPARE> c(new PLEK_DEM_COMPARE());
  c->m_place = dev_current_place_info();
  c->m_route = dev_current_route_info();
  c->m_dem = get_dem_wrapper();
  c->m_optdly = get_optdly(false);
  if (!c->m_place || !c->m_route || !c->m_dem || !c->m_optdly) {
    *error = "ERROR: fit_rpt_dem_cmp needs a loaded design and device";
    return nullptr;
  }
  c->m_lab = element_enum_from_name("LAB");
  if (c->m_lab == 0 || c->m_lab == pvy_get_generic_dev_element_enum()) {
    *error = "ERROR: fit_rpt_dem_cmp needs a device with LAB blocks";
    return nullptr;
  }
  const char letters[] = "ABCDEF";
  // The order matters: m_terms[0] to m_terms[5] hold DATAA to DATAF, and leim_target picks from
  // them by the position of its name pattern.
  for (int i = 0; i < 6; ++i) {
    const std::string port = std::string("DATA") + letters[i];
    c->m_terms[size_t(i)] = c->m_dem->find_iterm("reduce_and_0", port);
    if (!c->m_terms[size_t(i)]) {
      *error = fmt::format("ERROR: fit_rpt_dem_cmp needs the reference atom reduce_and_0 with the input DATA{}",
                           letters[i]);
      return nullptr;
    }
  }
  return c;
}

void PLEK_DEM_COMPARE::getCompBlkOuts(int x, int y, std::vector<uint32_t>& out) const
{
  const RGV_PLACE_BLOCK* found = nullptr;
  const RGV_PLACE_BLOCK* last = nullptr;
  // The first LAB block with at least one sublocation wins. The last block seen is remembered just
  // for the log line when there is no such block.
  for (const RGV_PLACE_BLOCK* b : m_place->get_place_blocks(x, y)) {
    last = b;
    if (b->get_num_sublocations() >= 1 && b->get_element_enum() == m_lab) {
      found = b;
      break;
    }
  }
  const RGV_PLACE_BLOCK* shown = found ? found : last;
  dev_linef("getCompBlkOuts blkId {} {}", shown ? shown->get_id() : PLEK_NO_GID,
            found ? found->get_debug_coordinate_and_extent_string() : std::string("NULL"));
  if (!found) {
    dev_linef("getCompBlkOuts failed to find blk at ({},{})", x, y);
    return;
  }
  for (const std::string& name : m_place->get_block_icd_port_names(found, 2))
    if (name.find("laboutt") != std::string::npos) out.push_back(m_place->get_block_icd_port_gid(found, 2, name));
}

int PLEK_DEM_COMPARE::getLaboutZ(uint32_t gid) const
{
  constexpr int NONE = 2147483647;
  // The table skips the multiples of 3. Output laboutt[7] gets z = 11, and laboutb[3] gets 5 + 30
  // = 35.
  static constexpr int k_z[20] = {1, 2, 4, 5, 7, 8, 10, 11, 13, 14, 16, 17, 19, 20, 22, 23, 25, 26, 28, 29};
  const DEV_PORT_NAMES names = route_element_port_names(*m_route, gid);
  if (!names.found || names.kind != DEV_ELEMENT_LAB) return NONE;
  int offset = 0;
  if (names.port.find("laboutt[") != std::string::npos)
    offset = 0;
  else if (names.port.find("laboutb[") != std::string::npos)
    offset = 30;
  else
    return NONE;
  boost::smatch m;
  if (!boost::regex_search(names.port, m, m_number)) return NONE;
  const long k = std::stol(m.str());
  if (k < 0 || k >= 20) return NONE;  // no z table entry: the output is left out
  const int z = k_z[k] + offset;
  dev_linef("getLaboutZ {} z: {}", names.port, z);
  return z;
}

const NLX_ATOM_ITERM* PLEK_DEM_COMPARE::leim_target(uint32_t gid, int* z) const
{
  const DEV_PORT_NAMES names = route_element_port_names(*m_route, gid);
  if (!names.found || names.kind != DEV_ELEMENT_LAB) return nullptr;
  static const char* const k_patterns[] = {"leima[", "leimb[", "leimc0[", "leimd0[", "leime[", "leimf["};
  const NLX_ATOM_ITERM* term = nullptr;
  // Pattern i belongs to m_terms[i], so a leimc0[ input is estimated through the DATAC term.
  for (int i = 0; i < 6 && !term; ++i)
    if (names.port.find(k_patterns[i]) != std::string::npos) term = m_terms[size_t(i)];
  if (!term) return nullptr;
  // The last number in the name is the index, since a name such as leimc0[3] has a digit before
  // the bracket. The loop passes 0, then 3, and z becomes 18. On failure z is left untouched.
  int last = 0;
  for (auto it = boost::sregex_iterator(names.port.begin(), names.port.end(), m_number); it != boost::sregex_iterator();
       ++it)
    last = int(std::stol(it->str()));
  *z = 6 * last;
  return term;
}

void PLEK_DEM_COMPARE::compare_window(int x1, int x2, int y1, int y2, int wx, int wy, bool debug)
{
  m_histogram.fill(0);
  for (int x = x1; x <= x2; ++x) {
    for (int y = y1; y <= y2; ++y) {
      std::vector<uint32_t> outs;
      getCompBlkOuts(x, y, outs);
      for (uint32_t h : outs) {
        const int z = getLaboutZ(h);
        if (z == 2147483647) continue;
        // The search box is one wider than the window on each side, so a route may step just
        // outside it. Targets out there are filtered below. The explorer is the shared one, so
        // paths kept from an earlier exploration are lost.
        if (!m_optdly->start_from(h, wx + 1, wy + 1)) continue;
        float opt1 = 0, opt2 = 0;
        uint32_t g = 0;
        while (m_optdly->next_reached(&opt1, &opt2, &g)) {
          const RGV_ROUTE_ELEMENT_PTR e = m_route->get_route_element(g);
          if (!e) continue;
          const int m = e->get_x(), o = e->get_y();
          if (std::abs(x - m) > wx || std::abs(y - o) > wy) continue;
          int dz = 0;
          const NLX_ATOM_ITERM* t = leim_target(g, &dz);
          if (!t) continue;
          std::array<float, 4> est{};
          if (!m_dem->estimate_delay(est, t, unsigned(x), unsigned(y), unsigned(z), unsigned(m), unsigned(o),
                                     unsigned(dz), false))
            continue;
          // Worst is compared with worst: the larger of the two maximum estimates against the
          // larger of the two explored delays, which is also the key the explorer orders by.
          const float demW = std::max(est[2], est[3]);
          const float optW = std::max(opt1, opt2);
          ++m_histogram[size_t(dem_ratio_bucket(demW, optW))];
          if (debug)
            dev_linef("{} {} ({},{},{}) -> ({},{},{}) optW {:g} demW {:g} {}", h, g, x, y, z, m, o, dz, optW, demW, g);
        }
      }
    }
  }
  for (int i = 0; i < BUCKETS; ++i) dev_linef("{} {}", i, m_histogram[size_t(i)]);
}
