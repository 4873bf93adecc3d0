// Partition designs and partition database files.
#include "zhd/zhd_partition_db.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "cfg/cfg.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_image_routing.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_listener.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "zhd/zhd_design.h"
#include "ztl/ztl_serial.h"

namespace {

ZHD_STATUS fail(std::string text) { return ZHD_STATUS::fail(std::move(text)); }

// Puts the process's atom-id counter back to its value at construction (a
// read aside leaves it alone: nothing to put back).
class ATOM_ID_COUNTER_GUARD {
public:
  ATOM_ID_COUNTER_GUARD() : m_aside(NLX_ASIDE_READ::active()), m_next(m_aside ? 0 : NLX_ATOM_NODE::get_next_id()) {}
  ~ATOM_ID_COUNTER_GUARD()
  {
    if (m_aside) return;
    NLX_ATOM_ALLOW_ID_MANIPULATION scope;
    NLX_ATOM_NODE::reset_next_id(m_next);
  }
  ATOM_ID_COUNTER_GUARD(const ATOM_ID_COUNTER_GUARD&) = delete;
  ATOM_ID_COUNTER_GUARD& operator=(const ATOM_ID_COUNTER_GUARD&) = delete;

private:
  bool m_aside;
  NLX_ATOM_ID m_next;
};

// The netlists at and below `netlist` in `design`.
std::unordered_set<const NLX_ATOM_NETLIST*> netlists_below(const NLX_DESIGN& design, const NLX_ATOM_NETLIST* netlist)
{
  std::unordered_set<const NLX_ATOM_NETLIST*> out;
  for (NLX_ATOM_NETLIST* nl : design.all_netlists())
    for (const NLX_ATOM_NETLIST* up = nl; up;) {
      if (up == netlist) {
        out.insert(nl);
        break;
      }
      const NLX_ATOM_NODE* box = up->get_parent_blackbox();
      up = box ? box->get_parent_netlist() : nullptr;
    }
  return out;
}

bool term_in(const NLX_ATOM_TERM* term, const std::unordered_set<const NLX_ATOM_NETLIST*>& netlists)
{
  return term && term->get_my_node() && netlists.contains(term->get_my_node()->get_parent_netlist());
}

// Counts the atoms (boundary ports included) and the placed ones.
std::pair<uint64_t, uint64_t> count_atoms(const std::unordered_set<const NLX_ATOM_NETLIST*>& netlists)
{
  uint64_t atoms = 0, placed = 0;
  for (const NLX_ATOM_NETLIST* nl : netlists)
    for (const NLX_ATOM_NODE* node : nl->cnodes(NLX_TRAVERSE_LOCAL)) {
      ++atoms;
      if (node->is_placed()) ++placed;
    }
  return {atoms, placed};
}

// The output through which a route enters the partition: the boundary port
// of the partition's netlist that drives one of the sinks inside.
NLX_ATOM_OTERM* entry_port(const std::vector<NLX_ATOM_ITERM*>& inside, const NLX_ATOM_NETLIST* netlist)
{
  for (NLX_ATOM_ITERM* sink : inside) {
    // Climb from the sink's own netlist to the partition's netlist.
    const NLX_ATOM_ITERM* at = sink;
    while (at) {
      NLX_ATOM_OTERM* src = at->get_source(NLX_TRAVERSE_LOCAL);
      if (!src) break;
      const NLX_ATOM_NODE* node = src->get_my_node();
      if (!node->is_port() || !node->is_input()) break;
      if (node->get_parent_netlist() == netlist) return src;
      // A port of a block further down: continue from the box input it pairs with.
      at = nlx_hier_get_equivalent_iterm(src);
    }
  }
  return nullptr;
}

// The input of the partition's output boundary port through which a net
// driven inside reaches `sink`, which lies outside (null when there is none).
NLX_ATOM_ITERM* exit_port(const NLX_ATOM_ITERM* sink, const NLX_ATOM_NETLIST* netlist)
{
  const NLX_ATOM_ITERM* at = sink;
  for (size_t guard = 0; at && guard < 256; ++guard) {
    NLX_ATOM_OTERM* src = at->get_source(NLX_TRAVERSE_LOCAL);
    if (!src) return nullptr;
    const NLX_ATOM_NODE* node = src->get_my_node();
    if (node->is_port()) {
      at = nlx_hier_get_equivalent_iterm(src);  // up from a block's input port to its box input
    } else if (node->is_box()) {
      NLX_ATOM_ITERM* inner = nlx_hier_get_equivalent_iterm(src);  // down to the block's output port
      if (inner && inner->get_my_node()->get_parent_netlist() == netlist) return inner;
      at = inner;
    } else {
      return nullptr;
    }
  }
  return nullptr;
}

// Keeps the routing of the partition (see the header) and drops the rest.
void split_routing(NLX_RE_ROUTING& routing, const NLX_ATOM_NETLIST* netlist,
                   const std::unordered_set<const NLX_ATOM_NETLIST*>& inside_netlists)
{
  for (int32_t root : routing.roots()) {
    if (!routing.is_used_record(root)) continue;
    NLX_ATOM_OTERM* source = routing.get_port_ref(root).get_oterm();
    std::vector<NLX_ATOM_ITERM*> inside, outside;
    for (int32_t leaf : routing.leaves(root)) {
      NLX_ATOM_ITERM* sink = routing.get_port_ref(leaf).get_iterm();
      if (!sink) continue;
      (term_in(sink, inside_netlists) ? inside : outside).push_back(sink);
    }
    const bool source_inside = term_in(source, inside_netlists);
    if (!source_inside && inside.empty()) {
      routing.erase_record(root);
      continue;
    }
    for (NLX_ATOM_ITERM* sink : outside) {
      // A net that leaves the partition keeps its branch to each sink
      // outside, ending at the output port it leaves through.
      NLX_ATOM_ITERM* exit = source_inside ? exit_port(sink, netlist) : nullptr;
      if (!exit) {
        routing.erase(sink);
        continue;
      }
      const NLX_RE_ROUTING::SINK_LIST records = routing.raw_sink_records(sink);
      for (int32_t s : records) {
        if (!routing.is_used_record(s) || routing.get_root(s) != root) continue;
        const int32_t parent = routing.raw_parent(s);
        routing.erase_record(s);
        bool there = false;
        for (int32_t c = routing.raw_first_child(parent); c != -1 && !there; c = routing.raw_next_sibling(c))
          there = routing.is_port_record(c) && routing.get_port_ref(c).get_iterm() == exit;
        if (!there) routing.insert_sink(parent, exit);
      }
    }
    if (source_inside) continue;
    NLX_ATOM_OTERM* entry = entry_port(inside, netlist);
    if (!entry) {
      routing.erase_record(root);
      continue;
    }
    if (source)
      routing.replace_source(source, entry);
    else
      routing.erase_record(root);
  }
}

void collect_interface(const NLX_ATOM_NETLIST& netlist, ZHD_PARTITION_INTERFACE* out)
{
  for (const NLX_ATOM_NODE* node : netlist.cnodes(NLX_TRAVERSE_LOCAL)) {
    if (!node->is_port()) continue;
    const ARX_INSTANCE_NAME* name = node->get_instance_name();
    std::string unit = name ? name->get_unit_name() : fmt::format("#{}", node->get_id());
    if (node->is_input()) out->inputs.push_back(std::move(unit));
    if (node->is_output()) out->outputs.push_back(std::move(unit));
  }
  std::sort(out->inputs.begin(), out->inputs.end());
  std::sort(out->outputs.begin(), out->outputs.end());
}

void write_strings(ZTL_SERIAL_WRITER& w, const std::vector<std::string>& v)
{
  w.u64(v.size());
  for (const std::string& s : v) w.str(s);
}
std::vector<std::string> read_strings(ZTL_SERIAL_CURSOR& c)
{
  std::vector<std::string> v(c.count(4));
  for (std::string& s : v) s = c.str();
  return v;
}

std::string info_text(const ZHD_PARTITION_DB_INFO& info)
{
  return fmt::format("partition '{}' (block '{}')", info.partition, info.instance);
}

// The partition database file of a partition design's image, as its bytes.
// The file's bytes; with `image_crc` (the image's CRC-32) the image is not
// read again for its section's checksum, and with `crc` the CRC-32 of the
// bytes is set.
std::string db_file_bytes(const ZHD_PARTITION_DB_INFO& info, std::string_view image,
                          const uint32_t* image_crc = nullptr, uint32_t* crc = nullptr)
{
  ZTL_SERIAL_WRITER w(ZHD_PARTITION_DB_KIND, ZHD_PARTITION_DB_SCHEMA);
  w.begin_section("PINF");
  w.str(info.partition);
  w.str(info.instance);
  w.str(info.location.vendor);
  w.str(info.location.library);
  w.str(info.location.name);
  w.str(info.location.version);
  w.str(info.revision);
  w.str(info.snapshot.to_string());
  write_strings(w, info.ports.inputs);
  write_strings(w, info.ports.outputs);
  w.u64(info.atoms);
  w.u64(info.placed);
  w.u64(info.routing_records);
  w.end_section();
  w.begin_section("DSGN");
  w.reserve(image.size() + 64);
  if (image_crc)
    w.str(image, *image_crc);
  else
    w.str(image);
  w.end_section();
  return crc ? w.finish(crc) : w.finish();
}

// Writes the partition database file of a partition design's image.
ZHD_STATUS write_db_file(const std::string& file, const ZHD_PARTITION_DB_INFO& info, std::string_view image)
{
  std::string error;
  if (!ztl_write_file_atomically(file, db_file_bytes(info, image), false, &error))
    return fail(fmt::format("cannot write '{}': {}", file, error));
  return ZHD_STATUS::ok();
}

}  // namespace

