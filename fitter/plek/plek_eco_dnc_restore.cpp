// Border routing of the divide-and-conquer merge (plek_eco_dnc_restore.h).
#include "plek_eco_dnc_restore.h"

#include <algorithm>
#include <optional>

#include <boost/unordered/unordered_flat_set.hpp>

#include "cfg/cfg.h"
#include "dev/rgv_route.h"
#include "gen/gen.h"
#include "lur/lur.h"
#include "lur/lur_util.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_device.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "plek_dev_utils.h"
#include "plek_eco_dnc_merge.h"
#include "plek_eco_lur.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"

namespace {

constexpr int32_t PATH_START = -1;
constexpr int32_t VIRTUAL_WORD = 0;

std::string short_name(const NLX_ATOM_NODE* node)
{
  return node && node->get_instance_name() ? node->get_instance_name()->get_short_hpath(0) : std::string();
}

bool is_element_word(int32_t w) { return NLX_RE_ROUTING::is_routing_element_value(w); }
uint32_t node_id_of(int32_t w) { return uint32_t(w) & ~NLX_RE_ROUTING::ELEMENT_BIT; }

// The record above `r` in the merged view; `split` is set when the step
// passed a pipeline register (a split pair).
int32_t parent_of(const NLX_RE_ROUTING& rt, int32_t r, bool& split)
{
  const int32_t p = rt.get_parent(r);
  if (p != rt.raw_parent(r)) split = true;
  return p;
}

// Paths of one input's sinks, from each sink towards the driver. False when
// a path passes a pipeline register or an element on another die (the
// route then stays where it is).
bool input_paths(const NLX_RE_ROUTING& rt, const NLX_ATOM_ITERM* iterm, DNC_PATH_LIST& out, bool& other_die)
{
  for (int32_t sink : rt.find_sink_records(iterm)) {
    if (sink == -1) continue;
    out.push_back(PATH_START);
    bool split = false;
    for (int32_t r = parent_of(rt, sink, split); r != -1; r = parent_of(rt, r, split)) {
      if (rt.is_port_record(r)) break;
      if (rt.get_dorlet_id(r) != 0) other_die = true;
      out.push_back(rt.is_virtual(r) ? VIRTUAL_WORD : rt.raw_element(r));
    }
    if (split || other_die) return false;
  }
  return true;
}

// Whether any record of the tree under `root` lies on another die or is
// split (a pipeline register on a wire).
bool tree_needs_copy_in_place(const NLX_RE_ROUTING& rt, int32_t root)
{
  for (int32_t r : rt.preorder_subtree(root)) {
    if (rt.get_dorlet_id(r) != 0) return true;
    bool split = false;
    if (r != root) (void)parent_of(rt, r, split);
    if (split) return true;
  }
  return false;
}

// The roots of the trees that may hold what the border save takes or
// leaves in place: a leaf that is no input of an atom of the partition (the
// sink of a boundary port, a dangling element, a virtual record), or a
// record on another die. The other trees end only at the partition's own
// inputs, and the save passes them by. Found from each such record up its
// parents, so that most trees are never walked; none (walk every tree) when
// a record is split, since a split tree's parts have roots of their own.
std::optional<boost::unordered_flat_set<int32_t>> border_tree_roots(const NLX_RE_ROUTING& rt)
{
  boost::unordered_flat_set<int32_t> roots, climbed;
  for (int32_t r = 0; r < rt.record_count(); ++r) {
    if (!rt.is_used_record(r)) continue;
    if (rt.is_split_record(r)) return std::nullopt;
    bool border = rt.get_dorlet_id(r) != 0;
    if (!border && rt.raw_first_child(r) == -1) {
      const int32_t e = rt.raw_element(r);
      const NLX_ATOM_TERM* t = e >= 0 ? rt.get_port_term(e) : nullptr;
      border = !t || !t->is_input() || t->get_my_node()->is_port();
    }
    if (!border) continue;
    int32_t x = r;
    for (int32_t steps = 0;; ++steps) {
      if (steps > rt.record_count()) return std::nullopt;  // no root above
      if (!climbed.insert(x).second) break;                // its root is known
      const int32_t up = rt.raw_parent(x);
      if (up == -1) {
        roots.insert(x);
        break;
      }
      x = up;
    }
  }
  return roots;
}

// Erases a leaf and the chain above it that leads only to it.
void erase_branch(NLX_RE_ROUTING_MODIFIER& mod, int32_t leaf)
{
  NLX_RE_ROUTING& rt = mod.routing();
  int32_t x = leaf;
  for (int32_t p = rt.raw_parent(x);
       p != -1 && rt.raw_parent(p) != -1 && rt.raw_first_child(p) == x && rt.raw_next_sibling(x) == -1;
       p = rt.raw_parent(x))
    x = p;
  mod.erase_record(x);
}

}  // namespace

DNC_STORED_ROUTING_PAUSE::DNC_STORED_ROUTING_PAUSE()
    : m_aside(NLX_ASIDE_READ::active()), m_listener(nlx_re_routing_listener())
{
  if (!m_aside) nlx_set_re_routing_listener(nullptr);
}
DNC_STORED_ROUTING_PAUSE::~DNC_STORED_ROUTING_PAUSE()
{
  if (!m_aside) nlx_set_re_routing_listener(m_listener);
}

size_t dnc_path_count(const DNC_PATH_LIST& paths) { return size_t(std::count(paths.begin(), paths.end(), PATH_START)); }

size_t DNC_EXTRA_ROUTING::path_count() const
{
  size_t n = 0;
  for (const auto& [t, p] : input_routing) n += dnc_path_count(p);
  for (const auto& [t, p] : global_input_routing) n += dnc_path_count(p);
  for (const auto& [t, p] : output_routing) n += dnc_path_count(p);
  return n;
}

