// Blocks made from atoms of a design (nlx_block.h).
#include "nlx/nlx_block.h"

#include <fmt/format.h>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "arx/arx_names.h"
#include "msg/msg.h"
#include "nlx/nlx_design.h"
#include "nlx/nlx_iterators.h"
#include "nlx/nlx_netlist.h"

namespace {

struct BUILDER {
  NLX_DESIGN& design;
  NLX_BLOCK block;
  int counter = 0;

  // A port name: the one given, else "<prefix>_NNNN" free in the block's namespace.
  std::string port_name(const std::string& given, const std::string& prefix)
  {
    if (!given.empty()) return given;
    for (;;) {
      std::string name = fmt::format("{}_{:04}", prefix, counter++);
      if (!block.names->get_instance_name(name)) return name;
    }
  }
  // A boundary-port node in the block's netlist and its box term.
  NLX_ATOM_NODE* make_port(const std::string& name, bool input)
  {
    NLX_ATOM_NODE* port = NLX_ATOM_FACTORY::create_boundary_port(design.family(), input);
    port->set_instance_name(block.names->create_instance_name(name));
    block.netlist->add_node(port);
    NLX_ATOM_BLACKBOX bb(block.box);
    if (input) {
      bb.create_port_iterm(name);
      ++block.input_ports;
    } else {
      bb.create_port_oterm(name);
      ++block.output_ports;
    }
    return port;
  }
  // The name of the same levels below the block's root as `old` has below
  // its namespace's root (what its short path names), made level by level
  // without writing the path and reading it back; a level with no unit
  // name (a path that does not read back) goes the written way.
  ARX_INSTANCE_NAME* moved_name(const ARX_INSTANCE_NAME* old)
  {
    levels.clear();
    bool plain = true;
    for (const ARX_INSTANCE_NAME* n = old; n && !n->is_root(); n = n->get_parent()) {
      plain = plain && !n->get_unit_name().empty();
      levels.push_back(n);
    }
    ARX_INSTANCE_NAME* name = block.names->get_root();
    if (plain && !levels.empty()) {
      for (auto it = levels.rbegin(); it != levels.rend(); ++it)
        name = block.names->create_instance_name((*it)->get_unit_name(), "", "", name);
    } else {
      name = block.names->create_instance_name_from_path(old->get_short_hpath(), name);
    }
    MSG_ASSERT(name != nullptr, "pnode_iname");
    return name;
  }
  std::vector<const ARX_INSTANCE_NAME*> levels;
};

}  // namespace

NLX_BLOCK nlx_make_block(NLX_DESIGN& design, const NLX_BLOCK_REQUEST& request)
{
  MSG_ASSERT(!request.members.empty() && request.instance != nullptr, "block_request");
  NLX_ATOM_NETLIST* ref = request.members.front()->get_parent_netlist();
  MSG_ASSERT(ref != nullptr, "ref");
  for (NLX_ATOM_NODE* node : request.members)
    MSG_ASSERT(node->get_parent_netlist() == ref && !node->is_hierarchical(), "block_member");
  ARX_NAMESPACE* ref_names = ref->get_namespace();
  MSG_ASSERT(ref_names != nullptr && request.instance->get_namespace() == ref_names, "ref_ns");

  BUILDER b{design, {}, 0, {}};
  b.block.box = NLX_ATOM_FACTORY::create_node(design.family(), NLX_ATOM_TYPE_BLACKBOX);
  MSG_ASSERT(b.block.box != nullptr, "bbox");
  b.block.box->set_instance_name(request.instance);
  ref->add_node(b.block.box);
  b.block.names = design.create_namespace(request.namespace_name);
  b.block.netlist = ref->create_child_netlist(b.block.box, b.block.names);
  ref_names->get_model_linker()->link(request.instance, b.block.names->get_root());
  const boost::unordered_flat_set<NLX_ATOM_NODE*> inside(request.members.begin(), request.members.end());
  auto wanted = [](const auto& namer, auto* term) { return namer ? namer(term) : std::string(); };

  // Input ports: one per outside source.
  boost::unordered_flat_map<NLX_ATOM_OTERM*, NLX_ATOM_NODE*> source_port;
  for (NLX_ATOM_NODE* node : request.members)
    for (NLX_ATOM_ITERM* in : node->iterms()) {
      NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_LOCAL);
      if (!src || inside.contains(src->get_my_node())) continue;
      NLX_ATOM_NODE*& port = source_port[src];
      if (!port) {
        const std::string name = b.port_name(wanted(request.input_port_name, in), request.input_prefix);
        port = b.make_port(name, true);
        nlx_connect(NLX_ATOM_BLACKBOX(b.block.box).get_iterm(name), src);
      }
      in->disconnect_from_source(2);
      nlx_connect(in, port->get_preferred_oterm());
    }
  // Output ports: one per member output with outside fan-out.
  for (NLX_ATOM_NODE* node : request.members)
    for (NLX_ATOM_OTERM* out : node->oterms()) {
      std::vector<NLX_ATOM_ITERM*> outside;
      for (NLX_ATOM_ITERM* fan : out->fanout(NLX_TRAVERSE_LOCAL))
        if (!inside.contains(fan->get_my_node()) && fan->get_my_node() != b.block.box) outside.push_back(fan);
      if (outside.empty()) continue;
      const std::string name = b.port_name(wanted(request.output_port_name, out), request.output_prefix);
      NLX_ATOM_NODE* port = b.make_port(name, false);
      NLX_ATOM_OTERM* box_out = NLX_ATOM_BLACKBOX(b.block.box).get_oterm(name);
      for (NLX_ATOM_ITERM* fan : outside) {
        fan->disconnect_from_source(2);
        nlx_connect(fan, box_out);
      }
      nlx_connect(port->get_input_term_by_type(20, 0), out);
    }

  // Move the members: out of the reference netlist together (one by one,
  // each removal searched and shifted the whole list), then into the block.
  if (request.before_move)
    for (NLX_ATOM_NODE* node : request.members) request.before_move(node);
  ref->remove_nodes(request.members);
  for (NLX_ATOM_NODE* node : request.members) {
    if (request.rename) {
      ARX_INSTANCE_NAME* old_name = node->get_instance_name();
      for (NLX_ATOM_OTERM* out : node->oterms())
        if (out->get_instance_name() && out->get_instance_name() != old_name)
          out->set_instance_name(b.moved_name(out->get_instance_name()));
      ARX_INSTANCE_NAME* new_name = old_name ? b.moved_name(old_name) : nullptr;
      for (NLX_ATOM_OTERM* out : node->oterms())
        if (out->get_instance_name() == old_name) out->set_instance_name(new_name);
      node->set_instance_name(new_name);
    }
    b.block.netlist->add_node(node);
  }
  if (NLX_ATOM_OTERM* gnd = ref->get_gnd_oterm(); gnd && inside.contains(gnd->get_my_node())) ref->clear_gnd_oterm();
  return b.block;
}
