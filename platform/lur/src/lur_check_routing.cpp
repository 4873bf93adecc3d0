// The connectivity check of the routing records: the nets as the records hold
// them (the tree under each driver's source record, and as sinks the
// elements its routed inputs hang under), checked against the routing graph
// by the router library's checker.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <thread>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include <fmt/format.h>

#include "cfg/cfg.h"
#include "gen/gen_threads.h"
#include "lur/lur.h"
#include "lur/lur_change_scope.h"
#include "lur/lur_util.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_iterators.h"

#include "dev/dev.h"
#include "lur/lur_skerry_nets.h"
#include "nlx/nlx_device.h"
#include "skerry/skerry.h"

namespace {

constexpr int32_t k_root_unknown = -2;

// A set of element ids, for the sinks of one net: most nets have a few, a
// clock or reset net many thousands.
class SMALL_NODE_SET {
public:
  void clear()
  {
    m_few.clear();
    m_many.reset();
  }
  // False when the node is already in.
  bool insert(uint32_t node)
  {
    if (m_many) return m_many->insert(node).second;
    if (std::find(m_few.begin(), m_few.end(), node) != m_few.end()) return false;
    m_few.push_back(node);
    if (m_few.size() > k_few) m_many = std::make_unique<boost::unordered_flat_set<uint32_t>>(m_few.begin(), m_few.end());
    return true;
  }

private:
  static constexpr size_t k_few = 16;
  std::vector<uint32_t> m_few;
  std::unique_ptr<boost::unordered_flat_set<uint32_t>> m_many;
};

std::string element_name(const RGV_ROUTE_INFO* info, uint32_t node)
{
  std::string name = info->get_name(RGV_ROUTE_INFO::get_global_id(node));
  return name.empty() ? fmt::format("element {}", node) : fmt::format("element {} ({})", node, name);
}

// The checker's "net <id>" becomes "net of <driver>".
std::string name_nets(const std::string& line, const std::vector<const NLX_ATOM_OTERM*>& driver_of)
{
  std::string named;
  size_t i = 0;
  while (i < line.size()) {
    size_t at = line.find("net ", i);
    size_t end = at == std::string::npos ? at : at + 4;
    while (end != std::string::npos && end < line.size() && std::isdigit((unsigned char)line[end])) ++end;
    if (at == std::string::npos || end == at + 4) {
      named += line.substr(i, at == std::string::npos ? std::string::npos : end - i);
      if (at == std::string::npos) break;
      i = end;
      continue;
    }
    named += line.substr(i, at - i);
    const size_t id = std::stoul(line.substr(at + 4, end - at - 4));
    named += id < driver_of.size() ? "net of " + lur_skerry_term_label(driver_of[id]) : line.substr(at, end - at);
    i = end;
  }
  return named;
}

// The nets of a run of consecutive drivers, as a worker reads them: the
// problems the records show are the run's own, in driver order.
struct DRIVER_RUN {
  std::vector<SKERRY_NET> nets;
  std::vector<const NLX_ATOM_OTERM*> driver_of;
  std::vector<std::string> problems;
};

unsigned reader_threads(unsigned asked, int32_t records)
{
  if (asked > 0) return std::min(asked, 64u);
  if (const int forced = cfg_get_int_value("lur_check_routing_threads", 0); forced > 0) return unsigned(std::min(forced, 64));
  // Thread start-up costs more than a small design's whole check.
  if (records < (int32_t(1) << 16)) return 1;
  return gen_worker_thread_count();
}

}  // namespace