ZHD_PARTITION_DB::ZHD_PARTITION_DB() = default;
ZHD_PARTITION_DB::~ZHD_PARTITION_DB()
{
  ZHD_LISTENER_PAUSE pause;
  design.reset();
}

// A thread reading aside (NLX_ASIDE_READ) hears no listener already, and
// leaves the process's alone.
ZHD_LISTENER_PAUSE::ZHD_LISTENER_PAUSE() : m_aside(NLX_ASIDE_READ::active()), m_listener(nlx_change_listener())
{
  if (!m_aside) nlx_set_change_listener(nullptr);
}
ZHD_LISTENER_PAUSE::~ZHD_LISTENER_PAUSE()
{
  if (!m_aside) nlx_set_change_listener(m_listener);
}
ZHD_ROUTING_LISTENER_PAUSE::ZHD_ROUTING_LISTENER_PAUSE()
    : m_aside(NLX_ASIDE_READ::active()), m_listener(nlx_re_routing_listener())
{
  if (!m_aside) nlx_set_re_routing_listener(nullptr);
}
ZHD_ROUTING_LISTENER_PAUSE::~ZHD_ROUTING_LISTENER_PAUSE()
{
  if (!m_aside) nlx_set_re_routing_listener(m_listener);
}
ZHD_PARTITION_DB::ZHD_PARTITION_DB(ZHD_PARTITION_DB&&) noexcept = default;
ZHD_PARTITION_DB& ZHD_PARTITION_DB::operator=(ZHD_PARTITION_DB&&) noexcept = default;

