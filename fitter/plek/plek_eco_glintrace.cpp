// Post-fit tap insertion of the embedded logic analyzer (plek_eco_glintrace.h).
#include "plek_eco_glintrace.h"
#include "plek_eco_glintrace_flow.h"
#include "plek_eco_glintrace_pipeline.h"
#include "plek_eco_glintrace_random.h"

#include <fmt/format.h>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <unordered_map>
#include <unordered_set>

#include "arx/arx_names.h"
#include "brise/brise.h"
#include "cfg/cfg.h"
#include "nlx/nlx_netlist.h"
#include "obik/obik.h"
#include "plek_eco_connect.h"
#include "plek_eco_lur.h"
#include "plek_eco_tcl.h"
#include "plek_eco_translator.h"
#include "plek_tcl_args_auto.h"
#include "plek_utils.h"
#include "timing/wiv.h"
#include "zhd/zhd_design.h"
#include "zhd/zhd_env.h"
#include "zhd/zhd_project.h"

namespace {

// Moves the analyzer's taps to requested signals in a fitted design. Requests pair a boundary port
// with a target name; make_connections resolves the name and rewires the box input behind the
// port. process_glt_changes drives this: early snapshots are only connected, later ones are also
// legalised, first with all taps together, then with the analyzer placed anew, then tap by tap.
// Refusals from the connection step on return to the starting checkpoint. The precheck and the
// report compare requests with the netlist without editing it. All share one module state, whose
// ground map must be filled before taps are tied to ground.
struct MODULE_STATE {
  std::unique_ptr<BRISE_STATE> brise;
  bool periphery_touched = false;
  // Set from the configuration by process_glt_changes and read by find_tap_target_oterm, which
  // then also tries a renamed spelling of constant targets. Lookups before the first run see
  // false.
  bool fix_gnd_vcc_targets = false;
  bool local_gnd_map_on = false;
  // Maps the netlist that holds an analyzer box to the box output that carries ground. Both are
  // plain pointers into the loaded design, so the map has to be cleared before that design goes.
  std::unordered_map<NLX_ATOM_NETLIST*, NLX_ATOM_OTERM*> local_gnd_map;
  // Hooks that may be empty, so callers test a hook before they use it. glt_reset_module_state
  // leaves them installed.
  GLT_PIPELINE_SERVICES services;
  // Null means that eval_tcl_bool evaluates the words through the ordinary Tcl path.
  GLT_EVAL_TCL_BOOL eval = nullptr;
};

MODULE_STATE& module()
{
  // Built on the first call, so hooks can be installed from another file's static initialiser
  // without depending on the order of initialisation.
  static MODULE_STATE m;
  return m;
}

constexpr std::string_view k_gnd_suffix = "mbx_glintrace_inst|gnd";
constexpr std::string_view k_vcc_suffix = "mbx_glintrace_inst|vcc";

// The position in this table is the stage number, and it is compared with GLT_STAGE_FINAL:
// "placed" is 8 and "final" is 12. Moving or inserting a name changes which snapshots count as
// early.
constexpr const char* k_stage_names[] = {"none",   "source",      "elaborated", "partitioned", "wysiwyg", "synthesized",
                                         "planned", "early_placed", "placed",     "routed",      "retimed", "fastforward",
                                         "final",  "_all",        "legacy",     "live",        "invalid"};

// Gives "null" for a missing node and for a node without a name, so messages can use it without a
// test.
std::string short_path(const NLX_ATOM_NODE* node)
{
  return node && node->get_instance_name() ? node->get_instance_name()->get_short_hpath() : std::string("null");
}

NLX_ATOM_ITERM* first_iterm(const NLX_ATOM_NODE* node)
{
  const std::vector<NLX_ATOM_ITERM*> ins = node->iterms();
  return ins.empty() ? nullptr : ins.front();
}

// The box input that carries an input port's signal in the parent netlist.
NLX_ATOM_ITERM* box_input_of(const NLX_ATOM_NODE* port)
{
  const NLX_ATOM_OTERM* out = port->get_preferred_oterm();
  return out ? nlx_hier_get_equivalent_iterm(out) : nullptr;
}

// Prefers the terminal's own name and falls back to the name of its node. The result can still be
// null, which reads_synthesised_from checks for.
const ARX_INSTANCE_NAME* oterm_name(const NLX_ATOM_OTERM* o)
{
  const ARX_INSTANCE_NAME* name = o->get_instance_name();
  return name ? name : o->get_my_node()->get_instance_name();
}

// Whether `have`'s name was synthesised from `want`'s name or from the name
// `want`'s own name was synthesised from.
bool reads_synthesised_from(const NLX_ATOM_OTERM* have, const NLX_ATOM_OTERM* want)
{
  if (!have || !want) return false;
  const ARX_INSTANCE_NAME* have_name = oterm_name(have);
  const ARX_INSTANCE_NAME* want_name = oterm_name(want);
  const ARX_INSTANCE_NAME* origin = have_name ? have_name->get_origin() : nullptr;
  // A name without an origin, or one that is its own origin, was not made from another name and
  // proves nothing about the target.
  if (!origin || !want_name || origin == have_name) return false;
  // With a target named A, a name made from A matches by the first test. If A was itself made from
  // B, a sibling name made from B matches by the second.
  return origin == want_name || origin == want_name->get_origin();
}

// The pipeline registers that fed a port before its tap changed and now
// feed nothing: taken out one after the other towards the old signal.
void remove_dead_pipeline_chain(NLX_ATOM_OTERM* source)
{
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  // The walk ends at the first node that is no such register or that still drives something. For a
  // chain u, r1, r2, r3 with r3 unused, deleting r3 frees r2 and then r1; the walk stops at u when
  // u is an ordinary register.
  while (source && source->get_my_node()->is_volu_register() && !source->has_fanout(NLX_TRAVERSE_FLATTEN)) {
    NLX_ATOM_NODE* node = source->get_my_node();
    PLEK_DEBUG("Removing iterm src that's driven by volu ({})", short_path(node));
    // The next source is read before the deletion, because the node's terminals must not be used
    // after it.
    const NLX_ATOM_ITERM* data = node->get_input_term_by_type(NLX_IPORT::D, 0);
    source = data ? data->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
    if (!lur->delete_atom(node)) break;
  }
}

// A trial legalisation: its failure is answered (by another pass, or by the
// refusal that restores the design), so it posts nothing.
bool legalize(Tcl_Interp*) { return PLEK_ECO_LUR::get_instance()->legalize(nullptr) == LUR_IMPLEMENT_SUCCESS; }

}  // namespace

// With a ground driver for the netlist the tie is an ordinary tap connection. Without one, the
// engine is asked to connect the input's logical port to a constant, unless the input is already a
// constant with no local driver.
bool tie_to_ground(NLX_ATOM_ITERM* input, NLX_ATOM_OTERM* gnd, const std::string& target)
{
  if (gnd) return connect_tap(input, gnd, target);
  if (input->is_vcc_or_gnd() && !input->get_source(NLX_TRAVERSE_LOCAL)) return true;
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  return lur->engine().connect_to_constant(input->get_logical_port(), true) != nullptr;
}

// ------------------------------------------------------------ state

BRISE_STATE::BRISE_STATE() = default;
BRISE_STATE::~BRISE_STATE()
{
  m_brise_iface = nullptr;  // owned by the factory, which goes with the state
}