namespace {

// Enters the paths of `iterm`; false with the reason when it has some already.
bool store_paths(boost::unordered_flat_map<NLX_ATOM_ITERM*, DNC_PATH_LIST>& map, NLX_ATOM_ITERM* iterm,
                 DNC_PATH_LIST paths, std::string* why)
{
  if (auto it = map.find(iterm); it != map.end() && !it->second.empty()) {
    *why = safe_format("the routing of {}:{} is saved twice", iterm->get_my_node()->get_id(), get_iterm_name(iterm));
    return false;
  }
  map.insert_or_assign(iterm, std::move(paths));
  return true;
}

}  // namespace

bool save_iterm_routing(const NLX_RE_ROUTING& routing, NLX_ATOM_ITERM* iterm,
                        boost::unordered_flat_map<NLX_ATOM_ITERM*, DNC_PATH_LIST>& map, bool debug, std::string* why)
{
  if (routing.find_sink_records(iterm).empty()) return true;
  if (debug) PLEK_DEBUG("save_routing: iterm={}:{}", short_name(iterm->get_my_node()), get_iterm_name(iterm));
  DNC_PATH_LIST paths;
  bool other_die = false;
  if (!input_paths(routing, iterm, paths, other_die)) return true;
  return store_paths(map, iterm, std::move(paths), why);
}

DNC_BORDER_SAVE dnc_save_border_routing(NLX_ATOM_NETLIST& stored, NLX_RE_ROUTING& routing, bool single_vpin_is_src,
                                        bool debug, DNC_EXTRA_ROUTING& maps)
{
  DNC_BORDER_SAVE out;
  DNC_STORED_ROUTING_PAUSE pause;
  NLX_RE_ROUTING_MODIFIER mod(routing, "dnc_import_rt");
  std::vector<NLX_ATOM_NODE*> nodes;
  for (NLX_ATOM_NODE* n : stored.nodes(NLX_TRAVERSE_LOCAL))
    if (!n->is_port()) nodes.push_back(n);
  // A vpin's own routing is the vpin clean-up's, never a border route.
  std::vector<NLX_ATOM_NODE*> drivers;
  for (NLX_ATOM_NODE* n : nodes)
    if (!is_dnc_vpin_node(n)) drivers.push_back(n);

  // Inputs fed from a boundary port: the route entering the partition.
  for (NLX_ATOM_NODE* n : nodes)
    for (NLX_ATOM_ITERM* in : n->iterms()) {
      const NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_LOCAL);
      if (!src || !src->get_my_node()->is_port()) continue;
      if (!in->is_global() && !single_vpin_is_src) continue;
      if (routing.find_sink_records(in).empty()) continue;
      DNC_PATH_LIST paths;
      bool other_die = false;
      if (!input_paths(routing, in, paths, other_die)) {
        ++out.multi_die;
        continue;
      }
      if (debug) PLEK_DEBUG("save_routing: iterm={}:{}", short_name(n), get_iterm_name(in));
      const size_t count = dnc_path_count(paths);
      if (!store_paths(in->is_global() ? maps.global_input_routing : maps.input_routing, in, std::move(paths),
                       &out.why)) {
        out.ok = false;
        return out;
      }
      // The partition database carries no atom mappings of its ports: the
      // clock phase has none to put back.
      if (in->is_global()) maps.global_input_mapping.emplace(in, std::vector<R7M_SYMBOL>{});
      ++(in->is_global() ? out.globals : out.inputs);
      out.paths += count;
      mod.erase(in);
    }

  // Outputs whose tree reaches the border: each branch to an output boundary
  // port (the element above the port's sink drives the sink outside), or a
  // dangling element, from there towards the driver.
  const std::optional<boost::unordered_flat_set<int32_t>> border_roots = border_tree_roots(routing);
  for (NLX_ATOM_NODE* n : drivers)
    for (NLX_ATOM_OTERM* o : n->oterms()) {
      const int32_t root = routing.find_source_record(o);
      if (root == -1) continue;
      if (border_roots && !border_roots->contains(root)) continue;
      if (tree_needs_copy_in_place(routing, root)) {
        ++out.multi_die;
        continue;
      }
      DNC_PATH_LIST paths;
      std::vector<int32_t> leaves;
      boost::unordered_flat_set<int32_t> written;
      bool partial = false;
      for (NLX_RE_ROUTING::LEAF_ITERATOR it = routing.leaves_begin(root); !it.at_end(); it.advance()) {
        const int32_t leaf = it.current;
        if (leaf == root) break;
        int32_t e = routing.raw_element(leaf);
        int32_t from = leaf;
        if (e == -1) {
          partial = true;
          continue;
        }
        if (e >= 0) {
          const NLX_ATOM_TERM* t = routing.get_port_term(e);
          if (!t || !t->is_input() || !t->get_my_node()->is_port()) {
            partial = true;
            continue;
          }
          bool split = false;
          from = parent_of(routing, leaf, split);
          e = routing.raw_element(from);
          if (!is_element_word(e)) continue;
        }
        leaves.push_back(leaf);
        paths.push_back(PATH_START);
        paths.push_back(e);
        written.insert(e);
        bool split = false;
        for (int32_t r = parent_of(routing, from, split); r != -1; r = parent_of(routing, r, split)) {
          const int32_t w = routing.raw_element(r);
          if (w >= 0) break;
          if (w == -1) {
            paths.push_back(VIRTUAL_WORD);
            continue;
          }
          paths.push_back(w);
          if (!written.insert(w).second) break;
        }
      }
      if (paths.empty()) continue;
      ++out.outputs;
      out.paths += dnc_path_count(paths);
      maps.output_routing.emplace(o, std::move(paths));
      if (partial) {
        for (int32_t leaf : leaves) erase_branch(mod, leaf);
      } else {
        mod.erase(o);
      }
    }
  return out;
}