namespace {

// The check over the nets of `listed` (every driver with fan-out when null).
std::vector<std::string> check_routing(const NLX_DESIGN& design, unsigned threads,
                                       const std::vector<NLX_ATOM_OTERM*>* listed, std::vector<SKERRY_NET>* checked)
{
  const DEV_DEVICE* device = design.device();
  if (!device) return {fmt::format("the design has no device ({})", design.device_error())};
  const DEV_DIE_INFO* die = device->get_die_info();
  const RGV_ROUTE_INFO* info = die ? die->get_route_info() : nullptr;
  const RGV_ROUTE_GRAPH* graph = die ? die->get_rgv_die_info()->get_route_graph() : nullptr;
  if (!info || !graph) return {fmt::format("device {} has no routing graph", device->get_part_name())};
  const NLX_RE_ROUTING& rt = design.routing();
  threads = reader_threads(threads, rt.record_count());

  // The root of each record's tree, found once per record: the records of a
  // tree share it, so a walk up stops at the first record already known.
  // Workers share the table; a record's root is the same whoever finds it.
  // A few listed nets find their roots by walking up instead.
  std::vector<std::atomic<int32_t>> root_of(listed ? 0 : size_t(std::max(rt.record_count(), 0)));
  for (std::atomic<int32_t>& r : root_of) r.store(k_root_unknown, std::memory_order_relaxed);
  auto known_root = [&](int32_t r) { return root_of[size_t(r)].load(std::memory_order_relaxed); };
  const RGV_ROUTE_GRAPH& g = *graph;

  // Multi-die devices: records without a dorlet stand on the first die.
  const KORA_DB* kora = device->get_num_dies() > 1 ? device->get_kora() : nullptr;
  auto dorlet_or_first = [&](uint32_t d) {
    return d != 0 ? d : (kora && kora->get_die_dorlet(0) ? kora->get_die_dorlet(0)->get_id() : 0);
  };
  auto kora_name = [&](const KORA_GLOBAL_ID& id) { return kora->node(id).get_mega_wxyzi_name(); };
  // Each element follows its parent on the device (die graphs and bridges);
  // the first leaves the driver, each input's record hangs under an element
  // that drives it on the input's die.
  auto check_multi_die_tree = [&](NLX_ATOM_OTERM* d, int32_t root, int32_t end, const DEV_PIN_ELEMENTS& src,
                                  std::vector<std::string>& problems, auto&& tree_root) {
    auto from = [d] { return lur_skerry_term_label(d); };
    auto id_of = [&](int32_t r) { return KORA_GLOBAL_ID{dorlet_or_first(rt.get_dorlet_id(r)), rt.element_node_id(r)}; };
    const uint32_t own = dorlet_or_first(d->get_my_node()->get_dorlet_id());
    for (int32_t r = root; r != end && r != -1; r = rt.preorder_next(r)) {
      if (rt.is_port_record(r)) continue;
      if (!rt.is_routing_element(r)) {
        problems.push_back(fmt::format("{}: record {} is not a routing element", from(), r));
        continue;
      }
      const int32_t parent = rt.raw_parent(r);
      const KORA_GLOBAL_ID id = id_of(r);
      if (parent == root) {
        if (id.dorlet != own || std::find(src.begin(), src.end(), id.node) == src.end())
          problems.push_back(fmt::format("{}: {} does not leave the driver", from(), kora_name(id)));
      } else if (!rt.is_routing_element(parent) || !kora_is_edge(*kora, id_of(parent), id)) {
        problems.push_back(fmt::format("{}: {} is not driven by the element above it", from(), kora_name(id)));
      }
    }
    for (NLX_ATOM_ITERM* t : d->fanout(NLX_TRAVERSE_FLATTEN, true)) {
      const DEV_PIN_ELEMENTS pins = nlx_term_pin_elements(die, t);
      if (pins.empty()) continue;
      int32_t sink = -1;
      for (int32_t r : rt.raw_sink_records(t))
        if (rt.is_used_record(r) && tree_root(r) == root) sink = r;
      if (sink < 0) {
        problems.push_back(fmt::format("{} -> {}: not routed", from(), lur_skerry_term_label(t)));
        continue;
      }
      const int32_t parent = rt.raw_parent(sink);
      const KORA_GLOBAL_ID at = rt.is_routing_element(parent) ? id_of(parent) : KORA_GLOBAL_ID{};
      if (at.dorlet != dorlet_or_first(t->get_my_node()->get_dorlet_id()) ||
          std::find(pins.begin(), pins.end(), at.node) == pins.end())
        problems.push_back(fmt::format("{} -> {}: the routing does not end on an element that drives the input", from(),
                                       lur_skerry_term_label(t)));
    }
  };
  // Reads the net of one driver from the records into `run`.
  auto check_driver = [&](NLX_ATOM_OTERM* d, DRIVER_RUN& run, SMALL_NODE_SET& named, std::vector<int32_t>& climb) {
    auto tree_root = [&](int32_t r) {
      if (root_of.empty()) return rt.get_root(r);
      climb.clear();
      int32_t x = r;
      int32_t found = known_root(x);
      while (found == k_root_unknown) {
        climb.push_back(x);
        const int32_t p = rt.get_parent(x);
        if (p == -1) {
          found = x;
          break;
        }
        if (climb.size() > size_t(rt.record_count())) return rt.get_root(r);  // a cycle: the routing library says so
        x = p;
        found = known_root(x);
      }
      for (int32_t c : climb) root_of[size_t(c)].store(found, std::memory_order_relaxed);
      return found;
    };
    std::vector<std::string>& problems = run.problems;
    const DEV_PIN_ELEMENTS src = nlx_term_pin_elements(die, d);
    if (src.empty()) return;
    const int32_t source = rt.raw_source_record(d);
    const int32_t root = rt.is_used_record(source) ? source : -1;
    // Named only in a problem: most drivers have none.
    auto from = [d] { return lur_skerry_term_label(d); };
    SKERRY_NET net;
    net.source = src.nodes[0];
    // A register on a wire: its source record stands for the wire, which the
    // net into the register holds.
    net.register_source = lur_skerry_is_routing_register(d->get_my_node());
    if (net.register_source && root >= 0) net.tree.nodes.push_back({net.source, SKERRY_NONE});
    // The records of the tree in pre-order, the source record first.
    const int32_t end = root >= 0 ? rt.preorder_subtree_end(root) : -1;
    // A tree that names dorlets runs over the dies of a multi-die device.
    if (kora) {
      bool multi = false;
      for (int32_t r = root; r != end && r != -1 && !multi; r = rt.preorder_next(r))
        multi = rt.is_routing_element(r) && rt.get_dorlet_id(r) != 0;
      if (multi) {
        check_multi_die_tree(d, root, end, src, problems, tree_root);
        return;
      }
    }
    for (int32_t r = root; r != end && r != -1; r = rt.preorder_next(r)) {
      if (rt.is_port_record(r)) continue;
      if (!rt.is_routing_element(r)) {
        problems.push_back(fmt::format("{}: record {} is not a routing element", from(), r));
        continue;
      }
      const int32_t parent = rt.raw_parent(r);
      uint32_t parent_node = net.register_source ? net.source : SKERRY_NONE;
      if (parent != root) {
        if (!rt.is_routing_element(parent)) {
          problems.push_back(
              fmt::format("{}: record {} hangs under record {}, which is not a routing element", from(), r, parent));
          continue;
        }
        parent_node = rt.element_node_id(parent);
      }
      net.tree.nodes.push_back({rt.element_node_id(r), parent_node});
    }
    named.clear();
    // Sinks through the boundary ports of blocks: a route runs from atom to atom.
    for (NLX_ATOM_ITERM* t : d->fanout(NLX_TRAVERSE_FLATTEN, true)) {
      const DEV_PIN_ELEMENTS pins = nlx_term_pin_elements(die, t);
      if (pins.empty()) continue;
      // A global sink: a global input, or one reached from clock elements only.
      if (t->is_global() || std::all_of(pins.begin(), pins.end(), [&](uint32_t e) { return lur_skerry_is_clock_element(g, e); }))
        net.global = true;
      int32_t sink = -1;
      for (int32_t r : rt.raw_sink_records(t))
        if (rt.is_used_record(r) && tree_root(r) == root) sink = r;
      if (root < 0 || sink < 0) {
        problems.push_back(fmt::format("{} -> {}: not routed", from(), lur_skerry_term_label(t)));
        continue;
      }
      const int32_t parent = rt.raw_parent(sink);
      if (!rt.is_routing_element(parent)) {
        problems.push_back(fmt::format("{} -> {}: the input's record hangs under no routing element", from(),
                                       lur_skerry_term_label(t)));
        continue;
      }
      const uint32_t node = rt.element_node_id(parent);
      if (std::find(pins.begin(), pins.end(), node) == pins.end()) {
        problems.push_back(fmt::format("{} -> {}: the routing ends on {}, which does not drive the input", from(),
                                       lur_skerry_term_label(t), element_name(info, node)));
        continue;
      }
      if (!named.insert(node)) continue;
      net.sinks.push_back(SKERRY_SINK{node, 0.0f, {}, false, {}});
    }
    if (net.tree.empty() && net.sinks.empty()) return;
    run.nets.push_back(std::move(net));
    run.driver_of.push_back(d);
  };

  // Every driver with fan-out, in netlist order, read in runs of consecutive
  // drivers by the workers in turn.
  std::vector<NLX_ATOM_OTERM*> drivers;
  if (listed) {
    for (NLX_ATOM_OTERM* o : *listed)
      if (!o->get_my_node()->is_hierarchical() && !o->get_my_node()->is_deleted() && o->get_first_fanout())
        drivers.push_back(o);
  } else {
    for (NLX_ATOM_NETLIST* nl : design.all_netlists())
      for (NLX_ATOM_NODE* n : nl->raw_nodes()) {
        if (n->is_hierarchical() || n->is_deleted()) continue;
        for (NLX_ATOM_OTERM* o : n->oterms())
          if (o->get_first_fanout()) drivers.push_back(o);
      }
  }
  const size_t per_run = threads == 1 ? std::max<size_t>(drivers.size(), 1) : 64;
  std::vector<DRIVER_RUN> runs((drivers.size() + per_run - 1) / per_run);
  std::atomic<size_t> next{0};
  auto work = [&] {
    SMALL_NODE_SET named;  // sink elements of the current net
    std::vector<int32_t> climb;
    for (size_t r = next++; r < runs.size(); r = next++)
      for (size_t i = r * per_run; i < std::min(drivers.size(), (r + 1) * per_run); ++i)
        check_driver(drivers[i], runs[r], named, climb);
  };
  {
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads && t < runs.size(); ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
  }

  std::vector<std::string> problems;
  std::vector<SKERRY_NET> nets;
  std::vector<const NLX_ATOM_OTERM*> driver_of;
  size_t count = 0;
  for (const DRIVER_RUN& run : runs) count += run.nets.size();
  nets.reserve(count);
  driver_of.reserve(count);
  for (DRIVER_RUN& run : runs) {
    for (std::string& p : run.problems) problems.push_back(std::move(p));
    for (SKERRY_NET& net : run.nets) {
      net.id = uint32_t(nets.size());
      nets.push_back(std::move(net));
    }
    driver_of.insert(driver_of.end(), run.driver_of.begin(), run.driver_of.end());
  }
  runs.clear();
  // Trees, edges, reached sinks and shared elements.
  for (const std::string& line : skerry_check_routing(*graph, nets, threads))
    problems.push_back(name_nets(line, driver_of));
  if (checked) *checked = std::move(nets);
  return problems;
}

}  // namespace

