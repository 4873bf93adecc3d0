// The design image kept in pieces (nlx_kept_image.h).
//
// The image of a design without blocks is, in order: the device (DEVC,
// written whole every time), the names (NAMS: the namespace count, then per
// namespace its root and name count, and its names in runs of ids), the
// sections written whole (ASGN, IFCS), the atoms' sections (NETL: the
// netlist's fields, its atoms, its own tail; PLAC; CONN: the connection
// count, the connections out of each atom, the ground output), the other
// sections written whole (BCFG, RCKD), the traits (TRAT: the definitions,
// the value count, the values of each run of atoms), the routing graph's
// identity (RGID, whole) and the routing (ROUT: the records, then the
// tables). Atoms go into pieces of kNodes in the netlist's order, names into
// the runs of ids their namespace keeps change stamps for, records and table
// entries into pieces of a fixed count by index, so that a written atom,
// name or record names its piece. The trait table tells which objects'
// values were written.
#include "nlx/nlx_kept_image.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <set>

#include <boost/unordered/unordered_flat_set.hpp>

#include <fmt/format.h>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "gen/gen_threads.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "nlx/owlt.h"
#include "nlx_internal.h"
#include "ztl/ztl_delta.h"
#include "ztl/ztl_hashing.h"

namespace {

constexpr size_t kNodes = 256;
constexpr size_t kRecords = 2048;
constexpr size_t kPorts = 2048;
constexpr size_t kPortNamespaces = 16384;
constexpr size_t kSplitWords = 1024;
constexpr size_t kFlagBytes = 16384;

// The sections written whole, and which of them come before the atoms'.
bool written_before_atoms(std::string_view tag) { return tag == "DEVC" || tag == "ASGN" || tag == "IFCS"; }
bool written_whole(std::string_view tag)
{
  if (tag == NLX_ROUTING_GRAPH_SECTION) return true;
  return tag != "NAMS" && tag != "TRAT" && tag != "NETL" && tag != "PLAC" && tag != "CONN" &&
         !nlx_is_routing_section(tag);
}

struct PIECE {
  std::string bytes;
  uint32_t crc = 0;
  uint64_t hash = 0;
};

// The pieces of a run, with the CRC-32 of their bytes together kept as a
// tree of sums over halves: after a few pieces changed, the run's CRC is
// worked out again along their paths to the top alone (a large design's
// sections hold thousands of pieces).
struct PART : std::vector<PIECE> {
  // The CRC-32 and length of the pieces' bytes in order.
  std::pair<uint32_t, uint64_t> sum() const;

private:
  // Node k sums nodes 2k and 2k+1; the leaves (from `leaves` on) are the
  // pieces as last summed, then empty ones.
  mutable std::vector<uint32_t> m_crcs;
  mutable std::vector<uint64_t> m_lengths;
  mutable size_t m_leaves = 0;
};

void sum_node(std::vector<uint32_t>& crcs, std::vector<uint64_t>& lengths, size_t k)
{
  const uint64_t right = lengths[2 * k + 1];
  crcs[k] = right == 0 ? crcs[2 * k] : ZTL::crc32_combine(crcs[2 * k], crcs[2 * k + 1], right);
  lengths[k] = lengths[2 * k] + right;
}

std::pair<uint32_t, uint64_t> PART::sum() const
{
  const size_t n = size();
  size_t m = 1;
  while (m < n) m *= 2;
  if (m != m_leaves) {
    m_leaves = m;
    m_crcs.assign(2 * m, 0);
    m_lengths.assign(2 * m, 0);
    for (size_t i = 0; i < n; ++i) {
      m_crcs[m + i] = (*this)[i].crc;
      m_lengths[m + i] = (*this)[i].bytes.size();
    }
    for (size_t k = m - 1; k >= 1; --k) sum_node(m_crcs, m_lengths, k);
    return {m_crcs[1], m_lengths[1]};
  }
  // The leaves that differ from the pieces, then their parents level by
  // level (in order, each once).
  std::vector<size_t> level;
  for (size_t i = 0; i < m; ++i) {
    const uint32_t crc = i < n ? (*this)[i].crc : 0;
    const uint64_t length = i < n ? (*this)[i].bytes.size() : 0;
    if (m_crcs[m + i] == crc && m_lengths[m + i] == length) continue;
    m_crcs[m + i] = crc;
    m_lengths[m + i] = length;
    level.push_back(m + i);
  }
  while (!level.empty() && level.front() > 1) {
    size_t out = 0;
    for (const size_t k : level)
      if (out == 0 || level[out - 1] != k / 2) level[out++] = k / 2;
    level.resize(out);
    for (const size_t k : level) sum_node(m_crcs, m_lengths, k);
  }
  return {m_crcs[1], m_lengths[1]};
}

// Groups of a part: which pieces an update writes again.
using GROUPS = std::set<size_t>;

// Runs job(i) for every i below `count` (gen_run_jobs): on the process's
// worker threads when there are at least ini nlx_image_threads_least_pieces
// of them (64: fewer cost more on threads than they save), in order on this
// thread otherwise.
void run_jobs(size_t count, const std::function<void(size_t)>& job)
{
  const size_t least = size_t(std::max(1, cfg_get_int_value("nlx_image_threads_least_pieces", 64)));
  gen_run_jobs(count, job, count < least ? 1 : gen_worker_thread_count());
}

}  // namespace