// ------------------------------------------------------------ the restore

namespace {

using ITERM_PATHS = boost::unordered_flat_map<NLX_ATOM_ITERM*, DNC_PATH_LIST>;

class RESTORE {
public:
  RESTORE(const DNC_EXTRA_ROUTING& maps, NLX_RE_ROUTING& rt, NLX_ATOM_NETLIST& netlist)
      : m_maps(maps),
        m_rt(rt),
        m_netlist(netlist),
        m_mod(rt, "dnc_import_input_vpin_routing"),
        m_die(dev_current_die()),
        m_debug(cfg_is_on("dnc_debug"))
  {
    // Room for every used record at once (the map grew its way there,
    // copying itself each time).
    m_used.reserve(size_t(std::max(rt.used_record_count(), 0)));
    for (int32_t r = rt.next_used_unsplit_record(-1); r != -1; r = rt.next_used_unsplit_record(r))
      if (rt.is_routing_element(r)) m_used.emplace(rt.raw_element(r), r);
  }

  DNC_RESTORE_OUTCOME run()
  {
    if (cfg_is_on("dnc_vpin_pre_check_for_conflicts", true)) vpin_pre_check();
    input_vpins();
    clocks();
    PLEK_DEBUG("IMPORT_RT: Clock routing import errors={}", m_out.clock_import_errors);
    PLEK_DEBUG("IMPORT_RT: VPIN routing import errors={}", m_out.input_vpin_rt_conflicts);
    if (m_out.input_vpin_rt_conflicts != 0 && !cfg_is_on("dnc_flow_svt", false) && !cfg_is_on("dnc_flow_km", false)) {
      m_out.ok = false;
      m_out.why = safe_format(
          "{} connection(s) of input virtual pins could not get their saved routing back: routing elements they "
          "need are in use (switch on dnc_vpin_pre_check_for_conflicts to leave such pins to the legalisation)",
          m_out.input_vpin_rt_conflicts);
    }
    top_to_partitions();
    if (cfg_is_on("dnc_restore_dnc_out", true) && !m_maps.output_routing.empty()) partitions_to_top();
    PLEK_DEBUG("IMPORT_RT: Routing for DNC->Top imported={} total={} missing={}", m_out.dnc_top_imported,
               m_out.dnc_top_total, m_out.dnc_top_missing);
    return std::move(m_out);
  }

private:
  // ---- helpers

  NLX_ATOM_OTERM* driver_of(const NLX_ATOM_ITERM* t) const { return t->get_source(NLX_TRAVERSE_FLATTEN); }

  // Whether an element word is among a term's pin elements (true when the
  // term has none to compare: a pipeline register on a wire, no device).
  bool at_pin(const NLX_ATOM_TERM* t, int32_t w) const
  {
    if (!m_die) return true;
    const NLX_ATOM_NODE* n = t->get_my_node();
    if (n->is_volu_register() && dev_gid_is_route(n->get_location_index())) return true;
    const DEV_PIN_ELEMENTS pins = nlx_term_pin_elements(m_die, t);
    if (pins.empty()) return true;
    return std::find(pins.begin(), pins.end(), node_id_of(w)) != pins.end();
  }

  // Removes a subtree and forgets its elements.
  void rip_up(int32_t top)
  {
    for (int32_t r : m_rt.preorder_subtree(top))
      if (m_rt.is_routing_element(r)) {
        auto it = m_used.find(m_rt.raw_element(r));
        if (it != m_used.end() && it->second == r) m_used.erase(it);
      }
    m_mod.erase_record(top);
  }

  // The words of the saved list of `t` in `routes`, null when none.
  static const DNC_PATH_LIST* saved(const ITERM_PATHS& routes, NLX_ATOM_ITERM* t)
  {
    auto it = routes.find(t);
    return it == routes.end() ? nullptr : &it->second;
  }

  // ---- one input's saved route

  // The path of `words` from `begin` (up to the next path or the end) hung
  // at once, when restore_iterm_routing would build it whole with nothing
  // taken back: its first element at the input's pin, new elements (each
  // once, none in use) up to where it meets routing in use, the rest
  // climbing that routing record by record to its end; or new elements
  // all the way, the last one at the driver's output. The records are those
  // the step-by-step build takes (insert_chain_above_sink). Returns the end
  // of the path (0: not such a path, nothing changed).
  size_t hang_whole_path(NLX_ATOM_ITERM* iterm, NLX_ATOM_OTERM* driver, int32_t root, const DNC_PATH_LIST& words,
                         size_t begin)
  {
    size_t end = begin;
    while (end < words.size() && words[end] != PATH_START) ++end;
    if (begin == end) return 0;
    if (is_element_word(words[begin]) && !at_pin(iterm, words[begin])) return 0;
    m_chain.clear();
    size_t k = begin;
    for (; k < end; ++k) {
      const int32_t w = words[k];
      if (w != VIRTUAL_WORD && m_used.contains(w)) break;
      if (w != VIRTUAL_WORD && std::find(m_chain.begin(), m_chain.end(), w) != m_chain.end()) return 0;
      m_chain.push_back(w == VIRTUAL_WORD ? -1 : w);
    }
    int32_t parent = root;
    if (k < end) {
      // The routing in use it meets, climbed to the path's end.
      parent = m_used.find(words[k])->second;
      for (int32_t at = parent, j = int32_t(k) + 1; j < int32_t(end); ++j) {
        const int32_t w = words[size_t(j)];
        if (w == VIRTUAL_WORD) return 0;
        auto used = m_used.find(w);
        if (used == m_used.end() || m_rt.get_parent(at) != used->second) return 0;
        at = used->second;
      }
    } else {
      // A path that joins nothing starts at the driver's output.
      if (m_chain.empty()) return 0;
      const int32_t top = m_chain.back();
      const NLX_ATOM_NODE* d = driver->get_my_node();
      if (top != -1 && !at_pin(driver, top) && !(d->is_volu_register() && dev_gid_is_route(d->get_location_index())))
        return 0;
    }
    if (m_mod.insert_chain_above_sink(parent, iterm, m_chain, &m_made) < 0) return 0;
    for (size_t j = 0; j < m_chain.size(); ++j)
      if (m_chain[j] != -1) m_used.emplace(m_chain[j], m_made[j + 1]);
    return end;
  }

