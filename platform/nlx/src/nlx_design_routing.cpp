// The routing sections of a design image.
//
// A design without blocks keeps its routing in one section, "ROUT": the
// record array, the header and the per-record tables, as they are.
//
// A design with blocks (partitions) keeps each block netlist's share of the
// routing apart (image schema 2):
//   RTAB  the tables of the whole forest (record count, header, port table,
//         split bits, flags, twin overflow, dorlets), the free records, the
//         records owned by the top netlist, and the list of block netlists
//         that have a share;
//   Rxyz  one section per such block netlist (xyz: its index among the
//         design's netlists, base 36): the records it owns, and its entries.
// A record is owned by the innermost netlist that holds every port of its
// subtree (its own port included); a record whose subtree has no port takes
// its parent's owner, a root without any the top netlist's. So a block owns
// the routes between its own atoms and, of a route that crosses its
// boundary, the branches that serve only its sinks; the pieces that serve
// both sides (a tree's trunk, the root of a route coming from outside)
// belong to the netlist around it: these are the crossing pieces.
// An entry is a record of a block's share whose parent lies outside the
// share: where the share hangs from a crossing piece. Each entry is keyed by
// the boundary port (an input port of the block) through which its net
// enters the block, or by no port when the net's source lies in the block.
//
// Every record keeps its index and its five words, so loading puts the
// sections together into exactly the forest that was saved.
#include <fmt/format.h>

#include "nlx/nlx_design.h"
#include "nlx_internal.h"
#include "ztl/ztl_serial.h"

namespace {

constexpr uint32_t NO_PORT = 0xFFFFFFFFu;
// Block netlists with an index beyond three base-36 digits share the top's
// section (no design comes near it).
constexpr size_t k_max_section_index = 36 * 36 * 36 - 1;

struct OWNED_RECORD {
  int32_t id;
  NLX_RE_ROUTING_RECORD words;
};
static_assert(sizeof(OWNED_RECORD) == 24);

struct ENTRY {
  int32_t record;
  uint32_t port_atom;  // NO_PORT when the net's source lies in the block
};
static_assert(sizeof(ENTRY) == 8);

// The netlist tree of a design: parent and depth of each netlist index.
struct NETLIST_TREE {
  std::vector<int32_t> parent, depth;
  boost::unordered_flat_map<const NLX_ATOM_NETLIST*, int32_t> index;

