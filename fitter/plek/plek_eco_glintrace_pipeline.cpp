// Pipeline registers behind the acquisition ports of the logic analyzer.
//
// An acquisition port is a boundary port of a debug partition that feeds an
// acquisition register (data, trigger or storage-qualifier input). Behind it
// a chain of copies of that register is inserted, implemented as pipeline
// registers in the routing (VOLU registers, mode 403) and named after the
// port's output ("<port>~GLT_FF_<k>"), so that the chain is recognised again
// from the names: insertion is idempotent for a chain of the wanted length,
// another length rebuilds it. The new path segments get delay budgets that
// the router honours at the next legalisation.
#include "plek_eco_glintrace_pipeline.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <optional>
#include <unordered_set>

#include "arx/arx_names.h"
#include "cfg/cfg.h"
#include "lur/lur.h"
#include "lur/lur_util.h"
#include "nlx/nlx_netlist.h"
#include "plek_eco_glintrace.h"
#include "plek_eco_lur.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"

namespace {

// Matched as substrings anywhere in the unit name, so prefixes and suffixes around them do not
// matter. is_glt_acq_port rejects a name holding "_acq_clk" before it looks at this list.
constexpr const char* k_acq_kinds[] = {"_acq_data_in", "_acq_trigger_in", "_acq_storage_qualifier_in",
                                       "_storage_enable"};
// The base family whose acquisition paths need three registers.
constexpr int k_three_register_family = 52;
// Bounds put on each segment of a chain by insert_glt_pipeline_on_port. With the ini switch
// eco_glintrace_max_db_for_glt_ff off, INT_MAX takes the place of the upper one.
constexpr int32_t k_budget_min = 400;
constexpr int32_t k_budget_max = 1200;

// A null or unnamed node gives an empty string, in which no acquisition kind is found, so callers
// need no null check of their own.
std::string unit_name(const NLX_ATOM_NODE* node)
{
  const ARX_INSTANCE_NAME* n = node ? node->get_instance_name() : nullptr;
  return n ? n->get_unit_name() : std::string();
}
std::string short_path(const NLX_ATOM_NODE* node)
{
  const ARX_INSTANCE_NAME* n = node ? node->get_instance_name() : nullptr;
  return n ? n->get_short_hpath() : std::string("null");
}

NLX_ATOM_OTERM* port_output(const NLX_ATOM_NODE* port) { return port ? port->get_preferred_oterm() : nullptr; }
// The fallback to the port's own name has to stay the same as the one in insert_glt_ff:
// find_glt_pipeline_volus compares name pointers, and a register named from the other choice would
// no longer be recognised as belonging to the port. `port` must not be null.
ARX_INSTANCE_NAME* port_output_name(const NLX_ATOM_NODE* port)
{
  NLX_ATOM_OTERM* o = port_output(port);
  ARX_INSTANCE_NAME* n = o ? o->get_instance_name() : nullptr;
  return n ? n : port->get_instance_name();
}

// A pipeline register not placed at a site: unplaced, or on a wire.
bool is_chain_register(const NLX_ATOM_NODE* n) { return n && n->is_volu_register() && int32_t(n->get_location_index()) < 0; }

// The first input of the port's output (local), or null.
NLX_ATOM_ITERM* first_local_fanout(NLX_ATOM_OTERM* o) { return o ? o->get_first_fanout(NLX_TRAVERSE_LOCAL) : nullptr; }

template <class F>
void for_each_debug_netlist(F&& f)
{
  ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design) return;
  for (const auto& p : design->partitions())
    if (p && p->is_mbx())
      if (NLX_ATOM_NETLIST* nl = p->get_netlist()) f(*nl);
}

// Budgets go into the edit context's table through here: the change is
// recorded in the engine's journal, so that a restore (a failed word, undo,
// a balancing rolled back) puts the table back as it was.
void set_budgets_journalled(PLEK_ECO_LUR& lur, NLX_ATOM_ITERM* t, std::optional<std::vector<LUR_DELAY_BUDGET>> v)
{
  // `t` is the key and the table is captured by reference in the undo action, so the table has to
  // outlive the journal entry.
  auto& table = lur.implement_args().delay_budgets;
  std::optional<std::vector<LUR_DELAY_BUDGET>> old;
  if (auto it = table.find(t); it != table.end()) old = it->second;
  // An unchanged budget leaves no journal entry; absent before and absent now counts as unchanged
  // too.
  if (old == v) return;
  // The erase comes first because emplace keeps an existing entry and would silently drop the new
  // budgets.
  table.erase(t);
  if (v) table.emplace(t, std::move(*v));
  const size_t bytes = old ? old->size() * sizeof(LUR_DELAY_BUDGET) : 0;
  // The undo action holds its own copy of the old budgets. It erases whatever is there and puts
  // the copy back, or leaves the entry absent when there was none before.
  lur.engine().journal_undo_action(
      [&table, t, old]() {
        table.erase(t);
        if (old) table.emplace(t, *old);
      },
      bytes);
}