  // Rebuilds the saved route of `iterm` under its driver. With the spine
  // check (clocks) each path must join the driver's existing routing.
  bool restore_iterm_routing(NLX_ATOM_ITERM* iterm, const ITERM_PATHS& routes, bool spine_check)
  {
    NLX_ATOM_OTERM* driver = driver_of(iterm);
    if (!driver) return false;
    int32_t root = m_rt.find_source_record(driver);
    if (m_debug)
      PLEK_DEBUG("restore_routing to iterm={}:{} src={} root_id={} oterm={}", iterm->get_my_node()->get_id(),
                 get_iterm_name(iterm), driver->get_my_node()->get_id(), root, short_name(driver->get_my_node()));
    const DNC_PATH_LIST* words = saved(routes, iterm);
    if (!words || words->empty()) {
      if (m_debug) PLEK_DEBUG("{}", words ? "--> rtdb has no wires for iterm!" : "--> rtdb missing iterm!");
      return false;
    }
    // `fresh`: the highest record the current path made (what a rip-up
    // takes away).
    int32_t prev = -1, sink = -1, fresh = -1;
    bool matched = false, joined = false, first = false, met = false;
    // A path that did not join existing routing must start at the
    // driver's output; otherwise the driver is not where it was.
    auto finish_path = [&]() {
      if (prev == -1 || met || m_rt.get_parent(prev) != root) return true;
      if (spine_check) return true;  // judged after the last word
      if (!m_rt.is_routing_element(prev) || at_pin(driver, m_rt.raw_element(prev))) return true;
      const NLX_ATOM_NODE* d = driver->get_my_node();
      if (d->is_volu_register() && dev_gid_is_route(d->get_location_index())) return true;
      PLEK_DEBUG("Saved route to {}:{} starts where its driver {} is not: left to the legalisation",
                 iterm->get_my_node()->get_id(), get_iterm_name(iterm), short_name(d));
      rip_up(fresh);
      ++m_out.paths_moved;
      return false;
    };
    for (size_t i = 0; i < words->size(); ++i) {
      const int32_t w = (*words)[i];
      if (w == PATH_START) {
        if (!finish_path()) return false;
        if (root == -1) root = m_mod.insert_source(driver);
        // A path that comes back whole, record for record as the steps
        // below would build it, is hung at once.
        if (const size_t next = spine_check ? 0 : hang_whole_path(iterm, driver, root, *words, i + 1); next != 0) {
          i = next - 1;
          prev = -1;
          continue;
        }
        sink = m_mod.insert_sink(root, iterm);
        prev = fresh = sink;
        matched = joined = met = false;
        first = true;
        continue;
      }
      if (matched) continue;
      if (prev == -1) return false;  // a list that does not begin a path
      if (first && is_element_word(w) && !at_pin(iterm, w)) {
        PLEK_DEBUG("Saved route to {}:{} does not end at its input: left to the legalisation",
                   iterm->get_my_node()->get_id(), get_iterm_name(iterm));
        m_mod.erase_record(sink);
        ++m_out.paths_moved;
        return false;
      }
      first = false;
      if (w == VIRTUAL_WORD) {
        prev = m_mod.insert_virtual_connection_as_parent(prev);
        if (!met) fresh = prev;
        continue;
      }
      auto used = m_used.find(w);
      if (used == m_used.end() && met) {
        // The path leaves the routing it joined.
        PLEK_DEBUG("gid={} leaves the pre-existing routing: route to {}:{} left to the legalisation", uint32_t(w),
                   iterm->get_my_node()->get_id(), get_iterm_name(iterm));
        rip_up(fresh);
        return false;
      }
      if (used == m_used.end()) {
        prev = m_mod.insert_wire_as_parent(prev, uint32_t(w));
        m_used.emplace(w, prev);
        if (!met) fresh = prev;
        continue;
      }
      const int32_t r = used->second;
      if (m_rt.get_parent(prev) == r) {
        prev = r;
        matched = joined;
        continue;
      }
      if (m_rt.get_parent(prev) != root || !m_mod.move_tree_under(r, prev)) {
        // The saved path meets routing in use in the middle of a branch.
        PLEK_DEBUG(
            "gid={} found in pre-existing routing with different parent: route to {}:{} left to the "
            "legalisation",
            uint32_t(w), iterm->get_my_node()->get_id(), get_iterm_name(iterm));
        rip_up(fresh);
        return false;
      }
      met = true;
      if (!spine_check) {
        prev = r;
        matched = joined;
        continue;
      }
      const int32_t top = m_rt.get_root(r);
      const NLX_RE_ROUTING_PORT_REF ref = m_rt.get_port_ref(top);
      const NLX_ATOM_OTERM* owner = ref.is_output_atom_port() ? ref.get_oterm() : nullptr;
      if (owner != driver) {
        PLEK_DEBUG("Import clock routing conflict gid={} child_root={} top_root={} child={} top={}", uint32_t(w),
                   driver->get_my_node()->get_id(), owner ? owner->get_my_node()->get_id() : 0,
                   short_name(driver->get_my_node()), owner ? short_name(owner->get_my_node()) : std::string());
        rip_up(fresh);
        return false;
      }
      joined = matched = true;
      prev = r;
    }
    if (!finish_path()) return false;
    if (!spine_check || matched || prev == -1) return true;
    // A clock path that never met its driver's routing (the spine).
    PLEK_DEBUG("Import clock routing parent missing SPINE gid={} oterm={} name={}",
               m_rt.is_routing_element(prev) ? m_rt.element_gid(prev) : 0u, driver->get_my_node()->get_id(),
               short_name(driver->get_my_node()));
    ++m_out.clock_import_errors;
    const int32_t parent = m_rt.get_parent(prev);
    rip_up(prev);
    if (parent != -1 && m_rt.get_first_child(parent) == -1) m_mod.erase_record(parent);
    return false;
  }

