// Clock-pulse insertion: the edit word `insert_clk_pulse <clock output>` puts
// a clock-pulse generator into a routed clock net for every sink whose route
// passes a clock mux that feeds a clock-pulse block of the device; sinks at
// the same block share one generator. Each generator is spliced into the
// clock tree as it is routed (its block's pulse output takes over the
// sector's lower clock mux, its inputs are fed from the upper one); what
// cannot be spliced is routed by the next legalisation.
#include <map>
#include <string>
#include <vector>

#include "dev/dev.h"
#include "dev/rgv_place.h"
#include "dev/rgv_route.h"
#include "lur/lur.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "plek_eco_add_node.h"
#include "plek_eco_lur.h"
#include "plek_eco_reroute.h"
#include "plek_eco_route_queries.h"
#include "plek_eco_terms.h"
#include "plek_eco_translator.h"
#include "plek_utils.h"
#include "zhd/zhd_env.h"

namespace {

// The generator's site in a clock-pulse block; -1 when it has none.
uint32_t pulse_site_of(const RGV_PLACE_INFO* place, DEV_GID block)
{
  const RGV_PLACE_BLOCK* b = place ? place->get_place_block(block) : nullptr;
  if (!b) return 0xFFFFFFFFu;
  for (const RGV_PLACE_BLOCK* site : place->get_all_place_blocks(b->get_x(), b->get_y()))
    if (site->get_element_enum() == DEV_ELEMENT_CLK_PULSE_SITE && place->get_top_level_block_gid(site->get_id()) == block)
      return site->get_id();
  return 0xFFFFFFFFu;
}

bool refuse(const std::string& text)
{
  PLEK_DEBUG("{}", text);
  post_eco_error("ECO: %s", text);
  return false;
}

bool parse_insert_clk_pulse(PLEK_ECO_LUR& lur, Tcl_Interp*, const OBIK_ARGS& args)
{
  const std::string name = eco_word_arg(args, 1);
  PLEK_DEBUG("insert_clk_pulse({})", name);
  NLX_ATOM_OTERM* clock = name.empty() ? nullptr : find_oterm_by_name(name);
  if (!clock && !name.empty())
    if (NLX_ATOM_NODE* node = find_node_by_name(name)) clock = node->get_preferred_oterm();
  if (!clock) return refuse(fmt::format("Could not find oterm {}", name));
  NLX_ATOM_NODE* driver = clock->get_my_node();
  NLX_ATOM_NETLIST* netlist = driver->get_parent_netlist();
  if (!netlist || !netlist->is_modifiable())
    return refuse(fmt::format("Cannot create an atom in the partition containing {}", name));
  for (const NLX_ATOM_ITERM* port : clock->fanout(NLX_TRAVERSE_FLATTEN))
    if (port->get_my_node()->get_parent_netlist() != netlist)
      return refuse(fmt::format("Oterm {} has cross-partition fanout", name));
  TREN_ENV* env = lur.env();
  NLX_RE_ROUTING* routing = env ? env->get_routing() : nullptr;
  if (!routing) PLEK_INTERNAL_ERROR("re_routing");
  if (routing->find_source_record(clock) < 0) return refuse(fmt::format("oterm {} has no routing", name));
  const DEV_DIE_INFO* die = lur.engine().die();
  const RGV_ROUTE_INFO* route = die ? die->get_route_info() : nullptr;
  const RGV_PLACE_INFO* place = die ? die->get_place_info() : nullptr;

  // The routed sinks and the block each can reach, before anything changes.
  std::vector<std::pair<NLX_ATOM_ITERM*, int>> sinks;
  size_t total = 0;
  for (NLX_ATOM_ITERM* port : clock->fanout(NLX_TRAVERSE_FLATTEN)) {
    ++total;
    const int64_t block = route ? find_clk_pulse_input_gid(port, *routing, *route) : -1;
    if (block >= 0) sinks.emplace_back(port, int(block));
  }
  std::map<int, NLX_ATOM_NODE*> pulses;
  size_t moved = 0;
  for (const auto& [sink, block] : sinks) {
    NLX_ATOM_NODE*& pulse = pulses[block];
    if (!pulse) {
      const uint32_t site = pulse_site_of(place, DEV_GID(block));
      if (site == 0xFFFFFFFFu || lur.engine().get_atom_at(site)) {
        post_tcl_message("warning", "ECO: The clock-pulse block %d of %s is taken; %s keeps its clock.", block,
                         name, get_iterm_name(sink));
        pulses.erase(block);
        continue;
      }
      std::string pulse_name = "clk_pulse";
      pulse = create_clk_pulse_atom(lur, *netlist, pulse_name);
      if (!pulse) return refuse(fmt::format("Cannot create a clock-pulse generator: {}", lur.engine().last_error()));
      // The generator's inputs are reached through the clock network only.
      for (DB_INPUT_PORT_TYPE type : {NLX_IPORT::CLK_PULSE_DIRECT, NLX_IPORT::CLK_PULSE_DELAY})
        lur.connect_to_driver(pulse->get_input_term_by_type(type, 0), clock, true, false, true);
      if (!lur.set_location(pulse, site))
        return refuse(fmt::format("Cannot place clock-pulse generator {}: {}", pulse->get_string_hpath(),
                                  lur.engine().last_error()));
    }
    NLX_ATOM_OTERM* out = pulse->get_output_term_by_type(NLX_OPORT::CLK_PULSE_OUT, 0);
    if (!out) PLEK_INTERNAL_ERROR("oterm");
    lur.connect_to_driver(sink, out, false, sink->is_inverted(), sink->is_global());
    ++moved;
  }
  // Each generator takes over its sector's part of the clock tree as it is
  // routed; what cannot be spliced is routed by the next legalisation.
  {
    NLX_RE_ROUTING_MODIFIER edit(*routing, "eco_route_clk_pulse");
    for (const auto& [block, pulse] : pulses) {
      std::string why;
      if (!route_clk_pulse_outputs(lur, pulse, edit, &why))
        PLEK_DEBUG("insert_clk_pulse: {} left to the router: {}", pulse->get_string_hpath(), why);
    }
  }
  post_tcl_message("info", "ECO: insert_clk_pulse moved %d of the %d sinks of %s to %d clock-pulse generators.",
                   int(moved), int(total), name, int(pulses.size()));
  return true;
}

const PLEK_ECO_WORD k_clk_pulse_words[] = {
    {"insert_clk_pulse", "", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT, PLEK_RESULT::ONE_ZERO_OK, parse_insert_clk_pulse},
};
PLEK_REGISTER_ECO_WORDS(k_clk_pulse_words);

}  // namespace