// Usable once per state: a second call on the same object is an internal error, so reading the tap
// file again needs a new BRISE_STATE. On failure the reason is written only when the caller passed
// a place for it.
bool BRISE_STATE::load_tap_requests(std::string* why)
{
  if (m_brise_factory) PLEK_INTERNAL_ERROR("m_brise_factory == nullptr");
  m_brise_factory = std::make_unique<BRISE_FACTORY>();
  // The facade reads the loaded design through the design root.
  CMP_FACADE* cmp = nullptr;
  m_brise_iface = m_brise_factory->create_facade(nullptr, cmp);
  if (!m_brise_iface) PLEK_INTERNAL_ERROR("m_brise_iface");
  std::list<NLX_ATOM_NODE*> ports;
  find_glt_boundary_ports(ports);
  bool ok = true;
  const bool enabled = BRISE_FACTORY::glintrace_or_multitap_enabled(cmp);
  std::list<BRISE_CONNECTION> list = m_brise_iface->get_post_fit_connections(ports, enabled, &ok);
  // The list is refilled even when the facade refuses, so the return value decides whether the
  // requests may be used. Connections without a port are dropped.
  requests.clear();
  for (const BRISE_CONNECTION& c : list)
    if (c.port) requests.push_back(GLT_TAP_REQUEST{c.port, c.target});
  PLEK_DEBUG("BRISE: Found {} post-fit tap connections to process...", requests.size());
  PLEK_DEBUG("BRISE {}.", ok ? "succeeded" : "failed");
  if (!ok && why) *why = m_brise_iface->refusal_reason();
  return ok;
}

BRISE_STATE* glt_brise_state() { return module().brise.get(); }
// Takes ownership; the state installed before is destroyed, and pointers obtained from
// glt_brise_state become invalid.
void glt_set_brise_state(std::unique_ptr<BRISE_STATE> state) { module().brise = std::move(state); }

// Forgets what belongs to one design: the requests, the flags of a run and the ground map with its
// pointers into netlists. The service hooks and the Tcl evaluator stay, as they do not depend on
// the design.
void glt_reset_module_state()
{
  MODULE_STATE& m = module();
  m.brise.reset();
  m.periphery_touched = false;
  m.fix_gnd_vcc_targets = false;
  m.local_gnd_map.clear();
}

GLT_PIPELINE_SERVICES& glt_pipeline_services() { return module().services; }
void glt_set_eval_tcl_bool(GLT_EVAL_TCL_BOOL eval) { module().eval = eval; }

bool eval_tcl_bool(Tcl_Interp* interp, const std::vector<std::string>& words)
{
  if (module().eval) return module().eval(interp, words);
  return eval_tcl_words_int_test(interp, words);
}

// Appends to the list without clearing it, so callers start with an empty one. Deleted nodes can
// still appear among the raw nodes and are skipped.
void find_glt_boundary_ports(std::list<NLX_ATOM_NODE*>& out)
{
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design) return;
  for (const auto& p : design->partitions()) {
    NLX_ATOM_NETLIST* netlist = p->get_netlist();
    if (!netlist) continue;
    size_t found = 0, walked = 0;
    for (NLX_ATOM_NODE* n : netlist->raw_nodes()) {
      if (n->is_deleted()) continue;
      ++walked;
      if (n->is_port()) {
        out.push_back(n);
        ++found;
      }
    }
    PLEK_DEBUG("Partition \"{}\" has {} ports ({} total nodes)", p->get_instance_path(), found, walked);
  }
  PLEK_DEBUG("BRISE: Found {} boundary ports in the design", out.size());
}

// Returns how many requests already read their target. Constant targets are left out of both the
// count and the result list, so a caller must compare the count with the number of non-constant
// requests and not with requests.size().
size_t check_glt_tap_connections(const GLT_TAP_REQUESTS& requests, GLT_CHECK_RESULTS* out)
{
  size_t made = 0;
  for (const GLT_TAP_REQUEST& r : requests) {
    if (!r.boundary_port) PLEK_INTERNAL_ERROR("bp_node");
    if (is_glintrace_constant_target(r.target)) continue;
    NLX_ATOM_OTERM* want = find_tap_target_oterm(r.target);
    NLX_ATOM_ITERM* input = box_input_of(r.boundary_port);
    // The flattened source is the driver found through the hierarchy. The test below also looks at
    // the local source, which matches when the target resolved to a terminal in the same netlist
    // as the box input.
    NLX_ATOM_OTERM* have = input ? input->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
    // A target that names nothing is never made: its port reads ground,
    // which, as a constant tie, has no driver either. A port that reads a
    // node whose name was made from the target's name (or from the name the
    // target's own name was made from) reads the target.
    const bool ok = want && (have == want || (input && input->get_source(NLX_TRAVERSE_LOCAL) == want) ||
                             reads_synthesised_from(have, want));
    if (ok)
      ++made;
    else
      PLEK_DEBUG("GLT BP {} {} is connected to {} instead of {} ({})", r.boundary_port->get_id(),
                 short_path(r.boundary_port), have ? short_path(have->get_my_node()) : "null",
                 want ? short_path(want->get_my_node()) : "null", r.target);
    if (out) out->emplace_back(r.boundary_port, ok);
  }
  PLEK_DEBUG("ECO_GLINTRACE: made {} of {} requested connections", made, requests.size());
  return made;
}

// ------------------------------------------------------------ targets and ground

bool is_glintrace_constant_target(const std::string& target)
{
  // Only the end of the name is compared, so a hierarchy path in front does not matter:
  // "top|mbx_glintrace_inst|gnd" is a constant target.
  return target.ends_with(k_gnd_suffix) || target.ends_with(k_vcc_suffix);
}

NLX_ATOM_OTERM* find_tap_target_oterm(const std::string& target)
{
  // An output port's own name, else a node's main output.
  NLX_ATOM_OTERM* o = find_oterm_by_name(target);
  if (!o) o = find_driver_oterm(target);
  // Second try for constant targets that were not found as written. "top|mbx_glintrace_inst|gnd"
  // is cut at its first bar, the remaining bars become underscores, and the name looked up is
  // "top|auto_export_mbx_glintrace_inst_gnd".
  if (!o && module().fix_gnd_vcc_targets && is_glintrace_constant_target(target)) {
    const size_t bar = target.find('|');
    if (bar != std::string::npos) {
      std::string tail = target.substr(bar + 1);
      for (char& c : tail)
        if (c == '|') c = '_';
      const std::string renamed = target.substr(0, bar + 1) + "auto_export_" + tail;
      PLEK_DEBUG("target: {}", target);
      PLEK_DEBUG("ntarget: {}", renamed);
      o = find_oterm_by_name(renamed);
      if (!o) o = find_driver_oterm(renamed);
    }
  }
  return get_tappable_target_oterm(o);
}

NLX_ATOM_OTERM* get_tappable_target_oterm(NLX_ATOM_OTERM* o)
{
  // Read once per process; a later change of the setting has no effect here.
  static const bool debug = cfg_is_on("tren_brise_debug", false);
  if (!o) return nullptr;
  if (o->get_my_node()->is_port()) {
    // A port only stands for a signal on the other side of the partition boundary, so the
    // equivalent terminal there is taken. If there is none the target counts as not found.
    NLX_ATOM_OTERM* across = get_equivalent_boundary_oterm(o);
    if (debug && across != o && across)
      PLEK_DEBUG("get_tappable_target_oterm: target_oterm={} (was bport {})", get_oterm_name(across),
                 get_oterm_name(o));
    o = across;
    if (!o) return nullptr;
  }
  // A virtual pin of the divide-and-conquer flow passes its one input
  // through: the signal to tap is that input's source.
  const NLX_ATOM_NODE* node = o->get_my_node();
  if (node->is_lcell_comb() && node->test_bit(NLX_ATOM_BITS_VPIN)) {
    NLX_ATOM_OTERM* through = nullptr;
    // The LUT is looked through only when exactly one input has a local source. With none or with
    // several there is no single signal behind it, and its own output is returned.
    int sourced = 0;
    for (NLX_ATOM_ITERM* in : node->iterms())
      if (NLX_ATOM_OTERM* src = in->get_source(NLX_TRAVERSE_LOCAL)) {
        through = src;
        ++sourced;
      }
    if (sourced == 1) return through;
  }
  return o;
}