// Ground is recognised either as the netlist's own ground output or by the node name "~GND". `s`
// must not be null.
bool is_constant_source(const NLX_ATOM_OTERM* s)
{
  const NLX_ATOM_NODE* n = s->get_my_node();
  const NLX_ATOM_NETLIST* nl = n->get_parent_netlist();
  if (nl && nl->get_gnd_oterm() == s) return true;
  return short_path(n) == "~GND";
}

}  // namespace

void glt_set_delay_budgets(NLX_ATOM_ITERM* t, std::optional<std::vector<LUR_DELAY_BUDGET>> budgets)
{
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (!lur) PLEK_INTERNAL_ERROR("lur");
  set_budgets_journalled(*lur, t, std::move(budgets));
}

bool is_glt_acq_port(const NLX_ATOM_NODE* node)
{
  if (!node || !node->is_port()) return false;
  const std::string unit = unit_name(node);
  // Tested before the kinds, so that a clock port is refused even if its name also holds one of
  // them.
  if (unit.find("_acq_clk") != std::string::npos) return false;
  if (std::none_of(std::begin(k_acq_kinds), std::end(k_acq_kinds),
                   [&](const char* k) { return unit.find(k) != std::string::npos; }))
    return false;
  NLX_ATOM_OTERM* o = port_output(node);
  NLX_ATOM_ITERM* first = first_local_fanout(o);
  if (!first) return false;
  const NLX_ATOM_NODE* f = first->get_my_node();
  // A combinational node whose output drives nothing, even across the hierarchy, is a dead end: a
  // port that feeds it first counts as unused and gets no pipeline.
  if (f->get_basic_type() == NLX_BASIC_COMB) {
    const NLX_ATOM_OTERM* fo = f->get_preferred_oterm();
    if (fo && !fo->has_fanout(NLX_TRAVERSE_FLATTEN)) return false;
  }
  // More than one fan-out does not disqualify the port. It is only reported, and only at debug
  // level, because the listing walks all fan-outs.
  if (!o->has_fanout_exactly(1, NLX_TRAVERSE_LOCAL) && msg_debug_enabled(PLEK_DEBUG_LEVEL)) {
    PLEK_DEBUG("BAD BAD - found glt acquisition port with fanout != 1: {} {}", node->get_id(), short_path(node));
    for (NLX_ATOM_ITERM* t : o->fanout(NLX_TRAVERSE_LOCAL))
      PLEK_DEBUG("-> {} {}", t->get_my_node()->get_id(), short_path(t->get_my_node()));
  }
  return true;
}

// Ports are appended to `out`, which is not cleared. The count of bad ports stays 0 without
// `check`; bad ports are listed all the same.
void find_glt_acq_ports(std::vector<NLX_ATOM_NODE*>& out, bool check, size_t* bad_out)
{
  size_t bad = 0;
  for_each_debug_netlist([&](NLX_ATOM_NETLIST& nl) {
    if (!nl.is_modifiable()) return;
    for (NLX_ATOM_NODE* n : nl.nodes(NLX_TRAVERSE_LOCAL)) {
      if (!n->is_port() || !is_glt_acq_port(n)) continue;
      out.push_back(n);
      if (!check) continue;
      NLX_ATOM_OTERM* o = port_output(n);
      NLX_ATOM_ITERM* first = first_local_fanout(o);
      if (o->has_fanout_greater_than(1, NLX_TRAVERSE_FLATTEN) || !first || !first->get_my_node()->is_ff()) ++bad;
    }
  });
  PLEK_DEBUG("BRISE: Found {} acq ports in the design (bad={})", out.size(), bad);
  if (bad_out) *bad_out = bad;
}