// The names of one namespace: its head (root, name count) and its runs of
// ids, with the change stamps they were written at.
struct NAMES_OF {
  uint64_t stamp = 0;
  std::vector<uint64_t> run_stamps;
  std::vector<uint32_t> counts;
  PIECE head;
  PART runs;
};

struct NLX_DESIGN_IMAGE::IMPL final : OWLT::TRAIT_LISTENER {
  const NLX_DESIGN& design;
  // What the pieces were made for.
  const NLX_ATOM_NETLIST* netlist = nullptr;
  std::vector<const ARX_NAMESPACE*> namespaces;
  boost::unordered_flat_map<const ARX_NAMESPACE*, uint32_t> ns_index;
  std::vector<NLX_ATOM_NODE*> nodes;
  std::vector<NLX_ATOM_ID> ids;  // of `nodes`, as last written
  NLX_NODE_POSITIONS pos;
  boost::unordered_flat_map<NLX_ATOM_ID, uint32_t> by_id;
  uint64_t rewrites = 0;
  size_t records = 0, ports = 0, split_words = 0, flag_bytes = 0;

  // Sections written whole: (tag, payload), before and after the atoms'.
  std::vector<std::pair<std::string, PIECE>> before, after;
  PIECE netl_head, netl_tail;
  PART netl;
  PART plac;
  PIECE conn_count, conn_ground;
  PART conn;
  PIECE record_count, tables_head, port_ns_count, split_head, flags_count, twins_dorlets;
  PART record_pieces, port_pieces, port_ns_pieces, split_pieces, flag_pieces;
  // The names.
  PIECE namespace_count;
  std::vector<NAMES_OF> names;
  // The traits: whether the section is there (the process has definitions),
  // the definitions written and their places, the values per run of atoms
  // with their counts and the objects that have them.
  bool traits = false;
  size_t definitions = 0;
  NLX_TRAIT_INDEX def_index;
  PIECE trait_head, trait_count;
  PART trait_pieces;
  std::vector<uint64_t> trait_counts;
  std::vector<std::vector<const void*>> trait_objects;
  boost::unordered_flat_map<const void*, uint32_t> trait_group_of;
  // What the trait table told since the last write.
  boost::unordered_flat_set<const NLX_ATOM_NODE*> trait_nodes;
  boost::unordered_flat_set<const void*> trait_forgotten;

  // Counted by the threads that serialise pieces side by side.
  std::atomic<size_t> pieces_written{0};
  std::atomic<uint64_t> bytes_written{0};

  explicit IMPL(const NLX_DESIGN& d) : design(d) { OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get().add_listener(this); }
  ~IMPL() override { OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get().remove_listener(this); }
  IMPL(const IMPL&) = delete;
  IMPL& operator=(const IMPL&) = delete;

  // ---- the trait table's writes
  void on_definition_made(const OWLT::DETAIL::DEFINITION&) override {}
  void on_value_written(const OWLT::DETAIL::DEFINITION& def, const void* object) override
  {
    switch (def.kind()) {
      case OWLT::OBJECT_KIND::NODE: trait_nodes.insert(static_cast<const NLX_ATOM_NODE*>(object)); break;
      case OWLT::OBJECT_KIND::ITERM:
        trait_nodes.insert(static_cast<const NLX_ATOM_ITERM*>(object)->get_my_node());
        break;
      case OWLT::OBJECT_KIND::OTERM:
        trait_nodes.insert(static_cast<const NLX_ATOM_OTERM*>(object)->get_my_node());
        break;
    }
  }
  void on_object_forgotten(const void* object) override { trait_forgotten.insert(object); }

