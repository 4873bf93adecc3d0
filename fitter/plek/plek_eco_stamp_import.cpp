// Spare clock-gate ports of a partition box, and the import of a partition
// database as the content of a named partition.
#include <cstdlib>
#include <set>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "legality/r7m.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "plek_eco_lur.h"
#include "plek_eco_names.h"
#include "plek_eco_stamp.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_partition_db.h"

namespace {

// A boundary port node of a netlist, named in its namespace.
NLX_ATOM_NODE* make_boundary_port_node(NLX_ATOM_NETLIST* netlist, const std::string& name, bool input)
{
  // The device family comes from the netlist's parent block. A netlist with no parent block, such
  // as the top one, has none to ask and takes the fixed number instead.
  NLX_ATOM_NODE* node = NLX_ATOM_FACTORY::create_boundary_port(netlist->get_parent_blackbox()
                                                                   ? netlist->get_parent_blackbox()->get_device_family()
                                                                   : 29,
                                                               input);
  if (!node) PLEK_INTERNAL_ERROR("bp_node");
  ARX_NAMESPACE* names = netlist->get_namespace();
  if (!names) PLEK_INTERNAL_ERROR("bp_iname");
  // The name sits directly under the namespace root, so its unit name is the port name. The port
  // matching in the import below compares exactly that unit name.
  ARX_INSTANCE_NAME* iname = names->create_instance_name(name, "", "", names->get_root());
  if (!iname) PLEK_INTERNAL_ERROR("bp_iname");
  node->set_instance_name(iname);
  netlist->add_node(node);
  PLEK_DEBUG("create_bp: bp={}", iname->get_short_hpath());
  return node;
}

// A spare input port on the box driven by `driver`; the inner side drives nothing.
void add_clock_gate_port(NLX_ATOM_NODE* box, NLX_ATOM_OTERM* driver)
{
  NLX_ATOM_NETLIST* child = box->get_child_netlist();
  std::string name;
  // The name is made unique among the names inside the block, and its unit name is then reused for
  // the block's new input terminal. Port node and terminal must carry the same name, because ports
  // are paired by name.
  ARX_INSTANCE_NAME* iname = make_unique_instance_name(name, "eco_clk_gate_iport", child->get_namespace(), false);
  if (!iname) PLEK_INTERNAL_ERROR("bp_iname");
  const std::string port = iname->get_unit_name();
  NLX_ATOM_NODE* node = NLX_ATOM_FACTORY::create_boundary_port(box->get_device_family(), true);
  if (!node) PLEK_INTERNAL_ERROR("bp_node");
  node->set_instance_name(iname);
  child->add_node(node);
  NLX_ATOM_ITERM* term = NLX_ATOM_BLACKBOX(box).create_port_iterm(port);
  if (!term) PLEK_INTERNAL_ERROR("bbox_iterm");
  driver->insert_fanout(term);
}

}  // namespace

// Finds the clock gates that drive the box's inputs and adds spare inputs for them. Without
// `groups` each gate found drives 20 new ports itself. With `groups` the gate's group number is
// looked up and every other member of that group drives one new port: if A feeds the box and its
// group is {A, B, C}, the box gains one port from B and one from C.
void add_sector_clock_gate_ports(NLX_ATOM_NODE* box, const std::map<int, std::vector<NLX_ATOM_NODE*>>* groups)
{
  if (!box || !box->is_box()) PLEK_INTERNAL_ERROR("node->is_box()");
  // The gates are collected before any port is made, because add_clock_gate_port adds input
  // terminals to the very box whose inputs are walked here.
  std::vector<NLX_ATOM_NODE*> gates;
  for (NLX_ATOM_ITERM* in : box->iterms())
    if (NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_LOCAL); src && src->get_my_node()->is_clock_gate())
      gates.push_back(src->get_my_node());
  if (gates.empty()) return;
  if (!box->get_instance_name()) PLEK_INTERNAL_ERROR("bbox_iname");
  if (!box->get_child_netlist()) PLEK_INTERNAL_ERROR("pnetlist");
  constexpr int k_ports_per_gate = 20;
  for (NLX_ATOM_NODE* gate : gates) {
    if (!groups) {
      NLX_ATOM_OTERM* out = gate->get_preferred_oterm();
      if (!out) PLEK_INTERNAL_ERROR("oterm");
      for (int i = 0; i < k_ports_per_gate; ++i) add_clock_gate_port(box, out);
      continue;
    }
    const R7M_INTERFACE* r7m = R7M_INTERFACE::get_instance();
    const std::string group = r7m ? r7m->get_atom_metadata(gate, "SECTOR_LEVEL_CLK_GATE_GROUP") : std::string();
    // A gate without a group, or whose group is not in the map, gets no spare ports; this is not
    // an error.
    if (group.empty()) continue;
    auto it = groups->find(std::atoi(group.c_str()));
    if (it == groups->end()) continue;
    for (NLX_ATOM_NODE* other : it->second) {
      if (other == gate) continue;
      NLX_ATOM_OTERM* out = other->get_preferred_oterm();
      if (!out) PLEK_INTERNAL_ERROR("cg_oterm");
      add_clock_gate_port(box, out);
    }
  }
}