ZHD_PARTITION_INTERFACE zhd_partition_interface(const NLX_ATOM_NETLIST& netlist)
{
  ZHD_PARTITION_INTERFACE out;
  collect_interface(netlist, &out);
  return out;
}

NLX_ATOM_NETLIST* zhd_find_block_netlist(const NLX_DESIGN& design, const std::string& instance)
{
  if (instance.empty()) return nullptr;
  for (NLX_ATOM_NETLIST* nl : design.all_netlists())
    for (NLX_ATOM_NODE* box : nl->blackboxes())
      if (box->get_child_netlist() && box->get_string_hpath() == instance) return box->get_child_netlist();
  return nullptr;
}

NLX_ATOM_NETLIST* zhd_find_partition_netlist(const NLX_DESIGN& design, const std::string& instance)
{
  if (instance.empty()) return design.all_netlists().front();
  return zhd_find_block_netlist(design, instance);
}

uint64_t zhd_count_partition_routing(const NLX_RE_ROUTING& routing, const NLX_ATOM_NETLIST& netlist)
{
  // The netlists below: climb from each port's netlist.
  auto below = [&](const NLX_ATOM_TERM* t) {
    if (!t || !t->get_my_node()) return false;
    for (const NLX_ATOM_NETLIST* up = t->get_my_node()->get_parent_netlist(); up;) {
      if (up == &netlist) return true;
      const NLX_ATOM_NODE* box = up->get_parent_blackbox();
      up = box ? box->get_parent_netlist() : nullptr;
    }
    return false;
  };
  uint64_t count = 0;
  for (int32_t root : routing.roots()) {
    const std::vector<int32_t> tree = routing.preorder_subtree(root);
    bool touches = false;
    for (int32_t r : tree)
      if (routing.is_port_record(r) && below(routing.get_port_term(routing.raw_element(r)))) touches = true;
    if (touches) count += tree.size();
  }
  return count;
}