  void set(PIECE& p, std::string bytes)
  {
    p.bytes = std::move(bytes);
    p.crc = ZTL::crc32_bytes(p.bytes.data(), p.bytes.size());
    p.hash = ztl_hash64(p.bytes.data(), p.bytes.size());
    ++pieces_written;
    bytes_written += p.bytes.size();
  }
  template <class F>
  void write(PIECE& p, F&& f)
  {
    ZTL_SERIAL_WRITER w = ZTL_SERIAL_WRITER::payload_only();
    f(w);
    set(p, w.payload());
  }

  // The sections written whole, taken from an image of them alone.
  void write_whole_sections()
  {
    NLX_IMAGE_SCOPE scope;
    scope.sections = written_whole;
    const std::string image = nlx_design_to_image(design, scope);
    before.clear();
    after.clear();
    for (const ZTL_SERIAL_SECTION_VIEW& v : ztl_serial_sections(image)) {
      auto& list = written_before_atoms(v.tag) ? before : after;
      list.emplace_back(v.tag, PIECE{});
      set(list.back().second, std::string(v.raw.substr(16)));
    }
  }

  // ---- atoms

  void write_node_group(size_t g)
  {
    const size_t end = std::min(nodes.size(), (g + 1) * kNodes);
    write(netl[g], [&](ZTL_SERIAL_WRITER& w) {
      for (size_t i = g * kNodes; i < end; ++i) nlx_write_node(w, nodes[i], netlist->get_namespace(), ns_index);
    });
    write(plac[g], [&](ZTL_SERIAL_WRITER& w) {
      for (size_t i = g * kNodes; i < end; ++i) nlx_write_placement(w, nodes[i]);
    });
    std::vector<uint32_t> edges;
    for (size_t i = g * kNodes; i < end; ++i) nlx_collect_edges(nodes[i], pos, &edges);
    write(conn[g], [&](ZTL_SERIAL_WRITER& w) {
      if (!edges.empty()) w.raw(edges.data(), edges.size() * 4);
    });
  }

  void write_atom_frame()
  {
    write(netl_head, [&](ZTL_SERIAL_WRITER& w) {
      w.u32(1);
      auto it = netlist->get_namespace() ? ns_index.find(netlist->get_namespace()) : ns_index.end();
      w.u32(it == ns_index.end() ? 0xFFFFFFFFu : it->second);
      w.boolean(netlist->is_modifiable());
      w.i32(-1);
      w.u32(0xFFFFFFFFu);
      w.u64(nodes.size());
    });
    write(netl_tail, [&](ZTL_SERIAL_WRITER& w) { nlx_write_netlist_tail(w, *netlist); });
    uint64_t words = 0;
    for (const PIECE& p : conn) words += p.bytes.size() / 4;
    write(conn_count, [&](ZTL_SERIAL_WRITER& w) { w.u64(words); });
    write(conn_ground, [&](ZTL_SERIAL_WRITER& w) { nlx_write_ground(w, *netlist, pos); });
  }

  // ---- names