  // ---- phases 1, 2 and 4

  // Pins (or, sink by sink, the inputs they feed) whose saved routes cannot
  // come back: a saved element in use, or one that another pin's saved route
  // needs too. Sink by sink (ini dnc_restore_vpin_routes_by_sink, off by
  // default), only the inputs whose own paths meet such an element are left
  // out and the pin's other inputs keep their routes; otherwise one such
  // element leaves the whole pin to the legalisation.
  void vpin_pre_check()
  {
    const bool by_sink = cfg_is_on("dnc_restore_vpin_routes_by_sink", false);
    size_t own = 0, other = 0, sinks = 0;
    std::vector<std::pair<NLX_ATOM_OTERM*, NLX_ATOM_ITERM*>> free_sinks;
    std::vector<int32_t> elements;
    for (NLX_ATOM_NODE* n : m_netlist.nodes(NLX_TRAVERSE_FLATTEN)) {
      if (!is_dnc_vpin_node(n)) continue;
      NLX_ATOM_OTERM* o = n->get_preferred_oterm();
      if (!o) continue;
      const int32_t own_root = m_rt.find_source_record(o);
      const size_t first_free = free_sinks.size();
      for (NLX_ATOM_ITERM* fan : o->fanout(NLX_TRAVERSE_FLATTEN)) {
        const DNC_PATH_LIST* words = saved(m_maps.input_routing, fan);
        if (!words) continue;
        ++sinks;
        bool in_use = false;
        for (int32_t w : *words)
          if (auto used = m_used.find(w); used != m_used.end()) {
            ++(own_root != -1 && m_rt.get_root(used->second) == own_root ? own : other);
            in_use = true;
            break;
          }
        if (!in_use) {
          free_sinks.emplace_back(o, fan);
          continue;
        }
        if (by_sink)
          m_conflicting_sinks.insert(fan);
        else
          m_conflicting.insert(o);
      }
      if (!by_sink && m_conflicting.contains(o)) free_sinks.resize(first_free);
    }
    // Each saved element with the free inputs whose routes need it, as
    // (element, input) pairs sorted by element, the inputs in their order:
    // one list, where a list per element cost an allocation each.
    std::vector<std::pair<int32_t, uint32_t>> users;
    for (size_t i = 0; i < free_sinks.size(); ++i) {
      elements.clear();
      for (int32_t w : *saved(m_maps.input_routing, free_sinks[i].second))
        if (w != PATH_START && w != VIRTUAL_WORD) elements.push_back(w);
      std::sort(elements.begin(), elements.end());
      elements.erase(std::unique(elements.begin(), elements.end()), elements.end());
      for (int32_t e : elements) users.emplace_back(e, uint32_t(i));
    }
    std::sort(users.begin(), users.end());
    PLEK_DEBUG(
        "vpin oterm initial conflict count={}, inputs {} of {} (saved elements in the pin's own routing {}, in other "
        "routing {})",
        m_conflicting.size(), m_conflicting_sinks.size(), sinks, own, other);
    // An element two pins' routes need leaves both (all) of them out.
    for (size_t from = 0, to = 0; from < users.size(); from = to) {
      const int32_t e = users[from].first;
      const NLX_ATOM_OTERM* first = free_sinks[users[from].second].first;
      bool shared = false;
      for (to = from; to < users.size() && users[to].first == e; ++to)
        shared = shared || free_sinks[users[to].second].first != first;
      if (!shared) continue;
      for (size_t k = from; k < to; ++k) {
        const auto& [o, fan] = free_sinks[users[k].second];
        if (by_sink)
          m_conflicting_sinks.insert(fan);
        else
          m_conflicting.insert(o);
        PLEK_DEBUG("BAD_GID gid={} oterm={}", uint32_t(e), short_name(o->get_my_node()));
      }
    }
    PLEK_DEBUG("vpin oterm final conflict count={}, inputs {}", m_conflicting.size(), m_conflicting_sinks.size());
  }