// The ini value wins over the argument when it lies in 0 to 32. With ini 5 and n 2 the answer is
// 5; with ini unset and n 2 it is 2; with both at -1 it is 3 or 4 by family. An answer of 0 means
// no chain, so existing registers are taken out.
int glt_pipeline_length(int n)
{
  const int ini = cfg_get_int_value("eco_glintrace_num_volus", -1);
  if (ini >= 0 && ini <= k_glt_max_pipeline_length) return ini;
  if (n != -1) return n;
  return ZHD_ROOT::get().get_base_family_enum() == k_three_register_family ? 3 : 4;
}

// Walks from the sink back through the D inputs until the driver is no chain register. For port ->
// r0 -> r1 -> sink it collects r1, r0, then reverses to r0, r1 and returns the port's output. The
// reversal covers the whole vector, so `out` should be empty on entry.
NLX_ATOM_OTERM* get_volu_chain(NLX_ATOM_ITERM* sink, std::vector<NLX_ATOM_NODE*>& out)
{
  NLX_ATOM_OTERM* s = sink ? sink->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
  if (!s) return nullptr;
  std::unordered_set<const NLX_ATOM_NODE*> seen;
  // The `seen` set ends the walk when registers feed each other in a ring. A register placed at a
  // site is no chain register and ends it as well, becoming the returned driver.
  for (NLX_ATOM_NODE* n = s->get_my_node(); is_chain_register(n) && seen.insert(n).second; n = s->get_my_node()) {
    out.push_back(n);
    NLX_ATOM_ITERM* d = n->get_input_term_by_type(NLX_IPORT::D, 0);
    s = d ? d->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
    if (!s) return nullptr;
  }
  std::reverse(out.begin(), out.end());
  return s;
}

// Follows the fan-out forwards with an explicit stack, passing from the D input of a chain
// register to its Q. When nothing is inserted, the result is simply the port's direct fan-outs.
std::vector<NLX_ATOM_ITERM*> glt_port_dests(NLX_ATOM_NODE* port)
{
  std::vector<NLX_ATOM_ITERM*> dests;
  NLX_ATOM_OTERM* o = port_output(port);
  if (!o) return dests;
  std::vector<NLX_ATOM_OTERM*> stack{o};
  std::unordered_set<const NLX_ATOM_NODE*> seen;
  while (!stack.empty()) {
    NLX_ATOM_OTERM* cur = stack.back();
    stack.pop_back();
    for (NLX_ATOM_ITERM* t : cur->fanout(NLX_TRAVERSE_LOCAL)) {
      NLX_ATOM_NODE* n = t->get_my_node();
      // Only the D input leads through a register. A chain register reached by another input is
      // itself a destination, since the signal does not pass on to Q as data.
      if (is_chain_register(n) && t->is_used_as(NLX_IPORT::D)) {
        if (seen.insert(n).second)
          if (NLX_ATOM_OTERM* q = n->get_output_term_by_type(NLX_OPORT::Q, 0)) stack.push_back(q);
        continue;
      }
      dests.push_back(t);
    }
  }
  return dests;
}

bool is_glt_inserted_volu(const NLX_ATOM_NODE* node)
{
  if (!node || !node->is_volu_register()) return false;
  const ARX_INSTANCE_NAME* n = node->get_instance_name();
  return n && n->get_origin() && n->get_short_hpath().find("~GLT_FF") != std::string::npos;
}

// Goes forwards to the destinations and back up each chain, then keeps only registers whose base
// name is this port's output name. Pipeline registers that came from elsewhere are thus never
// counted or removed.
std::vector<NLX_ATOM_NODE*> find_glt_pipeline_volus(NLX_ATOM_NODE* port)
{
  std::vector<NLX_ATOM_NODE*> out;
  if (!port || !port->is_port()) return out;
  const ARX_INSTANCE_NAME* mine = port_output_name(port);
  std::unordered_set<const NLX_ATOM_NODE*> seen;
  for (NLX_ATOM_ITERM* d : glt_port_dests(port)) {
    std::vector<NLX_ATOM_NODE*> chain;
    get_volu_chain(d, chain);
    for (NLX_ATOM_NODE* r : chain) {
      // Destinations that share a chain would list its registers again; the first visit keeps the
      // source-first order.
      if (!seen.insert(r).second) continue;
      const ARX_INSTANCE_NAME* n = r->get_instance_name();
      if (!n || !n->get_origin()) continue;
      if (n->get_base_name() == mine && is_glt_inserted_volu(r)) out.push_back(r);
    }
  }
  return out;
}