  // The runs of names whose stamps moved since they were written (all of
  // them with `all`), and the heads of their namespaces. The runs are
  // serialised side by side, the heads after them (they hold the counts).
  void write_names(bool all)
  {
    names.resize(namespaces.size());
    if (all) write(namespace_count, [&](ZTL_SERIAL_WRITER& w) { w.u32(uint32_t(namespaces.size())); });
    std::vector<size_t> heads;
    std::vector<std::pair<size_t, size_t>> runs_written;  // (namespace, run)
    for (size_t i = 0; i < namespaces.size(); ++i) {
      const ARX_NAMESPACE& ns = *namespaces[i];
      NAMES_OF& x = names[i];
      if (!all && ns.change_stamp() == x.stamp) continue;
      heads.push_back(i);
      const size_t runs = ns.run_count();
      x.runs.resize(runs);
      x.counts.resize(runs);
      for (size_t r = 0; r < runs; ++r)
        if (all || r >= x.run_stamps.size() || ns.run_stamp(r) != x.run_stamps[r]) runs_written.emplace_back(i, r);
    }
    run_jobs(runs_written.size(), [&](size_t k) {
      const auto [i, r] = runs_written[k];
      const ARX_NAMESPACE& ns = *namespaces[i];
      NAMES_OF& x = names[i];
      const uint32_t first = uint32_t(r * ARX_NAMESPACE::k_names_per_run);
      write(x.runs[r], [&](ZTL_SERIAL_WRITER& w) {
        x.counts[r] = nlx_write_names(&w, ns, first, first + ARX_NAMESPACE::k_names_per_run);
      });
    });
    for (const size_t i : heads) {
      const ARX_NAMESPACE& ns = *namespaces[i];
      NAMES_OF& x = names[i];
      const size_t runs = ns.run_count();
      x.run_stamps.resize(runs);
      for (size_t r = 0; r < runs; ++r) x.run_stamps[r] = ns.run_stamp(r);
      uint64_t count = 0;
      for (uint32_t c : x.counts) count += c;
      write(x.head, [&](ZTL_SERIAL_WRITER& w) { nlx_write_namespace_head(w, ns, count); });
      x.stamp = ns.change_stamp();
    }
  }

  // ---- traits

  // The trait values of the groups `written`, serialised side by side: each
  // group's objects leave the map of objects to groups first, and come back
  // with the group's new objects in the groups' order after.
  void write_trait_groups(const OWLT::TRAIT_TABLE& table, const std::vector<size_t>& written)
  {
    for (const size_t g : written) {
      for (const void* o : trait_objects[g])
        if (const auto it = trait_group_of.find(o); it != trait_group_of.end() && it->second == g)
          trait_group_of.erase(it);
      trait_objects[g].clear();
    }
    run_jobs(written.size(), [&](size_t k) {
      const size_t g = written[k];
      const size_t end = std::min(nodes.size(), (g + 1) * kNodes);
      write(trait_pieces[g], [&](ZTL_SERIAL_WRITER& w) {
        trait_counts[g] = nlx_write_trait_values(w, table, def_index, 0, nodes.data() + g * kNodes, end - g * kNodes,
                                                 &trait_objects[g]);
      });
    });
    for (const size_t g : written)
      for (const void* o : trait_objects[g]) trait_group_of[o] = uint32_t(g);
  }

  // The values of the groups `dirty` (of every group with `all`), and the
  // definitions when more were made. Without definitions there is no
  // section, and no object has a value: every group is empty.
  void write_traits(const GROUPS& dirty, bool all)
  {
    const OWLT::TRAIT_TABLE& table = OWLT::GLOBAL_TRAIT_TABLE_ACCESSOR::get();
    const size_t made = table.definitions().size();
    const size_t groups = (nodes.size() + kNodes - 1) / kNodes;
    if (all) {
      trait_pieces.assign(groups, {});
      trait_counts.assign(groups, 0);
      trait_objects.assign(groups, {});
      trait_group_of.clear();
      for (PIECE& p : trait_pieces) set(p, {});
      traits = false;
      definitions = 0;
    }
    trait_nodes.clear();
    trait_forgotten.clear();
    if (made == 0) return;
    if (!traits || made != definitions)
      write(trait_head, [&](ZTL_SERIAL_WRITER& w) { nlx_write_trait_definitions(w, table, &def_index); });
    definitions = made;
    std::vector<size_t> written;
    if (all) {
      for (size_t g = 0; g < groups; ++g) written.push_back(g);
    } else {
      written.assign(dirty.begin(), dirty.end());
    }
    write_trait_groups(table, written);
    traits = true;
    uint64_t count = 0;
    for (uint64_t c : trait_counts) count += c;
    write(trait_count, [&](ZTL_SERIAL_WRITER& w) { w.u64(count); });
  }

  // The groups whose trait values the trait table told were written.
  void add_trait_groups(GROUPS* groups) const
  {
    for (const NLX_ATOM_NODE* n : trait_nodes)
      if (const auto it = pos.find(n); it != pos.end()) groups->insert(it->second / kNodes);
    for (const void* o : trait_forgotten)
      if (const auto it = trait_group_of.find(o); it != trait_group_of.end()) groups->insert(it->second);
  }