namespace {

// True for the nodes a block's partition design keeps: those of the
// netlists at and below the block, and the boxes of the others (emptied,
// they keep their netlists' owners).
bool kept_in_partition(const NLX_ATOM_NODE* node, const std::unordered_set<const NLX_ATOM_NETLIST*>& inside)
{
  return inside.contains(node->get_parent_netlist()) || (node->is_box() && node->get_child_netlist());
}

// The scratch copy of the design's routing split for the partition of
// `netlist` (see the header): its ports are the design's terms, which it
// only reads. The routing listener must be paused.
ZHD_STATUS partition_routing(const NLX_DESIGN& design, const NLX_ATOM_NETLIST* netlist,
                             const std::unordered_set<const NLX_ATOM_NETLIST*>& inside,
                             const ZHD_PARTITION_DB_INFO& info, NLX_RE_ROUTING* routing)
{
  const NLX_RE_ROUTING& live = design.routing();
  routing->attach_atom_netlist(const_cast<NLX_ATOM_NETLIST*>(&design.netlist()));
  const std::string damaged =
      routing->load_raw(live.records(), live.header(), live.port_info(), live.port_namespaces(), live.split_bits(),
                        live.flag_bytes(), live.twin_overflow(), live.dorlets());
  if (!damaged.empty())
    return fail(fmt::format("{}: copying the design's routing failed: {}", info_text(info), damaged));
  split_routing(*routing, netlist, inside);
  return ZHD_STATUS::ok();
}

// Whether a block's partition design keeps only the names it refers to:
// those of its nodes and their outputs, of the assignments and regions, with
// their parents and origins (the design it is taken from names every other
// atom too: a partition of four holds about a fifth of the names). Ini
// zhd_partition_db_every_name keeps every name of the design, as before.
bool only_referenced_names(const std::string& instance)
{
  return !instance.empty() && !cfg_is_on("zhd_partition_db_every_name", false);
}

// The image of the partition design with the nodes the partition keeps and
// `routing`; its CRC-32 in `crc` where given.
std::string scoped_image(const NLX_DESIGN& design, const std::unordered_set<const NLX_ATOM_NETLIST*>& inside,
                         const NLX_RE_ROUTING& routing, const std::string& instance, uint32_t* crc = nullptr)
{
  NLX_IMAGE_SCOPE scope;
  scope.keep = [&](const NLX_ATOM_NODE* node) { return kept_in_partition(node, inside); };
  scope.routing = &routing;
  scope.only_referenced_names = only_referenced_names(instance);
  scope.crc = crc;
  return nlx_design_to_image(design, scope);
}

// The image of a partition design (a block's with its own names only, the
// root partition's whole).
std::string partition_design_image(const NLX_DESIGN& design, const std::string& instance)
{
  NLX_IMAGE_SCOPE scope;
  scope.only_referenced_names = only_referenced_names(instance);
  return nlx_design_to_image(design, scope);
}

// The image of a block's partition design made from the design itself: its
// routing split on a scratch copy of the routing alone, and only the nodes
// the partition keeps written. It reads as the whole design copied, split
// and emptied would (zhd_extract_partition_copy_whole_design).
ZHD_STATUS partition_image(const NLX_DESIGN& design, const NLX_ATOM_NETLIST* netlist, const ZHD_PARTITION_DB_INFO& info,
                           std::string* image)
{
  const std::unordered_set<const NLX_ATOM_NETLIST*> inside = netlists_below(design, netlist);
  ZHD_ROUTING_LISTENER_PAUSE quiet;
  NLX_RE_ROUTING routing;
  if (ZHD_STATUS s = partition_routing(design, netlist, inside, info, &routing); !s) return s;
  *image = scoped_image(design, inside, routing, info.instance);
  return ZHD_STATUS::ok();
}

// Why a partition design with the nodes the partition keeps and `routing`
// could not be saved ("" when it could): a record naming a port of a node
// left out, or of one deleted (as nlx_check_saveable finds on the
// partition design).
std::string partition_routing_problem(const NLX_RE_ROUTING& routing,
                                      const std::unordered_set<const NLX_ATOM_NETLIST*>& inside)
{
  for (int32_t r = 0; r < routing.record_count(); ++r) {
    if (!routing.is_port_record(r)) continue;
    const NLX_ATOM_TERM* t = routing.get_port_term(routing.raw_element(r));
    const NLX_ATOM_NODE* n = t ? t->get_my_node() : nullptr;
    if (!t || t->is_deleted() || !n || n->is_deleted() || !kept_in_partition(n, inside))
      return fmt::format("routing record {} names a port that is not in the design's netlists", r);
  }
  return "";
}

// The whole design, split and emptied in a copy (the way before
// partition_image; ini zhd_extract_partition_copy_whole_design), read back
// with the names of the partition's image.
ZHD_STATUS copy_whole_design(const NLX_DESIGN& design, const ZHD_PARTITION_DB_INFO& info, NLX_LOAD_RESULT* copy)
{
  *copy = nlx_design_from_image(nlx_design_to_image(design), "partition " + info.partition);
  if (!*copy) return fail(fmt::format("{}: copying the design failed: {}", info_text(info), copy->error));
  NLX_DESIGN& d = *copy->design;
  NLX_ATOM_NETLIST* netlist = zhd_find_partition_netlist(d, info.instance);
  if (!netlist) return fail(fmt::format("{}: the block is not in the copied design", info_text(info)));
  // The root partition is the whole design: every atom and route stays.
  if (info.instance.empty()) return ZHD_STATUS::ok();
  const std::unordered_set<const NLX_ATOM_NETLIST*> inside = netlists_below(d, netlist);
  split_routing(d.routing(), netlist, inside);
  for (NLX_ATOM_NETLIST* nl : d.all_netlists()) {
    if (inside.contains(nl)) continue;
    std::vector<NLX_ATOM_NODE*> doomed;
    for (NLX_ATOM_NODE* node : nl->nodes(NLX_TRAVERSE_LOCAL))
      if (!kept_in_partition(node, inside)) doomed.push_back(node);
    for (NLX_ATOM_NODE* node : doomed) nl->delete_node(node);
    nl->purge_deleted_nodes();
  }
  d.routing().update_atom_pointers();
  *copy = nlx_design_from_image(partition_design_image(d, info.instance), "partition " + info.partition);
  if (!*copy) return fail(fmt::format("{}: copying the partition failed: {}", info_text(info), copy->error));
  return ZHD_STATUS::ok();
}

}  // namespace