// Edits the netlist without a checkpoint of its own. The first three refusals of ordinary
// conditions are set in `why`, and a null result tells the caller to restore.
NLX_ATOM_NODE* insert_glt_ff(NLX_ATOM_ITERM* sample, NLX_ATOM_OTERM* port_out, const char* tag, std::string* why)
{
  NLX_ATOM_NODE* f = sample ? sample->get_my_node() : nullptr;
  if (!f || !f->is_ff()) {
    *why = safe_format("{} is no register; a pipeline register copies the register it feeds",
                       f ? short_path(f) : std::string("the sample input"));
    return nullptr;
  }
  NLX_ATOM_OTERM* s = sample->get_source(NLX_TRAVERSE_LOCAL);
  if (!s) {
    *why = safe_format("the data input of {} has no driver", short_path(f));
    return nullptr;
  }
  // The fan-outs are listed before the copy is made. An input that the copy adds to this source is
  // then not moved onto the copy's own output, which would close a loop, and the list is not
  // walked while connections change.
  std::vector<NLX_ATOM_ITERM*> fanouts;
  for (NLX_ATOM_ITERM* t : s->fanout(NLX_TRAVERSE_LOCAL)) fanouts.push_back(t);
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (!lur) PLEK_INTERNAL_ERROR("lur");
  NLX_ATOM_NETLIST* nl = f->get_parent_netlist();
  ARX_NAMESPACE* ns = nl ? nl->get_namespace() : nullptr;
  ARX_INSTANCE_NAME* from = port_out->get_instance_name() ? port_out->get_instance_name()
                                                          : port_out->get_my_node()->get_instance_name();
  const std::string text = tag ? safe_format("GLT_FF_{}", tag) : std::string("GLT_FF");
  ARX_INSTANCE_NAME* iname = ns && from ? ns->create_synthesized_name(from, text, false, true, nullptr) : nullptr;
  if (!iname) PLEK_INTERNAL_ERROR("iname");
  PLEK_DEBUG("KJ: duplicate_atom {} {} -> {}", f->get_id(), short_path(f), iname->get_short_hpath());
  NLX_ATOM_NODE* r = lur->engine().duplicate_atom(f, iname, NLX_PHYS_VOLU);
  if (!r) {
    *why = safe_format("{} cannot be copied as a pipeline register: {}", short_path(f), lur->engine().last_error());
    return nullptr;
  }
  register_node_names(r);
  NLX_ATOM_OTERM* q = r->get_output_term_by_type(NLX_OPORT::Q, 0);
  if (!q) PLEK_INTERNAL_ERROR("volu_oterm");
  // The new output must start empty: it receives exactly the fan-outs listed above.
  if (q->has_fanout(NLX_TRAVERSE_LOCAL)) PLEK_INTERNAL_ERROR("volu_oterm->begin_iterm_fanout() == volu_oterm->end_iterm_fanout()");
  for (NLX_ATOM_ITERM* t : fanouts) {
    // The record returned by the disconnect describes the old connection; only its driver is
    // replaced, so the rest is kept for the reconnect.
    LUR_CONNECTION c = lur->engine().disconnect(t, false);
    c.driver = q->get_logical_port();
    lur->engine().connect(c);
  }
  return r;
}

// A port that feeds nothing, or a count of 0 or less, is a success without any edit. A refusal
// midway leaves the registers inserted so far, so the caller has to restore.
bool insert_glt_pipeline_ffs(NLX_ATOM_NODE* port, int count, std::string* why)
{
  PLEK_DEBUG("insert_glt_pipeline_ffs({},{}) {}", port->get_id(), count, short_path(port));
  if (count <= 0) return true;
  NLX_ATOM_OTERM* o = port_output(port);
  if (!o) PLEK_INTERNAL_ERROR("bp_oterm");
  NLX_ATOM_ITERM* sample = first_local_fanout(o);
  if (!sample) return true;
  if (!sample->get_my_node()->is_ff()) {
    *why = safe_format("acquisition port {} feeds {}, which is no register: no pipeline register can copy it",
                       short_path(port), short_path(sample->get_my_node()));
    return false;
  }
  // `sample` stays the same input while its source changes: each new register goes between the
  // last one and the sample. A count of 3 gives port -> GLT_FF_0 -> GLT_FF_1 -> GLT_FF_2 ->
  // sample, so the tags rise from the source side.
  for (int i = 0; i < count; ++i) {
    const std::string tag = std::to_string(i);
    if (!insert_glt_ff(sample, o, tag.c_str(), why)) return false;
  }
  return true;
}