  explicit NETLIST_TREE(const std::vector<NLX_ATOM_NETLIST*>& netlists)
  {
    for (size_t i = 0; i < netlists.size(); ++i) index.emplace(netlists[i], int32_t(i));
    parent.assign(netlists.size(), -1);
    depth.assign(netlists.size(), 0);
    for (size_t i = 1; i < netlists.size(); ++i) {
      const NLX_ATOM_NODE* box = netlists[i]->get_parent_blackbox();
      auto up = box ? index.find(box->get_parent_netlist()) : index.end();
      parent[i] = up == index.end() ? 0 : up->second;
      depth[i] = depth[size_t(parent[i])] + 1;  // all_netlists lists parents first
    }
  }
  int32_t common(int32_t a, int32_t b) const
  {
    if (a < 0) return b;
    if (b < 0) return a;
    while (a != b) {
      if (depth[size_t(a)] >= depth[size_t(b)])
        a = parent[size_t(a)];
      else
        b = parent[size_t(b)];
    }
    return a;
  }
};

// The owner (netlist index) of every record; -1 for free records.
std::vector<int32_t> record_owners(const NLX_RE_ROUTING& rt, const NETLIST_TREE& tree)
{
  const int32_t n = rt.record_count();
  std::vector<int32_t> owner(size_t(n), -1);
  // The netlist of a record's own port (-1 for elements, virtual records
  // and ports outside the design's netlists).
  auto port_netlist = [&](int32_t r) -> int32_t {
    if (!rt.is_port_record(r)) return -1;
    const NLX_ATOM_TERM* t = rt.get_port_term(rt.raw_element(r));
    const NLX_ATOM_NODE* node = t ? t->get_my_node() : nullptr;
    auto it = node ? tree.index.find(node->get_parent_netlist()) : tree.index.end();
    return it == tree.index.end() ? -1 : it->second;
  };
  // Raw trees, walked without recursion: the ports' common netlist bottom-up,
  // then the owners of port-less subtrees top-down.
  // A damaged forest (a cycle) stops the walk; its records stay with the
  // top, and loading checks the forest as it always does.
  size_t roots = 0;
  for (int32_t root = rt.get_first_root(); root != -1 && ++roots <= size_t(n); root = rt.raw_next_sibling(root)) {
    std::vector<int32_t> order;  // pre-order
    std::vector<int32_t> stack{root};
    while (!stack.empty() && order.size() <= size_t(n)) {
      const int32_t r = stack.back();
      stack.pop_back();
      if (!rt.is_valid_id(r)) continue;
      order.push_back(r);
      for (int32_t c = rt.raw_first_child(r); c != -1 && stack.size() <= size_t(n); c = rt.raw_next_sibling(c))
        stack.push_back(c);
    }
    if (order.size() > size_t(n)) break;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      int32_t at = port_netlist(*it);
      size_t children = 0;
      for (int32_t c = rt.raw_first_child(*it); rt.is_valid_id(c) && ++children <= size_t(n); c = rt.raw_next_sibling(c))
        at = tree.common(at, owner[size_t(c)]);
      owner[size_t(*it)] = at;
    }
    for (int32_t r : order) {
      if (owner[size_t(r)] >= 0) continue;
      const int32_t p = rt.raw_parent(r);
      owner[size_t(r)] = p >= 0 ? owner[size_t(p)] : 0;
    }
  }
  for (int32_t& o : owner)
    if (o > int32_t(k_max_section_index)) o = 0;
  // Records the root chain does not reach (none in a consistent forest) stay
  // with the top.
  for (int32_t r = 0; r < n; ++r)
    if (owner[size_t(r)] < 0 && rt.is_used_record(r)) owner[size_t(r)] = 0;
  return owner;
}

// The input port of `block` through which the net of a sink enters it, or
// null when the net's source lies inside.
const NLX_ATOM_NODE* entry_port(const NLX_ATOM_ITERM* sink, const NLX_ATOM_NETLIST* block)
{
  for (size_t guard = 0; sink && guard < 256; ++guard) {
    const NLX_ATOM_OTERM* src = sink->get_source(NLX_TRAVERSE_LOCAL);
    if (!src) return nullptr;
    const NLX_ATOM_NODE* node = src->get_my_node();
    if (!node->is_port() || !node->is_input()) return nullptr;
    if (node->get_parent_netlist() == block) return node;
    sink = nlx_hier_get_equivalent_iterm(src);
  }
  return nullptr;
}

// The first input-port term in the subtree of `r`.
const NLX_ATOM_ITERM* first_sink_below(const NLX_RE_ROUTING& rt, int32_t r)
{
  std::vector<int32_t> stack{r};
  for (size_t steps = 0; !stack.empty() && steps <= size_t(rt.record_count()); ++steps) {
    const int32_t at = stack.back();
    stack.pop_back();
    if (rt.is_port_record(at) && rt.port_namespaces()[size_t(rt.raw_element(at))] == 8)
      if (const NLX_ATOM_TERM* t = rt.get_port_term(rt.raw_element(at)); t && t->get_my_node())
        return static_cast<const NLX_ATOM_ITERM*>(t);
    for (int32_t c = rt.raw_first_child(at); c != -1; c = rt.raw_next_sibling(c)) stack.push_back(c);
  }
  return nullptr;
}

std::string section_tag(size_t netlist_index)
{
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string tag = "R";
  for (size_t div : {36 * 36, 36, 1}) tag += digits[(netlist_index / div) % 36];
  return tag;
}

}  // namespace