ZHD_STATUS zhd_extract_partition(const NLX_DESIGN& design, ZHD_PARTITION_DB_INFO info, ZHD_PARTITION_DB* out)
{
  const NLX_ATOM_NETLIST* block = zhd_find_partition_netlist(design, info.instance);
  if (!block) return fail(fmt::format("{}: the block is not in the design", info_text(info)));
  if (std::string why = nlx_check_saveable(design); !why.empty())
    return fail(fmt::format("{}: the design cannot be saved: {}", info_text(info), why));

  ATOM_ID_COUNTER_GUARD counter;
  ZHD_LISTENER_PAUSE pause;
  NLX_LOAD_RESULT copy;
  if (info.instance.empty() || cfg_is_on("zhd_extract_partition_copy_whole_design", false)) {
    if (ZHD_STATUS s = copy_whole_design(design, info, &copy); !s) return s;
  } else {
    std::string image;
    if (ZHD_STATUS s = partition_image(design, block, info, &image); !s) return s;
    copy = nlx_design_from_image(std::move(image), "partition " + info.partition);
    if (!copy) return fail(fmt::format("{}: copying the partition failed: {}", info_text(info), copy.error));
  }
  NLX_DESIGN& d = *copy.design;
  NLX_ATOM_NETLIST* netlist = zhd_find_partition_netlist(d, info.instance);
  if (!netlist) return fail(fmt::format("{}: the block is not in the copied design", info_text(info)));
  if (std::string why = nlx_check_saveable(d); !why.empty())
    return fail(fmt::format("{}: the partition design cannot be saved: {}", info_text(info), why));

  zhd_describe_partition(d, *netlist, &info);
  out->info = std::move(info);
  out->netlist = netlist;
  out->design = std::move(copy.design);
  return ZHD_STATUS::ok();
}

