// The recompile placer's conversion of a partition's registers into
// pipeline (VOLU) registers that ride in the routing (ini
// rr_glt_internal_volu, meant for the logic analyzer's partition): every
// register that has no place (or, with the neighbour switch, whose
// neighbours have none) becomes one and is left to the legaliser, which
// puts it on the routes between its neighbours. Registers that stay where
// they are, and those the JTAG link or the acquisition data use, are kept.
#include <string>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "dev/dev_location.h"
#include "nlx/cut_atom.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_glintrace_pipeline.h"
#include "plek_eco_lur.h"
#include "plek_eco_recompile.h"
#include "plek_utils.h"

namespace {

std::string path_of(const NLX_ATOM_NODE* n)
{
  const ARX_INSTANCE_NAME* name = n->get_instance_name();
  return name ? name->get_short_hpath() : std::string();
}

bool unplaced_neighbour(const NLX_ATOM_NODE* reg)
{
  for (const NLX_ATOM_ITERM* t : reg->iterms())
    if (const NLX_ATOM_OTERM* src = t->get_source(NLX_TRAVERSE_FLATTEN))
      if (!src->get_my_node()->is_hierarchical() && !src->get_my_node()->is_placed()) return true;
  for (const NLX_ATOM_OTERM* o : reg->oterms())
    for (const NLX_ATOM_ITERM* sink : o->cfanout(NLX_TRAVERSE_FLATTEN))
      if (!sink->get_my_node()->is_hierarchical() && !sink->get_my_node()->is_placed()) return true;
  return false;
}

bool reads_boundary(const NLX_ATOM_NODE* reg)
{
  for (const NLX_ATOM_ITERM* t : reg->iterms())
    if (t->is_used_as(NLX_IPORT::D))
      if (const NLX_ATOM_OTERM* src = t->get_source(NLX_TRAVERSE_LOCAL); src && src->get_my_node()->is_hierarchical())
        return true;
  return false;
}

bool feeds_boundary(const NLX_ATOM_NODE* reg)
{
  for (const NLX_ATOM_OTERM* o : reg->oterms())
    for (const NLX_ATOM_ITERM* sink : o->cfanout(NLX_TRAVERSE_LOCAL))
      if (sink->get_my_node()->is_hierarchical()) return true;
  return false;
}

}  // namespace

size_t rr_convert_registers_to_volu(PLEK_ECO_LUR& lur, NLX_ATOM_NETLIST& netlist)
{
  const bool skip_ports = cfg_is_on("rr_glt_internal_volu_skip_ports", false);
  // Set, the key gives both switches; unset, triggers move and neighbours do not.
  const bool trigger = cfg_is_on("rr_glt_internal_volu_trigger_in", true);
  const bool neighbour = cfg_is_on("rr_glt_internal_volu_trigger_in", false);
  std::vector<NLX_ATOM_NODE*> registers;
  for (NLX_ATOM_NODE* n : netlist.nodes(NLX_TRAVERSE_LOCAL))
    if (n->is_ff() && !n->is_hierarchical() && !n->is_deleted() && !n->is_ram() &&
        !CUT_ATOM_UTIL::is_volu_marked_reg(n))
      registers.push_back(n);
  size_t converted = 0;
  for (NLX_ATOM_NODE* reg : registers) {
    const std::string path = path_of(reg);
    const unsigned id = unsigned(reg->get_id());
    if (skip_ports && reads_boundary(reg)) continue;
    if (skip_ports && feeds_boundary(reg)) {
      PLEK_DEBUG("Skip convert_to_volu for boundary FF {} {}", id, path);
      continue;
    }
    if (path.find("|mbx_glintrace_body|jtag_comm|") != std::string::npos) {
      PLEK_DEBUG("Skip convert_to_volu for jtag FF {} {}", id, path);
      continue;
    }
    if (path.find("acq_data_in_reg") != std::string::npos) {
      PLEK_DEBUG("Skip convert_to_volu for acq_data_in_reg FF {} {}", id, path);
      continue;
    }
    const uint32_t was = reg->get_location_index();
    auto unplace = [&]() {
      if (!lur.set_location(reg, DEV_ILLEGAL_GLOBAL_ID)) PLEK_INTERNAL_ERROR("unplace_ok");
    };
    if (reg->is_placed() && neighbour && unplaced_neighbour(reg)) unplace();
    if (reg->is_placed() && trigger && path.find("acq_trigger_in_reg") != std::string::npos) unplace();
    if (reg->is_placed()) {
      PLEK_DEBUG("Skip convert_to_volu for place FF {} {}", id, path);
      continue;
    }
    if (convert_register_to_volu(reg)) {
      PLEK_DEBUG("Convert GLT FF {} to volu ({})", id, path);
      if (reg->get_location_index() != DEV_ILLEGAL_GLOBAL_ID)
        PLEK_INTERNAL_ERROR("node->get_location_index() == DEV_ILLEGAL_GLOBAL_ID");
      ++converted;
    } else if (was != DEV_ILLEGAL_GLOBAL_ID && !lur.set_location(reg, was)) {
      PLEK_INTERNAL_ERROR("restore_ok");
    }
  }
  return converted;
}
