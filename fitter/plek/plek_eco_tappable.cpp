// Listings of the signals the embedded logic analyzer could tap for one
// clock: the input ports of the nodes the clock feeds (reached through the
// clock's non-global fan-out) and the outputs of the registers it clocks.
// After planning a port is tappable only where a tap can reach it: it has a
// place in the port map, is no global input, is not fed by a dedicated wire,
// does not share its route, and its node is not encrypted. A fixed-seed
// shuffle picks the sample, so the same netlist always gives the same file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "arx/arx_names.h"
#include "dev/dev_device.h"
#include "dev/rgv_route.h"
#include "nlx/nlx_netlist.h"
#include "nlx/nlx_routing.h"
#include "obik/obik.h"
#include "plek_eco_pkg_helpers.h"
#include "plek_eco_tappable.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_messages.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "x3n3/x3n3.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

// Up to planned, placement and routing are not settled: every candidate is tappable.
constexpr int k_snapshot_planned = 6;
// Passes along non-global fan-out before every node reached counts as clocked.
constexpr size_t k_max_pass_throughs = 1000;

// An output port's name; a port without a name of its own goes by its node's.
const ARX_INSTANCE_NAME* oterm_name(const NLX_ATOM_OTERM* oterm)
{
  const ARX_INSTANCE_NAME* name = oterm->get_instance_name();
  return name ? name : oterm->get_my_node()->get_instance_name();
}

std::string oterm_short_path(const NLX_ATOM_OTERM* oterm)
{
  const ARX_INSTANCE_NAME* name = oterm_name(oterm);
  return name ? name->get_short_hpath(0) : std::string();
}

NLX_ATOM_NETLIST* design_netlist()
{
  TREN_ENV* env = TREN_ENV::get_env();
  return env ? env->get_atom_netlist() : nullptr;
}

int current_snapshot_index()
{
  const std::string name = ZHD_ROOT::get().get_current_snapshot_name();
  return name.empty() ? 0 : get_current_snapshot_enum(ZHD_ROOT::get());
}

// The last output port in netlist order whose short path is the text (the
// first match of a node ends that node's ports).
const NLX_ATOM_OTERM* find_clock_oterm(const std::string& text)
{
  const NLX_ATOM_OTERM* found = nullptr;
  if (NLX_ATOM_NETLIST* netlist = design_netlist())
    for (NLX_ATOM_NODE* node : netlist->nodes(NLX_TRAVERSE_FLATTEN))
      for (NLX_ATOM_OTERM* o : node->oterms())
        if (oterm_short_path(o) == text) {
          found = o;
          break;
        }
  return found;
}

// The draw of the standard forward shuffle over a 32-bit Mersenne Twister
// with its default seed: the same order on every platform and every run.
template <typename T>
void shuffle(std::vector<T>& items)
{
  std::mt19937 random;
  for (size_t t = 1; t < items.size(); ++t) {
    const uint64_t range = uint64_t(t) + 1;
    uint64_t r = 0;
    for (;;) {
      r = random();
      if (r / range < 0xFFFFFFFFull / range || 0xFFFFFFFFull % range == t) break;
    }
    const size_t j = size_t(r % range);
    if (j != t) std::swap(items[t], items[j]);
  }
}

// Writes the first `count` lines; false (with the reason posted) when the
// file cannot be written.
bool write_lines(const std::string& path, const std::vector<std::string>& lines, size_t count)
{
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wt"), &std::fclose);
  if (!file) {
    post_eco_error("ECO: Cannot write the file \"%s\".", path);
    return false;
  }
  for (size_t i = 0; i < lines.size() && i < count; ++i) std::fputs(lines[i].c_str(), file.get());
  return true;
}

// ------------------------------------------------------------ input ports

struct TAP_CONTEXT {
  int snapshot = 0;
  const X3N3_PORT_MAP_DB* port_map = nullptr;
  const NLX_RE_ROUTING* routing = nullptr;
  const RGV_ROUTE_INFO* route_info = nullptr;
};

// Whether every sink record of the port stands alone among its siblings (no
// sink record at all counts as alone).
bool iterm_sinks_unshared(const NLX_ATOM_ITERM* iterm, const NLX_RE_ROUTING& routing)
{
  for (int32_t r : routing.find_sink_records_for_port(iterm, iterm->get_logical_port()))
    if (routing.get_prev_sibling(r) != -1 || routing.get_next_sibling(r) != -1) return false;
  return true;
}