std::vector<std::string> lur_check_routing(const NLX_DESIGN& design, unsigned threads)
{
  return check_routing(design, threads, nullptr, nullptr);
}

std::vector<std::string> lur_check_routing_of(LUR& engine, std::vector<NLX_ATOM_OTERM*> drivers)
{
  std::sort(drivers.begin(), drivers.end());
  drivers.erase(std::unique(drivers.begin(), drivers.end()), drivers.end());
  std::vector<SKERRY_NET> nets;
  std::vector<std::string> problems = check_routing(engine.design(), 1, &drivers, &nets);
  if (!problems.empty()) return problems;
  // Elements the listed nets stand on, as often as they stand on them; any
  // other record on one of them belongs to a net outside the list.
  boost::unordered_flat_map<uint32_t, uint32_t> own;
  for (const SKERRY_NET& net : nets)
    for (const SKERRY_TREE_NODE& tn : net.tree.nodes) {
      // A register's wire stands in for the net into the register.
      if (net.register_source && tn.node == net.source && tn.parent == SKERRY_NONE) continue;
      ++own[tn.node];
    }
  for (const auto& [node, count] : own)
    if (lur_routing_element_use(engine, node) != count)
      problems.push_back(fmt::format("element {} is used by {} records, {} of them in the nets checked", node,
                                     lur_routing_element_use(engine, node), count));
  // A register on a wire: the net that ends at it may be outside the list.
  for (const SKERRY_NET& net : nets)
    if (net.register_source) problems.push_back("a net starts at a register on a wire");
  return problems;
}