void nlx_write_routing_tables(ZTL_SERIAL_WRITER& w, const NLX_RE_ROUTING& rt)
{
  w.i32(rt.header().first_root);
  w.i32(rt.header().last_root);
  w.i32(rt.header().free_head);
  w.i32(rt.header().free_count);
  w.pod_vector(rt.port_info());
  w.pod_vector(rt.port_namespaces());
  w.u64(rt.split_bits().size());
  w.pod_vector(rt.split_bits().words());
  w.pod_vector(rt.flag_bytes());
  nlx_write_twins_and_dorlets(w, rt);
}

void nlx_write_twins_and_dorlets(ZTL_SERIAL_WRITER& w, const NLX_RE_ROUTING& rt)
{
  std::vector<std::pair<int32_t, int32_t>> over(rt.twin_overflow().begin(), rt.twin_overflow().end());
  std::sort(over.begin(), over.end());
  w.pod_vector(over);
  std::vector<std::pair<int32_t, uint32_t>> dor(rt.dorlets().begin(), rt.dorlets().end());
  std::sort(dor.begin(), dor.end());
  w.pod_vector(dor);
}

NLX_ROUTING_TABLES nlx_read_routing_tables(ZTL_SERIAL_CURSOR& c)
{
  NLX_ROUTING_TABLES t;
  t.header.first_root = c.i32();
  t.header.last_root = c.i32();
  t.header.free_head = c.i32();
  t.header.free_count = c.i32();
  t.ports = c.pod_vector<NLX_RE_ROUTING_PORT_INFO>();
  t.port_ns = c.pod_vector<uint8_t>();
  t.split_size = c.u64();
  t.split_words = c.pod_vector<uint32_t>();
  t.flags = c.pod_vector<uint8_t>();
  t.overflow = c.pod_vector<std::pair<int32_t, int32_t>>();
  t.dorlets = c.pod_vector<std::pair<int32_t, uint32_t>>();
  return t;
}

bool nlx_names_routing_elements(const NLX_RE_ROUTING& rt, const std::vector<NLX_ATOM_NETLIST*>& netlists)
{
  for (int32_t r = 0; r < rt.record_count(); ++r)
    if (rt.is_routing_element(r)) return true;
  for (const NLX_ATOM_NETLIST* nl : netlists)
    for (const NLX_ATOM_NODE* n : nl->raw_nodes())
      if (NLX_RE_ROUTING::is_routing_element_value(int32_t(n->get_location_index()))) return true;
  return false;
}

bool nlx_routing_split_by_block(const NLX_DESIGN& design) { return design.all_netlists().size() > 1; }

std::string nlx_routing_section_tag(size_t netlist_index) { return section_tag(netlist_index); }