  // ---- routing

  // A piece of an array to serialise: bytes of the array's data.
  struct ARRAY_PIECE {
    PIECE* piece;
    const char* bytes;
    size_t size;
  };

  // The pieces of the groups `dirty` of an array of `n` items, `per` to a
  // piece, after resizing the part to the array's size (the groups a change
  // of size touched are written too).
  template <class T>
  void plan_array(PART& part, const T* data, size_t n, size_t old_n, size_t per, GROUPS dirty,
                  std::vector<ARRAY_PIECE>* out)
  {
    const size_t groups = (n + per - 1) / per;
    if (n != old_n || part.size() != groups)
      for (size_t g = std::min(n, old_n) / per; g < groups; ++g) dirty.insert(g);
    part.resize(groups);
    for (size_t g : dirty) {
      if (g >= groups) continue;
      const size_t end = std::min(n, (g + 1) * per);
      out->push_back({&part[g], reinterpret_cast<const char*>(data + g * per), (end - g * per) * sizeof(T)});
    }
  }

  void write_routing(const GROUPS& records_dirty, const GROUPS& ports_dirty, const GROUPS& port_ns_dirty,
                     const GROUPS& split_dirty, const GROUPS& flags_dirty)
  {
    const NLX_RE_ROUTING& rt = design.routing();
    std::vector<ARRAY_PIECE> pieces;
    write(record_count, [&](ZTL_SERIAL_WRITER& w) { w.u64(rt.records().size()); });
    plan_array(record_pieces, rt.records().data(), rt.records().size(), records, kRecords, records_dirty, &pieces);
    records = rt.records().size();
    write(tables_head, [&](ZTL_SERIAL_WRITER& w) {
      w.i32(rt.header().first_root);
      w.i32(rt.header().last_root);
      w.i32(rt.header().free_head);
      w.i32(rt.header().free_count);
      w.u64(rt.port_info().size());
    });
    plan_array(port_pieces, rt.port_info().data(), rt.port_info().size(), ports, kPorts, ports_dirty, &pieces);
    write(port_ns_count, [&](ZTL_SERIAL_WRITER& w) { w.u64(rt.port_namespaces().size()); });
    plan_array(port_ns_pieces, rt.port_namespaces().data(), rt.port_namespaces().size(), ports, kPortNamespaces,
               port_ns_dirty, &pieces);
    ports = rt.port_info().size();
    write(split_head, [&](ZTL_SERIAL_WRITER& w) {
      w.u64(rt.split_bits().size());
      w.u64(rt.split_bits().words().size());
    });
    plan_array(split_pieces, rt.split_bits().words().data(), rt.split_bits().words().size(), split_words, kSplitWords,
               split_dirty, &pieces);
    split_words = rt.split_bits().words().size();
    write(flags_count, [&](ZTL_SERIAL_WRITER& w) { w.u64(rt.flag_bytes().size()); });
    plan_array(flag_pieces, rt.flag_bytes().data(), rt.flag_bytes().size(), flag_bytes, kFlagBytes, flags_dirty,
               &pieces);
    flag_bytes = rt.flag_bytes().size();
    write(twins_dorlets, [&](ZTL_SERIAL_WRITER& w) { nlx_write_twins_and_dorlets(w, rt); });
    run_jobs(pieces.size(), [&](size_t k) { set(*pieces[k].piece, std::string(pieces[k].bytes, pieces[k].size)); });
  }

  // ---- the whole image

  void build()
  {
    pieces_written = 0;
    bytes_written = 0;
    netlist = &design.netlist();
    namespaces.clear();
    ns_index.clear();
    for (const auto& ns : design.namespaces()) {
      ns_index.emplace(ns.get(), uint32_t(namespaces.size()));
      namespaces.push_back(ns.get());
    }
    nodes = netlist->raw_nodes();
    ids.clear();
    pos.clear();
    by_id.clear();
    pos.reserve(nodes.size());
    by_id.reserve(nodes.size());
    for (NLX_ATOM_NODE* n : nodes) {
      by_id.emplace(n->get_id(), uint32_t(ids.size()));
      pos.emplace(n, uint32_t(ids.size()));
      ids.push_back(n->get_id());
    }
    rewrites = design.routing().unheard_rewrites();
    write_whole_sections();
    names.clear();
    write_names(true);
    const size_t groups = (nodes.size() + kNodes - 1) / kNodes;
    netl.assign(groups, {});
    plac.assign(groups, {});
    conn.assign(groups, {});
    run_jobs(groups, [&](size_t g) { write_node_group(g); });
    write_atom_frame();
    write_traits({}, true);
    records = ports = split_words = flag_bytes = 0;
    record_pieces.clear();
    port_pieces.clear();
    port_ns_pieces.clear();
    split_pieces.clear();
    flag_pieces.clear();
    write_routing({}, {}, {}, {}, {});
  }