namespace {

// The ports and counts of a partition: of its netlist, the netlists below
// it and its routing.
void describe(const NLX_ATOM_NETLIST& netlist, const std::unordered_set<const NLX_ATOM_NETLIST*>& inside,
              const NLX_RE_ROUTING& routing, ZHD_PARTITION_DB_INFO* info)
{
  info->ports = zhd_partition_interface(netlist);
  std::tie(info->atoms, info->placed) = count_atoms(inside);
  info->routing_records = uint64_t(routing.used_record_count());
}

}  // namespace

void zhd_describe_partition(const NLX_DESIGN& design, const NLX_ATOM_NETLIST& netlist, ZHD_PARTITION_DB_INFO* info)
{
  describe(netlist, netlists_below(design, &netlist), design.routing(), info);
}

ZHD_STATUS zhd_extract_partition_image(const NLX_DESIGN& design, ZHD_PARTITION_DB_INFO info,
                                       const ZHD_ROUTING_FIXUP& fixup, ZHD_PARTITION_IMAGE* out)
{
  // The root partition, and the way of the whole copy: the partition design
  // made, fixed up and written.
  if (info.instance.empty() || cfg_is_on("zhd_extract_partition_copy_whole_design", false)) {
    ZHD_PARTITION_DB db;
    if (ZHD_STATUS s = zhd_extract_partition(design, std::move(info), &db); !s) return s;
    ZHD_LISTENER_PAUSE pause;
    if (fixup) {
      ZHD_ROUTING_LISTENER_PAUSE quiet;
      fixup(&db.design->routing(), db.netlist);
      zhd_describe_partition(*db.design, *db.netlist, &db.info);
    }
    if (std::string why = nlx_check_saveable(*db.design); !why.empty())
      return fail(fmt::format("{}: the partition design cannot be saved: {}", info_text(db.info), why));
    out->part = db.design->part_name();
    out->image = partition_design_image(*db.design, db.info.instance);
    out->info = std::move(db.info);
    return ZHD_STATUS::ok();
  }
  const NLX_ATOM_NETLIST* block = zhd_find_partition_netlist(design, info.instance);
  if (!block) return fail(fmt::format("{}: the block is not in the design", info_text(info)));
  if (std::string why = nlx_check_saveable(design); !why.empty())
    return fail(fmt::format("{}: the design cannot be saved: {}", info_text(info), why));
  const std::unordered_set<const NLX_ATOM_NETLIST*> inside = netlists_below(design, block);
  ZHD_ROUTING_LISTENER_PAUSE quiet;
  // The partition's routing (the design's copied and split, then fixed up)
  // is made while the image writes the sections that do not read it: both
  // only read the design, and the routing made is a copy of its own.
  NLX_RE_ROUTING routing;
  ZHD_STATUS routed = ZHD_STATUS::ok();
  std::once_flag once;
  NLX_IMAGE_SCOPE scope;
  scope.keep = [&](const NLX_ATOM_NODE* node) { return kept_in_partition(node, inside); };
  scope.only_referenced_names = only_referenced_names(info.instance);
  scope.crc = &out->image_crc;
  const auto made = [&]() -> const NLX_RE_ROUTING* {
    std::call_once(once, [&] {
      routed = partition_routing(design, block, inside, info, &routing);
      if (routed && fixup) fixup(&routing, const_cast<NLX_ATOM_NETLIST*>(block));
    });
    return routed ? &routing : nullptr;
  };
  std::string image = nlx_design_to_image(design, scope, made);
  if (!routed) return routed;
  if (std::string why = partition_routing_problem(routing, inside); !why.empty())
    return fail(fmt::format("{}: the partition design cannot be saved: {}", info_text(info), why));
  describe(*block, inside, routing, &info);
  out->part = design.part_name();
  out->image = std::move(image);
  out->image_crc_known = true;
  out->info = std::move(info);
  return ZHD_STATUS::ok();
}