// Finds a ground signal for each netlist that holds an analyzer box: a box output driven inside by
// a LUT whose mask is constant ground. Taps can then be tied to a terminal in their own netlist
// instead of a new constant.
void glt_create_gnd_oterms()
{
  MODULE_STATE& m = module();
  m.local_gnd_map_on = cfg_is_on("eco_glintrace_local_gnd_map", true);
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design) return;
  for (const auto& p : design->partitions()) {
    PLEK_DEBUG("partition={} is_mbx={}", p->get_name(), p->is_mbx());
    if (!p->is_mbx() || !p->get_netlist()) continue;
    NLX_ATOM_NODE* box = p->get_netlist()->get_parent_blackbox();
    if (!box) continue;  // a debug partition at the root has no box to take ground from
    NLX_ATOM_NETLIST* parent = box->get_parent_netlist();
    if (!parent || !parent->is_modifiable()) continue;
    // A netlist that already has ground is left alone, so a repeated run keeps its choice, and of
    // several analyzer boxes in one parent the first with a ground output supplies it.
    if (!get_netlist_gnd_oterm(parent)) {
      for (NLX_ATOM_OTERM* w : box->oterms()) {
        NLX_ATOM_ITERM* inner = nlx_hier_get_equivalent_iterm(w);
        NLX_ATOM_OTERM* s = inner ? inner->get_source(NLX_TRAVERSE_LOCAL) : nullptr;
        if (!s || !s->get_my_node()->is_lcell_comb() || !s->get_my_node()->get_lutmask().is_gnd()) continue;
        // The map keeps the choice in this module; the other branch records it in the netlist
        // itself, where get_netlist_gnd_oterm finds it as well.
        if (m.local_gnd_map_on)
          m.local_gnd_map.emplace(parent, w);
        else
          parent->set_gnd_oterm(w);
        break;
      }
    }
    PLEK_DEBUG("GLT partition={} gnd_oterm={}", p->get_name(), get_netlist_gnd_oterm(parent) != nullptr);
  }
}

// The local map takes precedence over the netlist's own ground, but only while the map is switched
// on. Null in gives null out, and null also means that no ground is known.
NLX_ATOM_OTERM* get_netlist_gnd_oterm(NLX_ATOM_NETLIST* netlist)
{
  if (!netlist) return nullptr;
  MODULE_STATE& m = module();
  if (m.local_gnd_map_on) {
    auto it = m.local_gnd_map.find(netlist);
    if (it != m.local_gnd_map.end()) return it->second;
  }
  return netlist->get_gnd_oterm();
}

// ------------------------------------------------------------ connections

bool connect_tap(NLX_ATOM_ITERM* input, NLX_ATOM_OTERM* source, const std::string& target)
{
  if (!source) return false;
  NLX_ATOM_NETLIST* in_netlist = input->get_my_node()->get_parent_netlist();
  if (source->get_my_node()->get_parent_netlist() != in_netlist) {
    // When the export gives nothing the source stays as it was, and the comparison that follows
    // turns this into a failure.
    if (NLX_ATOM_OTERM* exported = export_oterm_for_tap(source, in_netlist)) source = exported;
  }
  if (source->get_my_node()->get_parent_netlist() != in_netlist) {
    PLEK_DEBUG("Unable to create connection across different partitions: {} {}", source->get_my_node()->get_id(),
               input->get_my_node()->get_id());
    return false;
  }
  if (!input->get_my_node()->is_modifiable()) {
    PLEK_DEBUG("Connection from {} to {} is in a read-only partition", target, get_iterm_name(input));
    return false;
  }
  // Returning here avoids an edit and a reroute for a tap that has not changed.
  if (input->get_source(NLX_TRAVERSE_LOCAL) == source) {
    PLEK_DEBUG("Connection from {} to {} already exists", target, get_iterm_name(input));
    return true;
  }
  PLEK_DEBUG("connect_tap iterm={} oterm={}", get_iterm_name(input), get_oterm_name(source));
  // The input is a term of the partition's box: the engine connects terms
  // directly (its port form names atom inputs only).
  LUR& engine = PLEK_ECO_LUR::get_instance()->engine();
  const bool ok = engine.connect_to_driver(source, input, false, NLX_GLOBAL_NONE) != nullptr;
  if (!ok) PLEK_DEBUG("connect_tap: {}", engine.last_error());
  // Routes run from atom to atom: the atoms behind a box input are the sinks
  // the new connection must reach.
  if (ok && input->get_my_node()->is_box())
    if (NLX_ATOM_OTERM* inner = nlx_hier_get_equivalent_oterm(input))
      for (NLX_ATOM_ITERM* sink : inner->fanout(NLX_TRAVERSE_FLATTEN)) engine.reroute(sink, false, false);
  PLEK_DEBUG("connect_tap={}: iterm={} oterm={}", ok, get_iterm_name(input), get_oterm_name(source));
  return ok;
}