  void input_vpins()
  {
    for (NLX_ATOM_NODE* n : m_netlist.nodes(NLX_TRAVERSE_FLATTEN)) {
      if (!is_dnc_vpin_node(n)) continue;
      ++m_out.num_vpins;
      NLX_ATOM_OTERM* o = n->get_preferred_oterm();
      if (o && !m_conflicting.contains(o)) restore_fanout_routing(o, true);
    }
    PLEK_DEBUG(
        "IMPORT_RT: Routing from input vpins num_vpins={} iterms_imported={}, iterms_skipped={}, "
        "iterms_missing={}, iterms_left={}, input_vpin_routing.size()={}, num_vpins_imported={}",
        m_out.num_vpins, m_out.iterms_imported, m_out.input_vpin_rt_conflicts, m_out.iterms_missing, m_out.iterms_left,
        m_maps.input_routing.size(), m_out.num_vpins_imported);
  }

  // Restores the saved routes of the fanout of `oterm`; true when at least
  // one of its ports with a saved route is routed afterwards.
  bool restore_fanout_routing(NLX_ATOM_OTERM* oterm, bool count_as_vpin)
  {
    const int32_t own_root = m_rt.find_source_record(oterm);
    bool conflict = false;
    int32_t gid = -1;
    std::vector<NLX_ATOM_ITERM*> fanout;
    for (NLX_ATOM_ITERM* fan : oterm->fanout(NLX_TRAVERSE_FLATTEN)) fanout.push_back(fan);
    for (NLX_ATOM_ITERM* fan : fanout) {
      const DNC_PATH_LIST* words = saved(m_maps.input_routing, fan);
      if (!words || !m_rt.find_sink_records(fan).empty() || m_conflicting_sinks.contains(fan)) continue;
      int32_t owner = -1;
      for (int32_t w : *words) {
        auto used = m_used.find(w);
        if (used == m_used.end()) {
          if (owner != -1 && w != PATH_START) conflict = true;
          if (w == PATH_START) owner = -1;
        } else {
          gid = w;
          const int32_t r = used->second;
          // A vpin's routing uses no element in use; a top driver's joins
          // only its own tree, along its parents.
          if (count_as_vpin || (owner != -1 && owner != r) || m_rt.get_root(r) != own_root || own_root == -1)
            conflict = true;
          else
            owner = m_rt.get_parent(r) == -1 ? r : m_rt.get_parent(r);
        }
        if (conflict) break;
      }
      if (conflict) break;
    }
    bool imported_any = false;
    for (NLX_ATOM_ITERM* fan : fanout) {
      const NLX_ATOM_NODE* node = fan->get_my_node();
      const DNC_PATH_LIST* words = saved(m_maps.input_routing, fan);
      if (!words) {
        if (count_as_vpin) {
          ++m_out.iterms_missing;
          PLEK_DEBUG("input_vpin missing routing for vpin={} fanout_iterm={}:{} {}", short_name(oterm->get_my_node()),
                     node->get_id(), get_iterm_name(fan), short_name(node));
        }
        continue;
      }
      if (!m_rt.find_sink_records(fan).empty()) {
        imported_any = true;  // routed already (an earlier offer of the driver)
        continue;
      }
      if (m_tried.contains(fan)) continue;  // an earlier offer could not route it
      if (m_conflicting_sinks.contains(fan)) {
        // Left out by the pre-check: the legalisation routes it.
        ++m_out.iterms_left;
        m_tried.insert(fan);
        continue;
      }
      if (conflict) {
        if (count_as_vpin) ++m_out.input_vpin_rt_conflicts;
        PLEK_DEBUG("{} conflict found at GID={} for connection {} to {}:{} {}",
                   count_as_vpin ? "input_vpin" : "top routing", uint32_t(gid), short_name(oterm->get_my_node()),
                   node->get_id(), get_iterm_name(fan), short_name(node));
        continue;
      }
      m_tried.insert(fan);
      if (!restore_iterm_routing(fan, m_maps.input_routing, false)) continue;
      note_routed(fan, dnc_path_count(*words));
      if (count_as_vpin) {
        ++m_out.iterms_imported;
        if (m_debug)
          PLEK_DEBUG("input_vpin imported connection {} to {}:{} {}", short_name(oterm->get_my_node()), node->get_id(),
                     get_iterm_name(fan), short_name(node));
      }
      imported_any = true;
    }
    if (count_as_vpin && !conflict && imported_any) ++m_out.num_vpins_imported;
    return imported_any;
  }

  void note_routed(NLX_ATOM_ITERM* t, size_t paths)
  {
    m_out.routed.push_back(t);
    m_out.paths_restored += paths;
  }

  void top_to_partitions()
  {
    for (NLX_ATOM_NODE* box : m_netlist.nodes(NLX_TRAVERSE_LOCAL)) {
      if (!box->is_box()) continue;
      for (NLX_ATOM_ITERM* in : box->iterms()) {
        if (in->is_global()) continue;
        const NLX_ATOM_OTERM* bp = nlx_hier_get_equivalent_oterm(in);
        if (!bp) continue;
        size_t fanout = 0, global = 0;
        for (const NLX_ATOM_ITERM* f : bp->fanout(NLX_TRAVERSE_LOCAL)) {
          ++fanout;
          if (f->is_global()) ++global;
        }
        if (global == fanout) continue;
        // A driver in another block is offered too (the partition's saved
        // route from it is kept when it still starts at that driver).
        NLX_ATOM_OTERM* driver = in->get_source(NLX_TRAVERSE_LOCAL);
        if (driver && driver->get_my_node()->is_box()) driver = in->get_source(NLX_TRAVERSE_FLATTEN);
        if (!driver || driver->get_my_node()->is_box() || driver->get_my_node()->is_port()) continue;
        ++m_out.top_dnc_total;
        if (restore_fanout_routing(driver, false)) {
          ++m_out.top_dnc_imported;
        } else {
          ++m_out.top_dnc_missing;
          PLEK_DEBUG("Missing Top -> DNC routing for bbox_iterm={}:{}:{}, fanout={} global={} bp={} oterm={} bbox={}",
                     box->get_id(), get_iterm_name(in), in->get_literal_index(), fanout, global,
                     short_name(bp->get_my_node()), short_name(driver->get_my_node()), short_name(box));
        }
      }
    }
    PLEK_DEBUG("IMPORT_RT: Routing for Top->DNC imported={} total={} missing={}", m_out.top_dnc_imported,
               m_out.top_dnc_total, m_out.top_dnc_missing);
  }