ZHD_STATUS zhd_write_partition_db(const std::string& file, const ZHD_PARTITION_DB& db)
{
  if (!db.design || !db.netlist) return fail(fmt::format("'{}': no partition design to write", file));
  return zhd_write_partition_db(file, db.info, *db.design);
}

ZHD_STATUS zhd_write_partition_db(const std::string& file, const ZHD_PARTITION_DB_INFO& info,
                                  const NLX_DESIGN& design)
{
  const NLX_ATOM_NETLIST* netlist = zhd_find_partition_netlist(design, info.instance);
  if (!netlist) return fail(fmt::format("'{}': {}: the block is not in the partition design", file, info_text(info)));
  ZHD_PARTITION_DB_INFO described = info;
  zhd_describe_partition(design, *netlist, &described);
  if (described != info)
    return fail(fmt::format("'{}': {}: the description does not match the partition design", file, info_text(info)));
  if (std::string why = nlx_check_saveable(design); !why.empty())
    return fail(fmt::format("'{}': {} cannot be saved: {}", file, info_text(info), why));
  return write_db_file(file, info, partition_design_image(design, info.instance));
}

ZHD_STATUS zhd_write_partition_db(const std::string& file, const ZHD_PARTITION_IMAGE& db)
{
  return write_db_file(file, db.info, db.image);
}

std::string zhd_partition_db_file_bytes(const ZHD_PARTITION_IMAGE& db) { return db_file_bytes(db.info, db.image); }

std::string zhd_partition_db_file_bytes(const ZHD_PARTITION_IMAGE& db, uint32_t* crc)
{
  return db_file_bytes(db.info, db.image, db.image_crc_known ? &db.image_crc : nullptr, crc);
}