// Makes one pass over the requests. The normal pass handles ports outside the retry set and skips
// or grounds those in it; the desperation pass handles only the retry set and legalises after each
// port. A non-empty refusal means the pass stopped half way with earlier edits still in place, so
// the caller has to restore its checkpoint.
GLT_CONNECT_RESULT make_connections(GLT_CONNECT_CONTEXT& c, bool desperation)
{
  GLT_CONNECT_RESULT result;
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (desperation) {
    if (c.is_early_glt) PLEK_INTERNAL_ERROR("!is_early_glt");
    // Existing pipeline registers go first; further down each port gets its own again just before
    // its trial legalisation.
    if (GLT_PIPELINE_SERVICES& s = glt_pipeline_services(); s.remove_glt_pipeline_ffs) s.remove_glt_pipeline_ffs();
  }
  for (const GLT_TAP_REQUEST& r : c.requests) {
    NLX_ATOM_NODE* p = r.boundary_port;
    if (!p) PLEK_INTERNAL_ERROR("bp_node");
    const std::string& t = r.target;
    PLEK_DEBUG("GLT work - target: {}, port: {}", t, short_path(p));
    if (is_glintrace_constant_target(t)) continue;
    const bool in_retry = c.retry_ports.contains(p);
    bool tie = false;
    NLX_ATOM_NODE* box = p->get_parent_netlist()->get_parent_blackbox();
    // Ground must come from the netlist that holds the box input, which is the parent of the box
    // and not the netlist of the port. The top netlist is used for a port without a box.
    NLX_ATOM_OTERM* gnd = get_netlist_gnd_oterm(box ? box->get_parent_netlist() : c.top_netlist);
    LUR_CHECKPOINT_ID before = 0;
    if (!desperation) {
      // Depending on the setting, a port marked for retry is passed over or tied to ground in the
      // normal pass.
      if (c.skip_failed_taps && in_retry) continue;
      tie = in_retry;
    } else {
      if (!in_retry) continue;
      // Taken before this port is touched, so a failed trial takes back this tap alone and keeps
      // those made before it.
      before = lur->get_checkpoint_id();
    }
    if (!first_iterm(p) && !p->get_preferred_oterm()) {
      result.refusal = fmt::format("tap port {} has no terminals", short_path(p));
      return result;
    }
    if (!c.is_early_glt && c.dont_tap_timing_dt && eval_tcl_bool(c.interp, {"eco", "get_info", "is_timing_dt", t}))
      tie = true;
    NLX_ATOM_ITERM* e = box_input_of(p);
    if (!e) {
      // A port of the top netlist (a device pin) or one without a box input:
      // nothing on the other side to connect.
      PLEK_DEBUG("BRISE: bp={} has no input on the other side of its boundary; passed over", short_path(p));
      continue;
    }
    // The old driver is kept to tell later whether the tap changed and to find the registers it
    // leaves behind.
    NLX_ATOM_OTERM* s0 = e->get_source(NLX_TRAVERSE_FLATTEN);
    // A port that feeds only a LUT whose output drives nothing: the tap
    // would feed dead logic, so the port reads ground.
    if (const NLX_ATOM_OTERM* out = p->get_preferred_oterm(); out && out->has_fanout_exactly(1, NLX_TRAVERSE_FLATTEN)) {
      const NLX_ATOM_ITERM* dst = out->get_first_fanout(NLX_TRAVERSE_FLATTEN);
      if (!dst) PLEK_INTERNAL_ERROR("dst_iterm");
      const NLX_ATOM_NODE* lut = dst->get_my_node();
      if (lut->is_lcell_comb()) {
        bool drives = false;
        // The LUT counts as dead only when none of its outputs drives anything. A port with two or
        // more sinks does not reach this test.
        for (const NLX_ATOM_OTERM* q : lut->oterms()) drives = drives || q->has_fanout(NLX_TRAVERSE_FLATTEN);
        if (!drives) {
          PLEK_DEBUG("BRISE: bp={} feeds the dead LUT {}; tied to ground", short_path(p), short_path(lut));
          tie = true;
        }
      }
    }
    NLX_ATOM_OTERM* o = find_tap_target_oterm(t);
    PLEK_DEBUG("Target maps to oterm on atom {} tie_to_gnd={} target={} bbox={}",
               o ? int64_t(o->get_my_node()->get_id()) : -1, tie, t, int64_t(e->get_my_node()->get_id()));
    if (o && !tie && !c.allow_tap_mbx_partition) {
      const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
      // Without a design the loop runs over an empty list of the same type, so no tap is turned
      // into a ground tie.
      for (const auto& part : design ? design->partitions() : decltype(design->partitions()){})
        if (part->is_mbx() && part->get_netlist() == o->get_my_node()->get_parent_netlist()) {
          PLEK_DEBUG("Disallow tapping inside MBX partition: {}", t);
          tie = true;
        }
    }
    // The port already reads the ground it should be tied to. When both pointers are null this
    // does not apply, and tie_to_ground below settles the case.
    if (tie && s0 && s0 == gnd) continue;
    // A target that could not be resolved is treated like a requested tie. If no ground is known
    // either, o stays null and no connection is tried at this point.
    if (tie || !o) o = gnd;
    bool connected = o ? connect_tap(e, o, t) : false;
    // After the fit a tap that cannot be connected falls back to ground, and only a failed tie
    // refuses the run. In an early stage the port is simply left as it is.
    if (!connected && !c.is_early_glt) {
      connected = tie_to_ground(e, gnd, t);
      if (!connected) {
        result.refusal = fmt::format("tap port {} could not be tied to ground ({})", short_path(p),
                                     e->get_my_node()->is_modifiable() ? "the engine refused the tie"
                                                                       : "its input lies in a read-only partition");
        return result;
      }
    }
    NLX_ATOM_OTERM* s1 = e->get_source(NLX_TRAVERSE_FLATTEN);
    // Counts ports that moved to a real signal: from a to b adds one, from a to the ground driver
    // or from b to b adds nothing. The caller uses the count to decide on pipeline registers and
    // location fixes.
    if (s1 != s0 && s1 && s1 != gnd) {
      ++result.num_changes;
      PLEK_DEBUG("ECO_GLT_CHG={} now={} old={} port={}", result.num_changes, short_path(s1->get_my_node()),
                 s0 ? short_path(s0->get_my_node()) : "null", short_path(p));
    }
    // This has to follow the reconnection, because the old registers lose their last sink only
    // then. A null old driver ends the walk at once.
    if (s1 != s0) remove_dead_pipeline_chain(s0);
    if (c.is_early_glt) continue;
    PLEK_DEBUG("BRISE: bp={}, src={}, target={}", short_path(p), s1 ? short_path(s1->get_my_node()) : "missing", t);
    if (desperation) {
      if (GLT_PIPELINE_SERVICES& s = glt_pipeline_services(); s.insert_glt_pipeline_on_port)
        s.insert_glt_pipeline_on_port(p, -1);
      // If the design cannot be legalised with this tap, the port goes back to its state before
      // the tap, and the count is lowered under the same condition that raised it, so it cannot
      // drop below zero.
      if (!legalize(c.interp)) {
        lur->restore_checkpoint(before);
        if (s1 != s0 && s1 && s1 != gnd) --result.num_changes;
      }
    }
  }
  if (c.is_early_glt) result.support_idat = false;
  return result;
}

// Unplaces the atoms of the analyzer's partitions, so that the engine places
// them again around the new taps (the user's atoms stay where they are).
static size_t glt_unplace_analyzer_atoms()
{
  size_t unplaced = 0;
  const ZHD_DESIGN* design = ZHD_ROOT::get().get_design();
  if (!design) return 0;
  LUR& engine = PLEK_ECO_LUR::get_instance()->engine();
  for (const auto& part : design->partitions()) {
    if (!part->is_mbx() || !part->get_netlist() || !part->get_netlist()->is_modifiable()) continue;
    // The loop runs over a copy, so it does not depend on the netlist's own node list while the
    // engine changes locations.
    const std::vector<NLX_ATOM_NODE*> nodes(part->get_netlist()->raw_nodes().begin(),
                                            part->get_netlist()->raw_nodes().end());
    // Counts the atoms that the engine agreed to unplace. Zero tells the caller that nothing can
    // move and that placing again would not help.
    for (NLX_ATOM_NODE* n : nodes)
      if (!n->is_deleted() && !n->is_hierarchical() && n->is_placed() && engine.set_location(n, uint32_t(-1)))
        ++unplaced;
  }
  return unplaced;
}

// The warning of pipeline registers that cannot be placed: the limit the
// legalisation met and what to change. An analyzer that samples on a clock
// of the design has its acquisition registers packed with the design's
// logic, where a pipeline register's new signal overflows a block's inputs.
static std::string pipeline_refusal_text(const std::string& limit)
{
  // Stays empty when the analyzer has no clock port, when that port has no driver, or when no
  // register of the design uses a clock of the same name; the text then gives the general advice.
  std::string shared;
  std::list<NLX_ATOM_NODE*> ports;
  find_glt_boundary_ports(ports);
  const BRISE_ANALYZER_PORTS analyzer = brise_analyzer_ports(ports);
  const NLX_ATOM_ITERM* clock_in = analyzer.clock ? box_input_of(analyzer.clock) : nullptr;
  const NLX_ATOM_OTERM* clock = clock_in ? clock_in->get_source(NLX_TRAVERSE_FLATTEN) : nullptr;
  if (clock)
    if (NLX_ATOM_NETLIST* top = TREN_ENV::get_env()->get_atom_netlist()) {
      // Clocks are compared by name and not by terminal. An empty name matches nothing, so an
      // unnamed clock is not reported as shared.
      const std::string name = clock_source_name(*clock);
      for (NLX_ATOM_NODE* n : top->nodes(NLX_TRAVERSE_FLATTEN))
        if (!name.empty() && register_clock_name(*n) == name) {
          shared = name;
          break;
        }
    }
  std::string text =
      "ECO: the pipeline registers of the logic-analyzer taps could not be placed and routed, so the "
      "taps are made without them: " +
      (limit.empty() ? std::string("the legalisation failed") : limit) + ". ";
  if (!shared.empty())
    text += fmt::format(
        "The analyzer samples on the design's clock '{}', so its acquisition registers share their "
        "logic blocks with the design's logic: compile the analyzer with a clock of its own, or make "
        "the taps without pipeline registers (ini plek_glt_insert_ffs off).",
        shared);
  else
    text += "Tap fewer signals at once, or make the taps without pipeline registers (ini plek_glt_insert_ffs off).";
  return text;
}