  // ---- phase 3

  void clocks()
  {
    for (NLX_ATOM_NODE* n : m_netlist.nodes(NLX_TRAVERSE_FLATTEN)) {
      if (!n->is_placed()) continue;
      for (NLX_ATOM_ITERM* in : n->iterms()) {
        if (!in->is_global()) continue;
        if (!driver_of(in)) {
          PLEK_DEBUG("Global iterm has no driver {}:{}", n->get_id(), get_iterm_name(in));
          continue;
        }
        ++m_out.clock_total;
        if (!m_rt.find_sink_records(in).empty()) {
          // Routed already, by the partition compile's top routing: its
          // saved route is back.
          if (const DNC_PATH_LIST* words = saved(m_maps.global_input_routing, in); words && !words->empty()) {
            note_routed(in, dnc_path_count(*words));
            ++m_out.clock_imported;
          }
          continue;
        }
        if (!restore_iterm_routing(in, m_maps.global_input_routing, true)) continue;
        note_routed(in, dnc_path_count(m_maps.global_input_routing.at(in)));
        if (auto it = m_maps.global_input_mapping.find(in); it != m_maps.global_input_mapping.end())
          if (R7M_INTERFACE* r7m = R7M_INTERFACE::get_instance())
            for (const R7M_SYMBOL& s : it->second) r7m->set_atom_mapping(in, s, false);
        ++m_out.clock_imported;
      }
    }
    PLEK_DEBUG("IMPORT_RT: Routing for clocks imported={}, total={}, gr_size={}", m_out.clock_imported,
               m_out.clock_total, m_maps.global_input_routing.size());
  }

  // ---- phase 5

  void partitions_to_top()
  {
    if (TREN_ENV* env = TREN_ENV::get_env()) env->indicate_that_atom_netlist_is_modified();
    const bool map_single_fanout = cfg_is_on("dnc_map_single_fanout", true);
    for (NLX_ATOM_NODE* box : m_netlist.nodes(NLX_TRAVERSE_LOCAL)) {
      if (!box->is_box()) continue;
      for (NLX_ATOM_OTERM* bo : box->oterms()) {
        NLX_ATOM_ITERM* port_in = nlx_hier_get_equivalent_iterm(bo);
        NLX_ATOM_OTERM* driver = port_in ? port_in->get_source(NLX_TRAVERSE_LOCAL) : nullptr;
        if (!driver || is_dnc_vpin_node(driver->get_my_node())) continue;
        auto saved_out = m_maps.output_routing.find(driver);
        if (saved_out == m_maps.output_routing.end()) continue;
        if (m_done_outputs.contains(driver)) continue;
        m_done_outputs.insert(driver);
        restore_output(box, bo, driver, saved_out->second, map_single_fanout);
      }
    }
  }