bool nlx_is_routing_section(std::string_view tag)
{
  if (tag == "ROUT" || tag == "RTAB" || tag == NLX_ROUTING_GRAPH_SECTION) return true;
  if (tag.size() != 4 || tag[0] != 'R') return false;
  for (char c : tag.substr(1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

void nlx_write_split_routing(ZTL_SERIAL_WRITER& w, const NLX_RE_ROUTING& rt,
                             const std::vector<NLX_ATOM_NETLIST*>& netlists)
{
  const NETLIST_TREE tree(netlists);
  const std::vector<int32_t> owner = record_owners(rt, tree);
  std::vector<std::vector<OWNED_RECORD>> owned(netlists.size());
  std::vector<OWNED_RECORD> free_records;
  for (int32_t r = 0; r < rt.record_count(); ++r) {
    const OWNED_RECORD rec{r, rt.records()[size_t(r)]};
    if (!rt.is_used_record(r))
      free_records.push_back(rec);
    else
      owned[size_t(owner[size_t(r)])].push_back(rec);
  }
  std::vector<uint32_t> shares;
  for (size_t i = 1; i < netlists.size(); ++i)
    if (!owned[i].empty()) shares.push_back(uint32_t(i));

  w.begin_section("RTAB");
  w.u64(uint64_t(rt.record_count()));
  nlx_write_routing_tables(w, rt);
  w.pod_vector(free_records);
  w.pod_vector(owned[0]);
  w.pod_vector(shares);
  w.end_section();

  for (uint32_t i : shares) {
    std::vector<ENTRY> entries;
    for (const OWNED_RECORD& rec : owned[i]) {
      const int32_t p = rec.words.parent;
      if (p < 0 || owner[size_t(p)] == int32_t(i)) continue;
      const NLX_ATOM_NODE* port = entry_port(first_sink_below(rt, rec.id), netlists[i]);
      entries.push_back({rec.id, port ? port->get_id() : NO_PORT});
    }
    w.begin_section(section_tag(i));
    w.u32(i);
    w.pod_vector(owned[i]);
    w.pod_vector(entries);
    w.end_section();
  }
}

NLX_SPLIT_ROUTING nlx_read_split_routing(const ZTL_SERIAL_READER& r, const std::vector<NLX_ATOM_NETLIST*>& netlists)
{
  NLX_SPLIT_ROUTING out;
  auto c = r.section("RTAB");
  const uint64_t count = c.u64();
  out.tables = nlx_read_routing_tables(c);
  auto free_records = c.pod_vector<OWNED_RECORD>();
  auto top_records = c.pod_vector<OWNED_RECORD>();
  auto shares = c.pod_vector<uint32_t>();
  c.expect_end();
  if (count > uint64_t(INT32_MAX)) c.fail(fmt::format("{} routing records are more than a routing holds", count));
  if (free_records.size() + top_records.size() > count)
    c.fail(fmt::format("more records than the routing's {}", count));

  out.records.assign(size_t(count), NLX_RE_ROUTING_RECORD{});
  std::vector<uint8_t> placed(size_t(count), 0);
  auto place = [&](const ZTL_SERIAL_CURSOR& at, const std::vector<OWNED_RECORD>& recs, bool used) {
    for (const OWNED_RECORD& rec : recs) {
      if (rec.id < 0 || uint64_t(rec.id) >= count)
        at.fail(fmt::format("routing record {} lies outside the routing's {} records", rec.id, count));
      if (placed[size_t(rec.id)]) at.fail(fmt::format("routing record {} is stored twice", rec.id));
      if ((rec.words.back_link != -1) != used)
        at.fail(fmt::format("routing record {} is stored as {} but is {}", rec.id, used ? "used" : "free",
                            used ? "free" : "used"));
      placed[size_t(rec.id)] = 1;
      out.records[size_t(rec.id)] = rec.words;
    }
  };
  place(c, free_records, false);
  place(c, top_records, true);
  uint32_t previous = 0;
  for (uint32_t i : shares) {
    if (i <= previous || i >= netlists.size())
      c.fail(fmt::format("the routing names share {} of {} netlists", i, netlists.size()));
    previous = i;
    const std::string tag = section_tag(i);
    if (!r.has_section(tag)) c.fail(fmt::format("the routing share of netlist {} (section '{}') is missing", i, tag));
    auto s = r.section(tag);
    if (s.u32() != i) s.fail(fmt::format("section '{}' is not the share of netlist {}", tag, i));
    auto recs = s.pod_vector<OWNED_RECORD>();
    auto entries = s.pod_vector<ENTRY>();
    s.expect_end();
    place(s, recs, true);
    boost::unordered_flat_map<int32_t, bool> mine;
    for (const OWNED_RECORD& rec : recs) mine.emplace(rec.id, true);
    for (const ENTRY& e : entries) {
      if (!mine.contains(e.record)) s.fail(fmt::format("entry {} is not a record of the share", e.record));
      if (e.port_atom == NO_PORT) continue;
      const NLX_ATOM_NODE* port = netlists[i]->get_atom_by_id(e.port_atom);
      if (!port || !port->is_port())
        s.fail(fmt::format("entry {} names atom {}, which is no boundary port of the netlist", e.record, e.port_atom));
    }
    out.entries += entries.size();
  }
  for (uint64_t id = 0; id < count; ++id)
    if (!placed[size_t(id)]) c.fail(fmt::format("routing record {} is in no section", id));
  return out;
}