// Whether the engine's legality step is sure to refuse the taps where the
// analyzer sits now: a register at the end of a tap path that waits for its
// routing lies in a LAB that the step, judging it as it will after that
// routing, refuses. Legalising would then route every tap path (the costly
// part: each pipeline segment under its delay budget) only to fail.
static bool analyzer_labs_refuse_taps(const GLT_TAP_REQUESTS& requests)
{
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  if (!lur) return false;
  LUR& engine = lur->engine();
  const std::vector<NLX_ATOM_ITERM*> pending = engine.get_pending_sinks();
  // Only sinks still waiting for routing matter here, and the set makes the test for each
  // destination cheap.
  const std::unordered_set<const NLX_ATOM_ITERM*> waiting(pending.begin(), pending.end());
  std::unordered_set<uint32_t> checked;
  for (const GLT_TAP_REQUEST& r : requests) {
    if (!r.boundary_port) continue;
    for (NLX_ATOM_ITERM* d : glt_port_dests(r.boundary_port)) {
      const NLX_ATOM_NODE* n = d->get_my_node();
      // Passes over destinations that have no location yet, pipeline registers, and sinks whose
      // routing is not pending, since the coming implement does not change how their block is
      // judged.
      if (!n->is_placed() || n->is_volu_register() || !waiting.contains(d)) continue;
      // Routed by the next implement: its driver is placed, or is a
      // pipeline register, which implement places first.
      const NLX_ATOM_OTERM* src = d->get_source(NLX_TRAVERSE_FLATTEN);
      if (!src || !(src->get_my_node()->is_placed() || src->get_my_node()->is_volu_register())) continue;
      const uint32_t at = n->get_location_index();
      // A location seen before has already passed, because a refusal returns at once; each
      // location is therefore judged once, however many taps end there.
      if (!checked.insert(at).second) continue;
      if (engine.check_placement_legality(at) != LUR_IMPLEMENT_SUCCESS) {
        PLEK_DEBUG("The taps do not fit around the analyzer at {}: {}", short_path(n), engine.last_error());
        return true;
      }
    }
  }
  return false;
}

// ------------------------------------------------------------ timing modes and taints

GLT_TIMING_MODES GLT_TIMING_MODES::current()
{
  GLT_TIMING_MODES m;
  const PLEK_ECO_STATE& eco = get_eco_state();
  m.run_idat = eco.run_idat;
  m.sta_mode = eco.sta_mode;
  m.idat_change = eco.idat_change;
  // The engine is consulted only if it exists already; otherwise sta_option keeps its default and
  // restore does nothing.
  if (PLEK_ECO_LUR::exists()) m.sta_option = uint8_t(PLEK_ECO_LUR::get_instance()->engine().get_implement_sta_option());
  return m;
}

void GLT_TIMING_MODES::restore() const
{
  if (!PLEK_ECO_LUR::exists()) return;
  PLEK_ECO_STATE& eco = get_eco_state();
  // Called only when the setting differs, and before the two fields below are written, so the
  // saved values win over whatever the call sets.
  if (eco.run_idat != run_idat) set_idat_enabled(run_idat);
  eco.sta_mode = sta_mode;
  eco.idat_change = idat_change;
  PLEK_ECO_LUR::get_instance()->engine().set_implement_sta_option(LUR_IMPLEMENT_STA_MODE(sta_option));
}

void glt_dump_taints(const char* tag)
{
  const WIV_ATOM_NETLIST_TAINT_MANAGER* taints = wiv_get_atom_netlist_taint_manager();
  if (!taints || taints->wiv_reflects_atom_netlist_exactly()) return;
  PLEK_DEBUG("DUMP_TAINTS stage={}: found unresolved taints in the design!", tag);
  // The lookup of each tainted atom is spent only when its message would be shown.
  if (!msg_debug_enabled(PLEK_DEBUG_LEVEL)) return;
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env) PLEK_INTERNAL_ERROR("design");
  for (const NLX_ATOM_ID id : taints->get_tainted_atom_ids()) {
    const NLX_ATOM_NODE* node = env->get_design()->get_nlx_atom_node(id);
    PLEK_DEBUG("Atom {} was tainted: {}", id, node ? short_path(node) : std::string("unknown"));
  }
}

// ------------------------------------------------------------ stages and gate

int glt_parse_snapshot_stage(const std::string& name)
{
  // The comparison is exact and case-sensitive: "final" gives 12, while "Final" gives -1.
  for (int i = 0; i < int(std::size(k_stage_names)); ++i)
    if (name == k_stage_names[i]) return i;
  return -1;
}

int glt_current_stage()
{
  // No design and an unknown snapshot name both give -1. That is below GLT_STAGE_FINAL, so a
  // caller that only compares takes it as early, and process_glt_changes therefore tests for a
  // negative stage itself.
  if (!ZHD_ROOT::get().get_design()) return -1;
  return glt_parse_snapshot_stage(ZHD_ROOT::get().get_current_snapshot_name());
}

bool is_glt_flow_needed()
{
  if (!TREN_ENV::get_env()) return false;
  if (!BRISE_FACTORY::is_brise_needed(nullptr)) {
    PLEK_DEBUG("BRISE says not needed!");
    return false;
  }
  const int stage = glt_current_stage();
  const bool early = stage < GLT_STAGE_FINAL;
  if (early && !cfg_is_on("plek_enable_early_glt", true)) {
    PLEK_DEBUG("Defer BRISE to finalize stage due to INI!");
    return false;
  }
  BRISE_STATE* state = glt_brise_state();
  if (!state) return true;
  // Asking raises the counter, which process_glt_changes also uses. With a state installed, the
  // first question answers true and later ones in an early stage answer false; from the final
  // stage on the answer stays true.
  const uint64_t n = state->run_count++;
  if (n == 0 || !early) return true;
  PLEK_DEBUG("BRISE says already ran!");
  return false;
}

// ------------------------------------------------------------ the driver