void remove_glt_pipeline_ffs_on_port(NLX_ATOM_NODE* port)
{
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (!lur) PLEK_INTERNAL_ERROR("lur");
  // Collected before any edit, because the search depends on the intact chain and on the
  // registers' names.
  const std::vector<NLX_ATOM_NODE*> volus = find_glt_pipeline_volus(port);
  // The budgets were per segment of the chain: the paths lose them with it.
  if (!volus.empty())
    for (NLX_ATOM_ITERM* t : glt_port_dests(port)) glt_set_delay_budgets(t, std::nullopt);
  for (NLX_ATOM_NODE* r : volus) {
    NLX_ATOM_OTERM* q = r->get_output_term_by_type(NLX_OPORT::Q, 0);
    if (!q) PLEK_INTERNAL_ERROR("ff_oterm");
    std::vector<NLX_ATOM_ITERM*> fanouts;
    for (NLX_ATOM_ITERM* t : q->fanout(NLX_TRAVERSE_LOCAL)) fanouts.push_back(t);
    NLX_ATOM_ITERM* d = r->get_input_term_by_type(NLX_IPORT::D, 0);
    if (!d) PLEK_INTERNAL_ERROR("dst_iterm");
    // Each register is spliced out by handing its fan-outs to its own driver. Since the driver is
    // read anew for each one, the path from the port to its destinations stays connected after
    // every step.
    NLX_ATOM_OTERM* s = d->get_source(NLX_TRAVERSE_LOCAL);
    if (!s) PLEK_INTERNAL_ERROR("oterm");
    lur->engine().disconnect(d, false);
    for (NLX_ATOM_ITERM* t : fanouts) {
      LUR_CONNECTION c = lur->engine().disconnect(t, false);
      c.driver = s->get_logical_port();
      lur->engine().connect(c);
    }
    lur->delete_atom(r);
  }
}

void remove_glt_pipeline_ffs()
{
  std::vector<NLX_ATOM_NODE*> ports;
  // The ports are gathered first, so that the netlist is not edited while its nodes are being
  // walked.
  find_glt_acq_ports(ports, false);
  for (NLX_ATOM_NODE* p : ports) remove_glt_pipeline_ffs_on_port(p);
}

// Does nothing and answers true when the node is no acquisition port, or when the port has no
// driver outside the partition.
bool insert_glt_pipeline_on_port(NLX_ATOM_NODE* port, int n, std::string* why)
{
  if (!port) PLEK_INTERNAL_ERROR("bp_node");
  if (!is_glt_acq_port(port)) return true;
  const int k = glt_pipeline_length(n);
  NLX_ATOM_OTERM* o = port_output(port);
  if (!o) PLEK_INTERNAL_ERROR("bp_oterm");
  NLX_ATOM_ITERM* e = nlx_hier_get_equivalent_iterm(o);
  NLX_ATOM_OTERM* s = e ? e->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
  if (!e || !s) return true;
  // A port tied to ground carries no signal worth pipelining. Its wanted length is 0, which also
  // takes out a chain left from an earlier connection.
  const int wanted = is_constant_source(s) ? 0 : k;
  const std::vector<NLX_ATOM_NODE*> existing = find_glt_pipeline_volus(port);
  // Only the length is compared, so a chain of the right length keeps its registers and budgets
  // untouched. Going from 3 to 4 removes all three and inserts four, which keeps the tags running
  // from 0 to 3.
  if (existing.size() == size_t(wanted)) return true;
  remove_glt_pipeline_ffs_on_port(port);
  if (!insert_glt_pipeline_ffs(port, wanted, why)) return false;
  if (wanted <= 0) return true;
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (!lur) PLEK_INTERNAL_ERROR("lur");
  const bool bounded = cfg_is_on("eco_glintrace_max_db_for_glt_ff", true);
  for (NLX_ATOM_ITERM* t : glt_port_dests(port)) {
    std::vector<NLX_ATOM_NODE*> chain;
    get_volu_chain(t, chain);
    if (chain.empty()) continue;
    // A chain of k registers has k + 1 segments: source to first register, between registers, and
    // last register to the destination. Four registers get five budgets of 400 to 1200 each.
    glt_set_delay_budgets(t, std::vector<LUR_DELAY_BUDGET>(
                                 chain.size() + 1, LUR_DELAY_BUDGET{k_budget_min, bounded ? k_budget_max : INT_MAX}));
  }
  return true;
}