// Whether the port is reached by a dedicated wire: its route is source,
// one wire, the input multiplexer, the port, and the wire's edge into the
// multiplexer is a hard connection.
bool fed_by_dedicated_wire(const NLX_ATOM_ITERM* iterm, const TAP_CONTEXT& c)
{
  if (!c.routing || !c.route_info) return false;
  const NLX_RE_ROUTING::SINK_LIST& sinks = c.routing->find_sink_records_for_port(iterm, iterm->get_logical_port());
  if (sinks.empty() || !c.routing->is_used_record(sinks.front())) return false;
  const int32_t h = c.routing->get_parent(sinks.front());
  const int32_t w = h == -1 ? -1 : c.routing->get_parent(h);
  const int32_t s = w == -1 ? -1 : c.routing->get_parent(w);
  if (s == -1 || !c.routing->get_port_ref(s).is_output_atom_port()) return false;
  if (!c.routing->is_routing_element(w) || !c.routing->is_routing_element(h)) return false;
  return c.route_info->get_top_level_graph_from_edge(c.routing->element_node_id(w), c.routing->element_node_id(h), 0) ==
         RGV_GRAPH_DEDICATED;
}

bool iterm_tappable(const NLX_ATOM_NODE* node, const NLX_ATOM_ITERM* iterm, const TAP_CONTEXT& c)
{
  if (c.snapshot <= k_snapshot_planned) return true;
  // A port without a routing-graph port in the map has nothing a tap could reach.
  if (c.port_map && !c.port_map->has_entry(iterm) && int32_t(node->get_location_index()) >= -1) return false;
  if (iterm->is_global()) return false;
  if (fed_by_dedicated_wire(iterm, c)) return false;
  if (c.routing && !iterm_sinks_unshared(iterm, *c.routing)) return false;
  // A register's other inputs while its output writes a LUT-RAM: the tap
  // would load the RAM's write path.
  if (node->is_ff() && !iterm->is_used_as(NLX_IPORT::D))
    if (const NLX_ATOM_OTERM* q = node->get_output_term_by_type(NLX_OPORT::Q, 0))
      if (const NLX_ATOM_ITERM* first = q->get_first_fanout(NLX_TRAVERSE_FLATTEN))
        if (first->is_used_as(NLX_IPORT::LUTRAM_DATA) && first->get_my_node()->is_lutram()) return false;
  if (node->is_from_encrypted_file()) return false;
  return true;
}

std::string iterm_line(const NLX_ATOM_NODE* node, const NLX_ATOM_ITERM* iterm)
{
  std::string port = nlx_input_port_name(iterm->get_port_type());
  if (iterm->get_literal_index() != 0) port += safe_format("[{}]", iterm->get_literal_index());
  return safe_printf("%s, %s\n", node->get_string_hpath(), port);
}

std::vector<std::string> collect_tappable_iterms(const NLX_ATOM_OTERM* clock)
{
  TREN_ENV* env = TREN_ENV::get_env();
  TAP_CONTEXT c;
  c.snapshot = current_snapshot_index();
  c.routing = env ? env->get_routing() : nullptr;
  const DEV_DEVICE* device = HWM_UTILITY::get_current_device();
  if (!device) PLEK_INTERNAL_ERROR("dev_device");
  c.route_info = device->get_die_info()->get_rgv_die_info()->get_route_info();
  // The port map of the process's bundle when it is this design's; else one
  // derived from placement for this call.
  std::unique_ptr<HEVX_BUNDLE> own;
  HEVX_BUNDLE* bundle = HEVX_BUNDLE_SINGLETON::get_bundle();
  if (env && (!bundle || bundle->get_port_map_db()->chip() != &env->get_nlx_design())) {
    own = std::make_unique<HEVX_BUNDLE>(&env->get_nlx_design());
    bundle = own.get();
  }
  c.port_map = bundle ? bundle->get_port_map_db() : nullptr;

  std::vector<std::string> lines;
  size_t fanouts = 0, iterms = 0, non_tappable = 0, passes = 0;
  std::vector<const NLX_ATOM_OTERM*> stack{clock};
  std::unordered_set<const NLX_ATOM_NODE*> visited;
  while (!stack.empty()) {
    const NLX_ATOM_OTERM* o = stack.back();
    stack.pop_back();
    for (NLX_ATOM_ITERM* fanout : o->fanout(NLX_TRAVERSE_FLATTEN)) {
      ++fanouts;
      const NLX_ATOM_NODE* node = fanout->get_my_node();
      if (!visited.insert(node).second) continue;
      if (!fanout->is_global() && passes < k_max_pass_throughs) {
        // A node without a main output leads nowhere.
        if (const NLX_ATOM_OTERM* out = node->get_preferred_oterm()) stack.push_back(out);
        const ARX_INSTANCE_NAME* name = node->get_instance_name();
        PLEK_DEBUG("Traverse through non-global fanout {} {}", node->get_id(), name ? name->get_short_hpath(0) : "");
        ++passes;
        continue;
      }
      for (const NLX_ATOM_ITERM* in : node->iterms()) {
        ++iterms;
        if (iterm_tappable(node, in, c))
          lines.push_back(iterm_line(node, in));
        else
          ++non_tappable;
      }
    }
  }
  PLEK_DEBUG("Found {} tappable iterms after considering {} fanout (iterms={}, non-tappable={})", lines.size(), fanouts,
             iterms, non_tappable);
  return lines;
}