namespace {

// Reads "port/target,port/target": the port as an instance name or atom id.
bool requests_from_text(const std::string& text, GLT_TAP_REQUESTS* out, std::string* why)
{
  // Empty pieces are dropped, so "p/x,,q/y" and "p/x,q/y," both give two requests.
  auto split = [](const std::string& t, char sep) {
    std::vector<std::string> parts;
    std::string cur;
    for (char ch : t) {
      if (ch == sep) {
        if (!cur.empty()) parts.push_back(cur);
        cur.clear();
      } else {
        cur += ch;
      }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
  };
  for (const std::string& piece : split(text, ',')) {
    const std::vector<std::string> pt = split(piece, '/');
    // Exactly two parts are accepted, so a target that itself contains a slash is refused: "p/a/b"
    // splits into three.
    if (pt.size() != 2) {
      *why = fmt::format("tap request \"{}\" is not <port>/<target>", piece);
      return false;
    }
    NLX_ATOM_NODE* node = find_node_by_name(pt[0]);
    if (!node) {
      *why = fmt::format("tap request \"{}\": no node \"{}\"", piece, pt[0]);
      return false;
    }
    // A device pin of the top netlist is a port too but has no box input, so it is refused here
    // instead of being passed over later by make_connections.
    if (!node->is_port() || !box_input_of(node)) {
      *why = fmt::format("tap request \"{}\": \"{}\" is not an input port of a partition", piece, pt[0]);
      return false;
    }
    out->push_back(GLT_TAP_REQUEST{node, pt[1]});
  }
  if (out->empty()) {
    *why = fmt::format("\"{}\" names no tap request", text);
    return false;
  }
  return true;
}

// Tells a tap file name from a list of requests, whatever the case: "x.Glt" and ".glt" both match,
// while "glt" is too short.
bool ends_with_glt(const std::string& a)
{
  if (a.size() < 4) return false;
  std::string tail = a.substr(a.size() - 4);
  // toupper is undefined for negative values, which a plain char beyond ASCII can have, hence the
  // cast.
  for (char& ch : tail) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  return tail == ".GLT";
}

}  // namespace

// The argument is a tap file name ending in .GLT, a list of typed requests, or empty to use the
// installed requests, which are read from the tap file if there are none. True also covers runs
// with nothing to do and runs where some taps ended on ground. On false the reason is in *why,
// which must not be null.
bool process_glt_changes(Tcl_Interp* interp, const std::string& argument, std::string* why)
{
  TREN_ENV* env = TREN_ENV::get_env();
  if (!env || !is_state_loaded()) {
    *why = "no design is loaded";
    return false;
  }
  const std::string stage_name = ZHD_ROOT::get().get_current_snapshot_name();
  const int stage = glt_parse_snapshot_stage(stage_name);
  if (stage < 0) {
    *why = fmt::format("the loaded snapshot \"{}\" is no stage of the compile", stage_name);
    return false;
  }
  bool is_early = stage < GLT_STAGE_FINAL;
  PLEK_DEBUG("is_early_glt: {} ({})", is_early, stage_name);
  if (!is_early) glt_dump_taints("before");
  MODULE_STATE& m = module();
  const bool debug_dumps = cfg_is_on("plek_eco_glintrace_debug", false) || cfg_is_on("tren_brise_debug", false);
  if (ends_with_glt(argument)) {
    ZHD_PROJECT* project = zhd_get_open_project();
    if (!project) {
      *why = fmt::format("no project is open, so the tap file cannot be switched to {}", argument);
      return false;
    }
    // Checked before the assignment is changed, so a refused name leaves the project as it was.
    if (!glt_tap_file_inside_folder(argument, why)) return false;
    const std::string old = project->assignments().get_global("GLT_FILE").value_or("");
    if (ZHD_STATUS s = zhd_run_assignment_command({"set_global_assignment", "-name", "GLT_FILE", argument}); !s) {
      *why = s.error;
      return false;
    }
    PLEK_DEBUG("Changed GLT_FILE from {} to {}", old, argument);
    // A new tap file: its requests replace those of the old one.
    m.brise.reset();
  } else if (!argument.empty()) {
    GLT_TAP_REQUESTS requests;
    if (!requests_from_text(argument, &requests, why)) return false;
    auto state = std::make_unique<BRISE_STATE>();
    state->requests = std::move(requests);
    // Typed requests replace those installed (from the tap file or an
    // earlier list); taking the run back ("eco undo", or the refusal of
    // this run) puts those back.
    auto previous = std::make_shared<std::unique_ptr<BRISE_STATE>>(std::move(m.brise));
    m.brise = std::move(state);
    if (PLEK_ECO_LUR::exists()) {
      const BRISE_STATE* installed = m.brise.get();
      // The previous state sits behind a shared pointer because a lambda that owned a unique_ptr
      // could not be copied. It is put back only while the state installed here is still the
      // current one; a state installed later is left alone.
      PLEK_ECO_LUR::get_instance()->engine().journal_undo_action([installed, previous] {
        if (module().brise.get() == installed) module().brise = std::move(*previous);
      });
    }
  }
  if (debug_dumps) eval_tcl_bool(interp, {"eco", "debug_dump", "glt-one"});
  // Reached with a state when requests were typed just now or are left from an earlier run; the
  // tap file is then not read again.
  if (!m.brise) {
    auto state = std::make_unique<BRISE_STATE>();
    std::string reason;
    const bool ok = state->load_tap_requests(&reason);
    if (!ok) {
      // A refused tap file installs nothing: the next call reads it again.
      PLEK_DEBUG("Error: BRISE detected unsupported GLT file changes!");
      *why = reason.empty() ? "the tap file asks for changes that cannot be made after the fit" : reason;
      return false;
    }
    m.brise = std::move(state);
  }
  BRISE_STATE& state = *m.brise;
  const uint64_t n = state.run_count++;
  // In an early stage a state is applied once. From the final stage on, the same requests may be
  // processed again.
  if (n > 0 && is_early) {
    PLEK_DEBUG("BRISE says already ran!");
    return true;
  }
  if (state.requests.empty()) {
    PLEK_DEBUG("BRISE says there's no work to do!");
    return true;
  }
  // Refused before any edit. This test is also what allows the hold hook to be called at the end
  // without a further check.
  if (!is_early && cfg_is_on("plek_glt_check_hold", false) && !glt_pipeline_services().check_and_repair_hold) {
    *why = "hold checking and repair of the acquisition paths (plek_glt_check_hold) is not available in this build";
    return false;
  }
  NLX_ATOM_NETLIST* top = env->get_atom_netlist();
  if (!top) PLEK_INTERNAL_ERROR("netlist");
  glt_create_gnd_oterms();
  bool skip_failed = cfg_is_on("plek_glt_retry_skip_failed_taps", true);
  bool dont_tap_timing = cfg_is_on("plek_glt_dont_tap_timing_dt", false);
  bool allow_mbx = cfg_is_on("plek_glt_allow_tap_mbx_partition", false);
  const int threshold = cfg_get_int_value("plek_glt_retry_threshold_idat_off", 32);
  // A negative value would become a huge number in the size_t comparison below, and the limit
  // would never be reached.
  if (threshold < 0) {
    *why = fmt::format("plek_glt_retry_threshold_idat_off is {}; it must be 0 or more", threshold);
    return false;
  }
  m.fix_gnd_vcc_targets = cfg_is_on("plek_glt_fix_gnd_vcc_targets", false);
  PLEK_DEBUG("BRISE ini_dont_tap_timing_dont_touches={}, ini_allow_tapping_mbx_partition={}", dont_tap_timing,
             allow_mbx);
  // Empty when the context is built and filled only after joint legalisation has failed, so the
  // first passes treat no port as a retry.
  std::unordered_set<NLX_ATOM_NODE*> retry;
  GLT_CONNECT_CONTEXT context{is_early,   state.requests, retry, top, skip_failed, dont_tap_timing, allow_mbx,
                              ZHD_ROOT::get().get_root_partition(), env, interp};
  PLEK_ECO_LUR* lur = PLEK_ECO_LUR::get_instance();
  const LUR_CHECKPOINT_ID start = lur->get_checkpoint_id();
  // Words evaluated on the way (eco place_all) push checkpoints of their
  // own; the whole run is one step of "eco undo".
  const size_t depth = lur->checkpoints().size();
  // If depth is 3 and a word pushes a fourth checkpoint, the list is cut back to 3. A list that is
  // not longer is left alone.
  auto one_undo_step = [&] {
    if (lur->checkpoints().size() > depth) lur->checkpoints().resize(depth);
  };
  auto refuse = [&](std::string reason) {
    lur->restore_checkpoint(start);
    one_undo_step();
    *why = std::move(reason);
    return false;
  };
  if (debug_dumps) eval_tcl_bool(interp, {"eco", "debug_dump", "glt-pre"});
  // Timing modes of the engine for the run: incremental delay annotation
  // (idat) needs the timing utility; whatever modes the engine had are back
  // at every exit.
  const GLT_TIMING_MODES modes_before = GLT_TIMING_MODES::current();
  // Once use_idat is false, here or through drop_idat, the run ends with a full timing update
  // instead of relying on timing kept by the engine.
  bool use_idat = cfg_is_on("rr_glt_use_idat", true) && env->wiv_is_on();
  const bool use_ista = cfg_is_on("rr_glt_use_ista", true);
  if (!use_idat)
    eval_tcl_bool(interp, {"eco", "disable_idat"});
  else if (!use_ista)
    eval_tcl_bool(interp, {"eco", "disable_ista"});
  else
    lur->engine().set_implement_sta_option(cfg_is_on("rr_glt_use_increm_sta", true) ? LUR_STA_INCREMENTAL
                                                                                    : LUR_STA_PERFORM_ANALYSIS);
  // The destructor covers each return below, including refusals. modes_before is declared earlier
  // and so is still alive when it runs.
  struct RESTORE_MODES {
    const GLT_TIMING_MODES& modes;
    ~RESTORE_MODES() { modes.restore(); }
  } restore_modes{modes_before};
  // Switches idat off at most once per run, when a pass reports that it does not support it or
  // when there are too many retries.
  auto drop_idat = [&](bool supported) {
    if (supported || !use_idat) return;
    eval_tcl_bool(interp, {"eco", "disable_idat"});
    use_idat = false;
  };
  // Before the final stage the taps are only connected; legalising, pipeline registers and timing
  // updates belong to the other branch.
  if (is_early) {
    const GLT_CONNECT_RESULT r = make_connections(context, false);
    if (!r.refusal.empty()) return refuse(r.refusal);
    one_undo_step();
  } else {
    m.periphery_touched = false;
    GLT_CONNECT_RESULT r = make_connections(context, false);
    if (!r.refusal.empty()) return refuse(r.refusal);
    PLEK_DEBUG("make_connections support_idat={} use_idat={} num_replaced_ffs={}/{}", r.support_idat, use_idat,
               r.total_ffs, r.replaced_ffs);
    drop_idat(r.support_idat);
    GLT_PIPELINE_SERVICES& services = glt_pipeline_services();
    if (cfg_is_on("plek_glt_insert_ffs", true) && r.num_changes > 0 && services.insert_glt_pipelines)
      services.insert_glt_pipelines(-1);
    uint64_t changes = r.num_changes;
    // The cheap check comes first: if a block is sure to refuse the taps, the costly legalisation
    // is skipped and the run goes straight to moving the analyzer.
    bool legal = !analyzer_labs_refuse_taps(state.requests) && legalize(interp);
    if (!legal) {
      // The analyzer was placed around the taps it was compiled with: let
      // its atoms move for the new ones, all taps together.
      lur->restore_checkpoint(start);
      // Restoring took back the taps as well as any pipeline registers, so the connections are
      // made afresh.
      r = make_connections(context, false);
      if (!r.refusal.empty()) return refuse(r.refusal);
      const size_t moved = glt_unplace_analyzer_atoms();
      PLEK_DEBUG("make_connections again with {} analyzer atoms unplaced", moved);
      // With no atom unplaced the attempt counts as failed without evaluating anything, as the
      // placement would be the one that was just refused.
      legal = moved > 0 && eval_tcl_bool(interp, {"eco", "place_all"}) && legalize(interp);
      changes = r.num_changes;
      // Pipeline registers go in once the analyzer has its new place; when
      // they cannot be placed the taps stay without them, and that is said.
      if (legal && services.insert_glt_pipelines && r.num_changes > 0 && cfg_is_on("plek_glt_insert_ffs", true)) {
        // Marks the legal design with taps but without pipeline registers, the state to return to
        // if the registers do not fit.
        const LUR_CHECKPOINT_ID placed = lur->get_checkpoint_id();
        services.insert_glt_pipelines(-1);
        if (!legalize(interp)) {
          // Saved now because the second attempt can replace the engine's last error, and the
          // warning should name the first limit met.
          const std::string limit = lur->engine().last_error();
          // The analyzer placed once more, now with the pipeline registers'
          // signals to count in its blocks' inputs.
          const bool again =
              glt_unplace_analyzer_atoms() > 0 && eval_tcl_bool(interp, {"eco", "place_all"}) && legalize(interp);
          PLEK_DEBUG("pipeline registers after placing the analyzer again: {}", again);
          if (!again) {
            // legal remains true here: the taps are kept and only the registers are given up.
            lur->restore_checkpoint(placed);
            post_tcl_message("warning", "%s", pipeline_refusal_text(limit));
          }
        }
      }
    }
    if (!legal) {
      // All requested ports are retried, since a joint failure does not show which tap caused it.
      // Ports with constant targets are included but make_connections passes over them.
      for (const GLT_TAP_REQUEST& q : state.requests) retry.insert(q.boundary_port);
      if (!cfg_is_on("eco_glintrace_retry_one_at_atime", true))
        return refuse("the taps could not be placed and routed together, and one-at-a-time retry is off "
                      "(eco_glintrace_retry_one_at_atime)");
      lur->restore_checkpoint(start);
      // With the default of 32, 32 ports keep idat and 33 switch it off, because each port is
      // legalised separately in this pass.
      if (retry.size() > size_t(threshold)) drop_idat(false);
      PLEK_DEBUG("make_connections DESPERATION begin");
      r = make_connections(context, true);
      if (!r.refusal.empty()) return refuse(r.refusal);
      PLEK_DEBUG("make_connections DESPERATION support_idat={} use_idat={} num_changes={}, num_replaced_ffs={}/{}",
                 r.support_idat, use_idat, r.num_changes, r.total_ffs, r.replaced_ffs);
      drop_idat(r.support_idat);
      changes = r.num_changes;
      // The pass may end by restoring a checkpoint, so the design as a whole is legalised once
      // more before it is accepted.
      if (!legalize(interp)) return refuse("the taps made one at a time could not be legalised together");
    }
    // The count comes from the pass whose result was kept, so a design without changed taps needs
    // no location fix.
    if (changes > 0 && cfg_is_on("plek_glt_use_volu_fixup", true) && services.fixup_volu_pipeline_locations)
      services.fixup_volu_pipeline_locations(interp);
    if (debug_dumps) eval_tcl_bool(interp, {"eco", "debug_dump", "glt-post"});
    one_undo_step();
    // With idat on the engine has kept timing up to date while it
    // legalised (a full timing update would drop the edit context and with
    // it "eco undo"); without it the timing is brought up to date now.
    if (cfg_is_on("plek_glt_full_update_timing", false) || !use_idat) {
      eval_tcl_bool(interp, {"eco", "full_update_timing"});
    } else if (use_ista) {
      if (cfg_is_on("eco_glintrace_update_timing_cross_partition", false)) {
        // The acquisition ports are marked modified, so that the timing
        // update takes the paths across the partition boundary again.
        std::vector<NLX_ATOM_NODE*> acq;
        find_glt_acq_ports(acq, false);
        if (WIV_ATOM_NETLIST_TAINT_MANAGER* taints = wiv_get_atom_netlist_taint_manager())
          for (NLX_ATOM_NODE* port : acq) taints->taint_atom(port->get_id());
        // Run for its timing update of the atoms just tainted; its result is not used. The
        // checkpoint list is trimmed again afterwards.
        legalize(interp);
        one_undo_step();
      }
      glt_dump_taints("after");
      WIV_ATOM_NETLIST_TAINT_MANAGER* taints = wiv_get_atom_netlist_taint_manager();
      if (!taints) PLEK_INTERNAL_ERROR("taint_mgr");
      // Comes after the dump, which still needs the ids. The engine has updated timing while
      // legalising, so timing and netlist are declared to match again.
      taints->clear_tainted_atom_ids();
      taints->indicate_wiv_reflects_atom_netlist_exactly();
    } else {
      eval_tcl_bool(interp, {"eco", "update_timing"});
    }
  }
  // Leaves out constant targets just as the check does, so the two numbers are comparable: of 10
  // requests with 2 constants and 7 made, the warning says 7 of 8.
  const size_t requested = std::count_if(state.requests.begin(), state.requests.end(),
                                         [](const GLT_TAP_REQUEST& q) { return !is_glintrace_constant_target(q.target); });
  const size_t made = check_glt_tap_connections(state.requests, nullptr);
  if (!is_early && made < requested)
    post_tcl_message("warning", "ECO: made %s of %s requested logic-analyzer taps; the others read ground",
                     std::to_string(made), std::to_string(requested));
  if (!is_early && cfg_is_on("plek_glt_check_hold", false)) glt_pipeline_services().check_and_repair_hold(interp);
  return true;
}

// A text with at most one piece is a plain reason and is returned with a line break. Otherwise the
// pieces fill a table of five columns: "a;b;c;d;e;f;g;h;i;j;" gives the header and the rows
// "a,b,c,d,e" and "f,g,h,i,j".
std::string glt_precheck_reason_text(const std::string& reason)
{
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= reason.size()) {
    // Without a further semicolon the end of the text is used, so the last piece is kept and start
    // then passes the end and stops the loop.
    const size_t at = std::min(reason.find(';', start), reason.size());
    // Empty pieces are dropped, which would shift the columns after them; the precheck therefore
    // writes "-" for an empty value.
    if (at > start) pieces.push_back(reason.substr(start, at - start));
    start = at + 1;
  }
  if (pieces.size() <= 1) return reason + "\n";
  std::string text = "Instance, Property, Previous, Current, Status";
  for (size_t i = 0; i < pieces.size(); ++i) text += (i % 5 == 0 ? "\n" : ",") + pieces[i];
  return text + "\n";
}

