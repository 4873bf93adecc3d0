// Route-throughs of a divide-and-conquer split: a crossing between two
// partitions that are not neighbours passes through every partition between
// them, so that each partition meets only its neighbours at its border (the
// virtual pins stand only between neighbours).
#include <unordered_map>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "gen/gen.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_add_node.h"
#include "plek_eco_dnc_partitions.h"
#include "plek_eco_lur.h"
#include "plek_eco_names.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"

namespace PLEK_DNC {

namespace {

// The key is ordered: partition 1 to 3 gives "p1p3" and the way back "p3p1", because the two
// directions may pass through different partitions. The table of paths and its lookup both build
// their keys here, so the format may change only in this one place.
std::string pair_key(int from, int to) { return safe_format("p{}p{}", from, to); }

// A new boundary port named from `prefix` in the block's child netlist.
NLX_ATOM_NODE* create_boundary_port(NLX_ATOM_NODE* box, const char* prefix, bool input)
{
  NLX_ATOM_NETLIST* child = box->get_child_netlist();
  if (!child) PLEK_INTERNAL_ERROR("pnetlist");
  std::string text;
  // The name is made unique within the child's namespace, so the same prefix can serve for every
  // port added to a block.
  ARX_INSTANCE_NAME* iname = make_unique_instance_name(text, prefix, child->get_namespace(), false);
  if (!iname) PLEK_INTERNAL_ERROR("bp_iname");
  NLX_ATOM_NODE* port = NLX_ATOM_FACTORY::create_boundary_port(box->get_device_family(), input);
  if (!port) PLEK_INTERNAL_ERROR(input ? "input_bp" : "output_bp");
  port->set_instance_name(iname);
  child->add_node(port);
  PLEK_DEBUG("create_bp: bp={}", text);
  return port;
}

// A new input and output of the block joined inside: the pair of block
// terms (input, output).
std::pair<NLX_ATOM_ITERM*, NLX_ATOM_OTERM*> create_route_through_ports(NLX_ATOM_NODE* box, bool wire_lut)
{
  NLX_ATOM_NODE* out_port = create_boundary_port(box, "eco_rw_oport", false);
  // The block's term takes the unit name of the port just made inside, so the outer and inner ends
  // of the connection correspond by name; the input side below does the same.
  NLX_ATOM_OTERM* box_out = NLX_ATOM_BLACKBOX(box).create_port_oterm(out_port->get_instance_name()->get_unit_name());
  if (!box_out) PLEK_INTERNAL_ERROR("bbox_oterm");
  NLX_ATOM_NODE* in_port = create_boundary_port(box, "eco_rw_iport", true);
  NLX_ATOM_ITERM* box_in = NLX_ATOM_BLACKBOX(box).create_port_iterm(in_port->get_instance_name()->get_unit_name());
  if (!box_in) PLEK_INTERNAL_ERROR("bbox_iterm");
  NLX_ATOM_OTERM* in_out = in_port->get_preferred_oterm();
  if (!in_out) PLEK_INTERNAL_ERROR("bp_oterm");
  const std::vector<NLX_ATOM_ITERM*> out_ins = out_port->iterms();
  if (out_ins.empty() || !out_ins.front()) PLEK_INTERNAL_ERROR("bp_iterm");
  NLX_ATOM_ITERM* out_in = out_ins.front();
  // Either a one-input LUT stands between the two ports, fed by the input port and driving the
  // output port, or the input port drives the output port directly.
  if (wire_lut) {
    PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
    if (!lur) PLEK_INTERNAL_ERROR("lur");
    NLX_ATOM_NETLIST* child = box->get_child_netlist();
    std::string text;
    ARX_INSTANCE_NAME* iname = make_unique_instance_name(text, "eco_rtwire_", child->get_namespace(), false);
    // Without a name no LUT is made, so both failures end in the check below.
    NLX_ATOM_NODE* wire = iname ? create_lut(*lur, iname, child, 1, PLEK_WIRE_LUT_TABLE) : nullptr;
    if (!wire || wire->iterms().empty()) PLEK_INTERNAL_ERROR("wire_lcell");
    NLX_ATOM_OTERM* wire_out = wire->get_preferred_oterm();
    if (!wire_out) PLEK_INTERNAL_ERROR("wlut_oterm");
    in_out->insert_fanout(wire->iterms().front());
    wire_out->insert_fanout(out_in);
  } else {
    in_out->insert_fanout(out_in);
  }
  return {box_in, box_out};
}

}  // namespace

// Partitions are numbered from 1, running through the rows of one column before the next: with 2
// rows, 1 is (0,0), 2 is (0,1), 3 is (1,0) and 4 is (1,1). The result maps each ordered pair that
// isn't adjacent to the partitions strictly between them, in order from source to sink.
std::map<std::string, std::vector<int>> route_through_paths(int count, int rows)
{
  std::map<std::string, std::vector<int>> paths;
  // Fewer than three partitions leave none to pass through, and the row count is a divisor below.
  if (count < 3 || rows < 1) return paths;
  for (int j = 1; j <= count; ++j)
    for (int k = 1; k <= count; ++k) {
      if (k == j) continue;
      int x = (j - 1) / rows, y = (j - 1) % rows;
      const int kx = (k - 1) / rows, ky = (k - 1) % rows;
      PLEK_DEBUG("i={},{} j={},{}", x, y, kx, ky);
      std::vector<int> path;
      // Columns are walked first, then rows, one neighbour at a time. With 2 rows, 1 to 4 steps to
      // 3 and then 4, which leaves {3}; 4 to 1 steps to 2 and then 1, which leaves {2}.
      while (x != kx) {
        x += x < kx ? 1 : -1;
        path.push_back(x * rows + y + 1);
      }
      while (y != ky) {
        y += y < ky ? 1 : -1;
        path.push_back(x * rows + y + 1);
      }
      // Since j and k differ, at least one step was taken and the list isn't empty here.
      // Neighbours are left with an empty path and get no entry.
      path.pop_back();  // k itself
      if (path.empty()) continue;
      const std::string key = pair_key(j, k);
      PLEK_DEBUG("key={} path={}", key, path.size());
      for (int p : path) PLEK_DEBUG("-> {}", p);
      paths.emplace(key, std::move(path));
    }
  return paths;
}

int create_route_throughs(const PLEK_ECO_DNC::PARTITION_INFO& grid)
{
  GEN_PROFILER profile(PLEK_TAG, "create_route_throughs", "DNC");
  const std::map<std::string, std::vector<int>> paths = route_through_paths(grid.count(), grid.get_grid_size().second);
  if (paths.empty()) return 0;
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) PLEK_INTERNAL_ERROR("tren_design");
  // The block of each partition: the first one met in the top netlist.
  std::unordered_map<int, NLX_ATOM_NODE*> boxes;
  for (NLX_ATOM_NODE* node : env->get_nlx_design().netlist().nodes(NLX_TRAVERSE_LOCAL))
    if (node->is_box())
      if (const int pid = grid.get_partition_id(node); pid > 0) boxes.emplace(pid, node);
  // Read once, so all route-throughs of a run are joined in the same way.
  const bool wire_lut = cfg_is_on("dnc_wlut_route_throughs", false);
  int routed = 0;
  for (NLX_ATOM_ITERM* crossing : collect_partition_crossings(grid)) {
    NLX_ATOM_OTERM* src = crossing->get_source(NLX_TRAVERSE_LOCAL);
    if (!src) PLEK_INTERNAL_ERROR("src_oterm");
    NLX_ATOM_NODE* from = src->get_my_node();
    NLX_ATOM_NODE* to = crossing->get_my_node();
    // Only crossings that run from block to block are rerouted.
    if (!from->is_box() || !to->is_box()) continue;
    const int src_pid = grid.get_partition_id(from), dst_pid = grid.get_partition_id(to);
    if (src_pid == -1 || dst_pid == -1 || crossing_feeds_global(crossing)) continue;
    const auto path = paths.find(pair_key(src_pid, dst_pid));
    // No entry means that the partitions are neighbours, so the direct connection stays.
    if (path == paths.end()) continue;
    PLEK_DEBUG("Adding route through for connection from pid {} to pid {}: {} -> {}", src_pid, dst_pid,
               src->get_string_hpath(), to->get_string_hpath());
    // `next` is the driver reached so far. For the path {3} the source feeds a new input of block
    // 3, and that block's new output becomes the driver of the crossing. Each crossing gets its
    // own pair of ports in every block it passes, even when several share a source.
    NLX_ATOM_OTERM* next = src;
    for (int q : path->second) {
      const auto box = boxes.find(q);
      if (box == boxes.end()) PLEK_INTERNAL_ERROR("find_it != bbox_lookup.end()");
      const auto [box_in, box_out] = create_route_through_ports(box->second, wire_lut);
      next->insert_fanout(box_in);
      next = box_out;
    }
    // The sink still hangs on its old source while the chain is built, and must leave it before
    // the last block's output can drive it.
    crossing->disconnect_from_source(2);
    next->insert_fanout(crossing);
    ++routed;
  }
  // The new ports, and any LUTs, brought names that an earlier lookup doesn't hold.
  if (routed > 0) mark_name_lookup_stale();
  PLEK_DEBUG("Added ports for {} route throughs", routed);
  return routed;
}

}  // namespace PLEK_DNC