// ------------------------------------------------------------ registers

// Whether the register's clock comes from the clock port: directly, from an
// output of the same name, or through one non-register node that reads it.
bool clocked_by(const NLX_ATOM_OTERM* source, const NLX_ATOM_OTERM* clock)
{
  if (source == clock) return true;
  const ARX_INSTANCE_NAME* name = oterm_name(source);
  if (name && name == oterm_name(clock)) return true;
  const NLX_ATOM_NODE* node = source->get_my_node();
  if (node->is_ff()) return false;
  for (const NLX_ATOM_ITERM* in : node->iterms())
    if (in->get_source(NLX_TRAVERSE_FLATTEN) == clock) return true;
  return false;
}

}  // namespace

// A register output a tap may observe. Names marked tappable are; this
// build's flows mark none and the fitter neither merges nor renames
// registers, so any output with a live name is observable too.
bool register_output_tappable(const NLX_ATOM_OTERM* q, int snapshot)
{
  if (snapshot <= k_snapshot_planned) return true;
  const ARX_INSTANCE_NAME* name = oterm_name(q);
  if (!name) return false;
  if (name->test_flag(ARX_INAME_FLAG_TAPPABLE)) return true;
  return !name->is_destroyed() && !q->get_my_node()->is_from_encrypted_file();
}

namespace {

std::vector<std::string> collect_tappable_registers(const NLX_ATOM_OTERM* clock)
{
  const int snapshot = current_snapshot_index();
  std::vector<std::string> lines;
  size_t registers = 0, oterms = 0, non_tappable = 0;
  for (NLX_ATOM_NODE* node : design_netlist()->nodes(NLX_TRAVERSE_FLATTEN)) {
    if (!node->is_ff() || node->get_bool_parameter_value(NLX_BOOL_PARAM_REGISTER_BYPASS)) continue;
    // A read-only partition takes no tap.
    const NLX_ATOM_NETLIST* netlist = node->get_parent_netlist();
    if (!netlist || !netlist->is_modifiable()) continue;
    const NLX_ATOM_ITERM* clk = node->get_input_term_by_type(NLX_IPORT::CLK, 0);
    const NLX_ATOM_OTERM* source = clk && clk->is_global() ? clk->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
    if (!source || !clocked_by(source, clock)) continue;
    ++registers;
    for (const NLX_ATOM_OTERM* q : node->oterms()) {
      ++oterms;
      if (register_output_tappable(q, snapshot))
        lines.push_back(oterm_short_path(q) + "\n");
      else
        ++non_tappable;
    }
  }
  PLEK_DEBUG("Found {} tappable FFs after considering {} fanout (oterms={}, non-tappable={})", lines.size(), registers,
             oterms, non_tappable);
  return lines;
}

bool collect_tappable(bool registers, size_t count, const std::string& clock_text, const std::string& path)
{
  if (count == 0) return true;
  if (!design_netlist()) PLEK_INTERNAL_ERROR("netlist");
  const NLX_ATOM_OTERM* clock = find_clock_oterm(clock_text);
  if (!clock) {
    PLEK_DEBUG("Failed to find clk_oterm: {}", clock_text);
    return true;
  }
  std::vector<std::string> lines = registers ? collect_tappable_registers(clock) : collect_tappable_iterms(clock);
  shuffle(lines);
  return write_lines(path, lines, count);
}

int print_tappable(bool registers, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  if (!require_design_netlist()) return TCL_ERROR;
  const std::string count_text = args.get_one_arg_option(PLEK_ARG_count);
  const std::string clock = args.get_one_arg_option(PLEK_ARG_clock);
  const std::string file = args.get_one_arg_option(PLEK_ARG_file);
  if (registers)
    debug_print_tappable_registers(count_text, clock, file);
  else
    debug_print_tappable_iterms(count_text, clock, file);
  // A leading decimal number; a text without one, or out of range, is refused.
  errno = 0;
  char* end = nullptr;
  const long count = std::strtol(count_text.c_str(), &end, 10);
  if (end == count_text.c_str() || errno == ERANGE || count < INT32_MIN || count > INT32_MAX) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(safe_format("-count \"{}\" is not an integer", count_text).c_str(), -1));
    return TCL_ERROR;
  }
  // A negative count is taken as unsigned: every candidate.
  const size_t limit = count < 0 ? SIZE_MAX : size_t(count);
  return collect_tappable(registers, limit, clock, file) ? TCL_OK : TCL_ERROR;
}

}  // namespace

int plek_print_tappable_registers(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_print_tappable_registers_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  return print_tappable(true, interp, args);
}

int plek_print_tappable_iterms(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[])
{
  OBIK_ARGS args;
  bool help = false;
  const int code = process_print_tappable_iterms_arguments(&args, &help, objc, objv);
  if (code != TCL_OK || help) return code;
  return print_tappable(false, interp, args);
}
