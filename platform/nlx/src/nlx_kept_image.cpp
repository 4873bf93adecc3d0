// The design image kept in pieces (nlx_kept_image.h).
//
// The image of a design without blocks is, in order: the sections written
// whole every time (DEVC, NAMS, ASGN, IFCS), the atoms' sections (NETL: the
// netlist's fields, its atoms, its own tail; PLAC; CONN: the connection
// count, the connections out of each atom, the ground output), the other
// sections written whole (BCFG, RCKD, TRAT, RGID), and the routing (ROUT:
// the records, then the tables). Atoms go into pieces of kNodes in the
// netlist's order, records and table entries into pieces of a fixed count
// by index, so that a written atom or record names its piece.
#include "nlx/nlx_kept_image.h"

#include <algorithm>
#include <cstring>
#include <set>

#include <fmt/format.h>

#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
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

// The sections between which the atoms' sections lie, written whole.
bool written_before_atoms(std::string_view tag)
{
  return tag == "DEVC" || tag == "NAMS" || tag == "ASGN" || tag == "IFCS";
}
bool written_whole(std::string_view tag)
{
  if (tag == NLX_ROUTING_GRAPH_SECTION) return true;
  return tag != "NETL" && tag != "PLAC" && tag != "CONN" && !nlx_is_routing_section(tag);
}

struct PIECE {
  std::string bytes;
  uint32_t crc = 0;
  uint64_t hash = 0;
};

using PART = std::vector<PIECE>;

// Groups of a part: which pieces an update writes again.
using GROUPS = std::set<size_t>;

}  // namespace

struct NLX_DESIGN_IMAGE::IMPL {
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

  size_t pieces_written = 0;
  uint64_t bytes_written = 0;

  explicit IMPL(const NLX_DESIGN& d) : design(d) {}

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

  // ---- routing

  // Writes the groups `dirty` of an array of `n` items, `per` to a piece,
  // after resizing the part to the array's size (the groups a change of
  // size touched are written too).
  template <class T>
  void write_array(PART& part, const T* data, size_t n, size_t old_n, size_t per, GROUPS dirty)
  {
    const size_t groups = (n + per - 1) / per;
    if (n != old_n || part.size() != groups)
      for (size_t g = std::min(n, old_n) / per; g < groups; ++g) dirty.insert(g);
    part.resize(groups);
    for (size_t g : dirty) {
      if (g >= groups) continue;
      const size_t end = std::min(n, (g + 1) * per);
      std::string bytes(reinterpret_cast<const char*>(data + g * per), (end - g * per) * sizeof(T));
      set(part[g], std::move(bytes));
    }
  }

  void write_routing(const GROUPS& records_dirty, const GROUPS& ports_dirty, const GROUPS& port_ns_dirty,
                     const GROUPS& split_dirty, const GROUPS& flags_dirty)
  {
    const NLX_RE_ROUTING& rt = design.routing();
    write(record_count, [&](ZTL_SERIAL_WRITER& w) { w.u64(rt.records().size()); });
    write_array(record_pieces, rt.records().data(), rt.records().size(), records, kRecords, records_dirty);
    records = rt.records().size();
    write(tables_head, [&](ZTL_SERIAL_WRITER& w) {
      w.i32(rt.header().first_root);
      w.i32(rt.header().last_root);
      w.i32(rt.header().free_head);
      w.i32(rt.header().free_count);
      w.u64(rt.port_info().size());
    });
    write_array(port_pieces, rt.port_info().data(), rt.port_info().size(), ports, kPorts, ports_dirty);
    write(port_ns_count, [&](ZTL_SERIAL_WRITER& w) { w.u64(rt.port_namespaces().size()); });
    write_array(port_ns_pieces, rt.port_namespaces().data(), rt.port_namespaces().size(), ports, kPortNamespaces,
                port_ns_dirty);
    ports = rt.port_info().size();
    write(split_head, [&](ZTL_SERIAL_WRITER& w) {
      w.u64(rt.split_bits().size());
      w.u64(rt.split_bits().words().size());
    });
    write_array(split_pieces, rt.split_bits().words().data(), rt.split_bits().words().size(), split_words, kSplitWords,
                split_dirty);
    split_words = rt.split_bits().words().size();
    write(flags_count, [&](ZTL_SERIAL_WRITER& w) { w.u64(rt.flag_bytes().size()); });
    write_array(flag_pieces, rt.flag_bytes().data(), rt.flag_bytes().size(), flag_bytes, kFlagBytes, flags_dirty);
    flag_bytes = rt.flag_bytes().size();
    write(twins_dorlets, [&](ZTL_SERIAL_WRITER& w) { nlx_write_twins_and_dorlets(w, rt); });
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
    const size_t groups = (nodes.size() + kNodes - 1) / kNodes;
    netl.assign(groups, {});
    plac.assign(groups, {});
    conn.assign(groups, {});
    for (size_t g = 0; g < groups; ++g) write_node_group(g);
    write_atom_frame();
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
    for (size_t g : node_groups) write_node_group(g);
    write_atom_frame();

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
    auto view = [](const PIECE& p) { return ZTL_SERIAL_PIECE{p.bytes, p.crc, p.hash}; };
    std::vector<ZTL_SERIAL_PIECEWISE_SECTION> out;
    for (const auto& [tag, piece] : before) out.push_back({tag, {view(piece)}});
    ZTL_SERIAL_PIECEWISE_SECTION s{"NETL", {view(netl_head)}};
    for (const PIECE& p : netl) s.payload.push_back(view(p));
    s.payload.push_back(view(netl_tail));
    out.push_back(std::move(s));
    s = {"PLAC", {}};
    for (const PIECE& p : plac) s.payload.push_back(view(p));
    out.push_back(std::move(s));
    s = {"CONN", {view(conn_count)}};
    for (const PIECE& p : conn) s.payload.push_back(view(p));
    s.payload.push_back(view(conn_ground));
    out.push_back(std::move(s));
    for (const auto& [tag, piece] : after) out.push_back({tag, {view(piece)}});
    s = {"ROUT", {view(record_count)}};
    auto add = [&](const PART& part) {
      for (const PIECE& p : part) s.payload.push_back(view(p));
    };
    add(record_pieces);
    s.payload.push_back(view(tables_head));
    add(port_pieces);
    s.payload.push_back(view(port_ns_count));
    add(port_ns_pieces);
    s.payload.push_back(view(split_head));
    add(split_pieces);
    s.payload.push_back(view(flags_count));
    add(flag_pieces);
    s.payload.push_back(view(twins_dorlets));
    out.push_back(std::move(s));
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
