/*
 * Turns the words of an edit command into netlist objects and answers two questions about them:
 * which inputs share a routing tree, and whether a group of placed nodes is legal together. An
 * edit word stores its port through set_last_iterm, and a later word given an empty name or "-"
 * gets that port back from find_iterm_or_last. The port lives in the ECO state, while the edit
 * generation it was stored under is kept here, so the two must be written together. The routing
 * and legality queries read the current environment and device on each call and keep nothing
 * between calls.
 */
#include "plek_eco_terms.h"

#include "lur/lur_util.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_eco_lur.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_messages.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"
#include "dev/dev_device.h"
#include "legality/gova.h"
#include "legality/r7m.h"

namespace {

// The port recorded by set_last_iterm and the edit context it was recorded in.
struct LAST_ITERM_RECORD {
  const NLX_ATOM_ITERM* iterm = nullptr;
  uint64_t generation = 0;
};
LAST_ITERM_RECORD g_last_iterm;

// The ECO state's last iterm when it still belongs to the design: recorded
// in the current edit context (a port of a destroyed engine may be freed)
// and not taken away by an undo since.
NLX_ATOM_ITERM* usable_last_iterm()
{
  NLX_ATOM_ITERM* iterm = get_eco_state().last_iterm;
  if (!iterm || !PLEK_ECO_LUR::exists()) return nullptr;
  // The generation is compared only while the state holds the recorded port, so code that changes
  // last_iterm has to go through set_last_iterm for this test to apply. It comes before is_alive
  // so that a port from an earlier engine is not handed to the present one.
  if (iterm == g_last_iterm.iterm && g_last_iterm.generation != PLEK_ECO_LUR::generation()) return nullptr;
  return PLEK_ECO_LUR::get_instance()->engine().is_alive(iterm) ? iterm : nullptr;
}

}  // namespace

void set_last_iterm(NLX_ATOM_ITERM* iterm)
{
  get_eco_state().last_iterm = iterm;
  g_last_iterm = {iterm, PLEK_ECO_LUR::generation()};
}

NLX_ATOM_ITERM* find_iterm_or_last(const std::string& name, bool quiet)
{
  NLX_ATOM_ITERM* iterm = nullptr;
  if (name.empty() || name == "-") {
    iterm = usable_last_iterm();
  } else {
    iterm = get_iterm_by_name(name, !quiet);
  }
  if (!iterm && !quiet) {
    PLEK_DEBUG("Failed to find iterm! {}", name);
    post_eco_error("Failed to find iterm: \"%s\"", name);
  }
  return iterm;
}

NLX_ATOM_NODE* find_atom_logged(const std::string& name, bool quiet)
{
  NLX_ATOM_NODE* node = find_node_by_name(name);
  if (!node) {
    PLEK_DEBUG("Cannot find atom - {}", name);
    if (!quiet) post_eco_message(msg_PLEK_ECO_NODE_NOT_FOUND(name));
  }
  return node;
}

std::vector<NLX_ATOM_ITERM*> get_shared_tlp_iterms(NLX_ATOM_ITERM* iterm)
{
  TREN_ENV* env = TREN_ENV::get_env();
  NLX_RE_ROUTING* routing = env ? env->get_routing() : nullptr;
  if (!routing) PLEK_INTERNAL_ERROR("chip_entry");
  const DEV_DEVICE* device = env->get_dev_device();
  const DEV_DIE_INFO* die = device ? device->get_die_info() : nullptr;
  // A missing device or die is tolerated and passed on as null route info, whereas missing routing
  // has already raised an internal error.
  return LUR_UTIL::get_shared_tlp_iterms(iterm, *routing, die ? die->get_route_info() : nullptr);
}

uint8_t check_ale_nodes_legality_status(const std::vector<NLX_ATOM_NODE*>& nodes)
{
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  if (!device) PLEK_INTERNAL_ERROR("device");
  const int device_enum = device->get_basic_info().get_device_enum();
  PLEK_ASSERT(device_enum != 0);
  int base_device = DEV_PART_MANAGER::get_base_device_of(device_enum);
  // A base device of 0 means none was reported, so the device stands as its own base.
  if (base_device == 0) base_device = device_enum;
  TREN_ENV* env = TREN_ENV::get_env();
  const int family = env ? env->get_base_family_code() : device->get_basic_info().get_base_family_enum();
  if (!GOVA_ENGINE::is_family_supported(family)) return 1;
  std::unique_ptr<GOVA_ENGINE> engine = GOVA_ENGINE::create(family, base_device);
  GOVA_ND_ARGS args(6);
  args.set_check_inputs(true);
  args.set_check_registers(true);
  args.set_ignore_mapping(false);
  const DEV_DIE_INFO* die = device->get_die_info();
  if (!die) PLEK_INTERNAL_ERROR("dev_die_info");
  for (NLX_ATOM_NODE* node : nodes) {
    const uint32_t gid = node->get_location_index();
    PLEK_ASSERT(gid != NLX_LOCATION_UNPLACED);
    DEV_LOCATION location;
    // A node whose index has no location on this die is left out, and the verdict then covers the
    // remaining nodes only.
    if (!die->get_location(DEV_GID(gid), &location)) continue;
    // The remainder picks the slot: n = 15 gives 3, the second LUT, and n = 10 gives 4, register
    // 2. A negative n can leave a negative remainder in C++, and such a node is skipped.
    const int r = location.n % 6;
    if (r < 0) continue;
    switch (r) {
      case 0: args.add_lut_node(0, node); break;
      case 1: args.add_ff_node(0, node); break;
      case 2: args.add_ff_node(1, node); break;
      case 3: args.add_lut_node(1, node); break;
      case 4: args.add_ff_node(2, node); break;
      case 5: args.add_ff_node(3, node); break;
    }
  }
  if (const R7M_INTERFACE* r7m = R7M_INTERFACE::get_instance()) args.populate_from_r7m(r7m);
  return engine->check(args).legal;
}

std::string eco_word_arg(const OBIK_ARGS& args, int index)
{
  // Relies on the positional options being numbered consecutively from PLEK_ARG_arg1: index 1
  // gives that option itself, index 3 the one two further on.
  return args.get_one_arg_pos_option(PLEK_ARG_arg1 + index - 1);
}