  std::string update(const NLX_IMAGE_CHANGES& changes)
  {
    pieces_written = 0;
    bytes_written = 0;
    if (nlx_design_image_schema(design) != 1) return "the design has blocks";
    if (&design.netlist() != netlist) return "the design has another netlist";
    if (design.namespaces().size() != namespaces.size()) return "namespaces were added or removed";
    for (size_t i = 0; i < namespaces.size(); ++i)
      if (design.namespaces()[i].get() != namespaces[i]) return "namespaces were added or removed";
    const std::vector<NLX_ATOM_NODE*>& now = netlist->raw_nodes();
    if (now.size() != nodes.size() ||
        (!now.empty() && std::memcmp(now.data(), nodes.data(), now.size() * sizeof(NLX_ATOM_NODE*)) != 0))
      return "atoms were added, removed or reordered";
    if (design.routing().unheard_rewrites() != rewrites) return "the routing was rewritten unheard";

    // The atoms written, and the drivers of their inputs (whose lists of
    // connections name the atoms' inputs by their slots).
    GROUPS node_groups;
    std::vector<uint32_t> touched;
    for (NLX_ATOM_ID id : changes.atoms) {
      const auto it = by_id.find(id);
      if (it == by_id.end()) continue;  // an atom no longer (or never) in the netlist
      touched.push_back(it->second);
    }
    for (uint32_t p : touched) {
      node_groups.insert(p / kNodes);
      for (const NLX_ATOM_ITERM* t : nodes[p]->iterms())
        if (const NLX_ATOM_OTERM* o = t->get_source()) {
          const auto d = pos.find(o->get_my_node());
          if (d != pos.end()) node_groups.insert(d->second / kNodes);
        }
    }
    // Ids change only through a write (heard, with both ids).
    for (uint32_t p : touched)
      if (ids[p] != nodes[p]->get_id()) {
        by_id.erase(ids[p]);
        ids[p] = nodes[p]->get_id();
        by_id[ids[p]] = p;
      }
    write_whole_sections();
    write_names(false);
    const std::vector<size_t> written(node_groups.begin(), node_groups.end());
    run_jobs(written.size(), [&](size_t k) { write_node_group(written[k]); });
    write_atom_frame();
    // Trait values are written by atom id and slot: a written atom's group
    // is written again too.
    add_trait_groups(&node_groups);
    write_traits(node_groups, false);

    GROUPS records_dirty, ports_dirty, port_ns_dirty, split_dirty, flags_dirty;
    for (int32_t r : changes.records) {
      if (r < 0) continue;
      records_dirty.insert(size_t(r) / kRecords);
      split_dirty.insert(size_t(r) / 32 / kSplitWords);
      flags_dirty.insert(size_t(r) / 2 / kFlagBytes);
    }
    for (int32_t p : changes.ports) {
      if (p < 0) continue;
      ports_dirty.insert(size_t(p) / kPorts);
      port_ns_dirty.insert(size_t(p) / kPortNamespaces);
    }
    write_routing(records_dirty, ports_dirty, port_ns_dirty, split_dirty, flags_dirty);
    return "";
  }