namespace {

// Reads a partition database from the reader `open` gives; `file` names it
// in messages.
ZHD_STATUS read_partition_db(const std::function<ZTL_SERIAL_READER()>& open, const std::string& file,
                             ZHD_PARTITION_DB* out)
{
  ATOM_ID_COUNTER_GUARD counter;
  ZHD_LISTENER_PAUSE pause;
  ZHD_PARTITION_DB db;
  try {
    ZTL_SERIAL_READER reader = open();
    ZTL_SERIAL_CURSOR c = reader.section("PINF");
    ZHD_PARTITION_DB_INFO& info = db.info;
    info.partition = c.str();
    info.instance = c.str();
    info.location.vendor = c.str();
    info.location.library = c.str();
    info.location.name = c.str();
    info.location.version = c.str();
    info.revision = c.str();
    const std::string snapshot = c.str();
    auto parsed = ZHD_SNAPSHOT::try_parse(snapshot);
    if (!parsed) return fail(fmt::format("'{}': unknown snapshot name '{}'", file, snapshot));
    info.snapshot = *parsed;
    info.ports.inputs = read_strings(c);
    info.ports.outputs = read_strings(c);
    info.atoms = c.u64();
    info.placed = c.u64();
    info.routing_records = c.u64();
    c.expect_end();
    ZTL_SERIAL_CURSOR d = reader.section("DSGN");
    const std::string_view design = d.str_view();
    d.expect_end();
    NLX_LOAD_RESULT loaded = nlx_design_from_image(reader.take_part(design), file);
    if (!loaded) return fail(fmt::format("'{}': the partition design does not load: {}", file, loaded.error));
    db.design = std::move(loaded.design);
  } catch (const ZTL_SERIAL_ERROR& e) {
    return fail(e.what());
  }
  db.netlist = zhd_find_partition_netlist(*db.design, db.info.instance);
  if (!db.netlist) return fail(fmt::format("'{}': block '{}' is missing", file, db.info.instance));
  const std::unordered_set<const NLX_ATOM_NETLIST*> inside = netlists_below(*db.design, db.netlist);
  const auto [atoms, placed] = count_atoms(inside);
  if (atoms != db.info.atoms || placed != db.info.placed ||
      uint64_t(db.design->routing().used_record_count()) != db.info.routing_records)
    return fail(fmt::format("'{}': the partition design does not match its description ({} atoms, {} placed, {} "
                            "routing records; the file says {}, {}, {})",
                            file, atoms, placed, db.design->routing().used_record_count(), db.info.atoms,
                            db.info.placed, db.info.routing_records));
  if (zhd_partition_interface(*db.netlist) != db.info.ports)
    return fail(fmt::format("'{}': the boundary ports of block '{}' differ from the file's list", file,
                            db.info.instance));
  *out = std::move(db);
  return ZHD_STATUS::ok();
}

}  // namespace

ZHD_STATUS zhd_read_partition_db(const std::string& file, ZHD_PARTITION_DB* out)
{
  return read_partition_db(
      [&] { return ZTL_SERIAL_READER::from_file(file, ZHD_PARTITION_DB_KIND, ZHD_PARTITION_DB_SCHEMA); }, file, out);
}

ZHD_STATUS zhd_read_partition_db_image(std::string image, const std::string& source, ZHD_PARTITION_DB* out)
{
  return read_partition_db(
      [&] { return ZTL_SERIAL_READER(std::move(image), ZHD_PARTITION_DB_KIND, ZHD_PARTITION_DB_SCHEMA, source); },
      source, out);
}

ZHD_STATUS zhd_copy_stored_state(const ZHD_STATE& state, std::unique_ptr<ZHD_STATE>* out)
{
  const NLX_DESIGN* design = state.get_design();
  const NLX_ATOM_NETLIST* netlist = state.get_netlist();
  const NLX_ATOM_NODE* box = netlist ? netlist->get_parent_blackbox() : nullptr;
  // A stored root partition (a shell or a partitioned top) is its design's top netlist.
  const bool root = design && netlist == &design->netlist();
  if (!design || (!box && !root)) return fail("the state has no partition design of its own");
  if (std::string why = nlx_check_saveable(*design); !why.empty())
    return fail(fmt::format("the partition design cannot be copied: {}", why));
  const std::string instance = root ? std::string() : box->get_string_hpath();
  ATOM_ID_COUNTER_GUARD counter;
  ZHD_LISTENER_PAUSE pause;
  NLX_LOAD_RESULT copy = nlx_design_from_image(nlx_design_to_image(*design), "copy of block " + instance);
  if (!copy) return fail(fmt::format("copying the partition design failed: {}", copy.error));
  NLX_ATOM_NETLIST* copied = zhd_find_partition_netlist(*copy.design, instance);
  if (!copied) return fail(fmt::format("block '{}' is missing from the copied partition design", instance));
  auto made = std::make_unique<ZHD_STATE>();
  made->adopt_design(std::move(copy.design), copied);
  made->set_path(state.get_previous_path());
  made->replace_path(state.get_path());
  made->set_imported(state.is_imported());
  made->set_database_state(state.is_database_state());
  if (state.is_read_only()) ZHD_UTILS::set_read_only_status(made.get(), true);
  *out = std::move(made);
  return ZHD_STATUS::ok();
}