  void restore_output(const NLX_ATOM_NODE* box, const NLX_ATOM_OTERM* bo, NLX_ATOM_OTERM* driver,
                      const DNC_PATH_LIST& words, bool map_single_fanout)
  {
    boost::unordered_flat_set<int32_t> old_elements;
    if (const int32_t r = m_rt.find_source_record(driver); r != -1)
      for (int32_t x : m_rt.preorder_subtree(r))
        if (m_rt.is_routing_element(x)) old_elements.insert(m_rt.raw_element(x));
    for (int32_t w : words) {
      if (!is_element_word(w) || old_elements.contains(w) || !m_used.contains(w)) continue;
      PLEK_DEBUG("Conflict for DNC->Top routing at gid={} oport_id={} oport={} src_oterm={} - skip!", uint32_t(w),
                 box->get_id(), get_oterm_name(bo), get_oterm_name(driver));
      return;
    }
    const int32_t root = m_mod.insert_source(driver);
    int32_t current = -1;
    bool must_match = false, broken = false;
    boost::unordered_flat_set<int32_t> inserted;  // records this import made
    for (int32_t w : words) {
      if (w == PATH_START) {
        current = -1;
        must_match = false;
        continue;
      }
      if (w == VIRTUAL_WORD) {
        if (current != -1) current = m_mod.insert_virtual_connection_as_parent(current);
        continue;
      }
      if (auto used = m_used.find(w); used != m_used.end()) {
        if (current != -1) m_mod.move_tree_under(used->second, current);
        current = -1;
        must_match = true;
        continue;
      }
      if (must_match) {
        // A path that joined routing in use must follow it to the driver.
        broken = true;
        break;
      }
      current =
          current == -1 ? m_mod.append_child(root, uint32_t(w)) : m_mod.insert_wire_as_parent(current, uint32_t(w));
      m_used.emplace(w, current);
      inserted.insert(current);
    }
    if (inserted.empty()) return;
    // The path that reached the driver must start at its output.
    for (int32_t c = m_rt.get_first_child(root); c != -1 && !broken; c = m_rt.get_next_sibling(c))
      if (inserted.contains(c) && !at_pin(driver, m_rt.raw_element(c))) broken = true;
    if (broken) {
      PLEK_DEBUG(
          "Saved routing of {} does not start at the driver or leaves the routing it joined: left to the "
          "legalisation",
          get_oterm_name(driver));
      remove_unused_leaves(root, inserted);
      ++m_out.paths_moved;
      return;
    }
    boost::unordered_flat_map<uint32_t, int32_t> leaf_records;  // pin node id -> leaf record
    for (int32_t x : m_rt.leaves(root))
      if (m_rt.is_routing_element(x)) leaf_records.emplace(m_rt.element_node_id(x), x);
    std::vector<NLX_ATOM_ITERM*> destinations;
    for (NLX_ATOM_ITERM* fan : driver->fanout(NLX_TRAVERSE_FLATTEN)) {
      if (!m_rt.find_sink_records(fan).empty()) continue;
      NLX_ATOM_NODE* node = fan->get_my_node();
      if (node->is_box()) continue;
      if (node->is_volu_register() && dev_gid_is_route(node->get_location_index())) {
        if (PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance()) {
          const LUR_ITERM_FOREST forest = lur->engine().get_iterm_forest_for_reroute_with_shared_tlp_iterms(fan);
          for (const LUR_ITERM_FOREST::NODE& f : forest.nodes())
            if (f.children.empty() && f.value) destinations.push_back(f.value);
        }
        continue;
      }
      destinations.push_back(fan);
    }
    for (NLX_ATOM_ITERM* d : destinations) {
      ++m_out.dnc_top_total;
      const DEV_PIN_ELEMENTS pins = m_die ? nlx_term_pin_elements(m_die, d) : DEV_PIN_ELEMENTS{};
      int32_t leaf = -1;
      for (uint32_t p : pins)
        if (auto it = leaf_records.find(p); it != leaf_records.end() && leaf == -1) leaf = it->second;
      if (m_debug)
        PLEK_DEBUG("bbox={} oterm={} -> pins={} dst_iterm={}:{} name={}", box->get_id(), get_oterm_name(bo), pins.count,
                   d->get_my_node()->get_id(), get_iterm_name(d), short_name(d->get_my_node()));
      if (pins.empty()) {
        if (!(map_single_fanout && destinations.size() == 1 && leaf_records.size() == 1)) continue;
        leaf = leaf_records.begin()->second;
      }
      if (leaf == -1) {
        ++m_out.dnc_top_missing;
        PLEK_DEBUG("Missing routing to iterm={}:{} name={}", d->get_my_node()->get_id(), get_iterm_name(d),
                   short_name(d->get_my_node()));
        continue;
      }
      m_mod.insert_sink(leaf, d);
      ++m_out.dnc_top_imported;
      note_routed(d, 1);
    }
    // Imported elements no sink took go again.
    remove_unused_leaves(root, inserted);
  }

  // Erases, leaf by leaf, the records of `inserted` that end a branch with
  // no sink below them.
  void remove_unused_leaves(int32_t root, const boost::unordered_flat_set<int32_t>& inserted)
  {
    for (bool again = true; again;) {
      again = false;
      for (int32_t x : m_rt.leaves(root)) {
        if (!inserted.contains(x) || !m_rt.is_routing_element(x)) continue;
        if (m_debug) PLEK_DEBUG("Unmatched imported leaf gid={}", m_rt.element_gid(x));
        if (auto it = m_used.find(m_rt.raw_element(x)); it != m_used.end() && it->second == x) m_used.erase(it);
        m_mod.erase_leaf(x);
        again = true;
      }
    }
  }

  const DNC_EXTRA_ROUTING& m_maps;
  NLX_RE_ROUTING& m_rt;
  NLX_ATOM_NETLIST& m_netlist;
  NLX_RE_ROUTING_MODIFIER m_mod;
  const DEV_DIE_INFO* m_die;
  bool m_debug;
  boost::unordered_flat_map<int32_t, int32_t> m_used;  // element word -> record
  std::vector<int32_t> m_chain, m_made;                // hang_whole_path's records
  boost::unordered_flat_set<const NLX_ATOM_OTERM*> m_conflicting;        // pins left out whole
  boost::unordered_flat_set<const NLX_ATOM_ITERM*> m_conflicting_sinks;  // pins' inputs left out
  boost::unordered_flat_set<const NLX_ATOM_OTERM*> m_done_outputs;
  boost::unordered_flat_set<const NLX_ATOM_ITERM*> m_tried;  // inputs whose saved route was tried
  DNC_RESTORE_OUTCOME m_out;
};

}  // namespace

DNC_RESTORE_OUTCOME dnc_restore_extra_routing(const DNC_EXTRA_ROUTING& maps)
{
  GEN_PROFILER profile(PLEK_TAG, "dnc_restore_extra_routing", "DNC");
  PLEK_DEBUG("IMPORT_RT: restore_extra_routing: input={} global={} output={}", maps.input_routing.size(),
             maps.global_input_routing.size(), maps.output_routing.size());
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_ATOM_NETLIST* netlist = env ? env->get_atom_netlist() : nullptr;
  NLX_RE_ROUTING* routing = env ? env->get_routing() : nullptr;
  if (!netlist) PLEK_INTERNAL_ERROR("netlist");
  if (!routing) PLEK_INTERNAL_ERROR("routing");
  DNC_RESTORE_OUTCOME out = RESTORE(maps, *routing, *netlist).run();
  // The engine keeps what came back; the rest is the legalisation's.
  if (PLEK_ECO_LUR* lur = PLEK_ECO_LUR::exists() ? PLEK_ECO_LUR::get_instance() : nullptr)
    for (NLX_ATOM_ITERM* t : out.routed)
      if (!routing->find_sink_records(t).empty()) (void)lur->engine().keep_routing(t);
  return out;
}