  std::vector<ZTL_SERIAL_PIECEWISE_SECTION> sections() const
  {
    std::vector<ZTL_SERIAL_PIECEWISE_SECTION> out;
    // A section of pieces and runs, with its payload's CRC-32 and length.
    ZTL_SERIAL_PIECEWISE_SECTION s;
    auto begin = [&](std::string tag) {
      s = {};
      s.tag = std::move(tag);
      s.summed = true;
    };
    auto add_sum = [&](uint32_t crc, uint64_t length) {
      if (length != 0) s.payload_crc = ZTL::crc32_combine(s.payload_crc, crc, length);
      s.payload_length += length;
    };
    auto piece = [&](const PIECE& p) {
      s.payload.push_back(ZTL_SERIAL_PIECE{p.bytes, p.crc, p.hash});
      add_sum(p.crc, p.bytes.size());
    };
    auto part = [&](const PART& run) {
      for (const PIECE& p : run) s.payload.push_back(ZTL_SERIAL_PIECE{p.bytes, p.crc, p.hash});
      const auto [crc, length] = run.sum();
      add_sum(crc, length);
    };
    auto end_section = [&] { out.push_back(std::move(s)); };
    auto whole = [&](const std::pair<std::string, PIECE>& section) {
      begin(section.first);
      piece(section.second);
      end_section();
    };
    // The device, the names, the rest of the sections before the atoms'.
    size_t k = 0;
    for (; k < before.size() && before[k].first == "DEVC"; ++k) whole(before[k]);
    begin("NAMS");
    piece(namespace_count);
    for (const NAMES_OF& x : names) {
      piece(x.head);
      part(x.runs);
    }
    end_section();
    for (; k < before.size(); ++k) whole(before[k]);
    begin("NETL");
    piece(netl_head);
    part(netl);
    piece(netl_tail);
    end_section();
    begin("PLAC");
    part(plac);
    end_section();
    begin("CONN");
    piece(conn_count);
    part(conn);
    piece(conn_ground);
    end_section();
    // The sections after the atoms', the traits before the routing graph's
    // identity.
    for (const auto& section : after)
      if (section.first != NLX_ROUTING_GRAPH_SECTION) whole(section);
    if (traits) {
      begin("TRAT");
      piece(trait_head);
      piece(trait_count);
      part(trait_pieces);
      end_section();
    }
    for (const auto& section : after)
      if (section.first == NLX_ROUTING_GRAPH_SECTION) whole(section);
    begin("ROUT");
    piece(record_count);
    part(record_pieces);
    piece(tables_head);
    part(port_pieces);
    piece(port_ns_count);
    part(port_ns_pieces);
    piece(split_head);
    part(split_pieces);
    piece(flags_count);
    part(flag_pieces);
    piece(twins_dorlets);
    end_section();
    return out;
  }
};

NLX_DESIGN_IMAGE::NLX_DESIGN_IMAGE(const NLX_DESIGN& design) : m(std::make_unique<IMPL>(design)) { m->build(); }

NLX_DESIGN_IMAGE::~NLX_DESIGN_IMAGE() = default;

const NLX_DESIGN& NLX_DESIGN_IMAGE::design() const { return m->design; }

std::string NLX_DESIGN_IMAGE::update(const NLX_IMAGE_CHANGES& changes) { return m->update(changes); }

std::vector<ZTL_SERIAL_PIECEWISE_SECTION> NLX_DESIGN_IMAGE::sections() const { return m->sections(); }

std::string NLX_DESIGN_IMAGE::flat() const
{
  return ztl_serial_assemble_pieces(NLX_DESIGN_KIND, 1, m->sections()).flat();
}

std::string NLX_DESIGN_IMAGE::compare_with_whole() const
{
  const std::string whole = nlx_design_to_image(m->design);
  const std::string mine = flat();
  if (whole == mine) return "";
  std::vector<ZTL_SERIAL_SECTION_VIEW> a, b;
  try {
    a = ztl_serial_sections(whole);
    b = ztl_serial_sections(mine);
  } catch (const ZTL_SERIAL_ERROR& e) {
    return e.what();
  }
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    if (i >= a.size() || i >= b.size() || a[i].tag != b[i].tag)
      return fmt::format("section {} is '{}' in the whole image and '{}' in the pieces", i,
                         i < a.size() ? a[i].tag : "", i < b.size() ? b[i].tag : "");
    if (a[i].raw != b[i].raw) return fmt::format("section '{}' differs", a[i].tag);
  }
  return "the file headers differ";
}

size_t NLX_DESIGN_IMAGE::pieces_written() const { return m->pieces_written; }

uint64_t NLX_DESIGN_IMAGE::bytes_written() const { return m->bytes_written; }

size_t NLX_DESIGN_IMAGE::piece_count() const
{
  size_t n = 0;
  for (const ZTL_SERIAL_PIECEWISE_SECTION& s : m->sections()) n += s.payload.size();
  return n;
}