// Compares the tap file with the loaded design and writes the verdict to a file, also when the
// check fails. False means either that the changes are not possible or that the file could not be
// written, and *why says which.
bool precheck_glt_changes(Tcl_Interp*, const std::string& file, std::string* why)
{
  const std::string name = file.empty() ? std::string("check_glt.txt") : file;
  if (!plek_name_stays_in_folder(name)) {
    *why = fmt::format("precheck file \"{}\" lies outside the working folder", name);
    return false;
  }
  std::string reason;
  std::string table;
  bool ok = true;
  size_t requested = 0, made = 0;
  std::vector<std::string> nameless;
  if (!TREN_ENV::get_env() || !is_state_loaded()) {
    ok = false;
    reason = "no design is loaded";
  } else {
    // A state of its own: the precheck installs nothing.
    BRISE_STATE probe;
    ok = probe.load_tap_requests(&reason);
    if (!ok && probe.m_brise_iface) {
      // Changes of the analyzer's properties: one row of five columns each.
      for (const BRISE_CHANGE& c : probe.m_brise_iface->refusal_changes())
        for (const std::string* column : {&c.instance, &c.property, &c.previous, &c.current, &c.status}) {
          std::string value = column->empty() ? std::string("-") : *column;
          // The semicolon separates columns in the table text, so one inside a value is replaced:
          // "a;b" becomes "a,b" and stays one piece when split.
          std::replace(value.begin(), value.end(), ';', ',');
          table += value + ";";
        }
    }
    if (ok) {
      for (const GLT_TAP_REQUEST& q : probe.requests) {
        if (is_glintrace_constant_target(q.target)) continue;
        ++requested;
        // A signal that names nothing is no change that can be made: its
        // tap would read ground.
        if (!find_tap_target_oterm(q.target)) nameless.push_back(q.target);
      }
      made = check_glt_tap_connections(probe.requests, nullptr);
    }
  }
  if (!ok) PLEK_DEBUG("PRE_CHECK_GLT: failed - {}", reason);
  std::string text;
  if (!ok) {
    text += table.empty() ? reason + "\n" : glt_precheck_reason_text(table);
  } else if (made == requested) {
    text += "No changes detected.\n";
  } else {
    // Cannot go below zero: a made tap has a resolved target and a nameless one has none, so no
    // request is in both groups. With 8 requested, 5 made and 1 nameless, 2 taps change.
    const size_t changes = requested - made - nameless.size();
    if (changes > 0 || nameless.empty())
      text += fmt::format("{} of {} taps change; they can be made after the fit.\n", changes, requested);
    if (!nameless.empty()) {
      std::string names;
      for (const std::string& n : nameless) names += (names.empty() ? "" : ", ") + n;
      text += fmt::format("{} of {} taps name no signal of the design; their inputs would read ground: {}\n",
                          nameless.size(), requested, names);
    }
  }
  text += fmt::format("check_glt: {}\n", ok ? 1 : 0);
  text += fmt::format("skip_zsyn: {}\n", 1);
  // The text is written under a temporary name and then renamed, so a reader does not meet a
  // half-written file under the final name.
  const std::string tmp = name + ".tmp";
  {
    // A link planted under the temporary name is taken away, not written through.
    std::error_code ec;
    std::filesystem::remove(tmp, ec);
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the test, because an error in flushing the last bytes shows in the stream only
    // then.
    out.close();
    if (!out) {
      std::filesystem::remove(tmp, ec);
      *why = fmt::format("cannot write the precheck file \"{}\"", name);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, name, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    *why = fmt::format("cannot write the precheck file \"{}\"", name);
    return false;
  }
  if (!ok) *why = reason;
  return ok;
}

// True also means there was nothing to report: no requests are installed, or the stage is before
// final. Requests from a tap file are reported through their facade; typed ones have no facade and
// get a one-line message.
bool generate_brise_reports(Tcl_Interp*)
{
  BRISE_STATE* state = glt_brise_state();
  if (!state) return true;
  if (glt_current_stage() < GLT_STAGE_FINAL) return true;
  GLT_CHECK_RESULTS results;
  const size_t made = check_glt_tap_connections(state->requests, &results);
  if (state->m_brise_iface)
    state->m_brise_iface->report_post_fit_connections(results);
  else
    post_tcl_message("info", "ECO: %s of %s logic-analyzer taps typed on the command line are made",
                     std::to_string(made), std::to_string(results.size()));
  return true;
}

// ------------------------------------------------------------ eco words

namespace {

// Turns a failure into a posted error with its reason; on success the text is ignored.
bool word_result(bool ok, const std::string& why)
{
  if (!ok) post_eco_error("ECO: %s", why);
  return ok;
}

bool handle_process_glt(PLEK_ECO_LUR&, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  std::string why;
  const bool ok = process_glt_changes(interp, args.get_one_arg_pos_option(PLEK_ARG_arg1), &why);
  return word_result(ok, why);
}

bool handle_check_glt(PLEK_ECO_LUR&, Tcl_Interp* interp, const OBIK_ARGS& args)
{
  std::string why;
  const bool ok = precheck_glt_changes(interp, args.get_one_arg_pos_option(PLEK_ARG_arg1), &why);
  return word_result(ok, why);
}

bool handle_report_glt(PLEK_ECO_LUR&, Tcl_Interp* interp, const OBIK_ARGS&) { return generate_brise_reports(interp); }

const PLEK_ECO_WORD k_glt_words[] = {
    // A refused run restores the design and takes no undo step; the
    // precheck and the report change no design data.
    {"process_glt", "glt_process", PLEK_NEEDS::DESIGN, PLEK_UNDO::CHECKPOINT_NO_LEGALIZE, PLEK_RESULT::ONE_ZERO_OK,
     handle_process_glt},
    {"check_glt", "glt_check", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::ONE_ZERO_OK, handle_check_glt},
    {"report_glt", "glt_report", PLEK_NEEDS::DESIGN, PLEK_UNDO::QUERY, PLEK_RESULT::ONE_ZERO_OK, handle_report_glt},
};
PLEK_REGISTER_ECO_WORDS(k_glt_words);

}  // namespace