// Stops at the first port that refuses; the ports before it keep their new chains until the caller
// restores.
bool insert_glt_pipelines(int n, std::string* why)
{
  std::vector<NLX_ATOM_NODE*> ports;
  find_glt_acq_ports(ports, true);
  for (NLX_ATOM_NODE* p : ports)
    if (!insert_glt_pipeline_on_port(p, n, why)) return false;
  return true;
}

// ------------------------------------------------ the eco words

namespace {

// An optional register count: -1 (the default) or 0 .. the largest chain.
bool read_pipeline_count(const std::string& text, int* n, std::string* why)
{
  // Empty text leaves `*n` as the caller set it, so the caller has to preset the default of -1.
  if (text.empty()) return true;
  int v = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be consumed: "4" is taken, while "4x", "-2" and "33" are refused, and `*n`
  // is then unchanged.
  if (ec != std::errc() || p != text.data() + text.size() || v < -1 || v > k_glt_max_pipeline_length) {
    *why = safe_format("\"{}\" is no number of pipeline registers (-1 for the default, or 0 to {})", text,
                       k_glt_max_pipeline_length);
    return false;
  }
  *n = v;
  return true;
}

bool handle_insert_glt_pipelines(PLEK_ECO_LUR&, Tcl_Interp*, const OBIK_ARGS& args)
{
  int n = -1;
  std::string why;
  // The count is read before any insertion, so a bad argument is refused with the design unedited.
  if (!read_pipeline_count(args.get_one_arg_pos_option(PLEK_ARG_arg1), &n, &why) || !insert_glt_pipelines(n, &why)) {
    post_eco_error("ECO: insert_glt_pipelines: %s.", why);
    return false;
  }
  return true;
}

bool handle_remove_glt_pipelines(PLEK_ECO_LUR&, Tcl_Interp*, const OBIK_ARGS&)
{
  remove_glt_pipeline_ffs();
  return true;
}

// The entries the tap insertion calls (plek_eco_glintrace.h).
bool service_insert_glt_pipelines(int n)
{
  std::string why;
  if (insert_glt_pipelines(n, &why)) return true;
  post_eco_error("ECO: pipeline registers of the taps: %s.", why);
  return false;
}
// The service signature has no place for a reason, so it is posted here as an error and only the
// verdict is returned.
bool service_insert_glt_pipeline_on_port(NLX_ATOM_NODE* port, int n)
{
  std::string why;
  if (insert_glt_pipeline_on_port(port, n, &why)) return true;
  post_eco_error("ECO: pipeline registers of the taps: %s.", why);
  return false;
}
bool service_remove_glt_pipeline_ffs()
{
  remove_glt_pipeline_ffs();
  return true;
}
// The constant exists for its initialiser, which fills the shared service table during static
// initialisation, so that the tap insertion can call these functions through it.
const bool k_services_registered = [] {
  GLT_PIPELINE_SERVICES& s = glt_pipeline_services();
  s.insert_glt_pipelines = service_insert_glt_pipelines;
  s.insert_glt_pipeline_on_port = service_insert_glt_pipeline_on_port;
  s.remove_glt_pipeline_ffs = service_remove_glt_pipeline_ffs;
  // The cast picks the overload that takes the interpreter; the name alone would be ambiguous to a
  // reader beside the one taking a list of ports.
  s.fixup_volu_pipeline_locations = static_cast<bool (*)(Tcl_Interp*)>(fixup_volu_pipeline_locations);
  s.check_and_repair_hold = glt_hold_step;
  return true;
}();

const PLEK_ECO_WORD k_glt_pipeline_words[] = {
    {"insert_glt_pipelines", "glt_insert_pipelines", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT_NO_LEGALIZE, PLEK_RESULT::ONE_ZERO_OK, handle_insert_glt_pipelines},
    {"remove_glt_pipelines", "glt_remove_pipelines", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT_NO_LEGALIZE, PLEK_RESULT::ONE_ZERO_OK, handle_remove_glt_pipelines},
};
PLEK_REGISTER_ECO_WORDS(k_glt_pipeline_words);

}  // namespace