// Loads the file as a state of the partition, makes the ports of the block and of the stored
// netlist agree, and then activates that state. A missing partition is first created from a
// placeholder, since a state can only be loaded into an existing block.
bool import_partition_netlist_from_zdb(const std::string& file, const std::string& partition_name,
                                       const PLEK_IMPORT_CALLBACK& callback)
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) PLEK_INTERNAL_ERROR("netlist");
  NLX_ATOM_NETLIST* top = &env->get_nlx_design().netlist();
  ZHD_DESIGN* zdesign = ZHD_ROOT::get().get_design();
  if (!zdesign) PLEK_INTERNAL_ERROR("tren_design");

  // The partition database is read first: a file that does not load changes nothing.
  ZHD_PARTITION_DB db;
  // `db` serves only as a trial read: load_state below is given the file name and not this object.
  if (std::string why; !read_partition_database_file(file, &db, &why)) {
    PLEK_DEBUG("Error: zdb_import failed p={} zdb={}", partition_name, file);
    post_stamp_error(safe_format("Error: unpack_zdb failed for zdb {}", file));
    post_stamp_error(why);
    return false;
  }
  if (!zdesign->find_partition(partition_name)) {
    // A placeholder partition of one unconnected LUT, replaced below.
    std::string name;
    ARX_INSTANCE_NAME* iname = make_unique_instance_name(name, "__glt_tmp", top->get_namespace(), false);
    if (!iname) PLEK_INTERNAL_ERROR("iname");
    PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
    if (!lur) PLEK_INTERNAL_ERROR("eco_lur");
    NLX_ATOM_NODE* gnd = lur->engine().create_atom_of_type(NLX_ATOM_TYPE_LCELL_COMB, NLX_OPORT::COMBOUT, iname, top, 0);
    if (!gnd) PLEK_INTERNAL_ERROR("gnd");
    PENDING_PARTITION placeholder;
    placeholder.design_serial = top->get_serial();
    placeholder.add_atom(gnd);
    if (!finalize_pending_partition(partition_name, placeholder, true)) {
      PLEK_DEBUG("ERROR: failed to create bbox p={}", partition_name);
      return false;
    }
  }
  // The partition is looked up again because it may have been made just above. The top partition
  // has no parent block, so it ends in the refusal below.
  ZHD_PARTITION* partition = zdesign->find_partition(partition_name);
  NLX_ATOM_NETLIST* live = partition ? partition->get_netlist() : nullptr;
  NLX_ATOM_NODE* box = live ? live->get_parent_blackbox() : nullptr;
  if (!box) {
    post_stamp_error(safe_format("Partition {} is not a block of the design: nothing can be imported into it",
                                 partition_name));
    return false;
  }
  if (!load_state(partition_name, file, "", false)) {
    PLEK_DEBUG("Error: zdb_import failed p={} zdb={}", partition_name, file);
    return false;
  }
  // The same empty state name goes to load_state, to this lookup and to activate_state at the end,
  // so that all three address one state.
  const auto [slot, found] = find_partition_and_state(partition_name, "");
  if (!found || !found->has_state(slot)) PLEK_INTERNAL_ERROR("partition->has_state( st )");
  ZHD_STATE* loaded = found->get_state(slot);
  NLX_ATOM_NETLIST* stored = loaded->get_netlist();

  // Reconcile the ports: the box gains the ports the stored netlist has and
  // it lacks; box ports the stored netlist lacks lose their outside fan-out
  // and get an unconnected port node in the stored netlist.
  const ZHD_PARTITION_INTERFACE box_ports = zhd_partition_interface(*live);
  // These sets are taken before the loop adds ports to the live netlist. The later loops over
  // `box_ports` therefore visit only ports the block had before the import.
  const std::set<std::string> live_in(box_ports.inputs.begin(), box_ports.inputs.end());
  const std::set<std::string> live_out(box_ports.outputs.begin(), box_ports.outputs.end());
  std::set<std::string> seen_in, seen_out;
  for (NLX_ATOM_NODE* node : stored->nodes(NLX_TRAVERSE_LOCAL)) {
    if (!node->is_port() || !node->get_instance_name()) continue;
    const std::string name = node->get_instance_name()->get_unit_name();
    const bool input = node->is_input();
    // A name that is an input on one side and an output on the other cannot be joined, so the
    // state just loaded is removed again and the import is refused.
    if ((input && live_out.contains(name)) || (!input && live_in.contains(name))) {
      post_stamp_error(safe_format("Partition {}: port {} of {} runs the other way than the block's port",
                                   partition_name, name, file));
      found->remove_state(slot);
      return false;
    }
    (input ? seen_in : seen_out).insert(name);
    // The name is recorded as seen before this test, so a port present on both sides counts as
    // matched. With block inputs {a, b} and stored inputs {b, c}, b is left alone, c is added to
    // the block here, and a is handled further down.
    if ((input ? live_in : live_out).contains(name)) continue;
    // A block port has two halves, the port node in the live netlist and the terminal on the
    // block. Both are made under one name.
    make_boundary_port_node(live, name, input);
    NLX_ATOM_BLACKBOX bb(box);
    if (input)
      bb.create_port_iterm(name);
    else
      bb.create_port_oterm(name);
  }
  // The switch covers inputs as well as outputs, despite its name. When it is off, the block's
  // extra ports keep their outside connections and get no port node in the stored netlist.
  if (cfg_is_on("import_zdb_disconnect_unused_bbox_outputs", true)) {
    NLX_RE_ROUTING_MODIFIER edit(env->get_nlx_design().routing(), "eco_import_zdb_disconnect_unused_bbox_outputs");
    NLX_ATOM_BLACKBOX bb(box);
    for (const std::string& name : box_ports.outputs) {
      if (seen_out.contains(name)) continue;
      if (NLX_ATOM_OTERM* out = bb.get_oterm(name)) {
        // The sinks are copied first, because disconnecting a sink changes the fan-out being
        // walked.
        std::vector<NLX_ATOM_ITERM*> fanout;
        for (NLX_ATOM_ITERM* fan : out->fanout(NLX_TRAVERSE_LOCAL)) fanout.push_back(fan);
        for (NLX_ATOM_ITERM* fan : fanout) {
          edit.erase(fan);
          fan->disconnect_from_source(2);
        }
      }
      NLX_ATOM_NODE* node = make_boundary_port_node(stored, name, false);
      PLEK_DEBUG("import_zdb netlist missing output port {}", name);
      // The added output port is tied to the stored netlist's ground when there is one; otherwise
      // it stays without a driver.
      if (NLX_ATOM_OTERM* gnd = stored->get_gnd_oterm())
        if (NLX_ATOM_ITERM* in = node->get_input_term_by_type(20, 0)) gnd->insert_fanout(in);
    }
    for (const std::string& name : box_ports.inputs) {
      if (seen_in.contains(name)) continue;
      if (NLX_ATOM_ITERM* in = bb.get_iterm(name)) {
        edit.erase(in);
        if (in->get_source(NLX_TRAVERSE_LOCAL)) in->disconnect_from_source(2);
      }
      make_boundary_port_node(stored, name, true);
      PLEK_DEBUG("import_zdb netlist missing input port {}", name);
    }
  }
  // The callback runs after the ports agree and before activation, so it can still compare the
  // default state with the loaded one.
  if (callback) callback(found, found->get_state(ZHD_PARTITION::DEFAULT), loaded);
  return PLEK_ECO_STAMP::activate_state(partition_name, "", PLEK_ECO_STAMP::BATCH_MODE::NONE, true);
}
